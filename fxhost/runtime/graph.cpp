// Running the render graph `gr2`: the nodes declared this frame, producers first.
#include "fxhost/runtime/runtime.h"

ordersolver2_t gr2;

namespace {

constexpr int nodecount = hashListCapacity;

bool declared(const ordersolver2_t& g, int node) {
    return g.nodeNames.slots[node] != 0 && static_cast<bool>(g.nodes[node].body);
}

// hostScratch[a]: the declared nodes that produce what node a consumes.
void findproducers(ordersolver2_t& g) {
    for (int a = 0; a < nodecount; ++a) {
        g.hostScratch[a].reset();
        if (!declared(g, a)) continue;
        for (int p = 0; p < nodecount; ++p) {
            if (!g.nodes[a].consumesSet[p]) continue;
            int q = g.producerOf[p];
            if (q != a && q >= 0 && q < nodecount && declared(g, q) && g.nodes[q].producesSet[p])
                g.hostScratch[a].set(q);
        }
    }
}

} // namespace

void declare_sequence(ordersolver2_t& g, std::function<void()> body) {
    g.name("sequence", 0);
    g.produces("sequence", 0);
    g.code(body);
    g.end();
}

void rungraph(ordersolver2_t& g) {
    findproducers(g);
    slotSet_t done;
    for (int a = 0; a < nodecount; ++a)
        if (!declared(g, a)) done.set(a);
    while (!done.all()) {
        // the first node whose producers have all run; in a cycle, the first left
        int pick = -1;
        for (int a = 0; a < nodecount && pick < 0; ++a)
            if (!done[a] && (g.hostScratch[a] & ~done).none()) pick = a;
        for (int a = 0; a < nodecount && pick < 0; ++a)
            if (!done[a]) pick = a;
        done.set(pick);
        g.nodes[pick].body();
    }
    dropbodies(g);
    g.consumedList.clear();
}

void dropbodies(ordersolver2_t& g) {
    for (node_t& n : g.nodes)
        n.body = nullptr;
}
