// fxhost: our host for the effect module, as a library (fxhost_runtime) and a program.
//
// The runtime defines the host's objects that the module compiles against (host/host.h):
// the parameter store, the frame globals, the render-op recorder and the shader and texture
// classes. It adds what the program and the tests need around them: a headless GL context,
// the playback of recorded operations into real render targets, pixel readback, PNG files,
// a text form of the recording and the loading of the module.
//
// Order of calls for one run of the effect:
//   gl_open -> module_load -> first -> [ host_frame, readtarget ]* -> last -> module_unload
#pragma once

#include "host/host.h"

#include <string>
#include <vector>

// ---- GL context ------------------------------------------------------------------------------

// Makes a headless OpenGL 4.3+ context current (EGL, surfaceless Mesa platform) and loads the
// GL entry points: a compatibility profile, or a core profile when `core` is set (to check the
// module where client-side index arrays are refused). On failure returns false and says in
// `error` what was tried.
bool gl_open(std::string& error, bool core = false);

// ---- playback --------------------------------------------------------------------------------

// Plays back every block recorded on `rec` into GL, then clears the recording. A block that
// copies or samples a target runs after the blocks that draw that target; otherwise blocks keep
// their recorded order, and the operations inside a block always do.
void playback(ordersolver_t& rec);

// Reads back a target's pixels as RGBA8, bottom row first. False if no such target exists.
bool readtarget(const char* name, std::vector<unsigned char>& rgba, ivec2& size);

// The sample count a requested one becomes on this GL implementation.
int clampsamples(int samples);

// Deletes every render target and forgets every published texture.
void playback_reset();

// Records the host's "backdrop" block: a target of that size filled with `colour`.
void record_backdrop(ordersolver_t& rec, ivec2 size, glm::vec4 colour);

constexpr const char* backdropname = "backdrop";

// One line per recorded operation, with GL enums and module symbols by name.
std::string dumpops(const ordersolver_t& rec);

struct module_t;

// ---- the render graph and the frame -----------------------------------------------------------

// Declares the host's node "sequence" on the graph: it produces "sequence" and its body records
// the "backdrop" block of that size and colour.
void declare_sequence(ordersolver2_t& g, ivec2 size, glm::vec4 colour);

// Runs the bodies of the nodes declared since the last run, each after the nodes that produce
// what it consumes (a cycle falls back to slot order); then drops the bodies, so a node runs
// only in frames that declare it, and empties `consumedList`.
void rungraph(ordersolver2_t& g);

// Drops every node body; the host does this before it unloads a module whose code they hold.
void dropbodies(ordersolver2_t& g);

// One frame: "effureso" = size, "effutime" = time, ++g_frame, "sequence" declared, the module's
// `run`, the graph run, and the recording played back.
void host_frame(const module_t& module, ivec2 size, float time, glm::vec4 backdrop);

// ---- shaders and textures --------------------------------------------------------------------

// Number of programs that failed to compile or link since the start.
extern int shader_failures;

// Called, when set, by the destructors of shader_t ("shader_t") and texture_t ("texture_t").
extern void (*host_ondestroy)(const char* kind, const void* object);

// ---- images ----------------------------------------------------------------------------------

// Decodes a PNG file into RGBA8, bottom row first. False with a reason in `error`.
bool png_read(const char* path, std::vector<unsigned char>& rgba, ivec2& size, std::string& error);

// Writes RGBA8 pixels, bottom row first, as a PNG file. False with a reason in `error`.
bool png_write(const char* path, const unsigned char* rgba, ivec2 size, std::string& error);

// ---- the module ------------------------------------------------------------------------------

using entry_t = void (*)(void*);

struct module_t {
    void* handle = nullptr;
    entry_t first = nullptr;
    entry_t run = nullptr;
    entry_t last = nullptr;
};

// Loads a module and finds its three entry points. False with a reason naming the path.
bool module_load(const char* path, module_t& module, std::string& error);

// Drops the graph's node bodies, then unloads the module; its objects of static lifetime are
// destroyed.
void module_unload(module_t& module);

// ---- parameter tracks ------------------------------------------------------------------------
//
// A timeline of keyframes per host key, read from a text file or from the folder of tracks a
// sync tracker exports, and applied to the parameter store before every frame:
//   timeline_read | timeline_read_tracker -> [ set "effutime", timeline_apply, host frame ]*

// How a key leads to the next key of its track: step holds the value, linear, smooth
// (t*t*(3-2t)) and ramp (t*t) move towards the next value. A once key gives its value only in
// the frame whose span holds its time and takes no part in the others.
enum class interp_t { step, linear, smooth, ramp, once };

struct keyframe_t {
    double time; // seconds of effect time
    float value;
    interp_t interp;
};

struct track_t {
    std::string key;              // the host key it sets
    std::vector<keyframe_t> keys; // sorted by time
    bool integral;                // every value it gives is a whole number: set as an int
};

struct timeline_t {
    std::vector<track_t> tracks;
};

// Reads a whole file into `bytes`. False with "PATH: cannot read: <reason>" in `error`.
bool file_read(const std::string& path, std::string& bytes, std::string& error);

// Reads a text timeline: lines `TIME KEY VALUE [step|linear|smooth|ramp|once]`, `#` comments.
// False with "FILE:LINE: what is wrong" (or "FILE: cannot read: ...") in `error`.
bool timeline_read(const std::string& path, timeline_t& timeline, std::string& error);

// Reads the `<base>_<key>.track` files of a sync-tracker export, rows turned into seconds at
// `bpm` beats a minute and `rowsperbeat` rows a beat (both positive). False with the file in
// `error`.
bool timeline_read_tracker(const std::string& dir, double bpm, double rowsperbeat,
                           timeline_t& timeline, std::string& error);

// Whether every value the track gives is a whole number in int range: whole key values, and
// no key moving towards a different value.
bool track_integral(const track_t& track);

// The track's value in the frame [time, time + frameduration); false when it sets nothing then
// (a track of once keys only, outside their frames).
bool track_value(const track_t& track, double time, double frameduration, float& value);

// Sets the store's key of every track that has a value in this frame: as an int for an integral
// track, as a float otherwise.
void timeline_apply(const timeline_t& timeline, double time, double frameduration,
                    storage_t& store);
