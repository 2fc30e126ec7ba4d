#include "tests/tests.h"

#include <dlfcn.h>

namespace {

std::vector<std::string> destroyed;

void ondestroy(const char* kind, const void*) {
    destroyed.push_back(kind);
}

} // namespace

TEST(ModuleLoad, EntryPointsAreUnmangled) {
    void* handle = dlopen(PARTICLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : {"first", "run", "last", "savestate", "loadstate"})
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    EXPECT_EQ(dlsym(handle, "particles"), nullptr) << "only the entry points are exported";
    dlclose(handle);
}

TEST(ModuleLoad, MissingModuleOrEntryPointIsNamed) {
    module_t module;
    std::string error;
    EXPECT_FALSE(module_load("/no/such/libparticle.so", module, error));
    EXPECT_NE(error.find("/no/such/libparticle.so"), std::string::npos) << error;
    // a shared object without the entry points: the C library
    EXPECT_FALSE(module_load("libc.so.6", module, error));
    EXPECT_NE(error.find("has no entry point 'first'"), std::string::npos) << error;
}

TEST(ModuleLoadDeathTest, LoadAndUnloadMakeNoGLCall) {
    // In a fresh process no GL entry point is loaded, so any GL call would crash.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            destroyed.clear();
            host_ondestroy = ondestroy;
            module_t module;
            std::string error;
            if (!module_load(PARTICLE_MODULE, module, error)) _exit(10);
            module_unload(module);
            _exit(destroyed == std::vector<std::string>(4, "shader_t") ? 0 : 11);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ModuleLoadDeathTest, EachLoadOfAnImageIsANewObject) {
    // a module that stays loaded after dlclose (as one with unique symbols does) must not stand
    // in for the next load
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string image;
            std::string error;
            if (!file_read(PARTICLE_MODULE, image, error)) _exit(10);
            module_t module;
            if (!module_loadimage(image, PARTICLE_MODULE, module, error)) _exit(11);
            entry_t before = module.first;
            std::string name = "/proc/self/fd/" + std::to_string(module.fd);
            if (!dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) _exit(12);
            module_unload(module);
            if (!module_loadimage(image, PARTICLE_MODULE, module, error)) _exit(13);
            _exit(module.first != before ? 0 : 14);
        },
        ::testing::ExitedWithCode(0), "");
}

using ModuleRun = GLTest;

// The module as the host loads it, run with a null instance and its graph run after it, as the
// host does: every frame draws its picture into "polys" at the host's size, and the events of
// the first frames light it.
TEST_F(ModuleRun, EntryPointsAcceptNullAndDrawEachFrame) {
    module_t module;
    std::string error;
    ASSERT_TRUE(module_load(PARTICLE_MODULE, module, error)) << error;
    globals.set("effureso", vec2(64.0f, 36.0f));
    globals.set("do.todnak", -1);
    module.first(nullptr);
    int lit = 0;
    for (int frame = 0; frame < 3; ++frame) {
        ++g_frame;
        globals.set("effutime", frame / 60.0f);
        gr.ops.clear();
        declare_sequence(gr2, [] { record_backdrop(gr, ivec2(64, 36), glm::vec4(0, 0, 0, 1)); });
        module.run(nullptr);
        rungraph(gr2);
        playback(gr);
        EXPECT_EQ(playback_failure(), "");
        std::vector<unsigned char> rgba;
        ivec2 size;
        ASSERT_TRUE(readtarget("polys", rgba, size)) << "frame " << frame;
        EXPECT_EQ(size, ivec2(64, 36));
        lit = static_cast<int>(std::count_if(rgba.begin(), rgba.end(), [](unsigned char c) {
            return c > 0 && c < 255; // colour channels; alpha is 255 or 0
        }));
    }
    EXPECT_GT(lit, 0) << "particles drawn by the third frame";
    module.last(nullptr);
    module_unload(module);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
