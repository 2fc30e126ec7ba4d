// States on disk (`render --states DIR`) in a folder that others write too, as on a farm: a
// state is taken at or before the start and of the same effect only; a file forged, cut short,
// corrupt, too large or refused by the module is said in one line, once however many workers
// read it, and the render goes on from the next older state (or from step 0) with the frames
// of a run from 0 and a summary that counts the steps it ran.
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

constexpr const char* framesize = "160x90";
constexpr const char* fps = "10";
constexpr int64_t rate = 60; // fxhost's steps a second
// the take starts at 25 s, step 1500: past the states of steps 600 and 1200 a first run writes
constexpr double start = 25;
constexpr int64_t newer = 1200, older = 600;
constexpr const char* frames = "2"; // steps 1500 and 1506

// A state file as fxhost writes it: magic, identity, step, g_frame, rand's state and the
// module's (each after its 64-bit length), then the FNV-1a checksum of all the bytes before it.
constexpr size_t headbytes = 32; // magic, identity, step, g_frame
constexpr size_t checksumbytes = 8;
constexpr size_t moduleversionat = 4; // in the module's state: its magic, then its version

struct statefile_t {
    std::string head;
    std::string rand;
    std::string module;
};

uint64_t fnv(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

template <class T> std::string bytesof(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T> T valueat(const std::string& bytes, size_t at) {
    T v{};
    memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

statefile_t parsed(const std::string& bytes) {
    statefile_t s;
    s.head = bytes.substr(0, headbytes);
    size_t randlength = valueat<uint64_t>(bytes, headbytes);
    s.rand = bytes.substr(headbytes + 8, randlength);
    size_t moduleat = headbytes + 8 + randlength + 8;
    s.module = bytes.substr(moduleat, valueat<uint64_t>(bytes, moduleat - 8));
    return s;
}

// The file's bytes, its checksum made anew: a forgery no checksum catches.
std::string laid(const statefile_t& s) {
    std::string bytes = s.head + bytesof(uint64_t{s.rand.size()}) + s.rand +
                        bytesof(uint64_t{s.module.size()}) + s.module;
    return bytes + bytesof(fnv(bytes));
}

// A state with rand's first word, where setstate reads the generator's type and position, set.
std::function<std::string(const std::string&)> withrandword(int32_t word) {
    return [word](const std::string& bytes) {
        statefile_t s = parsed(bytes);
        memcpy(s.rand.data(), &word, sizeof word);
        return laid(s);
    };
}

// glibc's encoding of that word: type + 5 * rear; a state of 128 bytes is of type 3, 31 words
constexpr int32_t glibcword(int32_t type, int32_t rear) {
    return type + 5 * rear;
}

// A state whose module's state is of another layout, as a module of another version saves.
std::string otherlayout(const std::string& bytes) {
    statefile_t s = parsed(bytes);
    s.module[moduleversionat] ^= 0x40;
    return laid(s);
}

void writebytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The arguments of a render of the take from `from` seconds, onto standard output (PPM).
std::vector<std::string> renderargs(double from, int jobs, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"render", "--size", framesize, "--fps", fps};
    args.insert(args.end(), {"--frames", frames, "--start", std::to_string(from)});
    args.insert(args.end(), {"--jobs", std::to_string(jobs)});
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"-o", "-"});
    return args;
}

ran_t render(double from, int jobs, const std::vector<std::string>& more = {}) {
    return runfxhost(renderargs(from, jobs, more));
}

// How often `part` is in `text`.
size_t times(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The state files of `dir` by step, their paths.
std::map<int64_t, std::string> statefiles(const std::string& dir) {
    std::map<int64_t, std::string> files;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(dir, ec)) {
        std::string name = f.path().filename().string();
        files[std::stoll(name.substr(name.rfind('-') + 1))] = f.path().string();
    }
    return files;
}

// What the lines of a render say of the steps it ran from `from` to the take's last step.
std::string ransteps(int64_t from) {
    const int64_t last = 1506, shown = 2;
    return std::to_string(last + 1 - from) + " steps at 60 a second, " + std::to_string(shown) +
           " shown, " + std::to_string(last + 1 - from - shown) + " fast-forwarded";
}

std::string startingfrom(int64_t step) {
    return "starting from the state of step " + std::to_string(step);
}

std::string fastforwarding(int64_t from, double to = start) {
    return "fast-forwarding " + std::to_string(static_cast<int64_t>(to * rate) - from) + " steps";
}

size_t filesin(const std::string& dir) {
    std::error_code ec;
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
}

// The take from step 0 without states, and a folder of the states of steps 600 and 1200 its
// run with --states wrote; made once for every test of the suite.
class States : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        plain = new ran_t(render(start, 1));
        folder = new std::string(scratchdir("states") + "/written");
        const ran_t written = render(start, 1, {"--states", *folder});
        ASSERT_EQ(plain->code, 0) << plain->err;
        ASSERT_EQ(written.code, 0) << written.err;
        ASSERT_EQ(written.out, plain->out);
    }
    static void TearDownTestSuite() {
        delete plain;
        delete folder;
    }
    void SetUp() override {
        std::map<int64_t, std::string> files = statefiles(*folder);
        ASSERT_EQ(files.size(), 2u);
        ASSERT_EQ(files.begin()->first, older);
        ASSERT_EQ(files.rbegin()->first, newer);
    }
    // A fresh copy of the folder.
    static std::string copy() {
        std::string to = scratchdir("states-copy") + "/states";
        fs::copy(*folder, to);
        return to;
    }
    static ran_t* plain;
    static std::string* folder;
};

ran_t* States::plain = nullptr;
std::string* States::folder = nullptr;

struct forgery_t {
    const char* name;
    std::function<std::string(const std::string&)> forge; // the state file's bytes, forged
    std::string why;   // what fxhost says of the file
    bool both = false; // both states forged, so none is taken
};

// A state forged or broken is refused in one line and the next older one taken; the frames are
// those of a run from 0, in one process or from workers, and the summary counts the steps run.
TEST_F(States, ABadStateIsRefusedAndTheNextOlderTaken) {
    const forgery_t forgeries[] = {
        {"rand's position far past its words", withrandword(glibcword(3, 100000)),
         "rand's state has its position outside it"},
        {"rand's position one past its words", withrandword(glibcword(3, 31)),
         "rand's state has its position outside it"},
        {"rand's state of the generator of 256 bytes", withrandword(glibcword(4, 0)),
         "rand's state is not of the generator srand makes"},
        {"rand's state of the library's simplest generator", withrandword(glibcword(0, 0)),
         "rand's state is not of the generator srand makes"},
        {"rand's word negative", withrandword(-5),
         "rand's state is not of the generator srand makes"},
        {"rand's state a byte short",
         [](const std::string& bytes) {
             statefile_t s = parsed(bytes);
             s.rand.pop_back();
             return laid(s);
         },
         "rand's state is 127 bytes, not 128"},
        {"rand's state a byte long",
         [](const std::string& bytes) {
             statefile_t s = parsed(bytes);
             s.rand += '\0';
             return laid(s);
         },
         "rand's state is 129 bytes, not 128"},
        {"the module's state of another layout", otherlayout, "the module refuses it"},
        {"the module's state of another layout, in both", otherlayout, "the module refuses it",
         true},
        {"a byte of the module's state changed",
         [](const std::string& bytes) {
             std::string b = bytes;
             b[b.size() - checksumbytes - 1] ^= 1;
             return b;
         },
         "corrupt: its checksum does not match"},
        {"the checksum changed",
         [](const std::string& bytes) {
             std::string b = bytes;
             b.back() ^= 1;
             return b;
         },
         "corrupt: its checksum does not match"},
        {"cut short", [](const std::string& bytes) { return bytes.substr(0, bytes.size() - 1); },
         "cut short"},
        {"cut within its header", [](const std::string& bytes) { return bytes.substr(0, 40); },
         "cut short"},
        {"a byte more", [](const std::string& bytes) { return bytes + "x"; },
         "corrupt: bytes after its end"},
        {"another kind of file",
         [](const std::string&) { return std::string("P6\n1 1\n255\nabc"); },
         "not a state file of fxhost"},
        {"the module's state longer than any of the effect's",
         [](const std::string& bytes) {
             statefile_t s = parsed(bytes);
             s.module.resize(states_maxmodulebytes + 1);
             return laid(s);
         },
         "the module's state is " + std::to_string(states_maxmodulebytes + 1) +
             " bytes, more than any state of the effect"},
    };
    for (const forgery_t& f : forgeries)
        for (int jobs : {1, 2}) {
            SCOPED_TRACE(std::string(f.name) + ", --jobs " + std::to_string(jobs));
            const std::string states = copy();
            std::map<int64_t, std::string> files = statefiles(states);
            for (const auto& [step, path] : files)
                if (step == newer || f.both) writebytes(path, f.forge(slurp(path)));
            const ran_t ran = render(start, jobs, {"--states", states});
            EXPECT_EQ(ran.code, 0) << ran.err;
            EXPECT_TRUE(ran.out == plain->out) << "the frames of a run from 0";
            for (const auto& [step, path] : files) {
                const size_t said = times(ran.err, "fxhost: --states: " + path + ": " + f.why);
                EXPECT_EQ(said, step == newer || f.both ? 1u : 0u)
                    << "said once, of the state of step " << step << ":\n"
                    << ran.err;
            }
            EXPECT_EQ(times(ran.err, "; not used\n"), f.both ? 2u : 1u) << ran.err;
            const int64_t from = f.both ? 0 : older;
            EXPECT_EQ(times(ran.err, f.both ? "starting from the state" : startingfrom(from)),
                      f.both ? 0u : 1u)
                << ran.err;
            EXPECT_NE(ran.err.find(fastforwarding(from)), std::string::npos) << ran.err;
            EXPECT_NE(ran.err.find(ransteps(from)), std::string::npos) << ran.err;
        }
}

// Without a bad one, the newest state at or before the start is taken, one on the very step the
// take starts at too, and the summary counts the steps from it.
TEST_F(States, TheNewestAtOrBeforeTheStartIsTaken) {
    for (int jobs : {1, 2}) {
        SCOPED_TRACE("--jobs " + std::to_string(jobs));
        const ran_t ran = render(start, jobs, {"--states", *folder});
        EXPECT_EQ(ran.code, 0) << ran.err;
        EXPECT_TRUE(ran.out == plain->out);
        EXPECT_NE(ran.err.find(startingfrom(newer)), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find(fastforwarding(newer)), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find(ransteps(newer)), std::string::npos) << ran.err;
    }
    const double onstate = static_cast<double>(newer) / rate;
    const ran_t fromzero = render(onstate, 1);
    const ran_t ran = render(onstate, 1, {"--states", *folder});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_TRUE(ran.out == fromzero.out) << "a chunk that starts on a state's step";
    EXPECT_NE(ran.err.find(startingfrom(newer)), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("fast-forwarding"), std::string::npos) << ran.err;
}

// A state of another effect is not taken, however little it differs: every parameter's key and
// value is part of what names a state. The same parameters take it.
TEST_F(States, AStateOfOtherParametersIsNotTaken) {
    const double at = static_cast<double>(older) / rate;
    const struct {
        const char* name;
        const char* written;
        const char* read;
    } others[] = {
        {"another value", "do.todnak=80", "do.todnak=81"},
        {"another key", "fx.unread=1", "fx.unheard=1"},
        {"another second half of a pair", "fx.pair=1,2", "fx.pair=1,3"},
    };
    for (const auto& o : others) {
        SCOPED_TRACE(o.name);
        const std::string states = scratchdir("states-other") + "/states";
        const ran_t written = render(at, 1, {"--set", o.written, "--states", states});
        ASSERT_EQ(written.code, 0) << written.err;
        ASSERT_EQ(filesin(states), 1u) << "the state of its first frame";
        const ran_t other = render(at, 1, {"--set", o.read, "--states", states});
        EXPECT_EQ(other.code, 0) << other.err;
        EXPECT_EQ(other.err.find("--states"), std::string::npos) << other.err;
        EXPECT_NE(other.err.find(fastforwarding(0, at)), std::string::npos) << other.err;
        EXPECT_EQ(filesin(states), 2u) << "its own beside the other's";
        const ran_t same = render(at, 1, {"--set", o.written, "--states", states});
        EXPECT_EQ(same.code, 0) << same.err;
        EXPECT_NE(same.err.find(startingfrom(older)), std::string::npos) << same.err;
        EXPECT_TRUE(same.out == written.out);
    }
}

// Runs fxhost with `args` and waits for it: what it gave, and in `kib` the largest resident size
// of it or of any worker it started.
ran_t runmeasured(const std::vector<std::string>& args, long& kib) {
    const std::string scratch = scratchdir("measured");
    const std::string out = scratch + "/out", err = scratch + "/err";
    int pid = startfxhost(args, out, err);
    int status = 0;
    rusage usage{};
    ran_t ran;
    while (pid > 0 && wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.out = slurp(out);
    ran.err = slurp(err);
    kib = usage.ru_maxrss;
    return ran;
}

// Files named as states but of 2 GiB, of zeros, or with a state's header that says more than a
// state may hold or less than the file is, are refused from their header: a render from three
// workers holds no more than it would without them.
TEST_F(States, AFileOfGigabytesNamedAsAStateIsRefusedFromItsHeader) {
    const uintmax_t gigabytes = uintmax_t{2} << 30;
    const long boundkib = 768 * 1024; // far above a render of this size; far below a gigabyte
    const std::string states = copy();
    std::map<int64_t, std::string> files = statefiles(states);
    const std::string name = fs::path(files[newer]).filename().string();
    const std::string good = slurp(files[newer]);
    auto named = [&](int64_t step) {
        char digits[16];
        snprintf(digits, sizeof digits, "%012lld", static_cast<long long>(step));
        return states + "/" + name.substr(0, name.rfind('-') + 1) + digits + ".bin";
    };
    const struct {
        int64_t step;
        std::string bytes; // then the file grown to 2 GiB
        std::string why;
    } huge[] = {
        {newer, "", "not a state file of fxhost"},
        {newer - 100,
         good.substr(0, headbytes + 8 + rand_statebytes) + bytesof(uint64_t{gigabytes}),
         "the module's state is " + std::to_string(gigabytes) +
             " bytes, more than any state of the effect"},
        {newer - 200, good, "corrupt: bytes after its end"},
    };
    for (const auto& h : huge) {
        writebytes(named(h.step), h.bytes);
        fs::resize_file(named(h.step), gigabytes);
    }
    long kib = 0;
    const ran_t ran = runmeasured(renderargs(start, 3, {"--states", states}), kib);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_TRUE(ran.out == plain->out);
    for (const auto& h : huge)
        EXPECT_EQ(times(ran.err, "fxhost: --states: " + named(h.step) + ": " + h.why), 1u)
            << ran.err;
    EXPECT_NE(ran.err.find(startingfrom(older)), std::string::npos) << ran.err;
    EXPECT_LT(kib, boundkib) << "the largest resident size of the render and its workers, KiB";
}

} // namespace
