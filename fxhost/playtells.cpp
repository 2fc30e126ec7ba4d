// What `play`'s window tells besides the picture: the unsaved mark and the quit question, the
// title's time, the keyed parameters, a long seek's progress, and a timeline.txt the window made
// and saves again.
#include "fxhost/fxhost.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool play_quits(quitask_t& q, bool unsaved, double now) {
    if (!unsaved || play_asking(q, now)) return true;
    q.asked = now;
    return false;
}

bool play_asking(const quitask_t& q, double now) {
    return now >= q.asked && now - q.asked < play_quitagain;
}

std::string play_marks(bool unsaved, bool asking) {
    if (!unsaved) return "";
    return asking ? std::string(" - * ") + play_quitquestion : " - * unsaved";
}

std::string play_keyed(const effect_t& e) {
    std::string text;
    for (const hostparam_t& p : hostparams)
        if (!p.byhost && effect_keyed(e, p.key))
            text += (text.empty() ? " - keyed: " : ", ") + std::string(p.key);
    return text;
}

double play_titletime(double clock, int64_t step, double rate, bool paused) {
    return paused && step >= 0 ? step_time(step, rate) : clock;
}

std::string play_seektext(double to, double at) {
    return "seeking to " + timetext(to) + ", at " + timetext(at) + " - Q quits";
}

double play_seekshare(seekbar_t& bar, int64_t target, int64_t at) {
    if (target != bar.target) bar = seekbar_t{target, at};
    bar.from = std::min(bar.from, at);
    if (target <= bar.from) return 1;
    return std::clamp(double(at - bar.from) / double(target - bar.from), 0.0, 1.0);
}

namespace {

// The file at `path` as `made` knows it: its device and inode; false when there is none.
bool identify(const std::string& path, madefile_t& made) {
    struct stat s {};
    if (stat(path.c_str(), &s) != 0) return false;
    made.device = s.st_dev;
    made.inode = s.st_ino;
    return true;
}

} // namespace

bool play_savenew(const std::string& path, const std::string& text, madefile_t& made,
                  std::string& error) {
    madefile_t there;
    bool ours = made.made && identify(path, there) && there.device == made.device &&
                there.inode == made.inode;
    std::string temporary;
    int fd = file_temporary(path, temporary, error);
    if (fd < 0) return false;
    bool written = file_writeall(fd, text.data(), text.size());
    if (close(fd) != 0 || !written) {
        error = std::string("cannot write: ") + strerror(errno);
        file_discard(temporary);
        return false;
    }
    // link, unlike rename, never replaces a file that is there: only ours is saved over
    int failed = ours ? file_replace(temporary, path)
                      : (link(temporary.c_str(), path.c_str()) == 0 ? 0 : errno);
    if (!ours || failed != 0) file_discard(temporary);
    if (failed != 0) {
        error = failed == EEXIST ? "a file of that name is there, which this window did not "
                                   "make: Ctrl+S never saves over it; move or rename it, then "
                                   "Ctrl+S again"
                                 : std::string("cannot write: ") + strerror(failed);
        return false;
    }
    made.made = identify(path, made);
    return true;
}
