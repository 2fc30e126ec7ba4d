/*
 * Exercises the graph from the bottom up: a name and index become a 64-bit hash, the hash picks a
 * slot in a fixed table by probing, and the slot numbers then index nodes, products and the sets
 * that link them. A declaration opens a node with name, adds to it with produces, consumes and
 * code, and closes it with end; outside that span currentProducer is -1 and those three calls stop
 * the process. Most tests are tables of cases, with plain function pointers where a row needs its
 * own call.
 */
#include "src/ordersolver2/ordersolver2"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Both hashes cover the terminator and index 0. Their remainders modulo 100 are 97 and 28, the
// slots below, which hold as long as no other hash got there first.
constexpr uint64_t doParticleHash = 0xb743a25a0f4d18f9ull;
constexpr uint64_t sequenceHash = 0x33760388d3941578ull;
constexpr int32_t doParticleSlot = 97;
constexpr int32_t sequenceSlot = 28;

// The dots around the expression match whichever quotation marks the message uses, and the number
// pattern lets the assertion move within the header.
const char* const assertionReport =
    "src/ordersolver2/ordersolver2:[0-9]+:.*Assertion .currentProducer != -1. failed";

// A slot value of 0 means free, so a name hashing to 0 would not be counted.
int countEntries(const hashList& table) {
    return static_cast<int>(std::count_if(std::begin(table.slots), std::end(table.slots),
                                          [](uint64_t slot) { return slot != 0; }));
}

// ---- hashing ------------------------------------------------------------------------------

struct hashCase {
    const char* what;
    uint64_t hash;
    uint64_t expected;
};

// constexpr, so every hash below is worked out at compile time.
constexpr hashCase hashCases[] = {
    {"empty text of length 0 is the offset basis", templateHash_int<0>(""),
     14695981039346656037ull},
    {"abc without terminator is the published FNV-1a 64", templateHash_int<3>("abc"),
     0xe71fa2190541574bull},
    {"a byte of 0xff widens with its sign", templateHash_int<1>("\xff"), 0x509c41b379fe466eull},
    {"do_particle, terminator included", templateHashIdx("do_particle", 0), doParticleHash},
    {"sequence, terminator included", templateHashIdx("sequence", 0), sequenceHash},
    {"index 1 is mixed in", templateHashIdx("do_particle", 1), 0xb505d70800016d68ull},
    {"index -1 widens with its sign", templateHashIdx("do_particle", -1), 0x4afa26f7fffe8f32ull},
};
// Makes a wrong hash fail the build, and proves the function usable in constant expressions.
static_assert(templateHashIdx("do_particle", 0) == doParticleHash);

TEST(graphHash, KnownValues) {
    for (const hashCase& c : hashCases) {
        EXPECT_EQ(c.hash, c.expected) << c.what;
    }
}

// ---- probing ------------------------------------------------------------------------------

struct entry {
    int32_t slot;
    uint64_t hash;
};

// Writes the hashes straight into their slots without probing, so a case can place one away from
// its start slot, such as 198 in slot 98 next to a full 97.
hashList tableWith(const std::vector<entry>& entries) {
    hashList table;
    for (const entry& e : entries) {
        table.slots[e.slot] = e.hash;
    }
    return table;
}

struct probeCase {
    const char* what;
    std::vector<entry> filled; // by hand, before the lookup
    uint64_t hash;
    int32_t slot;
    // Serves twice: as the flag the lookup must report, and as whether the table may change.
    bool isNew;
};

// Hashes with the same remainder modulo 100 as doParticleHash (97), and ones that start at 99.
constexpr uint64_t otherAt97 = doParticleHash + 100;
// 199 modulo 100 is 99, the last slot, so its first step onward must wrap. Adding 100 to
// doParticleHash above stays within 64 bits, which is why its remainder is still 97.
constexpr uint64_t startsAt99 = 199;

// In the wrapping case the probe visits 97, 98 and 99, finds other hashes there, and stores in 0.
// Hash 0 is special: a free slot already holds 0 and so compares equal, which makes the lookup
// report a found entry and leave the table alone.
TEST(graphNameTable, Probing) {
    const probeCase cases[] = {
        {"empty table: stored at its start slot", {}, doParticleHash, 97, true},
        {"found at its start slot", {{97, doParticleHash}}, doParticleHash, 97, false},
        {"same start as an earlier hash: the next free slot",
         {{97, otherAt97}},
         doParticleHash,
         98,
         true},
        {"probe passes 99 and wraps to 0",
         {{97, otherAt97}, {98, 198}, {99, 299}},
         doParticleHash,
         0,
         true},
        {"probe starting at 99 continues at 0", {{99, startsAt99 + 100}}, startsAt99, 0, true},
        {"equal 64-bit hash of another name: shares its entry",
         {{97, otherAt97}, {98, doParticleHash}},
         doParticleHash,
         98,
         false},
        {"hash 0 on an empty table: found, nothing stored", {}, 0, 0, false},
        {"hash 0 past occupied slots: found in the first free one",
         {{0, 100}, {1, 201}},
         0,
         2,
         false},
    };
    for (const probeCase& c : cases) {
        hashList table = tableWith(c.filled);
        // Copied before the lookup, which writes into `table` itself.
        hashList expected = table;
        if (c.isNew) {
            expected.slots[c.slot] = c.hash;
        }
        // Starts as the opposite of the expected answer, so a lookup that never sets the flag
        // fails.
        bool isNew = !c.isNew;
        EXPECT_EQ(findSlot_hash(table, c.hash, isNew), c.slot) << c.what;
        EXPECT_EQ(isNew, c.isNew) << c.what;
        // Compares the whole table, to catch a write to a slot other than the returned one.
        EXPECT_TRUE(
            std::equal(std::begin(table.slots), std::end(table.slots), std::begin(expected.slots)))
            << c.what;
    }
}

struct nameStep {
    const char* what;
    int32_t (*lookup)(hashList&, bool& isNew);
    int32_t slot;
    bool isNew;
};

// The steps share one table, so their order matters: the third finds what the first stored. Index
// 1 gives the hash 0xb505d70800016d68, whose remainder is 48, far from the 97 of index 0.
TEST(graphNameTable, NamesHashToTheirSlots) {
    const nameStep steps[] = {
        {"do_particle, first time",
         [](hashList& t, bool& isNew) { return findSlot_info(t, "do_particle", isNew, 0); },
         doParticleSlot, true},
        {"sequence, first time",
         [](hashList& t, bool& isNew) { return findSlot_info(t, "sequence", isNew, 0); },
         sequenceSlot, true},
        {"do_particle again",
         [](hashList& t, bool& isNew) { return findSlot_info(t, "do_particle", isNew, 0); },
         doParticleSlot, false},
        {"do_particle with index 1 is another entry",
         [](hashList& t, bool& isNew) { return findSlot_info(t, "do_particle", isNew, 1); }, 48,
         true},
    };
    hashList table;
    for (const nameStep& s : steps) {
        bool isNew = !s.isNew;
        EXPECT_EQ(s.lookup(table, isNew), s.slot) << s.what;
        EXPECT_EQ(isNew, s.isNew) << s.what;
    }
    EXPECT_EQ(findSlot(table, "sequence", 0), sequenceSlot);
    // Four steps and one more lookup leave three entries, because repeated names add none.
    EXPECT_EQ(countEntries(table), 3);
}

// ---- fatal stops --------------------------------------------------------------------------

// A death test matches what the child writes to standard error. Route the child's standard
// output there and its standard error nowhere, so a match proves the text went to stdout.
void captureStdoutOnly() {
    // Empties the buffers first, so that earlier text does not end up in the output that is
    // matched.
    std::fflush(nullptr);
    // Standard output must take over the old standard error before the next line replaces it; the
    // other way round both would go to /dev/null.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
}

struct fillCase {
    const char* what;
    void (*declare)(ordersolver2_t&, int32_t index); // one distinct name per index
    // Selects the table that the declarations fill, so one loop can count the entries of either
    // kind.
    hashList ordersolver2_t::*table;
};

// Names with index 1 up to the capacity fill the table exactly, and one more has no slot left. In
// the two product cases the node name stays the same, so the product table is the one that runs
// out.
TEST(graphNameTableDeathTest, FullTableEndsTheProcess) {
    const fillCase cases[] = {
        {"node names",
         [](ordersolver2_t& g, int32_t index) {
             g.name("node", index);
             g.end();
         },
         &ordersolver2_t::nodeNames},
        {"products named by produces",
         [](ordersolver2_t& g, int32_t index) {
             g.name("node", 0);
             g.produces("product", index);
             g.end();
         },
         &ordersolver2_t::products},
        {"products named by consumes",
         [](ordersolver2_t& g, int32_t index) {
             g.name("node", 0);
             g.consumes("product", index);
             g.end();
         },
         &ordersolver2_t::products},
    };
    for (const fillCase& c : cases) {
        auto graph = std::make_unique<ordersolver2_t>();
        for (int32_t index = 1; index <= hashListCapacity; ++index) {
            c.declare(*graph, index);
        }
        EXPECT_EQ(countEntries((*graph).*c.table), hashListCapacity) << c.what;
        // This index was declared in the loop, so the probe meets its hash before running out of
        // slots.
        c.declare(*graph, hashListCapacity / 2); // a full table still finds its names
        // The redirection and the declaration both run in the child process, leaving the parent's
        // streams alone. The match is on the entire text, not a part of it.
        EXPECT_EXIT((captureStdoutOnly(), c.declare(*graph, hashListCapacity + 1)),
                    ::testing::ExitedWithCode(1), ::testing::Eq("no free space in productlist\n"))
            << c.what;
    }
}

// name has to come first, since the three calls after it apply to the node it opens, and end
// closes that node.
void declareParticleNode(ordersolver2_t& graph, void (*body)()) {
    graph.name("do_particle", 0);
    graph.produces("do_particle", 0);
    graph.consumes("sequence", 0);
    graph.code(body);
    graph.end();
}

// At namespace scope so that bodies can set it without a capture and still convert to a plain
// function pointer.
int bodyRan;

struct idleSetup {
    const char* what;
    void (*setup)(ordersolver2_t&);
};

struct idleCall {
    const char* what;
    void (*call)(ordersolver2_t&);
};

// Pairs two ways of having no open node with the three calls that need one, giving six deaths.
TEST(graphDeathTest, DeclaringWithNoCurrentNodeFailsTheAssertion) {
    const idleSetup setups[] = {
        {"new graph", [](ordersolver2_t&) {}},
        {"after a node's declaration ends",
         [](ordersolver2_t& g) { declareParticleNode(g, [] { bodyRan = 1; }); }},
    };
    const idleCall calls[] = {
        {"produces", [](ordersolver2_t& g) { g.produces("do_particle", 0); }},
        {"consumes", [](ordersolver2_t& g) { g.consumes("sequence", 0); }},
        {"code", [](ordersolver2_t& g) { g.code([] {}); }},
    };
    for (const idleSetup& s : setups) {
        for (const idleCall& c : calls) {
            auto graph = std::make_unique<ordersolver2_t>();
            s.setup(*graph);
            EXPECT_DEATH(c.call(*graph), assertionReport) << c.what << ", " << s.what;
        }
    }
}

// ---- node declaration ---------------------------------------------------------------------

ordersolver2_t namespaceScopeGraph;

TEST(graph, StartsEmptyAndIdle) {
    const auto heapGraph = std::make_unique<ordersolver2_t>();
    for (const ordersolver2_t* graph : {&namespaceScopeGraph, heapGraph.get()}) {
        // 0 is a valid slot, so zero-filled memory is not enough for an idle graph; the -1 has to
        // be set.
        EXPECT_EQ(graph->currentProducer, -1);
        EXPECT_EQ(countEntries(graph->nodeNames), 0);
        EXPECT_EQ(countEntries(graph->products), 0);
        EXPECT_TRUE(graph->consumedList.empty());
    }
}

struct declarationRound {
    const char* what;
    void (*body)();
    bool flagsAfter; // both flags are set by hand before each round
    std::vector<int32_t> consumedList;
    int bodyRan;
};

// Both rounds use the same graph, and the second depends on the first having stored the name: only
// a new node has its flags cleared.
TEST(graph, DeclaringTheParticleNodeEachFrame) {
    const declarationRound rounds[] = {
        {"first declaration clears the flags", [] { bodyRan = 1; }, false, {sequenceSlot}, 1},
        {"second declaration keeps the flags and replaces the body",
         [] { bodyRan = 2; },
         true,
         {sequenceSlot, sequenceSlot},
         2},
    };
    auto graph = std::make_unique<ordersolver2_t>();
    // An arbitrary mark that both declarations must leave untouched.
    graph->hostScratch[3].set(5);
    const slotSet_t onlyParticle = slotSet_t().set(doParticleSlot);
    const slotSet_t onlySequence = slotSet_t().set(sequenceSlot);
    for (const declarationRound& r : rounds) {
        node_t& node = graph->nodes[doParticleSlot];
        // Raised before the declaration so that clearing and keeping give different results.
        node.firstFlag = true;
        node.secondFlag = true;
        declareParticleNode(*graph, r.body);

        EXPECT_EQ(graph->currentProducer, -1) << r.what;
        EXPECT_EQ(graph->nodeNames.slots[doParticleSlot], doParticleHash) << r.what;
        EXPECT_EQ(countEntries(graph->nodeNames), 1) << r.what;
        EXPECT_EQ(graph->products.slots[doParticleSlot], doParticleHash) << r.what;
        EXPECT_EQ(graph->products.slots[sequenceSlot], sequenceHash) << r.what;
        EXPECT_EQ(countEntries(graph->products), 2) << r.what;
        EXPECT_EQ(graph->producerOf[doParticleSlot], doParticleSlot) << r.what;
        EXPECT_EQ(node.producesSet, onlyParticle) << r.what;
        EXPECT_EQ(node.consumesSet, onlySequence) << r.what;
        for (int32_t p = 0; p < hashListCapacity; ++p) {
            // Only product 28 has a consumer, node 97; checking the others shows that no stray
            // link was made.
            EXPECT_EQ(graph->consumersOf[p], p == sequenceSlot ? onlyParticle : slotSet_t())
                << r.what << ", product " << p;
        }
        EXPECT_EQ(node.firstFlag, r.flagsAfter) << r.what;
        EXPECT_EQ(node.secondFlag, r.flagsAfter) << r.what;
        // Grows from {28} to {28, 28}, whereas setting the same bit again in the sets above
        // changes nothing.
        EXPECT_EQ(graph->consumedList, r.consumedList) << r.what;
        EXPECT_EQ(graph->hostScratch[3], slotSet_t().set(5)) << r.what;
        // Ends the test here rather than calling an empty body.
        ASSERT_TRUE(node.body) << r.what;
        node.body();
        EXPECT_EQ(bodyRan, r.bodyRan) << r.what;
    }
}

// A product has room for one producer, so the later declaration replaces the earlier. The first
// node's own set is not corrected: it still lists the product it no longer owns.
TEST(graph, LaterProducerOwnsTheProduct) {
    auto graph = std::make_unique<ordersolver2_t>();
    graph->name("first", 0);
    graph->produces("shared", 0);
    graph->end();
    graph->name("second", 0);
    graph->produces("shared", 0);
    graph->end();

    const int32_t first = findSlot(graph->nodeNames, "first", 0);
    const int32_t second = findSlot(graph->nodeNames, "second", 0);
    const int32_t shared = findSlot(graph->products, "shared", 0);
    // Counts of two and one show that the lookups above found the declared names and stored no new
    // ones.
    ASSERT_EQ(countEntries(graph->nodeNames), 2);
    ASSERT_EQ(countEntries(graph->products), 1);
    EXPECT_EQ(graph->producerOf[shared], second);
    EXPECT_TRUE(graph->nodes[first].producesSet.test(shared));
    EXPECT_TRUE(graph->nodes[second].producesSet.test(shared));
}

} // namespace
