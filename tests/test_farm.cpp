// A take rendered in chunks by time, as a render farm runs it (docs/render-farm.md): chunk i is
// `fxhost render --start T_i --frames N_i`, fast-forwarded from step 0, and the chunks joined
// give the frames of one run of the whole take; `fxhost join` joins them with the music laid
// once over the whole, and refuses chunks that do not follow each other.
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

constexpr double patience = 120; // seconds a condition may take on a loaded machine

// A part of a take at 10 frames a second: `frames` frames from frame `first` into `name`, at
// `size`, rendered with the options `more` besides.
struct made_t {
    std::string name;
    int first;
    const char* size = "160x90";
    std::vector<std::string> more = {};
    int frames = 5;
};

// Renders the parts into `folder`, all at once; false, having said why, when one fails.
bool renderparts(const std::string& folder, const std::vector<made_t>& made) {
    const take_t take = {"10", {5, 5, 5}};
    std::vector<std::thread> threads;
    std::vector<ran_t> ran(made.size());
    for (size_t i = 0; i < made.size(); ++i)
        threads.emplace_back([&, i] {
            std::vector<std::string> args = renderargs(folder, take, made[i].first, made[i].frames,
                                                       folder + "/" + made[i].name, 1);
            *(std::find(args.begin(), args.end(), "--size") + 1) = made[i].size;
            args.insert(args.end() - 3, made[i].more.begin(), made[i].more.end());
            ran[i] = runfxhost(args);
        });
    for (std::thread& t : threads)
        t.join();
    bool rendered = true;
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(ran[i].code, 0) << made[i].name << ": " << ran[i].err;
        rendered = rendered && ran[i].code == 0;
    }
    return rendered;
}

// Whether process `pid` has ended: gone, or a zombie no one has reaped yet.
bool ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    size_t name = fields.rfind(')');
    return kill(pid, 0) != 0 || (name != std::string::npos && fields.substr(name + 2, 1) == "Z");
}

// Waits until `done` holds; false after `patience` seconds.
bool waitfor(const std::function<bool()>& done) {
    for (double start = now(); now() - start < patience; usleep(20000))
        if (done()) return true;
    return false;
}

// Runs fxhost as runfxhost does, in `dir`, but kills it when it has not ended within `patience`
// (code 128 + SIGKILL then), so that a join that hangs fails the test.
ran_t runwithin(const std::vector<std::string>& args, const std::string& dir,
                const std::vector<std::string>& env = {}) {
    const std::string out = dir + "/join.out", err = dir + "/join.err";
    ran_t ran;
    const int pid = startfxhost(args, out, err, "", env);
    if (pid < 0) return ran;
    int status = 0;
    if (!waitfor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.out = slurp(out);
    ran.err = slurp(err);
    return ran;
}

// A stand-in for the program `name` in `dir`/bin, first on PATH: a shell script that writes its
// process id to `dir`/NAME.pid, then runs `body`. Returns the PATH for fxhost.
std::string standin(const std::string& dir, const std::string& name, const std::string& body) {
    std::filesystem::create_directories(dir + "/bin");
    const std::string script = dir + "/bin/" + name;
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << dir << "/" << name << ".pid'\n"
                          << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return "PATH=" + dir + "/bin:/usr/bin:/bin";
}

// Parts that cannot be one take are refused in one line naming the part, exit 2, and nothing is
// written: parts that do not follow each other, or are of another encoding, or whose start in
// the take is no time; and paths that are no regular file (a FIFO would keep ffprobe waiting
// for ever) or that the list of parts cannot hold.
TEST(Farm, JoinRefusesPartsThatDoNotFollow) {
    const std::string folder = takefolder("badjoin");
    const std::vector<made_t> made = {
        {"a.mp4", 0},
        {"b.mp4", 5},
        {"c.mp4", 15},
        {"gap.mp4", 6},
        {"overlap.mp4", 4},
        {"other.mp4", 5, "96x54"},
        {"444.mp4", 5, "160x90", {"--pix-fmt", "yuv444p"}},
        {"10bit.mp4", 5, "160x90", {"--pix-fmt", "yuv420p10le"}},
        {"baseline.mp4", 5, "160x90", {"--preset", "ultrafast"}},
        {"crf.mp4", 5, "160x90", {"--crf", "40"}},
        {"a.mkv", 0},
        {"b.mkv", 5},
    };
    ASSERT_TRUE(renderparts(folder, made));
    auto part = [&](const std::string& name) { return folder + "/" + name; };
    const std::string a = part("a.mp4");
    // b's frames, but a start whose line break would pass for another entry in ffprobe's plain
    // output: b's 5 frames then counted as 10, and c taken to follow
    const std::string forgedstart = "0.5\nnb_read_packets=10";
    const ran_t forged = runprogram({"ffmpeg", "-v", "error", "-i", part("b.mp4"), "-c", "copy",
                                     "-metadata", std::string(video_starttag) + "=" + forgedstart,
                                     "-movflags", "+use_metadata_tags", part("forged.mp4")});
    ASSERT_EQ(forged.code, 0) << forged.err;
    const std::string fifo = part("fifo.mp4"), linebreak = part("b\nc.mp4");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(part("folder.mp4"));
    std::filesystem::copy_file(part("b.mp4"), linebreak);
    const struct {
        std::vector<std::string> parts; // after a.mp4
        std::string line;
    } cases[] = {
        {{part("gap.mp4")},
         part("gap.mp4") + ": starts at 0.6 s in the take, 0.1 s after " + a +
             " ends (at 0.5 s): a gap"},
        {{part("overlap.mp4")},
         part("overlap.mp4") + ": starts at 0.4 s in the take, 0.1 s before " + a +
             " ends (at 0.5 s): an overlap"},
        {{part("other.mp4")}, part("other.mp4") + ": 96x54, not the 160x90 of " + a},
        {{part("444.mp4")}, part("444.mp4") + ": pixel format yuv444p, not the yuv420p of " + a},
        {{part("10bit.mp4")},
         part("10bit.mp4") + ": pixel format yuv420p10le, not the yuv420p of " + a},
        {{part("baseline.mp4")},
         part("baseline.mp4") + ": profile Constrained Baseline, not the High of " + a},
        {{part("crf.mp4")},
         part("crf.mp4") + ": codec parameters (extradata) other than those of " + a +
             ": rendered with other encoder options"},
        {{part("forged.mp4"), part("c.mp4")},
         part("forged.mp4") + ": its tag fxhost_start holds " + quote(forgedstart) +
             ", not a time in the take"},
        {{fifo}, fifo + ": cannot read: not a regular file"},
        {{"/dev/zero"}, "/dev/zero: cannot read: not a regular file"},
        {{part("folder.mp4")}, part("folder.mp4") + ": cannot read: Is a directory"},
        {{part("missing.mp4")}, part("missing.mp4") + ": cannot read: No such file or directory"},
        {{linebreak},
         quote(linebreak) +
             ": a line break in its path, which the concat list of parts cannot hold: rename it"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"join", "-o", part("take.mp4"), a};
        args.insert(args.end(), c.parts.begin(), c.parts.end());
        const ran_t join = runwithin(args, folder);
        EXPECT_EQ(join.code, exit_badinput) << c.line;
        EXPECT_EQ(join.err, "fxhost: " + c.line + "\n");
        EXPECT_FALSE(std::filesystem::exists(part("take.mp4"))) << c.line;
    }
    // and those that follow are joined: in MP4 and in Matroska, whose tags are upper case; by
    // names that the list of parts quotes and escapes; over a read-only take, which stays so
    std::filesystem::copy_file(part("b.mp4"), part("it's b\\.mp4"));
    const struct {
        const char* take;
        std::vector<std::string> parts;
    } joins[] = {
        {"take.mp4", {"a.mp4", "b.mp4"}},
        {"take.mkv", {"a.mkv", "b.mkv"}},
        {"quoted.mp4", {"a.mp4", "it's b\\.mp4"}},
    };
    for (const auto& j : joins) {
        const std::string take = part(j.take);
        std::ofstream(take) << "the take that was there";
        std::filesystem::permissions(take, std::filesystem::perms(0444));
        std::vector<std::string> args = {"join", "-o", take};
        for (const std::string& name : j.parts)
            args.push_back(part(name));
        const ran_t good = runwithin(args, folder);
        EXPECT_EQ(good.code, 0) << good.err;
        EXPECT_EQ(probe(take, "frame=pts_time").size(), 10u) << j.take;
        EXPECT_EQ(std::filesystem::status(take).permissions(), std::filesystem::perms(0444))
            << j.take;
    }
}

// The take ffmpeg joined is counted before it is renamed into place: one that does not hold the
// parts' frames fails the join, and the target keeps what it held.
TEST(Farm, JoinCountsTheFramesOfTheTakeBeforeItIsRenamed) {
    const std::string folder = takefolder("joincount");
    ASSERT_TRUE(renderparts(folder, {{"a.mp4", 0}, {"b.mp4", 5}}));
    const std::string take = folder + "/take.mp4";
    std::ofstream(take) << "the take that was there";
    // an ffmpeg that writes the first part alone
    const std::string env = standin(
        folder, "ffmpeg", "for OUT; do :; done; cp '" + folder + "/a.mp4' \"${OUT#file:}\"");
    const ran_t join =
        runwithin({"join", "-o", take, folder + "/a.mp4", folder + "/b.mp4"}, folder, {env});
    EXPECT_EQ(join.code, exit_failed) << join.err;
    EXPECT_EQ(join.err, "fxhost: ffmpeg failed (ffprobe finds 5 frames in the file it wrote, "
                        "not 10) joining into " +
                            take + "\n");
    EXPECT_TRUE(slurp(take) == "the take that was there") << "the target replaced";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> kept = {"a.mp4",    "b.mp4",    "bin",      "ffmpeg.pid",
                                           "join.err", "join.out", "take.mp4", "timeline.txt"};
    EXPECT_EQ(left, kept) << "no unfinished take left beside the target";
}

// A signal while ffprobe reads a part stops the join in one line, ffprobe killed with the
// processes it started, and nothing written.
TEST(Farm, JoinStoppedWhileProbingSaysSo) {
    const struct {
        int signal;
        int code;
    } rows[] = {{SIGINT, exit_interrupted}, {SIGTERM, exit_terminated}, {SIGHUP, exit_terminated}};
    for (const auto& r : rows) {
        const std::string folder = scratchdir("joinprobe"), take = folder + "/take.mp4";
        // an ffprobe that never answers, waiting on a child of its own
        const std::string env =
            standin(folder, "ffprobe", "sleep 600 & echo $! > '" + folder + "/sleep.pid'; wait");
        std::ofstream(folder + "/a.mp4") << "a part";
        std::ofstream(folder + "/b.mp4") << "a part";
        const int pid = startfxhost({"join", "-o", take, folder + "/a.mp4", folder + "/b.mp4"},
                                    folder + "/out", folder + "/err", "", {env});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitfor([&] { return !slurp(folder + "/sleep.pid").empty(); }));
        kill(pid, r.signal);
        EXPECT_EQ(waitprogram(pid), r.code) << strsignal(r.signal);
        EXPECT_EQ(slurp(folder + "/err"), "fxhost: join stopped: " + take + " left as it was\n")
            << strsignal(r.signal);
        for (const char* child : {"ffprobe.pid", "sleep.pid"}) {
            const int childpid = std::atoi(slurp(folder + "/" + child).c_str());
            EXPECT_TRUE(childpid > 0 && waitfor([&] { return ended(childpid); }))
                << strsignal(r.signal) << ": " << child << " " << childpid << " still runs";
        }
        EXPECT_FALSE(std::filesystem::exists(take)) << strsignal(r.signal);
    }
}

// A temporary folder that cannot take the list of parts fails the join (exit 1), as a full disk
// does: it is no fault of the input.
TEST(Farm, JoinIntoAFullTemporaryFolderFails) {
    const std::string folder = takefolder("jointmp"), tmp = folder + "/tmp";
    ASSERT_TRUE(renderparts(folder, {{"a.mp4", 0}, {"b.mp4", 5}}));
    std::filesystem::create_directory(tmp);
    if (shell("mount -t tmpfs -o size=16k tmpfs '" + tmp + "' 2>&1 && echo ok") != "ok\n")
        GTEST_SKIP() << "mounting a small tmpfs takes root";
    shell("dd if=/dev/zero of='" + tmp + "/fill' bs=4k 2>/dev/null");
    const std::string take = folder + "/take.mp4";
    const ran_t join = runwithin({"join", "-o", take, folder + "/a.mp4", folder + "/b.mp4"}, folder,
                                 {"TMPDIR=" + tmp});
    shell("umount '" + tmp + "'");
    EXPECT_EQ(join.code, exit_failed) << join.err;
    EXPECT_NE(join.err.find("cannot write the list of parts: "), std::string::npos) << join.err;
    EXPECT_NE(join.err.find("No space left on device"), std::string::npos) << join.err;
    EXPECT_EQ(std::count(join.err.begin(), join.err.end(), '\n'), 1) << join.err;
    EXPECT_FALSE(std::filesystem::exists(take));
}

// The music is laid from --start, 0 too, else from the take's first frame's time: a take from
// 0.5 s hears the clicks of the music's whole seconds where that time puts them.
TEST(Farm, JoinTakesTheMusicFromItsStart) {
    const std::string folder = takefolder("joinmusic");
    const int musicseconds = 8;
    const double takestart = 0.5, takelength = 3;
    std::ofstream(folder + "/click.wav", std::ios::binary) << clicktrack(musicseconds);
    ASSERT_TRUE(
        renderparts(folder, {{"a.mp4", 5, "160x90", {}, 15}, {"b.mp4", 20, "160x90", {}, 15}}));
    const struct {
        std::vector<std::string> start; // the option, if any
        double music;                   // the music's time at the take's first frame
    } rows[] = {{{}, takestart}, {{"--start", "0"}, 0}, {{"--start", "3.25"}, 3.25}};
    for (const auto& r : rows) {
        const std::string take = folder + "/take.mp4";
        const std::string what = r.start.empty() ? "no --start" : "--start " + r.start[1];
        std::vector<std::string> args = {"join", "-o", take, "--audio", folder + "/click.wav"};
        args.insert(args.end(), r.start.begin(), r.start.end());
        args.insert(args.end(), {folder + "/a.mp4", folder + "/b.mp4"});
        const ran_t join = runwithin(args, folder);
        ASSERT_EQ(join.code, 0) << what << ": " << join.err;
        std::vector<long> want; // the clicks' samples in the take
        for (double s = std::ceil(r.music); s - r.music < takelength; ++s)
            want.push_back(std::lround((s - r.music) * soundrate));
        const std::vector<long> heard = clicks(take);
        ASSERT_EQ(heard.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_LT(std::abs(heard[i] - want[i]), aacframe)
                << what << ": click " << i << " at sample " << heard[i] << ", not " << want[i];
    }
}

// --start is read as every number of the command line is: whole, in decimal, finite, its range
// said in a short line.
TEST(Farm, JoinReadsItsStartAsEveryNumberIsRead) {
    const std::string folder = scratchdir("joinstart");
    const struct {
        const char* start;
        std::string line;
    } rows[] = {
        {"nan", "--start: expected a decimal number, got \"nan\""},
        {"0x10", "--start: expected a decimal number, got \"0x10\""},
        {" 5", "--start: expected a decimal number, got \" 5\""},
        {"-1", "--start: the music's time must be 0 or more, and less than 1e12 s"},
        {"1e300", "--start: the music's time must be 0 or more, and less than 1e12 s"},
    };
    for (const auto& r : rows) {
        const ran_t join = runfxhost({"join", "-o", folder + "/take.mp4", "--start", r.start,
                                      folder + "/a.mp4", folder + "/b.mp4"});
        EXPECT_EQ(join.code, exit_badinput) << r.start;
        EXPECT_EQ(join.err, "fxhost: " + r.line + "\n") << r.start;
    }
}

} // namespace
