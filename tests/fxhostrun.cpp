/*
 * Starts programs as child processes for the tests and keeps track of the scratch folders that
 * hold their output. A command becomes a spawned process whose stdout and stderr go to files;
 * waiting for it turns its end into a single number, and the run functions do both, then read the
 * files back. Scratch folders are recorded in one of two lists, which a GoogleTest listener
 * empties when the test or the whole run ends.
 */
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

extern char** environ;

int startprogram(const std::vector<std::string>& command, const std::string& outpath,
                 const std::string& errpath, const std::string& dir,
                 const std::vector<std::string>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in the order added, so relative output paths resolve against the caller's
    // folder, while a relative program path containing a slash resolves against `dir`.
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // The caller's entries come before the inherited ones: with a name in both, glibc's getenv
    // finds the caller's first.
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e)
        environment.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    // argv needs writable strings, hence the copy; it must not grow once pointers into it are
    // taken.
    std::vector<std::string> all(command);
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns its error instead of setting errno; the pid becomes -1, which
    // waitprogram reports as -1.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// An exit with 3 gives 3 and a death by signal 9 gives 128 + 9 = 137, as in a shell; -1 means the
// program never started or could not be waited for.
int waitprogram(int pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ran_t runprogram(const std::vector<std::string>& command, const std::string& dir,
                 const std::vector<std::string>& env) {
    std::string scratch = scratchdir("run");
    std::string outpath = scratch + "/out", errpath = scratch + "/err";
    ran_t ran;
    // The wait ends before the files are read, and files, unlike pipes, cannot fill up and stall
    // the child.
    ran.code = waitprogram(startprogram(command, outpath, errpath, dir, env));
    ran.out = slurp(outpath);
    ran.err = slurp(errpath);
    return ran;
}

std::vector<std::string> fxhostcommand(const std::vector<std::string>& args) {
    std::vector<std::string> command = {FXHOST};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

int startfxhost(const std::vector<std::string>& args, const std::string& outpath,
                const std::string& errpath, const std::string& dir,
                const std::vector<std::string>& env) {
    return startprogram(fxhostcommand(args), outpath, errpath, dir, env);
}

ran_t runfxhost(const std::vector<std::string>& args, const std::string& dir,
                const std::vector<std::string>& env) {
    return runprogram(fxhostcommand(args), dir, env);
}

// Only stdout is captured; the exit status is dropped, and a failed popen looks like a command
// that printed nothing.
std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

namespace {

// The scratch folders made in the test running and those made outside any test, and a listener
// that removes each list when its test, or the whole run, passed and names them when it failed:
// the temp folder keeps only what a failure left.
struct scratch_t {
    std::mutex lock;
    std::vector<std::string> test, program;
};

scratch_t& scratch() {
    // Built on first call, so it is ready even for a folder made during static initialisation.
    static scratch_t s;
    return s;
}

class scratchcleaner_t : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        clear(scratch().test, info.result()->Failed());
    }
    // the suite's folder goes too once no test process has anything in it
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        clear(scratch().program, unit.Failed());
        // rmdir refuses a folder that is not empty, so kept folders and those of other processes
        // survive.
        rmdir((::testing::TempDir() + scratchfolder).c_str());
    }

    static void clear(std::vector<std::string>& made, bool keep) {
        std::lock_guard<std::mutex> hold(scratch().lock);
        for (const std::string& dir : made) {
            std::error_code ignored;
            if (keep)
                fprintf(stderr, "scratch kept: %s\n", dir.c_str());
            else
                std::filesystem::remove_all(dir, ignored);
        }
        made.clear();
    }
};

// Runs before main, as a namespace-scope initialiser; GoogleTest's listener list takes ownership
// of the pointer.
const bool cleanerset = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new scratchcleaner_t);
    return true;
}();

} // namespace

std::string scratchroot() {
    std::string root = ::testing::TempDir() + scratchfolder;
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return "";
    struct stat st;
    // lstat does not follow links, so a symbolic link of that name is refused, as is a folder
    // another user owns.
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return "";
    return root;
}

std::string scratchdir(const std::string& name) {
    // another test process may remove an empty suite folder between the two calls
    constexpr int tries = 5;
    std::string pattern;
    for (int i = 0; i < tries; ++i) {
        std::string root = scratchroot();
        if (root.empty()) break;
        pattern = root + "/" + name + "-XXXXXX";
        if (mkdtemp(pattern.data())) {
            // Outside a running test there is no test info, so the folder lasts until the whole
            // run ends.
            bool intest = ::testing::UnitTest::GetInstance()->current_test_info() != nullptr;
            std::lock_guard<std::mutex> hold(scratch().lock);
            (intest ? scratch().test : scratch().program).push_back(pattern);
            return pattern;
        }
        // ENOENT means the root vanished after scratchroot returned it, so the loop makes it
        // again; other errors would only repeat.
        if (errno != ENOENT) break;
    }
    // This failure does not stop the test: the caller carries on with a name that is no usable
    // folder.
    ADD_FAILURE() << "cannot make a scratch folder for " << name << " in "
                  << ::testing::TempDir() + scratchfolder << ": " << strerror(errno);
    return pattern;
}

size_t addressspace() {
    std::ifstream status("/proc/self/status");
    std::string word;
    size_t kb = 0;
    while (status >> word)
        if (word == "VmSize:" && status >> kb) break;
    // The kernel gives the figure in kB, so 2048 returns 2097152; 0 means the field was not found.
    return kb * 1024;
}

// A file that cannot be opened reads as empty.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads the first line only and pads to `count`: "a,b\nc" with 4 gives "a", "b", "", "". Extra
// fields are kept, and quotes do not protect a comma.
std::vector<std::string> csvfields(const std::string& line, size_t count) {
    std::vector<std::string> fields;
    std::stringstream text(line.substr(0, line.find('\n')));
    std::string field;
    while (std::getline(text, field, ','))
        fields.push_back(field);
    if (fields.size() < count) fields.resize(count);
    return fields;
}
