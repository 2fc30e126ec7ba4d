// Soundtracks: a music file decoded by the system ffmpeg into PCM in memory, or only checked.
#include "fxhost/audio/audio.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* ffmpegname = "ffmpeg"; // found on PATH
constexpr double maxseconds = 3600.0;        // the longest soundtrack play decodes
constexpr size_t readbytes = 1 << 16;        // one read from ffmpeg's standard output
constexpr size_t maxmessage = 4096;          // of ffmpeg's standard error, kept for the error
constexpr int64_t maxframes = static_cast<int64_t>(maxseconds * soundtrack_rate);

// The first line of what ffmpeg said, without the "[mp3 @ 0x...] " that names its part, or
// `fallback` when it said nothing.
std::string firstline(const std::string& said, const std::string& fallback) {
    std::string line = said.substr(0, said.find('\n'));
    size_t part = line.find(" @ 0x");
    if (line.rfind("[", 0) == 0 && part != std::string::npos &&
        line.find("] ") != std::string::npos)
        line.erase(0, line.find("] ") + 2);
    return line.empty() ? fallback : line;
}

// "" when `path` is a regular file, else "--audio PATH: cannot read: ..." as file_read says it:
// a FIFO or a device is never handed to ffmpeg, which would wait on it or read it for ever.
std::string regularfile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "--audio " + shown(path) + ": cannot read: " + strerror(errno);
    if (!S_ISREG(st.st_mode)) return "--audio " + shown(path) + ": cannot read: not a regular file";
    return "";
}

// Runs ffmpeg with `args` (after its name), without a shell and with nothing on its standard
// input. Its standard output goes to `take` as it comes, until `take` returns false, when
// ffmpeg is stopped; the start of its standard error is kept in `said`. A signal caught while
// it runs (Ctrl-C, SIGTERM), from its start on, kills it and sets `signalled`. Returns "" when
// it ended well (or was stopped), else how it ended.
std::string runffmpeg(const std::vector<std::string>& args,
                      const std::function<bool(const char*, size_t)>& take, std::string& said,
                      bool& signalled) {
    signalled = false;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + strerror(errno);
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]), close(out[1]);
        return std::string("cannot make a pipe: ") + strerror(errno);
    }
    std::vector<std::string> all = {ffmpegname};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // signals are held from before ffmpeg starts until the wait for it takes them (ppoll), so
    // that one caught in between still ends the wait, which would otherwise last until ffmpeg
    // ends; ffmpeg starts with the signals as they were
    sigset_t held, before;
    sigfillset(&held);
    pthread_sigmask(SIG_BLOCK, &held, &before);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &before);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, ffmpegname, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]), close(err[1]);
    if (failed) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        close(out[0]), close(err[0]);
        return failed == ENOENT ? "ffmpeg not found on PATH: install ffmpeg"
                                : std::string("cannot start ffmpeg: ") + strerror(failed);
    }
    // both pipes read as they fill, so that neither can block ffmpeg
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::vector<char> buffer(readbytes);
    bool stopped = false;
    for (int open = 2; open > 0;) {
        if (ppoll(fds, 2, nullptr, &before) < 0) {
            // a caught signal asks the program to stop: ffmpeg goes, whatever it waits on
            if (errno == EINTR) {
                signalled = stopped = true;
                kill(pid, SIGKILL);
            }
            break;
        }
        for (pollfd& f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(f.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(f.fd);
                f.fd = -1;
                --open;
            } else if (f.fd == err[0]) {
                said.append(buffer.data(),
                            std::min<size_t>(n, maxmessage - std::min(maxmessage, said.size())));
            } else if (!stopped && !take(buffer.data(), static_cast<size_t>(n))) {
                stopped = true;
                kill(pid, SIGTERM);
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return stopped || status == 0 ? "" : describestatus(status);
}

std::vector<std::string> decodeargs(const std::string& path) {
    return {"-nostdin",  "-hide_banner",
            "-loglevel", "error",
            "-i",        "file:" + path,
            "-map",      "0:a:0",
            "-f",        "s16le",
            "-ac",       std::to_string(soundtrack_channels),
            "-ar",       std::to_string(soundtrack_rate),
            "-"};
}

} // namespace

bool soundtrack_read(const std::string& path, soundtrack_t& track, std::string& error) {
    track.samples.clear();
    // room for the longest track and the read past it, so that the samples never move while
    // they come; where the system refuses that much address space, they grow as they come
    try {
        track.samples.reserve(static_cast<size_t>(maxframes) * soundtrack_channels + readbytes);
    } catch (const std::bad_alloc&) {
    }
    bool toolong = false;
    std::string pending; // bytes of the stream not yet taken: at most half a sample
    auto take = [&](const char* bytes, size_t n) {
        pending.append(bytes, n);
        size_t whole = pending.size() / 2 * 2;
        const auto* b = reinterpret_cast<const unsigned char*>(pending.data());
        for (size_t i = 0; i < whole; i += 2) // s16le
            track.samples.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
        pending.erase(0, whole);
        toolong = soundtrack_frames(track) > maxframes;
        return !toolong;
    };
    std::string said;
    bool signalled = false;
    error = regularfile(path);
    std::string ended = error.empty() ? runffmpeg(decodeargs(path), take, said, signalled) : "";
    if (!error.empty() || signalled) {
        track.samples.clear();
        if (signalled)
            error = "--audio " + shown(path) + ": stopped by a signal while it was decoded";
        return false;
    }
    if (toolong) {
        track.samples.clear();
        error = "--audio " + terminalsafe(path) + ": longer than " +
                std::to_string(int(maxseconds / 60)) + " minutes, more than fxhost plays";
        return false;
    }
    if (!ended.empty()) {
        track.samples.clear();
        error = "--audio " + terminalsafe(path) +
                ": ffmpeg cannot decode it: " + firstline(said, ended);
        return false;
    }
    return true;
}

bool soundtrack_check(const std::string& path, double start, double duration, std::string& error) {
    std::vector<std::string> args = {"-nostdin",  "-hide_banner",
                                     "-loglevel", "error",
                                     "-ss",       ffmpegseconds(start),
                                     "-t",        ffmpegseconds(duration),
                                     "-i",        "file:" + path,
                                     "-map",      "0:a:0",
                                     "-f",        "null",
                                     "-"};
    error = regularfile(path);
    if (!error.empty()) return false;
    std::string said;
    bool signalled = false;
    std::string ended = runffmpeg(
        args, [](const char*, size_t) { return true; }, said, signalled);
    if (ended.empty()) return true;
    error =
        "--audio " + terminalsafe(path) + ": ffmpeg cannot decode it: " + firstline(said, ended);
    return false;
}

int64_t soundtrack_frames(const soundtrack_t& track) {
    return static_cast<int64_t>(track.samples.size() / soundtrack_channels);
}
