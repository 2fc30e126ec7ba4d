// Driving the effect: the module loaded and set up, then step after step at a fixed rate, each
// played back or fast-forwarded.
#include "fxhost/effect/effect.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

// A frame time that is a step's time in exact arithmetic finds that step, whatever the
// rounding of start + frame / fps: a millionth of a step is far above the rounding and far
// below any real gap between frames.
constexpr double stepmargin = 1e-6;
constexpr double laststep = 9e18; // steps beyond any take, within int64_t
constexpr const char* backdroptexture = "fxhost.backdrop";
constexpr const char* backdropsampler = "u_image";
constexpr const char* imagefragment = R"(
in vec2 v_uv;
uniform sampler2D u_image;
layout(location = 0) out vec4 fragColor;
void main() { fragColor = vec4(texture(u_image, v_uv).rgb, 1.0); }
)";

// The host's picture behind the effect: a colour, or an image drawn over the whole target.
texture_t backdropimage;
shader_t imageprogram;

// The image replaces what was there: no blending, every channel written.
void opaque() {
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// The body of the host's node "sequence": the "backdrop" block.
void recordbackdrop(const effect_t& e) {
    if (!backdropimage.name) {
        record_backdrop(gr, e.size, e.backdropcolour);
        return;
    }
    backdropimage.update();
    gr.op_texsrc(&backdropimage);
    gr.op_return();
    gr.op_attachment(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GL_RGBA8);
    gr.op_target2(backdropname, e.size, 0);
    gr.op_func(opaque);
    gr.op_shader(&imageprogram);
    gr.op_tex(backdropsampler, backdroptexture);
    gr.op_blit();
    gr.op_return();
}

// Reads the module file `e.path` (input_read) and loads it as a new object; its bytes are kept
// in `e.loaded`, so that a restart loads them again and a failed reload can fall back to them.
bool loadfile(effect_t& e, std::string& error) {
    std::string image, why;
    if (!input_read(e.path, image, why, module_maxbytes)) {
        error = "cannot load module " + why;
        return false;
    }
    if (!module_loadimage(image, e.path, e.module, error)) return false;
    e.loaded = std::move(image);
    return true;
}

// With tracing on, the host's destructors that the module's unloading runs report themselves.
void tracedestroy(const char* kind, const void* object) {
    if (strcmp(kind, "shader_t") == 0)
        fprintf(stderr, "fxhost: destroyed shader_t of program %u\n",
                static_cast<const shader_t*>(object)->program);
    else
        fprintf(stderr, "fxhost: destroyed %s\n", kind);
}

bool holds(const heldvalue_t& h, double time) {
    return time >= h.from && time < h.until;
}

// The held values whose span holds `time`, set on top of what the store has.
void applyheld(const std::vector<heldvalue_t>& held, double time, storage_t& store) {
    for (const heldvalue_t& h : held)
        if (holds(h, time)) store.set(h.key.c_str(), h.value);
}

void lifecycle(const effect_t& e, const char* what) {
    if (e.trace) fprintf(stderr, "fxhost: %s\n", what);
}

// `last`, then the module unloaded; its bytes stay in `e.loaded`.
void unloadmodule(effect_t& e) {
    if (!e.module.last) return; // none loaded: a restart that did not load
    e.module.last(nullptr);
    lifecycle(e, "last");
    module_unload(e.module);
    lifecycle(e, "unloaded the module");
}

// `first` with `e.dataroot` as the working folder, and back to the one before at once; no
// change of folder when `e.dataroot` is empty. False, with `last` called, when either change
// fails.
bool firstindata(effect_t& e, std::string& error) {
    if (e.dataroot.empty()) {
        e.module.first(nullptr);
        return true;
    }
    int back = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (back < 0 || chdir(e.dataroot.c_str()) != 0) {
        error = "cannot enter the data folder " + quote(e.dataroot) + ": " + strerror(errno);
        if (back >= 0) close(back);
        return false;
    }
    e.module.first(nullptr);
    bool returned = fchdir(back) == 0;
    if (!returned) error = std::string("cannot go back to the working folder: ") + strerror(errno);
    close(back);
    if (!returned) e.module.last(nullptr);
    return returned;
}

// `first` on the module just loaded, from step 0: `rand` seeded, the frame counter at 0. False
// with the module unloaded when `first` could not run in the data root.
bool startmodule(effect_t& e, const char* loaded, std::string& error) {
    lifecycle(e, loaded);
    rand_seed(e.seed);
    g_frame = 0;
    e.steps = 0;
    e.checkpoints.stale = false;
    if (!firstindata(e, error)) {
        module_unload(e.module);
        return false;
    }
    lifecycle(e, "first");
    return true;
}

// Keeps a checkpoint of the effect as it stands when one is due (checkpoint_take), written to
// the states' folder too, when there is one, from step 1 on (the state before step 0 is the one
// a start makes) every states_every seconds, under the identity of the effect as it stands:
// its parameters may have changed since it started (a live edit), but not in the steps before.
void keepcheckpoint(effect_t& e) {
    checkpoint_t k;
    if (!checkpoint_take(e, k)) return;
    checkpoints_t& c = e.checkpoints;
    std::string error;
    bool due =
        k.step > 0 && k.step % std::max<int64_t>(1, std::llround(states_every * e.rate)) == 0;
    if (!c.folder.empty() && due && !states_write(c.folder, states_identity(e), k, error)) {
        fprintf(stderr, "fxhost: --states: %s; writing no more states\n", error.c_str());
        c.folder.clear();
    }
    checkpoints_add(c, std::move(k));
}

// Whether a seek to `step` starts from checkpoint `c` (which may be null): when `step` is
// behind, when the state is stale or when `c` is ahead of where the effect stands.
bool startsfrom(const effect_t& e, const checkpoint_t* c, int64_t step) {
    return c && (step < e.steps || e.checkpoints.stale || c->step > e.steps);
}

// Where the effect must stand to go on to `step`: at the newest checkpoint at or before it when
// the seek starts from it; restarted when `step` is behind and none will do. False when the
// restart fails.
bool startnear(effect_t& e, int64_t step, std::string& error) {
    const checkpoint_t* c = checkpoint_at(e.checkpoints, step);
    if (startsfrom(e, c, step) && checkpoint_restore(e, *c)) return true;
    return step >= e.steps || effect_restart(e, error);
}

} // namespace

bool parsebackdrop(const std::string& text, glm::vec4& colour, std::string& image) {
    std::errc read = parsecolour(text, colour);
    if (read == std::errc()) {
        image.clear();
        return true;
    }
    if (read == std::errc::result_out_of_range) return false;
    image = text;
    return input_readable(text);
}

bool effect_start(effect_t& e, std::string& error) {
    if (e.trace) host_ondestroy = tracedestroy;
    // the backdrop image before the module: one that cannot be drawn stops the run unstarted
    if (!e.backdropimage.empty() && !backdropimage.name) {
        if (!texture_load(backdropimage, e.backdropimage.c_str(), false, error)) {
            error = "--backdrop: " + error;
            return false;
        }
        imageprogram.createshaders(nullptr, nullptr, imagefragment);
        backdropimage.name = strdup(backdroptexture);
    }
    checkpoints_clear(e.checkpoints);
    return loadfile(e, error) && startmodule(e, "loaded the module", error);
}

bool effect_restart(effect_t& e, std::string& error) {
    unloadmodule(e);
    return module_loadimage(e.loaded, e.path, e.module, error) &&
           startmodule(e, "loaded the module again", error);
}

double step_time(int64_t step, double rate) {
    return static_cast<double>(step) / rate;
}

int64_t step_at(double time, double rate) {
    return static_cast<int64_t>(std::floor(time * rate + stepmargin));
}

void effect_step(effect_t& e, bool show, frametimes_t* times) {
    keepcheckpoint(e);
    double time = step_time(e.steps, e.rate);
    globals.values = e.base.values;
    globals.set("effureso", vec2(e.size));
    globals.set("effutime", static_cast<float>(time));
    timeline_apply(e.timeline, time, 1.0 / e.rate, globals, e.music.get());
    applyheld(e.held, time, globals);
    if (e.steps >= e.overridestep) {
        for (const auto& kv : e.overrides.values)
            globals.values[kv.first] = kv.second;
        e.overrides.values.clear();
    }

    double t0 = now();
    ++g_frame;
    declare_sequence(gr2, [&e] { recordbackdrop(e); });
    e.module.run(nullptr);
    rungraph(gr2);
    double t1 = now();
    int64_t drawn = 0;
    for (const op_t& op : gr.ops)
        if (op.kind == opkind_t::render) drawn += op.render[1];
    if (show && e.dumpstep == e.steps) fputs(dumpops(gr).c_str(), e.dumpto);
    if (show)
        playback(gr);
    else
        gr.ops.clear(); // fast-forward: the recording is dropped, nothing else differs
    ++e.steps;
    if (times) *times = frametimes_t{t1 - t0, now() - t1, drawn, 1};
}

seek_t effect_seekuntil(effect_t& e, int64_t step, double deadline, frametimes_t* times,
                        std::string& error) {
    if (!startnear(e, step, error)) return seek_t::failed;
    double skipped = 0; // seconds in the fast-forwarded steps
    int64_t from = e.steps;
    frametimes_t one;
    while (e.steps < step) {
        if (now() >= deadline) {
            if (times) *times = frametimes_t{skipped, 0, 0, e.steps - from};
            return seek_t::going;
        }
        effect_step(e, false, &one);
        skipped += one.module;
    }
    effect_step(e, true, &one);
    if (times) *times = frametimes_t{one.module + skipped, one.playback, one.drawn, e.steps - from};
    if (playback_failure().empty()) return seek_t::shown;
    error = "step " + std::to_string(e.steps - 1) + " at " + sizetext(e.size) + ": " +
            playback_failure();
    return seek_t::failed;
}

int64_t effect_fastforwards(const effect_t& e, int64_t step) {
    const checkpoint_t* c = checkpoint_at(e.checkpoints, step);
    if (startsfrom(e, c, step)) return step - c->step;
    return step - (step < e.steps ? 0 : e.steps);
}

bool effect_seek(effect_t& e, int64_t step, frametimes_t* times, std::string& error) {
    return effect_seekuntil(e, step, std::numeric_limits<double>::infinity(), times, error) ==
           seek_t::shown;
}

void effect_invalidate(effect_t& e, double time) {
    // the state before step k depends on the steps before k alone, all of them before `time`
    if (!(time * e.rate < laststep)) return; // no step is that late (or no time: nothing)
    int64_t first = time > 0 ? step_at(time, e.rate) : 0;
    checkpoints_dropafter(e.checkpoints, first);
    if (e.steps > first) e.checkpoints.stale = true;
}

void effect_override(effect_t& e, const char* key, float value, int64_t step) {
    e.overrides.set(key, value);
    e.overridestep = step;
    effect_invalidate(e, step_time(step, e.rate));
}

void effect_hold(effect_t& e, const std::string& key, float value, double time) {
    double until = std::numeric_limits<double>::infinity();
    for (const track_t& t : e.timeline.tracks)
        for (const keyframe_t& k : t.keys)
            if (t.key == key && k.time > time + stepmargin / e.rate)
                until = std::min(until, k.time);
    // the values held before for the key end where this one starts; those left with no span go
    for (heldvalue_t& h : e.held)
        if (h.key == key) h.until = std::min(h.until, time);
    e.held.erase(std::remove_if(e.held.begin(), e.held.end(),
                                [](const heldvalue_t& h) { return h.until <= h.from; }),
                 e.held.end());
    e.held.push_back(heldvalue_t{key, value, time, until});
    effect_invalidate(e, time);
}

float effect_value(const effect_t& e, const std::string& key, int64_t step) {
    double time = step_time(step, e.rate);
    for (const heldvalue_t& h : e.held)
        if (h.key == key && holds(h, time)) return h.value;
    float value = 0;
    for (const track_t& t : e.timeline.tracks)
        if (t.key == key && track_value(t, time, 1.0 / e.rate, value, e.music.get())) return value;
    return e.base.getf(key.c_str());
}

bool effect_keyed(const effect_t& e, const std::string& key) {
    return std::any_of(e.timeline.tracks.begin(), e.timeline.tracks.end(),
                       [&](const track_t& t) { return t.key == key && !t.keys.empty(); });
}

void effect_stop(effect_t& e) {
    unloadmodule(e);
    e.loaded.clear();
}

bool effect_reload(effect_t& e, std::string& error) {
    checkpoints_clear(e.checkpoints);
    std::string previous = std::move(e.loaded);
    unloadmodule(e);
    if (loadfile(e, error)) {
        // the new module replaces the running one only when its first frame builds every program
        int failures = shader_failures;
        if (!startmodule(e, "loaded the module", error)) return false;
        effect_step(e, false, nullptr);
        if (shader_failures == failures) return true;
        error = terminalsafe(e.path) +
                ": kept the running module: a shader program of the new one did not build";
        unloadmodule(e);
    } else {
        error += "; kept the running module";
    }
    checkpoints_clear(e.checkpoints); // the new module's, from its first step
    e.loaded = std::move(previous);
    if (module_loadimage(e.loaded, e.path, e.module, error))
        startmodule(e, "loaded the previous module again", error);
    return false;
}
