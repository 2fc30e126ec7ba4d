// Benchmarks of the frame body in a real headless context: doparticle alone (its operations
// recorded, not played back), and the whole host frame with playback into llvmpipe.
#include "bench/bench.h"
#include "fxhost/fxhost.h"
#include "module/module.h"
#include "render/render.h"

#include <benchmark/benchmark.h>

namespace {

const glm::vec4 backdropcolour(0.02f, 0.02f, 0.03f, 1.0f); // as fxhost's

// fxhost's frame: parameters, the module's `run`, the graph with doparticle, the playback,
// finished on the GL side.
void hostframe() {
    static const module_t module{nullptr, first, run, last};
    host_frame(module, benchsize, benchtime, backdropcolour);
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
