// Counts heap allocations, through the counting operator new of bench/, to show that a
// simulation step in steady state makes none.
#include "bench/bench.h"
#include "tests/tests.h"

using Allocation = ParticleTest;

TEST_F(Allocation, StepAllocatesNothingOnceWarm) {
    globals.set("effutime", 1.0f);
    for (int i = 0; i < 1800; i++)
        addparticle(vec2(-0.9f + 0.04f * float(i % 45), -0.9f + 0.04f * float(i / 45)), 0.03f);
    iter();
    int64_t before = allocationcount();
    for (int step = 0; step < 10; step++)
        iter();
    EXPECT_EQ(allocationcount(), before);
}
