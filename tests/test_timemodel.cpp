// The time model as a user meets it: frames show the step at their time whatever the output's
// rate, --start gives the frames of the same span of a run from 0, and --jobs gives the frames
// of one process; a worker that dies stops the render and leaves nothing behind.
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace {

constexpr const char* framesize = "64x36";
constexpr size_t framebytes = 64 * 36 * 3;
const std::string ppmheader = "P6\n64 36\n255\n";

// A timeline that keys all four host keys: the event rate, the overlay, a reset once, and the
// effect's time (running a little fast from 1 s).
constexpr const char* keyedtimeline = "0 do.todnak 120\n"
                                      "0.8 do.todnak -1 linear\n"
                                      "0.5 showdis 1\n"
                                      "1.2 showdis 0\n"
                                      "0.9 partic.reset 1 once\n"
                                      "1 effutime 1\n"
                                      "2 effutime 2.5 linear\n";

// The frames of a PPM stream of 64x36 frames.
std::vector<std::string> ppmframes(const std::string& stream) {
    std::vector<std::string> frames;
    size_t each = ppmheader.size() + framebytes;
    for (size_t at = 0; at + each <= stream.size(); at += each)
        frames.push_back(stream.substr(at, each));
    EXPECT_EQ(stream.size() % each, 0u) << "a whole number of frames";
    return frames;
}

std::vector<std::string> render(std::vector<std::string> args) {
    std::vector<std::string> all = {"render", "--size", framesize, "--quiet", "-o", "-"};
    all.insert(all.end(), args.begin(), args.end());
    ran_t ran = runfxhost(all);
    EXPECT_EQ(ran.code, 0) << ran.err;
    return ppmframes(ran.out);
}

std::string keyed() {
    std::string path = scratchdir("timeline") + "/keys.txt";
    std::ofstream(path) << keyedtimeline;
    return path;
}

// The files of a PNG folder, in name order.
std::vector<std::string> pngfiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> files;
    for (const std::string& name : names)
        files.push_back(slurp(dir + "/" + name));
    return files;
}

// The process ids of `pid`'s children.
std::vector<int> children(int pid) {
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::vector<int> pids;
    for (int child; list >> child;)
        pids.push_back(child);
    return pids;
}

bool alive(int pid) {
    return kill(pid, 0) == 0;
}

// The threads of `pid` that llvmpipe started to rasterize, which it names "llvmpipe-N".
int rasterthreads(int pid) {
    int found = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
         !ec && it != end; it.increment(ec))
        found += slurp(it->path().string() + "/comm").rfind("llvmpipe-", 0) == 0;
    return found;
}

} // namespace

// In one process, which repeats a step's picture itself, and with workers, each of which renders
// its frames on its own.
TEST(TimeModel, AFrameShowsTheStepAtItsTimeWhateverTheFrameRate) {
    std::string timeline = keyed();
    for (const char* jobs : {"1", "auto"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        auto at = [&](const char* fps, const char* frames) {
            return render({"--fps", fps, "--frames", frames, "--params", timeline, "--jobs", jobs});
        };
        // two seconds at 30, 60 and 120 frames a second, the effect at its 60 steps a second
        std::vector<std::string> at30 = at("30", "61"), at60 = at("60", "121"),
                                 at120 = at("120", "241");
        ASSERT_EQ(at30.size(), 61u);
        ASSERT_EQ(at60.size(), 121u);
        ASSERT_EQ(at120.size(), 241u);
        EXPECT_EQ(at30[60], at60[120]) << "t = 2 s, step 120";
        EXPECT_EQ(at120[240], at60[120]) << "t = 2 s, step 120";
        for (size_t k = 0; k < 60; k += 7) {
            EXPECT_EQ(at30[k / 2], at60[k / 2 * 2]) << "30 fps shows every second step";
            EXPECT_EQ(at120[2 * k], at60[k]) << "120 fps shows each step twice";
            EXPECT_EQ(at120[2 * k + 1], at60[k]) << "120 fps shows each step twice";
        }
        EXPECT_NE(at60[59], at60[60]) << "a new step makes a new picture";
        // a PNG folder holds each repeated frame under its own number
        std::string dir = scratchdir("repeats");
        ran_t ran = runfxhost({"render", "--size", framesize, "--quiet", "--fps", "120", "--frames",
                               "12", "--params", timeline, "--jobs", jobs, "-o", dir + "/"});
        ASSERT_EQ(ran.code, 0) << ran.err;
        std::vector<std::string> pngs = pngfiles(dir);
        ASSERT_EQ(pngs.size(), 12u);
        for (size_t k = 0; k < 6; ++k)
            EXPECT_EQ(pngs[2 * k], pngs[2 * k + 1]) << "frame " << 2 * k + 1;
        // the steps' rate is the effect's own: at 120 steps a second a second holds other frames
        std::vector<std::string> fast = render(
            {"--fps", "60", "--rate", "120", "--frames", "61", "--params", timeline, "--jobs", jobs});
        ASSERT_EQ(fast.size(), 61u);
        EXPECT_NE(fast[60], at60[60]);
    }
}

TEST(TimeModel, StartGivesTheFramesOfTheSameSpanOfARunFromZero) {
    std::string timeline = keyed();
    std::vector<std::string> whole =
        render({"--fps", "30", "--frames", "60", "--params", timeline, "--jobs", "1"});
    ASSERT_EQ(whole.size(), 60u);
    struct row {
        const char* start; // a frame time of the whole run: frame `first`
        size_t first;
        const char* jobs;
    };
    const row rows[] = {{"0.5", 15, "1"}, {"1", 30, "1"}, {"1.3", 39, "3"}, {"0", 0, "2"}};
    for (const row& r : rows) {
        std::vector<std::string> part = render({"--fps", "30", "--start", r.start, "--frames", "20",
                                                "--params", timeline, "--jobs", r.jobs});
        ASSERT_EQ(part.size(), 20u) << r.start;
        for (size_t i = 0; i < part.size(); ++i)
            EXPECT_EQ(part[i], whole[r.first + i]) << "--start " << r.start << " frame " << i;
    }
    // the same for PNG files
    std::string dir = scratchdir("start");
    for (const char* out : {"whole", "part"}) {
        bool part = out == std::string("part");
        ran_t ran = runfxhost({"render", "--size", framesize, "--quiet", "--fps", "30", "--params",
                               timeline, "--start", part ? "1" : "0", "--frames",
                               part ? "10" : "40", "-o", dir + "/" + out + "/"});
        ASSERT_EQ(ran.code, 0) << ran.err;
    }
    std::vector<std::string> wholepngs = pngfiles(dir + "/whole"),
                             partpngs = pngfiles(dir + "/part");
    ASSERT_EQ(partpngs.size(), 10u);
    ASSERT_EQ(wholepngs.size(), 40u);
    for (size_t i = 0; i < partpngs.size(); ++i)
        EXPECT_EQ(partpngs[i], wholepngs[30 + i]) << "PNG frame " << i;
}

TEST(TimeModel, WorkersGiveTheFramesOfOneProcess) {
    std::string timeline = keyed();
    std::vector<std::string> one =
        render({"--fps", "50", "--frames", "90", "--params", timeline, "--jobs", "1"});
    ASSERT_EQ(one.size(), 90u);
    for (const char* jobs : {"2", "3", "auto"}) {
        std::vector<std::string> many =
            render({"--fps", "50", "--frames", "90", "--params", timeline, "--jobs", jobs});
        EXPECT_TRUE(many == one) << "--jobs " << jobs;
    }
    // PNG folders, and a contact sheet made from the workers' frames
    std::string dir = scratchdir("jobs");
    for (const char* jobs : {"1", "3"}) {
        std::string out = dir + "/" + jobs;
        ran_t ran = runfxhost({"render", "--size", framesize, "--quiet", "--fps", "50", "--frames",
                               "30", "--params", timeline, "--jobs", jobs, "-o", out + "/",
                               "--contact-sheet", out + "-sheet.png"});
        ASSERT_EQ(ran.code, 0) << ran.err;
    }
    EXPECT_EQ(pngfiles(dir + "/1"), pngfiles(dir + "/3"));
    EXPECT_EQ(slurp(dir + "/1-sheet.png"), slurp(dir + "/3-sheet.png"));
}

// Each worker sends all its frames, then ends with status 3.
TEST(TimeModel, AWorkerThatFailsAfterItsLastFrameFailsTheRender) {
    std::string dir = scratchdir("lastfails");
    ran_t ran = runfxhost({"render", "--module", LASTFAILS_MODULE, "--size", framesize, "--quiet",
                           "--frames", "6", "--jobs", "2", "-o", dir + "/"});
    EXPECT_EQ(ran.code, exit_failed);
    EXPECT_NE(ran.err.find("worker 0 of 2 failed after its last frame (exit status 3)"),
              std::string::npos)
        << ran.err;
}

TEST(TimeModel, AWorkerThatDiesStopsTheRenderAndLeavesNoProcess) {
    std::string dir = scratchdir("kill");
    std::string err = dir + "/err";
    int pid = startfxhost({"render", "--size", "320x180", "--frames", "100000", "--jobs", "3", "-o",
                           dir + "/frames/"},
                          dir + "/out", err);
    ASSERT_GT(pid, 0);
    std::vector<int> workers;
    for (int tries = 0; tries < 600 && workers.size() < 3; ++tries) {
        usleep(50000);
        workers = children(pid);
    }
    ASSERT_EQ(workers.size(), 3u) << slurp(err);
    // frames are flowing: the first is written
    const std::string first = dir + "/frames/frame_00000.png";
    for (int tries = 0; tries < 600 && !std::filesystem::exists(first); ++tries)
        usleep(50000);
    if (!std::filesystem::exists(first)) kill(pid, SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(first)) << slurp(err);
    kill(workers[1], SIGKILL);
    EXPECT_EQ(waitprogram(pid), exit_failed);
    std::string said = slurp(err);
    EXPECT_NE(said.find(" of 3 stopped at frame"), std::string::npos) << said;
    EXPECT_NE(said.find("killed by signal 9"), std::string::npos) << said;
    for (int worker : workers)
        EXPECT_FALSE(alive(worker)) << "worker " << worker << " left behind";
}

// A worker of one thread rasterizes on it, with no llvmpipe thread beside it: llvmpipe may free
// a frame's fence while its rasterizer thread still holds the fence's lock, and on a loaded
// machine such a worker now and then aborted ("free(): corrupted unsorted chunks"). Whether the
// race is lost is the scheduler's to say, so what is checked is that no worker runs that thread.
TEST(TimeModel, AWorkerOfOneThreadRasterizesOnIt) {
    struct row {
        const char* jobs;
        std::vector<std::string> env;
    };
    const row rows[] = {{"auto", {}}, {"2", {"LP_NUM_THREADS=1"}}};
    constexpr double waitseconds = 30;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("--jobs ") + r.jobs);
        std::string dir = scratchdir("onethread");
        std::string out = dir + "/out", err = dir + "/err";
        int pid = startfxhost({"render", "--size", framesize, "--quiet", "--frames", "100000",
                               "--jobs", r.jobs, "-o", "-"},
                              out, err, "", r.env);
        ASSERT_GT(pid, 0);
        // every worker is started before the first frame is read, and has its GL context, and
        // llvmpipe its threads, once it has sent a frame
        auto written = [&] {
            std::error_code ec;
            uintmax_t bytes = std::filesystem::file_size(out, ec);
            return ec ? 0 : bytes / (ppmheader.size() + framebytes);
        };
        std::vector<int> workers;
        auto sent = [&] { return !workers.empty() && written() >= workers.size(); };
        for (double until = now() + waitseconds; !sent() && now() < until; usleep(50000))
            if (workers.empty() && written() > 0) workers = children(pid);
        bool ready = sent();
        for (size_t i = 0; ready && i < workers.size(); ++i)
            EXPECT_EQ(rasterthreads(workers[i]), 0) << "worker " << workers[i];
        kill(pid, SIGTERM);
        EXPECT_EQ(waitprogram(pid), exit_terminated) << slurp(err);
        EXPECT_TRUE(ready) << "each worker sent a frame within " << waitseconds << " s";
    }
}

namespace {

void writetext(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A timeline other than keyedtimeline from the first frame on.
constexpr const char* othertimeline = "0 do.todnak -1\n0 showdis 1\n";

timeline_t parsed(const char* text) {
    timeline_t timeline;
    std::string error;
    EXPECT_TRUE(timeline_parse(text, "timeline", timeline, error)) << error;
    return timeline;
}

// A PNG of one colour.
void writepng(const std::string& path, glm::u8vec4 colour) {
    ivec2 size(8, 8);
    std::vector<unsigned char> rgba;
    for (int i = 0; i < size.x * size.y; ++i)
        rgba.insert(rgba.end(), {colour.r, colour.g, colour.b, colour.a});
    std::string error;
    EXPECT_TRUE(png_write(path.c_str(), rgba.data(), size, error)) << error;
}

// The particles' fragment stage with its colour's channels in another order.
std::string particlefragment(const std::string& channels) {
    std::string source = slurp("render/particle.frag.glsl");
    const std::string last = "FragColor = vec4(c, alpha);";
    size_t at = source.find(last);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos
               ? source
               : source.replace(at, last.size(), "FragColor = vec4(c." + channels + ", alpha);");
}

// Into `dir`, every kind of input a render reads, each beside another version of it (other.*):
// the module (effect.so, this test's), a shader folder, a text timeline, an export
// (sync/tracks_*.track), a project, a backdrop and a data root with its logo.
void writeinputs(const std::string& dir) {
    namespace fs = std::filesystem;
    std::string error;
    fs::copy_file(MOVEINPUTS_MODULE, dir + "/effect.so");
    fs::copy_file(PARTICLE_MODULE, dir + "/other.so");
    fs::create_directories(dir + "/look");
    writetext(dir + "/look/particle.frag.glsl", particlefragment("bgr"));
    writetext(dir + "/other.glsl", particlefragment("gbr"));
    writetext(dir + "/keys.txt", keyedtimeline);
    writetext(dir + "/other.txt", othertimeline);
    EXPECT_TRUE(timeline_write_tracker(dir + "/sync/tracks", parsed(keyedtimeline), 120, 8, error))
        << error;
    EXPECT_TRUE(timeline_write_tracker(dir + "/other/tracks", parsed(othertimeline), 120, 8, error))
        << error;
    EXPECT_TRUE(timeline_write_project(dir + "/demo.rocket", parsed(keyedtimeline), 120, 8, error))
        << error;
    EXPECT_TRUE(timeline_write_project(dir + "/other.rocket", parsed(othertimeline), 120, 8, error))
        << error;
    writepng(dir + "/back.png", {200, 40, 40, 255});
    writepng(dir + "/other.png", {40, 40, 200, 255});
    fs::create_directories(dir + "/root/data");
    fs::copy_file("data/logo_dis.png", dir + "/root/data/logo_dis.png");
    writepng(dir + "/logo.png", {255, 255, 255, 255});
}

} // namespace

// Each input replaced, or taken away, once the parent has read it and before its workers start
// (the module's `first` moves the files, in the parent alone): the take is the one of the files
// the parent read, as one process renders it, whatever the workers would find on the disk.
TEST(TimeModel, WorkersTakeTheInputsTheParentRead) {
    struct row {
        const char* what;
        std::vector<std::string> args; // paths in the case's folder, where fxhost runs
        const char* from;              // the file moved to `to`, in that folder
        const char* to;
    };
    const row rows[] = {
        {"the module replaced", {}, "other.so", "effect.so"},
        {"a shader file replaced", {"--shaders", "look"}, "other.glsl", "look/particle.frag.glsl"},
        {"a shader file taken away", {"--shaders", "look"}, "look/particle.frag.glsl", "gone.glsl"},
        {"a text timeline replaced", {"--params", "keys.txt"}, "other.txt", "keys.txt"},
        {"a track file of an export replaced",
         {"--params", "sync/tracks"},
         "other/tracks_do.todnak.track",
         "sync/tracks_do.todnak.track"},
        {"a track file of an export taken away",
         {"--params", "sync"},
         "sync/tracks_showdis.track",
         "gone.track"},
        {"a project replaced", {"--params", "demo.rocket"}, "other.rocket", "demo.rocket"},
        {"the backdrop replaced", {"--backdrop", "back.png"}, "other.png", "back.png"},
        {"the logo the module loads replaced",
         {"--data", "root", "--set", "showdis=1", "--start", "2"},
         "logo.png",
         "root/data/logo_dis.png"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string dir = scratchdir("inputs");
        writeinputs(dir);
        std::string moves = dir + "/" + r.from + "\t" + dir + "/" + r.to + "\n"; // FXTEST_MOVES
        auto take = [&](const char* jobs, const std::vector<std::string>& env) {
            std::vector<std::string> args = {
                "render", "--module", "effect.so", "--size", framesize, "--quiet", "--fps",
                "10",     "--frames", "12",        "--jobs", jobs,      "-o",      "-"};
            args.insert(args.end(), r.args.begin(), r.args.end());
            return runfxhost(args, dir, env);
        };
        ran_t one = take("1", {});
        ASSERT_EQ(one.code, 0) << one.err;
        ran_t workers = take("3", {"FXTEST_MOVES=" + moves});
        EXPECT_EQ(workers.code, 0) << workers.err;
        EXPECT_TRUE(workers.out == one.out) << "the frames of the inputs the parent read";
        ran_t moved = take("1", {});
        ASSERT_EQ(moved.code, 0) << moved.err;
        EXPECT_TRUE(moved.out != one.out) << "the files moved in give other frames";
    }
}

// An input that the parent never read (an image the module loads once the take has begun) is no
// input a worker reads from the disk: the render fails, naming it, where one process renders it.
TEST(TimeModel, AWorkerReadsNoFileItsParentDidNot) {
    std::string image = scratchdir("late") + "/late.png";
    writepng(image, {255, 255, 255, 255});
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        ran_t ran = runfxhost({"render", "--module", MOVEINPUTS_MODULE, "--size", framesize,
                               "--quiet", "--frames", "4", "--jobs", jobs, "-o", "null"},
                              "", {std::string("FXTEST_LATEIMAGE=") + image});
        bool workers = jobs != std::string("1");
        EXPECT_EQ(ran.code, workers ? exit_failed : 0) << ran.err;
        EXPECT_EQ(ran.err.find("fxhost: worker: " + image +
                               ": not among the files its parent read (a fault of fxhost)\n") !=
                      std::string::npos,
                  workers)
            << ran.err;
    }
}
