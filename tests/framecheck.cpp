/*
 * Runs whole frames in process and then tests what they left behind in the shared globals. A frame
 * fills the particle store, the line lists, the vertices and the storage buffer; the checks
 * compare these with one another and return the first mismatch as text. The birth times are read
 * back through GL, so a context must be current.
 */
#include "fxhost/fxhost.h"
#include "module/module.h"
#include "particles/particles.h"
#include "render/render.h"
#include "tests/tests.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const glm::vec4 backdrop(0.0f, 0.0f, 0.0f, 1.0f);

void recordbackdrop() {
    record_backdrop(gr, ivec2(tinyframe), backdrop);
}

std::string slot(const char* what, size_t index, uint32_t value) {
    return std::string(what) + " " + std::to_string(index) + " is slot " + std::to_string(value) +
           ", past count " + std::to_string(particles.count);
}

std::string checkstore(const framecheck_t& state) {
    size_t n = particles.pos.size();
#define SAME_LENGTH(name, type)                                                                    \
    if (particles.name.size() != n) return "store array " #name " differs in length from pos";
    PARTICLE_FIELDS(SAME_LENGTH)
#undef SAME_LENGTH
    bool stale = state.resetseen && particles.count == 0;
    // A reset sets only the count to 0: after 50 particles the arrays stay 50 long until the next
    // spawn resizes them to 1.
    if (n != size_t(particles.count) && !stale)
        return "store arrays hold " + std::to_string(n) + " slots, count is " +
               std::to_string(particles.count);
    if (quadtris.size() != size_t(particles.count)) return "quadtris is not one vertex a slot";
    return "";
}

std::string checklines() {
    const std::vector<forceline_t>& current = (g_frame & 1) ? forcelines2 : forcelines1;
    if (forcelines != &current) return "forcelines is not the list of the frame's parity";
    if (forcelines_render.size() != 2 * current.size()) return "not two indices a line";
    // The vertex buffer holds one vertex per slot, so with count 3 the highest index a line may
    // use is 2.
    for (size_t k = 0; k < forcelines_render.size(); ++k)
        if (forcelines_render[k] >= uint32_t(particles.count))
            return slot("forcelines_render entry", k, forcelines_render[k]);
    return "";
}

std::string checkbirths() {
    // Relies on checklines having passed, which proves that this pointer is set to the current
    // list.
    const std::vector<forceline_t>& current = *forcelines;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, ssbo_forcelines);
    GLint bytes = 0;
    glGetBufferParameteriv(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &bytes);
    size_t stored = std::min(current.size(), forcelinecapacity);
    std::vector<float> births(stored);
    if (stored)
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, stored * sizeof(float), births.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (size_t(bytes) != forcelinecapacity * sizeof(float))
        return "storage buffer is " + std::to_string(bytes) + " bytes";
    for (size_t j = 0; j < stored; ++j) // bit for bit: a birth may be NaN
        if (memcmp(&births[j], &current[j].birth, sizeof(float)) != 0)
            return "storage buffer holds another birth time at line " + std::to_string(j);
    return "";
}

} // namespace

void clearframestate(unsigned seed) {
    clearparticlestate();
    quadtris.clear();
    forcelines_render.clear();
    gr.ops.clear();
    config::debug = false;
    // glm's random functions draw from rand, so a seed repeats the same jiggle and fading.
    srand(seed);
}

void hostframe(bool holdframe, bool play) {
    // Holding the frame keeps its parity: carrylines empties the list just filled and refills it
    // from the same older one.
    if (!holdframe) ++g_frame;
    declare_sequence(gr2, recordbackdrop);
    run(nullptr);
    rungraph(gr2);
    if (play)
        playback(gr);
    else
        gr.ops.clear();
}

std::string checkframe(framecheck_t& state) {
    if (globals.get("partic.reset") == 1) state.resetseen = true;
    // Comes after the reset test, so a frame that resets and spawns again must have matching
    // lengths.
    if (particles.count > 0) state.resetseen = false;
    std::string failed = checkstore(state);
    if (failed.empty()) failed = checklines();
    if (failed.empty()) failed = checkbirths();
    return failed;
}
