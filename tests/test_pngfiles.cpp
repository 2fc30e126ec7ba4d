// PNG files: a failed write leaves the target as it was, bad bytes are refused before their
// pixels are allocated, a frame is no larger than zlib's default makes it, a sequence written by
// a pool of threads is what one writer makes, a thread that changes level writes each file at
// its own, and the pictures a window saves never take one another's names.
#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>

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
#include <thread>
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
std::vector<unsigned char> noise(ivec2 size, unsigned seed = 7) {
    std::vector<unsigned char> rgba(size_t(size.x) * size.y * 4);
    srand(seed);
    for (unsigned char& c : rgba)
        c = static_cast<unsigned char>(rand());
    return rgba;
}

// Smooth RGBA pixels that compress: red across, green up, blue in rings, opaque.
std::vector<unsigned char> gradient(ivec2 size) {
    std::vector<unsigned char> rgba;
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
            rgba.insert(rgba.end(), {static_cast<unsigned char>(x * 255 / (size.x - 1)),
                                     static_cast<unsigned char>(y * 255 / (size.y - 1)),
                                     static_cast<unsigned char>((x * x + y * y) / 64), 255});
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
        {"refused.png", copygood, ivec2(0), RLIM_INFINITY, "no pixels in a 0x0 image"},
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
    ASSERT_TRUE(png_readstrict(path, rgba, size, error)) << error;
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

TEST(PngFiles, EveryLevelKeepsThePixels) {
    const std::string dir = scratchdir("pnglevels");
    const ivec2 size(40, 30);
    const std::vector<unsigned char> pixels = noise(size);
    std::string error;
    const std::string implicit = dir + "/implicit.png";
    ASSERT_TRUE(png_write(implicit.c_str(), pixels.data(), size, error)) << error;
    for (int level = 0; level <= png_maxlevel; ++level) {
        const std::string path = dir + "/level" + std::to_string(level) + ".png";
        ASSERT_TRUE(png_write(path.c_str(), pixels.data(), size, error, level)) << error;
        std::vector<unsigned char> rgba;
        ivec2 read;
        ASSERT_TRUE(png_readstrict(path, rgba, read, error)) << error;
        EXPECT_EQ(rgba, pixels) << "level " << level;
        if (level == png_defaultlevel) {
            EXPECT_TRUE(slurp(path) == slurp(implicit)) << "the default is png_defaultlevel";
        }
    }
    EXPECT_GT(slurp(dir + "/level0.png").size(), pixels.size()) << "level 0 stores the rows";
}

// A writing thread that changes level writes each file at its level: every level written after
// another in one thread gives the bytes a fresh thread writes at it, of a picture that each
// level compresses to a size of its own and keeps.
TEST(PngFiles, OneThreadWritesEachFileAtItsLevel) {
    const std::string dir = scratchdir("pngthreadlevels");
    const ivec2 size(160, 90);
    const std::vector<unsigned char> pixels = gradient(size);
    auto write = [&](const std::string& name, int level) {
        std::string error, path = dir + "/" + name + ".png";
        EXPECT_TRUE(png_write(path.c_str(), pixels.data(), size, error, level)) << error;
        return slurp(path);
    };
    std::vector<std::string> fresh(png_maxlevel + 1);
    for (int level = 0; level <= png_maxlevel; ++level) {
        const std::string name = "fresh" + std::to_string(level);
        std::thread([&] { fresh[level] = write(name, level); }).join();
        std::vector<unsigned char> rgba;
        ivec2 read;
        std::string error;
        ASSERT_TRUE(png_readstrict(dir + "/" + name + ".png", rgba, read, error)) << error;
        EXPECT_TRUE(rgba == pixels && read == size) << "level " << level;
    }
    // up the levels and down again: each level follows another, higher or lower
    std::vector<int> order;
    for (int step = -png_maxlevel; step <= png_maxlevel; ++step)
        order.push_back(png_maxlevel - std::abs(step));
    std::vector<std::string> written(order.size());
    std::thread([&] {
        for (size_t i = 0; i < order.size(); ++i)
            written[i] = write("one" + std::to_string(i), order[i]);
    }).join();
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_TRUE(written[i] == fresh[order[i]])
            << "file " << i << " at level " << order[i] << ": " << written[i].size()
            << " bytes, a fresh writer's " << fresh[order[i]].size();
    std::set<size_t> sizes;
    for (const std::string& bytes : fresh)
        sizes.insert(bytes.size());
    EXPECT_EQ(sizes.size(), fresh.size()) << "levels of the same size";
}

// The suite's reader refuses what strict readers refuse: a chunk's CRC wrong, bytes after IEND,
// image data cut short behind a good CRC.
TEST(PngFiles, TheSuitesReaderIsStrict) {
    const std::string dir = scratchdir("strict");
    const ivec2 size(40, 30);
    const std::vector<unsigned char> pixels = noise(size);
    const std::string good = dir + "/good.png";
    std::string error;
    ASSERT_TRUE(png_write(good.c_str(), pixels.data(), size, error)) << error;
    const std::string bytes = slurp(good);
    const size_t idat = bytes.find("IDAT") - 4; // its length, then type, data and CRC
    ASSERT_LT(idat, bytes.size());
    const auto bigendian = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    const uint32_t length = uint32_t(uint8_t(bytes[idat])) << 24 |
                            uint32_t(uint8_t(bytes[idat + 1])) << 16 |
                            uint32_t(uint8_t(bytes[idat + 2])) << 8 | uint8_t(bytes[idat + 3]);
    // the IDAT chunk with its data halved, its length and CRC made to match
    const std::string cut = bytes.substr(idat + 4, 4 + length / 2);
    const std::string shortdata = bytes.substr(0, idat) + bigendian(length / 2) + cut +
                                  bigendian(libdeflate_crc32(0, cut.data(), cut.size())) +
                                  bytes.substr(idat + 12 + length);
    std::string badcrc = bytes;
    badcrc[badcrc.size() - 1] ^= 1;
    const std::pair<std::string, std::string> rows[] = {
        {"badcrc", badcrc}, {"trailing", bytes + "x"}, {"shortdata", shortdata}};
    for (const auto& [name, content] : rows) {
        const std::string path = dir + "/" + name + ".png";
        std::ofstream(path, std::ios::binary) << content;
        std::vector<unsigned char> rgba;
        ivec2 read;
        EXPECT_FALSE(png_readstrict(path, rgba, read, error)) << name;
    }
    std::vector<unsigned char> rgba;
    ivec2 read;
    EXPECT_TRUE(png_readstrict(good, rgba, read, error)) << error;
}

namespace {

// The bytes libpng's own writer makes of RGBA8 pixels, bottom row first: zlib at level 6, each
// row's best of the five filters. Empty when it fails.
std::string zlibpng(const std::vector<unsigned char>& rgba, ivec2 size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = size.x;
    image.height = size.y;
    image.format = PNG_FORMAT_RGBA;
    const png_int_32 bottomup = -size.x * 4;
    png_alloc_size_t bytes = 0;
    if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, rgba.data(), bottomup, nullptr))
        return "";
    std::string png(bytes, '\0');
    if (!png_image_write_to_memory(&image, png.data(), &bytes, 0, rgba.data(), bottomup, nullptr))
        return "";
    return png;
}

} // namespace

// A frame of the demo, well into its particles, at the default level: the same pixels, in no
// more bytes than zlib's level 6 makes of them.
TEST(PngFiles, ARenderedFrameIsNoLargerThanZlibsDefault) {
    const std::string dir = scratchdir("pngframe");
    ran_t ran = runfxhost({"render", "--size", "640x360", "--frames", "1", "--start", "6",
                           "--quiet", "--jobs", "1", "-o", dir + "/"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const std::set<std::string> files = names(dir);
    ASSERT_EQ(files.size(), 1u);
    std::vector<unsigned char> frame, again;
    ivec2 size, readsize;
    std::string error;
    ASSERT_TRUE(png_readstrict(dir + "/" + *files.begin(), frame, size, error)) << error;
    const std::string ours = dir + "/ours.png";
    ASSERT_TRUE(png_write(ours.c_str(), frame.data(), size, error)) << error;
    ASSERT_TRUE(png_readstrict(ours, again, readsize, error)) << error;
    EXPECT_TRUE(again == frame && readsize == size);
    const std::string reference = zlibpng(frame, size);
    ASSERT_FALSE(reference.empty());
    EXPECT_LE(slurp(ours).size(), reference.size());
}

// ---- a PNG sequence through the pipeline's writers ----

namespace {

constexpr int poolwriters = 4; // more than one, whatever the cores of the machine
constexpr int poolframes = 16;
const ivec2 poolsize(512, 384);
constexpr rlim_t poollimit = 1 << 19; // bytes: a frame of noise is more, a flat one far less

// Frames of noise, each its own, but frames 6 and 7 alike, as frames of a repeated step.
std::vector<std::vector<unsigned char>> noiseframes() {
    std::vector<std::vector<unsigned char>> frames;
    for (int i = 0; i < poolframes; ++i)
        frames.push_back(noise(poolsize, static_cast<unsigned>(i == 7 ? 6 : i)));
    return frames;
}

struct pooled_t {
    bool ok = false;
    std::string error;
    int frames = 0; // the sink's count
};

// Writes `frames` into the folder `dir` through a pipeline of `writers` threads. `before` runs
// between the sink's opening and the first frame.
pooled_t writepool(const std::string& dir, int writers,
                   const std::vector<std::vector<unsigned char>>& frames,
                   const std::function<void(const sink_t&)>& before = {}) {
    sink_t sink;
    pooled_t result;
    if (!sink_open(sink, dir + "/", poolsize, 30, result.error)) return result;
    if (before) before(sink);
    pipeline_t pipeline;
    pipeline.pngwriters = writers;
    pipeline_start(pipeline, sink, nullptr);
    for (size_t i = 0; i < frames.size(); ++i)
        pipeline_queue(pipeline, static_cast<int64_t>(i), frames[i].data(), frametimes_t{});
    result.ok = pipeline_finish(pipeline, result.error) && sink_close(sink, result.error);
    result.frames = sink.frames;
    return result;
}

std::string framename(int frame) {
    char name[32];
    snprintf(name, sizeof name, "frame_%05d.png", frame);
    return name;
}

class PngPool : public GLTest {};

} // namespace

TEST_F(PngPool, TheFilesAreThoseOfOneWriter) {
    const std::string reference = scratchdir("poolreference");
    const std::vector<std::vector<unsigned char>> frames = noiseframes();
    std::string error;
    for (int i = 0; i < poolframes; ++i) {
        const std::string path = reference + "/" + framename(i);
        ASSERT_TRUE(png_write(path.c_str(), frames[i].data(), poolsize, error)) << error;
    }
    for (int writers : {1, poolwriters}) {
        const std::string dir = scratchdir("pool");
        pooled_t pooled = writepool(dir, writers, frames);
        ASSERT_TRUE(pooled.ok) << pooled.error;
        EXPECT_EQ(pooled.frames, poolframes);
        EXPECT_EQ(names(dir), names(reference)) << "one file a frame, nothing else";
        for (int i = 0; i < poolframes; ++i)
            EXPECT_TRUE(slurp(dir + "/" + framename(i)) == slurp(reference + "/" + framename(i)))
                << writers << " writers, frame " << i;
    }
}

TEST_F(PngPool, AFailedFrameIsTheFirstByNumberAndNoFrameAfterItStays) {
    // files may grow to `poollimit` bytes (RLIMIT_FSIZE, SIGXFSZ ignored): a frame of noise
    // fails late in its write, while the flat frames after it are written; a frame whose file
    // is a folder, made after the sink's check at open, fails at once
    struct row {
        std::vector<int> noisy;   // frames too large for the limit
        std::vector<int> folders; // frames whose file is a folder
        int first;                // the frame named
    };
    const row rows[] = {
        {{5}, {}, 5}, {{5}, {7}, 5}, {{9}, {3}, 3}, {{}, {0}, 0}, {{2, 12}, {}, 2},
    };
    const std::vector<unsigned char> flat(size_t(poolsize.x) * poolsize.y * 4, 128);
    rlimit unlimited{};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    auto previous = signal(SIGXFSZ, SIG_IGN);
    for (const row& r : rows) {
        const std::string dir = scratchdir("poolfails");
        std::vector<std::vector<unsigned char>> frames(poolframes, flat);
        for (int frame : r.noisy)
            frames[frame] = noise(poolsize, static_cast<unsigned>(frame));
        std::set<std::string> expected;
        rlimit limited{poollimit, unlimited.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
        pooled_t pooled = writepool(dir, poolwriters, frames, [&](const sink_t& sink) {
            for (int frame : r.folders)
                fs::create_directory(sink_pngpath(sink, frame));
        });
        setrlimit(RLIMIT_FSIZE, &unlimited);
        const std::string what = "first failing frame " + std::to_string(r.first);
        EXPECT_FALSE(pooled.ok) << what;
        EXPECT_NE(pooled.error.find("cannot write " + dir + "/" + framename(r.first) + ": "),
                  std::string::npos)
            << what << ": " << pooled.error;
        EXPECT_EQ(pooled.frames, r.first) << what;
        for (int i = 0; i < r.first; ++i)
            expected.insert(framename(i));
        for (int frame : r.folders)
            expected.insert(framename(frame));
        EXPECT_EQ(names(dir), expected) << what << ": the frames before it, no temporaries";
    }
    signal(SIGXFSZ, previous);
}

// ---- fxhost writing a PNG sequence ----

namespace {

// The files of a folder that are not whole PNG frames of `size`: temporaries, or files that
// do not decode.
std::vector<std::string> unwhole(const std::string& dir, ivec2 size) {
    std::vector<std::string> bad;
    for (const std::string& name : names(dir)) {
        std::vector<unsigned char> rgba;
        ivec2 read;
        std::string error;
        if (!png_readstrict(dir + "/" + name, rgba, read, error) || read != size)
            bad.push_back(name + " " + error);
    }
    return bad;
}

} // namespace

TEST(PngFiles, AFullDiskMidTakeNamesTheFirstFailedFrame) {
    // a small file system that the frames fill: several writers meet the full disk at once,
    // the first frame by number that did not fit is named, and the frames before it stay whole
    const std::string dir = scratchdir("pngfull"), out = dir + "/out";
    fs::create_directories(out);
    if (shell("mount -t tmpfs -o size=256k tmpfs '" + out + "' 2>&1 && echo ok") != "ok\n")
        GTEST_SKIP() << "mounting takes root; CI runs as root";
    ran_t ran = runfxhost({"render", "--size", "320x180", "--frames", "200", "--quiet", "--jobs",
                           "1", "-o", out + "/"});
    const std::set<std::string> files = names(out);
    const std::vector<std::string> bad = unwhole(out, ivec2(320, 180));
    shell("umount '" + out + "'");
    EXPECT_EQ(ran.code, exit_failed) << ran.err;
    const std::string said = "cannot write " + out + "/frame_";
    size_t at = ran.err.find(said);
    ASSERT_NE(at, std::string::npos) << ran.err;
    const int first = std::atoi(ran.err.c_str() + at + said.size());
    EXPECT_NE(ran.err.find(".png: " + std::string(strerror(ENOSPC))), std::string::npos)
        << ran.err;
    ASSERT_GT(first, 0) << ran.err;
    std::set<std::string> before;
    for (int i = 0; i < first; ++i) {
        char name[32];
        snprintf(name, sizeof name, "frame_%05d.png", i);
        before.insert(name);
    }
    EXPECT_EQ(files, before) << "the frames before the failed one, and nothing else";
    EXPECT_EQ(bad, std::vector<std::string>{});
}

TEST(PngFiles, AnInterruptedTakeKeepsWholeFramesOnly) {
    // stopped once it reports its first progress line (off a terminal, one every few seconds)
    const std::string dir = scratchdir("pnginterrupt"), out = dir + "/frames";
    std::string log =
        shell(std::string("( '") + FXHOST + "' render --size 320x180 --frames 100000 --jobs 1 " +
              "-o '" + out + "/' 2>'" + dir + "/err' & pid=$!; for i in $(seq 1 300); do grep " +
              "-q 'fxhost: frame' '" + dir + "/err' && break; sleep 0.1; done; kill -INT $pid; " +
              "wait $pid; echo $? )");
    const std::string err = slurp(dir + "/err");
    EXPECT_EQ(log, "130\n") << err;
    const std::string said = "interrupted; " + out + "/ holds ";
    size_t at = err.find(said);
    ASSERT_NE(at, std::string::npos) << err;
    const long frames = std::stol(err.substr(at + said.size()));
    EXPECT_GT(frames, 0);
    const std::set<std::string> files = names(out);
    ASSERT_EQ(files.size(), size_t(frames)) << err;
    char last[32];
    snprintf(last, sizeof last, "frame_%05ld.png", frames - 1);
    EXPECT_EQ(*files.rbegin(), last) << "frames 0 to " << frames - 1;
    EXPECT_EQ(unwhole(out, ivec2(320, 180)), std::vector<std::string>{});
}

TEST(PngFiles, TheLevelReachesEveryFrameAndKeepsItsPixels) {
    const ivec2 size(160, 90);
    auto render = [&](const std::string& dir, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"render", "--size", "160x90", "--frames", "3", "--start",
                                         "2",      "--quiet", "--jobs", "1",      "-o",  dir + "/"};
        args.insert(args.end(), more.begin(), more.end());
        ran_t ran = runfxhost(args);
        EXPECT_EQ(ran.code, 0) << ran.err;
    };
    const std::string standard = scratchdir("levelstandard"), given = scratchdir("levelgiven");
    render(standard, {});
    render(given, {"--png-level", std::to_string(png_defaultlevel)});
    struct row {
        int level;
        bool larger; // than the default level's file
    };
    const row rows[] = {{0, true}, {1, true}, {9, false}};
    for (const row& r : rows) {
        const std::string dir = scratchdir("level" + std::to_string(r.level));
        render(dir, {"--png-level", std::to_string(r.level)});
        for (const std::string& name : names(standard)) {
            const std::string ours = dir + "/" + name, theirs = standard + "/" + name;
            EXPECT_TRUE(slurp(given + "/" + name) == slurp(theirs))
                << name << ": the default level, given or not";
            EXPECT_EQ(fs::file_size(ours) > fs::file_size(theirs), r.larger)
                << "level " << r.level << ", " << name;
            std::vector<unsigned char> a, b;
            ivec2 sa, sb;
            std::string error;
            ASSERT_TRUE(png_readstrict(ours, a, sa, error)) << error;
            ASSERT_TRUE(png_readstrict(theirs, b, sb, error)) << error;
            EXPECT_TRUE(a == b && sa == size) << "level " << r.level << ", " << name;
        }
    }
}
