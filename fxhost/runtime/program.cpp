// Programs built from their stages' sources: each compiled behind the prelude, then linked, and
// GL's log of a stage read from a file put in lines that name the file.
#include "fxhost/runtime/runtime.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>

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

// the stages in the order of stagesource_t's
constexpr GLenum stagetypes[shader_stages] = {GL_VERTEX_SHADER, GL_GEOMETRY_SHADER,
                                              GL_FRAGMENT_SHADER};
constexpr const char* stagenames[shader_stages] = {"vertex", "geometry", "fragment"};
constexpr int vertexstage = 0;
constexpr int geometrystage = 1;
constexpr const char* errorlabel = "error: "; // before an error's message in Mesa's log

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

// The line number of a log line "N:LINE(COLUMN): MESSAGE", and where its message starts; false
// for a line of another form.
bool located(const std::string& line, std::string& number, size_t& message) {
    size_t colon = line.find(':');
    size_t open = line.find('(', colon);
    size_t close = line.find("): ", open);
    if (close == std::string::npos) return false;
    auto digits = [&](size_t from, size_t to) {
        return to > from && std::all_of(line.begin() + from, line.begin() + to, [](char c) {
                   return isdigit(static_cast<unsigned char>(c));
               });
    };
    if (!digits(0, colon) || !digits(colon + 1, open) || !digits(open + 1, close)) return false;
    number = line.substr(colon + 1, open - colon - 1);
    message = close + 3;
    return true;
}

// Says a failure on standard error and adds it to the messages in `error`.
void say(const std::string& failure, std::string& error) {
    fprintf(stderr, "fxhost: %s\n", failure.c_str());
    error += (error.empty() ? "" : "\n") + failure;
}

GLuint compile(int stage, const stagesource_t& source, std::string& error) {
    GLuint shader = glCreateShader(stagetypes[stage]);
    bool fullscreen = stage == vertexstage && source.text.empty();
    const char* parts[] = {prelude, fullscreen ? fullscreenvertex : source.text.c_str()};
    glShaderSource(shader, 2, parts, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    std::string log = infolog(shader, false);
    say(source.file.empty() ? std::string(stagenames[stage]) + " stage failed to compile:\n" + log
                            : shader_filelog(log, source.file),
        error);
    glDeleteShader(shader);
    return 0;
}

// The files the stages were read from, "A, B: ", or nothing.
std::string filesof(const stagesource_t (&stages)[shader_stages]) {
    std::string files;
    for (const stagesource_t& s : stages)
        if (!s.file.empty()) files += (files.empty() ? "" : ", ") + s.file;
    return files.empty() ? files : files + ": ";
}

GLuint link(const GLuint (&compiled)[shader_stages], const stagesource_t (&stages)[shader_stages],
            std::string& error) {
    GLuint linked = glCreateProgram();
    for (GLuint s : compiled)
        if (s) glAttachShader(linked, s);
    glLinkProgram(linked);
    GLint ok = 0;
    glGetProgramiv(linked, GL_LINK_STATUS, &ok);
    if (ok) return linked;
    say(filesof(stages) + "program failed to link:\n" + infolog(linked, true), error);
    glDeleteProgram(linked);
    return 0;
}

} // namespace

GLuint shader_build(const stagesource_t (&stages)[shader_stages], std::string& error) {
    error.clear();
    GLuint compiled[shader_stages] = {};
    bool ok = true;
    for (int i = 0; i < shader_stages; ++i) {
        if (i == geometrystage && stages[i].text.empty()) continue;
        compiled[i] = compile(i, stages[i], error);
        ok = ok && compiled[i];
    }
    GLuint linked = ok ? link(compiled, stages, error) : 0;
    for (GLuint s : compiled)
        if (s) glDeleteShader(s);
    return linked;
}

std::string shader_filelog(const std::string& log, const std::string& path) {
    std::istringstream lines(log);
    std::string text, line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::string number;
        size_t message = 0;
        std::string said = path + ": " + line;
        if (located(line, number, message)) {
            if (line.compare(message, std::string(errorlabel).size(), errorlabel) == 0)
                message += std::string(errorlabel).size();
            said = path + ":" + number + ": " + line.substr(message);
        }
        text += (text.empty() ? "" : "\n") + terminalsafe(said);
    }
    return text;
}
