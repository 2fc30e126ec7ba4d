// Benchmarks of the frame body in a real headless context: doparticle alone (its operations
// recorded, not played back), and the whole host frame with playback into llvmpipe.
#include "bench/bench.h"
#include "fxhost/fxhost.h"
#include "module/module.h"
#include "render/render.h"

#include <benchmark/benchmark.h>

namespace {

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

} // namespace

void registerframe() {
    benchmark::RegisterBenchmark("doparticle", timecall, doparticle, int64_t(0))
        ->ArgsProduct({particlecounts})
        ->UseManualTime();
    benchmark::RegisterBenchmark("hostframe", timecall, hostframe, int64_t(1))
        ->ArgsProduct({particlecounts})
        ->UseManualTime();
}
