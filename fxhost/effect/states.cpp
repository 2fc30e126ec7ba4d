// States on disk: checkpoints written to a folder and read back by a later run of the same
// effect.
#include "fxhost/effect/effect.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// a state file: magic, identity, step, g_frame, rand's state and the module's (each with its
// length), then a checksum of all the bytes before it; numbers in the machine's byte order
constexpr char statemagic[8] = {'F', 'X', 'S', 'T', 'A', 'T', 'E', '1'};
constexpr const char* stateprefix = "fxstate-";
constexpr const char* statesuffix = ".bin";
// what comes before the module's state: the header a file is checked by before the rest is read
constexpr size_t headbytes = sizeof statemagic + 5 * sizeof(uint64_t) + rand_statebytes;

template <class T> void put(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void putbytes(std::string& out, const std::string& bytes) {
    put(out, uint64_t{bytes.size()});
    out += bytes;
}

// Reads the file's parts in order; the caller has checked that they are there.
struct cursor_t {
    const std::string& bytes;
    size_t at = 0;
    template <class T> T take() {
        T v{};
        memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string takebytes() {
        size_t n = take<uint64_t>();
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

// The first `n` bytes of `fd` into `bytes`, fewer where the file ends. "" or the reason.
std::string readbytes(int fd, size_t n, std::string& bytes) {
    bytes.resize(n);
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, bytes.data() + got, n - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::string("cannot read: ") + strerror(errno);
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    bytes.resize(got);
    return "";
}

// The whole state file open as `fd` into `bytes`, or what is wrong with it: its header read
// first, so that a file that is no state, or not of the size its header gives, is refused
// having read that alone.
std::string readfile(int fd, std::string& bytes) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::string("cannot read: ") + strerror(errno);
    if (!S_ISREG(info.st_mode)) return "not a plain file";
    std::string why = readbytes(fd, headbytes, bytes);
    if (!why.empty()) return why;
    if (memcmp(bytes.data(), statemagic, std::min(bytes.size(), sizeof statemagic)) != 0)
        return "not a state file of fxhost";
    if (bytes.size() < headbytes) return "cut short";
    cursor_t head{bytes, sizeof statemagic + 3 * sizeof(uint64_t)}; // past identity, step, frame
    uint64_t randlength = head.take<uint64_t>();
    if (randlength != rand_statebytes)
        return "rand's state is " + std::to_string(randlength) + " bytes, not " +
               std::to_string(rand_statebytes);
    head.at += rand_statebytes;
    uint64_t modulelength = head.take<uint64_t>();
    if (modulelength > states_maxmodulebytes)
        return "the module's state is " + std::to_string(modulelength) +
               " bytes, more than any state of the effect (at most " +
               std::to_string(states_maxmodulebytes) + ")";
    uint64_t whole = headbytes + modulelength + sizeof(uint64_t);
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size != whole) return size < whole ? "cut short" : "corrupt: bytes after its end";
    why = readbytes(fd, whole, bytes);
    if (!why.empty()) return why;
    return bytes.size() == whole ? "" : "cut short";
}

constexpr const char* otherstate = "other";

// Reads the state file at `path`: "" when it holds a checkpoint of `identity` at `step` (into
// `c`), `otherstate` when it is another effect's, else what is wrong with it.
std::string readstate(const std::string& path, uint64_t identity, int64_t step, checkpoint_t& c) {
    // a FIFO or a device opens without waiting and is refused before a byte is read
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string("cannot read: ") + strerror(errno);
    std::string bytes;
    std::string why = readfile(fd, bytes);
    close(fd);
    if (!why.empty()) return why;
    cursor_t in{bytes, sizeof statemagic};
    uint64_t id = in.take<uint64_t>();
    c.step = in.take<int64_t>();
    c.frame = in.take<int64_t>();
    c.rand = in.takebytes();
    c.module = in.takebytes();
    size_t summed = in.at;
    if (in.take<uint64_t>() != fnv(bytes.data(), summed))
        return "corrupt: its checksum does not match";
    if (id != identity || c.step != step) return otherstate;
    return rand_check(c.rand);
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
            put(what, k.from);
            put(what, k.low);
            put(what, k.high);
        }
        put(what, uint64_t{t.keys.size()});
    }
    if (timeline_mapped(e.timeline)) put(what, e.music ? e.music->identity : uint64_t{0});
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

int64_t states_restore(effect_t& e, const std::string& dir, int64_t step,
                       std::vector<std::string>& refused, int64_t above) {
    checkpoints_t& kept = e.checkpoints;
    std::vector<std::pair<int64_t, std::string>> found; // step, name
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        int64_t at = namedstep(name, kept.identity);
        if (at >= 0 && at <= step && at > above) found.emplace_back(at, name);
    }
    std::sort(found.rbegin(), found.rend());
    for (const auto& [at, name] : found) {
        checkpoint_t c;
        std::string wrong =
            readstate((std::filesystem::path(dir) / name).string(), kept.identity, at, c);
        if (wrong == otherstate) continue;
        if (wrong.empty() && !checkpoint_restore(e, c))
            wrong = "the module refuses it (a state of another layout, or inconsistent)";
        if (!wrong.empty()) {
            refused.push_back(shown(dir) + "/" + shown(name) + ": " + wrong);
            continue;
        }
        size_t bytes = checkpoint_bytes(c);
        if (kept.kept.emplace(at, std::move(c)).second) kept.bytes += bytes;
        return at;
    }
    return 0;
}
