// doparticle: one whole frame of the effect, run by the host as the body of "do_particle".
#include "particles/particles.h"
#include "render/render.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr float linelife = 2.5f; // effect time a force line lives
const vec2 fieldscale(0.9f, 0.95f);
constexpr int polyssamples = 8;
constexpr const char* overflowmessage = "oh no too much forcelines!";

// Truncation toward zero that stays defined: a value that is not a number reads as 0, and
// values beyond the int range saturate.
int truncatetoint(float f) {
    if (std::isnan(f)) return 0;
    if (f >= 2147483647.0f) return 2147483647;
    if (f <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(f);
}

void buildvertices() {
    quadtris.clear();
    for (int i = 0; i < particles.count; ++i) {
        vec3 radidicon(particles.rad[i], static_cast<float>(particles.id[i]),
                       static_cast<float>(particles.icon[i]));
        quadtris.push_back(packetvert_t{particles.pos[i], radidicon, particles.col[i]});
    }
}

// Line indices for the draw, and the birth times into the storage buffer.
void buildlines(const std::vector<forceline_t>& current) {
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, ssbo_forcelines);
    float* births = static_cast<float*>(glMapBuffer(GL_SHADER_STORAGE_BUFFER, GL_WRITE_ONLY));
    if (current.size() >= forcelinecapacity && config::debug) {
        fputs(overflowmessage, stderr);
        fflush(stderr);
    }
    forcelines_render.clear();
    for (size_t j = 0; j < current.size(); ++j) {
        forcelines_render.push_back(current[j].p1);
        forcelines_render.push_back(current[j].p2);
        if (births && j < forcelinecapacity) births[j] = current[j].birth;
    }
    if (births) glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

void record(ivec2 resolution, int64_t vertices) {
    gr.op_attachment(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GL_R11F_G11F_B10F);
    gr.op_target2("polys", resolution, 0);
    gr.op_blitfb("polysAA");
    gr.op_return();
    gr.op_attachment(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GL_RGB10_A2);
    gr.op_target2("polysAA", resolution, polyssamples);
    gr.op_blitfb("backdrop");
    gr.op_shader(&m_shader3);
    gr.op_render(0, 0, m_packetvao);
    gr.op_func(drawforcelines);
    gr.op_shader(&m_shader2);
    gr.op_func(setparticleuniforms);
    gr.op_render(0, vertices, m_packetvao);
    if (globals.get("showdis") != 0) {
        gr.op_shader(&m_shader1);
        gr.op_tex("u_distex", "distex");
        gr.op_func(blendon);
        gr.op_blit();
        gr.op_func(blendoff);
    }
    gr.op_return();
}

} // namespace

ivec2 startframe() {
    // resolution and field extents
    vec2 reso = globals.getvec2("effureso");
    ivec2 resolution(truncatetoint(reso.x), truncatetoint(reso.y));
    ms = fieldscale;
    ms.x *= static_cast<float>(resolution.x) / static_cast<float>(resolution.y);

    // reset
    if (globals.get("partic.reset") == 1) {
        particles.count = 0;
        forcelines1.clear();
        forcelines2.clear();
    }

    // compaction, then this frame's refreshes start from clear flags
    compactparticles();
    for (int i = 0; i < particles.count; ++i)
        particles.refreshed[i] = false;
    return resolution;
}

// A line with an end past the store is dropped: when g_frame has not advanced by one the
// previous list is older than a frame, and effect time that went back revives its dropped
// lines, whose particles compaction may have cut off since.
std::vector<forceline_t>& carrylines() {
    bool odd = (g_frame & 1) != 0;
    std::vector<forceline_t>& current = odd ? forcelines2 : forcelines1;
    const std::vector<forceline_t>& previous = odd ? forcelines1 : forcelines2;
    forcelines = &current;
    current.clear();
    uint32_t count = static_cast<uint32_t>(particles.count);
    float time = globals.getf("effutime");
    for (const forceline_t& line : previous) {
        if (!(line.birth + linelife > time)) continue;
        if (line.p1 >= count || line.p2 >= count) continue;
        refreshparticle(static_cast<int>(line.p1), true, false);
        refreshparticle(static_cast<int>(line.p2), false, false);
        current.push_back(line);
    }
    return current;
}

void doparticle() {
    ivec2 resolution = startframe();
    // force lines: the survivors of the other list, then new events; one simulation step
    std::vector<forceline_t>& current = carrylines();
    receive();
    iter();

    // GPU data
    buildvertices();
    buildlines(current);
    size_t n = quadtris.size();
    glBindBuffer(GL_ARRAY_BUFFER, m_packetvbo);
    glBufferData(GL_ARRAY_BUFFER, n * sizeof(packetvert_t), n ? quadtris.data() : nullptr,
                 GL_STREAM_DRAW);

    record(resolution, static_cast<int64_t>(n));
}
