// The text timeline: lines `TIME KEY VALUE [WORD]`, read into tracks.
#include "fxhost/tracks/tracks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

namespace {

// the interpolation names of the text form, in the order of interp_t
const char* const interpnames[] = {"step", "linear", "smooth", "ramp", "once"};
static_assert(std::size(interpnames) == static_cast<size_t>(interp_t::once) + 1);

const char* const lineform = "TIME KEY VALUE [step|linear|smooth|ramp|once]";
const char commentmark = '#';
const std::string utf8bom = "\xef\xbb\xbf"; // an editor's byte-order mark, skipped at the start

// times in beats: "16b", or "BAR:BEAT", both counted from 0
const char beatmark = 'b';
const char barmark = ':';

const size_t maxtimelinebytes = 16 << 20;

// A whole token as a number; false if it is not one.
bool parsenumber(const std::string& token, double& x) {
    const char* end = token.data() + token.size();
    auto [stop, ec] = std::from_chars(token.data(), end, x);
    return ec == std::errc() && stop == end;
}

// A number as "%g" writes it: 4, 3.5.
std::string shortnumber(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

// The beats a time in beats stands for ("16b", "2:3"); false with what is wrong in `what`.
bool parsebeats(const std::string& time, const beats_t& beats, double& count, std::string& what) {
    if (!(beats.bpm > 0)) {
        what = "time " + quote(time) + " in beats needs --bpm";
        return false;
    }
    size_t bar = time.find(barmark);
    if (bar == std::string::npos) {
        if (parsenumber(time.substr(0, time.size() - 1), count)) return true;
        what = "bad time " + quote(time);
        return false;
    }
    double bars = 0, beat = 0;
    if (!parsenumber(time.substr(0, bar), bars) || !parsenumber(time.substr(bar + 1), beat)) {
        what = "bad time " + quote(time) + ", expected BAR:BEAT";
        return false;
    }
    if (bars != std::trunc(bars)) {
        what = "bar of " + quote(time) + " is not a whole number";
        return false;
    }
    if (!(beat >= 0 && beat < beats.beatsperbar)) {
        what = "beat of " + quote(time) + " must be 0 or more and below the bar's " +
               shortnumber(beats.beatsperbar) + " beats";
        return false;
    }
    count = bars * beats.beatsperbar + beat;
    return true;
}

// A time in seconds: a number of seconds, or beats at `beats`; false with what is wrong.
bool parsetime(const std::string& time, const beats_t& beats, double& seconds, std::string& what) {
    bool inbeats = time.find(barmark) != std::string::npos || time.back() == beatmark;
    if (inbeats) {
        double count = 0;
        if (!parsebeats(time, beats, count, what)) return false;
        seconds = count * 60.0 / beats.bpm;
    } else if (!parsenumber(time, seconds)) {
        what = "bad time " + quote(time);
        return false;
    }
    if (!std::isfinite(seconds)) {
        what = "non-finite time " + quote(time);
        return false;
    }
    if (seconds < 0.0) {
        what = "negative time " + quote(time);
        return false;
    }
    return true;
}

// One keyframe from the tokens of a line; false with what is wrong in `what`.
bool parsekey(const std::vector<std::string>& tokens, const std::string& line, const beats_t& beats,
              keyframe_t& key, std::string& what) {
    if (tokens.size() < 3 || tokens.size() > 4) {
        what = std::string("expected ") + lineform + ", got " + quote(line);
        return false;
    }
    // time
    if (!parsetime(tokens[0], beats, key.time, what)) return false;
    // value
    const std::string& value = tokens[2];
    double v = 0.0;
    if (!parsenumber(value, v)) {
        what = "bad value " + quote(value);
        return false;
    }
    key.value = static_cast<float>(v);
    if (!std::isfinite(key.value)) {
        what = "non-finite value " + quote(value);
        return false;
    }
    // interpolation
    key.interp = interp_t::step;
    if (tokens.size() == 4) {
        const auto* name = std::find(std::begin(interpnames), std::end(interpnames), tokens[3]);
        if (name == std::end(interpnames)) {
            what = "unknown interpolation " + quote(tokens[3]);
            return false;
        }
        key.interp = static_cast<interp_t>(name - std::begin(interpnames));
    }
    return true;
}

// The words of a track's keys, each how the value reaches its key from the steady key before,
// turned into the model's: how each steady key moves towards the next. The first key's word has
// nothing before it to move from; the last key holds. Once keys keep theirs and are passed over.
void towardnext(std::vector<keyframe_t>& keys) {
    keyframe_t* before = nullptr; // the steady key before
    for (keyframe_t& k : keys) {
        if (k.interp == interp_t::once) continue;
        if (before) before->interp = k.interp;
        k.interp = interp_t::step;
        before = &k;
    }
}

// The word of each key, as towardnext reads it: how the value reaches the key from the steady key
// before (step for the first), once for a once key.
std::vector<interp_t> wordsof(const std::vector<keyframe_t>& keys) {
    std::vector<interp_t> words;
    const keyframe_t* before = nullptr; // the steady key before
    for (const keyframe_t& k : keys) {
        bool once = k.interp == interp_t::once;
        words.push_back(once ? interp_t::once : before ? before->interp : interp_t::step);
        if (!once) before = &k;
    }
    return words;
}

// A number in the fewest digits that read back as it exactly.
std::string exactnumber(double x) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, x).ptr);
}

// The line of a key: "TIME KEY VALUE", and its word unless that is step.
std::string keyline(const std::string& name, const keyframe_t& key, interp_t word) {
    std::string line = exactnumber(key.time) + " " + name + " " + track_valuetext(key.value);
    if (word != interp_t::step) line += std::string(" ") + interpnames[static_cast<size_t>(word)];
    return line;
}

} // namespace

bool timeline_read(const std::string& path, timeline_t& timeline, std::string& error,
                   const beats_t& beats) {
    std::string text;
    if (!file_read(path, text, error, maxtimelinebytes)) return false;
    return timeline_parse(text, path, timeline, error, beats);
}

bool timeline_parse(const std::string& text, const std::string& path, timeline_t& timeline,
                    std::string& error, const beats_t& beats) {
    timeline_t read;
    std::map<std::string, size_t> trackof;                    // track index of each key
    std::map<std::pair<std::string, double>, int> steadyline; // line of each key but once keys
    // a byte-order mark at the start is no part of the first line
    bool marked = text.compare(0, utf8bom.size(), utf8bom) == 0;
    std::istringstream lines(marked ? text.substr(utf8bom.size()) : text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // tokens, comment dropped
        line.erase(std::min(line.find(commentmark), line.size()));
        std::istringstream words(line);
        std::vector<std::string> tokens{std::istream_iterator<std::string>(words),
                                        std::istream_iterator<std::string>()};
        if (tokens.empty()) continue;
        std::string where = path + ":" + std::to_string(number) + ": ";
        size_t first = line.find_first_not_of(" \t\r");
        size_t last = line.find_last_not_of(" \t\r");
        keyframe_t key{};
        std::string what;
        if (!parsekey(tokens, line.substr(first, last - first + 1), beats, key, what)) {
            error = where + what;
            return false;
        }
        // one key a time per track, once keys aside
        const std::string& name = tokens[1];
        if (key.interp != interp_t::once) {
            auto [it, added] = steadyline.emplace(std::make_pair(name, key.time), number);
            if (!added) {
                error = where + quote(name) + " already has a key at " + tokens[0] + " (line " +
                        std::to_string(it->second) + ")";
                return false;
            }
        }
        auto [it, added] = trackof.emplace(name, read.tracks.size());
        if (added) read.tracks.push_back(track_t{name, {}, false});
        read.tracks[it->second].keys.push_back(key);
    }
    for (track_t& track : read.tracks) {
        std::stable_sort(track.keys.begin(), track.keys.end(),
                         [](const keyframe_t& a, const keyframe_t& b) { return a.time < b.time; });
        towardnext(track.keys);
        track.integral = track_integral(track);
    }
    timeline = std::move(read);
    return true;
}

std::string track_valuetext(float value) {
    // the float's shortest form, read as a double and rounded, can land on the next float (it
    // does for 7.038531e-26): then the form of the float's exact value as a double
    char text[32];
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    double read = 0.0;
    if (!parsenumber(std::string(text, end), read) || static_cast<float>(read) != value)
        return exactnumber(value);
    return std::string(text, end);
}

std::string timeline_text(const timeline_t& timeline) {
    std::string text;
    for (const track_t& track : timeline.tracks) {
        std::vector<interp_t> words = wordsof(track.keys);
        for (size_t i = 0; i < track.keys.size(); ++i)
            text += keyline(track.key, track.keys[i], words[i]) + "\n";
    }
    return text;
}
