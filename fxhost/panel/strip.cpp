// The panel's timeline strip: each track's curve over the time, the music's row under them, the
// playhead and the loop; a click seeks, a drag sets the loop.
#include "fxhost/panel/panel.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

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

// The seconds the strip spans: the last key, the loop's end and the playhead, with a margin.
double stripspan(const effect_t& e, double now, double loopend) {
    double last = std::max(now, loopend);
    for (const track_t& t : e.timeline.tracks)
        if (!t.keys.empty()) last = std::max(last, t.keys.back().time);
    return std::max(leastspan, last * spanmargin);
}

// One track's values along the strip, scaled into its row; a once key's steps show as spikes.
void curve(ImDrawList* draw, const track_t& t, double rate, double span, ImVec2 at, float width) {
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
    float bottom = at.y + rowheight - rowinset, reach = rowheight - 2 * rowinset;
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
        float y = hi > lo ? bottom - reach * (values[i] - lo) / (hi - lo) : bottom - reach / 2;
        line.push_back(ImVec2(x, y));
    }
    draw->AddLine(ImVec2(at.x, at.y), ImVec2(at.x + width, at.y), rowline);
    draw->AddText(ImVec2(at.x + 3, at.y + 1), labelcolour, t.key.c_str());
}

float xof(double time, double span, float left, float width) {
    return left + static_cast<float>(std::clamp(time / span, 0.0, 1.0)) * width;
}

double timeof(float x, double span, float left, float width) {
    return std::clamp(static_cast<double>((x - left) / width), 0.0, 1.0) * span;
}

} // namespace

void panel_strip(panel_t& panel, const effect_t& e, const panelview_t& view, panelasks_t& asks) {
    double now = step_time(view.step, e.rate);
    double span = stripspan(e, now, view.loopb);
    std::vector<const track_t*> tracks;
    for (const track_t& t : e.timeline.tracks)
        if (!t.keys.empty()) tracks.push_back(&t);
    float width = ImGui::GetContentRegionAvail().x;
    float height =
        headheight + rowheight * static_cast<float>(tracks.size()) + panel_musicheight(panel);
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("timeline", ImVec2(width, height));
    float mouse = ImGui::GetIO().MousePos.x;
    if (ImGui::IsItemActivated()) panel.dragfrom = mouse;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), stripback);
    panel_music(panel, span, at.x, at.y + height - panel_musicheight(panel), width);
    for (size_t i = 0; i < tracks.size(); ++i)
        curve(draw, *tracks[i], e.rate, span,
              ImVec2(at.x, at.y + headheight + rowheight * static_cast<float>(i)), width);
    // the loop, or the one being dragged out
    double a = view.loopa, b = view.loopb;
    bool dragging = ImGui::IsItemActive() && std::fabs(mouse - panel.dragfrom) >= dragpixels;
    if (dragging) {
        a = timeof(std::min(mouse, panel.dragfrom), span, at.x, width);
        b = timeof(std::max(mouse, panel.dragfrom), span, at.x, width);
    }
    if (a >= 0 && b > a)
        draw->AddRectFilled(ImVec2(xof(a, span, at.x, width), at.y),
                            ImVec2(xof(b, span, at.x, width), at.y + height), loopcolour);
    float head = xof(now, span, at.x, width);
    draw->AddLine(ImVec2(head, at.y), ImVec2(head, at.y + height), playheadcolour, 2);
    // a press that stays put seeks there on release; one dragged sets the loop
    if (!ImGui::IsItemDeactivated()) return;
    if (std::fabs(mouse - panel.dragfrom) < dragpixels) {
        asks.seek = timeof(mouse, span, at.x, width);
        return;
    }
    asks.loopa = timeof(std::min(mouse, panel.dragfrom), span, at.x, width);
    asks.loopb = timeof(std::max(mouse, panel.dragfrom), span, at.x, width);
}
