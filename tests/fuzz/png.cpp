// libFuzzer target: the PNG reader's header check and decoding on arbitrary bytes, with no GL.
// A decoded image must be within the side limit and fill its pixels exactly; a refused one
// must say why.
#include "tests/fuzz/fuzz.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Smaller than the program's limit, so that an input declaring a large image stays cheap to
// decode; the header check is the same code whatever the limit.
constexpr int fuzzmaxside = 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<unsigned char> rgba;
    ivec2 got(0);
    std::string error;
    if (!png_decode(bytes, fuzzmaxside, rgba, got, error)) {
        if (error.empty()) fuzz_fail("an image refused without a reason");
        return 0;
    }
    if (got.x < 1 || got.y < 1 || got.x > fuzzmaxside || got.y > fuzzmaxside ||
        rgba.size() != static_cast<size_t>(got.x) * got.y * 4)
        fuzz_fail("decoded " + std::to_string(got.x) + "x" + std::to_string(got.y) + " into " +
                  std::to_string(rgba.size()) + " bytes");
    return 0;
}
