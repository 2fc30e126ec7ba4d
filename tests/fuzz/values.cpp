// libFuzzer target: the command line's value parsers and the quoting of user text, on arbitrary
// text. Besides what the sanitizers catch, what each reads must hold what it promises: finite
// values in range, and quoted text that holds no byte a terminal acts on.
#include "tests/fuzz/fuzz.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

void check(bool holds) {
    if (!holds) fuzz_fail("a value parser broke its promise");
}

bool finite(const storage_t::value_t& v) {
    return std::isfinite(v.f) && std::isfinite(v.v.x) && std::isfinite(v.v.y);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    // quoting: one line of printable text, its length bounded whatever the input
    std::string q = quote(text);
    for (unsigned char c : q)
        check(c >= 0x20 && c != 0x7f);
    check(q.size() <= 4 * quotedbytes + 5);
    shown(text);

    // the value parsers
    ivec2 wh(0);
    if (parsesize(text, wh).empty()) check(wh.x >= 1 && wh.y >= 1);
    storage_t store;
    if (parseset(text, store).empty()) {
        check(store.values.size() == 1);
        check(finite(store.values.begin()->second));
    } else {
        check(store.values.empty());
    }
    double a = -1, b = -1;
    if (parseloop(text, a, b).empty()) check(a >= 0 && a < b && std::isfinite(b));
    glm::vec4 colour(0.0f);
    if (parsecolour(text, colour) == std::errc())
        for (int i = 0; i < 4; ++i)
            check(colour[i] >= 0.0f && colour[i] <= 1.0f);
    int64_t n = 0;
    if (number_read(text, -1000, 1000, n) == std::errc()) check(n >= -1000 && n <= 1000);
    return 0;
}
