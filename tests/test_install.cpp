// fxhost installed into a prefix (cmake --install) and run from elsewhere: it finds its module
// and the module's data beside its bin/, as the build tree's fxhost finds them in the build.
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

// A take where the logo overlay stands over part of the frame.
const std::vector<std::string> logotake = {"render", "-o", "-", "--frames", "2", "--start", "2",
                                           "--size", "160x90", "--set", "showdis=1", "--quiet"};

// The build installed into a fresh prefix `name` with these options of cmake --install; its path.
std::string installinto(const std::string& name, const std::vector<std::string>& options) {
    std::string p = scratchdir(name);
    std::vector<std::string> command = {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", p};
    command.insert(command.end(), options.begin(), options.end());
    ran_t ran = runprogram(command);
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    return p;
}

// The build installed once per test process; its prefix.
const std::string& installed() {
    static const std::string prefix = installinto("prefix", {});
    return prefix;
}

std::vector<std::string> with(std::vector<std::string> args,
                              const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The program `fxhost` with `args`, run in `dir`.
ran_t runin(const std::string& fxhost, const std::vector<std::string>& args,
            const std::string& dir) {
    return runprogram(with({fxhost}, args), dir);
}

} // namespace

TEST(Install, LaysOutProgramModuleDataAndDocs) {
    for (const char* file : {"bin/fxhost", "lib/fxhost/libparticle.so",
                             "share/fxhost/data/logo_dis.png", "share/doc/fxhost/README.md",
                             "share/doc/fxhost/copyright", "share/doc/fxhost/changelog.gz",
                             "share/man/man1/fxhost.1.gz", "share/lintian/overrides/fxhost"})
        EXPECT_TRUE(fs::is_regular_file(installed() + "/" + file)) << file;
}

// Installed with --strip, as the Debian package is, the program and the module lose their debug
// information but keep the symbol tables through which the op dump names the module's and the
// host's functions and objects.
TEST(Install, StripKeepsTheSymbolTablesTheOpDumpNamesFrom) {
    std::string prefix = installinto("stripped", {"--strip"});
    for (const char* file : {"bin/fxhost", "lib/fxhost/libparticle.so"}) {
        ran_t sections = runprogram({"readelf", "-S", "-W", prefix + "/" + file});
        ASSERT_EQ(sections.code, 0) << file << ": " << sections.err;
        EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << file;
        EXPECT_NE(sections.out.find(".symtab"), std::string::npos) << file;
    }
    const std::vector<std::string> dump = {"render", "-o", "null", "--frames", "2", "--size",
                                           "64x36", "--jobs", "1", "--quiet", "--dump-ops", "1"};
    ran_t reference = runfxhost(dump);
    ran_t ran = runin(prefix + "/bin/fxhost", dump, "/");
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(reference.out.find("op_func drawforcelines()"), std::string::npos) << reference.out;
    EXPECT_EQ(ran.out, reference.out);
}

// Every way of running the logo take draws what the build tree's fxhost draws from the source
// folder, where the module's "data/logo_dis.png" has always resolved.
TEST(Install, DrawsTheLogoFromAnyWorkingFolder) {
    ran_t reference = runfxhost(with(logotake, {"--jobs", "1"}));
    ASSERT_EQ(reference.code, 0) << reference.err;
    std::string data = scratchdir("data");
    fs::copy(std::string(SOURCE_DIR) + "/data", data + "/data");
    std::string bin = installed() + "/bin/fxhost";
    struct row {
        const char* what;
        std::string fxhost;
        std::vector<std::string> args;
    };
    const row rows[] = {
        {"installed, from /", bin, {"--jobs", "1"}},
        {"installed, two workers, from /", bin, {"--jobs", "2"}},
        {"installed, --data a copy of the data", bin, {"--jobs", "1", "--data", data}},
        {"build tree, from /", FXHOST, {"--jobs", "1"}},
    };
    for (const row& r : rows) {
        ran_t ran = runin(r.fxhost, with(logotake, r.args), "/");
        EXPECT_EQ(ran.code, 0) << r.what << ": " << ran.err;
        EXPECT_EQ(ran.err.find("cannot load image"), std::string::npos) << r.what << ": " << ran.err;
        EXPECT_TRUE(ran.out == reference.out) << r.what << ": the picture differs";
    }
}

// With --data naming a folder without the logo, the module's load fails as it always did: one
// line, a black logo, so a different picture.
TEST(Install, DataFolderWithoutTheLogoDrawsItBlack) {
    ran_t reference = runin(installed() + "/bin/fxhost", with(logotake, {"--jobs", "1"}), "/");
    ran_t ran = runin(installed() + "/bin/fxhost",
                      with(logotake, {"--jobs", "1", "--data", scratchdir("empty")}), "/");
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.err.find("cannot load image data/logo_dis.png"), std::string::npos) << ran.err;
    EXPECT_FALSE(ran.out == reference.out);
}

// `first` runs in the data root, but the paths the user gave are still read and written from
// the working folder: a relative timeline and a relative output folder.
TEST(Install, RelativePathsKeepTheirMeaning) {
    std::string dir = scratchdir("work");
    {
        std::ofstream timeline(dir + "/logo.txt");
        timeline << "0 showdis 1\n";
    }
    ran_t ran = runin(installed() + "/bin/fxhost",
                      {"render", "--params", "logo.txt", "-o", "frames/", "--frames", "1",
                       "--size", "64x36", "--jobs", "1", "--quiet"},
                      dir);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_TRUE(fs::is_regular_file(dir + "/frames/frame_00000.png"));
    EXPECT_FALSE(fs::exists(installed() + "/share/fxhost/frames"));
}

TEST(Install, VersionNamesTheProjectVersion) {
    for (const std::string& fxhost : {installed() + "/bin/fxhost", std::string(FXHOST)}) {
        ran_t ran = runin(fxhost, {"--version"}, "/");
        EXPECT_EQ(ran.code, 0) << fxhost;
        EXPECT_TRUE(std::regex_match(ran.out,
                                     std::regex("fxhost " PROJECT_VERSION "( \\([^ )]+\\))?\n")))
            << fxhost << ": " << ran.out;
    }
}
