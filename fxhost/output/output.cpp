// Frame outputs: which one an output names, PNG files, a PPM stream or nothing, and each one
// opened, written and closed (the video's own part in video.cpp, which uses nothing here).
#include "fxhost/output/output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr const char* folderpattern = "frame_";
constexpr int folderdigits = 5;
constexpr const char* pngextension = ".png";
constexpr int maxdigits = 10; // widest zero-padded frame number a pattern may ask for
constexpr const char* acceptedforms =
    "expected a video (.mp4, .mov, .mkv, .webm), a folder, a PNG pattern such as "
    "out/frame_%05d.png, - for PPM frames on standard output, or null";

// ---- PNG names ----

// Cuts a pattern around its one conversion: "%d", "%Nd" or "%0Nd", with "%%" for a '%'.
bool parsepattern(const std::string& pattern, framename_t& name, std::string& error) {
    error = "output pattern \"" + terminalsafe(pattern) +
            "\": expected one %d conversion such as %05d in the file name (%% for a '%')";
    name = framename_t{};
    std::string* text = &name.before;
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            *text += pattern[i];
            continue;
        }
        if (++i < pattern.size() && pattern[i] == '%') {
            *text += '%';
            continue;
        }
        name.zeros = i < pattern.size() && pattern[i] == '0';
        if (name.zeros) ++i;
        size_t digits = i;
        while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i])))
            ++i;
        name.width = i - digits > 2 ? maxdigits + 1 : std::atoi(pattern.c_str() + digits);
        if (i >= pattern.size() || pattern[i] != 'd' || name.width > maxdigits) return false;
        ++conversions;
        text = &name.after;
    }
    if (conversions != 1 || name.after.find('/') != std::string::npos) return false;
    if (!endsin(pattern, pngextension)) {
        error = "output pattern \"" + terminalsafe(pattern) + "\": PNG files must end in .png";
        return false;
    }
    error.clear();
    return true;
}

std::string framepath(const framename_t& name, int64_t frame) {
    if (name.still) return name.before;
    char number[maxdigits + 16];
    snprintf(number, sizeof number, name.zeros ? "%0*lld" : "%*lld", name.width,
             static_cast<long long>(frame));
    return name.before + number + name.after;
}

// Whether `file` is a name the pattern gives: its text around a number, padded as it pads.
bool framefile(const framename_t& name, const std::string& file) {
    std::string before = std::filesystem::path(name.before).filename().string();
    if (file.size() <= before.size() + name.after.size() ||
        file.compare(0, before.size(), before) || !endsin(file, name.after))
        return false;
    std::string number =
        file.substr(before.size(), file.size() - before.size() - name.after.size());
    size_t digits = number.find_first_not_of(' ');
    return digits != std::string::npos &&
           number.find_first_not_of("0123456789", digits) == std::string::npos;
}

// The frames of an earlier take in the pattern's folder: files of the names it gives, sorted.
std::vector<std::string> earlierframes(const framename_t& name, const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        if (framefile(name, it->path().filename().string())) found.push_back(it->path().string());
    std::sort(found.begin(), found.end());
    return found;
}

void unlockfolder(sink_t& sink) {
    if (sink.lock >= 0) close(sink.lock);
    sink.lock = -1;
}

// Takes the folder's lock for the run, so that no other run writes frames into it meanwhile:
// flock on the folder itself, which leaves no file behind, let go at close or at the exit.
bool lockfolder(sink_t& sink, const std::string& folder, std::string& error) {
    sink.lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sink.lock >= 0 && flock(sink.lock, LOCK_EX | LOCK_NB) == 0) return true;
    error = sink.lock < 0
                ? "cannot open the folder " + terminalsafe(folder) + ": " + strerror(errno)
                : folder + " is being written by another run: choose another folder";
    unlockfolder(sink);
    return false;
}

// A folder of frames: made if missing, writable, locked, and holding no frames of another take,
// which the new frames would mix with, unless they are to be replaced (`overwrite`: each is
// replaced by the new frame of its name, and those left are removed when the sink closes).
bool openpngs(sink_t& sink, const framename_t& name, std::string& error) {
    sink.kind = sinkkind_t::pngs;
    sink.name = name;
    std::filesystem::path folder = std::filesystem::path(framepath(name, 0)).parent_path();
    if (!file_makefolder(folder, error)) return false;
    std::string where = folder.empty() ? "." : folder.string();
    if (access(where.c_str(), W_OK) != 0) {
        error = "cannot write to the folder " + terminalsafe(where) + ": " + strerror(errno);
        return false;
    }
    // a still is one file, replaced whole as a video is
    if (name.still) return true;
    if (!lockfolder(sink, where, error)) return false;
    std::vector<std::string> earlier = earlierframes(name, where);
    if (!earlier.empty() && !sink.overwrite) {
        error = terminalsafe(where) + " holds " + std::to_string(earlier.size()) +
                " frames of another take (" + earlier.front() +
                (earlier.size() > 1 ? " to " + earlier.back() : "") +
                "): --overwrite replaces them, or choose another folder";
        unlockfolder(sink);
        return false;
    }
    sink.earlier = earlier;
    return true;
}
// ---- the PPM stream ----

// One frame's header, followed by room for its rows, in `sink.ppm`.
void openppm(sink_t& sink) {
    sink.kind = sinkkind_t::ppm;
    sink.fd = STDOUT_FILENO;
    const ivec2 s = sink.size;
    std::string header = "P6\n" + std::to_string(s.x) + " " + std::to_string(s.y) + "\n255\n";
    sink.ppm.assign(header.begin(), header.end());
    sink.ppm.resize(header.size() + size_t(s.x) * s.y * 3);
    signal(SIGPIPE, SIG_IGN);
}

bool writeppm(sink_t& sink, const unsigned char* rgba, std::string& error) {
    const ivec2 s = sink.size;
    std::vector<unsigned char>& ppm = sink.ppm;
    unsigned char* out = ppm.data() + ppm.size() - size_t(s.x) * s.y * 3;
    for (int y = s.y - 1; y >= 0; --y) {
        const unsigned char* in = rgba + size_t(y) * s.x * 4;
        for (int x = 0; x < s.x; ++x, in += 4, out += 3)
            std::copy(in, in + 3, out);
    }
    if (file_writeall(sink.fd, ppm.data(), ppm.size())) return true;
    error = std::string("cannot write PPM frames to standard output: ") + strerror(errno);
    return false;
}

} // namespace

bool sink_open(sink_t& sink, const std::string& output, ivec2 size, double fps,
               std::string& error) {
    sink_t kept = sink;
    sink = sink_t{};
    sink.sound = kept.sound;
    sink.start = kept.start;
    sink.overwrite = kept.overwrite;
    sink.encoding = kept.encoding;
    sink.plan = kept.plan;
    sink.pnglevel = kept.pnglevel;
    sink.firstnumber = kept.firstnumber;
    sink.still = kept.still;
    sink.path = output;
    sink.size = size;
    if (!(fps > 0) || size.x <= 0 || size.y <= 0) {
        error = terminalsafe(output) + ": frames need a positive size and frame rate";
        return false;
    }
    if (output == sink_nullname) return true;
    if (output == sink_ppmname) {
        openppm(sink);
        return true;
    }
    if (sink_hassound(output)) {
        std::string note;
        bool prepared = sink.plan.output == output && sink.plan.size == size;
        return (prepared || sink_prepare(sink, output, size, note, error)) &&
               video_open(sink, fps, error);
    }
    if (output.find('%') != std::string::npos) {
        framename_t name;
        return parsepattern(output, name, error) && openpngs(sink, name, error);
    }
    std::error_code ec;
    if (!output.empty() && (output.back() == '/' || std::filesystem::is_directory(output, ec))) {
        std::string folder = output.back() == '/' ? output : output + "/";
        return openpngs(sink, framename_t{folder + folderpattern, pngextension, folderdigits, true},
                        error);
    }
    if (endsin(output, pngextension) && sink.still)
        return openpngs(sink, framename_t{output, "", 0, false, true}, error);
    if (endsin(output, pngextension)) {
        std::string base = output.substr(0, output.size() - strlen(pngextension));
        error = "output \"" + terminalsafe(output) +
                "\": one file holds one frame (--frames 1); more need a " + "pattern such as " +
                terminalsafe(base) + "_%05d.png, or a folder";
        return false;
    }
    error = "output \"" + terminalsafe(output) + "\": " + acceptedforms;
    return false;
}

void sink_openraw(sink_t& sink, int fd, ivec2 size) {
    sink = sink_t{};
    sink.kind = sinkkind_t::raw;
    sink.path = "the pipe to the parent";
    sink.size = size;
    sink.fd = fd;
    signal(SIGPIPE, SIG_IGN);
}

bool sink_write(sink_t& sink, const unsigned char* rgba, std::string& error,
                const frametimes_t& times) {
    bool written = true;
    switch (sink.kind) {
    case sinkkind_t::raw:
        written = file_writeall(sink.fd, &times, sizeof times) &&
                  file_writeall(sink.fd, rgba, size_t(sink.size.x) * sink.size.y * 4);
        // a parent that closed its end has failed or stopped the workers, and says why
        if (!written)
            error = errno == EPIPE
                        ? ""
                        : std::string("cannot write a frame to the parent: ") + strerror(errno);
        break;
    case sinkkind_t::video:
        written = video_write(sink, rgba, error);
        break;
    case sinkkind_t::pngs:
        written = sink_writepng(sink, sink.frames, rgba, error);
        break;
    case sinkkind_t::ppm:
        written = writeppm(sink, rgba, error);
        break;
    case sinkkind_t::null:
        break;
    }
    if (written) ++sink.frames;
    return written;
}

bool sink_writepng(const sink_t& sink, int64_t frame, const unsigned char* rgba,
                   std::string& error) {
    return png_write(sink_pngpath(sink, frame).c_str(), rgba, sink.size, error, sink.pnglevel);
}

bool pngs_finish(sink_t& sink, std::string& error) {
    // the frames of the take replaced that no new frame took the place of; none when no new
    // frame was written, and the folder is as it was
    std::set<std::string> replaced;
    for (int64_t frame = 0; frame < sink.frames && !sink.earlier.empty(); ++frame)
        replaced.insert(std::filesystem::path(sink_pngpath(sink, frame)).filename().string());
    for (const std::string& path : sink.earlier) {
        if (sink.frames == 0 || replaced.count(std::filesystem::path(path).filename().string()))
            continue;
        if (unlink(path.c_str()) != 0 && errno != ENOENT && error.empty())
            error =
                "cannot remove " + terminalsafe(path) + " of the earlier take: " + strerror(errno);
    }
    sink.earlier.clear();
    unlockfolder(sink);
    return error.empty();
}

std::string sink_pngpath(const sink_t& sink, int64_t frame) {
    return framepath(sink.name, sink.firstnumber + frame);
}

bool sink_finish(sink_t& sink, std::string& error) {
    if (sink.kind != sinkkind_t::video || sink.temporary.empty()) return true;
    return video_finish(sink, error);
}

bool sink_commit(sink_t& sink, std::string& error) {
    if (sink.kind == sinkkind_t::pngs) return pngs_finish(sink, error);
    if (sink.kind != sinkkind_t::video || sink.temporary.empty()) return true;
    int failure = file_replace(sink.temporary, sink.path);
    if (failure) file_discard(sink.temporary);
    sink.temporary.clear();
    if (!failure) return true;
    error = "cannot rename the finished video into place as " + terminalsafe(sink.path) + ": " +
            strerror(failure);
    return false;
}

bool sink_close(sink_t& sink, std::string& error) {
    return sink_finish(sink, error) && sink_commit(sink, error);
}

void sink_discard(sink_t& sink) {
    std::string error; // a frame of the take replaced that cannot be removed: the run failed
    if (sink.kind == sinkkind_t::pngs) pngs_finish(sink, error);
    if (sink.kind != sinkkind_t::video || sink.temporary.empty()) return;
    video_discard(sink);
}

bool sink_abandon(const sink_t& sink) {
    return sink.kind == sinkkind_t::video && sink.group > 0 && kill(-sink.group, SIGKILL) == 0;
}
