// shader_t: programs compiled from version-less sources.
#include "fxhost/runtime/runtime.h"

#include <cstdio>
#include <string>

int shader_failures;
void (*host_ondestroy)(const char* kind, const void* object);

namespace {

// Put before every stage; "#line 1" keeps GL's line numbers those of the caller's source.
constexpr const char* prelude = "#version 430\nuniform float u_time;\n#line 1\n";

// Full-screen triangle from the vertex number; v_uv runs 0 to 1 across the target.
constexpr const char* fullscreenvertex = R"(
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

std::string infolog(GLuint object, bool program) {
    GLint length = 0;
    program ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length)
            : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(length > 0 ? length : 0, '\0');
    if (length > 0)
        program ? glGetProgramInfoLog(object, length, nullptr, &log[0])
                : glGetShaderInfoLog(object, length, nullptr, &log[0]);
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n'))
        log.pop_back();
    return log;
}

GLuint compile(GLenum type, const char* stage, const char* source) {
    GLuint shader = glCreateShader(type);
    const char* parts[] = {prelude, source};
    glShaderSource(shader, 2, parts, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        fprintf(stderr, "fxhost: %s stage failed to compile:\n%s\n", stage,
                infolog(shader, false).c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

void shader_t::createshaders(const char* vertex, const char* geometry, const char* fragment) {
    if (program) glDeleteProgram(program);
    program = 0;
    GLuint stages[3] = {
        compile(GL_VERTEX_SHADER, "vertex", vertex ? vertex : fullscreenvertex),
        geometry ? compile(GL_GEOMETRY_SHADER, "geometry", geometry) : 0,
        compile(GL_FRAGMENT_SHADER, "fragment", fragment ? fragment : ""),
    };
    bool compiled = stages[0] && stages[2] && (!geometry || stages[1]);
    GLuint linked = compiled ? glCreateProgram() : 0;
    for (GLuint s : stages)
        if (s && linked) glAttachShader(linked, s);
    if (linked) {
        glLinkProgram(linked);
        GLint ok = 0;
        glGetProgramiv(linked, GL_LINK_STATUS, &ok);
        if (!ok) {
            fprintf(stderr, "fxhost: program failed to link:\n%s\n", infolog(linked, true).c_str());
            glDeleteProgram(linked);
            linked = 0;
        }
    }
    for (GLuint s : stages)
        if (s) glDeleteShader(s);
    if (!linked) ++shader_failures;
    program = linked;
}

int shader_t::uniform(const char* name) const {
    return program ? glGetUniformLocation(program, name) : -1;
}

shader_t::~shader_t() {
    if (host_ondestroy) host_ondestroy("shader_t", this);
    if (program) glDeleteProgram(program);
}
