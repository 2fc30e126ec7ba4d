// fxhost/base: what every part of fxhost stands on. Files read whole under a bound, written
// whole through a temporary beside the target and followed for changes; a render's inputs read
// once and handed to its workers; numbers of the command line read with their range checked;
// user text quoted for messages; the program's exit codes and its one way of reporting a
// failure; a monotonic clock; child processes started.
#pragma once

#include "host/host.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>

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

// ---- child processes -------------------------------------------------------------------------

// Starts `args` (the program first: by its path, or found on PATH when its name has no '/')
// without a shell, with `fds` as its standard input, output and error and `environment`
// ("NAME=value" each) replacing or adding to this process's variables; in a process group of
// its own when `group`, in the working folder `folder` when one is given. 0 with `pid` set,
// else the error number.
int spawn(const std::vector<std::string>& args, const int (&fds)[3],
          const std::vector<std::string>& environment, bool group, pid_t& pid,
          const std::string& folder = "");

// All that a memory file holds, from its start.
std::string readback(int fd);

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

// Whether `path` is a regular file, looked at without opening it (a FIFO would wait for a
// writer, a device give bytes for ever). False with "PATH: cannot read: <reason>" in `error`,
// the path as `shown` writes it.
bool file_isregular(const std::string& path, std::string& error);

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

// Writes the files `paths[i]` of `bytes[i]` as one: each to a new file beside it, and only when
// all are written, each renamed over its name, so a file that cannot be written (a link, a full
// disk) leaves every one as it was. False with "PATH: cannot write: <reason>" in `error`.
bool file_writeset(const std::vector<std::string>& paths, const std::vector<std::string>& bytes,
                  std::string& error);

// ---- a render's inputs (inputs.cpp) ------------------------------------------------------------
//
// The files a render reads (its module, its --shaders files, its backdrop, the images its module
// loads), each read once, so that the whole take is made of one version of each: the parent keeps
// the first read of every file (input_read), by its absolute path, and what it made of others
// (inputs_put: the timeline as it read it, the names of the shader folder's files); later reads
// of a file are given what it kept. It seals them all in a memory file (memfd, sealed against any
// change) before its workers start, and each worker takes them from there at its start
// (inputs_take): from then on it reads these inputs from that table alone, never from the disk,
// and one missing there is a fault of fxhost's own (inputs_fault). Anything else (play, the
// tests) reads the disk every time.
//   parent: inputs_keep -> [ input_read, inputs_put ]* -> inputs_seal
//   worker: inputs_take -> [ input_read, inputs_get ]*

// From now on, keep what each input file's first read gave, and give it to later reads.
void inputs_keep();

// Reads an input file whole, as file_read does (bounded by `limit`): from the disk, or what its
// first read gave (its bytes or its error) while inputs are kept; in a worker, from the table
// its parent handed over. The messages name `path` as given.
bool input_read(const std::string& path, std::string& bytes, std::string& error,
                size_t limit = SIZE_MAX);

// Whether `path` may be read (access R_OK); in a worker, whether its parent read it.
bool input_readable(const std::string& path);

// Keeps `bytes` under `name` for the workers: something the host made of its inputs, named by
// what it is for ("--params"), never an absolute path.
void inputs_put(const std::string& name, const std::string& bytes);

// In a worker, what its parent kept under `name`; a name it did not keep is inputs_fault.
std::string inputs_get(const std::string& name);

// Whether this process takes its inputs from its parent (a render worker, after inputs_take).
bool inputs_handed();

// A new memory file that holds what was kept, sealed so that nothing can change it, for the
// workers to inherit; its descriptor (close-on-exec), or -1 with the reason in `error`.
int inputs_seal(std::string& error);

// A worker takes the inputs its parent sealed into `fd`, which it closes; from then on
// input_read and inputs_get read them alone. False with the reason when `fd` is no sealed
// memory file or does not hold a table.
bool inputs_take(int fd, std::string& error);

// Says "worker: WHAT (a fault of fxhost)" and ends the process with exit_failed: an input a
// worker needs that its parent did not hand over, which its reads must not take from the disk.
[[noreturn]] void inputs_fault(const std::string& what);

// Numbers and byte strings packed for a process of this same program (a render's worker), in
// this machine's byte order: a number as its 8 bytes, bytes after their count. The unpackers
// read the next one at `at` and move past it; false when `packed` ends before it.
void pack_number(std::string& packed, uint64_t number);
void pack_bytes(std::string& packed, const std::string& bytes);
bool unpack_number(const std::string& packed, size_t& at, uint64_t& number);
bool unpack_bytes(const std::string& packed, size_t& at, std::string& bytes);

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

// FNV-1a, 64 bits, of `n` bytes at `data`, going on from `h`: the same on every machine and
// build, for what names files on disk.
uint64_t fnv(const void* data, size_t n, uint64_t h = 14695981039346656037ull);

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
