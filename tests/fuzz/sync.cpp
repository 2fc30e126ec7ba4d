// libFuzzer target: the sync protocol reader on arbitrary streams of bytes from an editor,
// taken message by message as the live connection takes them. Each message is read from the
// bytes as they arrive, one more at a time, and from all the bytes left at once: both must
// give the same verdict and message, so the reader looks at no byte past its message; a whole
// message takes at least one byte, and bytes enough for the longest message are never too few.
#include "tests/fuzz/fuzz.h"

#include <cstdint>
#include <cstring>

namespace {

// SET_KEY's bytes, the most the connection hands the reader at once (must match sync.cpp)
const size_t longestmessage = 14;

struct parsed_t {
    syncparse_t verdict;
    syncmessage_t message;
    size_t used = 0;
    std::string what;
};

parsed_t parse(const std::string& bytes) {
    parsed_t p;
    p.verdict = sync_parse(bytes, p.message, p.used, p.what);
    return p;
}

bool same(const parsed_t& a, const parsed_t& b) {
    const syncmessage_t &m = a.message, &n = b.message;
    if (a.verdict != b.verdict || a.what != b.what) return false;
    if (a.verdict != syncparse_t::whole) return true;
    return a.used == b.used && m.cmd == n.cmd && m.track == n.track && m.row == n.row &&
           std::memcmp(&m.value, &n.value, sizeof m.value) == 0 && m.interp == n.interp &&
           m.paused == n.paused;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string stream(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at < stream.size()) {
        std::string rest = stream.substr(at);
        // as the bytes arrive
        parsed_t first;
        size_t arrived = 1;
        for (; arrived <= rest.size(); ++arrived) {
            first = parse(rest.substr(0, arrived));
            if (first.verdict != syncparse_t::partial) break;
            if (arrived >= longestmessage)
                fuzz_fail("still partial after " + std::to_string(arrived) + " bytes");
        }
        if (arrived > rest.size()) return 0; // the stream ends inside a message
        // all at once
        if (!same(first, parse(rest)))
            fuzz_fail("a message at byte " + std::to_string(at) +
                      " reads differently with the bytes after it");
        if (first.verdict == syncparse_t::bad) {
            if (first.what.empty()) fuzz_fail("refused without a reason");
            return 0; // the connection closes
        }
        if (first.used == 0 || first.used > arrived)
            fuzz_fail("a whole message of " + std::to_string(first.used) + " bytes from " +
                      std::to_string(arrived));
        at += first.used;
    }
    return 0;
}
