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
    const struct {
        const char* name;
        void (*pass)();
    } passes[] = {
        {"push_particles", push_particles},
        {"push_particles_allpairs", push_particles_allpairs},
        {"iter", iter},
        {"compactparticles", compactparticles},
        {"receive", receive},
    };
    for (const auto& p : passes)
        benchmark::RegisterBenchmark(p.name, timepass, p.pass)
            ->ArgsProduct({particlecounts})
            ->UseManualTime();
}
