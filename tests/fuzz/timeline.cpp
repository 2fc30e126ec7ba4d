// libFuzzer target: the text timeline reader on arbitrary text, times in beats allowed. A
// timeline it refuses must say why; one it accepts must pass fuzz_checktimeline.
#include "tests/fuzz/fuzz.h"

#include <cstdint>

namespace {

const beats_t beats{140.0, 4.0}; // so that "16b" and "BAR:BEAT" read as times

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size), error;
    timeline_t timeline;
    if (!timeline_parse(text, "fuzz.txt", timeline, error, beats)) {
        if (error.empty()) fuzz_fail("refused without a reason");
        return 0;
    }
    fuzz_checktimeline(timeline);
    return 0;
}
