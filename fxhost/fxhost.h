// fxhost: our host for the effect module, as a library (fxhost_runtime) and a program. This
// folder holds the commands, `render`, `play`, `join` and `params`, one file each with the
// wiring of its options beside its run, and main.cpp; each part they use has a folder and a
// header of its own, all included here:
//   base/     files, numbers, quoting, exit codes, child processes
//   runtime/  the host the module runs in: store, recorder, playback, shaders, textures, GL
//             context, module loading, render graph
//   tracks/   host parameters and timelines
//   effect/   the effect as fxhost drives it: steps, seeks, checkpoints, states, edits
//   sync/     the live connection to a sync editor
//   audio/    the soundtrack
//   output/   videos, PNG files, streams, render workers, the contact sheet, the pipeline
//   panel/    the tweak panel `play` draws over its window (Dear ImGui)
//   inputs/   what drives the effect besides keys and timeline: commands, OSC, MIDI, music
#pragma once

#include "fxhost/audio/audio.h"
#include "fxhost/base/base.h"
#include "fxhost/effect/effect.h"
#include "fxhost/inputs/inputs.h"
#include "fxhost/output/output.h"
#include "fxhost/runtime/runtime.h"
#include "fxhost/sync/sync.h"
#include "fxhost/tracks/tracks.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Order of calls, in main: add_render, add_play, add_params and add_join wire each command's
// options into the program's CLI11 app; once it has parsed the command line, the command given
// runs: render_command, play_command, params_run or join_command, which check its options into
// its job and call its run (render_run, play_run, join_run). A run's exit code is the program's.

namespace CLI {
class App;
class Option;
class Validator;
} // namespace CLI

// ---- the options render and play share (options.cpp) ---------------------------------------

constexpr const char* outputtarget = "polys";     // the effect's finished picture
constexpr const char* timelineinput = "--params"; // the timeline a render's workers take
constexpr const char* musicinput = "--audio";     // the music's analysis they take
constexpr double maxsteps = 1e12; // the last step a take may reach (at 60 a second, centuries)
constexpr int64_t minmemorymib = 16; // --memory, and the trial build's MIB
constexpr int64_t maxmemorymib = int64_t{1} << 24;

// The checks of a number option's text, before CLI11 converts it (number_text): decimal, read
// whole.
extern const CLI::Validator wholenumber;
extern const CLI::Validator realnumber;
extern const CLI::Validator ratenumber;

// Options both commands take.
struct common_t {
    std::string module;
    std::string data; // the data root, "" for the layout's
    std::string size = "1280x720";
    double fps = 60.0;
    double rate = 60.0;
    double start = 0.0;
    unsigned seed = 1;
    std::vector<std::string> sets;
    std::string params;
    double bpm = 120.0;
    double rowsperbeat = 8.0;
    double beatsperbar = 4.0;
    bool bpmgiven = false; // --bpm was given
    bool bpmauto = false;  // --bpm auto: the tempo the music's analysis finds
    timelineform_t paramsform = timelineform_t::bypath; // --params' form, once it was read
    bool debug = false;
    std::string backdrop;
    std::string audio;
    bool exportbase = false; // --params may name the base of an editor's export not made yet
    bool strict = false;     // a given key the effect never reads is bad input
    std::string shaders;     // a folder of .glsl files the programs take their sources from
    int64_t memorymib = -1;  // --memory; -1: the available memory shared (budget_share)
    bool worker = false;     // a render worker, whose parent has said what the options warn of
};

// Where this program finds its module and its data root (main.cpp's ownlayout).
struct layout_t {
    std::string module;
    std::string data;
};

// Adds the options of common_t to `cmd`, in the order --help lists them.
void options_add(CLI::App* cmd, common_t& c);

// Everything the options say about the effect, into `e`: the frame, the rate, the module (`own`'s
// unless --module), the data root, the seed, --set, the timeline of --params, the music's
// analysis (of --audio, when the timeline follows it or for --bpm auto; a render's worker takes
// its parent's), the backdrop, the debug switch and the shader files. An error message when
// they are bad, else "".
std::string options_effect(common_t& c, const layout_t& own, effect_t& e);

// The beat grid of --bpm, --rows-per-beat and --beats-per-bar, within its bounds: "" or why not.
std::string options_beats(const common_t& c);

// The memory budget of each of `processes` processes, in bytes: --memory, or the available
// memory shared; 0 in a build that keeps none (said once when --memory asks for one). "" or
// why --memory is bad.
std::string options_memory(const common_t& c, int processes, int64_t& bytes);

// The timeline's files as the options name them.
timelinesource_t options_timeline(const common_t& c);

// ---- render (render.cpp) ---------------------------------------------------------------------

struct renderjob_t {
    std::string output = "out/take.mp4"; // see sink_open
    encoding_t encoding;                 // a video's codec and its settings, see sink_prepare
    double fps = 60.0;
    double start = 0.0;
    int64_t frames = 600;
    std::string sheet;      // contact sheet PNG, none when empty
    bool overwrite = false; // replace the frames of another take in a PNG folder
    int pnglevel = png_defaultlevel; // PNG files' compression level, 0 to 9
    int64_t numberfrom = 0; // the number of the first frame's PNG file
    bool quiet = false;
    bool stats = false;     // each stage's share of the time
    int64_t dumpframe = -1; // print the operations recorded for this frame
    int jobs = 1;           // processes rendering: 1 renders here, more start workers
    int threads = 0;        // llvmpipe threads of each worker, 0 for llvmpipe's own choice
    std::vector<std::string> command; // this program's arguments, which each worker gets again
    int worker = -1;     // in a worker: its number; it renders frames i % jobs == worker
    std::string audio;   // a soundtrack for a video output, cut to the take
    bool strict = false; // a given key the effect never read is bad input, found before output
    std::string states;  // a folder of states on disk to start from and to write; "": none
    int64_t memory = 0;  // bytes this process may take (budget_keep); 0: no budget
};

// `fxhost render`: frame i shows the step at effect time start + i / fps (the steps before the
// first frame fast-forwarded, a step shown by two frames rendered once), into the output, with
// a progress bar and a summary on stderr; Ctrl-C stops after the current frame and closes the
// output properly. With jobs above 1 the frames come from worker processes, in order, which take
// the inputs as this process read them (inputs_seal); in a worker, its share of them goes to the
// parent through fd `workerfd`. A GL context must be current. Returns the exit code.
int render_run(effect_t& effect, const renderjob_t& job);

// render's options as CLI11 reads them, before render_command checks them into `job`.
struct renderoptions_t {
    CLI::App* cmd = nullptr;
    common_t common;
    renderjob_t job;
    double seconds = 10.0;
    int64_t frames = -1;
    std::string jobs = "auto";
    std::string worker;
    int64_t numberfrom = -1;
};

// Adds the `render` command and its options to `app`; returns it (also in `o.cmd`).
CLI::App* add_render(CLI::App& app, renderoptions_t& o);

// `fxhost render` once parsed: a worker takes its parent's inputs, the options are checked into
// the effect and the job, the GL context opened, render_run. Returns the exit code.
int render_command(renderoptions_t& o, const layout_t& own, int argc, char** argv);

// ---- play (play.cpp) -------------------------------------------------------------------------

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
    double beat = 0;     // seconds a beat with --bpm, which keys edited in the panel snap to
    double uiscale = 1;  // the panel's size
    bool strict = false; // a given key the effect never read ends the run after the first step
    int64_t memory = 0;  // bytes the window's process, and each trial build, may take; 0: none
    std::string states;  // a folder of states on disk, as render's --states; "": none
    std::string commands; // commands read from this file ("-": standard input); "": none
    std::string osc;      // OSC messages taken at [HOST:]PORT; "": none
    bool midi = false;    // --midi: a MIDI input port, the first or the one `midiport` names
    std::string midiport;
    std::string midimap; // --midi-map: the mappings' file, learnt ones saved to it; "": none
    std::vector<std::string> effectargs; // the options that made the effect, as render takes
                                         // them: its command line for a span (E)
};

// `fxhost play`: a window with the effect live on the wall clock, or on the soundtrack's
// playback position with `audio` (decoded first: a file ffmpeg cannot decode is bad input; with
// no audio device it says so and keeps the wall clock), steered by keys that move the music
// too: each frame shows the step at the clock's time, the steps in between fast-forwarded, so the
// effect runs at its real speed however long a frame takes; a seek back starts again from step 0.
// Paused, it waits for events. With `watch`, a changed module file is read once its size and
// time have stood still for `file_stillwait`, and taken as effect_reload decides. With a folder
// of shader files open (shaderfiles_open), a saved one rebuilds its programs as the effect runs
// on (shaderfiles_poll); a program that does not build, and a reload refused, are listed over
// the picture until mended. With `memory` the window keeps that budget (budget_keep), and a
// saved shader file is tried first (shaderfiles_trials). A key for a parameter the timeline has
// keys for is refused with one line. With unsaved timeline edits, Q or Esc asks once (play_quits);
// a far seek draws its bar over the picture before. With `states`, a seek far from the
// checkpoints starts from the nearest state in that folder and states are written as render
// --states writes them, until a value is held in the panel or R resets. The transport keys
// (playtransport.cpp) step, seek by beats, bars and markers, change the speed and print the
// render command line of the loop or of the span between the markers around the step shown.
// Returns the exit code. Where the music ends it pauses; played on, the clock runs on the wall
// clock, silent. The commands of `commands` and `osc` (fxhost/inputs) are taken a few a frame
// (play_commands); a file that cannot be read, or a port that cannot be bound, is bad input.
int play_run(effect_t& effect, const playjob_t& job);

// play's options as CLI11 reads them, before play_command checks them into `job`.
struct playoptions_t {
    CLI::App* cmd = nullptr;
    common_t common;
    playjob_t job;
    std::string loop;
    std::vector<std::string> syncaddress;
    CLI::Option* sync = nullptr; // --sync, given with or without an address
    double checkpointevery = 0; // --checkpoint-every and --checkpoint-memory, their defaults
    double checkpointmib = 0;   // set by add_play
};

// Adds the `play` command and its options to `app`; returns it (also in `o.cmd`).
CLI::App* add_play(CLI::App& app, playoptions_t& o);

// `fxhost play` once parsed: the options checked into the effect and the job, then play_run.
// Returns the exit code.
int play_command(playoptions_t& o, const layout_t& own);

// ---- the window's seek (playseek.cpp) -------------------------------------------------------
//
// Where `play`'s window stands against where its clock says it should be: the step it shows and
// the step at the clock's time, its target. Whatever moves the clock (its running on, Left,
// Right, Home, the loop's end, a click on the panel's strip, the editor's row) sets the clock
// alone; each frame then aims at the step at the clock's time. While the window does not show
// its target a seek is under way: the frame goes towards it (effect_seekuntil, a far one in
// slices), the clock stands still and the title says where the seek goes. A target equal to the
// step shown ends the seek then and there: the window shows it already. A seek under way is no
// flag of its own but the window not showing its target, so nothing can leave one standing.
//   each frame: playseek_aim -> [ effect_seekuntil -> playseek_went ] while playseek_seeking

struct playseek_t {
    int64_t target = 0;  // the step at the clock's time, aimed at last
    int64_t shown = -1;  // the step in the window; -1: none yet, or to be shown anew
    bool paused = false; // playing, the clock runs on and shows each step at its time
};

// Aims at step `step` (>= 0), the step at the clock's time.
void playseek_aim(playseek_t& seek, int64_t step);

// The step shown must be shown anew (paused, its parameters changed): a seek to it.
void playseek_redraw(playseek_t& seek);

// What the frame's effect_seekuntil to the target gave: `shown`, the target is the step shown;
// `going` (or `failed`), the window keeps the step it showed.
void playseek_went(playseek_t& seek, seek_t sought);

// Whether a seek is under way: the window does not show its target.
bool playseek_seeking(const playseek_t& seek);

// Whether the clock stands still: paused, or while a seek is under way.
bool playseek_holds(const playseek_t& seek);

// Whether there is nothing to do until an event: paused, the target shown.
bool playseek_idle(const playseek_t& seek);

// A new, empty file in `dir` (made when missing) that a picture saved at wall-clock time
// `when`, showing `effecttime`, takes the name of: "fxhost-YYYYMMDD-HHMMSS.mmm-t0012.50.png"
// in local time (without "-tSECONDS" for a negative `effecttime`), or with "-2", "-3" and on
// before ".png" when that name is taken. Made with O_EXCL, so no earlier picture, nor one
// another window saves at the same moment, is replaced. "" with the reason in `error`.
std::string play_shotfile(const std::string& dir, const timespec& when, std::string& error,
                          double effecttime = -1);

// ---- the window's commands (playcommands.cpp) ----------------------------------------------
//
// The commands of the queue (fxhost/inputs: --commands, --osc) that `play`'s window takes, in
// their order, at most play_commandsaframe a frame, as its keys and its panel do: `set` as the
// panel's control (recorded while recording; a key or value command_check refuses is one line),
// `seek` and `pause` as the strip and Space, `shot` as S (at PATH when given, never over a file),
// `quit` at once, unsaved edits or not (said in a line). A seek or a shot ends the frame's
// commands, and the next wait until the window is `settled` (shows where the seek went, has
// saved the picture); `wait` takes none until its seconds of wall time have passed.
//   each frame: play_commands -> what it asks done by play; play_commandswait for its events

constexpr size_t play_commandsaframe = 32;

struct panel_t;

struct playcommands_t {
    commandqueue_t queue;
    double waituntil = 0; // wall time before which no command is taken (wait)
};

// What the frame's commands ask of the window, besides the parameters they set.
struct commandasks_t {
    bool changed = false; // a parameter set from the step shown on
    double seek = -1;     // the clock to this effect time; -1: none
    int paused = -1;      // 1 paused, 0 playing; -1: as it was
    bool shot = false;    // a picture saved as S saves it
    std::string shotpath; // there; "": named as S names it
    bool quit = false;
    bool again = false; // the next frame at once: commands were taken, or wait to be
};

// Takes the frame's commands and sets their parameters from step `at` (the one shown) on;
// `settled` as above, `wall` the time now().
commandasks_t play_commands(playcommands_t& commands, panel_t& panel, effect_t& effect,
                            int64_t at, bool settled, double wall);

// Seconds of wall time from `wall` until a `wait` ends; -1 when none stands.
double play_commandswait(const playcommands_t& commands, double wall);

// A new, empty file at `path` for a picture, made with O_EXCL; false with the reason when
// there is one there already, or it cannot be made.
bool play_shotnew(const std::string& path, std::string& error);

// ---- what the window tells (playtells.cpp) -------------------------------------------------
//
// Plain parts of what `play`'s window says: the title's marks and time, the quit question, a long
// seek's bar, and the saving of a timeline.txt the window made (Ctrl+S without --params).

// Q or Esc with unsaved edits asks once; again within `play_quitagain` seconds, it quits.
constexpr double play_quitagain = 3;
constexpr const char* play_quitquestion =
    "unsaved edits: Q or Esc again quits without them, Ctrl+S saves";

struct quitask_t {
    double asked = -1e300; // wall time of the question; long ago: none
};

// Whether a quit asked at wall time `now` ends the run: at once without unsaved edits, or when
// the question stands; else it asks (the question stands from `now` on).
bool play_quits(quitask_t& q, bool unsaved, double now);

// Whether the question stands at `now`: asked less than play_quitagain seconds before.
bool play_asking(const quitask_t& q, double now);

// The title's mark of unsaved edits, " - * unsaved", or the question while `asking`; "" with
// nothing unsaved.
std::string play_marks(bool unsaved, bool asking);

// " - keyed: K1, K2" for every parameter the timeline drives that the panel marks (keyed): the
// host parameters fxhost does not set itself; "" for none.
std::string play_keyed(const effect_t& effect);

// The time the title shows with the clock at `clock` and `step` shown (or sought, -1: none yet)
// at `rate` steps a second: paused, the step's own time (a click on the strip sets the clock
// within a step); playing, the clock's.
double play_titletime(double clock, int64_t step, double rate, bool paused);

// "seeking to 10:00.00, at 04:10.00 - Q quits": a seek to effect time `to` that stands at `at`.
std::string play_seektext(double to, double at);

// A seek's bar: the step it aims at and the step it began from.
struct seekbar_t {
    int64_t target = -1;
    int64_t from = 0;
};

// The share (0 to 1) done of the seek to `target` with the effect at step `at`: from the least
// step the effect stood at since the seek to this target began (a seek back starts from a
// checkpoint before); 1 when there is nothing to go.
double play_seekshare(seekbar_t& bar, int64_t target, int64_t at);

// The file play_savenew made, as long as it is there: its device and inode.
struct madefile_t {
    bool made = false;
    uintmax_t device = 0, inode = 0;
};

// Writes `text` as the file `path`, whole or not at all: made new, never over a file that is
// there, unless it is the one `made` names (made by an earlier call: saved over, by rename).
// False with the reason in `error`.
bool play_savenew(const std::string& path, const std::string& text, madefile_t& made,
                  std::string& error);

// ---- the window's clock and transport (playtransport.cpp) ---------------------------------
//
// Effect time as `play` runs it, on the wall clock at one of `playspeeds`, or at 1x on the
// music's playback position; at another speed the music is paused (silent) and the wall clock
// runs on from where it stood, and back at 1x the music is put there. Then the steps a frame
// step and a seek by beats or bars land on, and the `render` command line of a span the window
// played. Plain functions of plain data: the wall time is given.
//   playclock_set | playclock_pause | playclock_speed, each frame playclock_time

constexpr double playspeeds[] = {0.25, 0.5, 1, 1.5, 2}; // the speeds `-` and `=` go through

struct playclock_t {
    double base = 0; // effect time at wall time `wall`, standing still while paused
    double wall = 0;
    bool paused = false;
    double speed = 1;
    audioclock_t* audio = nullptr; // the music, the clock at 1x; null: none
};

// Effect time at wall time `wall` (now()).
double playclock_time(const playclock_t& clock, double wall);

// The clock at `time` (below 0: 0), at wall time `wall`.
void playclock_set(playclock_t& clock, double time, double wall);

// The clock stopped or running on where it stands.
void playclock_pause(playclock_t& clock, bool paused, double wall);

// The clock on at `speed` from where it stands: the music paused at another than 1x, and put
// where the clock stands when back at 1x.
void playclock_speed(playclock_t& clock, double speed, double wall);

// The time to set the clock to for it to show step `step` at `rate` steps a second: the step's
// time and half a sample of the music, so that the music's position, a whole sample, still
// falls in the step.
double playclock_steptime(int64_t step, double rate);

// The speed `by` places up (or down, below 0) `playspeeds` from the one nearest `speed`, held at
// its ends.
double playspeed_next(double speed, int by);

// The step of the beat (or bar: `beat` its seconds) after step `step` (`by` 1) or before it
// (`by` -1): the step an output frame at the beat's time shows, at `rate` steps a second. Beats
// are counted from 0; none lies before step 0, which the one before returns.
int64_t playstep_beat(int64_t step, double rate, double beat, int by);

// `text` as one word to a POSIX shell: as it is when it holds only characters no shell takes
// for its own, else in single quotes.
std::string playshellword(const std::string& text);

// The options that made the effect of `o` (its module, size, rate, seed, --set, --params and
// the beat grid given, --backdrop, --audio, --shaders, --states), as render takes them, its
// files named from the root: the start of the window's render command lines.
std::vector<std::string> playrender_effect(const playoptions_t& o, const effect_t& effect);

// "--set KEY=VALUE" for each value of `now` that is not the same in `before` (an int, a float
// or a vec2 "a,b", as --set reads it back), in key order.
std::vector<std::string> playrender_sets(const storage_t& before, const storage_t& now);

// The steps the window shows from `a` to `b` seconds at `rate` steps a second: from `from` up
// to, not including, `to` (the step `b` falls in is shown up to `b`, unless it starts within
// a sample of it, as an end set at a step's time does); false when none.
bool playrender_span(double a, double b, double rate, int64_t& from, int64_t& to);

// The markers around effect time `time` (one at its step too): the last at or before it into
// `a`, the first after its step into `b`; false when either is missing.
bool playrender_markers(const timeline_t& timeline, double time, double rate, double& a, double& b);

// `play --states DIR`: for a seek to `step` far from where it starts (more than states_every),
// the effect put at the newest state in `dir` nearer than that, once a target (`tried`, the last
// one looked for); while the effect holds what a state cannot (a value held from the panel, a
// reset), states are neither read nor written from then on, which one line says.
void playstates_use(effect_t& effect, const std::string& dir, int64_t step, int64_t& tried);

// The `render` command line that gives the frames the window shows from step `from` up to, not
// including, step `to`, one frame a step: `program`, then `effect` (the options that made the
// effect, as render reads them), then --start, --frames and --fps at `rate` steps a second; each
// a word to a shell (playshellword), spaces between them.
std::string playrender_line(const std::string& program, const std::vector<std::string>& effect,
                            int64_t from, int64_t to, double rate);

// ---- join (join.cpp) -------------------------------------------------------------------------

struct joinjob_t {
    std::string output;             // a video: .mp4 .mov .mkv .webm
    std::vector<std::string> parts; // in the take's order
    std::string audio;              // a soundtrack encoded once over the whole take
    double start = -1;              // the music's time at the take's first frame; -1: that
                                    // frame's time in the take
};

// `fxhost join` (join.cpp): the parts, chunks of one take that fxhost render wrote, checked
// with ffprobe (one codec, size, frame rate and time base; each starting in the take where the
// one before ends, by their video_starttag) and joined by stream copy, with the soundtrack cut
// to the whole take and encoded once, into a temporary beside the target renamed when whole.
// Returns the exit code: 2 naming the first part that does not follow, with nothing written.
int join_run(const joinjob_t& job);

// join's options as CLI11 reads them.
struct joinoptions_t {
    CLI::App* cmd = nullptr;
    joinjob_t job;
};

// Adds the `join` command and its options to `app`; returns it (also in `o.cmd`).
CLI::App* add_join(CLI::App& app, joinoptions_t& o);

// `fxhost join` once parsed: --start checked, then join_run. Returns the exit code.
int join_command(const joinoptions_t& o);

// ---- params (params.cpp) ---------------------------------------------------------------------

// Adds the `params` command, which takes no options, to `app`; returns it.
CLI::App* add_params(CLI::App& app);

// `fxhost params`: the host parameters' table on stdout (hostparams_listing). Returns 0.
int params_run();
