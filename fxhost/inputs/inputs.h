// fxhost/inputs: what drives the effect besides the keyboard, the mouse and the timeline: the
// music's analysis, commands from a console or OSC, and MIDI controllers.
#pragma once

#include "fxhost/audio/audio.h"
#include "fxhost/tracks/tracks.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// ---- commands (commands.cpp) -------------------------------------------------------------
//
// One thing asked of `play`'s window from outside it: a console line, an OSC message, a MIDI
// control. The threads that read them put them in a queue; the window takes them once a frame,
// in the order they came, and acts on them as on its own keys and panel:
//   commands_put (any thread) -> [ commands_take (the window's) ]*

enum class verb_t { set, seek, play, pause, shot, wait, quit };

struct command_t {
    verb_t verb = verb_t::set;
    std::string key;    // set: the host key
    float value = 0;    // set: its value
    double seconds = 0; // seek: the effect time; wait: how long
    std::string path;   // shot: where the PNG goes (empty: named as S names it)
    std::string from;   // who asked, for its messages ("--commands FILE:3", "OSC", "MIDI")
};

// At most this many commands wait: past it, the oldest is dropped (a flood costs no memory).
constexpr size_t commands_most = 1024;

struct commandqueue_t {
    std::mutex lock;
    std::deque<command_t> waiting;
    size_t dropped = 0; // dropped since the last take, which says it
};

// Puts `c` at the queue's end, dropping the oldest past commands_most.
void commands_put(commandqueue_t& queue, command_t c);

// Takes up to `most` commands from the queue's front, in the order they came; `dropped` gets
// how many were dropped since the last take.
std::vector<command_t> commands_take(commandqueue_t& queue, size_t most, size_t& dropped);

// ---- the music's analysis (analysis.cpp) ---------------------------------------------------
//
// The soundtrack's analysis tracks (tracks.h's analysis_t), made once from its decoded samples
// by aubio, one value a step of the effect, which a timeline's mapped keys read:
//   soundtrack_read -> analysis_make -> [ timeline_apply(..., &analysis) ]*
// It depends on the samples and the rate alone (one thread, aubio's detectors at a fixed hop
// whose events land on the step of the sample they name), so every run, worker and chunk of a
// render, and the window, read the same values.

// The analysis of `track` at `rate` steps a second, a value a step up to the track's end:
// audio.level, each step's RMS (0 to 1); audio.low, audio.mid, audio.high, the energy below 250
// Hz, below 4 kHz and above, about the step's middle, each divided by its greatest over the
// song; audio.onset and audio.beat, 1 in the step of an onset (aubio_onset) and of a beat
// (aubio_tempo), else 0; `bpm`, 60 over the beats' median spacing. `identity` digests the
// samples and the rate. Cut short (to be thrown away) where `stop`, when given, is found true.
analysis_t analysis_make(const soundtrack_t& track, double rate,
                         const std::atomic<bool>* stop = nullptr);

// The analysis made by a thread of its own, for play's window when the timeline does not follow
// the music at its start (then the window waits for it instead): `made` is the thread's until
// `ready`.
//   analysis_start -> [ analysis_take ]* -> (destroyed: stopped and joined)
struct analysismaker_t {
    std::thread thread;
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false}; // asked to stop: the thread ends within a few steps' work
    bool taken = false;
    analysis_t made;
    ~analysismaker_t();
};

// Starts the thread that analyses `track` (which must outlive it) at `rate`; once made, it
// runs `done` (play wakes the window with it).
void analysis_start(analysismaker_t& maker, const soundtrack_t& track, double rate,
                    std::function<void()> done);

// Moves the analysis into `into` the first time it is asked once made: true then, else false.
bool analysis_take(analysismaker_t& maker, analysis_t& into);

// The analysis as bytes that give it back exactly, for a render's workers; and back: false,
// `a` untouched, when `packed` holds no analysis whole.
std::string analysis_pack(const analysis_t& a);
bool analysis_unpack(const std::string& packed, analysis_t& a);
