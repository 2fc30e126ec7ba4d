// Trial builds: programs built and drawn once by another process of this program, under a memory
// budget, so that a shader which would take more memory than there is ends that process and not
// the window that asked.
#include "fxhost/runtime/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

constexpr int trialside = 4;     // pixels a side of the target drawn into
constexpr int trialvertices = 6; // enough for a primitive of any kind a geometry stage takes
constexpr int geometrystage = 1; // in the order of stagesource_t's

// The programs as the trial reads them: for each stage of each, its length in decimal, a
// newline, its bytes.
std::string framed(const std::vector<trialprogram_t>& programs) {
    std::string bytes;
    for (const trialprogram_t& p : programs)
        for (const stagesource_t& s : p.stages)
            bytes += std::to_string(s.text.size()) + "\n" + s.text;
    return bytes;
}

// Reads what `framed` wrote; false at the end of the input.
bool readprogram(FILE* in, trialprogram_t& p) {
    for (stagesource_t& s : p.stages) {
        size_t length = 0;
        if (fscanf(in, "%zu", &length) != 1 || fgetc(in) != '\n' || length > shaderfile_maxbytes)
            return false;
        s.text.assign(length, '\0');
        if (length > 0 && fread(&s.text[0], 1, length, in) != length) return false;
    }
    return true;
}

// Builds `p` and draws it once into a small target: llvmpipe generates the code of the stages
// at the first draw, which takes what the program's arrays ask for.
void buildanddraw(const trialprogram_t& p) {
    std::string error;
    GLuint program = shader_build(p.stages, error);
    if (!program) return;
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, trialside, trialside);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, trialside, trialside);
    GLint mode = GL_POINTS;
    if (!p.stages[geometrystage].text.empty())
        glGetProgramiv(program, GL_GEOMETRY_INPUT_TYPE, &mode);
    glUseProgram(program);
    glDrawArrays(static_cast<GLenum>(mode), 0, trialvertices);
    glFinish();
    glUseProgram(0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
}

} // namespace

pid_t trial_start(const std::string& self, int64_t bytes,
                  const std::vector<trialprogram_t>& programs, std::string& error) {
    int sources = memfd_create("fxhost trial", MFD_CLOEXEC);
    std::string text = framed(programs);
    if (sources < 0 || !file_writeall(sources, text.data(), text.size())) {
        error = std::string("cannot hand the sources over: ") + strerror(errno);
        if (sources >= 0) close(sources);
        return -1;
    }
    lseek(sources, 0, SEEK_SET);
    std::string memory = std::to_string(bytes >> 20);
    std::vector<std::string> args = {self, trial_command, memory};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sources, STDIN_FILENO);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(sources);
    if (failed == 0) return pid;
    error = "cannot start a trial build: " + std::string(strerror(failed));
    return -1;
}

trialend_t trial_ended(pid_t pid, int& status) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == 0) return trialend_t::running;
    if (done < 0) return trialend_t::unjudged;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return trialend_t::built;
    if (WIFSIGNALED(status) || WEXITSTATUS(status) == exit_overbudget) return trialend_t::refused;
    return trialend_t::unjudged; // no context, say: the window builds the programs itself
}

void trial_stop(pid_t pid) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void trial_run(int64_t bytes) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // the window that asked went away: nothing to tell
    std::string error;
    if (!gl_open(error)) _exit(exit_nocontext);
    budget_keep(bytes, "", "", exit_overbudget);
    trialprogram_t p;
    while (readprogram(stdin, p))
        buildanddraw(p);
    fflush(nullptr);
    _exit(0); // as a render worker does: no exit-time work beside llvmpipe's threads
}
