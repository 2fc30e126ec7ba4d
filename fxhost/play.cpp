// `fxhost play`: the effect live in a window, with keys to steer it and hot reload.
#include "fxhost/fxhost.h"
#include "fxhost/inputs/inputs.h"
#include "fxhost/panel/panel.h"

#include <CLI/CLI.hpp>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <unistd.h>
#include <utility>

namespace {

constexpr double titleinterval = 0.5; // seconds between title updates
constexpr double watchinterval = 0.25;
constexpr double syncinterval = 0.02; // seconds at most between looks at the editor, paused
constexpr int todnakstep = 10;
constexpr double seekstep = 1.0;     // seconds a Left or Right moves
constexpr double bigseekstep = 10.0; // with Shift
constexpr int shotnames = 1000;      // names tried for the pictures saved in one millisecond
constexpr double seekslice = 0.05;   // seconds of fast-forward at most between two frames
constexpr const char* newtimeline = "timeline.txt"; // Ctrl+S without --params
constexpr double longseek = 1.0; // seconds of effect time: a fast-forward past it is sliced
// the parameters the keys change and the title shows
constexpr const char* showdiskey = "showdis";
constexpr const char* todnakkey = "do.todnak";
constexpr const char* resetkey = "partic.reset";
const char* const syncdefaultkeys[] = {"do.todnak", "showdis", "partic.reset", "effutime"};
constexpr double minuiscale = 0.5;
constexpr double maxuiscale = 4;
constexpr double mib = 1 << 20;
constexpr double maxcheckpointmib = 1 << 20; // a tebibyte

// What the keys asked for since the last frame.
struct keys_t {
    bool reset = false;
    bool overlay = false;
    int todnak = 0;
    bool debug = false;
    bool save = false;
    bool fullscreen = false;
    bool reload = false;
    bool quit = false;
    bool panel = false;  // show or hide the panel
    double seek = 0;     // seconds to move the clock by
    bool home = false;   // back to the start
    bool loopa = false;  // set or clear the loop's start at the current time
    bool loopb = false;  // its end
    bool record = false; // recording on or off (Ctrl+R)
    bool undo = false;   // the last timeline edit undone (Ctrl+Z), or done again (Ctrl+Shift+Z)
    bool redo = false;
    bool erase = false;  // the strip's selected key removed (Delete)
    bool keep = false;   // the timeline saved (Ctrl+S)
    int frames = 0;      // frames to step, paused: `,` back, `.` on
    int beats = 0;       // beats to seek with --bpm: Ctrl+Left back, Ctrl+Right on
    int bars = 0;        // bars: PageUp back, PageDown on
    int markers = 0;     // markers to jump: Ctrl+, back, Ctrl+. on
    int speed = 0;       // places down (-) or up (=) the speeds
    bool marker = false; // a marker dropped at the step shown (M)
    bool render = false; // the render command line of the loop printed and copied (E)
    bool any = false;    // a key was pressed: the title shows its effect at once
};

keys_t keys;
playseek_t seek;      // the step shown, the clock's, and whether paused (Space)
quitask_t quitask;    // Q or Esc asked with unsaved edits
bool inputcame = false;  // a key, mouse or text event since the last frame drawn
madefile_t madetimeline; // the timeline.txt Ctrl+S made, saved over again
bool exposed = false; // the window's picture must be drawn again (shown, uncovered, resized)

void onrefresh(GLFWwindow*) {
    exposed = true;
}

// Any mouse or text event (and any key, onkey): the next frame is drawn, paused too, so the
// panel takes it at once.
void onbutton(GLFWwindow*, int, int, int) {
    inputcame = true;
}
void onmove(GLFWwindow*, double, double) {
    inputcame = true;
}
void onenter(GLFWwindow*, int) {
    inputcame = true;
}
void onchar(GLFWwindow*, unsigned) {
    inputcame = true;
}

bool repeats(int key) {
    return key == GLFW_KEY_UP || key == GLFW_KEY_DOWN || key == GLFW_KEY_LEFT ||
           key == GLFW_KEY_RIGHT || key == GLFW_KEY_COMMA || key == GLFW_KEY_PERIOD ||
           key == GLFW_KEY_PAGE_UP || key == GLFW_KEY_PAGE_DOWN;
}

panel_t panel;

void onkey(GLFWwindow*, int key, int, int action, int mods) {
    if (action != GLFW_PRESS && !(action == GLFW_REPEAT && repeats(key))) return;
    inputcame = true;
    if (panel_wantskeys(panel)) return; // typed into the panel
    bool shift = mods & GLFW_MOD_SHIFT, control = mods & GLFW_MOD_CONTROL;
    double move = shift ? bigseekstep : seekstep;
    keys.any = true;
    switch (key) {
    case GLFW_KEY_SPACE:
        seek.paused = !seek.paused;
        break;
    case GLFW_KEY_R:
        (control ? keys.record : keys.reset) = true;
        break;
    case GLFW_KEY_Z:
        if (control) (shift ? keys.redo : keys.undo) = true;
        break;
    case GLFW_KEY_DELETE:
        keys.erase = true;
        break;
    case GLFW_KEY_O:
        keys.overlay = true;
        break;
    case GLFW_KEY_UP:
        keys.todnak += todnakstep;
        break;
    case GLFW_KEY_DOWN:
        keys.todnak -= todnakstep;
        break;
    case GLFW_KEY_LEFT:
        if (control)
            --keys.beats;
        else
            keys.seek -= move;
        break;
    case GLFW_KEY_RIGHT:
        if (control)
            ++keys.beats;
        else
            keys.seek += move;
        break;
    case GLFW_KEY_COMMA:
        --(control ? keys.markers : keys.frames);
        break;
    case GLFW_KEY_PERIOD:
        ++(control ? keys.markers : keys.frames);
        break;
    case GLFW_KEY_PAGE_UP:
        --keys.bars;
        break;
    case GLFW_KEY_PAGE_DOWN:
        ++keys.bars;
        break;
    case GLFW_KEY_MINUS: // over the strip, "=" and "-" zoom it
        if (!panel_overstrip(panel)) --keys.speed;
        break;
    case GLFW_KEY_EQUAL:
        if (!panel_overstrip(panel)) ++keys.speed;
        break;
    case GLFW_KEY_M:
        keys.marker = true;
        break;
    case GLFW_KEY_E:
        keys.render = true;
        break;
    case GLFW_KEY_HOME:
        keys.home = true;
        break;
    case GLFW_KEY_LEFT_BRACKET:
        keys.loopa = true;
        break;
    case GLFW_KEY_RIGHT_BRACKET:
        keys.loopb = true;
        break;
    case GLFW_KEY_D:
        keys.debug = true;
        break;
    case GLFW_KEY_S:
        (control ? keys.keep : keys.save) = true;
        break;
    case GLFW_KEY_F12:
        keys.save = true;
        break;
    case GLFW_KEY_F11:
        keys.fullscreen = true;
        break;
    case GLFW_KEY_F5:
        keys.reload = true;
        break;
    case GLFW_KEY_Q:
    case GLFW_KEY_ESCAPE:
        keys.quit = true;
        break;
    case GLFW_KEY_F1:
        keys.panel = true;
        break;
    default:
        break;
    }
}

// The window's clock (playclock_t) at the wall time now.
double clocktime(const playclock_t& c) {
    return playclock_time(c, now());
}

void clockset(playclock_t& c, double time) {
    playclock_set(c, time, now());
}

void clockpause(playclock_t& c, bool paused) {
    playclock_pause(c, paused, now());
}

// A section played over and over: from `a` to `b`, when both are set and a < b.
struct loop_t {
    double a = -1, b = -1; // -1: not set
};

bool looping(const loop_t& l) {
    return l.a >= 0 && l.b >= 0 && l.a < l.b;
}

// Moves the clock as the keys ask, and back to the loop's start at its end; it stands still
// while paused or while a seek is under way (playseek_holds). Returns the time the frame shows,
// read once, so that its step and the title agree. The music's end pauses it.
double steerclock(playclock_t& c, loop_t& loop, double start) {
    if (c.audio && audio_stopatend(*c.audio)) seek.paused = keys.any = true; // the music ended
    clockpause(c, playseek_holds(seek));
    if (keys.home) clockset(c, start);
    if (keys.seek != 0) clockset(c, clocktime(c) + keys.seek);
    if (keys.loopa) loop.a = loop.a >= 0 ? -1 : clocktime(c);
    if (keys.loopb) loop.b = loop.b >= 0 ? -1 : clocktime(c);
    if (c.audio) audio_loop(*c.audio, loop.a, loop.b); // the music loops to the sample
    keys.home = keys.loopa = keys.loopb = false;
    keys.seek = 0;
    double time = clocktime(c);
    if (!looping(loop) || time < loop.b) return time;
    clockset(c, loop.a);
    return loop.a;
}

// Whether a key may change `key`: not when the timeline drives it (its keys from --params, the
// editor, or recorded in the window), which one line says, and how it changes then.
bool steerable(const effect_t& e, const char* key) {
    if (!effect_keyed(e, key)) return true;
    fprintf(stderr, "fxhost: %s is driven by the timeline; key ignored (Ctrl+R records keys)\n",
            key);
    return false;
}

// The value of `key` in step `step`: a value held from the panel, the timeline's, else the
// base's.
int shownvalue(const effect_t& e, const char* key, int64_t step) {
    float value = effect_value(e, key, step);
    return std::isnan(value) ? 0 : static_cast<int>(std::clamp(value, -2e9f, 2e9f));
}

// Recording: the keys write keys of their tracks at step `at` (the one shown): O the overlay
// switched, Up and Down do.todnak moved, R a once reset. True when one did.
bool recordkeys(effect_t& e, int64_t at) {
    bool changed = keys.overlay || keys.todnak || keys.reset;
    if (keys.overlay)
        panel_recordkey(panel, e, showdiskey, shownvalue(e, showdiskey, at) ? 0 : 1, interp_t::step,
                        at);
    if (keys.todnak)
        panel_recordkey(panel, e, todnakkey,
                        static_cast<float>(std::clamp<int64_t>(
                            int64_t{shownvalue(e, todnakkey, at)} + keys.todnak,
                            hostparam(todnakkey)->low, hostparam(todnakkey)->high)),
                        interp_t::step, at);
    if (keys.reset) panel_recordkey(panel, e, resetkey, 1, interp_t::once, at);
    keys.overlay = keys.reset = false;
    keys.todnak = 0;
    return changed;
}

// The keys that edit the timeline: recording on and off, undo, redo, the selected key removed.
// True when the timeline changed.
bool edittimeline(effect_t& e) {
    if (keys.record) panel.recording = !panel.recording;
    bool changed = (keys.undo && edit_undo(e, panel.edits)) ||
                   (keys.redo && edit_redo(e, panel.edits)) ||
                   (keys.erase && panel_deletekey(panel, e));
    keys.record = keys.undo = keys.redo = keys.erase = false;
    return changed;
}

// Ctrl+S: the timeline written back where --params read it, in its own form; without --params
// into "timeline.txt" in the working folder, made new (never over a file there, but the one this
// window made), whole or not at all. One line says where, or why not.
void savetimeline(const effect_t& e, const playjob_t& job) {
    std::string error;
    if (!job.params.path.empty()) {
        if (!timeline_save(job.params, e.timeline, error))
            return (void)fprintf(stderr, "fxhost: not saved: %s\n", error.c_str());
        fprintf(stderr, "fxhost: saved the timeline to %s\n",
                terminalsafe(job.params.path).c_str());
        std::string unsaved = timeline_unsaved(job.params, e.timeline);
        if (!unsaved.empty()) fprintf(stderr, "fxhost: %s\n", unsaved.c_str());
        edit_saved(panel.edits);
        return;
    }
    if (!play_savenew(newtimeline, timeline_text(e.timeline), madetimeline, error))
        return (void)fprintf(stderr, "fxhost: not saved: %s: %s\n", newtimeline, error.c_str());
    fprintf(stderr, "fxhost: saved the timeline to %s\n", newtimeline);
    edit_saved(panel.edits);
}

// Applies the keys that change parameters from step `at` (the one shown) on, as keys of the
// timeline while recording; true when one did.
bool steer(effect_t& e, int64_t at) {
    if (keys.debug) config::debug = !config::debug;
    keys.debug = false;
    if (panel.recording) return recordkeys(e, at);
    bool changed = false;
    if (keys.overlay && steerable(e, showdiskey)) {
        e.base.set(showdiskey, e.base.get(showdiskey) ? 0 : 1);
        changed = true;
    }
    if (keys.todnak && steerable(e, todnakkey)) {
        e.base.set(todnakkey, static_cast<int>(std::clamp<int64_t>(
                                  int64_t{e.base.get(todnakkey)} + keys.todnak,
                                  hostparam(todnakkey)->low, hostparam(todnakkey)->high)));
        changed = true;
    }
    if (changed) effect_invalidate(e, step_time(at, e.rate));
    if (keys.reset && steerable(e, resetkey)) {
        effect_override(e, resetkey, 1, at);
        changed = true;
    }
    keys.overlay = keys.reset = false;
    keys.todnak = 0;
    return changed;
}

// Saves the output target, which shows effect time `time`, as a picture in `dir` under a name
// of its own.
void savepicture(const std::string& dir, double time, const std::string& named) {
    std::vector<unsigned char> rgba;
    ivec2 size;
    if (!readtarget(outputtarget, rgba, size)) return;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    std::string error;
    std::string path = named.empty()                      ? play_shotfile(dir, wall, error, time)
                       : play_shotnew(named, error) ? named
                                                    : "";
    if (!path.empty() && png_write(path.c_str(), rgba.data(), size, error)) {
        fprintf(stderr, "fxhost: saved %s\n", terminalsafe(path).c_str());
        return;
    }
    if (!path.empty()) unlink(path.c_str()); // the empty file that held the name
    fprintf(stderr, "fxhost: %s\n", error.c_str());
}

// The title while a seek takes several frames: where it goes, and where it is.
std::string seektitle(const effect_t& e, double time) {
    return "fxhost - " + play_seektext(time, step_time(e.steps, e.rate));
}

// The clock's speed for the title, after the loop: nothing at 1x.
std::string speedtext(double speed) {
    if (speed == 1) return "";
    char text[32];
    snprintf(text, sizeof text, " - speed %gx", speed);
    return text;
}

// The title: time, step, loop, speed, shown frames and steps a second, the values the keys
// change and which of them the timeline drives, and the edits not saved.
std::string titletext(const effect_t& e, double time, int64_t step, const loop_t& loop, double fps,
                      double stepspersecond, bool paused, double clockspeed) {
    std::string section = "loop off";
    if (loop.a >= 0 || loop.b >= 0)
        section = "loop " + (loop.a >= 0 ? timetext(loop.a) : std::string("-")) + " to " +
                  (loop.b >= 0 ? timetext(loop.b) : std::string("-")) +
                  (looping(loop) ? "" : " (off)");
    section += speedtext(clockspeed);
    char title[300];
    snprintf(title, sizeof title,
             "fxhost - %s step %lld%s - %s - %.1f fps, %.1f steps/s - showdis %d - do.todnak %d - "
             "debug %s",
             timetext(time).c_str(), static_cast<long long>(step), paused ? " (paused)" : "",
             section.c_str(), fps, stepspersecond, shownvalue(e, showdiskey, step),
             shownvalue(e, todnakkey, step), config::debug ? "on" : "off");
    return title + std::string(panel.recording ? " - recording" : "") + play_keyed(e) +
           play_marks(edit_unsaved(panel.edits), play_asking(quitask, now()));
}

// Where the window stood and how large it was before it went fullscreen.
struct windowed_t {
    ivec2 pos{0};
    ivec2 size{0};
};

// Fullscreen on the primary monitor, or back to the place and size the window had before.
void togglefullscreen(GLFWwindow* window, windowed_t& windowed) {
    GLFWmonitor* monitor = glfwGetWindowMonitor(window);
    if (monitor) {
        glfwSetWindowMonitor(window, nullptr, windowed.pos.x, windowed.pos.y, windowed.size.x,
                             windowed.size.y, GLFW_DONT_CARE);
        return;
    }
    monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) return;
    glfwGetWindowPos(window, &windowed.pos.x, &windowed.pos.y);
    glfwGetWindowSize(window, &windowed.size.x, &windowed.size.y);
    glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
}

std::string glfwerror; // what GLFW said last

// Closes the window, when there is one, and GLFW, with the GL driver kept loaded.
void closewindow(GLFWwindow* window) {
    gl_keepdriver();
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
}

void onglfwerror(int, const char* description) {
    glfwerror = description;
}

GLFWwindow* openwindow(ivec2 size, std::string& error) {
    glfwSetErrorCallback(onglfwerror);
    if (!glfwInit()) {
        error = "cannot open a window: no display (" + glfwerror +
                "; is DISPLAY set?); fxhost render needs none";
        return nullptr;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE);
    GLFWwindow* window = glfwCreateWindow(size.x, size.y, "fxhost", nullptr, nullptr);
    if (!window) {
        error = "cannot open a window with an OpenGL 4.3 compatibility profile context";
        closewindow(nullptr);
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    if (glew != GLEW_OK) {
        error = std::string("glewInit failed: ") +
                reinterpret_cast<const char*>(glewGetErrorString(glew));
        closewindow(window);
        return nullptr;
    }
    glfwSetKeyCallback(window, onkey);
    glfwSetWindowRefreshCallback(window, onrefresh);
    glfwSetMouseButtonCallback(window, onbutton);
    glfwSetCursorPosCallback(window, onmove);
    glfwSetCursorEnterCallback(window, onenter);
    glfwSetScrollCallback(window, onmove);
    glfwSetCharCallback(window, onchar);
    return window;
}

// Waits for the next event, running at most `untilnext` seconds (when the next step is due);
// `still` (paused, nothing to do), only for events, or for the next look at the module file
// with --watch or at the editor with --sync.
void events(bool still, double untilnext, bool watch, bool sync) {
    double wait = still ? -1 : std::max(0.0, untilnext);
    if (watch && (wait < 0 || wait > watchinterval)) wait = watchinterval;
    if (sync && (wait < 0 || wait > syncinterval)) wait = syncinterval;
    if (wait < 0)
        glfwWaitEvents();
    else if (wait > 0)
        glfwWaitEventsTimeout(wait);
    else
        glfwPollEvents();
}

// Reads the --params timeline again when its files changed; a bad one is reported (and kept in
// `kept` until a read is good) and the timeline before stays. True when it changed.
bool rereadtimeline(timelinewatch_t& watch, effect_t& e, std::string& kept) {
    std::string error;
    timeline_t before = e.timeline;
    reread_t reread = timeline_reread(watch, e.timeline, error);
    if (reread == reread_t::reloaded) {
        kept.clear();
        fprintf(stderr, "fxhost: read %s again\n", terminalsafe(watch.source.path).c_str());
        effect_invalidate(e, timeline_firstchange(before, e.timeline));
    } else if (reread == reread_t::failed) {
        kept = error + "; keeping the timeline before";
        fprintf(stderr, "fxhost: %s\n", kept.c_str());
    }
    return reread == reread_t::reloaded;
}

double rowspersecond(const playjob_t& job) {
    return job.bpm / 60.0 * job.rowsperbeat;
}

// The tracks asked of the editor: the keys named for it, then those of the timeline.
std::vector<std::string> synckeys(const playjob_t& job, const timeline_t& timeline) {
    std::vector<std::string> keys = job.synckeys;
    for (const track_t& t : timeline.tracks)
        if (std::find(keys.begin(), keys.end(), t.key) == keys.end()) keys.push_back(t.key);
    return keys;
}

// What the editor said since the last frame: its keys are in the timeline already, and drop
// the checkpoints after their time; its row moves the clock (and is not sent back) and its
// pause pauses. True when its keys changed.
bool steersync(syncclient_t& sync, effect_t& e, const playjob_t& job, playclock_t& c) {
    syncevents_t said = sync_poll(sync, e.timeline);
    if (said.paused >= 0) seek.paused = said.paused == 1;
    if (said.row >= 0) {
        clockset(c, said.row / rowspersecond(job));
        sync.sentrow = said.row;
    }
    effect_invalidate(e, said.since);
    keys.any = keys.any || said.changed || said.paused >= 0 || said.row >= 0;
    if (!said.save) return said.changed;
    std::string error;
    if (sync_save(sync, e.timeline, job.syncbase, job.bpm, job.rowsperbeat, error))
        fprintf(stderr, "fxhost: sync: saved the tracks as %s_*.track\n",
                terminalsafe(job.syncbase).c_str());
    else
        fprintf(stderr, "fxhost: sync: %s\n", error.c_str());
    return said.changed;
}

// What the window's error area lists: the programs that do not build, and a reload refused.
std::vector<std::string> windowerrors(const std::string& reloaderror) {
    std::vector<std::string> errors = shader_errors();
    if (!reloaderror.empty()) errors.push_back(reloaderror);
    return errors;
}

// The window as it plays: what its frames read and change besides the effect, the keys and the
// seek.
struct playing_t {
    GLFWwindow* window = nullptr;
    playclock_t clock;
    loop_t loop;
    syncclient_t* sync = nullptr; // the editor followed; null: none
    bool shading = false;         // the --shaders files are followed
    filewatch_t modulewatch;
    timelinewatch_t params;
    double lastwatch = 0, lasttitle = 0;
    int64_t shownframes = 0, titleframes = 0, titlesteps = 0;
    bool checked = false;    // the given keys, against those the first step read
    bool again = false;      // the panel asked for something: the next frame at once, paused too
    bool asking = false;     // the quit question in the title, to be taken away when it lapses
    seekbar_t seekbar;       // the bar of a seek under way
    std::string timelineerror; // why --watch could not read the timeline again, until it can
    windowed_t windowed;     // the window's place and size while it is fullscreen
    std::string title;       // its title, which the panel shows too
    std::string reloaderror; // why the last reload was refused, until one is taken
    storage_t startbase;     // the parameters at the start: the render command line sets those
                             // changed since
    // the far seek's target --states was looked in for last
    int64_t statestried = -1;
    playcommands_t commands; // of --commands and --osc
    std::string shotpath;    // where the picture a shot command asked for goes; "": as S's
};

// The music of --audio: its row in the panel (its waveform drawn once made, its length the
// strip's take) and, when a device plays it, its playback position as the clock.
void startmusic(playing_t& p, const soundtrack_t& track, audioclock_t& audio, peakmaker_t& peaks) {
    peaks_start(peaks, track, [] { glfwPostEmptyEvent(); });
    panel.music = &peaks;
    panel.musiclength = static_cast<double>(track.samples.size() / 2) / soundtrack_rate;
    std::string error;
    if (audio_open(audio, track, error))
        p.clock.audio = &audio;
    else
        fprintf(stderr, "fxhost: no audio device (%s): playing on the wall clock, silent\n",
                error.c_str());
}

// The wait for events ends `lapse` seconds from now at the latest.
void wakeby(double lapse, bool& still, double& untilnext) {
    untilnext = still ? lapse : std::min(untilnext, lapse);
    still = false;
}

// Waits for an event, or for the step the clock reaches next (at its speed); not at all while
// a seek is under way (`underway`) or the panel asked for a frame.
void waitframe(playing_t& p, const effect_t& e, const playjob_t& job, bool underway) {
    double untilnext =
        underway ? 0 : (step_time(seek.shown + 1, e.rate) - clocktime(p.clock)) / p.clock.speed;
    bool still = playseek_idle(seek) && !p.again && !panel_busy(panel);
    if (p.asking) // woken when the quit question lapses, to take it from the title
        wakeby(quitask.asked + play_quitagain - now(), still, untilnext);
    double wait = play_commandswait(p.commands, now()); // and when a command's wait ends
    if (wait >= 0) wakeby(wait, still, untilnext);
    events(still, untilnext, job.watch || p.shading, p.sync != nullptr);
    p.again = false;
}

// What the keys and the editor change, from step `at` on: parameters, the timeline (saved with
// Ctrl+S), the clock (the editor's row); the panel and fullscreen switched. True when the
// parameters changed.
bool steerframe(playing_t& p, effect_t& e, const playjob_t& job, int64_t at) {
    bool changed = steer(e, at);
    changed = edittimeline(e) || changed;
    if (keys.keep) savetimeline(e, job);
    keys.keep = false;
    if (p.sync) changed = steersync(*p.sync, e, job, p.clock) || changed;
    return changed;
}

// The music's analysis made by its thread, taken once: the strip's ticks, and what keys that
// follow the music read from then on. True when the timeline follows it: its values changed.
bool analysisframe(effect_t& e, analysismaker_t& analysing) {
    analysis_t made;
    if (!analysis_take(analysing, made)) return false;
    e.music = std::make_shared<const analysis_t>(std::move(made));
    panel.analysis = e.music.get();
    if (!timeline_mapped(e.timeline)) return false;
    effect_invalidate(e, 0);
    return true;
}

// Q, Esc or the window closed: with unsaved edits the first asks (a line on stderr, in the title
// and so in the panel), and only another within play_quitagain seconds ends the run; the title
// again without the question once it lapses.
void askquit(playing_t& p) {
    bool closing = glfwWindowShouldClose(p.window);
    glfwSetWindowShouldClose(p.window, GLFW_FALSE);
    if (keys.quit || closing) keys.quit = play_quits(quitask, edit_unsaved(panel.edits), now());
    bool asking = play_asking(quitask, now());
    if (asking && !p.asking) fprintf(stderr, "fxhost: %s\n", play_quitquestion);
    keys.any = keys.any || asking != p.asking;
    p.asking = asking;
}

// The commands of --commands and --osc this frame takes (play_commands), done as their keys
// do; true when a parameter changed.
bool commandframe(playing_t& p, effect_t& e, int64_t at) {
    commandasks_t asked =
        play_commands(p.commands, panel, e, at, !playseek_seeking(seek) && !keys.save, now());
    if (asked.seek >= 0) clockset(p.clock, asked.seek);
    if (asked.paused >= 0) seek.paused = asked.paused == 1;
    if (asked.shot) p.shotpath = asked.shotpath;
    keys.save = keys.save || asked.shot;
    keys.quit = keys.quit || asked.quit;
    p.again = p.again || asked.again;
    keys.any = keys.any || asked.again;
    return asked.changed;
}

// F1 and F11: the panel off or on, the window fullscreen or back.
void windowkeys(playing_t& p) {
    if (keys.panel) panel.shown = !panel.shown;
    keys.panel = false;
    if (keys.fullscreen) togglefullscreen(p.window, p.windowed);
    keys.fullscreen = false;
}

// F5, and with --watch or --shaders the files looked at: the module reloaded, the timeline read
// again, the shader files rebuilt (`changed` set when they change the picture). Returns the exit
// code of a reload that left no module, else 0.
int reloadframe(playing_t& p, effect_t& e, const playjob_t& job, bool& changed) {
    bool reload = keys.reload;
    keys.reload = false;
    if ((job.watch || p.shading) && now() - p.lastwatch > watchinterval) {
        p.lastwatch = now();
        if (job.watch && file_settled(p.modulewatch, e.path)) reload = true;
        if (job.watch && !p.params.source.path.empty() &&
            rereadtimeline(p.params, e, p.timelineerror))
            changed = true;
        if (shaderfiles_poll()) changed = true; // paused, the step shown is drawn again
    }
    if (!reload) return 0;
    std::string error;
    p.reloaderror = effect_reload(e, error) ? "" : error;
    if (p.reloaderror.empty())
        fprintf(stderr, "fxhost: reloaded %s\n", terminalsafe(e.path).c_str());
    else if (e.module.handle)
        fprintf(stderr, "fxhost: %s\n", error.c_str());
    else
        return fail(exit_failed, error);
    playseek_redraw(seek);
    return 0;
}

// The step at the clock's time `time`, from the nearest checkpoint or the step shown, a slice
// of the fast-forward a frame; none when the window shows it already (`fresh` false). Returns
// the exit code of a seek that failed, or of --strict after the first step, else 0.
int seekframe(playing_t& p, effect_t& e, const playjob_t& job, double time, bool& fresh) {
    playseek_aim(seek, step_at(time, e.rate));
    fresh = playseek_seeking(seek);
    if (!fresh) return 0;
    frametimes_t times;
    std::string error;
    // a fast-forward of more than `longseek` goes in slices, the clock held; a shorter one, as
    // the clock runs on, in one go, so the effect keeps real time
    bool far = effect_fastforwards(e, seek.target) > step_at(longseek, e.rate);
    double deadline = far ? now() + seekslice : std::numeric_limits<double>::infinity();
    seek_t sought = effect_seekuntil(e, seek.target, deadline, &times, error);
    if (sought == seek_t::failed) return fail(exit_failed, error);
    playseek_went(seek, sought);
    p.titlesteps += times.steps;
    if (sought != seek_t::shown) return 0;
    if (!p.checked && reportunread(e.given, job.strict) != 0)
        return fail(exit_badinput, "--strict: stopped after the first step");
    p.checked = true;
    panel_record(panel, times);
    return 0;
}

// Whether the frame draws: not when paused and woken only to look at the editor (the window
// holds this picture and title already); `fresh` and `underway` as the frame's seek. While
// seeking it draws the picture before, with the seek's bar, the panel taking input meanwhile.
bool drawsframe(const playing_t& p, bool fresh, bool underway) {
    return !(p.sync && seek.paused && !fresh && !underway && !keys.any && !exposed && !inputcame &&
             !panel_busy(panel));
}

// The title (time as play_titletime says), step and rates, when due; true when it changed. It
// comes before the panel, which shows it too.
bool retitle(playing_t& p, const effect_t& e, double time, bool underway) {
    bool seeking = playseek_seeking(seek);
    ++p.titleframes;
    double elapsed = now() - p.lasttitle;
    if (!(elapsed > titleinterval || keys.any || seeking || underway)) return false;
    // paused, nothing runs: the rates of the last moments would say nothing
    double rate = seek.paused ? 0.0 : 1.0 / elapsed;
    double shown = play_titletime(time, seek.target, e.rate, playseek_holds(seek));
    p.title = seeking ? seektitle(e, shown)
                      : titletext(e, shown, seek.shown, p.loop, p.titleframes * rate,
                                  p.titlesteps * rate, seek.paused, p.clock.speed);
    if (elapsed > titleinterval) {
        p.lasttitle = now();
        p.titleframes = p.titlesteps = 0;
    }
    keys.any = false;
    return true;
}

// What the panel tells besides the title: a seek's bar, the editor's connection, a timeline
// that --watch could not read.
void tellview(playing_t& p, const effect_t& e, double time, panelview_t& view) {
    if (playseek_seeking(seek)) {
        view.seekshare = play_seekshare(p.seekbar, seek.target, e.steps);
        view.seektext = play_seektext(time, step_time(e.steps, e.rate));
    }
    if (!p.timelineerror.empty()) view.errors.push_back(p.timelineerror);
    if (p.sync) view.notes.push_back(panelnote_t{sync_state(*p.sync), !sync_connected(*p.sync)});
}

// Draws the frame: the output target over the window, a picture saved with S or F12 (once a
// seek has come), the panel over them (step `at` when none is shown yet), the title; returns
// what the panel asked for.
panelasks_t drawframe(playing_t& p, effect_t& e, const playjob_t& job, double time, int64_t at,
                      bool underway) {
    exposed = inputcame = false;
    bool retitled = retitle(p, e, time, underway);
    bool seeking = playseek_seeking(seek);
    int w = 0, h = 0;
    glfwGetFramebufferSize(p.window, &w, &h);
    showtarget(outputtarget, ivec2(w, h));
    if (keys.save && !seeking)
        savepicture(job.shots, step_time(seek.shown, e.rate), std::exchange(p.shotpath, ""));
    keys.save = keys.save && seeking; // saved once the seek has come
    panelview_t view;
    view.step = seek.shown < 0 ? at : seek.shown;
    view.title = p.title;
    view.loopa = p.loop.a;
    view.loopb = p.loop.b;
    view.beat = job.beat;
    view.errors = windowerrors(p.reloaderror);
    tellview(p, e, time, view);
    panelasks_t asked = panel_draw(panel, e, view);
    glfwSwapBuffers(p.window);
    if (retitled) glfwSetWindowTitle(p.window, p.title.c_str());
    if (!seeking) ++p.shownframes;
    return asked;
}

// What the panel asked for, which the next frame shows at once: the step shown again with a new
// value, a seek, a loop.
void panelasked(playing_t& p, const panelasks_t& asked) {
    if (asked.changed && seek.paused) playseek_redraw(seek);
    if (asked.seek >= 0) clockset(p.clock, asked.seek);
    if (asked.loopa >= 0) p.loop = loop_t{asked.loopa, asked.loopb};
    keys.render = keys.render || asked.render;
    p.again = p.again || asked.changed || asked.seek >= 0 || asked.loopa >= 0 || asked.render;
    keys.any = keys.any || p.again;
}

// ---- the transport: frame, beat, bar and marker steps, speeds, markers, the render command

// The step at the clock's time: the one the window shows, or goes to, keys of the same frame
// counted.
int64_t transportfrom(const playing_t& p, const effect_t& e) {
    return step_at(clocktime(p.clock), e.rate);
}

// The step `by` beats of `beat` seconds from `step`, one at a time.
int64_t beatsfrom(int64_t step, const effect_t& e, double beat, int by) {
    for (int i = 0; i < std::abs(by); ++i)
        step = playstep_beat(step, e.rate, beat, by);
    return step;
}

// The time `by` markers from step `step`'s, or that time where none is.
double markersfrom(int64_t step, const effect_t& e, int by) {
    double time = step_time(step, e.rate), margin = 0.5 / e.rate; // passes over the step shown
    for (int i = 0; i < std::abs(by); ++i) {
        int64_t m = by < 0 ? marker_before(e.timeline, time, margin)
                           : marker_after(e.timeline, time, margin);
        if (m >= 0) time = e.timeline.markers[m].time;
    }
    return time;
}

// `,` and `.` (paused first), Ctrl+Left and Ctrl+Right, PageUp and PageDown, Ctrl+, and Ctrl+.:
// the clock on the step a frame, a beat, a bar or a marker back or on lands on; `-` and `=`:
// the clock's speed. Beats and bars need --bpm, which one line says.
void transportkeys(playing_t& p, const effect_t& e, const playjob_t& job) {
    int64_t from = transportfrom(p, e);
    if (keys.frames) {
        seek.paused = true;
        clockset(p.clock, playclock_steptime(std::max<int64_t>(0, from + keys.frames), e.rate));
    }
    if ((keys.beats || keys.bars) && job.beat <= 0)
        fprintf(stderr, "fxhost: a seek by beats or bars needs --bpm\n");
    else if (keys.beats || keys.bars)
        clockset(p.clock,
                 playclock_steptime(
                     keys.beats ? beatsfrom(from, e, job.beat, keys.beats)
                                : beatsfrom(from, e, job.beat * job.params.beatsperbar, keys.bars),
                     e.rate));
    if (keys.markers) clockset(p.clock, markersfrom(from, e, keys.markers));
    if (keys.speed) playclock_speed(p.clock, playspeed_next(p.clock.speed, keys.speed), now());
    keys.frames = keys.beats = keys.bars = keys.markers = keys.speed = 0;
}

// M: a marker at the step shown, named in the panel's field, or "marker N" without the panel.
void dropmarker(const playing_t& p, effect_t& e) {
    bool dropped = keys.marker;
    keys.marker = false;
    if (!dropped) return;
    double time = step_time(transportfrom(p, e), e.rate);
    if (panel.window && panel.shown)
        panel.markerat = time;
    else
        edit_marker(e, panel.edits, time, panel_markername(e.timeline));
}

// The options that make the effect as the window has it now: those it started with, the
// parameters changed since as --set, the debug switch, and a timeline saved with Ctrl+S
// without --params.
std::vector<std::string> effectnow(const playing_t& p, const effect_t& e, const playjob_t& job) {
    std::vector<std::string> args = job.effectargs;
    std::vector<std::string> sets = playrender_sets(p.startbase, e.base);
    args.insert(args.end(), sets.begin(), sets.end());
    if (config::debug) args.push_back("--debug");
    if (job.params.path.empty() && (!e.timeline.tracks.empty() || !e.timeline.markers.empty())) {
        args.push_back("--params");
        args.push_back(std::filesystem::absolute(newtimeline).string());
    }
    return args;
}

// The loop, or the markers around the step shown: from and to (not included) in steps; false
// when there is neither.
bool renderspan(const playing_t& p, const effect_t& e, int64_t& from, int64_t& to) {
    double a = p.loop.a, b = p.loop.b;
    if (!looping(p.loop) &&
        !playrender_markers(e.timeline, step_time(transportfrom(p, e), e.rate), e.rate, a, b))
        return false;
    return playrender_span(a, b, e.rate, from, to);
}

// E and the panel's button: the render command line of the loop (or of the markers around the
// step shown) on stdout and the clipboard; what it cannot hold, or why there is none, on
// stderr.
void rendercommand(const playing_t& p, const effect_t& e, const playjob_t& job) {
    bool asked = keys.render;
    keys.render = false;
    if (!asked) return;
    int64_t from = 0, to = 0;
    if (!renderspan(p, e, from, to))
        return (void)fprintf(stderr, "fxhost: no span to render: set a loop ([ and ]) or "
                                     "markers around the step shown (M)\n");
    std::error_code ec;
    std::string line = playrender_line(std::filesystem::read_symlink(file_self, ec).string(),
                                       effectnow(p, e, job), from, to, e.rate);
    fprintf(stdout, "%s\n", line.c_str());
    fflush(stdout);
    glfwSetClipboardString(p.window, line.c_str());
    fprintf(stderr, "fxhost: the render command line of %s to %s is on the clipboard\n",
            timetext(step_time(from, e.rate)).c_str(), timetext(step_time(to, e.rate)).c_str());
    if (edit_unsaved(panel.edits))
        fprintf(stderr, "fxhost: the timeline has edits not saved: Ctrl+S saves them for it\n");
    if (!e.held.empty())
        fprintf(stderr, "fxhost: the values the panel holds are not in it: record them "
                        "(Ctrl+R) to render them\n");
}

// --states: the effect at the nearest state on disk for a far seek (playstates_use).
void usestates(playing_t& p, effect_t& e, const playjob_t& job, int64_t step) {
    if (!job.states.empty()) playstates_use(e, job.states, step, p.statestried);
}

// The transport's keys and the panel's render button: the clock moved and sped, a marker
// dropped, the render command line printed.
void transportframe(playing_t& p, effect_t& e, const playjob_t& job) {
    transportkeys(p, e, job);
    dropmarker(p, e);
    rendercommand(p, e, job);
}

// Reads --sync and --sync-keys; the export goes to the base --params names (tracker_base).
std::string syncjob(const common_t& c, const CLI::Option& given,
                    const std::vector<std::string>& address, playjob_t& job) {
    if (!given) return "";
    job.sync = address.empty() || address[0].empty()
                   ? std::string(sync_defaulthost) + ":" + std::to_string(sync_defaultport)
                   : address[0];
    if (job.synckeys.empty())
        job.synckeys.assign(std::begin(syncdefaultkeys), std::end(syncdefaultkeys));
    std::string error = options_beats(c);
    if (!error.empty()) return error;
    job.syncbase = tracker_base(c.params);
    job.bpm = c.bpm;
    job.rowsperbeat = c.rowsperbeat;
    return "";
}

// The options past the effect's, checked into `o.job` and the effect's checkpoints; an error
// message when they are bad.
std::string makejob(playoptions_t& o, effect_t& e) {
    const common_t& c = o.common;
    playjob_t& job = o.job;
    job.start = c.start;
    job.params = options_timeline(c);
    job.audio = c.audio;
    std::string error = options_beats(c); // the music's bar and beat lines
    if (!error.empty()) return error;
    error = o.loop.empty() ? "" : parseloop(o.loop, job.loopstart, job.loopend);
    if (!error.empty()) return error;
    job.strict = c.strict;
    job.beat = c.bpmgiven ? 60.0 / c.bpm : 0.0;
    if (!(o.checkpointevery > 0 && o.checkpointevery * e.rate < maxsteps)) {
        char range[96];
        snprintf(range, sizeof range, "must be above 0 seconds and below %g (at --rate %g)",
                 maxsteps / e.rate, e.rate);
        return std::string("--checkpoint-every: ") + range;
    }
    e.checkpoints.every = o.checkpointevery;
    if (!(job.uiscale >= minuiscale && job.uiscale <= maxuiscale))
        return "--ui-scale: expected 0.5 to 4";
    if (!(o.checkpointmib >= 0 && o.checkpointmib <= maxcheckpointmib))
        return "--checkpoint-memory: expected 0 to 1048576 MiB";
    e.checkpoints.budget = static_cast<size_t>(o.checkpointmib * mib);
    if (o.cmd->count("--frames") && job.frames <= 0)
        return "--frames: must be above 0, got " + std::to_string(job.frames);
    error = syncjob(c, *o.sync, o.syncaddress, job);
    if (!error.empty()) return error;
    std::error_code ec;
    if (!job.states.empty() && std::filesystem::exists(job.states, ec) &&
        !std::filesystem::is_directory(job.states, ec))
        return "--states " + quote(job.states) + ": it is there and not a folder";
    job.effectargs = playrender_effect(o, e);
    return options_memory(c, 1, job.memory);
}

} // namespace

std::string play_shotfile(const std::string& dir, const timespec& when, std::string& error,
                          double effecttime) {
    if (!file_makefolder(dir, error)) return "";
    tm local{};
    localtime_r(&when.tv_sec, &local);
    char stamp[32], millis[8];
    strftime(stamp, sizeof stamp, "fxhost-%Y%m%d-%H%M%S", &local);
    snprintf(millis, sizeof millis, ".%03ld", when.tv_nsec / 1000000 % 1000);
    char at[40] = "";
    if (effecttime >= 0) snprintf(at, sizeof at, "-t%07.2f", effecttime);
    std::string stem = (std::filesystem::path(dir) / stamp).string() + millis + at;
    for (int n = 1; n <= shotnames; ++n) {
        std::string path = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".png";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        if (errno != EEXIST) {
            error = terminalsafe(path) + ": cannot write: " + strerror(errno);
            return "";
        }
    }
    error =
        stem + ".png: cannot write: the names up to -" + std::to_string(shotnames) + " are taken";
    return "";
}

int play_run(effect_t& e, const playjob_t& job) {
    std::string error;
    soundtrack_t track;
    if (!job.audio.empty() && !soundtrack_read(job.audio, track, error))
        return fail(exit_badinput, error);
    console_t console;
    if (!job.commands.empty() && !console_open(console, job.commands, error))
        return fail(exit_badinput, error);
    midiinput_t midi;
    if (job.midi && !midi_begin(midi, job.midiport, job.midimap, error))
        return fail(exit_badinput, error);
    osc_t osc;
    if (!job.osc.empty() && !osc_open(osc, job.osc, error)) return fail(exit_badinput, error);
    syncclient_t sync;
    bool syncing = !job.sync.empty();
    if (syncing && !sync_open(sync, job.sync, synckeys(job, e.timeline), rowspersecond(job), error))
        return fail(exit_badinput, error);
    GLFWwindow* window = openwindow(e.size, error);
    if (!window) return fail(exit_nocontext, error);
    // the GL work within the budget: a saved shader is tried in another process first
    if (job.memory > 0 &&
        budget_keep(job.memory,
                    "fxhost: play went past its memory budget of " + budget_text(job.memory) +
                        " (--memory MiB sets it)",
                    "fxhost: play crashed", exit_failed))
        shaderfiles_trials(file_self, job.memory);
    if (!panel_open(panel, window, job.uiscale, error))
        fprintf(stderr, "fxhost: %s; playing without it\n", error.c_str());
    if (!effect_start(e, error)) {
        panel_close(panel);
        closewindow(window);
        return fail(exit_badinput, error);
    }
    std::string taken = shaderfiles_report();
    if (!taken.empty()) fprintf(stderr, "fxhost: %s\n", taken.c_str());
    keys = keys_t{};
    seek = playseek_t{};
    madetimeline = madefile_t{};
    quitask = quitask_t{};
    inputcame = false;
    playing_t p;
    p.window = window;
    p.startbase = e.base;
    if (!job.states.empty()) e.checkpoints.folder = job.states;
    p.sync = syncing ? &sync : nullptr;
    p.shading = !shaderfiles_folder().empty();
    audioclock_t audio;
    peakmaker_t peaks;
    // the strip's bars and beats with --bpm
    panel.bpm = job.params.bpmgiven ? job.params.bpm : 0;
    panel.beatsperbar = job.params.beatsperbar;
    if (!job.audio.empty()) startmusic(p, track, audio, peaks);
    analysismaker_t analysing; // the music's, for a timeline that does not follow it yet
    if (!job.audio.empty() && !e.music)
        analysis_start(analysing, track, e.rate, [] { glfwPostEmptyEvent(); });
    panel.analysis = e.music.get();
    p.loop = loop_t{job.loopstart, job.loopend};
    bool inloop = !looping(p.loop) || (job.start >= p.loop.a && job.start < p.loop.b);
    clockset(p.clock, inloop ? job.start : p.loop.a);
    clockpause(p.clock, true); // held until the first step is shown
    p.modulewatch = file_watch(e.path);
    p.params = timelinewatch_t{job.params, timeline_stamp(job.params.path)};
    p.lastwatch = p.lasttitle = now();
    auto wake = [] { glfwPostEmptyEvent(); }; // a command came: the window waits no more
    if (console.reader.fd >= 0) console_start(console, p.commands.queue, wake);
    if (osc.reader.fd >= 0) osc_start(osc, p.commands.queue, wake);
    panel.midi = midi.in ? &midi : nullptr;
    if (midi.in) midi_start(midi, p.commands.queue, wake);
    int code = 0; // a run that fails ends the loop with its code, closed as any other
    while (!keys.quit && !glfwWindowShouldClose(window) &&
           (job.frames < 0 || p.shownframes < job.frames)) {
        // events
        bool underway = playseek_seeking(seek); // a seek since a frame before
        waitframe(p, e, job, underway);
        // what changes the parameters does so from the step shown on; paused, it is shown anew
        int64_t at = seek.shown >= 0 ? seek.shown : e.steps;
        bool changed = steerframe(p, e, job, at);
        changed = analysisframe(e, analysing) || changed;
        askquit(p);
        changed = commandframe(p, e, at) || changed;
        transportframe(p, e, job);
        // the clock
        double time = steerclock(p.clock, p.loop, job.start);
        if (p.sync) sync_sendrow(sync, sync_rowat(time, rowspersecond(job)));
        windowkeys(p);
        code = reloadframe(p, e, job, changed);
        if (code != 0) break;
        if (changed && seek.paused) playseek_redraw(seek);
        // the seek
        bool fresh = false;
        usestates(p, e, job, step_at(time, e.rate));
        code = seekframe(p, e, job, time, fresh);
        if (code != 0) break;
        // the picture
        if (!drawsframe(p, fresh, underway)) continue;
        panelasks_t asked = drawframe(p, e, job, time, at, underway);
        if (osc.reader.fd >= 0 && !playseek_seeking(seek)) osc_tell(osc, time, seek.shown);
        // the panel's asks
        panelasked(p, asked);
    }
    console_stop(console);
    midi_close(midi);
    panel.midi = nullptr;
    osc_stop(osc);
    sync_close(sync);
    audio_close(audio);
    peaks_stop(peaks);
    effect_stop(e);
    panel_close(panel);
    closewindow(window);
    return code;
}

CLI::App* add_play(CLI::App& app, playoptions_t& o) {
    CLI::App* play = o.cmd = app.add_subcommand("play", "show the effect live in a window");
    options_add(play, o.common);
    play->add_option("--frames", o.job.frames, "stop after N frames")->transform(wholenumber);
    play->add_flag("--watch", o.job.watch,
                   "reload the module, and read --params again, when its files change");
    play->add_option(
        "--loop", o.loop,
        "play the section A:B (seconds) over and over, from A unless --start lies in it");
    play->add_option("--shots", o.job.shots,
                     "folder for pictures saved with S or F12, each named for the moment it "
                     "is saved and the effect time it shows "
                     "(fxhost-YYYYMMDD-HHMMSS.mmm-t0012.50.png), none over another")
        ->capture_default_str();
    o.sync = play->add_option("--sync", o.syncaddress,
                              "follow a sync editor at [HOST:]PORT (default 127.0.0.1:1338)")
                 ->expected(0, 1);
    o.checkpointevery = checkpoint_defaultevery;
    o.checkpointmib = double(checkpoint_defaultbudget) / mib;
    play->add_option("--checkpoint-every", o.checkpointevery,
                     "seconds of effect time between two checkpoints of the effect's state, "
                     "which a seek starts from")
        ->transform(realnumber)
        ->capture_default_str();
    play->add_option("--checkpoint-memory", o.checkpointmib,
                     "MiB the checkpoints may take; past it every other one goes")
        ->transform(realnumber)
        ->capture_default_str();
    play->add_option("--ui-scale", o.job.uiscale,
                     "the tweak panel's size, 0.5 to 4; it follows the window's height, "
                     "shrinking below 480 pixels (to 3/4) and growing above 720")
        ->transform(realnumber)
        ->capture_default_str();
    play->add_option("--states", o.job.states,
                     "a folder of the effect's states, as render's: a seek far from the "
                     "checkpoints starts from the nearest one, and one is written every " +
                         std::to_string(static_cast<int>(states_every)) +
                         " s of effect time (made when missing)");
    play->add_option("--commands", o.job.commands,
                     "commands read from FILE (- for standard input), one a line: set KEY "
                     "VALUE, seek SECONDS, play, pause, shot [PATH], wait SECONDS, quit");
    play->add_option("--midi", o.job.midiport,
                     "listen to a MIDI input port: its number or a part of its name (default "
                     "the first); list: list the ports")
        ->expected(0, 1);
    play->add_option("--midi-map", o.job.midimap,
                     "MIDI mappings, one a line: cc|note CHANNEL NUMBER KEY; learnt ones are "
                     "saved to it")
        ->needs("--midi");
    play->add_option("--osc", o.job.osc,
                     "take OSC messages at [HOST:]PORT (127.0.0.1 unless HOST; 0 a free "
                     "port): /fxhost/set KEY VALUE, /fxhost/seek SECONDS, /fxhost/play, "
                     "/fxhost/pause, /fxhost/shot [PATH], /fxhost/quit, /fxhost/subscribe PORT");
    play->add_option("--sync-keys", o.job.synckeys,
                     "the tracks asked of the editor, k1,k2 (default do.todnak,showdis,"
                     "partic.reset,effutime), and those of --params")
        ->delimiter(',');
    play->footer("Keys: Space pause, Left/Right seek -/+1 s (Shift: 10 s), Home back to --start, "
                 "[ and ] set the loop's start and end at the current time (again: clear), "
                 "R reset, O overlay, Up/Down do.todnak +/-10, D debug, S or F12 save a PNG, "
                 "F11 fullscreen, F5 reload, F1 the tweak panel off/on, Q or Esc quit (with unsaved "
                 "edits: again within 3 s); "
                 "Ctrl+R record keys, Ctrl+Z undo, Ctrl+Shift+Z redo, Delete the selected key, "
                 "Ctrl+S save the timeline; , and . a frame back and on, Ctrl+Left/Right a "
                 "beat and PageUp/PageDown a bar with --bpm, - and = the speed (0.25x to 2x), "
                 "M a marker, Ctrl+, and Ctrl+. to the marker before and after, E the render "
                 "command line of the loop.");
    return play;
}

int play_command(playoptions_t& o, const layout_t& own) {
    o.common.bpmgiven = o.cmd->count("--bpm") > 0;
    o.common.exportbase = static_cast<bool>(*o.sync);
    o.job.midi = o.cmd->count("--midi") > 0;
    if (o.job.midi && o.job.midiport == "list") return midi_list();
    effect_t effect;
    std::string error = options_effect(o.common, own, effect);
    if (error.empty()) error = makejob(o, effect);
    if (!error.empty()) return fail(exit_badinput, error);
    return play_run(effect, o.job);
}
