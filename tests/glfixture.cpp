/*
 * Shares one GL context between test suites, retrying while it cannot be opened, and fails a test
 * that leaves a GL error behind.
 */
#include "tests/tests.h"

void GLTest::SetUpTestSuite() {
    static bool open = false;
    static std::string error;
    if (!open) open = gl_open(error);
    ASSERT_TRUE(open) << error;
}

void GLTest::TearDown() {
    gr.ops.clear();
    playback_reset();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

glm::ivec4 pixel(const std::vector<unsigned char>& rgba, ivec2 size, int x, int y) {
    // With width 64, pixel (2, 1) starts at byte (64 + 2) * 4 = 264.
    const unsigned char* p = &rgba[(static_cast<size_t>(y) * size.x + x) * 4];
    return glm::ivec4(p[0], p[1], p[2], p[3]);
}
