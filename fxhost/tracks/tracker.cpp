// Parameter tracks from a sync tracker's export: one binary file a key, named
// `<base>_<encoded key>.track`.
//
// A base may hold '_' itself ("my_demo_showdis.track"), so where the key starts is known only
// from the base. Given as DIR/BASE, the base is exact. Given a folder alone, the base is found:
// the files are grouped by their name up to the first '_', and each group's base is the longest
// prefix, ending before a '_', that all its names share and that leaves a key in each. A folder
// must hold one base. A single file can not tell a '_' of its base from one of its key: its key
// is what follows its last '_' ("my_demo_showdis" is base "my_demo", key "showdis").
#include "fxhost/tracks/tracks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <system_error>

namespace {

// A file is `<base>_<key>.track`: little-endian int32 key count, then for each key int32 row,
// float32 value and uint8 interpolation type.
const char* const trackextension = ".track";
const char keyseparator = '_';
const size_t countbytes = 4;
const size_t rowat = 0, valueat = 4, typeat = 8, keybytes = 9; // within one key

// bounds on what an export may hold
const size_t maxtrackfiles = 4096;
const size_t maxtrackbytes = countbytes + 1000000 * keybytes; // a million keys
const size_t maxbaseslisted = 8; // in the message of a folder of several bases

// where the live connection writes when --params names no export
const char* const defaultbase = "sync/tracks";
const char* const folderbase = "tracks"; // in a folder that holds no export yet

// the tracker's interpolation types, indexed by their number in the file
const interp_t trackertypes[] = {interp_t::step, interp_t::linear, interp_t::smooth,
                                 interp_t::ramp};

constexpr const char* hexdigits = "0123456789ABCDEF";
constexpr char escapemark = '-';

// Whether a character of a key stands as it is in a file name.
bool plainnamechar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_';
}

void putle32(std::string& bytes, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(x >> (8 * i) & 0xff));
}

// A time in seconds for a message, to the digits that tell two keys apart.
std::string seconds(double time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g s", time);
    return text;
}

// A track's keys in the file's form at their `rows`; a once key is written as a step key, the
// only kind the tracker has for it.
std::string tracktobytes(const track_t& track, const std::vector<int32_t>& rows) {
    std::string bytes;
    putle32(bytes, static_cast<uint32_t>(track.keys.size()));
    for (size_t i = 0; i < track.keys.size(); ++i) {
        const keyframe_t& k = track.keys[i];
        putle32(bytes, static_cast<uint32_t>(rows[i]));
        uint32_t bits = 0;
        std::memcpy(&bits, &k.value, sizeof bits);
        putle32(bytes, bits);
        auto type = std::find(std::begin(trackertypes), std::end(trackertypes), k.interp);
        bytes.push_back(static_cast<char>(
            type == std::end(trackertypes) ? 0 : type - std::begin(trackertypes)));
    }
    return bytes;
}

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t x = 0;
    for (size_t i = 4; i-- > 0;)
        x = x << 8 | static_cast<unsigned char>(bytes[at + i]);
    return x;
}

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
        if (row <= previous) {
            what =
                where + "rows not increasing, the key before is at row " + std::to_string(previous);
            return false;
        }
        if (!std::isfinite(value)) {
            what = where + "non-finite value";
            return false;
        }
        if (type >= std::size(trackertypes)) {
            what = where + "unknown interpolation type " + std::to_string(type);
            return false;
        }
        track.keys.push_back(keyframe_t{row / rowspersecond, value, trackertypes[type]});
        previous = row;
    }
    return true;
}

} // namespace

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

bool track_decodename(const std::string& encoded, std::string& name) {
    name.clear();
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != escapemark) {
            name.push_back(encoded[i]);
            continue;
        }
        const char* hi = i + 1 < encoded.size() ? std::strchr(hexdigits, encoded[i + 1]) : nullptr;
        const char* lo = i + 2 < encoded.size() ? std::strchr(hexdigits, encoded[i + 2]) : nullptr;
        if (!hi || !lo || !*hi || !*lo) return false;
        name.push_back(static_cast<char>((hi - hexdigits) << 4 | (lo - hexdigits)));
        i += 2;
    }
    return true;
}

bool track_rows(const track_t& track, double rowspersecond, std::vector<int32_t>& rows,
                std::string& what) {
    rows.clear();
    for (const keyframe_t& k : track.keys) {
        double row = k.time * rowspersecond;
        if (!(row > -0.5 && row < INT32_MAX + 0.5)) {
            what = quote(track.key) + ": a key at " + seconds(k.time) + " lies outside rows 0 to " +
                   std::to_string(INT32_MAX);
            return false;
        }
        rows.push_back(static_cast<int32_t>(std::llround(row)));
        if (rows.size() > 1 && rows.back() == rows[rows.size() - 2]) {
            what = quote(track.key) + ": the keys at " + seconds(track.keys[rows.size() - 2].time) +
                   " and " + seconds(k.time) + " fall on one row, " + std::to_string(rows.back());
            return false;
        }
    }
    return true;
}

bool timeline_write_tracker(const std::string& base, const timeline_t& timeline, double bpm,
                            double rowsperbeat, std::string& error) {
    // every track's rows first, so that a track that cannot be written leaves all as they were
    double rowspersecond = bpm / 60.0 * rowsperbeat;
    std::vector<std::vector<int32_t>> rows(timeline.tracks.size());
    std::vector<std::string> paths;
    for (size_t i = 0; i < timeline.tracks.size(); ++i) {
        const track_t& track = timeline.tracks[i];
        paths.push_back(base + keyseparator + track_encodename(track.key) + trackextension);
        std::string what;
        if (!track_rows(track, rowspersecond, rows[i], what)) {
            error = paths.back() + ": " + what;
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(base).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = terminalsafe(folder.string()) + ": cannot make the folder: " + ec.message();
        return false;
    }
    std::vector<std::string> bytes;
    for (size_t i = 0; i < timeline.tracks.size(); ++i)
        bytes.push_back(tracktobytes(timeline.tracks[i], rows[i]));
    return file_writeset(paths, bytes, error);
}

namespace {

// The error for a folder of more track files than an export may hold.
std::string toomanyfiles(const std::string& dir) {
    return dir + ": more than " + std::to_string(maxtrackfiles) + " " + trackextension + " files";
}

// The `.track` files of folder `dir`, sorted by name; false with the folder in `error`.
bool trackfiles(const std::string& dir, std::vector<std::string>& stems, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    stems.clear();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->path().extension() != trackextension || !it->is_regular_file(kind)) continue;
        if (stems.size() == maxtrackfiles) {
            error = toomanyfiles(dir);
            return false;
        }
        stems.push_back(it->path().stem().string());
    }
    if (ec) {
        error = dir + ": cannot read: " + ec.message();
        return false;
    }
    std::sort(stems.begin(), stems.end());
    return true;
}

// The longest prefix of `stems` (one group, sharing their text up to the first '_') that ends
// before a '_' and leaves a key in every stem.
std::string groupbase(const std::vector<std::string>& stems) {
    std::string common = stems.front();
    size_t shortest = common.size();
    for (const std::string& stem : stems) {
        size_t n = 0;
        while (n < common.size() && n < stem.size() && common[n] == stem[n])
            ++n;
        common.resize(n);
        shortest = std::min(shortest, stem.size());
    }
    // the group's first '_' always qualifies: each stem has a key after it
    size_t at = common.find_last_of(keyseparator);
    while (at + 1 >= shortest)
        at = common.find_last_of(keyseparator, at - 1);
    return common.substr(0, at);
}

// The bases of the track files `stems` of `dir`, sorted; false when a name has no key.
bool folderbases(const std::string& dir, const std::vector<std::string>& stems,
                 std::vector<std::string>& bases, std::string& error) {
    std::map<std::string, std::vector<std::string>> groups; // by the text before the first '_'
    for (const std::string& stem : stems) {
        size_t separator = stem.find(keyseparator);
        if (separator == std::string::npos || separator + 1 == stem.size()) {
            error = terminalsafe((std::filesystem::path(dir) / (stem + trackextension)).string()) +
                    ": no key in the name, expected <base>" + keyseparator + "<key>" +
                    trackextension;
            return false;
        }
        groups[stem.substr(0, separator)].push_back(stem);
    }
    bases.clear();
    for (const auto& group : groups)
        bases.push_back(groupbase(group.second));
    return true;
}

// "a, b, c" of the first few bases, "..." for the rest.
std::string listbases(const std::vector<std::string>& bases) {
    std::string list;
    for (size_t i = 0; i < bases.size() && i < maxbaseslisted; ++i)
        list += (i ? ", " : "") + terminalsafe(bases[i]);
    return list + (bases.size() > maxbaseslisted ? ", ..." : "");
}

// Gives the bytes of the track file `file` of the export, named `stem` less its extension;
// false with the file in `error`.
using trackbytes_t = std::function<bool(const std::string& stem, const std::string& file,
                                        std::string& bytes, std::string& error)>;

// Reads the track file `file` into the keys of `track`; false with the file in `error`.
bool readtrack(const std::string& stem, const std::string& file, const trackbytes_t& bytesof,
               double rowspersecond, track_t& track, std::string& error) {
    std::string bytes, what;
    if (!bytesof(stem, file, bytes, error)) return false;
    if (!parsetrack(bytes, rowspersecond, track, what)) {
        error = terminalsafe(file) + ": " + what;
        return false;
    }
    track.integral = track_integral(track);
    return true;
}

// The one base of the track files `stems` (sorted) of folder `dir`; false when there are none,
// when a name has no key or when they are of several bases.
bool onebase(const std::string& dir, const std::vector<std::string>& stems, std::string& base,
             std::string& error) {
    if (stems.empty()) {
        error = dir + ": no " + trackextension + " files";
        return false;
    }
    std::vector<std::string> bases;
    if (!folderbases(dir, stems, bases, error)) return false;
    if (bases.size() > 1) {
        error = dir + ": track files of " + std::to_string(bases.size()) + " bases (" +
                listbases(bases) + "); name one, as in " +
                terminalsafe((std::filesystem::path(dir) / bases.front()).string());
        return false;
    }
    base = bases.front();
    return true;
}

// The folder and the base that `path` names: a folder of one base, or DIR/BASE.
bool exportbase(const std::string& path, std::string& dir, std::string& base,
                std::vector<std::string>& stems, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        dir = path;
        return trackfiles(dir, stems, error) && onebase(dir, stems, base, error);
    }
    fs::path named(path);
    dir = named.has_parent_path() ? named.parent_path().string() : ".";
    base = named.filename().string();
    return !base.empty() && trackfiles(dir, stems, error);
}

// The tracks of base `base` in the track files `stems` of folder `dir`, the bytes of each from
// `bytesof`; `path` is the export as named, for the error when the base has no files.
bool readexport(const std::string& path, const std::string& dir, const std::string& base,
                const std::vector<std::string>& stems, const trackbytes_t& bytesof, double bpm,
                double rowsperbeat, timeline_t& timeline, std::string& error) {
    namespace fs = std::filesystem;
    // one track a file of the base, one file a key
    double rowspersecond = bpm / 60.0 * rowsperbeat;
    std::string prefix = base + keyseparator;
    timeline_t read;
    std::map<std::string, std::string> fileof;
    for (const std::string& stem : stems) {
        if (stem.size() <= prefix.size() || stem.compare(0, prefix.size(), prefix) != 0) continue;
        std::string file = (fs::path(dir) / (stem + trackextension)).string();
        std::string named = terminalsafe(file); // the file as messages name it
        track_t track{"", {}, false};
        if (!track_decodename(stem.substr(prefix.size()), track.key)) {
            error = named + ": bad escape in the key, expected " + escapemark +
                    "XX with two upper-case hex digits";
            return false;
        }
        if (track.key.find('\0') != std::string::npos) {
            error = named + ": the key holds a NUL character";
            return false;
        }
        std::string toolong = key_check(track.key);
        if (!toolong.empty()) {
            error = named + ": " + toolong;
            return false;
        }
        auto [other, added] = fileof.emplace(track.key, named);
        if (!added) {
            error = named + ": key " + quote(track.key) + " is also in " + other->second;
            return false;
        }
        if (!readtrack(stem, file, bytesof, rowspersecond, track, error)) return false;
        read.tracks.push_back(std::move(track));
    }
    if (read.tracks.empty()) {
        error = terminalsafe(path) + ": no such file or folder, nor any " + terminalsafe(prefix) +
                "*" + trackextension + " files in " + terminalsafe(dir);
        return false;
    }
    timeline = std::move(read);
    return true;
}

} // namespace

bool timeline_read_tracker(const std::string& path, double bpm, double rowsperbeat,
                           timeline_t& timeline, std::string& error) {
    std::string dir, base;
    std::vector<std::string> stems;
    if (!exportbase(path, dir, base, stems, error)) {
        if (error.empty()) error = terminalsafe(path) + ": no base in the name, expected DIR/BASE";
        return false;
    }
    auto fromdisk = [](const std::string&, const std::string& file, std::string& bytes,
                       std::string& reason) {
        if (file_read(file, bytes, reason, maxtrackbytes)) return true;
        reason = terminalsafe(reason); // it names the file
        return false;
    };
    return readexport(path, dir, base, stems, fromdisk, bpm, rowsperbeat, timeline, error);
}

bool timeline_parse_tracker(const std::string& dir, const trackfolder_t& files, double bpm,
                            double rowsperbeat, timeline_t& timeline, std::string& error) {
    if (files.size() > maxtrackfiles) {
        error = toomanyfiles(dir);
        return false;
    }
    std::vector<std::string> stems;
    for (const auto& file : files)
        stems.push_back(file.first);
    std::string base;
    if (!onebase(dir, stems, base, error)) return false;
    auto frommemory = [&](const std::string& stem, const std::string&, std::string& bytes,
                          std::string&) {
        bytes = files.at(stem);
        return true;
    };
    return readexport(dir, dir, base, stems, frommemory, bpm, rowsperbeat, timeline, error);
}

std::string tracker_base(const std::string& params) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (params.empty()) return defaultbase;
    if (fs::is_directory(params, ec)) {
        std::vector<std::string> stems;
        std::string base, error;
        bool one = trackfiles(params, stems, error) && onebase(params, stems, base, error);
        return (fs::path(params) / (one ? base : folderbase)).string();
    }
    if (fs::exists(params, ec)) return defaultbase; // a text timeline or a project file
    return params;
}
