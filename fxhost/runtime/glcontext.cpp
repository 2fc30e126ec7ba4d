// The headless GL context: EGL on Mesa's surfaceless platform; and the GL driver kept loaded.
#include "fxhost/runtime/runtime.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

namespace {

// Makes a windowless OpenGL context current on the calling thread, and pins loaded libraries in
// memory. gl_open goes through steps that each need the one before: display, API, context, making
// it current, loading entry points, checking the version. The first that fails fills error and
// ends the attempt. gl_keepdriver shares no state with it and covers only what is loaded when it
// is called.
constexpr int glmajor = 4;
constexpr int glminor = 3;

// Returns false so that callers can fail in one statement. The version in the text is a literal
// and must be changed along with glmajor and glminor.
bool fail(std::string& error, const std::string& what, bool core) {
    error = "cannot create an OpenGL context: " + what +
            " (tried EGL on the surfaceless Mesa platform, EGL_PLATFORM_SURFACELESS_MESA, with an "
            "OpenGL 4.3 " +
            (core ? "core" : "compatibility") + " profile context)";
    return false;
}

// eglGetError also resets the stored error, so call this once, straight after the failing call.
std::string eglerror() {
    char buf[32];
    snprintf(buf, sizeof buf, "EGL error 0x%04x", eglGetError());
    return buf;
}

} // namespace

bool gl_open(std::string& error, bool core) {
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || !strstr(extensions, "EGL_MESA_platform_surfaceless"))
        return fail(error, "EGL has no surfaceless platform", core);
    // eglGetProcAddress may return a pointer even for an unsupported function, so the extension
    // string is checked first.
    auto getdisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getdisplay) return fail(error, "EGL has no eglGetPlatformDisplayEXT", core);
    EGLDisplay display = getdisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) return fail(error, "no EGL display, " + eglerror(), core);
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
        return fail(error, "eglInitialize failed, " + eglerror(), core);
    // eglCreateContext makes a context for the thread's bound API, which is OpenGL ES by default,
    // so this must come before it.
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail(error, "EGL has no OpenGL API, " + eglerror(), core);

    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 glmajor,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 glminor,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 core ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT
                                      : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) return fail(error, "no such context, " + eglerror(), core);
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return fail(error, "eglMakeCurrent failed, " + eglerror(), core);

    // Without a GLX display GLEW reports GLEW_ERROR_NO_GLX_DISPLAY after it has loaded every GL
    // entry point; that code is fine here, and only here.
    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    bool loaded = glew == GLEW_OK || (glew == GLEW_ERROR_NO_GLX_DISPLAY && glCreateShader &&
                                      glTexStorage2DMultisample && glMapBuffer);
    if (!loaded)
        return fail(error,
                    std::string("glewInit failed: ") +
                        reinterpret_cast<const char*>(glewGetErrorString(glew)),
                    core);
    GLint have_major = 0, have_minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &have_major);
    glGetIntegerv(GL_MINOR_VERSION, &have_minor);
    // Compares versions as two-digit numbers: 4.2 gives 42 and is refused, 4.6 gives 46 and passes
    // 43.
    if (have_major * 10 + have_minor < glmajor * 10 + glminor)
        return fail(error,
                    "got OpenGL " + std::to_string(have_major) + "." + std::to_string(have_minor) +
                        " only",
                    core);
    return true;
}

void gl_keepdriver() {
    // the names first: dlopen is not called while dl_iterate_phdr holds the loader's lock
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* found) {
            // The main program is listed with an empty name and is skipped.
            if (*object->dlpi_name)
                static_cast<std::vector<std::string>*>(found)->push_back(object->dlpi_name);
            return 0;
        },
        &names);
    // RTLD_NOLOAD loads nothing new; it lets RTLD_NODELETE be added to a library already present,
    // which then stays mapped after later dlclose calls.
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
