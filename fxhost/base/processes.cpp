// Child processes: programs started without a shell, and what they leave in memory files.
#include "fxhost/base/base.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <unistd.h>

// Starts a program with its argument list, environment and three standard descriptors prepared,
// and reads a descriptor's content back as text. spawn returns as soon as the child is started,
// without waiting for it, so the caller has the pid to wait on and decides when readback has
// everything.
extern char** environ;

// Returns 0 or posix_spawnp's error number; `pid` has meaning only on 0. `args` must not be empty,
// since its first entry names the program.
int spawn(const std::vector<std::string>& args, const int (&fds)[3],
          const std::vector<std::string>& environment, bool group, pid_t& pid,
          const std::string& folder) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** variable = environ; *variable; ++variable) {
        // Compares up to and including the '=': a set "PATH=/x" drops the inherited "PATH=..." but
        // keeps "PATHS=...".
        auto replaced = [&](const std::string& set) {
            return strncmp(*variable, set.c_str(), set.find('=') + 1) == 0;
        };
        if (std::none_of(environment.begin(), environment.end(), replaced))
            envp.push_back(*variable);
    }
    for (const std::string& set : environment)
        envp.push_back(const_cast<char*>(set.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 3; ++i)
        posix_spawn_file_actions_adddup2(&actions, fds[i], i);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec; with the default back, a child writing to a
    // closed pipe is ended by it.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means a new group numbered as the child's pid; without the flag below it has no
    // effect.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | (group ? POSIX_SPAWN_SETPGROUP : 0));
    budget_lift(); // the programs started have no budget of ours
    int failed = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    budget_restore();
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return failed;
}

std::string readback(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    // pread takes its own offset, so reading starts at byte 0 wherever the descriptor's position
    // was left. A read error ends the loop as the end does.
    for (off_t at = 0; (n = pread(fd, chunk, sizeof chunk, at)) > 0; at += n)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}
