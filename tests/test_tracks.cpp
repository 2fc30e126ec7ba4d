#include "fxhost/fxhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>

namespace {

namespace fs = std::filesystem;

const double fps = 60.0;
const double frameduration = 1.0 / fps;
const char* const lineform = "TIME KEY VALUE [step|linear|smooth|ramp|once]";

void writefile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string textfile(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + name;
    writefile(path, text);
    return path;
}

// An empty folder of the temporary directory.
std::string freshdir(const std::string& name) {
    std::string dir = ::testing::TempDir() + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

struct trackerkey_t {
    int32_t row;
    float value;
    uint8_t type;
};

void putle32(std::string& bytes, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(x >> (8 * i) & 0xff));
}

// A track file of the sync tracker's export with that key count and those keys.
std::string trackerfile(int32_t count, const std::vector<trackerkey_t>& keys) {
    std::string bytes;
    putle32(bytes, static_cast<uint32_t>(count));
    for (const trackerkey_t& k : keys) {
        putle32(bytes, static_cast<uint32_t>(k.row));
        uint32_t bits = 0;
        std::memcpy(&bits, &k.value, sizeof bits);
        putle32(bytes, bits);
        bytes.push_back(static_cast<char>(k.type));
    }
    return bytes;
}

std::string describe(const std::vector<keyframe_t>& keys) {
    std::string s;
    for (const keyframe_t& k : keys)
        s += std::to_string(k.time) + ":" + std::to_string(k.value) + ":" +
             std::to_string(static_cast<int>(k.interp)) + " ";
    return s;
}

bool samekeys(const std::vector<keyframe_t>& a, const std::vector<keyframe_t>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].time != b[i].time || a[i].value != b[i].value || a[i].interp != b[i].interp)
            return false;
    return true;
}

track_t maketrack(const std::string& key, std::vector<keyframe_t> keys) {
    track_t track{key, std::move(keys), false};
    track.integral = track_integral(track);
    return track;
}

} // namespace

TEST(Tracks, InterpolationAtAndBetweenKeys) {
    const double times[] = {0.0, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0};
    struct row {
        interp_t interp;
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
        track_t track = maketrack("k", {{1.0, 2.0f, r.interp}, {3.0, 6.0f, interp_t::step}});
        for (size_t i = 0; i < std::size(times); ++i) {
            float value = -1.0f;
            ASSERT_TRUE(track_value(track, times[i], frameduration, value));
            EXPECT_FLOAT_EQ(value, r.values[i])
                << "interpolation " << static_cast<int>(r.interp) << " at " << times[i];
        }
    }
}

TEST(Tracks, OnceKeyGivesItsValueOnlyInTheFrameThatHoldsIt) {
    struct row {
        double start, fps, keytime;
        int frame; // the one frame that gets the key
    };
    const row rows[] = {
        {0.0, 60.0, 0.5, 30},  // at a frame's start
        {0.0, 60.0, 0.51, 30}, // inside a frame
        {0.1, 60.0, 0.3, 12},  // 0.1 + 12 / 60 rounds to just above 0.3
        {0.0, 24.0, 0.25, 6},
    };
    for (const row& r : rows) {
        timeline_t timeline{{maketrack("partic.reset", {{r.keytime, 1.0f, interp_t::once}}),
                             maketrack("showdis", {{0.0, 3.0f, interp_t::step},
                                                   {r.keytime, 7.0f, interp_t::once}})}};
        std::vector<int> resets, shows;
        for (int frame = 0; frame < 3 * r.frame; ++frame) {
            storage_t store;
            store.set("partic.reset", 0);
            timeline_apply(timeline, r.start + frame / r.fps, 1.0 / r.fps, store);
            if (store.get("partic.reset") != 0) resets.push_back(frame);
            if (store.get("showdis") != 3) shows.push_back(frame);
        }
        EXPECT_EQ(resets, std::vector<int>{r.frame}) << "key at " << r.keytime;
        EXPECT_EQ(shows, std::vector<int>{r.frame}) << "key at " << r.keytime;
    }
    // a track of once keys only sets nothing outside their frames
    float value = 0.0f;
    track_t onceonly = maketrack("partic.reset", {{0.5, 1.0f, interp_t::once}});
    EXPECT_FALSE(track_value(onceonly, 29 / fps, frameduration, value));
    EXPECT_FALSE(track_value(onceonly, 31 / fps, frameduration, value));
}

TEST(Tracks, ReadsCommentsDefaultsAndKeysInAnyOrder) {
    std::string path = textfile("timeline.txt", "# a timeline\n"
                                                "2 showdis 1   # trailing comment\n"
                                                "0.5 effutime 0 linear\n"
                                                "\n"
                                                "   \t\n"
                                                "0 showdis 0\n"
                                                "1.5\tdo.todnak 300 smooth\r\n"
                                                "4.5 effutime 4\n"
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
    const expected tracks[] = {
        {"showdis",
         {{0.0, 0.0f, interp_t::step}, {2.0, 1.0f, interp_t::step}, {2.0, 5.0f, interp_t::once}},
         true},
        {"effutime", {{0.5, 0.0f, interp_t::linear}, {4.5, 4.0f, interp_t::step}}, false},
        {"do.todnak", {{1.5, 300.0f, interp_t::smooth}}, true},
        {"partic.reset", {{0.25, 1.0f, interp_t::once}}, true},
    };
    ASSERT_EQ(timeline.tracks.size(), std::size(tracks));
    for (size_t i = 0; i < std::size(tracks); ++i) {
        const track_t& got = timeline.tracks[i];
        EXPECT_EQ(got.key, tracks[i].key);
        EXPECT_TRUE(samekeys(got.keys, tracks[i].keys)) << got.key << ": " << describe(got.keys);
        EXPECT_EQ(got.integral, tracks[i].integral) << got.key;
    }
}

TEST(Tracks, BadLinesNameFileAndLine) {
    struct row {
        const char* text;
        std::string error; // after the path
    };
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
    };
    for (const row& r : rows) {
        std::string path = textfile("bad.txt", r.text);
        timeline_t timeline;
        std::string error;
        EXPECT_FALSE(timeline_read(path, timeline, error)) << r.text;
        EXPECT_EQ(error, path + r.error);
    }
}

TEST(Tracks, UnreadableFileIsNamed) {
    struct row {
        std::string path;
        const char* reason;
    };
    const row rows[] = {
        {::testing::TempDir() + "no-such-timeline.txt", "No such file or directory"},
        {freshdir("a-folder"), "Is a directory"},
    };
    for (const row& r : rows) {
        timeline_t timeline;
        std::string error;
        EXPECT_FALSE(timeline_read(r.path, timeline, error));
        EXPECT_EQ(error, r.path + ": cannot read: " + r.reason);
    }
}

TEST(Tracks, IntegralOnlyWhenEveryValueIsWhole) {
    struct row {
        const char* what;
        std::vector<keyframe_t> keys;
        bool integral;
    };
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
    for (const row& r : rows)
        EXPECT_EQ(track_integral(track_t{"k", r.keys, false}), r.integral) << r.what;
}

TEST(Tracks, ApplySetsIntsForIntegralTracksAndFloatsOtherwise) {
    std::string path = textfile("apply.txt", "0 showdis 1\n"
                                             "0 do.todnak 0.5\n"
                                             "0 fade 0 linear\n"
                                             "1 fade 1\n"
                                             "0 effutime 0 linear\n"
                                             "10 effutime 20\n");
    timeline_t timeline;
    std::string error;
    ASSERT_TRUE(timeline_read(path, timeline, error)) << error;
    storage_t store;
    store.set("effutime", 0.25f);
    store.set("do.todnak", 200);
    timeline_apply(timeline, 0.25, frameduration, store);
    EXPECT_EQ(store.get("showdis"), 1);
    EXPECT_EQ(store.getf("do.todnak"), 0.5f);
    EXPECT_EQ(store.getf("fade"), 0.25f) << "whole keys, but eased between them";
    EXPECT_EQ(store.getf("effutime"), 0.5f) << "the effutime track remaps time";
}

TEST(Tracker, ReadsEveryTypeWithRowsAsSeconds) {
    const double bpm = 120.0, rowsperbeat = 8.0; // 16 rows a second
    struct row {
        const char* file;
        const char* key;
        uint8_t type;
        interp_t interp;
    };
    const row rows[] = {
        {"sync_a_step.track", "a_step", 0, interp_t::step},
        {"sync_b.linear.track", "b.linear", 1, interp_t::linear},
        {"sync_c.smooth.track", "c.smooth", 2, interp_t::smooth},
        {"sync_d.ramp.track", "d.ramp", 3, interp_t::ramp},
    };
    std::string dir = freshdir("tracker-export");
    for (const row& r : rows)
        writefile(dir + "/" + r.file, trackerfile(2, {{8, 1.5f, r.type}, {32, -3.0f, 0}}));
    writefile(dir + "/notes.txt", "not a track");
    timeline_t timeline;
    std::string error;
    ASSERT_TRUE(timeline_read_tracker(dir, bpm, rowsperbeat, timeline, error)) << error;
    ASSERT_EQ(timeline.tracks.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const track_t& got = timeline.tracks[i];
        EXPECT_EQ(got.key, rows[i].key);
        EXPECT_TRUE(samekeys(got.keys, {{0.5, 1.5f, rows[i].interp}, {2.0, -3.0f, interp_t::step}}))
            << got.key << ": " << describe(got.keys);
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
        const char* failing; // the file named, none for the folder
        std::string error;   // after the name
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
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
        {{{"a_k.track", trackerfile(0, {})}, {"b_k.track", trackerfile(0, {})}},
         "b_k.track",
         "key \"k\" is also in DIR/a_k.track"},
        {{{"readme.txt", "no tracks here"}}, nullptr, "no .track files"},
    };
    for (const row& r : rows) {
        std::string dir = freshdir("bad-export");
        for (const file_t& f : r.files)
            writefile(dir + "/" + f.name, f.bytes);
        std::string expected = (r.failing ? dir + "/" + r.failing : dir) + ": " + r.error;
        if (size_t at = expected.find("DIR"); at != std::string::npos) expected.replace(at, 3, dir);
        timeline_t timeline;
        std::string error;
        EXPECT_FALSE(timeline_read_tracker(dir, 120.0, 8.0, timeline, error)) << expected;
        EXPECT_EQ(error, expected);
    }
}
