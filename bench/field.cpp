// The benchmarks' field of particles and the saved state every iteration starts from.
#include "bench/bench.h"

#include <glm/gtc/random.hpp>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int64_t oddframe = 1;     // an odd frame writes forcelines2 and carries forcelines1
constexpr int burstleft = 5;        // firings still to come in every event slot
constexpr int eventthreshold = 200; // "do.todnak" as fxhost sets it

} // namespace

void placefield(int n) {
    srand(benchseed);
    globals.set("effureso", vec2(benchsize));
    globals.set("effutime", benchtime);
    globals.set("showdis", 0);
    globals.set("do.todnak", eventthreshold);
    // the frame's own start, with a reset: an empty store and lists, and the field extents
    globals.set("partic.reset", 1);
    startframe();
    globals.set("partic.reset", 0);

    // particles: spawned, placed uniformly, refreshed once to their radius and colour
    setparticlecount(n);
    for (int i = 0; i < n; i++) {
        resetparticle(i, uint32_t(i));
        particles.targetrad[i] = 0.0f;
        particles.pos[i] = glm::linearRand(-ms, ms);
        refreshparticle(i, true, false);
        particles.rad[i] = particles.targetrad[i];
    }
    std::fill(particles.refreshed.begin(), particles.refreshed.end(), false);

    // force lines carried over into the frame
    g_frame = oddframe;
    forcelines1.clear();
    forcelines2.clear();
    forcelines = &forcelines2;
    for (int l = 0; l < n / 2; l++)
        forcelines1.push_back({uint32_t(rand() % n), uint32_t(rand() % n), benchtime});

    // event slots mid-burst
    for (eventslot_t& slot : eventslots) {
        int from = rand() % n;
        slot = eventslot_t{burstleft, from, (from + 1) % n};
    }
}

void savescene(scene_t& s) {
    s.store = particles;
    s.lines1 = forcelines1;
    s.lines2 = forcelines2;
    std::copy(std::begin(eventslots), std::end(eventslots), s.slots);
    s.frame = g_frame;
}

void restorescene(const scene_t& s) {
    particles = s.store; // vector assignment keeps the capacity the store has
    forcelines1.assign(s.lines1.begin(), s.lines1.end());
    forcelines2.assign(s.lines2.begin(), s.lines2.end());
    std::copy(std::begin(s.slots), std::end(s.slots), eventslots);
    g_frame = s.frame;
    srand(benchseed);
}
