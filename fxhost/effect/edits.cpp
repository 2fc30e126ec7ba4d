// Edits of the timeline made live: keys set, moved and removed, each edit undoable.
#include "fxhost/effect/effect.h"

#include <algorithm>
#include <cmath>

namespace {

// Keys closer than this (in steps) are at the same time: a key set there replaces the other.
constexpr double samestep = 0.5;

// Puts the timeline `to` in place of the effect's, keeping the one it replaces in `from`.
void swaptimeline(effect_t& e, std::vector<timeline_t>& from, std::vector<timeline_t>& to) {
    // Undo and redo are this one move with the two lists exchanged, so each shifts the undo count,
    // which edit_unsaved compares, by one.
    if (to.empty()) return;
    timeline_t before = std::move(e.timeline);
    e.timeline = std::move(to.back());
    to.pop_back();
    // Must come before the move below, which empties `before`.
    edit_changed(e, before);
    from.push_back(std::move(before));
}

} // namespace

// Remakes every track's integral first, so that the timelines are compared with the new one
// complete.
void edit_changed(effect_t& e, const timeline_t& before) {
    for (track_t& t : e.timeline.tracks)
        t.integral = track_integral(t);
    effect_invalidate(e, timeline_firstchange(before, e.timeline));
}

// With `saved` empty the two never compare equal, so the timeline stays unsaved until edit_saved.
bool edit_unsaved(const edits_t& edits) {
    return edits.saved != edits.undo.size();
}

void edit_saved(edits_t& edits) {
    edits.saved = edits.undo.size();
}

void edit_done(effect_t& e, edits_t& edits, timeline_t before) {
    edit_changed(e, before);
    // Tested before the push: saved at 3 edits and undone to 2, a new edit makes the count 3
    // again, with a different timeline.
    if (edits.saved > edits.undo.size()) edits.saved.reset(); // it was among the redone, cleared
    edits.undo.push_back(std::move(before));
    edits.redo.clear();
}

bool edit_undo(effect_t& e, edits_t& edits) {
    if (edits.undo.empty()) return false;
    swaptimeline(e, edits.redo, edits.undo);
    return true;
}

bool edit_redo(effect_t& e, edits_t& edits) {
    if (edits.redo.empty()) return false;
    swaptimeline(e, edits.undo, edits.redo);
    return true;
}

// The reference holds only until another track is added, which may move them all.
track_t& edit_track(timeline_t& timeline, const std::string& key) {
    for (track_t& t : timeline.tracks)
        if (t.key == key) return t;
    timeline.tracks.push_back(track_t{key, {}, true});
    return timeline.tracks.back();
}

// Needs the keys sorted by time. Changes the keys alone: integrals and checkpoints follow with
// edit_changed or edit_done.
size_t edit_setkey(track_t& track, const keyframe_t& key, double rate) {
    // At 60 steps a second half a step is about 0.0083 s: for a key at 1.005 the search starts at
    // 0.9967, finds one at 1.0 and replaces it.
    auto at = std::lower_bound(track.keys.begin(), track.keys.end(), key.time - samestep / rate,
                               [](const keyframe_t& k, double t) { return k.time < t; });
    if (at != track.keys.end() && std::fabs(at->time - key.time) < samestep / rate)
        *at = key;
    else
        at = track.keys.insert(at, key);
    return static_cast<size_t>(at - track.keys.begin());
}

void edit_reach(track_t& track, size_t index, interp_t interp) {
    if (index >= track.keys.size()) return;
    keyframe_t& key = track.keys[index];
    if (interp == interp_t::once) {
        key.interp = interp_t::once;
        return;
    }
    // A steady key's own interpolation governs the stretch after it, so a former once key gets
    // step there; `interp` itself goes to the steady key before.
    if (key.interp == interp_t::once) key.interp = interp_t::step;
    // the steady key before leads to this one
    for (size_t i = index; i-- > 0;)
        if (track.keys[i].interp != interp_t::once) {
            track.keys[i].interp = interp;
            return;
        }
}

interp_t edit_reachof(const track_t& track, size_t index) {
    if (index >= track.keys.size()) return interp_t::step;
    if (track.keys[index].interp == interp_t::once) return interp_t::once;
    for (size_t i = index; i-- > 0;)
        if (track.keys[i].interp != interp_t::once) return track.keys[i].interp;
    // No steady key leads here; edit_reach likewise stores no `interp` in that case.
    return interp_t::step;
}

void edit_keepstart(track_t& track, double time, float value, double rate) {
    double half = samestep / rate;
    if (time < half) return;
    // A steady key nearer than half a step does not count, as edit_setkey would replace it: for a
    // key at 2.005 and 60 steps a second, one at 2.0 still leaves the start to be kept.
    for (const keyframe_t& k : track.keys)
        if (k.interp != interp_t::once && k.time <= time - half) return;
    edit_setkey(track, keyframe_t{0, value, interp_t::step}, rate);
}

void edit_thin(track_t& track, double from, double to, const thinning_t& how) {
    // Both ends are included.
    auto within = [&](const keyframe_t& k) {
        return k.interp != interp_t::once && k.time >= from && k.time <= to;
    };
    std::vector<keyframe_t> stroke, kept;
    for (const keyframe_t& k : track.keys)
        (within(k) ? stroke : kept).push_back(k);
    if (stroke.empty()) return;
    for (const keyframe_t& k : track_thin(stroke, how))
        kept.push_back(k);
    // The thinned keys were appended last; being stable, the sort leaves a once key ahead of a
    // thinned key of the same time.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const keyframe_t& a, const keyframe_t& b) { return a.time < b.time; });
    track.keys = std::move(kept);
}

size_t edit_marker(effect_t& e, edits_t& edits, double time, const std::string& name) {
    // Copied before the marker goes in, since this is what undo puts back.
    timeline_t before = e.timeline;
    size_t at = marker_add(e.timeline, time, name);
    edit_done(e, edits, std::move(before));
    return at;
}
