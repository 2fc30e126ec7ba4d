// fxhost/effect: the effect as fxhost drives it: the module loaded and started in its data
// root, then run in steps at a fixed rate, each played back or fast-forwarded; seeks that start
// from the nearest checkpoint of its state; those states written to a folder and read back by a
// later run; live edits of its timeline, each one step to undo. It opens no GL context, reads no
// option and writes no frame: the commands do (fxhost.h).
//
// Its files, each using only those above it here: checkpoints.cpp (rand's state and the
// checkpoints kept), states.cpp (checkpoints on disk), effect.cpp (start, steps, seeks, held
// values, invalidation), edits.cpp (timeline edits).
//
// Order of calls for one run of the effect:
//   gl_open -> effect_start -> [ effect_seek, readtarget ]* -> effect_stop
#pragma once

#include "fxhost/base/base.h"
#include "fxhost/runtime/runtime.h"
#include "fxhost/tracks/tracks.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// ---- the effect's data ---------------------------------------------------------------------

// A value set live (in the panel) for a key the timeline drives: it holds in the steps from
// `from` until the track's next key after it, `until` (infinity when none follows); outside
// that span the timeline's value stands.
struct heldvalue_t {
    std::string key;
    float value;
    double from;
    double until;
};

// Checkpoints: the effect's whole state kept as it runs, so that a seek restores the newest one at
// or before its step and fast-forwards only the rest. A checkpoint is everything a step depends on:
// the module's state (its `savestate`), `rand`'s state, `g_frame` and the step counter; restored
// and stepped, the effect gives byte for byte the state and pictures of a run from step 0. One is
// kept every `every` seconds of effect time, as steps run; past the memory budget every other one
// is dropped (and twice the spacing kept from then on), so that they stay evenly spaced. A change
// of the parameters drops those after its time (effect_invalidate); a module loaded anew drops all.

constexpr double checkpoint_defaultevery = 1.0;                  // seconds of effect time
constexpr size_t checkpoint_defaultbudget = size_t{256} << 20; // bytes

// The effect as it stood before step `step`.
struct checkpoint_t {
    int64_t step = 0;
    int64_t frame = 0;  // `g_frame`
    std::string rand;   // `rand`'s state (rand_save)
    std::string module; // the module's savestate bytes
};

struct checkpoints_t {
    double every = 0;   // seconds of effect time between two; 0 keeps none
    size_t budget = checkpoint_defaultbudget; // bytes they may take in all
    int64_t spacing = 0; // steps between two now: `every` at the rate, doubled at each thinning
    std::map<int64_t, checkpoint_t> kept; // by step
    size_t bytes = 0;                     // what `kept` takes
    bool stale = false; // the effect stands past a change of its parameters: none is kept until
                        // the next seek has restored one (or restarted)
    std::string folder; // each one kept every states_every seconds is also written there
                        // (states_write), under the effect's identity then; "": none
    uint64_t identity = 0; // of the states read (states_identity)
};

// The effect as fxhost drives it: its module, its parameters and its backdrop.
struct effect_t {
    std::string path;              // the module file
    std::string dataroot;          // `first` runs in this folder, so that the module's relative
                                   // "data/logo_dis.png" resolves there; empty: the working folder
    ivec2 size{1280, 720};         // frame size, "effureso"
    unsigned seed = 1;             // `rand` is seeded with it once, before `first`
    storage_t base;                // the parameters every frame starts from
    timeline_t timeline;           // keyed parameters, applied on top of `base`
    std::shared_ptr<const analysis_t> music; // what its keys that follow the music read; null: 0
    std::vector<heldvalue_t> held; // applied on top of the timeline, each within its span
    storage_t overrides;           // applied on top of all in one step only: the first run
    int64_t overridestep = 0;      // at or after this one (effect_override)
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
    checkpoints_t checkpoints;     // none kept unless `checkpoints.every` is set
};

// ---- rand and the checkpoints (checkpoints.cpp) ----------------------------------------------

// `rand`'s state: seeded as srand would (rand_seed), copied out and put back. The generator
// is the C library's, on a state buffer of fxhost's own of rand_statebytes, so the module's
// calls draw from it. rand_check says what is wrong with a state to put back ("" when nothing):
// of another size, of another type of generator, or with its position outside it, setstate
// would have `rand` read and write outside the buffer. rand_load puts back a state that passes
// it; false, changing nothing, for one that does not.
constexpr size_t rand_statebytes = 128;
void rand_seed(unsigned seed);
std::string rand_save();
std::string rand_check(const std::string& state);
bool rand_load(const std::string& state);


// Whether a checkpoint is due before step `effect.steps`: checkpoints are kept, the module can
// hand out its state, the state is not stale, the step is on the spacing and none is kept for
// it yet; then the effect as it stands, in `c`. effect_step keeps it before each step.
bool checkpoint_take(effect_t& effect, checkpoint_t& c);

// Keeps `c` among the checkpoints, then thins them past the budget.
void checkpoints_add(checkpoints_t& checkpoints, checkpoint_t c);

// The bytes a checkpoint takes, which the budget counts.
size_t checkpoint_bytes(const checkpoint_t& c);

// The newest checkpoint at or before `step`; null when none.
const checkpoint_t* checkpoint_at(const checkpoints_t& checkpoints, int64_t step);

// Puts the effect back as `c` holds it. False, with every checkpoint dropped and the effect as
// it stood, when rand's state is not one to put back (rand_check) or the module refuses its
// state.
bool checkpoint_restore(effect_t& effect, const checkpoint_t& c);

// Drops every checkpoint, and the spacing back to `every`.
void checkpoints_clear(checkpoints_t& checkpoints);

// Drops the checkpoints after step `step`.
void checkpoints_dropafter(checkpoints_t& checkpoints, int64_t step);

// ---- states on disk (states.cpp) -----------------------------------------------------------
//
// Checkpoints written to a folder and read back by a later run, so that a second pass or a
// chunk of a farm starts from the nearest one instead of step 0. A file is named for the
// identity of the effect and its step, "fxstate-IIIIIIIIIIIIIIII-SSSSSSSSSSSS.bin", and holds
// the identity, the checkpoint and a checksum of it all; it is written through a temporary
// and renamed, so a reader never sees one half made.

constexpr double states_every = 10.0; // seconds of effect time between two written
// the largest module state a file may hold: far above any of the effect's (261 KB at 3,000
// particles), far below what a file of another kind named as a state may be
constexpr uint64_t states_maxmodulebytes = uint64_t{64} << 20;

// A digest of everything the effect's state depends on: the module's bytes, the seed, the
// frame size, the rate, the parameters and the timeline, and the music when a key follows it.
uint64_t states_identity(const effect_t& effect);

// Writes `c` into `dir` (made when missing), unless its file is there already. False with the
// reason.
bool states_write(const std::string& dir, uint64_t identity, const checkpoint_t& c,
                  std::string& error);

// Puts `effect` back as the newest state in `dir` of its `checkpoints.identity` at or before
// `step` holds it, among those that hold together and that its module takes
// (checkpoint_restore), and keeps it among its checkpoints: the step it stands at then, 0 when
// none was taken. Files of other effects are ignored. A file is checked before it is used: its
// header (the magic, rand's state of its size, the module's within states_maxmodulebytes, the
// file of the size they give) before the rest of it is read, then its checksum, then rand's
// state (rand_check). Each of its files refused, the newest first, is said in `refused` (the
// file and why, one line each), and the next older one is tried. Those at or before step
// `above` are passed over (the effect stands nearer already).
int64_t states_restore(effect_t& effect, const std::string& dir, int64_t step,
                       std::vector<std::string>& refused, int64_t above = -1);

// ---- driving the effect (effect.cpp) --------------------------------------------------------

// Reads a backdrop: "#rrggbb" or "r,g,b" (0 to 1) set `colour` (parsecolour); anything else
// names an image, which must be readable (input_readable; effect_start decodes it). False when
// it is neither, or r,g,b is out of range.
bool parsebackdrop(const std::string& text, glm::vec4& colour, std::string& image);

// The effect runs in steps at a fixed rate: step k has effect time k / rate and every one of
// its rates is per step. Each step runs the module's `run` and the graph; a step that is shown
// is also played back, one that is not is fast-forwarded (its recording dropped). Nothing the
// module keeps, draws at random or reads depends on the playback, so both leave the module in
// the same state: the picture of a step depends only on the module, the seed, the parameters,
// the timeline, the size and the step.

// Loads a fresh copy of the module, seeds `rand`, sets `g_frame` to 0 and calls `first` with
// `dataroot` as the working folder, the one before it back at once (so paths the user gave
// keep their meaning): the effect stands before step 0. False with the reason; also, with the
// module unloaded, when the data root cannot be entered or the working folder gone back to.
// The backdrop image is loaded first, once (texture_load): one that is unreadable,
// undecodable or past GL's texture limit fails with "--backdrop: PATH: reason" before the
// module is loaded.
bool effect_start(effect_t& effect, std::string& error);

// `last`, unload, the bytes loaded before loaded again as a new object and started as
// effect_start does (`first` in the data root) (the file on disk may have changed since): the
// effect stands before step 0 again. False with the reason.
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

// Shows step `step`: the steps before it fast-forwarded from where the effect stands, or from
// the newest checkpoint at or before `step` when that is nearer, when `step` is behind or when
// the effect's state is stale; after a restart when `step` is behind and no checkpoint will
// do. False with the reason when the restart fails, or when GL refused a target's storage or
// pixels (playback_failure): that picture would be blank.
bool effect_seek(effect_t& effect, int64_t step, frametimes_t* times, std::string& error);

// The steps a seek to `step` would fast-forward: from the checkpoint it starts from, from where
// the effect stands, or from step 0.
int64_t effect_fastforwards(const effect_t& effect, int64_t step);

enum class seek_t { shown, going, failed };

// effect_seek that stops fast-forwarding at wall-clock time `deadline` (now()): `going`, with
// the effect partway (a later call for the same step goes on from there), or `shown`, or
// `failed` with the reason. `times` gets the cost of this call.
seek_t effect_seekuntil(effect_t& effect, int64_t step, double deadline, frametimes_t* times,
                        std::string& error);

// The parameters change from effect time `time` on: the checkpoints after the step at `time`
// are dropped, and when the effect stands past that step its state is marked stale.
void effect_invalidate(effect_t& effect, double time);

// Sets `key` to `value` for step `step` alone (on top of all else), as R's reset; from that
// step on the effect is invalidated.
void effect_override(effect_t& effect, const char* key, float value, int64_t step);

// Holds `value` for `key` from effect time `time` until the timeline's next key of that track
// (heldvalue_t); a value held for it before ends at `time`, one held from `time` on is
// replaced.
void effect_hold(effect_t& effect, const std::string& key, float value, double time);

// The value `key` has in step `step`: a held value, else the timeline's, else the base's.
float effect_value(const effect_t& effect, const std::string& key, int64_t step);

// Whether the timeline has keys for `key`: then its value is the timeline's.
bool effect_keyed(const effect_t& effect, const std::string& key);

// `last`, the graph's bodies dropped, the module unloaded.
void effect_stop(effect_t& effect);

// `last`, unload, a fresh copy of the module file loaded, `first` and its first step run
// (fast-forwarded): the effect stands before step 1. When the new file does not load, or a
// shader program fails to build in that `first` and step (`shader_failures`), it is unloaded,
// the bytes that ran before are loaded and started again (before step 0) and false returned,
// with the file and why in `error`; false with the module unloaded when even those fail, or
// when the data root cannot be entered or left (effect_start).
bool effect_reload(effect_t& effect, std::string& error);

// ---- timeline edits (edits.cpp) ----------------------------------------------------------------
//
// Keys set, moved and removed live (recorded from the keys and the panel, edited in the strip),
// each edit one step to undo and redo. An edit copies the timeline before it, changes
// `effect.timeline`, then says so: the checkpoints after its first change go. Whether the
// timeline is unsaved follows the undo and redo: back at the one last saved (or read), it is not.

struct edits_t {
    std::vector<timeline_t> undo; // the timeline before each edit, the newest last
    std::vector<timeline_t> redo; // the timelines undone, the newest last
    // how many edits to undo stood before the timeline last saved or read; none once that one
    // is gone (undone, then another edit made in its place)
    std::optional<size_t> saved = 0;
};

// Whether the timeline differs from the one last saved or read.
bool edit_unsaved(const edits_t& edits);

// The timeline as it is now was saved.
void edit_saved(edits_t& edits);

// The timeline changed from `before` (an edit that goes on, a drag): the tracks' int or float
// made anew, the checkpoints after the first change dropped (effect_invalidate).
void edit_changed(effect_t& effect, const timeline_t& before);

// An edit from `before` is done: edit_changed, `before` kept to undo, the redo list cleared.
void edit_done(effect_t& effect, edits_t& edits, timeline_t before);

// The timeline back as it was before the last edit, or again as that edit left it; false when
// there is none.
bool edit_undo(effect_t& effect, edits_t& edits);
bool edit_redo(effect_t& effect, edits_t& edits);

// The track of `key`, made (empty) when there is none.
track_t& edit_track(timeline_t& timeline, const std::string& key);

// Sets `key` in `track` in time order, replacing a key within half a step of it (at `rate`
// steps a second); returns its index.
size_t edit_setkey(track_t& track, const keyframe_t& key, double rate);

// Before a key set at `time` that will be the track's first steady key (none at or before it
// but within half a step), a step key of `value` at 0, the value the track gave there before:
// the steps before the new key keep what they had. Nothing for a key at step 0.
void edit_keepstart(track_t& track, double time, float value, double rate);

// The steady keys of `track` from `from` to `to` seconds, a recorded stroke, thinned
// (track_thin); its once keys stay.
void edit_thin(track_t& track, double from, double to, const thinning_t& how);

// A marker added at `time` (marker_add), one edit; returns its index.
size_t edit_marker(effect_t& effect, edits_t& edits, double time, const std::string& name);

// How the value reaches key `index` from the one before, as a text timeline says it: `once` for
// a once key, else the interpolation of the steady key before it (step for the first). The
// first reads it, the second sets it (that key's interpolation, or the key a once key).
interp_t edit_reachof(const track_t& track, size_t index);
void edit_reach(track_t& track, size_t index, interp_t interp);
