// fxhost render against an encoder that is slow, hangs or lies, signals while the output is
// finished, and outputs that other runs or options would spoil: the target is never lost, nor
// replaced by a file that is not the take.
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr double patience = 120; // seconds a condition may take on a loaded machine

// A stand-in ffmpeg in `dir`/bin, first on PATH: the real one answers "-h encoder=", `body` does
// the rest, with the real program as $FFMPEG, the file it is to write as $OUT and `dir` as $DIR.
// Its process id goes to `dir`/ffmpeg.pid. Returns the PATH for fxhost.
std::string encoder(const std::string& dir, const std::string& body) {
    fs::create_directories(dir + "/bin");
    const std::string script = dir + "/bin/ffmpeg";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "[ \"$2\" = -h ] && exec /usr/bin/ffmpeg \"$@\"\n"
                          << "FFMPEG=/usr/bin/ffmpeg DIR='" << dir << "'\n"
                          << "for OUT; do :; done; OUT=${OUT#file:}\n"
                          << "echo $$ > \"$DIR/ffmpeg.pid\"\n"
                          << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return "PATH=" + dir + "/bin:/usr/bin:/bin";
}

// Waits until `path` is there; false after `patience` seconds.
bool appears(const std::string& path) {
    for (double waited = 0; waited < patience; waited += 0.02) {
        if (fs::exists(path)) return true;
        usleep(20000);
    }
    return false;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// The packets of a video's first video stream, as ffprobe counts them; "" when it has none.
std::string videoframes(const std::string& path) {
    ran_t ran =
        runprogram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                    "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", "file:" + path});
    return ran.out.substr(0, ran.out.find('\n'));
}

// Whether the stand-in encoder's process (the script, or what it exec'd) is gone.
bool encodergone(const std::string& dir) {
    int pid = std::atoi(slurp(dir + "/ffmpeg.pid").c_str());
    return pid > 0 && kill(pid, 0) != 0;
}

// The bytes of each file in a folder, by name.
std::vector<std::string> filebytes(const std::string& dir) {
    std::vector<std::string> bytes;
    for (const std::string& name : entries(dir))
        bytes.push_back(slurp(dir + "/" + name));
    return bytes;
}

const std::string oldtake = "the take that was there";

// A small take of 30 frames into `path` by one process, with the encoder of `env`; its pid.
int starttake(const std::string& path, const std::string& dir, const std::string& env,
              const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"render",  "--size", "64x36", "--frames", "30",
                                     "--quiet", "--jobs", "1",     "-o",       path};
    args.insert(args.end(), more.begin(), more.end());
    return startfxhost(args, dir + "/out.log", dir + "/err.log", "", {env});
}

} // namespace

TEST(OutputFaults, AStopWhileTheEncoderFinishesKeepsTheTake) {
    // ffmpeg done, its process still busy a moment after (a slow trailer): the stop is heard,
    // the take kept whole under its name
    struct row {
        int signal;
        int code;
    };
    const row rows[] = {
        {SIGINT, exit_interrupted}, {SIGTERM, exit_terminated}, {SIGHUP, exit_terminated}};
    for (const row& r : rows) {
        const std::string dir = scratchdir("slowtrailer"), out = dir + "/out";
        fs::create_directories(out);
        const std::string path = out + "/take.mp4";
        std::string env = encoder(dir, "$FFMPEG \"$@\"; touch \"$DIR/trailer\"; sleep 2");
        int pid = starttake(path, dir, env);
        ASSERT_TRUE(appears(dir + "/trailer"));
        kill(pid, r.signal);
        EXPECT_EQ(waitprogram(pid), r.code) << strsignal(r.signal) << slurp(dir + "/err.log");
        EXPECT_NE(slurp(dir + "/err.log").find("interrupted; " + path + " holds 30 frames"),
                  std::string::npos)
            << slurp(dir + "/err.log");
        EXPECT_EQ(videoframes(path), "30") << strsignal(r.signal);
        EXPECT_EQ(entries(out), std::vector<std::string>{"take.mp4"}) << strsignal(r.signal);
        EXPECT_TRUE(encodergone(dir));
    }
}

TEST(OutputFaults, AnEncoderHungOnItsTrailerIsKilledAndTheTargetKept) {
    // without a stop, the run fails after the bounded wait, saying so; with one, it ends as a
    // stop with a stuck output does
    struct row {
        int signal; // 0: none
        int code;
        std::string said;
    };
    const row rows[] = {
        {0, exit_failed, "showed no work for 5 s after the last frame and was killed"},
        {SIGTERM, exit_terminated, "left as it was"},
    };
    for (const row& r : rows) {
        const std::string dir = scratchdir("hungtrailer"), out = dir + "/out";
        fs::create_directories(out);
        const std::string path = out + "/take.mp4";
        std::ofstream(path) << oldtake;
        std::string env = encoder(dir, "$FFMPEG \"$@\"; touch \"$DIR/trailer\"; exec sleep 600");
        int pid = starttake(path, dir, env);
        ASSERT_TRUE(appears(dir + "/trailer"));
        if (r.signal) kill(pid, r.signal);
        EXPECT_EQ(waitprogram(pid), r.code) << slurp(dir + "/err.log");
        EXPECT_NE(slurp(dir + "/err.log").find(r.said), std::string::npos)
            << slurp(dir + "/err.log");
        EXPECT_EQ(slurp(path), oldtake);
        EXPECT_EQ(entries(out), std::vector<std::string>{"take.mp4"});
        EXPECT_TRUE(encodergone(dir));
    }
}

TEST(OutputFaults, AnEncoderThatExitsZeroWithoutTheTakeDoesNotReplaceIt) {
    struct row {
        const char* what;
        std::string body;
        std::string said;
    };
    const row rows[] = {
        {"garbage", "cat >/dev/null; echo garbage > \"$OUT\"",
         "ffprobe finds no video in the file it wrote"},
        {"5 of 30 frames", "head -c 46080 | $FFMPEG \"$@\"; cat >/dev/null",
         "ffprobe finds 5 frames in the file it wrote, not 30"},
    };
    for (const row& r : rows) {
        const std::string dir = scratchdir("lying"), out = dir + "/out";
        fs::create_directories(out);
        const std::string path = out + "/take.mp4";
        std::ofstream(path) << oldtake;
        int pid = starttake(path, dir, encoder(dir, r.body));
        EXPECT_EQ(waitprogram(pid), exit_failed) << r.what << slurp(dir + "/err.log");
        EXPECT_NE(slurp(dir + "/err.log").find(r.said), std::string::npos)
            << slurp(dir + "/err.log");
        EXPECT_EQ(slurp(path), oldtake) << r.what;
        EXPECT_EQ(entries(out), std::vector<std::string>{"take.mp4"}) << r.what;
    }
}

TEST(OutputFaults, ASheetThatCannotBeWrittenLeavesTheVideoAsItWas) {
    // the encoder waits for a go, so the sheet's folder can be made a file meanwhile
    const std::string dir = scratchdir("sheetfails"), out = dir + "/out";
    fs::create_directories(out);
    const std::string path = out + "/take.mp4", sheets = dir + "/sheets";
    std::ofstream(path) << oldtake;
    std::string env = encoder(dir, "while [ ! -e \"$DIR/go\" ]; do sleep 0.02; done; "
                                   "exec $FFMPEG \"$@\"");
    int pid = starttake(path, dir, env, {"--contact-sheet", sheets + "/sheet.png"});
    ASSERT_TRUE(appears(dir + "/ffmpeg.pid"));
    fs::remove_all(sheets);
    std::ofstream(sheets) << "no folder";
    std::ofstream(dir + "/go");
    EXPECT_EQ(waitprogram(pid), exit_failed) << slurp(dir + "/err.log");
    EXPECT_NE(slurp(dir + "/err.log").find("contact sheet: cannot make the folder"),
              std::string::npos)
        << slurp(dir + "/err.log");
    EXPECT_EQ(slurp(path), oldtake);
    EXPECT_EQ(entries(out), std::vector<std::string>{"take.mp4"});
}

TEST(OutputFaults, EncoderArgsThatWouldWriteOtherFilesAreRefused) {
    // run in a folder of their own, where ffmpeg would leave a report or a pass log
    struct row {
        std::string args, word;
    };
    const row rows[] = {
        {"-f mp4 second.mp4", "second.mp4"},
        {"-an second.mp4", "second.mp4"},
        {"-", "-"},
        {"-report", "-report"},
        {"-attach font.ttf", "-attach"},
        {"-pass 1", "-pass"},
        {"-passlogfile pass", "-passlogfile"},
        {"-vstats", "-vstats"},
        {"-vstats_file stats.txt", "-vstats_file"},
        {"-dump_attachment:t:0 out.ttf", "-dump_attachment:t:0"},
        {"-i other.mp4", "-i"},
        {"-y", "-y"},
        {"-/vf filter.txt", "-/vf"},
        {"-metadata", "-metadata"},
    };
    for (const row& r : rows) {
        const std::string dir = scratchdir("encoderargs");
        ran_t ran = runfxhost({"render", "--size", "64x36", "--frames", "3", "--quiet", "--jobs",
                               "1", "-o", "take.mp4", "--encoder-args=" + r.args},
                              dir);
        EXPECT_EQ(ran.code, exit_badinput) << r.args << "\n" << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_NE(ran.err.find("--encoder-args: " + r.word + " "), std::string::npos) << ran.err;
        EXPECT_EQ(entries(dir), std::vector<std::string>{}) << r.args;
    }
}

TEST(OutputFaults, ASecondRenderIntoAFolderBeingWrittenIsRefused) {
    const std::string dir = scratchdir("twotakes"), frames = dir + "/frames";
    int first = startfxhost({"render", "--size", "64x36", "--frames", "100000", "--quiet", "--jobs",
                             "1", "-o", frames + "/"},
                            dir + "/out.log", dir + "/err.log");
    ASSERT_TRUE(appears(frames + "/frame_00000.png"));
    ran_t second = runfxhost({"render", "--size", "32x18", "--frames", "3", "--quiet", "--jobs",
                              "1", "--overwrite", "-o", frames + "/"});
    kill(first, SIGINT);
    EXPECT_EQ(waitprogram(first), exit_interrupted) << slurp(dir + "/err.log");
    EXPECT_EQ(second.code, exit_badinput) << second.err;
    EXPECT_NE(second.err.find("being written by another run"), std::string::npos) << second.err;
    // every frame the first run says it wrote, of its size, and nothing of the second's
    const std::string err = slurp(dir + "/err.log"), said = "interrupted; " + frames + "/ holds ";
    size_t at = err.find(said);
    ASSERT_NE(at, std::string::npos) << err;
    const long held = std::stol(err.substr(at + said.size()));
    EXPECT_EQ(filebytes(frames).size(), size_t(held));
    const std::string probed =
        runprogram({"ffprobe", "-v", "error", "-show_entries", "stream=width", "-of", "csv=p=0",
                    frames + "/frame_00000.png"})
            .out;
    EXPECT_EQ(probed, "64\n");
}

TEST(OutputFaults, OverwriteKeepsTheOldTakeUntilTheNewOneHasAFrame) {
    // stopped while it fast-forwards to --start: the old frames stay, byte for byte
    const std::string dir = scratchdir("overwritestop"), frames = dir + "/frames";
    ran_t old = runfxhost({"render", "--size", "64x36", "--frames", "5", "--quiet", "--jobs", "1",
                           "-o", frames + "/"});
    ASSERT_EQ(old.code, 0) << old.err;
    const std::vector<std::string> before = filebytes(frames);
    int pid = startfxhost({"render", "--size", "64x36", "--frames", "5", "--start", "120", "--jobs",
                           "1", "--overwrite", "-o", frames + "/"},
                          dir + "/out.log", dir + "/err.log");
    for (double waited = 0; waited < patience; waited += 0.02) {
        if (slurp(dir + "/err.log").find("fast-forwarding") != std::string::npos) break;
        usleep(20000);
    }
    kill(pid, SIGINT);
    EXPECT_EQ(waitprogram(pid), exit_interrupted) << slurp(dir + "/err.log");
    EXPECT_NE(slurp(dir + "/err.log").find("left as it was"), std::string::npos)
        << slurp(dir + "/err.log");
    EXPECT_EQ(before.size(), 5u);
    EXPECT_TRUE(filebytes(frames) == before) << "the old frames, byte for byte";
}

TEST(OutputFaults, AReplacedTargetKeepsItsPermissions) {
    struct row {
        const char* what;
        std::string target;            // the file replaced, under the run's folder
        std::vector<std::string> args; // the run's, the folder appended to the paths
    };
    const row rows[] = {
        {"video", "take.mp4", {"-o", "take.mp4"}},
        {"PNG frame", "frames/frame_00000.png", {"-o", "frames/", "--overwrite"}},
        {"contact sheet", "sheet.png", {"-o", "null", "--contact-sheet", "sheet.png"}},
    };
    for (const row& r : rows) {
        const std::string dir = scratchdir("keepmode");
        fs::create_directories(fs::path(dir + "/" + r.target).parent_path());
        std::ofstream(dir + "/" + r.target) << oldtake;
        chmod((dir + "/" + r.target).c_str(), 0600);
        std::vector<std::string> args = {"render", "--size",  "64x36",  "--frames",
                                         "3",      "--quiet", "--jobs", "1"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        ran_t ran = runfxhost(args, dir);
        ASSERT_EQ(ran.code, 0) << r.what << "\n" << ran.err;
        EXPECT_NE(slurp(dir + "/" + r.target), oldtake) << r.what;
        struct stat st {};
        ASSERT_EQ(stat((dir + "/" + r.target).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << r.what;
    }
}
