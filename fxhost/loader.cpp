// Loading and unloading the module with dlopen: by path, or from its bytes through an anonymous
// memory file, so that nothing is written to disk and each load is a new object.
#include "fxhost/fxhost.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The path dlopen is given for a memory file: the process's own link to the descriptor.
std::string fdpath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Finds the three entry points of a loaded module; closes it when one is missing.
bool findentries(void* handle, const std::string& path, module_t& module, std::string& error) {
    const char* names[3] = {"first", "run", "last"};
    entry_t entries[3] = {};
    for (int i = 0; i < 3; ++i) {
        entries[i] = reinterpret_cast<entry_t>(dlsym(handle, names[i]));
        if (!entries[i]) {
            error = "module " + path + " has no entry point '" + names[i] + "'";
            dlclose(handle);
            return false;
        }
    }
    module = module_t{handle, entries[0], entries[1], entries[2]};
    return true;
}

// Writes all of `bytes` to `fd`. False with errno set.
bool writeall(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno != EINTR) return false;
        if (put > 0) done += static_cast<size_t>(put);
    }
    return true;
}

// A descriptor of `fd`'s file whose path no loaded object has: an object that stays loaded
// after dlclose keeps its name, and dlopen would hand it back for that name. Closes `fd`
// when it moves; -1 when no descriptor is left.
int unloadedname(int fd) {
    while (fd >= 0) {
        void* loaded = dlopen(fdpath(fd).c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!loaded) return fd;
        dlclose(loaded);
        int higher = fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
        close(fd);
        fd = higher;
    }
    return fd;
}

} // namespace

bool module_load(const char* path, module_t& module, std::string& error) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = std::string("cannot load module ") + path + ": " + dlerror();
        return false;
    }
    return findentries(handle, path, module, error);
}

bool module_loadimage(const std::string& image, const std::string& path, module_t& module,
                      std::string& error) {
    if (!elf_segmentsinside(image)) {
        error =
            "cannot load module " + path + ": cut short: it ends before its loadable segments do";
        return false;
    }
    int fd = memfd_create("fxhost-module", MFD_CLOEXEC);
    if (fd < 0 || !writeall(fd, image) || (fd = unloadedname(fd)) < 0) {
        error = "cannot load module " + path + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    std::string name = fdpath(fd);
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = "cannot load module " + path + ": " + replaced(dlerror(), name, path);
        close(fd);
        return false;
    }
    if (!findentries(handle, path, module, error)) {
        close(fd);
        return false;
    }
    module.fd = fd;
    return true;
}

void module_unload(module_t& module) {
    dropbodies(gr2); // they may hold the module's code
    if (module.handle) dlclose(module.handle);
    if (module.fd >= 0) close(module.fd);
    module = module_t{};
}
