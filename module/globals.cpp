// Every module-global object. The order of definition is the order of construction at load.
#include "module/module.h"
#include "particles/particles.h"
#include "render/render.h"

std::vector<texture_t> textures;
shader_t m_shader;
shader_t m_shader1;
shader_t m_shader2;
shader_t m_shader3;
std::vector<packetvert_t> quadtris;
particles_t particles;
std::vector<forceline_t> forcelines1;
std::vector<forceline_t> forcelines2;
std::vector<uint32_t> forcelines_render;

// plain data, all-zero at load
void* m_instancedata;
GLuint m_packetvao;
GLuint m_packetvbo;
GLuint m_packetebo;
GLuint ssbo_forcelines;
vec2 ms;
std::vector<forceline_t>* forcelines;
eventslot_t eventslots[eventslotcount];
