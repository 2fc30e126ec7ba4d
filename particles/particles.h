// particles: the 2-D particle system, headless (no GL).
//
// One structure-of-arrays store, `particles`, holds every particle; slot numbers are signed
// 32-bit and name the same particle in every array. Force lines link two slots for 2.5 units
// of effect time; ten event slots turn random bursts into force lines.
//
// The store, the force-line lists and the event slots are module globals, defined in
// module/globals.cpp in the module's construction order.
#pragma once

#include "host/host.h"

#include <cstdint>
#include <vector>

// The store's fields, in declaration order: X(name, element type).
#define PARTICLE_FIELDS(X)                                                                         \
    X(pos, vec2)                                                                                   \
    X(rad, float)                                                                                  \
    X(targetrad, float)                                                                            \
    X(vel, vec2)                                                                                   \
    X(col, vec3)                                                                                   \
    X(id, uint32_t)                                                                                \
    X(refreshed, bool)                                                                             \
    X(icon, int32_t)

struct particles_t {
#define PARTICLE_ARRAY(name, type) std::vector<type> name;
    PARTICLE_FIELDS(PARTICLE_ARRAY)
#undef PARTICLE_ARRAY
    int32_t count = 0; // number of particles; every array has this many elements
};

// One force line: two particle slots and the effect time it was made at.
struct forceline_t {
    uint32_t p1;
    uint32_t p2;
    float birth;
};

// One event slot: fires `countdown` more times between keys `from` and `to`.
struct eventslot_t {
    int32_t countdown;
    int32_t from;
    int32_t to;
};

constexpr int eventslotcount = 10;

extern particles_t particles;
extern std::vector<forceline_t> forcelines1;
extern std::vector<forceline_t> forcelines2;
extern std::vector<forceline_t>* forcelines; // the list written this frame
extern eventslot_t eventslots[eventslotcount];
extern vec2 ms; // half-extents of the particle field, set every frame
