// Counts heap allocations, to show that a simulation step in steady state makes none.
#include "tests/particletest.h"

#include <cstdlib>
#include <new>

namespace {
long allocations = 0;
}

void* operator new(std::size_t size) {
    allocations++;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

using Allocation = ParticleTest;

TEST_F(Allocation, StepAllocatesNothingOnceWarm) {
    globals.set("effutime", 1.0f);
    for (int i = 0; i < 1800; i++)
        addparticle(vec2(-0.9f + 0.04f * float(i % 45), -0.9f + 0.04f * float(i / 45)), 0.03f);
    iter();
    long before = allocations;
    for (int step = 0; step < 10; step++)
        iter();
    EXPECT_EQ(allocations, before);
}
