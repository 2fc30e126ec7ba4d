// fxhost/panel: the tweak panel that `fxhost play` draws over the effect's picture, made with
// Dear ImGui and its GLFW and OpenGL 3 backends: a control for each host parameter (those
// fxhost sets itself aside; the one under the mouse says what it does beside the panel), "Copy
// as timeline", the values the window's title shows, a strip of the timeline's tracks, with the
// music's waveform and beat lines under them, the playhead and the loop (a click seeks, a drag
// sets the loop), and plots of the frame times and the particles drawn over the last frames. It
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

#include <string>
#include <vector>

struct GLFWwindow;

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
    std::string selkey;     // the strip's selected key: its track's key and its index there
    int64_t selindex = -1;  // -1: none
    bool keydrag = false;   // a press on the selected key, which a move makes a drag
    bool keymoved = false;  // it has moved
    timeline_t dragbefore;  // the timeline before the drag
    // a slider dragged while recording: one edit, its keys thinned when it ends
    std::string strokekey;               // its parameter; empty: none
    timeline_t strokebefore;             // the timeline before it
    double strokefrom = 0, stroketo = 0; // the first and last times it keyed
    // its row's scale when the press began: values lo to hi over the pixels bottom - reach to
    // bottom
    float draglo = 0, draghi = 0, dragbottom = 0, dragreach = 0;
    // the music's row of the strip, set by play with --audio (waveform.cpp)
    const peakmaker_t* music = nullptr; // its peaks; null: no row
    double bpm = 0;                     // its bar and beat lines; 0: none
    double beatsperbar = 4;
    bool musicdrawn = false; // drawn since its peaks were made
    double uiscale = 1; // --ui-scale
    float scale = 0;    // the scale its style has; 0: none yet
    // a marker being named (M) at this time, in this field; -1: none
    double markerat = -1;
    char markername[panelnamebytes] = "";
    bool namefocused = false; // the field has had the keyboard
};

// Makes the ImGui context and its GLFW and OpenGL 3 backends for `window`, whose context is
// current (GL 4.3). No settings file is read or written. False with the reason.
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

// The timeline strip, inside the panel's frame (strip.cpp): each track with keys as a curve
// scaled to its row, its keys as dots, the music's row under them, the playhead at the step
// shown and the loop; a click seeks (`asks.seek`) and a drag sets the loop (`asks.loopa`,
// `asks.loopb`). On a key: a click selects it, a drag moves it in time and value, a right click
// selects it and opens the menu of how the value reaches it (step, linear, smooth, ramp, once);
// a double click elsewhere in a track's row adds a key there. Times snap to `view.beat` unless
// Shift is held. Each change is one edit (panel.edits) and sets `asks.changed`.
void panel_strip(panel_t& panel, effect_t& effect, const panelview_t& view, panelasks_t& asks);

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
// track gives whole numbers only.
float panel_dragvalue(const panel_t& panel, const track_t& track, float y);

// Removes the strip's selected key (one edit); false when none is selected.
bool panel_deletekey(panel_t& panel, effect_t& effect);

// The music's row under the strip's tracks (waveform.cpp), `width` wide from `x`, `y`: the
// peaks of each pixel column of the strip's `span` seconds once they are made, and the bar and
// beat lines of `panel.bpm` (those closer than a few pixels left out).
void panel_music(panel_t& panel, double span, float x, float y, float width);

// The bar and beat lines of the music's row over `span` seconds `width` pixels wide, in pixels
// from its left: a beat every 60 / `bpm` seconds and a bar every `beatsperbar` beats, from 0 on.
// A kind whose lines stand closer than a few pixels has none; without a bpm (0) neither has.
struct musiclines_t {
    std::vector<float> beats, bars;
};
musiclines_t panel_musiclines(double bpm, double beatsperbar, double span, float width);

// The music row's height: 0 without music.
float panel_musicheight(const panel_t& panel);

// A seek under way (view.seekshare 0 to 1): its bar and its text in a box of its own in the
// middle of the window, over the picture before, with the panel shown or hidden (progress.cpp).
void panel_seekbar(const panelview_t& view);

// Whether the music's peaks are made and not drawn yet: the panel wants a frame for them.
bool panel_musicdue(const panel_t& panel);

// The transport's part of the panel, under the strip (transport.cpp): the field naming the
// marker M dropped at `panel.markerat` (Enter adds it, one edit; Esc or a click elsewhere drops
// it), the timeline's markers, each a button that seeks to it (`asks.seek`), and "Render
// command (E)", which sets `asks.render`.
void panel_transport(panel_t& panel, effect_t& effect, panelasks_t& asks);

// A marker's name when none is typed: "marker N", N one past the timeline's markers.
std::string panel_markername(const timeline_t& timeline);

// Whether ImGui needs another frame soon, even with no event: a click still being taken in, or
// the music's peaks just made.
bool panel_busy(const panel_t& panel);

// Whether ImGui takes the keys (a text field being edited): then play's keys do nothing.
bool panel_wantskeys(const panel_t& panel);

// Tears down the backends and the context.
void panel_close(panel_t& panel);

// The current values of the parameters fxhost does not set itself, at step `step`, as
// timeline lines "TIME KEY VALUE", one a line: what "Copy as timeline" copies and prints.
std::string panel_timelinetext(const effect_t& effect, int64_t step);
