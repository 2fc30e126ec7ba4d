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
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>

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
    return terminalsafe(path) + ":" + std::to_string(e->GetLineNum()) + ": ";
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
            error = terminalsafe(path) + ":" + std::to_string(keys[i].line) + ": " +
                    quote(track.key) + " already has a key at row " + std::to_string(keys[i].row) +
                    " (line " + std::to_string(keys[i - 1].line) + ")";
            return false;
        }
        track.keys.push_back(keyframe_t{static_cast<double>(keys[i].row) / rowspersecond,
                                        keys[i].value, keys[i].interp});
    }
    track.integral = track_integral(track);
    return true;
}

// Reads the project's bytes `text` into `doc`: its root <sync> in `sync` and its rows in `rows`
// (-1 when it does not say); false with "FILE:LINE: what is wrong" in `error`.
bool parseproject(const std::string& path, const std::string& text, tinyxml2::XMLDocument& doc,
                  const tinyxml2::XMLElement*& sync, int64_t& rows, std::string& error) {
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        error = terminalsafe(path) + ":" + std::to_string(doc.ErrorLineNum()) +
                ": not well-formed XML (" + doc.ErrorName() + ")";
        return false;
    }
    // <sync rows=N>
    sync = doc.RootElement();
    if (!sync || std::string(sync->Name()) != "sync") {
        error = terminalsafe(path) + ": not a sync project, expected the root element <sync>";
        return false;
    }
    rows = -1;
    std::string what;
    if (sync->Attribute("rows") && !wholeattribute(sync, "rows", rows, what)) {
        error = at(path, sync) + what;
        return false;
    }
    return true;
}

} // namespace

bool timeline_read_project(const std::string& path, double bpm, double rowsperbeat,
                           timeline_t& timeline, std::string& error) {
    std::string text;
    if (!file_read(path, text, error, maxprojectbytes)) return false;
    return timeline_parse_project(text, path, bpm, rowsperbeat, timeline, error);
}

bool timeline_parse_project(const std::string& text, const std::string& path, double bpm,
                            double rowsperbeat, timeline_t& timeline, std::string& error) {
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* sync = nullptr;
    int64_t rows = -1;
    if (!parseproject(path, text, doc, sync, rows, error)) return false;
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
        std::string toolong = key_check(name);
        if (!toolong.empty()) {
            error = at(path, t) + toolong;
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

// ---- writing: the keys replaced in the project's own bytes, everything else as it was

namespace {

// what a project that is not there starts as
const char* const newproject =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<sync>\n\t<tracks>\n\t</tracks>\n</sync>\n";
const char* const defaultindent = "\t"; // a level deeper, when the file shows none

const char* const blanks = " \t\r\n"; // white space between elements

// What is no element, from its first bytes to its last: passed over when elements are looked for.
const std::pair<const char*, const char*> unmarked[] = {
    {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};

// An element in the project's bytes: its start tag from `from` to `opened`, its end tag from
// `closing` to `to` (for an empty one, <key/>, all three are where its tag ends).
struct element_t {
    std::string name;
    size_t from = 0, opened = 0, closing = 0, to = 0;
    bool empty = false;
    std::vector<element_t> children;
};

// Where the tag that starts at `at` ends: past its '>', quoted attribute values passed over.
size_t tagend(const std::string& text, size_t at) {
    char quote = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        if (quote) {
            if (text[i] == quote) quote = 0;
        } else if (text[i] == '"' || text[i] == '\'') {
            quote = text[i];
        } else if (text[i] == '>') {
            return i + 1;
        }
    }
    return text.size();
}

// The elements of `text`, a document tinyxml2 has read, as the children of an element without a
// name standing for the document.
element_t elementsof(const std::string& text) {
    element_t document;
    std::vector<element_t*> open{&document}; // each the last child of the one before
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
        const auto* skip = std::find_if(std::begin(unmarked), std::end(unmarked), [&](auto& u) {
            return text.compare(at, std::strlen(u.first), u.first) == 0;
        });
        if (skip != std::end(unmarked)) {
            size_t end = text.find(skip->second, at);
            at = end == std::string::npos ? text.size() : end + std::strlen(skip->second);
            continue;
        }
        size_t end = tagend(text, at);
        if (text.compare(at, 2, "</") == 0) {
            if (open.size() > 1) {
                open.back()->closing = at;
                open.back()->to = end;
                open.pop_back();
            }
        } else {
            element_t e;
            e.name = text.substr(at + 1, text.find_first_of(" \t\r\n/>", at + 1) - at - 1);
            e.from = at;
            e.opened = end;
            e.empty = text.compare(end - 2, 2, "/>") == 0;
            if (e.empty) e.closing = e.to = end;
            open.back()->children.push_back(std::move(e));
            if (!open.back()->children.back().empty) open.push_back(&open.back()->children.back());
        }
        at = end;
    }
    return document;
}

// The children of `e` named `name`, in their order.
std::vector<const element_t*> childrenof(const element_t& e, const std::string& name) {
    std::vector<const element_t*> children;
    for (const element_t& child : e.children)
        if (child.name == name) children.push_back(&child);
    return children;
}

// Where the white space before `at` starts.
size_t leadfrom(const std::string& text, size_t at) {
    size_t last = at > 0 ? text.find_last_not_of(blanks, at - 1) : std::string::npos;
    return last == std::string::npos ? 0 : last + 1;
}

// The white space before `at`: a line break and the indent of a line of its own, or nothing
// much on a line shared.
std::string leadof(const std::string& text, size_t at) {
    size_t from = leadfrom(text, at);
    return text.substr(from, at - from);
}

bool ownline(const std::string& lead) {
    return lead.find('\n') != std::string::npos;
}

// The lead of a child of an element led by `lead`: a level deeper on a line of its own, nothing
// on a line shared.
std::string childlead(const std::string& lead, const std::string& indent) {
    return ownline(lead) ? lead + indent : "";
}

// What the file indents a level by: <tracks> against <sync>, else a tab.
std::string indentof(const std::string& text, const element_t& sync, const element_t* tracks) {
    auto indent = [&](const element_t& e) {
        std::string lead = leadof(text, e.from);
        return lead.substr(std::min(lead.find_last_of('\n') + 1, lead.size()));
    };
    if (!tracks) return defaultindent;
    std::string outer = indent(sync), inner = indent(*tracks);
    if (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0)
        return inner.substr(outer.size());
    return defaultindent;
}

// `text` as an attribute value between double quotes.
std::string attributetext(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The number of a key's interpolation type; a once key's is step's, as in the track files.
int typeindex(interp_t interp) {
    auto type = std::find(std::begin(projecttypes), std::end(projecttypes), interp);
    return type == std::end(projecttypes) ? 0 : static_cast<int>(type - std::begin(projecttypes));
}

// The <key> element of a key at its row.
std::string keytext(const keyframe_t& key, int32_t row) {
    return "<key row=\"" + std::to_string(row) + "\" value=\"" + track_valuetext(key.value) +
           "\" interpolation=\"" + std::to_string(typeindex(key.interp)) + "\"/>";
}

// The <key> elements of all a track's keys at their rows, each after `lead`.
std::string keystext(const track_t& track, const std::vector<int32_t>& rows,
                     const std::string& lead) {
    std::string text;
    for (size_t i = 0; i < track.keys.size(); ++i)
        text += lead + keytext(track.keys[i], rows[i]);
    return text;
}

// Bytes [from, to) of the file that become `text`.
struct edit_t {
    size_t from, to;
    std::string text;
};

// The edit that puts `content` last in `e` (led by `lead`): before the white space of its end
// tag, or in place of the "/>" of an empty element; its end tag then on a line of its own when
// `e` stands on one.
edit_t appendto(const std::string& text, const element_t& e, const std::string& lead,
                const std::string& content) {
    std::string close = ownline(lead) ? lead : "";
    if (e.empty) return {e.opened - 2, e.opened, ">" + content + close + "</" + e.name + ">"};
    size_t at = leadfrom(text, e.closing);
    return {at, at, content + (ownline(leadof(text, e.closing)) ? "" : close)};
}

// `text` with the `edits`, which do not overlap.
std::string edited(const std::string& text, std::vector<edit_t> edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const edit_t& a, const edit_t& b) {
        return a.from < b.from || (a.from == b.from && a.to < b.to);
    });
    std::string out;
    size_t at = 0;
    for (const edit_t& e : edits) {
        out += text.substr(at, e.from - at) + e.text;
        at = e.to;
    }
    return out + text.substr(at);
}

// The rows of the keys of each track of `timeline`, each within the project's `rows` (unless it
// is -1); false with "PATH: what is wrong" in `error`.
bool keyrows(const std::string& path, const timeline_t& timeline, double rowspersecond,
             int64_t rows, std::vector<std::vector<int32_t>>& rowsof, std::string& error) {
    rowsof.assign(timeline.tracks.size(), {});
    for (size_t i = 0; i < timeline.tracks.size(); ++i) {
        const track_t& track = timeline.tracks[i];
        std::string what;
        if (!track_rows(track, rowspersecond, rowsof[i], what)) {
            error = terminalsafe(path) + ": " + what;
            return false;
        }
        if (rows >= 0 && !rowsof[i].empty() && rowsof[i].back() >= rows) {
            error = terminalsafe(path) + ": " + quote(track.key) + ": a key at row " +
                    std::to_string(rowsof[i].back()) + ", past the project's " +
                    std::to_string(rows) + " rows";
            return false;
        }
    }
    return true;
}

// A project being written: its bytes, the tracks that go into it and what changes.
struct writing_t {
    const std::string& text;
    const timeline_t& timeline;
    std::vector<std::vector<int32_t>> rows; // of each track's keys
    std::string indent;                     // a level deeper
    std::vector<edit_t> edits;
};

// Whether the key element `xml` says key `i` of track `t` of the timeline as it is.
bool sayskey(const writing_t& w, const tinyxml2::XMLElement* xml, size_t t, size_t& i) {
    projectkey_t key{};
    std::string what;
    if (!xml || !parsekey(xml, -1, key, what)) return false;
    const std::vector<int32_t>& rows = w.rows[t];
    auto at = std::lower_bound(rows.begin(), rows.end(), key.row);
    if (at == rows.end() || *at != key.row) return false;
    i = static_cast<size_t>(at - rows.begin());
    const keyframe_t& k = w.timeline.tracks[t].keys[i];
    return k.value == key.value && typeindex(k.interp) == typeindex(key.interp);
}

// The edits that make the keys of the track element `e` (`xml` as tinyxml2 read it) those of
// track `t` of the timeline: a key element that says a key as the track has it stays, the others
// go, and the track's other keys come in the place of one of their row that went, else in row
// order, before the first that stays of a later row, or last.
void replacekeys(writing_t& w, const element_t& e, const tinyxml2::XMLElement* xml, size_t t) {
    std::vector<const element_t*> keys = childrenof(e, "key");
    std::string lead = leadof(w.text, e.from);
    std::string keylead = keys.empty() ? childlead(lead, w.indent) : leadof(w.text, keys[0]->from);
    std::vector<bool> said(w.rows[t].size(), false);
    std::vector<std::pair<int32_t, size_t>> stays; // the row of each that stays, and its lead
    std::map<int64_t, size_t> went;                // the lead of the first that went, by row
    const tinyxml2::XMLElement* k = xml->FirstChildElement("key");
    for (const element_t* key : keys) {
        size_t i = 0;
        size_t from = leadfrom(w.text, key->from);
        if (sayskey(w, k, t, i) && !said[i]) {
            said[i] = true;
            stays.emplace_back(w.rows[t][i], from);
        } else {
            w.edits.push_back({from, key->to, ""});
            projectkey_t gone{};
            std::string what;
            if (k && parsekey(k, -1, gone, what)) went.emplace(gone.row, from);
        }
        k = k ? k->NextSiblingElement("key") : nullptr;
    }
    std::string last;
    for (size_t i = 0; i < said.size(); ++i) {
        if (said[i]) continue;
        std::string added = keylead + keytext(w.timeline.tracks[t].keys[i], w.rows[t][i]);
        auto same = went.find(w.rows[t][i]);
        auto later = std::find_if(stays.begin(), stays.end(),
                                  [&](const auto& stay) { return stay.first > w.rows[t][i]; });
        if (same != went.end())
            w.edits.push_back({same->second, same->second, added});
        else if (later != stays.end())
            w.edits.push_back({later->second, later->second, added});
        else
            last += added;
    }
    if (!last.empty()) w.edits.push_back(appendto(w.text, e, lead, last));
}

// The track elements of the tracks of the timeline not `placed`, each after `lead`.
std::string newtracks(const writing_t& w, const std::vector<bool>& placed,
                      const std::string& lead) {
    std::string added;
    for (size_t i = 0; i < w.timeline.tracks.size(); ++i) {
        if (placed[i]) continue;
        std::string start =
            lead + "<track name=\"" + attributetext(w.timeline.tracks[i].key) + "\"";
        std::string keys = keystext(w.timeline.tracks[i], w.rows[i], childlead(lead, w.indent));
        std::string close = ownline(lead) ? lead : "";
        added += keys.empty() ? start + "/>" : start + ">" + keys + close + "</track>";
    }
    return added;
}

// The project's <track> elements as tinyxml2 read them, in their order.
std::vector<const tinyxml2::XMLElement*> trackxml(const tinyxml2::XMLElement* sync) {
    std::vector<const tinyxml2::XMLElement*> found;
    const tinyxml2::XMLElement* tracks = sync->FirstChildElement("tracks");
    for (const auto* t = tracks ? tracks->FirstChildElement("track") : nullptr; t;
         t = t->NextSiblingElement("track"))
        found.push_back(t);
    return found;
}

} // namespace

bool timeline_write_project(const std::string& path, const timeline_t& timeline, double bpm,
                            double rowsperbeat, std::string& error) {
    // the project as it stands, or a new one
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string text = newproject;
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found &&
        !file_read(path, text, error, maxprojectbytes))
        return false;
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* sync = nullptr;
    int64_t rows = -1;
    if (!parseproject(path, text, doc, sync, rows, error)) return false;
    writing_t w{text, timeline, {}, {}, {}};
    if (!keyrows(path, timeline, bpm / 60.0 * rowsperbeat, rows, w.rows, error)) return false;
    // where its elements stand, as tinyxml2 read them
    element_t document = elementsof(text);
    std::vector<const element_t*> roots = childrenof(document, "sync");
    std::vector<const element_t*> tracks =
        roots.empty() ? std::vector<const element_t*>{} : childrenof(*roots[0], "tracks");
    std::vector<const element_t*> trackelements =
        tracks.empty() ? std::vector<const element_t*>{} : childrenof(*tracks[0], "track");
    std::vector<const tinyxml2::XMLElement*> xml = trackxml(sync);
    if (roots.empty() || trackelements.size() != xml.size()) {
        error = terminalsafe(path) + ": its tracks are not where its XML says";
        return false;
    }
    const element_t& root = *roots[0];
    w.indent = indentof(text, root, tracks.empty() ? nullptr : tracks[0]);
    // the keys of the tracks it holds, where they were
    std::map<std::string, size_t> trackof;
    for (size_t i = 0; i < timeline.tracks.size(); ++i)
        trackof.emplace(timeline.tracks[i].key, i);
    std::vector<bool> placed(timeline.tracks.size(), false);
    for (size_t e = 0; e < trackelements.size(); ++e) {
        auto named = trackof.find(xml[e]->Attribute("name") ? xml[e]->Attribute("name") : "");
        if (named == trackof.end() || placed[named->second]) continue;
        placed[named->second] = true;
        replacekeys(w, *trackelements[e], xml[e], named->second);
    }
    // the tracks it did not hold, after its last, in a <tracks> of their own when it has none
    std::string rootlead = leadof(text, root.from);
    std::string trackslead =
        tracks.empty() ? childlead(rootlead, w.indent) : leadof(text, tracks[0]->from);
    std::string tracklead = trackelements.empty() ? childlead(trackslead, w.indent)
                                                  : leadof(text, trackelements[0]->from);
    std::string added = newtracks(w, placed, tracklead);
    if (!added.empty() && !tracks.empty())
        w.edits.push_back(appendto(text, *tracks[0], trackslead, added));
    if (!added.empty() && tracks.empty())
        w.edits.push_back(appendto(text, root, rootlead,
                                   trackslead + "<tracks>" + added +
                                       (ownline(trackslead) ? trackslead : "") + "</tracks>"));
    return file_write(path, edited(text, w.edits), error);
}
