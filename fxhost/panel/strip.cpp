// The panel's timeline strip along the window's bottom: the splitter, the ruler, each track's
// curve over the view with its keys, the music's row, the playhead, the loop and the scroll bar;
// the mouse and keys that zoom and scroll it, seek, set the loop and select, drag, add, type and
// remove keys. What it does to keys as data is stripkeys.cpp's; its view's numbers stripview.cpp's.
#include "fxhost/panel/panel.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// pixels at a scale of 1: each is drawn times the panel's scale
constexpr float rowheight = 28;     // one track's row
constexpr float rowinset = 6;       // between a curve's extremes and its row's edges
constexpr float splitterheight = 6; // the bar at the strip's top that makes it taller
constexpr float scrollheight = 10;  // the scroll bar under it
constexpr float rulerinset = 2;     // between the ruler's labels and their line's edges
constexpr float ticklength = 4;
constexpr float curvewidth = 1.5f;
constexpr float samplespacing = 2; // between the samples of a curve
constexpr float dragpixels = 4;    // a press that moves less is a click
constexpr float keyradius = 4.5f;
constexpr float hoverradius = 6.5f; // the key under the pointer
constexpr float keyreach = 8;       // from a key that still takes it
constexpr float markerreach = 6;    // from a marker's tick that a click or a loop's end lands on
constexpr float markertick = 2;     // a marker's tick's width
constexpr float nameinset = 3;      // between a tick and its marker's name, and that name and the
                                    // next tick
constexpr float labelgap = 14;      // between two of the ruler's labels at least
constexpr float labelinset = 3;     // between a row's label and the strip's edge, and the key
                                    // of 0 s's dot
constexpr float tallest = 0.5f;     // of the window's height the rows may take more
constexpr double wheelzoom = 0.8;   // the span a notch of the wheel in leaves
constexpr double keyzoom = 0.5;     // the span "=" leaves ("-" doubles it)
constexpr double wheelscroll = 0.1; // of the span, a notch of the wheel with Shift
constexpr float finedrag = 0.1f;    // of the pointer's move a value follows with Ctrl
constexpr int ctrlkey = 1 << 16;    // panel.stripkeys: a key pressed with Ctrl
const ImU32 stripback = IM_COL32(20, 20, 28, 255);
const ImU32 rulerback = IM_COL32(34, 34, 46, 255);
const ImU32 curvecolour = IM_COL32(255, 160, 60, 255);
const ImU32 playheadcolour = IM_COL32(255, 255, 255, 255);
const ImU32 loopcolour = IM_COL32(80, 140, 255, 70);
const ImU32 rowline = IM_COL32(60, 60, 75, 255);
const ImU32 labelcolour = IM_COL32(200, 200, 200, 255);
const ImU32 barlabelcolour = IM_COL32(150, 200, 255, 255);
const ImU32 beatline = IM_COL32(255, 255, 255, 22);
const ImU32 barline = IM_COL32(255, 255, 255, 60);
const ImU32 keycolour = IM_COL32(255, 220, 150, 255);
const ImU32 hovercolour = IM_COL32(255, 255, 255, 255);
const ImU32 selectedcolour = IM_COL32(120, 220, 255, 255);
const ImU32 boxcolour = IM_COL32(120, 220, 255, 50);
const ImU32 scrollback = IM_COL32(40, 40, 52, 255);
const ImU32 thumbcolour = IM_COL32(110, 110, 135, 255);
const ImU32 markercolour = IM_COL32(255, 90, 200, 255); // must match tests/play_test.sh
constexpr const char* interpmenu = "key interpolation";
constexpr const char* keyfield = "key time and value";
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

// Where the strip's parts stand in this frame, in the window's pixels.
struct layout_t {
    stripview_t view;
    float labels = 0;         // the left of the rows' labels' column
    float left = 0, width = 0; // of the curves, right of the labels
    float top = 0, ruler = 0; // the ruler's top and height
    float seconds = 0;        // the top of its line of seconds, under the markers' names
    float rows = 0, row = 0;  // the first track's row's top, and a row's height
    float bottom = 0;         // of the music's row (of the rows without music)
    float scale = 1;
};

float xof(const layout_t& l, double time) {
    return l.left + static_cast<float>((time - l.view.from) / l.view.span) * l.width;
}

double timeof(const layout_t& l, float x) {
    return std::max(0.0, l.view.from + static_cast<double>((x - l.left) / l.width) * l.view.span);
}

// The time at `x`; with the pointer at `y` on the ruler, the marker's within a few pixels of it,
// unless Shift is held.
double rulertime(const effect_t& e, const layout_t& l, float x, float y) {
    double time = timeof(l, x);
    if (ImGui::GetIO().KeyShift || y < l.top || y >= l.rows) return time;
    return strip_snap(e.timeline.markers, l.view, l.width, time, markerreach * l.scale);
}

// A time on the beat grid, unless Shift or Alt is held or there is none.
double snapped(double time, double beat) {
    const ImGuiIO& io = ImGui::GetIO();
    if (beat <= 0 || io.KeyShift || io.KeyAlt) return time;
    return std::max(0.0, std::round(time / beat) * beat);
}

// The strip's rows as drawn: their tracks and scales.
struct row_t {
    const track_t* track;
    rowscale_t scale;
    float top;
};

// A key of a row under the mouse.
struct hit_t {
    const track_t* track = nullptr;
    size_t index = 0;
    rowscale_t scale;
    keyref_t ref() const { return keyref_t{track ? track->key : std::string(), index}; }
};

ImVec2 keypoint(const keyframe_t& k, const row_t& row, const layout_t& l) {
    return ImVec2(xof(l, k.time), yof(row.scale, k.value));
}

// Whether a key's dot stands within the strip's width.
bool inview(const ImVec2& p, const layout_t& l) {
    return p.x >= l.left - 1 && p.x <= l.left + l.width + 1;
}

hit_t keyunder(const std::vector<row_t>& rows, ImVec2 mouse, const layout_t& l) {
    hit_t hit;
    float best = keyreach * l.scale;
    for (const row_t& row : rows)
        for (size_t i = 0; i < row.track->keys.size(); ++i) {
            ImVec2 p = keypoint(row.track->keys[i], row, l);
            float d = std::hypot(p.x - mouse.x, p.y - mouse.y);
            if (inview(p, l) && d < best) hit = hit_t{row.track, i, row.scale}, best = d;
        }
    return hit;
}

bool selected(const panel_t& panel, const keyref_t& ref) {
    return std::find(panel.selection.begin(), panel.selection.end(), ref) !=
           panel.selection.end();
}

// The track of `key` in `e`; null when none.
track_t* trackof(effect_t& e, const std::string& key) {
    for (track_t& t : e.timeline.tracks)
        if (t.key == key) return &t;
    return nullptr;
}

// The row's scale: its parameter's values, or its keys' (strip_rowrange).
rowscale_t scaleof(const track_t& t, float top, const layout_t& l) {
    float lo = 0, hi = 0;
    strip_rowrange(t, lo, hi);
    float inset = rowinset * l.scale;
    return rowscale_t{lo, hi, top + l.row - inset, l.row - 2 * inset};
}

// The rows of the tracks with keys, from the top of the first, each with its scale.
std::vector<row_t> rowsof(const effect_t& e, const layout_t& l) {
    std::vector<row_t> rows;
    for (const track_t& t : e.timeline.tracks) {
        if (t.keys.empty()) continue;
        float top = l.rows + l.row * static_cast<float>(rows.size());
        rows.push_back(row_t{&t, scaleof(t, top, l), top});
    }
    return rows;
}

// One track's values over the view, scaled into its row, its mapped keys reading `music`; a once
// key's steps show as spikes.
void curve(ImDrawList* draw, const track_t& t, double rate, const analysis_t* music,
           const row_t& row, const layout_t& l) {
    int samples = std::max(2, static_cast<int>(l.width / samplespacing));
    std::vector<ImVec2> line;
    double every = l.view.span / (samples - 1);
    for (int i = 0; i <= samples; ++i) {
        float value = 0;
        double time = l.view.from + every * i;
        bool has = i < samples && track_value(t, time, std::max(1.0 / rate, every), value, music) &&
                   std::isfinite(value);
        if (has) {
            line.push_back(ImVec2(xof(l, time), yof(row.scale, value)));
            continue;
        }
        if (line.size() > 1)
            draw->AddPolyline(line.data(), int(line.size()), curvecolour, 0, curvewidth);
        else if (line.size() == 1) // a once key: a tick up to its value
            draw->AddLine(ImVec2(line[0].x, row.scale.bottom), line[0], curvecolour, curvewidth);
        line.clear();
    }
    draw->AddLine(ImVec2(l.labels, row.top), ImVec2(l.left + l.width, row.top), rowline);
    draw->AddText(ImVec2(l.labels + labelinset * l.scale, row.top + 1), labelcolour,
                  t.key.c_str());
}

// The ruler: its seconds on its first line, with --bpm its bars and beats on the second, and
// the beat and bar lines down the rows.
void ruler(ImDrawList* draw, const panel_t& panel, const layout_t& l) {
    float line = ImGui::GetFontSize() + 2 * rulerinset * l.scale;
    draw->AddRectFilled(ImVec2(l.left, l.top), ImVec2(l.left + l.width, l.top + l.ruler),
                        rulerback);
    musiclines_t lines =
        panel_musiclines(panel.bpm, panel.beatsperbar, l.view.from, l.view.span, l.width);
    for (const auto& [xs, colour] : {std::pair{&lines.beats, beatline}, {&lines.bars, barline}})
        for (float x : *xs)
            draw->AddLine(ImVec2(l.left + x, l.top), ImVec2(l.left + x, l.bottom), colour);
    float gap = ImGui::CalcTextSize("00:00.00").x + labelgap * l.scale;
    for (const rulermark_t& m : strip_seconds(l.view, l.width, gap)) {
        float x = xof(l, m.time);
        draw->AddLine(ImVec2(x, l.seconds + line - ticklength * l.scale),
                      ImVec2(x, l.seconds + line), labelcolour);
        draw->AddText(ImVec2(x + 2 * l.scale, l.seconds + rulerinset * l.scale), labelcolour,
                      m.label.c_str());
    }
    float bargap = ImGui::CalcTextSize("000.0").x + labelgap * l.scale;
    for (const rulermark_t& m :
         strip_bars(l.view, l.width, bargap, panel.bpm, panel.beatsperbar)) {
        float x = xof(l, m.time);
        draw->AddText(ImVec2(x + 2 * l.scale, l.seconds + line + rulerinset * l.scale),
                      barlabelcolour, m.label.c_str());
    }
}

float textwidth(const std::string& text) {
    return ImGui::CalcTextSize(text.c_str()).x;
}

// The column of the rows' labels, left of their curves: the widest label and room for the dot of
// a key at the view's start after it; none without rows.
float labelcolumn(const effect_t& e, float scale) {
    float widest = -1;
    for (const track_t& t : e.timeline.tracks)
        if (!t.keys.empty()) widest = std::max(widest, textwidth(t.key));
    return widest < 0 ? 0 : widest + (2 * labelinset + hoverradius) * scale;
}

// The markers over the ruler: a tick down its height each, on whole pixels, and its name beside
// it on the ruler's first line as it fits.
void markerticks(ImDrawList* draw, const effect_t& e, const layout_t& l) {
    float inset = nameinset * l.scale;
    float tick = std::max(1.0f, std::round(markertick * l.scale));
    for (const markermark_t& m :
         strip_markers(e.timeline.markers, l.view, l.width, 2 * inset + tick, textwidth)) {
        float x = std::floor(l.left + m.x);
        draw->AddRectFilled(ImVec2(x, l.top), ImVec2(x + tick, l.rows), markercolour);
        draw->AddText(ImVec2(x + tick + inset, l.top + rulerinset * l.scale), markercolour,
                      m.name.c_str());
    }
}

// The selection's drag to where the mouse is, from the timeline before it: in time by the
// pressed key's move, snapped; the selected keys of its track in value by its change.
void dragkeys(panel_t& panel, effect_t& e, ImVec2 mouse, const layout_t& l, double beat) {
    timeline_t current = std::move(e.timeline);
    e.timeline = panel.dragbefore;
    track_t* t = trackof(e, panel.dragged.key);
    if (!t || panel.dragged.index >= t->keys.size()) {
        e.timeline = std::move(current);
        return;
    }
    // Ctrl pressed or let go midway: the value goes on from where it stands at the new rate
    float fine = ImGui::GetIO().KeyCtrl ? finedrag : 1.0f;
    if (fine != panel.dragfine) {
        panel.dragkeyy += (mouse.y - panel.dragfromy) * panel.dragfine;
        panel.dragfromy = mouse.y;
        panel.dragfine = fine;
    }
    float value = panel_dragvalue(panel, *t, panel.dragkeyy + (mouse.y - panel.dragfromy) * fine);
    float by = value - t->keys[panel.dragged.index].value;
    for (const keyref_t& k : panel.dragselection)
        if (k.key == t->key && k.index < t->keys.size()) t->keys[k.index].value += by;
    t->keys[panel.dragged.index].value = value;
    double from = t->keys[panel.dragged.index].time;
    double to = snapped(from + (mouse.x - panel.dragfrom) / l.width * l.view.span, beat);
    panel.selection = strip_move(e.timeline, panel.dragselection, to - from, e.rate);
    edit_changed(e, current);
    char tip[96];
    snprintf(tip, sizeof tip, "%s s  %s", track_timetext(std::max(0.0, to)).c_str(),
             track_valuetext(value).c_str());
    ImGui::SetTooltip("%s", tip);
}

// A key added at the mouse's time in the row under it, with the value the track has there.
void addkey(panel_t& panel, effect_t& e, const std::vector<row_t>& rows, ImVec2 mouse,
            const layout_t& l, double beat) {
    for (const row_t& row : rows) {
        if (mouse.y < row.top || mouse.y >= row.top + l.row) continue;
        double time = snapped(timeof(l, mouse.x), beat);
        float value = 0;
        if (!track_value(*row.track, time, 1.0 / e.rate, value)) value = row.scale.lo;
        std::string key = row.track->key;
        panel_recordkey(panel, e, key.c_str(), value, interp_t::step, step_at(time, e.rate));
        return;
    }
}

// The keys whose dots stand in the box from (x0, y0) to (x1, y1).
std::vector<keyref_t> boxed(const std::vector<row_t>& rows, const layout_t& l, float x0,
                            float y0, float x1, float y1) {
    std::vector<keyref_t> keys;
    for (const row_t& row : rows)
        for (size_t i = 0; i < row.track->keys.size(); ++i) {
            ImVec2 p = keypoint(row.track->keys[i], row, l);
            if (inview(p, l) && p.x >= std::min(x0, x1) && p.x <= std::max(x0, x1) &&
                p.y >= std::min(y0, y1) && p.y <= std::max(y0, y1))
                keys.push_back(keyref_t{row.track->key, i});
        }
    return keys;
}

// The menu of the right-clicked key's interpolation: how the value reaches it from the one
// before.
void interpolationmenu(panel_t& panel, effect_t& e, panelasks_t& asks) {
    if (!ImGui::BeginPopup(interpmenu)) return;
    track_t* t = trackof(e, panel.dragged.key);
    bool there = t && panel.dragged.index < t->keys.size();
    interp_t now = there ? edit_reachof(*t, panel.dragged.index) : interp_t::step;
    for (size_t i = 0; there && i < std::size(interps); ++i)
        if (ImGui::MenuItem(interpnames[i], nullptr, interps[i] == now) && interps[i] != now) {
            timeline_t before = e.timeline;
            edit_reach(*t, panel.dragged.index, interps[i]);
            edit_done(e, panel.edits, std::move(before));
            asks.changed = true;
        }
    if (ImGui::IsKeyPressed(GLFW_KEY_ESCAPE)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Opens the field of the first selected key's time and value, filled with them.
void openfield(panel_t& panel, effect_t& e) {
    if (panel.selection.empty()) return;
    track_t* t = trackof(e, panel.selection[0].key);
    if (!t || panel.selection[0].index >= t->keys.size()) return;
    const keyframe_t& k = t->keys[panel.selection[0].index];
    panel.timefield = track_timetext(k.time);
    panel.valuefield = track_valuetext(k.value);
    panel.fielderror.clear();
    ImGui::OpenPopup(keyfield);
}

// A text field of `text`; true when Enter was pressed in it.
bool textfield(const char* label, std::string& text) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s", text.c_str());
    bool entered = ImGui::InputText(label, buffer, sizeof buffer,
                                    ImGuiInputTextFlags_EnterReturnsTrue |
                                        ImGuiInputTextFlags_AutoSelectAll);
    text = buffer;
    return entered;
}

// The field of the selected key's time and value, as a text timeline says them: Enter sets them
// (one edit), Esc leaves them.
void valuefield(panel_t& panel, effect_t& e, panelasks_t& asks) {
    if (!ImGui::BeginPopup(keyfield)) return;
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere(1);
    bool entered = textfield("time", panel.timefield);
    entered = textfield("value", panel.valuefield) || entered;
    if (!panel.fielderror.empty()) ImGui::TextUnformatted(panel.fielderror.c_str());
    if (ImGui::IsKeyPressed(GLFW_KEY_ESCAPE)) ImGui::CloseCurrentPopup();
    if (entered && !panel.selection.empty()) {
        timeline_t before = e.timeline;
        keyref_t key = panel.selection[0];
        if (strip_retime(e.timeline, key, panel.timefield, panel.valuefield, e.rate,
                         beats_t{panel.bpm, panel.beatsperbar}, panel.fielderror)) {
            panel.selection = {key};
            edit_done(e, panel.edits, std::move(before));
            asks.changed = true;
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
}

// The selected keys as timeline lines, on the clipboard and standard output.
void copykeys(const panel_t& panel, const effect_t& e) {
    if (panel.selection.empty()) return;
    std::string text = strip_text(e.timeline, panel.selection);
    ImGui::SetClipboardText(text.c_str());
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

// The clipboard's timeline lines pasted at the playhead (one edit), selected.
void pastekeys(panel_t& panel, effect_t& e, double now, panelasks_t& asks) {
    const char* text = ImGui::GetClipboardText();
    timeline_t before = e.timeline;
    std::string error;
    if (!strip_paste(e.timeline, text ? text : "", now, e.rate,
                     beats_t{panel.bpm, panel.beatsperbar}, panel.selection, error)) {
        fprintf(stderr, "fxhost: not pasted: %s\n", error.c_str());
        return;
    }
    edit_done(e, panel.edits, std::move(before));
    asks.changed = true;
}

// The keys pressed over the strip since its last frame: zoom, fit, the key's field, copy, paste.
void stripkeys(panel_t& panel, effect_t& e, double now, double take, panelasks_t& asks) {
    for (int key : panel.stripkeys) {
        bool ctrl = key & ctrlkey;
        key &= ~ctrlkey;
        if (ctrl && key == GLFW_KEY_C) copykeys(panel, e);
        if (ctrl && key == GLFW_KEY_V) pastekeys(panel, e, now, asks);
        if (ctrl) continue;
        double middle = panel.view.from + panel.view.span / 2;
        if (key == GLFW_KEY_EQUAL || key == GLFW_KEY_KP_ADD)
            panel.view = strip_zoom(panel.view, keyzoom, middle, take, e.rate);
        if (key == GLFW_KEY_MINUS || key == GLFW_KEY_KP_SUBTRACT)
            panel.view = strip_zoom(panel.view, 1 / keyzoom, middle, take, e.rate);
        if (key == GLFW_KEY_F) panel.view = stripview_t{0, take};
        if (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER) openfield(panel, e);
    }
    panel.stripkeys.clear();
}

// The splitter: dragged up, the rows grow taller (down, back), by as many pixels.
void splitter(panel_t& panel, float width, float scale) {
    ImGui::InvisibleButton("splitter", ImVec2(width, splitterheight * scale));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    if (ImGui::IsItemActive())
        panel.stripextra = std::clamp(panel.stripextra - ImGui::GetIO().MouseDelta.y, 0.0f,
                                      ImGui::GetIO().DisplaySize.y * tallest);
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    float y = (a.y + b.y) / 2;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, y), ImVec2(b.x, y), thumbcolour,
                                        2 * scale);
}

// The scroll bar over the whole take: its thumb the view; a press off it centres the view there,
// a drag moves it.
void scrollbar(panel_t& panel, double take, float width, float scale) {
    ImGui::InvisibleButton("scroll", ImVec2(width, scrollheight * scale));
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    float x0 = a.x + static_cast<float>(panel.view.from / take) * width;
    float x1 = a.x + static_cast<float>((panel.view.from + panel.view.span) / take) * width;
    ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsItemActivated() && (io.MousePos.x < x0 || io.MousePos.x > x1)) {
        double at = static_cast<double>((io.MousePos.x - a.x) / width) * take;
        panel.view = strip_scroll(panel.view, at - panel.view.from - panel.view.span / 2, take);
    } else if (ImGui::IsItemActive() && io.MouseDelta.x != 0)
        panel.view = strip_scroll(panel.view, io.MouseDelta.x / width * take, take);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(a, b, scrollback);
    draw->AddRectFilled(ImVec2(x0, a.y), ImVec2(std::max(x1, x0 + 2), b.y), thumbcolour);
}

// The wheel and the middle button over the strip: zoom about the pointer, scroll with Shift or
// the wheel across, and a drag of the view.
void wheel(panel_t& panel, const layout_t& l, double take, double rate) {
    ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsItemHovered() && io.MouseWheel != 0 && !io.KeyShift)
        panel.view = strip_zoom(panel.view, std::pow(wheelzoom, io.MouseWheel),
                                timeof(l, io.MousePos.x), take, rate);
    float across = io.KeyShift ? io.MouseWheel + io.MouseWheelH : io.MouseWheelH;
    if (ImGui::IsItemHovered() && across != 0)
        panel.view = strip_scroll(panel.view, -across * wheelscroll * panel.view.span, take);
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Middle))
        panel.panning = true;
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Middle)) panel.panning = false;
    if (panel.panning && io.MouseDelta.x != 0)
        panel.view = strip_scroll(panel.view, -io.MouseDelta.x / l.width * panel.view.span, take);
}

// A press on the strip: on a key it selects (Shift adds, Ctrl adds, or takes away once let go
// unmoved) and may drag the selection (with Ctrl held, finely); in a row off the keys it may draw
// a box; elsewhere it seeks or sets the loop.
void press(panel_t& panel, effect_t& e, const hit_t& hit, ImVec2 mouse, const layout_t& l,
           size_t rows) {
    const ImGuiIO& io = ImGui::GetIO();
    panel.dragfrom = mouse.x;
    panel.boxing = false;
    panel.keydrag = hit.track;
    if (hit.track) {
        keyref_t ref = hit.ref();
        bool in = selected(panel, ref);
        panel.dropdragged = io.KeyCtrl && in;
        if ((io.KeyCtrl || io.KeyShift) && !in)
            panel.selection.push_back(ref);
        else if (!in)
            panel.selection = {ref};
        panel.dragged = ref;
        panel.dragbefore = e.timeline;
        panel.dragselection = panel.selection;
        panel.dragfine = io.KeyCtrl ? finedrag : 1.0f;
        panel.dragfromy = mouse.y;
        panel.dragkeyy = yof(hit.scale, hit.track->keys[hit.index].value);
        panel.draglo = hit.scale.lo, panel.draghi = hit.scale.hi;
        panel.dragbottom = hit.scale.bottom, panel.dragreach = hit.scale.reach;
        return;
    }
    panel.boxing = mouse.y >= l.rows && mouse.y < l.rows + static_cast<float>(rows) * l.row;
    panel.boxy = mouse.y;
}

// The loop dragged out from the press to the mouse: each end on a marker near it on the ruler.
void loopends(const panel_t& panel, const effect_t& e, ImVec2 mouse, const layout_t& l, double& a,
              double& b) {
    a = rulertime(e, l, panel.dragfrom, panel.boxy);
    b = rulertime(e, l, mouse.x, mouse.y);
    if (a > b) std::swap(a, b);
}

// What a press let go did: a key dragged is one edit, one clicked selected alone (without Shift
// or Ctrl); a box selects what it holds; a click elsewhere seeks (dropping the selection in a
// row), a drag on the ruler or the music sets the loop.
void release(panel_t& panel, effect_t& e, const std::vector<row_t>& rows, ImVec2 mouse,
             const layout_t& l, double beat, panelasks_t& asks) {
    const ImGuiIO& io = ImGui::GetIO();
    bool moved = std::fabs(mouse.x - panel.dragfrom) >= dragpixels * l.scale ||
                 (panel.boxing && std::fabs(mouse.y - panel.boxy) >= dragpixels * l.scale);
    if (panel.keydrag) {
        if (moved || panel.keymoved) {
            dragkeys(panel, e, mouse, l, beat); // where it was let go
            edit_done(e, panel.edits, std::move(panel.dragbefore));
            asks.changed = true;
        } else if (panel.dropdragged) {
            auto at = std::find(panel.selection.begin(), panel.selection.end(), panel.dragged);
            if (at != panel.selection.end()) panel.selection.erase(at);
        } else if (!io.KeyShift && !io.KeyCtrl) {
            panel.selection = {panel.dragged};
        }
        panel.keydrag = panel.keymoved = false;
        return;
    }
    if (panel.boxing && moved) {
        std::vector<keyref_t> keys = boxed(rows, l, panel.dragfrom, panel.boxy, mouse.x, mouse.y);
        if (!io.KeyShift && !io.KeyCtrl) panel.selection.clear();
        for (const keyref_t& k : keys)
            if (!selected(panel, k)) panel.selection.push_back(k);
        panel.boxing = false;
        return;
    }
    if (!moved) {
        if (panel.boxing && !io.KeyShift && !io.KeyCtrl) panel.selection.clear();
        panel.boxing = false;
        asks.seek = rulertime(e, l, mouse.x, mouse.y);
        return;
    }
    loopends(panel, e, mouse, l, asks.loopa, asks.loopb);
}

// The loop, or the one being dragged out, and the box being drawn.
void spans(const panel_t& panel, const effect_t& e, ImDrawList* draw, const panelview_t& view,
           ImVec2 mouse, bool dragging, const layout_t& l) {
    double a = view.loopa, b = view.loopb;
    if (dragging && !panel.keydrag && !panel.boxing) loopends(panel, e, mouse, l, a, b);
    if (a >= 0 && b > a && xof(l, b) > l.left)
        draw->AddRectFilled(ImVec2(std::max(l.left, xof(l, a)), l.top), ImVec2(xof(l, b), l.bottom),
                            loopcolour);
    if (dragging && panel.boxing)
        draw->AddRectFilled(ImVec2(std::min(mouse.x, panel.dragfrom), std::min(mouse.y, panel.boxy)),
                            ImVec2(std::max(mouse.x, panel.dragfrom), std::max(mouse.y, panel.boxy)),
                            boxcolour);
}

// The keys' dots: the selected ones marked, the one under the pointer larger.
void dots(const panel_t& panel, ImDrawList* draw, const std::vector<row_t>& rows,
          const keyref_t& under, const layout_t& l) {
    for (const row_t& row : rows)
        for (size_t i = 0; i < row.track->keys.size(); ++i) {
            keyref_t ref{row.track->key, i};
            ImVec2 p = keypoint(row.track->keys[i], row, l);
            if (!inview(p, l)) continue;
            if (ref == under) draw->AddCircleFilled(p, hoverradius * l.scale, hovercolour);
            draw->AddCircleFilled(p, keyradius * l.scale,
                                  selected(panel, ref) ? selectedcolour : keycolour);
        }
}

} // namespace

void panel_strip(panel_t& panel, effect_t& e, const panelview_t& view, panelasks_t& asks) {
    ImGuiIO& io = ImGui::GetIO();
    float scale = io.FontGlobalScale;
    double now = step_time(view.step, e.rate);
    // the view: the whole take at first, then the user's, paged on when the playhead leaves it
    double take = std::max({strip_take(e.timeline, panel.musiclength), now, view.loopb});
    if (!(panel.view.span > 0)) panel.view = stripview_t{0, take};
    if (view.step != panel.viewstep) panel.view = strip_follow(panel.view, now);
    panel.viewstep = view.step;
    size_t tracks = 0; // with keys, a row each
    for (const track_t& t : e.timeline.tracks)
        tracks += t.keys.empty() ? 0 : 1;
    // its window: along the window's bottom, as wide as it
    ImGui::SetNextWindowPos(ImVec2(panelx, io.DisplaySize.y - panely), ImGuiCond_Always,
                            ImVec2(0, 1));
    ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x - 2 * panelx, 0));
    ImGui::SetNextWindowBgAlpha(panelalpha);
    ImGui::Begin("timeline strip", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    panel.stripwindowtop = ImGui::GetWindowPos().y;
    layout_t l;
    l.scale = scale;
    float width = ImGui::GetContentRegionAvail().x; // the strip's, labels and curves
    float column = labelcolumn(e, scale);
    l.width = width - column;
    splitter(panel, width, scale);
    float line = ImGui::GetFontSize() + 2 * rulerinset * scale;
    float markerline = e.timeline.markers.empty() ? 0 : line; // the markers' names
    l.ruler = markerline + (panel.bpm > 0 ? 2 * line : line);
    l.row = rowheight * scale + (tracks == 0 ? 0 : panel.stripextra / static_cast<float>(tracks));
    float height = l.ruler + l.row * static_cast<float>(tracks) + panel_musicheight(panel);
    ImVec2 at = ImGui::GetCursorScreenPos();
    l.view = panel.view;
    l.labels = at.x, l.left = at.x + column;
    l.top = at.y, l.rows = at.y + l.ruler, l.bottom = at.y + height;
    l.seconds = at.y + markerline;
    // the left button's: a right click is taken apart from it, and neither seeks nor drags
    ImGui::InvisibleButton("timeline", ImVec2(width, height));
    panel.stripleft = at.x, panel.striptop = at.y;
    panel.stripright = at.x + width, panel.stripbottom = at.y + height;
    wheel(panel, l, take, e.rate);
    stripkeys(panel, e, now, take, asks);
    l.view = panel.view;
    ImVec2 mouse = io.MousePos;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(at, ImVec2(at.x + width, l.bottom), true);
    draw->AddRectFilled(at, ImVec2(at.x + width, l.bottom), stripback);
    ruler(draw, panel, l);
    panel_music(panel, l.view, l.left, l.bottom - panel_musicheight(panel), l.width,
                panel_musicheight(panel));
    // the input first: an edit replaces the timeline, and the rows are made anew after it
    std::vector<row_t> rows = rowsof(e, l);
    hit_t hit = ImGui::IsItemHovered() || ImGui::IsItemActive() ? keyunder(rows, mouse, l)
                                                                 : hit_t{};
    keyref_t under = hit.ref();
    bool rightclick = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    if (ImGui::IsItemActivated()) press(panel, e, hit, mouse, l, rows.size());
    if (rightclick && hit.track) {
        if (!selected(panel, under)) panel.selection = {under};
        panel.dragged = under;
        ImGui::OpenPopup(interpmenu);
    }
    bool moved = std::fabs(mouse.x - panel.dragfrom) >= dragpixels * scale;
    bool doubled = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    if (doubled) panel.boxing = false;
    if (doubled && hit.track) {
        panel.selection = {under};
        openfield(panel, e);
    } else if (doubled && mouse.y >= l.rows) {
        addkey(panel, e, rows, mouse, l, view.beat);
        asks.changed = true;
    }
    if (panel.keydrag && ImGui::IsItemActive() &&
        (moved || panel.keymoved || std::fabs(mouse.y - panel.dragfromy) >= dragpixels * scale)) {
        panel.keymoved = true;
        dragkeys(panel, e, mouse, l, view.beat);
        asks.changed = true;
    }
    bool dragging = ImGui::IsItemActive() && (moved || panel.boxing);
    if (ImGui::IsItemDeactivated())
        release(panel, e, rowsof(e, l), mouse, l, view.beat, asks);
    // then the picture of what the input left
    rows = rowsof(e, l);
    for (const row_t& row : rows)
        curve(draw, *row.track, e.rate, e.music.get(), row, l);
    spans(panel, e, draw, view, mouse, dragging, l);
    markerticks(draw, e, l);
    dots(panel, draw, rows, hit.track ? under : keyref_t{}, l);
    float head = xof(l, now);
    if (head >= l.left)
        draw->AddLine(ImVec2(head, l.top), ImVec2(head, l.bottom), playheadcolour, 2);
    draw->PopClipRect();
    interpolationmenu(panel, e, asks);
    valuefield(panel, e, asks);
    scrollbar(panel, take, width, l.scale);
    ImGui::End();
}

bool panel_overstrip(const panel_t& panel) {
    if (!panel.window || !panel.shown) return false;
    double x = 0, y = 0;
    glfwGetCursorPos(panel.window, &x, &y);
    return x >= panel.stripleft && x < panel.stripright && y >= panel.striptop &&
           y < panel.stripbottom;
}

void panel_stripkey(GLFWwindow* window, int key, int scancode, int action, int mods) {
    auto* panel = static_cast<panel_t*>(glfwGetWindowUserPointer(window));
    if (panel && panel->shown && action != GLFW_RELEASE &&
        panel_stripwants(key, mods, panel_overstrip(*panel),
                         ImGui::GetIO().WantTextInput || panel->markerat >= 0))
        panel->stripkeys.push_back(key | (mods & GLFW_MOD_CONTROL ? ctrlkey : 0));
    if (panel && action == GLFW_PRESS) panel->freshkeys.push_back(key);
    if (panel && action == GLFW_RELEASE &&
        std::find(panel->freshkeys.begin(), panel->freshkeys.end(), key) !=
            panel->freshkeys.end())
        return panel->heldups.push_back({key, scancode, mods});
    ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
}

bool panel_stripwants(int key, int mods, bool over, bool typing) {
    bool ctrl = mods & GLFW_MOD_CONTROL;
    return !typing && (over || (ctrl && (key == GLFW_KEY_C || key == GLFW_KEY_V)));
}

float panel_dragvalue(const panel_t& panel, const track_t& track, float y) {
    rowscale_t scale{panel.draglo, panel.draghi, panel.dragbottom, panel.dragreach};
    float value = valueat(scale, y);
    const hostparam_t* p = hostparam(track.key);
    bool whole = p ? std::string(p->type) == "int" : track.integral;
    if (whole) value = std::round(value);
    // a parameter's key stays within its values, as its slider and keys do
    return p && !p->byhost ? std::clamp(value, float(p->low), float(p->high)) : value;
}

bool panel_deletekey(panel_t& panel, effect_t& e) {
    timeline_t before = e.timeline;
    strip_remove(e.timeline, panel.selection);
    panel.selection.clear();
    if (timeline_firstchange(before, e.timeline) == INFINITY) return false;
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
    panel.selection = {keyref_t{key, at}};
}

void panel_recordkey(panel_t& panel, effect_t& e, const char* key, float value, interp_t interp,
                     int64_t step) {
    timeline_t before = e.timeline;
    panel_writekey(panel, e, key, value, interp, step);
    edit_done(e, panel.edits, std::move(before));
}
