// The strip's selected keys as plain data: moved, removed, copied as text timeline lines, pasted
// from them, and given a typed time and value.
#include "fxhost/panel/panel.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace {

// The track named `key`; null when there is none.
const track_t* trackof(const timeline_t& timeline, const std::string& key) {
    for (const track_t& t : timeline.tracks)
        if (t.key == key) return &t;
    return nullptr;
}

// Shares the const overload's search; casting const away is sound because the timeline passed in
// is itself mutable.
track_t* trackof(timeline_t& timeline, const std::string& key) {
    return const_cast<track_t*>(trackof(std::as_const(timeline), key));
}

// The keys that name a key of the timeline, by track, their indices in order, each once.
std::map<std::string, std::vector<size_t>> bytrack(const timeline_t& timeline,
                                                   const std::vector<keyref_t>& keys) {
    std::map<std::string, std::vector<size_t>> tracks;
    // A reference to an absent track or past its last key is dropped silently. A track enters the
    // map only with its first valid index, so callers may dereference trackof and take front()
    // unchecked.
    for (const keyref_t& k : keys) {
        const track_t* t = trackof(timeline, k.key);
        if (t && k.index < t->keys.size()) tracks[k.key].push_back(k.index);
    }
    for (auto& [key, indices] : tracks) {
        // std::unique drops only adjacent repeats, so the sort comes first: 4, 1, 4 becomes 1, 4.
        // A repeat left in would make the callers erase a second, unselected key.
        std::sort(indices.begin(), indices.end());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    }
    return tracks;
}

// The index of the key of `track` at exactly `time`, which edit_setkey put there.
size_t indexat(const track_t& track, double time) {
    // The binary search needs the keys in ascending time. With no key at `time` it gives the next
    // later one, or the key count past the end.
    auto at = std::lower_bound(track.keys.begin(), track.keys.end(), time,
                               [](const keyframe_t& k, double t) { return k.time < t; });
    return static_cast<size_t>(at - track.keys.begin());
}

// Sets `keys` into `track` (edit_setkey) and returns where each then stands.
std::vector<keyref_t> setkeys(track_t& track, const std::vector<keyframe_t>& keys, double rate) {
    for (const keyframe_t& k : keys)
        edit_setkey(track, k, rate);
    // Positions are looked up only once every key is set, since a later insertion can shift an
    // earlier one: 5 s set into an empty track stands at 0, then at 1 once 3 s is set.
    std::vector<keyref_t> placed;
    for (const keyframe_t& k : keys)
        placed.push_back(keyref_t{track.key, indexat(track, k.time)});
    return placed;
}

// The keys of one line "TIME k VALUE" read at `beats`; false with the reason.
bool readkey(const std::string& time, const std::string& value, const beats_t& beats,
             keyframe_t& key, std::string& error) {
    timeline_t read;
    // Going through the timeline parser lets the fields take the same notation as a timeline line,
    // beats included.
    if (!timeline_parse(time + " k " + value + "\n", "the key's field", read, error, beats))
        return false;
    if (read.tracks.empty() || read.tracks[0].keys.size() != 1) {
        error = "the key's field: a time and a value";
        return false;
    }
    key = read.tracks[0].keys[0];
    return true;
}

} // namespace

std::vector<keyref_t> strip_move(timeline_t& timeline, const std::vector<keyref_t>& keys,
                                 double by, double rate) {
    auto tracks = bytrack(timeline, keys);
    // Limits a move to the left so that the earliest selected key stops at 0. Keys at 2 and 5
    // moved by -3 get -2 and land on 0 and 3; one shift for all tracks keeps their spacing.
    for (auto& [key, indices] : tracks)
        by = std::max(by, -trackof(timeline, key)->keys[indices.front()].time);
    std::vector<keyref_t> moved;
    for (auto& [key, indices] : tracks) {
        track_t& t = *trackof(timeline, key);
        std::vector<keyframe_t> taken;
        // Erasing from the highest index down keeps the remaining indices valid; inserting at the
        // front restores ascending time.
        for (size_t i = indices.size(); i-- > 0;) {
            keyframe_t k = t.keys[indices[i]];
            k.time += by;
            taken.insert(taken.begin(), k);
            t.keys.erase(t.keys.begin() + static_cast<std::ptrdiff_t>(indices[i]));
        }
        // By now all of the track's selected keys are out, so a moved key cannot meet one still
        // waiting to move.
        std::vector<keyref_t> placed = setkeys(t, taken, rate);
        moved.insert(moved.end(), placed.begin(), placed.end());
    }
    return moved;
}

void strip_remove(timeline_t& timeline, const std::vector<keyref_t>& keys) {
    for (auto& [key, indices] : bytrack(timeline, keys)) {
        track_t& t = *trackof(timeline, key);
        for (size_t i = indices.size(); i-- > 0;)
            t.keys.erase(t.keys.begin() + static_cast<std::ptrdiff_t>(indices[i]));
    }
}

std::string strip_text(const timeline_t& timeline, const std::vector<keyref_t>& keys) {
    timeline_t chosen;
    auto tracks = bytrack(timeline, keys);
    // Walks the timeline rather than the map, so the text keeps the timeline's track order instead
    // of sorting by name.
    for (const track_t& t : timeline.tracks) {
        auto found = tracks.find(t.key);
        if (found == tracks.end()) continue;
        track_t part{t.key, {}, t.integral};
        for (size_t i : found->second)
            part.keys.push_back(t.keys[i]);
        chosen.tracks.push_back(std::move(part));
    }
    return timeline_text(chosen);
}

bool strip_paste(timeline_t& timeline, const std::string& text, double at, double rate,
                 const beats_t& beats, std::vector<keyref_t>& pasted, std::string& error) {
    timeline_t read;
    // Parsed into a separate timeline, so a failure leaves `timeline` and `pasted` as they were.
    if (!timeline_parse(text, "the clipboard", read, error, beats)) return false;
    double earliest = INFINITY;
    for (const track_t& t : read.tracks)
        if (!t.keys.empty()) earliest = std::min(earliest, t.keys.front().time);
    if (earliest == INFINITY) {
        error = "the clipboard holds no timeline key";
        return false;
    }
    pasted.clear();
    for (track_t& t : read.tracks) {
        // Measured from the earliest key of all the tracks: keys at 4 and 6 pasted at 10 land on
        // 10 and 12, even on different tracks.
        for (keyframe_t& k : t.keys)
            k.time += at - earliest;
        std::vector<keyref_t> placed = setkeys(edit_track(timeline, t.key), t.keys, rate);
        pasted.insert(pasted.end(), placed.begin(), placed.end());
    }
    return true;
}

bool strip_retime(timeline_t& timeline, keyref_t& key, const std::string& time,
                  const std::string& value, double rate, const beats_t& beats,
                  std::string& error) {
    track_t* t = trackof(timeline, key.key);
    if (!t || key.index >= t->keys.size()) {
        error = "the key is gone";
        return false;
    }
    keyframe_t typed{};
    // Every refusal comes before the erase below, so a rejected entry leaves the old key in place.
    if (!readkey(time, value, beats, typed, error)) return false;
    const hostparam_t* p = hostparam(key.key);
    if (p && !p->byhost && (typed.value < p->low || typed.value > p->high)) {
        error = value + " is outside " + key.key + "'s values, " + std::to_string(p->low) +
                " to " + std::to_string(p->high);
        return false;
    }
    // The fields carry only a time and a value, so the interpretation is copied from the old key
    // before it is erased.
    typed.interp = t->keys[key.index].interp;
    t->keys.erase(t->keys.begin() + static_cast<std::ptrdiff_t>(key.index));
    // A new time can change the key's place among its neighbours, so the caller's reference is
    // updated to follow it.
    key.index = edit_setkey(*t, typed, rate);
    return true;
}
