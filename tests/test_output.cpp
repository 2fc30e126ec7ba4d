#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using colour_t = std::array<unsigned char, 4>;

// Red and blue differ in the first and third channels, so a picture that is only upside down, or
// only has its channels swapped, cannot pass for the right one.
const colour_t red = {255, 0, 0, 255};
const colour_t blue = {0, 0, 255, 255};

// A frame whose top half is `top` and bottom half `bottom`; rows run bottom first.
std::vector<unsigned char> twotone(ivec2 size, colour_t top, colour_t bottom) {
    // The cast comes first so that the whole product is computed in size_t and not in int.
    std::vector<unsigned char> rgba(size_t(size.x) * size.y * 4);
    // With an odd height the middle row takes the top colour: of 37 rows, 0 to 17 are bottom and
    // 18 to 36 are top.
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
            std::copy(y < size.y / 2 ? bottom.begin() : top.begin(),
                      y < size.y / 2 ? bottom.end() : top.end(),
                      &rgba[(size_t(y) * size.x + x) * 4]);
    return rgba;
}

std::vector<unsigned char> solid(ivec2 size, colour_t c) {
    return twotone(size, c, c);
}

// Here y counts from the bottom row, so the top row is size.y - 1. The caller keeps x and y inside
// `size`, which must be the size the pixels were made with.
colour_t pixelat(const std::vector<unsigned char>& rgba, ivec2 size, int x, int y) {
    const unsigned char* p = &rgba[(size_t(y) * size.x + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Writes the same frame `count` times and stops at the first failure, leaving `error` as
// sink_write set it. The sink gets a bare pointer, so the frame must have the size the sink was
// opened with.
bool writeframes(sink_t& sink, const std::vector<unsigned char>& frame, int count,
                 std::string& error) {
    for (int i = 0; i < count; ++i)
        if (!sink_write(sink, frame.data(), error)) return false;
    return true;
}

struct probe_t {
    int width = 0, height = 0, frames = 0;
    double fps = 0;
    std::string pixfmt;
};

// The first video stream of a file as ffprobe sees it, decoding every frame to count them.
probe_t probe(const std::string& path) {
    // Without -count_frames ffprobe would leave nb_read_frames unfilled. A shell reads this line,
    // so the path stands in single quotes and must not contain one itself.
    std::string line = shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=width,height,pix_fmt,avg_frame_rate,nb_read_frames "
                             "-of csv=p=0 '" +
                             path + "'");
    probe_t p;
    std::vector<std::string> f = csvfields(line, 5); // width, height, format, rate, frames
    p.width = std::atoi(f[0].c_str());
    p.height = std::atoi(f[1].c_str());
    p.pixfmt = f[2];
    // ffprobe gives the rate as a fraction: 2997/100 becomes 29.97. A stream of unknown rate reads
    // 0/0, and the test of `den` then leaves fps at 0 instead of dividing by zero.
    double num = 0, den = 0;
    if (sscanf(f[3].c_str(), "%lf/%lf", &num, &den) == 2 && den > 0) p.fps = num / den;
    p.frames = std::atoi(f[4].c_str());
    return p;
}

// ---- video ----

TEST(Output, VideoHasTheFramesSizeAndRate) {
    // sides that 4:2:0 or 4:2:2 cannot hold padded by one; av1 below libsvtav1's 64x64 made by
    // another of its encoders
    struct row {
        const char* file;
        const char* codec; // "" for the container's own
        ivec2 size;
        double fps;
        int frames;
        // The size ffprobe should report, after any padding.
        ivec2 stored;
        const char* pixfmt;
    };
    // 4:2:0 halves the chroma both ways, so 65x37 is stored as 66x38. 4:2:2 halves it only across,
    // so 33x17 becomes 34x17 in ProRes, and bgr0 has no shared chroma and stays 33x17. The
    // upper-case .MP4 shows that the extension's case does not matter.
    const row rows[] = {
        {"small.mp4", "", {64, 48}, 30, 12, {64, 48}, "yuv420p"},
        {"large.MP4", "", {1000, 1000}, 37, 5, {1000, 1000}, "yuv420p"},
        {"odd.mp4", "", {65, 37}, 29.97, 7, {66, 38}, "yuv420p"},
        {"slow.mp4", "", {32, 32}, 0.5, 3, {32, 32}, "yuv420p"},
        {"clip.mkv", "", {64, 48}, 25, 6, {64, 48}, "yuv420p"},
        {"clip.webm", "", {64, 48}, 24, 6, {64, 48}, "yuv420p"},
        {"odd.webm", "", {33, 20}, 24, 4, {34, 20}, "yuv420p"},
        {"clip.mov", "", {64, 48}, 25, 6, {64, 48}, "yuv420p"},
        {"odd.mov", "prores", {33, 17}, 25, 3, {34, 17}, "yuv422p10le"},
        {"odd.mkv", "ffv1", {33, 17}, 25, 3, {33, 17}, "bgr0"},
        {"small.mkv", "av1", {32, 18}, 25, 3, {32, 18}, "yuv420p"},
    };
    const std::string folder = scratchdir("video");
    for (const row& r : rows) {
        const std::string path = folder + "/" + r.file;
        sink_t sink;
        sink.encoding.codec = r.codec;
        std::string error;
        // A failed open ends the test, since the steps after it need a running encoder; the checks
        // of single values let the remaining rows run.
        ASSERT_TRUE(sink_open(sink, path, r.size, r.fps, error)) << r.file << ": " << error;
        EXPECT_EQ(sink.kind, sinkkind_t::video);
        EXPECT_TRUE(writeframes(sink, twotone(r.size, red, blue), r.frames, error)) << error;
        // The file can be probed only after the close, when the encoder has finished it.
        ASSERT_TRUE(sink_close(sink, error)) << r.file << ": " << error;
        probe_t p = probe(path);
        EXPECT_EQ(p.width, r.stored.x) << r.file;
        EXPECT_EQ(p.height, r.stored.y) << r.file;
        EXPECT_EQ(p.frames, r.frames) << r.file;
        // The tolerance is a thousandth of the rate, so it scales from 0.5 to 37. For 29.97 it is
        // 0.02997, just tight enough to reject a rate rounded to 30.
        EXPECT_NEAR(p.fps, r.fps, r.fps * 1e-3) << r.file;
        EXPECT_EQ(p.pixfmt, r.pixfmt) << r.file;
    }
}

// One frame of a video decoded to RGB by ffmpeg, as a player reading the stream's colour tags
// shows it (rows top first); empty when it cannot be decoded.
std::string decodeframe(const std::string& path) {
    // The arguments go as a list, so the path needs no quotes here, and "file:" keeps ffmpeg from
    // reading a colon in it as a protocol. Raw rgb24 has no header or row padding, so the callers
    // can check the length as width * height * 3.
    ran_t ran = runprogram({"ffmpeg", "-v", "error", "-i", "file:" + path, "-frames:v", "1", "-f",
                            "rawvideo", "-pix_fmt", "rgb24", "-"});
    return ran.code == 0 ? ran.out : "";
}

// Encodes two copies of `frame` into the video `path` by `codec` ("" for the container's own):
// "" when it is written, else why not.
std::string encode(const std::string& path, const std::string& codec,
                   const std::vector<unsigned char>& frame, ivec2 size) {
    sink_t sink;
    sink.encoding.codec = codec;
    std::string error;
    // The chain stops at the first step that fails, so `error` holds that step's message.
    bool written = sink_open(sink, path, size, 25, error) && writeframes(sink, frame, 2, error) &&
                   sink_close(sink, error);
    return written ? "" : error;
}

// A flat violet through each codec: the stream tagged BT.709 in limited range (RGB in full
// range), and decoded the colour it was. Read by the BT.601 matrix instead, as players guess
// for an untagged stream, the same file's green comes out 15 lower.
TEST(Output, VideoColoursAreTaggedBt709AndDecodeAsMade) {
    struct row {
        const char* file;
        const char* codec;
        const char* tags; // range, matrix, transfer, primaries
    };
    const char* yuv = "tv,bt709,bt709,bt709";
    const row rows[] = {
        {"h264.mp4", "", yuv},         {"h264.mkv", "", yuv},
        {"vp9.webm", "", yuv},         {"h264.mov", "", yuv},
        {"hevc.mp4", "hevc", yuv},     {"vp9.mp4", "vp9", yuv},
        {"av1.mp4", "av1", yuv},       {"av1.webm", "av1", yuv},
        {"prores.mov", "prores", yuv}, {"ffv1.mkv", "ffv1", "pc,gbr,bt709,bt709"},
    };
    // Both sides are even and at least 64, so no codec here has to pad the frame and libsvtav1
    // accepts it.
    const ivec2 size(80, 64);
    // Three different channel values, so that a swapped channel or a wrong matrix shows in at
    // least one of them.
    const colour_t violet = {0x80, 0x40, 0xc0, 255};
    const int tolerance = 4; // of 255, for the conversion to YUV and back
    const std::string folder = scratchdir("colours");
    for (const row& r : rows) {
        const std::string path = folder + "/" + r.file;
        ASSERT_EQ(encode(path, r.codec, solid(size, violet), size), "") << r.file;
        // The tags are compared as one whole line, so a single missing one, which ffprobe prints
        // as unknown, fails the row.
        EXPECT_EQ(shell("ffprobe -v error -select_streams v:0 -show_entries "
                        "stream=color_range,color_space,color_transfer,color_primaries "
                        "-of csv=p=0 '" +
                        path + "'"),
                  std::string(r.tags) + "\n")
            << r.file;
        std::string rgb = decodeframe(path);
        ASSERT_EQ(rgb.size(), size_t(size.x) * size.y * 3) << r.file;
        // The byte offset of the centre pixel: (32 * 80 + 40) * 3 = 7800. The picture is flat, so
        // the row order does not matter, and the centre is far from any edge effects.
        const size_t middle = (size_t(size.y / 2) * size.x + size.x / 2) * 3;
        // The cast matters because char may be signed: 0xc0 would then read as -64 instead of 192.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(static_cast<unsigned char>(rgb[middle + c]), violet[c], tolerance)
                << r.file << " channel " << c;
    }
}

// The frame goes in with its bottom row first and is decoded with its top row first, so red must
// come out in the upper part. A missing flip would swap the two colours.
TEST(Output, VideoKeepsTheTopRowOnTop) {
    // an odd size keeps its picture in place, padded with black on the right and at the bottom
    // for 4:2:0
    const ivec2 sizes[] = {{64, 64}, {65, 37}};
    const std::string folder = scratchdir("vflip");
    for (ivec2 size : sizes) {
        // All the encodes of this test write the same path, so each one after the first also
        // relies on an existing video being replaced.
        const std::string path = folder + "/flip.mp4";
        ASSERT_EQ(encode(path, "", twotone(size, red, blue), size), "");
        // Rounds each side up to an even number: 65 becomes 66 and 37 becomes 38, while 64 stays.
        const ivec2 stored((size.x + 1) / 2 * 2, (size.y + 1) / 2 * 2);
        std::string rgb = decodeframe(path);
        ASSERT_EQ(rgb.size(), size_t(stored.x) * stored.y * 3);
        // Captures `rgb` by reference, so after the second decode below the same lambda reads the
        // white frame. Rows are `stored.x` wide, not `size.x`; using the picture's width would
        // skew every row of a padded frame.
        auto at = [&](int x, int fromtop) {
            const unsigned char* p =
                reinterpret_cast<const unsigned char*>(&rgb[(size_t(fromtop) * stored.x + x) * 3]);
            return glm::ivec3(p[0], p[1], p[2]);
        };
        // Sampled an eighth of the height from either end, well away from the border between the
        // colours: rows 4 and 32 of a 37-row picture.
        const glm::ivec3 top = at(size.x / 2, size.y / 8), bottom = at(size.x / 2, size.y * 7 / 8);
        // Wide bounds instead of exact values, because the codec is lossy and converts to YUV and
        // back.
        EXPECT_GT(top[0], 200) << size.x;
        EXPECT_LT(top[2], 60) << size.x;
        EXPECT_GT(bottom[2], 200) << size.x;
        EXPECT_LT(bottom[0], 60) << size.x;
        // An even size has no padding to look at.
        if (stored == size) continue;
        // a white frame: the chroma the padding shares with the picture is neutral
        ASSERT_EQ(encode(path, "", solid(size, {255, 255, 255, 255}), size), "");
        rgb = decodeframe(path);
        ASSERT_EQ(rgb.size(), size_t(stored.x) * stored.y * 3);
        // The mean of the three channels: near 255 for the white picture and near 0 for the black
        // padding.
        auto level = [&](int x, int fromtop) {
            glm::ivec3 c = at(x, fromtop);
            return (c[0] + c[1] + c[2]) / 3;
        };
        // The pixels on both sides of each seam: for 65x37, columns 64 and 65 and rows 36 and 37.
        // A picture shifted or scaled to fill the padding would fail one of each pair.
        EXPECT_GT(level(size.x - 1, 0), 230) << "the last column";
        EXPECT_LT(level(size.x, 0), 40) << "the padded column";
        EXPECT_GT(level(0, size.y - 1), 230) << "the last row";
        EXPECT_LT(level(0, size.y), 40) << "the padded row";
    }
}

// What a video cannot be encoded with is found before it is opened, named by its option.
TEST(Output, EncodingsAreCheckedBeforeTheVideoOpens) {
    struct row {
        const char* file;
        encoding_t encoding; // codec, crf, preset, pixel format, more arguments
        std::string error;   // after "--codec", "--crf", "--preset" or "--pix-fmt"
    };
    // Made before the table, because some of the expected messages contain its path.
    const std::string folder = scratchdir("encodings");
    // Numbers are tried just past their limits: 52 for a range up to 51, 64 for one up to 63, and
    // 0 for one that starts at 1. The texts are searched for inside the message, so they may break
    // off in the middle of a sentence. The last row has a line break in the value, which must come
    // out escaped.
    const row rows[] = {
        {"x.mp4", {"h265", "", "", "", ""}, " h265: expected h264, hevc, vp9, av1, prores or ffv1"},
        {"x.mp4", {"prores", "", "", "", ""}, " prores: " + folder + "/x.mp4 cannot hold it; "},
        {"x.webm", {"h264", "", "", "", ""}, " h264: " + folder + "/x.webm cannot hold it; .mp4, "},
        {"x.mov", {"av1", "", "", "", ""}, " av1: " + folder + "/x.mov cannot hold it; .mp4, "},
        {"x.mp4", {"", "52", "", "", ""}, " 52: h264 (libx264) takes a whole number from 0 to 51"},
        {"x.mp4", {"hevc", "-1", "", "", ""}, " -1: hevc (libx265) takes a whole number from 0 to"},
        {"x.mp4", {"", "20.5", "", "", ""}, " 20.5: h264 (libx264) takes a whole number"},
        {"x.webm",
         {"", "64", "", "", ""},
         " 64: vp9 (libvpx-vp9) takes a whole number from 0 to 63"},
        {"x.mkv",
         {"av1", "0", "", "", ""},
         " 0: av1 (libsvtav1) takes a whole number from 1 to 63"},
        {"x.mov", {"prores", "20", "", "", ""}, " 20: prores (prores_ks) takes no --crf"},
        {"x.mkv", {"ffv1", "", "fast", "", ""}, " fast: ffv1 (ffv1) takes no --preset"},
        {"x.webm", {"", "", "fast", "", ""}, " fast: vp9 (libvpx-vp9) takes no --preset"},
        {"x.mp4", {"", "", "turbo", "", ""}, " turbo: h264 (libx264) takes ultrafast, superfast"},
        {"x.mp4", {"av1", "", "14", "", ""}, " 14: av1 (libsvtav1) takes a whole number from 0 to"},
        {"x.mp4", {"", "", "", "yuv420", ""}, " yuv420: no such pixel format"},
        {"x.mp4", {"", "", "", "gbrp", ""}, " gbrp: h264 (libx264) takes yuv420p, yuv422p, "},
        {"x.mov", {"prores", "", "", "yuv420p", ""}, " yuv420p: prores (prores_ks) takes "},
        {"x.mp4", {"", "", "", "yuvj420p", ""}, " yuvj420p: a full-range format"},
        {"x.mp4", {"", "", "", "a\nb", ""}, " \"a\\nb\": no such pixel format"},
    };
    for (const row& r : rows) {
        sink_t sink;
        sink.encoding = r.encoding;
        std::string note, error;
        const std::string path = folder + "/" + r.file;
        // The same encoding is refused twice, first by sink_prepare and then by sink_open, which
        // must not count on the caller having prepared the sink.
        EXPECT_FALSE(sink_prepare(sink, path, {64, 64}, note, error)) << r.error;
        EXPECT_NE(error.find(r.error), std::string::npos) << error;
        // A message has to fit on one line, whatever the option's value contains.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_FALSE(sink_open(sink, path, {64, 64}, 25, error)) << r.error;
        // A pid of -1 means that no encoder was started.
        EXPECT_EQ(sink.pid, -1) << r.error;
    }
    // None of the refused outputs may leave a file behind, not even an empty one.
    EXPECT_TRUE(fs::is_empty(folder));
}

// A codec whose encoders this ffmpeg lacks, or whose only encoder takes no frames as small, is
// refused by the encoders' names, from what ffmpeg says of them.
TEST(Output, EncodersThisFfmpegLacksAreNamed) {
    const std::string folder = scratchdir("lacking");
    fs::create_directories(folder + "/bin");
    std::ofstream(folder + "/bin/ffmpeg")
        << "#!/bin/sh\ncase \"$3\" in\n"
        << "encoder=libsvtav1) echo 'Encoder libsvtav1 [SVT-AV1]:' ;;\n"
        << "*) echo \"Codec '${3#encoder=}' is not recognized by FFmpeg.\" ;;\nesac\n";
    // Without the execute bit the script could not be run as ffmpeg.
    fs::permissions(folder + "/bin/ffmpeg", fs::perms::owner_all);
    fs::create_symlink("/usr/bin/ffprobe", folder + "/bin/ffprobe"); // a video needs it too
    struct row {
        const char* codec;
        ivec2 size;
        std::string error;
    };
    // The 32x18 row has libsvtav1 present but the frame too small for it, so the message must give
    // both reasons: the encoders that are absent and the limit of the one that is there.
    const row rows[] = {
        {"", {64, 64}, "--codec h264: this ffmpeg has no libx264 encoder"},
        {"hevc", {64, 64}, "--codec hevc: this ffmpeg has no libx265 encoder"},
        {"av1",
         {32, 18},
         "--codec av1: this ffmpeg has no libaom-av1 or librav1e encoder; libsvtav1 takes frames "
         "of at least 64x64, not 32x18"},
    };
    // Copied into a string, because setenv may invalidate the pointer getenv returned. Until PATH
    // is restored below only EXPECT is used: a failing ASSERT would return early and leave later
    // tests with the script as their ffmpeg.
    const std::string saved = getenv("PATH");
    setenv("PATH", (folder + "/bin").c_str(), 1);
    for (const row& r : rows) {
        sink_t sink;
        sink.encoding.codec = r.codec;
        std::string note, error;
        EXPECT_FALSE(sink_prepare(sink, folder + "/x.mkv", r.size, note, error)) << r.codec;
        EXPECT_EQ(error, r.error);
    }
    sink_t sink;
    sink.encoding.codec = "av1";
    std::string note, error;
    // The smallest frame libsvtav1 takes, so one usable encoder of the codec is enough and the
    // plan must name it.
    EXPECT_TRUE(sink_prepare(sink, folder + "/x.mkv", {64, 64}, note, error)) << error;
    EXPECT_EQ(sink.plan.encoder, "libsvtav1");
    setenv("PATH", saved.c_str(), 1);
}

// --encoder-args reach ffmpeg as separate arguments, split on spaces and tabs, before the
// output, which stays the one file: a keyframe every second frame.
TEST(Output, EncoderArgsAreSeparateArgumentsBeforeTheOutput) {
    const std::string folder = scratchdir("encoderargs");
    const std::string path = folder + "/gop.mp4";
    sink_t sink;
    sink.encoding.args = "-g 2  -bf\t0";
    std::string error;
    ASSERT_TRUE(sink_open(sink, path, {32, 32}, 25, error)) << error;
    EXPECT_TRUE(writeframes(sink, solid({32, 32}, red), 6, error)) << error;
    ASSERT_TRUE(sink_close(sink, error)) << error;
    EXPECT_EQ(
        shell("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" +
              path + "'"),
        "K_\n__\nK_\n__\nK_\n__\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Outputs that are no video take no encoding: a note names what they ignore.
TEST(Output, OtherOutputsSayTheEncodingIsIgnored) {
    sink_t sink;
    // In order: codec, crf, preset, pixel format and more arguments. The two left empty must not
    // appear in the note, and the value with a blank in it must be quoted there.
    sink.encoding = {"hevc", "20", "", "", "-tune film"};
    std::string note, error;
    EXPECT_TRUE(sink_prepare(sink, "out/", {65, 37}, note, error)) << error;
    EXPECT_EQ(note,
              "out/ is no video: --codec hevc --crf 20 --encoder-args \"-tune film\" ignored");
    // Back to no encoding. `note` still holds the text from the call above, so the next check also
    // shows that sink_prepare clears it.
    sink.encoding = encoding_t{};
    EXPECT_TRUE(sink_prepare(sink, "-", {65, 37}, note, error)) << error;
    EXPECT_EQ(note, "");
    // a compression level means something to PNG files only
    struct row {
        const char* output;
        const char* note;
    };
    const row rows[] = {
        {"out/", ""},
        {"out/f_%03d.png", ""},
        {"-", "- is no video: --png-level 1 ignored"},
        {"null", "null is no video: --png-level 1 ignored"},
    };
    // Stays set for every row, while the encoding is empty, so only the PNG level can be what a
    // note names.
    sink.pnglevel = 1;
    for (const row& r : rows) {
        EXPECT_TRUE(sink_prepare(sink, r.output, {64, 36}, note, error)) << error;
        EXPECT_EQ(note, r.note) << r.output;
    }
}

// An encoder that leads its own group is not reached by the Ctrl-C a terminal sends to the
// foreground group, so the program can still finish the video itself.
TEST(Output, FfmpegRunsInItsOwnProcessGroup) {
    sink_t sink;
    std::string error;
    ASSERT_TRUE(sink_open(sink, scratchdir("group") + "/g.mp4", {16, 16}, 30, error)) << error;
    EXPECT_EQ(getpgid(sink.pid), sink.pid);
    EXPECT_NE(getpgid(sink.pid), getpgrp());
    EXPECT_TRUE(writeframes(sink, solid({16, 16}, red), 1, error)) << error;
    EXPECT_TRUE(sink_close(sink, error)) << error;
}

TEST(Output, FfmpegOrFfprobeMissingFromPath) {
    // ffprobe checks each video written: without it no video is begun
    struct row {
        std::vector<std::string> programs; // in the one folder of PATH
        std::string error;
    };
    // With both programs missing ffmpeg is named first, and ffprobe only once ffmpeg is found.
    const row rows[] = {
        {{}, "ffmpeg not found on PATH: install ffmpeg to write video"},
        {{"ffmpeg"},
         "ffprobe not found on PATH: install ffmpeg's ffprobe, which checks each video written"},
    };
    const std::string saved = getenv("PATH");
    for (const row& r : rows) {
        const std::string folder = scratchdir("nopath");
        for (const std::string& program : r.programs)
            fs::create_symlink("/usr/bin/" + program, folder + "/" + program);
        // PATH is this one folder for the length of the open and is restored before any check, so
        // a failure cannot leave it changed for later tests.
        setenv("PATH", folder.c_str(), 1);
        sink_t sink;
        std::string error;
        bool opened = sink_open(sink, folder + "/x.mp4", {16, 16}, 30, error);
        setenv("PATH", saved.c_str(), 1);
        EXPECT_FALSE(opened);
        EXPECT_EQ(error, r.error);
    }
}

// Kills ffmpeg and waits until it is dead, leaving it for the sink to reap.
void killencoder(const sink_t& sink) {
    kill(sink.pid, SIGKILL);
    siginfo_t info;
    // kill returns before the process is gone, so this waits for its end. WNOWAIT keeps the exit
    // status in place; without it the sink's own wait would find no child and could not report the
    // signal.
    waitid(P_PID, sink.pid, &info, WEXITED | WNOWAIT);
}

TEST(Output, KilledEncoderFailsTheNextWrite) {
    const ivec2 size(32, 32);
    sink_t sink;
    std::string error;
    ASSERT_TRUE(sink_open(sink, scratchdir("killwrite") + "/k.mp4", size, 30, error)) << error;
    ASSERT_TRUE(writeframes(sink, solid(size, red), 1, error)) << error;
    killencoder(sink);
    // The encoder is known to be dead by now, so this very write must fail and not some later one.
    EXPECT_FALSE(writeframes(sink, solid(size, red), 1, error));
    // rfind with position 0 matches only at the start, so this tests for the message's first
    // words.
    EXPECT_EQ(error.rfind("ffmpeg stopped: ", 0), 0u) << error;
    EXPECT_NE(error.find("signal 9"), std::string::npos) << error;
    // The frame that failed is not counted.
    EXPECT_EQ(sink.frames, 1);
    // A sink that has failed keeps failing instead of taking frames again.
    EXPECT_FALSE(writeframes(sink, solid(size, red), 1, error));
}

// Nothing is written after the kill, so the close alone has to notice that the encoder died, and
// its message must name the video.
TEST(Output, KilledEncoderFailsTheClose) {
    const ivec2 size(32, 32);
    const std::string path = scratchdir("killclose") + "/k.mp4";
    sink_t sink;
    std::string error;
    ASSERT_TRUE(sink_open(sink, path, size, 30, error)) << error;
    ASSERT_TRUE(writeframes(sink, solid(size, red), 1, error)) << error;
    killencoder(sink);
    EXPECT_FALSE(sink_close(sink, error));
    EXPECT_NE(error.find("ffmpeg"), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

// ---- PNG files ----

TEST(Output, PngSequenceWritesOneFilePerFrame) {
    struct row {
        const char* output; // below the test folder
        const char* first;  // the first file's name
        const char* last;   // the file after the last frame, which must not exist
    };
    const row rows[] = {
        {"seq/f_%03d.png", "seq/f_000.png", "seq/f_003.png"},
        {"made/deeper/", "made/deeper/frame_00000.png", "made/deeper/frame_00003.png"},
        {"100%%_%d.PNG", "100%_0.PNG", "100%_3.PNG"},
        {"pad_%4d.png", "pad_   0.png", "pad_   3.png"},
    };
    const ivec2 size(20, 10);
    const int frames = 3;
    for (const row& r : rows) {
        const std::string folder = scratchdir("pngs");
        sink_t sink;
        std::string error;
        ASSERT_TRUE(sink_open(sink, folder + "/" + r.output, size, 30, error)) << error;
        EXPECT_EQ(sink.kind, sinkkind_t::pngs);
        ASSERT_TRUE(writeframes(sink, twotone(size, red, blue), frames, error)) << error;
        EXPECT_TRUE(sink_close(sink, error)) << error;
        const std::string first = folder + "/" + r.first;
        std::vector<unsigned char> rgba;
        ivec2 read;
        ASSERT_TRUE(png_readstrict(first, rgba, read, error)) << r.output << ": " << error;
        EXPECT_EQ(read, size);
        EXPECT_EQ(pixelat(rgba, read, 0, size.y - 1), red) << r.output;
        EXPECT_EQ(pixelat(rgba, read, 0, 0), blue) << r.output;
        EXPECT_FALSE(fs::exists(folder + "/" + r.last)) << r.output;
        int files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            files += entry.is_regular_file();
        EXPECT_EQ(files, frames) << r.output;
    }
}

// A name without a slash or an extension counts as a folder of frames only because it exists; the
// test below refuses such a name when it does not. The file is looked for without a close, so the
// write alone must have created it.
TEST(Output, ExistingFolderWithoutSlash) {
    const std::string folder = scratchdir("existing");
    sink_t sink;
    std::string error;
    ASSERT_TRUE(sink_open(sink, folder, {4, 4}, 30, error)) << error;
    ASSERT_TRUE(writeframes(sink, solid({4, 4}, red), 1, error)) << error;
    EXPECT_TRUE(fs::exists(folder + "/frame_00000.png"));
}

TEST(Output, BadOutputsAreRefusedByName) {
    struct row {
        const char* output;
        const char* says; // besides the output itself
    };
    // A pattern needs exactly one %d, with at most a zero flag and a sensible width. Refused are
    // other conversions, a second number, a minus flag, a length letter, a missing letter, a width
    // of 999 and a number in the folder's name. Other extensions get a message naming one that
    // would work.
    const row rows[] = {
        {"a_%s.png", "%d"},     {"a_%d_%d.png", "%d"}, {"a_%x.png", "%d"},     {"a_%-5d.png", "%d"},
        {"a_%ld.png", "%d"},    {"a_%05.png", "%d"},   {"a_%0999d.png", "%d"}, {"a_%.png", "%d"},
        {"a_%", "%d"},          {"d%03d/f.png", "%d"}, {"a_%03d.jpg", ".png"}, {"out.avi", ".mp4"},
        {"notafolder", "null"}, {"", "folder"},
    };
    for (const row& r : rows) {
        sink_t sink;
        std::string error;
        EXPECT_FALSE(sink_open(sink, r.output, {8, 8}, 30, error)) << r.output;
        // The output stands in quotes in the message, so it can be told from the words around it.
        EXPECT_NE(error.find(std::string("\"") + r.output + "\""), std::string::npos) << error;
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
    }
}

TEST(Output, UnwritableLocationFailsAtOpen) {
    const std::string folder = scratchdir("unwritable");
    const std::string file = folder + "/plain";
    // A plain file where a folder is needed makes every path below it fail, for root as well,
    // which removed write permission would not do.
    std::ofstream(file) << "not a folder";
    fs::create_directories(folder + "/isfolder.mp4");
    const std::string outputs[] = {file + "/x.mp4", file + "/x.webm", file + "/seq/",
                                   file + "/f_%02d.png", folder + "/isfolder.mp4"};
    for (const std::string& output : outputs) {
        sink_t sink;
        std::string error;
        EXPECT_FALSE(sink_open(sink, output, {8, 8}, 30, error)) << output;
        EXPECT_NE(error.find(folder), std::string::npos) << error;
        // The open failed after or before starting an encoder; either way none may remain in the
        // sink.
        EXPECT_EQ(sink.pid, -1) << output;
    }
}

TEST(Output, BadSizeOrRate) {
    struct row {
        ivec2 size;
        double fps;
    };
    // NAN compares false with everything, so a check for fps <= 0 alone would let it through. The
    // rates 1e-9 and 1e300 are positive and finite but still out of range.
    const row rows[] = {{{0, 8}, 30},   {{8, 8}, 0},        {{8, 8}, -1},   {{8, 8}, NAN},
                        {{8, 8}, 1e-9}, {{8, 8}, INFINITY}, {{8, 8}, 1e300}};
    for (const row& r : rows) {
        sink_t sink;
        std::string error;
        EXPECT_FALSE(sink_open(sink, scratchdir("rate") + "/r.mp4", r.size, r.fps, error)) << r.fps;
        EXPECT_NE(error.find("r.mp4"), std::string::npos) << error;
    }
}

// ---- the PPM stream and null ----

TEST(Output, PpmStreamParses) {
    const std::string path = scratchdir("ppm") + "/frames.ppm";
    const ivec2 size(3, 2);
    sink_t sink;
    std::string error;
    ASSERT_TRUE(sink_open(sink, "-", size, 30, error)) << error;
    EXPECT_EQ(sink.kind, sinkkind_t::ppm);
    EXPECT_EQ(sink.fd, STDOUT_FILENO);
    // The sink writes to whatever `fd` holds, so replacing standard output with a file here
    // catches the stream and keeps it out of the test's own output.
    sink.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(sink.fd, 0);
    ASSERT_TRUE(writeframes(sink, twotone(size, red, blue), 2, error)) << error;
    EXPECT_TRUE(sink_close(sink, error)) << error;
    close(sink.fd);

    std::string stream = slurp(path);
    const std::string header = "P6\n3 2\n255\n";
    // The length is given because the text holds zero bytes, at which the constructor would
    // otherwise stop. Each row is 3 pixels of 3 bytes, so alpha is dropped.
    const std::string top("\xff\x00\x00\xff\x00\x00\xff\x00\x00", 9);
    const std::string bottom("\x00\x00\xff\x00\x00\xff\x00\x00\xff", 9);
    // Top row first, and every frame repeats the header, so the stream is a plain chain of
    // complete PPM images.
    const std::string frame = header + top + bottom;
    EXPECT_EQ(stream, frame + frame);
}

TEST(Output, NullTakesFramesAndWritesNothing) {
    const std::string folder = scratchdir("null");
    const std::string cwd = fs::current_path();
    // Run from inside the scratch folder, so that a file called null, made by mistake, would be
    // found there. Only EXPECT is used until the old folder is restored.
    fs::current_path(folder);
    sink_t sink;
    std::string error;
    EXPECT_TRUE(sink_open(sink, "null", {8, 8}, 30, error)) << error;
    EXPECT_EQ(sink.kind, sinkkind_t::null);
    EXPECT_TRUE(writeframes(sink, solid({8, 8}, red), 3, error)) << error;
    EXPECT_TRUE(sink_close(sink, error)) << error;
    fs::current_path(cwd);
    // Frames are counted even though nothing is written.
    EXPECT_EQ(sink.frames, 3);
    EXPECT_TRUE(fs::is_empty(folder));
}

// A worker's frames into a pipe the parent has closed (it failed, or stopped the workers): the
// write fails without a message of its own, the parent says why.
TEST(Output, ARawSinkWhoseReaderHasGoneFailsQuietly) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With no reader left, a write raises SIGPIPE, which by default ends the process, so the
    // signal must be ignored or blocked for the write to return a failure.
    close(fds[0]);
    sink_t sink;
    sink_openraw(sink, fds[1], {8, 8});
    // Starts with some text, so that the empty message below shows it was cleared and not just
    // left alone.
    std::string error = "unset";
    EXPECT_FALSE(writeframes(sink, solid({8, 8}, red), 1, error));
    EXPECT_EQ(error, "");
    close(fds[1]);
}

// Writes `bytes` into the pipe `fd` and closes it: in one write, or when `bytewise` one byte at
// a time, each once the reader has taken the one before (the pipe empty), so that every read of
// the reader gets one byte. Each wait is bounded by 30 s, and ends when `stop` is set.
void feed(int fd, const std::string& bytes, bool bytewise, const std::atomic<bool>& stop) {
    const double deadline = now() + 30;
    for (size_t at = 0; at < bytes.size() && !stop;) {
        ssize_t wrote = write(fd, bytes.data() + at, bytewise ? 1 : bytes.size() - at);
        if (wrote <= 0) break;
        at += static_cast<size_t>(wrote);
        int waiting = 1;
        while (bytewise && !stop && now() < deadline && ioctl(fd, FIONREAD, &waiting) == 0 &&
               waiting > 0)
            std::this_thread::yield();
    }
    close(fd);
}

// A worker's frames as the parent reads them from its pipe: the frames a raw sink wrote, their
// times and pixels, however the pipe cuts them, and a pipe that ends before a frame does.
TEST(Output, AWorkersFramesAreReadHoweverThePipeCutsThem) {
    const ivec2 size{3, 2};
    const frametimes_t times[] = {{0.25, 0.5, 7, 1}, {1.5, 2.5, 9, 0}};
    const std::vector<unsigned char> frames[] = {twotone(size, red, blue),
                                                 twotone(size, blue, red)};
    int memory = memfd_create("frames", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    sink_t sink;
    sink_openraw(sink, memory, size);
    std::string error;
    for (size_t i = 0; i < 2; ++i)
        ASSERT_TRUE(sink_write(sink, frames[i].data(), error, times[i])) << error;
    const std::string stream = readback(memory);
    close(memory);
    const size_t framebytes = sizeof(frametimes_t) + frames[0].size();
    ASSERT_EQ(stream.size(), 2 * framebytes);
    struct row {
        const char* what;
        size_t bytes;  // of the stream, fed before the pipe ends
        size_t frames; // read whole
    };
    const row rows[] = {
        {"two frames", stream.size(), 2},
        {"cut in the second frame's times", framebytes + 3, 1},
        {"cut in the second frame's pixels", stream.size() - 1, 1},
        {"cut in the first frame's pixels", sizeof(frametimes_t) + 1, 0},
        {"nothing", 0, 0},
    };
    for (const row& r : rows)
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (bytewise ? ", a byte a read" : ", in one write"));
            int fds[2];
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            std::atomic<bool> stop{false};
            std::thread feeder(feed, fds[1], stream.substr(0, r.bytes), bytewise, std::cref(stop));
            frametimes_t got;
            std::vector<unsigned char> rgba;
            for (size_t i = 0; i < r.frames; ++i) {
                EXPECT_EQ(workers_readframe(fds[0], size, got, rgba, nullptr), 1) << "frame " << i;
                EXPECT_EQ(std::memcmp(&got, &times[i], sizeof got), 0) << "frame " << i;
                EXPECT_TRUE(rgba == frames[i]) << "frame " << i;
            }
            EXPECT_EQ(workers_readframe(fds[0], size, got, rgba, nullptr), 0) << "the pipe ended";
            stop = true;
            feeder.join();
            close(fds[0]);
        }
}

// A signal that does not stop the run (a profiler's, say) breaks a worker's read in the middle
// of a frame: the frame is read on from where it was, whole; one that stops it ends the read.
volatile sig_atomic_t readstopped = 0, readsignals = 0;

TEST(Output, AWorkersFrameIsReadThroughASignalThatDoesNotStopTheRun) {
    const ivec2 size{3, 2};
    const frametimes_t times{0.25, 0.5, 7, 1};
    const std::vector<unsigned char> pixels = twotone(size, red, blue);
    std::string frame(reinterpret_cast<const char*>(&times), sizeof times);
    frame.append(pixels.begin(), pixels.end());
    const size_t half = sizeof times + 2; // the read then waits in the pixels
    for (bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "a signal that stops the run" : "a signal that does not");
        struct sigaction action {}, before {};
        action.sa_handler = stopping ? [](int) { readstopped = 1, ++readsignals; }
                                     : [](int) { ++readsignals; };
        ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0); // no SA_RESTART: the read breaks
        readstopped = readsignals = 0;
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(write(fds[1], frame.data(), half), static_cast<ssize_t>(half));
        std::atomic<pid_t> reader{0};
        int got = 0, failure = 0;
        frametimes_t read{};
        std::vector<unsigned char> rgba;
        std::thread thread([&] {
            reader = gettid();
            got = workers_readframe(fds[0], size, read, rgba, &readstopped);
            failure = errno;
        });
        // the signal once the reader has taken every byte written and sleeps in read(2), its
        // system call 0
        const auto waiting = [&] {
            int unread = -1;
            if (reader.load() <= 0 || ioctl(fds[0], FIONREAD, &unread) != 0 || unread != 0)
                return false;
            const std::string task = "/proc/self/task/" + std::to_string(reader.load());
            std::ifstream call(task + "/syscall"), stat(task + "/stat");
            std::string number, line;
            std::getline(stat, line);
            size_t state = line.rfind(") ");
            return call >> number && number == "0" && state != std::string::npos &&
                   line.compare(state + 2, 1, "S") == 0;
        };
        EXPECT_TRUE(eventually(waiting));
        pthread_kill(thread.native_handle(), SIGUSR1);
        // the rest only once the handler has run: written before, it would end the wait first
        EXPECT_TRUE(eventually([] { return readsignals > 0; }));
        if (!stopping) {
            EXPECT_EQ(write(fds[1], frame.data() + half, frame.size() - half),
                      static_cast<ssize_t>(frame.size() - half));
        }
        thread.join();
        if (stopping) {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(failure, EINTR);
        } else {
            EXPECT_EQ(got, 1);
            EXPECT_EQ(std::memcmp(&read, &times, sizeof read), 0);
            EXPECT_TRUE(rgba == pixels);
        }
        close(fds[0]);
        close(fds[1]);
        sigaction(SIGUSR1, &before, nullptr);
    }
}

// ---- contact sheet ----

// A solid colour that names its frame.
colour_t framecolour(int frame) {
    return {static_cast<unsigned char>(frame), static_cast<unsigned char>(255 - frame), 77, 255};
}

// The sheet as read back from its PNG file, rows bottom first as pixelat expects.
struct sheetlook_t {
    std::vector<unsigned char> rgba;
    ivec2 size;
};

// Runs the first `added` frames through a planned sheet and reads the PNG back: frames in the
// colours framecolour gives, or all in `colour` when it is given.
sheetlook_t makesheet(int added, ivec2 framesize, contactsheet_t& sheet,
                      colour_t colour = {0, 0, 0, 0}) {
    for (int frame = 0; frame < added; ++frame)
        if (sheet_wants(sheet, frame))
            sheet_add(sheet, frame,
                      solid(framesize, colour[3] ? colour : framecolour(frame)).data());
    const std::string path = scratchdir("sheet") + "/sheet.png";
    std::string error;
    sheetlook_t look;
    EXPECT_TRUE(sheet_write(sheet, path, error)) << error;
    EXPECT_TRUE(png_readstrict(path, look.rgba, look.size, error)) << error;
    return look;
}

// The colour at the centre of cell `i`, counted left to right from the top row.
colour_t cellcentre(const sheetlook_t& look, ivec2 thumb, int i) {
    // A gap comes before every column and row, and half a thumbnail more leads to the centre: cell
    // 0 of 40x30 thumbnails is at gap + 20 across and gap + 15 down.
    const int x = sheet_gap + (i % sheet_columns) * (thumb.x + sheet_gap) + thumb.x / 2;
    const int fromtop = sheet_gap + (i / sheet_columns) * (thumb.y + sheet_gap) + thumb.y / 2;
    // Turns the distance from the top into a row counted from the bottom.
    return pixelat(look.rgba, look.size, x, look.size.y - 1 - fromtop);
}

TEST(Sheet, ThumbnailsLandInTheirCells) {
    struct row {
        // `total` is the length the sheet is planned for and `added` the number of frames that
        // really arrive.
        int total, added;
        std::vector<int> shown; // frames in the cells, in order
    };
    // Picks are spread evenly from the first frame to the last and rounded: of 100 frames the
    // second is 99 / 15 = 6.6, so 7, and the third is 13.2, so 13. When only 30 arrive, the picks
    // below 30 remain and the sheet shrinks to those five cells.
    const row rows[] = {
        {100, 100, {0, 7, 13, 20, 26, 33, 40, 46, 53, 59, 66, 73, 79, 86, 92, 99}},
        {16, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {5, 5, {0, 1, 2, 3, 4}},
        {3, 3, {0, 1, 2}},
        {1, 1, {0}},
        {100, 30, {0, 7, 13, 20, 26}}, // stopped early
    };
    const ivec2 framesize(40, 30);
    for (const row& r : rows) {
        contactsheet_t sheet;
        sheet_init(sheet, r.total, framesize, 0, 60);
        sheetlook_t look = makesheet(r.added, framesize, sheet);
        const int n = static_cast<int>(r.shown.size());
        // The division rounds up, so a row that is only partly filled still counts.
        const int columns = std::min(n, sheet_columns), rows = (n + columns - 1) / columns;
        // Frames this small are not enlarged.
        EXPECT_EQ(sheet.thumbsize, framesize);
        // There is one gap more than there are cells each way: a single thumbnail makes a sheet of
        // 40 + 2 gaps by 30 + 2 gaps.
        EXPECT_EQ(look.size, ivec2(columns * 40 + (columns + 1) * sheet_gap,
                                   rows * 30 + (rows + 1) * sheet_gap))
            << r.total << " of " << r.added;
        // The size check skips the cells when no sheet could be read.
        for (int i = 0; i < n && look.size.x > 0; ++i)
            EXPECT_EQ(cellcentre(look, sheet.thumbsize, i), framecolour(r.shown[i]))
                << r.total << "/" << r.added << " cell " << i;
        // The corner lies in the gap, so it shows the background, whose channels must be dark,
        // below 64 on average.
        const colour_t corner = pixelat(look.rgba, look.size, 0, 0);
        EXPECT_LT(corner[0] + corner[1] + corner[2], 3 * 64);
    }
}

TEST(Sheet, WideFramesAreBoxFilteredUpright) {
    // columns alternately black and white on the top half, blue below
    const ivec2 framesize(1280, 720);
    std::vector<unsigned char> frame = twotone(framesize, {0, 0, 0, 255}, blue);
    for (int y = framesize.y / 2; y < framesize.y; ++y)
        for (int x = 1; x < framesize.x; x += 2)
            std::fill_n(&frame[(size_t(y) * framesize.x + x) * 4], 3, 255);
    contactsheet_t sheet;
    sheet_init(sheet, 1, framesize, 0, 60);
    EXPECT_EQ(sheet.thumbsize, ivec2(sheet_thumbwidth, 180));
    ASSERT_TRUE(sheet_wants(sheet, 0));
    sheet_add(sheet, 0, frame.data());
    const std::string path = scratchdir("wide") + "/sheet.png";
    std::string error;
    ASSERT_TRUE(sheet_write(sheet, path, error)) << error;
    sheetlook_t look;
    ASSERT_TRUE(png_readstrict(path, look.rgba, look.size, error)) << error;
    const int top = look.size.y - 1 - sheet_gap - 10, bottom = sheet_gap + 10;
    EXPECT_EQ(pixelat(look.rgba, look.size, 100, top), (colour_t{128, 128, 128, 255}));
    EXPECT_EQ(pixelat(look.rgba, look.size, 100, bottom), blue);
}

// The pixels of the lower left part of cell `i` (a third of its height, half its width),
// where its label goes.
std::vector<colour_t> labelcorner(const sheetlook_t& look, ivec2 thumb, int i) {
    const int left = sheet_gap + (i % sheet_columns) * (thumb.x + sheet_gap);
    // The lowest row of the cell counted from the bottom: the sheet's height less the distance
    // down to the cell's top edge and less the thumbnail's height.
    const int bottom =
        look.size.y - (sheet_gap + (i / sheet_columns) * (thumb.y + sheet_gap)) - thumb.y;
    std::vector<colour_t> pixels;
    for (int y = bottom; y < bottom + thumb.y / 3; ++y)
        for (int x = left; x < left + thumb.x / 2; ++x)
            pixels.push_back(pixelat(look.rgba, look.size, x, y));
    return pixels;
}

TEST(Sheet, EachThumbnailIsLabelledWithItsTime) {
    // frames alike, so that only the labels tell the cells apart: at 1 frame a second, the
    // label of frame i is start + i seconds, and a take from 1 s shows the labels of one from
    // 0 s a cell earlier
    const colour_t grey = {128, 128, 128, 255};
    const ivec2 framesize(160, 90);
    contactsheet_t fromzero, fromone;
    // An empty answer means that the labels can be drawn; otherwise it says why they are left out.
    EXPECT_EQ(sheet_init(fromzero, 4, framesize, 0, 1), "");
    EXPECT_EQ(sheet_init(fromone, 4, framesize, 1, 1), "");
    const sheetlook_t a = makesheet(4, framesize, fromzero, grey);
    const sheetlook_t b = makesheet(4, framesize, fromone, grey);
    const ivec2 t = fromzero.thumbsize;
    for (int i = 0; i < 4; ++i) {
        const std::vector<colour_t> corner = labelcorner(a, t, i);
        // The picture is 128 throughout, so anything above 200 or below 64 in this corner can only
        // come from the label.
        EXPECT_TRUE(std::any_of(corner.begin(), corner.end(),
                                [](colour_t c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; }))
            << "white text in cell " << i;
        EXPECT_TRUE(std::any_of(corner.begin(), corner.end(), [](colour_t c) { return c[0] < 64; }))
            << "on a dark box in cell " << i;
        EXPECT_EQ(cellcentre(a, t, i), grey) << "the picture stays clear, cell " << i;
        // Compares each pair of cells once, so two equal labels anywhere on the sheet would be
        // found.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(corner, labelcorner(a, t, j)) << "cells " << j << " and " << i;
        if (i < 3) {
            // Cell 1 of the sheet from 0 s and cell 0 of the one from 1 s both stand for 1 s, so
            // they must match pixel by pixel.
            EXPECT_EQ(labelcorner(a, t, i + 1), labelcorner(b, t, i)) << "cell " << i;
        }
    }
}

TEST(Sheet, WithoutItsFontOrRoomTheSheetHasNoLabels) {
    const colour_t grey = {128, 128, 128, 255};
    const std::string missing = scratchdir("nofont") + "/DejaVuSans.ttf";
    const std::string notafont = scratchdir("badfont") + "/font.ttf";
    std::ofstream(notafont) << "not a font";
    std::string font, error;
    ASSERT_TRUE(file_read(sheet_fontpath, font, error)) << error;
    const std::string cut = scratchdir("cutfont") + "/font.ttf";
    // Half a real font begins with a proper header, so a check of its first bytes alone would
    // accept it.
    std::ofstream(cut) << font.substr(0, font.size() / 2);
    struct row {
        ivec2 framesize;
        std::string font;
        std::string said;
    };
    // The last row has a good font but no room for it. All four must still give a sheet, only one
    // without labels.
    const row rows[] = {
        {{160, 90}, missing, "made without time labels: " + missing + ": cannot read"},
        {{160, 90}, notafont, "made without time labels: " + notafont + ": not a TrueType font"},
        {{160, 90}, cut, "made without time labels: " + cut + ": not a TrueType font"},
        {{40, 30}, sheet_fontpath, "thumbnails of 40x30 are too small for their times"},
    };
    for (const row& r : rows) {
        contactsheet_t sheet;
        const std::string said = sheet_init(sheet, 3, r.framesize, 0, 60, r.font);
        EXPECT_NE(said.find(r.said), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), std::string::npos) << said;
        const sheetlook_t look = makesheet(3, r.framesize, sheet, grey);
        for (int i = 0; i < 3; ++i) {
            const std::vector<colour_t> corner = labelcorner(look, sheet.thumbsize, i);
            // Every pixel of the corner is still grey, so not even an empty label box was drawn.
            EXPECT_EQ(std::count(corner.begin(), corner.end(), grey), std::ptrdiff_t(corner.size()))
                << r.font << " cell " << i;
        }
    }
}

TEST(Sheet, PicksOfALongTakeSpanItsFrames) {
    // Long enough to overflow 32 bits when a pick is computed as index times last frame: 15 *
    // 199999999 = 2999999985, above the limit of 2147483647.
    const int64_t total = 200000000;
    contactsheet_t sheet;
    sheet_init(sheet, total, {16, 16}, 0, 60);
    // This one is an ASSERT because front and back below need picks to exist.
    ASSERT_EQ(sheet.picks.size(), size_t(sheet_maxthumbs));
    EXPECT_TRUE(std::is_sorted(sheet.picks.begin(), sheet.picks.end()));
    EXPECT_EQ(sheet.picks.front(), 0);
    EXPECT_EQ(sheet.picks.back(), total - 1);
    EXPECT_TRUE(sheet_wants(sheet, total - 1));
}

TEST(Sheet, NothingAddedIsAnError) {
    contactsheet_t sheet;
    sheet_init(sheet, 50, {16, 16}, 0, 60);
    // Of 50 frames the picks start 0, 3, so frame 1 is not wanted.
    EXPECT_FALSE(sheet_wants(sheet, 1));
    std::string error;
    const std::string path = scratchdir("empty") + "/sheet.png";
    // With no frame added there is nothing to show, so the write fails and names the file instead
    // of saving an empty sheet.
    EXPECT_FALSE(sheet_write(sheet, path, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

} // namespace
