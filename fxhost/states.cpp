// States on disk: checkpoints written to a folder and read back by a later run of the same
// effect.
#include "fxhost/fxhost.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>

namespace {

// a state file: magic, identity, step, g_frame, rand's state and the module's (each with its
// length), then a checksum of all the bytes before it; numbers in the machine's byte order
constexpr char statemagic[8] = {'F', 'X', 'S', 'T', 'A', 'T', 'E', '1'};
constexpr const char* stateprefix = "fxstate-";
constexpr const char* statesuffix = ".bin";
constexpr size_t maxstatebytes = size_t{1} << 30;

// FNV-1a, 64 bits.
uint64_t fnv(const void* data, size_t n, uint64_t h = 14695981039346656037ull) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

template <class T> void put(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void putbytes(std::string& out, const std::string& bytes) {
    put(out, uint64_t{bytes.size()});
    out += bytes;
}

// Reads the file's parts in order, each against what is left.
struct cursor_t {
    const std::string& bytes;
    size_t at = 0;
    bool good = true;
    template <class T> T take() {
        T v{};
        good = good && sizeof v <= bytes.size() - at;
        if (good) memcpy(&v, bytes.data() + at, sizeof v);
        at += good ? sizeof v : 0;
        return v;
    }
    std::string takebytes() {
        uint64_t n = take<uint64_t>();
        good = good && n <= bytes.size() - at;
        if (!good) return "";
        at += n;
        return bytes.substr(at - n, n);
    }
};

std::string statename(uint64_t identity, int64_t step) {
    char name[64];
    snprintf(name, sizeof name, "%s%016" PRIx64 "-%012" PRId64 "%s", stateprefix, identity, step,
             statesuffix);
    return name;
}

// The step a file of `identity` is named for; -1 when the name is not one of its states.
int64_t namedstep(const std::string& name, uint64_t identity) {
    std::string head = statename(identity, 0);
    head.resize(head.size() - strlen(statesuffix) - 12);
    size_t digits = name.size() - head.size() - strlen(statesuffix);
    if (name.compare(0, head.size(), head) != 0 || !endsin(name, statesuffix) || digits != 12)
        return -1;
    int64_t step = -1;
    std::string number = name.substr(head.size(), digits);
    return number_read(number, 0, INT64_MAX, step) == std::errc() ? step : -1;
}

constexpr const char* otherstate = "other";

// Reads the state file at `path`; "" when it holds a checkpoint of `identity` at `step` (into
// `c`), `otherstate` when it is another effect's, else what is wrong with it, naming the file.
std::string readstate(const std::string& path, uint64_t identity, int64_t step, checkpoint_t& c) {
    std::string bytes, error;
    if (!file_read(path, bytes, error, maxstatebytes)) return error;
    auto bad = [&path](const char* what) { return path + ": " + what; };
    cursor_t in{bytes};
    char magic[sizeof statemagic] = {};
    for (char& m : magic)
        m = in.take<char>();
    if (!in.good) return bad("cut short");
    if (memcmp(magic, statemagic, sizeof magic) != 0) return bad("not a state file of fxhost");
    uint64_t id = in.take<uint64_t>();
    c.step = in.take<int64_t>();
    c.frame = in.take<int64_t>();
    c.rand = in.takebytes();
    c.module = in.takebytes();
    size_t summed = in.at;
    uint64_t sum = in.take<uint64_t>();
    if (!in.good) return bad("cut short");
    if (in.at != bytes.size()) return bad("corrupt: bytes after its end");
    if (sum != fnv(bytes.data(), summed)) return bad("corrupt: its checksum does not match");
    if (id != identity || c.step != step) return otherstate;
    return "";
}

} // namespace

uint64_t states_identity(const effect_t& e) {
    std::string what = e.loaded;
    put(what, e.seed);
    put(what, e.size);
    put(what, e.rate);
    for (const auto& [key, value] : e.base.values) {
        what += key + '\0';
        put(what, value.i);
        put(what, value.f);
        put(what, value.v);
    }
    for (const track_t& t : e.timeline.tracks) {
        what += t.key + '\0';
        put(what, t.integral);
        for (const keyframe_t& k : t.keys) {
            put(what, k.time);
            put(what, k.value);
            put(what, k.interp);
        }
        put(what, uint64_t{t.keys.size()});
    }
    return fnv(what.data(), what.size());
}

bool states_write(const std::string& dir, uint64_t identity, const checkpoint_t& c,
                  std::string& error) {
    std::string path = (std::filesystem::path(dir) / statename(identity, c.step)).string();
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return true;
    std::string bytes(statemagic, sizeof statemagic);
    put(bytes, identity);
    put(bytes, c.step);
    put(bytes, c.frame);
    putbytes(bytes, c.rand);
    putbytes(bytes, c.module);
    put(bytes, fnv(bytes.data(), bytes.size()));
    return file_makefolder(dir, error) && file_write(path, bytes, error);
}

bool states_read(const std::string& dir, uint64_t identity, int64_t step, checkpoints_t& kept) {
    std::vector<std::pair<int64_t, std::string>> found; // step, path
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        int64_t at = namedstep(it->path().filename().string(), identity);
        if (at >= 0 && at <= step) found.emplace_back(at, it->path().string());
    }
    std::sort(found.rbegin(), found.rend());
    for (const auto& [at, path] : found) {
        checkpoint_t c;
        std::string wrong = readstate(path, identity, at, c);
        if (wrong == otherstate) continue;
        if (!wrong.empty()) {
            fprintf(stderr, "fxhost: --states: %s; not used\n", wrong.c_str());
            continue;
        }
        size_t bytes = checkpoint_bytes(c);
        if (kept.kept.emplace(at, std::move(c)).second) kept.bytes += bytes;
        return true;
    }
    return false;
}
