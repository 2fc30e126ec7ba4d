// libFuzzer target: the text timeline reader on arbitrary text, times in beats allowed. A
// timeline it refuses must say why; one it accepts must pass fuzz_checktimeline, and its text
// (timeline_text) must read back key for key.
#include "tests/fuzz/fuzz.h"

#include <cstdint>

namespace {

const beats_t beats{140.0, 4.0}; // so that "16b" and "BAR:BEAT" read as times

bool samekeys(const track_t& a, const track_t& b) {
    if (a.key != b.key || a.keys.size() != b.keys.size()) return false;
    for (size_t i = 0; i < a.keys.size(); ++i)
        if (a.keys[i].time != b.keys[i].time || a.keys[i].value != b.keys[i].value ||
            a.keys[i].interp != b.keys[i].interp)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size), error;
    timeline_t timeline;
    if (!timeline_parse(text, "fuzz.txt", timeline, error, beats)) {
        if (error.empty()) fuzz_fail("refused without a reason");
        return 0;
    }
    fuzz_checktimeline(timeline);
    // written as text and read again
    timeline_t again;
    if (!timeline_parse(timeline_text(timeline), "text.txt", again, error))
        fuzz_fail("its text does not read back: " + error);
    if (again.tracks.size() != timeline.tracks.size()) fuzz_fail("its text has other tracks");
    for (size_t i = 0; i < again.tracks.size(); ++i)
        if (!samekeys(again.tracks[i], timeline.tracks[i]))
            fuzz_fail("track \"" + timeline.tracks[i].key + "\" reads back with other keys");
    return 0;
}
