// The text timeline: lines `TIME KEY VALUE [WORD]` read into tracks, and tracks written as such
// lines, into the file they came from as well.
#include "fxhost/tracks/tracks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

namespace {

// the interpolation names of the text form, in the order of interp_t
const char* const interpnames[] = {"step", "linear", "smooth", "ramp", "once"};
static_assert(std::size(interpnames) == static_cast<size_t>(interp_t::once) + 1);

const char* const lineform = "TIME KEY VALUE [step|linear|smooth|ramp|once]";
// a key that follows the music: "TIME KEY from audio.NAME MIN MAX", or a once key of each event
// of an event track, "TIME KEY from audio.beat"
const std::string fromword = "from";
const char* const mappingform = "TIME KEY from audio.NAME MIN MAX";
const char commentmark = '#';
// a marker's line, a comment to a reader that knows no markers: the word, a blank, TIME NAME
const std::string markerword = "#marker";
const char* const markerform = "#marker TIME NAME";
const char* const blanks = " \t\n\v\f\r";   // between tokens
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

// The names of the analysis tracks, for a message: "audio.level, ..., audio.beat".
std::string musicnames() {
    std::string names;
    for (size_t t = 1; t <= musictracks; ++t)
        names += (names.empty() ? "" : ", ") + music_name(static_cast<music_t>(t));
    return names;
}

// A mapping from the tokens of a line past its time, "KEY from audio.NAME [MIN MAX]"; false
// with what is wrong in `what`.
bool parsemapping(const std::vector<std::string>& tokens, const std::string& line,
                  const beats_t& beats, keyframe_t& key, std::string& what) {
    if (tokens.size() != 4 && tokens.size() != 6) {
        what = std::string("expected ") + mappingform + ", got " + quote(line);
        return false;
    }
    key.from = music_named(tokens[3]);
    if (key.from == music_t::none) {
        what = "unknown analysis track " + quote(tokens[3]) + ", expected one of " + musicnames();
        return false;
    }
    if (!beats.music) {
        what = quote(tokens[1]) + " follows " + tokens[3] + ", which needs --audio";
        return false;
    }
    if (tokens.size() == 4) {
        if (key.from != music_t::onset && key.from != music_t::beat) {
            what = tokens[3] + " needs MIN MAX: " + mappingform;
            return false;
        }
        key.value = key.high = 1;
        key.interp = interp_t::once;
        return true;
    }
    const char* ends[] = {"MIN", "MAX"};
    float* into[] = {&key.low, &key.high};
    for (size_t i = 0; i < 2; ++i) {
        double v = 0;
        if (!parsenumber(tokens[4 + i], v) || !std::isfinite(static_cast<float>(v))) {
            what = std::string(ends[i]) + " " + quote(tokens[4 + i]) + " of " + tokens[3] +
                   " is not a number: " + mappingform;
            return false;
        }
        *into[i] = static_cast<float>(v);
    }
    key.value = key.low;
    key.interp = interp_t::step;
    return true;
}

// One keyframe from the tokens of a line; false with what is wrong in `what`.
bool parsekey(const std::vector<std::string>& tokens, const std::string& line, const beats_t& beats,
              keyframe_t& key, std::string& what) {
    if (tokens.size() >= 3 && tokens[2] == fromword)
        return parsetime(tokens[0], beats, key.time, what) &&
               parsemapping(tokens, line, beats, key, what);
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

// A line of a text timeline as read: where its tokens stand (none for a line of no key), and
// the key they give, its word in `key.interp`.
struct textline_t {
    std::vector<std::pair<size_t, size_t>> tokens; // [from, to) of each in the line
    std::string name;
    keyframe_t key{};
    bool marked = false; // a marker's line, which holds no key
    marker_t marker{};
};

bool isblank(char c) {
    return c != '\0' && std::strchr(blanks, c);
}

// Reads a line of no key as a marker's when it is one; false with what is wrong in `what`.
bool parsemarker(const std::string& line, const beats_t& beats, textline_t& read,
                 std::string& what) {
    read.marked = false;
    size_t at = line.find_first_not_of(blanks);
    if (at == std::string::npos || line.compare(at, markerword.size(), markerword) != 0)
        return true;
    at += markerword.size();
    if (at < line.size() && !isblank(line[at])) return true; // "#markers ..."
    size_t time = line.find_first_not_of(blanks, at);
    if (time == std::string::npos) {
        what = std::string("expected ") + markerform + ", got " + quote(line);
        return false;
    }
    size_t stop = std::min(line.find_first_of(blanks, time), line.size());
    if (!parsetime(line.substr(time, stop - time), beats, read.marker.time, what)) return false;
    size_t name = line.find_first_not_of(blanks, stop);
    read.marker.name = name == std::string::npos
                           ? ""
                           : line.substr(name, line.find_last_not_of(blanks) - name + 1);
    read.marked = true;
    return true;
}

// Token `i` of a line read.
std::string token(const std::string& line, const textline_t& read, size_t i) {
    return line.substr(read.tokens[i].first, read.tokens[i].second - read.tokens[i].first);
}

// Reads one line, without its newline; false with what is wrong in `what`.
bool parseline(const std::string& line, const beats_t& beats, textline_t& read, std::string& what) {
    // tokens, comment dropped
    size_t end = std::min(line.find(commentmark), line.size());
    read.tokens.clear();
    for (size_t at = line.find_first_not_of(blanks); at < end;
         at = line.find_first_not_of(blanks, at)) {
        size_t stop = std::min(line.find_first_of(blanks, at), end);
        read.tokens.emplace_back(at, stop);
        at = stop;
    }
    if (read.tokens.empty()) return parsemarker(line, beats, read, what);
    std::vector<std::string> tokens;
    for (size_t i = 0; i < read.tokens.size(); ++i)
        tokens.push_back(token(line, read, i));
    size_t first = line.find_first_not_of(" \t\r");
    size_t last = line.find_last_not_of(" \t\r", end - 1);
    read.name = tokens.size() > 1 ? tokens[1] : "";
    what = key_check(read.name);
    return what.empty() &&
           parsekey(tokens, line.substr(first, last - first + 1), beats, read.key, what);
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

// What a mapped key's line says past its key: "from audio.NAME MIN MAX", or "from audio.NAME"
// for a once key of each event.
std::string mappingtext(const keyframe_t& key) {
    std::string text = fromword + " " + music_name(key.from);
    if (key.interp != interp_t::once)
        text += " " + track_valuetext(key.low) + " " + track_valuetext(key.high);
    return text;
}

// The line of a key: "TIME KEY VALUE", and its word unless that is step; a mapped key's mapping.
std::string keyline(const std::string& name, const keyframe_t& key, interp_t word) {
    if (key.from != music_t::none)
        return track_timetext(key.time) + " " + name + " " + mappingtext(key);
    std::string line = track_timetext(key.time) + " " + name + " " + track_valuetext(key.value);
    if (word != interp_t::step) line += std::string(" ") + interpnames[static_cast<size_t>(word)];
    return line;
}

// A marker's line.
std::string markerline(const marker_t& marker) {
    return markerword + " " + track_timetext(marker.time) +
           (marker.name.empty() ? "" : " " + marker.name);
}

// Whether a marker's line reads back as it: a time of 0 or more, a name of one line with no
// blanks at its ends.
bool markerwritable(const marker_t& m) {
    const std::string& name = m.name;
    return std::isfinite(m.time) && m.time >= 0 &&
           name.find_first_of("\n\r") == std::string::npos &&
           (name.empty() || (!isblank(name.front()) && !isblank(name.back())));
}

// Whether a timeline's keys and markers can stand in lines that read back as them: each track's
// key one token, no two steady keys of a track at one time; false with what is wrong in `what`.
bool writable(const timeline_t& timeline, std::string& what) {
    for (const marker_t& m : timeline.markers)
        if (!markerwritable(m)) {
            what = "marker " + quote(m.name) + " at " + track_timetext(m.time) +
                   " cannot be written in a text timeline: its time is not 0 or more, or its "
                   "name holds a line break or blanks at its ends";
            return false;
        }
    for (const track_t& track : timeline.tracks) {
        if (track.key.empty() ||
            track.key.find_first_of(std::string(blanks) + commentmark) != std::string::npos) {
            what = "key " + quote(track.key) + " cannot be written in a text timeline: it is " +
                   "empty or holds white space or '" + commentmark + "'";
            return false;
        }
        const keyframe_t* before = nullptr; // the steady key before
        for (const keyframe_t& k : track.keys) {
            if (k.interp == interp_t::once) continue;
            if (before && before->time == k.time) {
                what = quote(track.key) + " has two keys at " + track_timetext(k.time);
                return false;
            }
            before = &k;
        }
    }
    return true;
}

// The lines of `text`, each with its newline (the last one may have none).
std::vector<std::string> splitlines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// What becomes of a line of the file when a timeline is written into it.
enum class fate_t { kept, rewritten, dropped };

// A line of the file and what becomes of it.
struct fileline_t {
    std::string text; // with its newline
    textline_t read;
    fate_t fate = fate_t::kept;
    size_t track = 0, key = 0; // the timeline's key it says, unless it holds none or is dropped
};

// The keys of a timeline, as the lines of a file say them.
struct linekeys_t {
    const timeline_t& timeline;
    std::map<std::string, size_t> trackof;    // the track of each key
    std::vector<std::vector<interp_t>> words; // of each track's keys
    std::vector<std::vector<bool>> said;      // whether a line says each key
    std::vector<size_t> firststeady;          // of each track, the first key but once keys
    std::vector<bool> markersaid;             // whether a line says each marker
};

// Whether a marker's line says one of the timeline's markers no line says yet: then that one is
// said.
bool matchmarker(linekeys_t& keys, const marker_t& marker) {
    const std::vector<marker_t>& markers = keys.timeline.markers;
    for (size_t i = 0; i < markers.size(); ++i)
        if (!keys.markersaid[i] && markers[i].time == marker.time && markers[i].name == marker.name)
            return keys.markersaid[i] = true;
    return false;
}

// The key of `line`'s track that it stands for, one no line says yet, at its time and of its
// kind, with its value and word too when `exact` (the word of a track's first steady key has
// nothing to move from and may be any); false when there is none.
bool matchkey(linekeys_t& keys, fileline_t& line, bool exact) {
    auto t = keys.trackof.find(line.read.name);
    if (t == keys.trackof.end()) return false;
    const std::vector<keyframe_t>& track = keys.timeline.tracks[t->second].keys;
    const keyframe_t& want = line.read.key;
    bool once = want.interp == interp_t::once;
    auto at = std::lower_bound(track.begin(), track.end(), want.time,
                               [](const keyframe_t& k, double time) { return k.time < time; });
    for (; at != track.end() && at->time == want.time; ++at) {
        size_t i = static_cast<size_t>(at - track.begin());
        if (keys.said[t->second][i] || (at->interp == interp_t::once) != once) continue;
        bool mapped = at->from != music_t::none || want.from != music_t::none;
        if (mapped &&
            !(exact && at->from == want.from && at->low == want.low && at->high == want.high))
            continue; // a mapping's line is kept as it is or written anew
        if (exact && (at->value != want.value || (i != keys.firststeady[t->second] &&
                                                  keys.words[t->second][i] != want.interp)))
            continue;
        keys.said[t->second][i] = true;
        line.track = t->second;
        line.key = i;
        return true;
    }
    return false;
}

// A line that said another value or word of a key: as it stood up to the value, then the new
// value and word, then what followed the last token (the comment and the newline).
std::string rewrite(const fileline_t& line, const keyframe_t& key, interp_t word) {
    const auto& tokens = line.read.tokens;
    std::string text = line.text.substr(0, tokens[2].first) + track_valuetext(key.value);
    if (word != interp_t::step) {
        std::string between =
            tokens.size() > 3
                ? line.text.substr(tokens[2].second, tokens[3].first - tokens[2].second)
                : " ";
        text += between + interpnames[static_cast<size_t>(word)];
    }
    return text + line.text.substr(tokens.back().second);
}

// Ends the last line of `text` with `newline` when it has none, past its first `from` bytes.
void endline(std::string& text, size_t from, const std::string& newline) {
    if (text.size() > from && text.back() != '\n') text += newline;
}

// The lines of the text timeline `path` as it stands, none when it is not there, its byte-order
// mark in `mark`; false with the file, or the line that does not read, in `error`.
bool readlines(const std::string& path, const beats_t& beats, std::string& mark,
               std::vector<fileline_t>& lines, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string old, what;
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found &&
        !file_read(path, old, error, maxtimelinebytes))
        return false;
    mark = old.compare(0, utf8bom.size(), utf8bom) == 0 ? utf8bom : "";
    for (std::string& text : splitlines(old.substr(mark.size()))) {
        fileline_t line{std::move(text), {}};
        if (!parseline(line.text.substr(0, line.text.find('\n')), beats, line.read, what)) {
            error = terminalsafe(path) + ":" + std::to_string(lines.size() + 1) + ": " + what;
            return false;
        }
        lines.push_back(std::move(line));
    }
    return true;
}

// The keys of `timeline`, no line saying any yet.
linekeys_t linekeysof(const timeline_t& timeline) {
    linekeys_t keys{timeline, {}, {}, {}, {}, std::vector<bool>(timeline.markers.size(), false)};
    for (const track_t& track : timeline.tracks) {
        keys.trackof.emplace(track.key, keys.words.size());
        keys.words.push_back(wordsof(track.keys));
        keys.said.emplace_back(track.keys.size(), false);
        auto first = std::find_if(track.keys.begin(), track.keys.end(),
                                  [](const keyframe_t& k) { return k.interp != interp_t::once; });
        keys.firststeady.push_back(static_cast<size_t>(first - track.keys.begin()));
    }
    return keys;
}

// The file of `lines` as their fates say, and after each track's last line the keys of it that
// no line says (at the end for a track no line holds), after the last marker's line the markers
// no line says (at the end when no line holds one), each new line ending as the first does.
std::string filetext(const std::string& mark, const std::vector<fileline_t>& lines,
                     const linekeys_t& keys) {
    const timeline_t& timeline = keys.timeline;
    std::vector<std::vector<std::string>> after(lines.size() + 1); // the new lines after each
    std::vector<size_t> lastline(timeline.tracks.size(), lines.size());
    size_t lastmarker = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        auto t = keys.trackof.find(lines[i].read.name);
        if (!lines[i].read.tokens.empty() && t != keys.trackof.end()) lastline[t->second] = i;
        if (lines[i].read.marked && lines[i].fate == fate_t::kept) lastmarker = i;
    }
    for (size_t m = 0; m < timeline.markers.size(); ++m)
        if (!keys.markersaid[m]) after[lastmarker].push_back(markerline(timeline.markers[m]));
    for (size_t t = 0; t < timeline.tracks.size(); ++t)
        for (size_t k = 0; k < timeline.tracks[t].keys.size(); ++k)
            if (!keys.said[t][k])
                after[lastline[t]].push_back(
                    keyline(timeline.tracks[t].key, timeline.tracks[t].keys[k], keys.words[t][k]));
    // a line holds a '\n' only at its end
    bool crlf = !lines.empty() && lines[0].text.find("\r\n") != std::string::npos;
    std::string text = mark, newline = crlf ? "\r\n" : "\n";
    for (size_t i = 0; i <= lines.size(); ++i) {
        if (i < lines.size() && lines[i].fate == fate_t::kept) text += lines[i].text;
        if (i < lines.size() && lines[i].fate == fate_t::rewritten) {
            const fileline_t& line = lines[i];
            text += rewrite(line, timeline.tracks[line.track].keys[line.key],
                            keys.words[line.track][line.key]);
        }
        for (const std::string& added : after[i]) {
            endline(text, mark.size(), newline);
            text += added + newline;
        }
    }
    return text;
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
        textline_t got;
        std::string what;
        std::string where = terminalsafe(path) + ":" + std::to_string(number) + ": ";
        if (!parseline(line, beats, got, what)) {
            error = where + what;
            return false;
        }
        if (got.marked) read.markers.push_back(got.marker);
        if (got.tokens.empty()) continue;
        // one key a time per track, once keys aside
        if (got.key.interp != interp_t::once) {
            auto [it, added] = steadyline.emplace(std::make_pair(got.name, got.key.time), number);
            if (!added) {
                error = where + quote(got.name) + " already has a key at " + token(line, got, 0) +
                        " (line " + std::to_string(it->second) + ")";
                return false;
            }
        }
        auto [it, added] = trackof.emplace(got.name, read.tracks.size());
        if (added) read.tracks.push_back(track_t{got.name, {}, false});
        read.tracks[it->second].keys.push_back(got.key);
    }
    for (track_t& track : read.tracks) {
        std::stable_sort(track.keys.begin(), track.keys.end(),
                         [](const keyframe_t& a, const keyframe_t& b) { return a.time < b.time; });
        towardnext(track.keys);
        track.integral = track_integral(track);
    }
    std::stable_sort(read.markers.begin(), read.markers.end(),
                     [](const marker_t& a, const marker_t& b) { return a.time < b.time; });
    timeline = std::move(read);
    return true;
}

std::string track_timetext(double seconds) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, seconds).ptr);
}

std::string track_valuetext(float value) {
    // the float's shortest form, read as a double and rounded, can land on the next float (it
    // does for 7.038531e-26): then the form of the float's exact value as a double
    char text[32];
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    double read = 0.0;
    if (!parsenumber(std::string(text, end), read) || static_cast<float>(read) != value)
        return track_timetext(value);
    return std::string(text, end);
}

std::string timeline_text(const timeline_t& timeline) {
    std::string text;
    for (const marker_t& m : timeline.markers)
        text += markerline(m) + "\n";
    for (const track_t& track : timeline.tracks) {
        std::vector<interp_t> words = wordsof(track.keys);
        for (size_t i = 0; i < track.keys.size(); ++i)
            text += keyline(track.key, track.keys[i], words[i]) + "\n";
    }
    return text;
}

bool timeline_write_text(const std::string& path, const timeline_t& timeline, const beats_t& beats,
                         std::string& error) {
    std::string what, mark;
    std::vector<fileline_t> lines;
    if (!writable(timeline, what)) {
        error = terminalsafe(path) + ": " + what;
        return false;
    }
    if (!readlines(path, beats, mark, lines, error)) return false;
    linekeys_t keys = linekeysof(timeline);
    // the lines that say a key as it is stay, those that say another value or word of one are
    // rewritten, those of keys no longer there dropped
    for (fileline_t& line : lines)
        if (!line.read.tokens.empty() && !matchkey(keys, line, true)) line.fate = fate_t::dropped;
    for (fileline_t& line : lines)
        if (line.fate == fate_t::dropped && matchkey(keys, line, false))
            line.fate = fate_t::rewritten;
    for (fileline_t& line : lines)
        if (line.read.marked && !matchmarker(keys, line.read.marker)) line.fate = fate_t::dropped;
    return file_write(path, filetext(mark, lines, keys), error);
}
