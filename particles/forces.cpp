// Force lines between keyed particles, and the event slots that fire them.
#include "particles/particles.h"

#include <glm/gtc/random.hpp>

#include <cstdint>
#include <cstdlib>

// a new pair starts this far from its centre, in opposite directions
constexpr float pairoffset = 0.2f;

// icon command: a `to` whose low 24 bits are this carries an icon in its top 8 bits
constexpr uint32_t iconmask = 0xffffff;
constexpr uint32_t iconmarker = 0x080808;
constexpr int iconshift = 24;

// pull of a new line: only ends slower than `pullmaxspeed`, only ends further apart than
// `pullmindist`; the first end takes 0.2 of the strength, the second 0.8
constexpr float pullmindist = 0.001f;
constexpr float pullstrength = 0.0008f;
constexpr float pullmaxspeed = 0.1f;
constexpr float pullshare1 = 0.2f;
constexpr float pullshare2 = 0.8f;

// events: keys 0..keycount-1, bursts of 0..burstmax-1 firings, arming against "do.todnak"
constexpr int armingdraw = 255;
constexpr int burstmax = 10;
constexpr int keycount = 2000;

// Slots of the particles with keys `from` and `to`, -1 where none has been seen. Stops once
// both are found; `from` is tested first, so with equal keys only `a` is ever set.
static void findkeys(unsigned int from, unsigned int to, int& a, int& b) {
    a = -1;
    b = -1;
    for (int i = 0; i < particles.count; i++) {
        if (a != -1 && b != -1) break;
        if (particles.id[i] == from)
            a = i;
        else if (particles.id[i] == to)
            b = i;
    }
}

// Gives ends moving slower than `pullmaxspeed` a small impulse toward each other.
static void pull(int a, int b) {
    vec2 delta = particles.pos[a] - particles.pos[b];
    float dist = glm::length(delta);
    if (!(dist > pullmindist)) return;
    vec2 dir = glm::normalize(delta);
    float speeda = glm::length(particles.vel[a]);
    float speedb = glm::length(particles.vel[b]);
    if (speeda < pullmaxspeed) particles.vel[a] += -dir * pullstrength * pullshare1;
    if (speedb < pullmaxspeed) particles.vel[b] += dir * pullstrength * pullshare2;
}

void addforce(unsigned int from, unsigned int to, float time) {
    // search
    int a;
    int b;
    findkeys(from, to, a, b);

    // spawn: the first new particle is live before the second slot is sought
    bool newa = a == -1;
    if (newa) {
        a = getfreeparticleindex();
        resetparticle(a, from);
    }
    bool newb = b == -1;
    if (newb) {
        b = getfreeparticleindex();
        resetparticle(b, to);
    }

    // place the new particles
    if (newa && !newb) {
        particles.pos[a] = particles.pos[b];
    } else if (!newa && newb) {
        particles.pos[b] = particles.pos[a];
    } else if (newa && newb) {
        vec2 centre = glm::linearRand(-ms, ms);
        vec2 offset = glm::circularRand(pairoffset);
        particles.pos[a] = centre + offset;
        particles.pos[b] = centre - offset;
    }

    // jiggle
    if (newa) resetjiggle(a);
    if (newb) resetjiggle(b);

    refreshparticle(a, true, true);

    // icon command
    if ((to & iconmask) == iconmarker) {
        particles.icon[a] = int32_t(to >> iconshift);
        return;
    }

    refreshparticle(b, false, true);
    pull(a, b);
    forcelines->push_back({uint32_t(a), uint32_t(b), time});
}

void receive() {
    float time = globals.getf("effutime");
    for (eventslot_t& slot : eventslots) {
        // arming: one draw per idle slot, then the threshold
        if (slot.countdown <= 0) {
            int draw = rand() % armingdraw;
            if (draw > globals.get("do.todnak")) {
                slot.countdown = rand() % burstmax;
                slot.from = rand() % keycount;
                slot.to = (rand() % 2 + slot.from + keycount - 1) % keycount;
            }
        }

        // firing; an idle slot rests at 0 instead of counting down forever
        if (slot.countdown > 0) {
            slot.countdown--;
            addforce(uint32_t(slot.from), uint32_t(slot.to), time);
        }
    }
}
