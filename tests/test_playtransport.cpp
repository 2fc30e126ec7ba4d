// The window's transport without one: the steps beat and bar seeks land on at several rates and
// tempos, the speeds the keys go through, the clock at a speed (given wall times), and the
// render command line of a span, whose --start a render reads back as the span's first step.
#include "fxhost/fxhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct beatcase_t {
    double rate;
    double beat; // seconds
    int64_t from;
    int by;
    int64_t want;
};

TEST(PlayTransport, BeatSeeksLandOnTheBeatsStep) {
    const double beat130 = 60.0 / 130; // 0.4615... s: 23.08 steps at 50 a second
    const beatcase_t cases[] = {
        {60, 0.5, 0, 1, 30},
        {60, 0.5, 29, 1, 30},
        {60, 0.5, 30, 1, 60},
        {60, 0.5, 31, -1, 30},
        {60, 0.5, 30, -1, 0},
        {60, 0.5, 0, -1, 0},
        {60, 2.0, 10, 1, 120},
        {60, 2.0, 240, -1, 120},
        {60, 2.0, 241, -1, 240},
        {50, beat130, 0, 1, 23},
        {50, beat130, 23, 1, 46},
        {50, beat130, 46, -1, 23},
        {50, beat130, 24, -1, 23},
        {50, beat130, 22, -1, 0},
        // beats on a step exactly, their times a hair below it as doubles (5 / 3 s, 2.1 s): on
        // that step, and from it on to the next beat or back to the one before
        {60, 1.0 / 3, 99, 1, 100},
        {60, 1.0 / 3, 100, 1, 120},
        {60, 1.0 / 3, 100, -1, 80},
        {60, 1.0 / 3, 101, -1, 100},
        {30, 0.7, 62, 1, 63},
        {30, 0.7, 63, 1, 84},
        {30, 0.7, 63, -1, 42},
        {30, 0.7, 64, -1, 63},
        // a beat shorter than a step: the next step on, the one before back
        {10, 0.05, 7, 1, 8},
        {10, 0.05, 7, -1, 6},
    };
    for (const beatcase_t& c : cases)
        EXPECT_EQ(playstep_beat(c.from, c.rate, c.beat, c.by), c.want)
            << "rate " << c.rate << ", beat " << c.beat << " s, from step " << c.from << " by "
            << c.by;
}

// The music's position is a whole sample: the one nearest the time the clock was set to.
TEST(PlayTransport, AStepsTimeOnTheMusicFallsInTheStep) {
    for (double rate : {60.0, 59.94, 50.0, 1000.0 / 7, 23.976, 0.5})
        for (int64_t step = 0; step < 5000; step += 7) {
            double time = playclock_steptime(step, rate);
            double music =
                static_cast<double>(std::llround(time * soundtrack_rate)) / soundtrack_rate;
            ASSERT_EQ(step_at(music, rate), step) << "rate " << rate << ", step " << step;
            ASSERT_EQ(step_at(time, rate), step) << "rate " << rate << ", step " << step;
        }
}

// The speeds in order, held at 0.25x going down and at 2x going up, however far asked.
TEST(PlayTransport, SpeedsGoThroughTheListHeldAtItsEnds) {
    struct {
        double speed;
        int by;
        double want;
    } const cases[] = {{1, -1, 0.5},  {0.5, -1, 0.25},  {0.25, -1, 0.25}, {1, 1, 1.5},
                       {1.5, 1, 2},   {2, 1, 2},        {2, -4, 0.25},    {0.3, 0, 0.25},
                       {1.2, 1, 1.5}, {0.25, -3, 0.25}, {2, 3, 2},        {0.1, -1, 0.25},
                       {4, 1, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(playspeed_next(c.speed, c.by), c.want) << c.speed << " by " << c.by;
}

TEST(PlayTransport, ClockRunsAtItsSpeedWithoutJumps) {
    playclock_t c;
    playclock_set(c, 4, 100);
    EXPECT_DOUBLE_EQ(playclock_time(c, 102), 6);
    playclock_speed(c, 0.5, 102); // from where it stands, no jump
    EXPECT_DOUBLE_EQ(playclock_time(c, 102), 6);
    EXPECT_DOUBLE_EQ(playclock_time(c, 104), 7);
    playclock_pause(c, true, 104);
    EXPECT_DOUBLE_EQ(playclock_time(c, 110), 7);
    playclock_speed(c, 2, 110); // paused, it stays paused
    EXPECT_DOUBLE_EQ(playclock_time(c, 120), 7);
    playclock_pause(c, false, 120);
    EXPECT_DOUBLE_EQ(playclock_time(c, 121), 9);
    playclock_set(c, -3, 121);
    EXPECT_DOUBLE_EQ(playclock_time(c, 121), 0);
}

TEST(PlayTransport, ShellWordsReadBackAsThemselves) {
    EXPECT_EQ(playshellword("--set"), "--set");
    EXPECT_EQ(playshellword("showdis=1"), "showdis=1");
    EXPECT_EQ(playshellword("/a b/t.txt"), "'/a b/t.txt'");
    EXPECT_EQ(playshellword("it's"), "'it'\\''s'");
    EXPECT_EQ(playshellword(""), "''");
    EXPECT_EQ(playshellword("$HOME;rm"), "'$HOME;rm'");
}

// The words of a command line without quotes.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;)
        w.push_back(word);
    return w;
}

TEST(PlayTransport, RenderLineStartsAtTheSpansFirstStep) {
    std::vector<std::string> effect{"--size", "64x36", "--set", "showdis=1"};
    std::vector<std::string> w = words(playrender_line("/bin/fxhost", effect, 121, 180, 60));
    std::vector<std::string> want{"/bin/fxhost", "render",    "--size",  "64x36",
                                  "--set",       "showdis=1", "--start", "2.0166666666666666",
                                  "--frames",    "59",        "--fps",   "60"};
    EXPECT_EQ(w, want);
    // the --start written, read as render reads it, is the span's first step at any rate
    for (double rate : {60.0, 59.94, 24.0, 1000.0 / 7, 0.5})
        for (int64_t from :
             {int64_t{0}, int64_t{1}, int64_t{121}, int64_t{12345}, int64_t{9999999}}) {
            std::vector<std::string> line = words(playrender_line("fx", {}, from, from + 3, rate));
            ASSERT_EQ(line.size(), 8u);
            EXPECT_EQ(step_at(std::strtod(line[3].c_str(), nullptr), rate), from)
                << "rate " << rate << ", step " << from << ": --start " << line[3];
            EXPECT_EQ(line[5], "3");
            EXPECT_EQ(std::strtod(line[7].c_str(), nullptr), rate);
        }
}

TEST(PlayTransport, ChangedValuesAreSetAsSetReadsThemBack) {
    storage_t before, now;
    before.set("do.todnak", 200);
    before.set("showdis", 0);
    before.set("size", 0.5f);
    before.set("where", vec2(1, 2));
    now = before;
    EXPECT_TRUE(playrender_sets(before, now).empty());
    now.set("do.todnak", 210);
    now.set("size", 0.1f);
    now.set("where", vec2(0.25f, -3));
    now.set("added", 3.0f);
    std::vector<std::string> sets = playrender_sets(before, now);
    std::vector<std::string> want{"--set", "added=3",          "--set", "do.todnak=210",
                                  "--set", "size=0.100000001", "--set", "where=0.25,-3"};
    EXPECT_EQ(sets, want);
    storage_t read = before;
    for (size_t i = 1; i < sets.size(); i += 2)
        ASSERT_EQ(parseset(sets[i], read), "") << sets[i];
    for (const auto& [key, value] : now.values) {
        EXPECT_EQ(read.values[key].i, value.i) << key;
        EXPECT_EQ(read.values[key].f, value.f) << key;
        EXPECT_EQ(read.values[key].v, value.v) << key;
    }
}

TEST(PlayTransport, ASpanHoldsTheStepsShownBeforeItsEnd) {
    struct {
        double a, b, rate;
        int64_t from, to;
        bool some;
    } const cases[] = {
        {1, 2, 60, 60, 120, true},    // an end on a step's time
        {1, 2.01, 60, 60, 121, true}, // between steps: the step it falls in
        {playclock_steptime(60, 60), playclock_steptime(90, 60), 60, 60, 90, true}, // set by keys
        {0.5, 0.5, 60, 30, 30, false},
        {1.0 / 3, 2.0 / 3, 59.94, 19, 40, true},
    };
    for (const auto& c : cases) {
        int64_t from = -1, to = -1;
        EXPECT_EQ(playrender_span(c.a, c.b, c.rate, from, to), c.some) << c.a << " to " << c.b;
        EXPECT_EQ(from, c.from) << c.a << " to " << c.b;
        EXPECT_EQ(to, c.to) << c.a << " to " << c.b;
    }
}

TEST(PlayTransport, TheMarkersAroundAStepAreItsSpan) {
    timeline_t t;
    marker_add(t, 1, "intro");
    marker_add(t, 2.0166666666666666, "drop");
    marker_add(t, 3, "end");
    struct {
        double time;
        bool found;
        double a, b;
    } const cases[] = {
        {1.5, true, 1, 2.0166666666666666},
        {2.0166666666666666, true, 2.0166666666666666, 3}, // at a marker's step: it starts there
        {2, true, 1, 2.0166666666666666},
        {0.5, false, 0, 0},
        {3, false, 0, 0}, // past the last
    };
    for (const auto& c : cases) {
        double a = 0, b = 0;
        EXPECT_EQ(playrender_markers(t, c.time, 60, a, b), c.found) << c.time;
        EXPECT_EQ(a, c.a) << c.time;
        EXPECT_EQ(b, c.b) << c.time;
    }
}

} // namespace
