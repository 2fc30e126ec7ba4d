// fxhost/panel: the tweak panel that `fxhost play` draws over the effect's picture, made with
// Dear ImGui and its GLFW and OpenGL 3 backends: a control for each host parameter (those
// fxhost sets itself aside; the one under the mouse says what it does beside the panel), "Copy
// as timeline", the values the window's title shows and plots of the frame times and the
// particles drawn over the last frames; and, along the window's bottom, as wide as it, the strip
// of the timeline's tracks, with a ruler over them, the music's waveform and beat lines under
// them, the playhead and the loop, zoomed and scrolled over the take and made taller by a
// splitter at its top (strip.cpp, its view and keys as plain data in stripview.cpp and
// stripkeys.cpp). It
// changes the effect's parameters; what it asks of the clock and the loop, play does. What went
// wrong (a program that does not build, a reload refused) is listed in red at its top, or alone
// in a small window of its own while the panel is hidden.
//
// A parameter no track drives is set in `base`, as the keys set it; one the timeline drives is
// marked "(keyed)" and a value given to it is held (effect_hold) until the timeline's next key
// of it. "partic.reset" is a button: the step shown runs again from an empty store. Each change
// holds from the step shown on: the checkpoints after it go (effect_invalidate).
//
// Order of calls, with the window's GL context current:
//   panel_open (after the window's own callbacks are set: ImGui's hand each event on to them)
//   -> [ panel_record for each step shown; panel_draw after the picture, before the swap ]*
//   -> panel_close
#pragma once

#include "fxhost/audio/audio.h"
#include "fxhost/effect/effect.h"

#include <array>
#include <string>
#include <vector>

struct GLFWwindow;
struct midiinput_t;

// the panel's place in the window, in pixels from its top left corner, and its width; the
// window test clicks at offsets from this corner
constexpr int panelx = 10;
constexpr int panely = 10;
constexpr int panelwidth = 330;
constexpr int panelplotframes = 300; // frames the plots show: five seconds at 60 a second
// The panel is made for windows `panelfitheight` to `panelgrowheight` pixels high: in a lower
// window it shrinks to fit, to `panelleast` of its size at the least; in a higher one it grows.
constexpr double panelfitheight = 480;
constexpr double panelgrowheight = 720;
constexpr double panelleast = 0.75;
constexpr int panelnamebytes = 128; // a marker's name as typed, at most, with its end

// A line of how things stand, under the title's; `bad` in red (a connection lost).
struct panelnote_t {
    std::string text;
    bool bad = false;
};
constexpr float panelalpha = 0.85f; // the panel's and the strip's backgrounds

// What the window shows, for the panel.
struct panelview_t {
    int64_t step = 0;              // the step shown
    std::string title;             // the window's title, whose values the panel shows too
    double loopa = -1, loopb = -1; // the loop's start and end (-1: not set)
    double beat = 0;               // seconds a beat, which edited keys snap to; 0: none
    // what went wrong, shown in red until it is mended
    std::vector<std::string> errors;
    std::vector<panelnote_t> notes; // how things stand (the editor's connection), under the title
    double seekshare = -1;          // a seek under way: its share done, 0 to 1; -1: none
    std::string seektext;           // where it goes and where it is
};

// What the panel asked for in its frame.
struct panelasks_t {
    bool changed = false;          // a parameter changed
    double seek = -1;              // a time to show (-1: none)
    double loopa = -1, loopb = -1; // a loop dragged out on the strip (-1: none)
    bool render = false;           // the render command line of the loop asked for
};

// A key of the strip: its track's key and its index among the track's keys.
struct keyref_t {
    std::string key;
    size_t index = 0;
    bool operator==(const keyref_t& other) const {
        return key == other.key && index == other.index;
    }
};

// The seconds the strip shows: `span` from `from`. A span of 0 is no view yet: the first frame
// fits the take.
struct stripview_t {
    double from = 0, span = 0;
};

struct panel_t {
    GLFWwindow* window = nullptr;
    bool shown = true;
    std::vector<float> module, playback, drawn; // the last frames', a ring from `next` on
    size_t next = 0;
    int settle = 0; // frames still to draw after input, so that ImGui sees a press and release
    double mousex = 0, mousey = 0; // the mouse at the last frame
    bool mousedown = false;
    float dragfrom = 0; // where a press on the strip began
    bool recording = false; // the controls and play's keys write keys into the timeline
    edits_t edits;          // the timeline's edits, to undo and redo
    std::vector<keyref_t> selection; // the strip's selected keys
    bool keydrag = false;   // a press on a key, which a move makes a drag of the selection
    bool keymoved = false;  // it has moved
    timeline_t dragbefore;  // the timeline before the drag
    // a slider dragged while recording: one edit, its keys thinned when it ends
    std::string strokekey;               // its parameter; empty: none
    timeline_t strokebefore;             // the timeline before it
    double strokefrom = 0, stroketo = 0; // the first and last times it keyed
    keyref_t dragged;       // the key pressed, in dragbefore
    std::vector<keyref_t> dragselection; // the selection when the press began, in dragbefore
    float dragfromy = 0;    // the height of the press, and of the key's dot then (since Ctrl
    float dragkeyy = 0;     // last changed: the pointer's, and the dot's)
    float dragfine = 1;     // the share of the pointer's move the value follows (Ctrl: a tenth)
    bool dropdragged = false; // a Ctrl press on a selected key: let go unmoved, it is unselected
    // its row's scale when the press began: values lo to hi over the pixels bottom - reach to
    // bottom
    float draglo = 0, draghi = 0, dragbottom = 0, dragreach = 0;
    bool boxing = false;     // a press in a row off the keys, which a move makes a box
    float boxy = 0;          // the height a press off the keys began at (across: dragfrom)
    bool panning = false;    // the middle button pressed on the strip: its drags scroll it
    stripview_t view;        // the seconds the strip shows
    int64_t viewstep = -1;   // the step shown at the strip's last frame: the view pages on to
                             // a new one out of it
    float stripextra = 0;    // pixels the splitter made the strip's rows taller by
    bool editvalue = false;  // the field of the selected key's time and value is to be opened
    std::string timefield, valuefield; // what it holds
    std::string fielderror;            // why what it held was not taken
    std::vector<int> stripkeys; // the strip's keys pressed (panel_stripwants; GLFW's codes,
                                // with a bit for Ctrl), taken in by its next frame
    float stripleft = 0, striptop = 0, stripright = 0, stripbottom = 0; // where it was drawn
    float stripwindowtop = 0; // the top of its window: the panel ends above it
    // a key let go in the same batch of events as it was pressed reaches ImGui a frame late, so
    // that its frame sees it down (a field's Enter): pressed since the last frame, let go since
    // then, and let go before it, for this frame (GLFW's key, scancode and mods)
    std::vector<int> freshkeys;
    std::vector<std::array<int, 3>> heldups, dueups;
    // the music's row of the strip, set by play with --audio (waveform.cpp)
    const peakmaker_t* music = nullptr; // its peaks; null: no row
    const analysis_t* analysis = nullptr; // its onsets and beats, drawn as ticks; null: none
    double musiclength = 0;             // its seconds, which the whole take lasts at least
    double bpm = 0;   // the bar and beat lines and the ruler's bars, with --bpm; 0: none
    double beatsperbar = 4;
    bool musicdrawn = false; // drawn since its peaks were made
    double uiscale = 1; // --ui-scale
    float scale = 0;    // the scale its style has; 0: none yet
    // a marker being named (M) at this time, in this field; -1: none
    double markerat = -1;
    char markername[panelnamebytes] = "";
    bool namefocused = false; // the field has had the keyboard
    midiinput_t* midi = nullptr; // the MIDI port of --midi, learnt in the panel; null: none
    size_t midisaved = 0;        // its controls learnt that are saved (or said unsaved)
    std::string midierror;       // why the last save failed, until one is made
};

// Makes the ImGui context and its GLFW and OpenGL 3 backends for `window`, whose context is
// current (GL 4.3). No settings file is read or written. The window's user pointer is the
// panel's, for its key callback (panel_stripkey). False with the reason.
// Every size of the panel, its text and its width follow the window's height (panel_scale).
bool panel_open(panel_t& panel, GLFWwindow* window, double uiscale, std::string& error);

// How many times its made size the panel is drawn in a window `height` pixels high, at
// --ui-scale `uiscale`: uiscale itself from `panelfitheight` to `panelgrowheight`, less in a
// lower window (to `panelleast` times it), more in a higher one, in proportion.
float panel_scale(double uiscale, int height);

// Adds a shown step's costs and particles to the plots.
void panel_record(panel_t& panel, const frametimes_t& times);

// Draws the panel, when shown, over what the window holds, and applies what its controls
// changed to `effect` from the step shown on; returns what else it asked for. Hidden, it draws
// the view's errors alone, if any.
panelasks_t panel_draw(panel_t& panel, effect_t& effect, const panelview_t& view);

// Sets `key` to `value` from step `step` on as its control does (the step shown when clicked):
// recording, a key of its track; else in `base`, or held while the timeline drives it. The
// reset button's 1 runs the step again from an empty store (a once key while recording); its 0
// does nothing.
void panel_set(panel_t& panel, effect_t& effect, const char* key, float value, int64_t step);

// The timeline strip (strip.cpp), in a window of its own along the window's bottom, as wide as
// it; hidden with the panel. Top to bottom: a splitter (dragged up, the rows grow taller), the
// ruler (the timeline's markers' names, when it has any, mm:ss, and bar.beat with --bpm; each
// marker a tick down it), each track with keys as a curve scaled to its row and its keys as
// dots (the one under the pointer marked), the music's row, and a scroll bar over the whole
// take. A press on the ruler or the music's row seeks where it is let go, or dragged sets the
// loop (`asks.seek`, `asks.loopa`, `asks.loopb`); on the ruler, a click or a loop's end within a
// few pixels of a marker's tick lands on the marker (Shift: where it is). On a key: a click selects
// it (Shift adds, Ctrl adds or takes away), a drag moves the selection in time (by the beat, Shift
// or Alt off) and the keys of its track in value on the row's scale (Ctrl: a tenth as far), a right click opens the menu of how
// the value reaches it, a double click opens the field of its time and value (so does Enter); in a
// row off the keys a click seeks there and drops the selection, a drag selects the keys in its
// box (Shift or Ctrl: adds them), a double click adds a key there. The wheel zooms about the
// pointer (Shift: scrolls), the middle button drags the view; with the pointer over the strip
// "=" and "-" zoom, F fits the take; wherever the pointer is, Ctrl+C copies the selected keys as
// timeline lines (to the clipboard and standard output), Ctrl+V pastes such lines at the
// playhead. Times snap to
// `view.beat` unless Shift or Alt is held. Each change is one edit (panel.edits) and sets
// `asks.changed`.
void panel_strip(panel_t& panel, effect_t& effect, const panelview_t& view, panelasks_t& asks);

// Takes the strip's keys pressed (panel_stripwants) for its next frame (panel.stripkeys);
// panel_open sets it as the window's key callback before ImGui's, which it calls on.
void panel_stripkey(GLFWwindow* window, int key, int scancode, int action, int mods);

// Whether the pointer is over the shown strip, whose keys ("=", "-", F, Enter) are then the
// strip's and not play's.
bool panel_overstrip(const panel_t& panel);

// Whether a key pressed (GLFW's code and mods) is the strip's, with the pointer `over` it or
// not, a text field `typing` or not: none while typing; Ctrl+C and Ctrl+V wherever the pointer
// is, the others over the strip.
bool panel_stripwants(int key, int mods, bool over, bool typing);

// Writes `value` as a key of `key`'s track at step `step` (one edit, selected in the strip), as
// recording does (strip.cpp, which calls nothing of panel.cpp); a track's first steady key also keys at step 0 the value the timeline (or
// `base`) gave there before (edit_keepstart), so the steps before it stay as they were. A
// slider dragged while recording keys each step it moves in, and when it is let go its keys
// are thinned (edit_thin, within panel_thinning) into one edit.
void panel_recordkey(panel_t& panel, effect_t& effect, const char* key, float value,
                     interp_t interp, int64_t step);

// panel_recordkey's key written into the timeline and selected, without the edit: the keys of
// a recorded stroke make one edit when it ends.
void panel_writekey(panel_t& panel, effect_t& effect, const char* key, float value,
                    interp_t interp, int64_t step);

// How a stroke of `key` recorded at `rate` steps a second is thinned: within `panelthinshare`
// of the parameter's useful range, compared as the effect reads it (whole for an int). A key
// the table does not have is thinned only of keys that repeat a value.
constexpr double panelthinshare = 0.01;
thinning_t panel_thinning(const std::string& key, double rate);

// The value a key of `track` dragged to height `y` (pixels, as the mouse's) takes, on the scale
// its row had when the drag began: panel.draglo to panel.draghi over the panel.dragreach pixels
// up from panel.dragbottom (a row of one value spans one unit, or its size, about its middle).
// Whole for a parameter the effect reads as an int, and for a key it does not know when the
// track gives whole numbers only. The strip gives the height of the key's dot moved as far as
// the pointer (a tenth of that with Ctrl), so that a press does not move it.
float panel_dragvalue(const panel_t& panel, const track_t& track, float y);

// Removes the strip's selected keys (one edit); false when none is selected.
bool panel_deletekey(panel_t& panel, effect_t& effect);

// The music's row under the strip's tracks (waveform.cpp), `width` wide from `x`, `y`, `height`
// high: the peaks of each pixel column of the seconds `view` shows once they are made, the
// bar and beat lines of `panel.bpm` (those closer than a few pixels left out), and the onsets
// (at its foot) and beats (at its head) of `panel.analysis` as ticks.
void panel_music(panel_t& panel, const stripview_t& view, float x, float y, float width,
                 float height);

// The ticks of the steps at which `events` (an analysis track, a value a step at `rate` steps a
// second) is 1, over `span` seconds from `from`, `width` pixels wide, in pixels from its left.
std::vector<float> panel_eventticks(const std::vector<float>& events, double rate, double from,
                                    double span, float width);

// What follows the music in `key`'s track, a line each: "from audio.onset 200 to -1 at 0 s", or
// "once on audio.beat at 0 s"; none when nothing does.
std::vector<std::string> panel_mappings(const effect_t& e, const std::string& key);

// The bar and beat lines over `span` seconds from `from`, `width` pixels wide, in pixels from
// its left: a beat every 60 / `bpm` seconds and a bar every `beatsperbar` beats, from 0 on.
// A kind whose lines stand closer than a few pixels has none; without a bpm (0) neither has.
struct musiclines_t {
    std::vector<float> beats, bars;
};
musiclines_t panel_musiclines(double bpm, double beatsperbar, double from, double span,
                              float width);

// The music row's height at the panel's scale: 0 without music.
float panel_musicheight(const panel_t& panel);

// A seek under way (view.seekshare 0 to 1): its bar and its text in a box of its own in the
// middle of the window, over the picture before, with the panel shown or hidden (progress.cpp).
void panel_seekbar(const panelview_t& view);

// ---- the strip's view (stripview.cpp) ------------------------------------------------------

constexpr double strip_leasttake = 10.0; // seconds the whole take lasts at least
constexpr double strip_takemargin = 1.1; // the take past the last key
constexpr double strip_leaststeps = 4;   // the view spans this many steps at the least

// The seconds of the whole take: the music's length, the last key with a margin, and
// strip_leasttake, whichever is longest.
double strip_take(const timeline_t& timeline, double musiclength);

// The view zoomed by `factor` (below 1 closer) about the time `anchor`, which stays where it
// is on the strip; within strip_leaststeps steps at `rate` and the take, and inside the take.
stripview_t strip_zoom(const stripview_t& view, double factor, double anchor, double take,
                       double rate);

// The view moved by `by` seconds, inside 0 to `take`.
stripview_t strip_scroll(const stripview_t& view, double by, double take);

// The view paged on (or back) by whole views until it holds `now` (from its start, not its
// end); as it was when it does.
stripview_t strip_follow(const stripview_t& view, double now);

// The values a track's row spans, `lo` at its bottom and `hi` at its top: its parameter's useful
// values (widened to hold its keys), so that a key dragged in value moves over the parameter's
// range in the row's height and stays under the pointer; for a key the effect does not read, or
// fxhost sets, its keys' least to greatest value.
void strip_rowrange(const track_t& track, float& lo, float& hi);

// A mark of the ruler: its time and its label.
struct rulermark_t {
    double time;
    std::string label;
};

// The ruler's seconds: marks on the shortest of the round steps (a hundredth of a second up to
// an hour) that stand `gap` pixels apart at least, over the view `width` pixels wide, labelled
// mm:ss (with hundredths when the step is below a second).
std::vector<rulermark_t> strip_seconds(const stripview_t& view, float width, float gap);

// The ruler's bars and beats at `bpm`: every beat labelled "bar.beat" (counted from 1) when
// beats stand `gap` pixels apart, else every bar, every other, every fourth ... as "bar.1", the
// fewest left out that keeps them `gap` apart. None without a bpm.
std::vector<rulermark_t> strip_bars(const stripview_t& view, float width, float gap, double bpm,
                                    double beatsperbar);

// A marker on the ruler: its index among the timeline's markers, its tick's pixel from the
// view's left, and its name as drawn beside it.
struct markermark_t {
    size_t index;
    float x;
    std::string name;
};

constexpr size_t strip_leastname = 3; // a marker's name cut shorter than this many characters
                                      // is left out

// The markers in the view, `width` pixels wide, in time order, each named as it fits in the
// pixels from its tick to the next one's (or the view's end) less `gap`: whole, cut to its first
// characters (whole UTF-8 ones, at least strip_leastname), or "". `textwidth` gives a text's
// pixels.
std::vector<markermark_t> strip_markers(const std::vector<marker_t>& markers,
                                        const stripview_t& view, float width, float gap,
                                        float (*textwidth)(const std::string&));

// The time of the marker nearest `time` that stands within `reach` pixels of it on the view
// `width` pixels wide; `time` itself where none does.
double strip_snap(const std::vector<marker_t>& markers, const stripview_t& view, float width,
                  double time, float reach);

// ---- the strip's keys as data (stripkeys.cpp) ----------------------------------------------
//
// What the strip does to its selected keys, on a timeline: moved, removed, copied as text, and
// text pasted; each returns the keys where they then stand.

// The keys moved by `by` seconds (no earlier than 0: the earliest stops there), each keeping
// its value and interpolation; a key at a time one lands within half a step of (at `rate`) is
// replaced.
std::vector<keyref_t> strip_move(timeline_t& timeline, const std::vector<keyref_t>& keys,
                                 double by, double rate);

// Removes the keys.
void strip_remove(timeline_t& timeline, const std::vector<keyref_t>& keys);

// The keys as text timeline lines (timeline_text of them alone).
std::string strip_text(const timeline_t& timeline, const std::vector<keyref_t>& keys);

// Text timeline lines (times read at `beats`) set into the timeline moved so that their
// earliest key is at `at` seconds, into their tracks (made when missing): the keys pasted.
// False, the timeline untouched, with the reason when the text does not read or holds no key.
bool strip_paste(timeline_t& timeline, const std::string& text, double at, double rate,
                 const beats_t& beats, std::vector<keyref_t>& pasted, std::string& error);

// The key given the time and the value typed for it, as a text timeline line says them (a time
// in beats at `beats`), its interpolation kept; `key` then names it where it stands. False,
// the timeline untouched, with the reason when they do not read.
bool strip_retime(timeline_t& timeline, keyref_t& key, const std::string& time,
                  const std::string& value, double rate, const beats_t& beats,
                  std::string& error);

// Whether the music's peaks are made and not drawn yet: the panel wants a frame for them.
bool panel_musicdue(const panel_t& panel);

// The transport's part of the panel, under the strip (transport.cpp): the field naming the
// marker M dropped at `panel.markerat` (Enter adds it, one edit; Esc or a click elsewhere drops
// it), the timeline's markers, each a button that seeks to it (`asks.seek`), and "Render
// command (E)", which sets `asks.render`.
void panel_transport(panel_t& panel, effect_t& effect, panelasks_t& asks);

// A marker's name when none is typed: "marker N", N one past the timeline's markers.
std::string panel_markername(const timeline_t& timeline);

// Whether ImGui needs another frame soon, even with no event: a click or a key still being taken
// in, or the music's peaks just made.
bool panel_busy(const panel_t& panel);

// Whether the panel takes the keys (a text field being edited, a menu or field of the strip
// open, a marker being named): then play's keys do nothing.
bool panel_wantskeys(const panel_t& panel);

// The panel's MIDI part (learn.cpp), with --midi: the port's name, and for each parameter
// "learn" (the next control or note maps to it, as midi_learn) and the controls that map to
// it. A control learnt is saved to --midi-map at once; the checkboxes' toggles follow their
// values at step `step`.
void panel_midi(panel_t& panel, const effect_t& effect, int64_t step);

// How the panel steers `key`: with a button (a once key: partic.reset), a checkbox (0 or 1:
// showdis); a MIDI note does the same.
bool panel_isbutton(const std::string& key);
bool panel_ischeckbox(const std::string& key);

// Tears down the backends and the context.
void panel_close(panel_t& panel);

// The current values of the parameters fxhost does not set itself, at step `step`, as
// timeline lines "TIME KEY VALUE", one a line: what "Copy as timeline" copies and prints.
std::string panel_timelinetext(const effect_t& effect, int64_t step);
