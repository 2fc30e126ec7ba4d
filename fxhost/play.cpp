// `fxhost play`: the effect live in a window, with keys to steer it and hot reload.
#include "fxhost/fxhost.h"
#include "fxhost/panel/panel.h"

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
    bool erase = false; // the strip's selected key removed (Delete)
    bool keep = false;  // the timeline saved (Ctrl+S)
    bool any = false;   // a key was pressed: the title shows its effect at once
};

keys_t keys;
playseek_t seek;      // the step shown, the clock's, and whether paused (Space)
bool exposed = false; // the window's picture must be drawn again (shown, uncovered, resized)

void onrefresh(GLFWwindow*) {
    exposed = true;
}

bool repeats(int key) {
    return key == GLFW_KEY_UP || key == GLFW_KEY_DOWN || key == GLFW_KEY_LEFT ||
           key == GLFW_KEY_RIGHT;
}

panel_t panel;

void onkey(GLFWwindow*, int key, int, int action, int mods) {
    if (action != GLFW_PRESS && !(action == GLFW_REPEAT && repeats(key))) return;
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
        keys.seek -= move;
        break;
    case GLFW_KEY_RIGHT:
        keys.seek += move;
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

// Effect time on the wall clock: `base` at wall time `wall`, standing still while paused; or
// the soundtrack's playback position, when one plays.
struct wallclock_t {
    double base = 0;
    double wall = 0;
    bool paused = false;
    audioclock_t* audio = nullptr;
};

double clocktime(const wallclock_t& c) {
    if (c.audio) return audio_time(*c.audio);
    return c.paused ? c.base : c.base + (now() - c.wall);
}

void clockset(wallclock_t& c, double time) {
    if (c.audio) return audio_set(*c.audio, time);
    c.base = std::max(0.0, time);
    c.wall = now();
}

void clockpause(wallclock_t& c, bool paused) {
    if (c.audio) return audio_pause(*c.audio, paused);
    if (paused == c.paused) return;
    clockset(c, clocktime(c));
    c.paused = paused;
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
double steerclock(wallclock_t& c, loop_t& loop, double start) {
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
// into "timeline.txt" in the working folder, made new (never over a file there), whole or not at
// all. One line says where, or why not.
void savetimeline(const effect_t& e, const playjob_t& job) {
    std::string error, temporary;
    if (!job.params.path.empty()) {
        if (!timeline_save(job.params, e.timeline, error))
            return (void)fprintf(stderr, "fxhost: not saved: %s\n", error.c_str());
        fprintf(stderr, "fxhost: saved the timeline to %s\n",
                terminalsafe(job.params.path).c_str());
        panel.edits.unsaved = false;
        return;
    }
    std::string text = timeline_text(e.timeline);
    int fd = file_temporary(newtimeline, temporary, error);
    bool written = fd >= 0 && file_writeall(fd, text.data(), text.size());
    if (fd >= 0 && (close(fd) != 0 || !written))
        error = std::string("cannot write: ") + strerror(errno);
    // link, unlike rename, never replaces a file that is there
    bool placed = written && error.empty() && link(temporary.c_str(), newtimeline) == 0;
    if (written && error.empty() && !placed)
        error = errno == EEXIST ? "a file of that name is there: save it with --params"
                                : std::string("cannot write: ") + strerror(errno);
    if (fd >= 0) file_discard(temporary);
    if (!placed)
        return (void)fprintf(stderr, "fxhost: not saved: %s: %s\n", newtimeline, error.c_str());
    fprintf(stderr, "fxhost: saved the timeline to %s\n", newtimeline);
    panel.edits.unsaved = false;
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
void savepicture(const std::string& dir, double time) {
    std::vector<unsigned char> rgba;
    ivec2 size;
    if (!readtarget(outputtarget, rgba, size)) return;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    std::string error;
    std::string path = play_shotfile(dir, wall, error, time);
    if (!path.empty() && png_write(path.c_str(), rgba.data(), size, error)) {
        fprintf(stderr, "fxhost: saved %s\n", terminalsafe(path).c_str());
        return;
    }
    if (!path.empty()) unlink(path.c_str()); // the empty file that held the name
    fprintf(stderr, "fxhost: %s\n", error.c_str());
}

// The shown values that the timeline drives, after "keyed: ", or nothing.
std::string keyedtext(const effect_t& e) {
    std::string text;
    for (const char* key : {showdiskey, todnakkey})
        if (effect_keyed(e, key)) text += (text.empty() ? " - keyed: " : ", ") + std::string(key);
    return text;
}

// The title while a seek takes several frames: where it goes, and where it is.
std::string seektitle(const effect_t& e, double time) {
    return "fxhost - seeking to " + timetext(time) + ", at " +
           timetext(step_time(e.steps, e.rate)) + " - Q quits";
}

// The title: time, step, loop, shown frames and steps a second, the values the keys change and
// which of them the timeline drives.
std::string titletext(const effect_t& e, double time, int64_t step, const loop_t& loop, double fps,
                      double stepspersecond, bool paused) {
    std::string section = "loop off";
    if (loop.a >= 0 || loop.b >= 0)
        section = "loop " + (loop.a >= 0 ? timetext(loop.a) : std::string("-")) + " to " +
                  (loop.b >= 0 ? timetext(loop.b) : std::string("-")) +
                  (looping(loop) ? "" : " (off)");
    char title[300];
    snprintf(title, sizeof title,
             "fxhost - %s step %lld%s - %s - %.1f fps, %.1f steps/s - showdis %d - do.todnak %d - "
             "debug %s",
             timetext(time).c_str(), static_cast<long long>(step), paused ? " (paused)" : "",
             section.c_str(), fps, stepspersecond, shownvalue(e, showdiskey, step),
             shownvalue(e, todnakkey, step), config::debug ? "on" : "off");
    return title + std::string(panel.recording ? " - recording" : "") + keyedtext(e);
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

// Reads the --params timeline again when its files changed; a bad one is reported and the
// timeline before stays. True when it changed.
bool rereadtimeline(timelinewatch_t& watch, effect_t& e) {
    std::string error;
    timeline_t before = e.timeline;
    reread_t reread = timeline_reread(watch, e.timeline, error);
    if (reread == reread_t::reloaded) {
        fprintf(stderr, "fxhost: read %s again\n", terminalsafe(watch.source.path).c_str());
        effect_invalidate(e, timeline_firstchange(before, e.timeline));
    } else if (reread == reread_t::failed) {
        fprintf(stderr, "fxhost: %s; keeping the timeline before\n", error.c_str());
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
bool steersync(syncclient_t& sync, effect_t& e, const playjob_t& job, wallclock_t& c) {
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
    bool shading = !shaderfiles_folder().empty(); // the --shaders files are followed
    std::string reloaderror; // why the last reload was refused, until one is taken
    keys = keys_t{};
    seek = playseek_t{};
    wallclock_t clock;
    audioclock_t audio;
    peakmaker_t peaks;
    // the strip's bars and beats with --bpm
    panel.bpm = job.params.bpmgiven ? job.params.bpm : 0;
    panel.beatsperbar = job.params.beatsperbar;
    if (!job.audio.empty()) {
        // the music's row of the panel: its waveform drawn once made, its beats with --bpm
        peaks_start(peaks, track, [] { glfwPostEmptyEvent(); });
        panel.music = &peaks;
        panel.musiclength = static_cast<double>(track.samples.size() / 2) / soundtrack_rate;
        if (audio_open(audio, track, error))
            clock.audio = &audio;
        else
            fprintf(stderr, "fxhost: no audio device (%s): playing on the wall clock, silent\n",
                    error.c_str());
    }
    loop_t loop{job.loopstart, job.loopend};
    bool inloop = !looping(loop) || (job.start >= loop.a && job.start < loop.b);
    clockset(clock, inloop ? job.start : loop.a);
    clockpause(clock, true); // held until the first step is shown
    filewatch_t modulewatch = file_watch(e.path);
    bool checked = false; // the given keys, against those the first step read
    timelinewatch_t params{job.params, timeline_stamp(job.params.path)};
    double lastwatch = now(), lasttitle = now();
    int64_t shownframes = 0, titleframes = 0, titlesteps = 0;
    bool again = false;  // the panel asked for something: the next frame at once, paused too
    windowed_t windowed; // the window's place and size while it is fullscreen
    std::string title;   // its title, which the panel shows too
    int code = 0;        // a run that fails ends the loop with its code, closed as any other
    while (!keys.quit && !glfwWindowShouldClose(window) &&
           (job.frames < 0 || shownframes < job.frames)) {
        bool underway = playseek_seeking(seek); // a seek since a frame before
        double untilnext = underway ? 0 : step_time(seek.shown + 1, e.rate) - clocktime(clock);
        bool still = playseek_idle(seek) && !again && !panel_busy(panel);
        events(still, untilnext, job.watch || shading, syncing);
        again = false;
        // what changes the parameters does so from the step shown on; paused, it is shown anew
        int64_t at = seek.shown >= 0 ? seek.shown : e.steps;
        bool changed = steer(e, at);
        changed = edittimeline(e) || changed;
        if (keys.keep) savetimeline(e, job);
        keys.keep = false;
        if (syncing) changed = steersync(sync, e, job, clock) || changed;
        double time = steerclock(clock, loop, job.start);
        if (syncing) sync_sendrow(sync, sync_rowat(time, rowspersecond(job)));
        if (keys.panel) panel.shown = !panel.shown;
        keys.panel = false;
        if (keys.fullscreen) togglefullscreen(window, windowed);
        keys.fullscreen = false;
        bool reload = keys.reload;
        keys.reload = false;
        if ((job.watch || shading) && now() - lastwatch > watchinterval) {
            lastwatch = now();
            if (job.watch && file_settled(modulewatch, e.path)) reload = true;
            if (job.watch && !params.source.path.empty() && rereadtimeline(params, e))
                changed = true;
            if (shaderfiles_poll()) changed = true; // paused, the step shown is drawn again
        }
        if (reload) {
            reloaderror = effect_reload(e, error) ? "" : error;
            if (reloaderror.empty())
                fprintf(stderr, "fxhost: reloaded %s\n", terminalsafe(e.path).c_str());
            else if (e.module.handle)
                fprintf(stderr, "fxhost: %s\n", error.c_str());
            else {
                code = fail(exit_failed, error);
                break;
            }
            playseek_redraw(seek);
        }
        if (changed && seek.paused) playseek_redraw(seek);
        // the step at the clock's time, from the nearest checkpoint or the step shown, a slice
        // of the fast-forward a frame; none when the window shows it already
        playseek_aim(seek, step_at(time, e.rate));
        bool fresh = playseek_seeking(seek);
        if (fresh) {
            frametimes_t times;
            // a fast-forward of more than `longseek` goes in slices, the clock held; a shorter
            // one, as the clock runs on, in one go, so the effect keeps real time
            bool far = effect_fastforwards(e, seek.target) > step_at(longseek, e.rate);
            double deadline = far ? now() + seekslice : std::numeric_limits<double>::infinity();
            seek_t sought = effect_seekuntil(e, seek.target, deadline, &times, error);
            if (sought == seek_t::failed) {
                code = fail(exit_failed, error);
                break;
            }
            playseek_went(seek, sought);
            titlesteps += times.steps;
            if (sought == seek_t::shown) {
                if (!checked && reportunread(e.given, job.strict) != 0) {
                    code = fail(exit_badinput, "--strict: stopped after the first step");
                    break;
                }
                checked = true;
                panel_record(panel, times);
            }
        }
        bool seeking = playseek_seeking(seek);
        // seeking, the window keeps the picture before and the title says where the seek is
        if (seeking && !exposed) {
            glfwSetWindowTitle(window, seektitle(e, time).c_str());
            continue;
        }
        // paused, woken only to look at the editor: the window holds this picture and title already
        if (syncing && seek.paused && !fresh && !underway && !keys.any && !exposed &&
            !panel_busy(panel))
            continue;
        exposed = false;
        // the title before the panel, which shows it too
        ++titleframes;
        double elapsed = now() - lasttitle;
        bool retitle = elapsed > titleinterval || keys.any || seeking || underway;
        if (retitle) {
            // paused, nothing runs: the rates of the last moments would say nothing
            double rate = seek.paused ? 0.0 : 1.0 / elapsed;
            title = seeking ? seektitle(e, time)
                            : titletext(e, time, seek.shown, loop, titleframes * rate,
                                        titlesteps * rate, seek.paused);
            if (elapsed > titleinterval) {
                lasttitle = now();
                titleframes = titlesteps = 0;
            }
            keys.any = false;
        }
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        showtarget(outputtarget, ivec2(w, h));
        if (keys.save && !seeking) savepicture(job.shots, step_time(seek.shown, e.rate));
        keys.save = keys.save && seeking; // saved once the seek has come
        panelasks_t asked = panel_draw(panel, e,
                                       panelview_t{seek.shown < 0 ? at : seek.shown, title, loop.a,
                                                   loop.b, job.beat, windowerrors(reloaderror)});
        glfwSwapBuffers(window);
        if (retitle) glfwSetWindowTitle(window, title.c_str());
        if (!seeking) ++shownframes;
        // what the panel asked for, which the next frame shows at once
        // the step shown again, with the new value
        if (asked.changed && seek.paused) playseek_redraw(seek);
        if (asked.seek >= 0) clockset(clock, asked.seek);
        if (asked.loopa >= 0) loop = loop_t{asked.loopa, asked.loopb};
        again = asked.changed || asked.seek >= 0 || asked.loopa >= 0;
        keys.any = keys.any || again;
    }
    sync_close(sync);
    audio_close(audio);
    peaks_stop(peaks);
    effect_stop(e);
    panel_close(panel);
    closewindow(window);
    return code;
}
