// fxhost/tracks: the parameters the effect reads and the timelines that key them: a text
// file, a sync tracker's export or a sync editor's project, sampled at every step.
#pragma once

#include "fxhost/runtime/runtime.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// ---- parameter tracks ------------------------------------------------------------------------
//
// A timeline of keyframes per host key, read from a text file, from the tracks a sync tracker
// exports or from the sync editor's project file, and applied to the parameter store before
// every step of the effect:
//   timeline_load -> [ set "effutime", timeline_apply, host step ]*
// Live, timeline_reread reads it again when its files change, and timeline_save writes it back
// in its own form.

// How a key leads to the next key of its track: step holds the value, linear, smooth
// (t*t*(3-2t)) and ramp (t*t) move towards the next value. A once key gives its value only in
// the step whose span holds its time and takes no part in the others. (A text timeline's word
// says it the other way round, of the key the value moves to: see timeline_read.)
enum class interp_t { step, linear, smooth, ramp, once };

// The music's analysis tracks a key may follow (fxhost/inputs makes them): none, or one of them.
enum class music_t : uint8_t { none, level, low, mid, high, onset, beat };
constexpr size_t musictracks = 6; // the tracks but none

// A key that follows the music (`from` not none) is a mapping: a steady one (interp step, its
// value `low`) gives, from its time until the track's next steady key, low + a * (high - low),
// `a` the analysis track's value (0 to 1) at the step; a once one (interp once, from onset or
// beat) gives `high` in each step of an onset or a beat from its time until the track's next key
// that is not a plain once key. Without the music, `a` is 0 in every step.
struct keyframe_t {
    double time; // seconds of effect time
    float value;
    interp_t interp;
    music_t from = music_t::none;
    float low = 0;
    float high = 0;
};

// The music's analysis as the keys read it: each track's value (0 to 1) at each step of
// `rate` steps a second from step 0 (none past the music's end: 0 there), the tempo found, and a
// digest of the decoded samples and the rate it was made from.
struct analysis_t {
    double rate = 0;
    std::vector<float> tracks[musictracks]; // by music_t less 1
    double bpm = 0;
    uint64_t identity = 0;
};

// The name of an analysis track in a timeline, "audio.low"; music_named gives none for a name
// that is no track's.
std::string music_name(music_t track);
music_t music_named(const std::string& name);

// The value of analysis track `track` (not none) in the step that holds effect time `time`; 0
// without `music` or past its steps.
float music_at(const analysis_t* music, music_t track, double time);

struct track_t {
    std::string key;              // the host key it sets
    std::vector<keyframe_t> keys; // sorted by time
    bool integral;                // every value it gives is a whole number: set as an int
};

// A named moment of the take: a place to jump to, or a loop's end. It keys nothing: the
// pictures do not depend on it.
struct marker_t {
    double time; // seconds of effect time
    std::string name;
};

struct timeline_t {
    std::vector<track_t> tracks;
    std::vector<marker_t> markers = {}; // in time order
};

// Whether a key of the timeline follows the music.
bool timeline_mapped(const timeline_t& timeline);

// How a text timeline's times in beats become seconds: `bpm` beats a minute (0: a time in beats
// is an error) and `beatsperbar` beats a bar.
struct beats_t {
    double bpm = 0;
    double beatsperbar = 4;
    bool music = false; // --audio gives the music: keys may follow its analysis
};

// Reads a text timeline: lines `TIME KEY VALUE [step|linear|smooth|ramp|once]`, `#` comments,
// mappings (with `beats.music`), `TIME KEY from audio.NAME MIN MAX` (a steady mapped key, see
// keyframe_t) and, of audio.onset or audio.beat, `TIME KEY from audio.NAME` (a once key of each),
// and markers, `#marker TIME NAME` (a comment to a reader that knows no markers; NAME is the
// rest of the line, its blanks at either end dropped; a line that starts "#marker" and a blank
// but gives no such time is wrong).
// TIME is in seconds, or with `beats.bpm` in beats: "16b", or "BAR:BEAT" (both counted from 0,
// so "1:0" is "4b" at four beats a bar). The word says how the value reaches that key from the
// steady key before (step, the default, jumps at it), and becomes the interp of the key before;
// a track's first key has nothing to move from, its last holds. False with "FILE:LINE: what is
// wrong" (or "FILE: cannot read: ...") in `error`.
bool timeline_read(const std::string& path, timeline_t& timeline, std::string& error,
                   const beats_t& beats = beats_t{});

// Reads a text timeline from `text` as timeline_read reads the file `path` (named in errors).
bool timeline_parse(const std::string& text, const std::string& path, timeline_t& timeline,
                    std::string& error, const beats_t& beats = beats_t{});

// The timeline as a text timeline: its markers' lines first, then a line a key, the tracks in
// their order and each one's keys in time order; times and values in the fewest digits that
// read back exactly, and each key's word how the value reaches it (none for step); a mapped
// key's line as timeline_read reads it. A key with white space or '#' in it would not read
// back, nor a marker's name that marker_add did not make.
std::string timeline_text(const timeline_t& timeline);

// Writes `timeline` into the text timeline `path` as its lines say it, its times in beats read at
// `beats`: each line that says a key as the timeline has it stays as it is, as do comments and
// blank lines; a line of a key at a time the timeline still keys (a steady or a once key as it
// was) but with another value or word gets them, the rest of it kept; the lines of keys it no
// longer has go, and its other keys are added after their track's last line (at the end for a
// track the file did not hold), in timeline_text's form. Markers alike: the line of one the
// timeline still has (at that time, of that name) stays, the others go, and its other markers
// come at the end. A file that is not there is written as timeline_text. Written beside `path`
// and renamed over it. False with "PATH: what is wrong" (or "PATH:LINE: ..." of a line that does
// not read) in `error`, the file as it was.
bool timeline_write_text(const std::string& path, const timeline_t& timeline, const beats_t& beats,
                         std::string& error);

// A value in the fewest digits that read back exactly as the text and the project readers read
// one (a double, rounded to a float).
std::string track_valuetext(float value);

// A time (or any double) in the fewest digits that read back as it exactly: a key written so
// lands on the step it was made at, however long the take.
std::string track_timetext(double seconds);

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

// Reads a project held in memory, `text`, as timeline_read_project reads the file `path` (named
// in errors).
bool timeline_parse_project(const std::string& text, const std::string& path, double bpm,
                            double rowsperbeat, timeline_t& timeline, std::string& error);

// Writes the tracks of `timeline` into the project file `path` (a new one when it is not there),
// in its own bytes: in each <track> the timeline has, a <key> that says one of its keys as it is
// (at its row, track_rows, with its value and type; a once key as a step key) stays, the others
// go, and its other keys come in row order among them; the tracks it has and the project does
// not come after the last. Everything else, the tracks it lacks too, stays byte for byte. Every
// row must lie within the project's. Written beside `path` and renamed over it. False with
// "PATH: what is wrong" (or "PATH:LINE: ..." of XML that does not read) in `error`, the file as
// it was.
bool timeline_write_project(const std::string& path, const timeline_t& timeline, double bpm,
                            double rowsperbeat, std::string& error);

// What --params names and how to read it.
// The forms a timeline is read and written in; `bypath` decides by what the path names.
enum class timelineform_t { bypath, text, project, tracker };

// The form of what `path` names now: a path ending in ".rocket" a project, a folder or DIR/BASE
// (no such file, in a folder that exists) an export, anything else text.
timelineform_t timeline_form(const std::string& path);

struct timelinesource_t {
    std::string path;       // a text timeline, a FILE.rocket project, a folder or DIR/BASE
    double bpm = 120;       // beats a minute of the tracker's rows, and of a text's beats
    double rowsperbeat = 8; // tracker rows a beat
    double beatsperbar = 4; // a text timeline's "BAR:BEAT"
    bool bpmgiven = false;  // --bpm was given: a text timeline may give times in beats
    // the form it was first read in, which it is read again and saved in whatever its files
    // become (a text timeline deleted is saved as text, not as an export's base)
    timelineform_t form = timelineform_t::bypath;
    bool music = false; // --audio was given: a text timeline may follow the music
};

// Reads the timeline `source` names in its form (timeline_form when `bypath`). A
// track of a key the effect reads as a vec2 ("effureso") is refused: a track gives one number.
// `timeline` is untouched when it is refused.
bool timeline_load(const timelinesource_t& source, timeline_t& timeline, std::string& error);

// Writes `timeline` back to where `source` reads it from, in the form timeline_load reads:
// into the text timeline (timeline_write_text), as the track files of the export's base
// (tracker_base, timeline_write_tracker) or into the project (timeline_write_project). Each
// file is written beside its name and renamed over it, so a save that fails leaves it as it
// was. False with one line naming the file in `error`; so for a timeline that follows the
// music (timeline_mapped) into an export or a project, which cannot hold it: nothing written.
bool timeline_save(const timelinesource_t& source, const timeline_t& timeline, std::string& error);

// The timeline as bytes (pack_number, pack_bytes) that give it back exactly, every key's time,
// value, type and mapping, and each track's key and int-ness, for a render's workers (its
// markers, which key nothing, left out); and back: false, `timeline` untouched, when `packed`
// holds no timeline whole.
std::string timeline_pack(const timeline_t& timeline);
bool timeline_unpack(const std::string& packed, timeline_t& timeline);

// What timeline_save leaves out of the files of `source`'s form: "" for a text timeline, else
// a line saying its markers are not saved there (a tracker export and the editor's project have
// no place for a named marker); "" when it has none.
std::string timeline_unsaved(const timelinesource_t& source, const timeline_t& timeline);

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

// The rows of the keys of `track` at `rowspersecond`, each the nearest; false with what is wrong
// in `what` when two keys fall on one row or one lies outside the rows a file holds.
bool track_rows(const track_t& track, double rowspersecond, std::vector<int32_t>& rows,
                std::string& what);

// Writes the tracks of `timeline` as a sync-tracker export: "<base>_<encoded key>.track" each,
// seconds turned into rows (track_rows) at `bpm` and `rowsperbeat`; the folder of `base` is
// made. False with the file in `error`; nothing is written when a track's rows are wrong.
bool timeline_write_tracker(const std::string& base, const timeline_t& timeline, double bpm,
                            double rowsperbeat, std::string& error);

// Whether every value the track gives is a whole number in int range: whole key values, and
// no key moving towards a different value.
bool track_integral(const track_t& track);

// The track's value in the step [time, time + duration), its mapped keys reading `music`;
// false when it sets nothing then (a track of once keys only, outside their steps).
bool track_value(const track_t& track, double time, double duration, float& value,
                 const analysis_t* music = nullptr);

// Sets the store's key of every track that has a value in this step: as an int for an integral
// track, as a float otherwise.
void timeline_apply(const timeline_t& timeline, double time, double duration, storage_t& store,
                    const analysis_t* music = nullptr);

// The earliest effect time from which `a` and `b` may give other values: for each key, the
// time of the steady key before the first that differs when it moves towards the next, the
// first differing key's time when it holds its value (step); 0 when there is none before, or
// when a track is in one alone or sets ints in one and floats in the other; infinity when they
// give the same.
double timeline_firstchange(const timeline_t& a, const timeline_t& b);

// ---- markers (markers.cpp) -------------------------------------------------------------------

// Adds a marker at `time` (0 or more) in time order, or renames the one there: its name with
// control characters made spaces and the blanks at either end dropped, so that a text timeline
// holds it as it is. Returns its index.
size_t marker_add(timeline_t& timeline, double time, const std::string& name);

// The index of the last marker at least `margin` seconds before `time`, or of the first at least
// `margin` after it; -1 when there is none. A margin of half a step passes over a marker at the
// step shown (a marker's time need not be a step's).
int64_t marker_before(const timeline_t& timeline, double time, double margin);
int64_t marker_after(const timeline_t& timeline, double time, double margin);

// ---- thinning a recorded stroke (thin.cpp) ----------------------------------------------------

// How near a thinned stroke stays to what was played: `tolerance` in the parameter's units, at
// each step of `rate` steps a second; `whole`, each value compared as the effect reads an int
// (truncated).
struct thinning_t {
    double rate = 60;
    float tolerance = 0;
    bool whole = false;
};

// Few of `keys` (steady keys in time order, as a drag recorded a key a frame) whose curve stays
// within the tolerance of what `keys` give at every step from the first key's time to the
// last's: from the first, each kept key reaches the farthest key it can (within 600) by the
// interpolation that fits (step, linear or smooth; the one that strays least, step first),
// which is kept next; a step key that repeats the value of the step key before is left out.
// Each kept as it was but for its interpolation towards the next (the last keeps its own), so
// every time is one the keys had: a step's, written in its shortest exact form.
std::vector<keyframe_t> track_thin(const std::vector<keyframe_t>& keys, const thinning_t& how);

// ---- host parameters ------------------------------------------------------------------------
//
// The keys the effect reads from `globals`, in one table (keys.cpp) that the defaults, the
// help, `fxhost params` and the checks of given keys all read; and which keys were read: after
// the first step, each key given by --set or the timeline that nothing read is reported with
// the nearest known key.

struct hostparam_t {
    const char* key;
    const char* type; // int, float or vec2: the get call that reads it
    const char* what; // what it does
    bool byhost;      // fxhost sets it before every step, whatever is given
    int initial;      // the value it has unless --set or the timeline gives one (not byhost)
    int low, high;    // its useful values, from low to high (not byhost)
};

extern const std::vector<hostparam_t> hostparams;

// The table's row for `key`; null when the effect reads no such key.
const hostparam_t* hostparam(const std::string& key);

// "" when `value` lies in the table's range for `key`, whole where the effect reads an int, or
// when the table has no such key or fxhost sets it; else "KEY takes a whole number from LOW to
// HIGH, not VALUE".
std::string hostparam_outside(const std::string& key, float value);

// The table as `fxhost params` prints it: a heading, then a line for each key with its type,
// default and range, and what it does wrapped into a last column; 80 columns at most.
std::string hostparams_listing();

// A key given to the effect, and where: "--set", or "--params PATH: key".
struct givenkey_t {
    std::string key;
    std::string where;
};

// Of `candidates`, the one nearest `key` by edit distance (a swap of neighbours is one edit):
// at most 2 edits, and fewer than half the key's length; "" when none is that close.
std::string nearestkey(const std::string& key, const std::vector<std::string>& candidates);

// One message for each of `given` that nothing has read, fxhost's own keys aside: "WHERE KEY:
// the effect never read it; did you mean NEAR?", NEAR among the keys read and the table's.
std::vector<std::string> unreadkeys(const std::vector<givenkey_t>& given);

// Prints the messages of unreadkeys on standard error. exit_badinput when there are some and
// `strict` is set, else 0.
int reportunread(const std::vector<givenkey_t>& given, bool strict);
