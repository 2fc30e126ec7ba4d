/*
 * Checks push_particles(), the pass that moves overlapping particles apart, by filling the global
 * particle store, running the pass once and reading positions and velocities back from the same
 * slots. Expected results are numbers worked out by hand, except in the last test, which rebuilds
 * the whole pass from overlappush() and a plain sort. Since the store is global, a test that loops
 * over cases clears it before each one, and slot numbers from addparticle() hold only until then.
 */
#include "tests/tests.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <random>

namespace {

// Positions here lie within 1 of zero, where float steps are below 1e-7, so this leaves room for a
// few roundings yet is far below the smallest non-zero push tested, 0.001.
constexpr float tiny = 1e-6f;

// Fills the store up to `n` particles with radius 0, spread so that none meets the others.
void padstore(int n) {
    // Counts from what the store already holds, so `n` is the total, not the number added. The 45
    // x 45 lattice has 2025 places and ends at 0.86 on both axes, which keeps it clear of pairs
    // placed at y 0.95 with radius 0.02.
    for (int i = particles.count; i < n; i++)
        addparticle(vec2(-0.9f + 0.04f * float(i % 45), -0.9f + 0.04f * float(i / 45 % 45)));
}

} // namespace

using Overlap = ParticleTest;

TEST_F(Overlap, EmptyStoreDrawsNothing) {
    // Seeding twice alike makes the later rand() return `next` only if the pass drew nothing in
    // between.
    srand(4);
    int next = rand();
    srand(4);
    push_particles();
    EXPECT_EQ(particles.count, 0);
    EXPECT_EQ(rand(), next);
}

TEST_F(Overlap, EachParticleMovesByItsOwnShare) {
    struct row {
        const char* what;
        float rad1;
        float rad2;
        float distance;
        float move1; // straight away from the other
        float move2;
    };
    // The moves fit 0.8 * overlap * own radius / sum of radii: 0.03 and 0.01 at distance 0.03
    // overlap by 0.01, giving 0.8 * 0.01 * 0.75 = 0.006 and 0.002. The last row overlaps by 0.1,
    // but x 0.05 and 0.25 fall in columns 10 and 12, too far apart for the neighbour search.
    const row rows[] = {
        {"equal radii", 0.02f, 0.02f, 0.03f, 0.004f, 0.004f},
        {"larger moves more", 0.03f, 0.01f, 0.03f, 0.006f, 0.002f},
        {"radius 0 is never pushed", 0.0f, 0.05f, 0.03f, 0.0f, 0.016f},
        {"two radius 0", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {"touching", 0.02f, 0.02f, 0.04f, 0.0f, 0.0f},
        {"same position", 0.05f, 0.05f, 0.0f, 0.0f, 0.0f},
        {"cells two apart", 0.15f, 0.15f, 0.2f, 0.0f, 0.0f},
    };
    for (const row& r : rows) {
        clearparticlestate();
        vec2 p1(0.05f, 0.32f);
        vec2 p2 = p1 + vec2(r.distance, 0.0f);
        int a = addparticle(p1, r.rad1);
        int b = addparticle(p2, r.rad2);
        push_particles();
        EXPECT_NEAR(particles.pos[a].x, p1.x - r.move1, tiny) << r.what;
        EXPECT_NEAR(particles.pos[b].x, p2.x + r.move2, tiny) << r.what;
        EXPECT_EQ(particles.pos[a].y, p1.y) << r.what;
        EXPECT_EQ(particles.pos[b].y, p2.y) << r.what;
        EXPECT_EQ(particles.vel[a], vec2(0.0f)) << r.what;
    }
}

TEST_F(Overlap, PairsNearTheSumOfRadiiFollowTheDistance) {
    // the pass rejects far pairs by their squared distance first; close to the sum of radii it
    // must decide as the distance does
    std::mt19937 random(9);
    std::uniform_real_distribution<float> radius(0.01f, 0.04f), turn(0.0f, 6.28318f),
        offset(-0.002f, 0.002f);
    int pushed = 0, left = 0;
    for (int k = 0; k < 2000; k++) {
        clearparticlestate();
        float rad1 = radius(random), rad2 = radius(random), angle = turn(random);
        float u = offset(random);
        if (std::fabs(u) < 0.00002f) continue; // a push this small may round away
        float r = rad1 + rad2;
        vec2 p1(0.05f, 0.05f);
        vec2 p2 = p1 + r * (1.0f + u) * vec2(std::cos(angle), std::sin(angle));
        // Taken from the rounded positions the pass will see, not from the sign of `u`, as
        // rounding p2 can shift the distance slightly.
        bool overlap = glm::length(p1 - p2) < r;
        addparticle(p1, rad1);
        addparticle(p2, rad2);
        push_particles();
        EXPECT_EQ(particles.pos[0] != p1, overlap) << "radii " << rad1 << " " << rad2 << ", " << u;
        (overlap ? pushed : left)++;
    }
    // About 1980 pairs remain after the skip, roughly half on each side; these bounds keep the
    // test from passing on one outcome alone.
    EXPECT_GT(pushed, 500);
    EXPECT_GT(left, 500);
}

TEST_F(Overlap, StrengthFallsFrom1500To2000) {
    struct row {
        int n;
        float k;
    };
    // The fall is squared, not straight: at 1750, (250 / 500)^2 = 0.25, where a line would give
    // 0.5.
    const row rows[] = {{2, 1.0f}, {1500, 1.0f}, {1750, 0.25f}, {2000, 0.0f}};
    for (const row& r : rows) {
        clearparticlestate();
        int a = addparticle(vec2(0.5f, 0.95f), 0.02f);
        int b = addparticle(vec2(0.53f, 0.95f), 0.02f);
        padstore(r.n);
        push_particles();
        EXPECT_NEAR(particles.pos[a].x, 0.5f - 0.004f * r.k, tiny) << r.n;
        EXPECT_NEAR(particles.pos[b].x, 0.53f + 0.004f * r.k, tiny) << r.n;
    }
}

TEST_F(Overlap, NearCoincidentPairIsJitteredAtAnyStrength) {
    struct row {
        int n;
        float distance;
        bool jitter;
    };
    // At strength 0 the jitter still happens, up to and including 2000 particles. Near 0.5 floats
    // are about 6e-8 apart, so the 0.00000005 row is stored as one step, not as the same position,
    // and still lies under the lower limit.
    const row rows[] = {
        {2, 0.000005f, true},    {2000, 0.000005f, true},  {2000, 0.0000002f, true},
        {2, 0.00000005f, false}, {2001, 0.000005f, false},
    };
    for (const row& r : rows) {
        clearparticlestate();
        int a = addparticle(vec2(0.5f, 0.95f), 0.02f);
        int b = addparticle(vec2(0.5f + r.distance, 0.95f), 0.02f);
        padstore(r.n);
        push_particles();
        // The pair overlaps by nearly 0.04, yet neither row kind moves it: jitter goes into the
        // velocity alone.
        EXPECT_EQ(particles.pos[a], vec2(0.5f, 0.95f)) << r.n << " " << r.distance;
        EXPECT_EQ(particles.vel[a] != vec2(0.0f), r.jitter) << r.n << " " << r.distance;
        EXPECT_EQ(particles.vel[b] != vec2(0.0f), r.jitter) << r.n << " " << r.distance;
        EXPECT_LE(glm::abs(particles.vel[a].x), 0.0001f);
        EXPECT_LE(glm::abs(particles.vel[a].y), 0.0001f);
    }
}

TEST_F(Overlap, MoreThan2000ParticlesAreLeftAlone) {
    // One particle over the limit, packed 0.001 apart with radius 0.05, so any push would show.
    for (int i = 0; i < 2001; i++)
        addparticle(vec2(0.001f * float(i % 40), 0.001f * float(i / 40)), 0.05f);
    std::vector<vec2> before = particles.pos;
    srand(9);
    int next = rand();
    srand(9);
    push_particles();
    EXPECT_EQ(particles.pos, before);
    EXPECT_EQ(rand(), next) << "no random number is drawn";
}

// A particle is stored in the nearest border column when outside the grid, but searches around its
// own unclamped column, so a push can be one-sided. At 1.05 the column is 20, whose only neighbour
// inside is 19, and 0.85 in column 18 is missed; 0.85 searches 17 to 19 and finds the other.
// Conversion to int truncates towards zero, so -1.05 gives column 0 and still sees column 1, while
// -1.15 gives -1 and sees column 0 only.
TEST_F(Overlap, GridBordersLimitTheNeighbourSearch) {
    struct row {
        const char* what;
        float x1; // along the tested axis
        float x2;
        bool moved1;
        bool moved2;
    };
    // Radii 0.15: every pair below overlaps by at least 0.1.
    const row rows[] = {
        {"1.05 looks only at column 19", 1.05f, 0.85f, false, true},
        {"0.95 looks at columns 18 and 19", 0.95f, 0.85f, true, true},
        {"-1.05 looks at columns 0 and 1", -1.05f, -0.85f, true, true},
        {"-1.15 looks only at column 0", -1.15f, -0.89f, false, true},
        {"inside, one column apart", 0.05f, 0.15f, true, true},
        {"two columns apart", 0.05f, 0.25f, false, false},
    };
    for (const row& r : rows) {
        for (int axis = 0; axis < 2; axis++) {
            clearparticlestate();
            // The other axis stays in cell 14, well inside, so only the tested axis meets a
            // border.
            vec2 p1(0.42f);
            vec2 p2(0.42f);
            p1[axis] = r.x1;
            p2[axis] = r.x2;
            int a = addparticle(p1, 0.15f);
            int b = addparticle(p2, 0.15f);
            push_particles();
            EXPECT_EQ(particles.pos[a] != p1, r.moved1) << r.what << " axis " << axis;
            EXPECT_EQ(particles.pos[b] != p2, r.moved2) << r.what << " axis " << axis;
        }
    }
}

TEST_F(Overlap, NonFiniteParticleNeitherPushesNorIsPushed) {
    const float inf = std::numeric_limits<float>::infinity();
    // The last two are finite but their squares overflow float, and their cell numbers do not fit
    // an int.
    const vec2 odd[] = {vec2(NAN, 0.3f),  vec2(0.3f, NAN),   vec2(inf, 0.3f),
                        vec2(-inf, -inf), vec2(1e30f, 0.3f), vec2(-3e38f, 3e38f)};
    for (vec2 p : odd) {
        clearparticlestate();
        int a = addparticle(vec2(0.3f), 0.5f);
        int b = addparticle(p, 0.5f);
        int c = addparticle(vec2(0.31f, 0.3f), 0.02f);
        push_particles();
        EXPECT_LT(particles.pos[a].x, 0.3f) << p.x << " " << p.y << ": a is pushed by c only";
        EXPECT_EQ(particles.pos[a].y, 0.3f) << p.x << " " << p.y;
        EXPECT_EQ(particles.vel[a], vec2(0.0f));
        EXPECT_EQ(particles.vel[b], vec2(0.0f));
        EXPECT_GT(particles.pos[c].x, 0.31f);
        EXPECT_EQ(particles.pos[c].y, 0.3f);
        // NaN is unequal even to itself, so an unchanged position can be compared only when
        // finite.
        if (std::isfinite(p.x) && std::isfinite(p.y)) {
            EXPECT_EQ(particles.pos[b], p);
        }
    }
}

TEST_F(Overlap, PushesAddUpInBinnedOrder) {
    // A crowded field inside the grid: each particle meets about a dozen others over its 3 x 3
    // cells, and a float sum depends on its order, so the pass must add the pushes exactly as
    // the grid orders them: the block's rows upwards, each row's cells left to right, slot
    // order within a cell. Runs of every length meet the sweep.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> place(-0.35f, 0.35f), radius(0.02f, 0.05f);
    const int n = 400;
    for (int i = 0; i < n; i++)
        addparticle(vec2(place(gen), place(gen)), radius(gen));
    const std::vector<vec2> start(particles.pos);
    // All positions give cells 6 to 13 on each axis, so this needs none of the clamping at the
    // grid's borders.
    auto cell = [&](int i) { return glm::ivec2((start[i] + 1.0f) * 10.0f); };
    std::vector<int> binned(n);
    std::iota(binned.begin(), binned.end(), 0);
    // The sort must be stable: particles of one cell compare equal and have to keep their slot
    // order.
    std::stable_sort(binned.begin(), binned.end(), [&](int a, int b) {
        return cell(a).x + 20 * cell(a).y < cell(b).x + 20 * cell(b).y;
    });

    float k = overlapstrength(n);
    // Pushes are summed here while overlappush() reads `start`, so no particle sees another's new
    // position. This must be done before push_particles() changes the store.
    std::vector<vec2> pos(start), vel(particles.vel);
    for (int i = 0; i < n; i++) {
        for (int j : binned) {
            glm::ivec2 apart = glm::abs(cell(j) - cell(i));
            if (apart.x <= 1 && apart.y <= 1)
                overlappush(start[i], particles.rad[i], start[j], particles.rad[j], k, pos[i],
                            vel[i]);
        }
    }
    push_particles();
    int moved = 0;
    for (int i = 0; i < n; i++) {
        // Exact equality is intended, as a tolerance would hide pushes added in another order.
        ASSERT_EQ(particles.pos[i], pos[i]) << "slot " << i;
        ASSERT_EQ(particles.vel[i], vel[i]) << "slot " << i;
        moved += pos[i] != start[i];
    }
    EXPECT_GT(moved, n * 9 / 10) << "the field should be crowded";
}
