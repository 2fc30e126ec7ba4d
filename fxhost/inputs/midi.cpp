// MIDI controllers mapped to host parameters: the mapping file, and a message turned through it
// into set commands.
#include "fxhost/inputs/inputs.h"

#include "fxhost/base/base.h"
#include "fxhost/panel/panel.h"
#include "fxhost/tracks/tracks.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// the status bytes' high nibble; the low one is the channel less 1
constexpr unsigned char statusnoteon = 0x90;
constexpr unsigned char statuscc = 0xB0;
constexpr int channels = 16;
constexpr size_t mapfilelimit = 1 << 20; // a mapping file's bytes, at most

// Both the reading and the writing of mappings use these words, so a saved file reads back.
constexpr const char* kindcc = "cc";
constexpr const char* kindnote = "note";
// The leading '#' makes words() return nothing for this line, so midi_parse skips it in a saved
// file.
constexpr const char* formline = "# fxhost MIDI mapping: cc|note CHANNEL(1-16) NUMBER(0-127) KEY";

// The key's row when a mapping may set it: a host parameter fxhost does not set itself.
const hostparam_t* settable(const std::string& key) {
    // The pointer is null both for an unknown key and for one the host sets itself; callers need
    // not tell them apart.
    const hostparam_t* p = hostparam(key);
    return p && !p->byhost ? p : nullptr;
}

// The words of a line, its comment left out.
std::vector<std::string> words(const std::string& line) {
    // With no '#' find gives npos, and substr then takes the whole line.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// One line's mapping; "" when it reads, else what is wrong with it.
std::string parseline(const std::vector<std::string>& w, midimap_t& map) {
    if (w.size() != 4)
        return "a mapping is KIND CHANNEL NUMBER KEY (cc or note, 1 to 16, 0 to 127, a key), not " +
               std::to_string(w.size()) + " words";
    if (w[0] == kindcc)
        map.control.kind = midikind_t::cc;
    else if (w[0] == kindnote)
        map.control.kind = midikind_t::note;
    else
        return "the kind is cc or note, not " + shown(w[0]);
    int64_t channel = 0, number = 0;
    if (number_read(w[1], 1, channels, channel) != std::errc{})
        return "the channel is a whole number from 1 to 16, not " + shown(w[1]);
    if (number_read(w[2], 0, midi_most, number) != std::errc{})
        return "the number is a whole number from 0 to 127, not " + shown(w[2]);
    // Refusing such keys here matters later: mapcommand dereferences settable's result for buttons
    // and checkboxes without a test.
    if (!settable(w[3]))
        return shown(w[3]) + " is no parameter a mapping can set (fxhost params lists them)";
    map.control.channel = static_cast<int>(channel);
    map.control.number = static_cast<int>(number);
    map.key = w[3];
    return "";
}

// The commands of one mapping that `event` matched.
void mapcommand(const midimap_t& map, const midievent_t& event,
                std::map<std::string, float>& toggles, std::vector<command_t>& out) {
    // The scaled value stands for control changes and for notes on ordinary keys; notes on buttons
    // and checkboxes replace it below.
    float value = midi_scale(map.key, event.value);
    if (event.control.kind == midikind_t::note && panel_isbutton(map.key)) {
        // A button gets its high value however softly the pad is struck.
        value = static_cast<float>(settable(map.key)->high);
    } else if (event.control.kind == midikind_t::note && panel_ischeckbox(map.key)) {
        const hostparam_t* p = settable(map.key);
        // emplace inserts the initial value only when the key has no entry yet; otherwise it
        // returns the stored one, so toggling continues from the last note.
        auto was = toggles.emplace(map.key, static_cast<float>(p->initial)).first;
        // Anything but high flips to high. With low 0, high 1 and initial 1, the first note sets 0
        // and the second 1.
        value = was->second == p->high ? p->low : p->high;
        was->second = value;
    }
    command_t c;
    c.verb = verb_t::set;
    c.key = map.key;
    c.value = value;
    c.from = "MIDI " + midi_controltext(event.control);
    out.push_back(std::move(c));
}

} // namespace

bool midi_event(const std::vector<unsigned char>& bytes, midievent_t& event) {
    if (bytes.size() < 3) return false;
    // The status byte holds the kind above and the channel below: 0x99, 36, 100 is kind 0x90 and
    // channel 9 + 1 = 10, so "note 10 36" with velocity 100.
    unsigned char kind = bytes[0] & 0xF0;
    if (kind != statuscc && kind != statusnoteon) return false;
    if (kind == statusnoteon && bytes[2] == 0) return false; // a note off
    event.control.kind = kind == statuscc ? midikind_t::cc : midikind_t::note;
    event.control.channel = (bytes[0] & 0x0F) + 1;
    // Masking to seven bits keeps number and value within 0 to 127 whatever the byte holds.
    event.control.number = bytes[1] & 0x7F;
    event.value = bytes[2] & 0x7F;
    return true;
}

std::string midi_controltext(const midicontrol_t& control) {
    return std::string(control.kind == midikind_t::cc ? kindcc : kindnote) + " " +
           std::to_string(control.channel) + " " + std::to_string(control.number);
}

bool midi_parse(const std::string& text, const std::string& path, std::vector<midimap_t>& maps,
                std::string& error) {
    // Mappings gather here and replace `maps` only once the whole text has read, so a bad line
    // leaves the caller's mappings as they were.
    std::vector<midimap_t> read;
    std::vector<size_t> linesof; // the line each mapping was read from
    std::istringstream in(text);
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank and comment lines are skipped, so messages give the line's place in
        // the file.
        ++number;
        std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        midimap_t map;
        std::string wrong = parseline(w, map);
        auto twice = std::find_if(read.begin(), read.end(),
                                  [&](const midimap_t& m) { return m.control == map.control; });
        if (wrong.empty() && twice != read.end())
            wrong = midi_controltext(map.control) + " is mapped already, on line " +
                    std::to_string(linesof[size_t(twice - read.begin())]);
        if (!wrong.empty()) {
            error = terminalsafe(path) + ":" + std::to_string(number) + ": " + wrong;
            return false;
        }
        read.push_back(std::move(map));
        // Kept in step with `read`: the same index gives a mapping and its line.
        linesof.push_back(number);
    }
    maps = std::move(read);
    return true;
}

std::string midi_text(const std::vector<midimap_t>& maps) {
    std::string text = std::string(formline) + "\n";
    for (const midimap_t& m : maps)
        text += midi_controltext(m.control) + " " + m.key + "\n";
    return text;
}

bool midi_load(const std::string& path, std::vector<midimap_t>& maps, std::string& error) {
    std::error_code missing;
    // Only a file known to be absent counts as an empty mapping. When the lookup itself fails,
    // `missing` is set and file_read below is left to give the reason.
    if (!std::filesystem::exists(path, missing) && !missing) {
        maps.clear();
        return true;
    }
    std::string text;
    return file_read(path, text, error, mapfilelimit) && midi_parse(text, path, maps, error);
}

bool midi_save(const std::string& path, const std::vector<midimap_t>& maps, std::string& error) {
    return file_write(path, midi_text(maps), error);
}

void midi_map(std::vector<midimap_t>& maps, const midicontrol_t& control, const std::string& key) {
    // Replacing in place keeps the list's order and one entry per control, which midi_parse
    // demands when the saved file is read again. Several controls may still share a key.
    for (midimap_t& m : maps)
        if (m.control == control) {
            m.key = key;
            return;
        }
    maps.push_back(midimap_t{control, key});
}

float midi_scale(const std::string& key, int value) {
    const hostparam_t* p = settable(key);
    // A key no mapping may set has no range to scale over, so it yields 0.
    if (!p) return 0;
    double share = std::clamp(value, 0, midi_most) / double(midi_most);
    // Worked in double and narrowed at the end. Over 0 to 10, value 64 gives 64 / 127 * 10, about
    // 5.04, which an int parameter rounds to 5.
    double scaled = p->low + share * (double(p->high) - p->low);
    if (std::string(p->type) == "int") scaled = std::round(scaled);
    return static_cast<float>(scaled);
}

std::vector<command_t> midi_commands(const std::vector<midimap_t>& maps, const midievent_t& event,
                                     std::map<std::string, float>& toggles) {
    // Stays empty when no mapping has the event's control. `toggles` must be the same map from
    // call to call, or checkboxes would restart from their initial values.
    std::vector<command_t> out;
    for (const midimap_t& m : maps)
        if (m.control == event.control) mapcommand(m, event, toggles, out);
    return out;
}
