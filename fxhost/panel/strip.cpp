// The panel's timeline strip: each track's curve over the time with its keys, the music's row
// under them, the playhead and the loop; a click seeks, a drag sets the loop; a key is selected,
// dragged, added, removed and given its interpolation there, and written as recording does.
#include "fxhost/panel/panel.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// What the timeline gave `key` at step 0, the base's value where it keys nothing there; values
// held from the panel aside, which hold on over keys added.
float startvalue(const effect_t& e, const std::string& key) {
    float value = 0;
    for (const track_t& t : e.timeline.tracks)
        if (t.key == key && track_value(t, 0, 0, value)) return value;
    return e.base.getf(key.c_str());
}

constexpr double leastspan = 10.0; // seconds the strip shows at least
constexpr double spanmargin = 1.1; // past the last key, the loop and the playhead
constexpr float rowheight = 22;    // pixels of one track's curve
constexpr float headheight = 14;    // of the row that holds only the playhead and the loop
constexpr float rowinset = 3;      // pixels between a curve's extremes and its row's edges
constexpr float curvewidth = 1.5f;
constexpr float samplespacing = 2; // pixels between the samples of a curve
constexpr float dragpixels = 4;    // a press that moves less is a click
const ImU32 stripback = IM_COL32(20, 20, 28, 255);
const ImU32 curvecolour = IM_COL32(255, 160, 60, 255);
const ImU32 playheadcolour = IM_COL32(255, 255, 255, 255);
const ImU32 loopcolour = IM_COL32(80, 140, 255, 70);
const ImU32 rowline = IM_COL32(60, 60, 75, 255);
const ImU32 labelcolour = IM_COL32(200, 200, 200, 255);
const ImU32 keycolour = IM_COL32(255, 220, 150, 255);
const ImU32 selectedcolour = IM_COL32(120, 220, 255, 255);
constexpr float keyradius = 3.5f;
constexpr float keyreach = 6;      // pixels from a key that still take it
constexpr const char* interpmenu = "key interpolation";
const interp_t interps[] = {interp_t::step, interp_t::linear, interp_t::smooth, interp_t::ramp,
                            interp_t::once};
const char* const interpnames[] = {"step (jump at the key)", "linear", "smooth", "ramp", "once"};
static_assert(std::size(interps) == std::size(interpnames), "a name each");

// How a row shows values: `lo` at its bottom, `hi` at its top.
struct rowscale_t {
    float lo = 0, hi = 0;
    float bottom = 0, reach = 0; // pixels
};

float yof(const rowscale_t& r, float value) {
    return r.hi > r.lo ? r.bottom - r.reach * (value - r.lo) / (r.hi - r.lo)
                       : r.bottom - r.reach / 2;
}

// The value at height `y`; a row of one value spans one unit (or its size) about its middle.
float valueat(const rowscale_t& r, float y) {
    if (r.hi > r.lo) return r.lo + (r.bottom - y) / r.reach * (r.hi - r.lo);
    return r.lo + (r.bottom - r.reach / 2 - y) / r.reach * std::max(1.0f, std::fabs(r.lo));
}

// The seconds the strip spans: the last key, the loop's end and the playhead, with a margin.
double stripspan(const effect_t& e, double now, double loopend) {
    double last = std::max(now, loopend);
    for (const track_t& t : e.timeline.tracks)
        if (!t.keys.empty()) last = std::max(last, t.keys.back().time);
    return std::max(leastspan, last * spanmargin);
}

// One track's values along the strip, scaled into its row; a once key's steps show as spikes.
// Returns the row's scale.
rowscale_t curve(ImDrawList* draw, const track_t& t, double rate, double span, ImVec2 at,
                 float width) {
    std::vector<float> values;
    std::vector<bool> set;
    int samples = std::max(2, static_cast<int>(width / samplespacing));
    float lo = INFINITY, hi = -INFINITY;
    for (int i = 0; i < samples; ++i) {
        float value = 0;
        double time = span * i / (samples - 1);
        bool has = track_value(t, time, std::max(1.0 / rate, span / samples), value) &&
                   std::isfinite(value);
        values.push_back(value);
        set.push_back(has);
        if (has) lo = std::min(lo, value), hi = std::max(hi, value);
    }
    rowscale_t scale{lo, hi, at.y + rowheight - rowinset, rowheight - 2 * rowinset};
    float bottom = scale.bottom;
    std::vector<ImVec2> line;
    for (int i = 0; i <= samples; ++i) {
        if (i == samples || !set[i]) {
            if (line.size() > 1)
                draw->AddPolyline(line.data(), int(line.size()), curvecolour, 0, curvewidth);
            else if (line.size() == 1) // a once key: a tick up to its value
                draw->AddLine(ImVec2(line[0].x, bottom), line[0], curvecolour, curvewidth);
            line.clear();
            continue;
        }
        float x = at.x + width * static_cast<float>(i) / static_cast<float>(samples - 1);
        line.push_back(ImVec2(x, yof(scale, values[i])));
    }
    draw->AddLine(ImVec2(at.x, at.y), ImVec2(at.x + width, at.y), rowline);
    draw->AddText(ImVec2(at.x + 3, at.y + 1), labelcolour, t.key.c_str());
    return scale;
}

float xof(double time, double span, float left, float width) {
    return left + static_cast<float>(std::clamp(time / span, 0.0, 1.0)) * width;
}

double timeof(float x, double span, float left, float width) {
    return std::clamp(static_cast<double>((x - left) / width), 0.0, 1.0) * span;
}

// A time on the beat grid, unless Shift is held or there is none.
double snapped(double time, double beat) {
    if (beat <= 0 || ImGui::GetIO().KeyShift) return time;
    return std::max(0.0, std::round(time / beat) * beat);
}

// A key of a row under the mouse.
struct hit_t {
    const track_t* track = nullptr;
    int64_t index = -1;
    rowscale_t scale;
};

// The strip's rows as drawn: their tracks and scales.
struct row_t {
    const track_t* track;
    rowscale_t scale;
    float top;
};

ImVec2 keypoint(const keyframe_t& k, const rowscale_t& r, double span, float left, float width) {
    return ImVec2(xof(k.time, span, left, width), yof(r, k.value));
}

hit_t keyunder(const std::vector<row_t>& rows, ImVec2 mouse, double span, float left,
               float width) {
    hit_t hit;
    float best = keyreach;
    for (const row_t& row : rows)
        for (size_t i = 0; i < row.track->keys.size(); ++i) {
            ImVec2 p = keypoint(row.track->keys[i], row.scale, span, left, width);
            float d = std::hypot(p.x - mouse.x, p.y - mouse.y);
            if (d < best) hit = hit_t{row.track, static_cast<int64_t>(i), row.scale}, best = d;
        }
    return hit;
}

// The selected key's track in `e`, and the key; null when none is selected.
track_t* selectedtrack(panel_t& panel, effect_t& e) {
    for (track_t& t : e.timeline.tracks)
        if (t.key == panel.selkey && panel.selindex >= 0 &&
            panel.selindex < static_cast<int64_t>(t.keys.size()))
            return &t;
    return nullptr;
}

// The selected key moved to where the mouse is: its time snapped, its value panel_dragvalue's.
void dragkey(panel_t& panel, effect_t& e, ImVec2 mouse, double span, float left, float width,
             double beat) {
    track_t* t = selectedtrack(panel, e);
    if (!t) return;
    timeline_t before = e.timeline;
    keyframe_t k = t->keys[panel.selindex];
    k.time = snapped(timeof(mouse.x, span, left, width), beat);
    k.value = panel_dragvalue(panel, *t, mouse.y);
    t->keys.erase(t->keys.begin() + panel.selindex);
    panel.selindex = static_cast<int64_t>(edit_setkey(*t, k, e.rate));
    edit_changed(e, before);
}

// A key added at the mouse's time in the row under it, with the value the track has there.
void addkey(panel_t& panel, effect_t& e, const std::vector<row_t>& rows, ImVec2 mouse,
            double span, float left, float width, double beat) {
    for (const row_t& row : rows) {
        if (mouse.y < row.top || mouse.y >= row.top + rowheight) continue;
        double time = snapped(timeof(mouse.x, span, left, width), beat);
        float value = 0;
        if (!track_value(*row.track, time, 1.0 / e.rate, value)) value = row.scale.lo;
        std::string key = row.track->key;
        panel_recordkey(panel, e, key.c_str(), value, interp_t::step, step_at(time, e.rate));
        return;
    }
}

// The menu of the selected key's interpolation: how the value reaches it from the key before.
void interpolationmenu(panel_t& panel, effect_t& e, panelasks_t& asks) {
    if (!ImGui::BeginPopup(interpmenu)) return;
    track_t* t = selectedtrack(panel, e);
    interp_t now = t ? edit_reachof(*t, panel.selindex) : interp_t::step;
    for (size_t i = 0; t && i < std::size(interps); ++i)
        if (ImGui::MenuItem(interpnames[i], nullptr, interps[i] == now) && interps[i] != now) {
            timeline_t before = e.timeline;
            edit_reach(*t, panel.selindex, interps[i]);
            edit_done(e, panel.edits, std::move(before));
            asks.changed = true;
        }
    ImGui::EndPopup();
}

} // namespace

void panel_strip(panel_t& panel, effect_t& e, const panelview_t& view, panelasks_t& asks) {
    double now = step_time(view.step, e.rate);
    double span = stripspan(e, now, view.loopb);
    std::vector<const track_t*> tracks;
    for (const track_t& t : e.timeline.tracks)
        if (!t.keys.empty()) tracks.push_back(&t);
    float width = ImGui::GetContentRegionAvail().x;
    float height =
        headheight + rowheight * static_cast<float>(tracks.size()) + panel_musicheight(panel);
    ImVec2 at = ImGui::GetCursorScreenPos();
    // the left button's: a right click is taken apart from it, and neither seeks nor drags
    ImGui::InvisibleButton("timeline", ImVec2(width, height));
    ImVec2 mouse = ImGui::GetIO().MousePos;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), stripback);
    panel_music(panel, span, at.x, at.y + height - panel_musicheight(panel), width);
    std::vector<row_t> rows;
    for (size_t i = 0; i < tracks.size(); ++i) {
        float top = at.y + headheight + rowheight * static_cast<float>(i);
        rows.push_back(row_t{tracks[i], curve(draw, *tracks[i], e.rate, span, ImVec2(at.x, top),
                                              width),
                             top});
    }
    hit_t hit = keyunder(rows, mouse, span, at.x, width);
    // a press on a key selects it and may drag it; a right click on one selects it and opens
    // its menu
    bool pressed = ImGui::IsItemActivated();
    bool rightclick = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    if (pressed) panel.dragfrom = mouse.x;
    if (pressed || rightclick) {
        panel.selkey = hit.track ? hit.track->key : std::string();
        panel.selindex = hit.index;
        panel.keydrag = hit.track && pressed;
        if (panel.keydrag) {
            panel.dragbefore = e.timeline;
            panel.draglo = hit.scale.lo, panel.draghi = hit.scale.hi;
            panel.dragbottom = hit.scale.bottom, panel.dragreach = hit.scale.reach;
        }
        if (hit.track && rightclick) ImGui::OpenPopup(interpmenu);
    }
    bool moved = std::fabs(mouse.x - panel.dragfrom) >= dragpixels;
    if (panel.keydrag && ImGui::IsItemActive() && (moved || panel.keymoved)) {
        panel.keymoved = true;
        dragkey(panel, e, mouse, span, at.x, width, view.beat);
        asks.changed = true;
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) &&
        !hit.track) {
        addkey(panel, e, rows, mouse, span, at.x, width, view.beat);
        asks.changed = true;
    }
    interpolationmenu(panel, e, asks);
    // the keys, the selected one marked
    for (const row_t& row : rows)
        for (size_t i = 0; i < row.track->keys.size(); ++i) {
            bool selected = row.track->key == panel.selkey && int64_t(i) == panel.selindex;
            ImVec2 p = keypoint(row.track->keys[i], row.scale, span, at.x, width);
            draw->AddCircleFilled(p, keyradius, selected ? selectedcolour : keycolour);
        }
    // the loop, or the one being dragged out
    double a = view.loopa, b = view.loopb;
    bool looping = ImGui::IsItemActive() && !panel.keydrag && moved;
    if (looping) {
        a = timeof(std::min(mouse.x, panel.dragfrom), span, at.x, width);
        b = timeof(std::max(mouse.x, panel.dragfrom), span, at.x, width);
    }
    if (a >= 0 && b > a)
        draw->AddRectFilled(ImVec2(xof(a, span, at.x, width), at.y),
                            ImVec2(xof(b, span, at.x, width), at.y + height), loopcolour);
    float head = xof(now, span, at.x, width);
    draw->AddLine(ImVec2(head, at.y), ImVec2(head, at.y + height), playheadcolour, 2);
    if (!ImGui::IsItemDeactivated()) return;
    // a key dragged is one edit; a key clicked is only selected
    if (panel.keydrag) {
        if (moved || panel.keymoved) {
            dragkey(panel, e, mouse, span, at.x, width, view.beat); // where it was let go
            edit_done(e, panel.edits, std::move(panel.dragbefore));
            asks.changed = true;
        }
        panel.keydrag = panel.keymoved = false;
        return;
    }
    // elsewhere a press that stays put seeks there on release; one dragged sets the loop
    if (!moved) {
        asks.seek = timeof(mouse.x, span, at.x, width);
        return;
    }
    asks.loopa = timeof(std::min(mouse.x, panel.dragfrom), span, at.x, width);
    asks.loopb = timeof(std::max(mouse.x, panel.dragfrom), span, at.x, width);
}

float panel_dragvalue(const panel_t& panel, const track_t& track, float y) {
    rowscale_t scale{panel.draglo, panel.draghi, panel.dragbottom, panel.dragreach};
    float value = valueat(scale, y);
    const hostparam_t* p = hostparam(track.key);
    bool whole = p ? std::string(p->type) == "int" : track.integral;
    return whole ? std::round(value) : value;
}

bool panel_deletekey(panel_t& panel, effect_t& e) {
    track_t* t = selectedtrack(panel, e);
    if (!t) return false;
    timeline_t before = e.timeline;
    t->keys.erase(t->keys.begin() + panel.selindex);
    panel.selindex = -1;
    edit_done(e, panel.edits, std::move(before));
    return true;
}

void panel_writekey(panel_t& panel, effect_t& e, const char* key, float value, interp_t interp,
                    int64_t step) {
    float start = startvalue(e, key);
    track_t& track = edit_track(e.timeline, key);
    double time = step_time(step, e.rate);
    if (interp != interp_t::once) edit_keepstart(track, time, start, e.rate);
    size_t at = edit_setkey(track, keyframe_t{time, value, interp}, e.rate);
    panel.selkey = key;
    panel.selindex = static_cast<int64_t>(at);
}

void panel_recordkey(panel_t& panel, effect_t& e, const char* key, float value, interp_t interp,
                     int64_t step) {
    timeline_t before = e.timeline;
    panel_writekey(panel, e, key, value, interp, step);
    edit_done(e, panel.edits, std::move(before));
}
