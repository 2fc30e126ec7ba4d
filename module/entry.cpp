// The three entry points the host finds by name.
#include "module/module.h"
#include "render/render.h"

extern "C" {

void first(void* instance) {
    m_instancedata = instance;
    mod_first();
}

void run(void*) {
    dotexturemagic();
    mod_run();
}

void last(void*) {
    unsetuptex();
    mod_last();
}
}
