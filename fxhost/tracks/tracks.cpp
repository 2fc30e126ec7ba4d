// Parameter tracks: what a track gives at a frame, and where two timelines part.
#include "fxhost/tracks/tracks.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// Frame times come from start + frame / fps, so a once key written at a frame's time can land a
// rounding error before that frame's start. Once keys are matched against the frame's span moved
// back by this part of a frame, so they count toward the frame they name.
const double oncetolerance = 1e-6;

// Whole values at or beyond this magnitude are not set as ints.
const double intlimit = 2147483648.0;

// How far a key has moved towards the next, for t from 0 to 1 across the segment.
double ease(interp_t interp, double t) {
    switch (interp) {
    case interp_t::linear:
        return t;
    case interp_t::smooth:
        return t * t * (3.0 - 2.0 * t);
    case interp_t::ramp:
        return t * t;
    case interp_t::step:
    case interp_t::once:
        break;
    }
    return 0.0;
}

// the analysis tracks' names in a timeline, in the order of music_t
const char* const musicnames[] = {"",           "audio.level", "audio.low", "audio.mid",
                                  "audio.high", "audio.onset", "audio.beat"};
static_assert(std::size(musicnames) == musictracks + 1);

// What a mapped key gives where the analysis track it follows reads `a`.
float mapped(const keyframe_t& k, float a) {
    return static_cast<float>(k.low + double(a) * (double(k.high) - k.low));
}

bool plainonce(const keyframe_t& k) {
    return k.interp == interp_t::once && k.from == music_t::none;
}

// The once key whose time lies in the frame, if any.
const keyframe_t* oncekey(const track_t& track, double time, double frameduration) {
    double from = time - frameduration * oncetolerance;
    double to = from + frameduration;
    for (const keyframe_t& k : track.keys)
        if (plainonce(k) && k.time >= from && k.time < to) return &k;
    return nullptr;
}

// The once mapping whose span holds `time` and whose track reads an event there, if any.
const keyframe_t* onceevent(const track_t& track, double time, const analysis_t* music) {
    const keyframe_t* span = nullptr; // the last once mapping before `time`, until a key ends it
    for (const keyframe_t& k : track.keys) {
        if (k.time > time + oncetolerance / music->rate) break;
        if (plainonce(k)) continue;
        span = k.interp == interp_t::once ? &k : nullptr;
    }
    return span && music_at(music, span->from, time) != 0 ? span : nullptr;
}

// What the keys other than once keys give at `time`; false when there are none.
bool steadyvalue(const track_t& track, double time, float& value, const analysis_t* music) {
    const keyframe_t* before = nullptr; // the last key at or before `time`
    const keyframe_t* after = nullptr;  // the first key after it
    for (const keyframe_t& k : track.keys) {
        if (k.interp == interp_t::once) continue;
        if (k.time > time) {
            after = &k;
            break;
        }
        before = &k;
    }
    if (!before && !after) return false;
    if (before && before->from != music_t::none) {
        value = mapped(*before, music_at(music, before->from, time));
        return true;
    }
    if (!before || !after) {
        value = (before ? before : after)->value;
        return true;
    }
    // in double: the difference of two floats can overflow a float
    double t = (time - before->time) / (after->time - before->time);
    double from = before->value, to = after->value;
    value = static_cast<float>(from + ease(before->interp, t) * (to - from));
    return true;
}

} // namespace

bool track_integral(const track_t& track) {
    const keyframe_t* previous = nullptr; // the last key that is not a once key
    auto whole = [](float v) { return std::trunc(v) == v && std::fabs(v) < intlimit; };
    for (const keyframe_t& k : track.keys) {
        if (!whole(k.value)) return false;
        if (k.from != music_t::none &&
            (!whole(k.high) || (k.interp != interp_t::once && k.low != k.high)))
            return false;
        if (k.interp == interp_t::once) continue;
        if (previous && previous->interp != interp_t::step && previous->value != k.value)
            return false;
        previous = &k;
    }
    return true;
}

std::string music_name(music_t track) {
    return musicnames[static_cast<size_t>(track)];
}

music_t music_named(const std::string& name) {
    for (size_t i = 1; i < std::size(musicnames); ++i)
        if (name == musicnames[i]) return static_cast<music_t>(i);
    return music_t::none;
}

float music_at(const analysis_t* music, music_t track, double time) {
    if (!music || track == music_t::none || !(time >= 0)) return 0;
    const std::vector<float>& values = music->tracks[static_cast<size_t>(track) - 1];
    double step = std::floor(time * music->rate + oncetolerance);
    return step < double(values.size()) ? values[static_cast<size_t>(step)] : 0.0f;
}

bool timeline_mapped(const timeline_t& timeline) {
    for (const track_t& t : timeline.tracks)
        for (const keyframe_t& k : t.keys)
            if (k.from != music_t::none) return true;
    return false;
}

bool track_value(const track_t& track, double time, double frameduration, float& value,
                 const analysis_t* music) {
    if (const keyframe_t* once = oncekey(track, time, frameduration)) {
        value = once->value;
        return true;
    }
    if (const keyframe_t* event = music ? onceevent(track, time, music) : nullptr) {
        value = event->high;
        return true;
    }
    return steadyvalue(track, time, value, music);
}

void timeline_apply(const timeline_t& timeline, double time, double frameduration, storage_t& store,
                    const analysis_t* music) {
    for (const track_t& track : timeline.tracks) {
        float value = 0.0f;
        if (!track_value(track, time, frameduration, value, music)) continue;
        if (track.integral)
            store.set(track.key.c_str(), static_cast<int>(value));
        else
            store.set(track.key.c_str(), value);
    }
}

namespace {

const track_t* trackof(const timeline_t& timeline, const std::string& key) {
    for (const track_t& t : timeline.tracks)
        if (t.key == key) return &t;
    return nullptr;
}

bool samekey(const keyframe_t& a, const keyframe_t& b) {
    return a.time == b.time && a.value == b.value && a.interp == b.interp && a.from == b.from &&
           a.low == b.low && a.high == b.high;
}

// Where the values of track `a` and `b` (either may be null) may part.
double trackchange(const track_t* a, const track_t* b) {
    if (!a || !b || a->integral != b->integral) return 0;
    size_t n = std::min(a->keys.size(), b->keys.size()), i = 0;
    while (i < n && samekey(a->keys[i], b->keys[i]))
        ++i;
    if (i == n && a->keys.size() == b->keys.size()) return std::numeric_limits<double>::infinity();
    // the steady key before the first that differs: one that holds its value up to the next
    // gives the same values until then, one that moves towards it changes from its own time
    size_t before = i;
    while (before > 0 && a->keys[before - 1].interp == interp_t::once)
        --before;
    if (before == 0) return 0;
    const keyframe_t& held = a->keys[before - 1];
    if (held.interp != interp_t::step) return held.time;
    double from = std::numeric_limits<double>::infinity();
    for (const track_t* t : {a, b})
        if (i < t->keys.size()) from = std::min(from, t->keys[i].time);
    return from;
}

} // namespace

double timeline_firstchange(const timeline_t& a, const timeline_t& b) {
    double first = std::numeric_limits<double>::infinity();
    for (const timeline_t* side : {&a, &b})
        for (const track_t& t : side->tracks)
            first = std::min(first, trackchange(trackof(a, t.key), trackof(b, t.key)));
    return first;
}
