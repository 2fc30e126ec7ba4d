// The timeline's markers: added in time order, and found before and after a time.
#include "fxhost/tracks/tracks.h"

#include <algorithm>

namespace {

const char* const nameblanks = " \t"; // dropped at either end of a name

// `name` as a text timeline's line holds it: control characters made spaces, no blanks at its
// ends.
std::string cleanname(std::string name) {
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    size_t first = name.find_first_not_of(nameblanks);
    if (first == std::string::npos) return "";
    return name.substr(first, name.find_last_not_of(nameblanks) - first + 1);
}

} // namespace

size_t marker_add(timeline_t& timeline, double time, const std::string& name) {
    time = std::max(0.0, time); // NaN too
    std::vector<marker_t>& markers = timeline.markers;
    auto at = std::lower_bound(markers.begin(), markers.end(), time,
                               [](const marker_t& m, double t) { return m.time < t; });
    if (at != markers.end() && at->time == time)
        at->name = cleanname(name);
    else
        at = markers.insert(at, marker_t{time, cleanname(name)});
    return static_cast<size_t>(at - markers.begin());
}

int64_t marker_before(const timeline_t& timeline, double time, double margin) {
    for (size_t i = timeline.markers.size(); i-- > 0;)
        if (timeline.markers[i].time <= time - margin) return static_cast<int64_t>(i);
    return -1;
}

int64_t marker_after(const timeline_t& timeline, double time, double margin) {
    for (size_t i = 0; i < timeline.markers.size(); ++i)
        if (timeline.markers[i].time >= time + margin) return static_cast<int64_t>(i);
    return -1;
}
