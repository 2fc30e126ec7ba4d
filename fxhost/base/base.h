// fxhost/base: what every part of fxhost stands on. Files read whole under a bound, written
// whole through a temporary beside the target and followed for changes; numbers of the command
// line read with their range checked; user text quoted for messages; the program's exit codes
// and its one way of reporting a failure; a monotonic clock.
#pragma once

#include "host/host.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

// ---- exit codes and messages -----------------------------------------------------------------

constexpr int exit_failed = 1;     // the run failed: the output would be wrong or is incomplete
constexpr int exit_badinput = 2;   // a bad flag, value, file or module
constexpr int exit_nocontext = 3;  // no OpenGL context or window
constexpr int exit_overbudget = 4; // a render worker past its memory budget, to its parent
// render stopped by SIGINT (Ctrl-C); the output holds what it made
constexpr int exit_interrupted = 130;
constexpr int exit_terminated = 143; // render stopped by SIGTERM or SIGHUP

// Prints "fxhost: message" on standard error and returns `code`.
int fail(int code, const std::string& message);

// How a child process ended: "exit status N" or "killed by signal N".
std::string describestatus(int status);

// Seconds on a monotonic clock.
double now();

// ---- the memory budget ------------------------------------------------------------------------
//
// What a process that compiles and draws may take, so that a hostile shader (a huge array, say)
// cannot take the machine: its data, as VmData counts it (the heap and every private writable
// mapping; not the address space llvmpipe and LLVM reserve, which is several times larger). A
// thread looks at it every few milliseconds; past the budget it writes its one line, removes the
// leftovers (below) and ends the process with exit_failed, while the GL driver, which meets a
// refused allocation by hanging or crashing, still has every allocation it asked for. The
// kernel refuses allocations past twice the budget (RLIMIT_DATA), for what grows faster than
// the thread looks; a crash (SIGSEGV, SIGBUS, SIGABRT) says its line and removes the leftovers
// too. None is kept under AddressSanitizer, whose shadow memory counts as data.
//   budget_keep -> [ budget_lift -> start a program -> budget_restore ]*

constexpr int64_t budget_floor = int64_t{1} << 30; // far above what a take's process takes

// Bytes of memory available to new allocations and processes (MemAvailable), -1 when unknown.
int64_t memoryavailable();

// Whether this build keeps budgets: not under AddressSanitizer.
bool budget_kept();

// The budget of each of `processes` processes: the available memory (MemAvailable) shared among
// them, at least budget_floor.
int64_t budget_share(int processes);

// "512 MiB".
std::string budget_text(int64_t bytes);

// Keeps this process within `bytes` from now on: past them it says `line` and exits with `code`;
// `crash` is what it says when it crashes (a newline is added to each; "" says nothing). False
// when no budget is kept: not in this build, a budget kept already, or no /proc.
bool budget_keep(int64_t bytes, const std::string& line, const std::string& crash, int code);

// The budget kept, in bytes; 0 when none is.
int64_t budget_bytes();

// The kernel's bound put back as the process had it, for a program about to be started (ffmpeg
// has no budget of ours), and then set again. Only async-signal-safe calls: a child between
// fork and exec may lift it.
void budget_lift();
void budget_restore();

// The files removed and the process groups killed (SIGKILL) when the process ends on its budget
// or crashes: each added when made, dropped when renamed into place, removed or waited for.
// Safe from any thread.
void leftover_add(const std::string& path);
void leftover_drop(const std::string& path);
void leftover_addgroup(int group);
void leftover_dropgroup(int group);

// ---- files -----------------------------------------------------------------------------------

constexpr const char* file_self = "/proc/self/exe"; // this program, to start processes of itself

// Reads a whole regular file into `bytes` (a FIFO, a device or a folder is refused unread).
// False with "PATH: cannot read: <reason>" in `error`, or "PATH: larger than N bytes" past
// `limit`.
bool file_read(const std::string& path, std::string& bytes, std::string& error,
               size_t limit = SIZE_MAX);

// Makes `folder` and the folders above it that are missing. False with the reason in `error`.
bool file_makefolder(const std::filesystem::path& folder, std::string& error);

// A new file beside `path`, ".NAME.fxhost-XXXXXX", made with O_EXCL and the permissions a new
// file gets (those of `path`, writable by its owner, when it is there), that an output is
// written to until it is complete and then renamed over `path` (file_replace), or removed
// (file_discard); until then it is a leftover (leftover_add).
// Makes the folder. Returns the open descriptor and the name in `temporary`; -1 with the reason
// in `error`. A target that is there but no plain file (a folder, a device, a link) is refused:
// renaming over it would replace it.
int file_temporary(const std::string& path, std::string& temporary, std::string& error);

// Renames the finished `temporary` over `path`, giving it the permissions of the file it
// replaces first, so a 0600 take stays 0600. 0, else the error number.
int file_replace(const std::string& temporary, const std::string& path);

// Removes a temporary given up.
void file_discard(const std::string& temporary);

// Writes all `n` bytes of `data` to `fd`, again where a signal cut a write short. False with
// errno set (EIO when a write took nothing).
bool file_writeall(int fd, const void* data, size_t n);

// Writes a whole file: to a new file beside it, then renamed over `path`, so a failed write
// leaves what was there. False with "PATH: cannot write: <reason>" in `error`.
bool file_write(const std::string& path, const std::string& bytes, std::string& error);

// ---- files followed for changes ----------------------------------------------------------------

constexpr double file_stillwait = 0.2; // seconds a changed file must stand still to be read

// What a look at a file sees: its size and modification time (both 0 when it is not there).
struct filestamp_t {
    uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
};

bool operator==(const filestamp_t& a, const filestamp_t& b);

filestamp_t file_stamp(const std::string& path);

// A file followed for changes: a change is taken once the file has stood still for
// file_stillwait, so that a file still being written (a link, a copy, a save) is not read
// half made.
struct filewatch_t {
    filestamp_t loaded; // the file when it was read last
    filestamp_t seen;   // at the last look
    double since = 0;   // when `seen` was first seen
};

// A watch of the file as it stands now, read.
filewatch_t file_watch(const std::string& path);

// Looks at the file: true when it changed since it was read and has stood still since; it
// counts as read from then on.
bool file_settled(filewatch_t& watch, const std::string& path);

// ---- numbers -------------------------------------------------------------------------------

// Reads `text`, all of it, as a whole number (decimal, an optional '-') from `low` to `high`:
// {} with `value` set, invalid_argument when it is no number, result_out_of_range past the
// bounds (or past int64_t).
std::errc number_read(const std::string& text, int64_t low, int64_t high, int64_t& value);

// Reads `text`, all of it, as a finite decimal number (digits, an optional '-', a fraction and
// an exponent; no spaces, '+', hex or inf): {} with `value` set, invalid_argument when it is no
// such number, result_out_of_range past a double.
std::errc number_readreal(const std::string& text, double& value);

// Reads `text` as a rate: a decimal number (number_readreal) or a ratio N/D of two, such as
// 30000/1001, D not 0: {} with `value` set, invalid_argument when it is neither.
std::errc number_readrate(const std::string& text, double& value);

// What a number of the command line must be, for number_text: a whole number, any decimal, or
// a rate (a decimal or N/D).
enum class numberform_t { whole, real, rate };

// "" when `text` reads as a number of `form` (number_read, number_readreal, number_readrate; a
// whole number within int64_t), a whole one then written back without leading zeros (which a
// reader of C's would take for octal), a ratio as its quotient in full; else what it should be,
// the text quoted. The one check of every number
// option's text, put after the option's name.
std::string number_text(std::string& text, numberform_t form);

// Seconds as ffmpeg's -ss and -t take them: six decimals.
std::string ffmpegseconds(double seconds);

// Effect time as the window's title and the contact sheet show it: "mm:ss.ff", rounded to the
// hundredth (a time below 0 as 0).
std::string timetext(double seconds);

// The value parsers of the command line: each reads its text whole, numbers range-checked and
// finite, and returns "" when it is read, else the message, which names the flag and quotes
// the text.

// --size "WxH", both sides from 1 to INT_MAX.
std::string parsesize(const std::string& text, ivec2& size);

// --set "key=value": an int when the value is a whole number (in int range), a float, or
// "a,b" for a vec2; set on `store`.
std::string parseset(const std::string& text, storage_t& store);

// --loop "A:B" in seconds, 0 <= A < B.
std::string parseloop(const std::string& text, double& start, double& end);

// The colour forms of --backdrop, "#rgb", "#rrggbb" or "r,g,b" (colour_forms): {} with `colour` set (alpha 1),
// result_out_of_range for r,g,b that are not finite or not from 0 to 1, invalid_argument when
// the text is neither form.
std::errc parsecolour(const std::string& text, glm::vec4& colour);
extern const char* const colour_forms; // "#rgb, #rrggbb or r,g,b (0 to 1)", for messages

// A size as "WxH", or with another character between: "W:H".
std::string sizetext(ivec2 size, char between = 'x');

// Whether `text` ends in `end` (lower case), whatever the case of the text: ".MP4" ends in
// ".mp4".
bool endsin(const std::string& text, const std::string& end);

// ---- quoting --------------------------------------------------------------------------------

constexpr size_t quotedbytes = 80; // the bytes of user text a message shows

// `text` in double quotes for a message: at most quotedbytes of it, "..." after the closing
// quote when it is cut; control bytes, C1 controls, invalid UTF-8, '"' and '\' escaped (\0,
// \t, \n, \r, \", \\, \xHH), so what is printed is one line the terminal only shows.
std::string quote(const std::string& text);

// All of `text`, with the bytes quote escapes as control bytes or invalid UTF-8 escaped the same
// way: for a message of another library that echoes the command line.
std::string terminalsafe(const std::string& text);

constexpr size_t key_maxbytes = 255; // the longest host key --set or a timeline may give

// "" for a key of at most key_maxbytes, else "key \"...\"...: N bytes, longer than a key may
// be", the key quoted: every reader of keys refuses a longer one.
std::string key_check(const std::string& key);

// `text` as it stands when it is short and all printable ASCII without spaces or quotes (a key,
// a flag's plain value), else quote(text).
std::string shown(const std::string& text);
