// fxhost/inputs: what drives the effect besides the keyboard, the mouse and the timeline: the
// music's analysis, commands from a console or OSC, and MIDI controllers.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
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
