// The panel's values with no window: a value held for a driven key until the timeline keys it
// again, in the steps the module runs too, "Copy as timeline" as lines that read back as the
// same values, the value a key dragged on the strip takes; its size in windows of each height,
// and where the music row's beat and bar lines stand; a seek's bar that leaves a held slider held.
#include "fxhost/panel/panel.h"
#include "tests/tests.h"

#include <imgui.h>

#include <cmath>
#include <string>

namespace {

constexpr double rate = 60.0;

effect_t withtimeline(const std::string& text) {
    effect_t e;
    e.rate = rate;
    e.base.set("showdis", 0);
    e.base.set("do.todnak", 200);
    e.base.set("partic.reset", 0);
    std::string error;
    EXPECT_TRUE(timeline_parse(text, "t.txt", e.timeline, error)) << error;
    return e;
}

int64_t stepof(double time) {
    return step_at(time, rate);
}

struct heldcase_t {
    double time;
    float want;
};

// Held at 1 s between keys at 0 and 2 s: the timeline's value before, the held one from 1 s,
// the timeline's again from its key at 2 s on.
TEST(Panel, HeldValueStandsUntilTheTimelinesNextKey) {
    effect_t e = withtimeline("0 do.todnak 100\n2 do.todnak 50\n");
    effect_hold(e, "do.todnak", 7, 1.0);
    for (const heldcase_t& c : {heldcase_t{0.5, 100}, heldcase_t{1.0, 7}, heldcase_t{1.99, 7},
                                heldcase_t{2.0, 50}, heldcase_t{3.0, 50}})
        EXPECT_EQ(effect_value(e, "do.todnak", stepof(c.time)), c.want) << "at " << c.time;
}

// The steps run the module with the held value in its span, fast-forwarded ones too.
using PanelSteps = GLTest;

TEST_F(PanelSteps, RunWithTheHeldValueInItsSpan) {
    effect_t e = withtimeline("0 do.todnak 100\n2 do.todnak 50\n");
    e.path = PARTICLE_MODULE;
    e.size = ivec2(32, 18);
    effect_hold(e, "do.todnak", 7, 1.0);
    std::string error;
    ASSERT_TRUE(effect_start(e, error)) << error;
    for (const heldcase_t& c : {heldcase_t{0.5, 100}, heldcase_t{1.5, 7}, heldcase_t{2.5, 50}}) {
        ASSERT_TRUE(effect_seek(e, stepof(c.time), nullptr, error)) << error;
        EXPECT_EQ(globals.get("do.todnak"), c.want) << "at " << c.time;
    }
    effect_stop(e);
}

TEST(Panel, HeldValuePastTheLastKeyStandsToTheEnd) {
    effect_t e = withtimeline("0 do.todnak 100\n2 do.todnak 50\n");
    effect_hold(e, "do.todnak", 7, 3.0);
    EXPECT_EQ(effect_value(e, "do.todnak", stepof(2.5)), 50);
    EXPECT_EQ(effect_value(e, "do.todnak", stepof(100.0)), 7);
}

// A second value ends the first where it starts; one given again at the same time replaces it.
TEST(Panel, LaterHeldValueEndsTheOneBefore) {
    effect_t e = withtimeline("0 do.todnak 100\n4 do.todnak 50\n");
    effect_hold(e, "do.todnak", 7, 1.0);
    effect_hold(e, "do.todnak", 9, 2.0);
    effect_hold(e, "do.todnak", 11, 2.0);
    for (const heldcase_t& c :
         {heldcase_t{0.5, 100}, heldcase_t{1.5, 7}, heldcase_t{2.5, 11}, heldcase_t{4.5, 50}})
        EXPECT_EQ(effect_value(e, "do.todnak", stepof(c.time)), c.want) << "at " << c.time;
}

TEST(Panel, KeyedOnlyForTracksWithKeys) {
    effect_t e = withtimeline("0 do.todnak 100\n");
    e.timeline.tracks.push_back(track_t{"showdis", {}, true}); // as an editor leaves a track
    EXPECT_TRUE(effect_keyed(e, "do.todnak"));
    EXPECT_FALSE(effect_keyed(e, "showdis"));
    EXPECT_EQ(effect_value(e, "showdis", 0), 0);
}

// The copied lines, read as a timeline, give every parameter the value it had at that step, the
// base's, the timeline's and a held one, from that step on and not before: early in a take and
// past 1000 s, where a time rounded up to nine digits would key the step after.
TEST(Panel, CopiedLinesReadBackAsTheValuesOfTheStep) {
    for (int64_t step : {int64_t(131), int64_t(74044)}) {
        SCOPED_TRACE("step " + std::to_string(step));
        effect_t e = withtimeline("0 do.todnak 100\n5 do.todnak 50\n");
        e.base.set("showdis", 1);
        effect_hold(e, "do.todnak", 33, step_time(step, rate));
        std::string text = panel_timelinetext(e, step);
        timeline_t copied;
        std::string error;
        ASSERT_TRUE(timeline_parse(text, "copied", copied, error)) << error << "\n" << text;
        for (const track_t& track : copied.tracks)
            for (const keyframe_t& key : track.keys) {
                EXPECT_LE(key.time, step_time(step, rate)) << track.key << " in\n" << text;
                EXPECT_GT(key.time, step_time(step - 1, rate)) << track.key << " in\n" << text;
            }
        storage_t store;
        timeline_apply(copied, step_time(step, rate), 1.0 / rate, store);
        for (const hostparam_t& p : hostparams) {
            if (p.byhost) {
                EXPECT_EQ(text.find(p.key), std::string::npos) << p.key;
                continue;
            }
            ASSERT_TRUE(store.values.count(p.key)) << p.key << " missing from\n" << text;
            EXPECT_EQ(store.getf(p.key), effect_value(e, p.key, step)) << p.key;
        }
        EXPECT_EQ(store.get("do.todnak"), 33);
        EXPECT_EQ(store.get("showdis"), 1);
    }
}

// A key dragged takes the value of its height on its row's scale when the drag began: a whole
// number for a parameter the effect reads as an int, whether its track holds its values or moves
// between them, and for a key fxhost does not know when its track gives whole numbers only; a
// row of one value spans its size (at least one unit) about its middle.
TEST(Panel, ADraggedKeyOfAnIntParameterTakesAWholeValue) {
    constexpr float bottom = 100, reach = 16; // the row's pixels: bottom - reach to bottom
    const struct {
        const char* what;
        const char* timeline;
        float lo, hi; // the row's scale
        float y;
        float want;
    } cases[] = {
        {"an int parameter's steps", "0 do.todnak 200\n1 do.todnak 210\n", 200, 210, 88.16f, 207},
        {"an int parameter moving between its keys", "0 do.todnak 200\n1 do.todnak 210 linear\n",
         200, 210, 88.16f, 207},
        {"the overlay", "0 showdis 0\n1 showdis 1\n", 0, 1, 88.16f, 1},
        {"a float parameter of whole keys", "0 effutime 200\n1 effutime 210\n", 200, 210, 88.16f,
         207.4f},
        {"a key of no parameter, of whole values", "0 k 200\n1 k 210\n", 200, 210, 88.16f, 207},
        {"a key of no parameter, moving", "0 k 200\n1 k 210 linear\n", 200, 210, 88.16f, 207.4f},
        {"the bottom", "0 do.todnak 200\n1 do.todnak 210\n", 200, 210, bottom, 200},
        {"the top", "0 do.todnak 200\n1 do.todnak 210\n", 200, 210, bottom - reach, 210},
        {"an int parameter's row of one value", "0 do.todnak 200\n", 200, 200, 91.9f, 201},
        {"a row of one fraction, of no parameter", "0 k 0.5\n", 0.5f, 0.5f, 88, 0.75f},
        {"past the parameter's highest value", "0 do.todnak 240\n1 do.todnak 254\n", 240, 254,
         bottom - 2 * reach, 254},
        {"past its lowest", "0 do.todnak -1\n1 do.todnak 9\n", -1, 9, bottom + reach, -1},
        {"past the top, of no parameter", "0 k 200\n1 k 210\n", 200, 210, bottom - 2 * reach, 220},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        effect_t e = withtimeline(c.timeline);
        panel_t panel;
        panel.draglo = c.lo, panel.draghi = c.hi;
        panel.dragbottom = bottom, panel.dragreach = reach;
        EXPECT_NEAR(panel_dragvalue(panel, e.timeline.tracks[0], c.y), c.want, 1e-3);
    }
}

// Its made size in windows 480 to 720 high; shrunk to fit a lower one, never below three
// quarters; grown in a higher one; --ui-scale times all of it.
TEST(Panel, ScalesWithTheWindowsHeight) {
    struct scalecase_t {
        double uiscale;
        int height;
        float want;
    } cases[] = {
        {1, 480, 1},     {1, 600, 1},    {1, 720, 1},    {1, 1440, 2},   {1, 432, 0.9f},
        {1, 360, 0.75f}, {1, 90, 0.75f}, {2, 360, 1.5f}, {0.5, 1440, 1}, {1, 0, 0.75f},
    };
    for (const scalecase_t& c : cases)
        EXPECT_FLOAT_EQ(panel_scale(c.uiscale, c.height), c.want) << c.uiscale << " " << c.height;
}

// The music row's beat and bar lines stand 60 / bpm seconds and a bar's beats apart from 0 on,
// at bpms above, at and below 60; a kind closer than a few pixels is left out, and no bpm has
// none.
TEST(Panel, MusicLinesStandAtTheBeatsAndBarsOfTheBpm) {
    struct linescase_t {
        double bpm, beatsperbar, span;
        float width;
        float beatgap; // pixels between beat lines
        size_t beats;
        float bargap;
        size_t bars;
    } cases[] = {
        {120, 4, 4.2, 420, 50, 9, 200, 3}, {100, 3, 4.5, 450, 60, 8, 180, 3},
        {40, 4, 10, 500, 75, 7, 300, 2},   {60, 4, 10, 300, 30, 11, 120, 3},
        {600, 8, 10, 100, 0, 0, 8, 13},    {0, 4, 10, 500, 0, 0, 0, 0},
    };
    for (const linescase_t& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bpm << " bpm, " << c.beatsperbar << " a bar");
        const musiclines_t lines = panel_musiclines(c.bpm, c.beatsperbar, 0, c.span, c.width);
        const struct {
            const char* kind;
            const std::vector<float>& at;
            float gap;
            size_t count;
        } kinds[] = {{"beat", lines.beats, c.beatgap, c.beats},
                     {"bar", lines.bars, c.bargap, c.bars}};
        for (const auto& k : kinds) {
            ASSERT_EQ(k.at.size(), k.count) << k.kind << " lines";
            for (size_t i = 0; i < k.count; ++i)
                EXPECT_NEAR(k.at[i], i * k.gap, 1e-3) << k.kind << " line " << i;
        }
    }
}

} // namespace

// A long seek's bar comes up while a slider is held: the slider keeps the drag it is in (a
// window that took the focus as it appeared would end it, and a recorded stroke with it).
TEST(Panel, ASeekBarLeavesTheHeldControlHeld) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640, 480);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.MousePos = ImVec2(50, 30);
    int value = 0;
    // frame 0 lays the window out, the button goes down in frame 1, the bar comes in frame 2
    bool held[4] = {};
    for (int frame = 0; frame < 4; ++frame) {
        io.DeltaTime = 1.0f / 60;
        io.MouseDown[0] = frame > 0;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 100));
        ImGui::Begin("panel");
        ImGui::SliderInt("value", &value, 0, 100);
        held[frame] = ImGui::IsItemActive();
        ImGui::End();
        panelview_t view;
        view.seekshare = frame == 2 ? 0.5 : -1;
        view.seektext = "seeking";
        panel_seekbar(view);
        ImGui::Render();
    }
    ImGui::DestroyContext(context);
    EXPECT_TRUE(held[1] && held[2] && held[3]) << held[1] << held[2] << held[3];
}
