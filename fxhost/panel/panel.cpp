// The panel's set-up, its frame and its input: ImGui drawn over the window's picture.
#include "fxhost/panel/panel.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// must match the context openwindow asks for in play.cpp: OpenGL 4.3
constexpr const char* glslversion = "#version 430";
constexpr int settleframes = 3; // frames drawn after the mouse moved, a button changed or a key came
constexpr float plotheight = 40;
constexpr double millisecond = 1e3;
constexpr int intmost = 2000000000; // an int parameter's field and line stay within ±this
constexpr const char* resetlabel = "reset the particles";
constexpr const char* recordlabel = "record (Ctrl+R)";
constexpr const char* keyedmark = " (keyed)";
constexpr float tipleast = 160; // pixels beside the panel that a tooltip takes at the least
const ImVec4 errorcolour(1.0f, 0.35f, 0.35f, 1.0f);

// How a parameter is steered: those the table does not name get a field for their type.
enum class control_t { checkbox, slider, button };

// a slider runs over the parameter's useful values in the host parameters' table
struct paramcontrol_t {
    const char* key;
    control_t control;
};

const paramcontrol_t controls[] = {
    {"partic.reset", control_t::button},
    {"showdis", control_t::checkbox},
    {"do.todnak", control_t::slider},
};

const paramcontrol_t* controlof(const char* key) {
    for (const paramcontrol_t& c : controls)
        if (std::string(c.key) == key) return &c;
    return nullptr;
}

// A parameter's value as a whole number within lo and hi; NaN reads as lo.
int wholewithin(float value, int lo, int hi) {
    if (std::isnan(value)) return lo;
    return static_cast<int>(std::lround(std::clamp(value, float(lo), float(hi))));
}

// A slider taken hold of while recording: its keys are one stroke.
void beginstroke(panel_t& panel, const effect_t& e, const char* key) {
    panel.strokekey = key;
    panel.strokebefore = e.timeline;
    panel.strokefrom = INFINITY;
    panel.stroketo = -INFINITY;
}

// A key of the stroke: the picture changes from its step on; the edit comes when it ends.
void strokekey(panel_t& panel, effect_t& e, const char* key, float value, int64_t step) {
    timeline_t before = e.timeline;
    panel_writekey(panel, e, key, value, interp_t::step, step);
    panel.strokefrom = std::min(panel.strokefrom, step_time(step, e.rate));
    panel.stroketo = std::max(panel.stroketo, step_time(step, e.rate));
    edit_changed(e, before);
}

// The keys of `track` in the stroke's span.
size_t strokekeys(const track_t& track, const panel_t& panel) {
    return static_cast<size_t>(
        std::count_if(track.keys.begin(), track.keys.end(), [&](const keyframe_t& k) {
            return k.time >= panel.strokefrom && k.time <= panel.stroketo;
        }));
}

// The slider let go: the keys of its stroke thinned, the last selected, all one edit. True when
// the stroke keyed anything.
bool endstroke(panel_t& panel, effect_t& e) {
    std::string key = std::move(panel.strokekey);
    panel.strokekey.clear();
    if (key.empty() || panel.strokefrom > panel.stroketo) return false;
    track_t& track = edit_track(e.timeline, key);
    size_t recorded = strokekeys(track, panel);
    edit_thin(track, panel.strokefrom, panel.stroketo, panel_thinning(key, e.rate));
    fprintf(stderr, "fxhost: recorded %s: %zu keys of the stroke thinned to %zu\n",
            terminalsafe(key).c_str(), recorded, strokekeys(track, panel));
    panel.selection.clear();
    for (size_t i = 0; i < track.keys.size() && track.keys[i].time <= panel.stroketo; ++i)
        panel.selection = {keyref_t{key, i}};
    edit_done(e, panel.edits, std::move(panel.strokebefore));
    return true;
}

// Sets `key` from the shown step on: recording, as a key of its track at that step; else in
// `base` when no track drives it, or held until the timeline's next key of it.
void setparam(panel_t& panel, effect_t& e, const char* key, float value, int64_t step) {
    if (panel.recording && panel.strokekey == key) return strokekey(panel, e, key, value, step);
    if (panel.recording) return panel_recordkey(panel, e, key, value, interp_t::step, step);
    if (effect_keyed(e, key)) return effect_hold(e, key, value, step_time(step, e.rate));
    e.base.set(key, value);
    effect_invalidate(e, step_time(step, e.rate));
}

// The control of one parameter; true when it changed the value.
bool paramcontrol(panel_t& panel, effect_t& e, const hostparam_t& p, int64_t step) {
    float value = effect_value(e, p.key, step);
    bool keyed = effect_keyed(e, p.key);
    std::string label = std::string(p.key) + (keyed ? keyedmark : "");
    // the widget's id is its key's alone: a slider whose first recorded key marks it keyed keeps
    // the drag it is in
    std::string id = label + "###" + p.key;
    const paramcontrol_t* c = controlof(p.key);
    if (c && c->control == control_t::button) {
        // like R: the step shown runs again, from an empty store
        bool pressed = ImGui::Button(resetlabel);
        if (pressed) panel_set(panel, e, p.key, 1, step);
        ImGui::SameLine();
        ImGui::TextUnformatted(label.c_str());
        return pressed;
    }
    if (c && c->control == control_t::checkbox) {
        bool on = value != 0;
        if (!ImGui::Checkbox(id.c_str(), &on)) return false;
        setparam(panel, e, p.key, on ? 1.0f : 0.0f, step);
        return true;
    }
    if (c) {
        int v = wholewithin(value, p.low, p.high);
        bool moved = ImGui::SliderInt(id.c_str(), &v, p.low, p.high);
        if (ImGui::IsItemActivated() && panel.recording) beginstroke(panel, e, p.key);
        if (moved) setparam(panel, e, p.key, float(v), step);
        bool ended = ImGui::IsItemDeactivated() && endstroke(panel, e);
        return moved || ended;
    }
    if (std::string(p.type) == "int") {
        int v = wholewithin(value, -intmost, intmost);
        if (!ImGui::InputInt(id.c_str(), &v)) return false;
        setparam(panel, e, p.key, float(v), step);
        return true;
    }
    if (!ImGui::InputFloat(id.c_str(), &value)) return false;
    setparam(panel, e, p.key, value, step);
    return true;
}

// The hovered control's tooltip: beside the panel, level with the control, so that it covers
// none of the controls under it, wrapped to the panel's width or the room the window has there;
// in a window with too little room, where ImGui puts it.
void tooltip(const char* text) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float gap = style.ItemSpacing.x;
    float left = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() + gap;
    float room = std::min(ImGui::GetWindowWidth(), ImGui::GetIO().DisplaySize.x - left - gap);
    bool beside = room >= tipleast * ImGui::GetIO().FontGlobalScale;
    if (beside) ImGui::SetNextWindowPos(ImVec2(left, ImGui::GetItemRectMin().y));
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(beside ? room - style.WindowPadding.x : -1.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// The controls of every parameter fxhost does not set itself; true when one changed.
bool paramcontrols(panel_t& panel, effect_t& e, int64_t step) {
    bool changed = false;
    for (const hostparam_t& p : hostparams) {
        if (p.byhost) continue;
        changed = paramcontrol(panel, e, p, step) || changed;
        if (ImGui::IsItemHovered()) tooltip(p.what);
        for (const std::string& line : panel_mappings(e, p.key))
            ImGui::TextDisabled("  %s", line.c_str());
    }
    return changed;
}

// The title's values, one a line: its parts between " - ", the program's name aside.
void titlelines(const std::string& title) {
    const std::string dash = " - ";
    size_t from = title.find(dash);
    while (from != std::string::npos) {
        from += dash.size();
        size_t to = title.find(dash, from);
        ImGui::TextUnformatted(title.c_str() + from, title.c_str() + std::min(to, title.size()));
        from = to;
    }
}

// A ring of the last frames as a line, with its newest value over it.
void plot(const char* label, const std::vector<float>& ring, size_t next, const char* format) {
    char newest[48];
    snprintf(newest, sizeof newest, format, ring[(next + ring.size() - 1) % ring.size()]);
    ImGui::PlotLines(label, ring.data(), static_cast<int>(ring.size()), static_cast<int>(next),
                     newest, 0.0f, FLT_MAX, ImVec2(0, plotheight));
}

void plots(const panel_t& panel) {
    plot("module", panel.module, panel.next, "module %.2f ms");
    plot("playback", panel.playback, panel.next, "playback %.2f ms");
    plot("particles", panel.drawn, panel.next, "%.0f drawn");
}

// Puts the current values on the clipboard as timeline lines and prints them.
void copyastimeline(const panel_t& panel, const effect_t& e, int64_t step) {
    std::string text = panel_timelinetext(e, step);
    glfwSetClipboardString(panel.window, text.c_str());
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

// The mouse as GLFW has it now.
void mousestate(GLFWwindow* window, double& x, double& y, bool& down) {
    glfwGetCursorPos(window, &x, &y);
    down = false;
    for (int button : {GLFW_MOUSE_BUTTON_LEFT, GLFW_MOUSE_BUTTON_RIGHT, GLFW_MOUSE_BUTTON_MIDDLE})
        down = down || glfwGetMouseButton(window, button) == GLFW_PRESS;
}

bool mousechanged(const panel_t& panel) {
    double x = 0, y = 0;
    bool down = false;
    mousestate(panel.window, x, y, down);
    return x != panel.mousex || y != panel.mousey || down != panel.mousedown;
}

// Whether ImGui saw a button pressed or let go in this frame: a press and its release that came
// in one batch of events leave GLFW's state of the mouse as it was.
bool clickedinframe() {
    for (int button = 0; button < ImGuiMouseButton_COUNT; ++button)
        if (ImGui::IsMouseClicked(button) || ImGui::IsMouseReleased(button)) return true;
    return false;
}

// ImGui takes a click or a key in over more than one frame (a menu it opens shows in the next, a
// window fits what it holds in the next): after the mouse moved, a button changed or a key came,
// a few more frames are drawn even if no event follows.
void noteinput(panel_t& panel, bool keyed) {
    if (keyed || mousechanged(panel) || clickedinframe())
        panel.settle = settleframes;
    else if (panel.settle > 0)
        --panel.settle;
    mousestate(panel.window, panel.mousex, panel.mousey, panel.mousedown);
}

// The messages in red, each wrapped at the window's right edge.
void errorlines(const std::vector<std::string>& errors) {
    ImGui::PushStyleColor(ImGuiCol_Text, errorcolour);
    ImGui::PushTextWrapPos(0.0f);
    for (const std::string& e : errors)
        ImGui::TextUnformatted(e.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// How things stand, under the title's lines; the bad in red, wrapped as the errors.
void notelines(const std::vector<panelnote_t>& notes) {
    for (const panelnote_t& note : notes)
        if (note.bad)
            errorlines({note.text});
        else
            ImGui::TextUnformatted(note.text.c_str());
}

// The width the longest label of a control takes beside it: a key marked "(keyed)".
float labelroom() {
    float widest = 0;
    for (const hostparam_t& p : hostparams)
        if (!p.byhost)
            widest = std::max(widest, ImGui::CalcTextSize((std::string(p.key) + keyedmark).c_str()).x);
    return widest + ImGui::GetStyle().ItemInnerSpacing.x;
}

// Sizes the panel's style and text for the window as it stands, when that changed.
void fitwindow(panel_t& panel) {
    int width = 0, height = 0;
    glfwGetWindowSize(panel.window, &width, &height);
    float scale = panel_scale(panel.uiscale, height);
    if (scale == panel.scale) return;
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    // the keys go to the window whichever of the panel and the strip has ImGui's focus: neither
    // looks focused
    style.Colors[ImGuiCol_TitleBgActive] = style.Colors[ImGuiCol_TitleBg];
    style.ScaleAllSizes(scale);
    ImGui::GetStyle() = style;
    ImGui::GetIO().FontGlobalScale = scale;
    panel.scale = scale;
}

// While the panel is hidden: the messages alone, in a window at its place and of its width.
void errorwindow(const std::vector<std::string>& errors) {
    ImGui::SetNextWindowPos(ImVec2(panelx, panely));
    ImGui::SetNextWindowSize(ImVec2(panelwidth * ImGui::GetIO().FontGlobalScale, 0));
    ImGui::SetNextWindowBgAlpha(panelalpha);
    ImGui::Begin("errors", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    errorlines(errors);
    ImGui::End();
}

} // namespace

float panel_scale(double uiscale, int height) {
    double h = height;
    double fit = h < panelfitheight ? std::max(panelleast, h / panelfitheight)
                                    : std::max(1.0, h / panelgrowheight);
    return static_cast<float>(uiscale * fit);
}

bool panel_open(panel_t& panel, GLFWwindow* window, double uiscale, std::string& error) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) {
        ImGui::DestroyContext();
        error = "the panel: ImGui's GLFW backend did not start";
        return false;
    }
    if (!ImGui_ImplOpenGL3_Init(glslversion)) {
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        error = "the panel: ImGui's OpenGL 3 backend did not start";
        return false;
    }
    glfwSetWindowUserPointer(window, &panel);
    glfwSetKeyCallback(window, panel_stripkey);
    panel.window = window;
    panel.uiscale = uiscale;
    panel.scale = 0;
    panel.module.assign(panelplotframes, 0.0f);
    panel.playback.assign(panelplotframes, 0.0f);
    panel.drawn.assign(panelplotframes, 0.0f);
    panel.next = 0;
    return true;
}

void panel_record(panel_t& panel, const frametimes_t& times) {
    if (panel.module.empty()) return;
    panel.module[panel.next] = static_cast<float>(times.module * millisecond);
    panel.playback[panel.next] = static_cast<float>(times.playback * millisecond);
    panel.drawn[panel.next] = static_cast<float>(times.drawn);
    panel.next = (panel.next + 1) % panel.module.size();
}

panelasks_t panel_draw(panel_t& panel, effect_t& e, const panelview_t& view) {
    panelasks_t asks;
    if (!panel.window) return asks;
    // the keys let go in the batch they were pressed in, which the last frame saw down
    for (const std::array<int, 3>& up : panel.dueups)
        ImGui_ImplGlfw_KeyCallback(panel.window, up[0], up[1], GLFW_RELEASE, up[2]);
    bool keyed = !panel.freshkeys.empty() || !panel.dueups.empty();
    panel.dueups = std::move(panel.heldups);
    panel.heldups.clear();
    panel.freshkeys.clear();
    if (!panel.shown && view.errors.empty() && view.seekshare < 0) return asks;
    fitwindow(panel);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    noteinput(panel, keyed);
    if (!panel.shown) {
        if (!view.errors.empty()) errorwindow(view.errors);
        panel_seekbar(view);
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        return asks;
    }
    ImGui::SetNextWindowPos(ImVec2(panelx, panely));
    float width = panelwidth * ImGui::GetIO().FontGlobalScale;
    ImGui::SetNextWindowSize(ImVec2(width, 0));
    // above the strip as it stood in the frame before: what does not fit scrolls
    if (panel.stripwindowtop > panely)
        ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0),
                                            ImVec2(width, panel.stripwindowtop - 2 * panely));
    ImGui::SetNextWindowBgAlpha(panelalpha);
    // collapsed to its header by the arrow in it, the panel draws nothing else
    if (ImGui::Begin("fxhost (F1 hides)", nullptr,
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        // what went wrong above all; then the parameters, the copy button and the strip, so
        // that their places stay put while nothing is wrong
        if (!view.errors.empty()) {
            errorlines(view.errors);
            ImGui::Separator();
        }
        // the controls leave room for the longest of their labels
        ImGui::PushItemWidth(-labelroom());
        asks.changed = paramcontrols(panel, e, view.step);
        ImGui::PopItemWidth();
        panel_midi(panel, e, view.step);
        if (ImGui::Button("Copy as timeline")) copyastimeline(panel, e, view.step);
        ImGui::SameLine();
        ImGui::Checkbox(recordlabel, &panel.recording);
        panel_transport(panel, e, asks);
        ImGui::Separator();
        titlelines(view.title);
        notelines(view.notes);
        plots(panel);
    } else {
        panel.markerat = -1; // folded: no field to name a marker in
    }
    ImGui::End();
    panel_strip(panel, e, view, asks);
    panel_seekbar(view); // over the panel and the strip when it comes
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    return asks;
}

bool panel_busy(const panel_t& panel) {
    return panel.shown && panel.window &&
           (panel.settle > 0 || mousechanged(panel) || panel_musicdue(panel) ||
            (panel.markerat >= 0 && !panel.namefocused) || !panel.dueups.empty() ||
            !panel.heldups.empty());
}

bool panel_wantskeys(const panel_t& panel) {
    // a menu or a field of the strip open takes Esc, which closes it, and the keys typed into it
    bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    return panel.shown && panel.window &&
           (ImGui::GetIO().WantTextInput || panel.markerat >= 0 || popup);
}

void panel_close(panel_t& panel) {
    if (!panel.window) return;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    panel.window = nullptr;
}

std::string panel_timelinetext(const effect_t& e, int64_t step) {
    std::string text;
    // the step's time exactly, so that the line keys that step and no other
    std::string time = track_timetext(step_time(step, e.rate));
    for (const hostparam_t& p : hostparams) {
        if (p.byhost) continue;
        float value = effect_value(e, p.key, step);
        if (!std::isfinite(value)) continue; // no timeline line can hold it
        std::string written = std::string(p.type) == "int"
                                  ? std::to_string(wholewithin(value, -intmost, intmost))
                                  : track_valuetext(value);
        text += time + " " + p.key + " " + written + "\n";
    }
    return text;
}

bool panel_isbutton(const std::string& key) {
    const paramcontrol_t* c = controlof(key.c_str());
    return c && c->control == control_t::button;
}

bool panel_ischeckbox(const std::string& key) {
    const paramcontrol_t* c = controlof(key.c_str());
    return c && c->control == control_t::checkbox;
}

std::vector<std::string> panel_mappings(const effect_t& e, const std::string& key) {
    std::vector<std::string> lines;
    for (const track_t& t : e.timeline.tracks)
        for (const keyframe_t& k : t.keys) {
            if (t.key != key || k.from == music_t::none) continue;
            std::string at = " at " + track_timetext(k.time) + " s";
            lines.push_back(k.interp == interp_t::once
                                ? "once on " + music_name(k.from) + at
                                : "from " + music_name(k.from) + " " + track_valuetext(k.low) +
                                      " to " + track_valuetext(k.high) + at);
        }
    return lines;
}

thinning_t panel_thinning(const std::string& key, double rate) {
    const hostparam_t* p = hostparam(key);
    if (!p || p->byhost) return thinning_t{rate, 0, false};
    return thinning_t{rate, static_cast<float>(panelthinshare * (p->high - p->low)),
                      std::string(p->type) == "int"};
}

void panel_set(panel_t& panel, effect_t& effect, const char* key, float value, int64_t step) {
    const paramcontrol_t* c = controlof(key);
    if (!(c && c->control == control_t::button))
        return setparam(panel, effect, key, value, step);
    if (value == 0) return; // the button's 1 alone does anything
    if (panel.recording)
        panel_recordkey(panel, effect, key, 1, interp_t::once, step);
    else
        effect_override(effect, key, 1, step);
}
