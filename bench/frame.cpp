// Benchmarks of the frame body in a real headless context: doparticle alone (its operations
// recorded, not played back), and the whole host frame with playback into llvmpipe.
#include "bench/bench.h"
#include "fxhost/fxhost.h"
#include "module/module.h"
#include "render/render.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// frames run before counting, so that every reused container has reached its size
constexpr int warmupframes = 10;
const glm::vec4 backdropcolour(0.02f, 0.02f, 0.03f, 1.0f); // as fxhost's

void bodyframe() {
    doparticle();
}

// fxhost's frame: parameters, the module's `run`, the graph with doparticle, the playback,
// finished on the GL side.
void hostframe() {
    static const module_t module{nullptr, first, run, last};
    host_frame(module, benchsize, benchtime, backdropcolour);
    glFinish();
}

// Times `frame` from the same saved state in every iteration, counting its allocations.
// `g_frame` is restored to one before the scene's frame when `frame` advances it itself.
void timeframe(benchmark::State& state, void (*frame)(), int64_t advance) {
    int n = int(state.range(0));
    placefield(n);
    scene_t scene;
    savescene(scene);
    auto start = [&] {
        restorescene(scene);
        g_frame -= advance;
        gr.ops.clear();
    };
    for (int w = 0; w < warmupframes; w++) {
        start();
        frame();
    }
    int64_t allocations = 0;
    for (auto _ : state) {
        start();
        int64_t before = allocationcount();
        auto begin = std::chrono::steady_clock::now();
        frame();
        auto end = std::chrono::steady_clock::now();
        allocations += allocationcount() - before;
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    gr.ops.clear();
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["allocs_per_frame"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

} // namespace

void registerframe() {
    benchmark::RegisterBenchmark("doparticle", timeframe, bodyframe, int64_t(0))
        ->ArgsProduct({particlecounts})
        ->UseManualTime();
    benchmark::RegisterBenchmark("hostframe", timeframe, hostframe, int64_t(1))
        ->ArgsProduct({particlecounts})
        ->UseManualTime();
}
