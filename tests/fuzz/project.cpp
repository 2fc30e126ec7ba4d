// libFuzzer target: the sync editor's project reader on arbitrary bytes. A project it refuses
// must say why; one it accepts must pass fuzz_checktimeline, with keys no longer than a key may
// be, and the tracks in the order of their <track> elements, one a name.
#include "tests/fuzz/fuzz.h"

#include <cstdint>
#include <set>

namespace {

constexpr double bpm = 150.0; // rows at 150 beats a minute, 8 a beat: 20 a second
constexpr double rowsperbeat = 8.0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size), error;
    timeline_t timeline;
    if (!timeline_parse_project(text, "fuzz.rocket", bpm, rowsperbeat, timeline, error)) {
        if (error.empty()) fuzz_fail("refused without a reason");
        return 0;
    }
    fuzz_checktimeline(timeline);
    std::set<std::string> names;
    for (const track_t& track : timeline.tracks) {
        if (track.key.empty() || track.key.size() > key_maxbytes)
            fuzz_fail("a track named with " + std::to_string(track.key.size()) + " bytes");
        if (!names.insert(track.key).second) fuzz_fail("two tracks of " + quote(track.key));
    }
    return 0;
}
