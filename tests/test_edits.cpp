// Edits of the timeline as the window makes them, without one: a key set near another, undo and
// redo around a new edit, how a value reaches a key in the timeline and in the text it is saved
// as, and the checkpoints an edit leaves.
#include "fxhost/panel/panel.h"
#include "tests/tests.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double rate = 60.0;

timeline_t parsed(const std::string& text) {
    timeline_t timeline;
    std::string error;
    EXPECT_TRUE(timeline_parse(text, "t.txt", timeline, error)) << error;
    return timeline;
}

effect_t witheffect(const std::string& text) {
    effect_t e;
    e.rate = rate;
    e.timeline = parsed(text);
    return e;
}

// A timeline as its text says it, with whether each track gives whole numbers: what decides how
// it is set, which an edit and its undo must make anew.
std::string said(const timeline_t& timeline) {
    std::string text = timeline_text(timeline);
    for (const track_t& t : timeline.tracks)
        text += t.key + (t.integral ? " whole\n" : " fractional\n");
    return text;
}

std::string describe(const std::vector<keyframe_t>& keys) {
    std::string s;
    for (const keyframe_t& k : keys)
        s += track_timetext(k.time) + ":" + track_valuetext(k.value) + ":" +
             std::to_string(static_cast<int>(k.interp)) + " ";
    return s;
}

// A key set less than half a step from another replaces it, keeping its place; half a step or
// more away it is a key of its own, in time order: on either side, at 60 and at 24 steps a
// second. Keys a step apart, as recording at each step sets them, each stay their own.
TEST(Edits, AKeySetWithinHalfAStepOfAnotherReplacesIt) {
    const struct {
        double steps; // from the key at 1 s
        bool replaces;
    } cases[] = {
        {0, true},      {0.45, true}, {-0.45, true}, {0.55, false},
        {-0.55, false}, {1, false},   {-1, false},
    };
    for (double r : {60.0, 24.0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("at " + std::to_string(r) + " steps a second, " + std::to_string(c.steps) +
                         " steps from the key");
            track_t track{"k",
                          {{0, 1, interp_t::step}, {1, 2, interp_t::step}, {2, 3, interp_t::step}},
                          true};
            const keyframe_t key{1 + c.steps / r, 9, interp_t::linear};
            std::vector<keyframe_t> want = track.keys;
            size_t index = c.replaces || c.steps < 0 ? 1 : 2;
            if (c.replaces)
                want[1] = key;
            else
                want.insert(want.begin() + index, key);
            EXPECT_EQ(edit_setkey(track, key, r), index);
            EXPECT_EQ(describe(track.keys), describe(want));
        }
        track_t steps{"k", {}, true};
        std::vector<keyframe_t> want;
        for (int64_t s = 10; s <= 12; ++s) {
            edit_setkey(steps, keyframe_t{step_time(s, r), float(s), interp_t::step}, r);
            want.push_back(keyframe_t{step_time(s, r), -1, interp_t::step});
        }
        for (int64_t s = 10; s <= 12; ++s)
            EXPECT_EQ(edit_setkey(steps, keyframe_t{step_time(s, r), -1, interp_t::step}, r),
                      size_t(s - 10))
                << "step " << s << " at " << r;
        EXPECT_EQ(describe(steps.keys), describe(want)) << "at " << r;
    }
}

// After an undo, any new edit empties what there was to redo: a redo then does nothing, and undo
// and redo go back and forth through the new edit alone, whichever edit it is.
TEST(Edits, ANewEditLeavesNothingToRedo) {
    const struct {
        const char* name;
        std::function<void(panel_t&, effect_t&)> edit;
    } edits[] = {
        {"a key recorded",
         [](panel_t& panel, effect_t& e) {
             panel_recordkey(panel, e, "do.todnak", 50, interp_t::step, 120);
         }},
        {"a key removed",
         [](panel_t& panel, effect_t& e) {
             panel.selection = {keyref_t{"do.todnak", 0}};
             ASSERT_TRUE(panel_deletekey(panel, e));
         }},
        {"a word set, as the menu sets it",
         [](panel_t& panel, effect_t& e) {
             timeline_t before = e.timeline;
             edit_reach(e.timeline.tracks[0], 1, interp_t::linear);
             edit_done(e, panel.edits, std::move(before));
         }},
        {"a key dragged, as the strip drags it",
         [](panel_t& panel, effect_t& e) {
             timeline_t before = e.timeline;
             for (double time : {1.5, 1.75}) {
                 timeline_t moved = e.timeline;
                 track_t& t = e.timeline.tracks[0];
                 keyframe_t k = t.keys[1];
                 t.keys.erase(t.keys.begin() + 1);
                 k.time = time;
                 k.value += 1;
                 edit_setkey(t, k, e.rate);
                 edit_changed(e, moved);
             }
             edit_done(e, panel.edits, std::move(before));
         }},
    };
    for (const auto& c : edits) {
        SCOPED_TRACE(c.name);
        effect_t e = witheffect("0 do.todnak 200\n2 do.todnak 100\n");
        panel_t panel;
        const std::string start = said(e.timeline);
        panel_recordkey(panel, e, "do.todnak", 210, interp_t::step, 60);
        const std::string first = said(e.timeline);
        ASSERT_EQ(first, "0 do.todnak 200\n1 do.todnak 210\n2 do.todnak 100\ndo.todnak whole\n");
        panel_recordkey(panel, e, "showdis", 1, interp_t::step, 90);
        ASSERT_TRUE(edit_undo(e, panel.edits));
        ASSERT_EQ(said(e.timeline), first);
        ASSERT_EQ(panel.edits.redo.size(), 1u);
        edit_saved(panel.edits);

        ASSERT_NO_FATAL_FAILURE(c.edit(panel, e));
        const std::string edited = said(e.timeline);
        ASSERT_NE(edited, first);
        EXPECT_TRUE(edit_unsaved(panel.edits));
        EXPECT_TRUE(panel.edits.redo.empty());
        EXPECT_FALSE(edit_redo(e, panel.edits));
        EXPECT_EQ(said(e.timeline), edited) << "the branch undone came back";

        std::vector<std::string> back;
        while (edit_undo(e, panel.edits))
            back.push_back(said(e.timeline));
        EXPECT_EQ(back, (std::vector<std::string>{first, start}));
        std::vector<std::string> forth;
        while (edit_redo(e, panel.edits))
            forth.push_back(said(e.timeline));
        EXPECT_EQ(forth, (std::vector<std::string>{first, edited}));
    }
}

// Each word of the menu set on a key as the menu sets it: how the value reaches that key (of the
// steady key before it, once keys passed over), the timeline it leaves, whole or not, and the
// word on that key's line where the timeline is saved, the file's other lines kept.
TEST(Edits, EachWordSetsHowTheValueReachesTheKey) {
    const struct {
        const char* what;
        const char* before;
        size_t index;
        interp_t word;
        const char* after;
        interp_t reads;              // how the key is reached then
        const char* moved = nullptr; // the file's lines, when a key turned once or steady:
                                     // its line goes and one comes after the track's last
    } cases[] = {
        {"step", "0 k 0\n1 k 10 linear\n2 k 4\n", 1, interp_t::step, "0 k 0\n1 k 10\n2 k 4\n",
         interp_t::step},
        {"linear", "0 k 0\n1 k 10\n2 k 4\n", 1, interp_t::linear, "0 k 0\n1 k 10 linear\n2 k 4\n",
         interp_t::linear},
        {"smooth", "0 k 0\n1 k 10\n2 k 4\n", 1, interp_t::smooth, "0 k 0\n1 k 10 smooth\n2 k 4\n",
         interp_t::smooth},
        {"ramp", "0 k 0\n1 k 10\n2 k 4\n", 1, interp_t::ramp, "0 k 0\n1 k 10 ramp\n2 k 4\n",
         interp_t::ramp},
        {"once", "0 k 0\n1 k 10\n2 k 4\n", 1, interp_t::once, "0 k 0\n1 k 10 once\n2 k 4\n",
         interp_t::once, "0 k 0\n2 k 4\n1 k 10 once\n"},
        {"once, the key before moving on to the next steady one", "0 k 0\n1 k 10 smooth\n2 k 4\n",
         1, interp_t::once, "0 k 0\n1 k 10 once\n2 k 4 smooth\n", interp_t::once,
         "0 k 0\n2 k 4 smooth\n1 k 10 once\n"},
        {"a once key made steady", "0 k 0\n1 k 9 once\n2 k 4\n", 1, interp_t::ramp,
         "0 k 0\n1 k 9 ramp\n2 k 4\n", interp_t::ramp, "0 k 0\n2 k 4\n1 k 9 ramp\n"},
        {"past a once key, of the steady key before it", "0 k 0\n1 k 9 once\n2 k 4\n", 2,
         interp_t::linear, "0 k 0\n1 k 9 once\n2 k 4 linear\n", interp_t::linear},
        {"the last key", "0 k 0\n1 k 10\n2 k 4\n", 2, interp_t::smooth,
         "0 k 0\n1 k 10\n2 k 4 smooth\n", interp_t::smooth},
        {"the first key, with no key before it to move from", "0.5 k 0\n1 k 10\n", 0,
         interp_t::linear, "0.5 k 0\n1 k 10\n", interp_t::step},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        effect_t e = witheffect(c.before);
        edits_t edits;
        timeline_t before = e.timeline;
        edit_reach(e.timeline.tracks[0], c.index, c.word);
        edit_done(e, edits, std::move(before));
        const timeline_t want = parsed(c.after);
        EXPECT_EQ(edit_reachof(e.timeline.tracks[0], c.index), c.reads);
        EXPECT_EQ(describe(e.timeline.tracks[0].keys), describe(want.tracks[0].keys));
        EXPECT_EQ(e.timeline.tracks[0].integral, want.tracks[0].integral);
        EXPECT_EQ(timeline_text(e.timeline), c.after);

        const std::string path = scratchdir("words") + "/t.txt";
        const std::string comment = "# the keys of k\n";
        std::ofstream(path) << comment << c.before;
        std::string error;
        ASSERT_TRUE(timeline_write_text(path, e.timeline, beats_t{}, error)) << error;
        EXPECT_EQ(slurp(path), comment + (c.moved ? c.moved : c.after));
        timeline_t saved;
        ASSERT_TRUE(timeline_read(path, saved, error)) << error;
        EXPECT_EQ(timeline_text(saved), c.after);
    }
}

// An edit at a step, against the step shown (the effect stands before the one after it): the
// checkpoints after the edit's step go and those up to it stay; the state is stale when the
// edit is at or before the step shown, not after it. Its undo and its redo do the same.
TEST(Edits, AnEditDropsTheCheckpointsAfterItAndStalesAStatePastIt) {
    constexpr int64_t shown = 100;
    constexpr size_t statebytes = 10; // each checkpoint's
    for (int64_t at : {shown - 1, shown, shown + 1}) {
        const bool stale = at <= shown;
        const int64_t newest = std::min(at, shown);
        const struct {
            const char* name;
            std::function<void(panel_t&, effect_t&)> edit;
        } edits[] = {
            {"the edit",
             [at](panel_t& panel, effect_t& e) {
                 panel_recordkey(panel, e, "do.todnak", 50, interp_t::step, at);
             }},
            {"its undo",
             [](panel_t& panel, effect_t& e) { ASSERT_TRUE(edit_undo(e, panel.edits)); }},
            {"its redo",
             [](panel_t& panel, effect_t& e) { ASSERT_TRUE(edit_redo(e, panel.edits)); }},
        };
        effect_t e = witheffect("0 do.todnak 200\n");
        panel_t panel;
        for (const auto& c : edits) {
            SCOPED_TRACE(std::string(c.name) + " at step " + std::to_string(at) + ", step " +
                         std::to_string(shown) + " shown");
            checkpoints_clear(e.checkpoints);
            for (int64_t step = 0; step <= shown; ++step)
                e.checkpoints.kept[step] =
                    checkpoint_t{step, step, {}, std::string(statebytes, 'x')};
            e.checkpoints.bytes = statebytes * (shown + 1);
            e.checkpoints.stale = false;
            e.steps = shown + 1;
            ASSERT_NO_FATAL_FAILURE(c.edit(panel, e));
            EXPECT_EQ(e.checkpoints.stale, stale);
            ASSERT_FALSE(e.checkpoints.kept.empty());
            EXPECT_EQ(e.checkpoints.kept.rbegin()->first, newest);
            EXPECT_EQ(e.checkpoints.kept.size(), size_t(newest + 1));
            EXPECT_EQ(e.checkpoints.bytes, statebytes * (newest + 1));
        }
    }
}

// The values `e` gives `key` at each step from 0 to `steps`, as the store has them.
std::vector<std::string> stepvalues(const effect_t& e, const std::string& key, int64_t steps) {
    std::vector<std::string> values;
    for (int64_t s = 0; s <= steps; ++s) {
        storage_t store = e.base;
        timeline_apply(e.timeline, step_time(s, rate), 1.0 / rate, store);
        values.push_back(std::to_string(store.get(key.c_str())) + "/" +
                         track_valuetext(store.getf(key.c_str())));
    }
    return values;
}

// A recorded key that becomes its track's first also keys, at step 0, the value the steps before
// it had (the base's, or the track's first key's held before it): they stay as they were, and
// one undo takes both keys away. A key at step 0, a once key and a key after the track's first
// add nothing.
TEST(Edits, ATracksFirstKeyRecordedKeepsTheStepsBeforeIt) {
    const struct {
        const char* what;
        const char* before; // the timeline
        const char* key;
        float value;
        interp_t interp;
        int64_t step;
        const char* after;
    } cases[] = {
        {"O at 4 s, no track", "", "showdis", 1, interp_t::step, 240, "0 showdis 0\n4 showdis 1\n"},
        {"a track of other keys", "0 do.todnak 200\n", "showdis", 1, interp_t::step, 240,
         "0 do.todnak 200\n0 showdis 0\n4 showdis 1\n"},
        {"before the track's first key, its value held before it", "6 showdis 1\n", "showdis", 0,
         interp_t::step, 240, "0 showdis 1\n4 showdis 0\n6 showdis 1\n"},
        {"before a first key moving on", "6 do.todnak 100 \n8 do.todnak 0 linear\n", "do.todnak",
         50, interp_t::step, 240,
         "0 do.todnak 100\n4 do.todnak 50\n6 do.todnak 100\n8 do.todnak 0 linear\n"},
        {"at step 0", "", "showdis", 1, interp_t::step, 0, "0 showdis 1\n"},
        {"a once key", "", "partic.reset", 1, interp_t::once, 240, "4 partic.reset 1 once\n"},
        {"after the track's first key", "2 showdis 0\n", "showdis", 1, interp_t::step, 240,
         "2 showdis 0\n4 showdis 1\n"},
        {"over the track's first key", "4 showdis 0\n", "showdis", 1, interp_t::step, 240,
         "0 showdis 0\n4 showdis 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        effect_t e = witheffect(c.before);
        e.base.set("showdis", 0);
        e.base.set("do.todnak", 200);
        e.base.set("partic.reset", 0);
        panel_t panel;
        const std::vector<std::string> was = stepvalues(e, c.key, c.step - 1);
        const std::string start = said(e.timeline);
        panel_recordkey(panel, e, c.key, c.value, c.interp, c.step);
        EXPECT_EQ(timeline_text(e.timeline), c.after);
        if (c.step > 0 && c.interp != interp_t::once) {
            EXPECT_EQ(stepvalues(e, c.key, c.step - 1), was) << "the steps before it";
        }
        ASSERT_TRUE(edit_undo(e, panel.edits));
        EXPECT_EQ(said(e.timeline), start);
        EXPECT_FALSE(edit_undo(e, panel.edits)) << "one edit";
    }
}

// A stroke thinned in its track: the steady keys in its span, its once keys and the keys outside
// it as they were.
TEST(Edits, AStrokeThinnedLeavesTheRestOfItsTrack) {
    std::string text = "0 do.todnak 200\n1 do.todnak 0 once\n";
    for (int s = 60; s <= 120; ++s)
        text += track_timetext(step_time(s, rate)) + " do.todnak " + std::to_string(100 + s) + "\n";
    text += "5 do.todnak 7 smooth\n";
    effect_t e = witheffect(text);
    edit_thin(e.timeline.tracks[0], 1, 2, thinning_t{rate, 0.01f, false});
    EXPECT_EQ(timeline_text(e.timeline),
              "0 do.todnak 200\n1 do.todnak 0 once\n1 do.todnak 160\n2 do.todnak 220 linear\n"
              "5 do.todnak 7 smooth\n");
}

// Whether the timeline is unsaved after each of a run of edits (e), undos (u), redos (r) and
// saves (s): it follows whether the timeline differs from the one last saved or read.
TEST(Edits, UnsavedFollowsTheTimelineSaved) {
    struct {
        const char* name;
        std::string steps;
        std::string unsaved; // after each step, 1 unsaved
    } cases[] = {
        {"as read, then edited", "e", "1"},
        {"undone back to the timeline read", "eu", "10"},
        {"redone off it", "eur", "101"},
        {"two edits, two undos", "eeuu", "1110"},
        {"an undo with none to undo", "u", "0"},
        {"saved", "es", "10"},
        {"undone past the save", "esu", "101"},
        {"and redone to it", "esur", "1010"},
        {"saved after an undo", "eeusr", "11101"},
        {"redone back to that save", "eeusru", "111010"},
        {"the saved one undone, an edit in its place", "eue", "101"},
        {"its redo gone: no way back to it", "esuueu", "101111"},
        {"a save gone that way comes again with the next", "esuues", "101110"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.steps.size(), c.unsaved.size());
        effect_t e = witheffect("0 showdis 0\n");
        edits_t edits;
        EXPECT_FALSE(edit_unsaved(edits)) << "as read";
        std::string said;
        double time = 1;
        for (char step : c.steps) {
            if (step == 'e') {
                timeline_t before = e.timeline;
                marker_add(e.timeline, time++, "m");
                edit_done(e, edits, std::move(before));
            }
            if (step == 'u') edit_undo(e, edits);
            if (step == 'r') edit_redo(e, edits);
            if (step == 's') edit_saved(edits);
            said += edit_unsaved(edits) ? '1' : '0';
        }
        EXPECT_EQ(said, c.unsaved) << c.steps;
    }
}

// A marker added is one edit, undone and redone as the others.
TEST(Edits, AMarkerAddedIsOneEdit) {
    effect_t e = witheffect("0 showdis 0\n");
    edits_t edits;
    EXPECT_EQ(edit_marker(e, edits, 4, "drop"), 0u);
    EXPECT_TRUE(edit_unsaved(edits));
    EXPECT_EQ(timeline_text(e.timeline), "#marker 4 drop\n0 showdis 0\n");
    ASSERT_TRUE(edit_undo(e, edits));
    EXPECT_TRUE(e.timeline.markers.empty());
    ASSERT_TRUE(edit_redo(e, edits));
    EXPECT_EQ(e.timeline.markers.size(), 1u);
}

} // namespace
