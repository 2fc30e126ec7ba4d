// fxhost: loads the effect module, drives it frame by frame and writes the frames to files.
#include "fxhost/fxhost.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr int exit_badinput = 2;
constexpr int exit_nocontext = 3;
constexpr int exit_failed = 1;
constexpr const char* outputtarget = "polys"; // the effect's finished picture
constexpr const char* modulefile = "libparticle.so";
const glm::vec4 backdropcolour(0.02f, 0.02f, 0.03f, 1.0f);

struct renderoptions_t {
    std::string module;
    int frames = 600;
    ivec2 size{1280, 720};
    double fps = 60.0;
    std::string out = "out";
};

// The module built next to this program.
std::string defaultmodule() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? modulefile : (self.parent_path() / modulefile).string();
}

int fail(int code, const std::string& message) {
    fprintf(stderr, "fxhost: %s\n", message.c_str());
    return code;
}

// Reads "WxH" with both sides positive.
std::string parsesize(const std::string& text, ivec2& size) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    if (sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || x != 'x' || w <= 0 || h <= 0)
        return "--size: expected WxH with both sides above 0, got \"" + text + "\"";
    size = ivec2(w, h);
    return "";
}

void setdefaults() {
    globals.set("partic.reset", 0);
    globals.set("showdis", 0);
    globals.set("do.todnak", 200);
}

// The picture a frame ends with: the effect's target, or the backdrop if the effect drew none.
bool readframe(std::vector<unsigned char>& rgba, ivec2& size) {
    return readtarget(outputtarget, rgba, size) || readtarget(backdropname, rgba, size);
}

int render(const renderoptions_t& o) {
    std::string error;
    module_t module;
    if (!module_load(o.module.c_str(), module, error)) return fail(exit_badinput, error);
    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);
    if (ec || access(o.out.c_str(), W_OK) != 0)
        return fail(exit_badinput, "--out: cannot write to " + o.out);
    if (!gl_open(error)) return fail(exit_nocontext, error);

    setdefaults();
    module.first(nullptr);
    if (shader_failures) return fail(exit_failed, "the module's shaders did not build");
    std::vector<unsigned char> rgba;
    for (int frame = 0; frame < o.frames; ++frame) {
        host_frame(module, o.size, static_cast<float>(frame / o.fps), backdropcolour);
        ivec2 size;
        readframe(rgba, size);
        char name[32];
        snprintf(name, sizeof name, "frame_%05d.png", frame);
        std::string path = (std::filesystem::path(o.out) / name).string();
        if (!png_write(path.c_str(), rgba.data(), size, error))
            return fail(exit_failed, "cannot write " + path + ": " + error);
    }
    module.last(nullptr);
    module_unload(module);
    fprintf(stderr, "fxhost: wrote %d frames to %s\n", o.frames, o.out.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"fxhost: runs the particle effect module and writes its frames"};
    app.require_subcommand(1);
    renderoptions_t o;
    o.module = defaultmodule();
    std::string size = "1280x720";
    CLI::App* cmd = app.add_subcommand("render", "render frames headless into PNG files");
    cmd->add_option("--module", o.module, "effect module to load")->capture_default_str();
    cmd->add_option("--frames", o.frames, "number of frames")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    cmd->add_option("--size", size, "frame size WxH in pixels")->capture_default_str();
    cmd->add_option("--fps", o.fps, "frames per second of effect time")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    cmd->add_option("--out", o.out, "folder for frame_NNNNN.png")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return fail(exit_badinput, e.what());
    }
    std::string error = parsesize(size, o.size);
    if (!error.empty()) return fail(exit_badinput, error);
    return render(o);
}
