// Spawning a particle, jiggling it off its spawn point, and refreshing it toward its palette.
#include "particles/particles.h"

#include <glm/gtc/random.hpp>

#include <cmath>
#include <cstdint>

// spawn
const vec2 spawnpos(0.5f, 0.5f);
constexpr float jiggledistance = 0.3f;

// target radius: a random size in [0.05, 0.06] x 0.7, eased 0.9 of the way
constexpr float targetradmin = 0.05f;
constexpr float targetradmax = 0.06f;
constexpr float targetradscale = 0.7f;
constexpr float targetradease = 0.9f;

// palette from the key: two hashes mixed nibble by nibble give a phase and a grey weight
constexpr uint32_t hashmul1 = 7919;
constexpr uint32_t hashmul2 = 10909;
constexpr uint32_t highnibbles = 0xf0f0f0f0;
constexpr uint32_t lownibbles = 0x0f0f0f0f;
constexpr uint32_t phasesteps = 1277;
constexpr float phasescale = 9.0f;
constexpr float phasepi = 3.14159f;
constexpr uint32_t greysteps = 257;
constexpr float greyrange = 0.4f;
constexpr float greymin = 0.6f;
// 0.66f x pi and 1.332f x pi, multiplied in double; the sums with the phase are formed in double
constexpr double greenoffset = 2.0734512337608098;
constexpr double blueoffset = 4.184601468510617;
constexpr float greylevel = 1.4f;
const vec3 tint(0.5, 0.7, 0.9);
constexpr float boosttint = 1.3f;

// colour blend toward the palette
constexpr float strongblend = 0.9f;
constexpr float weakblend = 0.3f;

void resetparticle(int i, unsigned int id) {
    particles.pos[i] = spawnpos;
    particles.rad[i] = 0.0f;
    particles.col[i] = vec3(1.0f);
    particles.vel[i] = vec2(0.0f);
    particles.id[i] = id;
}

void resetjiggle(int i) {
    particles.vel[i] = vec2(0.0f);
    particles.pos[i] += glm::circularRand(jiggledistance);
}

// The colour that key `k` is drawn in, before the tint.
static vec3 palette(uint32_t k) {
    uint32_t h1 = k * hashmul1;
    uint32_t h2 = k * hashmul2;
    uint32_t m1 = (h1 & highnibbles) | (h2 & lownibbles);
    uint32_t m2 = (h2 & highnibbles) | (h1 & lownibbles);
    float phase = float(m1 % phasesteps) / float(phasesteps) * phasescale * phasepi;
    float grey = float(m2 % greysteps) / float(greysteps) * greyrange + greymin;

    vec3 c(glm::max(0.0f, std::sin(phase)),
           glm::max(0.0f, std::sin(float(double(phase) + greenoffset))),
           glm::max(0.0f, std::sin(float(double(phase) + blueoffset))));
    float level = glm::length(c) * greylevel;
    return blend(c, vec3(level), grey);
}

void refreshparticle(int i, bool strong, bool boost) {
    particles.refreshed[i] = true;

    // target radius
    float size = glm::linearRand(targetradmin, targetradmax) * targetradscale;
    particles.targetrad[i] = blend(particles.targetrad[i], size, targetradease);

    // colour
    vec3 c = palette(particles.id[i]) * tint * (boost ? boosttint : 1.0f);
    particles.col[i] = blend(particles.col[i], c, strong ? strongblend : weakblend);
}
