// OSC messages as commands: paths and types read and checked, the address --osc takes, and
// over 127.0.0.1 a liblo sender's messages into the queue, bad ones said, the time stream to a
// subscriber, and a port that is taken.
#include "fxhost/inputs/inputs.h"
#include "tests/tests.h"

#include <lo/lo.h>

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Builds an argument the way osc_parse takes it, so the parser can be tested without a socket: the
// type letter, the number as a double whatever the OSC type, and an empty text.
oscarg_t f(double v) {
    return oscarg_t{'f', v, ""};
}
oscarg_t i(double v) {
    return oscarg_t{'i', v, ""};
}
// A text argument carries 0 as its number; the text is in the third member.
oscarg_t s(const char* text) {
    return oscarg_t{'s', 0, text};
}

// The port of `osc`, bound at "127.0.0.1:0".
std::string portof(const osc_t& osc) {
    return osc.bound.substr(osc.bound.rfind(':') + 1);
}

} // namespace

TEST(Osc, MessagesReadAsCommands) {
    // What osc_parse must leave in the command; fields the verb does not use are expected at 0 or
    // "".
    struct row_t {
        const char* path;
        std::vector<oscarg_t> args;
        verb_t verb;
        const char* key;
        float value;
        double seconds;
        const char* shot;
    };
    // The letters vary on purpose: S serves as a key like s, and d as a value like f. The h row's
    // 1e10 is beyond a 32-bit int, so it shows that seconds are not narrowed on the way.
    const row_t rows[] = {
        {"/fxhost/set", {s("do.todnak"), f(100)}, verb_t::set, "do.todnak", 100, 0, ""},
        {"/fxhost/set", {s("showdis"), i(1)}, verb_t::set, "showdis", 1, 0, ""},
        {"/fxhost/set", {oscarg_t{'S', 0, "showdis"}, oscarg_t{'d', 0, ""}}, verb_t::set,
         "showdis", 0, 0, ""},
        {"/fxhost/seek", {f(2.5)}, verb_t::seek, "", 0, 2.5, ""},
        {"/fxhost/seek", {i(7)}, verb_t::seek, "", 0, 7, ""},
        {"/fxhost/seek", {oscarg_t{'h', 1e10, ""}}, verb_t::seek, "", 0, 1e10, ""},
        {"/fxhost/play", {}, verb_t::play, "", 0, 0, ""},
        {"/fxhost/pause", {}, verb_t::pause, "", 0, 0, ""},
        {"/fxhost/quit", {}, verb_t::quit, "", 0, 0, ""},
        {"/fxhost/shot", {}, verb_t::shot, "", 0, 0, ""},
        {"/fxhost/shot", {s("a b.png")}, verb_t::shot, "", 0, 0, "a b.png"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.path + std::string(" ") + std::to_string(r.args.size()));
        command_t c;
        c.from = "OSC";
        // Neither "OSC" in from nor this -1 is a result: both are set beforehand to show that
        // parsing a command leaves them alone.
        int port = -1;
        std::string error;
        // An ASSERT, since the fields checked below mean nothing once a row was not read as a
        // command.
        ASSERT_EQ(osc_parse(r.path, r.args, c, port, error), oscparse_t::command) << error;
        EXPECT_EQ(c.verb, r.verb);
        EXPECT_EQ(c.key, r.key);
        EXPECT_EQ(c.value, r.value);
        EXPECT_EQ(c.seconds, r.seconds);
        EXPECT_EQ(c.path, r.shot);
        EXPECT_EQ(c.from, "OSC");
        EXPECT_EQ(port, -1);
    }
}

TEST(Osc, BadMessagesSayWhy) {
    struct row_t {
        const char* path;
        std::vector<oscarg_t> args;
        const char* says;
    };
    // A parameter of whole numbers still takes an f whose value is whole: 100 is accepted in the
    // test above, 1.5 is refused here. A port is stricter and goes by type, so f(9000) is refused
    // although 9000 is in range. Keys must be complete: "todnak" is unknown where "do.todnak" is
    // known.
    const row_t rows[] = {
        {"/fxhost/jump", {}, "unknown path \"/fxhost/jump\""},
        {"/other/set", {s("showdis"), i(1)}, "unknown path"},
        {"/fxhost", {}, "unknown path"},
        {"/fxhost/set", {s("showdis")}, "/fxhost/set takes KEY VALUE (s f or s i), not s"},
        {"/fxhost/set", {s("showdis"), s("1")}, "not ss"},
        {"/fxhost/set", {i(1), i(1)}, "not ii"},
        {"/fxhost/set", {s("showdis"), i(2)}, "showdis takes a whole number from 0 to 1, not 2"},
        {"/fxhost/set", {s("do.todnak"), f(1.5)}, "whole number"},
        {"/fxhost/set", {s("do.todnak"), f(NAN)}, "do.todnak: not a finite number"},
        {"/fxhost/set", {s("todnak"), f(1)}, "no parameter \"todnak\""},
        {"/fxhost/set", {s("effureso"), f(1)}, "set by fxhost itself"},
        {"/fxhost/seek", {}, "/fxhost/seek takes SECONDS (f, d, i or h), not none"},
        {"/fxhost/seek", {s("2")}, "not s"},
        {"/fxhost/seek", {f(-1)}, "seconds from 0 on"},
        {"/fxhost/seek", {f(INFINITY)}, "seconds from 0 on"},
        {"/fxhost/play", {i(1)}, "/fxhost/play takes nothing, not i"},
        {"/fxhost/quit", {s("now")}, "takes nothing"},
        {"/fxhost/shot", {i(3)}, "/fxhost/shot takes nothing, or PATH (s), not i"},
        {"/fxhost/shot", {s("a"), s("b")}, "not ss"},
        {"/fxhost/subscribe", {}, "/fxhost/subscribe takes PORT (i), not none"},
        {"/fxhost/subscribe", {f(9000)}, "not f"},
        {"/fxhost/subscribe", {i(70000)}, "a port from 0 to 65535, not 70000"},
        {"/fxhost/subscribe", {i(-1)}, "not -1"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.path + std::string(" ") + std::to_string(r.args.size()));
        command_t c;
        int port = -1;
        std::string error;
        EXPECT_EQ(osc_parse(r.path, r.args, c, port, error), oscparse_t::bad);
        // Each row's text need only occur somewhere in the error, so a row can give just the part
        // that sets it apart, such as "not ss".
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
    }
}

TEST(Osc, SubscribeTakesAPort) {
    command_t c;
    int port = -1;
    std::string error;
    EXPECT_EQ(osc_parse("/fxhost/subscribe", {i(9000)}, c, port, error), oscparse_t::subscribe);
    EXPECT_EQ(port, 9000);
    // port still holds 9000 from the call before, so the 0 expected below must be written by this
    // one.
    EXPECT_EQ(osc_parse("/fxhost/subscribe", {i(0)}, c, port, error), oscparse_t::subscribe);
    EXPECT_EQ(port, 0); // the stream ends
}

TEST(Osc, Addresses) {
    struct row_t {
        const char* text;
        bool good;
        const char* host;
        const char* port;
    };
    const row_t rows[] = {
        {"9000", true, "127.0.0.1", "9000"},
        {"0", true, "127.0.0.1", "0"},
        {"0.0.0.0:9000", true, "0.0.0.0", "9000"},
        {"localhost:65535", true, "localhost", "65535"},
        {"[::1]:9000", true, "::1", "9000"},
        {"65536", false, "", ""},
        {"-1", false, "", ""},
        {"port", false, "", ""},
        {"127.0.0.1:", false, "", ""},
        {":9000", false, "", ""},
        {"", false, "", ""},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.text);
        std::string host, port, error;
        ASSERT_EQ(osc_address(r.text, host, port, error), r.good) << error;
        if (!r.good) {
            EXPECT_NE(error.find("expected [HOST:]PORT"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(host, r.host);
        EXPECT_EQ(port, r.port);
    }
}

TEST(Osc, ASenderOverLoopback) {
    osc_t osc;
    std::string error;
    // Port 0 lets the system choose a free one, so parallel runs do not collide; portof then reads
    // the choice from osc.bound.
    ASSERT_TRUE(osc_open(osc, "127.0.0.1:0", error)) << error;
    commandqueue_t queue;
    int woken = 0;
    // Capturing begins before osc_start, so that nothing said about a message can be missed.
    testing::internal::CaptureStderr();
    osc_start(osc, queue, [&] { ++woken; });
    lo_address to = lo_address_new("127.0.0.1", portof(osc).c_str());
    lo_send(to, "/fxhost/pause", "");
    lo_send(to, "/fxhost/set", "si", "do.todnak", 300); // out of range
    lo_send(to, "/fxhost/nothing", "");
    lo_send(to, "/fxhost/set", "sf", "do.todnak", 100.0f);
    lo_send(to, "/fxhost/seek", "f", 2.0f);
    lo_send(to, "/fxhost/shot", "s", "at.png");
    // The last message is a good one: with messages handled in the order sent, as the indexes
    // below expect, five commands in the queue mean that both bad ones have been dealt with and
    // their lines said.
    lo_send(to, "/fxhost/quit", "");
    bool held = eventually([&] { return holding(queue, 5); });
    lo_address_free(to);
    osc_stop(osc);
    std::string said = testing::internal::GetCapturedStderr();
    // Checked only after the cleanup: a failing ASSERT leaves the test at once, and would
    // otherwise leave stderr captured for the tests that follow.
    ASSERT_TRUE(held);
    size_t dropped = 0;
    // Asks for 10 where 5 are expected, so that a bad message that got queued would show in the
    // count.
    std::vector<command_t> taken = commands_take(queue, 10, dropped);
    ASSERT_EQ(taken.size(), 5u);
    // One wake for each command queued: of the seven messages sent, the two refused wake nobody.
    EXPECT_EQ(woken, 5);
    EXPECT_EQ(taken[0].verb, verb_t::pause);
    EXPECT_EQ(taken[1].key, "do.todnak");
    EXPECT_EQ(taken[1].value, 100);
    EXPECT_EQ(taken[2].seconds, 2);
    EXPECT_EQ(taken[3].path, "at.png");
    EXPECT_EQ(taken[4].verb, verb_t::quit);
    // Only the start is compared, as the sender's own port differs from run to run.
    EXPECT_EQ(taken[0].from.rfind("OSC from 127.0.0.1:", 0), 0u) << taken[0].from;
    EXPECT_NE(said.find("do.todnak takes a whole number from -1 to 254, not 300; ignored"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("unknown path \"/fxhost/nothing\""), std::string::npos) << said;
}

TEST(Osc, TheTimeStreamToASubscriber) {
    osc_t osc;
    std::string error;
    ASSERT_TRUE(osc_open(osc, "127.0.0.1:0", error)) << error;
    commandqueue_t queue;
    osc_start(osc, queue, [] {});
    lo_server listener = lo_server_new_with_proto(nullptr, LO_UDP, nullptr); // a free port
    ASSERT_NE(listener, nullptr);
    // The -1 in step means nothing heard yet, and keeps the loop below going.
    struct heard_t {
        float seconds = -1;
        int step = -1;
        std::string types;
    } heard;
    // The null type string matches messages of any types, so a wrong one reaches the handler and
    // shows up in heard.types instead of being passed over. The handler runs inside
    // lo_server_recv_noblock, on the test's own thread, so heard needs no lock.
    lo_server_add_method(
        listener, "/fxhost/time", nullptr,
        [](const char*, const char* types, lo_arg** argv, int, lo_message, void* data) {
            heard_t& h = *static_cast<heard_t*>(data);
            h.types = types;
            if (h.types != "fi") return 0;
            memcpy(&h.seconds, argv[0], sizeof h.seconds); // lo_arg's alignment is 4, not 8
            memcpy(&h.step, argv[1], sizeof h.step);
            return 0;
        },
        &heard);
    lo_address to = lo_address_new("127.0.0.1", portof(osc).c_str());
    osc_tell(osc, 1, 60); // no subscriber yet: nothing sent, nothing fails
    testing::internal::CaptureStderr();
    lo_send(to, "/fxhost/subscribe", "i", lo_server_get_port(listener));
    // The subscription arrives at an unknown moment, so the loop repeats the same time until one
    // is heard; this limit ends it if none ever is.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // each frame shown: the window tells, until the subscription has come and one is heard
    while (heard.step < 0 && std::chrono::steady_clock::now() < end) {
        // 2.5 is exact in a float, so the value heard can be compared for equality.
        osc_tell(osc, 2.5, 150);
        lo_server_recv_noblock(listener, 10);
    }
    EXPECT_EQ(heard.types, "fi");
    EXPECT_EQ(heard.seconds, 2.5f);
    EXPECT_EQ(heard.step, 150);
    lo_send(to, "/fxhost/subscribe", "i", 0); // the stream ends
    EXPECT_TRUE(eventually([&] {
        // tohost is shared with the side that receives the messages, so it is read under the lock.
        std::lock_guard<std::mutex> hold(osc.lock);
        return osc.tohost.empty();
    }));
    osc_tell(osc, 3, 180);
    EXPECT_EQ(osc.to, nullptr);
    lo_address_free(to);
    osc_stop(osc);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("OSC: sending /fxhost/time to 127.0.0.1:"), std::string::npos) << said;
    lo_server_free(listener);
}

TEST(Osc, APortTakenIsOneLineAndExit2) {
    int taken = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    // sin_port stays 0 from the initializer, so bind picks a free port and getsockname below reads
    // back which.
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    getsockname(taken, reinterpret_cast<sockaddr*>(&at), &length);
    std::string port = std::to_string(ntohs(at.sin_port));
    osc_t osc;
    std::string error;
    // The error repeats the address as it was given: the bare port here, HOST:PORT in the run
    // below.
    EXPECT_FALSE(osc_open(osc, port, error));
    EXPECT_EQ(error, "--osc " + port + ": cannot listen: Address already in use");
    ran_t ran = runfxhost({"play", "--osc", "127.0.0.1:" + port});
    EXPECT_EQ(ran.code, 2);
    // The whole of stderr is compared, so any further line would fail the test.
    EXPECT_EQ(ran.err, "fxhost: --osc 127.0.0.1:" + port + ": cannot listen: Address already "
                                                            "in use\n");
    ran = runfxhost({"play", "--osc", "70000"});
    EXPECT_EQ(ran.code, 2);
    EXPECT_NE(ran.err.find("expected [HOST:]PORT"), std::string::npos) << ran.err;
    // The socket stays open until here because closing it frees the port, which must be taken for
    // both attempts above.
    close(taken);
}
