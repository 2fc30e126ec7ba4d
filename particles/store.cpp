// The particle store: slot reuse, death by colour, compaction.
#include "particles/particles.h"

#include <string_view>

// colour length below which a slot is dead
constexpr float deadcolour = 0.1f;

void copyparticle(int dst, int src) {
    // `refreshed` marks the slot for this frame, not the particle: it is not copied
#define COPY_FIELD(name, type)                                                                     \
    if constexpr (std::string_view(#name) != "refreshed") particles.name[dst] = particles.name[src];
    PARTICLE_FIELDS(COPY_FIELD)
#undef COPY_FIELD
}

void setparticlecount(int n) {
#define RESIZE_FIELD(name, type) particles.name.resize(n, type(0));
    PARTICLE_FIELDS(RESIZE_FIELD)
#undef RESIZE_FIELD
    particles.count = n;
}

bool isparticledead(int i) {
    return glm::length(particles.col[i]) < deadcolour;
}

int getfreeparticleindex() {
    for (int i = 0; i < particles.count; i++) {
        if (isparticledead(i)) return i;
    }
    int grown = particles.count;
    setparticlecount(grown + 1);
    return grown;
}

void compactparticles() {
    if (particles.count == 0) return;

    // lo looks for dead slots from the front, hi for movable particles from the back
    int lo = 0;
    int hi = particles.count - 1;
    while (lo < hi) {
        bool lofree = isparticledead(lo);
        if (!lofree) lo++;

        bool himovable = false;
        if (isparticledead(hi))
            hi--;
        else if (particles.refreshed[hi])
            break;
        else
            himovable = true;

        if (lofree && himovable) {
            copyparticle(lo, hi);
            lo++;
            hi--;
        }
    }

    // cut off the tail
    if (particles.count == 1 && isparticledead(0))
        setparticlecount(0);
    else if (hi + 1 < particles.count)
        setparticlecount(hi + 1);
}
