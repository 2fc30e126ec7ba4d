// The music in play's window, without the window: the peaks its panel draws, made from
// synthetic tracks and by their own thread, and the clock where the music ends, heard through
// SDL's disk audio driver.
#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int16_t most = 32767, least = -32768;

// A track of `frames` sample frames, frame i holding `sample(i)` (left, right).
soundtrack_t synthetic(int64_t frames, std::pair<int, int> (*sample)(int64_t)) {
    soundtrack_t track;
    for (int64_t i = 0; i < frames; ++i) {
        std::pair<int, int> s = sample(i);
        track.samples.push_back(static_cast<int16_t>(s.first));
        track.samples.push_back(static_cast<int16_t>(s.second));
    }
    return track;
}

bool same(const peak_t& a, const peak_t& b) {
    return a.low == b.low && a.high == b.high;
}

// Each peak against what `want` says of its index.
void expectpeaks(const std::vector<peak_t>& got, size_t count, peak_t (*want)(size_t),
                 const char* what) {
    ASSERT_EQ(got.size(), count) << what;
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(same(got[i], want(i)))
            << what << " " << i << ": " << got[i].low << " to " << got[i].high << ", not "
            << want(i).low << " to " << want(i).high;
}

struct trackcase_t {
    const char* name;
    int64_t frames;
    std::pair<int, int> (*sample)(int64_t frame);
    size_t buckets;
    peak_t (*bucket)(size_t b); // what bucket b holds
    int columns;                // over the first second
    peak_t (*column)(size_t c);
};

// 240 sample frames a bucket: a square of 100 Hz is a bucket high, a bucket low; the ramp's
// right channel is its left one turned over, and its last bucket holds half a bucket's frames.
const trackcase_t trackcases[] = {
    {"silence", 48000, [](int64_t) { return std::pair<int, int>(0, 0); }, 200,
     [](size_t) {
         return peak_t{0, 0};
     },
     50,
     [](size_t) {
         return peak_t{0, 0};
     }},
    {"full-scale square", 48000,
     [](int64_t i) {
         int v = i / 240 % 2 ? least : most;
         return std::pair<int, int>(v, v);
     },
     200,
     [](size_t b) {
         return b % 2 ? peak_t{least, least} : peak_t{most, most};
     },
     100,
     [](size_t) {
         return peak_t{least, most};
     }},
    {"ramp", 48120, [](int64_t i) { return std::pair<int, int>(i / 8, -(i / 8)); }, 201,
     [](size_t b) {
         int16_t top = static_cast<int16_t>(std::min<size_t>(30 * b + 29, 48119 / 8));
         return peak_t{static_cast<int16_t>(-top), top};
     },
     10,
     [](size_t c) {
         int16_t top = static_cast<int16_t>(600 * c + 599);
         return peak_t{static_cast<int16_t>(-top), top};
     }},
};

// Each bucket of a track holds its least and greatest sample of both channels, and a picture's
// columns fold the buckets they cover.
TEST(SoundtrackPeaks, OfEachBucketAndEachColumn) {
    std::atomic<bool> stop{false};
    for (const trackcase_t& c : trackcases) {
        std::vector<peak_t> buckets = peaks_make(synthetic(c.frames, c.sample), stop);
        expectpeaks(buckets, c.buckets, c.bucket, c.name);
        expectpeaks(peaks_columns(buckets, 1.0, c.columns), c.columns, c.column, c.name);
    }
    // asked to stop, the thread's work ends at once
    stop = true;
    EXPECT_TRUE(peaks_make(synthetic(48000, trackcases[0].sample), stop).empty());
}

struct foldcase_t {
    double span;
    int columns;
    std::vector<peak_t> want;
};

// Four buckets, 20 ms, folded: into as many columns, fewer, more (each the bucket it starts
// in), over a span past their end (columns only where they are), and unevenly.
TEST(SoundtrackPeaks, FoldIntoColumns) {
    const std::vector<peak_t> buckets = {{-1, 1}, {-5, 2}, {0, 0}, {-2, 7}};
    const foldcase_t cases[] = {
        {0.02, 4, buckets},
        {0.02, 2, {{-5, 2}, {-2, 7}}},
        {0.02, 1, {{-5, 7}}},
        {0.04, 4, {{-5, 2}, {-2, 7}}},
        {0.02, 8, {{-1, 1}, {-1, 1}, {-5, 2}, {-5, 2}, {0, 0}, {0, 0}, {-2, 7}, {-2, 7}}},
        {0.015, 2, {{-1, 1}, {-5, 2}}},
        {0.0, 4, {}},
        {0.02, 0, {}},
    };
    for (const foldcase_t& c : cases) {
        std::vector<peak_t> got = peaks_columns(buckets, c.span, c.columns);
        ASSERT_EQ(got.size(), c.want.size()) << c.span << " s in " << c.columns;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(same(got[i], c.want[i])) << c.span << " s in " << c.columns << ": " << i;
    }
}

// The thread makes the same peaks, and says so once they may be read; stopped while it works,
// it is joined, and what it gives is whole or nothing. A stop is seen before the next bucket, so
// that a quit does not wait for the rest of a long track.
TEST(SoundtrackPeaks, MadeByTheirOwnThread) {
    soundtrack_t track = synthetic(60 * soundtrack_rate, trackcases[1].sample);
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    peakmaker_t maker;
    peaks_start(maker, track, [&] {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        wake.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(
            wake.wait_for(hold, std::chrono::duration<double>(waitseconds), [&] { return done; }));
    }
    std::atomic<bool> stop{false};
    ASSERT_NE(peaks_ready(maker), nullptr);
    std::vector<peak_t> want = peaks_make(track, stop);
    ASSERT_EQ(peaks_ready(maker)->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(same((*peaks_ready(maker))[i], want[i])) << i;
    peaks_stop(maker);

    peaks_start(maker, track, [] {});
    peaks_stop(maker);
    EXPECT_FALSE(maker.thread.joinable());
    if (peaks_ready(maker)) {
        EXPECT_EQ(peaks_ready(maker)->size(), want.size());
    }
    std::atomic<bool> stopped{true};
    EXPECT_TRUE(peaks_make(track, stopped).empty());
}

// Played into its end, the music pauses there; played on, the clock runs past it in silence,
// and a seek past the end does not stop it. Back inside, the end stops it again; a loop over
// the end goes round instead.
TEST(AudioClock, PausesWhereTheMusicEnds) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    soundtrack_t track = synthetic(soundtrack_rate / 4, trackcases[1].sample);
    const double end = 0.25;
    audioclock_t clock;
    std::string error;
    ASSERT_TRUE(audio_open(clock, track, error)) << error;
    audio_pause(clock, false);
    ASSERT_TRUE(eventually([&] { return audio_stopatend(clock); }));
    EXPECT_TRUE(clock.paused);
    EXPECT_EQ(audio_time(clock), end);

    audio_pause(clock, false);
    ASSERT_TRUE(eventually([&] { return audio_time(clock) > end + 0.05; }));
    audio_set(clock, end + 1);
    EXPECT_FALSE(audio_stopatend(clock));
    EXPECT_GE(audio_time(clock), end + 1);

    audio_set(clock, end - 0.1);
    ASSERT_TRUE(eventually([&] { return audio_stopatend(clock); }));
    EXPECT_EQ(audio_time(clock), end);

    audio_set(clock, end - 0.1);
    audio_loop(clock, end - 0.1, end + 0.1);
    audio_pause(clock, false);
    ASSERT_TRUE(eventually([&] { return audio_time(clock) > end; }));
    ASSERT_TRUE(eventually([&] { return audio_time(clock) < end; }));
    EXPECT_FALSE(audio_stopatend(clock));
    audio_close(clock);
}

} // namespace
