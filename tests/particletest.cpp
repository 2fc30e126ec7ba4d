/*
 * Resets the global particle state to a repeatable start, including the random seed, and appends
 * particles directly to its arrays.
 */
#include "tests/tests.h"

#include <cstdlib>

void clearparticlestate() {
    particles = particles_t{};
    forcelines1.clear();
    forcelines2.clear();
    forcelines = &forcelines1;
    for (eventslot_t& slot : eventslots)
        slot = eventslot_t{0, 0, 0};
    globals.values.clear();
    g_frame = 0;
    ms = vec2(0.9f * 16.0f / 9.0f, 0.95f);
    srand(1);
}

int addparticle(vec2 pos, float rad, vec3 col, uint32_t id) {
    int i = particles.count;
    // The count is raised before the writes: with 3 particles present, the new one takes index 3.
    setparticlecount(i + 1);
    particles.pos[i] = pos;
    particles.rad[i] = rad;
    particles.targetrad[i] = rad;
    particles.col[i] = col;
    particles.id[i] = id;
    return i;
}
