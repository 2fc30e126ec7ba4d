// The music's analysis on tracks written sample by sample: clicks found as onsets and beats in
// their steps, their tempo, the bands following tones, and the same result every time.
#include "fxhost/inputs/inputs.h"
#include "tests/tests.h"

#include <cmath>

namespace {

constexpr double rate = 60; // steps a second
constexpr double pi = 3.14159265358979323846;

// `seconds` of a tone of `hz` (none: silence) at half scale, both channels alike.
void tone(soundtrack_t& track, double seconds, double hz) {
    int64_t from = soundtrack_frames(track), n = int64_t(seconds * soundtrack_rate);
    for (int64_t i = 0; i < n; ++i) {
        double x = hz > 0 ? 0.5 * std::sin(2 * pi * hz * double(from + i) / soundtrack_rate) : 0;
        int16_t s = static_cast<int16_t>(std::lround(x * 32767));
        track.samples.push_back(s);
        track.samples.push_back(s);
    }
}

// `count` bursts of 30 ms of 1 kHz, one every `every` seconds from `every` on.
soundtrack_t clicks(int count, double every) {
    soundtrack_t track;
    for (int i = 0; i < count; ++i) {
        tone(track, every - 0.03, 0);
        tone(track, 0.03, 1000);
    }
    tone(track, every, 0);
    return track;
}

// The steps at which `values` is 1.
std::vector<int64_t> marked(const std::vector<float>& values) {
    std::vector<int64_t> steps;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == 1) steps.push_back(int64_t(i));
    return steps;
}

const std::vector<float>& trackof(const analysis_t& a, music_t t) {
    return a.tracks[size_t(t) - 1];
}

// The step of each click at `rate`.
std::vector<int64_t> clicksteps(int count, double every) {
    std::vector<int64_t> steps;
    for (int i = 1; i <= count; ++i)
        steps.push_back(int64_t(std::floor((i * every - 0.03) * rate)));
    return steps;
}

} // namespace

TEST(Analysis, ClicksAreOnsetsAndBeatsInTheirSteps) {
    const int count = 40; // 20 s at 120 beats a minute
    analysis_t a = analysis_make(clicks(count, 0.5), rate);
    std::vector<int64_t> want = clicksteps(count, 0.5);
    ASSERT_EQ(trackof(a, music_t::onset).size(), size_t(20.5 * rate));
    EXPECT_NEAR(a.bpm, 120, 2);
    for (music_t t : {music_t::onset, music_t::beat}) {
        std::vector<int64_t> got = marked(trackof(a, t));
        // every event is at a click, within one step (the tracker keeps the beat on into the
        // silence after the last)
        for (int64_t s : got) {
            if (s > want.back() + 1) continue;
            int64_t nearest = *std::min_element(want.begin(), want.end(), [s](int64_t x, int64_t y) {
                return std::llabs(x - s) < std::llabs(y - s);
            });
            EXPECT_LE(std::llabs(nearest - s), 1) << music_name(t) << " at step " << s;
        }
        // and every click past the tracker's first seconds has one
        size_t heard = 0;
        for (int64_t c : want)
            if (c > 4 * rate && std::any_of(got.begin(), got.end(), [c](int64_t s) {
                    return std::llabs(s - c) <= 1;
                }))
                ++heard;
        size_t late = size_t(std::count_if(want.begin(), want.end(),
                                           [](int64_t c) { return c > 4 * rate; }));
        EXPECT_EQ(heard, late) << music_name(t);
    }
    EXPECT_GE(marked(trackof(a, music_t::onset)).size(), size_t(count - 1));
}

TEST(Analysis, BandsFollowLowAndHighTones) {
    soundtrack_t track;
    tone(track, 1, 80);
    tone(track, 1, 9000);
    tone(track, 1, 0);
    analysis_t a = analysis_make(track, rate);
    auto at = [&](music_t t, double seconds) { return trackof(a, t)[size_t(seconds * rate)]; };
    struct {
        double seconds;
        float low, high; // at least, or below 0.05 when 0
    } cases[] = {{0.5, 0.9f, 0}, {1.5, 0, 0.9f}, {2.5, 0, 0}};
    for (const auto& c : cases) {
        for (auto [t, want] : {std::pair{music_t::low, c.low}, std::pair{music_t::high, c.high}})
            if (want > 0)
                EXPECT_GE(at(t, c.seconds), want) << music_name(t) << " at " << c.seconds;
            else
                EXPECT_LT(at(t, c.seconds), 0.05f) << music_name(t) << " at " << c.seconds;
        EXPECT_NEAR(at(music_t::level, c.seconds), c.seconds < 2 ? 0.5 / std::sqrt(2.0) : 0, 0.01);
    }
    for (const std::vector<float>& values : a.tracks)
        for (float v : values)
            ASSERT_TRUE(v >= 0 && v <= 1);
}

TEST(Analysis, TheSameEveryTimeAndPackedExactly) {
    soundtrack_t track = clicks(12, 0.4);
    analysis_t a = analysis_make(track, rate), b = analysis_make(track, rate), c;
    ASSERT_TRUE(analysis_unpack(analysis_pack(a), c));
    for (const analysis_t* other : {&b, &c}) {
        EXPECT_EQ(other->identity, a.identity);
        EXPECT_EQ(other->bpm, a.bpm);
        EXPECT_EQ(other->rate, a.rate);
        for (size_t t = 0; t < musictracks; ++t)
            EXPECT_EQ(other->tracks[t], a.tracks[t]) << music_name(music_t(t + 1));
    }
    EXPECT_NE(analysis_make(track, 30).identity, a.identity);
    track.samples[1000] ^= 1;
    EXPECT_NE(analysis_make(track, rate).identity, a.identity);
    std::string packed = analysis_pack(a);
    EXPECT_FALSE(analysis_unpack(packed.substr(0, packed.size() - 1), c));
    EXPECT_FALSE(analysis_unpack(packed + "x", c));
}

TEST(Analysis, SilenceAndNothing) {
    soundtrack_t none;
    analysis_t a = analysis_make(none, rate);
    for (const std::vector<float>& values : a.tracks)
        EXPECT_TRUE(values.empty());
    soundtrack_t quiet;
    tone(quiet, 2, 0);
    a = analysis_make(quiet, rate);
    for (const std::vector<float>& values : a.tracks)
        for (float v : values)
            ASSERT_EQ(v, 0);
}
