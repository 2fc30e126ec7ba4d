// shader_t: the module's programs, built from its version-less sources or from the shader
// files that match them (shaderfiles_build), and the count of those that failed.
#include "fxhost/runtime/runtime.h"

// Turns GLSL stage sources into a linked GL program and collects what went wrong on the way as
// text. shader_t::createshaders hands its sources to shaderfiles_build, which settles each stage's
// text and calls shader_build here; that compiles the stages, links them and returns the program,
// or 0 with the messages in `error`. A shader_t owns its program, deleting it when it is built
// anew and when the object dies.
int shader_failures;
void (*host_ondestroy)(const char* kind, const void* object);

void shader_t::createshaders(const char* vertex, const char* geometry, const char* fragment) {
    // The old program goes first, so a failed build leaves `program` at 0.
    if (program) glDeleteProgram(program);
    program = shaderfiles_build(*this, {vertex, geometry, fragment});
    if (!program) ++shader_failures;
}

int shader_t::uniform(const char* name) const {
    // GL ignores uniform writes to location -1, so callers may use the result unchecked.
    return program ? glGetUniformLocation(program, name) : -1;
}

shader_t::~shader_t() {
    if (host_ondestroy) host_ondestroy("shader_t", this);
    // The registry keeps a pointer to this object, through which a later rebuild would write.
    shaderfiles_forget(*this);
    if (program) glDeleteProgram(program);
}
