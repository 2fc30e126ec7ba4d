// The effect's module, loaded and run through this one, whose `first`, once the effect's own has
// run, moves the files that FXTEST_MOVES lists, a line "FROM<tab>TO" each: FROM renamed to TO. In
// a render that is after the host has read its inputs and before its workers start, so a file is
// replaced (TO an input) or taken away (FROM an input) at that moment, every time. A line whose
// FROM is gone does nothing: the workers' `first` moves nothing. It seeds rand anew after the
// effect's `first`, so that its frames are not the effect's own, and unloads the effect in
// `last`, so that a restart starts it afresh. Its first `run` loads the image FXTEST_LATEIMAGE
// names, if any: an input the host reads only once the take has begun.
#include "host/host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using entry_t = void (*)(void*);

constexpr const char* movesvariable = "FXTEST_MOVES";
constexpr const char* imagevariable = "FXTEST_LATEIMAGE";
constexpr unsigned ownseed = 7;

void* effect = nullptr; // the effect's module, from `first` to `last`
bool ran = false;       // `run` has run since `first`

entry_t entry(const char* name) {
    return effect ? reinterpret_cast<entry_t>(dlsym(effect, name)) : nullptr;
}

void movefiles() {
    const char* moves = getenv(movesvariable);
    std::istringstream lines(moves ? moves : "");
    for (std::string line; std::getline(lines, line);) {
        size_t tab = line.find('\t');
        if (tab != std::string::npos)
            rename(line.substr(0, tab).c_str(), line.substr(tab + 1).c_str());
    }
}

} // namespace

extern "C" {
void first(void* p) {
    effect = dlopen(PARTICLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (entry_t f = entry("first")) f(p);
    srand(ownseed);
    movefiles();
    ran = false;
}
void run(void* p) {
    const char* image = getenv(imagevariable);
    if (image && !ran) {
        texture_t late;
        late.gen_fromfile(image, false);
        late.cleanup();
    }
    ran = true;
    if (entry_t f = entry("run")) f(p);
}
void last(void* p) {
    if (entry_t f = entry("last")) f(p);
    if (effect) dlclose(effect);
    effect = nullptr;
}
}
