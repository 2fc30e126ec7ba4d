// Benchmarks of the simulation passes, no GL involved.
#include "bench/bench.h"

#include <benchmark/benchmark.h>

void registersimulation() {
    auto add = [](const char* name, void (*pass)(), const std::vector<int64_t>& counts) {
        benchmark::RegisterBenchmark(name, timecall, pass, int64_t(0))
            ->ArgsProduct({counts})
            ->UseManualTime();
    };
    // above `maxpushcount` the reference, like the grid pass, does nothing at all
    std::vector<int64_t> pushcounts;
    for (int64_t n : particlecounts)
        if (n <= maxpushcount) pushcounts.push_back(n);

    add("push_particles", push_particles, particlecounts);
    add("push_particles_allpairs", push_particles_allpairs, pushcounts);
    add("iter", iter, particlecounts);
    add("compactparticles", compactparticles, particlecounts);
    add("receive", receive, particlecounts);
}
