// Benchmarks of the simulation passes, no GL involved.
#include "bench/bench.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// Times `pass` alone, from the same saved state in every iteration.
void timepass(benchmark::State& state, void (*pass)()) {
    int n = int(state.range(0));
    placefield(n);
    scene_t scene;
    savescene(scene);
    for (auto _ : state) {
        restorescene(scene);
        auto begin = std::chrono::steady_clock::now();
        pass();
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

void registersimulation() {
    auto add = [](const char* name, void (*pass)(), const std::vector<int64_t>& counts) {
        benchmark::RegisterBenchmark(name, timepass, pass)->ArgsProduct({counts})->UseManualTime();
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
