/*
 * Checks the timeline code end to end: keyframes go in as plain text, as binary track files or as
 * an XML project, become a timeline_t, and come out as values at a time, as stored settings or as
 * files again. Most tests hold a table of rows and run each through the same calls, comparing
 * error texts and written bytes exactly. The helpers between the tests build input bytes, edit
 * tracks by key and compare two timelines key by key or value by value. Write tests follow one
 * order: put a file in a scratch folder, read it, edit the model, write it, compare the bytes,
 * then read it again and compare the values.
 */
#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <utility>

namespace {

namespace fs = std::filesystem;

// The frame rate for tests that don't bring their own. valuesdiffer also samples at this rate.
const double fps = 60.0;
// The length of the frame that starts at the time asked for. track_value needs it to tell whether
// a once key falls inside that frame.
const double frameduration = 1.0 / fps;
// The line form as the parser's error spells it. Errors are compared whole, so this must match the
// parser's wording to the character.
const char* const lineform = "TIME KEY VALUE [step|linear|smooth|ramp|once]";

// Binary mode keeps CR, NUL and the bytes of track files as given. The stream is a temporary, so
// it is flushed and closed by the end of the statement and the file can be read as soon as this
// returns. An existing file is replaced.
void writefile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file of `text` in a fresh folder of its own.
std::string textfile(const std::string& name, const std::string& text) {
    // The name serves for both the folder and the file in it, so the file is the folder's single
    // entry. A later test counts on that when it checks that a failed write leaves nothing beside
    // it.
    std::string path = scratchdir(name) + "/" + name;
    writefile(path, text);
    return path;
}

// One key of a binary track file, which takes 9 bytes there: row, value, type. It is written field
// by field because the struct itself is padded to a larger size. The type is a raw byte rather
// than an interp_t so that tests can also write values that stand for no interpolation, such as 4.
struct trackerkey_t {
    int32_t row;
    float value;
    uint8_t type;
};

// Appends the low byte first whatever the host's byte order, so 8 becomes 08 00 00 00. The shift
// binds tighter than the mask, so each byte is shifted down before it is cut out.
void putle32(std::string& bytes, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(x >> (8 * i) & 0xff));
}

// A track file of the sync tracker's export with that key count and those keys.
std::string trackerfile(int32_t count, const std::vector<trackerkey_t>& keys) {
    // The count is written as given and not taken from the keys, so that a test can make the two
    // disagree. A count of 2 with one key gives 4 + 9 = 13 bytes where 4 + 2 * 9 = 22 are due.
    std::string bytes;
    putle32(bytes, static_cast<uint32_t>(count));
    for (const trackerkey_t& k : keys) {
        // A negative row goes out as its two's complement, so -4 becomes fc ff ff ff and can be
        // refused as negative by the reader.
        putle32(bytes, static_cast<uint32_t>(k.row));
        // The float's bits are copied, not its value converted, so a NaN or a very small number
        // reaches the file unchanged.
        uint32_t bits = 0;
        std::memcpy(&bits, &k.value, sizeof bits);
        putle32(bytes, bits);
        bytes.push_back(static_cast<char>(k.type));
    }
    return bytes;
}

// Text for failure messages. std::to_string gives six decimals, so 7e-26 shows as 0.000000, and
// two keys that samekeys tells apart can look alike here.
std::string describe(const std::vector<keyframe_t>& keys) {
    std::string s;
    for (const keyframe_t& k : keys)
        s += std::to_string(k.time) + ":" + std::to_string(k.value) + ":" +
             std::to_string(static_cast<int>(k.interp)) + " ";
    return s;
}

// Compares exactly and in order, without a tolerance. The expected times therefore have to be the
// very doubles the reader works out, as 8 rows at 16 rows a second give exactly 0.5.
bool samekeys(const std::vector<keyframe_t>& a, const std::vector<keyframe_t>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].time != b[i].time || a[i].value != b[i].value || a[i].interp != b[i].interp)
            return false;
    return true;
}

// Builds a track as the readers would, its integral flag worked out from the keys. The keys are to
// be given in time order, as nothing sorts them here. A test that edits the keys later leaves the
// flag as it was.
track_t maketrack(const std::string& key, std::vector<keyframe_t> keys) {
    track_t track{key, std::move(keys), false};
    // The flag depends on the keys, so it can be set only once they are in the track.
    track.integral = track_integral(track);
    return track;
}

} // namespace

// Before the first key and after the last the nearest key's value holds: 2 at 0 s, 6 at 4 s. A
// quarter of the way from 2 to 6, step stays at 2, linear gives 2 + 4 * 0.25 = 3, smooth gives 2 +
// 4 * 0.15625 = 2.625 with t * t * (3 - 2t), and ramp gives 2 + 4 * 0.0625 = 2.25 with t * t.
TEST(Tracks, InterpolationAtAndBetweenKeys) {
    // One time before the keys, one on each key, three between them and one after.
    const double times[] = {0.0, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0};
    struct row {
        interp_t interp;
        // values[i] is the value at times[i]. A new time needs a new value in each row, since a
        // value left out would count as 0.
        float values[std::size(times)];
    };
    // from 2 at 1 s to 6 at 3 s: t = 0.25, 0.5, 0.75 between the keys
    const row rows[] = {
        {interp_t::step, {2, 2, 2, 2, 2, 6, 6}},
        {interp_t::linear, {2, 2, 3, 4, 5, 6, 6}},
        {interp_t::smooth, {2, 2, 2.625f, 4, 5.375f, 6, 6}},
        {interp_t::ramp, {2, 2, 2.25f, 3, 4.25f, 6, 6}},
    };
    for (const row& r : rows) {
        // The second key's type plays no part, as there is no key after it to move to.
        track_t track = maketrack("k", {{1.0, 2.0f, r.interp}, {3.0, 6.0f, interp_t::step}});
        for (size_t i = 0; i < std::size(times); ++i) {
            // No row expects -1, so a value that was not set fails the comparison.
            float value = -1.0f;
            ASSERT_TRUE(track_value(track, times[i], frameduration, value));
            EXPECT_FLOAT_EQ(value, r.values[i])
                << "interpolation " << static_cast<int>(r.interp) << " at " << times[i];
        }
    }
}

// Found by the timeline fuzzer: from 3e38 to -3e38 the difference of the two floats is -inf,
// and at the first key 0 * -inf gave NaN.
TEST(Tracks, InterpolationBetweenTheLargestValuesStaysBetweenThem) {
    // Near the top of a float's range, about 3.4e38: the value itself fits, but the distance to
    // its negative, 6e38, does not.
    const float big = 3e38f;
    const double times[] = {1.0, 1.25, 1.5, 1.75, 2.0};
    // Step is left out because it mixes no values. Both directions are run, as the distance
    // overflows to -inf in one and to +inf in the other.
    for (interp_t interp : {interp_t::linear, interp_t::smooth, interp_t::ramp})
        for (float from : {big, -big}) {
            track_t track = maketrack("k", {{1.0, from, interp}, {2.0, -from, interp_t::step}});
            for (double time : times) {
                float value = 0.0f;
                ASSERT_TRUE(track_value(track, time, frameduration, value));
                // The bound is checked rather than an exact value: a mix of two values may not lie
                // outside them. A NaN or an infinity fails the first half.
                EXPECT_TRUE(std::isfinite(value) && std::fabs(value) <= big)
                    << "interpolation " << static_cast<int>(interp) << " from " << from << " at "
                    << time << ": " << value;
            }
        }
}

// Each frame of a run is applied to a store of its own and the frames that show the once key are
// collected. Exactly one may do so: none would lose a reset, and two would fire it twice.
TEST(Tracks, OnceKeyGivesItsValueOnlyInTheFrameThatHoldsIt) {
    struct row {
        double start, fps, keytime;
        int frame; // the one frame that gets the key
    };
    // The third row is the awkward one. Frame 12 starts a rounding error after the key, so a plain
    // test of start <= key < end would miss the key there, yet that frame has to get it.
    const row rows[] = {
        {0.0, 60.0, 0.5, 30},  // at a frame's start
        {0.0, 60.0, 0.51, 30}, // inside a frame
        {0.1, 60.0, 0.3, 12},  // 0.1 + 12 / 60 rounds to just above 0.3
        {0.0, 24.0, 0.25, 6},
    };
    for (const row& r : rows) {
        // Two tracks share the key time. The first holds nothing but the once key, so its setting
        // stays untouched in other frames. The second has a steady 3 that the 7 replaces for one
        // frame and that must be back in the next.
        timeline_t timeline{{maketrack("partic.reset", {{r.keytime, 1.0f, interp_t::once}}),
                             maketrack("showdis", {{0.0, 3.0f, interp_t::step},
                                                   {r.keytime, 7.0f, interp_t::once}})}};
        std::vector<int> resets, shows;
        // Runs well past the key on both sides: 90 frames for a key in frame 30, 18 for one in
        // frame 6.
        for (int frame = 0; frame < 3 * r.frame; ++frame) {
            // A fresh store for each frame, so that a value set in one frame can't be taken for
            // one set in the next. The 0 stands for what the setting is when no key sets it.
            storage_t store;
            store.set("partic.reset", 0);
            timeline_apply(timeline, r.start + frame / r.fps, 1.0 / r.fps, store);
            if (store.get("partic.reset") != 0) resets.push_back(frame);
            if (store.get("showdis") != 3) shows.push_back(frame);
        }
        // Comparing the whole list catches a missing frame, a wrong one and a second one alike.
        EXPECT_EQ(resets, std::vector<int>{r.frame}) << "key at " << r.keytime;
        EXPECT_EQ(shows, std::vector<int>{r.frame}) << "key at " << r.keytime;
    }
    // a track of once keys only sets nothing outside their frames
    float value = 0.0f;
    track_t onceonly = maketrack("partic.reset", {{0.5, 1.0f, interp_t::once}});
    // The key at 0.5 s belongs to frame 30 at 60 fps, so the frames on both sides of it get
    // nothing, and track_value says so by returning false.
    EXPECT_FALSE(track_value(onceonly, 29 / fps, frameduration, value));
    EXPECT_FALSE(track_value(onceonly, 31 / fps, frameduration, value));
}

TEST(Tracks, ReadsCommentsDefaultsAndKeysInAnyOrder) {
    // One file with the looseness the format allows: comments on their own and after a key, blank
    // lines and lines of white space, tabs between the fields, a CR before the newline, and keys
    // out of time order.
    std::string path = textfile("timeline.txt", "# a timeline\n"
                                                "2 showdis 1   # trailing comment\n"
                                                "0.5 effutime 0 linear\n"
                                                "\n"
                                                "   \t\n"
                                                "0 showdis 0\n"
                                                "1.5\tdo.todnak 300 smooth\r\n"
                                                "4.5 effutime 4 linear\n"
                                                "2 showdis 5 once\n"
                                                "0.25 partic.reset 1 once\n");
    timeline_t timeline;
    std::string error;
    ASSERT_TRUE(timeline_read(path, timeline, error)) << error;
    struct expected {
        const char* key;
        std::vector<keyframe_t> keys;
        bool integral;
    };
    // Tracks come in the order their keys are first named, so showdis leads although its first
    // line is for 2 s, while the keys within a track are sorted by time. A once key may share its
    // time with a steady one and then sorts after it. The word linear at 4.5 s ends up on the key
    // at 0.5 s, and that movement makes effutime non-integral although its values are whole.
    const expected tracks[] = {
        {"showdis",
         {{0.0, 0.0f, interp_t::step}, {2.0, 1.0f, interp_t::step}, {2.0, 5.0f, interp_t::once}},
         true},
        {"effutime", {{0.5, 0.0f, interp_t::linear}, {4.5, 4.0f, interp_t::step}}, false},
        {"do.todnak", {{1.5, 300.0f, interp_t::step}}, true}, // no key before to move from
        {"partic.reset", {{0.25, 1.0f, interp_t::once}}, true},
    };
    // Checked first and fatally, since the loop indexes both lists.
    ASSERT_EQ(timeline.tracks.size(), std::size(tracks));
    for (size_t i = 0; i < std::size(tracks); ++i) {
        const track_t& got = timeline.tracks[i];
        EXPECT_EQ(got.key, tracks[i].key);
        EXPECT_TRUE(samekeys(got.keys, tracks[i].keys)) << got.key << ": " << describe(got.keys);
        EXPECT_EQ(got.integral, tracks[i].integral) << got.key;
    }
}

// The word on a key is how the value reaches it from the steady key before, as keyframe tools
// say it; the model keeps how each key moves towards the next.
TEST(Tracks, TheWordOnAKeySaysHowTheValueReachesIt) {
    // Each row pairs a text with the keys the model should hold and one value that follows from
    // them, so that a word put on the wrong key shows in the keys and in the movement.
    struct row {
        const char* what;
        const char* text;
        std::vector<keyframe_t> keys;
        double time;
        float value; // at `time`
    };
    // Halfway from 250 to -1 the linear value is 250 - 251 * 0.5 = 124.5. With the once key passed
    // over, 1.5 s lies three quarters of the way from 0 s to 2 s, and smooth gives 4 * 0.84375 =
    // 3.375. In the last row the words move to the keys before them only after sorting: ramp to 0
    // s, linear to 2 s, and halfway from 4 to 2 is 3.
    const row rows[] = {
        {"a ramp into the key",
         "0 k 250\n2.0 k -1 linear\n",
         {{0.0, 250.0f, interp_t::linear}, {2.0, -1.0f, interp_t::step}},
         1.0,
         124.5f},
        {"no word: a jump at the key",
         "0 k 0\n2 k 4\n",
         {{0.0, 0.0f, interp_t::step}, {2.0, 4.0f, interp_t::step}},
         1.9,
         0.0f},
        {"the first key's word has nothing to move from",
         "1 k 3 smooth\n2 k 5\n",
         {{1.0, 3.0f, interp_t::step}, {2.0, 5.0f, interp_t::step}},
         0.5,
         3.0f},
        {"once keys are passed over",
         "0 k 0\n1 k 9 once\n2 k 4 smooth\n",
         {{0.0, 0.0f, interp_t::smooth}, {1.0, 9.0f, interp_t::once}, {2.0, 4.0f, interp_t::step}},
         1.5,
         3.375f},
        {"in any order",
         "2 k 4 ramp\n3 k 2 linear\n0 k 0\n",
         {{0.0, 0.0f, interp_t::ramp}, {2.0, 4.0f, interp_t::linear}, {3.0, 2.0f, interp_t::step}},
         2.5,
         3.0f},
    };
    for (const row& r : rows) {
        // Adds the row's description to any failure below, which would otherwise name only the
        // line in the loop.
        SCOPED_TRACE(r.what);
        timeline_t timeline;
        std::string error;
        ASSERT_TRUE(timeline_parse(r.text, "words.txt", timeline, error)) << error;
        ASSERT_EQ(timeline.tracks.size(), 1u);
        EXPECT_TRUE(samekeys(timeline.tracks[0].keys, r.keys)) << describe(timeline.tracks[0].keys);
        float value = -1.0f;
        ASSERT_TRUE(track_value(timeline.tracks[0], r.time, frameduration, value));
        EXPECT_FLOAT_EQ(value, r.value) << "at " << r.time;
    }
}

TEST(Tracks, BadLinesNameFileAndLine) {
    struct row {
        // A std::string and not a C string, as one row holds a NUL byte in its text.
        std::string text;
        std::string error; // after the path
    };
    // 10 << 20 is 10,485,760 bytes. The error for it must stay short, as it echoes no more than
    // the first quotedbytes bytes.
    const std::string huge(10 << 20, 'x'); // a line of 10 MB
    // A line echoed whole loses its comment and the white space around it. 1e39 is a fine double
    // but overflows a float, so it counts as non-finite. Times are compared as numbers: 1.0 is the
    // same time as 1, and the error gives the spelling of the later line and the number of the
    // earlier one. The text with a NUL is built with its length, 13, as a C string would end at
    // the NUL.
    const row rows[] = {
        {"0 showdis\n", ":1: expected " + std::string(lineform) + ", got \"0 showdis\""},
        {"# fine\n  0 showdis 1 step more # note\n",
         ":2: expected " + std::string(lineform) + ", got \"0 showdis 1 step more\""},
        {"x showdis 1\n", ":1: bad time \"x\""},
        {"1s showdis 1\n", ":1: bad time \"1s\""},
        {"-1 showdis 1\n", ":1: negative time \"-1\""},
        {"inf showdis 1\n", ":1: non-finite time \"inf\""},
        {"nan showdis 1\n", ":1: non-finite time \"nan\""},
        {"1 showdis one\n", ":1: bad value \"one\""},
        {"1 showdis nan\n", ":1: non-finite value \"nan\""},
        {"1 showdis 1e39\n", ":1: non-finite value \"1e39\""},
        {"1 showdis 1 cubic\n", ":1: unknown interpolation \"cubic\""},
        {"1 showdis 1\n\n1.0 showdis 2 linear\n",
         ":3: \"showdis\" already has a key at 1.0 (line 1)"},
        // what is echoed is quoted: escapes for the bytes a terminal acts on, and cut short
        {"0 showdis\x1b[2J\n",
         ":1: expected " + std::string(lineform) + ", got \"0 showdis\\x1b[2J\""},
        {std::string("0 showdis 1\0\n", 13), ":1: bad value \"1\\0\""},
        {"0 showdis " + huge + "\n", ":1: bad value \"" + huge.substr(0, quotedbytes) + "\"..."},
    };
    for (const row& r : rows) {
        std::string path = textfile("bad.txt", r.text);
        timeline_t timeline;
        std::string error;
        EXPECT_FALSE(timeline_read(path, timeline, error)) << r.error;
        // The whole message is compared, so it must open with the path as it was passed in and
        // hold nothing more.
        EXPECT_EQ(error, path + r.error);
    }
}

TEST(Tracks, ByteOrderMarkAtTheStartIsSkipped) {
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows: joined, the 0 of the time would become part of the last escape. If the mark were
    // not skipped, its three bytes would count as part of the time and the line would be refused.
    std::string path = textfile("bom.txt", "\xef\xbb\xbf"
                                           "0 showdis 1\n");
    timeline_t timeline;
    std::string error;
    ASSERT_TRUE(timeline_read(path, timeline, error)) << error;
    ASSERT_EQ(timeline.tracks.size(), 1u);
    EXPECT_EQ(timeline.tracks[0].key, "showdis");
}

TEST(Tracks, UnreadableFileIsNamed) {
    struct row {
        std::string path;
        // The system's own words for the failure, as Linux gives them.
        const char* reason;
    };
    // The two fail at different steps: a missing file can't be opened, while on Linux a folder can
    // be opened for reading and fails at the read. Both have to end in the same form of message.
    const row rows[] = {
        {scratchdir("missing") + "/no-such-timeline.txt", "No such file or directory"},
        {scratchdir("a-folder"), "Is a directory"},
    };
    for (const row& r : rows) {
        timeline_t timeline;
        std::string error;
        EXPECT_FALSE(timeline_read(r.path, timeline, error));
        EXPECT_EQ(error, r.path + ": cannot read: " + r.reason);
    }
}

// A track is integral when every value it can give is a whole number that fits an int. Whole keys
// are not enough if the value moves between them.
TEST(Tracks, IntegralOnlyWhenEveryValueIsWhole) {
    struct row {
        const char* what;
        std::vector<keyframe_t> keys;
        bool integral;
    };
    // Moving from 3 to 3 passes through nothing but 3, and an eased last key has nowhere to move,
    // so both stay integral. A once key is skipped when looking for the key moved to, 3 to 3 in
    // that row, but its own value counts, so 0.5 on one is enough to fail. 3e9 is whole but above
    // 2147483647.
    const row rows[] = {
        {"whole steps", {{0, 0, interp_t::step}, {1, 1, interp_t::step}}, true},
        {"a fraction", {{0, 0, interp_t::step}, {1, 0.5f, interp_t::step}}, false},
        {"moving between wholes", {{0, 0, interp_t::linear}, {1, 10, interp_t::step}}, false},
        {"moving to the same value", {{0, 3, interp_t::smooth}, {1, 3, interp_t::step}}, true},
        {"last key eased", {{0, 0, interp_t::step}, {1, 1, interp_t::ramp}}, true},
        {"once key between equal keys",
         {{0, 3, interp_t::linear}, {1, 9, interp_t::once}, {2, 3, interp_t::step}},
         true},
        {"a fractional once key", {{0, 1, interp_t::step}, {1, 0.5f, interp_t::once}}, false},
        {"beyond int range", {{0, 3e9f, interp_t::step}}, false},
    };
    // The flag passed in is false throughout, so a true result has to come from the keys.
    for (const row& r : rows)
        EXPECT_EQ(track_integral(track_t{"k", r.keys, false}), r.integral) << r.what;
}

TEST(Tracks, ApplySetsIntsForIntegralTracksAndFloatsOtherwise) {
    // Four tracks for four cases: whole steps, a single fraction, whole keys with a movement
    // between them, and one that sets effutime itself.
    std::string path = textfile("apply.txt", "0 showdis 1\n"
                                             "0 do.todnak 0.5\n"
                                             "0 fade 0\n"
                                             "1 fade 1 linear\n"
                                             "0 effutime 0\n"
                                             "10 effutime 20 linear\n");
    timeline_t timeline;
    std::string error;
    ASSERT_TRUE(timeline_read(path, timeline, error)) << error;
    storage_t store;
    // Values the tracks have to replace, one of them an int that a float track must turn into a
    // float.
    store.set("effutime", 0.25f);
    store.set("do.todnak", 200);
    // At 0.25 s fade has gone a quarter of the way from 0 to 1. The effutime track climbs 20 in 10
    // s, so it gives 0.5 in place of the 0.25 stored.
    timeline_apply(timeline, 0.25, frameduration, store);
    EXPECT_EQ(store.get("showdis"), 1);
    EXPECT_EQ(store.getf("do.todnak"), 0.5f);
    EXPECT_EQ(store.getf("fade"), 0.25f) << "whole keys, but eased between them";
    EXPECT_EQ(store.getf("effutime"), 0.5f) << "the effutime track remaps time";
}

// Where two timelines part: the key before the first that differs when it moves towards it,
// else the first that differs, in any track.
TEST(Tracks, FirstChangeIsTheKeyBeforeTheFirstThatDiffers) {
    // The answer for timelines that don't part at all, so a caller can compare it with a time
    // without a special case.
    const double never = std::numeric_limits<double>::infinity();
    // Lines may come in any order, so a row can make its change by adding a line at the end.
    // do.todnak moves from 0 s to 10 s, which makes a change to its second key count from 0 s.
    const std::string before = "0 showdis 0\n4 showdis 1\n8 showdis 0\n"
                               "0 do.todnak 200\n10 do.todnak 100 linear\n";
    // A steady key that holds until the next one parts only at the change: the value changed at 8
    // s gives 8. When the value is on its way to the changed key, as do.todnak is to the one at 10
    // s, the frames since the key before already differ, which gives 0. A fraction anywhere turns
    // a whole track from ints to floats, so 0.5 at 9 s also counts from the track's first key at 0
    // s.
    const struct {
        const char* name;
        std::string after;
        double from;
    } rows[] = {
        {"the same", before, never},
        {"a value changed", "0 showdis 0\n4 showdis 1\n8 showdis 2\n0 do.todnak 200\n"
                            "10 do.todnak 100 linear\n",
         8},
        {"a key added at the end", before + "12 do.todnak 7\n", 12},
        {"a key moved towards", "0 showdis 0\n4 showdis 1\n8 showdis 0\n"
                                "0 do.todnak 200\n9 do.todnak 100 linear\n",
         0},
        {"a key moved", "0 showdis 0\n5 showdis 1\n8 showdis 0\n0 do.todnak 200\n"
                        "10 do.todnak 100 linear\n",
         4},
        {"a once key added after a held one", before + "6 showdis 3 once\n", 6},
        {"an interpolation changed", "0 showdis 0\n4 showdis 1\n8 showdis 0\n"
                                     "0 do.todnak 200\n10 do.todnak 100 smooth\n",
         0},
        {"a track gone", "0 showdis 0\n4 showdis 1\n8 showdis 0\n", 0},
        {"a float where ints were", before + "9 showdis 0.5\n", 0},
    };
    timeline_t a;
    std::string error;
    ASSERT_TRUE(timeline_parse(before, "before.txt", a, error)) << error;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        timeline_t b;
        ASSERT_TRUE(timeline_parse(r.after, "after.txt", b, error)) << error;
        // The result is the time of a key and not a computed one, so an exact comparison holds.
        EXPECT_EQ(timeline_firstchange(a, b), r.from);
        // Swapping the two must give the same time, also when the key or track is missing from the
        // first one.
        EXPECT_EQ(timeline_firstchange(b, a), r.from) << "either way round";
    }
}

TEST(Tracker, ReadsEveryTypeWithRowsAsSeconds) {
    // 120 * 8 / 60 = 16, so row 8 is at 0.5 s and row 32 at 2 s, both exact doubles.
    const double bpm = 120.0, rowsperbeat = 8.0; // 16 rows a second
    struct row {
        const char* file;
        const char* key;
        uint8_t type;
        interp_t interp;
    };
    // The key is what follows the base and its '_' in the file name, without the extension. It may
    // hold a '_' or a dot of its own, as a_step and b.linear do. The byte values 0 to 3 stand for
    // the four interpolations in this order.
    const row rows[] = {
        {"sync_a_step.track", "a_step", 0, interp_t::step},
        {"sync_b.linear.track", "b.linear", 1, interp_t::linear},
        {"sync_c.smooth.track", "c.smooth", 2, interp_t::smooth},
        {"sync_d.ramp.track", "d.ramp", 3, interp_t::ramp},
    };
    std::string dir = scratchdir("tracker-export");
    for (const row& r : rows)
        writefile(dir + "/" + r.file, trackerfile(2, {{8, 1.5f, r.type}, {32, -3.0f, 0}}));
    // A file without the .track extension in the same folder must be passed over, neither read nor
    // refused.
    writefile(dir + "/notes.txt", "not a track");
    timeline_t timeline;
    std::string error;
    ASSERT_TRUE(timeline_read_tracker(dir, bpm, rowsperbeat, timeline, error)) << error;
    ASSERT_EQ(timeline.tracks.size(), std::size(rows));
    // Tracks come in the order of their file names, which is how the table is sorted.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const track_t& got = timeline.tracks[i];
        EXPECT_EQ(got.key, rows[i].key);
        EXPECT_TRUE(samekeys(got.keys, {{0.5, 1.5f, rows[i].interp}, {2.0, -3.0f, interp_t::step}}))
            << got.key << ": " << describe(got.keys);
        // 1.5 is a fraction, so not even the step track is integral.
        EXPECT_FALSE(got.integral) << got.key;
    }
}

TEST(Tracker, BadExportsNameTheFile) {
    struct file_t {
        const char* name;
        std::string bytes;
    };
    struct row {
        std::vector<file_t> files;
        // Null when the message is about the folder as a whole.
        const char* failing; // the file named, none for the folder
        std::string error;   // after the name
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A file is 4 bytes of count and 9 bytes a key, which gives the sizes in the messages: 13 with
    // one key, 22 due with two. Rows must increase strictly, so a repeated row is refused. In the
    // pair of files -2E decodes to a dot, so both names give the key a.b; the escaped one sorts
    // first, as '-' comes before '.', and the second is the one reported.
    const row rows[] = {
        {{{"s_k.track", std::string("\x01\x00", 2)}}, "s_k.track", "truncated: no key count"},
        {{{"s_k.track", trackerfile(2, {{0, 1, 0}})}},
         "s_k.track",
         "truncated (size 13, keys end at 22)"},
        {{{"s_k.track", trackerfile(1, {{0, 1, 0}}) + "x"}},
         "s_k.track",
         "bytes after the last key (size 14, keys end at 13)"},
        {{{"s_k.track", trackerfile(-1, {})}}, "s_k.track", "negative key count -1"},
        {{{"s_k.track", trackerfile(1, {{0, 1, 4}})}},
         "s_k.track",
         "row 0: unknown interpolation type 4"},
        {{{"s_k.track", trackerfile(2, {{8, 1, 0}, {8, 2, 0}})}},
         "s_k.track",
         "row 8: rows not increasing, the key before is at row 8"},
        {{{"s_k.track", trackerfile(1, {{-4, 1, 0}})}}, "s_k.track", "row -4: negative"},
        {{{"s_k.track", trackerfile(1, {{0, nan, 0}})}}, "s_k.track", "row 0: non-finite value"},
        {{{"nokey.track", trackerfile(0, {})}},
         "nokey.track",
         "no key in the name, expected <base>_<key>.track"},
        {{{"s_a-2Eb.track", trackerfile(0, {})}, {"s_a.b.track", trackerfile(0, {})}},
         "s_a.b.track",
         "key \"a.b\" is also in DIR/s_a-2Eb.track"},
        {{{"readme.txt", "no tracks here"}}, nullptr, "no .track files"},
    };
    for (const row& r : rows) {
        std::string dir = scratchdir("bad-export");
        // timeline_parse_tracker takes the bytes of each file under its name without the
        // extension. Running both ways checks that the messages don't depend on where the bytes
        // came from.
        trackfolder_t inmemory; // the same track files, read from memory
        for (const file_t& f : r.files) {
            writefile(dir + "/" + f.name, f.bytes);
            fs::path name(f.name);
            // The folder reader filters by extension, whereas the map holds track files alone, so
            // the filter has to be applied here. stem() drops only the last extension, which
            // leaves s_a.b from s_a.b.track.
            if (name.extension() == ".track") inmemory[name.stem().string()] = f.bytes;
        }
        // The path is known only at run time, so the tables hold the text after it, and DIR stands
        // for the folder where a message names it a second time.
        std::string expected = (r.failing ? dir + "/" + r.failing : dir) + ": " + r.error;
        if (size_t at = expected.find("DIR"); at != std::string::npos) expected.replace(at, 3, dir);
        timeline_t timeline;
        std::string error, frommemory;
        EXPECT_FALSE(timeline_read_tracker(dir, 120.0, 8.0, timeline, error)) << expected;
        EXPECT_EQ(error, expected);
        // The folder's name is passed along for use in the messages; the data comes from the map.
        EXPECT_FALSE(timeline_parse_tracker(dir, inmemory, 120.0, 8.0, timeline, frommemory));
        EXPECT_EQ(frommemory, expected);
    }
}

namespace {

// The keys of the tracks of a timeline, in its order.
std::vector<std::string> keysof(const timeline_t& timeline) {
    std::vector<std::string> keys;
    for (const track_t& track : timeline.tracks)
        keys.push_back(track.key);
    return keys;
}

// `text` with every "DIR" replaced by `dir`.
std::string indir(std::string text, const std::string& dir) {
    // The search goes on from the spot just replaced and not from behind it, so `dir` itself must
    // not hold "DIR", or the loop would not end.
    for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at))
        text.replace(at, 3, dir);
    return text;
}

} // namespace

// A folder alone is enough when its file names agree on one base. Otherwise the path has to go on
// with the base, as in DIR/intro.
TEST(Tracker, BaseFromTheNameOrFoundInTheFolderAndKeysDecoded) {
    struct row {
        std::vector<const char*> files; // stems of .track files
        const char* params;             // DIR, or DIR/BASE
        std::vector<std::string> keys;  // in file name order
        const char* error;              // instead of keys
    };
    // With one file the base reaches to the last '_', so my_demo_showdis gives showdis, while
    // DIR/my gives demo_showdis. An escape is a '-' and two upper-case hex digits for one byte:
    // -3A is a colon, -2D the '-' itself, and -C3-A9 the two bytes of é in UTF-8. The expected
    // order follows the file names, not the decoded keys. A key with a NUL is refused although its
    // escape is well formed.
    const row rows[] = {
        {{"my_demo_showdis", "my_demo_do.todnak"}, "DIR", {"do.todnak", "showdis"}, nullptr},
        {{"my_demo_showdis"}, "DIR", {"showdis"}, nullptr},
        {{"my_demo_showdis"}, "DIR/my_demo", {"showdis"}, nullptr},
        {{"my_demo_showdis"}, "DIR/my", {"demo_showdis"}, nullptr},
        {{"sync_a_step", "sync_b.linear"}, "DIR", {"a_step", "b.linear"}, nullptr},
        // keys alike up to a '_' read as a longer base; DIR/BASE tells
        {{"demo_a_b", "demo_a_c"}, "DIR", {"b", "c"}, nullptr},
        {{"demo_a_b", "demo_a_c"}, "DIR/demo", {"a_b", "a_c"}, nullptr},
        {{"d_cam-3Ax", "d_a-2Fb", "d_x-2D1", "d_-C3-A9"},
         "DIR",
         {"é", "a/b", "cam:x", "x-1"},
         nullptr},
        {{"intro_showdis", "outro_showdis", "outro_x"}, "DIR/intro", {"showdis"}, nullptr},
        {{"intro_showdis", "outro_showdis", "outro_x"}, "DIR/outro", {"showdis", "x"}, nullptr},
        {{"intro_showdis", "outro_showdis"},
         "DIR",
         {},
         "DIR: track files of 2 bases (intro, outro); name one, as in DIR/intro"},
        {{"my_demo_x", "my_demo_y", "other_z"},
         "DIR",
         {},
         "DIR: track files of 2 bases (my_demo, other); name one, as in DIR/my_demo"},
        {{"intro_showdis"},
         "DIR/outro",
         {},
         "DIR/outro: no such file or folder, nor any outro_*.track files in DIR"},
        {{"d_x-4"},
         "DIR",
         {},
         "DIR/d_x-4.track: bad escape in the key, expected -XX with two "
         "upper-case hex digits"},
        {{"d_x-3a"},
         "DIR",
         {},
         "DIR/d_x-3a.track: bad escape in the key, expected -XX with two "
         "upper-case hex digits"},
        {{"d_x-00"}, "DIR", {}, "DIR/d_x-00.track: the key holds a NUL character"},
    };
    for (const row& r : rows) {
        std::string dir = scratchdir("bases");
        trackfolder_t inmemory; // the same track files, read from memory when a folder is named
        for (const char* stem : r.files) {
            // One plain key is enough, as the names are what is tested here.
            writefile(dir + "/" + stem + ".track", trackerfile(1, {{0, 1.0f, 0}}));
            inmemory[stem] = trackerfile(1, {{0, 1.0f, 0}});
        }
        std::string params = indir(r.params, dir);
        for (bool memory : {false, true}) {
            // The parser from memory is given a folder and no base, so rows that name a base can
            // run only from disk.
            if (memory && params != dir) continue;
            timeline_t timeline;
            std::string error;
            bool ok = memory ? timeline_parse_tracker(dir, inmemory, 120.0, 8.0, timeline, error)
                             : timeline_read_tracker(params, 120.0, 8.0, timeline, error);
            // Success is expected exactly in the rows without an error text. The message is
            // printed too, as it tells why a row that should read did not.
            EXPECT_EQ(ok, r.error == nullptr)
                << params << (memory ? " in memory: " : ": ") << error;
            if (r.error)
                EXPECT_EQ(error, indir(r.error, dir));
            else
                EXPECT_EQ(keysof(timeline), r.keys) << params;
        }
    }
}

TEST(Tracker, WhatTheWriterWritesReadsBackUnderItsBase) {
    // 150 * 4 / 60 = 10, so the keys at 0.5 s, 1.2 s and 2 s fall on rows 5, 12 and 20.
    const double bpm = 150.0, rowsperbeat = 4.0; // 10 rows a second
    // The keys hold the characters that matter to a file name: a ':' and a '/' that need care, the
    // '_' that also ends the base, and a dot. The last keys keep their eased types, which a binary
    // track file can store although they have no effect.
    timeline_t written{
        {maketrack("cam:x", {{0.0, 1.5f, interp_t::linear}, {2.0, 3.0f, interp_t::step}}),
         maketrack("a/b", {{0.5, 7.0f, interp_t::smooth}}),
         maketrack("x_y", {{1.2, -2.0f, interp_t::ramp}}),
         maketrack("do.todnak", {{0.0, 250.0f, interp_t::step}})}};
    std::string dir = scratchdir("written");
    std::string error;
    ASSERT_TRUE(timeline_write_tracker(dir + "/my_demo", written, bpm, rowsperbeat, error))
        << error;
    EXPECT_TRUE(fs::exists(dir + "/my_demo_a-2Fb.track")) << "a '/' is escaped, no folder made";
    // The same files must read back both with the base named and with it found in the folder, even
    // though one key has a '_' of its own.
    for (const std::string& params : {dir, dir + "/my_demo"}) {
        timeline_t read;
        ASSERT_TRUE(timeline_read_tracker(params, bpm, rowsperbeat, read, error)) << error;
        ASSERT_EQ(read.tracks.size(), written.tracks.size()) << params;
        for (const track_t& w : written.tracks) {
            // Reading gives the tracks in the order of their file names, not in the order they
            // were written, so each is looked up by its key.
            auto got = std::find_if(read.tracks.begin(), read.tracks.end(),
                                    [&](const track_t& t) { return t.key == w.key; });
            ASSERT_NE(got, read.tracks.end()) << params << ": no track " << w.key;
            EXPECT_TRUE(samekeys(got->keys, w.keys)) << w.key << ": " << describe(got->keys);
            EXPECT_EQ(got->integral, w.integral) << w.key;
        }
    }
    // at 140 bpm and 8 rows a beat a row's time is no exact double: each key on the first 2,000
    // rows reads back on its own row, not the one before
    const double awkward = 140.0 / 60.0 * 8.0;
    track_t rows{"rows", {}, false};
    // The value of each key is its row number, so that the file tells which row a key was meant
    // for. A float holds whole numbers of this size exactly.
    for (int row = 0; row < 2000; ++row)
        rows.keys.push_back({row / awkward, float(row), interp_t::step});
    ASSERT_TRUE(timeline_write_tracker(dir + "/tempo", timeline_t{{rows}}, 140.0, 8.0, error))
        << error;
    timeline_t read;
    ASSERT_TRUE(timeline_read_tracker(dir + "/tempo", 140.0, 8.0, read, error)) << error;
    ASSERT_EQ(read.tracks.size(), 1u);
    // No key may be lost: two that fell on one row would break the format's rule that rows
    // increase.
    ASSERT_EQ(read.tracks[0].keys.size(), rows.keys.size());
    // The tolerance takes up the rounding of the way through seconds and back, yet is far below 1,
    // so a key one row off fails.
    for (const keyframe_t& k : read.tracks[0].keys)
        EXPECT_NEAR(k.time * awkward, k.value, 1e-6) << "the key of row " << k.value;
}

TEST(Tracker, BaseForALiveConnection) {
    std::string one = scratchdir("base-one"), none = scratchdir("base-none"),
                two = scratchdir("base-two");
    // Files with a count of 0 are enough, as tracker_base has to go by the names.
    writefile(one + "/my_demo_showdis.track", trackerfile(0, {}));
    writefile(one + "/my_demo_do.todnak.track", trackerfile(0, {}));
    writefile(two + "/a_showdis.track", trackerfile(0, {}));
    writefile(two + "/b_showdis.track", trackerfile(0, {}));
    std::string text = textfile("base-timeline.txt", "0 showdis 1\n");
    // A folder with one base gives that base, with or without a slash at its end. With none or
    // several there is no base to pick, and the answer is a base called tracks inside that folder.
    // A path that is no folder is taken as a base as it stands, even if nothing is there yet. An
    // empty path or a text file says nothing about tracks, so the default sync/tracks is used.
    const std::pair<std::string, std::string> rows[] = {
        {"", "sync/tracks"},           {one, one + "/my_demo"},
        {one + "/", one + "/my_demo"}, {one + "/other", one + "/other"},
        {none, none + "/tracks"},      {two, two + "/tracks"},
        {text, "sync/tracks"},         {none + "/new/base", none + "/new/base"},
    };
    for (const auto& [params, base] : rows)
        EXPECT_EQ(tracker_base(params), base) << params;
}

// The same four tracks are written once as an export and once as a project, and both must give the
// values of one table, so that the forms agree with each other and with the formulas.
TEST(Tracks, EveryFormGivesTheSameValuesBeforeAtBetweenAndAfterItsKeys) {
    // keys at rows 4 (2, of the type) and 12 (6); at 120 bpm and 8 rows a beat, 16 rows a second
    const double bpm = 120.0, rowsperbeat = 8.0, rowspersecond = 16.0;
    // Rows 6.5 and 11 are 0.3125 and 0.875 of the way from row 4 to row 12. At 6.5, linear gives 2
    // + 4 * 0.3125 = 3.25 and ramp gives 2 + 4 * 0.09765625 = 2.390625. Row 6.5 lies between two
    // rows, so it also shows that the movement is not rounded to whole rows.
    const double rows[] = {0.0, 4.0, 6.5, 8.0, 11.0, 12.0, 40.0};
    struct row {
        int type;
        float values[std::size(rows)];
    };
    const row types[] = {
        {0, {2, 2, 2, 2, 2, 6, 6}},
        {1, {2, 2, 3.25f, 4, 5.5f, 6, 6}},
        {2, {2, 2, 2.927734375f, 4, 5.828125f, 6, 6}},
        {3, {2, 2, 2.390625f, 3, 5.0625f, 6, 6}},
    };
    std::string dir = scratchdir("forms");
    std::string project =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<sync rows=\"64\">\n<tracks>\n";
    for (const row& t : types) {
        std::string key = "t" + std::to_string(t.type);
        // The base e keeps the keys t0 to t3 apart from the rest of the file name. In both forms
        // the type sits on the key the movement starts from.
        writefile(dir + "/e_" + key + ".track",
                  trackerfile(2, {{4, 2.0f, static_cast<uint8_t>(t.type)}, {12, 6.0f, 0}}));
        project += "<track name=\"" + key +
                   "\" folded=\"0\">\n<key row=\"4\" value=\"2\" "
                   "interpolation=\"" +
                   std::to_string(t.type) +
                   "\"/>\n<key row=\"12\" value=\"6.0\" interpolation=\"0\"/>\n</track>\n";
    }
    project += "</tracks>\n</sync>\n";
    // The project lies in the export's folder on purpose or not at no cost: its extension is not
    // .track, so the export's reader passes it over.
    writefile(dir + "/forms.rocket", project);
    timeline_t fromexport, fromproject;
    std::string error;
    ASSERT_TRUE(timeline_read_tracker(dir, bpm, rowsperbeat, fromexport, error)) << error;
    ASSERT_TRUE(timeline_read_project(dir + "/forms.rocket", bpm, rowsperbeat, fromproject, error))
        << error;
    // Pointers avoid copying the timelines and let the message below tell by address which of the
    // two failed.
    for (const timeline_t* timeline : {&fromexport, &fromproject}) {
        ASSERT_EQ(timeline->tracks.size(), std::size(types));
        for (size_t i = 0; i < std::size(types); ++i)
            for (size_t j = 0; j < std::size(rows); ++j) {
                float value = -1.0f;
                ASSERT_TRUE(track_value(timeline->tracks[i], rows[j] / rowspersecond, frameduration,
                                        value));
                EXPECT_FLOAT_EQ(value, types[i].values[j])
                    << "type " << types[i].type << " at row " << rows[j]
                    << (timeline == &fromproject ? " of the project" : " of the export");
            }
    }
}

TEST(Tracks, EveryFormTakesKeysUpToTheLongestAKeyMayBe) {
    // in a text timeline, a project and an export (whose file names a disk would not hold)
    auto text = [](const std::string& key, timeline_t& t, std::string& error) {
        return timeline_parse("0 " + key + " 1\n", "t.txt", t, error);
    };
    auto project = [](const std::string& key, timeline_t& t, std::string& error) {
        return timeline_parse_project("<sync rows=\"8\"><tracks><track name=\"" + key +
                                          "\"/></tracks></sync>",
                                      "p.rocket", 120.0, 8.0, t, error);
    };
    auto tracker = [](const std::string& key, timeline_t& t, std::string& error) {
        // Four zero bytes are a key count of 0, the shortest track file that reads.
        trackfolder_t files{{"s_" + key, std::string(4, '\0')}};
        return timeline_parse_tracker("dir", files, 120.0, 8.0, t, error);
    };
    struct form_t {
        // The three lambdas have different types, and std::function lets them share one table.
        std::function<bool(const std::string&, timeline_t&, std::string&)> read;
        std::string where; // what the error starts with
    };
    const form_t forms[] = {{text, "t.txt:1: "}, {project, "p.rocket:1: "}, {tracker, "dir/s_"}};
    // The limit counts as allowed: key_maxbytes bytes read and one more is refused. The message
    // below spells the numbers out as 255 and 256, so it has to be changed along with the
    // constant.
    const std::string longest(key_maxbytes, 'k'), longer(key_maxbytes + 1, 'k');
    for (const form_t& f : forms) {
        timeline_t timeline;
        std::string error;
        EXPECT_TRUE(f.read(longest, timeline, error)) << error;
        EXPECT_EQ(keysof(timeline), std::vector<std::string>{longest});
        EXPECT_FALSE(f.read(longer, timeline, error)) << f.where;
        // rfind with position 0 looks at the start alone, so this checks that the error begins
        // with the right place.
        EXPECT_EQ(error.rfind(f.where, 0), 0u) << error;
        // The key is far longer than quotedbytes, so it appears cut, with dots after the closing
        // quote.
        EXPECT_NE(error.find("key \"" + std::string(quotedbytes, 'k') +
                             "\"...: 256 bytes, longer than the 255 a key may be"),
                  std::string::npos)
            << error;
        // The timeline still holds the track of the successful read, so a failed read must not
        // clear it or leave half a result behind.
        EXPECT_EQ(keysof(timeline), std::vector<std::string>{longest}) << "left as it was";
    }
}

TEST(Project, ReadsTracksByNameWithAnyCharacters) {
    // At 60 bpm and 4 rows a beat there are 4 rows a second, so row 32 is 8 s and row 16 is 4 s. A
    // project holds its names as attributes, so cam:x needs no escape as it does in a file name.
    std::string path = textfile("names.rocket", "<sync rows=\"1000\"><tracks>"
                                                "<track name=\"cam:x\"><key row=\"32\" "
                                                "value=\"0.5\" interpolation=\"1\"/></track>"
                                                "<track name=\"showdis\"/>"
                                                "<track name=\"partic.reset\">"
                                                "<key row=\"16\" value=\"1\" interpolation=\"0\"/>"
                                                "<key row=\"0\" value=\"0\" interpolation=\"0\"/>"
                                                "</track></tracks></sync>");
    timeline_t timeline;
    std::string error;
    ASSERT_TRUE(timeline_read_project(path, 60.0, 4.0, timeline, error)) << error;
    // The order is that of the document, unlike an export's, which follows the file names.
    EXPECT_EQ(keysof(timeline), (std::vector<std::string>{"cam:x", "showdis", "partic.reset"}));
    ASSERT_EQ(timeline.tracks.size(), 3u);
    EXPECT_TRUE(samekeys(timeline.tracks[0].keys, {{8.0, 0.5f, interp_t::linear}}));
    // A track without keys is kept, so that writing the project back does not lose it.
    EXPECT_TRUE(timeline.tracks[1].keys.empty());
    EXPECT_TRUE(samekeys(timeline.tracks[2].keys,
                         {{0.0, 0.0f, interp_t::step}, {4.0, 1.0f, interp_t::step}}))
        << "keys in any order, sorted by row";
    EXPECT_TRUE(timeline.tracks[2].integral);
}

namespace {

// <sync> with elements nested `depth` deep inside it.
std::string nested(int depth) {
    // One "<a>" is opened for each level and then closed, so the text is well formed and can be
    // refused for its depth alone.
    std::string text = "<sync>";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</sync>";
}

} // namespace

TEST(Project, BadProjectsNameFileAndLine) {
    auto key = [](const char* attributes) {
        return "<sync rows=\"64\">\n<tracks>\n<track name=\"k\">\n<key " + std::string(attributes) +
               "/>\n</track>\n</tracks>\n</sync>\n";
    };
    struct row {
        std::string text;
        const char* error; // after the path
    };
    // Rows count from 0, so 63 is the last of 64 and row 64 is already past them. 3000000000 does
    // not fit a signed 32-bit int, and 1e39 does not fit a float. Where two elements clash, the
    // error stands on the later line and names the earlier one. The last two rows hold input that
    // could lead a parser into deep nesting, and it must come back as an ordinary error. The names
    // in capitals are those of the XML library.
    const row rows[] = {
        {"<sync><tracks>", ":1: not well-formed XML (XML_ERROR_MISMATCHED_ELEMENT)"},
        {"", ":0: not well-formed XML (XML_ERROR_EMPTY_DOCUMENT)"},
        {"<project/>", ": not a sync project, expected the root element <sync>"},
        {"<sync rows=\"-1\"/>", ":1: rows \"-1\" is not a whole number from 0 to 2147483647"},
        {key("value=\"1\" interpolation=\"0\""), ":4: <key> without row"},
        {key("row=\"1\" interpolation=\"0\""), ":4: <key> without value"},
        {key("row=\"1\" value=\"1\""), ":4: <key> without interpolation"},
        {key("row=\"1.5\" value=\"1\" interpolation=\"0\""),
         ":4: row \"1.5\" is not a whole number from 0 to 2147483647"},
        {key("row=\"3000000000\" value=\"1\" interpolation=\"0\""),
         ":4: row \"3000000000\" is not a whole number from 0 to 2147483647"},
        {key("row=\"64\" value=\"1\" interpolation=\"0\""),
         ":4: row 64 past the project's 64 rows"},
        {key("row=\"1\" value=\"one\" interpolation=\"0\""),
         ":4: value \"one\" is not a finite number"},
        {key("row=\"1\" value=\"1e39\" interpolation=\"0\""),
         ":4: value \"1e39\" is not a finite number"},
        {key("row=\"1\" value=\"nan\" interpolation=\"0\""),
         ":4: value \"nan\" is not a finite number"},
        {key("row=\"1\" value=\"1\" interpolation=\"4\""), ":4: unknown interpolation type 4"},
        {"<sync><tracks>\n<track name=\"k\">\n<key row=\"2\" value=\"1\" interpolation=\"0\"/>\n"
         "<key row=\"2\" value=\"3\" interpolation=\"1\"/>\n</track></tracks></sync>",
         ":4: \"k\" already has a key at row 2 (line 3)"},
        {"<sync><tracks>\n<track name=\"k\"/>\n<track name=\"k\"/>\n</tracks></sync>",
         ":3: track \"k\" is also on line 2"},
        {"<sync><tracks>\n<track/>\n</tracks></sync>", ":2: <track> without a name"},
        {std::string(200, '<'), ":1: not well-formed XML (XML_ERROR_PARSING)"},
        {nested(1000), ":1: not well-formed XML (XML_ELEMENT_DEPTH_EXCEEDED)"},
    };
    for (const row& r : rows) {
        std::string path = textfile("bad.rocket", r.text);
        timeline_t timeline;
        std::string error;
        EXPECT_FALSE(timeline_read_project(path, 120.0, 8.0, timeline, error)) << r.text;
        EXPECT_EQ(error, path + r.error);
    }
}

TEST(Tracks, TimesInBeatsWithTheTempo) {
    struct row {
        const char* time;
        // A bpm of 0 stands for a tempo that was not given.
        double bpm, beatsperbar;
        double seconds;    // when it reads
        const char* error; // else, after "FILE:1: "
    };
    // Bars and beats count from 0. At 120 bpm a beat lasts 0.5 s, so 2:3 is 2 * 4 + 3 = 11 beats
    // or 5.5 s, and with 5 beats a bar it is 13 beats or 6.5 s. Beat 4 of a bar of 4 is refused
    // because it would be 0 of the next bar. 1e308 is still a finite double, but 60 times that is
    // not, so the check has to come after the turning into seconds.
    const row rows[] = {
        {"16b", 120, 4, 8.0, nullptr},
        {"0.5b", 120, 4, 0.25, nullptr},
        {"2:3", 120, 4, 5.5, nullptr}, // 11 beats
        {"2:3", 120, 5, 6.5, nullptr}, // 13 beats
        {"0:0", 120, 4, 0.0, nullptr},
        {"1:2.5", 60, 4, 6.5, nullptr},
        {"1.25", 90, 4, 1.25, nullptr}, // seconds stay seconds
        {"16b", 0, 4, 0, "time \"16b\" in beats needs --bpm"},
        {"2:3", 0, 4, 0, "time \"2:3\" in beats needs --bpm"},
        {"b", 120, 4, 0, "bad time \"b\""},
        {"1bb", 120, 4, 0, "bad time \"1bb\""},
        {"-2b", 120, 4, 0, "negative time \"-2b\""},
        {"2:", 120, 4, 0, "bad time \"2:\", expected BAR:BEAT"},
        {"1:2:3", 120, 4, 0, "bad time \"1:2:3\", expected BAR:BEAT"},
        {"1.5:0", 120, 4, 0, "bar of \"1.5:0\" is not a whole number"},
        {"-1:0", 120, 4, 0, "negative time \"-1:0\""},
        {"1:4", 120, 4, 0, "beat of \"1:4\" must be 0 or more and below the bar's 4 beats"},
        {"1:-1", 120, 4, 0, "beat of \"1:-1\" must be 0 or more and below the bar's 4 beats"},
        {"1e308b", 120, 4, 0, "non-finite time \"1e308b\""},
    };
    for (const row& r : rows) {
        std::string path = textfile("beats.txt", std::string(r.time) + " showdis 1\n");
        timeline_t timeline;
        std::string error;
        // The tempo is the optional last argument. Calls without it can read plain seconds alone.
        bool ok = timeline_read(path, timeline, error, beats_t{r.bpm, r.beatsperbar});
        EXPECT_EQ(ok, r.error == nullptr) << r.time << ": " << error;
        if (r.error) {
            EXPECT_EQ(error, path + ":1: " + r.error);
            // A refused line leaves no track to look at.
            continue;
        }
        ASSERT_EQ(timeline.tracks.size(), 1u);
        EXPECT_DOUBLE_EQ(timeline.tracks[0].keys[0].time, r.seconds) << r.time;
    }
}

// timeline_load decides by the path alone whether it has an export, a project or a text. Each file
// holds a different value, 3, 4 or 5, so the value shows which one was read.
TEST(Tracks, LoadTellsTheFormsApart) {
    std::string dir = scratchdir("load");
    writefile(dir + "/my_demo_showdis.track", trackerfile(1, {{16, 3.0f, 0}}));
    writefile(dir + "/p.rocket",
              "<sync><tracks><track name=\"showdis\"><key row=\"16\" value=\"4\" "
              "interpolation=\"0\"/></track></tracks></sync>");
    writefile(dir + "/t.txt", "1b showdis 5\n");
    struct row {
        std::string path;
        bool bpmgiven;
        double time; // of the one key
        float value;
    };
    // At 240 bpm a beat lasts 0.25 s, the time of 1b in the text. The export and the project read
    // with bpmgiven false, as their rows always go by the source's tempo.
    const row rows[] = {
        {dir, false, 2.0, 3.0f}, // 240 bpm, 2 rows a beat: row 16 at 2 s
        {dir + "/my_demo", false, 2.0, 3.0f},
        {dir + "/p.rocket", false, 2.0, 4.0f},
        {dir + "/t.txt", true, 0.25, 5.0f},
    };
    for (const row& r : rows) {
        // The fields after the path are the bpm, the rows a beat, the beats a bar and whether the
        // bpm was given.
        timelinesource_t source{r.path, 240.0, 2.0, 4.0, r.bpmgiven};
        timeline_t timeline;
        std::string error;
        ASSERT_TRUE(timeline_load(source, timeline, error)) << r.path << ": " << error;
        ASSERT_EQ(timeline.tracks.size(), 1u) << r.path;
        EXPECT_TRUE(samekeys(timeline.tracks[0].keys, {{r.time, r.value, interp_t::step}}))
            << r.path << ": " << describe(timeline.tracks[0].keys);
    }
    // The bpm field holds 240 here too, yet beats are refused: what counts for a text is that the
    // tempo was given, not that there is a number.
    timelinesource_t nobpm{dir + "/t.txt", 240.0, 2.0, 4.0, false};
    timeline_t timeline;
    std::string error;
    EXPECT_FALSE(timeline_load(nobpm, timeline, error));
    EXPECT_EQ(error, dir + "/t.txt:1: time \"1b\" in beats needs --bpm");
}

TEST(Tracks, FileReadStopsPastItsLimit) {
    std::string path = textfile("limit.txt", "12345");
    std::string bytes, error;
    // The limit is the largest size allowed, so 5 bytes pass a limit of 5 and fail one of 4.
    EXPECT_TRUE(file_read(path, bytes, error, 5));
    EXPECT_EQ(bytes, "12345");
    EXPECT_FALSE(file_read(path, bytes, error, 4));
    EXPECT_EQ(error, path + ": larger than 4 bytes");
}

namespace {

// Moves a file's modification time on by `seconds`, so that a change shows whatever the clock's
// resolution.
void touch(const std::string& path, int seconds) {
    // Two writes can fall within one tick of the file system's clock and would then leave the same
    // time. The step is added to the time the write has just set, so callers pass growing steps,
    // 10, 20 and 30, to make each change show.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

} // namespace

// One sequence is run on each kind of path: unchanged, changed, unchanged, broken, unchanged,
// mended. A broken file must not take away the timeline in use.
TEST(Tracks, RereadOnlyWhenChangedAndKeepTheLastGoodTimeline) {
    std::string file = textfile("watched.txt", "0 showdis 1\n");
    std::string dir = scratchdir("watched");
    writefile(dir + "/d_showdis.track", trackerfile(1, {{0, 1.0f, 0}}));
    // A text file, an export's folder and a folder with its base. For the last two the file that
    // changes is not the path being watched but one found through it.
    for (const std::string& path : {file, dir, dir + "/d"}) {
        std::string changed = path == file ? file : dir + "/d_showdis.track";
        auto rewrite = [&](const std::string& bytes, int seconds) {
            writefile(changed, bytes);
            touch(changed, seconds);
        };
        // A readable file with that value at 0 s, in the form the path calls for.
        auto good = [&](float value) {
            return path == file ? "0 showdis " + std::to_string(value) + "\n"
                                : trackerfile(1, {{0, value, 0}});
        };
        // The stamp is taken before the first load, so a change made while loading would still
        // show as a change at the next reread.
        timelinewatch_t watch{timelinesource_t{path}, timeline_stamp(path)};
        timeline_t timeline;
        std::string error;
        // The -1 marks a track that gives nothing, which no step of the sequence expects. at(0)
        // throws if a reread has emptied the timeline.
        auto value = [&] {
            float v = -1.0f;
            return track_value(timeline.tracks.at(0), 0.0, frameduration, v) ? v : -1.0f;
        };
        ASSERT_TRUE(timeline_load(watch.source, timeline, error)) << error;
        EXPECT_EQ(timeline_reread(watch, timeline, error), reread_t::same) << path;
        rewrite(good(2.0f), 10);
        EXPECT_EQ(timeline_reread(watch, timeline, error), reread_t::reloaded) << path << error;
        EXPECT_EQ(value(), 2.0f) << path;
        EXPECT_EQ(timeline_reread(watch, timeline, error), reread_t::same) << path;
        // A line without a value for the text, and a single byte for the track file, too short for
        // its 4-byte count.
        rewrite(path == file ? "0 showdis\n" : std::string("\x01", 1), 20);
        EXPECT_EQ(timeline_reread(watch, timeline, error), reread_t::failed) << path;
        // The message names the file that failed, which for an export is the track file and not
        // the folder.
        EXPECT_NE(error.find(changed), std::string::npos) << error;
        EXPECT_EQ(value(), 2.0f) << "the last good timeline stays";
        // A failed reread takes the new stamp as well; otherwise the same error would come back at
        // each call until the file is mended.
        EXPECT_EQ(timeline_reread(watch, timeline, error), reread_t::same) << "reported once";
        rewrite(good(3.0f), 30);
        EXPECT_EQ(timeline_reread(watch, timeline, error), reread_t::reloaded) << path << error;
        EXPECT_EQ(value(), 3.0f) << path;
    }
}

// `make demo`'s timeline: the logo overlay off for the first half of its ten seconds, on for
// the second.
TEST(Tracks, TheDemoTimelineSwitchesTheOverlayOnHalfway) {
    timeline_t timeline;
    std::string error;
    // The path is relative, so the tests have to be run from the folder that holds data.
    ASSERT_TRUE(timeline_read("data/demo-timeline.txt", timeline, error)) << error;
    // The times just before and at 5 s pin down the switch, and the first and last show that the
    // value holds on both sides of it.
    for (auto [time, want] : {std::pair{0.0, 0}, {4.9, 0}, {5.0, 1}, {9.9, 1}}) {
        // Each time gets an empty store, so the 0 has to be what the timeline gives and not what
        // an earlier time left.
        storage_t store;
        timeline_apply(timeline, time, 1.0 / 60.0, store);
        EXPECT_EQ(store.get("showdis"), want) << "at " << time << " s";
    }
}

namespace {

// The tracks of a project, each a name and its keys.
using projecttracks_t = std::vector<std::pair<std::string, std::vector<trackerkey_t>>>;

// A project with these tracks laid out as the editor writes one.
std::string projectfile(const projecttracks_t& tracks) {
    // The names go in without escaping, so callers must pass names that hold no XML special
    // characters.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<sync rows=\"10000\">\n\t<tracks>\n";
    for (const auto& [name, keys] : tracks) {
        text += "\t\t<track name=\"" + name + "\" folded=\"0\">\n";
        for (const trackerkey_t& k : keys) {
            // Nine significant digits are enough to give back any float exactly, and the longest
            // such text fits the buffer with room to spare.
            char value[32];
            snprintf(value, sizeof value, "%.9g", k.value);
            // std::to_string has no form for a byte and takes it as an int, so type 1 is written
            // as the digit 1.
            text += "\t\t\t<key row=\"" + std::to_string(k.row) + "\" value=\"" + value +
                    "\" interpolation=\"" + std::to_string(k.type) + "\"/>\n";
        }
        text += "\t\t</track>\n";
    }
    return text + "\t</tracks>\n\t<bookmarks/>\n</sync>\n";
}

// Where a track of `a` and the one of its key in `b` first give other values, at every step from
// 0 to a second past the last key and at every key's time; "" when they never do.
std::string valuesdiffer(const timeline_t& a, const timeline_t& b) {
    // The keys must agree in order as well, since the tracks are paired by index below.
    if (keysof(a) != keysof(b)) return "other tracks";
    for (size_t t = 0; t < a.tracks.size(); ++t) {
        // The key times of both sides are looked at, as a change or a once key can fall between
        // two steps. Steps alone would pass over a key at 0.161 s that one side lacks for less
        // than a frame.
        std::vector<double> times;
        for (const timeline_t* side : {&a, &b})
            for (const keyframe_t& k : side->tracks[t].keys)
                times.push_back(k.time);
        // Worked out before the steps are added. With a last key at 4.25 s the steps run up to
        // 5.25 s, from 0 to 315. Without keys they still cover the first second.
        double last = times.empty() ? 0.0 : *std::max_element(times.begin(), times.end());
        for (int step = 0; step <= (last + 1.0) * fps; ++step)
            times.push_back(step / fps);
        for (double time : times) {
            float x = 0.0f, y = 0.0f;
            bool inx = track_value(a.tracks[t], time, frameduration, x);
            bool iny = track_value(b.tracks[t], time, frameduration, y);
            // Exact on purpose: a value through a file and back must be the same float. A track
            // that gives nothing on one side differs from one that gives 0 on the other.
            if (inx != iny || x != y)
                return a.tracks[t].key + " at " + std::to_string(time) + ": " +
                       (inx ? std::to_string(x) : "nothing") + " and " +
                       (iny ? std::to_string(y) : "nothing");
        }
    }
    return "";
}

// `timeline` written as text and read again.
timeline_t throughtext(const timeline_t& timeline) {
    // A text that doesn't read is recorded as a failure of the calling test, which then goes on
    // with whatever was read and reports that difference too.
    timeline_t read;
    std::string error;
    EXPECT_TRUE(timeline_parse(timeline_text(timeline), "text.txt", read, error)) << error;
    return read;
}

} // namespace

TEST(Tracks, TheTextOfATimelineSaysEachKeyInALineThatReadsBackExactly) {
    // The word of a line comes from the steady key before: linear, kept on the key at 0 s, is
    // written on the line at 2 s, past the once key at 1 s. The type of a last key has no line to
    // go to and is dropped, which changes no value. Numbers are written as short as they can be
    // without changing: the double nearest a third needs sixteen digits, the float 0.1 needs one.
    const struct {
        const char* what;
        timeline_t timeline;
        const char* text;
    } rows[] = {
        {"each word says how its key is reached",
         {{maketrack("k", {{0.0, 250.0f, interp_t::linear},
                           {1.0, 9.0f, interp_t::once},
                           {2.0, -1.0f, interp_t::smooth},
                           {3.0, 4.0f, interp_t::step}})}},
         "0 k 250\n1 k 9 once\n2 k -1 linear\n3 k 4 smooth\n"},
        {"the last key's interp has no key to reach",
         {{maketrack("k", {{0.5, 1.0f, interp_t::step}, {1.5, 2.0f, interp_t::ramp}})}},
         "0.5 k 1\n1.5 k 2\n"},
        {"tracks in their order, numbers in the fewest digits that are exact",
         {{maketrack("b", {{1.0 / 3.0, 0.1f, interp_t::step}}),
           maketrack("a", {{1e-5, -3e38f, interp_t::step}, {2.5, 1e-30f, interp_t::step}})}},
         "0.3333333333333333 b 0.1\n1e-05 a -3e+38\n2.5 a 1e-30\n"},
        // read as a double and rounded to a float, "7.038531e-26" is the next float up
        {"a value whose shortest form reads back as another",
         {{maketrack("v", {{0.0, 7.03853069e-26f, interp_t::step}})}},
         "0 v 7.038530691851209e-26\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(timeline_text(r.timeline), r.text);
        timeline_t read = throughtext(r.timeline);
        // The values are compared and not the keys, because the type of the last key is lost in
        // the text.
        EXPECT_EQ(valuesdiffer(r.timeline, read), "");
        // Compares each key's float itself, so that a neighbour of the right value can't slip
        // through in the middle of a movement.
        for (size_t i = 0; i < read.tracks.size(); ++i)
            for (size_t k = 0; k < read.tracks[i].keys.size(); ++k)
                EXPECT_EQ(read.tracks[i].keys[k].value, r.timeline.tracks[i].keys[k].value);
    }
}

// A timeline packed for a render's workers comes back exactly, with what its text cannot say (a
// key with white space and '#', the last key's type); bytes cut short or run on are refused,
// the timeline left as it was.
TEST(Tracks, APackedTimelineUnpacksExactlyOrNotAtAll) {
    // 0.1 + 0.2 is not the double 0.3 but the next but similar 0.30000000000000004, so a pack that
    // went through rounded text would show here.
    const timeline_t timeline{
        {maketrack("a key #1", {{0.1 + 0.2, -3e38f, interp_t::once},
                                {1.0 / 3.0, 7.03853069e-26f, interp_t::ramp}}),
         maketrack("k", {{2.0, 4.0f, interp_t::linear}})}};
    // Kept as a string because packed bytes may hold NULs; its size, not a terminator, says where
    // they end.
    const std::string packed = timeline_pack(timeline);
    timeline_t back;
    ASSERT_TRUE(timeline_unpack(packed, back));
    ASSERT_EQ(back.tracks.size(), timeline.tracks.size());
    for (size_t i = 0; i < back.tracks.size(); ++i) {
        EXPECT_EQ(back.tracks[i].key, timeline.tracks[i].key);
        EXPECT_EQ(back.tracks[i].integral, timeline.tracks[i].integral);
        EXPECT_TRUE(samekeys(back.tracks[i].keys, timeline.tracks[i].keys))
            << describe(back.tracks[i].keys);
    }
    // One byte too few, one too many, and nothing at all. The extra byte is a zero, which a reader
    // that ignored what follows would let through.
    for (const std::string& bad :
         {packed.substr(0, packed.size() - 1), packed + '\0', std::string()}) {
        // A fresh copy for each case, so that one wrongly changed by a failed unpack doesn't
        // affect the next.
        timeline_t kept = timeline;
        EXPECT_FALSE(timeline_unpack(bad, kept)) << bad.size() << " bytes";
        EXPECT_EQ(timeline_text(kept), timeline_text(timeline));
    }
}

TEST(Tracks, EveryFormThroughTheTextGivesTheSameValuesAtEveryStep) {
    // a text timeline comes back key for key
    const std::string text = "0 do.todnak 250\n2 do.todnak -1 linear\n3.5 do.todnak 100 smooth\n"
                             "0.25 partic.reset 1 once\n1 showdis 0 ramp\n1.5 showdis 1 once\n"
                             "4 showdis 2 ramp\n4.25 showdis 0.1\n";
    timeline_t fromtext;
    std::string error;
    ASSERT_TRUE(timeline_parse(text, "text.txt", fromtext, error)) << error;
    timeline_t again = throughtext(fromtext);
    ASSERT_EQ(keysof(again), keysof(fromtext));
    for (size_t i = 0; i < again.tracks.size(); ++i)
        EXPECT_TRUE(samekeys(again.tracks[i].keys, fromtext.tracks[i].keys))
            << again.tracks[i].key << ": " << describe(again.tracks[i].keys);
    EXPECT_EQ(valuesdiffer(fromtext, again), "");
    // the editor's forms, at rows that are no round number of seconds, the last key moving
    const double bpm = 140.0, rowsperbeat = 8.0;
    // Each type is used once and the last key is eased, which the text can't say and which must
    // make no difference to the values.
    const std::vector<trackerkey_t> eased = {
        {3, 0.1f, 1}, {10, -2.5f, 2}, {17, 1000.0f, 3}, {30, 3.0f, 0}, {41, 0.3f, 1}};
    // The second value is one whose shortest text reads back as another float, tested here on its
    // way from an export through text.
    const std::vector<trackerkey_t> held = {{0, 1.0f, 0}, {5, 7.03853069e-26f, 0}};
    std::string dir = scratchdir("forms-through-text");
    writefile(dir + "/e_eased.track", trackerfile(5, eased));
    writefile(dir + "/e_held.track", trackerfile(2, held));
    writefile(dir + "/p.rocket", projectfile({{"eased", eased}, {"held", held}}));
    timeline_t fromexport, fromproject;
    ASSERT_TRUE(timeline_read_tracker(dir, bpm, rowsperbeat, fromexport, error)) << error;
    ASSERT_TRUE(timeline_read_project(dir + "/p.rocket", bpm, rowsperbeat, fromproject, error))
        << error;
    // The two editor forms are compared first, so that a difference after the text can be put down
    // to the text.
    EXPECT_EQ(valuesdiffer(fromexport, fromproject), "");
    EXPECT_EQ(valuesdiffer(fromexport, throughtext(fromexport)), "");
    EXPECT_EQ(valuesdiffer(fromproject, throughtext(fromproject)), "");
}

namespace {

// The track of `key` in `timeline`.
track_t& trackin(timeline_t& timeline, const std::string& key) {
    // Returns a reference into the timeline, so an edit through it changes the timeline. It is
    // good until tracks are added or removed.
    for (track_t& track : timeline.tracks)
        if (track.key == key) return track;
    // A missing key fails the test but doesn't end it. The first track is then returned because a
    // reference is needed, and an empty timeline throws.
    ADD_FAILURE() << "no track " << key;
    return timeline.tracks.at(0);
}

// Uneven spaces, comments, a blank line and tracks out of time order: details that a rewrite from
// the model would lose, and so show whether lines were kept.
const char* const demotext = "# the demo\n"
                             "0    do.todnak  250\n"
                             "2.0  do.todnak  -1  linear   # down\n"
                             "\n"
                             "4.0  partic.reset 1 once\n"
                             "0 showdis 0\n"
                             "5 showdis 1\n";

} // namespace

TEST(Tracks, WrittenIntoItsFileATimelineKeepsEveryLineItStillSays) {
    struct row {
        const char* what;
        std::string before;
        // Changes the model between the read and the write, as an editor would.
        std::function<void(timeline_t&)> edit;
        std::string after;
        double bpm = 0; // of times in beats
    };
    // The lines after those of do.todnak, the same in the rows that edit that track. It starts
    // with the blank line.
    const std::string rest = "\n4.0  partic.reset 1 once\n0 showdis 0\n5 showdis 1\n";
    // A line belongs to a key by track and time. If both still agree, only the value or the word
    // in it changes, and its spaces and comment stay. A key at a new time loses its line, comment
    // included, and gets a new one after the last line of its track. A change of type on one key
    // shows in the word of the next key's line, as that is where the text says it. A word that has
    // no effect, such as one on a first key, is left alone.
    const row rows[] = {
        {"a value changed in its line, the rest as it was", demotext,
         [](timeline_t& t) { trackin(t, "do.todnak").keys[1].value = -0.5f; },
         "# the demo\n0    do.todnak  250\n2.0  do.todnak  -0.5  linear   # down\n" + rest},
        {"a word changed: how the key before moves to it", demotext,
         [](timeline_t& t) { trackin(t, "do.todnak").keys[0].interp = interp_t::smooth; },
         "# the demo\n0    do.todnak  250\n2.0  do.todnak  -1  smooth   # down\n" + rest},
        {"a step needs no word", demotext,
         [](timeline_t& t) { trackin(t, "do.todnak").keys[0].interp = interp_t::step; },
         "# the demo\n0    do.todnak  250\n2.0  do.todnak  -1   # down\n" + rest},
        {"a once key's value", demotext,
         [](timeline_t& t) { trackin(t, "partic.reset").keys[0].value = 2.0f; },
         "# the demo\n0    do.todnak  250\n2.0  do.todnak  -1  linear   # down\n\n"
         "4.0  partic.reset 2 once\n0 showdis 0\n5 showdis 1\n"},
        {"a key gone, and its line", demotext,
         [](timeline_t& t) { trackin(t, "showdis").keys.pop_back(); },
         "# the demo\n0    do.todnak  250\n2.0  do.todnak  -1  linear   # down\n\n"
         "4.0  partic.reset 1 once\n0 showdis 0\n"},
        {"a key added after its track's last line", demotext,
         [](timeline_t& t) {
             // Added behind the key at 2 s, as the keys of a track have to stay in time order.
             trackin(t, "do.todnak").keys.push_back({3.0, 100, interp_t::step});
         },
         "# the demo\n0    do.todnak  250\n2.0  do.todnak  -1  linear   # down\n"
         "3 do.todnak 100\n" +
             rest},
        {"a track added at the end", demotext,
         [](timeline_t& t) {
             // A track the file has no line for has no place of its own, so its lines go to the
             // end of the file. The linear of its first key shows on its second line.
             t.tracks.push_back(
                 maketrack("fade", {{1.0, 0.5f, interp_t::linear}, {2.0, 1.0f, interp_t::step}}));
         },
         demotext + std::string("1 fade 0.5\n2 fade 1 linear\n")},
        {"a key moved: a line of its own after the track's last",
         "0 showdis 0 # off\n5 showdis 1 # on\n# end\n",
         [](timeline_t& t) { trackin(t, "showdis").keys[1].time = 6.0; },
         "0 showdis 0 # off\n6 showdis 1\n# end\n"},
        {"the first key's word moves from nothing and may stay", "0 k 1 linear\n1 k 2\n",
         [](timeline_t& t) { trackin(t, "k").keys[1].value = 3.0f; }, "0 k 1 linear\n1 k 3\n"},
        {"a key before the first: the old first's word counts now", "2 k 5 linear\n",
         [](timeline_t& t) {
             // Once there is a key before it, the old first key's linear would make the value
             // glide from 1 to 5. The new key is a step, so the word has to go, although neither
             // the time nor the value of that key has changed.
             auto& keys = trackin(t, "k").keys;
             keys.insert(keys.begin(), {0.0, 1.0f, interp_t::step});
         },
         "2 k 5\n0 k 1\n"},
        {"CRLF lines, the last without its newline", "0 showdis 0\r\n5 showdis 1",
         [](timeline_t& t) {
             // The new line takes the CRLF of the others, and the last line, which had no newline,
             // gets one first so that the two don't run together.
             trackin(t, "showdis").keys.push_back({8.0, 0.0f, interp_t::step});
         },
         "0 showdis 0\r\n5 showdis 1\r\n8 showdis 0\r\n"},
        {"a byte-order mark and times in beats stay",
         "\xef\xbb\xbf"
         "0:0 showdis 0\n2:0 showdis 1 # bar 2\n",
         [](timeline_t& t) { trackin(t, "showdis").keys[1].value = 3.0f; },
         "\xef\xbb\xbf"
         "0:0 showdis 0\n2:0 showdis 3 # bar 2\n",
         120.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = textfile("written.txt", r.before);
        // The same tempo goes to the read, the write and the second read. The write has to
        // understand the times already in the file: 2:0 is 8 beats, at 120 bpm 4 s, and keeps its
        // spelling.
        beats_t beats{r.bpm, 4.0};
        timeline_t timeline;
        std::string error;
        ASSERT_TRUE(timeline_read(path, timeline, error, beats)) << error;
        r.edit(timeline);
        ASSERT_TRUE(timeline_write_text(path, timeline, beats, error)) << error;
        // Compares every byte of the file, so a space changed in a line that should have stayed
        // fails.
        EXPECT_EQ(slurp(path), r.after);
        // Exact bytes show the layout is right; reading them again shows that they mean what the
        // edited timeline means.
        timeline_t read;
        ASSERT_TRUE(timeline_read(path, read, error, beats)) << error;
        EXPECT_EQ(valuesdiffer(timeline, read), "");
    }
}

TEST(Tracks, WrittenIntoAFileThatIsNotThereATimelineIsItsText) {
    std::string path = scratchdir("new-text") + "/new.txt";
    // The ramp on the first key comes out on the second line, as in timeline_text.
    timeline_t timeline{
        {maketrack("k", {{0.0, 1.0f, interp_t::ramp}, {1.5, 2.0f, interp_t::step}})}};
    std::string error;
    ASSERT_TRUE(timeline_write_text(path, timeline, beats_t{}, error)) << error;
    EXPECT_EQ(slurp(path), "0 k 1\n1.5 k 2 ramp\n");
}

TEST(Tracks, WhatCannotBeWrittenIntoATextFileLeavesItAsItWas) {
    const std::string before = "0 k 1\n";
    struct row {
        const char* what;
        std::string file;
        timeline_t timeline;
        std::string error; // after the path
    };
    // A text line is split at white space and a '#' starts a comment, so a key with either could
    // not be read back. Two steady keys at one time are something the reader refuses. In the last
    // row the timeline is fine, but the file has to be read to find the lines to keep, and its
    // second line doesn't read.
    const row rows[] = {
        {"a key that is no one token",
         before,
         {{maketrack("a b", {{0.0, 1.0f, interp_t::step}})}},
         ": key \"a b\" cannot be written in a text timeline: it is empty or holds white space "
         "or '#'"},
        {"two keys at one time",
         before,
         {{maketrack("k", {{1.0, 1.0f, interp_t::step}, {1.0, 2.0f, interp_t::step}})}},
         ": \"k\" has two keys at 1"},
        {"a line that does not read now",
         "0 k 1\nx k 2\n",
         {{maketrack("k", {{0.0, 2.0f, interp_t::step}})}},
         ":2: bad time \"x\""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = textfile("unwritten.txt", r.file);
        std::string error;
        EXPECT_FALSE(timeline_write_text(path, r.timeline, beats_t{}, error));
        // The messages have the form of those of a read: the path, and the line where there is
        // one.
        EXPECT_EQ(error, path + r.error);
        EXPECT_EQ(slurp(path), r.file);
        // The scratch folder holds the one file and must still do so. Anything more would be a
        // partly written file left behind by the failed save.
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()),
                                fs::directory_iterator()),
                  1)
            << "nothing left beside it";
    }
}

namespace {

// A project as the editor writes one, with a comment and bookmarks: at 120 bpm and 8 rows a beat,
// showdis off at 0 and on at 5 s, do.todnak from 250 down to -1 by 2 s, cam:x without keys.
const std::string editorproject =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!-- by hand -->\n"
    "<sync rows=\"10000\">\n"
    "\t<tracks>\n"
    "\t\t<track name=\"showdis\" folded=\"0\" muted=\"0\" color=\"ff00ff00\">\n"
    "\t\t\t<key row=\"0\" value=\"0.000000\" interpolation=\"0\"/>\n"
    "\t\t\t<key row=\"80\" value=\"1.000000\" interpolation=\"0\"/>\n"
    "\t\t</track>\n"
    "\t\t<track name=\"do.todnak\" folded=\"1\">\n"
    "\t\t\t<key row=\"0\" value=\"250\" interpolation=\"1\"/>\n"
    "\t\t\t<key row=\"32\" value=\"-1\" interpolation=\"0\"/>\n"
    "\t\t</track>\n"
    "\t\t<track name=\"cam:x\"/>\n"
    "\t</tracks>\n"
    "\t<bookmarks>\n"
    "\t\t<bookmark row=\"16\"/>\n"
    "\t</bookmarks>\n"
    "</sync>\n";

// `text` with each of `changes` (what is there, what comes instead) made once.
std::string changed(std::string text,
                    const std::vector<std::pair<std::string, std::string>>& changes) {
    // The changes are made one after the other on the text as changed so far, each at the first
    // place that matches, so `was` has to be long enough to hit the right spot. A text that isn't
    // found fails the test rather than leaving the expected result silently unchanged.
    for (const auto& [was, now] : changes) {
        size_t at = text.find(was);
        EXPECT_NE(at, std::string::npos) << was;
        if (at != std::string::npos) text.replace(at, was.size(), now);
    }
    return text;
}

} // namespace

// Expected results are written as changes to the input, so anything else the writer touches, from
// the comment and the bookmarks to the attributes it has no use for, makes the comparison fail.
TEST(Project, WrittenIntoItsFileOnlyTheKeysThatChangedChange) {
    const double bpm = 120.0, rowsperbeat = 8.0; // 16 rows a second
    struct row {
        const char* what;
        std::string before;
        std::function<void(timeline_t&)> edit;
        std::string after;
    };
    // A project without any line breaks, to show that the writer adds none where the file has
    // none.
    const std::string compact = "<sync rows=\"64\"><tracks><track name=\"k\"><key row=\"4\" "
                                "value=\"2\" interpolation=\"1\"/><key row=\"12\" value=\"6\" "
                                "interpolation=\"0\"/></track></tracks></sync>";
    // A project keeps the type on the key the movement starts from, as the model does, so a
    // changed type changes that key and not the next. A new key goes in by its row with the
    // indentation of its neighbours. An empty <track/> has to be opened to take keys. In a new
    // track's name the & is escaped. There is no type for a once key, so it is written as 0, a
    // step.
    const row rows[] = {
        {"a value: that key, nothing else", editorproject,
         [](timeline_t& t) { trackin(t, "showdis").keys[1].value = 0.5f; },
         changed(editorproject,
                 {{"<key row=\"80\" value=\"1.000000\"", "<key row=\"80\" value=\"0.5\""}})},
        {"a type", editorproject,
         [](timeline_t& t) { trackin(t, "do.todnak").keys[0].interp = interp_t::smooth; },
         changed(editorproject,
                 {{"value=\"250\" interpolation=\"1\"", "value=\"250\" interpolation=\"2\""}})},
        {"a key between two, in row order", editorproject,
         [](timeline_t& t) {
             // 1 s is row 16, between the keys on rows 0 and 32.
             auto& keys = trackin(t, "do.todnak").keys;
             keys.insert(keys.begin() + 1, {1.0, 100.0f, interp_t::step});
         },
         changed(editorproject,
                 {{"\t\t\t<key row=\"32\"", "\t\t\t<key row=\"16\" value=\"100\" "
                                            "interpolation=\"0\"/>\n\t\t\t<key row=\"32\""}})},
        {"a key gone", editorproject, [](timeline_t& t) { trackin(t, "showdis").keys.pop_back(); },
         changed(editorproject,
                 {{"\t\t\t<key row=\"80\" value=\"1.000000\" interpolation=\"0\"/>\n", ""}})},
        {"keys into a track that had none", editorproject,
         [](timeline_t& t) {
             trackin(t, "cam:x").keys.push_back({0.5, 0.25f, interp_t::linear});
         },
         changed(editorproject, {{"<track name=\"cam:x\"/>",
                                  "<track name=\"cam:x\">\n\t\t\t<key row=\"8\" value=\"0.25\" "
                                  "interpolation=\"1\"/>\n\t\t</track>"}})},
        {"a track it did not have, after the last", editorproject,
         [](timeline_t& t) {
             t.tracks.push_back(maketrack("x&y", {{0.0, 1.0f, interp_t::once}}));
         },
         changed(editorproject,
                 {{"<track name=\"cam:x\"/>\n",
                   "<track name=\"cam:x\"/>\n\t\t<track name=\"x&amp;y\">\n\t\t\t<key row=\"0\" "
                   "value=\"1\" interpolation=\"0\"/>\n\t\t</track>\n"}})},
        {"all on one line, as another program writes it", compact,
         [](timeline_t& t) {
             // One edit to a track that is there and one new track without keys, which is written
             // as a closed element.
             trackin(t, "k").keys[1].value = 7.0f;
             t.tracks.push_back(maketrack("n", {}));
         },
         changed(compact, {{"value=\"6\"", "value=\"7\""},
                           {"</track></tracks>", "</track><track name=\"n\"/></tracks>"}})},
        {"a <tracks> where there was none",
         "<?xml version=\"1.0\"?>\n<sync rows=\"64\">\n</sync>\n",
         [](timeline_t& t) {
             t.tracks.push_back(maketrack("k", {{0.0, 1.0f, interp_t::step}}));
         },
         "<?xml version=\"1.0\"?>\n<sync rows=\"64\">\n\t<tracks>\n\t\t<track "
         "name=\"k\">\n\t\t\t<key row=\"0\" value=\"1\" "
         "interpolation=\"0\"/>\n\t\t</track>\n\t</tracks>\n</sync>\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = textfile("written.rocket", r.before);
        timeline_t timeline;
        std::string error;
        ASSERT_TRUE(timeline_read_project(path, bpm, rowsperbeat, timeline, error)) << error;
        r.edit(timeline);
        ASSERT_TRUE(timeline_write_project(path, timeline, bpm, rowsperbeat, error)) << error;
        EXPECT_EQ(slurp(path), r.after);
        timeline_t read;
        ASSERT_TRUE(timeline_read_project(path, bpm, rowsperbeat, read, error)) << error;
        // The file could only hold once keys as steps, so the edited timeline is brought to the
        // same before the values are compared. It is changed in place, which is fine as it isn't
        // used again.
        for (track_t& track : timeline.tracks)
            for (keyframe_t& k : track.keys)
                if (k.interp == interp_t::once) k.interp = interp_t::step;
        EXPECT_EQ(valuesdiffer(timeline, read), "") << "a once key as a step key";
    }
    // a project that is not there is made
    std::string path = scratchdir("new-project") + "/new.rocket";
    timeline_t one{{maketrack("k", {{0.0, 1.0f, interp_t::step}})}};
    std::string error;
    ASSERT_TRUE(timeline_write_project(path, one, bpm, rowsperbeat, error)) << error;
    EXPECT_EQ(slurp(path),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<sync>\n\t<tracks>\n\t\t<track "
              "name=\"k\">\n\t\t\t<key row=\"0\" value=\"1\" "
              "interpolation=\"0\"/>\n\t\t</track>\n\t</tracks>\n</sync>\n");
}

TEST(Project, KeysThatCannotBeWrittenLeaveTheProjectAndTheExportAsTheyWere) {
    const double bpm = 120.0, rowsperbeat = 8.0; // 16 rows a second
    struct row {
        const char* what;
        std::string project;
        timeline_t timeline;
        std::string error; // after the project's path, or the track file's
    };
    // The smallest project with a limit on its rows, the last of which is 63.
    const std::string small = "<sync rows=\"64\"><tracks/></sync>";
    // Times go to the nearest row: 1.01 s * 16 = 16.16 falls on row 16, where 1 s already is. 2e8
    // s * 16 is 3.2e9, above the largest row a signed 32-bit int can hold.
    const row rows[] = {
        {"two keys on one row",
         small,
         {{maketrack("k", {{1.0, 1.0f, interp_t::step}, {1.01, 2.0f, interp_t::step}})}},
         ": \"k\": the keys at 1 s and 1.01 s fall on one row, 16"},
        {"a row outside a file's",
         small,
         {{maketrack("k", {{2e8, 1.0f, interp_t::step}})}},
         ": \"k\": a key at 200000000 s lies outside rows 0 to 2147483647"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string dir = scratchdir("unwritten-project");
        writefile(dir + "/p.rocket", r.project);
        std::string error;
        EXPECT_FALSE(
            timeline_write_project(dir + "/p.rocket", r.timeline, bpm, rowsperbeat, error));
        EXPECT_EQ(error, dir + "/p.rocket" + r.error);
        EXPECT_EQ(slurp(dir + "/p.rocket"), r.project);
        // A sound track is put in front of the bad one. The writer comes to it first, so a file
        // for it in the folder would mean that writing began before all the keys were checked.
        timeline_t both = r.timeline;
        both.tracks.insert(both.tracks.begin(), maketrack("a", {{0.0, 1.0f, interp_t::step}}));
        EXPECT_FALSE(timeline_write_tracker(dir + "/e", both, bpm, rowsperbeat, error));
        // The same fault is reported under the track file that would have held the key, not under
        // the base.
        EXPECT_EQ(error, dir + "/e_k.track" + r.error);
        EXPECT_FALSE(fs::exists(dir + "/e_a.track")) << "no track written";
    }
    // past the project's rows, or XML that no longer reads
    const std::pair<std::string, std::string> projects[] = {
        {small, ": \"k\": a key at row 64, past the project's 64 rows"},
        {"<sync><tracks>", ":1: not well-formed XML (XML_ERROR_MISMATCHED_ELEMENT)"},
    };
    for (const auto& [project, message] : projects) {
        std::string path = textfile("unwritten.rocket", project);
        timeline_t late{{maketrack("k", {{4.0, 1.0f, interp_t::step}})}};
        std::string error;
        EXPECT_FALSE(timeline_write_project(path, late, bpm, rowsperbeat, error));
        EXPECT_EQ(error, path + message);
        EXPECT_EQ(slurp(path), project);
    }
}

namespace {

// One timeline in each form, in the files of a fresh folder (showdis off, on at 5 s; at 120 bpm
// and 8 rows a beat): the source that names it, and its files. A save of an edit to showdis
// changes the first file only; a save that fails none.
struct saved_t {
    const char* form;
    // Names just a path, so the tempo is the one timelinesource_t has by default.
    timelinesource_t source;
    std::vector<std::string> files; // the first the one the edit of showdis goes into
    // For an export this is a track file, since the path of its folder alone would not tell which
    // file could not be written.
    std::string named;              // in the message of a save that fails
};

// The three forms say the same, so a test can make one edit and expect the same values from each.
// At 16 rows a second, row 80 of the project and the export is the 5 s of the text.
std::vector<saved_t> savedforms(const std::string& dir) {
    writefile(dir + "/t.txt", "# overlay\n0 showdis 0\n5 showdis 1 # on\n\n0 do.todnak 250\n");
    writefile(dir + "/p.rocket", editorproject);
    fs::create_directories(dir + "/sync");
    writefile(dir + "/sync/my_demo_showdis.track", trackerfile(2, {{0, 0.0f, 0}, {80, 1.0f, 0}}));
    writefile(dir + "/sync/my_demo_do.todnak.track", trackerfile(1, {{0, 250.0f, 1}}));
    // A file that is no track, to check that saving an export leaves its neighbours alone.
    writefile(dir + "/sync/notes.txt", "not a track");
    // Track files are taken in name order, so do.todnak comes before showdis and is the first that
    // a failing save comes upon.
    return {
        {"text", {dir + "/t.txt"}, {dir + "/t.txt"}, dir + "/t.txt"},
        {"project", {dir + "/p.rocket"}, {dir + "/p.rocket"}, dir + "/p.rocket"},
        {"export",
         {dir + "/sync"},
         {dir + "/sync/my_demo_showdis.track", dir + "/sync/my_demo_do.todnak.track",
          dir + "/sync/notes.txt"},
         dir + "/sync/my_demo_do.todnak.track"}, // the first track
    };
}

// Folders made read-only while it lives, to a process that may write anywhere too (each mounted
// read-only on itself); `held` says whether they are.
struct readonly_t {
    // Outer folders have to come before those inside them: they are mounted in this order and
    // unmounted in reverse.
    std::vector<std::string> folders;
    bool mounted = false, held = false;

    explicit readonly_t(std::vector<std::string> read) : folders(std::move(read)) {
        // Read and execute stay, as without execute the files inside couldn't be reached and the
        // loads would fail instead of the saves.
        for (const std::string& folder : folders)
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        // A process run as root may write whatever the permissions say, and access() tells so. The
        // mounts are tried only then, as they need that privilege.
        if (access(folders[0].c_str(), W_OK) == 0)
            for (const std::string& folder : folders) {
                // A read-only mount stops root too. The folder is first bound onto itself so that
                // the second command can turn that mount alone read-only and not the whole file
                // system. The paths stand in single quotes, so they must not hold one.
                std::string mount = "mount --bind '" + folder + "' '" + folder +
                                    "' && mount -o remount,ro,bind '" + folder + "' 2>&1";
                // shell() stands on the left of the ||, so it runs for each folder even after one
                // has been mounted. One success is enough for the destructor to have something to
                // unmount.
                mounted = shell(mount + " && echo ok") == "ok\n" || mounted;
            }
        // Asks what really holds rather than trusting the commands, as mounts may be forbidden,
        // for example in a container. A test should skip itself if this is false.
        held = access(folders[0].c_str(), W_OK) != 0;
    }
    ~readonly_t() {
        // Inner folders first, as a mount with another one inside it is busy. This has to come
        // before the permissions, which can't be changed on a read-only mount.
        for (auto folder = folders.rbegin(); mounted && folder != folders.rend(); ++folder)
            shell("umount '" + *folder + "' 2>&1");
        // Gives the owner all rights again, so that the scratch folders can be emptied or removed
        // later.
        for (const std::string& folder : folders)
            fs::permissions(folder, fs::perms::owner_all);
    }
};

// The names in `dir`.
std::vector<std::string> namesin(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(Tracks, SaveWritesEachFormBackWhereItWasRead) {
    std::string dir = scratchdir("saved");
    for (const saved_t& s : savedforms(dir)) {
        SCOPED_TRACE(s.form);
        // The contents before the save, to show which files it leaves alone.
        std::vector<std::string> before;
        for (const std::string& file : s.files)
            before.push_back(slurp(file));
        timeline_t timeline;
        std::string error;
        ASSERT_TRUE(timeline_load(s.source, timeline, error)) << error;
        // showdis on at 5 s goes to 0.5, reached linearly from 0
        trackin(timeline, "showdis").keys[0].interp = interp_t::linear;
        // The movement to this key is set on the key before, so the edit touches both keys of the
        // track.
        trackin(timeline, "showdis").keys[1].value = 0.5f;
        ASSERT_TRUE(timeline_save(s.source, timeline, error)) << error;
        timeline_t read;
        ASSERT_TRUE(timeline_load(s.source, read, error)) << error;
        EXPECT_EQ(valuesdiffer(timeline, read), "");
        float value = 0.0f;
        // Halfway from 0 at 0 s to 0.5 at 5 s the linear value is 0.25. This checks the saved
        // movement by a number of its own and not just against the timeline that was saved.
        ASSERT_TRUE(track_value(trackin(read, "showdis"), 2.5, frameduration, value));
        EXPECT_EQ(value, 0.25f);
        // Starts at 1, as the first file is the one that the edit goes into.
        for (size_t i = 1; i < s.files.size(); ++i)
            EXPECT_EQ(slurp(s.files[i]), before[i]) << s.files[i];
    }
    // The same edit looks different in each form. The text says linear on the line at 5 s, before
    // its comment, while the project and the track file below set type 1 on the key at row 0.
    EXPECT_EQ(slurp(dir + "/t.txt"),
              "# overlay\n0 showdis 0\n5 showdis 0.5 linear # on\n\n0 do.todnak 250\n");
    // Changing the type of the first key writes its value anew as well, so 0.000000 becomes 0. The
    // second key keeps its type and changes just its value.
    EXPECT_EQ(slurp(dir + "/p.rocket"),
              changed(editorproject,
                      {{"<key row=\"0\" value=\"0.000000\" interpolation=\"0\"/>",
                        "<key row=\"0\" value=\"0\" interpolation=\"1\"/>"},
                       {"<key row=\"80\" value=\"1.000000\"", "<key row=\"80\" value=\"0.5\""}}));
    EXPECT_EQ(slurp(dir + "/sync/my_demo_showdis.track"),
              trackerfile(2, {{0, 0.0f, 1}, {80, 0.5f, 0}}));
}

// A saved timeline keeps the form it was read in, whatever its files have become since; an
// export whose last track file is a link is refused before any other track file is replaced.
TEST(Tracks, ASaveKeepsItsFormAndReplacesAllOrNothing) {
    std::string dir = scratchdir("formkept");
    std::vector<saved_t> forms = savedforms(dir);
    timeline_t timeline;
    std::string error;
    // The form is noted while the files are still there. Once the text is removed, its path would
    // no longer tell what it was.
    for (saved_t& s : forms)
        s.source.form = timeline_form(s.source.path);
    ASSERT_TRUE(timeline_load(forms[0].source, timeline, error)) << error;
    fs::remove(dir + "/t.txt");
    ASSERT_TRUE(timeline_save(forms[0].source, timeline, error)) << error;
    // With the file gone there are no lines to keep, so the comment and the blank line are lost
    // and the result is the plain text of the timeline.
    EXPECT_EQ(slurp(dir + "/t.txt"), "0 showdis 0\n5 showdis 1\n0 do.todnak 250\n");
    // The save must put the file in place and leave no temporary one next to it.
    EXPECT_EQ(namesin(dir), (std::vector<std::string>{"p.rocket", "sync", "t.txt"}));

    const saved_t& exported = forms[2];
    ASSERT_TRUE(timeline_load(exported.source, timeline, error)) << error;
    const std::string first = dir + "/sync/my_demo_do.todnak.track",
                      linked = dir + "/sync/my_demo_showdis.track";
    // The contents of the file that comes first in the save, and the one the edit below is for.
    const std::string before = slurp(first);
    fs::remove(linked);
    // The link leads to a file that exists and can be written, so the refusal has to come from its
    // being a link.
    fs::create_symlink(dir + "/t.txt", linked);
    // Without a change to the first file, its being the same afterwards would prove nothing.
    trackin(timeline, "do.todnak").keys[0].value = 10.0f;
    EXPECT_FALSE(timeline_save(exported.source, timeline, error));
    EXPECT_NE(error.find(linked), std::string::npos) << error;
    EXPECT_EQ(slurp(first), before) << "a track file replaced by a save that failed";
    EXPECT_EQ(namesin(dir + "/sync"), (std::vector<std::string>{
                                          "my_demo_do.todnak.track", "my_demo_showdis.track",
                                          "notes.txt"}))
        << "nothing left beside them";
}

TEST(Tracks, ASaveThatFailsLeavesEveryFileAsItWas) {
    std::string dir = scratchdir("unsaved");
    std::vector<saved_t> forms = savedforms(dir);
    // Made after the files, which could not be written otherwise. It lives to the end of the test,
    // so the folders are writable again even if an assertion or the skip ends the test early.
    readonly_t readonly({dir, dir + "/sync"});
    if (!readonly.held) GTEST_SKIP() << "no folder here is read-only to this process";
    for (const saved_t& s : forms) {
        SCOPED_TRACE(s.form);
        std::vector<std::string> before;
        for (const std::string& file : s.files)
            before.push_back(slurp(file));
        // Listed before the save and compared after it, since a failed save may not leave a
        // temporary file either.
        std::vector<std::string> names = namesin(fs::path(s.files[0]).parent_path());
        timeline_t timeline;
        std::string error;
        ASSERT_TRUE(timeline_load(s.source, timeline, error)) << error;
        trackin(timeline, "showdis").keys[1].value = 0.5f;
        // Loading works in a read-only folder, so this is the first step that can fail, and it
        // must do so without touching a file.
        EXPECT_FALSE(timeline_save(s.source, timeline, error));
        EXPECT_NE(error.find(s.named), std::string::npos) << error;
        // The message is to be shown as one line, so the system's reason must not bring a line
        // break into it.
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
        // Includes the first file, the one the edit was meant for.
        for (size_t i = 0; i < s.files.size(); ++i)
            EXPECT_EQ(slurp(s.files[i]), before[i]) << s.files[i];
        EXPECT_EQ(namesin(fs::path(s.files[0]).parent_path()), names) << "nothing left beside it";
    }
}
