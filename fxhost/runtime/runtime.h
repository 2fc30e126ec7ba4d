// fxhost/runtime: the host the effect module runs in.
//
// The runtime defines the host's objects that the module compiles against (host/host.h):
// the parameter store, the frame globals, the render-op recorder and the shader and texture
// classes. It adds what the program and the tests need around them: a headless GL context,
// the playback of recorded operations into real render targets, pixel readback, PNG files,
// a text form of the recording, the loading of the module and shader sources taken from a
// folder of files, rebuilt when they change.
#pragma once

#include "fxhost/base/base.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// ---- GL context ------------------------------------------------------------------------------

// Makes a headless OpenGL 4.3+ context current (EGL, surfaceless Mesa platform) and loads the
// GL entry points: a compatibility profile, or a core profile when `core` is set (to check the
// module where client-side index arrays are refused). On failure returns false and says in
// `error` what was tried.
bool gl_open(std::string& error, bool core = false);

// Keeps every shared object loaded now, the GL driver among them, loaded until the process
// ends. Closing a window's X display unloads Mesa's driver, and what the driver still holds
// then is referenced by no loaded object: the exit-time leak check of the sanitized build
// would report it as leaked by no known library. Call before glfwTerminate, with no module
// loaded.
void gl_keepdriver();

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
// more. Empty when the path is not a regular file of at most module_maxbytes, or the file has no
// such table (a stripped file); offsets, sizes and indices that point outside the file leave out
// what they describe, and a name that does not end inside its string table leaves out its
// symbol (elfsymbols.cpp).
using symbols_t = std::map<uint64_t, std::string>;
symbols_t elf_symbols(const char* path);

// The file of the loaded object that `address` lies in, whose symbol table names it, and the
// object's load address in `base`: the program's own file read through /proc/self/exe, since
// dladdr names the program as it was started ("fxhost", from PATH, relative to no folder); ""
// when the address lies in no object (elfsymbols.cpp).
std::string elf_objectfile(const void* address, uintptr_t& base);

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

// What one frame cost.
struct frametimes_t {
    double module = 0;   // seconds in `run` and the graph's bodies, fast-forwarded steps too
    double playback = 0; // seconds playing the recording back
    int64_t drawn = 0;   // vertices drawn by op_render (the particles)
    int64_t steps = 0;   // steps run for the frame; 0 for a frame that repeats the one before
};

// Every key read from `globals` (by the module's get calls, or by the host) since the process
// started (storage.cpp).
const std::set<std::string, std::less<>>& storage_reads();

// ---- shaders and textures --------------------------------------------------------------------

// Number of programs that failed to compile or link since the start.
extern int shader_failures;

// Called, when set, by the destructors of shader_t ("shader_t") and texture_t ("texture_t").
extern void (*host_ondestroy)(const char* kind, const void* object);

// Fills `texture` with the PNG image at `path` (png_read, no side above maxtexturesize(): a GL
// context must be current) and its minifying filter for `mipmaps`. False with "PATH: reason"
// in `error`, the texture untouched. texture_t::gen_fromfile loads its image this way.
bool texture_load(texture_t& texture, const char* path, bool mipmaps, std::string& error);

// The stages of a program: vertex, geometry, fragment.
constexpr int shader_stages = 3;

// One stage's source as a program is built from it (program.cpp). No text is the host's
// full-screen stage for the vertex stage and no stage for the geometry stage.
struct stagesource_t {
    std::string text;
    std::string file; // the file it was read from, as messages name it; "": the module's own
};

// Compiles each stage behind the prelude (a version line, `u_time`, "#line 1") and links them.
// Returns the program, or 0 with each failure said on standard error and, one message each,
// in `error`: a stage of the module's with its name and GL's log ("fragment stage failed to
// compile:" and the log), one from a file in shader_filelog's lines, a link with GL's log after
// the files, if any, and "program failed to link:".
GLuint shader_build(const stagesource_t (&stages)[shader_stages], std::string& error);

// GL's log of a stage read from the file `path` as lines that name it: Mesa's
// "0:22(5): error: syntax error, ..." becomes "PATH:22: syntax error, ...", a warning
// "PATH:22: warning: ...", a line of another form "PATH: " and the line. The prelude ends in
// "#line 1", so the numbers are the file's lines.
std::string shader_filelog(const std::string& log, const std::string& path);

// ---- shader sources from files (shaderfiles.cpp) ---------------------------------------------
//
// `--shaders DIR`: a stage source the module hands shader_t::createshaders is taken from a
// .glsl file of the folder when it is byte for byte that file's text (as first read, or as it
// is now), or else when the module names the source for the file: cmake/embed.cmake embeds
// "particle.frag.glsl" as the pointer "particle_frag_glsl", found in the symbol table of the
// object the source lies in (so an edited copy is taken too). The runtime remembers the
// sources of every shader_t it built until the object's destructor runs (the module's run when
// it unloads), so that a file saved again rebuilds the programs that use it in place: the
// recorded operations point at the objects, and the next playback draws with the new program.
// A program that does not build keeps the one that ran, and its message stays in
// shader_errors until it builds. When the module makes a program again (after a restart) and
// a file's text now does not build, the text of that file that built last is taken instead,
// its message kept all the same; a file that never built has no such text.
//
// Order of calls: shaderfiles_open -> [ createshaders (the module), shaderfiles_poll ]*
//   -> shaderfiles_close

constexpr size_t shaderfile_maxbytes = size_t(1) << 20;    // the largest .glsl file read
constexpr size_t shaderfolder_maxfiles = 256;              // .glsl files a folder may hold
constexpr size_t shaderfolder_maxbytes = size_t(16) << 20; // their bytes in all

// Opens `dir` (a relative one from the working folder now): the sources of the programs built
// from then on are taken from its regular .glsl files, each read (input_read) only once a source
// may be it (of its length, or named for it), in whatever folder the module runs by then.
// False with "--shaders DIR: reason" in `error` when `dir` is no folder, or holds more .glsl
// files or bytes than the bounds above. In a render's worker (inputs_handed) the files are those
// its parent found there, as it read them (shaderfiles_keep), and the folder is not looked at.
bool shaderfiles_open(const std::string& dir, std::string& error);

// A render's parent, before its workers start: reads each file of the folder that no source
// has read yet (input_read keeps it) and keeps the files' names for the workers (inputs_put).
// Nothing while no folder is open.
void shaderfiles_keep();

// The folder as shaderfiles_open was given it; "" while none is open.
const std::string& shaderfiles_folder();

// One line: the files programs took a source from ("--shaders render/: took a.glsl, b.glsl
// from the folder") and those no source matched; "" while no folder is open.
std::string shaderfiles_report();

// Looks at the files (file_settled): each that changed and has stood still since is read
// again, and the programs that take a stage from it are rebuilt in place (with trials, once a
// trial built them: shaderfiles_trials); one that does not build keeps its program, its failure
// said on standard error. True when a program was rebuilt or failed to, or a trial refused one.
bool shaderfiles_poll();

// Forgets the folder: the programs built from then on take the module's sources.
void shaderfiles_close();

// The messages of the programs whose sources do not build now, in the order they were made.
std::vector<std::string> shader_errors();

// Records the stage sources the module gave createshaders for `shader` (null: none), each
// taken from the file it matches, and builds its program (shader_build); 0 when it did not
// build. createshaders calls it.
GLuint shaderfiles_build(shader_t& shader, const char* const (&given)[shader_stages]);

// Forgets what shaderfiles_build recorded of `shader`; its destructor calls it.
void shaderfiles_forget(const shader_t& shader);

// Trial builds of the programs a saved file changes, before the window builds them: with
// shaderfiles_trials set, shaderfiles_poll hands the programs to a trial (below) and rebuilds
// them only once it built and drew them within its budget; one that went past it, or crashed,
// is refused in one line, its message in shader_errors, and what ran before runs on. The
// window goes on meanwhile: each poll looks whether the trial ended. `self` is this program;
// bytes 0 turns the trials off.
void shaderfiles_trials(const std::string& self, int64_t bytes);

// ---- trial builds (trial.cpp) ------------------------------------------------------------------
//
// Programs built and drawn once (into a small target: llvmpipe generates the stages' code at the
// first draw) by another process of this program, `self trial_command MIB`, under that
// memory budget (budget_keep), so that a shader that would take more than there is ends that
// process, not the one that asked. The sources go to it through a memory file; it says nothing.
//   trial_start -> [ trial_ended ]* -> (trial_stop while it runs)

constexpr const char* trial_command = "trial-build"; // the hidden command of a trial

struct trialprogram_t {
    stagesource_t stages[shader_stages];
};

// How a trial ended: still running; the programs built (or failed to, as GL says) and drew
// within the budget; past the budget or crashed (`status` says which); or it could not judge
// (no GL context there, say).
enum class trialend_t { running, built, refused, unjudged };

// Starts a trial of `programs`, within `bytes`. Its process, or -1 with the reason in `error`.
pid_t trial_start(const std::string& self, int64_t bytes,
                  const std::vector<trialprogram_t>& programs, std::string& error);

// Whether the trial `pid` ended, and how (its wait status into `status`); it is waited for
// once it has.
trialend_t trial_ended(pid_t pid, int& status);

// Kills a trial that runs and waits for it.
void trial_stop(pid_t pid);

// The trial's own process: a headless context, the budget of `bytes`, the programs read from
// standard input built and drawn one by one. Ends the process: 0 once all were, exit_overbudget
// past the budget, exit_nocontext without a context.
[[noreturn]] void trial_run(int64_t bytes);

// ---- images ----------------------------------------------------------------------------------

constexpr size_t png_maxbytes = size_t(64) << 20; // the largest PNG file png_read reads
constexpr int png_maxside = 16384; // png_read's limit when none is given: llvmpipe's texture limit
constexpr size_t png_maxdecoded = size_t(256) << 20; // the RGBA8 bytes of the largest image read

// Decodes PNG bytes into RGBA8, bottom row first. An image wider or taller than `maxside`, or
// of more than png_maxdecoded bytes decoded, is refused from its header, before its pixels are
// allocated. Needs no GL. False with the reason in `error` (empty bytes, no PNG, truncated,
// corrupt, too large).
bool png_decode(const std::string& bytes, int maxside, std::vector<unsigned char>& rgba,
                ivec2& size, std::string& error);

// Reads a regular file of at most png_maxbytes, an input of a render (input_read), and decodes
// it as png_decode does. False with "PATH: reason" in `error`.
bool png_read(const char* path, std::vector<unsigned char>& rgba, ivec2& size, std::string& error,
              int maxside = png_maxside);

// The RGBA8 bytes the PNG file at `path` decodes into, from the size in its header (the file's
// first 24 bytes, nothing else read); 0 when it is no regular file or its header is no PNG's.
uint64_t png_decodedbytes(const std::string& path);

constexpr int png_defaultlevel = 6; // numbered as zlib's own default compression level
constexpr int png_maxlevel = 9;

// Writes RGBA8 pixels, bottom row first, as a PNG file (8-bit RGBA, sRGB) compressed by
// libdeflate at `level` (0 stores the rows unfiltered, 9 is the smallest, 6 no larger than
// zlib's 6): into a temporary beside `path` (file_temporary), renamed over it once complete. A
// failure removes the temporary and leaves `path` as it was. False with "cannot write PATH:
// reason" in `error`, the reason errno's text where a write failed ("No space left on
// device"), or that the image has no pixels. Safe to call from several threads at once.
bool png_write(const char* path, const unsigned char* rgba, ivec2 size, std::string& error,
               int level = png_defaultlevel);

// ---- the module ------------------------------------------------------------------------------

using entry_t = void (*)(void*);
// The module's state copied out (the bytes it takes, written when `size` holds them) and put
// back (1 when taken, 0 when the bytes are not a state of its own): optional exports.
using savestate_t = size_t (*)(void* buffer, size_t size);
using loadstate_t = int (*)(const void* buffer, size_t size);

struct module_t {
    void* handle = nullptr;
    entry_t first = nullptr;
    entry_t run = nullptr;
    entry_t last = nullptr;
    savestate_t savestate = nullptr; // null: the module cannot hand out its state
    loadstate_t loadstate = nullptr;
    int fd = -1; // the memory file it was loaded from, open while it is loaded; -1: by path
};

constexpr uint64_t module_maxbytes = uint64_t(256) << 20; // far above any module of ours

// "" when `path` is no regular file of more than module_maxbytes (a larger one is refused before
// it is read, "cannot load module PATH: larger than ..."); what it is not, another reader says.
std::string module_checksize(const std::string& path);

// Loads a module and finds its three entry points, and `savestate` and `loadstate` when it
// has both. False with a reason naming the path.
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
