// The module's declaration of its node, frame after frame.
#include "module/module.h"

#include <gtest/gtest.h>

namespace {

// Remainders modulo 100 of the names' hashes, valid as slots only in a fresh graph where no
// earlier name has taken them. Nodes and products have separate tables, so 97 can appear in both.
constexpr int doparticlenode = 97;
constexpr int doparticleproduct = 97;
constexpr int sequenceproduct = 28;

} // namespace

TEST(ModRun, FirstAndSecondDeclaration) {
    gr2 = ordersolver2_t{};
    mod_run();
    // -1 means that no node is open, so the module has closed its declaration.
    EXPECT_EQ(gr2.currentProducer, -1);
    EXPECT_EQ(gr2.producerOf[doparticleproduct], doparticlenode);
    const node_t& node = gr2.nodes[doparticlenode];
    EXPECT_TRUE(node.producesSet[doparticleproduct]);
    EXPECT_EQ(node.producesSet.count(), 1u);
    EXPECT_TRUE(node.consumesSet[sequenceproduct]);
    EXPECT_EQ(node.consumesSet.count(), 1u);
    EXPECT_TRUE(gr2.consumersOf[sequenceproduct][doparticlenode]);
    EXPECT_FALSE(node.firstFlag);
    EXPECT_FALSE(node.secondFlag);
    EXPECT_TRUE(static_cast<bool>(node.body));
    EXPECT_EQ(gr2.consumedList, std::vector<int32_t>{sequenceproduct});

    gr2.nodes[doparticlenode].firstFlag = true; // the host's to set; a redeclaration keeps it
    mod_run();
    EXPECT_TRUE(node.firstFlag);
    // The list gains an entry for each consumes call, duplicates included, while the sets stay as
    // they were.
    EXPECT_EQ(gr2.consumedList, (std::vector<int32_t>{sequenceproduct, sequenceproduct}));
    EXPECT_EQ(gr2.producerOf[doparticleproduct], doparticlenode);
    gr2 = ordersolver2_t{};
}
