/*
 * Checks on a GL context how shader programs are built from source strings and how textures get
 * their size and storage. The shader tests cover a failed stage, which must leave program 0 and a
 * message, and a working fragment stage drawn into a 16 x 16 target and read back. The texture
 * tests generate first, then call update(), and only then look at the GL id or ask GL for the
 * size.
 */
#include "tests/tests.h"

using ShaderTexture = GLTest;

TEST_F(ShaderTexture, CompileErrorNamesStageAndLeavesEmptyProgram) {
    // One broken stage per row, so the stage named in the message can only be that one. A null
    // vertex stage takes the default one.
    struct row {
        const char* vertex;
        const char* geometry;
        const char* fragment;
        const char* stage;
    };
    const char* good = "layout(location = 0) out vec4 c; void main() { c = vec4(1.0); }";
    const row rows[] = {
        {nullptr, nullptr, "void main() { this is not glsl }", "fragment stage"},
        {"void main() { gl_Position = vec4(nope); }", nullptr, good, "vertex stage"},
        {nullptr, "layout(points) in; void main() { oops; }", good, "geometry stage"},
    };
    for (const row& r : rows) {
        shader_t shader{};
        // The count runs on across rows and tests, so only its difference is checked.
        int before = shader_failures;
        ::testing::internal::CaptureStderr();
        shader.createshaders(r.vertex, r.geometry, r.fragment);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(r.stage), std::string::npos) << err;
        EXPECT_NE(err.find("error"), std::string::npos) << "GL's log is printed: " << err;
        EXPECT_EQ(shader.program, 0u);
        EXPECT_EQ(shader_failures, before + 1);
        EXPECT_EQ(shader.uniform("u_time"), -1);
    }
}

TEST_F(ShaderTexture, DefaultVertexStageHandsUv) {
    shader_t shader{};
    // u_time is used undeclared: the host's own text ahead of this source has to declare it.
    shader.createshaders(nullptr, nullptr, R"(
        in vec2 v_uv;
        layout(location = 0) out vec4 c;
        void main() { c = vec4(v_uv, u_time, 1.0); }
    )");
    ASSERT_NE(shader.program, 0u);
    EXPECT_GE(shader.uniform("u_time"), 0);
    EXPECT_EQ(shader.uniform("u_nothing"), -1);
    // Set before playback, which draws with the value.
    globals.set("effutime", 0.5f);
    const ivec2 size(16, 16);
    gr.op_attachment(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GL_RGBA8);
    gr.op_target2("uv", size, 0);
    gr.op_shader(&shader);
    gr.op_blit();
    gr.op_return();
    playback(gr);
    std::vector<unsigned char> rgba;
    ivec2 got;
    ASSERT_TRUE(readtarget("uv", rgba, got));
    // pixel centres: (x + 0.5) / 16
    glm::ivec4 low = pixel(rgba, size, 0, 0), high = pixel(rgba, size, 15, 15);
    // 0.5 / 16 x 255 = 7.97 and 15.5 / 16 x 255 = 247.03; the time, 0.5 x 255 = 127.5, may round
    // either way, hence the tolerance of 1.
    EXPECT_NEAR(low.x, 8, 1);
    EXPECT_NEAR(low.y, 8, 1);
    EXPECT_NEAR(high.x, 247, 1);
    EXPECT_NEAR(high.y, 247, 1);
    EXPECT_NEAR(low.z, 128, 1) << "the host sets u_time to the effect time";
}

TEST_F(ShaderTexture, MissingImageIsReportedAndUsable) {
    const char* path = "no/such/dir/missing.png";
    texture_t texture;
    ::testing::internal::CaptureStderr();
    texture.gen_fromfile(path, false);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(path), std::string::npos) << err;
    // The first newline is also the last character; the path check above rules out empty output.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    texture.update();
    EXPECT_NE(texture.id, 0u);
    EXPECT_EQ(texture.size, ivec2(1, 1));
    texture.cleanup();
}

TEST_F(ShaderTexture, NoiseHasTheAskedSize) {
    texture_t texture;
    // Unequal sides, so that swapped width and height would show.
    texture.gen_noise(ivec2(5, 3));
    EXPECT_EQ(texture.size, ivec2(5, 3));
    texture.update();
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(ivec2(w, h), ivec2(5, 3));
    texture.cleanup();
}
