// fxhost when something it needs is broken: the logo image, a shader, the GL context.
#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// Relative to the folder given by --data. The same text is where the test puts its corrupt file
// and what the message must contain.
constexpr const char* logofile = "data/logo_dis.png";
constexpr const char* tried = "tried EGL on the surfaceless Mesa platform";

// Counts newline characters, so text after the last newline adds nothing. A count of 1 means one
// terminated line.
size_t lines(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

} // namespace

TEST(FxhostFaults, MissingOrCorruptLogoIsOneLineAndFramesStillRender) {
    const int frames = 3;
    const ivec2 size(32, 18);
    // This header is 13 bytes and the pixels are 32 * 18 * 3 = 1728, so a frame is 1741 bytes and
    // three come to 5223. A dropped or cut frame changes that total.
    std::string header = "P6\n32 18\n255\n";
    for (bool corrupt : {false, true}) {
        std::string dir = scratchdir(corrupt ? "corruptlogo" : "nologo");
        if (corrupt) {
            std::filesystem::create_directories(dir + "/data");
            // The PNG signature is whole, so a check of the first eight bytes passes and the
            // failure has to come from decoding what follows.
            std::ofstream(dir + "/" + logofile) << "\x89PNG\r\n\x1a\n but no image follows";
        }
        // showdis=1 turns on the overlay that draws the logo, so the frames are rendered with the
        // broken image in use. Frames go to stdout and messages to stderr, which keeps the two
        // countable apart.
        ran_t ran = runfxhost({"render", "--frames", std::to_string(frames), "--size", "32x18",
                               "--set", "showdis=1", "--quiet", "-o", "-", "--data", dir});
        EXPECT_EQ(ran.code, 0) << ran.err;
        EXPECT_NE(ran.err.find(logofile), std::string::npos) << ran.err;
        EXPECT_EQ(lines(ran.err), 1u) << ran.err;
        EXPECT_EQ(ran.out.size(), frames * (header.size() + size.x * size.y * 3u))
            << "every frame written";
    }
}

TEST(FxhostFaults, ShaderThatFailsToCompileStopsBeforeAnyFrame) {
    ran_t ran = runfxhost(
        {"render", "--frames", "3", "--size", "32x18", "--module", BADSHADER_MODULE, "-o", "-"});
    EXPECT_EQ(ran.code, exit_failed) << ran.err;
    EXPECT_NE(ran.err.find("fxhost: fragment stage failed to compile:\n"), std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("undeclared"), std::string::npos) << "GL's log names it: " << ran.err;
    EXPECT_NE(ran.err.find("no frames written"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "") << "no frame written";
}

// Each row breaks context creation at a different stage through one environment variable. The
// message must name that stage and also what was tried.
TEST(FxhostFaults, NoContextSaysWhatWasTriedAndExitsThree) {
    std::string empty = scratchdir("nodrivers");
    struct row {
        std::string env;
        std::string message;
    };
    // The first row makes Mesa report a version too low for the context asked for. The second
    // points the driver search at an empty folder, and the third names a vendor file that does not
    // exist, so EGL finds no vendor.
    const row rows[] = {
        {"MESA_GL_VERSION_OVERRIDE=4.1", "no such context"},
        {"LIBGL_DRIVERS_PATH=" + empty, "eglInitialize failed"},
        {"__EGL_VENDOR_LIBRARY_FILENAMES=" + empty + "/none.json", "no surfaceless platform"},
    };
    for (const row& r : rows) {
        ran_t ran = runfxhost({"render", "--frames", "1", "--quiet", "-o", "null"}, "", {r.env});
        EXPECT_EQ(ran.code, exit_nocontext) << r.env << "\n" << ran.err;
        EXPECT_NE(ran.err.find(r.message), std::string::npos) << r.env << "\n" << ran.err;
        EXPECT_NE(ran.err.find(tried), std::string::npos) << r.env << "\n" << ran.err;
    }
}

TEST(FxhostFaults, AFailedRunLeavesTheVideoThatWasThere) {
    std::string dir = scratchdir("keepvideo");
    std::string video = dir + "/good.mp4";
    // The extra options go after the common ones, and each run writes to the same video path. That
    // shared path is what puts the good file at risk.
    auto render = [&](const std::vector<std::string>& more) {
        std::vector<std::string> args = {"render",  "--frames", "6", "--size", "64x36",
                                         "--quiet", "--jobs",   "1", "-o",     video};
        args.insert(args.end(), more.begin(), more.end());
        return runfxhost(args);
    };
    // Asserted, because the later comparisons mean nothing without a good video to start from.
    ASSERT_EQ(render({}).code, 0);
    std::string good = slurp(video);
    ASSERT_FALSE(good.empty());
    struct row {
        std::vector<std::string> args;
        int code;
    };
    // The runs fail at different points: loading a module, compiling its shader, and checking the
    // contact sheet's path, which is either the video itself or a folder.
    const row rows[] = {
        {{"--module", dir + "/no-such-module.so"}, exit_badinput},
        {{"--module", NOENTRY_MODULE}, exit_badinput},
        {{"--module", BADSHADER_MODULE}, exit_failed},
        {{"--contact-sheet", video}, exit_badinput},
        {{"--contact-sheet", dir}, exit_badinput},
    };
    for (const row& r : rows) {
        ran_t ran = render(r.args);
        EXPECT_EQ(ran.code, r.code) << r.args.back() << "\n" << ran.err;
        EXPECT_EQ(slurp(video), good) << r.args.back() << ": the video that was there stays";
    }
    // nothing of the runs is left beside it, and a run that ends well replaces it
    ASSERT_EQ(render({"--seed", "2"}).code, 0);
    // Another seed gives other pixels. Equal bytes would mean the successful run had not replaced
    // the file.
    EXPECT_NE(slurp(video), good);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // The whole listing is compared, so a leftover temporary file or sheet fails the test. With
    // one name expected, the iterator's unspecified order does not matter.
    EXPECT_EQ(names, std::vector<std::string>{"good.mp4"});
}

// A path in a message is printed escaped, whole, on the message's one line, whichever option
// named it and whatever became of it: no byte of it can drive the terminal or forge a line.
TEST(FxhostFaults, PathsInMessagesAreEscaped) {
    const std::string dir = scratchdir("hostilepaths");
    // Holds an escape sequence that clears a terminal, then a newline and text that looks like a
    // message of fxhost.
    const std::string hostile = "a\x1b[2J\nfxhost: b";
    const std::string named = dir + "/" + hostile;
    // The folder itself exists, so rows that use it as it stands can succeed, while the same name
    // with .txt, .png, .wav or .so added is a missing file.
    std::filesystem::create_directories(named);
    // No folder can be made below a regular file, so output paths under it must fail.
    std::ofstream(dir + "/blocker") << "a file where a folder would be";
    const std::string blocked = dir + "/blocker/" + hostile;
    struct row {
        std::vector<std::string> args;
        int code;
    };
    const std::vector<std::string> quick = {"--frames", "2", "--size", "32x18"};
    const row rows[] = {
        {{"-o", blocked + ".mp4"}, exit_badinput},
        {{"-o", named + "/take.mp4"}, 0},
        {{"-o", named + "/"}, 0},
        {{"-o", "null", "--params", named + ".txt"}, exit_badinput},
        {{"-o", "null", "--backdrop", named + ".png"}, exit_badinput},
        {{"-o", named + "/take.mp4", "--audio", named + ".wav"}, exit_badinput},
        {{"-o", "null", "--audio", named + ".wav"}, 0}, // said to be ignored
        {{"-o", "null", "--contact-sheet", blocked + ".png"}, exit_badinput},
        {{"-o", "null", "--states", named}, 0},
        {{"-o", "null", "--shaders", named}, 0},
        {{"-o", "null", "--module", named + ".so"}, exit_badinput},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), quick.begin(), quick.end());
        args.insert(args.end(), r.args.begin(), r.args.end());
        ran_t ran = runfxhost(args);
        // The last two arguments are the option and its path, for example --params and the .txt
        // name. The path is quoted so that the test's own output stays on one line.
        const std::string what = r.args[r.args.size() - 2] + " " + quote(r.args.back());
        EXPECT_EQ(ran.code, r.code) << what << ": " << ran.err;
        EXPECT_EQ(ran.err.find('\x1b'), std::string::npos) << what << ": " << quote(ran.err);
        // The newline put in front lets one search also find a forged line at the very start of
        // stderr, where no newline precedes it.
        const bool forged = ("\n" + ran.err).find("\nfxhost: b") != std::string::npos;
        EXPECT_FALSE(forged) << what << ": a line begun by the path: " << quote(ran.err);
    }
}
