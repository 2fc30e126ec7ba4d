// The main of replay_NAME: runs a fuzz target once on every file given, and on every file of
// every folder given, in name order, as libFuzzer runs its corpus. A failed check aborts; no
// input at all is an error, so a missing seeds folder fails.
#include "tests/fuzz/fuzz.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // the inputs
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (!fs::is_directory(argv[i], ec)) {
            inputs.push_back(argv[i]);
            continue;
        }
        for (fs::directory_iterator it(argv[i], ec), end; !ec && it != end; it.increment(ec))
            inputs.push_back(it->path());
        if (ec) {
            std::fprintf(stderr, "%s: cannot read: %s\n", argv[i], ec.message().c_str());
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "%s: no inputs; usage: %s FILE|FOLDER...\n", argv[0], argv[0]);
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    // each once
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    for (const fs::path& input : inputs) {
        std::string bytes, error;
        if (!file_read(input.string(), bytes, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
