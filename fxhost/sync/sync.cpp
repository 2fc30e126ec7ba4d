// Live sync with an editor: a non-blocking TCP client of the sync-tracker protocol.
#include "fxhost/sync/sync.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// the greetings, each side's first bytes
constexpr const char* clientgreeting = "hello, synctracker!";
constexpr const char* editorgreeting = "hello, demo!";

// message sizes from the editor, the command byte included; numbers are 32-bit big-endian
constexpr size_t setkeybytes = 14;   // cmd, track, row, value bits, interpolation byte
constexpr size_t deletekeybytes = 9; // cmd, track, row
constexpr size_t setrowbytes = 5;    // cmd, row
constexpr size_t pausebytes = 2;     // cmd, 0 or 1
constexpr size_t savebytes = 1;

// bounds on what the editor may ask for
constexpr uint32_t maxrow = 1u << 20;   // about 18 hours at 16 rows a second
constexpr int maxhours = 24;            // nor a row further in, at the client's rows a second
constexpr size_t maxkeys = 1u << 16;    // keys in one track
constexpr size_t maxreadpoll = 1 << 16; // bytes read in one poll
constexpr size_t maxpending = 1 << 16;  // bytes waiting to be sent
constexpr size_t maxnamelength = 1024;  // a track name we ask for
constexpr double retryinterval = 1.0;   // seconds between attempts to connect
constexpr double greetwait = 5.0;       // seconds an editor has to answer the greeting
constexpr double saveinterval = 1.0;    // seconds at least between two saves the editor asks

constexpr double rowmargin = 1e-6; // of a row, so that a row's own time finds that row

// the editor's interpolation bytes, in order
const interp_t editortypes[] = {interp_t::step, interp_t::linear, interp_t::smooth, interp_t::ramp};

uint32_t be32(const std::string& bytes, size_t at) {
    uint32_t x = 0;
    for (size_t i = 0; i < 4; ++i)
        x = x << 8 | static_cast<unsigned char>(bytes[at + i]);
    return x;
}

void putbe32(std::string& bytes, uint32_t x) {
    for (int i = 3; i >= 0; --i)
        bytes.push_back(static_cast<char>(x >> (8 * i) & 0xff));
}

size_t messagebytes(synccmd_t cmd) {
    switch (cmd) {
    case synccmd_t::setkey:
        return setkeybytes;
    case synccmd_t::deletekey:
        return deletekeybytes;
    case synccmd_t::setrow:
        return setrowbytes;
    case synccmd_t::pause:
        return pausebytes;
    case synccmd_t::save:
        return savebytes;
    case synccmd_t::gettrack:
        break;
    }
    return 0;
}

// Whether `row` is above `last`, with what is wrong in `what`.
bool badrow(uint32_t row, int64_t last, std::string& what) {
    if (row <= last) return false;
    what = "row " + std::to_string(row) + " above the limit of " + std::to_string(last);
    return true;
}

// The highest row the client takes and sends at its rows a second.
int64_t lastrow(const syncclient_t& c) {
    return sync_rowat(maxhours * 3600.0, c.rowspersecond);
}

// A row the parser takes that shows too far in at the client's rows a second.
bool beyondlastrow(const syncclient_t& c, uint32_t row, std::string& what) {
    if (!badrow(row, lastrow(c), what)) return false;
    char rate[32];
    snprintf(rate, sizeof rate, "%g", c.rowspersecond);
    what += " (" + std::to_string(maxhours) + " hours at " + rate + " rows a second)";
    return true;
}

// ---- the connection

void report(syncclient_t& c, const std::string& what) {
    c.outage = what;
    if (c.reported) return;
    fprintf(stderr, "fxhost: sync: %s; trying again every second\n", what.c_str());
    c.reported = true;
}

void disconnect(syncclient_t& c, const std::string& what) {
    report(c, what);
    sync_close(c);
}

// Starts a connection; the greeting waits in `out`, the requests wait for the editor's.
void connectnow(syncclient_t& c) {
    c.lastattempt = now();
    c.fd = socket(reinterpret_cast<const sockaddr*>(c.address.data())->sa_family,
                  SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return report(c, std::string("cannot make a socket: ") + strerror(errno));
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int r = connect(c.fd, reinterpret_cast<const sockaddr*>(c.address.data()),
                    static_cast<socklen_t>(c.address.size()));
    if (r != 0 && errno != EINPROGRESS)
        return disconnect(c, "not connected to the editor at " + c.where + " (" + strerror(errno) +
                                 ")");
    c.connecting = true;
    c.out = clientgreeting;
}

// Whether a connection in progress has been made; closes it when it failed.
bool connected(syncclient_t& c) {
    pollfd p{c.fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error) {
        disconnect(c, "not connected to the editor at " + c.where + " (" + strerror(error) + ")");
        return false;
    }
    c.connecting = false;
    return true;
}

void flush(syncclient_t& c) {
    while (c.fd >= 0 && !c.out.empty()) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0)
            return disconnect(c, "lost the connection to the editor at " + c.where + " (" +
                                     strerror(errno) + ")");
        c.out.erase(0, static_cast<size_t>(n));
    }
    if (c.out.size() > maxpending)
        disconnect(c, "closed the connection to the editor at " + c.where +
                          ": it reads nothing of what is sent");
}

// ---- the editor's keys

track_t& findtrack(timeline_t& timeline, const std::string& key) {
    for (track_t& track : timeline.tracks)
        if (track.key == key) return track;
    timeline.tracks.push_back(track_t{key, {}, true});
    return timeline.tracks.back();
}

// Sets or deletes a key in the client's track as the message says, lowering `since` to where
// the values may change; false with what is wrong in `what`.
bool applykey(syncclient_t& c, const syncmessage_t& m, syncevents_t& events, std::string& what) {
    if (m.track >= c.tracks.size()) {
        what = "track " + std::to_string(m.track) + " was never asked for (" +
               std::to_string(c.tracks.size()) + " were)";
        return false;
    }
    synctrack_t& track = c.tracks[m.track];
    auto at = track.keys.lower_bound(m.row);
    bool there = at != track.keys.end() && at->first == m.row;
    if (m.cmd == synccmd_t::deletekey && !there) return true;
    if (!there && track.keys.size() >= maxkeys) {
        what = "more than " + std::to_string(maxkeys) + " keys in track " + c.keys[m.track];
        return false;
    }
    // the values change from the key before on when it leads to this one, from this row when it
    // holds its value up to it, and from the start before the first key
    double from = 0;
    if (at != track.keys.begin()) {
        const keyframe_t& before = std::prev(at)->second;
        from = before.interp == interp_t::step ? m.row / c.rowspersecond : before.time;
    }
    events.since = std::min(events.since, from);
    if (m.cmd == synccmd_t::deletekey)
        track.keys.erase(at);
    else
        track.keys.insert_or_assign(at, m.row,
                                    keyframe_t{m.row / c.rowspersecond, m.value, m.interp});
    track.changed = true;
    return true;
}

// Makes the timeline's track anew from the client's, sorted by time as the rows are.
void maketrack(synctrack_t& from, track_t& track) {
    track.keys.clear();
    track.keys.reserve(from.keys.size());
    for (const auto& [row, key] : from.keys)
        track.keys.push_back(key);
    track.integral = track_integral(track);
    from.changed = false;
}

// Asks for every track in one write, in key order. An editor takes in what arrives after its
// greeting, so the requests go only once the greeting has come.
void asktracks(syncclient_t& c) {
    for (const std::string& key : c.keys) {
        c.out.push_back(static_cast<char>(synccmd_t::gettrack));
        putbe32(c.out, static_cast<uint32_t>(key.size()));
        c.out += key;
    }
    flush(c);
}

// The greeting, taken from the front of `in`: false when the bytes are not it.
bool takegreeting(syncclient_t& c, syncevents_t& events) {
    size_t length = strlen(editorgreeting);
    size_t have = std::min(length, c.in.size());
    if (c.in.compare(0, have, editorgreeting, have) != 0) {
        disconnect(c, "closed the connection to " + c.where + ": it did not greet as an editor");
        return false;
    }
    if (have < length) return true;
    c.in.erase(0, length);
    c.greeted = true;
    c.reported = false;
    c.outage.clear();
    c.sentrow = -1;
    fprintf(stderr, "fxhost: sync: connected to the editor at %s\n", c.where.c_str());
    c.tracks.assign(c.keys.size(), synctrack_t{{}, true});
    events.changed = true;
    events.since = 0;
    asktracks(c);
    return c.fd >= 0;
}

// Takes in the whole messages of `in`.
void takemessages(syncclient_t& c, syncevents_t& events) {
    size_t at = 0;
    while (c.fd >= 0 && at < c.in.size()) {
        syncmessage_t m;
        size_t used = 0;
        std::string what, rest = c.in.substr(at, setkeybytes);
        syncparse_t r = sync_parse(rest, m, used, what);
        if (r == syncparse_t::partial) break;
        bool key = m.cmd == synccmd_t::setkey || m.cmd == synccmd_t::deletekey;
        if (r == syncparse_t::whole && (key || m.cmd == synccmd_t::setrow) &&
            beyondlastrow(c, m.row, what))
            r = syncparse_t::bad;
        if (r == syncparse_t::whole && key) {
            if (!applykey(c, m, events, what)) r = syncparse_t::bad;
            events.changed = true;
        }
        if (r == syncparse_t::bad)
            return disconnect(c, "closed the connection to the editor at " + c.where + ": " + what);
        if (m.cmd == synccmd_t::setrow) events.row = m.row;
        if (m.cmd == synccmd_t::pause) events.paused = m.paused ? 1 : 0;
        if (m.cmd == synccmd_t::save) events.save = true;
        at += used;
    }
    c.in.erase(0, at);
}

// Reads what has come, up to a bound a poll.
void receive(syncclient_t& c, syncevents_t& events) {
    char chunk[4096];
    for (size_t total = 0; c.fd >= 0 && total < maxreadpoll;) {
        ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            std::string how = n == 0 ? std::string("it closed it") : strerror(errno);
            if (!c.in.empty()) how += ", in the middle of a message";
            return disconnect(c,
                              "lost the connection to the editor at " + c.where + " (" + how + ")");
        }
        total += static_cast<size_t>(n);
        c.in.append(chunk, static_cast<size_t>(n));
        if (!c.greeted && !takegreeting(c, events)) return;
        if (c.greeted) takemessages(c, events);
    }
}

} // namespace

syncparse_t sync_parse(const std::string& bytes, syncmessage_t& m, size_t& used,
                       std::string& what) {
    if (bytes.empty()) return syncparse_t::partial;
    unsigned cmd = static_cast<unsigned char>(bytes[0]);
    m.cmd = static_cast<synccmd_t>(cmd);
    size_t size = cmd <= static_cast<unsigned>(synccmd_t::save) ? messagebytes(m.cmd) : 0;
    if (size == 0) {
        what = "unknown command " + std::to_string(cmd);
        return syncparse_t::bad;
    }
    if (bytes.size() < size) return syncparse_t::partial;
    used = size;
    switch (m.cmd) {
    case synccmd_t::setkey: {
        m.track = be32(bytes, 1);
        m.row = be32(bytes, 5);
        uint32_t bits = be32(bytes, 9);
        std::memcpy(&m.value, &bits, sizeof m.value);
        unsigned type = static_cast<unsigned char>(bytes[13]);
        if (badrow(m.row, maxrow, what)) return syncparse_t::bad;
        if (!std::isfinite(m.value)) {
            what = "a value that is not finite at row " + std::to_string(m.row);
            return syncparse_t::bad;
        }
        if (type >= std::size(editortypes)) {
            what = "unknown interpolation " + std::to_string(type);
            return syncparse_t::bad;
        }
        m.interp = editortypes[type];
        break;
    }
    case synccmd_t::deletekey:
        m.track = be32(bytes, 1);
        m.row = be32(bytes, 5);
        if (badrow(m.row, maxrow, what)) return syncparse_t::bad;
        break;
    case synccmd_t::setrow:
        m.row = be32(bytes, 1);
        if (badrow(m.row, maxrow, what)) return syncparse_t::bad;
        break;
    case synccmd_t::pause: {
        unsigned flag = static_cast<unsigned char>(bytes[1]);
        if (flag > 1) {
            what = "pause byte " + std::to_string(flag) + ", neither 0 nor 1";
            return syncparse_t::bad;
        }
        m.paused = flag == 1;
        break;
    }
    case synccmd_t::save:
    case synccmd_t::gettrack:
        break;
    }
    return syncparse_t::whole;
}

bool sync_open(syncclient_t& c, const std::string& address, const std::vector<std::string>& keys,
               double rowspersecond, std::string& error) {
    // [HOST:]PORT
    std::string host = sync_defaulthost, port = address;
    size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    char* end = nullptr;
    long number = strtol(port.c_str(), &end, 10);
    if (host.empty() || port.empty() || *end || number < 1 || number > 65535) {
        error = "--sync: expected [HOST:]PORT with a port from 1 to 65535, got " + quote(address);
        return false;
    }
    for (const std::string& key : keys)
        if (key.empty() || key.size() > maxnamelength) {
            error = "--sync-keys: a key must have 1 to " + std::to_string(maxnamelength) +
                    " characters";
            return false;
        }
    // the address
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int r = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (r != 0 || !found) {
        error = "--sync: cannot find the host " + quote(host) + ": " + gai_strerror(r);
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(found->ai_addr);
    c.address.assign(bytes, bytes + found->ai_addrlen);
    freeaddrinfo(found);
    c.where = host + ":" + port;
    c.keys = keys;
    c.rowspersecond = rowspersecond;
    return true;
}

syncevents_t sync_poll(syncclient_t& c, timeline_t& timeline) {
    syncevents_t events;
    if (c.fd < 0 && now() - c.lastattempt >= retryinterval) connectnow(c);
    if (c.fd >= 0 && c.connecting && !connected(c)) return events;
    flush(c);
    receive(c, events);
    if (c.fd >= 0 && !c.greeted && now() - c.lastattempt >= greetwait) {
        std::string waited = " in " + std::to_string(int(greetwait)) + " s";
        disconnect(c, c.connecting ? "not connected to the editor at " + c.where +
                                         " (no answer" + waited + ")"
                                   : "closed the connection to " + c.where +
                                         ": it did not greet as an editor" + waited);
    }
    // a flood of saves is one export a second, the last one asked for never dropped
    c.savewanted = c.savewanted || events.save;
    events.save = c.savewanted && now() - c.lastsave >= saveinterval;
    if (events.save) {
        c.savewanted = false;
        c.lastsave = now();
    }
    // the changed tracks, made once a poll: a flood of keys costs a pass over each
    for (size_t i = 0; i < c.tracks.size(); ++i)
        if (c.tracks[i].changed) maketrack(c.tracks[i], findtrack(timeline, c.keys[i]));
    return events;
}

void sync_sendrow(syncclient_t& c, int64_t row) {
    if (!sync_connected(c) || row == c.sentrow || row < 0 || row > lastrow(c)) return;
    c.out.push_back(static_cast<char>(synccmd_t::setrow));
    putbe32(c.out, static_cast<uint32_t>(row));
    c.sentrow = row;
    flush(c);
}

int64_t sync_rowat(double time, double rowspersecond) {
    double row = std::floor(time * rowspersecond + rowmargin);
    if (!(row > 0)) return 0; // below 0, or not a number
    return row < maxrow ? static_cast<int64_t>(row) : maxrow;
}

bool sync_connected(const syncclient_t& c) {
    return c.fd >= 0 && c.greeted;
}

std::string sync_state(const syncclient_t& c) {
    if (sync_connected(c)) return "sync: connected to the editor at " + c.where;
    if (!c.outage.empty()) return "sync: " + c.outage + "; trying again every second";
    return "sync: connecting to the editor at " + c.where;
}

bool sync_save(const syncclient_t& c, const timeline_t& timeline, const std::string& base,
               double bpm, double rowsperbeat, std::string& error) {
    timeline_t synced;
    for (const std::string& key : c.keys) {
        auto it = std::find_if(timeline.tracks.begin(), timeline.tracks.end(),
                               [&](const track_t& t) { return t.key == key; });
        synced.tracks.push_back(it != timeline.tracks.end() ? *it : track_t{key, {}, true});
    }
    return timeline_write_tracker(base, synced, bpm, rowsperbeat, error);
}

void sync_close(syncclient_t& c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    c.connecting = c.greeted = false;
    c.in.clear();
    c.out.clear();
}
