// Messages: user text quoted, cut short, with every byte a terminal would act on escaped; the
// one way a failure is reported, how a child process ended, and the clock.
#include "fxhost/base/base.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <sys/wait.h>

namespace {

constexpr const char* cutmark = "...";

// code points of UTF-8 that are shown as bytes: the C1 controls, the surrogates, past the last
constexpr uint32_t c1first = 0x80, c1end = 0xa0;
constexpr uint32_t surrogatefirst = 0xd800, surrogateend = 0xe000;
constexpr uint32_t lastcodepoint = 0x10ffff;

// The length of the UTF-8 sequence of a printable character at `at`, 0 when the bytes there
// are a control character, a C1 control, or no valid sequence (overlong, a surrogate, past
// U+10FFFF, cut short).
size_t printable(const std::string& text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7f ? 1 : 0;
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || at + length > text.size()) return 0;
    uint32_t code = lead & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3f);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000}; // below these: overlong
    bool valid = code >= least[length] && code <= lastcodepoint &&
                 !(code >= surrogatefirst && code < surrogateend);
    return valid && !(code >= c1first && code < c1end) ? length : 0;
}

// One byte written so that it stands for itself: \0, \t, \n, \r, \" and \\, else \xHH.
std::string escaped(unsigned char c) {
    switch (c) {
    case '\0':
        return "\\0";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    return hex;
}

// `text` from `at` with the bytes a terminal acts on escaped, and '"' and '\' too when
// `quotes`, up to `limit` bytes of it (no character cut in two); `at` is left after the last
// byte taken.
std::string escapedpart(const std::string& text, size_t& at, size_t limit, bool quotes) {
    std::string out;
    while (at < text.size()) {
        size_t length = printable(text, at);
        if (at + std::max<size_t>(length, 1) > limit) break;
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (length == 0 || (quotes && (c == '"' || c == '\\'))) {
            out += escaped(c);
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

} // namespace

std::string sizetext(ivec2 size, char between) {
    return std::to_string(size.x) + between + std::to_string(size.y);
}

bool endsin(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), text.end() - end.size(), [](char e, char t) {
        return e == std::tolower(static_cast<unsigned char>(t));
    });
}

std::string quote(const std::string& text) {
    size_t at = 0;
    std::string out = "\"" + escapedpart(text, at, quotedbytes, true) + "\"";
    return at < text.size() ? out + cutmark : out;
}

std::string terminalsafe(const std::string& text) {
    size_t at = 0;
    return escapedpart(text, at, text.size(), false);
}

std::string shown(const std::string& text) {
    bool plain = !text.empty() && text.size() <= quotedbytes;
    for (unsigned char c : text)
        plain = plain && c > ' ' && c < 0x7f && c != '"' && c != '\\';
    return plain ? text : quote(text);
}

std::string key_check(const std::string& key) {
    if (key.size() <= key_maxbytes) return "";
    return "key " + quote(key) + ": " + std::to_string(key.size()) + " bytes, longer than the " +
           std::to_string(key_maxbytes) + " a key may be";
}

int fail(int code, const std::string& message) {
    fprintf(stderr, "fxhost: %s\n", message.c_str());
    return code;
}

std::string describestatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}
