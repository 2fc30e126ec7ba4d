// Timing one call of a pass or a frame from the saved scene, its allocations counted.
#include "bench/bench.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {
// calls made before counting, so that every reused container has reached its size
constexpr int warmupcalls = 10;
} // namespace

void timecall(benchmark::State& state, void (*call)(), int64_t advance) {
    int n = int(state.range(0));
    placefield(n);
    scene_t scene;
    savescene(scene);
    auto start = [&] {
        restorescene(scene);
        g_frame -= advance;
        gr.ops.clear();
    };
    for (int w = 0; w < warmupcalls; w++) {
        start();
        call();
    }
    int64_t allocations = 0;
    for (auto _ : state) {
        start();
        int64_t before = allocationcount();
        auto begin = std::chrono::steady_clock::now();
        call();
        auto end = std::chrono::steady_clock::now();
        allocations += allocationcount() - before;
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    gr.ops.clear();
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["allocs_per_frame"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
