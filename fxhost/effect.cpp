// Driving the effect: the module loaded and set up, then frame after frame at fixed steps.
#include "fxhost/fxhost.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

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

// A copy of the module file under a fresh name, so that dlopen loads it anew even where the
// same path was loaded before.
std::string freshcopy(const std::string& path, std::string& error) {
    static int copies = 0;
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    std::string copy =
        (dir / ("fxhost-" + std::to_string(getpid()) + "-" + std::to_string(++copies) + ".so"))
            .string();
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) error = "cannot load module " + path + ": " + ec.message();
    return ec ? "" : copy;
}

// Loads a fresh copy of the module file; the copy stays on disk (in `e.loaded`) until the
// module is unloaded for good, so a failed reload can fall back to it.
bool loadfresh(effect_t& e, std::string& error) {
    std::string copy = freshcopy(e.path, error);
    if (copy.empty()) return false;
    if (!module_load(copy.c_str(), e.module, error)) {
        size_t at = error.find(copy);
        if (at != std::string::npos) error.replace(at, copy.size(), e.path);
        std::filesystem::remove(copy);
        return false;
    }
    e.loaded = copy;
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

void lifecycle(const effect_t& e, const char* what) {
    if (e.trace) fprintf(stderr, "fxhost: %s\n", what);
}

// `last`, then the module unloaded; its copy stays on disk.
void unloadmodule(effect_t& e) {
    e.module.last(nullptr);
    lifecycle(e, "last");
    module_unload(e.module);
    lifecycle(e, "unloaded the module");
}

// `first` on the module just loaded.
void startmodule(effect_t& e, const char* loaded) {
    lifecycle(e, loaded);
    e.module.first(nullptr);
    lifecycle(e, "first");
}

} // namespace

bool parsebackdrop(const std::string& text, glm::vec4& colour, std::string& image) {
    unsigned r = 0, g = 0, b = 0;
    char rest = 0;
    if (text.size() == 7 && sscanf(text.c_str(), "#%2x%2x%2x%c", &r, &g, &b, &rest) == 3) {
        colour = glm::vec4(r, g, b, 255.0f) / 255.0f;
        image.clear();
        return true;
    }
    float fr = 0, fg = 0, fb = 0;
    if (sscanf(text.c_str(), "%f,%f,%f%c", &fr, &fg, &fb, &rest) == 3) {
        colour = glm::vec4(fr, fg, fb, 1.0f);
        image.clear();
        return true;
    }
    image = text;
    return access(text.c_str(), R_OK) == 0;
}

bool effect_start(effect_t& e, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(e.path, ec)) {
        error = "cannot load module " + e.path + ": no such file";
        return false;
    }
    if (e.trace) host_ondestroy = tracedestroy;
    if (!loadfresh(e, error)) return false;
    if (!e.backdropimage.empty() && !backdropimage.name) {
        imageprogram.createshaders(nullptr, nullptr, imagefragment);
        backdropimage.gen_fromfile(e.backdropimage.c_str(), false);
        backdropimage.name = strdup(backdroptexture);
    }
    srand(e.seed);
    startmodule(e, "loaded the module");
    return true;
}

void effect_frame(effect_t& e, double time, double frameduration, frametimes_t* times) {
    globals.values = e.base.values;
    globals.set("effureso", vec2(e.size));
    globals.set("effutime", static_cast<float>(time));
    timeline_apply(e.timeline, time, frameduration, globals);
    for (const auto& kv : e.overrides.values)
        globals.values[kv.first] = kv.second;
    e.overrides.values.clear();

    double t0 = now();
    ++g_frame;
    declare_sequence(gr2, [&e] { recordbackdrop(e); });
    e.module.run(nullptr);
    rungraph(gr2);
    double t1 = now();
    int64_t drawn = 0;
    for (const op_t& op : gr.ops)
        if (op.kind == opkind_t::render) drawn += op.render[1];
    if (e.dumpframe == e.frames) fputs(dumpops(gr).c_str(), e.dumpto);
    playback(gr);
    ++e.frames;
    if (times) *times = frametimes_t{t1 - t0, now() - t1, drawn};
}

void effect_stop(effect_t& e) {
    unloadmodule(e);
    std::filesystem::remove(e.loaded);
    e.loaded.clear();
}

bool effect_reload(effect_t& e, std::string& error) {
    std::string previous = e.loaded;
    unloadmodule(e);
    bool fresh = loadfresh(e, error);
    if (!fresh && !module_load(previous.c_str(), e.module, error)) return false;
    if (fresh) std::filesystem::remove(previous);
    startmodule(e, fresh ? "loaded the module" : "loaded the previous module again");
    return fresh;
}

int fail(int code, const std::string& message) {
    fprintf(stderr, "fxhost: %s\n", message.c_str());
    return code;
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}
