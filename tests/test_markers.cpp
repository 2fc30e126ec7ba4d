// The timeline's markers: their line in a text timeline, read and written back, passed over as a
// comment by a reader that knows no markers; kept in the file's other lines, said where a form
// has no place for them; added and found before and after a time.
#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

timeline_t parsed(const std::string& text, const beats_t& beats = beats_t{}) {
    timeline_t timeline;
    std::string error;
    EXPECT_TRUE(timeline_parse(text, "t.txt", timeline, error, beats)) << error;
    return timeline;
}

std::string markersof(const timeline_t& timeline) {
    std::string s;
    for (const marker_t& m : timeline.markers)
        s += track_timetext(m.time) + "=" + m.name + ";";
    return s;
}

// What a reader that knows no markers makes of `text`: each line up to its '#' alone.
std::string uncommented(const std::string& text) {
    std::string out, line;
    std::istringstream lines(text);
    while (std::getline(lines, line))
        out += line.substr(0, line.find('#')) + "\n";
    return out;
}

const char* const marked = "#marker 0 intro\n"
                           "0 showdis 0\n"
                           "  #marker   8  the drop  \n"
                           "# marker 9 not one: a comment\n"
                           "#markers 10 not one either\n"
                           "#marker 4b\n"
                           "8 showdis 1 # on\n";

} // namespace

TEST(Markers, ReadFromTheirLinesInTimeOrderTheRestOfTheLineTheirName) {
    timeline_t t = parsed(marked, beats_t{120, 4});
    EXPECT_EQ(markersof(t), "0=intro;2=;8=the drop;");
    ASSERT_EQ(t.tracks.size(), 1u);
    EXPECT_EQ(t.tracks[0].keys.size(), 2u);
}

TEST(Markers, BadMarkerLinesNameFileAndLine) {
    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {"#marker\n", "t.txt:1: expected #marker TIME NAME, got \"#marker\""},
        {"0 showdis 0\n#marker   \n", "t.txt:2: expected #marker TIME NAME"},
        {"#marker soon intro\n", "t.txt:1: bad time \"soon\""},
        {"#marker -1 before\n", "t.txt:1: negative time \"-1\""},
        {"#marker 4b beat\n", "t.txt:1: time \"4b\" in beats needs --bpm"},
    };
    for (const auto& row : rows) {
        timeline_t timeline;
        std::string error;
        EXPECT_FALSE(timeline_parse(row.text, "t.txt", timeline, error)) << row.text;
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    }
}

// A reader that knows no markers sees their lines as comments: the same keys, and no line it
// would refuse; one that knows them reads back what was written.
TEST(Markers, TheirTextReadsBackAndAnOlderReaderPassesOverIt) {
    timeline_t t = parsed("0 showdis 0\n5 showdis 1\n0 do.todnak 200\n");
    marker_add(t, 12.25, "bridge");
    marker_add(t, 1.0 / 3.0, "odd time, a # and \"quotes\"");
    marker_add(t, 0, "");
    std::string text = timeline_text(t);
    EXPECT_EQ(text.rfind("#marker 0\n#marker 0.3333333333333333 odd time", 0), 0u) << text;
    timeline_t back = parsed(text);
    EXPECT_EQ(markersof(back), markersof(t));
    EXPECT_EQ(timeline_text(back), text);
    timeline_t older = parsed(uncommented(text));
    EXPECT_TRUE(older.markers.empty());
    EXPECT_EQ(timeline_text(older),
              timeline_text(parsed("0 showdis 0\n5 showdis 1\n0 do.todnak 200\n")));
}

// Written into its file, a marker's line stays while the timeline has it (its time in beats as
// it was written), goes when it does not; new ones follow the last marker's line, or end the
// file.
TEST(Markers, WrittenIntoTheirFileTheLinesOfMarkersKeptStay) {
    const struct {
        const char* what;
        std::string before;
        std::function<void(timeline_t&)> edit;
        std::string after;
    } rows[] = {
        {"kept as written", marked, [](timeline_t&) {}, marked},
        {"one renamed: its line replaced after the last marker's", marked,
         [](timeline_t& t) { marker_add(t, 8, "drop"); },
         "#marker 0 intro\n0 showdis 0\n# marker 9 not one: a comment\n"
         "#markers 10 not one either\n#marker 4b\n#marker 8 drop\n8 showdis 1 # on\n"},
        {"one gone", marked, [](timeline_t& t) { t.markers.erase(t.markers.begin()); },
         "0 showdis 0\n  #marker   8  the drop  \n# marker 9 not one: a comment\n"
         "#markers 10 not one either\n#marker 4b\n8 showdis 1 # on\n"},
        {"the first into a file of none: at its end", "0 showdis 0\n",
         [](timeline_t& t) { marker_add(t, 3, "three"); }, "0 showdis 0\n#marker 3 three\n"},
    };
    std::string dir = scratchdir("markers");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string path = dir + "/t.txt";
        std::ofstream(path, std::ios::binary) << row.before;
        timeline_t t = parsed(row.before, beats_t{120, 4});
        row.edit(t);
        std::string error;
        ASSERT_TRUE(timeline_write_text(path, t, beats_t{120, 4}, error)) << error;
        EXPECT_EQ(slurp(path), row.after);
        timeline_t back;
        ASSERT_TRUE(timeline_read(path, back, error, beats_t{120, 4})) << error;
        EXPECT_EQ(markersof(back), markersof(t));
    }
}

// A name no line can hold back is refused, the file as it was; marker_add makes any name one
// that a line holds.
TEST(Markers, ANameALineCannotHoldIsRefusedAndMarkerAddMakesOneItCan) {
    std::string dir = scratchdir("markernames");
    std::string path = dir + "/t.txt";
    std::ofstream(path, std::ios::binary) << "0 showdis 0\n";
    for (const char* name : {"two\nlines", " lead", "trail\t"}) {
        timeline_t t = parsed("0 showdis 0\n");
        t.markers.push_back(marker_t{1, name});
        std::string error;
        EXPECT_FALSE(timeline_write_text(path, t, beats_t{}, error));
        EXPECT_NE(error.find("cannot be written in a text timeline"), std::string::npos) << error;
        EXPECT_EQ(slurp(path), "0 showdis 0\n");
        timeline_t added = parsed("0 showdis 0\n");
        marker_add(added, 1, name);
        ASSERT_TRUE(timeline_write_text(path, added, beats_t{}, error)) << error;
        timeline_t back;
        ASSERT_TRUE(timeline_read(path, back, error)) << error;
        EXPECT_EQ(markersof(back), markersof(added));
        std::ofstream(path, std::ios::binary) << "0 showdis 0\n";
    }
}

// Added in time order, one at a time a marker renames it; found at least a margin before or after
// a time, so that a jump from a marker moves on to the next.
TEST(Markers, AddedInTimeOrderAndFoundBeforeAndAfterATime) {
    timeline_t t;
    EXPECT_EQ(marker_add(t, 8, "b"), 0u);
    EXPECT_EQ(marker_add(t, 2, "a"), 0u);
    EXPECT_EQ(marker_add(t, 16, "c"), 2u);
    EXPECT_EQ(marker_add(t, 8, "B"), 1u);
    EXPECT_EQ(marker_add(t, -1, "start"), 0u);
    EXPECT_EQ(markersof(t), "0=start;2=a;8=B;16=c;");
    const double half = 0.5 / 60;
    const struct {
        double time;
        int64_t before, after;
    } rows[] = {
        {0, -1, 1}, {1, 0, 1}, {2, 0, 2}, {2 + half / 2, 0, 2}, {5, 1, 2}, {8, 1, 3}, {20, 3, -1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(marker_before(t, row.time, half), row.before) << row.time;
        EXPECT_EQ(marker_after(t, row.time, half), row.after) << row.time;
    }
    EXPECT_EQ(marker_before(timeline_t{}, 5, half), -1);
    EXPECT_EQ(marker_after(timeline_t{}, 5, half), -1);
}

// Saved as text the markers are kept; into a project or an export, which have no place for
// them, a line says they are not.
TEST(Markers, ASaveSaysWhereTheyAreNotKept) {
    std::string dir = scratchdir("markersaves");
    timeline_t t = parsed("0 showdis 0\n5 showdis 1\n");
    const struct {
        const char* form;
        std::string path;
        const char* said;
    } rows[] = {
        {"text", dir + "/t.txt", ""},
        {"project", dir + "/p.rocket",
         "2 markers not saved: the editor's project has no place for them"},
        {"export", dir + "/sync/base",
         "2 markers not saved: a tracker export has no place for them"},
    };
    std::filesystem::create_directories(dir + "/sync");
    std::ofstream(dir + "/t.txt") << "0 showdis 0\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.form);
        timelinesource_t source{row.path};
        EXPECT_EQ(timeline_unsaved(source, t), "");
        timeline_t withmarkers = t;
        marker_add(withmarkers, 1, "one");
        marker_add(withmarkers, 2, "two");
        std::string said = timeline_unsaved(source, withmarkers);
        EXPECT_EQ(said.rfind(row.said, 0), 0u) << said;
        EXPECT_EQ(said.empty(), std::string(row.said).empty()) << said;
    }
}
