// The music's analysis of a minute of music at the effect's rate: what `--audio` costs before
// the first step when a timeline follows the music.
#include "fxhost/inputs/inputs.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

constexpr double minute = 60;
constexpr double effectrate = 60;

// A minute of noise under a kick of 60 Hz every half second, stereo, made the same each time.
soundtrack_t music() {
    soundtrack_t track;
    std::mt19937 noise(1);
    std::uniform_int_distribution<int> hiss(-2000, 2000);
    for (int64_t i = 0; i < int64_t(minute * soundtrack_rate); ++i) {
        double t = double(i) / soundtrack_rate, beat = std::fmod(t, 0.5);
        double kick = beat < 0.1 ? 20000 * std::exp(-beat * 30) * std::sin(2 * M_PI * 60 * t) : 0;
        for (int c = 0; c < soundtrack_channels; ++c)
            track.samples.push_back(int16_t(kick + hiss(noise)));
    }
    return track;
}

void analysisminute(benchmark::State& state) {
    soundtrack_t track = music();
    for (auto _ : state)
        benchmark::DoNotOptimize(analysis_make(track, effectrate));
    state.counters["seconds_per_minute"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(analysisminute)->Unit(benchmark::kMillisecond);
