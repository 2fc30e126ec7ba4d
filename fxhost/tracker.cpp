// Parameter tracks from a sync tracker's export: one binary file a key.
#include "fxhost/fxhost.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <system_error>

namespace {

// A file is `<base>_<key>.track`: little-endian int32 key count, then for each key int32 row,
// float32 value and uint8 interpolation type.
const char* const trackextension = ".track";
const char keyseparator = '_';
const size_t countbytes = 4;
// Keys are packed without padding, so key i starts at 4 + 9 * i: key 2 starts at byte 22.
const size_t rowat = 0, valueat = 4, typeat = 8, keybytes = 9; // within one key

// the tracker's interpolation types, indexed by their number in the file
const interp_t trackertypes[] = {interp_t::step, interp_t::linear, interp_t::smooth,
                                 interp_t::ramp};

constexpr const char* hexdigits = "0123456789ABCDEF";
// Not a plain name character, so a '-' in a key is itself escaped, as -2D, and a mark in an
// encoded name can only begin an escape.
constexpr char escapemark = '-';

// Whether a character of a key stands as it is in a file name.
bool plainnamechar(char c) {
    // isalnum is undefined for negative values, which a plain char may hold for bytes above 127,
    // hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_';
}

// Appends the low byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
void putle32(std::string& bytes, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(x >> (8 * i) & 0xff));
}

// A track's keys in the file's form, seconds turned into rows (the nearest); a once key is
// written as a step key, the only kind the tracker has for it.
std::string tracktobytes(const track_t& track, double rowspersecond) {
    std::string bytes;
    putle32(bytes, static_cast<uint32_t>(track.keys.size()));
    for (const keyframe_t& k : track.keys) {
        // Rounding instead of truncating undoes the division in parsetrack even when the product
        // falls just short of a whole row: 0.3125 s at 16 rows a second is row 5.
        putle32(bytes, static_cast<uint32_t>(std::llround(k.time * rowspersecond)));
        uint32_t bits = 0;
        std::memcpy(&bits, &k.value, sizeof bits);
        putle32(bytes, bits);
        // The position in the table is the number in the file, so smooth is written as 2; a type
        // not in the table falls back to 0, the step entry.
        auto type = std::find(std::begin(trackertypes), std::end(trackertypes), k.interp);
        bytes.push_back(static_cast<char>(
            type == std::end(trackertypes) ? 0 : type - std::begin(trackertypes)));
    }
    return bytes;
}

// Builds the number from its highest byte down. The caller must make sure that four bytes are
// there from `at` on.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t x = 0;
    for (size_t i = 4; i-- > 0;)
        x = x << 8 | static_cast<unsigned char>(bytes[at + i]);
    return x;
}

// Keeps the sign, so FF FF FF FF reads as -1 and parsetrack can refuse negative counts and rows.
int32_t int32at(const std::string& bytes, size_t at) {
    return static_cast<int32_t>(le32(bytes, at));
}

float float32at(const std::string& bytes, size_t at) {
    uint32_t bits = le32(bytes, at);
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The keys of one track file, rows turned into seconds; false with what is wrong in `what`.
bool parsetrack(const std::string& bytes, double rowspersecond, track_t& track, std::string& what) {
    // size
    if (bytes.size() < countbytes) {
        what = "truncated: no key count";
        return false;
    }
    int32_t count = int32at(bytes, 0);
    if (count < 0) {
        what = "negative key count " + std::to_string(count);
        return false;
    }
    // The count is widened before multiplying, so a large one does not overflow 32 bits. Requiring
    // this exact size keeps every read in the loop below within the bytes: 3 keys need 4 + 27 =
    // 31. A count of 0 needs 4 and gives a track without keys.
    size_t need = countbytes + static_cast<size_t>(count) * keybytes;
    if (bytes.size() != need) {
        what = std::string(bytes.size() < need ? "truncated" : "bytes after the last key") +
               " (size " + std::to_string(bytes.size()) + ", keys end at " + std::to_string(need) +
               ")";
        return false;
    }
    // keys
    int32_t previous = -1; // the row of the key before
    for (int32_t i = 0; i < count; ++i) {
        size_t at = countbytes + static_cast<size_t>(i) * keybytes;
        int32_t row = int32at(bytes, at + rowat);
        float value = float32at(bytes, at + valueat);
        unsigned type = static_cast<unsigned char>(bytes[at + typeat]);
        std::string where = "row " + std::to_string(row) + ": ";
        if (row < 0) {
            what = where + "negative";
            return false;
        }
        // Refuses duplicate rows as well as falling ones, so key times come out in order; row 0
        // passes as the first key because `previous` starts at -1.
        if (row <= previous) {
            what =
                where + "rows not increasing, the key before is at row " + std::to_string(previous);
            return false;
        }
        if (!std::isfinite(value)) {
            what = where + "non-finite value";
            return false;
        }
        // Must come before the table is indexed with `type` below.
        if (type >= std::size(trackertypes)) {
            what = where + "unknown interpolation type " + std::to_string(type);
            return false;
        }
        // At 16 rows a second row 24 becomes 1.5 s. The rate must be above zero for the times to
        // be finite and increasing.
        track.keys.push_back(keyframe_t{row / rowspersecond, value, trackertypes[type]});
        previous = row;
    }
    return true;
}

} // namespace

// Works byte by byte: "cam x" becomes "cam-20x", and a slash becomes -2F, so a key cannot lead
// into another folder.
std::string track_encodename(const std::string& name) {
    std::string encoded;
    for (char c : name) {
        if (plainnamechar(c)) {
            encoded.push_back(c);
            continue;
        }
        unsigned char u = static_cast<unsigned char>(c);
        encoded += {escapemark, hexdigits[u >> 4], hexdigits[u & 15]};
    }
    return encoded;
}

// Undoes track_encodename; characters other than the mark are taken as they are. On false, `name`
// holds what was decoded before the bad escape.
bool track_decodename(const std::string& encoded, std::string& name) {
    name.clear();
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != escapemark) {
            name.push_back(encoded[i]);
            continue;
        }
        const char* hi = i + 1 < encoded.size() ? std::strchr(hexdigits, encoded[i + 1]) : nullptr;
        const char* lo = i + 2 < encoded.size() ? std::strchr(hexdigits, encoded[i + 2]) : nullptr;
        // strchr also finds the terminating zero when asked for a zero byte, so the pointed-to
        // characters are checked too. Lower-case digits are refused, as the table has none.
        if (!hi || !lo || !*hi || !*lo) return false;
        name.push_back(static_cast<char>((hi - hexdigits) << 4 | (lo - hexdigits)));
        // Skips the two digits; the loop's own step skips the mark.
        i += 2;
    }
    return true;
}

bool timeline_write_tracker(const std::string& base, const timeline_t& timeline, double bpm,
                            double rowsperbeat, std::string& error) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(base).parent_path();
    // A base without a folder part has an empty parent and writes to the current folder, so there
    // is nothing to make and `ec` stays clear.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = folder.string() + ": cannot make the folder: " + ec.message();
        return false;
    }
    // 120 beats a minute at 8 rows a beat gives 16 rows a second. Reading an export back needs the
    // same two numbers, since the files hold rows only.
    double rowspersecond = bpm / 60.0 * rowsperbeat;
    for (const track_t& track : timeline.tracks) {
        std::string path = base + keyseparator + track_encodename(track.key) + trackextension;
        // Stops at the first failure; files already written stay.
        if (!file_write(path, tracktobytes(track, rowspersecond), error)) return false;
    }
    return true;
}

bool timeline_read_tracker(const std::string& dir, double bpm, double rowsperbeat,
                           timeline_t& timeline, std::string& error) {
    namespace fs = std::filesystem;
    // the track files, by name
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == trackextension && it->is_regular_file())
            files.push_back(it->path());
    // Catches a folder that could not be opened as well as an error while stepping through it,
    // since both end the loop with `ec` set.
    if (ec) {
        error = dir + ": cannot read: " + ec.message();
        return false;
    }
    if (files.empty()) {
        error = dir + ": no " + trackextension + " files";
        return false;
    }
    // Directory order is unspecified; sorting gives the tracks, and the file blamed for an error,
    // the same order on each run.
    std::sort(files.begin(), files.end());
    // one track a file, one file a key
    double rowspersecond = bpm / 60.0 * rowsperbeat;
    // Filled apart and moved into `timeline` only at the end, so a failed read leaves the caller's
    // tracks as they were.
    timeline_t read;
    std::map<std::string, std::string> fileof;
    for (const fs::path& file : files) {
        std::string path = file.string();
        std::string stem = file.stem().string();
        size_t separator = stem.find(keyseparator);
        if (separator == std::string::npos || separator + 1 == stem.size()) {
            error = path + ": no key in the name, expected <base>" + keyseparator + "<key>" +
                    trackextension;
            return false;
        }
        track_t track{stem.substr(separator + 1), {}, false};
        // emplace keeps the earlier entry, so `other` names the first file with this key. The base
        // is not compared: a_x.track and b_x.track clash.
        auto [other, added] = fileof.emplace(track.key, path);
        if (!added) {
            error = path + ": key \"" + track.key + "\" is also in " + other->second;
            return false;
        }
        std::string bytes, what;
        if (!file_read(path, bytes, error)) return false;
        if (!parsetrack(bytes, rowspersecond, track, what)) {
            error = path + ": " + what;
            return false;
        }
        // Computed from the keys, so it has to follow parsetrack; the false given above only fills
        // the field until then.
        track.integral = track_integral(track);
        read.tracks.push_back(std::move(track));
    }
    timeline = std::move(read);
    return true;
}
