// Benchmarks of seeking as `play` seeks: a second back from a moment of a long take, from the
// newest checkpoint (one a second of effect time) or, as before checkpoints, from step 0; and
// what one checkpoint costs at a number of particles.
#include "bench/bench.h"
#include "fxhost/fxhost.h"
#include "module/module.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

constexpr const char* demotimeline = "data/demo-timeline.txt";
const std::vector<int64_t> seekseconds = {10, 60, 180, 600}; // where the seek back starts
constexpr double offbeat = 0.5; // from half a second past: the seek lands between checkpoints
constexpr double back = 1.0;    // a Left

double since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The module linked in, at the demo's settings, before step 0, with `rand` on fxhost's state.
bool demoeffect(effect_t& e, double every, benchmark::State& state) {
    e.module = module_t{nullptr, first, run, last, savestate, loadstate};
    e.size = benchsize;
    e.base.set("partic.reset", 0);
    e.base.set("showdis", 0);
    e.base.set("do.todnak", 200);
    e.checkpoints.every = every;
    std::string error;
    if (!timeline_read(demotimeline, e.timeline, error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    restorescene(scene_t{});
    rand_seed(benchseed);
    e.steps = 0;
    return true;
}

void report(benchmark::State& state, const effect_t& e) {
    state.counters["checkpoints"] = double(e.checkpoints.kept.size());
    state.counters["checkpoint_MiB"] = double(e.checkpoints.bytes) / (1 << 20);
}

// Left at T + 0.5 s, paused: the step a second back shown, from the checkpoint at T - 1 s.
void seekback(benchmark::State& state) {
    effect_t e;
    if (!demoeffect(e, checkpoint_defaultevery, state)) return;
    double at = double(state.range(0)) + offbeat;
    std::string error;
    effect_seek(e, step_at(at, e.rate), nullptr, error);
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        effect_seek(e, step_at(at - back, e.rate), nullptr, error);
        glFinish();
        state.SetIterationTime(since(begin));
        effect_seek(e, step_at(at, e.rate), nullptr, error);
    }
    report(state, e);
}

// The same seek as it was before checkpoints: the effect started again, and every step from
// step 0 on fast-forwarded.
void seekbackfromzero(benchmark::State& state) {
    effect_t e;
    if (!demoeffect(e, 0, state)) return;
    double at = double(state.range(0)) + offbeat;
    std::string error;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        restorescene(scene_t{});
        rand_seed(benchseed);
        e.steps = 0;
        effect_seek(e, step_at(at - back, e.rate), nullptr, error);
        glFinish();
        state.SetIterationTime(since(begin));
    }
}

// One checkpoint of the module's state at state.range(0) particles: copied out and put back.
void checkpoint(benchmark::State& state) {
    placefield(static_cast<int>(state.range(0)));
    // and the frame's vertices and line indices, as a checkpoint of a running effect holds them
    quadtris.assign(particles.count, packetvert_t{});
    forcelines_render.assign(2 * (forcelines1.size() + forcelines2.size()), 0);
    std::string bytes(savestate(nullptr, 0), '\0');
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        savestate(bytes.data(), bytes.size());
        loadstate(bytes.data(), bytes.size());
        state.SetIterationTime(since(begin));
    }
    state.counters["bytes"] = double(bytes.size() + rand_save().size());
}

} // namespace

void registerseek() {
    benchmark::RegisterBenchmark("checkpoint", checkpoint)
        ->ArgsProduct({{1000, 3000}})
        ->UseManualTime();
    benchmark::RegisterBenchmark("seekback", seekback)
        ->ArgsProduct({seekseconds})
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("seekbackfromzero", seekbackfromzero)
        ->ArgsProduct({seekseconds})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}
