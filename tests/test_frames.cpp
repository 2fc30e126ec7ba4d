/*
 * Steps the particle store and its force lines through many frames and checks, between the steps,
 * that both still agree. Each frame runs startframe, carrylines, receive and iter in that order on
 * shared globals, with the frame number and settings set beforehand. Line ends noted before
 * startframe are compared after it, since a line refers to its particles by slot and those slots
 * must still hold the same particles.
 */
#include "tests/tests.h"

#include <vector>

namespace {

constexpr float frametime = 1.0f / 60.0f;
constexpr int frames = 700;

struct lineend {
    uint32_t slot;
    uint32_t id;
    vec2 pos;
};

// The ends of the lines written this frame, as compaction in the next frame must find them.
std::vector<lineend> lineends() {
    std::vector<lineend> ends;
    for (const forceline_t& line : *forcelines) {
        for (uint32_t slot : {line.p1, line.p2})
            ends.push_back({slot, particles.id[slot], particles.pos[slot]});
    }
    return ends;
}

// A failed ASSERT leaves only this helper, so the calling test goes on.
void expectarrayscount(bool afterreset) {
    size_t n = particles.pos.size();
#define EXPECT_SAME_SIZE(name, type) ASSERT_EQ(particles.name.size(), n) << #name;
    PARTICLE_FIELDS(EXPECT_SAME_SIZE)
#undef EXPECT_SAME_SIZE
    // a reset leaves the arrays long until the store next grows
    if (!(afterreset && particles.count == 0)) {
        ASSERT_EQ(n, size_t(particles.count));
    }
}

} // namespace

using Frames = ParticleTest;

// The frame sequence over many frames keeps the store and the lines consistent.
TEST_F(Frames, HeadlessRunKeepsEveryInvariant) {
    const int thresholds[] = {-1, 0, 128, 240, 254};
    for (int threshold : thresholds) {
        clearparticlestate();
        srand(unsigned(threshold + 7));
        globals.set("effureso", vec2(1280.0f, 720.0f));
        globals.set("do.todnak", threshold);
        float t = 0.0f;
        bool anyreset = false;
        int maxcount = 0;
        size_t maxlines = 0;
        for (int frame = 0; frame < frames; frame++) {
            SCOPED_TRACE(testing::Message() << "do.todnak " << threshold << ", frame " << frame);
            g_frame = frame;
            t += frametime;
            globals.set("effutime", t);
            // Two resets in a row cover both parities: frame 400 writes forcelines1 and frame 401
            // forcelines2.
            bool reset = frame == 400 || frame == 401;
            globals.set("partic.reset", reset ? 1 : (frame % 3 == 0 ? 2 : 0));
            anyreset = anyreset || reset;

            std::vector<lineend> ends = lineends();
            startframe();
            expectarrayscount(reset);
            if (!reset) {
                for (const lineend& end : ends) {
                    ASSERT_LT(end.slot, uint32_t(particles.count));
                    EXPECT_EQ(particles.id[end.slot], end.id) << "slot " << end.slot;
                    EXPECT_EQ(particles.pos[end.slot], end.pos) << "slot " << end.slot;
                }
            } else {
                EXPECT_EQ(particles.count, 0);
                EXPECT_TRUE(forcelines1.empty() && forcelines2.empty());
            }

            carrylines();
            EXPECT_EQ(forcelines, frame % 2 == 0 ? &forcelines1 : &forcelines2);
            size_t carried = forcelines->size();
            for (const forceline_t& line : *forcelines)
                EXPECT_GT(line.birth + 2.5f, t);

            receive();
            for (size_t j = carried; j < forcelines->size(); j++)
                EXPECT_EQ((*forcelines)[j].birth, t) << "new lines follow the carried ones";

            iter();
            // Uses anyreset, not reset: the count may still be 0 some frames after a reset, with
            // the arrays still long.
            expectarrayscount(anyreset);
            for (const forceline_t& line : *forcelines) {
                // These ASSERTs come first because a slot out of range would index past the end of
                // refreshed below.
                ASSERT_LT(line.p1, uint32_t(particles.count));
                ASSERT_LT(line.p2, uint32_t(particles.count));
                EXPECT_TRUE(particles.refreshed[line.p1] && particles.refreshed[line.p2]);
            }
            maxcount = std::max(maxcount, particles.count);
            maxlines = std::max(maxlines, forcelines->size());
        }
        if (threshold < 254) {
            EXPECT_GT(maxcount, 10) << threshold;
            EXPECT_GT(maxlines, 10u) << threshold;
        } else {
            EXPECT_EQ(maxcount, 0) << threshold;
        }
    }
}

TEST_F(Frames, LineLivesTwoAndAHalfUnits) {
    struct row {
        float now;
        bool survives;
    };
    // A line survives while birth + 2.5 > now: 10 + 2.5 = 12.5 exceeds 12.4 but not 12.5 itself,
    // so it ends exactly at that age.
    const row rows[] = {{10.0f, true}, {12.4f, true}, {12.5f, false}, {13.0f, false}};
    for (const row& r : rows) {
        clearparticlestate();
        globals.set("do.todnak", 254);
        addparticle(vec2(0.1f), 0.02f, vec3(1.0f), 1);
        addparticle(vec2(0.2f), 0.02f, vec3(1.0f), 2);
        // Frame 0 is even, so carrylines reads forcelines2 and fills forcelines1; the line joins
        // slots 0 and 1, the two particles just added.
        forcelines2.push_back({0, 1, 10.0f});
        g_frame = 0;
        globals.set("effutime", r.now);
        carrylines();
        EXPECT_EQ(forcelines, &forcelines1);
        EXPECT_EQ(forcelines1.size(), r.survives ? 1u : 0u) << r.now;
        // Carrying a line also marks its particles refreshed; a dropped line leaves slot 0
        // unmarked.
        EXPECT_EQ(particles.refreshed[0], r.survives) << r.now;
    }
}
