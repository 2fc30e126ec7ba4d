// The module's one node of the host's render graph.
#include "module/module.h"
#include "render/render.h"

void mod_run() {
    gr2.name("do_particle", 0);
    gr2.produces("do_particle", 0);
    gr2.consumes("sequence", 0);
    gr2.code([] { doparticle(); });
    gr2.end();
}
