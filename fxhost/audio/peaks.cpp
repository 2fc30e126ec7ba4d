// The soundtrack's peaks: the least and the greatest sample of each bucket of the track, made
// once by a thread of their own, folded into a picture's columns as it is drawn.
#include "fxhost/audio/audio.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int bucketframes = soundtrack_rate / peaks_rate; // sample frames a bucket
static_assert(soundtrack_rate % peaks_rate == 0, "a bucket holds whole sample frames");

// `p` widened to hold `q` too.
void widen(peak_t& p, const peak_t& q) {
    p.low = std::min(p.low, q.low);
    p.high = std::max(p.high, q.high);
}

} // namespace

std::vector<peak_t> peaks_make(const soundtrack_t& track, const std::atomic<bool>& stop) {
    std::vector<peak_t> buckets;
    const int64_t frames = soundtrack_frames(track);
    buckets.reserve(static_cast<size_t>((frames + bucketframes - 1) / bucketframes));
    auto sample = track.samples.begin();
    for (int64_t first = 0; first < frames && !stop.load(std::memory_order_relaxed);
         first += bucketframes) {
        const int64_t samples =
            std::min<int64_t>(bucketframes, frames - first) * soundtrack_channels;
        peak_t p{*sample, *sample};
        for (int64_t i = 0; i < samples; ++i, ++sample)
            widen(p, peak_t{*sample, *sample});
        buckets.push_back(p);
    }
    return buckets;
}

std::vector<peak_t> peaks_columns(const std::vector<peak_t>& buckets, double span, int columns) {
    std::vector<peak_t> out;
    if (!(span > 0) || columns <= 0) return out;
    // column i covers the buckets from edge(i) to edge(i + 1), and at least the one it starts in
    const double inspan = span * peaks_rate;
    auto edge = [&](int i) { return static_cast<size_t>(std::floor(inspan * i / columns)); };
    for (int i = 0; i < columns; ++i) {
        const size_t first = edge(i);
        if (first >= buckets.size()) break;
        const size_t end = std::clamp(edge(i + 1), first + 1, buckets.size());
        peak_t p = buckets[first];
        for (size_t b = first + 1; b < end; ++b)
            widen(p, buckets[b]);
        out.push_back(p);
    }
    return out;
}

peakmaker_t::~peakmaker_t() {
    peaks_stop(*this);
}

void peaks_start(peakmaker_t& maker, const soundtrack_t& track, std::function<void()> done) {
    peaks_stop(maker);
    maker.ready = false;
    maker.stop = false;
    maker.thread = std::thread([&maker, &track, done] {
        maker.buckets = peaks_make(track, maker.stop);
        if (maker.stop) return; // cut short: nobody waits for them any more
        maker.ready.store(true, std::memory_order_release);
        done();
    });
}

const std::vector<peak_t>* peaks_ready(const peakmaker_t& maker) {
    return maker.ready.load(std::memory_order_acquire) ? &maker.buckets : nullptr;
}

void peaks_stop(peakmaker_t& maker) {
    if (!maker.thread.joinable()) return;
    maker.stop = true;
    maker.thread.join();
}
