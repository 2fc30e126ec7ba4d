// The memory budget of a process that compiles and draws, and what it leaves behind when it ends
// on it or crashes: the temporaries of its outputs and the encoders it started.
//
// The GL driver meets a refused allocation badly: at RLIMIT_DATA llvmpipe and LLVM were seen to
// hang on a lock for good, to crash on a null pointer, to abort ("LLVM ERROR: out of memory") or
// to throw std::bad_alloc through the driver's C code. So fxhost does not wait for a refusal: a
// thread looks at the process's data every few milliseconds and ends the run at the budget, while
// every allocation still succeeds. The kernel's bound, twice the budget, only stops what grows
// faster than that thread looks.
#include "fxhost/base/base.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define FX_ADDRESSSANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FX_ADDRESSSANITIZER 1
#endif
#endif

namespace {

constexpr int64_t mib = int64_t{1} << 20;
constexpr useconds_t lookinterval = 5000; // microseconds between two looks at the data
constexpr int64_t boundfactor = 2;        // the kernel's bound, in budgets
constexpr int leftoverslots = 256;        // files at once: a video, PNG frames being written
constexpr int groupslots = 8;             // encoders at once
constexpr const char* statmfile = "/proc/self/statm";
constexpr int crashsignals[] = {SIGSEGV, SIGBUS, SIGABRT};
constexpr size_t linebytes = 512; // of each line said

// A file to remove when the process ends on its budget: free, being set, or set.
enum slotstate { slotfree, slotsetting, slotset };
struct leftover_t {
    std::atomic<int> state{slotfree};
    char path[PATH_MAX];
};

leftover_t leftovers[leftoverslots];
std::atomic<int> groups[groupslots]; // process groups to kill, 0 where none

int64_t budgetbytes = 0; // 0 while no budget is kept
int breachcode = exit_failed;
int statm = -1;
int64_t pagebytes = 0;
rlimit before{}; // RLIMIT_DATA as the process had it
char breachline[linebytes];
char crashline[linebytes];

// Copies `text` into `line`, cut to fit, ending in a newline.
void setline(char (&line)[linebytes], const std::string& text) {
    line[0] = '\0';
    if (!text.empty()) snprintf(line, sizeof line, "%s\n", text.substr(0, sizeof line - 2).c_str());
}

// The process's data now (VmData and its stack, from statm), in bytes; -1 when unknown. Only
// async-signal-safe calls.
int64_t databytes() {
    char text[256];
    ssize_t n = pread(statm, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    text[n] = '\0';
    // size resident shared text lib data dt, in pages: the sixth
    const char* at = text;
    for (int field = 0; field < 5 && at; ++field) {
        at = strchr(at, ' ');
        if (at) ++at;
    }
    if (!at) return -1;
    int64_t pages = 0;
    for (; *at >= '0' && *at <= '9'; ++at)
        pages = pages * 10 + (*at - '0');
    return pages * pagebytes;
}

// Removes the leftovers and kills the groups. Only async-signal-safe calls.
void clearleftovers() {
    for (std::atomic<int>& group : groups) {
        int g = group.load();
        if (g > 0) kill(-g, SIGKILL);
    }
    for (leftover_t& slot : leftovers)
        if (slot.state.load() == slotset) unlink(slot.path);
}

void say(const char* line) {
    ssize_t written = write(STDERR_FILENO, line, strlen(line));
    (void)written;
}

[[noreturn]] void breach() {
    say(breachline);
    clearleftovers();
    _exit(breachcode);
}

// Installed with SA_RESETHAND: raised again, the signal ends the process as it would have.
void oncrash(int signal) {
    say(crashline);
    clearleftovers();
    raise(signal);
}

void watch() {
    for (;;) {
        if (databytes() > budgetbytes) breach();
        usleep(lookinterval);
    }
}

// RLIMIT_DATA as the budget has it: boundfactor budgets, within the hard limit the process had.
rlimit budgetbound() {
    rlimit bound = before;
    rlim_t most = static_cast<rlim_t>(budgetbytes) * boundfactor;
    bound.rlim_cur = before.rlim_max == RLIM_INFINITY ? most : std::min(most, before.rlim_max);
    return bound;
}

} // namespace

bool budget_kept() {
#ifdef FX_ADDRESSSANITIZER
    return false;
#else
    return true;
#endif
}

int64_t memoryavailable() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024;
    return -1;
}

int64_t budget_share(int processes) {
    return std::max(budget_floor, memoryavailable() / std::max(1, processes));
}

std::string budget_text(int64_t bytes) {
    return std::to_string(bytes / mib) + " MiB";
}

bool budget_keep(int64_t bytes, const std::string& line, const std::string& crash, int code) {
    if (!budget_kept() || budgetbytes > 0) return false;
    statm = open(statmfile, O_RDONLY | O_CLOEXEC);
    if (statm < 0) return false;
    pagebytes = sysconf(_SC_PAGESIZE);
    setline(breachline, line);
    setline(crashline, crash);
    budgetbytes = bytes;
    breachcode = code;
    getrlimit(RLIMIT_DATA, &before);
    rlimit bound = budgetbound();
    setrlimit(RLIMIT_DATA, &bound);
    struct sigaction action {};
    action.sa_handler = oncrash;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int signal : crashsignals)
        sigaction(signal, &action, nullptr);
    std::thread(watch).detach();
    return true;
}

int64_t budget_bytes() {
    return budgetbytes;
}

void budget_lift() {
    if (budgetbytes > 0) setrlimit(RLIMIT_DATA, &before);
}

void budget_restore() {
    rlimit bound = budgetbound();
    if (budgetbytes > 0) setrlimit(RLIMIT_DATA, &bound);
}

void leftover_add(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    for (leftover_t& slot : leftovers) {
        int free = slotfree;
        if (!slot.state.compare_exchange_strong(free, slotsetting)) continue;
        memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(slotset);
        return;
    }
}

void leftover_drop(const std::string& path) {
    for (leftover_t& slot : leftovers) {
        int set = slotset;
        if (slot.state.load() != slotset || path != slot.path) continue;
        slot.state.compare_exchange_strong(set, slotfree);
        return;
    }
}

void leftover_addgroup(int group) {
    for (std::atomic<int>& slot : groups) {
        int none = 0;
        if (slot.compare_exchange_strong(none, group)) return;
    }
}

void leftover_dropgroup(int group) {
    for (std::atomic<int>& slot : groups) {
        int g = group;
        if (slot.compare_exchange_strong(g, 0)) return;
    }
}
