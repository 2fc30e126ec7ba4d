// The host parameters: the table of the keys the effect reads, its listing for `fxhost params`,
// and the check, after the first step, that every key given to the effect was read by it.
#include "fxhost/tracks/tracks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// a key is close to another within this many edits, and fewer than half its length
constexpr size_t closeedits = 2;
// the listing: the columns it fills and the spaces between two
constexpr size_t listingwidth = 80;
constexpr size_t columngap = 2;

// Edits from `a` to `b`: inserting, deleting or changing a character, or swapping two
// neighbours, one each (the optimal string alignment distance). It keeps the rows of the
// matrix a swap looks back on, the last two, beside the one it fills: memory as long as `b`.
size_t editdistance(const std::string& a, const std::string& b) {
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

bool sethost(const std::string& key) {
    return std::any_of(hostparams.begin(), hostparams.end(),
                       [&](const hostparam_t& p) { return p.byhost && key == p.key; });
}

// `text` in lines of at most `width` characters, broken between words; a longer word stands on
// a line of its own.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> lines(1);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = std::min(text.find(' ', at), text.size());
        std::string word = text.substr(at, end - at);
        at = end + 1;
        std::string& line = lines.back();
        if (word.empty()) continue;
        if (line.empty())
            line = word;
        else if (line.size() + 1 + word.size() <= width)
            line += " " + word;
        else
            lines.push_back(word);
    }
    return lines;
}

// The listing's columns before "what" for one key: key, type, default, range.
std::vector<std::string> listingcells(const hostparam_t& p) {
    if (p.byhost) return {p.key, p.type, "-", "by fxhost"};
    return {p.key, p.type, std::to_string(p.initial),
            std::to_string(p.low) + " to " + std::to_string(p.high)};
}

} // namespace

const std::vector<hostparam_t> hostparams = {
    {"effureso", "vec2",
     "frame size in pixels (width, height): size of the render targets, scale of the field and "
     "the aspect; set from --size",
     true, 0, 0, 0},
    {"effutime", "float",
     "effect time in seconds: phase of the swirl, birth and age of the force lines (each lives "
     "2.5), time in the shaders; set to each step's time, which a timeline track may remap",
     true, 0, 0, 0},
    {"partic.reset", "int",
     "1 empties the particle store and both force-line lists, in each frame it is 1 (key it "
     "with once); any other value does nothing",
     false, 0, 0, 1},
    {"showdis", "int", "logo overlay: not 0 draws the logo (data/logo_dis.png) over the frame",
     false, 0, 0, 1},
    {"do.todnak", "int",
     "event rate: each frame, each idle one of the 10 event slots starts a burst with odds "
     "(254 - value) in 255: 254 and up starts none, -1 the most (every idle slot)",
     false, 200, -1, 254},
};

const hostparam_t* hostparam(const std::string& key) {
    for (const hostparam_t& p : hostparams)
        if (key == p.key) return &p;
    return nullptr;
}

std::string hostparam_outside(const std::string& key, float value) {
    const hostparam_t* p = hostparam(key);
    if (!p || p->byhost) return "";
    bool whole = std::string(p->type) != "int" || value == std::floor(value);
    if (whole && value >= p->low && value <= p->high) return "";
    return key + " takes " + (std::string(p->type) == "int" ? "a whole number " : "") + "from " +
           std::to_string(p->low) + " to " + std::to_string(p->high) + ", not " +
           track_valuetext(value);
}

std::string hostparams_listing() {
    std::vector<std::vector<std::string>> rows = {{"KEY", "TYPE", "DEFAULT", "RANGE"}};
    for (const hostparam_t& p : hostparams)
        rows.push_back(listingcells(p));
    std::vector<size_t> widths(rows[0].size());
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    size_t indent = 0;
    for (size_t w : widths)
        indent += w + columngap;
    std::string text;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line;
        for (size_t i = 0; i < rows[r].size(); ++i)
            line += rows[r][i] + std::string(widths[i] - rows[r][i].size() + columngap, ' ');
        std::vector<std::string> what =
            r == 0 ? std::vector<std::string>{"WHAT"}
                   : wrapped(hostparams[r - 1].what, listingwidth - indent);
        for (size_t j = 0; j < what.size(); ++j)
            text += (j == 0 ? line : std::string(indent, ' ')) + what[j] + "\n";
    }
    return text;
}

std::string nearestkey(const std::string& key, const std::vector<std::string>& candidates) {
    std::string nearest;
    size_t best = closeedits + 1;
    for (const std::string& candidate : candidates) {
        size_t edits = editdistance(key, candidate);
        if (candidate != key && edits < best && 2 * edits < key.size()) {
            best = edits;
            nearest = candidate;
        }
    }
    return nearest;
}

std::vector<std::string> unreadkeys(const std::vector<givenkey_t>& given) {
    const auto& read = storage_reads();
    std::vector<std::string> known(read.begin(), read.end());
    for (const hostparam_t& p : hostparams)
        known.push_back(p.key);
    std::vector<std::string> lines;
    for (const givenkey_t& g : given) {
        if (read.count(g.key) || sethost(g.key)) continue;
        std::string near = nearestkey(g.key, known);
        lines.push_back(g.where + " " + shown(g.key) + ": the effect never read it" +
                        (near.empty() ? "" : "; did you mean " + near + "?"));
    }
    return lines;
}

int reportunread(const std::vector<givenkey_t>& given, bool strict) {
    std::vector<std::string> lines = unreadkeys(given);
    for (const std::string& line : lines)
        fprintf(stderr, "fxhost: %s\n", line.c_str());
    return strict && !lines.empty() ? exit_badinput : 0;
}
