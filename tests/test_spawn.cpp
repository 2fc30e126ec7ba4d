/*
 * Checks what resetting, jiggling and refreshing do to a single particle's fields. Each test
 * builds a particle with addparticle, makes one of those calls and compares the store's arrays
 * with values worked out here. Where a call draws from rand(), the test seeds the generator, makes
 * the same draw itself, then seeds again so the call sees the same sequence. Loops clear the store
 * for each case, so nothing carries over from the one before.
 */
#include "tests/tests.h"

#include <glm/gtc/random.hpp>

#include <cmath>
#include <cstdlib>

namespace {

// Rounding to four digits is off by at most 0.00005; the rest is room for float arithmetic.
constexpr float near4 = 0.00015f; // the four-digit values below

void expectnear(vec3 got, vec3 want, float tolerance, const char* what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// The palette colour, tint included, from a phase index of 1277 and a grey index of 257.
vec3 palettefromindices(int phaseindex, int greyindex, double boost) {
    const double pi = 3.14159265358979323846;
    // Worked in double, apart from the float code under test. Indices 0 and 0 give phase 0 and
    // grey 0.6, so the clamped sines are 0, 0.8763 and 0.
    double phase = phaseindex / 1277.0 * 9.0 * 3.14159;
    double grey = greyindex / 257.0 * 0.4 + 0.6;
    double c[3] = {std::max(0.0, std::sin(phase)), std::max(0.0, std::sin(phase + 0.66 * pi)),
                   std::max(0.0, std::sin(phase + 1.332 * pi))};
    // The grey mix pulls each channel toward 1.4 times the colour's length. For indices 0 and 0
    // the level is 1.2268, so red becomes 0.6 * 1.2268 * 0.5 = 0.3680, the plain key 0 value in
    // the table below.
    double level = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) * 1.4;
    const double tint[3] = {0.5, 0.7, 0.9};
    vec3 out;
    for (int k = 0; k < 3; k++)
        out[k] = float((c[k] + grey * (level - c[k])) * tint[k] * boost);
    return out;
}

} // namespace

using Spawn = ParticleTest;

// A reset replaces position, radius, velocity, colour and key, but the target radius, the flag and
// the icon stay from the slot's earlier use. A caller that wants those fresh has to set them
// itself.
TEST_F(Spawn, ResetKeepsTargetFlagAndIcon) {
    int i = addparticle(vec2(-0.4f, 0.2f), 0.03f, vec3(0.2f), 7);
    particles.vel[i] = vec2(0.01f, 0.02f);
    particles.refreshed[i] = true;
    particles.icon[i] = 3;
    resetparticle(i, 42);
    EXPECT_EQ(particles.pos[i], vec2(0.5f, 0.5f));
    EXPECT_EQ(particles.rad[i], 0.0f);
    EXPECT_EQ(particles.vel[i], vec2(0.0f));
    EXPECT_EQ(particles.col[i], vec3(1.0f));
    EXPECT_EQ(particles.id[i], 42u);
    EXPECT_EQ(particles.targetrad[i], 0.03f);
    EXPECT_TRUE(particles.refreshed[i]);
    EXPECT_EQ(particles.icon[i], 3);
}

TEST_F(Spawn, JiggleMovesExactlyThreeTenthsAndStops) {
    for (unsigned seed : {1u, 2u, 3u, 99u}) {
        clearparticlestate();
        int i = addparticle(vec2(0.1f, -0.2f));
        particles.vel[i] = vec2(0.05f, 0.0f);
        srand(seed);
        // The expected offset comes from the same seed, so this holds only while the circular draw
        // is the first use of rand() in resetjiggle.
        vec2 offset = glm::circularRand(0.3f);
        srand(seed);
        resetjiggle(i);
        EXPECT_EQ(particles.pos[i], vec2(0.1f, -0.2f) + offset) << seed;
        EXPECT_NEAR(glm::length(particles.pos[i] - vec2(0.1f, -0.2f)), 0.3f, 1e-6f) << seed;
        EXPECT_EQ(particles.vel[i], vec2(0.0f)) << seed;
    }
}

TEST_F(Spawn, RefreshBlendsTowardThePalette) {
    struct row {
        const char* what;
        uint32_t key;
        vec3 start;
        bool strong;
        bool boost;
        vec3 want;
    };
    // From black, a strong refresh lands at 0.9 of the palette colour.
    const row rows[] = {
        {"key 0, white, strong boosted", 0, vec3(1.0f), true, true,
         vec3(0.5306f, 0.9899f, 0.8751f)},
        {"key 0, white, weak plain", 0, vec3(1.0f), false, false, vec3(0.8104f, 0.9282f, 0.8987f)},
        {"key 0 palette, plain", 0, vec3(0.0f), true, false,
         0.9f * vec3(0.3680f, 0.7606f, 0.6625f)},
        {"key 0 palette, boosted", 0, vec3(0.0f), true, true,
         0.9f * vec3(0.4785f, 0.9888f, 0.8612f)},
        {"key 0 palette, weak", 0, vec3(0.0f), false, false,
         0.3f * vec3(0.3680f, 0.7606f, 0.6625f)},
        {"key 1 palette, phase 508, grey 113", 1, vec3(0.0f), true, false,
         0.9f * palettefromindices(508, 113, 1.0)},
        {"key 1 palette boosted", 1, vec3(0.0f), true, true,
         0.9f * palettefromindices(508, 113, 1.3)},
    };
    for (const row& r : rows) {
        clearparticlestate();
        int i = addparticle(vec2(0.0f), 0.0f, r.start, r.key);
        refreshparticle(i, r.strong, r.boost);
        expectnear(particles.col[i], r.want, near4, r.what);
    }
}

// The random sequence is not rewound between the calls, so equal colours mean that the key decides
// the colour; neighbouring keys still differ.
TEST_F(Spawn, SameKeySameColour) {
    int a = addparticle(vec2(0.0f), 0.0f, vec3(0.0f), 1234567);
    int b = addparticle(vec2(0.5f), 0.0f, vec3(0.0f), 1234567);
    int c = addparticle(vec2(0.5f), 0.0f, vec3(0.0f), 1234568);
    refreshparticle(a, true, false);
    refreshparticle(b, true, false);
    refreshparticle(c, true, false);
    EXPECT_EQ(particles.col[a], particles.col[b]);
    EXPECT_NE(particles.col[a], particles.col[c]);
}

// Even seeds are strong and multiples of three are boosted, so the four combinations all occur,
// and the same radius range must hold for each.
TEST_F(Spawn, RefreshFromZeroTargetRadius) {
    for (unsigned seed = 1; seed < 200; seed++) {
        clearparticlestate();
        srand(seed);
        int i = addparticle(vec2(0.0f));
        particles.targetrad[i] = 0.0f;
        refreshparticle(i, seed % 2 == 0, seed % 3 == 0);
        EXPECT_GE(particles.targetrad[i], 0.0315f) << seed;
        EXPECT_LE(particles.targetrad[i], 0.0378f) << seed;
    }
}

TEST_F(Spawn, RefreshTouchesOnlyFlagTargetAndColour) {
    int i = addparticle(vec2(0.3f, -0.1f), 0.02f, vec3(0.5f), 77);
    particles.vel[i] = vec2(0.001f, -0.003f);
    particles.icon[i] = 6;
    refreshparticle(i, true, true);
    EXPECT_TRUE(particles.refreshed[i]);
    EXPECT_EQ(particles.pos[i], vec2(0.3f, -0.1f));
    EXPECT_EQ(particles.vel[i], vec2(0.001f, -0.003f));
    EXPECT_EQ(particles.rad[i], 0.02f);
    EXPECT_EQ(particles.id[i], 77u);
    EXPECT_EQ(particles.icon[i], 6);
    EXPECT_NE(particles.targetrad[i], 0.02f);
    EXPECT_NE(particles.col[i], vec3(0.5f));
}
