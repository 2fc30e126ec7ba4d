// Whole frames of the module linked into the program, driven as fxhost drives them, and the
// checks every frame must pass. No GoogleTest: the fuzzer uses these too.
//
// Order of calls: gl_open, first -> [ set parameters, hostframe, checkframe ]* -> last
#pragma once

#include "host/host.h"

#include <string>

// The side of the backdrop that hostframe records; frames played back stay this small.
constexpr int tinyframe = 16;

// Back to a freshly loaded module: empty store, lines and event slots, no parameters,
// g_frame 0, the debug switch off and rand seeded with `seed`.
void clearframestate(unsigned seed);

// One host frame: ++g_frame unless `holdframe`, the "sequence" node, `run`, the graph; then the
// recording is played back when `play` is set (keep "effureso" tiny then), else dropped.
void hostframe(bool holdframe, bool play);

// What must hold after every frame: every store array `count` long (or longer, while a reset
// has emptied the store and it has not grown again), one vertex per slot, `forcelines` the
// list of the frame's parity, two indices per line all below `count`, and the storage buffer
// of its full size holding the birth times of the first lines. Empty when all hold, else what
// failed.
struct framecheck_t {
    bool resetseen = false; // a reset emptied the store and it has not grown since
};
std::string checkframe(framecheck_t& state);
