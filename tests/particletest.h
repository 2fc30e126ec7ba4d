// Shared set-up for the particle tests: a clean module state per case and the frame sequence
// that the frame body runs before it builds vertices.
#pragma once

#include "particles/particles.h"

#include <gtest/gtest.h>

// Empties the store, both force-line lists and the event slots, clears the host parameters,
// points `forcelines` at `forcelines1`, sets a 16:9 field and seeds rand with 1.
void clearparticlestate();

// Appends one particle at `pos` and returns its slot: radius `rad`, target radius `rad`,
// colour `col`, key `id`, at rest, flag clear, icon 0.
int addparticle(vec2 pos, float rad = 0.0f, vec3 col = vec3(1.0f), uint32_t id = 0);

// Frame start: field extents from "effureso", reset on "partic.reset" == 1, compaction, and
// every `refreshed` flag cleared.
void startframe();
// Points `forcelines` at this frame's list by the parity of `g_frame`, empties it, and carries
// over the other list's lines younger than 2.5, refreshing both ends of each.
void carrylines();
// One whole frame: startframe(), carrylines(), receive(), iter().
void runframe();

class ParticleTest : public ::testing::Test {
  protected:
    void SetUp() override { clearparticlestate(); }
    void TearDown() override { clearparticlestate(); }
};
