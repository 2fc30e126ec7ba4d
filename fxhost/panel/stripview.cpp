// The strip's view as plain numbers: the take it spans, its zoom, scroll and paging, and the
// ruler's marks and markers.
#include "fxhost/panel/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// the ruler's steps of seconds, the shortest first
const double secondsteps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,   2,    5,    10,
                              15,   30,   60,   120, 300, 600, 900, 1800, 3600};
constexpr double hundredths = 100;
constexpr double minute = 60;

// The view's span within its least and the take, its start inside the take.
stripview_t clamped(stripview_t view, double take, double least) {
    view.span = std::clamp(view.span, std::min(least, take), take);
    view.from = std::clamp(view.from, 0.0, take - view.span);
    return view;
}

// "mm:ss", or "mm:ss.ff" when `fine`.
std::string clocktext(double seconds, bool fine) {
    double whole = std::round(seconds * hundredths) / hundredths;
    int minutes = static_cast<int>(whole / minute);
    char text[32];
    if (fine)
        snprintf(text, sizeof text, "%02d:%05.2f", minutes, whole - minutes * minute);
    else
        snprintf(text, sizeof text, "%02d:%02d", minutes,
                 static_cast<int>(std::lround(whole - minutes * minute)));
    return text;
}

// The indices of the marks every `every` seconds that fall in the view, from 0 on.
void markrange(const stripview_t& view, double every, int64_t& first, int64_t& last) {
    first = static_cast<int64_t>(std::ceil(view.from / every - 1e-9));
    last = static_cast<int64_t>(std::floor((view.from + view.span) / every + 1e-9));
}

// A time's pixel from the view's left.
double pixelof(const stripview_t& view, float width, double time) {
    return (time - view.from) / view.span * width;
}

// The longest start of `name`, cut between UTF-8 characters, no wider than `room`, and how many
// characters it holds.
std::string fitted(const std::string& name, float room, float (*textwidth)(const std::string&),
                   size_t& characters) {
    std::string best;
    characters = 0;
    size_t count = 0;
    for (size_t end = 1; end <= name.size(); ++end) {
        if (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80)
            continue; // inside a character
        std::string part = name.substr(0, end);
        ++count;
        if (textwidth(part) > room) break;
        best = std::move(part);
        characters = count;
    }
    return best;
}

} // namespace

double strip_take(const timeline_t& timeline, double musiclength) {
    double last = 0;
    for (const track_t& t : timeline.tracks)
        if (!t.keys.empty()) last = std::max(last, t.keys.back().time);
    return std::max({strip_leasttake, musiclength, last * strip_takemargin});
}

stripview_t strip_zoom(const stripview_t& view, double factor, double anchor, double take,
                       double rate) {
    double least = strip_leaststeps / rate;
    double span = std::clamp(view.span * factor, std::min(least, take), take);
    double from = anchor - (anchor - view.from) * span / view.span;
    return clamped(stripview_t{from, span}, take, least);
}

stripview_t strip_scroll(const stripview_t& view, double by, double take) {
    stripview_t moved{view.from + by, view.span};
    moved.from = std::clamp(moved.from, 0.0, std::max(0.0, take - view.span));
    return moved;
}

stripview_t strip_follow(const stripview_t& view, double now) {
    if (!(view.span > 0) || !std::isfinite(now)) return view;
    stripview_t paged = view;
    double pages = 0;
    if (now >= view.from + view.span)
        pages = std::max(1.0, std::floor((now - view.from) / view.span));
    else if (now < view.from)
        pages = -std::max(1.0, std::ceil((view.from - now) / view.span));
    paged.from = std::max(0.0, view.from + view.span * pages);
    // the count a page off where the division rounded across a whole number
    if (now >= paged.from + paged.span)
        paged.from += paged.span;
    else if (now < paged.from)
        paged.from = std::max(0.0, paged.from - paged.span);
    return paged;
}

void strip_rowrange(const track_t& track, float& lo, float& hi) {
    lo = INFINITY, hi = -INFINITY;
    for (const keyframe_t& k : track.keys)
        if (std::isfinite(k.value)) lo = std::min(lo, k.value), hi = std::max(hi, k.value);
    if (lo > hi) lo = hi = 0;
    const hostparam_t* p = hostparam(track.key);
    if (!p || p->byhost) return;
    lo = std::min(lo, float(p->low)), hi = std::max(hi, float(p->high));
}

std::vector<rulermark_t> strip_seconds(const stripview_t& view, float width, float gap) {
    std::vector<rulermark_t> marks;
    if (!(view.span > 0) || !(width > 0)) return marks;
    double every = secondsteps[std::size(secondsteps) - 1];
    for (double s : secondsteps)
        if (s / view.span * width >= gap) {
            every = s;
            break;
        }
    int64_t first = 0, last = 0;
    markrange(view, every, first, last);
    for (int64_t k = first; k <= last; ++k)
        marks.push_back(rulermark_t{k * every, clocktext(k * every, every < 1)});
    return marks;
}

std::vector<rulermark_t> strip_bars(const stripview_t& view, float width, float gap, double bpm,
                                    double beatsperbar) {
    std::vector<rulermark_t> marks;
    if (!(bpm > 0) || !(view.span > 0) || !(width > 0)) return marks;
    double beat = 60.0 / bpm;
    double pixels = beat / view.span * width; // between two beats
    // every beat when they stand apart, else every bar, every other bar, every fourth ...
    double every = beat;
    int64_t bars = 0; // bars between two labels; 0: every beat labelled
    if (pixels < gap) {
        bars = 1;
        while (beat * beatsperbar * bars / view.span * width < gap) bars *= 2;
        every = beat * beatsperbar * bars;
    }
    int64_t first = 0, last = 0;
    markrange(view, every, first, last);
    for (int64_t k = first; k <= last; ++k) {
        double time = k * every;
        auto beats = static_cast<int64_t>(std::llround(time / beat));
        auto perbar = static_cast<int64_t>(std::llround(beatsperbar));
        std::string label = std::to_string(beats / perbar + 1) + "." +
                            std::to_string(beats % perbar + 1);
        marks.push_back(rulermark_t{time, label});
    }
    return marks;
}

std::vector<markermark_t> strip_markers(const std::vector<marker_t>& markers,
                                        const stripview_t& view, float width, float gap,
                                        float (*textwidth)(const std::string&)) {
    std::vector<markermark_t> marks;
    if (!(view.span > 0) || !(width > 0)) return marks;
    for (size_t i = 0; i < markers.size(); ++i)
        if (markers[i].time >= view.from && markers[i].time <= view.from + view.span)
            marks.push_back(
                markermark_t{i, static_cast<float>(pixelof(view, width, markers[i].time)), ""});
    // each name in the room up to the next tick
    for (size_t k = 0; k < marks.size(); ++k) {
        float next = k + 1 < marks.size() ? marks[k + 1].x : width;
        const std::string& name = markers[marks[k].index].name;
        size_t characters = 0;
        std::string part = fitted(name, next - marks[k].x - gap, textwidth, characters);
        if (part.size() == name.size() || characters >= strip_leastname) marks[k].name = part;
    }
    return marks;
}

double strip_snap(const std::vector<marker_t>& markers, const stripview_t& view, float width,
                  double time, float reach) {
    if (!(view.span > 0) || !(width > 0)) return time;
    double best = reach, snapped = time;
    double at = pixelof(view, width, time);
    for (const marker_t& m : markers) {
        double off = std::fabs(pixelof(view, width, m.time) - at);
        if (off <= best) best = off, snapped = m.time;
    }
    return snapped;
}
