// PNG files: a failed write leaves the target as it was, bad bytes are refused before their
// pixels are allocated, and the pictures a window saves never take one another's names.
#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr rlim_t fulldisk = 4096;     // bytes a file may grow to in a "full disk" row
constexpr unsigned childseconds = 20; // a write that blocks (a FIFO without a reader) gives up

struct written_t {
    bool ok = false;
    std::string error;
};

// png_write in a child whose files may grow to `limit` bytes (RLIMIT_FSIZE, SIGXFSZ ignored):
// a write past it fails with EFBIG, as one to a full disk fails with ENOSPC.
written_t writelimited(const std::string& path, const std::vector<unsigned char>& rgba, ivec2 size,
                       rlim_t limit) {
    int fds[2];
    if (pipe(fds) != 0) return {false, "pipe failed"};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        alarm(childseconds);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        std::string error;
        bool ok = png_write(path.c_str(), rgba.data(), size, error);
        ssize_t sent = write(fds[1], error.data(), error.size());
        _exit(ok && sent >= 0 ? 0 : 1);
    }
    close(fds[1]);
    written_t w;
    char chunk[256];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        w.error.append(chunk, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    w.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!WIFEXITED(status))
        w.error += " (the writer ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    return w;
}

// Random RGBA pixels: they compress to more than `fulldisk` bytes.
std::vector<unsigned char> noise(ivec2 size) {
    std::vector<unsigned char> rgba(size_t(size.x) * size.y * 4);
    srand(7);
    for (unsigned char& c : rgba)
        c = static_cast<unsigned char>(rand());
    return rgba;
}

// What is at `path`: its type, where a link points, and the size and a hash of the bytes of
// what it ends at.
std::string describe(const std::string& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    std::string d = "type " + std::to_string(static_cast<int>(status.type()));
    if (fs::is_symlink(status)) d += " -> " + fs::read_symlink(path, ec).string();
    if (fs::is_regular_file(path, ec)) {
        std::string bytes = slurp(path);
        d += ", " + std::to_string(bytes.size()) + " bytes hashed " +
             std::to_string(std::hash<std::string>{}(bytes));
    }
    return d;
}

std::set<std::string> names(const std::string& dir) {
    std::set<std::string> all;
    for (const auto& entry : fs::directory_iterator(dir))
        all.insert(entry.path().filename().string());
    return all;
}

} // namespace

TEST(PngFiles, AFailedWriteLeavesTheTargetAsItWas) {
    const std::string dir = scratchdir("pngwrite");
    const ivec2 size(64, 64);
    const std::vector<unsigned char> pixels = noise(size);
    std::string error;
    const std::string good = dir + "/good.png";
    ASSERT_TRUE(png_write(good.c_str(), pixels.data(), ivec2(2), error)) << error;
    auto copygood = [&](const std::string& path) { fs::copy_file(good, path); };
    struct row {
        std::string name;
        std::function<void(const std::string&)> make; // what is there before the write
        ivec2 size;
        rlim_t limit;
        std::string reason;
    };
    const std::string notplain = "it is there and not a plain file";
    std::vector<row> rows = {
        {"new.png", [](const std::string&) {}, size, fulldisk, strerror(EFBIG)},
        {"whole.png", copygood, size, fulldisk, strerror(EFBIG)},
        {"refused.png", copygood, ivec2(0), RLIM_INFINITY, "Invalid IHDR data"},
        {"link.png", [&](const std::string& p) { fs::create_symlink(good, p); }, size,
         RLIM_INFINITY, notplain},
        {"folder.png", [](const std::string& p) { fs::create_directory(p); }, size, RLIM_INFINITY,
         notplain},
        {"fifo.png", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, size, RLIM_INFINITY,
         notplain},
    };
    // the device: /dev/full's numbers, on a node of our own; making one needs root
    const std::string device = dir + "/device.png";
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
        unlink(device.c_str());
        rows.push_back(
            {"device.png",
             [](const std::string& p) { mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 7)); }, size,
             RLIM_INFINITY, notplain});
    } else {
        std::cout << "no device row: mknod needs root here (" << strerror(errno) << ")\n";
    }
    for (const row& r : rows) {
        const std::string path = dir + "/" + r.name;
        r.make(path);
        const std::string before = describe(path), goodbefore = slurp(good);
        const std::set<std::string> entries = names(dir);
        written_t w = writelimited(path, pixels, r.size, r.limit);
        EXPECT_FALSE(w.ok) << r.name;
        EXPECT_NE(w.error.find("cannot write " + path + ": "), std::string::npos)
            << r.name << ": " << w.error;
        EXPECT_NE(w.error.find(r.reason), std::string::npos) << r.name << ": " << w.error;
        EXPECT_EQ(describe(path), before) << r.name << " is not as it was";
        EXPECT_TRUE(slurp(good) == goodbefore) << r.name << ": what a link points to is untouched";
        EXPECT_EQ(names(dir), entries)
            << r.name << ": the folder changed (a temporary left, or the target gone)";
    }
}

TEST(PngFiles, AWriteReplacesAFileWhole) {
    const std::string dir = scratchdir("pngreplace");
    const std::string path = dir + "/frame.png";
    std::string error;
    std::ofstream(path) << std::string(100000, 'x');
    const std::vector<unsigned char> pixels = noise(ivec2(3, 2));
    ASSERT_TRUE(png_write(path.c_str(), pixels.data(), ivec2(3, 2), error)) << error;
    std::vector<unsigned char> rgba;
    ivec2 size;
    ASSERT_TRUE(png_read(path.c_str(), rgba, size, error)) << error;
    EXPECT_EQ(size, ivec2(3, 2));
    EXPECT_EQ(rgba, pixels) << "the same pixels back, bottom row first";
    EXPECT_EQ(names(dir), std::set<std::string>{"frame.png"});
}

TEST(PngFiles, AWindowsPicturesNeverTakeOneAnothersNames) {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string dir = scratchdir("shots") + "/new";
    const timespec when{1798046102, 123999999}; // 2026-12-23 17:15:02.123999999
    const std::string stem = dir + "/fxhost-20261223-171502.123";
    std::string error;
    const std::string first = play_shotfile(dir, when, error);
    ASSERT_EQ(first, stem + ".png") << error;
    std::ofstream(first) << "an earlier picture";
    EXPECT_EQ(play_shotfile(dir, when, error), stem + "-2.png") << error;
    // a name held by a link, one to nowhere too, is taken
    ASSERT_EQ(symlink("nowhere", (stem + "-3.png").c_str()), 0);
    EXPECT_EQ(play_shotfile(dir, when, error), stem + "-4.png") << error;
    EXPECT_EQ(slurp(first), "an earlier picture");
    EXPECT_EQ(play_shotfile(dir, timespec{when.tv_sec, 0}, error),
              dir + "/fxhost-20261223-171502.000.png")
        << error;

    const std::string plain = dir + "/plain.txt";
    std::ofstream(plain) << "a file, no folder";
    EXPECT_EQ(play_shotfile(plain + "/shots", when, error), "");
    EXPECT_NE(error.find(plain), std::string::npos) << error;
}

TEST(PngFiles, BadBytesAreRefusedBeforeTheirPixels) {
    const int limit = 64;
    const std::string good = png_blackgrey(ivec2(limit, 3));
    std::string corrupt = good;
    corrupt[good.size() - 20] ^= 0x5a; // inside the image data: its checksum fails
    struct row {
        std::string name;
        std::string bytes;
        std::string reason;
        bool fromheader; // refused before any pixel is allocated
    };
    const row rows[] = {
        {"empty", "", "empty file", true},
        {"text", "just some text, long enough", "no PNG signature", true},
        {"the signature alone", good.substr(0, 8), "", true},
        {"truncated", good.substr(0, good.size() / 2), "", false},
        {"corrupt", corrupt, "", false},
        {"one pixel too wide", png_blackgrey(ivec2(limit + 1, 1)), "65x1 pixels, larger than",
         true},
        {"one pixel too tall", png_blackgrey(ivec2(1, limit + 1)), "1x65 pixels, larger than",
         true},
        {"a bomb", png_blackgrey(ivec2(20000)), "20000x20000 pixels, larger than the limit of 64",
         true},
    };
    for (const row& r : rows) {
        std::vector<unsigned char> rgba;
        ivec2 size(-1);
        std::string error;
        EXPECT_FALSE(png_decode(r.bytes, limit, rgba, size, error)) << r.name;
        EXPECT_NE(error, "") << r.name;
        EXPECT_NE(error.find(r.reason), std::string::npos) << r.name << ": " << error;
        if (r.fromheader) {
            EXPECT_EQ(rgba.capacity(), 0u) << r.name << ": pixels allocated";
        }
    }
    std::vector<unsigned char> rgba;
    ivec2 size;
    std::string error;
    ASSERT_TRUE(png_decode(good, limit, rgba, size, error)) << error;
    EXPECT_EQ(size, ivec2(limit, 3));
}
