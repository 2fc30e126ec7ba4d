// bench: fxbench, the benchmarks of the simulation passes and of the frame body.
//
// Every benchmark runs at 250, 500, 1000, 1500, 2000 and 3000 particles (the all-pairs
// reference up to 2000: above, both overlap passes do nothing), placed as the effect places
// them (placefield): uniform inside the field of a 1280x720 frame, with the radius and colour
// of a particle refreshed once. Each iteration starts from the same saved state (the store,
// both force-line lists, the event slots, `g_frame` and the seed of `rand`), so every iteration
// does the same work; only the measured call is timed (manual time), not the restoring. Items
// per second count particles.
//
// Set-up: main.cpp opens a headless context and calls `first`, then runs the benchmarks:
//   simulation.cpp: push_particles, the all-pairs reference, iter, compactparticles, receive
//   frame.cpp: doparticle alone, and the whole host frame with playback
// all timed by timing.cpp, which also counts operator new calls per steady-state call
// (`allocs_per_frame`: each of these runs once a frame).
//   frame.cpp also: fastforward, fxhost's steps without playback from step 0 through a minute
//   of effect at the demo's settings (1280x720, the host's parameters, the demo's timeline),
//   each iteration from the state `first` leaves; its counter is `steps_per_second`.
//   seek.cpp: a second back from 10 s, 1 min, 3 min and 10 min into the demo's take, from the
//   newest checkpoint (`seekback`, with the checkpoints' count and MiB) and from step 0 as
//   before checkpoints (`seekbackfromzero`); one checkpoint copied out and back (`checkpoint`,
//   with its `bytes`) at 1000 and 3000 particles. Registered last: they leave the module's
//   state as their seeks do.
#pragma once

#include "particles/particles.h"
#include "render/render.h"

#include <cstdint>
#include <vector>

namespace benchmark {
class State;
}

// Registers the benchmarks of simulation.cpp and of frame.cpp (which need a context and `first`).
void registersimulation();
void registerframe();
void registerseek();

// The particle counts the benchmarks run at.
inline const std::vector<int64_t> particlecounts = {250, 500, 1000, 1500, 2000, 3000};

// The frame size of `make demo`; the field is 0.9 x 16/9 by 0.95.
const ivec2 benchsize(1280, 720);

// Everything a frame reads and changes besides GL objects.
struct scene_t {
    particles_t store;
    std::vector<forceline_t> lines1;
    std::vector<forceline_t> lines2;
    eventslot_t slots[eventslotcount];
    int64_t frame;
};

// A field of `n` particles with keys 0 to n-1, positions uniform in +-`ms`, each reset and
// refreshed once (radius 0.0315 to 0.0378, colour alive, flag clear); n / 2 force lines born
// now between random particles in the list the next frame carries over; every event slot in
// the middle of a burst between two neighbouring keys, so the frame takes in ten events. Sets
// the host parameters of a quiet fxhost frame at time `benchtime`.
void placefield(int n);
constexpr float benchtime = 10.0f;
constexpr unsigned benchseed = 1;

// Saves the module's state into `s`, or puts it back (reusing the store's capacity) and
// reseeds `rand`.
void savescene(scene_t& s);
void restorescene(const scene_t& s);

// The overlap pass without the grid: every pair i != j meets through overlappush(), from the
// positions of the pass's start. The same pushes as push_particles() wherever every overlap
// lies within neighbouring cells; only the order of the jitter draws differs.
void push_particles_allpairs();

// Times `call` in every iteration of `state` from the scene placed for state.range(0)
// particles, after warm-up calls, with the counter `allocs_per_frame` (operator new calls per
// call). `g_frame` is set `advance` below the scene's frame, for a call that advances it.
void timecall(benchmark::State& state, void (*call)(), int64_t advance);

// Calls of the global operator new since the program started.
int64_t allocationcount();
