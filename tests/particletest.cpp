#include "tests/tests.h"

#include <cstdlib>

// line lifetime in units of effect time
constexpr float linelife = 2.5f;

void clearparticlestate() {
    particles = particles_t{};
    forcelines1.clear();
    forcelines2.clear();
    forcelines = &forcelines1;
    for (eventslot_t& slot : eventslots)
        slot = eventslot_t{0, 0, 0};
    globals.values.clear();
    g_frame = 0;
    ms = vec2(0.9f * 16.0f / 9.0f, 0.95f);
    srand(1);
}

int addparticle(vec2 pos, float rad, vec3 col, uint32_t id) {
    int i = particles.count;
    setparticlecount(i + 1);
    particles.pos[i] = pos;
    particles.rad[i] = rad;
    particles.targetrad[i] = rad;
    particles.col[i] = col;
    particles.id[i] = id;
    return i;
}

void startframe() {
    // field extents
    ivec2 reso(globals.getvec2("effureso"));
    ms = vec2(0.9f, 0.95f);
    ms.x *= float(reso.x) / float(reso.y);

    // reset
    if (globals.get("partic.reset") == 1) {
        particles.count = 0;
        forcelines1.clear();
        forcelines2.clear();
    }

    // compaction, then this frame's flags
    compactparticles();
    for (int i = 0; i < particles.count; i++)
        particles.refreshed[i] = false;
}

void carrylines() {
    bool even = (g_frame & 1) == 0;
    forcelines = even ? &forcelines1 : &forcelines2;
    const std::vector<forceline_t>& previous = even ? forcelines2 : forcelines1;
    forcelines->clear();
    for (const forceline_t& line : previous) {
        if (line.birth + linelife > globals.getf("effutime")) {
            refreshparticle(int(line.p1), true, false);
            refreshparticle(int(line.p2), false, false);
            forcelines->push_back(line);
        }
    }
}

void runframe() {
    startframe();
    carrylines();
    receive();
    iter();
}
