// Benchmarks of the frame body in a real headless context: doparticle alone (its operations
// recorded, not played back), the whole host frame with playback into llvmpipe, and fxhost's
// fast-forward through a minute of effect.
#include "bench/bench.h"
#include "fxhost/fxhost.h"
#include "module/module.h"
#include "render/render.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

constexpr int64_t fastforwardsteps = 3600; // a minute of effect at 60 steps a second
constexpr const char* demotimeline = "data/demo-timeline.txt";

// fxhost's frame: parameters, the module's `run`, the graph with doparticle, the playback,
// finished on the GL side. The parameters every frame starts from are the bench's.
void hostframe() {
    static effect_t effect = [] {
        effect_t e;
        e.module = module_t{nullptr, first, run, last};
        e.size = benchsize;
        e.base = globals;
        return e;
    }();
    effect.steps = static_cast<int64_t>(benchtime * effect.rate);
    effect_step(effect, true, nullptr);
    glFinish();
}

// fxhost's fast-forward from step 0 at the demo's settings: 1280x720, the host's parameters,
// the demo's timeline; every step runs `run` and the graph, none is played back.
void fastforward(benchmark::State& state) {
    effect_t effect;
    effect.module = module_t{nullptr, first, run, last};
    effect.size = benchsize;
    effect.base.set("partic.reset", 0);
    effect.base.set("showdis", 0);
    effect.base.set("do.todnak", 200);
    std::string error;
    if (!timeline_read(demotimeline, effect.timeline, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const scene_t started{}; // as `first` leaves the module: nothing stored, frame 0
    double seconds = 0;
    for (auto _ : state) {
        restorescene(started);
        effect.steps = 0;
        auto begin = std::chrono::steady_clock::now();
        while (effect.steps < fastforwardsteps)
            effect_step(effect, false, nullptr);
        auto end = std::chrono::steady_clock::now();
        double took = std::chrono::duration<double>(end - begin).count();
        seconds += took;
        state.SetIterationTime(took);
    }
    state.counters["steps_per_second"] = double(state.iterations() * fastforwardsteps) / seconds;
}

} // namespace

void registerframe() {
    benchmark::RegisterBenchmark("doparticle", timecall, doparticle, int64_t(0))
        ->ArgsProduct({particlecounts})
        ->UseManualTime();
    benchmark::RegisterBenchmark("hostframe", timecall, hostframe, int64_t(1))
        ->ArgsProduct({particlecounts})
        ->UseManualTime();
    benchmark::RegisterBenchmark("fastforward", fastforward)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}
