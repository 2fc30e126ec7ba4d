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

TEST(PlayTransport, SpeedsGoThroughTheListHeldAtItsEnds) {
    struct {
        double speed;
        int by;
        double want;
    } const cases[] = {{1, -1, 0.5}, {0.5, -1, 0.25}, {0.25, -1, 0.25}, {1, 1, 1.5},  {1.5, 1, 2},
                       {2, 1, 2},    {2, -4, 0.25},   {0.3, 0, 0.25},   {1.2, 1, 1.5}};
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

} // namespace
