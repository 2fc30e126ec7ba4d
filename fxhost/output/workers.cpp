// Render workers: processes of this program that each render a share of a take's frames and
// send them to the parent through a pipe.
#include "fxhost/output/output.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* llvmthreads = "LP_NUM_THREADS";
constexpr int pipebytes = 1 << 20; // each worker's pipe, so a frame crosses in few writes
constexpr int maxworkers = 32;
constexpr double stopseconds = 5.0; // how long stopped workers may take to end
constexpr useconds_t stoppoll = 10000;
// What a worker holds besides the frames: the module, llvmpipe and its threads, the process.
constexpr int64_t workerbase = int64_t(96) << 20;
// Bytes a pixel of the frame costs a worker: the targets (the 4-sample one, its resolve, the
// picture, the backdrop), the readback ring and the writer's queue.
constexpr int64_t workerperpixel = 64;
// Bytes a byte of a decoded image costs a worker: its pixels as read, and llvmpipe's texture.
constexpr int64_t workerperimagebyte = 2;

// LP_NUM_THREADS where it is set to a positive number, else 0.
int askedthreads() {
    const char* asked = getenv(llvmthreads);
    return asked ? std::max(0, atoi(asked)) : 0;
}

// The LP_NUM_THREADS of a worker of `threads` threads. A worker of one has llvmpipe rasterize
// on its own thread (0) rather than start one: Mesa 22's llvmpipe frees a frame's fence once it
// sees the fence's count complete, while the rasterizer thread that completed it may still hold
// the fence's lock, and that thread's unlock and wake-up then write into freed memory (glibc
// later aborts the worker, "corrupted unsorted chunks", or the thread waits forever). Fifteen
// workers of one rasterizer thread met that in most renders on a loaded machine; with more
// threads it was seen only with the rasterizer threads slowed down.
int rasterizers(int threads) {
    return threads == 1 ? 0 : threads;
}

// The environment of a worker: this one's, with LP_NUM_THREADS set for `threads` if above 0.
std::vector<std::string> workerenvironment(int threads) {
    std::vector<std::string> env;
    std::string prefix = std::string(llvmthreads) + "=";
    for (char** v = environ; *v; ++v)
        if (threads <= 0 || strncmp(*v, prefix.c_str(), prefix.size()) != 0) env.push_back(*v);
    if (threads > 0) env.push_back(prefix + std::to_string(rasterizers(threads)));
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// `fd` open as `as` in the child, across exec.
void inherit(int fd, int as) {
    if (fd != as) {
        dup2(fd, as);
    } else {
        fcntl(as, F_SETFD, 0);
    }
}

// In the child, between fork and exec: its pipe as fd `workerfd` and the inputs as
// `workerinputsfd`, nothing else of the parent's open, a process group of its own (a Ctrl-C in
// the terminal reaches only the parent), killed when the parent dies. Only async-signal-safe
// calls.
[[noreturn]] void becomeworker(int writefd, int inputs, pid_t parent, bool stdouttostderr,
                               char** argv, char** envp) {
    if (inputs == workerfd) inputs = fcntl(inputs, F_DUPFD, workerinputsfd); // not overwritten
    inherit(writefd, workerfd);
    inherit(inputs, workerinputsfd);
    if (stdouttostderr) dup2(STDERR_FILENO, STDOUT_FILENO);
    close_range(workerinputsfd + 1, ~0U, 0);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(exit_failed);
    budget_lift(); // the worker keeps a budget of its own
    execve(file_self, argv, envp);
    _exit(exit_failed);
}

// Reads exactly `n` bytes, in as many reads as the pipe cuts them into, through signals that
// do not set `*stop`. 1 when read, 0 at the end of the stream, -1 on an error (errno).
int readall(int fd, unsigned char* data, size_t n, const volatile sig_atomic_t* stop) {
    while (n > 0) {
        ssize_t got = read(fd, data, n);
        if (got == 0) return 0;
        if (got < 0 && errno == EINTR && !(stop && *stop)) continue;
        if (got < 0) return -1;
        data += got;
        n -= static_cast<size_t>(got);
    }
    return 1;
}

// How a worker ended: past its memory budget (it exits with exit_overbudget, saying nothing),
// else describestatus.
std::string workerend(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == exit_overbudget)
        return "it went past its memory budget of " + budget_text(budget_bytes()) +
               "; --memory MiB sets it";
    return describestatus(status);
}

// A worker has ended with `status`.
int ended(worker_t& w, int status) {
    w.pid = -1;
    return status;
}

// Waits for a worker to end; its status.
int reap(worker_t& w) {
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ended(w, status);
}

} // namespace

int usablecores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

int workers_threads(int count) {
    if (int asked = askedthreads()) return asked;
    return count > 1 ? std::max(1, usablecores() / count) : 0;
}

int workers_auto(ivec2 size, int64_t frames, uint64_t imagebytes, int& threads) {
    int cores = usablecores();
    threads = askedthreads() ? askedthreads() : 1;
    int64_t n = std::max(1, cores / threads);
    int64_t memory = memoryavailable();
    if (memory > 0)
        n = std::min(n, memory / (workerbase + workerperpixel * int64_t(size.x) * size.y +
                                  workerperimagebyte * int64_t(imagebytes)));
    n = std::clamp<int64_t>(std::min<int64_t>(n, frames), 1, maxworkers);
    if (n == 1) threads = 0;
    return static_cast<int>(n);
}

bool workers_start(workers_t& w, const std::vector<std::string>& command, int count, int threads,
                   int inputs, bool stdouttostderr, std::string& error) {
    std::vector<std::string> env = workerenvironment(threads);
    std::vector<char*> envp = pointers(env);
    w.all.assign(static_cast<size_t>(count), worker_t{});
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--worker", std::to_string(i) + "/" + std::to_string(count)});
        std::vector<char*> argv = pointers(args);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            error = std::string("cannot make a pipe for a worker: ") + strerror(errno);
            workers_stop(w);
            return false;
        }
        fcntl(fds[0], F_SETPIPE_SZ, pipebytes);
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0)
            becomeworker(fds[1], inputs, parent, stdouttostderr, argv.data(), envp.data());
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            error = std::string("cannot start a worker: ") + strerror(errno);
            workers_stop(w);
            return false;
        }
        w.all[static_cast<size_t>(i)] = worker_t{pid, fds[0]};
    }
    return true;
}

int workers_readframe(int fd, ivec2 size, frametimes_t& times, std::vector<unsigned char>& rgba,
                      const volatile sig_atomic_t* stop) {
    rgba.resize(static_cast<size_t>(size.x) * size.y * 4);
    int got = readall(fd, reinterpret_cast<unsigned char*>(&times), sizeof times, stop);
    return got == 1 ? readall(fd, rgba.data(), rgba.size(), stop) : got;
}

readresult_t workers_read(workers_t& w, int64_t frame, ivec2 size, frametimes_t& times,
                          std::vector<unsigned char>& rgba, std::string& error) {
    size_t index = static_cast<size_t>(frame % static_cast<int64_t>(w.all.size()));
    worker_t& worker = w.all[index];
    int got = workers_readframe(worker.fd, size, times, rgba, w.stop);
    if (got == 1) return readresult_t::ok;
    if (got < 0 && errno == EINTR) return readresult_t::interrupted;
    std::string what = got < 0 ? std::string("cannot read its pipe: ") + strerror(errno) : "";
    if (what.empty()) {
        close(worker.fd);
        worker.fd = -1;
        what = workerend(reap(worker));
    }
    error = "worker " + std::to_string(index) + " of " + std::to_string(w.all.size()) +
            " stopped at frame " + std::to_string(frame) + " (" + what + ")";
    return readresult_t::failed;
}

bool workers_finish(workers_t& w, std::string& error) {
    error.clear();
    for (size_t i = 0; i < w.all.size(); ++i) {
        worker_t& worker = w.all[i];
        if (worker.fd >= 0) close(worker.fd);
        worker.fd = -1;
        if (worker.pid < 0) continue;
        int status = reap(worker);
        if (status != 0 && error.empty())
            error = "worker " + std::to_string(i) + " of " + std::to_string(w.all.size()) +
                    " failed after its last frame (" + workerend(status) + ")";
    }
    return error.empty();
}

void workers_stop(workers_t& w) {
    for (worker_t& worker : w.all) {
        if (worker.fd >= 0) close(worker.fd);
        worker.fd = -1;
        if (worker.pid > 0) kill(worker.pid, SIGTERM);
    }
    // a worker that does not end in time (stopped, or stuck) is killed
    double deadline = now() + stopseconds;
    for (worker_t& worker : w.all) {
        while (worker.pid > 0 && now() < deadline) {
            int status = 0;
            if (waitpid(worker.pid, &status, WNOHANG) != 0) ended(worker, status);
            if (worker.pid > 0) usleep(stoppoll);
        }
        if (worker.pid > 0) kill(worker.pid, SIGKILL);
        if (worker.pid > 0) reap(worker);
    }
}
