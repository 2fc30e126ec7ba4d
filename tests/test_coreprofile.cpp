// The module in a core-profile context, which refuses index arrays in client memory: the line
// indices go through an element buffer and the lines still draw.
#include "module/module.h"
#include "particles/particles.h"
#include "render/render.h"
#include "tests/tests.h"

#include <cstdlib>

class CoreProfile : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(gl_open(error, true)) << error;
        first(nullptr);
        atexit([] { last(nullptr); });
        ASSERT_EQ(shader_failures, 0);
    }
    void SetUp() override { clearmodule(); }
};

TEST_F(CoreProfile, LinesDrawThroughAnElementBuffer) {
    EXPECT_NE(m_packetebo, 0u);
    globals.set("effureso", vec2(320.0f, 180.0f));
    addparticle(vec2(-0.8f, 0.0f), 0.004f, vec3(1.0f), 1);
    addparticle(vec2(0.8f, 0.0f), 0.004f, vec3(1.0f), 2);
    forcelines2.push_back(forceline_t{0, 1, 0.0f});
    g_frame = 1;
    ivec2 size;
    std::vector<unsigned char> rgba = renderframe(0.0f, size);
    int brightest = 0;
    for (int dy = -3; dy <= 3; ++dy)
        brightest = std::max(brightest, pixel(rgba, size, size.x * 3 / 4, size.y / 2 + dy).r);
    EXPECT_GT(brightest, 10);
    while (GLenum e = glGetError())
        ADD_FAILURE() << "GL error 0x" << std::hex << e;
}
