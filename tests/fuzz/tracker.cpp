// libFuzzer target: the sync-tracker export reader on arbitrary folders of track files, read
// from memory. An input is a folder: a sequence of files, each a byte N, N bytes of its name
// (less ".track"), two bytes of its length L (little-endian), then L bytes; the last file
// takes what is left when fewer remain, and a name given again replaces the file before. An
// export it refuses must say why; one it accepts must pass fuzz_checktimeline.
#include "tests/fuzz/fuzz.h"

#include <algorithm>
#include <cstdint>

namespace {

const double bpm = 120.0;
const double rowsperbeat = 8.0;

struct reader_t {
    const uint8_t* at;
    const uint8_t* end;
    size_t left() const { return static_cast<size_t>(end - at); }
    uint8_t byte() { return at < end ? *at++ : 0; }
    std::string take(size_t n) {
        n = std::min(n, left());
        std::string bytes(reinterpret_cast<const char*>(at), n);
        at += n;
        return bytes;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the folder
    trackfolder_t files;
    reader_t in{data, data + size};
    while (in.left() > 0) {
        std::string name = in.take(in.byte());
        size_t length = in.byte();
        length |= static_cast<size_t>(in.byte()) << 8;
        files[name] = in.take(length);
    }
    // the export
    timeline_t timeline;
    std::string error;
    if (!timeline_parse_tracker("fuzz", files, bpm, rowsperbeat, timeline, error)) {
        if (error.empty()) fuzz_fail("refused without a reason");
        return 0;
    }
    fuzz_checktimeline(timeline);
    return 0;
}
