// What the window tells, without a window: the quit question over time, the title's marks, time and
// keyed list, a seek's bar, and a timeline.txt the window made saved again but nothing else.
#include "tests/tests.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Quits asked at wall times, with and without unsaved edits: each ends the run or asks.
TEST(PlayQuit, UnsavedEditsAskOnceThenQuit) {
    struct quitcase_t {
        const char* name;
        bool unsaved;
        std::vector<double> times; // of the quits asked
        std::vector<bool> quits;   // whether each ends the run
    };
    const double again = play_quitagain;
    const quitcase_t cases[] = {
        {"nothing unsaved quits at once", false, {0}, {true}},
        {"unsaved asks, then quits", true, {0, 1}, {false, true}},
        {"the second at the question's last moment", true, {0, again * 0.99}, {false, true}},
        {"a question lapsed asks again", true, {0, again, again + 1}, {false, false, true}},
        {"long after, asks again", true, {0, 100, 101}, {false, false, true}},
    };
    for (const quitcase_t& c : cases) {
        SCOPED_TRACE(c.name);
        quitask_t q;
        EXPECT_FALSE(play_asking(q, 0)) << "no question before a quit";
        for (size_t i = 0; i < c.times.size(); ++i)
            EXPECT_EQ(play_quits(q, c.unsaved, c.times[i]), c.quits[i]) << "quit " << i;
    }
    quitask_t q;
    play_quits(q, true, 10);
    EXPECT_TRUE(play_asking(q, 10));
    EXPECT_TRUE(play_asking(q, 10 + again / 2));
    EXPECT_FALSE(play_asking(q, 10 + again)) << "it lapses";
}

TEST(PlayTitle, MarksUnsavedEditsAndTheQuestion) {
    EXPECT_EQ(play_marks(false, false), "");
    EXPECT_EQ(play_marks(false, true), "") << "nothing unsaved, nothing to ask";
    EXPECT_EQ(play_marks(true, false), " - * unsaved");
    EXPECT_EQ(play_marks(true, true), std::string(" - * ") + play_quitquestion);
}

// The title's time, paused, is the step's shown: a click on the strip sets the clock within a
// step; playing, it is the clock's.
TEST(PlayTitle, TimeIsTheStepsPausedTheClocksPlaying) {
    struct {
        const char* name;
        double clock;
        int64_t step;
        bool paused;
        const char* said;
    } cases[] = {
        {"paused after a click within step 1800", 30.01, 1800, true, "00:30.00"},
        {"playing, the clock", 30.01, 1800, false, "00:30.01"},
        {"paused at a step that rounds up", 30.03, 1801, true, "00:30.02"},
        {"paused at step 0", 0.012, 0, true, "00:00.00"},
        {"paused, no step shown yet", 5.004, -1, true, "00:05.00"},
        {"paused past a minute", 61.5, 3690, true, "01:01.50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timetext(play_titletime(c.clock, c.step, 60, c.paused)), c.said) << c.name;
}

// Every parameter the timeline drives, as the panel marks it "(keyed)", partic.reset too;
// a track without keys drives nothing.
TEST(PlayTitle, KeyedNamesEveryDrivenParameter) {
    effect_t e;
    EXPECT_EQ(play_keyed(e), "");
    e.timeline.tracks.push_back(track_t{"partic.reset", {keyframe_t{1, 1, interp_t::once}}, true});
    EXPECT_EQ(play_keyed(e), " - keyed: partic.reset");
    e.timeline.tracks.push_back(track_t{"showdis", {}, true});
    EXPECT_EQ(play_keyed(e), " - keyed: partic.reset");
    e.timeline.tracks.back().keys.push_back(keyframe_t{0, 1, interp_t::step});
    e.timeline.tracks.push_back(track_t{"do.todnak", {keyframe_t{0, 200, interp_t::step}}, true});
    EXPECT_EQ(play_keyed(e), " - keyed: partic.reset, showdis, do.todnak");
}

TEST(PlaySeek, TheBarsTextAndShare) {
    EXPECT_EQ(play_seektext(600, 250), "seeking to 10:00.00, at 04:10.00 - Q quits");
    // a seek ahead from step 100 to 1100, then one back that starts from a checkpoint at 60
    seekbar_t bar;
    EXPECT_DOUBLE_EQ(play_seekshare(bar, 1100, 100), 0);
    EXPECT_DOUBLE_EQ(play_seekshare(bar, 1100, 600), 0.5);
    EXPECT_DOUBLE_EQ(play_seekshare(bar, 1100, 1100), 1);
    EXPECT_DOUBLE_EQ(play_seekshare(bar, 560, 1100), 1) << "not begun: the effect stands past it";
    EXPECT_DOUBLE_EQ(play_seekshare(bar, 560, 60), 0) << "from the checkpoint before";
    EXPECT_DOUBLE_EQ(play_seekshare(bar, 560, 310), 0.5);
    EXPECT_DOUBLE_EQ(play_seekshare(bar, 560, 560), 1);
}

struct savenew_t : testing::Test {
    std::string dir = scratchdir("savenew");
    std::string path = dir + "/timeline.txt";
    madefile_t made;
    std::string error;
};

// Saved again and again over the file it made, each time whole.
TEST_F(savenew_t, SavesOverTheFileItMade) {
    ASSERT_TRUE(play_savenew(path, "0 showdis 1\n", made, error)) << error;
    EXPECT_EQ(slurp(path), "0 showdis 1\n");
    ASSERT_TRUE(play_savenew(path, "0 showdis 0\n", made, error)) << error;
    EXPECT_EQ(slurp(path), "0 showdis 0\n");
    ASSERT_TRUE(play_savenew(path, "", made, error)) << error;
    EXPECT_EQ(slurp(path), "");
    unlink(path.c_str());
    ASSERT_TRUE(play_savenew(path, "1 showdis 1\n", made, error)) << "made again once gone";
    EXPECT_EQ(slurp(path), "1 showdis 1\n");
    EXPECT_EQ(shell("ls -A '" + dir + "'"), "timeline.txt\n") << "no temporary left";
}

// A file it did not make is never saved over: one there before, or one put in place of its own.
TEST_F(savenew_t, NeverOverAnotherFile) {
    {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_TRUE(f);
        fputs("theirs\n", f);
        fclose(f);
    }
    EXPECT_FALSE(play_savenew(path, "ours\n", made, error));
    EXPECT_EQ(error, "a file of that name is there, which this window did not make: Ctrl+S never "
                     "saves over it; move or rename it, then Ctrl+S again");
    EXPECT_EQ(slurp(path), "theirs\n");
    unlink(path.c_str());
    ASSERT_TRUE(play_savenew(path, "ours\n", made, error)) << error;
    std::string other = dir + "/other.txt";
    {
        FILE* f = fopen(other.c_str(), "w");
        ASSERT_TRUE(f);
        fputs("theirs\n", f);
        fclose(f);
    }
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    EXPECT_FALSE(play_savenew(path, "ours again\n", made, error));
    EXPECT_EQ(slurp(path), "theirs\n");
    EXPECT_EQ(shell("ls -A '" + dir + "'"), "timeline.txt\n") << "no temporary left";
}

} // namespace
