// fxhost render against an encoder that is slow, hangs or lies, an ffprobe that miscounts the
// take, signals while the output is finished, and outputs that other runs or options would
// spoil: the target is never lost, nor replaced by a file that is not the take.
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr double patience = 120; // seconds a condition may take on a loaded machine

// A shell script `dir`/bin/NAME doing `body`; the PATH that finds it first.
std::string standin(const std::string& dir, const std::string& name, const std::string& body) {
    fs::create_directories(dir + "/bin");
    const std::string script = dir + "/bin/" + name;
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return "PATH=" + dir + "/bin:/usr/bin:/bin";
}

// A stand-in ffmpeg in `dir`/bin, first on PATH: the real one answers "-h encoder=", `body` does
// the rest, with the real program as $FFMPEG, the file it is to write as $OUT and `dir` as $DIR.
// Its process id goes to `dir`/ffmpeg.pid. Returns the PATH for fxhost.
std::string encoder(const std::string& dir, const std::string& body) {
    return standin(dir, "ffmpeg",
                   "[ \"$2\" = -h ] && exec /usr/bin/ffmpeg \"$@\"\n"
                   "FFMPEG=/usr/bin/ffmpeg DIR='" +
                       dir +
                       "'\n"
                       "for OUT; do :; done; OUT=${OUT#file:}\n"
                       "echo $$ > \"$DIR/ffmpeg.pid\"\n" +
                       body);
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

// Waits for a program started by startfxhost, at most `patience` seconds: its code as
// waitprogram gives it, or -1 when it had not ended, after which it and the stand-in encoder of
// `dir` are killed.
int waitbounded(int pid, const std::string& dir) {
    int status = 0;
    for (double waited = 0; waited < patience; waited += 0.02) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(20000);
    }
    kill(pid, SIGKILL);
    kill(std::atoi(slurp(dir + "/ffmpeg.pid").c_str()), SIGKILL);
    waitprogram(pid);
    return -1;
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

// The small take into a target that holds oldtake, made in `dir` with the stand-ins of `env`:
// the run fails in one line, "ffmpeg failed (`said`) writing PATH", and the target stays as it
// was, with nothing left beside it.
void expectkept(const std::string& dir, const std::string& env, const std::string& said,
                const char* what) {
    const std::string out = dir + "/out", path = out + "/take.mp4";
    fs::create_directories(out);
    std::ofstream(path) << oldtake;
    int pid = starttake(path, dir, env);
    EXPECT_EQ(waitprogram(pid), exit_failed) << what << slurp(dir + "/err.log");
    EXPECT_EQ(slurp(dir + "/err.log"),
              "fxhost: ffmpeg failed (" + said + ") writing " + path + "\n")
        << what;
    EXPECT_EQ(slurp(path), oldtake) << what;
    EXPECT_EQ(entries(out), std::vector<std::string>{"take.mp4"}) << what;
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

TEST(OutputFaults, AnEncoderThatShowsNoWorkIsKilledAndTheTargetKept) {
    // hung on its trailer, or stopped mid-take (it takes five frames and stops itself: the
    // frames after them fill the pipe). Without a stop, the run fails after the bounded wait,
    // saying so in one line; with one, it ends as a stop with a stuck output does
    const std::string trailer = "$FFMPEG \"$@\"; touch \"$DIR/ready\"; exec sleep 600",
                      midtake = "head -c 46080 >/dev/null; touch \"$DIR/ready\"; kill -STOP $$; "
                                "exec $FFMPEG \"$@\"";
    struct row {
        const std::string& body;
        int signal; // 0: none
        int code;
        std::string said;
    };
    const row rows[] = {
        {trailer, 0, exit_failed, "showed no work for 5 s after the last frame and was killed"},
        {trailer, SIGTERM, exit_terminated, "left as it was"},
        {midtake, 0, exit_failed,
         "showed no work for 5 s while a frame waited and was killed at frame "},
        {midtake, SIGTERM, exit_terminated, "left as it was"},
    };
    for (const row& r : rows) {
        const std::string dir = scratchdir("hungencoder"), out = dir + "/out";
        fs::create_directories(out);
        const std::string path = out + "/take.mp4";
        std::ofstream(path) << oldtake;
        int pid = starttake(path, dir, encoder(dir, r.body));
        ASSERT_TRUE(appears(dir + "/ready"));
        if (r.signal) kill(pid, r.signal);
        EXPECT_EQ(waitbounded(pid, dir), r.code) << slurp(dir + "/err.log");
        const std::string err = slurp(dir + "/err.log");
        EXPECT_NE(err.find(r.said), std::string::npos) << err;
        if (!r.signal) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        EXPECT_EQ(slurp(path), oldtake);
        EXPECT_EQ(entries(out), std::vector<std::string>{"take.mp4"});
        EXPECT_TRUE(encodergone(dir));
    }
}

TEST(OutputFaults, ABusyEncoderThatTakesNoFrameForLongIsNotKilled) {
    // the stand-in works for longer than the bound before it reads a frame, the pipe full
    // meanwhile: its processor time grows, and it is let be
    const std::string dir = scratchdir("busyencoder"), out = dir + "/out";
    fs::create_directories(out);
    const std::string path = out + "/take.mp4";
    std::string env = encoder(dir, "end=$(($(date +%s) + 8)); "
                                   "while [ \"$(date +%s)\" -lt $end ]; do :; done; "
                                   "exec $FFMPEG \"$@\"");
    int pid = starttake(path, dir, env);
    EXPECT_EQ(waitbounded(pid, dir), 0) << slurp(dir + "/err.log");
    EXPECT_EQ(videoframes(path), "30");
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
        const std::string dir = scratchdir("lying");
        expectkept(dir, encoder(dir, r.body), r.said, r.what);
    }
}

TEST(OutputFaults, AnFfprobeThatCountsOtherFramesThanTheTakeKeepsTheTarget) {
    // the real ffmpeg writes the take's 30 frames, and the count that checks them is another's:
    // more, fewer, none, or one from an ffprobe that failed
    struct row {
        const char* what;
        std::string body; // of the stand-in ffprobe
        std::string said;
    };
    const row rows[] = {
        {"one more", "echo 31", "ffprobe finds 31 frames in the file it wrote, not 30"},
        {"ten times more", "echo 300", "ffprobe finds 300 frames in the file it wrote, not 30"},
        {"one fewer", "echo 29", "ffprobe finds 29 frames in the file it wrote, not 30"},
        {"none", "true", "ffprobe finds no video in the file it wrote"},
        {"the count, and a failure", "echo 30; exit 1",
         "ffprobe failed on the file it wrote (exit status 1)"},
    };
    for (const row& r : rows) {
        const std::string dir = scratchdir("lyingprobe");
        expectkept(dir, standin(dir, "ffprobe", r.body), r.said, r.what);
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

TEST(OutputFaults, EncoderArgsOutsideWhatIsTakenAreRefused) {
    // run in a folder of their own, beside files an option's value could name, where ffmpeg
    // would leave a report, a pass log or statistics; a refusal lists what is taken: the
    // options, the keys of -x264-params, or what a plain value holds
    const std::string options = "takes -b:v, -maxrate, ", keys = "takes keyint, min-keyint, ",
                      values = "(letters, digits and . , + - _)";
    struct row {
        std::string args, said; // said after "--encoder-args: "
        const std::string& lists;
    };
    const row rows[] = {
        {"-g 5 second.mp4", "second.mp4 is not taken", options},
        {"-f mp4", "-f is not taken", options},
        {"-an", "-an is not taken", options},
        {"-", "- is not taken", options},
        {"-report", "-report is not taken", options},
        {"-attach font.ttf", "-attach is not taken", options},
        {"-pass 1", "-pass is not taken", options},
        {"-passlogfile pass", "-passlogfile is not taken", options},
        {"-vstats", "-vstats is not taken", options},
        {"-vstats_file stats.txt", "-vstats_file is not taken", options},
        {"-dump_attachment:t:0 out.ttf", "-dump_attachment:t:0 is not taken", options},
        {"-i other.mp4", "-i is not taken", options},
        {"-y", "-y is not taken", options},
        {"-/vf filter.txt", "-/vf is not taken", options},
        {"-metadata title=x", "-metadata is not taken", options},
        {"-b:v:0 1M", "-b:v:0 is not taken", options},
        {"-x264opts stats=victim.txt", "-x264opts is not taken", options},
        {"-vf metadata=mode=print:file=victim2.txt", "-vf is not taken", options},
        {"-x264-params pass=1:stats=victim.txt", "-x264-params pass is not taken", keys},
        {"-x264-params keyint=5:stats=victim.txt", "-x264-params stats is not taken", keys},
        {"-x264-params keyint=5:no-stats=victim.txt", "-x264-params no-stats is not taken", keys},
        {"-x264-params keyint=5\\:stats=victim.txt", "-x264-params keyint takes a plain value",
         values},
        {"-x264-params keyint", "-x264-params keyint takes a plain value", values},
        {"-x264-params keyint=5::ref=2", "-x264-params \"\" is not taken", keys},
        {"-x265-params keyint=5", "-x265-params is for libx265", options},
        {"-preset slow:stats=victim.txt", "-preset takes a plain value", values},
        {"-tune $(touch${IFS}victim.txt)", "-tune takes a plain value", values},
        {"-crf -tune film", "-crf takes a plain value", values},
        {"-g 5 -crf", "-crf takes a value, and none follows", options},
    };
    const std::string victim = "a file of the user's", victim2 = "another file of the user's";
    for (const row& r : rows) {
        const std::string dir = scratchdir("encoderargs");
        std::ofstream(dir + "/victim.txt") << victim;
        std::ofstream(dir + "/victim2.txt") << victim2;
        ran_t ran = runfxhost({"render", "--size", "64x36", "--frames", "3", "--quiet", "--jobs",
                               "1", "-o", "take.mp4", "--encoder-args=" + r.args},
                              dir);
        EXPECT_EQ(ran.code, exit_badinput) << r.args << "\n" << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_EQ(ran.err.find("fxhost: --encoder-args: " + r.said), 0u) << ran.err;
        EXPECT_NE(ran.err.find(r.lists), std::string::npos) << ran.err;
        EXPECT_EQ(entries(dir), (std::vector<std::string>{"victim.txt", "victim2.txt"})) << r.args;
        EXPECT_EQ(slurp(dir + "/victim.txt"), victim) << r.args;
        EXPECT_EQ(slurp(dir + "/victim2.txt"), victim2) << r.args;
    }
}

TEST(OutputFaults, EncoderArgsThatAreTakenStillRender) {
    struct row {
        std::string codec, args;
    };
    const row rows[] = {
        {"h264", "-b:v 200k -maxrate 300k -minrate 100k -bufsize 600k"},
        {"h264", "-crf 30 -preset veryfast -tune animation"},
        {"h264", "-qp 20 -profile:v high -level 4.1"},
        {"h264", "-q:v 5"},
        {"h264", "-g 10 -keyint_min 5 -bf 2 -refs 2"},
        {"h264", "-x264-params keyint=10:bframes=2:ref=2:deblock=-1,-1"},
        {"hevc", "-x265-params keyint=10:bframes=2 -crf 30"},
    };
    for (const row& r : rows) {
        const std::string dir = scratchdir("takenargs");
        ran_t ran =
            runfxhost({"render", "--size", "64x36", "--frames", "3", "--quiet", "--jobs", "1", "-o",
                       "take.mp4", "--codec", r.codec, "--encoder-args=" + r.args},
                      dir);
        EXPECT_EQ(ran.code, 0) << r.args << "\n" << ran.err;
        EXPECT_EQ(ran.err, "") << r.args;
        EXPECT_EQ(videoframes(dir + "/take.mp4"), "3") << r.args;
        EXPECT_EQ(entries(dir), std::vector<std::string>{"take.mp4"}) << r.args;
    }
}

TEST(OutputFaults, FfmpegRunsInAFolderOfItsOwnRemovedAfter) {
    // a relative output and soundtrack still reach it
    const std::string dir = scratchdir("ffmpegfolder"), work = dir + "/work";
    fs::create_directories(work);
    ASSERT_EQ(runprogram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=1", work + "/music.flac"})
                  .code,
              0);
    std::string env = encoder(dir, "pwd > \"$DIR/cwd\"; exec $FFMPEG \"$@\"");
    int pid = startfxhost({"render", "--size", "64x36", "--frames", "30", "--quiet", "--jobs", "1",
                           "-o", "take.mp4", "--audio", "music.flac"},
                          dir + "/out.log", dir + "/err.log", work, {env});
    EXPECT_EQ(waitbounded(pid, dir), 0) << slurp(dir + "/err.log");
    EXPECT_EQ(videoframes(work + "/take.mp4"), "30");
    EXPECT_EQ(entries(work), (std::vector<std::string>{"music.flac", "take.mp4"}));
    const std::string cwd = slurp(dir + "/cwd").substr(0, slurp(dir + "/cwd").find('\n'));
    ASSERT_FALSE(cwd.empty());
    EXPECT_NE(fs::path(cwd).filename().string().find("fxhost-ffmpeg-"), std::string::npos) << cwd;
    EXPECT_FALSE(fs::exists(cwd)) << cwd;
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
