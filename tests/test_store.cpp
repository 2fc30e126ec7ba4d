/*
 * Checks how the particle store allots, frees and moves slots. A slot is dead when its colour is
 * nearly black; compaction fills dead slots from the end of the store, and getfreeparticleindex
 * reuses a dead slot or grows the store by one. The fields live in parallel arrays that must keep
 * the length of particles.count, which several tests check after an operation. The refreshed flag
 * belongs to the slot rather than to the particle, so it stays behind when a particle moves.
 */
#include "tests/tests.h"

#include <string>
#include <vector>

namespace {

const vec3 alive(1.0f);
const vec3 dead(0.0f);

// Builds a store from a pattern, one letter a slot: A alive, F alive and flagged, D dead,
// x dead and flagged. Slot i gets key i, so moved particles can be followed.
void buildstore(const std::string& pattern) {
    for (size_t i = 0; i < pattern.size(); i++) {
        char c = pattern[i];
        // This relies on addparticle appending even when an earlier slot is dead; otherwise
        // letters, slots and keys would no longer line up.
        int slot = addparticle(vec2(0.01f * float(i), 0.0f), 0.01f,
                               (c == 'A' || c == 'F') ? alive : dead, uint32_t(i));
        particles.refreshed[slot] = c == 'F' || c == 'x';
    }
}

std::vector<uint32_t> keys() {
    // Cut at count rather than at the array's own end, so entries beyond the live range would not
    // show up.
    return std::vector<uint32_t>(particles.id.begin(), particles.id.begin() + particles.count);
}

void expectarraysmatchcount() {
    size_t n = size_t(particles.count);
#define EXPECT_FIELD_SIZE(name, type) EXPECT_EQ(particles.name.size(), n) << #name;
    // The field list expands to one check per field, so a field added to the list is covered here
    // without further work.
    PARTICLE_FIELDS(EXPECT_FIELD_SIZE)
#undef EXPECT_FIELD_SIZE
}

} // namespace

using Store = ParticleTest;

// Compaction does not keep the order, and one pass may leave dead slots behind. In DDFA the last
// particle, key 3, fills slot 0; then the flagged slot 2 is last, and since it must not move, slot
// 1 stays dead.
TEST_F(Store, CompactionPatterns) {
    struct row {
        const char* pattern;
        std::vector<uint32_t> keys; // slot by slot after one compaction
        std::vector<bool> flags;
    };
    // Dead slots at the end are dropped, not copied. In ADADADA key 6 moves into slot 1, the dead
    // key 5 is dropped, and key 4 moves into slot 3, giving 0, 6, 2, 4.
    const row rows[] = {
        {"", {}, {}},
        {"A", {0}, {false}},
        {"D", {}, {}},
        {"DD", {0}, {false}},
        {"AA", {0, 1}, {false, false}},
        {"ADA", {0, 2}, {false, false}},
        {"DAA", {2, 1}, {false, false}},
        {"ADD", {0, 1}, {false, false}},
        {"DF", {0, 1}, {false, true}},
        {"xA", {1}, {true}},
        {"DAFDA", {4, 1, 2}, {false, false, true}},
        {"DDFA", {3, 1, 2}, {false, false, true}},
        {"DDDAAA", {5, 4, 3}, {false, false, false}},
        {"ADADADA", {0, 6, 2, 4}, {false, false, false, false}},
    };
    for (const row& r : rows) {
        clearparticlestate();
        buildstore(r.pattern);
        compactparticles();
        EXPECT_EQ(keys(), r.keys) << r.pattern;
        std::vector<bool> flags(particles.refreshed.begin(),
                                particles.refreshed.begin() + particles.count);
        EXPECT_EQ(flags, r.flags) << r.pattern;
        expectarraysmatchcount();
    }
}

TEST_F(Store, MovedParticleKeepsEveryFieldButTheFlag) {
    buildstore("DA");
    particles.pos[1] = vec2(0.25f, -0.5f);
    particles.rad[1] = 0.02f;
    particles.targetrad[1] = 0.03f;
    particles.vel[1] = vec2(0.001f, 0.002f);
    particles.col[1] = vec3(0.4f, 0.5f, 0.6f);
    particles.icon[1] = 9;
    // The dead slot is flagged and the particle moving in is not, so the final check can tell
    // whose flag survives.
    particles.refreshed[0] = true;
    compactparticles();
    ASSERT_EQ(particles.count, 1);
    EXPECT_EQ(particles.pos[0], vec2(0.25f, -0.5f));
    EXPECT_EQ(particles.rad[0], 0.02f);
    EXPECT_EQ(particles.targetrad[0], 0.03f);
    EXPECT_EQ(particles.vel[0], vec2(0.001f, 0.002f));
    EXPECT_EQ(particles.col[0], vec3(0.4f, 0.5f, 0.6f));
    EXPECT_EQ(particles.id[0], 1u);
    EXPECT_EQ(particles.icon[0], 9);
    EXPECT_TRUE(particles.refreshed[0]);
}

// The first pass drops slot 1 but leaves slot 0, so code that needs an empty store cannot count on
// a single compaction.
TEST_F(Store, TwoDeadSlotsEmptyInTwoCompactions) {
    buildstore("DD");
    compactparticles();
    EXPECT_EQ(particles.count, 1);
    compactparticles();
    EXPECT_EQ(particles.count, 0);
    expectarraysmatchcount();
}

// With several dead slots the lowest wins: AAADAAADA gives 3, not 7, and the count stays 9.
// Without one, the store grows at its end; a flagged living particle is not free.
TEST_F(Store, FreeSlotIsTheLowestDeadOne) {
    struct row {
        const char* pattern;
        int slot;
        int count; // after the call
    };
    const row rows[] = {
        {"", 0, 1},     {"AAA", 3, 4},  {"AAADAAADA", 3, 9},
        {"DAAA", 0, 4}, {"AAAD", 3, 4}, {"AF", 2, 3},
    };
    for (const row& r : rows) {
        clearparticlestate();
        buildstore(r.pattern);
        std::vector<uint32_t> before = keys();
        int slot = getfreeparticleindex();
        EXPECT_EQ(slot, r.slot) << r.pattern;
        EXPECT_EQ(particles.count, r.count) << r.pattern;
        expectarraysmatchcount();
        // An index within the old size means reuse, where the old contents remain and the caller
        // has to overwrite them. Otherwise the slot is new and zeroed, and its black colour makes
        // it count as dead until it is given one.
        if (slot < int(before.size())) {
            EXPECT_EQ(keys(), before) << r.pattern << ": the slot is returned unchanged";
        } else {
            EXPECT_EQ(particles.pos[slot], vec2(0.0f)) << r.pattern;
            EXPECT_EQ(particles.col[slot], vec3(0.0f)) << r.pattern;
            EXPECT_EQ(particles.id[slot], 0u) << r.pattern;
            EXPECT_FALSE(particles.refreshed[slot]) << r.pattern;
        }
    }
}

// Compaction cannot fill slot 0 here because the only candidate is flagged, but the hole is not
// lost: the next request for a slot gets it.
TEST_F(Store, DeadFlaggedHoleBelowAFlaggedParticleIsReused) {
    buildstore("DF");
    compactparticles();
    EXPECT_EQ(particles.count, 2);
    EXPECT_EQ(getfreeparticleindex(), 0);
}

TEST_F(Store, DeathIsAColourShorterThanATenth) {
    struct row {
        vec3 col;
        bool dead;
    };
    // The colour's length decides, not its channels: three times 0.06 has length 0.104 and lives.
    // Exactly 0.1 lives too, and so does NaN, because comparing it with the limit is false.
    const row rows[] = {
        {vec3(0.1f, 0.0f, 0.0f), false},    {vec3(0.0f, 0.0f, 0.0999f), true}, {vec3(0.0f), true},
        {vec3(0.06f, 0.06f, 0.06f), false}, {vec3(NAN, 0.0f, 0.0f), false},    {vec3(1.0f), false},
    };
    for (const row& r : rows) {
        clearparticlestate();
        addparticle(vec2(0.0f), 0.0f, r.col);
        EXPECT_EQ(isparticledead(0), r.dead) << r.col.x << " " << r.col.y << " " << r.col.z;
    }
}

// Shrinking has to discard the old values for good, or a regrown slot would come back as a living
// particle with a stale flag and icon.
TEST_F(Store, RegrownSlotsAreZero) {
    addparticle(vec2(0.3f), 0.02f, alive, 5);
    addparticle(vec2(0.4f), 0.02f, alive, 6);
    particles.refreshed[1] = true;
    particles.icon[1] = 3;
    setparticlecount(1);
    setparticlecount(2);
    EXPECT_EQ(particles.pos[1], vec2(0.0f));
    EXPECT_EQ(particles.rad[1], 0.0f);
    EXPECT_EQ(particles.targetrad[1], 0.0f);
    EXPECT_EQ(particles.vel[1], vec2(0.0f));
    EXPECT_EQ(particles.col[1], vec3(0.0f));
    EXPECT_EQ(particles.id[1], 0u);
    EXPECT_FALSE(particles.refreshed[1]);
    EXPECT_EQ(particles.icon[1], 0);
    EXPECT_EQ(particles.id[0], 5u);
}

TEST_F(Store, FirstSlotAfterResetKeepsTheOldSlotZero) {
    addparticle(vec2(0.3f), 0.02f, alive, 5);
    addparticle(vec2(0.4f), 0.02f, alive, 6);
    // Setting the count directly leaves the arrays at two entries. The next request then cuts them
    // to one, which keeps slot 0's old values, unlike growth through setparticlecount after a
    // shrink.
    particles.count = 0;
    EXPECT_EQ(getfreeparticleindex(), 0);
    expectarraysmatchcount();
    EXPECT_EQ(particles.id[0], 5u);
    EXPECT_EQ(particles.pos[0], vec2(0.3f));
}

TEST_F(Store, CopyLeavesTheTargetFlag) {
    addparticle(vec2(0.3f), 0.02f, alive, 5);
    addparticle(vec2(0.4f), 0.03f, vec3(0.5f), 6);
    particles.refreshed[0] = true;
    particles.icon[1] = 4;
    // The destination comes first. Neither slot's flag changes, which is what compaction relies on
    // when it moves a particle.
    copyparticle(0, 1);
    EXPECT_EQ(particles.pos[0], vec2(0.4f));
    EXPECT_EQ(particles.rad[0], 0.03f);
    EXPECT_EQ(particles.col[0], vec3(0.5f));
    EXPECT_EQ(particles.id[0], 6u);
    EXPECT_EQ(particles.icon[0], 4);
    EXPECT_TRUE(particles.refreshed[0]);
    EXPECT_FALSE(particles.refreshed[1]);
}
