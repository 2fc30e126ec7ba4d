// The music's row of the panel's strip: the soundtrack's waveform over the strip's span, with
// the bar and beat lines of --bpm over it, over the seconds the strip shows.
#include "fxhost/panel/panel.h"

#include <imgui.h>

#include <algorithm>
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
const ImU32 onsetcolour = IM_COL32(250, 170, 60, 255);
const ImU32 beattickcolour = IM_COL32(120, 170, 255, 255);
constexpr float tickshare = 0.25f; // of the row's height, an onset's or a beat's tick

// The pixels from the row's left of lines every `every` seconds from 0 on, over `span` seconds
// from `from` `width` wide; none when they stand closer than leastgap.
std::vector<float> gridlines(double every, double from, double span, float width) {
    std::vector<float> lines;
    if (!(every > 0) || !(span > 0) || every / span * width < leastgap) return lines;
    for (auto k = static_cast<int64_t>(std::ceil(from / every - 1e-9)); k * every <= from + span;
         ++k)
        lines.push_back(static_cast<float>((k * every - from) / span) * width);
    return lines;
}

// Lines down the row at `lines` pixels from its left.
void drawlines(ImDrawList* draw, const std::vector<float>& lines, ImVec2 at, float height,
               ImU32 colour) {
    for (float x : lines)
        draw->AddLine(ImVec2(at.x + x, at.y), ImVec2(at.x + x, at.y + height), colour);
}

// Each pixel column's peaks, from its least to its greatest sample, a pixel high at least: the
// buckets of the view's seconds alone.
void wave(ImDrawList* draw, const std::vector<peak_t>& buckets, const stripview_t& view,
          ImVec2 at, float width, float height) {
    float middle = at.y + height / 2, reach = height / 2 - musicinset;
    auto first = std::min(buckets.size(), static_cast<size_t>(view.from * peaks_rate));
    auto last = std::min(buckets.size(),
                         static_cast<size_t>((view.from + view.span) * peaks_rate) + 1);
    std::vector<peak_t> shown(buckets.begin() + static_cast<std::ptrdiff_t>(first),
                              buckets.begin() + static_cast<std::ptrdiff_t>(last));
    std::vector<peak_t> columns = peaks_columns(shown, view.span, static_cast<int>(width));
    for (size_t i = 0; i < columns.size(); ++i) {
        float x = at.x + static_cast<float>(i);
        float top = middle - reach * static_cast<float>(columns[i].high) / fullscale;
        float bottom = middle - reach * static_cast<float>(columns[i].low) / fullscale;
        draw->AddRectFilled(ImVec2(x, std::floor(top)), ImVec2(x + 1, std::floor(bottom) + 1),
                            wavecolour);
    }
}

} // namespace

void panel_music(panel_t& panel, const stripview_t& view, float x, float y, float width,
                 float height) {
    if (!panel.music) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 at(x, y);
    draw->AddRectFilled(at, ImVec2(x + width, y + height), musicback);
    if (const std::vector<peak_t>* buckets = peaks_ready(*panel.music)) {
        wave(draw, *buckets, view, at, width, height);
        panel.musicdrawn = true;
    }
    musiclines_t lines =
        panel_musiclines(panel.bpm, panel.beatsperbar, view.from, view.span, width);
    drawlines(draw, lines.beats, at, height, beatcolour);
    drawlines(draw, lines.bars, at, height, barcolour);
    if (!panel.analysis) return;
    const analysis_t& a = *panel.analysis;
    float tick = height * tickshare;
    const std::vector<float>& onsets = a.tracks[static_cast<size_t>(music_t::onset) - 1];
    drawlines(draw, panel_eventticks(onsets, a.rate, view.from, view.span, width),
              ImVec2(x, y + height - tick), tick, onsetcolour);
    const std::vector<float>& beats = a.tracks[static_cast<size_t>(music_t::beat) - 1];
    drawlines(draw, panel_eventticks(beats, a.rate, view.from, view.span, width), at, tick,
              beattickcolour);
}

std::vector<float> panel_eventticks(const std::vector<float>& events, double rate, double from,
                                    double span, float width) {
    std::vector<float> ticks;
    if (!(span > 0) || !(rate > 0)) return ticks;
    auto first = static_cast<size_t>(std::max(0.0, std::ceil(from * rate - 1e-9)));
    for (size_t s = first; s < events.size() && double(s) / rate <= from + span; ++s)
        if (events[s] == 1)
            ticks.push_back(static_cast<float>((double(s) / rate - from) / span) * width);
    return ticks;
}

musiclines_t panel_musiclines(double bpm, double beatsperbar, double from, double span,
                              float width) {
    if (!(bpm > 0)) return {};
    double beat = 60.0 / bpm;
    return {gridlines(beat, from, span, width), gridlines(beat * beatsperbar, from, span, width)};
}

float panel_musicheight(const panel_t& panel) {
    return panel.music ? musicheight * std::max(panel.scale, 0.0f) : 0;
}

bool panel_musicdue(const panel_t& panel) {
    return panel.music && !panel.musicdrawn && peaks_ready(*panel.music);
}
