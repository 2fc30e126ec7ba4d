// Loading and unloading the module with dlopen: by path, or from its bytes through an anonymous
// memory file, so that nothing is written to disk and each load is a new object.
#include "fxhost/runtime/runtime.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* ownprogram = "/proc/self/exe"; // whose ELF header a module must match

// Names of the machines a module is most often built for by mistake, by e_machine.
const std::pair<uint16_t, const char*> machinenames[] = {
    {EM_386, "i386"},     {EM_X86_64, "x86-64"},   {EM_ARM, "ARM"},    {EM_AARCH64, "AArch64"},
    {EM_RISCV, "RISC-V"}, {EM_PPC64, "PowerPC64"}, {EM_S390, "S/390"},
};

std::string machinename(uint16_t machine) {
    for (const auto& [number, name] : machinenames)
        if (number == machine) return name;
    return "machine " + std::to_string(machine);
}

// The ELF identification and machine of `bytes`; false when they are too short or no ELF.
bool elfheader(const std::string& bytes, unsigned char (&ident)[EI_NIDENT], uint16_t& machine) {
    if (bytes.size() < sizeof(Elf64_Half) * 2 + EI_NIDENT || bytes.compare(0, SELFMAG, ELFMAG) != 0)
        return false;
    memcpy(ident, bytes.data(), EI_NIDENT);
    // e_machine follows e_type, in the file's byte order
    auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    size_t at = EI_NIDENT + sizeof(Elf64_Half);
    machine =
        ident[EI_DATA] == ELFDATA2MSB ? byte(at) << 8 | byte(at + 1) : byte(at + 1) << 8 | byte(at);
    return true;
}

// The first bytes of this program's file, its ELF header's identification and machine.
std::string ownheader() {
    char bytes[EI_NIDENT + 2 * sizeof(Elf64_Half)];
    int fd = open(ownprogram, O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : read(fd, bytes, sizeof bytes);
    if (fd >= 0) close(fd);
    return got > 0 ? std::string(bytes, static_cast<size_t>(got)) : std::string();
}

// Whether `image` is an ELF file this program can load: of its class (32 or 64 bits), byte
// order and machine, which dlopen of a memory file reports only as a missing file. False with
// what it is in `what`.
bool loadable(const std::string& image, std::string& what) {
    unsigned char ident[EI_NIDENT], own[EI_NIDENT];
    uint16_t machine = 0, ownmachine = 0;
    if (!elfheader(image, ident, machine)) {
        what = "not an ELF file";
        return false;
    }
    if (!elfheader(ownheader(), own, ownmachine))
        return true; // nothing to compare with: dlopen says what it finds
    auto bits = [](unsigned char c) { return c == ELFCLASS32 ? "32-bit" : "64-bit"; };
    if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64)
        what = "an ELF file of no known class";
    else if (ident[EI_CLASS] != own[EI_CLASS])
        what = std::string("a ") + bits(ident[EI_CLASS]) + " ELF file; this fxhost loads " +
               bits(own[EI_CLASS]) + " ones";
    else if (ident[EI_DATA] != own[EI_DATA])
        what = "an ELF file of the other byte order";
    else if (machine != ownmachine)
        what = "an ELF file for " + machinename(machine) + "; this fxhost runs on " +
               machinename(ownmachine);
    return what.empty();
}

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

// Finds the three entry points of a loaded module, and its state's two when it has both;
// closes it when an entry point is missing.
bool findentries(void* handle, const std::string& path, module_t& module, std::string& error) {
    const char* names[3] = {"first", "run", "last"};
    entry_t entries[3] = {};
    for (int i = 0; i < 3; ++i) {
        entries[i] = reinterpret_cast<entry_t>(dlsym(handle, names[i]));
        if (!entries[i]) {
            error = "module " + terminalsafe(path) + " has no entry point '" + names[i] + "'";
            dlclose(handle);
            return false;
        }
    }
    module = module_t{handle, entries[0], entries[1], entries[2]};
    auto save = reinterpret_cast<savestate_t>(dlsym(handle, "savestate"));
    auto load = reinterpret_cast<loadstate_t>(dlsym(handle, "loadstate"));
    if (save && load) {
        module.savestate = save;
        module.loadstate = load;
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

std::string module_checksize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        uint64_t(st.st_size) <= module_maxbytes)
        return "";
    return "cannot load module " + terminalsafe(path) + ": larger than " +
           std::to_string(module_maxbytes >> 20) + " MiB, the most a module may be";
}

bool module_load(const char* path, module_t& module, std::string& error) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = "cannot load module " + terminalsafe(path) + ": " + dlerror();
        return false;
    }
    return findentries(handle, path, module, error);
}

bool module_loadimage(const std::string& image, const std::string& path, module_t& module,
                      std::string& error) {
    std::string what;
    if (!loadable(image, what)) {
        error = "cannot load module " + terminalsafe(path) + ": " + what;
        return false;
    }
    if (!elf_segmentsinside(image)) {
        error = "cannot load module " + terminalsafe(path) +
                ": cut short: it ends before its loadable segments do";
        return false;
    }
    int fd = memfd_create("fxhost-module", MFD_CLOEXEC);
    if (fd < 0 || !file_writeall(fd, image.data(), image.size()) || (fd = unloadedname(fd)) < 0) {
        error = "cannot load module " + terminalsafe(path) + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    std::string name = fdpath(fd);
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = "cannot load module " + terminalsafe(path) + ": " +
                terminalsafe(replaced(dlerror(), name, path));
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
