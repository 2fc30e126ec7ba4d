// fxhost/audio: the soundtrack: decoded by the system ffmpeg, checked for a render, played
// through SDL for `fxhost play`, whose clock its playback position is, and its peaks, which
// play's panel draws.
#pragma once

#include "fxhost/base/base.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// ---- the soundtrack ---------------------------------------------------------------------------
//
// A music file (any format the system ffmpeg decodes) played with the effect. `render` hands it
// to ffmpeg with the video (sink_t::sound); `play` decodes it once into memory and plays it
// through SDL's audio, whose playback position is then the effect's clock:
//   soundtrack_read -> audio_open -> [ audio_time | audio_set | audio_pause ]* -> audio_close

constexpr int soundtrack_rate = 48000; // sample frames a second, as decoded
constexpr int soundtrack_channels = 2;

struct soundtrack_t {
    // interleaved, in one block, which goes back to the system in one piece: freed in small
    // blocks, each page of it would be written once more (after a fork, a page fault each:
    // seconds of them at the quit after an hour of music)
    std::vector<int16_t> samples;
};

// Decodes `path`, a regular file (anything else is refused unread), through ffmpeg into 16-bit
// stereo PCM at soundtrack_rate: its first audio stream, up to an hour, into room reserved for
// an hour (address space only: a short track takes the pages it fills). False with "--audio
// PATH: ..." in `error` (ffmpeg's first line), or when a caught signal stopped the decoding.
bool soundtrack_read(const std::string& path, soundtrack_t& track, std::string& error);

// Whether ffmpeg decodes the part of `path`, a regular file, from `start` lasting `duration`
// seconds, without keeping it. False with "--audio PATH: cannot read: ..." or "--audio PATH:
// ffmpeg cannot decode it: ..." in `error`. A caught signal stops ffmpeg and the check passes:
// the handler that caught it stops the run.
bool soundtrack_check(const std::string& path, double start, double duration, std::string& error);

// Sample frames (one sample per channel) the track holds.
int64_t soundtrack_frames(const soundtrack_t& track);

// A soundtrack played by an SDL audio device, and the clock its playback position gives. The
// device's thread takes the track a block at a time from `next`; the time is the start of the
// block taken last, plus the wall time since, up to the block's length. Past the track's end
// the device plays silence and the clock runs on the wall clock, but for a loop played on into
// that silence, whose clock stays the device's up to the loop's end. Every field but `track`
// and `device` is shared with that thread.
struct audioclock_t {
    const soundtrack_t* track = nullptr;
    uint32_t device = 0; // SDL_AudioDeviceID, 0 when none is open
    int64_t next = 0;    // the sample frame the device takes next
    int64_t taken = 0;   // the first frame of the block it took last
    int64_t block = 0;   // that block's frames; 0 after a set, until the device takes one
    double at = 0;       // now() when it took that block
    bool paused = false;
    int64_t loopa = -1; // a loop from this frame to `loopb`, played over and over; -1: none
    int64_t loopb = -1;
    double beyond = -1; // past the track's end: the time at `at`, on the wall clock from there
    bool ended = false; // the device played into the track's end, outside a loop
};

// Opens the default audio device through SDL for `track`, paused at 0 (the back ends' own
// messages silenced). False, with SDL's reason in `error`, when there is no device.
bool audio_open(audioclock_t& clock, const soundtrack_t& track, std::string& error);

// Effect time: the playback position, standing still while paused.
double audio_time(const audioclock_t& clock);

// Moves the playback to `time` (below 0: to 0).
void audio_set(audioclock_t& clock, double time);

// Pauses or resumes the playback where it stands.
void audio_pause(audioclock_t& clock, bool paused);

// Plays the section from `a` to `b` seconds over and over, back to `a` at the sample where `b`
// is reached; no loop unless 0 <= a < b.
void audio_loop(audioclock_t& clock, double a, double b);

// When the device has played into the track's end since the last call (not a seek or a resume
// past it, nor a loop's silence): pauses the playback at the end and returns true.
bool audio_stopatend(audioclock_t& clock);

// Stops the device and closes it; nothing when none is open.
void audio_close(audioclock_t& clock);

// ---- the peaks -------------------------------------------------------------------------------
//
// The track's loudness for play's panel to draw: the least and the greatest sample of each
// bucket of 1/peaks_rate s, made once by a thread of their own while the window plays, and
// folded into the columns of a picture as it is drawn:
//   peaks_start -> [ peaks_ready -> peaks_columns ]* -> peaks_stop

constexpr int peaks_rate = 200; // buckets a second

// The least and the greatest sample of a stretch of the track, of both channels.
struct peak_t {
    int16_t low = 0;
    int16_t high = 0;
};

// The peaks of `track`'s buckets, one each 1/peaks_rate s from its start (the last maybe
// shorter); cut short where `stop` was found true.
std::vector<peak_t> peaks_make(const soundtrack_t& track, const std::atomic<bool>& stop);

// `buckets` folded into `columns` columns of equal length over the first `span` seconds: each
// the least and the greatest of the buckets it covers, or of the one it starts in when it is
// narrower than a bucket. Only the columns that start before the last bucket's end are given.
std::vector<peak_t> peaks_columns(const std::vector<peak_t>& buckets, double span, int columns);

// The peaks being made by a thread of their own: `buckets` is the thread's until `ready`.
struct peakmaker_t {
    std::thread thread;
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false}; // asked to stop: the thread ends at its next bucket
    std::vector<peak_t> buckets;
    ~peakmaker_t(); // peaks_stop, so that a run that ends early joins the thread too
};

// Starts the thread that makes the peaks of `track`, which must outlive it; once they are
// made, it runs `done` (play wakes the window with it).
void peaks_start(peakmaker_t& maker, const soundtrack_t& track, std::function<void()> done);

// The buckets, once the thread has made them; else null.
const std::vector<peak_t>* peaks_ready(const peakmaker_t& maker);

// Asks the thread to stop and joins it; nothing when none runs.
void peaks_stop(peakmaker_t& maker);
