// libFuzzer target: the ELF symbol reader and the loadable-segment check on arbitrary files.
// Each input is written to one temporary file and read back with elf_symbols, and checked in
// memory with elf_segmentsinside; the sanitizers catch any read outside it.
#include "fxhost/fxhost.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string inputfile; // made at start, removed at exit

void removeinput() {
    unlink(inputfile.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/fuzz_elfsymbols-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        perror("fuzz_elfsymbols: mkstemp");
        abort();
    }
    close(fd);
    inputfile = name;
    atexit(removeinput);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(inputfile.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        perror(inputfile.c_str());
        abort();
    }
    elf_symbols(inputfile.c_str());
    elf_segmentsinside(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
