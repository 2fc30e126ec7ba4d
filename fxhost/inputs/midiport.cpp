// A MIDI input port through RtMidi: the system found, a port opened by number or name, its
// messages turned into commands or learnt on RtMidi's thread.
#include "fxhost/inputs/inputs.h"

#include "fxhost/base/base.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

constexpr const char* clientname = "fxhost";
constexpr const char* portname = "fxhost in";
constexpr const char* nosystem = "no MIDI system: neither the ALSA sequencer nor a JACK server";

void quietalsa(const char*, int, const char*, int, const char*, ...) {}
void quietjack(const char*) {}

// RtMidi's warnings after the port is open, as one line of ours.
void warned(RtMidiError::Type type, const std::string& text, void*) {
    if (type == RtMidiError::DEBUG_WARNING) return;
    fprintf(stderr, "fxhost: MIDI: %s\n", terminalsafe(text).c_str());
}

// RtMidi's errors and warnings while the system starts: it did not.
void noted(RtMidiError::Type type, const std::string&, void* data) {
    if (type != RtMidiError::DEBUG_WARNING) *static_cast<bool*>(data) = true;
}

// An input of the system `api`, or null when it does not start (JACK without a server only
// warns). RtMidi and the libraries under
// it write what goes wrong to the terminal as they start: those lines are left out, the
// caller says one of its own.
std::unique_ptr<RtMidiIn> openapi(RtMidi::Api api) {
    snd_lib_error_set_handler(quietalsa);
    jack_set_error_function(quietjack);
    jack_set_info_function(quietjack);
    std::ostringstream swallowed;
    std::streambuf* before = std::cerr.rdbuf(swallowed.rdbuf());
    std::unique_ptr<RtMidiIn> in;
    try {
        in = std::make_unique<RtMidiIn>(api, clientname);
        bool failed = false;
        in->setErrorCallback(noted, &failed);
        in->getPortCount(); // JACK connects here
        in->setErrorCallback(nullptr, nullptr);
        if (failed) in.reset();
    } catch (const RtMidiError&) {
        in.reset();
    }
    std::cerr.rdbuf(before);
    return in;
}

// The system RtMidi finds first (UNSPECIFIED: the ALSA sequencer on Linux), or JACK when that
// does not start or has no ports.
std::unique_ptr<RtMidiIn> opensystem() {
    std::unique_ptr<RtMidiIn> in = openapi(RtMidi::UNSPECIFIED);
    if (in && (in->getPortCount() > 0 || in->getCurrentApi() == RtMidi::UNIX_JACK)) return in;
    std::unique_ptr<RtMidiIn> jack = openapi(RtMidi::UNIX_JACK);
    return jack ? std::move(jack) : std::move(in);
}

// "ALSA" or "JACK", as their users write them.
std::string systemname(RtMidiIn& in) {
    RtMidi::Api api = in.getCurrentApi();
    if (api == RtMidi::LINUX_ALSA) return "ALSA";
    if (api == RtMidi::UNIX_JACK) return "JACK";
    return RtMidi::getApiDisplayName(api);
}

std::vector<std::string> portnames(RtMidiIn& in) {
    std::vector<std::string> names;
    unsigned count = in.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        names.push_back(in.getPortName(i));
    return names;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The index of the port `port` names among `names`; -1 when none.
int portnamed(const std::vector<std::string>& names, const std::string& port) {
    if (port.empty()) return names.empty() ? -1 : 0;
    int64_t number = 0;
    if (number_read(port, 0, int64_t(names.size()) - 1, number) == std::errc{})
        return static_cast<int>(number);
    for (size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]).find(lower(port)) != std::string::npos) return static_cast<int>(i);
    return -1;
}

// A message on RtMidi's thread: learnt, or turned into commands.
void arrived(double, std::vector<unsigned char>* message, void* data) {
    midiinput_t& input = *static_cast<midiinput_t*>(data);
    midievent_t event;
    if (!message || !midi_event(*message, event)) return;
    std::lock_guard<std::mutex> hold(input.lock);
    if (!input.queue) return;
    if (!input.learning.empty()) {
        midi_map(input.maps, event.control, input.learning);
        input.learning.clear();
        ++input.learnt;
    } else {
        for (command_t& c : midi_commands(input.maps, event, input.toggles))
            commands_put(*input.queue, std::move(c));
    }
    if (input.wake) input.wake();
}

} // namespace

bool midi_ports(std::vector<std::string>& names, std::string& system, std::string& error) {
    std::unique_ptr<RtMidiIn> in = opensystem();
    if (!in) {
        error = nosystem;
        return false;
    }
    names = portnames(*in);
    system = systemname(*in);
    return true;
}

bool midi_open(midiinput_t& input, const std::string& port, std::string& error) {
    std::unique_ptr<RtMidiIn> in = opensystem();
    if (!in) {
        error = nosystem;
        return false;
    }
    std::vector<std::string> names = portnames(*in);
    std::string system = systemname(*in);
    int index = portnamed(names, port);
    if (names.empty()) {
        error = "no MIDI input port (" + system + ")";
        return false;
    }
    if (index < 0) {
        std::string listed;
        for (size_t i = 0; i < names.size(); ++i)
            listed += (i ? ", " : "") + std::to_string(i) + " " + shown(names[i]);
        error = "no MIDI input port " + shown(port) + " (" + system + "): the ports are " + listed;
        return false;
    }
    in->setCallback(arrived, &input);
    try {
        in->openPort(static_cast<unsigned>(index), portname);
    } catch (const RtMidiError& e) {
        error = "MIDI port " + shown(names[size_t(index)]) + ": " + terminalsafe(e.getMessage());
        return false;
    }
    in->setErrorCallback(warned);
    input.port = names[size_t(index)];
    input.in = in.release();
    return true;
}

void midi_close(midiinput_t& input) {
    if (!input.in) return;
    input.in->closePort();
    delete input.in;
    input.in = nullptr;
}

void midi_learn(midiinput_t& input, const std::string& key) {
    std::lock_guard<std::mutex> hold(input.lock);
    input.learning = key;
}

bool midi_begin(midiinput_t& input, const std::string& port, const std::string& mapfile,
                std::string& error) {
    input.mapfile = mapfile;
    if (!mapfile.empty() && !midi_load(mapfile, input.maps, error)) {
        error = "--midi-map " + error;
        return false;
    }
    if (!midi_open(input, port, error)) {
        error = "--midi: " + error;
        return false;
    }
    fprintf(stderr, "fxhost: MIDI: listening to %s, %zu mappings%s%s\n",
            terminalsafe(input.port).c_str(), input.maps.size(), mapfile.empty() ? "" : " of ",
            terminalsafe(mapfile).c_str());
    return true;
}

void midi_start(midiinput_t& input, commandqueue_t& queue, std::function<void()> wake) {
    std::lock_guard<std::mutex> hold(input.lock);
    input.queue = &queue;
    input.wake = std::move(wake);
}

int midi_list() {
    std::vector<std::string> names;
    std::string system, error;
    if (!midi_ports(names, system, error)) return fail(exit_badinput, "--midi list: " + error);
    for (size_t i = 0; i < names.size(); ++i)
        printf("%zu %s\n", i, terminalsafe(names[i]).c_str());
    if (names.empty()) fprintf(stderr, "fxhost: no MIDI input port (%s)\n", system.c_str());
    return 0;
}
