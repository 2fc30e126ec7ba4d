// fxhost: our host for the effect module, as a library (fxhost_runtime) and a program.
//
// The runtime defines the host's objects that the module compiles against (host/host.h):
// the parameter store, the frame globals, the render-op recorder and the shader and texture
// classes. It adds what the program and the tests need around them: a headless GL context,
// the playback of recorded operations into real render targets, pixel readback, PNG files,
// a text form of the recording and the loading of the module.
//
// Order of calls for one run of the effect:
//   gl_open -> effect_start -> [ effect_seek, readtarget ]* -> effect_stop
#pragma once

#include "host/host.h"

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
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
// the buffer bound to GL_PIXEL_PACK_BUFFER (the read then runs without waiting). Also false if
// GL refused the read (playback_failure says how).
bool readtarget_into(const char* name, ivec2& size, void* pixels);

// The first storage for a target or readback that GL refused since the last playback_reset
// (out of memory, say), naming the target and its size; empty while there was none. A frame
// played after such a failure is not the effect's picture.
const std::string& playback_failure();

// Draws a target's picture into the window's framebuffer, scaled to fit and centred.
void showtarget(const char* name, ivec2 window);

// The sample count a requested one becomes on this GL implementation.
int clampsamples(int samples);

// The largest side of a target on this GL implementation: the least of its texture,
// framebuffer and viewport limits.
int maxtexturesize();

// Deletes every render target and forgets every published texture.
void playback_reset();

// Records the host's "backdrop" block: a target of that size filled with `colour`.
void record_backdrop(ordersolver_t& rec, ivec2 size, glm::vec4 colour);

constexpr const char* backdropname = "backdrop";

// One line per recorded operation, with GL enums and module symbols by name.
std::string dumpops(const ordersolver_t& rec);

// The names of the functions and objects an ELF file defines, by offset from its load address,
// read from its full symbol table: the module exports only its entry points, so dladdr knows no
// more. Empty when the path is not a regular file of at most 256 MiB, or the file has no such
// table (a stripped file); offsets, sizes and indices that point outside the file leave out
// what they describe, and a name that does not end inside its string table leaves out its
// symbol (elfsymbols.cpp).
using symbols_t = std::map<uint64_t, std::string>;
symbols_t elf_symbols(const char* path);

// Whether the program headers of a 64-bit ELF file and the file part of each of its loadable
// segments lie within `file`. False for one cut short (read while a linker writes it), which
// dlopen would map past its end: the first touch of a missing page kills the process (SIGBUS).
// True for what is no 64-bit ELF file, which dlopen refuses itself (elfsymbols.cpp).
bool elf_segmentsinside(const std::string& file);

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

// Fills `texture` with the PNG image at `path` (png_read, no side above maxtexturesize(): a GL
// context must be current) and its minifying filter for `mipmaps`. False with "PATH: reason"
// in `error`, the texture untouched. texture_t::gen_fromfile loads its image this way.
bool texture_load(texture_t& texture, const char* path, bool mipmaps, std::string& error);

// ---- images ----------------------------------------------------------------------------------

constexpr size_t png_maxbytes = size_t(64) << 20; // the largest PNG file png_read reads
constexpr int png_maxside = 16384; // png_read's limit when none is given: llvmpipe's texture limit

// Decodes PNG bytes into RGBA8, bottom row first. An image wider or taller than `maxside`
// is refused from its header, before its pixels are allocated. Needs no GL. False with the
// reason in `error` (empty bytes, no PNG, truncated, corrupt, too large).
bool png_decode(const std::string& bytes, int maxside, std::vector<unsigned char>& rgba,
                ivec2& size, std::string& error);

// Reads a regular file of at most png_maxbytes (file_read) and decodes it as png_decode does.
// False with "PATH: reason" in `error`.
bool png_read(const char* path, std::vector<unsigned char>& rgba, ivec2& size, std::string& error,
              int maxside = png_maxside);

// Writes RGBA8 pixels, bottom row first, as a PNG file (8-bit RGBA, sRGB): into a temporary
// beside `path` (file_temporary), renamed over it once complete. A failure removes the
// temporary and leaves `path` as it was. False with "cannot write PATH: reason" in `error`,
// the reason errno's text where a write failed ("No space left on device").
bool png_write(const char* path, const unsigned char* rgba, ivec2 size, std::string& error);

// ---- the module ------------------------------------------------------------------------------

using entry_t = void (*)(void*);

struct module_t {
    void* handle = nullptr;
    entry_t first = nullptr;
    entry_t run = nullptr;
    entry_t last = nullptr;
    int fd = -1; // the memory file it was loaded from, open while it is loaded; -1: by path
};

// Loads a module and finds its three entry points. False with a reason naming the path.
bool module_load(const char* path, module_t& module, std::string& error);

// Loads the module file whose bytes are `image` as a new object, whatever was loaded before:
// from an anonymous memory file (dlopen of /proc/self/fd/N), so nothing is written to disk and
// nothing is left behind however the process ends. dladdr names that path while it is loaded.
// False with a reason naming `path`, the file the bytes came from.
bool module_loadimage(const std::string& image, const std::string& path, module_t& module,
                      std::string& error);

// Drops the graph's node bodies, then unloads the module, and closes its memory file; its
// objects of static lifetime are destroyed.
void module_unload(module_t& module);

// ---- files -----------------------------------------------------------------------------------

// Reads a whole regular file into `bytes` (a FIFO, a device or a folder is refused unread).
// False with "PATH: cannot read: <reason>" in `error`, or "PATH: larger than N bytes" past
// `limit`.
bool file_read(const std::string& path, std::string& bytes, std::string& error,
               size_t limit = SIZE_MAX);

// Makes `folder` and the folders above it that are missing. False with the reason in `error`.
bool file_makefolder(const std::filesystem::path& folder, std::string& error);

// A new file beside `path`, ".NAME.fxhost-XXXXXX", made with O_EXCL and the permissions a new
// file gets, that an output is written to until it is complete and then renamed over `path`.
// Makes the folder. Returns the open descriptor and the name in `temporary`; -1 with the reason
// in `error`. A target that is there but no plain file (a folder, a device, a link) is refused:
// renaming over it would replace it.
int file_temporary(const std::string& path, std::string& temporary, std::string& error);

// Writes a whole file: to a new file beside it, then renamed over `path`, so a failed write
// leaves what was there. False with "PATH: cannot write: <reason>" in `error`.
bool file_write(const std::string& path, const std::string& bytes, std::string& error);

// ---- numbers -------------------------------------------------------------------------------

// Reads `text`, all of it, as a whole number (decimal, an optional '-') from `low` to `high`:
// {} with `value` set, invalid_argument when it is no number, result_out_of_range past the
// bounds (or past int64_t).
std::errc number_read(const std::string& text, int64_t low, int64_t high, int64_t& value);

// The value parsers of the command line: each reads its text whole, numbers range-checked and
// finite, and returns "" when it is read, else the message, which names the flag and quotes
// the text.

// --size "WxH", both sides from 1 to INT_MAX.
std::string parsesize(const std::string& text, ivec2& size);

// --set "key=value": an int when the value is a whole number (in int range), a float, or
// "a,b" for a vec2; set on `store`.
std::string parseset(const std::string& text, storage_t& store);

// --loop "A:B" in seconds, 0 <= A < B.
std::string parseloop(const std::string& text, double& start, double& end);

// The colour forms of --backdrop, "#rrggbb" or "r,g,b": {} with `colour` set (alpha 1),
// result_out_of_range for r,g,b that are not finite or not from 0 to 1, invalid_argument when
// the text is neither form.
std::errc parsecolour(const std::string& text, glm::vec4& colour);

// ---- messages (messages.cpp) --------------------------------------------------------------------

constexpr size_t quotedbytes = 80; // the bytes of user text a message shows

// `text` in double quotes for a message: at most quotedbytes of it, "..." after the closing
// quote when it is cut; control bytes, C1 controls, invalid UTF-8, '"' and '\' escaped (\0,
// \t, \n, \r, \", \\, \xHH), so what is printed is one line the terminal only shows.
std::string quote(const std::string& text);

// All of `text`, with the bytes quote escapes as control bytes or invalid UTF-8 escaped the same
// way: for a message of another library that echoes the command line.
std::string terminalsafe(const std::string& text);

// `text` as it stands when it is short and all printable ASCII without spaces or quotes (a key,
// a flag's plain value), else quote(text).
std::string shown(const std::string& text);

// ---- parameter tracks ------------------------------------------------------------------------
//
// A timeline of keyframes per host key, read from a text file, from the tracks a sync tracker
// exports or from the sync editor's project file, and applied to the parameter store before
// every step of the effect:
//   timeline_load -> [ set "effutime", timeline_apply, host step ]*
// Live, timeline_reread reads it again when its files change.

// How a key leads to the next key of its track: step holds the value, linear, smooth
// (t*t*(3-2t)) and ramp (t*t) move towards the next value. A once key gives its value only in
// the step whose span holds its time and takes no part in the others.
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

// How a text timeline's times in beats become seconds: `bpm` beats a minute (0: a time in beats
// is an error) and `beatsperbar` beats a bar.
struct beats_t {
    double bpm = 0;
    double beatsperbar = 4;
};

// Reads a text timeline: lines `TIME KEY VALUE [step|linear|smooth|ramp|once]`, `#` comments.
// TIME is in seconds, or with `beats.bpm` in beats: "16b", or "BAR:BEAT" (both counted from 0,
// so "1:0" is "4b" at four beats a bar). False with "FILE:LINE: what is wrong" (or "FILE:
// cannot read: ...") in `error`.
bool timeline_read(const std::string& path, timeline_t& timeline, std::string& error,
                   const beats_t& beats = beats_t{});

// Reads a text timeline from `text` as timeline_read reads the file `path` (named in errors).
bool timeline_parse(const std::string& text, const std::string& path, timeline_t& timeline,
                    std::string& error, const beats_t& beats = beats_t{});

// Reads a sync-tracker export, the `<base>_<encoded key>.track` files named by `path`: a folder
// whose files share one base, or DIR/BASE for that base's files in DIR. In a folder alone each
// group of names alike up to their first '_' has as base the longest prefix before a '_' that
// they all share (a single file's base ends at its last '_'); several bases are an error that
// lists them. Rows become seconds at `bpm` beats a minute and `rowsperbeat` rows a beat (both
// positive). False with the file in `error`.
bool timeline_read_tracker(const std::string& path, double bpm, double rowsperbeat,
                           timeline_t& timeline, std::string& error);

// The track files of an export in memory: each file's name less ".track", and its bytes.
using trackfolder_t = std::map<std::string, std::string>;

// Reads an export held in memory as timeline_read_tracker reads a folder `dir` (named in
// errors) whose track files are `files`.
bool timeline_parse_tracker(const std::string& dir, const trackfolder_t& files, double bpm,
                            double rowsperbeat, timeline_t& timeline, std::string& error);

// The export base a live sync connection writes to for --params `params`: DIR/BASE as given;
// for a folder, DIR/<its one base>, or DIR/tracks when it holds none (or several); "sync/tracks"
// when `params` is empty or names a file.
std::string tracker_base(const std::string& params);

// Reads the sync editor's project file (XML: <sync rows=N><tracks><track name=KEY><key row=R
// value=V interpolation=I/>), rows turned into seconds as timeline_read_tracker does. False
// with "FILE:LINE: what is wrong" in `error`.
bool timeline_read_project(const std::string& path, double bpm, double rowsperbeat,
                           timeline_t& timeline, std::string& error);

// What --params names and how to read it.
struct timelinesource_t {
    std::string path;       // a text timeline, a FILE.rocket project, a folder or DIR/BASE
    double bpm = 120;       // beats a minute of the tracker's rows, and of a text's beats
    double rowsperbeat = 8; // tracker rows a beat
    double beatsperbar = 4; // a text timeline's "BAR:BEAT"
    bool bpmgiven = false;  // --bpm was given: a text timeline may give times in beats
};

// Reads the timeline `source` names: a path ending in ".rocket" as a project file, a folder or
// DIR/BASE (no such file, in a folder that exists) as an export, anything else as text.
bool timeline_load(const timelinesource_t& source, timeline_t& timeline, std::string& error);

// What the files of a timeline look like now: the names, sizes and modification times of the
// file, or of the folder's entries (for DIR/BASE, DIR's). Empty when there is nothing.
std::string timeline_stamp(const std::string& path);

struct timelinewatch_t {
    timelinesource_t source;
    std::string stamp; // timeline_stamp at the last look
};

enum class reread_t { same, reloaded, failed };

// Reads the timeline again into `timeline` when its stamp changed since the last look:
// `reloaded`; `failed` with the error, `timeline` untouched, once for each change.
reread_t timeline_reread(timelinewatch_t& watch, timeline_t& timeline, std::string& error);


// A key as it stands in a track file's name: its characters other than letters, digits, '.'
// and '_' written "-XX" (two upper-case hex digits).
std::string track_encodename(const std::string& name);

// The key an encoded name stands for; false when an escape is not "-XX".
bool track_decodename(const std::string& encoded, std::string& name);

// Writes the tracks of `timeline` as a sync-tracker export: "<base>_<encoded key>.track" each,
// seconds turned into the nearest rows at `bpm` and `rowsperbeat`; the folder of `base` is
// made. False with the file in `error`.
bool timeline_write_tracker(const std::string& base, const timeline_t& timeline, double bpm,
                            double rowsperbeat, std::string& error);

// Whether every value the track gives is a whole number in int range: whole key values, and
// no key moving towards a different value.
bool track_integral(const track_t& track);

// The track's value in the step [time, time + duration); false when it sets nothing then (a
// track of once keys only, outside their steps).
bool track_value(const track_t& track, double time, double duration, float& value);

// Sets the store's key of every track that has a value in this step: as an int for an integral
// track, as a float otherwise.
void timeline_apply(const timeline_t& timeline, double time, double duration, storage_t& store);

// ---- live sync with an editor (sync.cpp) -------------------------------------------------
//
// A non-blocking TCP client of a sync-tracker editor. It greets the editor, asks for one track
// a key (track i is keys[i]), keeps the editor's keys in a timeline as they arrive and reports
// the editor's row, pause and save commands; it sends the row while the demo plays. Without an
// editor it tries again once a second and says so once per outage. Bytes from the editor are
// taken only as whole messages, every number bounded; a bad message closes the connection
// with one line.
//   sync_open -> [ sync_poll, sync_sendrow ]* -> sync_close

constexpr const char* sync_defaulthost = "127.0.0.1";
constexpr int sync_defaultport = 1338;

// A message from the editor: SET_KEY (0: track, row, value, interp), DELETE_KEY (1: track,
// row), SET_ROW (3: row), PAUSE (4: paused) or SAVE_TRACKS (5).
enum class synccmd_t { setkey = 0, deletekey = 1, gettrack = 2, setrow = 3, pause = 4, save = 5 };

struct syncmessage_t {
    synccmd_t cmd = synccmd_t::save;
    uint32_t track = 0;
    uint32_t row = 0;
    float value = 0;
    interp_t interp = interp_t::step;
    bool paused = false;
};

enum class syncparse_t { whole, partial, bad };

// The first message of `bytes`: whole with its length in `used`, partial when it needs more
// bytes, bad with what is wrong in `what` (an unknown command, a row above the limit, a value
// that is not finite, an unknown interpolation or pause byte).
syncparse_t sync_parse(const std::string& bytes, syncmessage_t& message, size_t& used,
                       std::string& what);

// What the editor asked for in one poll.
struct syncevents_t {
    bool changed = false; // keys were set or deleted, or cleared for a fresh connection
    int64_t row = -1;     // the row it set last; -1: none
    int paused = -1;      // 1 pause, 0 play, -1 no word
    bool save = false;    // write the export
};

struct syncclient_t {
    std::string where;                  // "HOST:PORT", for messages
    std::vector<unsigned char> address; // the editor's sockaddr
    std::vector<std::string> keys;      // the tracks asked for, in order
    double rowspersecond = 16;          // rows to time: bpm / 60 * rows per beat
    int fd = -1;
    bool connecting = false; // connect in progress
    bool greeted = false;    // the editor's greeting has come
    bool reported = false;   // this outage has been said
    double lastattempt = -1e300;
    int64_t sentrow = -1; // the row sent last
    std::string in;       // bytes of a message not yet whole
    std::string out;      // bytes not yet sent
};

// Reads "[HOST:]PORT" (HOST a name or an address, [::1] for IPv6) and resolves it; no
// connection yet. False with the reason in `error`.
bool sync_open(syncclient_t& client, const std::string& address,
               const std::vector<std::string>& keys, double rowspersecond, std::string& error);

// Connects when it is time to, sends what waits and takes in the editor's whole messages,
// setting and deleting keys in the tracks of `timeline` named by `keys` (made when missing);
// never waits. A fresh connection empties those tracks: the editor sends all its keys.
syncevents_t sync_poll(syncclient_t& client, timeline_t& timeline);

// Tells the editor the row the demo plays, when it is another than the one sent last.
void sync_sendrow(syncclient_t& client, int64_t row);

// Whether the editor is connected and has greeted.
bool sync_connected(const syncclient_t& client);

// Writes the tracks of `timeline` named by the client's keys as the export at `base`.
bool sync_save(const syncclient_t& client, const timeline_t& timeline, const std::string& base,
               double bpm, double rowsperbeat, std::string& error);

// Closes the connection.
void sync_close(syncclient_t& client);

// ---- host parameters ------------------------------------------------------------------------
//
// The keys the effect reads from `globals`, in one table (keys.cpp), and which keys were read:
// after the first step, each key given by --set or the timeline that nothing read is reported
// with the nearest known key.

struct hostparam_t {
    const char* key;
    const char* type; // int, float or vec2: the get call that reads it
    const char* what; // what it does
    bool byhost;      // fxhost sets it before every step, whatever is given
    int initial;      // the value it has unless --set or the timeline gives one (not byhost)
};

extern const std::vector<hostparam_t> hostparams;

// A key given to the effect, and where: "--set", or "--params PATH: key".
struct givenkey_t {
    std::string key;
    std::string where;
};

// Every key read from `globals` (by the module's get calls, or by the host) since the process
// started (storage.cpp).
const std::set<std::string, std::less<>>& storage_reads();

// Of `candidates`, the one nearest `key` by edit distance (a swap of neighbours is one edit):
// at most 2 edits, and fewer than half the key's length; "" when none is that close.
std::string nearestkey(const std::string& key, const std::vector<std::string>& candidates);

// One message for each of `given` that nothing has read, fxhost's own keys aside: "WHERE KEY:
// the effect never read it; did you mean NEAR?", NEAR among the keys read and the table's.
std::vector<std::string> unreadkeys(const std::vector<givenkey_t>& given);

// Prints the messages of unreadkeys on standard error. exit_badinput when there are some and
// `strict` is set, else 0.
int reportunread(const std::vector<givenkey_t>& given, bool strict);

// ---- driving the effect -------------------------------------------------------------------

struct frametimes_t {
    double module = 0;   // seconds in `run` and the graph's bodies, fast-forwarded steps too
    double playback = 0; // seconds playing the recording back
    int64_t drawn = 0;   // vertices drawn by op_render (the particles)
    int64_t steps = 0;   // steps run for the frame; 0 for a frame that repeats the one before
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
    double rate = 60.0;        // steps a second of effect time, whatever the output's rate
    int64_t steps = 0;         // steps run since `first`: the number of the next step
    int64_t dumpstep = -1;     // print the operations recorded in this step, when shown
    FILE* dumpto = stdout;     // where: stdout, or stderr when the frames go to stdout
    module_t module;
    std::string loaded; // the bytes of the module loaded last: a restart loads them again
    std::vector<givenkey_t> given; // keys of --set and the timeline, checked after the first step
};

// Reads a backdrop: "#rrggbb" or "r,g,b" (0 to 1) set `colour` (parsecolour); anything else
// names an image, which must be readable (effect_start decodes it). False when it is neither,
// or r,g,b is out of range.
bool parsebackdrop(const std::string& text, glm::vec4& colour, std::string& image);

// The effect runs in steps at a fixed rate: step k has effect time k / rate and every one of
// its rates is per step. Each step runs the module's `run` and the graph; a step that is shown
// is also played back, one that is not is fast-forwarded (its recording dropped). Nothing the
// module keeps, draws at random or reads depends on the playback, so both leave the module in
// the same state: the picture of a step depends only on the module, the seed, the parameters,
// the timeline, the size and the step.

// Loads a fresh copy of the module, seeds `rand`, sets `g_frame` to 0 and calls `first`: the
// effect stands before step 0. False with the reason. The backdrop image is loaded first, once
// (texture_load): one that is unreadable, undecodable or past GL's texture limit fails with
// "--backdrop: PATH: reason" before the module is loaded.
bool effect_start(effect_t& effect, std::string& error);

// `last`, unload, the bytes loaded before loaded again as a new object and started as
// effect_start does (the file on disk may have changed since): the effect stands before step 0
// again. False with the reason.
bool effect_restart(effect_t& effect, std::string& error);

// Effect time of step `step`: step / rate.
double step_time(int64_t step, double rate);

// The newest step at or before effect time `time` (time >= 0): the step an output frame at
// that time shows.
int64_t step_at(double time, double rate);

// Runs step `effect.steps` at its effect time: parameters from `base` and the timeline
// (sampled at the step's time, a once key in the step whose span holds it), then `overrides`;
// "effureso" and "effutime" set, ++g_frame, the "sequence" node, `run`, the graph; then plays
// the recording back when `show`, else drops it. `times`, when not null, receives the cost.
void effect_step(effect_t& effect, bool show, frametimes_t* times);

// Shows step `step`: the steps before it fast-forwarded from where the effect stands, after a
// restart when `step` is behind. False with the reason when the restart fails, or when GL
// refused a target's storage or pixels (playback_failure): that picture would be blank.
bool effect_seek(effect_t& effect, int64_t step, frametimes_t* times, std::string& error);

// `last`, the graph's bodies dropped, the module unloaded.
void effect_stop(effect_t& effect);

// `last`, unload, a fresh copy of the module file loaded, `first` and its first step run
// (fast-forwarded): the effect stands before step 1. When the new file does not load, or a
// shader program fails to build in that `first` and step (`shader_failures`), it is unloaded,
// the bytes that ran before are loaded and started again (before step 0) and false returned,
// with the file and why in `error`; false with the module unloaded when even those fail.
bool effect_reload(effect_t& effect, std::string& error);

// Seconds on a monotonic clock.
double now();

// ---- the commands ----------------------------------------------------------------------------

constexpr int exit_failed = 1;    // the run failed: the output would be wrong or is incomplete
constexpr int exit_badinput = 2;  // a bad flag, value, file or module
constexpr int exit_nocontext = 3; // no OpenGL context or window
constexpr int exit_interrupted =
    130; // render stopped by SIGINT (Ctrl-C); the output holds what it made
constexpr int exit_terminated = 143;          // render stopped by SIGTERM or SIGHUP
constexpr const char* outputtarget = "polys"; // the effect's finished picture

// Prints "fxhost: message" on standard error and returns `code`.
int fail(int code, const std::string& message);

struct renderjob_t {
    std::string output = "out/"; // see sink_open
    double fps = 60.0;
    double start = 0.0;
    int64_t frames = 600;
    std::string sheet; // contact sheet PNG, none when empty
    bool overwrite = false; // replace the frames of another take in a PNG folder
    bool quiet = false;
    bool stats = false;     // each stage's share of the time
    int64_t dumpframe = -1; // print the operations recorded for this frame
    int jobs = 1;           // processes rendering: 1 renders here, more start workers
    int threads = 0;        // llvmpipe threads of each worker, 0 for llvmpipe's own choice
    std::vector<std::string> command; // this program's arguments, which each worker gets again
    int worker = -1;     // in a worker: its number; it renders frames i % jobs == worker
    std::string audio;   // a soundtrack for a video output, cut to the take
    bool strict = false; // a given key the effect never read is bad input, found before output
};

// `fxhost render`: frame i shows the step at effect time start + i / fps (the steps before the
// first frame fast-forwarded, a step shown by two frames rendered once), into the output, with
// a progress bar and a summary on stderr; Ctrl-C stops after the current frame and closes the
// output properly. With jobs above 1 the frames come from worker processes, in order; in a
// worker, its share of them goes to the parent through fd `workerfd`. A GL context must be
// current. Returns the exit code.
int render_run(effect_t& effect, const renderjob_t& job);

struct playjob_t {
    double start = 0.0;    // effect time at the start, and where Home goes back to
    double loopstart = -1; // a section played over and over (-1: not set)
    double loopend = -1;
    int64_t frames = -1;                  // stop after this many frames; -1 runs until closed
    bool watch = false;                   // reload the module, and read the timeline, when changed
    std::string shots = ".";              // folder for pictures saved with S or F12
    timelinesource_t params;              // the timeline's files, watched with `watch`
    std::string audio;                    // a soundtrack, whose playback position is the clock
    std::string sync;                     // the editor's [HOST:]PORT; empty: no editor
    std::vector<std::string> synckeys;    // the tracks asked of it
    std::string syncbase = "sync/tracks"; // where its SAVE_TRACKS writes the export
    double bpm = 120.0;                   // rows to time: bpm / 60 * rowsperbeat a second
    double rowsperbeat = 8.0;
    bool strict = false; // a given key the effect never read ends the run after the first step
};

// `fxhost play`: a window with the effect live on the wall clock, or on the soundtrack's
// playback position with `audio` (decoded first: a file ffmpeg cannot decode is bad input; with
// no audio device it says so and keeps the wall clock), steered by keys that move the music
// too: each frame shows the step at the clock's time, the steps in between fast-forwarded, so the
// effect runs at its real speed however long a frame takes; a seek back starts again from step 0.
// Paused, it waits for events. With `watch`, a changed module file is read once its size and
// time have stood still for `stablewait`, and taken as effect_reload decides. A key for a
// parameter the timeline has keys for is refused with one line. Returns the exit code.
int play_run(effect_t& effect, const playjob_t& job);

// ---- the soundtrack ---------------------------------------------------------------------------
//
// A music file (any format the system ffmpeg decodes) played with the effect. `render` hands it
// to ffmpeg with the video (sink_t::sound); `play` decodes it once into memory and plays it
// through SDL's audio, whose playback position is then the effect's clock:
//   soundtrack_read -> audio_open -> [ audio_time | audio_set | audio_pause ]* -> audio_close

constexpr int soundtrack_rate = 48000; // sample frames a second, as decoded
constexpr int soundtrack_channels = 2;

struct soundtrack_t {
    std::deque<int16_t> samples; // interleaved: it grows without moving what it holds
};

// Decodes `path` through ffmpeg into 16-bit stereo PCM at soundtrack_rate: its first audio
// stream, up to an hour. False with "--audio PATH: ..." in `error` (ffmpeg's first line).
bool soundtrack_read(const std::string& path, soundtrack_t& track, std::string& error);

// Whether ffmpeg decodes the part of `path` from `start` lasting `duration` seconds, without
// keeping it. False with "--audio PATH: ffmpeg cannot decode it: ..." in `error`.
bool soundtrack_check(const std::string& path, double start, double duration, std::string& error);

// Sample frames (one sample per channel) the track holds.
int64_t soundtrack_frames(const soundtrack_t& track);

// A soundtrack played by an SDL audio device, and the clock its playback position gives. The
// device's thread takes the track a block at a time from `next` (silence past its end, so the
// clock runs on); the time is the start of the block taken last, plus the wall time since, up
// to the block's length. Every field but `track` and `device` is shared with that thread.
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

// Stops the device and closes it; nothing when none is open.
void audio_close(audioclock_t& clock);

// ---- frame outputs ----------------------------------------------------------------------------
//
// Where the frames of a run go, chosen by one string:
//   *.mp4 *.mkv *.webm   a video encoded by the system ffmpeg, fed raw RGBA through a pipe; H.264
//                        (mp4, mkv) in closed GOPs, so the chunks of a take join by stream copy;
//                        with `sink.sound`, its part of the soundtrack (AAC; Opus in webm)
//   a folder             "frame_%05d.png" inside it: an existing folder, or a path ending in '/'
//   a pattern            PNG files named by one %d conversion, e.g. "out/frame_%05d.png"
//   -                    binary PPM (P6) frames on standard output, top row first
//   null                 nothing written
// A render worker's frames go to its parent through a pipe instead (sink_openraw).
// The video extensions win over a '%' (a video is one file); "%%" is a literal '%' in a pattern.
// Missing folders are made and the location is checked at open, before any frame is rendered.
// Opening a video or "-" ignores SIGPIPE for the process, so a reader that went away turns into
// an error from sink_write instead of killing the host. ffmpeg runs in its own process group,
// so a Ctrl-C in the terminal reaches only the host, whose sink_close then finishes the file.
//
// Order of calls: sink_open -> [ sink_write ]* -> sink_close

enum class sinkkind_t { video, pngs, ppm, null, raw };

// A PNG file name, cut around its one number: before + frame (width digits) + after.
struct framename_t {
    std::string before;
    std::string after;
    int width = 0;
    bool zeros = false; // pad with '0' rather than ' '
};

// The part of a soundtrack a video carries: from `start` for `seconds` (silence past its end).
struct soundcut_t {
    std::string path; // none when empty
    double start = 0;
    double seconds = 0;
};

struct sink_t {
    soundcut_t sound; // set before sink_open, which keeps it: the video's soundtrack
    bool overwrite = false; // set before sink_open, which keeps it: frames of another take in
                            // a PNG folder are removed, not refused
    sinkkind_t kind = sinkkind_t::null;
    std::string path; // the output as given
    ivec2 size{0};    // every frame's size
    int frames = 0;   // frames written so far
    framename_t name; // pngs
    int fd =
        -1; // video: the pipe into ffmpeg; ppm: the stream, standard output at open; raw: the pipe
    int pid = -1;                   // video: ffmpeg's process, until it is waited for
    int group = -1;                 // video: ffmpeg's process group, for sink_abandon
    int messages = -1;              // video: the memory file ffmpeg's standard error goes to
    std::string temporary;          // video: the file ffmpeg writes, renamed to `path` at close
    std::vector<unsigned char> ppm; // ppm: the header and one frame's rows, re-filled per frame
};

// Whether the output `output` is a video, the one kind that carries a soundtrack.
bool sink_hassound(const std::string& output);

// Opens the output `output` for frames of `size` at `fps` frames per second. False with the
// reason, naming the output, in `error`: an unknown form, a bad pattern, no ffmpeg on PATH,
// a folder or file that cannot be made, a PNG folder holding frames of another take (files the
// pattern names; removed instead when `sink.overwrite` is set).
bool sink_open(sink_t& sink, const std::string& output, ivec2 size, double fps, std::string& error);

// Seconds as ffmpeg's -ss and -t take them: six decimals.
std::string ffmpegseconds(double seconds);

// A worker's sink: each frame written to `fd` as its frametimes_t, then its RGBA8 pixels,
// bottom row first. Ignores SIGPIPE, so a parent that went away is a write error.
void sink_openraw(sink_t& sink, int fd, ivec2 size);

// Writes one frame of RGBA8 pixels, bottom row first, of the sink's size (and, to a raw sink,
// what the frame cost). On failure (a full disk, ffmpeg gone: "ffmpeg stopped: ...") the sink
// is closed and sink_close has nothing left.
bool sink_write(sink_t& sink, const unsigned char* rgba, std::string& error,
                const frametimes_t& times = frametimes_t{});

// Finishes the output: closes the pipe and waits for ffmpeg. ffmpeg runs at -loglevel error
// with its standard error kept aside: what it says is passed on, with the target's name for the
// temporary's, and anything it says is an error even when it exits 0 (a full disk while it
// writes the trailer, say). A video is written to a new file beside the target and renamed over
// it only here, when ffmpeg has finished it well; otherwise that file is removed and what was
// at the target stays.
bool sink_close(sink_t& sink, std::string& error);

// Gives up the output of a run that failed: ffmpeg is waited for and its file removed, so the
// target keeps what it held.
void sink_discard(sink_t& sink);

// Kills a video's ffmpeg (SIGKILL to its process group, which reaches a stopped one too), so a
// write blocked on its pipe returns; safe to call from another thread than the writer's. Other
// outputs have no process to kill: false for them.
bool sink_abandon(const sink_t& sink);

// ---- render workers ---------------------------------------------------------------------------
//
// `fxhost render --jobs N` runs N processes of this program, each with its own GL context. Each
// worker runs the whole take, as any render does, and plays back only the frames i with
// i % N == its number; the rest of its steps are fast-forwarded. It sends each frame through a
// pipe as its frametimes_t and its pixels; the parent reads frame i from worker i % N.
//   workers_start -> [ workers_read ]* -> workers_finish, or workers_stop to end early

constexpr int workerfd = 3; // a worker's end of its pipe

struct worker_t {
    int pid = -1; // until it is waited for
    int fd = -1;  // the parent's end of the pipe
};

struct workers_t {
    std::vector<worker_t> all;
};

enum class readresult_t { ok, interrupted, failed };

// How a child process ended: "exit status N" or "killed by signal N".
std::string describestatus(int status);

// The workers for `--jobs auto`: one a core this process may run on, each with one llvmpipe
// thread (or with LP_NUM_THREADS of them where that is set, fewer workers then), no more than
// the available memory holds at frames of `size`, nor than the frames. Sets `threads` (0 when
// one process renders, leaving llvmpipe its own choice).
int workers_auto(ivec2 size, int64_t frames, int& threads);

// The llvmpipe threads of each of `count` workers: LP_NUM_THREADS where it is set, else the
// cores this process may run on shared out (at least one); 0, llvmpipe's own choice, for one.
int workers_threads(int count);

// Starts `count` workers: this program with `command` and "--worker i/count", LP_NUM_THREADS
// set to `threads` when above 0; standard output goes to standard error when it carries the
// frames. Each runs in a process group of its own and is killed when the parent dies.
bool workers_start(workers_t& workers, const std::vector<std::string>& command, int count,
                   int threads, bool stdouttostderr, std::string& error);

// Reads frame `frame` of `size` from its worker. `interrupted` when a signal broke the wait;
// `failed` with the worker, the frame and how it ended in `error` when it sent no frame.
readresult_t workers_read(workers_t& workers, int64_t frame, ivec2 size, frametimes_t& times,
                          std::vector<unsigned char>& rgba, std::string& error);

// Waits for every worker to end. False when one ended badly, naming it.
bool workers_finish(workers_t& workers, std::string& error);

// Closes the pipes and stops every worker still running (SIGTERM, SIGKILL after a few seconds);
// none is left behind.
void workers_stop(workers_t& workers);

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
    std::vector<int64_t> picks;                     // frame of each thumbnail, ascending
    std::vector<std::vector<unsigned char>> thumbs; // RGBA8, bottom row first; empty until added
};

// Plans the thumbnails of a run of `totalframes` frames of `framesize`.
void sheet_init(contactsheet_t& sheet, int64_t totalframes, ivec2 framesize);

// True if `frame` (counted from 0) is one of the thumbnails.
bool sheet_wants(const contactsheet_t& sheet, int64_t frame);

// Keeps a thumbnail of `frame` (RGBA8, bottom row first, of the frame size) if it is wanted.
void sheet_add(contactsheet_t& sheet, int64_t frame, const unsigned char* rgba);

// Lays out the thumbnails added so far and writes them as a PNG file. False if there are none
// or the file cannot be written, with a reason naming `path`.
bool sheet_write(const contactsheet_t& sheet, const std::string& path, std::string& error);

// ---- offline pipeline ------------------------------------------------------------------------
//
// Frames read back asynchronously through a ring of pixel buffers while the next frames
// render, and written to the output by a thread of its own:
//   pipeline_start -> [ effect_seek, pipeline_push | pipeline_repeat ]* -> pipeline_finish
//   -> sink_close
// A render's parent, which receives its frames from workers, hands them over with
// pipeline_queue instead.

// Once a run is stopped, how long the writer may take no frame before it is given up: an
// encoder that was stopped (SIGSTOP) or hangs cannot keep a stopped render from ending.
constexpr double pipeline_stallseconds = 5.0;
constexpr int pipelinedepth = 3;    // frames whose readback is in flight
constexpr size_t pipelinequeue = 3; // read frames waiting for the writer

struct inflight_t {
    GLuint pbo = 0;
    GLsync fence = nullptr;
    std::vector<int64_t> frames; // the frames it gives: its own, then its repeats
    frametimes_t times;          // what its own frame cost
};

struct queued_t {
    std::vector<unsigned char> rgba;
    frametimes_t times;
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
    std::deque<queued_t> full;                     // frames for the writer, in order
    std::vector<std::vector<unsigned char>> empty; // buffers to reuse
    bool closing = false;
    bool failed = false;
    bool done = false;      // the writer thread has returned
    bool abandoned = false; // the writer was stuck after a stop and was given up
    std::string error;
    // set by a signal handler when the run is to stop; from then on the waits for the writer
    // are bounded by pipeline_stallseconds. May be null.
    const volatile sig_atomic_t* stop = nullptr;
    double readbackseconds = 0; // rendering thread: starting reads, waiting, mapping
    double encodeseconds = 0;   // writer thread: in sink_write
};

// Makes the pixel buffers for frames of the sink's size and starts the writer thread.
void pipeline_start(pipeline_t& pipeline, sink_t& sink, contactsheet_t* sheet);

// Starts the readback of `target` for `frame`, first handing the oldest frame in flight to the
// writer when the ring is full. False when the target is missing or not of the size, or the
// writer has failed.
bool pipeline_push(pipeline_t& pipeline, const char* target, int64_t frame,
                   const frametimes_t& times);

// Gives the frame pushed last once more, as `frame` (a copy, not a readback). False when no
// frame was pushed or the writer has failed.
bool pipeline_repeat(pipeline_t& pipeline, int64_t frame);

// Queues a frame already in memory (RGBA8 of the sink's size) behind those in flight. False
// when the writer has failed.
bool pipeline_queue(pipeline_t& pipeline, int64_t frame, const unsigned char* rgba,
                    const frametimes_t& times);

// Hands over every frame still in flight, waits for the writer and frees the buffers. False
// with the writer's error when a frame could not be written, or when the writer was abandoned:
// stuck for pipeline_stallseconds after `stop` was set, its encoder killed (sink_abandon).
bool pipeline_finish(pipeline_t& pipeline, std::string& error);
