// `play`'s window takes the commands of the queue (fxhost/inputs) a few a frame.
#include "fxhost/fxhost.h"
#include "fxhost/panel/panel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether commands wait in the queue.
bool waiting(commandqueue_t& queue) {
    // The lock covers just this look, so the answer is a snapshot: the queue can change as soon as
    // it is returned.
    std::lock_guard<std::mutex> hold(queue.lock);
    return !queue.waiting.empty();
}

// `set`: as the panel's control sets it, or refused with one line.
bool setcommand(const command_t& c, panel_t& panel, effect_t& e, int64_t at) {
    std::string error = command_check(c.key, c.value);
    // An empty error means the value passed; a refused one never reaches panel_set, and the caller
    // sees no change.
    if (!error.empty()) {
        fprintf(stderr, "fxhost: %s: %s; ignored\n", terminalsafe(c.from).c_str(),
                terminalsafe(error).c_str());
        return false;
    }
    panel_set(panel, e, c.key.c_str(), c.value, at);
    return true;
}

// Acts on one command; true when the frame's commands end with it.
bool act(const command_t& c, panel_t& panel, effect_t& e, int64_t at, double wall,
         playcommands_t& commands, commandasks_t& asks) {
    switch (c.verb) {
    case verb_t::set:
        // setcommand stands left of the || so that it runs even when an earlier `set` already
        // changed something; swapped, later sets of the frame would be skipped.
        asks.changed = setcommand(c, panel, e, at) || asks.changed;
        return false;
    case verb_t::seek:
        asks.seek = c.seconds;
        return true;
    case verb_t::play:
    case verb_t::pause:
        asks.paused = c.verb == verb_t::pause;
        return false;
    case verb_t::shot:
        asks.shot = true;
        asks.shotpath = c.path;
        return true;
    case verb_t::wait:
        // With wall at 10 and a wait of 2, play_commands takes nothing until wall reaches 12.
        commands.waituntil = wall + c.seconds;
        return true;
    case verb_t::quit:
        if (edit_unsaved(panel.edits))
            fprintf(stderr, "fxhost: %s: quit with the timeline's edits not saved\n",
                    terminalsafe(c.from).c_str());
        asks.quit = true;
        return true;
    }
    return false;
}

} // namespace

commandasks_t play_commands(playcommands_t& commands, panel_t& panel, effect_t& e, int64_t at,
                            bool settled, double wall) {
    commandasks_t asks;
    if (!settled || wall < commands.waituntil) {
        // Unsettled, it asks for another call only if commands are queued; during a wait it
        // doesn't, as play_commandswait gives the time left.
        asks.again = settled ? false : waiting(commands.queue);
        return asks;
    }
    for (size_t taken = 0; taken < play_commandsaframe; ++taken) {
        size_t dropped = 0;
        // Taken singly, so that commands behind one that ends the frame stay queued for a later
        // call.
        std::vector<command_t> one = commands_take(commands.queue, 1, dropped);
        if (dropped > 0)
            fprintf(stderr, "fxhost: %zu commands dropped: they came faster than the window "
                            "takes them\n",
                    dropped);
        if (one.empty()) break;
        asks.again = true;
        if (act(one[0], panel, e, at, wall, commands, asks)) break;
    }
    return asks;
}

// Seconds left of a `wait`, or -1 when none is running, which includes the very moment it ends.
double play_commandswait(const playcommands_t& commands, double wall) {
    return commands.waituntil > wall ? commands.waituntil - wall : -1;
}

bool play_shotnew(const std::string& path, std::string& error) {
    // O_EXCL makes the check and the creation one step; success leaves an empty file holding the
    // name.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return close(fd), true;
    error = terminalsafe(path) + ": cannot write: " + strerror(errno) +
            (errno == EEXIST ? " (a shot never replaces a file)" : "");
    return false;
}
