// render: the module's GPU objects, its four shader programs and the frame it records on `gr`.
//
// Set-up: `mod_first` (from `first`) compiles the programs, makes the vertex array, the vertex
// buffer and the force-line storage buffer, and registers the logo. Per frame: the host runs
// `doparticle` as the body of the graph node "do_particle"; it simulates one step, uploads the
// vertices and birth times and records the frame's operations, whose callbacks
// (`drawforcelines`, `setparticleuniforms`, `blendon`, `blendoff`) run at playback. Tear-down:
// `mod_last` (from `last`) deletes the buffers and the vertex array; the programs live until
// the module is unloaded.
//
// The frame draws into two targets: "polysAA" (8 samples) takes the host's "backdrop", then the
// force lines (additive) and the particles (alpha-blended), and with "showdis" set the logo
// overlay; "polys" receives "polysAA" resolved.
#pragma once

#include "host/host.h"
#include "particles/particles.h"

#include <cstdint>
#include <vector>

// Force lines with a birth time in the storage buffer; must match the storage block size in
// the line stages.
constexpr size_t forcelinecapacity = 65536;

// One particle as the GPU sees it.
struct packetvert_t {
    vec2 pos;
    vec3 rad_id_icon; // radius, key, icon
    vec3 col;
};
static_assert(sizeof(packetvert_t) == 32, "a vertex is 32 bytes with no padding");

extern shader_t m_shader;      // copy program; no pass selects it
extern shader_t m_shader1;     // logo overlay program
extern shader_t m_shader2;     // particle program
extern shader_t m_shader3;     // force-line program
extern GLuint m_packetvao;     // vertex layout of packetvert_t over m_packetvbo
extern GLuint m_packetvbo;     // one packetvert_t per particle slot, re-filled every frame
extern GLuint m_packetebo;     // element buffer for the line indices, only where client-side
                               // index arrays are refused (core profile); 0 otherwise
extern GLuint ssbo_forcelines; // birth times of the force lines
extern std::vector<packetvert_t> quadtris;      // one vertex per particle slot
extern std::vector<uint32_t> forcelines_render; // two indices per force line

// Set-up: programs, vertex array and buffers, the logo texture "distex".
void mod_first();
// Tear-down: deletes the vertex array and the buffers.
void mod_last();

// The frame: startframe, carrylines, events (`receive`), one simulation step (`iter`), vertices,
// indices and birth times, and the recorded operations (14, or 19 with "showdis" set).
void doparticle();
// The frame's start, no GL: field extents `ms` from "effureso", the reset on "partic.reset" 1,
// compaction, every `refreshed` flag cleared. Returns "effureso" truncated to integers.
ivec2 startframe();
// Points `forcelines` at the list of this frame's parity (g_frame), empties it and carries over
// the other list's lines younger than 2.5 with both ends in the store, refreshing both ends.
// Returns the current list. No GL.
std::vector<forceline_t>& carrylines();

// Playback callbacks. drawforcelines: additive blending, line width 5, storage buffer at
// binding 3, aspect and time uniforms of m_shader3, the indexed line draw.
void drawforcelines();
// Alpha blending and the aspect and time uniforms of m_shader2.
void setparticleuniforms();
// Alpha blending on (before the logo overlay).
void blendon();
// Blending off (after the logo overlay).
void blendoff();
