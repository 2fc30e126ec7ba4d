// What --params names (a text timeline, the editor's project, a tracker export), read as a
// timeline, read again when its files change, and written back.
#include "fxhost/tracks/tracks.h"

#include <filesystem>
#include <system_error>

namespace {

const char* const projectextension = ".rocket";
const size_t maxstampentries = 10000; // folder entries a stamp looks at

bool endswith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Whether `path` names a tracker export by its base: no file or folder itself, in a folder that
// exists.
bool namesbase(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(path);
    if (fs::exists(p, ec) || !p.has_filename()) return false;
    return fs::is_directory(p.has_parent_path() ? p.parent_path() : fs::path("."), ec);
}

// "name size time;" of one file.
std::string filestamp(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    auto size = entry.file_size(ec);
    auto time = entry.last_write_time(ec).time_since_epoch().count();
    return entry.path().filename().string() + " " + std::to_string(size) + " " +
           std::to_string(time) + ";";
}

// The form `source` is read and written in.
timelineform_t formof(const timelinesource_t& source) {
    return source.form == timelineform_t::bypath ? timeline_form(source.path) : source.form;
}

// How a text timeline of `source` reads times in beats.
beats_t beatsof(const timelinesource_t& source) {
    return beats_t{source.bpmgiven ? source.bpm : 0.0, source.beatsperbar, source.music};
}

// Reads the timeline `source` names in its form.
bool readform(const timelinesource_t& source, timeline_t& timeline, std::string& error) {
    const std::string& path = source.path;
    switch (formof(source)) {
    case timelineform_t::project:
        return timeline_read_project(path, source.bpm, source.rowsperbeat, timeline, error);
    case timelineform_t::tracker:
        return timeline_read_tracker(path, source.bpm, source.rowsperbeat, timeline, error);
    case timelineform_t::bypath:
    case timelineform_t::text:
        break;
    }
    return timeline_read(path, timeline, error, beatsof(source));
}

// "" when every track keys what a track can give, one number; else what is wrong with the first
// that keys a vec2 of the table ("effureso", which fxhost sets from --size).
std::string onenumber(const std::string& path, const timeline_t& timeline) {
    for (const track_t& track : timeline.tracks) {
        const hostparam_t* p = hostparam(track.key);
        if (p && std::string(p->type) == "vec2")
            return terminalsafe(path) + ": track " + track.key + ": the effect reads a vec2 there" +
                   (p->byhost ? ", which fxhost sets itself" : "") + "; a track gives one number";
    }
    return "";
}

} // namespace

timelineform_t timeline_form(const std::string& path) {
    if (endswith(path, projectextension)) return timelineform_t::project;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec) || namesbase(path)) return timelineform_t::tracker;
    return timelineform_t::text;
}

bool timeline_load(const timelinesource_t& source, timeline_t& timeline, std::string& error) {
    timeline_t read;
    if (!readform(source, read, error)) return false;
    error = onenumber(source.path, read);
    if (!error.empty()) return false;
    timeline = std::move(read);
    return true;
}

// "" when `timeline` follows no music, else why the files of `form` cannot hold it.
std::string mappedwhy(const std::string& path, timelineform_t form, const timeline_t& timeline) {
    for (const track_t& track : timeline.tracks)
        for (const keyframe_t& k : track.keys)
            if (k.from != music_t::none)
                return terminalsafe(path) + ": " + track.key + " at " + track_timetext(k.time) +
                       " follows " + music_name(k.from) + ", which " +
                       (form == timelineform_t::project ? "the editor's project"
                                                        : "a tracker export") +
                       " cannot hold; nothing written (a text timeline keeps it)";
    return "";
}

bool timeline_save(const timelinesource_t& source, const timeline_t& timeline, std::string& error) {
    const std::string& path = source.path;
    timelineform_t form = formof(source);
    if (form == timelineform_t::project || form == timelineform_t::tracker) {
        error = mappedwhy(path, form, timeline);
        if (!error.empty()) return false;
    }
    switch (form) {
    case timelineform_t::project:
        return timeline_write_project(path, timeline, source.bpm, source.rowsperbeat, error);
    case timelineform_t::tracker:
        return timeline_write_tracker(tracker_base(path), timeline, source.bpm, source.rowsperbeat,
                                      error);
    case timelineform_t::bypath:
    case timelineform_t::text:
        break;
    }
    return timeline_write_text(path, timeline, beatsof(source), error);
}

std::string timeline_unsaved(const timelinesource_t& source, const timeline_t& timeline) {
    timelineform_t form = formof(source);
    if (timeline.markers.empty() || form == timelineform_t::text || form == timelineform_t::bypath)
        return "";
    size_t n = timeline.markers.size();
    return std::to_string(n) + (n == 1 ? " marker" : " markers") + " not saved: " +
           (form == timelineform_t::project ? "the editor's project" : "a tracker export") +
           " has no place for them; a text timeline keeps them";
}

std::string timeline_stamp(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return filestamp(fs::directory_entry(path, ec));
    fs::path folder = fs::is_directory(path, ec) ? fs::path(path) : fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    std::string stamp;
    size_t seen = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && seen < maxstampentries;
         it.increment(ec), ++seen)
        stamp += filestamp(*it);
    return stamp;
}

reread_t timeline_reread(timelinewatch_t& watch, timeline_t& timeline, std::string& error) {
    std::string stamp = timeline_stamp(watch.source.path);
    if (stamp == watch.stamp) return reread_t::same;
    watch.stamp = stamp;
    timeline_t read;
    if (!timeline_load(watch.source, read, error)) return reread_t::failed;
    timeline = std::move(read);
    return reread_t::reloaded;
}
