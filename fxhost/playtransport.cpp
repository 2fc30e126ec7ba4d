// The window's clock at its speeds, the steps its transport keys land on, and the render
// command line of a span it played.
#include "fxhost/fxhost.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace {

constexpr double normalspeed = 1; // the one speed the music plays at
// the characters a word may hold and still need no quotes in a POSIX shell
constexpr const char* plainchars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789_-+=.,/:@%";

bool onmusic(const playclock_t& c) {
    return c.audio && c.speed == normalspeed;
}

// `value` in its shortest form that reads back as it is.
std::string exact(double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

} // namespace

double playclock_time(const playclock_t& c, double wall) {
    if (onmusic(c)) return audio_time(*c.audio);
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
    double time = playclock_time(c, wall);
    if (onmusic(c)) audio_pause(*c.audio, true); // silent at another speed
    c.speed = speed;
    playclock_set(c, time, wall);
    if (onmusic(c)) audio_pause(*c.audio, c.paused);
}

double playclock_steptime(int64_t step, double rate) {
    return step_time(step, rate) + 0.5 / soundtrack_rate;
}

double playspeed_next(double speed, int by) {
    auto nearest =
        std::min_element(std::begin(playspeeds), std::end(playspeeds), [speed](double a, double b) {
            return std::fabs(a - speed) < std::fabs(b - speed);
        });
    int64_t at =
        std::clamp<int64_t>((nearest - std::begin(playspeeds)) + by, 0, std::size(playspeeds) - 1);
    return playspeeds[at];
}

int64_t playstep_beat(int64_t step, double rate, double beat, int by) {
    auto beatstep = [&](int64_t n) { return step_at(static_cast<double>(n) * beat, rate); };
    int64_t n = static_cast<int64_t>(std::floor(step_time(step, rate) / beat));
    if (by > 0) {
        while (beatstep(n) <= step)
            ++n;
        return beatstep(n);
    }
    ++n;
    while (n > 0 && beatstep(n) >= step)
        --n;
    return std::min(step, beatstep(n));
}

std::string playshellword(const std::string& text) {
    if (!text.empty() && text.find_first_not_of(plainchars) == std::string::npos) return text;
    std::string word = "'";
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string playrender_line(const std::string& program, const std::vector<std::string>& effect,
                            int64_t from, int64_t to, double rate) {
    std::vector<std::string> words{program, "render"};
    words.insert(words.end(), effect.begin(), effect.end());
    for (const std::string& w :
         {std::string("--start"), exact(step_time(from, rate)), std::string("--frames"),
          std::to_string(std::max<int64_t>(1, to - from)), std::string("--fps"), exact(rate)})
        words.push_back(w);
    std::string line;
    for (const std::string& w : words)
        line += (line.empty() ? "" : " ") + playshellword(w);
    return line;
}
