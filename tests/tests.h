// tests: what the test executables share. Each part is implemented in the .cpp of its name.
//
// - GLTest makes one headless GL context per executable; tests that need pixels derive from it.
// - ParticleTest and its helpers give every case a clean particle state, with no GL.
// - ModuleTest sets the module up once (`first`) in the context and clears its state per test.
// - The frame driver and checks serve the soak test and the fuzzer (which has no GoogleTest).
// - runfxhost runs the fxhost program as a user would.
#pragma once

#include "fxhost/fxhost.h"
#include "host/host.h"
#include "particles/particles.h"
#include "render/render.h"

#include <gtest/gtest.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// ---- headless GL context (glfixture.cpp) --------------------------------------------------------
//
// A headless GL context shared by every test of one executable, and pixel helpers.

// Skips nothing: a test that needs GL fails loudly when no context can be made.
class GLTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    void TearDown() override;
};

// RGBA8 pixel of a read-back target at (x, y), bottom row 0.
glm::ivec4 pixel(const std::vector<unsigned char>& rgba, ivec2 size, int x, int y);

// ---- particle state (no GL) (particletest.cpp) --------------------------------------------------
//
// Shared set-up for the particle tests: a clean module state per case. The frame's GL-free
// start (`startframe`, `carrylines`) comes from render/render.h.

// Empties the store, both force-line lists and the event slots, clears the host parameters,
// points `forcelines` at `forcelines1`, sets a 16:9 field and seeds rand with 1.
void clearparticlestate();

// Appends one particle at `pos` and returns its slot: radius `rad`, target radius `rad`,
// colour `col`, key `id`, at rest, flag clear, icon 0.
int addparticle(vec2 pos, float rad = 0.0f, vec3 col = vec3(1.0f), uint32_t id = 0);

class ParticleTest : public ::testing::Test {
  protected:
    void SetUp() override { clearparticlestate(); }
    void TearDown() override { clearparticlestate(); }
};

// ---- the module in a headless context (modulefixture.cpp) ---------------------------------------
//
// The module linked into the test, set up once in a headless context, with a clean store for
// every test.

class ModuleTest : public GLTest {
  protected:
    static void SetUpTestSuite(); // context, then `first` once, and `last` at exit
    void SetUp() override;        // clearmodule()
};

// Empties the store, both force-line lists and the event slots; parameters back to a quiet
// frame of 64x32 at time 0 ("do.todnak" 254: no new events); g_frame 0; rand seeded with 1.
// Particles are added with addparticle.
void clearmodule();

// Advances g_frame and runs the node body at that effect time; the recording is dropped.
void runframe(float time);

// As runframe, with the backdrop block (of `backdrop`, black when not given) recorded and
// everything played back. Returns "polys".
std::vector<unsigned char> renderframe(float time, ivec2& size,
                                       glm::vec4 backdrop = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));

// The storage buffer of birth times as the GPU has it.
std::vector<float> readbirths();

// ---- whole frames and their checks (also used by the fuzzer) (framecheck.cpp) -------------------
//
// Whole frames of the module linked into the program, driven as fxhost drives them, and the
// checks every frame must pass. No GoogleTest: the fuzzer uses these too.
//
// Order of calls: gl_open, first -> [ set parameters, hostframe, checkframe ]* -> last

// The side of the backdrop that hostframe records; frames played back stay this small.
constexpr int tinyframe = 16;

// Back to a freshly loaded module: empty store, lines and event slots, no parameters,
// g_frame 0, the debug switch off and rand seeded with `seed`.
void clearframestate(unsigned seed);

// One host frame: ++g_frame unless `holdframe`, the "sequence" node, `run`, the graph; then the
// recording is played back when `play` is set (keep "effureso" tiny then), else dropped.
void hostframe(bool holdframe, bool play);

// What must hold after every frame: every store array `count` long (or longer, while a reset
// has emptied the store and it has not grown again), one vertex per slot, `forcelines` the
// list of the frame's parity, two indices per line all below `count`, and the storage buffer
// of its full size holding the birth times of the first lines. Empty when all hold, else what
// failed.
struct framecheck_t {
    bool resetseen = false; // a reset emptied the store and it has not grown since
};
std::string checkframe(framecheck_t& state);

// ---- running the fxhost program (fxhostrun.cpp) -------------------------------------------------
//
// Running the fxhost program as a user would, from tests.

struct ran_t {
    int code = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `command` (a program, found on PATH when its name has no '/', and its arguments) without
// a shell, in the test's working folder (the source folder) or in `dir` when given, with the
// environment and `env` ("NAME=value" each) on top; standard input is empty. Code -1 when it
// cannot be started.
ran_t runprogram(const std::vector<std::string>& command, const std::string& dir = "",
                 const std::vector<std::string>& env = {});

// Runs fxhost with these arguments, as runprogram does.
ran_t runfxhost(const std::vector<std::string>& args, const std::string& dir = "",
                const std::vector<std::string>& env = {});

// Starts `command` as runprogram does, its standard output and error into the files `out` and
// `err`, without waiting for it: its process id, -1 if it could not start.
int startprogram(const std::vector<std::string>& command, const std::string& out,
                 const std::string& err, const std::string& dir = "",
                 const std::vector<std::string>& env = {});

// startprogram for fxhost with these arguments.
int startfxhost(const std::vector<std::string>& args, const std::string& out,
                const std::string& err, const std::string& dir = "",
                const std::vector<std::string>& env = {});

// Waits for a program started by startprogram: its exit status, or 128 + signal; -1 on error.
int waitprogram(int pid);

// Runs a shell command line (test-made, fixed) and returns its standard output.
std::string shell(const std::string& command);

// The suite's own folder in the temp folder (TMPDIR), made when missing, which holds every
// scratch folder of the tests, removed when a test program ends and it is empty; "" when it
// cannot be made or is not a folder of ours.
constexpr const char* scratchfolder = "fxhost-tests";
std::string scratchroot();

// A fresh empty folder named after `name` in scratchroot(), unique across processes and threads.
// It is removed when the test that made it ends, if that test passed; a failed one keeps it and
// names it on stderr.
std::string scratchdir(const std::string& name);

// The bytes of a file, empty when it cannot be read.
std::string slurp(const std::string& path);

// This process's address space now, in bytes, from /proc/self/status: what RLIMIT_AS is set
// above to cap what a test may still map.
size_t addressspace();

// The comma-separated fields of one line of ffprobe's csv output, the newline dropped; at
// least `count`, the missing ones empty.
std::vector<std::string> csvfields(const std::string& line, size_t count);

// ---- waiting on conditions ---------------------------------------------------------------------

constexpr double waitseconds = 60; // for a thread, a process or a device, on a slow machine
constexpr auto pollevery = std::chrono::milliseconds(1);

// Polls `ok` until it holds, waitseconds at most by the clock.
template <typename F> bool eventually(F ok) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitseconds);
    while (!ok()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(pollevery);
    }
    return true;
}

// Whether the queue of commands from outside the window holds `count` or more.
inline bool holding(commandqueue_t& queue, size_t count) {
    std::lock_guard<std::mutex> hold(queue.lock);
    return queue.waiting.size() >= count;
}

// ---- PNG files made by the tests (pngfixture.cpp) -----------------------------------------------

// The bytes of a PNG of `size` black 8-bit grey pixels, compressed as tightly as zlib can: a
// PNG bomb at large sizes (20000x20000 is about 400 KB, 1.6 GB decoded as RGBA). Empty when
// libpng refuses the size.
std::string png_blackgrey(ivec2 size);

// Reads a PNG file as strict readers do: pngcheck first (every chunk's CRC, the chunks' order,
// IEND last with nothing after it), then libpng decodes every row (the image data whole). The
// error names the file and what pngcheck or libpng said.
bool png_readstrict(const std::string& path, std::vector<unsigned char>& rgba, ivec2& size,
                    std::string& error);
