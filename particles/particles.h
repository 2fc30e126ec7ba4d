// particles: the 2-D particle system, headless (no GL).
//
// One structure-of-arrays store, `particles`, holds every particle; slot numbers are signed
// 32-bit and name the same particle in every array. A slot is dead once the length of its
// colour is below 0.1; dead slots are reused or trimmed off the end, never skipped by a pass.
// Force lines link two slots for 2.5 units of effect time; ten event slots turn random bursts
// into force lines. Every random number comes from the C library's `rand` (directly, or through
// GLM's linearRand and circularRand), so the order of the calls below fixes what each particle
// draws. This folder draws nothing and reads no file; the vertices and the drawing are render/'s.
//
// The store, the force-line lists and the event slots are module globals, defined in
// module/globals.cpp in the module's construction order.
//
// Per frame, in this order (the frame body in render/ drives it):
//   set `ms`; on reset set `particles.count` to 0 and empty both force-line lists;
//   compactparticles(); clear every `refreshed` flag;
//   point `forcelines` at this frame's list, empty it, carry over the other list's lines that
//     are younger than 2.5 and refreshparticle() both ends of each;
//   receive();   // new events: addforce() per firing slot
//   iter();      // one simulation step, which calls push_particles()
#pragma once

#include "host/host.h"

#include <glm/gtc/random.hpp>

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

// x + a (y - x), component-wise for vectors: the blend of every pass of this folder.
template <class T> T blend(T x, T y, float a) {
    return x + a * (y - x);
}

extern particles_t particles;
extern std::vector<forceline_t> forcelines1;
extern std::vector<forceline_t> forcelines2;
extern std::vector<forceline_t>* forcelines; // the list written this frame
extern eventslot_t eventslots[eventslotcount];
extern vec2 ms; // half-extents of the particle field, set every frame

// ---- store (store.cpp) --------------------------------------------------------------------

// Copies slot `src` into slot `dst`, every field but `refreshed` (the flag stays with the slot).
void copyparticle(int dst, int src);
// Resizes every array to `n` in field order and sets `count`; new slots are all zero.
void setparticlecount(int n);
// True when the colour of slot `i` is shorter than 0.1; a colour of length NaN is alive.
bool isparticledead(int i);
// The lowest dead slot, unchanged; if none is dead, grows the store by one zeroed slot.
int getfreeparticleindex();
// Moves live particles from the back into dead slots at the front and cuts the dead tail off.
// Stops at the first live flagged particle seen from the back: flagged particles never move.
void compactparticles();

// ---- spawning and refresh (spawn.cpp) -----------------------------------------------------

// Makes slot `i` a new particle with key `id`: white, radius 0, at rest at (0.5, 0.5).
// Keeps `targetrad`, `refreshed` and `icon`.
void resetparticle(int i, unsigned int id);
// Stops particle `i` and moves it 0.3 in a random direction (one circularRand).
void resetjiggle(int i);
// Keeps particle `i` lit as a force-line end: sets its flag, eases `targetrad` toward a random
// size (one linearRand) and pulls `col` toward its key's palette colour, 0.9 of the way when
// `strong`, else 0.3; `boost` brightens the palette colour by 1.3.
void refreshparticle(int i, bool strong, bool boost);

// ---- force links and events (forces.cpp) --------------------------------------------------

// One event: finds or spawns the particles with keys `from` and `to`, refreshes and pulls them
// together, and appends a line born at `time` to `*forcelines`. A `to` whose low 24 bits are
// 0x080808 instead sets the icon of `from`'s particle to the top 8 bits and makes no line.
void addforce(unsigned int from, unsigned int to, float time);
// The frame's events: each idle event slot may arm a burst against "do.todnak", each bursting
// slot fires one addforce() with "effutime". Reads and writes `eventslots`.
void receive();

// ---- simulation (overlap.cpp, step.cpp) ---------------------------------------------------

// Pushes overlapping particles apart through a 20 x 20 grid over -1..+1; full strength up to
// 1500 particles, none from 2000, no effect at all above 2000. Writes `pos`, jitters `vel` of
// near-coincident pairs. Allocates nothing.
void push_particles();

// The overlap rule, shared by push_particles() and the all-pairs reference in bench/.
// strength: full up to `fullstrengthcount` particles, none at `maxpushcount`, no pass above
constexpr int fullstrengthcount = 1500;
constexpr int maxpushcount = 2000;
// a push moves a particle by this fraction of its share of the overlap
constexpr float pushfraction = 0.8f;
// closer than `samedistance`: the same place, left alone; closer than `jitterdistance`:
// a random kick of up to `jitterscale` in velocity instead of a push
constexpr float samedistance = 0.0000001f;
constexpr float jitterdistance = 0.00001f;
constexpr float jitterscale = 0.0001f;

// Strength k of the pushes in a pass over `n` particles (n at most `maxpushcount`).
inline float overlapstrength(int n) {
    float s = glm::smoothstep(float(maxpushcount), float(fullstrengthcount), float(n));
    return s * s;
}

// Particle i (at `p`, radius `radius`) meets a particle at `q` of radius `qrad`, at strength `k`:
// when they overlap, `pos` (i's position) moves straight away from q by i's share
// radius / (radius + qrad) of the overlap; nearly at the same place, `vel` (i's velocity) takes
// a random kick instead (one linearRand). Pairs farther apart than `overlapmargin` times the
// squared sum of radii skip the square root; the margin keeps the test exactly that of the
// distance.
constexpr float overlapmargin = 1.0001f;
inline void overlappush(vec2 p, float radius, vec2 q, float qrad, float k, vec2& pos, vec2& vel) {
    float r = radius + qrad;
    vec2 delta = p - q;
    if (glm::dot(delta, delta) >= r * r * overlapmargin) return;
    float l = glm::length(delta);
    if (!(l < r) || l < samedistance) return;
    if (l < jitterdistance)
        vel -= jitterscale * glm::linearRand(vec2(-1.0f), vec2(1.0f));
    else
        pos += delta / l * radius * pushfraction * k / r * (r - l);
}

// One simulation step over every slot: containment and recovery, fading and radius, swirl,
// integration, push_particles(), velocity from travel. Reads `ms` and "effutime".
void iter();
