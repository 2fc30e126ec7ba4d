// A render's inputs, each read once: kept by the parent as it read them, sealed into a memory
// file that its workers inherit, and read by the workers from there alone.
#include "fxhost/base/base.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

constexpr const char* memoryname = "fxhost-inputs";
// a table with every one of these seals can change no more, not even in size
constexpr int tableseals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

enum class inputmode_t { disk, keeping, handed };

// What the first read of a file gave.
struct input_t {
    bool read = false;
    std::string bytes; // the file's bytes when read, else the error
};

struct inputs_t {
    inputmode_t mode = inputmode_t::disk;
    std::map<std::string, input_t> files;    // by absolute path
    std::map<std::string, std::string> kept; // inputs_put's, by name
};

inputs_t& inputs() {
    static inputs_t table;
    return table;
}

// The name a file is kept under: its absolute path, the same in the parent and in its workers,
// which start in the same folder and run the module's `first` in the same data root.
std::string fileof(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}

// The table as bytes: its files, then what was kept.
std::string packed(const inputs_t& table) {
    std::string bytes;
    pack_number(bytes, table.files.size());
    for (const auto& [file, input] : table.files) {
        pack_bytes(bytes, file);
        pack_number(bytes, input.read);
        pack_bytes(bytes, input.bytes);
    }
    pack_number(bytes, table.kept.size());
    for (const auto& [name, kept] : table.kept) {
        pack_bytes(bytes, name);
        pack_bytes(bytes, kept);
    }
    return bytes;
}

// The table packed into `bytes`; false when they do not hold one, whole.
bool unpacked(const std::string& bytes, inputs_t& table) {
    size_t at = 0;
    uint64_t count = 0;
    if (!unpack_number(bytes, at, count)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        std::string file;
        uint64_t read = 0;
        input_t input;
        if (!unpack_bytes(bytes, at, file) || !unpack_number(bytes, at, read) ||
            !unpack_bytes(bytes, at, input.bytes))
            return false;
        input.read = read != 0;
        table.files[file] = std::move(input);
    }
    if (!unpack_number(bytes, at, count)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        std::string name, kept;
        if (!unpack_bytes(bytes, at, name) || !unpack_bytes(bytes, at, kept)) return false;
        table.kept[name] = std::move(kept);
    }
    return at == bytes.size();
}

} // namespace

void inputs_keep() {
    inputs().mode = inputmode_t::keeping;
}

bool input_read(const std::string& path, std::string& bytes, std::string& error, size_t limit) {
    inputs_t& table = inputs();
    if (table.mode == inputmode_t::disk) return file_read(path, bytes, error, limit);
    auto found = table.files.find(fileof(path));
    if (found == table.files.end()) {
        if (table.mode == inputmode_t::handed)
            inputs_fault(terminalsafe(path) + ": not among the files its parent read");
        input_t input;
        std::string why;
        input.read = file_read(path, input.bytes, why, limit);
        if (!input.read) input.bytes = why;
        found = table.files.emplace(fileof(path), std::move(input)).first;
    }
    const input_t& input = found->second;
    (input.read ? bytes : error) = input.bytes;
    return input.read;
}

bool input_readable(const std::string& path) {
    const inputs_t& table = inputs();
    if (table.mode != inputmode_t::handed) return access(path.c_str(), R_OK) == 0;
    auto found = table.files.find(fileof(path));
    return found != table.files.end() && found->second.read;
}

void inputs_put(const std::string& name, const std::string& bytes) {
    inputs().kept[name] = bytes;
}

std::string inputs_get(const std::string& name) {
    const inputs_t& table = inputs();
    auto found = table.kept.find(name);
    if (found == table.kept.end()) inputs_fault(name + ": not among what its parent handed over");
    return found->second;
}

bool inputs_handed() {
    return inputs().mode == inputmode_t::handed;
}

int inputs_seal(std::string& error) {
    std::string bytes = packed(inputs());
    int fd = memfd_create(memoryname, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && file_writeall(fd, bytes.data(), bytes.size()) &&
        fcntl(fd, F_ADD_SEALS, tableseals) == 0)
        return fd;
    error = std::string("cannot hand the inputs to the workers: ") + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
}

bool inputs_take(int fd, std::string& error) {
    int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & tableseals) != tableseals) {
        error = "worker: no sealed table of inputs from its parent" +
                (seals < 0 ? std::string(": ") + strerror(errno) : std::string());
        return false;
    }
    inputs_t table;
    bool whole = unpacked(readback(fd), table);
    close(fd);
    if (!whole) {
        error = "worker: the table of inputs from its parent is not whole";
        return false;
    }
    table.mode = inputmode_t::handed;
    inputs() = std::move(table);
    return true;
}

void inputs_fault(const std::string& what) {
    fprintf(stderr, "fxhost: worker: %s (a fault of fxhost)\n", what.c_str());
    fflush(nullptr);
    _exit(exit_failed);
}

void pack_number(std::string& packed, uint64_t number) {
    packed.append(reinterpret_cast<const char*>(&number), sizeof number);
}

void pack_bytes(std::string& packed, const std::string& bytes) {
    pack_number(packed, bytes.size());
    packed += bytes;
}

bool unpack_number(const std::string& packed, size_t& at, uint64_t& number) {
    if (packed.size() - at < sizeof number) return false;
    memcpy(&number, packed.data() + at, sizeof number);
    at += sizeof number;
    return true;
}

bool unpack_bytes(const std::string& packed, size_t& at, std::string& bytes) {
    uint64_t count = 0;
    if (!unpack_number(packed, at, count) || packed.size() - at < count) return false;
    bytes = packed.substr(at, count);
    at += count;
    return true;
}
