// A headless GL context shared by every test of one executable, and pixel helpers.
#pragma once

#include "fxhost/fxhost.h"

#include <gtest/gtest.h>

// Skips nothing: a test that needs GL fails loudly when no context can be made.
class GLTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    void TearDown() override;
};

// RGBA8 pixel of a read-back target at (x, y), bottom row 0.
glm::ivec4 pixel(const std::vector<unsigned char>& rgba, ivec2 size, int x, int y);
