// The overlap pass without a grid, the reference the grid's speed is measured against.
#include "bench/bench.h"

#include <algorithm>
#include <cmath>

void push_particles_allpairs() {
    vec2 start[maxpushcount];
    int n = particles.count;
    if (n > maxpushcount) return;
    float k = overlapstrength(n);
    std::copy(particles.pos.begin(), particles.pos.begin() + n, start);

    // every particle meets every other, from where both were when the pass began
    for (int i = 0; i < n; i++) {
        vec2 p = start[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        float radius = particles.rad[i];
        vec2 pos = p, vel = particles.vel[i];
        for (int j = 0; j < n; j++) {
            if (j != i) overlappush(p, radius, start[j], particles.rad[j], k, pos, vel);
        }
        particles.pos[i] = pos;
        particles.vel[i] = vel;
    }
}
