/*
 * Checks how addforce turns two keys into a line between two particles, and how receive arms event
 * slots and fires them into such lines. addforce looks both keys up in the particle store, spawns
 * the ends it doesn't find, pulls slow ends together and appends to the list behind forcelines; an
 * icon key changes a particle instead and adds no line. The tests share the global store, line
 * lists, slots and settings, so table rows begin with clearparticlestate. Expected random results
 * come from seeding rand, repeating the draws in the same order, then seeding again before the
 * call.
 */
#include "tests/tests.h"

#include <glm/gtc/random.hpp>

#include <cstdlib>
#include <vector>

namespace {

// Far below the smallest impulse tested, 0.00016, so a missing pull or a swapped factor can't pass
// as rounding.
constexpr float tiny = 1e-6f;

void expectnear(vec2 got, vec2 want, float tolerance, const char* what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
}

// Idles every event slot with keys that no arming can produce, so an armed slot shows.
void idleslots() {
    for (eventslot_t& slot : eventslots)
        slot = eventslot_t{0, -7, -7};
}

// Counts slots whose key is no longer the -7 set by idleslots. Call idleslots before receive, or
// slots armed in earlier frames are counted again.
int armedslots() {
    int armed = 0;
    for (const eventslot_t& slot : eventslots)
        armed += slot.from != -7;
    return armed;
}

} // namespace

using Forces = ParticleTest;

TEST_F(Forces, SearchUsesTheLastMatchBeforeBothAreSeen) {
    struct row {
        const char* what;
        std::vector<uint32_t> keys;
        uint32_t from;
        uint32_t to;
        uint32_t p1;
        uint32_t p2;
    };
    // With keys 5 5 6 5, from 5 and to 6, slot 1 replaces slot 0 as the match, then slot 2
    // completes the pair and ends the scan. The 5 in slot 3 is not reached, so p1 is 1 and not 3.
    const row rows[] = {
        {"one of each", {3, 5, 9}, 5, 9, 1, 2},
        {"repeated from before to", {5, 5, 6, 5}, 5, 6, 1, 2},
        {"repeated to before from", {6, 6, 5, 6}, 5, 6, 2, 1},
        {"to first", {9, 8, 7}, 7, 9, 2, 0},
        {"stops once both are seen", {5, 6, 5}, 5, 6, 0, 1},
    };
    for (const row& r : rows) {
        clearparticlestate();
        // Particles land in slots in the order they are added, so an index into keys is also the
        // slot number expected in p1 and p2.
        for (size_t i = 0; i < r.keys.size(); i++)
            addparticle(vec2(0.1f * float(i), 0.0f), 0.0f, vec3(1.0f), r.keys[i]);
        addforce(r.from, r.to, 4.0f);
        EXPECT_EQ(particles.count, int(r.keys.size())) << r.what << ": nothing spawned";
        ASSERT_EQ(forcelines->size(), 1u) << r.what;
        EXPECT_EQ((*forcelines)[0].p1, r.p1) << r.what;
        EXPECT_EQ((*forcelines)[0].p2, r.p2) << r.what;
        EXPECT_EQ((*forcelines)[0].birth, 4.0f) << r.what;
        EXPECT_TRUE(particles.refreshed[r.p1]) << r.what;
        EXPECT_TRUE(particles.refreshed[r.p2]) << r.what;
    }
}

TEST_F(Forces, BothKeysNewSpawnAPairAroundARandomPoint) {
    for (unsigned seed : {1u, 5u, 77u}) {
        clearparticlestate();
        srand(seed);
        // These four draws have to stand in the order in which addforce makes them. Separate
        // statements fix that order, and the second srand replays the sequence, which is why the
        // positions below can be compared exactly.
        vec2 centre = glm::linearRand(-ms, ms);
        vec2 offset = glm::circularRand(0.2f);
        vec2 jiggle1 = glm::circularRand(0.3f);
        vec2 jiggle2 = glm::circularRand(0.3f);
        srand(seed);
        addforce(10, 11, 1.0f);
        ASSERT_EQ(particles.count, 2);
        EXPECT_EQ(particles.id[0], 10u);
        EXPECT_EQ(particles.id[1], 11u);
        EXPECT_EQ(particles.pos[0], centre + offset + jiggle1) << seed;
        EXPECT_EQ(particles.pos[1], centre - offset + jiggle2) << seed;
        EXPECT_LE(glm::abs(centre.x), ms.x);
        EXPECT_LE(glm::abs(centre.y), ms.y);
        // at rest but for the pull
        EXPECT_NEAR(glm::length(particles.vel[0]), 0.00016f, tiny) << seed;
        // The second end is pulled four times as hard as the first, 0.00064 against 0.00016, so
        // which key is passed first matters.
        EXPECT_NEAR(glm::length(particles.vel[1]), 0.00064f, tiny) << seed;
        EXPECT_EQ(particles.rad[0], 0.0f);
        EXPECT_GT(particles.targetrad[0], 0.0f);
    }
}

TEST_F(Forces, OneKeyNewSpawnsThreeTenthsFromItsPartner) {
    struct row {
        const char* what;
        uint32_t from;
        uint32_t to;
    };
    const row rows[] = {{"second end new", 7, 8}, {"first end new", 8, 7}};
    for (const row& r : rows) {
        clearparticlestate();
        int old = addparticle(vec2(0.1f, 0.2f), 0.02f, vec3(1.0f), 7);
        addforce(r.from, r.to, 1.0f);
        ASSERT_EQ(particles.count, 2) << r.what;
        // Two particles fill slots 0 and 1, so the one that isn't old is at 1 - old.
        int fresh = 1 - old;
        EXPECT_EQ(particles.id[fresh], 8u) << r.what;
        EXPECT_NEAR(glm::length(particles.pos[fresh] - particles.pos[old]), 0.3f, tiny) << r.what;
        vec2 towardold = glm::normalize(particles.pos[old] - particles.pos[fresh]);
        // The impulse depends on the end a particle takes, not on its being new: key 8 gets
        // 0.00064 as the second end and 0.00016 as the first.
        float impulse = r.to == 8 ? 0.00064f : 0.00016f;
        expectnear(particles.vel[fresh], towardold * impulse, tiny, r.what);
        EXPECT_EQ(particles.pos[old], vec2(0.1f, 0.2f)) << r.what;
    }
}

TEST_F(Forces, PullOfANewLine) {
    struct row {
        const char* what;
        vec2 pos2;
        vec2 vel1;
        vec2 vel2;
        vec2 gain1; // velocity gained by the first end
        vec2 gain2;
    };
    // The first end sits at the origin. Each end is judged by its own speed: 0.0999 is still
    // pulled and 0.1 is not, whatever the other end does. The pull has the same size at 0.5 and at
    // 1.0 apart, but ends at the same point or 0.001 apart get none, as there the direction is
    // undefined or unreliable.
    const row rows[] = {
        {"1.0 apart at rest", vec2(1.0f, 0.0f), vec2(0.0f), vec2(0.0f), vec2(0.00016f, 0.0f),
         vec2(-0.00064f, 0.0f)},
        {"first end at 0.1", vec2(0.0f, 1.0f), vec2(0.1f, 0.0f), vec2(0.0f), vec2(0.0f),
         vec2(0.0f, -0.00064f)},
        {"second end fast", vec2(0.0f, -0.5f), vec2(0.0f), vec2(0.0f, 0.3f), vec2(0.0f, -0.00016f),
         vec2(0.0f)},
        {"just slower than 0.1", vec2(1.0f, 0.0f), vec2(0.0f, 0.0999f), vec2(0.0f),
         vec2(0.00016f, 0.0f), vec2(-0.00064f, 0.0f)},
        {"same point", vec2(0.0f), vec2(0.0f), vec2(0.0f), vec2(0.0f), vec2(0.0f)},
        {"0.001 apart", vec2(0.001f, 0.0f), vec2(0.0f), vec2(0.0f), vec2(0.0f), vec2(0.0f)},
    };
    for (const row& r : rows) {
        clearparticlestate();
        int a = addparticle(vec2(0.0f), 0.02f, vec3(1.0f), 1);
        int b = addparticle(r.pos2, 0.02f, vec3(1.0f), 2);
        particles.vel[a] = r.vel1;
        particles.vel[b] = r.vel2;
        addforce(1, 2, 0.0f);
        expectnear(particles.vel[a] - r.vel1, r.gain1, tiny, r.what);
        expectnear(particles.vel[b] - r.vel2, r.gain2, tiny, r.what);
        // The line is recorded even when neither end was pulled.
        EXPECT_EQ(forcelines->size(), 1u) << r.what;
    }
}

TEST_F(Forces, IconCommand) {
    struct row {
        const char* what;
        bool toexists;
        int count; // after the call
    };
    // The top byte of 0x05080808 is the icon number, 5. The command still spawns a missing second
    // particle, hence a count of 2 in both rows, but it adds no line.
    const row rows[] = {{"second key present", true, 2}, {"second key spawned", false, 2}};
    for (const row& r : rows) {
        clearparticlestate();
        int a = addparticle(vec2(0.2f), 0.0f, vec3(1.0f), 7);
        if (r.toexists) addparticle(vec2(-0.2f), 0.0f, vec3(1.0f), 0x05080808);
        addforce(7, 0x05080808, 2.0f);
        EXPECT_EQ(particles.count, r.count) << r.what;
        EXPECT_EQ(particles.icon[a], 5) << r.what;
        EXPECT_TRUE(particles.refreshed[a]) << r.what;
        EXPECT_NE(particles.col[a], vec3(1.0f)) << r.what;
        EXPECT_TRUE(forcelines->empty()) << r.what;
        // Slot 1 in both rows, whether the particle was added above or spawned by the call. The
        // checks below show that the command leaves it unrefreshed, white and at radius zero; just
        // the first particle changes.
        int b = 1;
        EXPECT_EQ(particles.id[b], 0x05080808u) << r.what;
        EXPECT_FALSE(particles.refreshed[b]) << r.what;
        EXPECT_EQ(particles.col[b], vec3(1.0f)) << r.what;
        EXPECT_EQ(particles.rad[b], 0.0f) << r.what;
    }
}

TEST_F(Forces, IconTakesTheTopByteUnsigned) {
    addparticle(vec2(0.2f), 0.0f, vec3(1.0f), 7);
    // With a top byte of 0xff a signed shift or a signed char would give -1 instead of 255.
    addforce(7, 0xff080808u, 0.0f);
    EXPECT_EQ(particles.icon[0], 255);
}

TEST_F(Forces, DeadSlotHoldingTheKeyIsBroughtBack) {
    // Zero radius, a nearly black colour and, from the next line, a zero target radius make this
    // slot count as dead. The key search still finds it, so addforce revives it where it stands
    // instead of spawning another particle with key 3.
    int a = addparticle(vec2(0.3f, -0.4f), 0.0f, vec3(0.05f), 3);
    particles.targetrad[a] = 0.0f;
    int b = addparticle(vec2(0.0f), 0.02f, vec3(1.0f), 4);
    ASSERT_TRUE(isparticledead(a));
    addforce(3, 4, 0.0f);
    EXPECT_EQ(particles.count, 2);
    EXPECT_EQ(particles.pos[a], vec2(0.3f, -0.4f));
    EXPECT_FALSE(isparticledead(a));
    EXPECT_GT(particles.targetrad[a], 0.03f);
    EXPECT_EQ((*forcelines)[0].p1, uint32_t(a));
    EXPECT_EQ((*forcelines)[0].p2, uint32_t(b));
}

TEST_F(Forces, EqualKeysGrowAChain) {
    addparticle(vec2(0.0f), 0.02f, vec3(1.0f), 12);
    // One particle can't serve as both ends, so each call links the last holder of key 12 to a
    // newly spawned one. Call k adds the line k to k + 1, and four calls turn one particle into
    // five.
    for (int call = 0; call < 4; call++)
        addforce(12, 12, 0.0f);
    ASSERT_EQ(particles.count, 5);
    ASSERT_EQ(forcelines->size(), 4u);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(particles.id[k + 1], 12u);
        EXPECT_EQ((*forcelines)[k].p1, uint32_t(k));
        EXPECT_EQ((*forcelines)[k].p2, uint32_t(k + 1));
        EXPECT_NEAR(glm::length(particles.pos[k + 1] - particles.pos[k]), 0.3f, tiny);
    }
}

TEST_F(Forces, EqualKeysNobodyHoldsSpawnAPair) {
    // With no holder to start from, both ends are spawned, where the chain test above gains one
    // particle per call.
    addforce(12, 12, 0.0f);
    EXPECT_EQ(particles.count, 2);
    EXPECT_EQ(particles.id[0], 12u);
    EXPECT_EQ(particles.id[1], 12u);
}

TEST_F(Forces, ArmingDrawsTestCountdownFromTo) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        clearparticlestate();
        globals.set("do.todnak", -1);
        srand(seed);
        // The draw for the arming test. A threshold of -1 lets it pass whatever it gives, but it
        // still uses up a number, so it has to be made here too.
        rand();
        int countdown = rand() % 10;
        int from = rand() % 2000;
        // Gives from itself when the draw is 1 and the key below when it is 0. Adding 1999 before
        // the modulo keeps the result from going negative: from 0 wraps to 1999.
        int to = (rand() % 2 + from + 1999) % 2000;
        srand(seed);
        receive();
        // Slot 0 is the one compared because its draws come straight after srand.
        EXPECT_EQ(eventslots[0].from, from) << seed;
        EXPECT_EQ(eventslots[0].to, to) << seed;
        // A slot fires in the same receive that arms it, so a drawn 7 reads 6 afterwards, while a
        // drawn 0 stays 0.
        EXPECT_EQ(eventslots[0].countdown, countdown > 0 ? countdown - 1 : 0) << seed;
    }
}

TEST_F(Forces, ArmedKeysAreNeighbours) {
    globals.set("do.todnak", -1);
    bool sawequal = false;
    bool sawbelow = false;
    for (int frame = 0; frame < 300; frame++) {
        idleslots();
        receive();
        for (const eventslot_t& slot : eventslots) {
            ASSERT_GE(slot.from, 0);
            ASSERT_LT(slot.from, 2000);
            ASSERT_GE(slot.countdown, 0);
            // The draw is 0 to 9 and a nonzero one has already been reduced once, which leaves 8
            // as the highest value.
            ASSERT_LT(slot.countdown, 9);
            ASSERT_TRUE(slot.to == slot.from || slot.to == (slot.from + 1999) % 2000)
                << slot.from << " -> " << slot.to;
            sawequal |= slot.to == slot.from;
            sawbelow |= slot.to != slot.from;
        }
        forcelines->clear();
    }
    EXPECT_TRUE(sawequal);
    EXPECT_TRUE(sawbelow);
}

TEST_F(Forces, ArmingOddsFollowTheThreshold) {
    struct row {
        int threshold;
        double odds;
        double tolerance;
    };
    // The odds fit a draw of 0 to 254 that must be greater than the threshold. For 127 the values
    // 128 to 254 pass, 127 of 255 or 0.498; for 254 none can. Rows with tolerance 0 must hold
    // exactly.
    const row rows[] = {
        {-1000, 1.0, 0.0},         {-1, 1.0, 0.0},  {0, 254.0 / 255.0, 0.004}, {127, 0.498, 0.03},
        {253, 1.0 / 255.0, 0.004}, {254, 0.0, 0.0}, {1000, 0.0, 0.0},
    };
    constexpr int calls = 400;
    for (const row& r : rows) {
        clearparticlestate();
        globals.set("do.todnak", r.threshold);
        int armed = 0;
        for (int call = 0; call < calls; call++) {
            idleslots();
            receive();
            armed += armedslots();
            forcelines->clear();
            // Drops the particles spawned by the slots that fired, so the store doesn't fill up
            // over 400 calls.
            setparticlecount(0);
        }
        EXPECT_NEAR(double(armed) / (calls * eventslotcount), r.odds, r.tolerance) << r.threshold;
    }
}

TEST_F(Forces, BurstFiresCountdownTimesThenRearms) {
    // At 254 no slot can arm, so the lines counted below come from slot 3 alone.
    globals.set("do.todnak", 254);
    eventslots[3] = eventslot_t{3, 40, 39};
    const float times[] = {1.0f, 2.0f, 3.0f};
    for (float t : times) {
        globals.set("effutime", t);
        receive();
    }
    ASSERT_EQ(forcelines->size(), 3u);
    for (int k = 0; k < 3; k++) {
        const forceline_t& line = (*forcelines)[k];
        EXPECT_EQ(line.birth, times[k]);
        EXPECT_EQ(particles.id[line.p1], 40u);
        EXPECT_EQ(particles.id[line.p2], 39u);
    }
    EXPECT_EQ(particles.count, 2) << "later firings find the same particles";
    EXPECT_LE(eventslots[3].countdown, 0);

    // idle from the fourth frame on: no line at 254, re-armed at -1
    receive();
    EXPECT_EQ(forcelines->size(), 3u);
    globals.set("do.todnak", -1);
    // Resets the keys to -7 so that armedslots sees the arming done by the next receive.
    idleslots();
    receive();
    EXPECT_EQ(armedslots(), eventslotcount);
}

TEST_F(Forces, IdleCountdownStaysAtRest) {
    globals.set("do.todnak", 254);
    // A countdown reduced without a check for zero would stand at -1000 after these frames.
    for (int frame = 0; frame < 1000; frame++)
        receive();
    for (const eventslot_t& slot : eventslots)
        EXPECT_EQ(slot.countdown, 0);
    EXPECT_TRUE(forcelines->empty());
}
