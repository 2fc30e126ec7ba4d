// A live MIDI input through a JACK server of the test's own (the dummy driver: no sound card),
// fed by an RtMidi output of the test: its port listed and opened by a part of its name, a
// control change and a note queued as set commands, a control learnt. Skipped where jackd
// cannot start.
#include "fxhost/inputs/inputs.h"
#include "tests/tests.h"

#include <rtmidi/RtMidi.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

constexpr const char* sendername = "fxtest";
constexpr const char* senderport = "knobs";
constexpr auto resendevery = std::chrono::milliseconds(200);

// A JACK server of this test's own, in a name no other test's server has; the variables set so
// that JACK clients of this process meet it and start none.
class MidiPort : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string server = "fxtest" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        std::string dir = scratchdir("jackd");
        jackd = startprogram({"jackd", "--no-realtime", "-d", "dummy"}, dir + "/out", dir + "/err");
        if (jackd <= 0 || runprogram({"jack_wait", "--wait", "--timeout", "10"}).code != 0)
            GTEST_SKIP() << "jackd (the dummy driver) did not start";
        out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, sendername);
        out->openVirtualPort(senderport);
    }
    void TearDown() override {
        midi_close(input);
        out.reset();
        if (jackd > 0) {
            kill(jackd, SIGTERM);
            waitprogram(jackd);
        }
        unsetenv("JACK_DEFAULT_SERVER");
    }

    // Sends `bytes` again and again until `arrived` holds (the connection takes a cycle or two
    // of the server to carry them), bounded by the clock.
    template <typename F> bool sendUntil(std::vector<unsigned char> bytes, F arrived) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitseconds);
        while (std::chrono::steady_clock::now() < until) {
            out->sendMessage(&bytes);
            auto next = std::chrono::steady_clock::now() + resendevery;
            while (std::chrono::steady_clock::now() < next)
                if (arrived()) return true;
        }
        return false;
    }

    // The commands queued so far.
    std::vector<command_t> taken() {
        size_t dropped = 0;
        return commands_take(queue, commands_most, dropped);
    }

    int jackd = -1;
    std::unique_ptr<RtMidiOut> out;
    midiinput_t input;
    commandqueue_t queue;
};

bool queued(commandqueue_t& queue) {
    std::lock_guard<std::mutex> hold(queue.lock);
    return !queue.waiting.empty();
}

} // namespace

TEST_F(MidiPort, TheTestsPortIsListedOnJack) {
    std::vector<std::string> names;
    std::string system, error;
    ASSERT_TRUE(midi_ports(names, system, error)) << error;
    EXPECT_EQ(system, "JACK");
    std::string wanted = std::string(sendername) + ":" + senderport;
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
}

TEST_F(MidiPort, AControlChangeAndANoteAreQueuedAsSets) {
    std::string error;
    input.maps = {midimap_t{{midikind_t::cc, 1, 74}, "do.todnak"},
                  midimap_t{{midikind_t::note, 10, 36}, "partic.reset"}};
    ASSERT_TRUE(midi_open(input, "KNOBS", error)) << error;
    EXPECT_EQ(input.port, std::string(sendername) + ":" + senderport);
    midi_start(input, queue, nullptr);
    ASSERT_TRUE(sendUntil({0xB0, 74, 127}, [&] { return queued(queue); }));
    std::vector<command_t> set = taken();
    EXPECT_EQ(set[0].verb, verb_t::set);
    EXPECT_EQ(set[0].key, "do.todnak");
    EXPECT_EQ(set[0].value, 254);
    EXPECT_EQ(set[0].from, "MIDI cc 1 74");
    ASSERT_TRUE(sendUntil({0x99, 36, 100}, [&] { return queued(queue); }));
    std::vector<command_t> reset = taken();
    EXPECT_EQ(reset[0].key, "partic.reset");
    EXPECT_EQ(reset[0].value, 1);
}

TEST_F(MidiPort, TheNextControlIsLearntAndSetsNothing) {
    std::string error;
    input.maps = {midimap_t{{midikind_t::cc, 1, 74}, "do.todnak"}};
    ASSERT_TRUE(midi_open(input, "", error)) << error;
    midi_start(input, queue, nullptr);
    // the connection carries messages: from now on one sent is one that arrives
    ASSERT_TRUE(sendUntil({0xB0, 74, 0}, [&] { return queued(queue); }));
    midi_learn(input, "showdis");
    std::vector<unsigned char> learn = {0xB1, 5, 0};
    out->sendMessage(&learn);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(input.lock);
        return input.learnt > 0;
    }));
    {
        std::lock_guard<std::mutex> hold(input.lock);
        ASSERT_EQ(input.maps.size(), 2u);
        EXPECT_EQ(input.maps[1].control, (midicontrol_t{midikind_t::cc, 2, 5}));
        EXPECT_EQ(input.maps[1].key, "showdis");
        EXPECT_TRUE(input.learning.empty());
    }
    // once learnt, the same control sets the key it was learnt for; the message it was learnt
    // from set nothing (it would have set 0)
    std::vector<unsigned char> set = {0xB1, 5, 127};
    out->sendMessage(&set);
    std::vector<command_t> sets;
    ASSERT_TRUE(eventually([&] {
        for (command_t& c : taken())
            if (c.key == "showdis") sets.push_back(c);
        return !sets.empty();
    }));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value, 1);
}

TEST_F(MidiPort, APortNotThereIsOneLineListingThePorts) {
    std::string error;
    EXPECT_FALSE(midi_open(input, "no such controller", error));
    EXPECT_EQ(error.rfind("no MIDI input port \"no such controller\" (JACK): the ports are ", 0),
              0u)
        << error;
    EXPECT_NE(error.find("fxtest:knobs"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(input.in, nullptr);
}
