// Numbers and the other values of the command line, read whole with their range checked.
#include "fxhost/base/base.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

namespace {

// Turns command-line text into numbers, sizes, settings, time ranges and colours, and a few values
// back into text. The public readers rest on std::from_chars, which ignores the locale and skips
// no leading space, and they insist that the whole text is used up. They report in two ways:
// number_read, its siblings and parsecolour return a std::errc for the caller to word, while
// number_text and the other parse functions return a finished message, empty on success. Results
// are written only on success, so a caller's default outlives bad input.
constexpr char sizemark = 'x';
constexpr char setmark = '=';
constexpr char pairmark = ',';
constexpr char loopmark = ':';
constexpr char hexmark = '#';
constexpr char ratiomark = '/';
constexpr size_t hexcolourlength = 7;   // "#rrggbb"
constexpr size_t shortcolourlength = 4; // "#rgb", each digit doubled
constexpr unsigned hexdoubled = 17;     // 0xf * 17 = 0xff

// `text`, all of it, as a finite float or double; false when it is no number, is past the
// type's range or is not finite.
template <typename real> bool finitenumber(const std::string& text, real& value) {
    const char* end = text.data() + text.size();
    real read = 0;
    auto [at, ec] = std::from_chars(text.data(), end, read);
    // from_chars accepts "inf" and "nan" as numbers, hence the test for finite; `at` short of the
    // end means trailing characters, as in "1.5s".
    if (ec != std::errc() || at != end || !std::isfinite(read)) return false;
    value = read;
    return true;
}

// The parts of `text` between `mark`s.
std::vector<std::string> split(const std::string& text, char mark) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(text.substr(from));
    return parts;
}

// `digits` hex digits at `at`, whole.
bool hexdigits(const std::string& text, size_t at, size_t digits, unsigned& value) {
    const char* from = text.data() + at;
    auto [stop, ec] = std::from_chars(from, from + digits, value, 16);
    return ec == std::errc() && stop == from + digits;
}

// "#rrggbb" or "#rgb" as r, g and b from 0 to 255; false when it is neither.
bool hexcolour(const std::string& text, unsigned rgb[3]) {
    if (text.empty() || text[0] != hexmark) return false;
    size_t digits = text.size() == hexcolourlength ? 2 : 1;
    if (text.size() != hexcolourlength && text.size() != shortcolourlength) return false;
    // Digits start at 1, 3 and 5 in the long form and at 1, 2 and 3 in the short one. "#f80" reads
    // 15, 8 and 0, which times 17 become 255, 136 and 0.
    for (size_t i = 0; i < 3; ++i) {
        if (!hexdigits(text, 1 + i * digits, digits, rgb[i])) return false;
        if (digits == 1) rgb[i] *= hexdoubled;
    }
    return true;
}

} // namespace

std::errc number_read(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    const char* end = text.data() + text.size();
    int64_t read = 0;
    auto [at, ec] = std::from_chars(text.data(), end, read);
    // The order of the checks decides the error: with bounds 0 to 255, "12ab" is an invalid
    // argument, while "300" is out of range. parseset relies on the difference.
    if (ec == std::errc() && at != end) ec = std::errc::invalid_argument;
    if (ec == std::errc() && (read < low || read > high)) ec = std::errc::result_out_of_range;
    if (ec == std::errc()) value = read;
    return ec;
}

std::errc number_readreal(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    double read = 0;
    auto [at, ec] = std::from_chars(text.data(), end, read);
    // Infinity and NaN written as words count as invalid; a number too large for a double keeps
    // the range error from from_chars.
    if (ec == std::errc() && (at != end || !std::isfinite(read))) ec = std::errc::invalid_argument;
    if (ec == std::errc()) value = read;
    return ec;
}

std::errc number_readrate(const std::string& text, double& value) {
    size_t slash = text.find(ratiomark);
    if (slash == std::string::npos) return number_readreal(text, value);
    double n = 0, d = 0;
    // "30000/1001" gives about 29.97. A second slash fails, as "2/3" is no number for the divisor,
    // and the quotient is checked too because two finite numbers can overflow when divided. A
    // fraction that fails for any reason is an invalid argument.
    if (number_readreal(text.substr(0, slash), n) != std::errc() ||
        number_readreal(text.substr(slash + 1), d) != std::errc() || d == 0 ||
        !std::isfinite(n / d))
        return std::errc::invalid_argument;
    value = n / d;
    return std::errc();
}

// Checks the text against the form and may rewrite it in place: a whole number loses leading
// zeros, "007" becoming "7", a real stays as typed, and a rate becomes one decimal number.
std::string number_text(std::string& text, numberform_t form) {
    int64_t whole = 0;
    double real = 0;
    if (form == numberform_t::whole &&
        number_read(text, INT64_MIN, INT64_MAX, whole) == std::errc()) {
        text = std::to_string(whole);
        return "";
    }
    if (form == numberform_t::real && number_readreal(text, real) == std::errc()) return "";
    if (form == numberform_t::rate && number_readrate(text, real) == std::errc()) {
        char exact[32];
        // Seventeen significant digits are enough for a double to read back as the same value, so
        // "1/3" loses nothing by being stored as text.
        snprintf(exact, sizeof exact, "%.17g", real);
        text = exact;
        return "";
    }
    const char* expected = form == numberform_t::whole  ? "expected a whole number in decimal"
                           : form == numberform_t::real ? "expected a decimal number"
                                                        : "expected a decimal number or N/D";
    return std::string(expected) + ", got " + quote(text);
}

std::string parsesize(const std::string& text, ivec2& size) {
    size_t x = text.find(sizemark);
    int64_t w = 0, h = 0;
    // The cut is at the first x, so "640x480x2" fails on "480x2". The upper bound of INT_MAX lets
    // the casts below keep the value.
    if (x == std::string::npos || number_read(text.substr(0, x), 1, INT_MAX, w) != std::errc() ||
        number_read(text.substr(x + 1), 1, INT_MAX, h) != std::errc())
        return "--size: expected WxH with both sides from 1 to " + std::to_string(INT_MAX) +
               ", got " + quote(text);
    size = ivec2(static_cast<int>(w), static_cast<int>(h));
    return "";
}

// The form of the value picks the stored type: "k=3" stores an int, "k=3.0" a float and "k=1,2" a
// vec2.
std::string parseset(const std::string& text, storage_t& store) {
    size_t eq = text.find(setmark);
    std::string bad = "--set " + quote(text) +
                      ": expected key=value with a finite number, or a,b of them, as value";
    if (eq == 0 || eq == std::string::npos) return bad;
    std::string key = text.substr(0, eq), value = text.substr(eq + 1);
    std::string toolong = key_check(key);
    if (!toolong.empty()) return "--set: " + toolong;
    int64_t i = 0;
    std::errc whole = number_read(value, INT_MIN, INT_MAX, i);
    // A whole number too big for an int is refused here; going on would store it as a rounded
    // float.
    if (whole == std::errc::result_out_of_range)
        return "--set " + quote(text) + ": the value is a whole number outside " +
               std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX);
    if (whole == std::errc()) {
        store.set(key.c_str(), static_cast<int>(i));
        return "";
    }
    // Reached only when the value is not a whole number, so what remains is one float, a pair, or
    // an error.
    std::vector<std::string> parts = split(value, pairmark);
    float a = 0, b = 0;
    if (parts.size() == 1 && finitenumber(parts[0], a)) {
        store.set(key.c_str(), a);
    } else if (parts.size() == 2 && finitenumber(parts[0], a) && finitenumber(parts[1], b)) {
        store.set(key.c_str(), vec2(a, b));
    } else {
        return bad;
    }
    return "";
}

std::string parseloop(const std::string& text, double& start, double& end) {
    std::vector<std::string> parts = split(text, loopmark);
    double a = 0, b = 0;
    // Both ends are finite by now, so the two comparisons settle the order; "2:2" is refused
    // because a loop may not be empty.
    if (parts.size() != 2 || !finitenumber(parts[0], a) || !finitenumber(parts[1], b) ||
        !(a >= 0) || !(a < b))
        return "--loop: expected A:B in seconds with 0 <= A < B, got " + quote(text);
    start = a;
    end = b;
    return "";
}

const char* const colour_forms = "#rgb, #rrggbb or r,g,b (0 to 1)";

std::errc parsecolour(const std::string& text, glm::vec4& colour) {
    unsigned rgb[3] = {0, 0, 0};
    if (hexcolour(text, rgb)) {
        // The fourth component, 255, becomes an alpha of 1 after the division.
        colour = glm::vec4(rgb[0], rgb[1], rgb[2], 255.0f) / 255.0f;
        return std::errc();
    }
    std::vector<std::string> parts = split(text, pairmark);
    if (parts.size() != 3) return std::errc::invalid_argument;
    // Starts at 1 in all four components; the loop reads only three, so alpha stays 1.
    glm::vec4 read(1.0f);
    bool inrange = true;
    for (int i = 0; i < 3; ++i) {
        const char* end = parts[i].data() + parts[i].size();
        auto [at, ec] = std::from_chars(parts[i].data(), end, read[i]);
        if (at != end || ec == std::errc::invalid_argument) return std::errc::invalid_argument;
        // Being out of range is only noted, so that a malformed later part still wins: "2,x,0" is
        // an invalid argument, "2,0,0" is out of range. NaN fails both comparisons and so counts
        // as out of range.
        inrange = inrange && ec == std::errc() && read[i] >= 0.0f && read[i] <= 1.0f;
    }
    if (!inrange) return std::errc::result_out_of_range;
    colour = read;
    return std::errc();
}

std::string ffmpegseconds(double s) {
    char text[32];
    // Fixed notation with six decimals, so a small value never turns into an exponent: 0.00001 is
    // written 0.000010.
    snprintf(text, sizeof text, "%.6f", s);
    return text;
}

std::string timetext(double seconds) {
    // Rounded once, before the split, so that a carry reaches the minutes: 59.999 becomes 6000
    // hundredths and shows as 01:00.00, not 00:60.00. Negative times show as zero, and an hour
    // shows as 60:00.00, as there is no field for hours.
    long long hundredths = std::llround(std::max(0.0, seconds) * 100);
    char text[32];
    snprintf(text, sizeof text, "%02lld:%02lld.%02lld", hundredths / 6000, hundredths / 100 % 60,
             hundredths % 100);
    return text;
}

// FNV-1a over the bytes, starting from h. Passing one call's result as the next call's h hashes
// the pieces as if they were joined, and n of 0 returns h unchanged. The product wraps modulo
// 2^64, which the hash counts on.
uint64_t fnv(const void* data, size_t n, uint64_t h) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
