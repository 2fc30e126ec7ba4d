// The command console: lines of commands from a file or standard input, read by a thread.
#include "fxhost/inputs/inputs.h"

#include "fxhost/base/base.h"
#include "fxhost/tracks/tracks.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

// Turns lines of text into commands and queues them for the window. console_open prepares the
// descriptor, and console_start runs readlines on a thread, which cuts the bytes into lines and
// hands them to takeline. That parses a line through command_parse and parseverb, then queues the
// command and calls wake, or says on stderr why the line is bad. The thread holds references to
// the console and the queue, so console_stop must join it before either is destroyed.
constexpr size_t linemost = 4096; // bytes a line may take; a longer one is bad
constexpr size_t readbytes = 4096;

// Seconds as `seek` and `wait` take them: a finite number from 0 on.
bool readseconds(const std::string& word, double& seconds, std::string& error) {
    if (number_readreal(word, seconds) == std::errc() && seconds >= 0) return true;
    error = "expected seconds from 0 on, not " + quote(word);
    return false;
}

// The words of a command that takes none.
bool nowords(const std::string& verb, const std::vector<std::string>& args, std::string& error) {
    if (args.empty()) return true;
    error = verb + " takes nothing after it";
    return false;
}

// Fills `c` in command_t's field order: verb, key, value, seconds, path, from. `c` may be
// overwritten even when the result is false, so callers must go by the result and not by `c`.
bool parseverb(const std::string& verb, const std::vector<std::string>& args,
               const std::string& rest, command_t& c, std::string& error) {
    if (verb == "set") {
        double value = 0;
        if (args.size() != 2) return error = "expected set KEY VALUE", false;
        if (number_readreal(args[1], value) != std::errc())
            return error = "set " + args[0] + ": expected a number, not " + quote(args[1]), false;
        // The check sees the float that is stored, not the double that was read, so narrowing
        // cannot carry a value past the range unnoticed.
        error = command_check(args[0], static_cast<float>(value));
        // The new command copies c.from before the assignment replaces `c`, which is how the
        // asker's name survives.
        c = command_t{verb_t::set, args[0], static_cast<float>(value), 0, "", c.from};
        return error.empty();
    }
    if (verb == "seek" || verb == "wait") {
        if (args.size() != 1) return error = "expected " + verb + " SECONDS", false;
        c = command_t{verb == "seek" ? verb_t::seek : verb_t::wait, "", 0, 0, "", c.from};
        return readseconds(args[0], c.seconds, error);
    }
    if (verb == "shot") {
        // Uses `rest` instead of the split words so that a path with spaces in it stays whole.
        c = command_t{verb_t::shot, "", 0, 0, rest, c.from};
        return true;
    }
    const std::pair<const char*, verb_t> bare[] = {
        {"play", verb_t::play}, {"pause", verb_t::pause}, {"quit", verb_t::quit}};
    for (const auto& [word, v] : bare)
        if (verb == word) {
            c = command_t{v, "", 0, 0, "", c.from};
            return nowords(verb, args, error);
        }
    error = "unknown command " + quote(verb) +
            ": expected set, seek, play, pause, shot, wait or quit";
    return false;
}

// The line without the spaces around it.
std::string trimmed(const std::string& line) {
    // Carriage return is in the set, so lines ending in \r\n parse like those ending in \n.
    const char* space = " \t\r\n\f\v";
    size_t from = line.find_first_not_of(space);
    if (from == std::string::npos) return "";
    // The length runs from the first kept character to the last: for "  play \r" these are at 2
    // and 5, so 5 + 1 - 2 = 4 characters.
    return line.substr(from, line.find_last_not_of(space) + 1 - from);
}

// One line read: its command put in the queue, or why it is bad on stderr.
void takeline(const console_t& console, int number, const std::string& line,
              commandqueue_t& queue, const std::function<void()>& wake) {
    command_t c;
    c.from = "--commands " + console.name + ":" + std::to_string(number);
    std::string error;
    // The length is tested first, so an overlong line is never parsed and its error is the one set
    // below.
    lineparse_t parsed = line.size() > linemost ? lineparse_t::bad : command_parse(line, c, error);
    if (line.size() > linemost) error = "longer than " + std::to_string(linemost) + " bytes";
    if (parsed == lineparse_t::bad)
        fprintf(stderr, "fxhost: %s: %s; passed over\n", terminalsafe(c.from).c_str(),
                terminalsafe(error).c_str());
    if (parsed != lineparse_t::command) return;
    commands_put(queue, std::move(c));
    wake();
}

// The reader: lines until the file ends or the stop pipe is written. A line too long is said
// once, and passed over to its end.
void readlines(console_t& console, commandqueue_t& queue, std::function<void()> wake) {
    std::string pending;
    bool skipping = false; // within a line too long
    int number = 0;
    char bytes[readbytes];
    while (fdreader_wait(console.reader)) {
        ssize_t got = read(console.reader.fd, bytes, sizeof bytes);
        // An interrupted or empty-handed read is no end of input; go back to waiting, where a stop
        // is noticed too.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        pending.append(bytes, static_cast<size_t>(got));
        // One read may complete several lines or none; what follows the last newline stays in
        // `pending` for the next read.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            if (!skipping) takeline(console, ++number, pending.substr(0, end), queue, wake);
            // This newline closes the overlong line, so the text after it is read as usual again.
            skipping = false;
            pending.erase(0, end + 1);
        }
        // Without this bound, input with no newline would grow `pending` without end. A line of
        // 10000 bytes read in full chunks is reported at 8192, and its other 1808 are dropped when
        // its newline arrives, counting as one line in `number`.
        if (pending.size() <= linemost) continue;
        if (!skipping) takeline(console, ++number, pending, queue, wake);
        skipping = true;
        pending.clear();
    }
    // Text left without a closing newline still counts as a line, unless it is the tail of one
    // already reported.
    if (!pending.empty() && !skipping) takeline(console, ++number, pending, queue, wake);
}

} // namespace

lineparse_t command_parse(const std::string& line, command_t& c, std::string& error) {
    std::string text = trimmed(line);
    // Only a '#' that starts the line makes a comment; later ones belong to the command's words.
    if (text.empty() || text[0] == '#') return lineparse_t::nothing;
    std::istringstream words(text);
    std::string verb, word;
    words >> verb;
    std::vector<std::string> args;
    while (words >> word)
        args.push_back(word);
    // Cut from the text, not joined from `args`, so inner runs of spaces survive: "shot my  a.png"
    // gives "my  a.png". The text is trimmed, so the verb sits at its very start.
    std::string rest = args.empty() ? "" : trimmed(text.substr(verb.size()));
    return parseverb(verb, args, rest, c, error) ? lineparse_t::command : lineparse_t::bad;
}

std::string command_check(const std::string& key, float value) {
    const hostparam_t* p = hostparam(key);
    if (p && p->byhost) return key + " is set by fxhost itself";
    if (p) return hostparam_outside(key, value);
    std::vector<std::string> keys;
    // Keys that the host sets itself are left out, so the hint never suggests one that would be
    // refused.
    for (const hostparam_t& h : hostparams)
        if (!h.byhost) keys.push_back(h.key);
    std::string near = nearestkey(key, keys);
    return "no parameter " + quote(key) + (near.empty() ? "" : "; did you mean " + near + "?") +
           " (fxhost params lists them)";
}

bool console_open(console_t& console, const std::string& path, std::string& error) {
    console.name = path;
    // Standard input is duplicated because console_stop closes the reader's descriptor; closing
    // the copy leaves the process's own one open.
    int fd = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                         : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open arrives here as -1, which fdreader_open turns into false with errno kept
    // through its cleanup, so one branch covers both failures.
    if (fdreader_open(console.reader, fd)) return true;
    error = "--commands " + quote(path) + ": cannot read: " + strerror(errno);
    return false;
}

void console_start(console_t& console, commandqueue_t& queue, std::function<void()> wake) {
    // std::thread copies its arguments, so std::ref is needed for the thread to work on the
    // caller's console and queue.
    console.reader.thread = std::thread(readlines, std::ref(console), std::ref(queue), std::move(wake));
}

void console_stop(console_t& console) {
    fdreader_stop(console.reader);
}
