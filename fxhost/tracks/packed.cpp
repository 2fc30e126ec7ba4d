// A timeline packed into bytes and back, exactly: how a render's parent hands its timeline to
// its workers.
#include "fxhost/tracks/tracks.h"

#include <cstring>

namespace {

// A number's bits as a whole number, and back.
template <class T> uint64_t bitsof(T x) {
    static_assert(sizeof(T) <= sizeof(uint64_t), "a number packs into 8 bytes");
    // Zeroed first because a float fills only 4 of the 8 bytes. Copying the bits rather than
    // converting keeps fractions, -0 and NaN exact.
    uint64_t bits = 0;
    memcpy(&bits, &x, sizeof x);
    return bits;
}

template <class T> T frombits(uint64_t bits) {
    T x{};
    // Takes the same leading bytes that bitsof filled, so the pair round-trips between processes
    // of one byte order.
    memcpy(&x, &bits, sizeof x);
    return x;
}

// The next key of `packed` at `at`; false when it ends first or the type is none.
bool unpackkey(const std::string& packed, size_t& at, keyframe_t& key) {
    uint64_t time = 0, value = 0, interp = 0, from = 0, low = 0, high = 0;
    // Both enum numbers are bounded before their casts below; from may equal musictracks, but not
    // exceed it. On failure key is untouched, though at may have moved.
    if (!unpack_number(packed, at, time) || !unpack_number(packed, at, value) ||
        !unpack_number(packed, at, interp) || interp > uint64_t(interp_t::once) ||
        !unpack_number(packed, at, from) || from > musictracks || !unpack_number(packed, at, low) ||
        !unpack_number(packed, at, high))
        return false;
    key = keyframe_t{frombits<double>(time), frombits<float>(value), interp_t(interp),
                     music_t(from),          frombits<float>(low),   frombits<float>(high)};
    return true;
}

} // namespace

// Counts go ahead of what they count, and each key is six numbers in the order unpackkey reads
// them; a change here needs the same change there. Markers are not written.
std::string timeline_pack(const timeline_t& timeline) {
    std::string packed;
    pack_number(packed, timeline.tracks.size());
    for (const track_t& track : timeline.tracks) {
        pack_bytes(packed, track.key);
        pack_number(packed, track.integral);
        pack_number(packed, track.keys.size());
        for (const keyframe_t& k : track.keys) {
            pack_number(packed, bitsof(k.time));
            pack_number(packed, bitsof(k.value));
            pack_number(packed, uint64_t(k.interp));
            pack_number(packed, uint64_t(k.from));
            pack_number(packed, bitsof(k.low));
            pack_number(packed, bitsof(k.high));
        }
    }
    return packed;
}

bool timeline_unpack(const std::string& packed, timeline_t& timeline) {
    size_t at = 0;
    uint64_t tracks = 0;
    // Filled apart from the caller's timeline, which therefore stays as it was on every false
    // return.
    timeline_t read;
    if (!unpack_number(packed, at, tracks)) return false;
    for (uint64_t i = 0; i < tracks; ++i) {
        track_t track{};
        uint64_t integral = 0, keys = 0;
        if (!unpack_bytes(packed, at, track.key) || !unpack_number(packed, at, integral) ||
            !unpack_number(packed, at, keys))
            return false;
        track.integral = integral != 0;
        // The count is not used to reserve memory: one too large fails at the first key the bytes
        // cannot supply.
        for (uint64_t k = 0; k < keys; ++k) {
            keyframe_t key{};
            if (!unpackkey(packed, at, key)) return false;
            track.keys.push_back(key);
        }
        read.tracks.push_back(std::move(track));
    }
    // Bytes left over mean the layouts disagree, so they are refused too.
    if (at != packed.size()) return false;
    // Replaces the whole timeline, leaving it without markers.
    timeline = std::move(read);
    return true;
}
