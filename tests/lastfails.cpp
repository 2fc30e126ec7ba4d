// The effect's module, loaded and run through this one, whose `last` in a render worker (a
// process given --worker) ends the process with status 3: a worker that fails once it has sent
// every frame.
#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using entry_t = void (*)(void*);

entry_t effect(const char* name) {
    static void* module = dlopen(PARTICLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    return module ? reinterpret_cast<entry_t>(dlsym(module, name)) : nullptr;
}

bool inworker() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return args.find(std::string("--worker\0", 9)) != std::string::npos;
}

} // namespace

extern "C" {
void first(void* p) {
    if (entry_t f = effect("first")) f(p);
}
void run(void* p) {
    if (entry_t f = effect("run")) f(p);
}
void last(void* p) {
    if (entry_t f = effect("last")) f(p);
    if (inworker()) _exit(3);
}
}
