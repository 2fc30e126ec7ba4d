// render: the module's GPU objects, shader programs and the frame it records on `gr`.
#pragma once

#include "host/host.h"

#include <cstdint>
#include <vector>

// One particle as the GPU sees it.
struct packetvert_t {
    vec2 pos;
    vec3 rad_id_icon; // radius, key, icon
    vec3 col;
};
static_assert(sizeof(packetvert_t) == 32, "a vertex is 32 bytes with no padding");

extern shader_t m_shader;  // copy program
extern shader_t m_shader1; // logo overlay program
extern shader_t m_shader2; // particle program
extern shader_t m_shader3; // force-line program
extern GLuint m_packetvao;
extern GLuint m_packetvbo;
extern GLuint ssbo_forcelines;
extern std::vector<packetvert_t> quadtris;       // one vertex per particle slot
extern std::vector<uint32_t> forcelines_render; // two indices per force line
