// Loading and unloading the module with dlopen.
#include "fxhost/fxhost.h"

#include <dlfcn.h>

bool module_load(const char* path, module_t& module, std::string& error) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = std::string("cannot load module ") + path + ": " + dlerror();
        return false;
    }
    const char* names[3] = {"first", "run", "last"};
    entry_t entries[3] = {};
    for (int i = 0; i < 3; ++i) {
        entries[i] = reinterpret_cast<entry_t>(dlsym(handle, names[i]));
        if (!entries[i]) {
            error = std::string("module ") + path + " has no entry point '" + names[i] + "'";
            dlclose(handle);
            return false;
        }
    }
    module = module_t{handle, entries[0], entries[1], entries[2]};
    return true;
}

void module_unload(module_t& module) {
    dropbodies(gr2); // they may hold the module's code
    if (module.handle) dlclose(module.handle);
    module = module_t{};
}
