// The grid pass against the all-pairs reference of the benchmarks, on their field: radii of
// refreshed particles sum to less than a cell's side, so every overlap lies within neighbouring
// cells and both must make the same pushes.
#include "bench/bench.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// the two passes add up the same pushes in another order
constexpr float roundoff = 1e-6f;
} // namespace

TEST(AllPairs, GridPassMakesTheSamePushes) {
    for (int n : {1000, 1500, 1750}) {
        placefield(n);
        scene_t scene;
        savescene(scene);
        push_particles();
        std::vector<vec2> gridpos = particles.pos;
        restorescene(scene);
        push_particles_allpairs();

        int moved = 0;
        for (int i = 0; i < n; i++) {
            // no near-coincident pair: neither pass jittered a velocity
            ASSERT_EQ(particles.vel[i], scene.store.vel[i]) << n << " particles, slot " << i;
            EXPECT_NEAR(gridpos[i].x, particles.pos[i].x, roundoff) << n << ", slot " << i;
            EXPECT_NEAR(gridpos[i].y, particles.pos[i].y, roundoff) << n << ", slot " << i;
            if (gridpos[i] != scene.store.pos[i]) moved++;
        }
        EXPECT_GT(moved, n / 2) << n << " particles: the field should be crowded";
    }
}
