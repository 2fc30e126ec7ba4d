// fxhost/panel: the tweak panel that `fxhost play` draws over the effect's picture, made with
// Dear ImGui and its GLFW and OpenGL 3 backends: a control for each host parameter (those
// fxhost sets itself aside), the values the window's title shows, plots of the frame times and
// the particles drawn over the last frames, and "Copy as timeline". It changes only the
// effect's parameters; the clock, the steps and the keys stay play's.
//
// A parameter no track drives is set in `base`, as the keys set it; one the timeline drives is
// marked "(keyed)" and a value given to it is held (effect_hold) until the timeline's next key
// of it. "partic.reset" is a button: the particles are emptied in the next step.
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

struct panel_t {
    GLFWwindow* window = nullptr;
    bool shown = true;
    std::vector<float> module, playback, drawn; // the last frames', a ring from `next` on
    size_t next = 0;
    int settle = 0; // frames still to draw after input, so that ImGui sees a press and release
    double mousex = 0, mousey = 0; // the mouse at the last frame
    bool mousedown = false;
};

// Makes the ImGui context and its GLFW and OpenGL 3 backends for `window`, whose context is
// current (GL 4.3). No settings file is read or written. False with the reason.
bool panel_open(panel_t& panel, GLFWwindow* window, std::string& error);

// Adds a shown step's costs and particles to the plots.
void panel_record(panel_t& panel, const frametimes_t& times);

// Draws the panel, when shown, over what the window holds, with the window's `title` (its
// values, one a line), and applies what its controls changed to `effect` from step `step`, the
// one shown, on. True when a parameter changed.
bool panel_draw(panel_t& panel, effect_t& effect, int64_t step, const std::string& title);

// Whether ImGui needs another frame soon, even with no event: a click still being taken in.
bool panel_busy(const panel_t& panel);

// Whether ImGui takes the keys (a text field being edited): then play's keys do nothing.
bool panel_wantskeys(const panel_t& panel);

// Tears down the backends and the context.
void panel_close(panel_t& panel);

// The current values of the parameters fxhost does not set itself, at step `step`, as
// timeline lines "TIME KEY VALUE", one a line: what "Copy as timeline" copies and prints.
std::string panel_timelinetext(const effect_t& effect, int64_t step);
