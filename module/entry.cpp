// The three entry points the host finds by name.
#include "module/module.h"

extern "C" {

void first(void* instance) {
    m_instancedata = instance;
}

void run(void*) {}

void last(void*) {}
}
