// Shader sources taken from a folder of .glsl files: which source takes which file, GL's log as
// lines naming the file, programs rebuilt in place when a file is saved, and render --shaders.
#include "tests/tests.h"

#include "shaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

constexpr double settlewait = 30; // seconds at most for a saved file to be taken

// A fragment stage that outputs the uniform `name`, so that the program has it.
std::string fragment(const std::string& name) {
    return "uniform float " + name +
           ";\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(" + name + "); }\n";
}

void writefile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file of `size` zero bytes that takes no room on the disk.
void sparsefile(const std::string& path, uintmax_t size) {
    writefile(path, "");
    std::filesystem::resize_file(path, size);
}

// `text` with `from` replaced by `to` once; the test fails when `from` is not there.
std::string edited(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Polls the folder until a saved file is taken: true once shaderfiles_poll rebuilt a program or
// failed to.
bool polled() {
    for (double until = now() + settlewait; now() < until; usleep(10000))
        if (shaderfiles_poll()) return true;
    return false;
}

class ShaderFiles : public GLTest {
  protected:
    void TearDown() override {
        shaderfiles_close();
        GLTest::TearDown();
    }
};

// The folder `dir` opened, with `files` (name, text) written into it first.
void openfolder(const std::string& dir,
                const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, text] : files)
        writefile(dir + "/" + name, text);
    std::string error;
    ASSERT_TRUE(shaderfiles_open(dir, error)) << error;
}

} // namespace

TEST(ShaderFileLog, EachLineNamesTheFileAndItsLine) {
    const std::string path = "render/forceline.geom.glsl";
    struct row {
        const char* log;
        const char* said;
    };
    const row rows[] = {
        {"0:22(5): error: syntax error, unexpected IDENTIFIER",
         "render/forceline.geom.glsl:22: syntax error, unexpected IDENTIFIER"},
        {"0:3(27): error: `x' undeclared\n0:3(9): error: cannot construct `vec4'\n",
         "render/forceline.geom.glsl:3: `x' undeclared\n"
         "render/forceline.geom.glsl:3: cannot construct `vec4'"},
        {"0:7(12): warning: `v' used uninitialized",
         "render/forceline.geom.glsl:7: warning: `v' used uninitialized"},
        {"error: linking failed", "render/forceline.geom.glsl: error: linking failed"},
        {"0:x(3): error: not a line number",
         "render/forceline.geom.glsl: 0:x(3): error: not a line number"},
        {"0:12: error: no column", "render/forceline.geom.glsl: 0:12: error: no column"},
        {"0:4(1): error: \x1b[2J", "render/forceline.geom.glsl:4: \\x1b[2J"},
        {"", ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(shader_filelog(r.log, path), r.said) << r.log;
}

TEST_F(ShaderFiles, ASourceIsTakenFromTheFileItIsOrIsNamedFor) {
    const std::string a = fragment("u_a");
    // an edited copy of the module's particle fragment stage, which the module names for it
    const std::string particle =
        "uniform float u_edited;\n" + edited(particle_frag_glsl, "FragColor = vec4(c, alpha);",
                                             "FragColor = vec4(c, alpha) * u_edited;");
    const std::string longer = a + "\n", copy = particle_frag_glsl;
    struct row {
        const char* vertex;
        const char* fragment;
        const char* said; // the report, after the folder
        const char* uniform;
        bool has; // whether the program has `uniform`
    };
    const row rows[] = {
        {nullptr, a.c_str(),
         "took a.frag.glsl from the folder; no source of the module is "
         "particle.frag.glsl",
         "u_a", true},
        {nullptr, longer.c_str(),
         "took nothing from the folder; no source of the module is "
         "a.frag.glsl, particle.frag.glsl",
         "u_a", true},
        {particle_vert_glsl, particle_frag_glsl,
         "took particle.frag.glsl from the folder; no source of the module is a.frag.glsl",
         "u_edited", true},
        // the same text at a place the module gives no name
        {particle_vert_glsl, copy.c_str(),
         "took nothing from the folder; no source of the module "
         "is a.frag.glsl, particle.frag.glsl",
         "u_edited", false},
    };
    for (const row& r : rows) {
        std::string dir = scratchdir("match");
        openfolder(dir, {{"a.frag.glsl", a}, {"particle.frag.glsl", particle}});
        shader_t shader{};
        shader.createshaders(r.vertex, nullptr, r.fragment);
        ASSERT_NE(shader.program, 0u) << r.said;
        EXPECT_EQ(shaderfiles_report(), "--shaders " + dir + ": " + r.said);
        EXPECT_EQ(shader.uniform(r.uniform) >= 0, r.has) << r.said;
        shaderfiles_close();
    }
}

TEST_F(ShaderFiles, ASavedFileRebuildsItsProgramsInPlaceAndOneThatFailsKeepsThem) {
    const std::string a = fragment("u_a"), b = fragment("u_b");
    std::string dir = scratchdir("saved");
    openfolder(dir, {{"a.frag.glsl", a}, {"b.frag.glsl", b}});
    shader_t one{}, two{}, other{};
    for (shader_t* s : {&one, &two})
        s->createshaders(nullptr, nullptr, a.c_str());
    other.createshaders(nullptr, nullptr, b.c_str());
    GLuint untouched = other.program;

    // saved: both programs of a.frag.glsl take its new text, b's stays
    writefile(dir + "/a.frag.glsl", fragment("u_green"));
    ASSERT_TRUE(polled());
    for (shader_t* s : {&one, &two})
        EXPECT_GE(s->uniform("u_green"), 0);
    EXPECT_EQ(other.program, untouched);
    EXPECT_TRUE(shader_errors().empty());

    // broken on its third line: the programs that ran stay, each with the file's line said
    GLuint green = one.program;
    int failures = shader_failures;
    writefile(dir + "/a.frag.glsl", "layout(location = 0) out vec4 c;\n\nvoid main() { c = x; }\n");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(polled());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(one.program, green);
    EXPECT_GE(one.uniform("u_green"), 0);
    std::vector<std::string> errors = shader_errors();
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& e : errors)
        EXPECT_EQ(e.rfind(dir + "/a.frag.glsl:3: `x' undeclared", 0), 0u) << e;
    EXPECT_NE(err.find("fxhost: " + dir + "/a.frag.glsl:3: `x' undeclared"), std::string::npos)
        << err;
    EXPECT_NE(err.find(dir + "/a.frag.glsl: 2 programs did not build; what ran before runs on"),
              std::string::npos)
        << err;

    // made again meanwhile (the module restarted): the text that built last, the failure kept;
    // then destroyed, and forgotten
    {
        shader_t again{};
        again.createshaders(nullptr, nullptr, a.c_str());
        EXPECT_GE(again.uniform("u_green"), 0);
        EXPECT_EQ(shader_errors().size(), 3u);
        EXPECT_EQ(shader_failures, failures);
    }
    EXPECT_EQ(shader_errors().size(), 2u);

    // mended: every program of the file rebuilt, the messages gone
    writefile(dir + "/a.frag.glsl", fragment("u_mended"));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(polled());
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(dir + "/a.frag.glsl: rebuilt 2 programs"), std::string::npos) << err;
    for (shader_t* s : {&one, &two})
        EXPECT_GE(s->uniform("u_mended"), 0);
    EXPECT_TRUE(shader_errors().empty());
}

// A file saved back to a text it held before rebuilds again, each time: to its first text, to
// the text that built last after one that did not build, and to its first text after that.
TEST_F(ShaderFiles, AFileSavedBackToAnEarlierTextRebuildsAgain) {
    const std::string a = fragment("u_a"), green = fragment("u_green");
    const std::string broken = "layout(location = 0) out vec4 c;\nvoid main() { c = x; }\n";
    std::string dir = scratchdir("savedback");
    openfolder(dir, {{"a.frag.glsl", a}});
    shader_t shader{};
    shader.createshaders(nullptr, nullptr, a.c_str());
    ASSERT_GE(shader.uniform("u_a"), 0);
    struct row {
        const std::string& text;
        const char* uniform; // the program's, built from the text or kept from before
        bool builds;
    };
    const row saves[] = {
        {green, "u_green", true},   {a, "u_a", true},         {green, "u_green", true},
        {broken, "u_green", false}, {green, "u_green", true}, {a, "u_a", true},
    };
    for (size_t i = 0; i < std::size(saves); ++i) {
        const row& r = saves[i];
        SCOPED_TRACE(::testing::Message() << "save " << i);
        writefile(dir + "/a.frag.glsl", r.text);
        ::testing::internal::CaptureStderr();
        const bool taken = polled();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(taken) << "not rebuilt";
        EXPECT_NE(err.find(dir + (r.builds ? "/a.frag.glsl: rebuilt 1 program"
                                           : "/a.frag.glsl: 1 program did not build")),
                  std::string::npos)
            << err;
        EXPECT_GE(shader.uniform(r.uniform), 0);
        EXPECT_EQ(shader_errors().empty(), r.builds);
    }
}

TEST_F(ShaderFiles, AFileThatNeverBuiltFailsTheProgram) {
    std::string dir = scratchdir("never");
    std::string broken = "void main() { nope }\n";
    openfolder(dir, {{"broken.frag.glsl", broken}});
    int failures = shader_failures;
    ::testing::internal::CaptureStderr();
    shader_t shader{};
    shader.createshaders(nullptr, nullptr, broken.c_str());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shader.program, 0u);
    EXPECT_EQ(shader_failures, failures + 1);
    EXPECT_NE(err.find("fxhost: " + dir + "/broken.frag.glsl:1: syntax error"), std::string::npos)
        << err;
}

// A folder given relative to the working folder is read from there when the module makes its
// programs, whatever folder it runs in then (its `first` runs in the data root); a file that is
// gone by then is said by its path as given.
TEST_F(ShaderFiles, ARelativeFolderIsReadFromWhereItWasGiven) {
    const std::string a = fragment("u_a"), b = fragment("u_b");
    std::string dir = scratchdir("relative");
    std::filesystem::create_directory(dir + "/look");
    writefile(dir + "/look/a.frag.glsl", a);
    writefile(dir + "/look/b.frag.glsl", b);
    std::string here = std::filesystem::current_path().string(), error;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    bool opened = shaderfiles_open("look", error);
    ASSERT_EQ(chdir(here.c_str()), 0);
    ASSERT_TRUE(opened) << error;
    std::filesystem::remove(dir + "/look/b.frag.glsl");
    shader_t one{}, two{};
    ::testing::internal::CaptureStderr();
    one.createshaders(nullptr, nullptr, a.c_str());
    two.createshaders(nullptr, nullptr, b.c_str());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shaderfiles_report(),
              "--shaders look: took a.frag.glsl from the folder; no source of the module is "
              "b.frag.glsl");
    EXPECT_EQ(err, "fxhost: --shaders: look/b.frag.glsl: cannot read: No such file or "
                   "directory; no source is taken from it\n");
}

// A folder of more .glsl files, or of more bytes in them, than a shader folder holds is refused
// before any is read (sparse files: nothing is written).
TEST(ShaderFolder, AFolderPastItsBoundsIsRefused) {
    struct row {
        size_t files;
        uintmax_t size; // of each
        std::string said;
    };
    const row rows[] = {
        {shaderfolder_maxfiles + 1, 1, "more than 256 .glsl files"},
        {1, shaderfile_maxbytes + 1, "big0.glsl holds more than 1 MiB"},
        {shaderfolder_maxbytes / shaderfile_maxbytes + 1, shaderfile_maxbytes,
         "its .glsl files hold more than 16 MiB"},
    };
    for (const row& r : rows) {
        const std::string dir = scratchdir("bounds");
        for (size_t i = 0; i < r.files; ++i)
            sparsefile(dir + "/big" + std::to_string(i) + ".glsl", r.size);
        std::string error;
        EXPECT_FALSE(shaderfiles_open(dir, error)) << r.said;
        EXPECT_EQ(error, "--shaders " + quote(dir) + ": " + r.said +
                             " (a shader folder holds at most 256 .glsl files of up to 1 MiB, "
                             "16 MiB in all)");
    }
    const std::string within = scratchdir("within");
    for (size_t i = 0; i < shaderfolder_maxbytes / shaderfile_maxbytes; ++i)
        sparsefile(within + "/f" + std::to_string(i) + ".glsl", shaderfile_maxbytes);
    std::string error;
    EXPECT_TRUE(shaderfiles_open(within, error)) << error;
    shaderfiles_close();
    // as many files as a folder holds, each at the largest size, the bytes at their bound
    for (size_t i = shaderfolder_maxbytes / shaderfile_maxbytes; i < shaderfolder_maxfiles; ++i)
        sparsefile(within + "/f" + std::to_string(i) + ".glsl", 0);
    EXPECT_TRUE(shaderfiles_open(within, error)) << error;
    shaderfiles_close();
}

TEST(ShaderFolder, RenderTakesTheFilesOfTheFolder) {
    auto render = [](const std::string& folder, const char* jobs) {
        std::vector<std::string> args = {"render", "--frames", "20",      "--size", "96x54",
                                         "--jobs", jobs,       "--quiet", "-o",     "-"};
        if (!folder.empty()) args.insert(args.end(), {"--shaders", folder});
        return runfxhost(args);
    };
    ran_t plain = render("", "1");
    ASSERT_EQ(plain.code, 0) << plain.err;
    // the particles' colours turned round in a copy of that one file, which also comes broken
    const std::string source = slurp("render/particle.frag.glsl");
    const std::string last = "FragColor = vec4(c, alpha);";
    std::string line =
        std::to_string(1 + std::count(source.begin(), source.begin() + source.find(last), '\n'));
    std::string look = scratchdir("look"), broken = scratchdir("broken");
    std::string other = scratchdir("other");
    writefile(look + "/particle.frag.glsl",
              edited(source, last, "FragColor = vec4(c.bgr, alpha);"));
    writefile(broken + "/particle.frag.glsl", edited(source, last, "FragColor = vec4(x, alpha);"));
    writefile(other + "/other.glsl", "void main() {}\n");
    ran_t edit = render(look, "1");
    ASSERT_EQ(edit.code, 0) << edit.err;
    EXPECT_NE(edit.out, plain.out) << "the edited look";
    struct row {
        std::string folder;
        const char* jobs;
        int code;
        std::string said;
        const ran_t* same; // the render whose frames it gives, null for none
    };
    const row rows[] = {
        {"render/", "1", 0,
         "fxhost: --shaders render/: took copy.frag.glsl, forceline.frag.glsl, "
         "forceline.geom.glsl, forceline.vert.glsl, logo.frag.glsl, particle.frag.glsl, "
         "particle.vert.glsl from the folder\n",
         &plain},
        {look, "1", 0, "fxhost: --shaders " + look + ": took particle.frag.glsl from the folder\n",
         &edit},
        {look, "2", 0, "fxhost: --shaders " + look + ": took particle.frag.glsl from the folder\n",
         &edit},
        {other, "1", 0, "took nothing from the folder; no source of the module is other.glsl\n",
         &plain},
        {broken, "1", 1, "fxhost: " + broken + "/particle.frag.glsl:" + line + ": `x' undeclared\n",
         nullptr},
        {"README.md", "1", 2, "fxhost: --shaders \"README.md\": not a folder\n", nullptr},
    };
    for (const row& r : rows) {
        ran_t ran = render(r.folder, r.jobs);
        std::string what = r.folder + " --jobs " + r.jobs;
        EXPECT_EQ(ran.code, r.code) << what << "\n" << ran.err;
        EXPECT_NE(ran.err.find(r.said), std::string::npos) << what << "\n" << ran.err;
        EXPECT_TRUE(!r.same || ran.out == r.same->out) << what << ": other frames";
        EXPECT_TRUE(r.code != exit_badinput || ran.err == r.said) << "one line: " << ran.err;
    }
}

// A fragment stage with an array of `elements` floats, indexed by the fragment's place.
std::string hostilestage(const std::string& elements) {
    return edited(
        edited(slurp("render/particle.frag.glsl"), "void main() {",
               "float big[" + elements + "];\nvoid main() {\n" +
                   "    int at = int(gl_FragCoord.x) * 7 + int(gl_FragCoord.y) * 1031;\n" +
                   "    big[at % " + elements + "] = v_col.r;"),
        "FragColor = vec4(c, alpha);",
        "FragColor = vec4(c + big[(at * 13) % " + elements + "], alpha);");
}

// Shaders with huge arrays: llvmpipe and LLVM grow by gigabytes building them (the machine's OOM
// killer ended a render of 50 million floats after six minutes, at 24 GB), as the program links
// (50 million) or at its first draw (half a million), once the video's temporary is there. Under
// a budget of 256 MiB the render ends at it in one line, exit 1, the take that was there as it
// was and nothing left beside it; with --jobs 2 the parent says it of the worker. Bounded from
// outside too, at 2 GiB (prlimit), so that no run of this test can take the machine; llvmpipe
// keeps to two threads, whose stacks count as data.
TEST(ShaderFolder, AShaderPastTheMemoryBudgetEndsTheRenderInOneLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "no memory budget under AddressSanitizer: its shadow memory counts as data";
#endif
    const std::string bound = "--data=" + std::to_string(int64_t{2} << 30);
    std::string dir = scratchdir("budget"), take = dir + "/take.mp4";
    auto render = [&](const std::string& folder, const char* jobs) {
        std::vector<std::string> command = {"prlimit", bound,      FXHOST,  "render", "--frames",
                                            "4",       "--size",   "96x54", "--jobs", jobs,
                                            "--quiet", "--memory", "256",   "-o",     take};
        if (!folder.empty()) command.insert(command.end(), {"--shaders", folder});
        return runprogram(command, "", {"LP_NUM_THREADS=2"});
    };
    ran_t good = render("", "1");
    ASSERT_EQ(good.code, 0) << "a take within the budget\n" << good.err;
    const std::string before = slurp(take);
    const std::string parent =
        "fxhost: the render went past its memory budget of 256 MiB (--memory MiB sets it); " +
        take + " left as it was\n";
    struct row {
        const char* elements;
        const char* jobs;
        std::string said; // how the one line ends
    };
    const row rows[] = {
        {"50000000", "1", parent},
        {"500000", "1", parent},
        {"500000", "2",
         "stopped at frame 0 (it went past its memory budget of 256 MiB; --memory MiB sets it)\n"},
    };
    for (const row& r : rows) {
        std::string what = std::string(r.elements) + " floats, --jobs " + r.jobs;
        std::string hostile = scratchdir("hostile");
        writefile(hostile + "/particle.frag.glsl", hostilestage(r.elements));
        ran_t ran = render(hostile, r.jobs);
        EXPECT_EQ(ran.code, exit_failed) << what << "\n" << ran.err;
        // the line that says which files were taken, when the program linked
        std::string took =
            "fxhost: --shaders " + hostile + ": took particle.frag.glsl from the folder\n";
        std::string said = ran.err.rfind(took, 0) == 0 ? ran.err.substr(took.size()) : ran.err;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << what << ": one line\n" << said;
        EXPECT_TRUE(said.size() >= r.said.size() &&
                    said.compare(said.size() - r.said.size(), r.said.size(), r.said) == 0)
            << what << "\n" << said;
        EXPECT_EQ(slurp(take), before) << what << ": the take as it was";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"take.mp4"}) << what << ": nothing beside it";
    }
}
