/*
 * Checks one simulation step, iter(), one effect at a time: containment, recovery of lost
 * particles, fading, radius easing, drift, swirl and overlap. The effects act together in a step,
 * so a test places its particle and sets "effutime" to silence the ones that would disturb the
 * value it measures. Tests that depend on the random fade seed rand(), draw the factor themselves
 * and seed again before stepping. The expected numbers are tied to the step's constants, and
 * changing one of those means working them out again.
 */
#include "tests/tests.h"

#include <glm/gtc/random.hpp>

#include <cmath>
#include <cstdlib>

namespace {

constexpr float tiny = 1e-6f;

// Sets "effutime" so that the swirl at distance r from the centre is zero: sin(2 r + t) = 0.
void stillswirlat(float r) {
    // At r = 0.5 this sets the time to -1, and sin(2 * 0.5 - 1) = 0. Other distances still swirl,
    // so r has to be the distance at which the step evaluates it.
    globals.set("effutime", -2.0f * r);
}

} // namespace

using Step = ParticleTest;

// An empty step must not use up random numbers either: the draw after it is still the first one of
// the seed.
TEST_F(Step, EmptyStoreChangesNothing) {
    srand(3);
    int next = rand();
    srand(3);
    iter();
    EXPECT_EQ(particles.count, 0);
    EXPECT_EQ(rand(), next);
}

TEST_F(Step, ContainmentPullsHalfWayBack) {
    struct row {
        const char* what;
        vec2 start;
        vec2 contained;
    };
    // A particle exactly on an edge counts as inside. Beyond it, each axis goes half of its own
    // excess back: at twice the width the excess is ms.x, so x ends at 1.5 * ms.x.
    const row rows[] = {
        {"inside", vec2(0.3f, 0.2f), vec2(0.3f, 0.2f)},
        {"on the right edge", vec2(ms.x, 0.1f), vec2(ms.x, 0.1f)},
        {"on the top edge", vec2(-0.2f, ms.y), vec2(-0.2f, ms.y)},
        {"twice the width", vec2(2.0f * ms.x, 0.0f), vec2(1.5f * ms.x, 0.0f)},
        {"below the bottom", vec2(0.0f, -ms.y - 0.2f), vec2(0.0f, -ms.y - 0.1f)},
        {"past a corner", vec2(-ms.x - 1.0f, ms.y + 1.0f), vec2(-ms.x - 0.5f, ms.y + 0.5f)},
    };
    for (const row& r : rows) {
        clearparticlestate();
        int i = addparticle(r.start);
        // Stilled at the contained distance rather than the starting one, because the swirl acts
        // on the position after containment.
        stillswirlat(glm::length(r.contained));
        iter();
        EXPECT_NEAR(particles.pos[i].x, r.contained.x, tiny) << r.what;
        EXPECT_NEAR(particles.pos[i].y, r.contained.y, tiny) << r.what;
        // Just a tenth of the containment shift enters the velocity, before the 0.992 damping. A
        // pull of 0.1 back from below the bottom leaves 0.1 * 0.1 * 0.992 = 0.00992 upward.
        vec2 vel = 0.1f * (r.contained - r.start) * 0.992f;
        EXPECT_NEAR(particles.vel[i].x, vel.x, tiny) << r.what;
        EXPECT_NEAR(particles.vel[i].y, vel.y, tiny) << r.what;
    }
}

TEST_F(Step, LostParticleRecoversOnTheUnitCircle) {
    struct row {
        const char* what;
        vec2 start;
    };
    const row rows[] = {
        {"not a number", vec2(NAN, 0.2f)},
        {"both not a number", vec2(NAN, NAN)},
        {"at the origin", vec2(0.0f)},
    };
    for (const row& r : rows) {
        clearparticlestate();
        int i = addparticle(r.start);
        // Recovery puts the particle at distance 1, so the swirl is stilled there and cannot add
        // to the velocity checked below.
        stillswirlat(1.0f);
        // the origin has no swirl direction: the first step loses it, the next recovers it
        if (!std::isnan(r.start.x)) iter();
        EXPECT_TRUE(std::isnan(particles.pos[i].x)) << r.what;
        iter();
        EXPECT_NEAR(glm::length(particles.pos[i]), 1.0f, tiny) << r.what;
        EXPECT_LT(glm::length(particles.vel[i]), 1e-9f) << r.what << ": at rest";
        // Further steps show that no NaN lingers in the position or velocity to lose the particle
        // again.
        for (int step = 0; step < 20; step++) {
            iter();
            EXPECT_TRUE(std::isfinite(particles.pos[i].x)) << r.what << " step " << step;
            EXPECT_TRUE(std::isfinite(particles.vel[i].x)) << r.what << " step " << step;
        }
    }
}

// One factor is drawn for a particle and shared by its channels, with green and blue losing a
// further hundredth. A fading white therefore drifts toward red.
TEST_F(Step, ColourFadesByTheDrawnFactor) {
    for (unsigned seed : {1u, 7u, 1234u}) {
        clearparticlestate();
        int i = addparticle(vec2(0.3f, 0.0f));
        srand(seed);
        float f = glm::linearRand(0.98f, 0.993f);
        srand(seed);
        iter();
        EXPECT_EQ(particles.col[i], vec3(f, 0.99f * f, 0.99f * f)) << seed;
        EXPECT_GE(f, 0.98f);
        EXPECT_LE(f, 0.993f);
    }
}

TEST_F(Step, FadedBelowThreeTenthsDropsTheTarget) {
    srand(11);
    float f = glm::linearRand(0.98f, 0.993f);
    // a red level that fades to exactly 0.3
    float red = 0.3f / f;
    // 0.3f / f is rounded, so its product with f may miss 0.3f by a bit. Stepping to neighbouring
    // floats finds a red that lands on it exactly, which is what tells a strict comparison from an
    // inclusive one.
    for (int k = 0; k < 8 && red * f != 0.3f; k++)
        red = std::nextafter(red, red * f < 0.3f ? 1.0f : 0.0f);
    ASSERT_EQ(red * f, 0.3f);
    float below = red;
    // The loop runs at least once, since red * f equals 0.3f, and stops at the first float whose
    // product falls below the limit.
    while (below * f >= 0.3f)
        below = std::nextafter(below, 0.0f);

    struct row {
        const char* what;
        float red;
        float target; // after one step
    };
    const row rows[] = {
        {"exactly 0.3 keeps it", red, 0.04f},
        {"just below drops it", below, 0.0f},
        {"bright keeps it", 1.0f, 0.04f},
    };
    for (const row& r : rows) {
        clearparticlestate();
        int i = addparticle(vec2(0.3f, 0.0f), 0.04f, vec3(r.red, 0.0f, 0.0f));
        // The same seed as above, so the step fades by the very f that the red levels were fitted
        // to.
        srand(11);
        iter();
        EXPECT_EQ(particles.targetrad[i], r.target) << r.what;
    }
}

TEST_F(Step, RadiusEasesTowardItsTarget) {
    struct row {
        float rad;
        float target;
        float after;
    };
    // Growing closes 0.37 of the gap and shrinking 0.13: from 0.02 to 0.03 adds 0.0037, while from
    // 0.04 to 0 takes off 0.0052.
    const row rows[] = {
        {0.04f, 0.04f, 0.04f},
        {0.0f, 0.04f, 0.0148f},
        {0.04f, 0.0f, 0.0348f},
        {0.02f, 0.03f, 0.0237f},
    };
    for (const row& r : rows) {
        clearparticlestate();
        int i = addparticle(vec2(0.3f, 0.0f), r.rad);
        particles.targetrad[i] = r.target;
        iter();
        EXPECT_NEAR(particles.rad[i], r.after, tiny) << r.rad << " -> " << r.target;
        EXPECT_EQ(particles.targetrad[i], r.target);
    }
}

TEST_F(Step, VelocityFromTravel) {
    struct row {
        const char* what;
        vec2 vel;
    };
    const row rows[] = {
        {"at rest stays at rest", vec2(0.0f)},
        {"drifting keeps 0.992", vec2(0.001f, -0.002f)},
    };
    for (const row& r : rows) {
        clearparticlestate();
        int i = addparticle(vec2(0.3f, -0.4f));
        particles.vel[i] = r.vel;
        // The start lies 0.5 from the centre. The swirl is taken there, before the drift: at the
        // drifted distance of about 0.5022 it would add more than the 1e-8 tolerance to the
        // velocity.
        stillswirlat(0.5f);
        iter();
        EXPECT_NEAR(particles.vel[i].x, 0.992f * r.vel.x, 1e-8f) << r.what;
        EXPECT_NEAR(particles.vel[i].y, 0.992f * r.vel.y, 1e-8f) << r.what;
        EXPECT_NEAR(particles.pos[i].x, 0.3f + r.vel.x, tiny) << r.what;
    }
}

TEST_F(Step, SwirlTurnsAboutTheCentre) {
    struct row {
        const char* what;
        float sine;
    };
    const row rows[] = {{"counter-clockwise", 1.0f}, {"clockwise", -1.0f}};
    for (const row& r : rows) {
        clearparticlestate();
        int i = addparticle(vec2(0.5f, 0.0f));
        // At distance 0.5 the swirl is sin(1 + t), so this time makes the sine exactly the row's
        // value, full strength either way.
        globals.set("effutime", std::asin(r.sine) - 1.0f);
        iter();
        // On the x axis the tangent is the y direction, so a positive push is counter-clockwise
        // and x stays put.
        float push = 0.0004123f * r.sine;
        EXPECT_NEAR(particles.pos[i].x, 0.5f, tiny) << r.what;
        EXPECT_NEAR(particles.pos[i].y, push, 1e-9f) << r.what;
        EXPECT_NEAR(particles.vel[i].y, push * 0.992f, 1e-9f) << r.what;
    }
}

// The centres are 0.03 apart while the radii add up to 0.04, so the two overlap by 0.01 and are
// pushed apart along x. Any swirl left at 0.33 acts along y and cannot affect these signs.
TEST_F(Step, OverlapShowsInTheVelocity) {
    int a = addparticle(vec2(0.3f, 0.0f), 0.02f);
    int b = addparticle(vec2(0.33f, 0.0f), 0.02f);
    particles.targetrad[a] = particles.targetrad[b] = 0.02f;
    stillswirlat(0.3f);
    iter();
    EXPECT_LT(particles.vel[a].x, 0.0f);
    EXPECT_GT(particles.vel[b].x, 0.0f);
}
