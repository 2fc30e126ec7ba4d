/*
 * Sets up the linked module once per process and drives single frames of it for tests. Each test
 * starts from clearmodule; runframe then records a frame and discards it, while renderframe plays
 * it back and reads the pixels.
 */
#include "module/module.h"
#include "particles/particles.h"
#include "render/render.h"
#include "tests/tests.h"

#include <cstdlib>

void ModuleTest::SetUpTestSuite() {
    GLTest::SetUpTestSuite();
    static bool setup = false;
    if (!setup) {
        first(nullptr);
        // `last` once at exit, as a host calls it before unloading: the textures are released
        atexit([] { last(nullptr); });
    }
    setup = true;
    ASSERT_EQ(shader_failures, 0);
}

void ModuleTest::SetUp() {
    clearmodule();
}

void clearmodule() {
    clearparticlestate();
    // Must follow clearparticlestate, which points this at the first list.
    forcelines = nullptr;
    globals.set("effureso", vec2(64.0f, 32.0f));
    globals.set("effutime", 0.0f);
    globals.set("do.todnak", 254);
    globals.set("showdis", 0);
    globals.set("partic.reset", 0);
    config::debug = false;
}

void runframe(float time) {
    ++g_frame;
    globals.set("effutime", time);
    doparticle();
    gr.ops.clear();
}

std::vector<unsigned char> renderframe(float time, ivec2& size, glm::vec4 backdrop) {
    ++g_frame;
    globals.set("effutime", time);
    vec2 reso = globals.getvec2("effureso");
    // The backdrop is recorded first so that it is played back before the effect's own operations.
    record_backdrop(gr, ivec2(reso), backdrop);
    dotexturemagic();
    doparticle();
    playback(gr);
    std::vector<unsigned char> rgba;
    EXPECT_TRUE(readtarget("polys", rgba, size));
    return rgba;
}

std::vector<float> readbirths() {
    // The GPU buffer must hold at least forcelinecapacity floats, or the read raises a GL error.
    std::vector<float> births(forcelinecapacity);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, ssbo_forcelines);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, births.size() * sizeof(float), births.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return births;
}
