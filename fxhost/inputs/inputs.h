// fxhost/inputs: what drives the effect besides the keyboard, the mouse and the timeline: the
// music's analysis, commands from a console or OSC, and MIDI controllers.
#pragma once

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
    int fd = -1;      // what it reads; -1: none
    int stop[2] = {-1, -1}; // a pipe whose write end ends the reader
    std::thread reader;
};

// Opens `path` ("-": standard input) for reading; false with the reason in `error`.
bool console_open(console_t& console, const std::string& path, std::string& error);

// Starts the thread that reads its lines into `queue`, calling `wake` after each command put
// (the window waits for events).
void console_start(console_t& console, commandqueue_t& queue, std::function<void()> wake);

// Ends the reader (where it waits for a line too) and closes what it read; none started: only
// closes.
void console_stop(console_t& console);
