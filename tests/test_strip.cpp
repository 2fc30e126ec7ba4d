// The strip's view and keys as data, with no window: the take it spans, zoom about a time that
// stays put, scroll and paging kept inside the take, the ruler's marks thinned to fit, the beat
// lines of a view that starts past 0, the markers on the ruler and the times that snap to them;
// the selected keys moved, removed, copied and pasted as timeline lines and given a typed time
// and value.
#include "fxhost/panel/panel.h"
#include "tests/tests.h"

#include <GLFW/glfw3.h>

#include <string>

namespace {

constexpr double rate = 60.0;

timeline_t timelineof(const std::string& text, const beats_t& beats = beats_t{}) {
    timeline_t t;
    std::string error;
    EXPECT_TRUE(timeline_parse(text, "t.txt", t, error, beats)) << error;
    return t;
}

TEST(StripView, TheTakeIsTheMusicOrTheLastKeyWithAMargin) {
    const struct {
        const char* timeline;
        double music;
        double want;
    } cases[] = {
        {"", 0, strip_leasttake},
        {"0 k 1\n4 k 2\n", 0, strip_leasttake},
        {"0 k 1\n40 k 2\n", 0, 44},
        {"0 k 1\n40 k 2\n", 60, 60},
        {"0 k 1\n100 j 2\n", 60, 110},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(strip_take(timelineof(c.timeline), c.music), c.want) << c.timeline;
}

// The time under the anchor stays where it is on the strip; the span stays within a few steps
// and the take, the view inside the take.
TEST(StripView, ZoomKeepsItsAnchorAndItsBounds) {
    const struct {
        stripview_t view;
        double factor, anchor;
        stripview_t want;
    } cases[] = {
        {{0, 60}, 0.5, 30, {15, 30}},     // about the middle
        {{0, 60}, 0.5, 0, {0, 30}},       // about the start
        {{10, 20}, 0.5, 25, {17.5, 10}},  // 25 s stays three quarters in
        {{0, 60}, 2, 30, {0, 60}},        // no wider than the take
        {{40, 10}, 3, 45, {30, 30}},      // widened past the take's end: back inside it
        {{0, 1}, 1e-6, 0.5, {0.5 - 2 / rate, 4 / rate}}, // a few steps at the least
    };
    for (const auto& c : cases) {
        stripview_t got = strip_zoom(c.view, c.factor, c.anchor, 60, rate);
        EXPECT_NEAR(got.from, c.want.from, 1e-9) << c.factor << " about " << c.anchor;
        EXPECT_NEAR(got.span, c.want.span, 1e-9) << c.factor << " about " << c.anchor;
    }
}

TEST(StripView, ScrollStaysInsideTheTake) {
    EXPECT_DOUBLE_EQ(strip_scroll({10, 20}, 5, 60).from, 15);
    EXPECT_DOUBLE_EQ(strip_scroll({10, 20}, -50, 60).from, 0);
    EXPECT_DOUBLE_EQ(strip_scroll({10, 20}, 100, 60).from, 40);
    EXPECT_DOUBLE_EQ(strip_scroll({10, 20}, 100, 60).span, 20);
}

// The view holds while the playhead is in it and pages by whole views when it leaves, on or
// back (a loop's wrap).
TEST(StripView, FollowPagesByWholeViews) {
    const struct {
        double now;
        double want;
    } cases[] = {{10, 10}, {29.99, 10}, {30, 30}, {75, 70}, {9, 0}, {0, 0}, {-1, 0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(strip_follow({10, 20}, c.now).from, c.want) << "at " << c.now;
}

// The playhead exactly at the view's start holds the view, and exactly at its end pages it on to
// start there, however the sum of its start and span rounds.
TEST(StripView, FollowAtTheViewsStartAndEnd) {
    const stripview_t views[] = {{10, 20},           {0.05, 0.959},    {1 / 60.0, 0.0228},
                                 {5 / 60.0, 0.9362}, {0.1 + 0.2, 0.7}, {1e4 / 3, 1 / 3.0}};
    for (const stripview_t& v : views) {
        SCOPED_TRACE(::testing::Message() << v.from << " + " << v.span);
        EXPECT_EQ(strip_follow(v, v.from).from, v.from);
        double end = v.from + v.span;
        stripview_t paged = strip_follow(v, end);
        EXPECT_NEAR(paged.from, end, 1e-9);
        EXPECT_LE(paged.from, end);
        EXPECT_LT(end, paged.from + paged.span);
    }
}

// The seconds on the shortest round step whose marks stand a label apart, labelled mm:ss, with
// hundredths below a second; only those in the view.
TEST(StripView, RulerSecondsAreThinnedToFit) {
    const struct {
        stripview_t view;
        float width, gap;
        double every;
        const char* first;
        const char* last;
    } cases[] = {
        {{0, 10}, 600, 70, 2, "00:00", "00:10"},
        {{0, 60}, 600, 70, 10, "00:00", "01:00"},
        {{0, 3600}, 600, 70, 600, "00:00", "60:00"},
        {{61.3, 1}, 600, 70, 0.2, "01:01.40", "01:02.20"},
        {{5, 0.1}, 800, 70, 0.01, "00:05.00", "00:05.10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.view.from << " + " << c.view.span);
        std::vector<rulermark_t> marks = strip_seconds(c.view, c.width, c.gap);
        ASSERT_GE(marks.size(), 2u);
        EXPECT_NEAR(marks[1].time - marks[0].time, c.every, 1e-9);
        EXPECT_EQ(marks.front().label, c.first);
        EXPECT_EQ(marks.back().label, c.last);
        for (const rulermark_t& m : marks) {
            EXPECT_GE(m.time, c.view.from - 1e-9);
            EXPECT_LE(m.time, c.view.from + c.view.span + 1e-9);
        }
    }
}

// Every beat as bar.beat while they stand apart, else bars thinned by twos; none without a bpm.
TEST(StripView, RulerBarsAndBeatsAreThinnedToFit) {
    const struct {
        stripview_t view;
        double bpm, beatsperbar;
        std::vector<std::string> labels;
    } cases[] = {
        {{0, 2}, 120, 4, {"1.1", "1.2", "1.3", "1.4", "2.1"}},
        {{1, 1}, 120, 3, {"1.3", "2.1", "2.2"}},
        {{0, 8}, 120, 4, {"1.1", "2.1", "3.1", "4.1", "5.1"}},
        {{0, 32}, 120, 4, {"1.1", "3.1", "5.1", "7.1", "9.1", "11.1", "13.1", "15.1", "17.1"}},
        {{0, 8}, 0, 4, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const rulermark_t& m : strip_bars(c.view, 400, 50, c.bpm, c.beatsperbar))
            got.push_back(m.label);
        EXPECT_EQ(got, c.labels) << c.view.span << " s at " << c.bpm;
    }
}

// A view from past 0: the lines at the beats inside it, in pixels from its left; closer than a
// few pixels, none (120 bpm over 60 s in 400 pixels: a beat is 3.3 pixels, a bar 13).
TEST(StripView, BeatLinesOfAViewPastTheStart) {
    musiclines_t lines = panel_musiclines(120, 4, 1.25, 2, 400);
    ASSERT_EQ(lines.beats.size(), 4u);
    EXPECT_NEAR(lines.beats[0], 50, 1e-3); // 1.5 s
    EXPECT_NEAR(lines.beats[3], 350, 1e-3); // 3 s
    ASSERT_EQ(lines.bars.size(), 1u);
    EXPECT_NEAR(lines.bars[0], 150, 1e-3); // 2 s
    musiclines_t far = panel_musiclines(120, 4, 0, 60, 400);
    EXPECT_TRUE(far.beats.empty());
    EXPECT_EQ(far.bars.size(), 31u);
}

// Six pixels a character, counted as UTF-8 characters, not bytes.
float sixeach(const std::string& text) {
    float width = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) width += 6;
    return width;
}

std::vector<marker_t> markersof(const std::vector<marker_t>& given) {
    timeline_t t;
    for (const marker_t& m : given)
        marker_add(t, m.time, m.name);
    return t.markers;
}

// The markers in the view at their pixels, each name whole where it fits before the next tick,
// cut to its first characters (never inside one) where at least three fit, else left out.
TEST(StripView, MarkersOnTheRulerAtTheirPixelsNamedAsTheyFit) {
    const std::vector<marker_t> markers = markersof({{5, "before"},
                                                     {10, "start"},
                                                     {12, "intro"},
                                                     {12.3, "verse"},
                                                     {15, "a long name"},
                                                     {19.9, "end"},
                                                     {21, "after"}});
    const struct {
        const char* what;
        std::vector<marker_t> markers;
        stripview_t view;
        float width;
        std::vector<markermark_t> want;
    } cases[] = {
        {"10 to 20 s at 50 pixels a second: those out of the view left out, a name crowded by "
         "the next tick or the view's end left out",
         markers,
         {10, 10},
         500,
         {{1, 0, "start"}, {2, 100, ""}, {3, 115, "verse"}, {4, 250, "a long name"}, {5, 495, ""}}},
        {"zoomed about 15 s: the long name cut to what fits before the view's end",
         markers,
         {14, 2},
         90,
         {{4, 45, "a long"}}},
        {"cut to three characters, left out when fewer fit; a short name kept whole",
         markersof({{0, "ab"}, {0.5, "abcdef"}, {1, "xy"}, {1.1, "uvwxyz"}}),
         {0, 2},
         100,
         {{0, 0, "ab"}, {1, 25, "abc"}, {2, 50, ""}, {3, 55, "uvwxyz"}}},
        {"a name cut between its UTF-8 characters",
         markersof({{1, "caf\xc3\xa9 noir"}}),
         {0, 2},
         58,
         {{0, 29, "caf\xc3\xa9"}}},
        {"no view yet", markers, {0, 0}, 500, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<markermark_t> got = strip_markers(c.markers, c.view, c.width, 4, sixeach);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].index, c.want[i].index);
            EXPECT_NEAR(got[i].x, c.want[i].x, 1e-3);
            EXPECT_EQ(got[i].name, c.want[i].name);
        }
    }
}

// A time lands on the nearest marker within a few pixels at the view's scale, not within a few
// seconds: zoomed in, the same time is too far.
TEST(StripView, ATimeSnapsToAMarkerWithinReach) {
    const std::vector<marker_t> markers = markersof({{2, "a"}, {2.2, "b"}, {5, "c"}});
    const struct {
        stripview_t view;
        double time, want;
    } cases[] = {
        {{0, 10}, 2.05, 2},                       // 2.5 pixels off
        {{0, 10}, 2.15, 2.2},                     // the nearer of two
        {{0, 10}, 2.5, 2.5},                      // 15 pixels from the nearest
        {{0, 10}, 4.9, 5},                        // 5 pixels before
        {{0, 10}, 5.1, 5},                        // and after
        {{0, 10}, 4.87, 4.87}, {{4, 1}, 4.99, 5}, // 5 pixels at 500 a second
        {{4, 1}, 4.9, 4.9},                       // 50
        {{0, 0}, 2.05, 2.05},                     // no view yet
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(strip_snap(markers, c.view, 500, c.time, 6), c.want)
            << c.time << " in " << c.view.from << " + " << c.view.span;
    EXPECT_DOUBLE_EQ(strip_snap({}, {0, 10}, 500, 2.05, 6), 2.05);
}

// A row spans its parameter's values (widened to hold its keys), or a key's that the effect does
// not read or fxhost sets.
TEST(StripView, ARowSpansItsParametersValues) {
    const struct {
        const char* timeline;
        float lo, hi;
    } cases[] = {
        {"0 do.todnak 200\n1 do.todnak 210\n", -1, 254},
        {"0 do.todnak 200\n", -1, 254},
        {"0 showdis 0\n1 showdis 1\n", 0, 1},
        {"0 do.todnak 300\n1 do.todnak -5\n", -5, 300},
        {"0 k 200\n1 k 210\n", 200, 210},
        {"0 k 0.5\n", 0.5f, 0.5f},
        {"0 effutime 3\n1 effutime 5\n", 3, 5},
    };
    for (const auto& c : cases) {
        float lo = 0, hi = 0;
        strip_rowrange(timelineof(c.timeline).tracks[0], lo, hi);
        EXPECT_EQ(lo, c.lo) << c.timeline;
        EXPECT_EQ(hi, c.hi) << c.timeline;
    }
}

// A key dragged on its row moves over its parameter's range in the row's height: under the
// pointer on the row's scale (a unit's rounding aside), whatever span its keys have.
TEST(StripView, ADraggedKeyFollowsThePointerOverItsParametersRange) {
    constexpr float bottom = 100, reach = 16; // the row's pixels: bottom - reach to bottom
    const struct {
        const char* timeline;
        float y, want;
    } cases[] = {
        {"0 do.todnak 200\n1 do.todnak 210\n", bottom, -1},
        {"0 do.todnak 200\n1 do.todnak 210\n", bottom - reach, 254},
        {"0 do.todnak 200\n1 do.todnak 210\n", bottom - 8, 127},
        {"0 do.todnak 200\n", bottom - 8, 127},
        {"0 do.todnak 200\n1 do.todnak 210\n", bottom - 12.6f, 200},
        {"0 do.todnak 200\n1 do.todnak 210\n", bottom - 12.5f, 198}, // a tenth of 1 px: 1.6
        {"0 do.todnak 200\n1 do.todnak 210\n", bottom - 11.6f, 184}, // a pixel: 16
        {"0 showdis 0\n1 showdis 1\n", bottom - 9, 1},
        {"0 k 200\n1 k 210\n", bottom - 8, 205}, // no parameter: its keys' span
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.timeline << " at " << c.y);
        track_t track = timelineof(c.timeline).tracks[0];
        panel_t panel;
        strip_rowrange(track, panel.draglo, panel.draghi);
        panel.dragbottom = bottom, panel.dragreach = reach;
        EXPECT_NEAR(panel_dragvalue(panel, track, c.y), c.want, 1e-3);
    }
}

const char* const threekeys = "0 a 1\n1 a 2 linear\n2 a 3\n0.5 b 10\n3 b 20\n";

// Keys of two tracks moved together, keeping their values and words; stopped at 0; one that
// lands on a key there replaces it; the keys returned are where they stand.
TEST(StripKeys, MoveShiftsTheSelectionAcrossTracks) {
    const struct {
        const char* what;
        std::vector<keyref_t> keys;
        double by;
        const char* want;
        std::vector<keyref_t> moved;
    } cases[] = {
        {"one key of each track",
         {{"a", 1}, {"b", 0}},
         0.5,
         "0 a 1\n1.5 a 2 linear\n2 a 3\n1 b 10\n3 b 20\n",
         {{"a", 1}, {"b", 0}}},
        {"past the next key",
         {{"a", 0}},
         1.5,
         "1 a 2\n1.5 a 1\n2 a 3 linear\n0.5 b 10\n3 b 20\n",
         {{"a", 1}}},
        {"stopped at 0 by the earliest",
         {{"a", 1}, {"b", 0}},
         -2,
         "0 a 1\n0.5 a 2 linear\n2 a 3\n0 b 10\n3 b 20\n",
         {{"a", 1}, {"b", 0}}},
        {"onto a key there",
         {{"a", 2}},
         -1,
         "0 a 1\n1 a 3 linear\n0.5 b 10\n3 b 20\n",
         {{"a", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        timeline_t t = timelineof(threekeys);
        std::vector<keyref_t> moved = strip_move(t, c.keys, c.by, rate);
        EXPECT_EQ(timeline_text(t), timeline_text(timelineof(c.want)));
        EXPECT_EQ(moved, c.moved);
    }
}

TEST(StripKeys, RemoveTakesTheSelectedKeysOfEachTrack) {
    timeline_t t = timelineof(threekeys);
    strip_remove(t, {{"a", 0}, {"a", 2}, {"b", 1}, {"b", 7}, {"none", 0}});
    EXPECT_EQ(timeline_text(t), "1 a 2\n0.5 b 10\n");
}

// Copied keys read back as the same keys; pasted at the playhead, their earliest lands there
// and the others keep their distance from it, into the tracks they name.
TEST(StripKeys, CopiedKeysPasteAtThePlayhead) {
    timeline_t t = timelineof(threekeys);
    std::string text = strip_text(t, {{"a", 1}, {"a", 2}, {"b", 1}});
    EXPECT_EQ(text, "1 a 2\n2 a 3\n3 b 20\n");
    std::vector<keyref_t> pasted;
    std::string error;
    ASSERT_TRUE(strip_paste(t, text, 5, rate, beats_t{}, pasted, error)) << error;
    EXPECT_EQ(timeline_text(t),
              timeline_text(timelineof("0 a 1\n1 a 2 linear\n2 a 3\n5 a 2\n6 a 3\n"
                                       "0.5 b 10\n3 b 20\n7 b 20\n")));
    EXPECT_EQ(pasted, (std::vector<keyref_t>{{"a", 3}, {"a", 4}, {"b", 2}}));
    timeline_t other;
    ASSERT_TRUE(strip_paste(other, "1 c 5\n", 2, rate, beats_t{}, pasted, error)) << error;
    EXPECT_EQ(timeline_text(other), "2 c 5\n");
}

TEST(StripKeys, PasteRefusesWhatIsNoTimeline) {
    for (const char* text : {"", "# nothing\n", "1 a\n", "x a 1\n"}) {
        timeline_t t = timelineof(threekeys);
        std::vector<keyref_t> pasted;
        std::string error;
        EXPECT_FALSE(strip_paste(t, text, 5, rate, beats_t{}, pasted, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(timeline_text(t), timeline_text(timelineof(threekeys))) << text;
    }
}

// A typed time and value as a text timeline says them, seconds or beats, the key's word kept;
// what does not read leaves the key as it was.
TEST(StripKeys, ATypedTimeAndValueSetTheKey) {
    const beats_t beats{120, 4};
    const struct {
        const char* time;
        const char* value;
        bool good;
        const char* want;
        size_t index;
    } cases[] = {
        {"1", "7.5", true, "0 a 1\n1 a 7.5 linear\n2 a 3\n", 1},
        {"3", "2", true, "0 a 1\n2 a 3 linear\n3 a 2\n", 2},
        {"4b", "2", true, "0 a 1\n2 a 2 linear\n", 1},
        {"1:0", "2", true, "0 a 1\n2 a 2 linear\n", 1},
        {"x", "2", false, "0 a 1\n1 a 2 linear\n2 a 3\n", 1},
        {"1", "", false, "0 a 1\n1 a 2 linear\n2 a 3\n", 1},
        {"1", "2 3", false, "0 a 1\n1 a 2 linear\n2 a 3\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.time) + " " + c.value);
        timeline_t t = timelineof(threekeys);
        keyref_t key{"a", 1};
        std::string error;
        EXPECT_EQ(strip_retime(t, key, c.time, c.value, rate, beats, error), c.good) << error;
        t.tracks.pop_back(); // b's, untouched
        EXPECT_EQ(timeline_text(t), timeline_text(timelineof(c.want)));
        EXPECT_EQ(key.index, c.index);
    }
}

// A value typed for a parameter's key stays within the parameter's values, as its slider does:
// one past them is refused, the key left as it was; a key of no parameter takes any.
TEST(StripKeys, ATypedValueStaysWithinItsParametersValues) {
    const struct {
        const char* key;
        const char* value;
        bool good;
    } cases[] = {
        {"do.todnak", "254", true}, {"do.todnak", "255", false}, {"do.todnak", "-1", true},
        {"do.todnak", "-2", false}, {"showdis", "2", false},     {"k", "999", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        const std::string text = std::string("0 ") + c.key + " 0\n";
        timeline_t t = timelineof(text.c_str());
        keyref_t key{c.key, 0};
        std::string error;
        EXPECT_EQ(strip_retime(t, key, "0", c.value, rate, beats_t{}, error), c.good);
        if (!c.good) {
            EXPECT_NE(error.find(std::string(c.value) + " is outside " + c.key), std::string::npos)
                << error;
            EXPECT_EQ(timeline_text(t), timeline_text(timelineof(text.c_str())));
        }
    }
}

} // namespace

// Ctrl+C and Ctrl+V are the strip's wherever the pointer is, the others over it alone; none
// while a text field takes the keys.
TEST(StripKeys, CopyAndPasteAreTheStripsAnywhere) {
    const struct {
        int key, mods;
        bool over, typing, want;
    } cases[] = {
        {GLFW_KEY_C, GLFW_MOD_CONTROL, false, false, true},
        {GLFW_KEY_V, GLFW_MOD_CONTROL, false, false, true},
        {GLFW_KEY_C, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT, false, false, true},
        {GLFW_KEY_C, GLFW_MOD_CONTROL, true, false, true},
        {GLFW_KEY_C, GLFW_MOD_CONTROL, false, true, false},
        {GLFW_KEY_V, GLFW_MOD_CONTROL, true, true, false},
        {GLFW_KEY_C, 0, false, false, false},
        {GLFW_KEY_EQUAL, 0, false, false, false},
        {GLFW_KEY_EQUAL, 0, true, false, true},
        {GLFW_KEY_MINUS, 0, true, false, true},
        {GLFW_KEY_F, 0, false, false, false},
        {GLFW_KEY_F, 0, true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panel_stripwants(c.key, c.mods, c.over, c.typing), c.want)
            << c.key << " mods " << c.mods << (c.over ? " over" : "") << (c.typing ? " typing" : "");
}
