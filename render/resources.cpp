// The module's GPU objects: made in `first`, deleted in `last`.
#include "module/module.h"
#include "render/render.h"
#include "shaders.h"

#include <cstddef>

namespace {

constexpr const char* logopath = "data/logo_dis.png";
constexpr const char* logoname = "distex";

struct attribute_t {
    GLuint location;
    GLint components;
    size_t offset;
};

// The vertex layout of packetvert_t: a_pos, a_rad_id_icon (a_rad), a_col.
constexpr attribute_t packetlayout[] = {
    {0, 2, offsetof(packetvert_t, pos)},
    {1, 3, offsetof(packetvert_t, rad_id_icon)},
    {2, 3, offsetof(packetvert_t, col)},
};
static_assert(offsetof(packetvert_t, rad_id_icon) == 8 && offsetof(packetvert_t, col) == 20,
              "the vertex layout the programs read");

// Whether the context refuses index arrays in client memory (a core profile does).
bool coreprofile() {
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    return (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
}

} // namespace

void mod_first() {
    m_shader2.createshaders(particle_vert_glsl, nullptr, particle_frag_glsl);
    m_shader3.createshaders(forceline_vert_glsl, forceline_geom_glsl, forceline_frag_glsl);
    m_shader.createshaders(nullptr, nullptr, copy_frag_glsl);

    // vertex array over the particle vertices
    glGenVertexArrays(1, &m_packetvao);
    glGenBuffers(1, &m_packetvbo);
    glBindVertexArray(m_packetvao);
    glBindBuffer(GL_ARRAY_BUFFER, m_packetvbo);
    for (const attribute_t& a : packetlayout) {
        glEnableVertexAttribArray(a.location);
        glVertexAttribPointer(a.location, a.components, GL_FLOAT, GL_FALSE, sizeof(packetvert_t),
                              reinterpret_cast<const void*>(a.offset));
    }
    if (coreprofile()) {
        glGenBuffers(1, &m_packetebo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_packetebo);
    }
    glEnable(GL_PROGRAM_POINT_SIZE);

    // storage buffer of force-line birth times
    glGenBuffers(1, &ssbo_forcelines);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, ssbo_forcelines);
    glBufferData(GL_SHADER_STORAGE_BUFFER, forcelinecapacity * sizeof(float), nullptr,
                 GL_DYNAMIC_COPY);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);

    m_shader1.createshaders(nullptr, nullptr, logo_frag_glsl);
    loadtex(logopath, logoname);
}

void mod_last() {
    if (m_packetvao) glDeleteVertexArrays(1, &m_packetvao);
    if (m_packetvbo) glDeleteBuffers(1, &m_packetvbo);
    if (m_packetebo) glDeleteBuffers(1, &m_packetebo);
    glDeleteBuffers(1, &ssbo_forcelines);
}
