// A recorded stroke thinned: of the keys a drag wrote a frame apart, the fewest whose curve stays
// near what was played.
#include "fxhost/tracks/tracks.h"

#include <algorithm>
#include <cmath>

namespace {

// the interpolations a kept key may move towards the next by, the preferred first
const interp_t fits[] = {interp_t::step, interp_t::linear, interp_t::smooth};
// keys a kept key looks ahead at most for the farthest it reaches: ten seconds of a key a frame
constexpr size_t maxreach = 600;

// The step at effect time `time`, the nearest: the keys of a stroke stand on steps.
int64_t stepof(double time, double rate) {
    return static_cast<int64_t>(std::llround(time * rate));
}

// A value as the effect reads it.
double asread(float value, bool whole) {
    return whole ? std::trunc(static_cast<double>(value)) : static_cast<double>(value);
}

// What the stroke gave, at each step from its first key's on.
struct played_t {
    int64_t first = 0;
    std::vector<double> values;
};

played_t playedof(const std::vector<keyframe_t>& keys, const thinning_t& how) {
    played_t played{stepof(keys.front().time, how.rate), {}};
    track_t stroke{"", keys, false};
    for (int64_t s = played.first; s <= stepof(keys.back().time, how.rate); ++s) {
        float value = 0;
        track_value(stroke, static_cast<double>(s) / how.rate, 0, value);
        played.values.push_back(asread(value, how.whole));
    }
    return played;
}

// How far the curve from `from` by `interp` to `to` strays from what was played between them;
// past the tolerance, the first step that strays so far.
double strays(const keyframe_t& from, const keyframe_t& to, interp_t interp, const played_t& played,
              const thinning_t& how) {
    keyframe_t start = from;
    start.interp = interp;
    track_t segment{"", {start, to}, false};
    double most = 0;
    for (int64_t s = stepof(from.time, how.rate); s <= stepof(to.time, how.rate); ++s) {
        float value = 0;
        track_value(segment, static_cast<double>(s) / how.rate, 0, value);
        most = std::max(most, std::fabs(asread(value, how.whole) -
                                        played.values[static_cast<size_t>(s - played.first)]));
        if (most > how.tolerance) break;
    }
    return most;
}

} // namespace

std::vector<keyframe_t> track_thin(const std::vector<keyframe_t>& keys, const thinning_t& how) {
    if (keys.size() < 3) return keys;
    played_t played = playedof(keys, how);
    std::vector<keyframe_t> kept{keys.front()};
    // from each key kept, the farthest key it reaches within the tolerance, by the
    // interpolation that strays least; the next one it always reaches, by its own
    for (size_t i = 0; i + 1 < keys.size();) {
        size_t reach = i + 1;
        interp_t by = keys[i].interp;
        for (size_t j = std::min(keys.size() - 1, i + maxreach); j > i + 1 && reach == i + 1; --j) {
            double least = INFINITY;
            for (interp_t interp : fits) {
                double d = strays(keys[i], keys[j], interp, played, how);
                if (d <= how.tolerance && d < least) least = d, reach = j, by = interp;
            }
        }
        kept.back().interp = by;
        kept.push_back(keys[reach]);
        i = reach;
    }
    // a step key of the value the step key before it holds says nothing
    std::vector<keyframe_t> said{kept.front()};
    for (size_t i = 1; i < kept.size(); ++i)
        if (kept[i].interp != interp_t::step || said.back().interp != interp_t::step ||
            kept[i].value != said.back().value)
            said.push_back(kept[i]);
    return said;
}
