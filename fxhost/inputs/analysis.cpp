// The music's analysis: its loudness, band energies, onsets, beats and tempo at each step of the
// effect, found by aubio in the decoded samples alone.
#include "fxhost/inputs/inputs.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

// aubio's onset and tempo detectors read the music in blocks of `hop` samples through a window
// of `window`, whatever the effect's rate: the events they find are placed on the steps by the
// sample they name, so they are the same at any rate
constexpr unsigned eventhop = 256;
constexpr unsigned eventwindow = 1024;
// the tempo tracker's silence in dB: none (a block is silent below it, and even a digital
// silence's is not below minus infinity), so that it keeps the beat through a break in the music
constexpr float tempofloor = -std::numeric_limits<float>::infinity();
// the band energies: a Hann-windowed FFT of this many samples centred on each step
constexpr unsigned bandwindow = 2048;
// the bands' upper edges in Hz: low below 250, mid below 4000, high the rest
constexpr double lowtop = 250;
constexpr double midtop = 4000;
constexpr double fullscale = 32768.0; // a 16-bit sample's magnitude

// The mono mix of sample frame `i`, from -1 to 1; 0 outside the track.
float mono(const soundtrack_t& track, int64_t i) {
    if (i < 0 || i >= soundtrack_frames(track)) return 0;
    const int16_t* frame = &track.samples[static_cast<size_t>(i) * soundtrack_channels];
    return static_cast<float>((frame[0] + frame[1]) / (2.0 * fullscale));
}

// The first sample frame of step `step` at `rate` steps a second.
int64_t stepstart(int64_t step, double rate) {
    return static_cast<int64_t>(std::floor(static_cast<double>(step) * soundtrack_rate / rate));
}

// The step that holds sample frame `sample`.
int64_t stepof(int64_t sample, double rate) {
    return static_cast<int64_t>(std::floor(static_cast<double>(sample) * rate / soundtrack_rate));
}

std::vector<float>& trackof(analysis_t& a, music_t track) {
    return a.tracks[static_cast<size_t>(track) - 1];
}

// Whether `stop` is given and found true.
bool stopped(const std::atomic<bool>* stop) {
    return stop && stop->load(std::memory_order_relaxed);
}

// The RMS of each step's samples.
void levels(const soundtrack_t& track, int64_t steps, analysis_t& a,
            const std::atomic<bool>* stop) {
    std::vector<float>& level = trackof(a, music_t::level);
    for (int64_t s = 0; s < steps && !stopped(stop); ++s) {
        int64_t from = stepstart(s, a.rate), to = std::max(stepstart(s + 1, a.rate), from + 1);
        double sum = 0;
        for (int64_t i = from; i < to; ++i)
            sum += double(mono(track, i)) * mono(track, i);
        level[static_cast<size_t>(s)] =
            static_cast<float>(std::min(1.0, std::sqrt(sum / double(to - from))));
    }
}

// Each of `values` divided by their greatest (all 0 when that is 0).
void normalise(std::vector<float>& values) {
    float most = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    if (most > 0)
        for (float& v : values)
            v /= most;
}

// The energy in each band of the spectrum about each step's middle, normalised over the song.
void bands(const soundtrack_t& track, int64_t steps, analysis_t& a, const std::atomic<bool>* stop) {
    fvec_t* in = new_fvec(bandwindow);
    fvec_t* window = new_aubio_window(const_cast<char*>("hanningz"), bandwindow);
    cvec_t* spectrum = new_cvec(bandwindow);
    aubio_fft_t* fft = new_aubio_fft(bandwindow);
    double binhz = double(soundtrack_rate) / bandwindow;
    std::vector<float>* out[] = {&trackof(a, music_t::low), &trackof(a, music_t::mid),
                                 &trackof(a, music_t::high)};
    for (int64_t s = 0; s < steps && !stopped(stop); ++s) {
        int64_t middle = (stepstart(s, a.rate) + stepstart(s + 1, a.rate)) / 2;
        for (unsigned i = 0; i < bandwindow; ++i)
            in->data[i] = mono(track, middle - bandwindow / 2 + i) * window->data[i];
        aubio_fft_do(fft, in, spectrum);
        double energy[3] = {0, 0, 0};
        for (unsigned bin = 1; bin < spectrum->length; ++bin) {
            double hz = bin * binhz, norm = spectrum->norm[bin];
            energy[hz < lowtop ? 0 : hz < midtop ? 1 : 2] += norm * norm;
        }
        for (size_t b = 0; b < 3; ++b)
            (*out[b])[static_cast<size_t>(s)] = static_cast<float>(energy[b]);
    }
    for (std::vector<float>* band : out)
        normalise(*band);
    del_aubio_fft(fft);
    del_cvec(spectrum);
    del_fvec(window);
    del_fvec(in);
}

// 1 in the step of each onset and each beat; the tempo from the beats' median spacing (aubio's
// own last estimate when there are too few).
void events(const soundtrack_t& track, int64_t steps, analysis_t& a,
            const std::atomic<bool>* stop) {
    fvec_t* in = new_fvec(eventhop);
    fvec_t* found = new_fvec(1);
    fvec_t* beat = new_fvec(2);
    aubio_onset_t* onset = new_aubio_onset("default", eventwindow, eventhop, soundtrack_rate);
    aubio_tempo_t* tempo = new_aubio_tempo("default", eventwindow, eventhop, soundtrack_rate);
    aubio_tempo_set_silence(tempo, tempofloor);
    std::vector<int64_t> beats;
    auto mark = [&](music_t which, int64_t sample) {
        int64_t s = stepof(sample, a.rate);
        if (s >= 0 && s < steps) trackof(a, which)[static_cast<size_t>(s)] = 1;
    };
    int64_t frames = soundtrack_frames(track);
    for (int64_t at = 0; at < frames && !stopped(stop); at += eventhop) {
        for (unsigned i = 0; i < eventhop; ++i)
            in->data[i] = mono(track, at + i);
        aubio_onset_do(onset, in, found);
        if (found->data[0] != 0) mark(music_t::onset, aubio_onset_get_last(onset));
        aubio_tempo_do(tempo, in, beat);
        if (beat->data[0] != 0) {
            beats.push_back(aubio_tempo_get_last(tempo));
            mark(music_t::beat, beats.back());
        }
    }
    std::vector<double> spacings;
    for (size_t i = 1; i < beats.size(); ++i)
        spacings.push_back(double(beats[i] - beats[i - 1]) / soundtrack_rate);
    std::sort(spacings.begin(), spacings.end());
    a.bpm = spacings.size() >= 2 && spacings[spacings.size() / 2] > 0
                ? 60.0 / spacings[spacings.size() / 2]
                : aubio_tempo_get_bpm(tempo);
    del_aubio_tempo(tempo);
    del_aubio_onset(onset);
    del_fvec(beat);
    del_fvec(found);
    del_fvec(in);
}

} // namespace

analysis_t analysis_make(const soundtrack_t& track, double rate, const std::atomic<bool>* stop) {
    analysis_t a;
    a.rate = rate;
    int64_t steps = stepof(soundtrack_frames(track) - 1, rate) + 1;
    if (soundtrack_frames(track) == 0) steps = 0;
    for (std::vector<float>& t : a.tracks)
        t.assign(static_cast<size_t>(steps), 0.0f);
    levels(track, steps, a, stop);
    bands(track, steps, a, stop);
    events(track, steps, a, stop);
    a.identity = fnv(&rate, sizeof rate,
                     fnv(track.samples.data(), track.samples.size() * sizeof(int16_t)));
    return a;
}

std::string analysis_pack(const analysis_t& a) {
    std::string packed;
    auto bits = [&packed](auto x) {
        uint64_t b = 0;
        memcpy(&b, &x, sizeof x);
        pack_number(packed, b);
    };
    bits(a.rate);
    bits(a.bpm);
    pack_number(packed, a.identity);
    for (const std::vector<float>& t : a.tracks)
        pack_bytes(packed,
                   std::string(reinterpret_cast<const char*>(t.data()), t.size() * sizeof(float)));
    return packed;
}

bool analysis_unpack(const std::string& packed, analysis_t& a) {
    analysis_t read;
    size_t at = 0;
    uint64_t rate = 0, bpm = 0;
    if (!unpack_number(packed, at, rate) || !unpack_number(packed, at, bpm) ||
        !unpack_number(packed, at, read.identity))
        return false;
    memcpy(&read.rate, &rate, sizeof rate);
    memcpy(&read.bpm, &bpm, sizeof bpm);
    for (std::vector<float>& t : read.tracks) {
        std::string bytes;
        if (!unpack_bytes(packed, at, bytes) || bytes.size() % sizeof(float) != 0) return false;
        t.resize(bytes.size() / sizeof(float));
        if (!t.empty()) memcpy(t.data(), bytes.data(), bytes.size());
    }
    if (at != packed.size()) return false;
    a = std::move(read);
    return true;
}

analysismaker_t::~analysismaker_t() {
    if (!thread.joinable()) return;
    stop = true;
    thread.join();
}

void analysis_start(analysismaker_t& maker, const soundtrack_t& track, double rate,
                    std::function<void()> done) {
    maker.thread = std::thread([&maker, &track, rate, done] {
        maker.made = analysis_make(track, rate, &maker.stop);
        if (maker.stop) return; // cut short: nobody waits for it any more
        maker.ready.store(true, std::memory_order_release);
        done();
    });
}

bool analysis_take(analysismaker_t& maker, analysis_t& into) {
    if (maker.taken || !maker.ready.load(std::memory_order_acquire)) return false;
    maker.taken = true;
    into = std::move(maker.made);
    return true;
}
