// `fxhost play`: the effect live in a window, with keys to steer it and hot reload.
#include "fxhost/fxhost.h"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <filesystem>

namespace {

constexpr double titleinterval = 0.5; // seconds between title updates
constexpr double watchinterval = 0.25;
constexpr int todnakstep = 10;

// What the keys asked for since the last frame.
struct keys_t {
    bool paused = false;
    bool reset = false;
    bool overlay = false;
    int todnak = 0;
    bool debug = false;
    bool save = false;
    bool fullscreen = false;
    bool reload = false;
    bool quit = false;
};

keys_t keys;

void onkey(GLFWwindow*, int key, int, int action, int) {
    if (action != GLFW_PRESS &&
        !(action == GLFW_REPEAT && (key == GLFW_KEY_UP || key == GLFW_KEY_DOWN)))
        return;
    switch (key) {
    case GLFW_KEY_SPACE:
        keys.paused = !keys.paused;
        break;
    case GLFW_KEY_R:
        keys.reset = true;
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
    case GLFW_KEY_D:
        keys.debug = true;
        break;
    case GLFW_KEY_S:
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
    default:
        break;
    }
}

// Applies the keys that change parameters, for the next frame.
void steer(effect_t& e) {
    if (keys.overlay) e.base.set("showdis", e.base.get("showdis") ? 0 : 1);
    if (keys.todnak) e.base.set("do.todnak", e.base.get("do.todnak") + keys.todnak);
    if (keys.debug) config::debug = !config::debug;
    keys.overlay = false;
    keys.todnak = 0;
    keys.debug = false;
}

void savepicture(const std::string& dir, int64_t frame) {
    std::vector<unsigned char> rgba;
    ivec2 size;
    if (!readtarget(outputtarget, rgba, size)) return;
    char name[40];
    snprintf(name, sizeof name, "fxhost-%06lld.png", static_cast<long long>(frame));
    std::string path = (std::filesystem::path(dir) / name).string();
    std::string error;
    if (png_write(path.c_str(), rgba.data(), size, error))
        fprintf(stderr, "fxhost: saved %s\n", path.c_str());
    else
        fprintf(stderr, "fxhost: cannot write %s: %s\n", path.c_str(), error.c_str());
}

void settitle(GLFWwindow* window, const effect_t& e, double fps, bool paused) {
    char title[200];
    snprintf(title, sizeof title, "fxhost - %.1f fps%s - showdis %d - do.todnak %d - debug %s", fps,
             paused ? " (paused)" : "", e.base.get("showdis"), e.base.get("do.todnak"),
             config::debug ? "on" : "off");
    glfwSetWindowTitle(window, title);
}

void togglefullscreen(GLFWwindow* window, ivec2 windowed) {
    GLFWmonitor* monitor = glfwGetWindowMonitor(window);
    if (monitor) {
        glfwSetWindowMonitor(window, nullptr, 50, 50, windowed.x, windowed.y, GLFW_DONT_CARE);
        return;
    }
    monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (mode)
        glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
}

std::filesystem::file_time_type modified(const std::string& path) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path, ec);
    return ec ? std::filesystem::file_time_type{} : t;
}

GLFWwindow* openwindow(ivec2 size, std::string& error) {
    if (!glfwInit()) {
        error = "cannot open a window: no display (is DISPLAY set?); fxhost render needs none";
        return nullptr;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE);
    GLFWwindow* window = glfwCreateWindow(size.x, size.y, "fxhost", nullptr, nullptr);
    if (!window) {
        error = "cannot open a window with an OpenGL 4.3 compatibility profile context";
        glfwTerminate();
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    if (glew != GLEW_OK) {
        error = std::string("glewInit failed: ") +
                reinterpret_cast<const char*>(glewGetErrorString(glew));
        glfwDestroyWindow(window);
        glfwTerminate();
        return nullptr;
    }
    glfwSetKeyCallback(window, onkey);
    return window;
}

} // namespace

int play_run(effect_t& e, const playjob_t& job) {
    std::string error;
    GLFWwindow* window = openwindow(e.size, error);
    if (!window) return fail(exit_nocontext, error);
    if (!effect_start(e, error)) {
        glfwDestroyWindow(window);
        glfwTerminate();
        return fail(exit_badinput, error);
    }
    keys = keys_t{};
    auto stamp = modified(e.path);
    double lastwatch = now(), lasttitle = now();
    int64_t shownframes = 0, titleframes = 0;
    while (!keys.quit && !glfwWindowShouldClose(window) &&
           (job.frames < 0 || shownframes < job.frames)) {
        glfwPollEvents();
        steer(e);
        if (keys.fullscreen) togglefullscreen(window, e.size);
        keys.fullscreen = false;
        bool reload = keys.reload;
        keys.reload = false;
        if (job.watch && now() - lastwatch > watchinterval) {
            lastwatch = now();
            auto t = modified(e.path);
            if (t != stamp) reload = true;
            stamp = t;
        }
        if (reload) {
            if (effect_reload(e, error))
                fprintf(stderr, "fxhost: reloaded %s\n", e.path.c_str());
            else if (e.module.handle)
                fprintf(stderr, "fxhost: %s; keeping the module that ran before\n", error.c_str());
            else
                return fail(exit_failed, error);
        }
        if (!keys.paused) {
            if (keys.reset) e.overrides.set("partic.reset", 1);
            keys.reset = false;
            effect_frame(e, job.start + e.frames / job.fps, 1.0 / job.fps, nullptr);
        }
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        showtarget(outputtarget, ivec2(w, h));
        if (keys.save) savepicture(job.shots, e.frames - 1);
        keys.save = false;
        glfwSwapBuffers(window);
        ++shownframes;
        ++titleframes;
        if (now() - lasttitle > titleinterval) {
            settitle(window, e, titleframes / (now() - lasttitle), keys.paused);
            lasttitle = now();
            titleframes = 0;
        }
    }
    effect_stop(e);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
