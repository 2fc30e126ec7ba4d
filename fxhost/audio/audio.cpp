// The soundtrack through SDL's audio, and the clock its playback position gives `play`.
#include "fxhost/audio/audio.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int deviceblock = 1024; // sample frames the device takes at a time (21 ms)

bool looping(const audioclock_t& c) {
    return c.loopa >= 0 && c.loopb > c.loopa;
}

double locked(const audioclock_t& c) {
    if (c.beyond >= 0) return c.paused ? c.beyond : c.beyond + std::max(0.0, now() - c.at);
    if (c.paused) return static_cast<double>(c.next) / soundtrack_rate;
    double played = std::clamp(now() - c.at, 0.0, static_cast<double>(c.block) / soundtrack_rate);
    double time = static_cast<double>(c.taken) / soundtrack_rate + played;
    if (!looping(c) || time * soundtrack_rate < c.loopb) return time;
    // the block ran on from the loop's start
    double length = static_cast<double>(c.loopb - c.loopa) / soundtrack_rate;
    return static_cast<double>(c.loopa) / soundtrack_rate +
           std::fmod(time - static_cast<double>(c.loopa) / soundtrack_rate, length);
}

// The device's thread: the next block of the track, silence past its end; inside a loop, back
// to its start at its end. Outside a loop, once the track's end is played, silence, and the
// clock runs on the wall clock.
void fill(void* data, Uint8* stream, int bytes) {
    auto& c = *static_cast<audioclock_t*>(data);
    auto* out = reinterpret_cast<int16_t*>(stream);
    const int64_t frames = bytes / static_cast<int>(sizeof(int16_t) * soundtrack_channels);
    const std::vector<int16_t>& samples = c.track->samples;
    const int64_t end = soundtrack_frames(*c.track);
    if (c.beyond < 0 && !looping(c) && c.next >= end) {
        c.ended = c.taken < end; // the block taken last held the end
        c.beyond = locked(c);
        c.at = now();
    }
    if (c.beyond >= 0) {
        std::fill(out, out + frames * soundtrack_channels, int16_t(0));
        return;
    }
    if (looping(c) && c.next >= c.loopb) c.next = c.loopa;
    c.taken = c.next;
    for (int64_t at = 0; at < frames;) {
        if (looping(c) && c.next >= c.loopb) c.next = c.loopa;
        int64_t want = frames - at;
        if (looping(c)) want = std::min(want, c.loopb - c.next);
        const int64_t have = std::clamp<int64_t>(end - c.next, 0, want);
        int16_t* to = out + at * soundtrack_channels;
        if (have > 0) {
            auto from = samples.begin() + c.next * soundtrack_channels;
            std::copy(from, from + have * soundtrack_channels, to);
        }
        std::fill(to + have * soundtrack_channels, to + want * soundtrack_channels, int16_t(0));
        c.next += want;
        at += want;
    }
    c.block = frames;
    c.at = now();
}

// Runs `open` with standard error sent to /dev/null: the audio back ends (ALSA above all) print
// lines of their own on the way to a device, or to none; SDL's reason is what fxhost says.
template <typename F> bool quietly(F open) {
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    bool opened = open();
    if (saved >= 0) dup2(saved, STDERR_FILENO);
    for (int fd : {saved, devnull})
        if (fd >= 0) close(fd);
    return opened;
}

// Where the device takes the track next: from `time`, the clock standing there until it does;
// past the track's end, the clock runs on the wall clock from there.
void place(audioclock_t& c, double time) {
    time = std::max(0.0, time);
    c.next = c.taken = std::llround(time * soundtrack_rate);
    c.block = 0;
    c.at = now();
    c.beyond = c.next >= soundtrack_frames(*c.track) ? time : -1;
    c.ended = false;
}

} // namespace

bool audio_open(audioclock_t& c, const soundtrack_t& track, std::string& error) {
    c = audioclock_t{};
    c.track = &track;
    SDL_AudioSpec want{}, have{};
    want.freq = soundtrack_rate;
    want.format = AUDIO_S16SYS;
    want.channels = soundtrack_channels;
    want.samples = deviceblock;
    want.callback = fill;
    want.userdata = &c;
    // SIGINT and SIGTERM stay the program's: SDL would turn them into events nobody reads
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    bool opened = quietly([&] {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        c.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (c.device == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return c.device != 0;
    });
    if (!opened) {
        error = SDL_GetError();
        return false;
    }
    c.paused = true;
    return true;
}

double audio_time(const audioclock_t& c) {
    SDL_LockAudioDevice(c.device);
    double time = locked(c);
    SDL_UnlockAudioDevice(c.device);
    return time;
}

void audio_set(audioclock_t& c, double time) {
    SDL_LockAudioDevice(c.device);
    place(c, time);
    SDL_UnlockAudioDevice(c.device);
}

void audio_pause(audioclock_t& c, bool paused) {
    if (paused == c.paused) return;
    // the device stops before the track is placed, so that it takes no block after that
    double time = audio_time(c);
    if (paused) SDL_PauseAudioDevice(c.device, 1);
    SDL_LockAudioDevice(c.device);
    place(c, time);
    c.paused = paused;
    SDL_UnlockAudioDevice(c.device);
    if (!paused) SDL_PauseAudioDevice(c.device, 0);
}

void audio_loop(audioclock_t& c, double a, double b) {
    SDL_LockAudioDevice(c.device);
    bool on = a >= 0 && b > a;
    c.loopa = on ? std::llround(a * soundtrack_rate) : -1;
    c.loopb = on ? std::llround(b * soundtrack_rate) : -1;
    SDL_UnlockAudioDevice(c.device);
}

bool audio_stopatend(audioclock_t& c) {
    SDL_LockAudioDevice(c.device);
    bool ended = c.ended;
    SDL_UnlockAudioDevice(c.device);
    if (ended) {
        audio_pause(c, true);
        audio_set(c, static_cast<double>(soundtrack_frames(*c.track)) / soundtrack_rate);
    }
    return ended;
}

void audio_close(audioclock_t& c) {
    if (c.device == 0) return;
    SDL_CloseAudioDevice(c.device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    c.device = 0;
}
