// fxhost/panel: the tweak panel that `fxhost play` draws over the effect's picture, made with
// Dear ImGui and its GLFW and OpenGL 3 backends: a control for each host parameter (those
// fxhost sets itself aside), "Copy as timeline", the values the window's title shows, a strip
// of the timeline's tracks with the playhead and the loop (a click seeks, a drag sets the
// loop), and plots of the frame times and the particles drawn over the last frames. It changes
// the effect's parameters; what it asks of the clock and the loop, play does. What went wrong
// (a program that does not build, a reload refused) is listed in red at its top, or alone in a
// small window of its own while the panel is hidden.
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

#include "fxhost/fxhost.h"

#include <string>
#include <vector>

struct GLFWwindow;

// the panel's place in the window, in pixels from its top left corner, and its width; the
// window test clicks at offsets from this corner
constexpr int panelx = 10;
constexpr int panely = 10;
constexpr int panelwidth = 330;
constexpr int panelplotframes = 300; // frames the plots show: five seconds at 60 a second

// What the window shows, for the panel.
struct panelview_t {
    int64_t step = 0;              // the step shown
    std::string title;             // the window's title, whose values the panel shows too
    double loopa = -1, loopb = -1; // the loop's start and end (-1: not set)
    // what went wrong, shown in red until it is mended
    std::vector<std::string> errors;
};

// What the panel asked for in its frame.
struct panelasks_t {
    bool changed = false;          // a parameter changed
    double seek = -1;              // a time to show (-1: none)
    double loopa = -1, loopb = -1; // a loop dragged out on the strip (-1: none)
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
};

// Makes the ImGui context and its GLFW and OpenGL 3 backends for `window`, whose context is
// current (GL 4.3). No settings file is read or written. False with the reason.
bool panel_open(panel_t& panel, GLFWwindow* window, std::string& error);

// Adds a shown step's costs and particles to the plots.
void panel_record(panel_t& panel, const frametimes_t& times);

// Draws the panel, when shown, over what the window holds, and applies what its controls
// changed to `effect` from the step shown on; returns what else it asked for. Hidden, it draws
// the view's errors alone, if any.
panelasks_t panel_draw(panel_t& panel, effect_t& effect, const panelview_t& view);

// The timeline strip, inside the panel's frame (strip.cpp): each track with keys as a curve
// scaled to its row, the playhead at the step shown and the loop; a click seeks (`asks.seek`)
// and a drag sets the loop (`asks.loopa`, `asks.loopb`).
void panel_strip(panel_t& panel, const effect_t& effect, const panelview_t& view,
                 panelasks_t& asks);

// Whether ImGui needs another frame soon, even with no event: a click still being taken in.
bool panel_busy(const panel_t& panel);

// Whether ImGui takes the keys (a text field being edited): then play's keys do nothing.
bool panel_wantskeys(const panel_t& panel);

// Tears down the backends and the context.
void panel_close(panel_t& panel);

// The current values of the parameters fxhost does not set itself, at step `step`, as
// timeline lines "TIME KEY VALUE", one a line: what "Copy as timeline" copies and prints.
std::string panel_timelinetext(const effect_t& effect, int64_t step);
