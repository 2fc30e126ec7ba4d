// The host parameters: the table of the keys the effect reads, and the check, after the first
// step, that every key given to the effect was read by it.
#include "fxhost/tracks/tracks.h"

#include <algorithm>
#include <cstdio>

namespace {

// a key is close to another within this many edits, and fewer than half its length
constexpr size_t closeedits = 2;

// Edits from `a` to `b`: inserting, deleting or changing a character, or swapping two
// neighbours, one each (the optimal string alignment distance).
size_t editdistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

bool sethost(const std::string& key) {
    return std::any_of(hostparams.begin(), hostparams.end(),
                       [&](const hostparam_t& p) { return p.byhost && key == p.key; });
}

} // namespace

const std::vector<hostparam_t> hostparams = {
    {"effureso", "vec2", "frame size in pixels: the render targets, the field and the aspect", true,
     0},
    {"effutime", "float", "effect time: the swirl's phase, force lines' birth and age, shaders",
     true, 0},
    {"partic.reset", "int", "1 empties the particles and both force-line lists", false, 0},
    {"showdis", "int", "not 0 adds the logo overlay pass to the frame", false, 0},
    {"do.todnak", "int", "threshold of new event bursts: the higher, the rarer", false, 200},
};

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
