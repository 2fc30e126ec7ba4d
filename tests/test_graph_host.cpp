// The host running the render graph.
#include "tests/tests.h"

namespace {

// Node bodies append here from captureless lambdas, so the vector has to live at namespace scope;
// a test clears it before declaring nodes.
std::vector<std::string> ran;

// Whether the recording holds the "backdrop" block yet.
bool backdroprecorded() {
    // gr.ops is empty again once effect_step returns, so this answer means something only when
    // asked from inside a node body.
    for (const op_t& op : gr.ops)
        if (op.kind == opkind_t::target2 && op.name == backdropname) return true;
    return false;
}

// The index that puts name("consumer", index) in a node slot below `slot`.
int32_t indexbelow(int slot) {
    // `slot` must be above 0: no remainder is below 0, and the loop has no other exit.
    for (int32_t i = 1;; ++i)
        if (static_cast<int>(templateHashIdx("consumer", i) % 100) < slot) return i;
}

} // namespace

TEST(RunGraph, ProducersRunFirstAndEachDeclaredNodeOnce) {
    gr2 = ordersolver2_t{};
    ran.clear();
    // The consumer gets a lower slot than the producer and is also declared first, so neither slot
    // order nor declaration order yields the expected result; only the link through "thing" does.
    int32_t index = indexbelow(static_cast<int>(templateHashIdx("producer", 0) % 100));
    for (int frame = 0; frame < 3; ++frame) {
        gr2.name("consumer", index);
        gr2.consumes("thing", 0);
        gr2.code([] { ran.push_back("consumer"); });
        gr2.end();
        gr2.name("producer", 0);
        gr2.produces("thing", 0);
        gr2.code([] { ran.push_back("producer"); });
        gr2.end();
        rungraph(gr2);
        EXPECT_TRUE(gr2.consumedList.empty());
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"producer", "consumer", "producer", "consumer",
                                             "producer", "consumer"}));
    // Nothing was declared since the third frame, so the count stays at 3 frames times 2 nodes.
    rungraph(gr2);
    EXPECT_EQ(ran.size(), 6u) << "a node not declared again does not run again";
    gr2 = ordersolver2_t{};
}

using HostFrame = GLTest;

TEST_F(HostFrame, RunsDoParticleOnceAfterSequence) {
    gr2 = ordersolver2_t{};
    ran.clear();
    // a stand-in module whose node checks that "sequence" has recorded the backdrop
    effect_t effect;
    effect.size = ivec2(8);
    effect.rate = 1.0;
    effect.module.run = [](void*) {
        gr2.name("do_particle", 0);
        gr2.produces("do_particle", 0);
        gr2.consumes("sequence", 0);
        gr2.code([] { ran.push_back(backdroprecorded() ? "after sequence" : "before sequence"); });
        gr2.end();
    };
    for (int frame = 0; frame < 3; ++frame) {
        effect_step(effect, true, nullptr);
        EXPECT_TRUE(gr.ops.empty()) << "played back";
        // At a rate of 1.0 the times are 0, 1 and 2, which a float holds exactly.
        EXPECT_EQ(globals.getf("effutime"), static_cast<float>(frame));
    }
    EXPECT_EQ(ran, std::vector<std::string>(3, "after sequence"));
    gr2 = ordersolver2_t{};
}
