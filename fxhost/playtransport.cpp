// The window's clock at its speeds, the steps its transport keys land on, and the render
// command line of a span it played.
#include "fxhost/fxhost.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>

namespace {

// Keeps the window's effect time and turns positions in it into render arguments. The clock has
// two sources: the audio player when there is one and the speed is normal, otherwise a base time
// plus scaled wall time. Each change of pause or speed must carry the time over before the source
// or rate changes. The stepping functions work in whole steps, so a key press lands on a step and
// not between two. The render functions turn a span into a range of steps and build a quoted
// command line whose numbers read back exactly.
constexpr double normalspeed = 1; // the one speed the music plays at
// the characters a word may hold and still need no quotes in a POSIX shell
constexpr const char* plainchars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789_-+=.,/:@%";

bool onmusic(const playclock_t& c) {
    return c.audio && c.speed == normalspeed;
}

// `value` in its shortest form that reads back as it is.
std::string exact(double value) {
    // The longest shortest form of a double takes 24 characters, so the conversion fits; to_chars
    // writes no terminator, so the string ends at the pointer it returns.
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// `path` from the root of the file system, so that a command line holds wherever it is run.
std::string rooted(const std::string& path) {
    std::error_code ec;
    std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole.string();
}

// A parameter's value as --set reads it back: an int, a float or a vec2 "a,b".
std::string setvalue(const storage_t::value_t& v) {
    char text[64];
    // Components that differ mark a vec2; one whose components are equal goes out as a single
    // number. Nine significant digits are enough for a float to read back unchanged.
    if (v.v.x != v.v.y)
        snprintf(text, sizeof text, "%.9g,%.9g", v.v.x, v.v.y);
    else if (v.f == static_cast<float>(v.i))
        snprintf(text, sizeof text, "%d", v.i);
    else
        snprintf(text, sizeof text, "%.9g", v.f);
    return text;
}

} // namespace

double playclock_time(const playclock_t& c, double wall) {
    if (onmusic(c)) return audio_time(*c.audio);
    // With base 10, wall 100 and speed 2, a wall time of 103 gives 10 + 3 * 2 = 16.
    return c.paused ? c.base : c.base + (wall - c.wall) * c.speed;
}

void playclock_set(playclock_t& c, double time, double wall) {
    c.base = std::max(0.0, time);
    c.wall = wall;
    if (onmusic(c)) audio_set(*c.audio, c.base);
}

void playclock_pause(playclock_t& c, bool paused, double wall) {
    if (paused == c.paused) return;
    if (onmusic(c))
        audio_pause(*c.audio, paused);
    else
        playclock_set(c, playclock_time(c, wall), wall);
    c.paused = paused;
}

void playclock_speed(playclock_t& c, double speed, double wall) {
    if (speed == c.speed) return;
    // Read under the old speed: once the speed changes, the source or the scale would give another
    // time.
    double time = playclock_time(c, wall);
    if (onmusic(c)) audio_pause(*c.audio, true); // silent at another speed
    c.speed = speed;
    playclock_set(c, time, wall);
    // On returning to normal speed the music has already been moved to the time, and now plays or
    // stays silent as the clock does.
    if (onmusic(c)) audio_pause(*c.audio, c.paused);
}

double playclock_steptime(int64_t step, double rate) {
    // Half a soundtrack sample past the step's start, so a small rounding of the time does not
    // fall into the step before.
    return step_time(step, rate) + 0.5 / soundtrack_rate;
}

double playspeed_next(double speed, int by) {
    // The speed need not be in the table: the nearest entry is the starting point, the earlier one
    // on a tie, and moves past either end stay at that end.
    auto nearest =
        std::min_element(std::begin(playspeeds), std::end(playspeeds), [speed](double a, double b) {
            return std::fabs(a - speed) < std::fabs(b - speed);
        });
    int64_t at =
        std::clamp<int64_t>((nearest - std::begin(playspeeds)) + by, 0, std::size(playspeeds) - 1);
    return playspeeds[at];
}

// Moves to the next or previous beat as steps; `beat` is in seconds and must be above 0. At rate
// 60 and beat 0.5, step 45 goes to 60 forward and 30 back.
int64_t playstep_beat(int64_t step, double rate, double beat, int by) {
    auto beatstep = [&](int64_t n) { return step_at(static_cast<double>(n) * beat, rate); };
    int64_t n = static_cast<int64_t>(std::floor(step_time(step, rate) / beat));
    if (by > 0) {
        // A beat between two steps shows on the earlier one, so a single increment can stay put:
        // at rate 10 and beat 0.56, step 5 starts with n = 0, beat 1 is also step 5, and the
        // result is beat 2 at step 11.
        while (beatstep(n) <= step)
            ++n;
        return beatstep(n);
    }
    // Starts one beat late in case the division rounded down too far; the loop then walks back to
    // a beat strictly before the step, or to beat 0.
    ++n;
    while (n > 0 && beatstep(n) >= step)
        --n;
    return std::min(step, beatstep(n));
}

std::string playshellword(const std::string& text) {
    // An empty word needs its quotes too, or the shell would drop it and shift the arguments after
    // it.
    if (!text.empty() && text.find_first_not_of(plainchars) == std::string::npos) return text;
    std::string word = "'";
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::vector<std::string> playrender_effect(const playoptions_t& o, const effect_t& e) {
    const common_t& c = o.common;
    std::vector<std::string> args{
        "--module", rooted(e.path),
        "--size",   std::to_string(e.size.x) + "x" + std::to_string(e.size.y),
        "--rate",   exact(c.rate),
        "--seed",   std::to_string(c.seed)};
    auto add = [&args](const char* flag, const std::string& value) {
        args.push_back(flag);
        args.push_back(value);
    };
    if (!c.data.empty()) add("--data", rooted(c.data));
    for (const std::string& set : c.sets)
        add("--set", set);
    if (!c.params.empty()) add("--params", rooted(c.params));
    const std::pair<const char*, double> grid[] = {
        {"--bpm", c.bpm}, {"--rows-per-beat", c.rowsperbeat}, {"--beats-per-bar", c.beatsperbar}};
    // Only flags given on the command line are passed on: the render treats the presence of --bpm
    // itself as a choice.
    for (const auto& [flag, value] : grid)
        if (o.cmd && o.cmd->count(flag)) add(flag, exact(value));
    if (!c.backdrop.empty())
        add("--backdrop", e.backdropimage.empty() ? c.backdrop : rooted(c.backdrop));
    if (!c.audio.empty()) add("--audio", rooted(c.audio));
    if (!c.shaders.empty()) add("--shaders", rooted(c.shaders));
    if (!o.job.states.empty()) add("--states", rooted(o.job.states));
    return args;
}

// Gives --set arguments for values that are new or differ from `before`; a key found only in
// `before` yields nothing.
std::vector<std::string> playrender_sets(const storage_t& before, const storage_t& now) {
    std::vector<std::string> args;
    for (const auto& [key, value] : now.values) {
        auto was = before.values.find(key);
        if (was != before.values.end() && was->second.i == value.i && was->second.f == value.f &&
            was->second.v == value.v)
            continue;
        args.push_back("--set");
        args.push_back(key + "=" + setvalue(value));
    }
    return args;
}

bool playrender_span(double a, double b, double rate, int64_t& from, int64_t& to) {
    from = step_at(a, rate);
    to = step_at(b, rate);
    // `to` is exclusive, so a step that b reaches into by more than one sample is added: at rate
    // 60, b = 2 ends at 120 and b = 2.01 at 121. The tolerance absorbs the half sample
    // playclock_steptime adds.
    if (step_time(to, rate) < b - 1.0 / soundtrack_rate) ++to;
    return to > from;
}

bool playrender_markers(const timeline_t& timeline, double time, double rate, double& a,
                        double& b) {
    double margin = 0.5 / rate; // passes over a marker in the step shown, after it
    int64_t before = marker_before(timeline, time, -margin);
    int64_t after = marker_after(timeline, time, margin);
    // A span needs a marker on both sides; otherwise a and b are left untouched.
    if (before < 0 || after < 0) return false;
    a = timeline.markers[before].time;
    b = timeline.markers[after].time;
    return true;
}

void playstates_use(effect_t& e, const std::string& dir, int64_t step, int64_t& tried) {
    checkpoints_t& c = e.checkpoints;
    // `tried` remembers the last step looked up, so staying on it does not read the folder again.
    if (c.folder.empty() || step == tried) return;
    if (!e.held.empty() || !e.overrides.values.empty()) {
        fprintf(stderr, "fxhost: --states: writing no more states: a value held from the "
                        "panel or a reset is not one a state holds\n");
        // An empty folder name also makes later calls return at the top, so the message comes
        // once.
        c.folder.clear();
        return;
    }
    // The step the effect would go on from without the folder: 900 steps to run towards step 1000
    // give 100. The folder is read only if that run is longer than the interval between states.
    int64_t nearest = step - effect_fastforwards(e, step);
    if (step - nearest <= step_at(states_every, e.rate)) return;
    tried = step;
    c.identity = states_identity(e);
    std::vector<std::string> refused;
    int64_t from = states_restore(e, dir, step, refused, nearest);
    for (const std::string& why : refused)
        fprintf(stderr, "fxhost: --states: %s; not used\n", why.c_str());
    if (from > nearest)
        fprintf(stderr, "fxhost: --states: going on from the state of step %lld (%.2f s)\n",
                static_cast<long long>(from), step_time(from, e.rate));
}

std::string playrender_line(const std::string& program, const std::vector<std::string>& effect,
                            int64_t from, int64_t to, double rate) {
    std::vector<std::string> words{program, "render"};
    words.insert(words.end(), effect.begin(), effect.end());
    // With the frame rate equal to the step rate, each frame shows the next step: steps 60 to 120
    // at rate 60 become --start 1 --frames 60 --fps 60. An empty span still asks for one frame, as
    // render refuses zero.
    for (const std::string& w :
         {std::string("--start"), exact(step_time(from, rate)), std::string("--frames"),
          std::to_string(std::max<int64_t>(1, to - from)), std::string("--fps"), exact(rate)})
        words.push_back(w);
    std::string line;
    for (const std::string& w : words)
        line += (line.empty() ? "" : " ") + playshellword(w);
    return line;
}
