// Callbacks that the host runs in the middle of the recorded operations.
#include "render/render.h"

namespace {

constexpr GLuint forcelinebinding = 3; // must match the storage block binding in the line stages
constexpr float forcelinewidth = 5.0f;

// (width / height of "effureso", 1), on the float values as read.
vec2 aspect() {
    vec2 reso = globals.getvec2("effureso");
    return vec2(reso.x / reso.y, 1.0f);
}

void setaspectandtime(const shader_t& shader) {
    vec2 a = aspect();
    glUniform2f(shader.uniform("u_myaspect"), a.x, a.y);
    glUniform1f(shader.uniform("u_effutime"), globals.getf("effutime"));
}

} // namespace

void drawforcelines() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    glLineWidth(forcelinewidth);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, forcelinebinding, ssbo_forcelines);
    setaspectandtime(m_shader3);
    GLsizei count = static_cast<GLsizei>(forcelines_render.size());
    if (m_packetebo) {
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, forcelines_render.size() * sizeof(uint32_t),
                     forcelines_render.data(), GL_STREAM_DRAW);
        glDrawElements(GL_LINES, count, GL_UNSIGNED_INT, nullptr);
    } else {
        glDrawElements(GL_LINES, count, GL_UNSIGNED_INT, forcelines_render.data());
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void blendon() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void setparticleuniforms() {
    blendon();
    setaspectandtime(m_shader2);
}

void blendoff() {
    glDisable(GL_BLEND);
}
