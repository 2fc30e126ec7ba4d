// A long run at the highest event rate: the store stays bounded, memory flat after warm-up, and
// the effect comes back to normal frames after a stretch of bad parameters.
#include "particles/particles.h"
#include "tests/tests.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr int64_t soakframes = 100000;
constexpr int64_t warmupframes = 20000;
constexpr int playevery = 1000; // every thousandth frame is played back at the tiny size
constexpr float framestep = 1.0f / 60.0f;
constexpr int maxparticles = 4000; // well above the steady state, far below unbounded growth
constexpr long rsstolerancebytes = 8L << 20;
constexpr int64_t beforebadframes = 1000;
constexpr int badframes = 600;
constexpr int recoveryframes = 300; // 5 units of effect time, twice a line's life
constexpr float infinite = std::numeric_limits<float>::infinity();
constexpr float notanumber = std::numeric_limits<float>::quiet_NaN();

long residentbytes() {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f && fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    if (f) fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

const vec2 normalreso(1280.0f, 720.0f);

// A frame at these parameters, checked; false (with a failure) when a check does not hold.
bool soakframe(framecheck_t& state, vec2 reso, float time, bool play) {
    globals.set("effureso", play ? vec2(tinyframe) : reso);
    globals.set("effutime", time);
    hostframe(false, play);
    std::string failed = checkframe(state);
    EXPECT_EQ(failed, "") << "frame " << g_frame;
    return failed.empty();
}

} // namespace

using Soak = ModuleTest;

TEST_F(Soak, HundredThousandFramesStayBoundedAndFlat) {
    clearframestate(1);
    globals.set("do.todnak", -1);
    framecheck_t state;
    long warm = 0, peak = 0;
    int maxcount = 0;
    float t = 0.0f;
    for (int64_t frame = 0; frame < soakframes; ++frame) {
        t += framestep;
        if (!soakframe(state, normalreso, t, frame % playevery == 0)) return;
        maxcount = std::max(maxcount, particles.count);
        ASSERT_LE(particles.count, maxparticles) << "frame " << frame;
        if (frame == warmupframes) warm = residentbytes();
        if (frame >= warmupframes) peak = std::max(peak, residentbytes());
    }
    long end = residentbytes();
    EXPECT_LE(end, warm + rsstolerancebytes)
        << "resident at frame " << warmupframes << ": " << warm << ", at the end: " << end;
    EXPECT_LE(peak, warm + rsstolerancebytes);
    EXPECT_GT(maxcount, 100) << "the events kept the store busy";
    printf("soak: %lld frames, at most %d particles, resident %ld MiB after warm-up, %ld MiB "
           "at the end, peak %ld MiB\n",
           static_cast<long long>(soakframes), maxcount, warm >> 20, end >> 20, peak >> 20);
}

TEST_F(Soak, RecoversAfterAStretchOfBadParameters) {
    const vec2 badreso[] = {vec2(notanumber), vec2(0.0f), vec2(1e30f, 1e-30f),
                            vec2(-640.0f, 360.0f), vec2(infinite)};
    const float badtime[] = {notanumber, infinite, -infinite, -1e30f};
    clearframestate(1);
    globals.set("do.todnak", -1);
    framecheck_t state;
    float t = 0.0f;
    for (int64_t frame = 0; frame < beforebadframes; ++frame) {
        t += framestep;
        if (!soakframe(state, normalreso, t, false)) return;
    }
    for (int frame = 0; frame < badframes; ++frame) {
        vec2 reso = badreso[frame % std::size(badreso)];
        if (!soakframe(state, reso, badtime[frame % std::size(badtime)], false)) return;
        ASSERT_LE(particles.count, maxparticles) << "bad frame " << frame;
    }
    float recovered = t;
    for (int frame = 0; frame < recoveryframes; ++frame) {
        t += framestep;
        if (!soakframe(state, normalreso, t, frame % 100 == 0)) return;
    }
    for (int i = 0; i < particles.count; ++i) {
        vec2 p = particles.pos[i], v = particles.vel[i];
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(v.x) &&
                    std::isfinite(v.y) && std::isfinite(particles.rad[i]))
            << "slot " << i;
    }
    // a line lives while effect time stays below its birth + 2.5: those born at +infinity stay
    for (const forceline_t& line : *forcelines)
        ASSERT_GT(line.birth, recovered) << "every other line of the bad stretch has aged out";
    EXPECT_GT(forcelines->size(), 0u) << "new lines keep coming";
}
