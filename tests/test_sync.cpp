// The sync client: its parser of the editor's bytes, and its connection against an editor of the
// test's own on 127.0.0.1 (a thread), good messages and bad.
#include "tests/tests.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numeric>
#include <random>
#include <thread>

namespace {

constexpr int waitms = 30000; // the longest any wait of the peer or the client may take
constexpr int pollms = 5;     // between two polls of the client
const std::string clienthello = "hello, synctracker!";
const std::string editorhello = "hello, demo!";
const std::vector<std::string> twokeys = {"a", "b"};
constexpr double rows = 16; // a second

// ---- the editor's messages

std::string be32(uint32_t x) {
    return {static_cast<char>(x >> 24), static_cast<char>(x >> 16 & 255),
            static_cast<char>(x >> 8 & 255), static_cast<char>(x & 255)};
}

std::string setkey(uint32_t track, uint32_t row, float value, int interp = 0) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return std::string(1, 0) + be32(track) + be32(row) + be32(bits) +
           std::string(1, static_cast<char>(interp));
}

std::string deletekey(uint32_t track, uint32_t row) {
    return std::string(1, 1) + be32(track) + be32(row);
}

std::string setrow(uint32_t row) {
    return std::string(1, 3) + be32(row);
}

std::string pause(int flag) {
    return std::string(1, 4) + std::string(1, static_cast<char>(flag));
}

const std::string save(1, 5);

// A key on each of 65536 rows of track 0, after the one on row 16: one key too many.
std::string flood() {
    std::string keys;
    for (uint32_t row = 1u << 17; row < (1u << 17) + (1u << 16); ++row)
        keys += setkey(0, row, 1);
    return keys;
}

std::string gettrack(const std::string& name) {
    return std::string(1, 2) + be32(static_cast<uint32_t>(name.size())) + name;
}

std::string requests(const std::vector<std::string>& keys) {
    std::string bytes;
    for (const std::string& key : keys)
        bytes += gettrack(key);
    return bytes;
}

// ---- an editor on a thread, which behaves as a real one: it accepts a connection, reads
// exactly the client's greeting and answers with `greeting`, then acts only on bytes that arrive
// after its answer (bytes there already wait, unhandled, until more come). Once it has the
// requests it sends `script` (`again` on a later connection), and `later` once the client
// sends more. When `trickle`, all it sends, its greeting too, goes one byte at a time, each once
// the client has taken the one before, so that every read of the client gets one byte: every
// message is split at every boundary. Then it reads what the client sends until the client
// closes, or closes itself at once when `hangup`. With `connections` above 1 it closes each
// connection but the last once the client has sent a row on it, and serves the next.

struct peer_t {
    int listener = -1;
    int port = 0;
    std::string greeting = editorhello;
    std::string script;
    size_t repeats = 1; // the script sent this often, pollms apart
    std::string later;
    std::string again; // the script of each connection after the first; empty: `script`
    bool trickle = false;
    bool hangup = false;
    int connections = 1;
    size_t expect = 0;                 // bytes of requests to handle before the script
    std::vector<std::string> earlier;  // what the client sent on each connection before the last
    std::string received;              // what the client sent on the last; read once the peer stops
    std::atomic<size_t> count{0};      // received.size(), while the peer runs
    std::atomic<int> accepted{0};      // connections
    std::atomic<bool> early{false};    // bytes came with the greeting, before the answer
    std::atomic<bool> sent{false};     // the script is out
    std::atomic<bool> closed{false};   // the client closed the connection
    std::atomic<int> polls{0};         // of the client, done: pollclient counts them
    std::atomic<bool> stopping{false}; // the test is done with the peer: no more waits
    std::thread thread;

    ~peer_t() { // a test that ends early still joins the editor's thread
        stopping = true;
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

bool readable(int fd, int ms = waitms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Reads at most `most` bytes of what has come; false when the client closed or went.
bool take(peer_t* p, int fd, size_t most = 4096) {
    char chunk[4096];
    ssize_t n = recv(fd, chunk, std::min(most, sizeof chunk), 0);
    if (n <= 0) {
        p->closed = n == 0;
        return false;
    }
    p->received.append(chunk, static_cast<size_t>(n));
    p->count = p->received.size();
    return true;
}

// Waits until the client has taken what was sent on `fd`: it has reached the client's socket
// (none of it is left unacknowledged) and a whole poll of the client has run since. False when
// the client has closed the connection, after 30 s, or once the test stops the peer.
bool taken(peer_t* p, int fd) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitms);
    auto waiting = [&] {
        pollfd hup{fd, POLLRDHUP, 0};
        return !p->stopping && std::chrono::steady_clock::now() < until &&
               !(poll(&hup, 1, 0) == 1 && hup.revents);
    };
    int unacknowledged = 1;
    while (waiting() && ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    const int from = p->polls;
    while (waiting() && p->polls < from + 2) // the poll under way may have begun before
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return waiting();
}

void sendall(peer_t* p, int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        size_t n = p->trickle ? 1 : bytes.size() - at;
        ssize_t sent = send(fd, bytes.data() + at, n, MSG_NOSIGNAL);
        if (sent <= 0 || (p->trickle && !taken(p, fd))) return;
        at += static_cast<size_t>(sent);
    }
}

// One connection, from the client's greeting on; `last` is the peer's last.
void serveone(peer_t* p, int fd, bool last) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // the client's greeting, then what came with it, left unhandled
    size_t hello = clienthello.size();
    while (p->count < hello && readable(fd) && take(p, fd, hello - p->count)) {
    }
    p->early = p->early || readable(fd, 0);
    while (readable(fd, 0) && take(p, fd)) {
    }
    sendall(p, fd, p->greeting);
    // the requests, handled as new bytes arrive
    size_t handled = hello;
    while (handled < hello + p->expect && readable(fd) && take(p, fd))
        handled = p->count;
    for (size_t i = 0; i < p->repeats; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pollms));
        sendall(p, fd, p->accepted > 1 && !p->again.empty() ? p->again : p->script);
    }
    p->sent = true;
    if (!last) {
        const size_t row = hello + p->expect + setrow(0).size();
        while (p->count < row && readable(fd) && take(p, fd)) {
        }
        return;
    }
    if (!p->later.empty() && readable(fd) && take(p, fd)) sendall(p, fd, p->later);
    while (!p->hangup && readable(fd) && take(p, fd)) {
    }
}

void serve(peer_t* p) {
    for (int i = 0; i < p->connections && readable(p->listener); ++i) {
        int fd = accept(p->listener, nullptr, nullptr);
        if (fd < 0) return;
        if (i > 0) p->earlier.push_back(std::move(p->received));
        p->received.clear();
        p->count = 0;
        p->accepted = i + 1;
        serveone(p, fd, i + 1 == p->connections);
        close(fd);
    }
}

// A socket bound to a free port of 127.0.0.1; `listen` makes it an editor's.
int bound(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

void startpeer(peer_t& p, const std::vector<std::string>& keys) {
    p.listener = bound(p.port);
    ASSERT_GE(p.listener, 0);
    ASSERT_EQ(listen(p.listener, 1), 0);
    p.expect = requests(keys).size();
    p.thread = std::thread(serve, &p);
}

// Closes the client's connection and waits for the peer to stop.
void stoppeer(peer_t& p, syncclient_t& c) {
    sync_close(c);
    p.stopping = true;
    if (p.thread.joinable()) p.thread.join();
    if (p.listener >= 0) close(p.listener);
    p.listener = -1;
    EXPECT_FALSE(p.early) << "the client asked for its tracks before the editor answered";
}

// Polls the client until `done` holds, 30 s at most, gathering the events in `all`; at once
// when the client has asked for its tracks too early, as the peer will never act on them.
template <class F>
void pollclient(syncclient_t& c, timeline_t& t, syncevents_t& all, peer_t& p, F done) {
    for (int i = 0; i < waitms / pollms && !done() && !p.early; ++i) {
        syncevents_t one = sync_poll(c, t);
        ++p.polls;
        EXPECT_LE(c.in.size(), 14u) << "bytes held beyond one message";
        all.changed = all.changed || one.changed;
        all.since = std::min(all.since, one.since);
        all.row = one.row >= 0 ? one.row : all.row;
        all.paused = one.paused >= 0 ? one.paused : all.paused;
        all.save = all.save || one.save;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollms));
    }
}

void openclient(syncclient_t& c, int port, double rowspersecond = rows) {
    std::string error;
    ASSERT_TRUE(sync_open(c, "127.0.0.1:" + std::to_string(port), twokeys, rowspersecond, error))
        << error;
}

// Starts the peer for the two keys and a client of it, and polls until the editor's save (the
// end of its script).
void untilsaved(peer_t& p, syncclient_t& c, timeline_t& t, syncevents_t& said) {
    startpeer(p, twokeys);
    openclient(c, p.port);
    pollclient(c, t, said, p, [&] { return said.save; });
}

const track_t* findtrack(const timeline_t& t, const std::string& key) {
    for (const track_t& track : t.tracks)
        if (track.key == key) return &track;
    return nullptr;
}

int countlines(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

// ---- the parser

TEST(SyncParse, WholeMessagesAndWhatTheySay) {
    syncmessage_t m;
    size_t used = 0;
    std::string what;
    ASSERT_EQ(sync_parse(setkey(3, 1000, -2.5f, 2), m, used, what), syncparse_t::whole);
    EXPECT_EQ(used, 14u);
    EXPECT_EQ(m.cmd, synccmd_t::setkey);
    EXPECT_EQ(m.track, 3u);
    EXPECT_EQ(m.row, 1000u);
    EXPECT_EQ(m.value, -2.5f);
    EXPECT_EQ(m.interp, interp_t::smooth);
    const interp_t types[] = {interp_t::step, interp_t::linear, interp_t::smooth, interp_t::ramp};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(sync_parse(setkey(0, 0, 1, i), m, used, what), syncparse_t::whole);
        EXPECT_EQ(m.interp, types[i]) << i;
    }
    ASSERT_EQ(sync_parse(deletekey(1, 7) + save, m, used, what), syncparse_t::whole);
    EXPECT_EQ(used, 9u);
    EXPECT_EQ(m.cmd, synccmd_t::deletekey);
    EXPECT_EQ(m.track, 1u);
    EXPECT_EQ(m.row, 7u);
    ASSERT_EQ(sync_parse(setrow(0x10203), m, used, what), syncparse_t::whole);
    EXPECT_EQ(m.row, 0x10203u);
    ASSERT_EQ(sync_parse(pause(1), m, used, what), syncparse_t::whole);
    EXPECT_TRUE(m.paused);
    ASSERT_EQ(sync_parse(pause(0), m, used, what), syncparse_t::whole);
    EXPECT_FALSE(m.paused);
    ASSERT_EQ(sync_parse(save, m, used, what), syncparse_t::whole);
    EXPECT_EQ(m.cmd, synccmd_t::save);
    EXPECT_EQ(used, 1u);
}

TEST(SyncParse, AMessageCutShortWaitsForTheRest) {
    for (const std::string& whole : {setkey(1, 2, 3), deletekey(1, 2), setrow(5), pause(1)})
        for (size_t n = 0; n < whole.size(); ++n) {
            syncmessage_t m;
            size_t used = 0;
            std::string what;
            EXPECT_EQ(sync_parse(whole.substr(0, n), m, used, what), syncparse_t::partial)
                << "command " << int(whole[0]) << ", " << n << " bytes";
        }
}

TEST(SyncParse, BadMessagesAreRefusedAtOnce) {
    struct badcase_t {
        std::string bytes;
        std::string what;
    };
    const badcase_t cases[] = {
        {std::string(1, 9), "unknown command 9"},
        {std::string(1, '\xff'), "unknown command 255"},
        {std::string(1, 2) + be32(0x80000000u), "unknown command 2"}, // only a demo asks
        {std::string(1, 6), "unknown command 6"},
        {setkey(0, 0xffffffffu, 1), "row 4294967295 above the limit"},
        {deletekey(0, (1u << 20) + 1), "above the limit"},
        {setrow(1u << 31), "row 2147483648 above the limit"},
        {setkey(0, 1, std::numeric_limits<float>::quiet_NaN()), "not finite"},
        {setkey(0, 1, std::numeric_limits<float>::infinity()), "not finite"},
        {setkey(0, 1, 1, 4), "unknown interpolation 4"},
        {pause(2), "pause byte 2"},
    };
    for (const badcase_t& c : cases) {
        syncmessage_t m;
        size_t used = 0;
        std::string what;
        EXPECT_EQ(sync_parse(c.bytes, m, used, what), syncparse_t::bad) << c.what;
        EXPECT_NE(what.find(c.what), std::string::npos) << what;
    }
}

TEST(SyncRowAt, TheRowATimeShowsForAnyInput) {
    constexpr int64_t highest = 1 << 20; // must match the row bound of sync.cpp
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct rowcase_t {
        double time, rowspersecond;
        int64_t row;
    };
    const rowcase_t cases[] = {
        {0, 16, 0},
        {1, 16, 16},
        {0.999, 16, 15},
        {0.3, 10, 3}, // 2.9999999999999996 rows: its own time finds the row
        {65536, 16, highest},
        {65535.99, 16, highest - 1},
        {-1, 16, 0},
        {1, 1e30 / 60 * 8, highest}, // --bpm 1e30
        {1e300, 1e300, highest},
        {inf, 16, highest},
        {-inf, 16, 0},
        {nan, 16, 0},
        {1, nan, 0},
        {inf, 0, 0},
    };
    for (const rowcase_t& k : cases)
        EXPECT_EQ(sync_rowat(k.time, k.rowspersecond), k.row)
            << k.time << " s at " << k.rowspersecond;
}

TEST(SyncOpen, ReadsHostAndPort) {
    const std::pair<const char*, const char*> good[] = {
        {"1338", "127.0.0.1:1338"}, {"127.0.0.1:99", "127.0.0.1:99"}, {"[::1]:5", "::1:5"}};
    for (const auto& [text, where] : good) {
        syncclient_t c;
        std::string error;
        ASSERT_TRUE(sync_open(c, text, twokeys, rows, error)) << text << ": " << error;
        EXPECT_EQ(c.where, where);
        EXPECT_EQ(c.fd, -1) << "no connection before the first poll";
    }
    for (const char* bad : {"", "0", "65536", "host:", ":5", "x:y", "12ab", "12\x1b[2J"}) {
        syncclient_t c;
        std::string error;
        EXPECT_FALSE(sync_open(c, bad, twokeys, rows, error)) << bad;
        EXPECT_NE(error.find("--sync"), std::string::npos) << error;
        EXPECT_EQ(error.find('\x1b'), std::string::npos) << "escaped: " << error;
    }
    syncclient_t c;
    std::string error;
    EXPECT_FALSE(sync_open(c, "1338", {"a", std::string(2000, 'k')}, rows, error));
    EXPECT_FALSE(sync_open(c, "1338", {""}, rows, error));
}

// ---- against an editor

class SyncPeer : public ::testing::TestWithParam<bool> {}; // the script byte by byte or whole

TEST_P(SyncPeer, GreetsAsksAndTakesTheEditorsWord) {
    peer_t p;
    p.trickle = GetParam();
    p.script = setkey(0, 16, 2.5f, 1) + setkey(0, 32, 7, 0) + setkey(1, 8, 1) +
               setkey(0, 16, 3, 2) + // replaces the key at row 16
               deletekey(0, 32) + deletekey(1, 99) + setkey(1, 4, 5) + setrow(40) + pause(1) + save;
    syncclient_t c;
    timeline_t t;
    t.tracks.push_back(track_t{"a", {{9.0, 1.0f, interp_t::step}}, true}); // emptied at connect
    t.tracks.push_back(track_t{"other", {{1.0, 4.0f, interp_t::step}}, true});
    testing::internal::CaptureStderr();
    syncevents_t said;
    untilsaved(p, c, t, said);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.save);
    EXPECT_TRUE(said.changed);
    EXPECT_EQ(said.since, 0) << "a fresh connection";
    EXPECT_EQ(said.row, 40);
    EXPECT_EQ(said.paused, 1);
    EXPECT_EQ(countlines(err, "connected to the editor at 127.0.0.1:"), 1) << err;
    // the keys, in seconds at 16 rows a second, sorted; the other track as it was
    const track_t* a = findtrack(t, "a");
    const track_t* b = findtrack(t, "b");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->keys.size(), 1u);
    EXPECT_EQ(a->keys[0].time, 1.0);
    EXPECT_EQ(a->keys[0].value, 3.0f);
    EXPECT_EQ(a->keys[0].interp, interp_t::smooth);
    EXPECT_TRUE(a->integral) << "not the 2.5 of the key it replaced";
    ASSERT_EQ(b->keys.size(), 2u);
    EXPECT_EQ(b->keys[0].time, 0.25);
    EXPECT_EQ(b->keys[0].value, 5.0f);
    EXPECT_EQ(b->keys[1].time, 0.5);
    EXPECT_TRUE(b->integral);
    ASSERT_TRUE(findtrack(t, "other"));
    EXPECT_EQ(findtrack(t, "other")->keys.size(), 1u);
    // the row, sent once a change, paused as well; one beyond the bound never
    for (int64_t row : {5, 5, 6, 6, 1 << 21, 5})
        sync_sendrow(c, row);
    size_t rowbytes = 3 * setrow(0).size();
    pollclient(c, t, said, p, [&] { return p.count >= clienthello.size() + p.expect + rowbytes; });
    stoppeer(p, c);
    // what the client sent: its greeting, a request a key in order, the rows
    EXPECT_EQ(p.received, clienthello + requests(twokeys) + setrow(5) + setrow(6) + setrow(5));
    EXPECT_TRUE(p.closed);
}

// An editor that closes the connection and is there again: the client connects anew, greets it
// and asks for its tracks again, takes its keys in place of the first editor's (from time 0),
// and sends it the row, though that is the row the first editor was sent.
TEST_P(SyncPeer, AnEditorThatComesBackIsGreetedAndSentTheRowAgain) {
    peer_t p;
    p.trickle = GetParam();
    p.connections = 2;
    p.script = setkey(0, 16, 4) + setkey(1, 8, 2) + save;
    p.again = setkey(1, 4, 3) + save;
    syncclient_t c;
    timeline_t t;
    syncevents_t said;
    testing::internal::CaptureStderr();
    untilsaved(p, c, t, said);
    sync_sendrow(c, 5); // the first editor closes its connection once it has the row
    said = syncevents_t{};
    pollclient(c, t, said, p, [&] { return p.accepted == 2 && said.save; });
    EXPECT_TRUE(said.save);
    EXPECT_EQ(said.since, 0) << "a fresh connection";
    const track_t* a = findtrack(t, "a");
    const track_t* b = findtrack(t, "b");
    EXPECT_TRUE(a && a->keys.empty()) << "the first editor's key gone";
    EXPECT_TRUE(b && b->keys.size() == 1 && b->keys[0].time == 0.25 && b->keys[0].value == 3.0f)
        << "the second editor's key alone";
    sync_sendrow(c, 5);
    const size_t rowsent = clienthello.size() + p.expect + setrow(0).size();
    pollclient(c, t, said, p, [&] { return p.accepted == 2 && p.count >= rowsent; });
    stoppeer(p, c);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string sent = clienthello + requests(twokeys) + setrow(5);
    ASSERT_EQ(p.earlier.size(), 1u);
    EXPECT_EQ(p.earlier[0], sent) << "the first editor";
    EXPECT_EQ(p.received, sent) << "the second editor";
    EXPECT_EQ(countlines(err, "sync: connected to the editor at"), 2) << err;
    EXPECT_EQ(countlines(err, "sync: lost the connection to the editor at"), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(Delivery, SyncPeer, ::testing::Values(false, true));

// Where the values may change after the keys of a poll: from the key before each change when
// it moves towards it, from the change's own row when that key holds its value up to it.
TEST(SyncSince, FromTheKeyBeforeEachChange) {
    constexpr double none = std::numeric_limits<double>::infinity();
    // track a has keys at rows 16, 32 (linear) and 64 (1, 2 and 4 s), track b none
    const std::string keys = setkey(0, 16, 1) + setkey(0, 32, 2, 1) + setkey(0, 64, 4);
    struct sincecase_t {
        const char* name;
        std::string change;
        double since;
    };
    const sincecase_t cases[] = {
        {"a new key after a key that moves", setkey(0, 40, 1), 2},
        {"a new key after a key that holds", setkey(0, 24, 1), 1.5},
        {"a key replaced", setkey(0, 32, 5), 2},
        {"a key deleted", deletekey(0, 64), 2},
        {"a new last key", setkey(0, 100, 1), 6.25},
        {"a new first key", setkey(0, 8, 1), 0},
        {"the first key replaced", setkey(0, 16, 1, 1), 0},
        {"a key in a track without keys", setkey(1, 48, 1), 0},
        {"two changes, each against the keys before it", setkey(0, 100, 1) + deletekey(0, 32), 2},
        {"a key deleted where there is none", deletekey(0, 50), none},
        {"no key", setrow(5) + pause(0), none},
    };
    for (const sincecase_t& k : cases) {
        SCOPED_TRACE(k.name);
        peer_t p;
        p.script = keys + save;
        p.later = k.change + save;
        syncclient_t c;
        timeline_t t;
        syncevents_t said;
        untilsaved(p, c, t, said);
        EXPECT_EQ(said.since, 0) << "a fresh connection";
        said = syncevents_t{};
        sync_sendrow(c, 1); // the peer sends the change
        pollclient(c, t, said, p, [&] { return said.save; });
        stoppeer(p, c);
        EXPECT_TRUE(said.save);
        EXPECT_EQ(said.since, k.since);
    }
}

// Keys in random row order, as many as an editor may flood at once, end up sorted and complete.
TEST(SyncKeys, ManyInRandomOrderEndUpSortedAndComplete) {
    constexpr uint32_t count = 65000;
    std::vector<uint32_t> seconds(count);
    std::iota(seconds.begin(), seconds.end(), 0);
    std::shuffle(seconds.begin(), seconds.end(), std::mt19937(1));
    peer_t p;
    for (uint32_t s : seconds)
        p.script += setkey(1, s * static_cast<uint32_t>(rows), static_cast<float>(s));
    p.script += save;
    syncclient_t c;
    timeline_t t;
    syncevents_t said;
    untilsaved(p, c, t, said);
    stoppeer(p, c);
    const track_t* b = findtrack(t, "b");
    ASSERT_TRUE(b);
    ASSERT_EQ(b->keys.size(), count);
    for (uint32_t s = 0; s < count; ++s)
        if (b->keys[s].time != s || b->keys[s].value != static_cast<float>(s)) {
            ADD_FAILURE() << "key " << s << " at " << b->keys[s].time << " s, " << b->keys[s].value;
            break;
        }
    EXPECT_TRUE(b->integral);
}

// Each bad input closes the connection with one line, holding no bytes of it; the keys before
// it stay. Whole, and byte by byte where that is short: the greeting and each message split at
// every boundary.
TEST(SyncPeerBad, ClosesWithOneLine) {
    struct badcase_t {
        const char* name;
        std::string bytes; // after the greeting and a good key
        bool hangup;       // the editor closes the connection itself
        const char* line;
        size_t keys = 1;                    // in track a after it
        std::string greeting = editorhello; // the editor's
        double rowspersecond = rows;        // the client's
    };
    const std::string lastofaday = setkey(0, 2 * 86400, 1); // at 2 rows a second
    const badcase_t cases[] = {
        {"unknown command", std::string(1, 7), false, "unknown command 7"},
        {"name length 2^31", std::string(1, 2) + be32(0x80000000u) + "abc", false,
         "unknown command 2"},
        {"track never asked for", setkey(2, 0, 1), false, "track 2 was never asked for"},
        {"track far beyond", deletekey(0xffffffffu, 0), false, "track 4294967295 was never"},
        {"row beyond the limit", setrow(0x7fffffffu), false, "above the limit"},
        {"value not finite", setkey(0, 3, std::numeric_limits<float>::quiet_NaN()), false,
         "not finite"},
        {"truncated message", setkey(0, 3, 1).substr(0, 6), true, "in the middle of a message"},
        {"editor gone", "", true, "lost the connection"},
        {"more keys than a track holds", flood(), false, "more than 65536 keys in track a", 65536},
        {"editor greets wrongly", "", false, "it did not greet as an editor", 0, "hello, dem0!"},
        {"editor never greets", "", false, "it did not greet as an editor in 5 s", 0, ""},
        {"row beyond a day", lastofaday + setrow(2 * 86400 + 1), false,
         "row 172801 above the limit of 172800 (24 hours at 2 rows a second)", 2, editorhello, 2},
        {"key beyond a day", setkey(1, 0x100000, 1), false, "(24 hours at 1.5 rows a second)", 1,
         editorhello, 1.5},
        {"deleted key beyond a day", deletekey(0, 43201), false,
         "row 43201 above the limit of 43200 (24 hours at 0.5 rows a second)", 1, editorhello, 0.5},
    };
    constexpr size_t shortscript = 64; // bytes a trickle sends in well under a second
    for (const badcase_t& bad : cases)
        for (bool trickle : {false, true}) {
            if (trickle && (bad.bytes.size() > shortscript || bad.greeting.empty())) continue;
            SCOPED_TRACE(std::string(bad.name) + (trickle ? ", byte by byte" : ""));
            peer_t p;
            p.trickle = trickle;
            p.greeting = bad.greeting;
            p.script = setkey(0, 16, 4) + bad.bytes;
            p.hangup = bad.hangup;
            startpeer(p, twokeys);
            syncclient_t c;
            openclient(c, p.port, bad.rowspersecond);
            timeline_t t;
            syncevents_t said;
            testing::internal::CaptureStderr();
            pollclient(c, t, said, p, [&] { return p.sent && c.fd < 0; });
            EXPECT_LT(c.fd, 0);
            EXPECT_TRUE(c.in.empty());
            stoppeer(p, c);
            std::string err = testing::internal::GetCapturedStderr();
            bool greeted = bad.greeting == editorhello;
            EXPECT_EQ(countlines(err, "fxhost: sync:"), greeted ? 2 : 1)
                << err; // connected, closed
            EXPECT_EQ(countlines(err, bad.line), 1) << err;
            std::string state = sync_state(c);
            EXPECT_NE(state.find(bad.line), std::string::npos) << "the window says it: " << state;
            EXPECT_NE(state.find("trying again"), std::string::npos) << state;
            EXPECT_TRUE(bad.hangup || p.closed) << "the client closes the connection";
            const track_t* a = findtrack(t, "a");
            EXPECT_EQ(greeted, a != nullptr) << "the tracks are made once the editor greets";
            EXPECT_EQ(a ? a->keys.size() : 0, bad.keys) << "the keys before the bad message stay";
        }
}

// An editor that asks for a save in every frame gets one a second, and the last one it asked for.
TEST(SyncPeer, AFloodOfSavesIsOneASecond) {
    peer_t p;
    p.script = save;
    p.repeats = 200;
    startpeer(p, twokeys);
    syncclient_t c;
    openclient(c, p.port);
    timeline_t t;
    int saves = 0, polls = 0;
    double first = 0, last = 0;
    for (double until = now() + waitms / 1000.0; now() < until && !(p.sent && !c.savewanted);
         std::this_thread::sleep_for(std::chrono::milliseconds(pollms))) {
        ++polls;
        if (!sync_poll(c, t).save) continue;
        last = now();
        first = saves++ ? first : last;
    }
    EXPECT_TRUE(p.sent && !c.savewanted) << "the last save asked for is given";
    EXPECT_GE(saves, 2) << "the first at once, the last after the flood";
    EXPECT_LE(saves, 1 + (last - first) / 1.0 + 1e-9) << saves << " saves in " << polls << " polls";
    stoppeer(p, c);
}

// Without an editor the client says so once, however often it tries, and connects when one
// listens on the port; its state, as the window shows it, says which.
TEST(SyncPeerBad, NoEditorThenOne) {
    peer_t p;
    p.listener = bound(p.port); // bound, not listening: connections are refused
    ASSERT_GE(p.listener, 0);
    syncclient_t c;
    openclient(c, p.port);
    timeline_t t;
    syncevents_t said;
    testing::internal::CaptureStderr();
    int attempts = 0;
    double last = c.lastattempt;
    for (int i = 0; i < waitms / pollms && attempts < 3; ++i) {
        sync_poll(c, t);
        attempts += c.lastattempt != last;
        last = c.lastattempt;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollms));
    }
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(sync_state(c), "sync: not connected to the editor at " + c.where +
                                 " (Connection refused); trying again every second");
    ASSERT_EQ(listen(p.listener, 1), 0);
    p.script = setkey(1, 0, 2);
    p.expect = requests(twokeys).size();
    p.thread = std::thread(serve, &p);
    pollclient(c, t, said, p,
               [&] { return findtrack(t, "b") && !findtrack(t, "b")->keys.empty(); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countlines(err, "not connected to the editor"), 1) << err;
    EXPECT_EQ(countlines(err, "sync: connected to the editor at"), 1) << err;
    EXPECT_TRUE(sync_connected(c));
    EXPECT_EQ(sync_state(c),
              "sync: connected to the editor at 127.0.0.1:" + std::to_string(p.port));
    stoppeer(p, c);
}

// The export of the synced tracks reads back as the same tracks.
TEST(SyncSave, TheExportReadsBackTheSame) {
    syncclient_t c;
    std::string error;
    ASSERT_TRUE(sync_open(c, "1338", {"do.todnak", "showdis", "empty"}, rows, error));
    timeline_t t;
    t.tracks.push_back(
        track_t{"showdis", {{0.0, 0, interp_t::step}, {2.5, 1, interp_t::step}}, true});
    t.tracks.push_back(track_t{"do.todnak",
                               {{1 / rows, 37, interp_t::linear},
                                {17 / rows, -1, interp_t::smooth},
                                {33 / rows, 0.25f, interp_t::ramp}},
                               false});
    t.tracks.push_back(track_t{"notsynced", {{0.0, 5, interp_t::step}}, true});
    std::string dir = scratchdir("syncsave");
    ASSERT_TRUE(sync_save(c, t, dir + "/tracks", 120, 8, error)) << error;
    timeline_t back;
    ASSERT_TRUE(timeline_read_tracker(dir, 120, 8, back, error)) << error;
    ASSERT_EQ(back.tracks.size(), 3u) << "the synced tracks only, the empty one too";
    for (const track_t& want : t.tracks) {
        const track_t* got = findtrack(back, want.key);
        if (want.key == "notsynced") {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got) << want.key;
        ASSERT_EQ(got->keys.size(), want.keys.size()) << want.key;
        for (size_t i = 0; i < want.keys.size(); ++i) {
            EXPECT_EQ(got->keys[i].time, want.keys[i].time) << want.key << " " << i;
            EXPECT_EQ(got->keys[i].value, want.keys[i].value) << want.key << " " << i;
            EXPECT_EQ(got->keys[i].interp, want.keys[i].interp) << want.key << " " << i;
        }
        EXPECT_EQ(got->integral, want.integral) << want.key;
    }
    ASSERT_TRUE(findtrack(back, "empty"));
    EXPECT_TRUE(findtrack(back, "empty")->keys.empty());
}
