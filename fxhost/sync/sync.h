// fxhost/sync: the live connection to a sync editor, whose tracks steer `fxhost play`.
#pragma once

#include "fxhost/tracks/tracks.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

// ---- live sync with an editor (sync.cpp) -------------------------------------------------
//
// A non-blocking TCP client of a sync-tracker editor. It greets the editor and, once the editor
// has greeted back, asks for one track a key (track i is keys[i]); it keeps the editor's keys in
// a timeline as they arrive and reports the editor's row, pause and save commands; it sends the
// row while the demo plays. Without an editor it tries again once a second and says so once per
// outage. Bytes from the editor are taken only as whole messages, every number bounded (a row
// to 2^20, and to 24 hours at the client's rows a second); a bad message closes the connection
// with one line, and so does an editor that has not greeted 5 s after the connection was
// begun. Its saves are given at most once a second: a flood of them is one export a second, and
// the last one asked for is given once the second has passed.
//   sync_open -> [ sync_poll, sync_rowat, sync_sendrow ]* -> sync_close

constexpr const char* sync_defaulthost = "127.0.0.1";
constexpr int sync_defaultport = 1338;

// A message from the editor: SET_KEY (0: track, row, value, interp), DELETE_KEY (1: track,
// row), SET_ROW (3: row), PAUSE (4: paused) or SAVE_TRACKS (5).
enum class synccmd_t { setkey = 0, deletekey = 1, gettrack = 2, setrow = 3, pause = 4, save = 5 };

struct syncmessage_t {
    synccmd_t cmd = synccmd_t::save;
    uint32_t track = 0;
    uint32_t row = 0;
    float value = 0;
    interp_t interp = interp_t::step;
    bool paused = false;
};

enum class syncparse_t { whole, partial, bad };

// The first message of `bytes`: whole with its length in `used`, partial when it needs more
// bytes, bad with what is wrong in `what` (an unknown command, a row above 2^20, a value that is
// not finite, an unknown interpolation or pause byte). The bound of 24 hours, which needs the
// rows a second, is the client's.
syncparse_t sync_parse(const std::string& bytes, syncmessage_t& message, size_t& used,
                       std::string& what);

// What the editor asked for in one poll. `since` is the earliest effect time, in seconds, whose
// values the poll's key changes may alter, so states kept for later times are stale: for a key
// set, replaced or deleted at row r, the time of the key before row r in its track (before the
// change) when that key moves towards the next, row r's own time when it holds its value (step),
// or 0 when there is none; 0 for a fresh connection, which empties the tracks; +infinity when no
// key changed (a DELETE_KEY where there is no key changes none).
struct syncevents_t {
    bool changed = false; // keys were set or deleted, or cleared for a fresh connection
    double since = std::numeric_limits<double>::infinity();
    int64_t row = -1;  // the row it set last; -1: none
    int paused = -1;   // 1 pause, 0 play, -1 no word
    bool save = false; // write the export
};

// The editor's keys of one track asked for, by row; the timeline's track is made from them.
struct synctrack_t {
    std::map<uint32_t, keyframe_t> keys;
    bool changed = false; // since the timeline's track was made
};

struct syncclient_t {
    std::string where;                  // "HOST:PORT", for messages
    std::vector<unsigned char> address; // the editor's sockaddr
    std::vector<std::string> keys;      // the tracks asked for, in order
    std::vector<synctrack_t> tracks;    // the editor's keys of each, from its greeting on
    double rowspersecond = 16;          // rows to time: bpm / 60 * rows per beat
    int fd = -1;
    bool connecting = false; // connect in progress
    bool greeted = false;    // the editor's greeting has come
    bool reported = false;   // this outage has been said
    std::string outage;      // what ended or refused the connection last; empty once greeted
    double lastattempt = -1e300;
    int64_t sentrow = -1; // the row sent last
    bool savewanted = false;  // the editor asked for a save not yet given
    double lastsave = -1e300; // when a save was given last
    std::string in;       // bytes of a message not yet whole
    std::string out;      // bytes not yet sent
};

// Reads "[HOST:]PORT" (HOST a name or an address, [::1] for IPv6) and resolves it; no
// connection yet. False with the reason in `error`.
bool sync_open(syncclient_t& client, const std::string& address,
               const std::vector<std::string>& keys, double rowspersecond, std::string& error);

// Connects when it is time to, sends what waits and takes in the editor's whole messages,
// setting and deleting keys in the client's tracks; then makes anew the tracks of `timeline`
// that changed, named by `keys` (made when missing): a key costs O(log n), a changed track one
// pass a poll. Never waits. A fresh connection empties those tracks: the editor sends all its
// keys.
syncevents_t sync_poll(syncclient_t& client, timeline_t& timeline);

// Tells the editor the row the demo plays, when it is another than the one sent last and one
// the client would take; paused too, as after a seek.
void sync_sendrow(syncclient_t& client, int64_t row);

// The row that effect time `time` shows at `rowspersecond`: the floor of time * rowspersecond
// plus a millionth of a row (so that a row's own time finds that row), clamped into 0..2^20,
// the highest row the editor may name; 0 when that is not a number.
int64_t sync_rowat(double time, double rowspersecond);

// Whether the editor is connected and has greeted.
bool sync_connected(const syncclient_t& client);

// The connection's state in one line: "sync: connected to the editor at HOST:PORT", the last
// outage as it was said (refused, lost, closed) and that it tries again, or that it connects.
std::string sync_state(const syncclient_t& client);

// Writes the tracks of `timeline` named by the client's keys as the export at `base`.
bool sync_save(const syncclient_t& client, const timeline_t& timeline, const std::string& base,
               double bpm, double rowsperbeat, std::string& error);

// Closes the connection.
void sync_close(syncclient_t& client);
