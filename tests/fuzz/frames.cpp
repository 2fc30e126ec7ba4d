// libFuzzer target: whole frames of the effect from arbitrary sequences of host parameters,
// each frame checked (tests/tests.h). A failed check aborts with what failed.
//
// An input is a sequence of frames. Each frame starts with a byte of flags saying what changes
// before it; every changed value follows: a byte that picks one of the values worth trying,
// or, past them, four raw bytes (a float's bits, or an int).
#include "fxhost/fxhost.h"
#include "module/module.h"
#include "tests/tests.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

enum flag_t {
    setreso = 1,      // "effureso": two numbers
    settime = 2,      // "effutime": a number; otherwise it steps by 1/60
    setreset = 4,     // "partic.reset": an int
    setshowdis = 8,   // "showdis"
    settodnak = 16,   // "do.todnak"
    holdframe = 32,   // g_frame does not advance
    toggledebug = 64, // config::debug
    play = 128,       // play the frame back, when "effureso" is tiny
};

constexpr float framestep = 1.0f / 60.0f;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float floatpicks[] = {0.0f,    1.0f,  -1.0f, 2.0f,   16.0f,         64.0f,         720.0f,
                                1280.0f, -2.5f, 1e9f,  -1e9f,  3e38f,         -3e38f,        inf,
                                -inf,    nan,   0.5f,  1e-30f, 2147483648.0f, -2147483648.0f};
constexpr int intpicks[] = {0, 1, -1, 2, 3, 200, 253, 254, 255, 65536, 2147483647, -2147483647 - 1};

struct reader_t {
    const uint8_t* at;
    const uint8_t* end;
    bool more() const { return at < end; }
    uint8_t byte() { return at < end ? *at++ : 0; }
    uint32_t raw() {
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k)
            bits = bits << 8 | byte();
        return bits;
    }
    template <class T, size_t N> T pick(const T (&values)[N]) {
        uint8_t b = byte();
        if (b < N) return values[b];
        uint32_t bits = raw();
        T v;
        static_assert(sizeof v == sizeof bits, "four raw bytes");
        memcpy(&v, &bits, sizeof v);
        return v;
    }
    float number() { return pick(floatpicks); }
    int integer() { return pick(intpicks); }
};

bool tiny(vec2 reso) {
    return reso.x >= 1.0f && reso.y >= 1.0f && reso.x <= tinyframe && reso.y <= tinyframe;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string error;
    if (!gl_open(error)) {
        fprintf(stderr, "fuzz: %s\n", error.c_str());
        exit(1);
    }
    first(nullptr);
    atexit([] { last(nullptr); }); // the textures released, as a host does before unloading
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    clearframestate(1);
    globals.set("effureso", vec2(tinyframe));
    globals.set("do.todnak", 200);
    float time = 0.0f;
    framecheck_t state;
    reader_t in{data, data + size};
    for (int64_t frame = 0; in.more(); ++frame) {
        uint8_t flags = in.byte();
        if (flags & setreso) {
            float w = in.number();
            globals.set("effureso", vec2(w, in.number()));
        }
        time = (flags & settime) ? in.number() : time + framestep;
        globals.set("effutime", time);
        if (flags & setreset) globals.set("partic.reset", in.integer());
        if (flags & setshowdis) globals.set("showdis", in.integer());
        if (flags & settodnak) globals.set("do.todnak", in.integer());
        if (flags & toggledebug) config::debug = !config::debug;
        bool playing = (flags & play) && tiny(globals.getvec2("effureso"));
        hostframe((flags & holdframe) != 0, playing);
        std::string failed = checkframe(state);
        if (!failed.empty()) {
            fprintf(stderr, "fuzz: frame %lld: %s\n", static_cast<long long>(frame),
                    failed.c_str());
            abort();
        }
    }
    return 0;
}
