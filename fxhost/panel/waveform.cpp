// The music's row of the panel's strip: the soundtrack's waveform over the strip's span, with
// the bar and beat lines of --bpm over it.
#include "fxhost/panel/panel.h"

#include <imgui.h>

#include <cmath>

namespace {

constexpr float musicheight = 40; // pixels of the music's row
constexpr float musicinset = 2;   // between a full-scale peak and the row's edges
constexpr float fullscale = 32768;
constexpr float leastgap = 4; // pixels between two lines at least: closer, they are left out
const ImU32 musicback = IM_COL32(12, 12, 18, 255);
const ImU32 wavecolour = IM_COL32(90, 200, 140, 255);
const ImU32 beatcolour = IM_COL32(255, 255, 255, 45);
const ImU32 barcolour = IM_COL32(255, 255, 255, 120);

// The pixels from the row's left of lines every `every` seconds from 0 over `span` seconds
// `width` wide; none when they stand closer than leastgap.
std::vector<float> gridlines(double every, double span, float width) {
    std::vector<float> lines;
    if (!(every > 0) || every / span * width < leastgap) return lines;
    for (int k = 0; k * every <= span; ++k)
        lines.push_back(static_cast<float>(k * every / span) * width);
    return lines;
}

// Lines down the row at `lines` pixels from its left.
void drawlines(ImDrawList* draw, const std::vector<float>& lines, ImVec2 at, ImU32 colour) {
    for (float x : lines)
        draw->AddLine(ImVec2(at.x + x, at.y), ImVec2(at.x + x, at.y + musicheight), colour);
}

// Each pixel column's peaks, from its least to its greatest sample, a pixel high at least.
void wave(ImDrawList* draw, const std::vector<peak_t>& buckets, double span, ImVec2 at,
          float width) {
    float middle = at.y + musicheight / 2, reach = musicheight / 2 - musicinset;
    std::vector<peak_t> columns = peaks_columns(buckets, span, static_cast<int>(width));
    for (size_t i = 0; i < columns.size(); ++i) {
        float x = at.x + static_cast<float>(i);
        float top = middle - reach * static_cast<float>(columns[i].high) / fullscale;
        float bottom = middle - reach * static_cast<float>(columns[i].low) / fullscale;
        draw->AddRectFilled(ImVec2(x, std::floor(top)), ImVec2(x + 1, std::floor(bottom) + 1),
                            wavecolour);
    }
}

} // namespace

void panel_music(panel_t& panel, double span, float x, float y, float width) {
    if (!panel.music) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 at(x, y);
    draw->AddRectFilled(at, ImVec2(x + width, y + musicheight), musicback);
    if (const std::vector<peak_t>* buckets = peaks_ready(*panel.music)) {
        wave(draw, *buckets, span, at, width);
        panel.musicdrawn = true;
    }
    musiclines_t lines = panel_musiclines(panel.bpm, panel.beatsperbar, span, width);
    drawlines(draw, lines.beats, at, beatcolour);
    drawlines(draw, lines.bars, at, barcolour);
}

musiclines_t panel_musiclines(double bpm, double beatsperbar, double span, float width) {
    if (!(bpm > 0)) return {};
    double beat = 60.0 / bpm;
    return {gridlines(beat, span, width), gridlines(beat * beatsperbar, span, width)};
}

float panel_musicheight(const panel_t& panel) {
    return panel.music ? musicheight : 0;
}

bool panel_musicdue(const panel_t& panel) {
    return panel.music && !panel.musicdrawn && peaks_ready(*panel.music);
}
