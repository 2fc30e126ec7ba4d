// One simulation step of every particle. Every rate is per step.
#include "particles/particles.h"

#include <glm/gtc/random.hpp>

#include <cmath>
#include <vector>

// containment: a particle outside the field moves this fraction of the way back to its edge;
// a lost one (position not a number) restarts on the circle of this radius
constexpr float containpull = 0.5f;
constexpr float recoverradius = 1.0f;

// fading: a random factor per step, green and blue fading a little faster than red
constexpr float fademin = 0.98f;
constexpr float fademax = 0.993f;
const vec3 fadeweights(1.0f, 0.99f, 0.99f);
// below this colour length the target radius drops to 0
constexpr float shrinkcolour = 0.3f;
constexpr float shrinkease = 0.13f;
constexpr float growease = 0.37f;

// swirl about the centre: speed 0.0004123 x sin(2 r + t)
constexpr float swirlspeed = 0.0004123f;
constexpr float swirlwavenumber = 2.0f;

// velocity from travel: 0.1 of the displacement and 0.9 of the old velocity, then damped
constexpr float velocitykeep = 0.9f;
constexpr float damping = 0.992f;

void iter() {
    static std::vector<vec2> snapshot;
    int n = particles.count;
    std::vector<vec2>& pos = particles.pos;
    std::vector<vec2>& vel = particles.vel;

    // snapshot
    snapshot.assign(pos.begin(), pos.begin() + n);

    // containment and recovery
    for (int i = 0; i < n; i++) {
        float before = glm::length(pos[i]);
        vec2 inside = glm::clamp(pos[i], -ms, ms);
        pos[i] = blend(pos[i], inside, containpull);
        if (std::isnan(before)) {
            pos[i] = glm::circularRand(recoverradius);
            vel[i] = vec2(0.0f);
            // its travel counts from here: from not-a-number it would poison the velocity and
            // lose the particle again in the next step
            snapshot[i] = pos[i];
        }
    }

    // fading and radius
    for (int i = 0; i < n; i++) {
        float f = glm::linearRand(fademin, fademax);
        particles.col[i] *= fadeweights * f;
        if (glm::length(particles.col[i]) < shrinkcolour) particles.targetrad[i] = 0.0f;
        float& rad = particles.rad[i];
        float target = particles.targetrad[i];
        rad = blend(rad, target, rad > target ? shrinkease : growease);
    }

    // swirl
    float t = globals.getf("effutime");
    for (int i = 0; i < n; i++) {
        vec2 w(-pos[i].y, pos[i].x);
        float r = glm::length(w);
        vel[i] += w / r * swirlspeed * std::sin(swirlwavenumber * r + t);
    }

    // integration
    for (int i = 0; i < n; i++)
        pos[i] += vel[i];

    // overlap
    push_particles();

    // velocity from travel
    for (int i = 0; i < n; i++) {
        vec2 d = pos[i] - snapshot[i];
        vel[i] = blend(d, vel[i], velocitykeep) * damping;
    }
}
