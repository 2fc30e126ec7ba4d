// The soundtrack: `render --audio` puts the take's part of it into a video, and the decoder
// that `play` uses gives the track's samples as they are.
#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr double tracklength = 8.0; // seconds
constexpr double clickat = 3.0;     // the track's one sound: a 10 ms burst of 1 kHz
constexpr int clicklevel = 8000;    // a decoded sample above this is the burst
constexpr double fps = 30.0;
constexpr double lengthslack = 0.03; // seconds a stream's length may be off: an audio frame
constexpr double clickslack = 0.02;  // where the burst may land: the encoders' windows
constexpr const char* framesize = "64x36";

// The file `name` in `dir`, made by ffmpeg from its generator `source` with `options`, in the
// format its extension names.
std::string generated(const std::string& dir, const std::string& name, const std::string& source,
                      const std::vector<std::string>& options = {}) {
    std::string path = dir + "/" + name;
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    ran_t made = runprogram(args);
    EXPECT_EQ(made.code, 0) << made.err;
    return path;
}

// A track of silence with the burst, encoded as its extension says.
std::string maketrack(const std::string& dir, const std::string& extension) {
    char expr[128];
    snprintf(expr, sizeof expr, "aevalsrc=if(between(t\\,%g\\,%g)\\,0.8*sin(2*PI*1000*t)\\,0):d=%g",
             clickat, clickat + 0.01, tracklength);
    return generated(dir, "track." + extension, expr);
}

// The first audio stream of a file decoded to 16-bit mono at 48 kHz.
std::vector<int16_t> decodeaudio(const std::string& path) {
    ran_t ran = runprogram({"ffmpeg", "-v", "error", "-i", "file:" + path, "-map", "0:a:0", "-f",
                            "s16le", "-ac", "1", "-ar", "48000", "-"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    std::vector<int16_t> samples(ran.out.size() / 2);
    memcpy(samples.data(), ran.out.data(), samples.size() * 2);
    return samples;
}

// Seconds to the first sample of the burst, -1 when there is none.
double burstat(const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > clicklevel) return i / 48000.0;
    return -1;
}

struct stream_t {
    std::string codec, type;
    double start = 0;
    double duration = -1; // -1 where the container does not say
    int frames = 0;
};

std::vector<stream_t> streams(const std::string& path) {
    ran_t ran = runprogram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                            "stream=codec_name,codec_type,start_time,duration,nb_read_frames",
                            "-of", "csv=p=0", path});
    EXPECT_EQ(ran.code, 0) << ran.err;
    std::vector<stream_t> all;
    std::stringstream lines(ran.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f = csvfields(line, 5); // codec, type, start, duration, frames
        all.push_back({f[0], f[1], atof(f[2].c_str()), f[3] == "N/A" ? -1 : atof(f[3].c_str()),
                       atoi(f[4].c_str())});
    }
    return all;
}

struct cut_t {
    const char* track;  // the soundtrack's format
    const char* output; // the video's
    double start, seconds;
    const char* jobs;
    const char* audiocodec;
};

// From 0 and from --start, by one process and by workers, in each video format, from each
// kind of track; the last two takes run past the track's end, or start there, and the video
// fills them with silence.
const cut_t cuts[] = {
    {"wav", "mp4", 0.0, 4.0, "1", "aac"},    {"mp3", "mp4", 2.5, 1.0, "3", "aac"},
    {"flac", "webm", 2.0, 2.0, "1", "opus"}, {"ogg", "mkv", 1.0, 3.0, "1", "aac"},
    {"wav", "mp4", 7.0, 2.0, "3", "aac"},    {"wav", "mp4", 20.0, 1.0, "1", "aac"},
    {"wav", "mov", 1.0, 2.0, "1", "aac"},
};

TEST(Soundtrack, VideoCarriesTheTakesPartOfIt) {
    std::string dir = scratchdir("soundtrack-cut");
    for (const cut_t& c : cuts) {
        std::string track = maketrack(dir, c.track);
        std::string out = dir + "/take-" + c.track + "-" + std::to_string(c.start) + "." + c.output;
        SCOPED_TRACE(out);
        ran_t ran = runfxhost({"render", "-o", out, "--audio", track, "--start",
                               std::to_string(c.start), "--seconds", std::to_string(c.seconds),
                               "--fps", "30", "--size", framesize, "--jobs", c.jobs, "--quiet"});
        ASSERT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(ran.err, "");

        // one video stream of the take's frames and one audio stream
        std::vector<stream_t> all = streams(out);
        ASSERT_EQ(all.size(), 2u);
        int video = all[0].type == "video" ? 0 : 1;
        const stream_t &v = all[video], &a = all[1 - video];
        EXPECT_EQ(v.type, "video");
        EXPECT_EQ(v.frames, std::lround(c.seconds * fps));
        EXPECT_EQ(a.type, "audio");
        EXPECT_EQ(a.codec, c.audiocodec);
        if (v.duration >= 0) {
            EXPECT_NEAR(v.duration, c.seconds, 1e-6);
        }
        if (a.duration >= 0) {
            EXPECT_NEAR(a.duration, c.seconds, lengthslack);
        }

        // the sound lasts as long as the frames, and is the track's from --start: the burst
        // comes at its time from the first frame (which Matroska puts after the AAC encoder's
        // first frame of priming, WebM after Opus's pre-skip)
        std::vector<int16_t> sound = decodeaudio(out);
        EXPECT_NEAR(sound.size() / 48000.0, c.seconds, lengthslack);
        double want = clickat - c.start < c.seconds && clickat >= c.start ? clickat - c.start : -1;
        double got = burstat(sound) - (burstat(sound) < 0 ? 0 : v.start);
        if (want < 0)
            EXPECT_EQ(got, -1);
        else
            EXPECT_NEAR(got, want, clickslack);
    }
}

// Images and streams carry no sound: the file is not even looked at, and one line says so.
TEST(Soundtrack, OtherOutputsGoWithoutIt) {
    std::string dir = scratchdir("soundtrack-other");
    std::string track = dir + "/not-music.mp3";
    ASSERT_EQ(runprogram({"cp", "CMakeLists.txt", track}).code, 0);
    for (std::string out : {dir + "/frames/", std::string("-"), std::string("null")}) {
        SCOPED_TRACE(out);
        ran_t ran = runfxhost({"render", "-o", out, "--audio", track, "--frames", "2", "--size",
                               framesize, "--jobs", "1", "--quiet"});
        EXPECT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(ran.err, "fxhost: " + out + " carries no sound: --audio " + track + " ignored\n");
    }
    EXPECT_TRUE(fs::exists(dir + "/frames/frame_00001.png"));
}

// A file ffmpeg cannot decode stops the render before anything is written: one line, exit 2.
TEST(Soundtrack, UndecodableOrUnreadableFileIsBadInput) {
    std::string dir = scratchdir("soundtrack-bad");
    std::string text = dir + "/text.mp3";
    ASSERT_EQ(runprogram({"cp", "CMakeLists.txt", text}).code, 0);
    // a FIFO no one writes would keep ffmpeg waiting for ever; a device would feed it for ever
    std::string fifo = dir + "/fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct row {
        std::string track;
        std::string reason;
    };
    const row rows[] = {
        {text, "ffmpeg cannot decode it: "},
        {"data/logo_dis.png", "ffmpeg cannot decode it: "},
        {dir + "/missing.wav", "cannot read: No such file"},
        {fifo, "cannot read: not a regular file"},
        {"/dev/zero", "cannot read: not a regular file"},
        {"/dev/urandom", "cannot read: not a regular file"},
        {dir, "cannot read: not a regular file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.track);
        std::string out = dir + "/take.mp4";
        ran_t ran = runfxhost({"render", "-o", out, "--audio", r.track, "--frames", "2", "--size",
                               framesize, "--jobs", "1", "--quiet"});
        EXPECT_EQ(ran.code, exit_badinput);
        EXPECT_EQ(ran.err.rfind("fxhost: --audio " + r.track + ": " + r.reason, 0), 0u) << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// The decoder gives every sample as the file holds it, at 48 kHz in stereo whatever the file's
// rate and channels.
TEST(Soundtrack, DecodesIntoStereoAt48kHz) {
    std::string dir = scratchdir("soundtrack-decode");
    // a ramp whose sample n holds n / 48 (its position in ms), at the decoder's rate: exact
    std::string ramp = generated(dir, "ramp.wav", "aevalsrc=1000*t/32768:s=48000:d=2:c=stereo",
                                 {"-c:a", "pcm_s16le"});
    soundtrack_t track;
    std::string error;
    ASSERT_TRUE(soundtrack_read(ramp, track, error)) << error;
    ASSERT_EQ(soundtrack_frames(track), 2 * soundtrack_rate);
    for (int64_t frame : {int64_t(0), int64_t(47), int64_t(48), int64_t(50000), int64_t(95999)}) {
        EXPECT_EQ(track.samples[frame * 2], std::lround(frame / 48.0)) << frame;
        EXPECT_EQ(track.samples[frame * 2 + 1], std::lround(frame / 48.0)) << frame;
    }

    // mono at 44.1 kHz: resampled, in both channels
    std::string mono =
        generated(dir, "mono.flac", "sine=frequency=440:sample_rate=44100:duration=1.5");
    ASSERT_TRUE(soundtrack_read(mono, track, error)) << error;
    EXPECT_NEAR(soundtrack_frames(track), 1.5 * soundtrack_rate, soundtrack_rate / 1000.0);
    for (int64_t frame = 0; frame < soundtrack_frames(track); frame += 997)
        ASSERT_EQ(track.samples[frame * 2], track.samples[frame * 2 + 1]) << frame;

    std::string text = dir + "/text.ogg";
    ASSERT_EQ(runprogram({"cp", "CMakeLists.txt", text}).code, 0);
    EXPECT_FALSE(soundtrack_read(text, track, error));
    EXPECT_EQ(error.rfind("--audio " + text + ": ffmpeg cannot decode it: ", 0), 0u) << error;
    EXPECT_EQ(soundtrack_frames(track), 0);
}

long minorfaults() { // of the calling thread so far
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A decoded track goes back to the system without a write to each of its pages, which a quit
// would wait for: after a fork (SDL's audio starts one where no session bus answers) every
// first write to a page is a page fault, seconds of them for an hour of music on a busy machine.
TEST(Soundtrack, ReleasedWithoutAWriteToEachPage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator writes its poison over what is freed";
#endif
    std::string dir = scratchdir("soundtrack-release");
    std::string tone = generated(dir, "tone.wav",
                                 "sine=frequency=440:sample_rate=48000:duration=20", {"-ac", "2"});
    auto track = std::make_unique<soundtrack_t>();
    std::string error;
    ASSERT_TRUE(soundtrack_read(tone, *track, error)) << error;
    const long pages = static_cast<long>(soundtrack_frames(*track) * soundtrack_channels *
                                         sizeof(int16_t) / sysconf(_SC_PAGESIZE));
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    long before = minorfaults();
    track.reset();
    long faults = minorfaults() - before;
    EXPECT_LT(faults, pages / 10) << faults << " page faults releasing " << pages << " pages";
}

} // namespace
