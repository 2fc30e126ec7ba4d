// fxhost/inputs: what drives the effect besides the keyboard, the mouse and the timeline: the
// music's analysis, commands from a console or OSC, and MIDI controllers.
#pragma once

#include "fxhost/audio/audio.h"
#include "fxhost/tracks/tracks.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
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

// ---- MIDI (midi.cpp) ---------------------------------------------------------------------
//
// MIDI controllers mapped to host parameters. The mapping is plain data, read from and written
// to a small text file (--midi-map FILE), one mapping a line, '#' to the line's end a comment:
//   cc CHANNEL NUMBER KEY     a control change (knob, fader): its value 0..127 over KEY's range
//   note CHANNEL NUMBER KEY   a note on (pad, key): a once key of a button (partic.reset), a
//                             toggle of a checkbox (showdis), else its velocity over the range
// CHANNEL 1 to 16, NUMBER 0 to 127, KEY a host parameter fxhost does not set itself; a control
// maps to one key. A message of the port opened (midi_open) arrives on RtMidi's thread, which
// turns it through the mapping into set commands (from "MIDI") put into the window's queue; or,
// while the panel learns a key, maps the control it came from to that key instead.
//   midi_begin (midi_load, midi_open) -> midi_start -> [ midi_learn ]* -> midi_close

enum class midikind_t { cc, note };

// A control of a controller: a control change's or a note's channel (1 to 16) and number.
struct midicontrol_t {
    midikind_t kind = midikind_t::cc;
    int channel = 1;
    int number = 0;
    bool operator==(const midicontrol_t& o) const {
        return kind == o.kind && channel == o.channel && number == o.number;
    }
};

struct midimap_t {
    midicontrol_t control;
    std::string key;
};

// A message that a mapping can take: a control change, or a note on (not one of velocity 0,
// which is a note off), with its value or velocity 0 to 127.
struct midievent_t {
    midicontrol_t control;
    int value = 0;
};

constexpr int midi_most = 127; // a control change's value and a note's velocity, at most

// The control and value of RtMidi's message `bytes`; false for a message of any other kind.
bool midi_event(const std::vector<unsigned char>& bytes, midievent_t& event);

// "cc 1 74" or "note 10 36": a control as the mapping file and the panel write it.
std::string midi_controltext(const midicontrol_t& control);

// Reads the mapping file's `text` into `maps`; false with "PATH:LINE: what is wrong" (the first
// bad line: an unknown kind or key, a channel or number out of range, a control mapped twice).
bool midi_parse(const std::string& text, const std::string& path, std::vector<midimap_t>& maps,
                std::string& error);

// The mapping file's text: a comment line saying the form, then one line a mapping.
std::string midi_text(const std::vector<midimap_t>& maps);

// Reads the mapping file at `path` (none there: no mappings yet); false with the reason.
bool midi_load(const std::string& path, std::vector<midimap_t>& maps, std::string& error);

// Writes the mapping file as timelines are written (beside it, renamed over it); false with
// "PATH: cannot write: reason".
bool midi_save(const std::string& path, const std::vector<midimap_t>& maps, std::string& error);

// Maps `control` to `key`, in place of what the control mapped to before.
void midi_map(std::vector<midimap_t>& maps, const midicontrol_t& control, const std::string& key);

// A value 0..127 over `key`'s range (low..high in the host parameters' table), whole for an
// int; 127 is high exactly.
float midi_scale(const std::string& key, int value);

// The set commands (from "MIDI cc 1 74", say) that `event` asks through `maps`. A note on a checkbox's key
// sets the other of its two values than `toggles` holds for it (its initial one when none),
// and `toggles` then holds that.
std::vector<command_t> midi_commands(const std::vector<midimap_t>& maps, const midievent_t& event,
                                     std::map<std::string, float>& toggles);

// ---- a MIDI input port (midiport.cpp) ------------------------------------------------------
//
// The port `play --midi [PORT]` listens to, through RtMidi: the ALSA sequencer where there is
// one, else JACK (the first of them that has ports). The libraries' own messages are kept off
// the terminal: what goes wrong is one line of ours. Its messages arrive on RtMidi's thread,
// which reads and writes the fields under `lock`; the window's thread learns and saves through
// the functions below.

class RtMidiIn;
struct midiinput_t;

// Stops taking messages and closes the port (none open: nothing).
void midi_close(midiinput_t& input);

struct midiinput_t {
    RtMidiIn* in = nullptr; // the port opened; null: none
    std::string port;       // its name, as RtMidi lists it
    std::string mapfile;    // --midi-map, which learnt mappings are saved to; "": not saved
    std::mutex lock;        // for what follows
    commandqueue_t* queue = nullptr; // where its commands go (midi_start); null: dropped
    std::function<void()> wake;      // called after each command put or control learnt
    std::vector<midimap_t> maps;
    std::map<std::string, float> toggles; // the values of checkboxes as notes toggled them
    std::string learning; // the key the next control or note maps to; "": none
    size_t learnt = 0;    // controls learnt since the port was opened
    ~midiinput_t() { midi_close(*this); }
};

// The names of the MIDI input ports there are, in RtMidi's order (a port's number is its
// index), in `names`, and the system's name (ALSA, JACK) in `system`; false with one line in
// `error` when there is no MIDI system.
bool midi_ports(std::vector<std::string>& names, std::string& system, std::string& error);

// Opens the port `port` names: its number in midi_ports' list, or a part of its name (the
// first port whose name holds it, in any case); "" the first port. False with one line in
// `error`: no MIDI system, no port, or none that `port` names (the ports listed).
bool midi_open(midiinput_t& input, const std::string& port, std::string& error);

// `play --midi PORT --midi-map FILE`: the mappings of FILE ("": none) read, the port opened
// (midi_open) and named in one line on stderr; false with one line in `error`.
bool midi_begin(midiinput_t& input, const std::string& port, const std::string& mapfile,
                std::string& error);

// From now on its messages are turned through `input.maps` into `queue`, `wake` called after.
void midi_start(midiinput_t& input, commandqueue_t& queue, std::function<void()> wake);

// `play --midi list`: the ports there are, "N NAME" a line on standard output; 0, or one line
// and exit_badinput when there is no MIDI system.
int midi_list();

// The next control or note maps to `key` instead of setting anything; "" stops learning.
void midi_learn(midiinput_t& input, const std::string& key);

// ---- readers (fdreader.cpp) ---------------------------------------------------------------
//
// A thread that reads one file descriptor, the console's or OSC's, until it ends or is stopped.
//   fdreader_open -> thread started -> [ fdreader_wait, then a read ]* -> fdreader_stop

struct fdreader_t {
    int fd = -1;            // what it reads; -1: none
    int stop[2] = {-1, -1}; // a pipe whose write end stops the thread
    std::thread thread;
};

// Takes `fd` (-1: none) and makes the stop pipe; false with errno set, `fd` closed.
bool fdreader_open(fdreader_t& reader, int fd);

// Waits until the fd has something to read (or has ended); false once stopped.
bool fdreader_wait(const fdreader_t& reader);

// Stops the thread, when there is one, and closes what it read.
void fdreader_stop(fdreader_t& reader);

// ---- the command console (console.cpp) ---------------------------------------------------
//
// `play --commands FILE` (or "-", standard input): one command a line, the words as OSC's,
//   set KEY VALUE | seek SECONDS | play | pause | shot [PATH] | wait SECONDS | quit
// blank lines and those starting with '#' passed over. A thread reads the lines and puts each
// command in the queue; a bad line is one line on stderr (FILE:LINE: why) and passed over. At
// the file's end it reads no more, and the window runs on.
//   console_open (before the window) -> console_start -> console_stop

// What a line held: a command, nothing (blank or a comment), or a bad one.
enum class lineparse_t { command, nothing, bad };

// Reads one line into `c` (its `from` left as it is); `error` says why a bad one is.
lineparse_t command_parse(const std::string& line, command_t& c, std::string& error);

// "" when `set KEY VALUE` may set `key` to `value`: a key of the host parameter table that
// fxhost does not set itself, the value within its range (whole where the effect reads an
// int); else why not, in one line.
std::string command_check(const std::string& key, float value);

struct console_t {
    std::string name; // FILE as given, "-" for standard input
    fdreader_t reader;
};

// Opens `path` ("-": standard input) for reading; false with the reason in `error`.
bool console_open(console_t& console, const std::string& path, std::string& error);

// Starts the thread that reads its lines into `queue`, calling `wake` after each command put
// (the window waits for events).
void console_start(console_t& console, commandqueue_t& queue, std::function<void()> wake);

// Ends the reader (where it waits for a line too) and closes what it read; none started: only
// closes.
void console_stop(console_t& console);

// ---- OSC (osc.cpp) -------------------------------------------------------------------------
//
// `play --osc [HOST:]PORT` (127.0.0.1 unless HOST is given; port 0 takes a free one, which a
// line says): OSC messages over UDP, read by liblo, each put in the queue as a command:
//   /fxhost/set KEY VALUE (s f, or s i)     /fxhost/seek SECONDS (f, d, i or h)
//   /fxhost/play   /fxhost/pause   /fxhost/quit   /fxhost/shot [PATH] (none, or s)
//   /fxhost/subscribe PORT (i): each frame the window shows, /fxhost/time SECONDS STEP (f i)
//   goes to the sender's host at PORT (the last to ask; PORT 0 ends it)
// A bad message (unknown path, wrong types, a key or value command_check refuses, a bundle) is
// one line on stderr, and otherwise ignored.
//   osc_open (before the window) -> osc_start -> [ osc_tell each frame shown ]* -> osc_stop

// One argument of a message: its OSC type tag, its value as a number or a string.
struct oscarg_t {
    char type = 0;
    double number = 0; // f, d, i, h
    std::string text;  // s, S
};

// What a message asked: a command, the time stream (`subscribe`), or nothing (bad).
enum class oscparse_t { command, subscribe, bad };

// Reads a message, its path and arguments, into `c` (its `from` left as it is), or the time
// stream's port into `port`; `error` says why a bad one is.
oscparse_t osc_parse(const std::string& path, const std::vector<oscarg_t>& args, command_t& c,
                     int& port, std::string& error);

// Reads "[HOST:]PORT" (a port 0 to 65535) into `host` (127.0.0.1 when not given) and `port`;
// false with the reason.
bool osc_address(const std::string& text, std::string& host, std::string& port,
                 std::string& error);

struct osc_t {
    fdreader_t reader;        // of the UDP socket
    std::string bound;      // HOST:PORT as bound, for its messages
    std::mutex lock;        // over the subscriber, which the reader sets and the window reads
    std::string tohost, toport; // the time stream's; empty: none
    int asked = 0;              // subscriptions so far; the window's address follows the last
    int made = 0;               // the one `to` was made for
    void* to = nullptr;         // the window's lo_address for the stream
};

// Binds the socket at `address` ([HOST:]PORT); false with the reason (one line: exit 2).
bool osc_open(osc_t& osc, const std::string& address, std::string& error);

// Starts the thread that reads messages into `queue`, calling `wake` after each command put.
void osc_start(osc_t& osc, commandqueue_t& queue, std::function<void()> wake);

// The window's frame showing `step` at effect time `seconds`: /fxhost/time to the subscriber.
void osc_tell(osc_t& osc, double seconds, int64_t step);

// Ends the reader and closes the socket and the stream's address; none open: nothing.
void osc_stop(osc_t& osc);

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
