// What the fuzz targets check of the parsers' results (fuzz.h).
#include "tests/fuzz/fuzz.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// the keys of a track at whose times, and between them, its value is looked at
const size_t sampledkeys = 32;

const double frameduration = 1.0 / 60.0;
const double intlimit = 2147483648.0; // a track set as an int gives values below this magnitude

std::string where(const track_t& track, double time) {
    return "track \"" + track.key + "\" at " + std::to_string(time);
}

void checkvalue(const track_t& track, double time) {
    float value = 0.0f;
    if (!track_value(track, time, frameduration, value)) return;
    if (!std::isfinite(value)) fuzz_fail(where(track, time) + ": non-finite value");
    if (track.integral && (std::trunc(value) != value || std::fabs(value) >= intlimit))
        fuzz_fail(where(track, time) + ": value " + std::to_string(value) + " set as an int");
}

void checktrack(const track_t& track) {
    if (track.key.empty()) fuzz_fail("a track without a key");
    // the keys
    for (size_t i = 0; i < track.keys.size(); ++i) {
        const keyframe_t& k = track.keys[i];
        if (!std::isfinite(k.time) || k.time < 0.0 || !std::isfinite(k.value))
            fuzz_fail(where(track, k.time) + ": a key of negative or non-finite time or value");
        if (i > 0 && k.time < track.keys[i - 1].time)
            fuzz_fail(where(track, k.time) + ": keys out of time order");
    }
    // what it gives
    if (track.keys.empty()) return;
    checkvalue(track, 0.0);
    size_t sampled = std::min(track.keys.size(), sampledkeys);
    for (size_t i = 0; i < sampled; ++i) {
        double time = track.keys[i].time;
        checkvalue(track, time);
        if (i + 1 < track.keys.size()) checkvalue(track, (time + track.keys[i + 1].time) / 2);
    }
    checkvalue(track, track.keys.back().time + 1.0);
}

} // namespace

void fuzz_fail(const std::string& what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
}

void fuzz_checktimeline(const timeline_t& timeline) {
    std::set<std::string> keys;
    for (const track_t& track : timeline.tracks) {
        if (!keys.insert(track.key).second) fuzz_fail("two tracks of key \"" + track.key + "\"");
        checktrack(track);
    }
}
