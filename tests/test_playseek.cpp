// The window's seek as a table, without a window: from the window at rest or a long seek under
// way, a new target ahead, behind, equal to the step shown or to the seek's own target, from the
// keys, the panel, the strip and the editor, paused and playing. Each ends with the target
// shown, no seek under way and nothing left to do: the clock runs again when playing, and paused
// the window waits for events alone.
#include "fxhost/fxhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr int64_t slicesteps = 1000; // steps a frame's slice of a fast-forward runs
constexpr int64_t spacing = 60;      // steps between two checkpoints
constexpr int mostframes = 1000;     // to any target here, at most
constexpr int64_t shownstep = 600;   // the step the window shows at the start: 10 s in
constexpr int64_t farstep = 72000;   // 20 minutes in: a seek of many frames
constexpr int underwayframes = 5;    // frames of that seek before the new target

// Where the effect stands, as effect_seekuntil moves it: a step behind starts from the
// checkpoint at or before it, and each call runs a slice of the steps to go.
struct fakeeffect_t {
    int64_t steps = 0; // the next step it runs
};

seek_t seekuntil(fakeeffect_t& e, int64_t step) {
    if (step < e.steps) e.steps = step / spacing * spacing;
    e.steps = std::min(step, e.steps + slicesteps);
    if (e.steps < step) return seek_t::going;
    e.steps = step + 1;
    return seek_t::shown;
}

struct run_t {
    playseek_t seek;
    fakeeffect_t effect;
    int64_t clock = 0; // the step at the clock's time
    int worked = 0;    // frames the effect ran in
};

// One frame as play_run drives the seek: aimed at the step at the clock's time and, while the
// window does not show it, a slice of the way there.
void frame(run_t& r) {
    playseek_aim(r.seek, r.clock);
    if (!playseek_seeking(r.seek)) return;
    playseek_went(r.seek, seekuntil(r.effect, r.seek.target));
    ++r.worked;
}

// Frames until no seek is under way, at most `mostframes`.
void settle(run_t& r) {
    for (int i = 0; i < mostframes; ++i) {
        frame(r);
        if (!playseek_seeking(r.seek)) break;
    }
}

// The window at rest on `shownstep`, or from there on a seek to `farstep` (End in the editor,
// say) a few frames under way.
run_t started(bool underway, bool paused) {
    run_t r;
    r.seek.paused = paused;
    r.clock = shownstep;
    settle(r);
    r.clock = underway ? farstep : shownstep;
    for (int i = 0; i < (underway ? underwayframes : 0); ++i)
        frame(r);
    return r;
}

// What each source does in play_run's frame, in its order, to move the clock to `step`.
struct sourcecase_t {
    const char* name;
    bool redraws; // paused, the step shown is shown anew
    bool pauses;  // it pauses or plays too: the case starts the other way
    void (*ask)(run_t& r, int64_t step, bool paused);
};

const sourcecase_t sources[] = {
    {"keys", false, false, // Left, Right or Home, before the frame aims
     [](run_t& r, int64_t step, bool) { r.clock = step; }},
    {"panel", true, false, // a value changed as the strip is clicked, after the frame's picture
     [](run_t& r, int64_t step, bool) {
         frame(r);
         if (r.seek.paused) playseek_redraw(r.seek);
         r.clock = step;
     }},
    {"strip", false, false, // a click, after the frame's picture
     [](run_t& r, int64_t step, bool) {
         frame(r);
         r.clock = step;
     }},
    {"editor", false, true, // PAUSE and SET_ROW, before the frame aims
     [](run_t& r, int64_t step, bool paused) {
         r.seek.paused = paused;
         r.clock = step;
     }},
};

// The new target, from the step shown and the seek's own target.
struct targetcase_t {
    const char* name;
    int64_t (*of)(const playseek_t& s);
};

const targetcase_t targets[] = {
    {"ahead of both", [](const playseek_t& s) { return std::max(s.shown, s.target) + 6000; }},
    {"ahead of the step shown", [](const playseek_t& s) { return s.shown + 1200; }},
    {"behind the step shown", [](const playseek_t& s) { return s.shown - 300; }},
    {"the step shown", [](const playseek_t& s) { return s.shown; }},
    {"the seek's own target", [](const playseek_t& s) { return s.target; }},
};

TEST(PlaySeek, EveryNewTargetFromEverySourceEndsShownAndIdle) {
    for (bool underway : {false, true})
        for (const targetcase_t& target : targets)
            for (const sourcecase_t& source : sources)
                for (bool paused : {false, true}) {
                    SCOPED_TRACE(std::string(underway ? "a seek under way" : "at rest") +
                                 ", a new target " + target.name + ", from the " + source.name +
                                 (paused ? ", paused" : ", playing"));
                    run_t r = started(underway, source.pauses ? !paused : paused);
                    ASSERT_EQ(playseek_seeking(r.seek), underway);
                    int64_t shown = r.seek.shown, step = target.of(r.seek);
                    source.ask(r, step, paused);
                    r.worked = 0;
                    settle(r);
                    EXPECT_FALSE(playseek_seeking(r.seek)) << "the seek never ends";
                    EXPECT_EQ(r.seek.shown, step);
                    EXPECT_EQ(r.seek.target, step);
                    EXPECT_EQ(playseek_holds(r.seek), paused) << "the clock held";
                    EXPECT_EQ(playseek_idle(r.seek), paused) << "nothing to do, paused";
                    if (step == shown) { // the window shows it already, unless shown anew
                        EXPECT_EQ(r.worked, source.redraws && paused ? 1 : 0);
                    }
                    if (r.worked > 0) {
                        EXPECT_EQ(r.effect.steps, step + 1) << "the effect stands past it";
                    }
                }
}

// The very first frame holds the clock until the first step is shown; paused, the window then
// waits for events alone.
TEST(PlaySeek, TheFirstStepIsASeek) {
    for (bool paused : {false, true}) {
        run_t r;
        r.seek.paused = paused;
        EXPECT_TRUE(playseek_seeking(r.seek));
        EXPECT_TRUE(playseek_holds(r.seek));
        EXPECT_FALSE(playseek_idle(r.seek));
        r.clock = shownstep;
        settle(r);
        EXPECT_EQ(r.seek.shown, shownstep);
        EXPECT_EQ(playseek_holds(r.seek), paused);
        EXPECT_EQ(playseek_idle(r.seek), paused);
    }
}

} // namespace
