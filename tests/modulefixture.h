// The module linked into the test, set up once in a headless context, with a clean store for
// every test.
#pragma once

#include "tests/glfixture.h"
#include "tests/particletest.h"

class ModuleTest : public GLTest {
  protected:
    static void SetUpTestSuite(); // context, then `first` once, and `last` at exit
    void SetUp() override;        // clearmodule()
};

// Empties the store, both force-line lists and the event slots; parameters back to a quiet
// frame of 64x32 at time 0 ("do.todnak" 254: no new events); g_frame 0; rand seeded with 1.
// Particles are added with addparticle (tests/particletest.h).
void clearmodule();

// Advances g_frame and runs the node body at that effect time; the recording is dropped.
void runframe(float time);

// As runframe, with the backdrop block recorded and everything played back. Returns "polys".
std::vector<unsigned char> renderframe(float time, ivec2& size);

// The storage buffer of birth times as the GPU has it.
std::vector<float> readbirths();
