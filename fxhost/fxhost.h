// fxhost: our host for the effect module, as a library (fxhost_runtime) and a program.
//
// The runtime defines the host's objects that the module compiles against (host/host.h):
// the parameter store, the frame globals, the render-op recorder and the shader and texture
// classes. It adds what the program and the tests need around them: a headless GL context,
// the playback of recorded operations into real render targets, pixel readback, PNG files,
// a text form of the recording and the loading of the module.
//
// Order of calls for one run of the effect:
//   gl_open -> effect_start -> [ effect_frame, readtarget ]* -> effect_stop
#pragma once

#include "host/host.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

// As readtarget, into `pixels`: client memory of size.x * size.y * 4 bytes, or an offset into
// the buffer bound to GL_PIXEL_PACK_BUFFER (the read then runs without waiting).
bool readtarget_into(const char* name, ivec2& size, void* pixels);

// Draws a target's picture into the window's framebuffer, scaled to fit and centred.
void showtarget(const char* name, ivec2 window);

// The sample count a requested one becomes on this GL implementation.
int clampsamples(int samples);

// The largest side of a texture, and so of a target, on this GL implementation.
int maxtexturesize();

// Deletes every render target and forgets every published texture.
void playback_reset();

// Records the host's "backdrop" block: a target of that size filled with `colour`.
void record_backdrop(ordersolver_t& rec, ivec2 size, glm::vec4 colour);

constexpr const char* backdropname = "backdrop";

// One line per recorded operation, with GL enums and module symbols by name.
std::string dumpops(const ordersolver_t& rec);

// ---- the render graph and the frame -----------------------------------------------------------

// Declares the host's node "sequence" on the graph: it produces "sequence", and `body` records
// the "backdrop" block.
void declare_sequence(ordersolver2_t& g, std::function<void()> body);

// Runs the bodies of the nodes declared since the last run, each after the nodes that produce
// what it consumes (a cycle falls back to slot order); then drops the bodies, so a node runs
// only in frames that declare it, and empties `consumedList`.
void rungraph(ordersolver2_t& g);

// Drops every node body; the host does this before it unloads a module whose code they hold.
void dropbodies(ordersolver2_t& g);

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

// ---- driving the effect -------------------------------------------------------------------

struct frametimes_t {
    double module;   // seconds in `run` and the graph's bodies
    double playback; // seconds playing the recording back
    int64_t drawn;   // vertices drawn by op_render (the particles)
};

// The effect as fxhost drives it: its module, its parameters and its backdrop.
struct effect_t {
    std::string path;      // the module file
    ivec2 size{1280, 720}; // frame size, "effureso"
    unsigned seed = 1;     // `rand` is seeded with it once, before `first`
    storage_t base;        // the parameters every frame starts from
    timeline_t timeline;   // keyed parameters, applied on top of `base`
    storage_t overrides;   // applied on top of both for the next frame only
    glm::vec4 backdropcolour{0.02f, 0.02f, 0.03f, 1.0f};
    std::string backdropimage; // a PNG drawn as the backdrop instead of the colour
    bool trace = false;        // report loading, `first`, `last` and unloading on stderr
    int64_t dumpframe = -1;    // print this frame's recorded operations
    FILE* dumpto = stdout;     // where: stdout, or stderr when the frames go to stdout
    int64_t frames = 0;        // frames run so far
    module_t module;
    std::string loaded; // the copy of the module file that is loaded
};

// Reads a backdrop: "#rrggbb" or "r,g,b" (0 to 1) set `colour`; anything else names an image,
// which must be readable. False when it is neither.
bool parsebackdrop(const std::string& text, glm::vec4& colour, std::string& image);

// Loads a fresh copy of the module, seeds `rand` and calls `first`. False with the reason.
bool effect_start(effect_t& effect, std::string& error);

// One frame at effect time `time`: parameters from `base` and the timeline, "effureso" and
// "effutime" set, ++g_frame, the "sequence" node, `run`, the graph, playback. `times`, when not
// null, receives what the frame cost.
void effect_frame(effect_t& effect, double time, double frameduration, frametimes_t* times);

// `last`, the graph's bodies dropped, the module unloaded.
void effect_stop(effect_t& effect);

// `last`, unload, a fresh copy of the module file loaded, `first`. When the new file does not
// load, says why in `error`, loads the previous one again and returns false.
bool effect_reload(effect_t& effect, std::string& error);

// Seconds on a monotonic clock.
double now();

// ---- the commands ----------------------------------------------------------------------------

constexpr int exit_failed = 1;    // the run failed: the output would be wrong or is incomplete
constexpr int exit_badinput = 2;  // a bad flag, value, file or module
constexpr int exit_nocontext = 3; // no OpenGL context or window
constexpr const char* outputtarget = "polys"; // the effect's finished picture

// Prints "fxhost: message" on standard error and returns `code`.
int fail(int code, const std::string& message);

struct renderjob_t {
    std::string output = "out/"; // see sink_open
    double fps = 60.0;
    double start = 0.0;
    int64_t frames = 600;
    std::string sheet; // contact sheet PNG, none when empty
    bool quiet = false;
    bool stats = false; // each stage's share of the time
};

// `fxhost render`: the frames at start + frame / fps into the output, a progress bar and a
// summary on stderr; Ctrl-C stops after the current frame and closes the output properly.
// A GL context must be current. Returns the exit code.
int render_run(effect_t& effect, const renderjob_t& job);

struct playjob_t {
    double fps = 60.0;
    double start = 0.0;
    int64_t frames = -1;     // stop after this many frames; -1 runs until closed
    bool watch = false;      // reload the module when its file changes
    std::string shots = "."; // folder for pictures saved with S or F12
};

// `fxhost play`: a window with the effect live, steered by keys. Returns the exit code.
int play_run(effect_t& effect, const playjob_t& job);

// ---- frame outputs ----------------------------------------------------------------------------
//
// Where the frames of a run go, chosen by one string:
//   *.mp4 *.mkv *.webm   a video encoded by the system ffmpeg, fed raw RGBA through a pipe
//   a folder             "frame_%05d.png" inside it: an existing folder, or a path ending in '/'
//   a pattern            PNG files named by one %d conversion, e.g. "out/frame_%05d.png"
//   -                    binary PPM (P6) frames on standard output, top row first
//   null                 nothing written
// The video extensions win over a '%' (a video is one file); "%%" is a literal '%' in a pattern.
// Missing folders are made and the location is checked at open, before any frame is rendered.
// Opening a video or "-" ignores SIGPIPE for the process, so a reader that went away turns into
// an error from sink_write instead of killing the host. ffmpeg runs in its own process group,
// so a Ctrl-C in the terminal reaches only the host, whose sink_close then finishes the file.
//
// Order of calls: sink_open -> [ sink_write ]* -> sink_close

enum class sinkkind_t { video, pngs, ppm, null };

// A PNG file name, cut around its one number: before + frame (width digits) + after.
struct framename_t {
    std::string before;
    std::string after;
    int width = 0;
    bool zeros = false; // pad with '0' rather than ' '
};

struct sink_t {
    sinkkind_t kind = sinkkind_t::null;
    std::string path; // the output as given
    ivec2 size{0};    // every frame's size
    int frames = 0;   // frames written so far
    framename_t name; // pngs
    int fd = -1;      // video: the pipe into ffmpeg; ppm: the stream, standard output at open
    int pid = -1;     // video: ffmpeg's process, until it is waited for
    std::vector<unsigned char> ppm; // ppm: the header and one frame's rows, re-filled per frame
};

// Opens the output `output` for frames of `size` at `fps` frames per second. False with the
// reason, naming the output, in `error`: an unknown form, a bad pattern, no ffmpeg on PATH,
// a folder or file that cannot be made.
bool sink_open(sink_t& sink, const std::string& output, ivec2 size, double fps, std::string& error);

// Writes one frame of RGBA8 pixels, bottom row first, of the sink's size. On failure (a full
// disk, ffmpeg gone: "ffmpeg stopped: ...") the sink is closed and sink_close has nothing left.
bool sink_write(sink_t& sink, const unsigned char* rgba, std::string& error);

// Finishes the output: closes the pipe and waits for ffmpeg, whose non-zero exit is an error.
bool sink_close(sink_t& sink, std::string& error);

// ---- contact sheet ----------------------------------------------------------------------------
//
// One PNG of thumbnails of a run: up to 16, picked evenly from the first frame to the last,
// in rows of 4, each box-filtered down to 320 pixels wide (or the frame's width if smaller),
// with dark gaps between and around them. A run that stops early gets a sheet of the
// thumbnails it reached, laid out in the same way.
//
// Order of calls: sheet_init -> [ sheet_wants ? sheet_add ]* -> sheet_write

constexpr int sheet_maxthumbs = 16;
constexpr int sheet_columns = 4;
constexpr int sheet_thumbwidth = 320;
constexpr int sheet_gap = 4; // pixels between thumbnails and around them

struct contactsheet_t {
    ivec2 framesize{0};
    ivec2 thumbsize{0};
    std::vector<int> picks;                         // frame of each thumbnail, ascending
    std::vector<std::vector<unsigned char>> thumbs; // RGBA8, bottom row first; empty until added
};

// Plans the thumbnails of a run of `totalframes` frames of `framesize`.
void sheet_init(contactsheet_t& sheet, int totalframes, ivec2 framesize);

// True if `frame` (counted from 0) is one of the thumbnails.
bool sheet_wants(const contactsheet_t& sheet, int frame);

// Keeps a thumbnail of `frame` (RGBA8, bottom row first, of the frame size) if it is wanted.
void sheet_add(contactsheet_t& sheet, int frame, const unsigned char* rgba);

// Lays out the thumbnails added so far and writes them as a PNG file. False if there are none
// or the file cannot be written, with a reason naming `path`.
bool sheet_write(const contactsheet_t& sheet, const std::string& path, std::string& error);

// ---- offline pipeline ------------------------------------------------------------------------
//
// Frames read back asynchronously through a ring of pixel buffers while the next frames
// render, and written to the output by a thread of its own:
//   pipeline_start -> [ effect_frame, pipeline_push ]* -> pipeline_finish -> sink_close

constexpr int pipelinedepth = 3;    // frames whose readback is in flight
constexpr size_t pipelinequeue = 3; // read frames waiting for the writer

struct inflight_t {
    GLuint pbo = 0;
    GLsync fence = nullptr;
    int64_t frame = 0;
};

struct pipeline_t {
    sink_t* sink = nullptr;
    contactsheet_t* sheet = nullptr; // fed on the rendering thread; may be null
    inflight_t ring[pipelinedepth];
    int oldest = 0;
    int inflight = 0;
    std::thread writer;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::vector<unsigned char>> full;   // frames for the writer, in order
    std::vector<std::vector<unsigned char>> empty; // buffers to reuse
    bool closing = false;
    bool failed = false;
    std::string error;
    double readbackseconds = 0; // rendering thread: starting reads, waiting, copying
    double encodeseconds = 0;   // writer thread: in sink_write
};

// Makes the pixel buffers for frames of the sink's size and starts the writer thread.
void pipeline_start(pipeline_t& pipeline, sink_t& sink, contactsheet_t* sheet);

// Starts the readback of `target` for `frame`, first handing the oldest frame in flight to the
// writer when the ring is full. False when the target is missing or not of the size, or the
// writer has failed.
bool pipeline_push(pipeline_t& pipeline, const char* target, int64_t frame);

// Hands over every frame still in flight, waits for the writer and frees the buffers. False
// with the writer's error when a frame could not be written.
bool pipeline_finish(pipeline_t& pipeline, std::string& error);
