// Parameter tracks from the sync editor's project file, read directly so that no export step is
// needed:
//   <sync rows="N"><tracks>
//     <track name="KEY"><key row="R" value="V" interpolation="I"/>...</track>...
//   </tracks></sync>
// Rows are whole numbers from 0 (below N when the project gives it), values finite numbers and
// the interpolation types those of a track file (0 step, 1 linear, 2 smooth, 3 ramp). Elements
// and attributes other than these are left alone.
#include "fxhost/tracks/tracks.h"

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>

namespace {

// bounds on what a project may hold
const size_t maxprojectbytes = 16 << 20;
const size_t maxprojecttracks = 4096;
const int64_t maxrow = INT32_MAX;

// the interpolation types, indexed by their number; must match the track files' (tracker.cpp)
const interp_t projecttypes[] = {interp_t::step, interp_t::linear, interp_t::smooth,
                                 interp_t::ramp};

// A key of the project with the line it stands on.
struct projectkey_t {
    int64_t row;
    float value;
    interp_t interp;
    int line;
};

std::string at(const std::string& path, const tinyxml2::XMLElement* e) {
    return path + ":" + std::to_string(e->GetLineNum()) + ": ";
}

// A whole attribute as a whole number from 0 to maxrow; false with what is wrong.
bool wholeattribute(const tinyxml2::XMLElement* e, const char* name, int64_t& x,
                    std::string& what) {
    const char* text = e->Attribute(name);
    std::string t = text ? text : "";
    auto [stop, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
    if (text && ec == std::errc() && stop == t.data() + t.size() && x >= 0 && x <= maxrow)
        return true;
    what = text ? std::string(name) + " " + quote(t) + " is not a whole number from 0 to " +
                      std::to_string(maxrow)
                : std::string("<") + e->Name() + "> without " + name;
    return false;
}

// One <key>; false with what is wrong in `what`.
bool parsekey(const tinyxml2::XMLElement* e, int64_t rows, projectkey_t& key, std::string& what) {
    int64_t type = 0;
    if (!wholeattribute(e, "row", key.row, what) || !wholeattribute(e, "interpolation", type, what))
        return false;
    if (rows >= 0 && key.row >= rows) {
        what = "row " + std::to_string(key.row) + " past the project's " + std::to_string(rows) +
               " rows";
        return false;
    }
    if (type >= static_cast<int64_t>(std::size(projecttypes))) {
        what = "unknown interpolation type " + std::to_string(type);
        return false;
    }
    key.interp = projecttypes[type];
    const char* value = e->Attribute("value");
    std::string v = value ? value : "";
    double x = 0;
    auto [stop, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    key.value = static_cast<float>(x);
    if (!value || ec != std::errc() || stop != v.data() + v.size() || !std::isfinite(key.value)) {
        what = value ? "value " + quote(v) + " is not a finite number" : "<key> without value";
        return false;
    }
    key.line = e->GetLineNum();
    return true;
}

// The keys of one <track>, rows turned into seconds; false with "FILE:LINE: ..." in `error`.
bool parsetrack(const std::string& path, const tinyxml2::XMLElement* e, int64_t rows,
                double rowspersecond, track_t& track, std::string& error) {
    std::vector<projectkey_t> keys;
    std::string what;
    for (const auto* k = e->FirstChildElement("key"); k; k = k->NextSiblingElement("key")) {
        projectkey_t key{};
        if (!parsekey(k, rows, key, what)) {
            error = at(path, k) + what;
            return false;
        }
        keys.push_back(key);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const projectkey_t& a, const projectkey_t& b) { return a.row < b.row; });
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0 && keys[i].row == keys[i - 1].row) {
            error = path + ":" + std::to_string(keys[i].line) + ": " + quote(track.key) +
                    " already has a key at row " + std::to_string(keys[i].row) + " (line " +
                    std::to_string(keys[i - 1].line) + ")";
            return false;
        }
        track.keys.push_back(keyframe_t{static_cast<double>(keys[i].row) / rowspersecond,
                                        keys[i].value, keys[i].interp});
    }
    track.integral = track_integral(track);
    return true;
}

} // namespace

bool timeline_read_project(const std::string& path, double bpm, double rowsperbeat,
                           timeline_t& timeline, std::string& error) {
    std::string text;
    if (!file_read(path, text, error, maxprojectbytes)) return false;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        error = path + ":" + std::to_string(doc.ErrorLineNum()) + ": not well-formed XML (" +
                doc.ErrorName() + ")";
        return false;
    }
    // <sync rows=N>
    const tinyxml2::XMLElement* sync = doc.RootElement();
    if (!sync || std::string(sync->Name()) != "sync") {
        error = path + ": not a sync project, expected the root element <sync>";
        return false;
    }
    int64_t rows = -1;
    std::string what;
    if (sync->Attribute("rows") && !wholeattribute(sync, "rows", rows, what)) {
        error = at(path, sync) + what;
        return false;
    }
    // <tracks><track name=KEY>
    double rowspersecond = bpm / 60.0 * rowsperbeat;
    timeline_t read;
    std::map<std::string, int> lineof; // the line of each track's name
    const tinyxml2::XMLElement* tracks = sync->FirstChildElement("tracks");
    for (const auto* t = tracks ? tracks->FirstChildElement("track") : nullptr; t;
         t = t->NextSiblingElement("track")) {
        const char* name = t->Attribute("name");
        if (!name || !*name) {
            error = at(path, t) + "<track> without a name";
            return false;
        }
        auto [other, added] = lineof.emplace(name, t->GetLineNum());
        if (!added) {
            error = at(path, t) + "track " + quote(name) + " is also on line " +
                    std::to_string(other->second);
            return false;
        }
        if (read.tracks.size() == maxprojecttracks) {
            error = at(path, t) + "more than " + std::to_string(maxprojecttracks) + " tracks";
            return false;
        }
        track_t track{name, {}, false};
        if (!parsetrack(path, t, rows, rowspersecond, track, error)) return false;
        read.tracks.push_back(std::move(track));
    }
    timeline = std::move(read);
    return true;
}
