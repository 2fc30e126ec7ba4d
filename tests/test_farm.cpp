// A take rendered in chunks by time, as a render farm runs it (docs/render-farm.md): chunk i is
// `fxhost render --start T_i --frames N_i`, fast-forwarded from step 0, and the chunks joined
// give the frames of one run of the whole take; `fxhost join` joins them with the music laid
// once over the whole, and refuses chunks that do not follow each other.
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

constexpr int framewidth = 160;
constexpr int frameheight = 90;
constexpr size_t rgbbytes = size_t(framewidth) * frameheight * 3; // as PPM rows or rgb24
constexpr int chunks = 3;

// Keys on both sides of the joins: a reset inside the middle chunk at a step that no frame shows
// (60 steps a second, 6 or 8 to a frame), a ramp across a join, the overlay switched on late.
constexpr const char* timeline = "0     do.todnak    -1\n"
                                 "0.6   do.todnak    -1\n"
                                 "0.725 partic.reset 1   once\n"
                                 "1.05  showdis      1\n"
                                 "1.2   do.todnak    80  linear\n";

// The largest mean absolute difference, over a frame's RGB bytes, between a frame of the joined
// video and the same frame of the one run's video, both decoded. The two encode the same pictures
// in different groups of frames, which measures below 3 here; a chunk that starts one frame off
// measures above 25 on every frame it holds.
constexpr double samepicture = 8.0;

// Seconds from its time in the take that a frame of the join may lie: ffprobe's rounding. A
// chunk whose length the join's list gets wrong by a millisecond's rounding (what an MP4 file
// states of its length) moves the frames after it.
constexpr double ontime = 1e-4;

struct take_t {
    const char* fps;
    int frames[chunks]; // of each chunk, the last one shorter
};

// Few frames a second, to keep the renders short. At 10 a chunk of 5 frames starts at a short
// decimal and lasts a whole number of milliseconds; at 7.5 neither holds, so the starts are
// written to 12 decimals.
const take_t takes[] = {
    {"10", {5, 5, 3}},
    {"7.5", {5, 5, 3}},
};

int totalframes(const take_t& take) {
    int total = 0;
    for (int frames : take.frames)
        total += frames;
    return total;
}

// A fresh folder holding the timeline.
std::string takefolder(const std::string& name) {
    std::string folder = scratchdir(name);
    std::ofstream(folder + "/timeline.txt") << timeline;
    return folder;
}

// The arguments that render `count` frames of the take from frame `first` on into `output`, in
// `jobs` processes. The start is the first frame's time written to 12 decimals, as
// docs/render-farm.md says.
std::vector<std::string> renderargs(const std::string& folder, const take_t& take, int first,
                                    int count, const std::string& output, int jobs) {
    char start[32];
    snprintf(start, sizeof start, "%.12f", first / std::atof(take.fps));
    const std::string size = std::to_string(framewidth) + "x" + std::to_string(frameheight);
    std::vector<std::string> args = {"render", "--size", size, "--fps", take.fps};
    args.insert(args.end(), {"--params", folder + "/timeline.txt", "--start", start});
    args.insert(args.end(), {"--frames", std::to_string(count), "--jobs", std::to_string(jobs)});
    args.insert(args.end(), {"--quiet", "-o", output});
    return args;
}

// The one run of the take, then its chunks, all rendered at once as on a farm: into
// `output(chunk)`, chunk -1 for the one run, each in one process but the middle chunk, which
// takes `middlejobs`. What each gave, in that order.
std::vector<ran_t> renderfarm(const std::string& folder, const take_t& take,
                              const std::function<std::string(int)>& output, int middlejobs = 1) {
    std::vector<std::vector<std::string>> runs = {
        renderargs(folder, take, 0, totalframes(take), output(-1), 1)};
    int first = 0;
    for (int i = 0; i < chunks; ++i) {
        const int jobs = i == chunks / 2 ? middlejobs : 1;
        runs.push_back(renderargs(folder, take, first, take.frames[i], output(i), jobs));
        first += take.frames[i];
    }
    std::vector<ran_t> ran(runs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&ran, &runs, i] { ran[i] = runfxhost(runs[i]); });
    for (std::thread& t : threads)
        t.join();
    return ran;
}

// The first frame in which two streams of frames of `framebytes` differ; -1 when they are equal.
long firstdifference(const std::string& a, const std::string& b, size_t framebytes) {
    if (a == b) return -1;
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return static_cast<long>(at / framebytes);
}

// Every frame of a video decoded to rgb24, as many as it holds (none dropped or repeated).
std::string decode(const std::string& path) {
    ran_t ran = runprogram({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                            "rgb24", "-fps_mode", "passthrough", "-"});
    EXPECT_EQ(ran.code, 0) << path << ": " << ran.err;
    return ran.out;
}

// One value a line of what ffprobe says of the first video stream: `entries` such as
// "stream=duration" or "frame=pts_time".
std::vector<std::string> probe(const std::string& path, const std::string& entries) {
    ran_t ran = runprogram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            entries, "-of", "default=nw=1:nk=1", path});
    EXPECT_EQ(ran.code, 0) << path << ": " << ran.err;
    std::vector<std::string> values;
    std::stringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);)
        values.push_back(line);
    return values;
}

struct worst_t {
    long frame = -1;
    double difference = 0;
};

// The frame of two decoded videos with the largest mean absolute difference of its bytes.
worst_t worstframe(const std::string& a, const std::string& b) {
    worst_t worst;
    for (size_t frame = 0; (frame + 1) * rgbbytes <= std::min(a.size(), b.size()); ++frame) {
        long sum = 0;
        for (size_t i = frame * rgbbytes; i < (frame + 1) * rgbbytes; ++i)
            sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
        double difference = static_cast<double>(sum) / rgbbytes;
        if (difference > worst.difference) worst = {static_cast<long>(frame), difference};
    }
    return worst;
}

TEST(Farm, PpmChunksAreTheFramesOfOneRun) {
    const std::string header =
        "P6\n" + std::to_string(framewidth) + " " + std::to_string(frameheight) + "\n255\n";
    const size_t framebytes = header.size() + rgbbytes;
    for (const take_t& take : takes) {
        // the middle chunk from worker processes, as a node with cores to spare renders it
        std::vector<ran_t> ran = renderfarm(
            takefolder("ppm"), take, [](int) { return "-"; }, 2);
        for (const ran_t& r : ran)
            ASSERT_EQ(r.code, 0) << take.fps << ": " << r.err;
        ASSERT_EQ(ran[0].out.size(), totalframes(take) * framebytes) << take.fps;
        std::string joined;
        for (int i = 0; i < chunks; ++i)
            joined += ran[1 + i].out;
        EXPECT_EQ(firstdifference(joined, ran[0].out, framebytes), -1)
            << take.fps << " frames a second: the first frame of the joined chunks that is not "
            << "the one run's";
    }
}

TEST(Farm, Mp4ChunksJoinByStreamCopy) {
    for (const take_t& take : takes) {
        const std::string folder = takefolder("mp4");
        auto part = [&](int chunk) { return folder + "/part_" + std::to_string(chunk) + ".mp4"; };
        std::vector<ran_t> ran = renderfarm(folder, take, [&](int chunk) {
            return chunk < 0 ? folder + "/whole.mp4" : part(chunk);
        });
        for (const ran_t& r : ran)
            ASSERT_EQ(r.code, 0) << take.fps << ": " << r.err;
        const std::string joinedpath = folder + "/take.mp4";
        std::vector<std::string> args = {"join", "-o", joinedpath};
        std::string parts;
        for (int i = 0; i < chunks; ++i) {
            args.push_back(part(i));
            parts += decode(part(i));
        }
        const ran_t join = runfxhost(args);
        ASSERT_EQ(join.code, 0) << join.err;

        // the join holds the chunks' frames as they were encoded, at the one run's times
        const int total = totalframes(take);
        const std::string joined = decode(joinedpath), one = decode(folder + "/whole.mp4");
        EXPECT_EQ(one.size(), total * rgbbytes) << take.fps;
        EXPECT_EQ(joined.size(), total * rgbbytes) << take.fps;
        EXPECT_EQ(firstdifference(joined, parts, rgbbytes), -1) << take.fps;
        std::vector<std::string> times = probe(joinedpath, "frame=pts_time");
        ASSERT_EQ(times.size(), size_t(total)) << take.fps;
        int late = 0; // the first frame not at its time, or total
        while (late < total &&
               std::abs(std::atof(times[late].c_str()) - late / std::atof(take.fps)) < ontime)
            ++late;
        EXPECT_EQ(late, total) << take.fps << " frames a second: frame " << late << " at "
                               << times[std::min(late, total - 1)] << " s";

        // and shows the one run's pictures, none shifted
        worst_t worst = worstframe(joined, one);
        EXPECT_LE(worst.difference, samepicture)
            << take.fps << " frames a second: frame " << worst.frame << " of the join";
    }
}

// States on disk: a first pass writes them, a second starts from the nearest and gives the same
// frames, so does a chunk from worker processes; a state cut short is said in one line and
// passed over, and another effect's states (another seed) are left alone.
TEST(Farm, StatesOnDiskGiveTheFramesOfOneRun) {
    const std::string folder = takefolder("states"), states = folder + "/states";
    const take_t take = takes[0];
    // past the first state written after step 0, and across the timeline's reset once more
    const int first = static_cast<int>((states_every + 0.5) * std::atof(take.fps));
    // the runs say what they start from: not --quiet
    auto render = [&](int from, int count, int jobs, std::vector<std::string> more) {
        std::vector<std::string> args = renderargs(folder, take, from, count, "-", jobs);
        args.erase(std::find(args.begin(), args.end(), "--quiet"));
        args.insert(args.end() - 2, more.begin(), more.end());
        return runfxhost(args);
    };
    auto statefiles = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(states, ec))
            names.push_back(f.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const ran_t plain = render(first, 6, 1, {});
    ASSERT_EQ(plain.code, 0) << plain.err;
    const ran_t written = render(first, 6, 1, {"--states", states});
    ASSERT_EQ(written.code, 0) << written.err;
    EXPECT_EQ(written.out, plain.out) << "the pass that writes the states";
    const std::vector<std::string> files = statefiles();
    ASSERT_EQ(files.size(), 1u) << "the state of 10 s";

    const ran_t again = render(first, 6, 1, {"--states", states});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, plain.out) << "started from the state of 10 s";
    EXPECT_NE(again.err.find("starting from the state of step 600 (10.00 s)"), std::string::npos)
        << again.err;
    const ran_t chunk = render(first + 2, 4, 2, {"--states", states});
    EXPECT_EQ(chunk.code, 0) << chunk.err;
    EXPECT_EQ(chunk.out, plain.out.substr(plain.out.size() / 3)) << "a chunk from two workers";

    const std::string late = states + "/" + files[0];
    std::filesystem::resize_file(late, std::filesystem::file_size(late) - 1);
    const ran_t cut = render(first, 6, 1, {"--states", states});
    EXPECT_EQ(cut.code, 0) << cut.err;
    EXPECT_EQ(cut.out, plain.out) << "from step 0";
    EXPECT_NE(cut.err.find("fxhost: --states: " + late + ": cut short; not used"),
              std::string::npos)
        << cut.err;

    const ran_t other = render(first, 1, 1, {"--states", states, "--seed", "2"});
    EXPECT_EQ(other.code, 0) << other.err;
    EXPECT_EQ(other.err.find("--states"), std::string::npos) << "the others' are not read: " << other.err;
    EXPECT_EQ(statefiles().size(), 2u) << "the other seed's beside the first's";
}

constexpr int soundrate = 48000;
constexpr int aacframe = 1024; // samples an AAC frame holds: its encoder's delay, at the least
constexpr int clicksamples = 96;
constexpr int16_t clicklevel = 20000;

// A mono 16-bit wav of `seconds`, silent but for a click at every whole second.
std::string clicktrack(int seconds) {
    std::string samples(size_t(seconds) * soundrate * 2, '\0');
    for (int s = 0; s < seconds; ++s)
        for (int i = 0; i < clicksamples; ++i) {
            size_t at = (size_t(s) * soundrate + i) * 2;
            samples[at] = char(clicklevel & 0xff);
            samples[at + 1] = char(clicklevel >> 8);
        }
    auto word = [](uint32_t v, int bytes) {
        std::string b;
        for (int i = 0; i < bytes; ++i)
            b += char(v >> (8 * i) & 0xff);
        return b;
    };
    const uint32_t n = static_cast<uint32_t>(samples.size());
    return "RIFF" + word(36 + n, 4) + "WAVEfmt " + word(16, 4) + word(1, 2) + word(1, 2) +
           word(soundrate, 4) + word(soundrate * 2, 4) + word(2, 2) + word(16, 2) + "data" +
           word(n, 4) + samples;
}

// Where each click of a video's sound begins, in samples at 48 kHz.
std::vector<long> clicks(const std::string& path) {
    ran_t ran = runprogram({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le",
                            "-ac", "1", "-ar", std::to_string(soundrate), "-"});
    EXPECT_EQ(ran.code, 0) << path << ": " << ran.err;
    std::vector<long> found;
    for (size_t i = 0; i + 1 < ran.out.size(); i += 2) {
        const long at = static_cast<long>(i / 2);
        const int v = int16_t(uint8_t(ran.out[i]) | uint8_t(ran.out[i + 1]) << 8);
        if (std::abs(v) > clicklevel / 2 && (found.empty() || at - found.back() > soundrate / 2))
            found.push_back(at);
    }
    return found;
}

// Three chunks of 2 s rendered silent and joined with the click track: every click of the take
// where its second is, across both joins, as no chunk brings its own encoder delay.
TEST(Farm, JoinLaysTheMusicOnceOverTheTake) {
    const std::string folder = takefolder("join");
    const take_t take = {"10", {20, 20, 20}};
    const int seconds = 6;
    std::ofstream(folder + "/click.wav", std::ios::binary) << clicktrack(seconds);
    auto part = [&](int chunk) { return folder + "/part_" + std::to_string(chunk) + ".mp4"; };
    std::vector<ran_t> ran =
        renderfarm(folder, take, [&](int chunk) { return chunk < 0 ? "null" : part(chunk); });
    for (const ran_t& r : ran)
        ASSERT_EQ(r.code, 0) << r.err;
    const ran_t join = runfxhost({"join", "-o", folder + "/take.mp4", "--audio",
                                  folder + "/click.wav", part(0), part(1), part(2)});
    ASSERT_EQ(join.code, 0) << join.err;
    EXPECT_EQ(decode(folder + "/take.mp4"), decode(part(0)) + decode(part(1)) + decode(part(2)));
    const std::vector<long> heard = clicks(folder + "/take.mp4");
    ASSERT_EQ(heard.size(), size_t(seconds));
    for (int s = 0; s < seconds; ++s)
        EXPECT_LT(std::abs(heard[s] - long(s) * soundrate), aacframe)
            << "the click of second " << s << " lies " << heard[s] - long(s) * soundrate
            << " samples off";
}

// Parts that do not follow each other are refused in one line naming the part, and nothing is
// written.
TEST(Farm, JoinRefusesPartsThatDoNotFollow) {
    const std::string folder = takefolder("badjoin");
    const take_t take = {"10", {5, 5, 5}};
    struct made_t {
        const char* name;
        int first; // frame of the take
        const char* size;
    };
    const made_t made[] = {
        {"a.mp4", 0, "160x90"},       {"b.mp4", 5, "160x90"},    {"gap.mp4", 6, "160x90"},
        {"overlap.mp4", 4, "160x90"}, {"other.mp4", 5, "96x54"}, {"a.mkv", 0, "160x90"},
        {"b.mkv", 5, "160x90"},
    };
    std::vector<std::thread> threads;
    std::vector<ran_t> ran(std::size(made));
    for (size_t i = 0; i < std::size(made); ++i)
        threads.emplace_back([&, i] {
            std::vector<std::string> args =
                renderargs(folder, take, made[i].first, 5, folder + "/" + made[i].name, 1);
            *(std::find(args.begin(), args.end(), "--size") + 1) = made[i].size;
            ran[i] = runfxhost(args);
        });
    for (std::thread& t : threads)
        t.join();
    for (const ran_t& r : ran)
        ASSERT_EQ(r.code, 0) << r.err;
    const std::string a = folder + "/a.mp4";
    const struct {
        const char* second;
        std::string line;
    } cases[] = {
        {"gap",
         "gap.mp4: starts at 0.6 s in the take, 0.1 s after " + a + " ends (at 0.5 s): a gap"},
        {"overlap", "overlap.mp4: starts at 0.4 s in the take, 0.1 s before " + a +
                        " ends (at 0.5 s): an overlap"},
        {"other", "other.mp4: 96x54, not the 160x90 of " + a},
    };
    for (const auto& c : cases) {
        const ran_t join =
            runfxhost({"join", "-o", folder + "/take.mp4", a, folder + "/" + c.second + ".mp4"});
        EXPECT_EQ(join.code, 2) << c.second;
        EXPECT_EQ(join.err, "fxhost: " + folder + "/" + c.line + "\n") << c.second;
        EXPECT_FALSE(std::filesystem::exists(folder + "/take.mp4")) << c.second;
    }
    // and those that follow, in MP4 and in Matroska, whose tags are upper case, are joined
    for (const char* kind : {".mp4", ".mkv"}) {
        const std::string take = folder + "/take" + kind;
        const ran_t good =
            runfxhost({"join", "-o", take, folder + "/a" + kind, folder + "/b" + kind});
        EXPECT_EQ(good.code, 0) << good.err;
        EXPECT_EQ(probe(take, "frame=pts_time").size(), 10u) << kind;
    }
}

} // namespace
