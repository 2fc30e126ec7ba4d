// Frame outputs: a video through the system ffmpeg, PNG files, a PPM stream, or nothing.
#include "fxhost/output/output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* ffmpegname = "ffmpeg";
constexpr int encoderniceness = 10; // above the renderer's, so rendering comes first
constexpr const char* defaultpath = "/usr/local/bin:/usr/bin:/bin"; // when PATH is not set
constexpr const char* ffmpegmissing = "ffmpeg not found on PATH: install ffmpeg to write video";
constexpr const char* ppmname = "-";
constexpr const char* nullname = "null";
constexpr const char* folderpattern = "frame_";
constexpr int folderdigits = 5;
constexpr const char* pngextension = ".png";
constexpr int maxdigits = 10;        // widest zero-padded frame number a pattern may ask for
constexpr int maxrateterm = 1000000; // bound on the numerator and denominator of the frame rate
constexpr const char* acceptedforms =
    "expected a video (.mp4, .mkv, .webm), a folder, a PNG pattern such as "
    "out/frame_%05d.png, - for PPM frames on standard output, or null";

// ---- the video formats ----

struct videoformat_t {
    const char* extension; // lower case
    const char* muxer;
    const char* codec;
    const char* extra[7]; // encoder and muxer options, null-terminated
    const char* audiocodec;
};

// H.264 in closed GOPs: no frame refers across a keyframe, so videos that start on one, such as
// the chunks of a take rendered on a farm (docs/render-farm.md), join by stream copy
const videoformat_t videoformats[] = {
    {".mp4", "mp4", "libx264", {"-flags", "+cgop", "-movflags", "+faststart", nullptr}, "aac"},
    {".mkv", "matroska", "libx264", {"-flags", "+cgop", nullptr}, "aac"},
    {".webm",
     "webm",
     "libvpx-vp9",
     {"-b:v", "0", "-crf", "32", "-row-mt", "1", nullptr},
     "libopus"},
};
constexpr const char* audiobitrate = "192k";
constexpr int audiorate = 48000; // Opus takes no other of the usual rates
constexpr int audiochannels = 2;

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool endswith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && lowercase(text.substr(text.size() - end.size())) == end;
}

const videoformat_t* findvideoformat(const std::string& output) {
    for (const videoformat_t& f : videoformats)
        if (endswith(output, f.extension)) return &f;
    return nullptr;
}

// ---- files and folders ----

// Writes all `n` bytes; false with errno set otherwise.
bool writeall(int fd, const unsigned char* data, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, data, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return false;
        data += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

// ---- PNG names ----

// Cuts a pattern around its one conversion: "%d", "%Nd" or "%0Nd", with "%%" for a '%'.
bool parsepattern(const std::string& pattern, framename_t& name, std::string& error) {
    error = "output pattern \"" + pattern +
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
    if (!endswith(pattern, pngextension)) {
        error = "output pattern \"" + pattern + "\": PNG files must end in .png";
        return false;
    }
    error.clear();
    return true;
}

std::string framepath(const framename_t& name, int64_t frame) {
    char number[maxdigits + 16];
    snprintf(number, sizeof number, name.zeros ? "%0*lld" : "%*lld", name.width,
             static_cast<long long>(frame));
    return name.before + number + name.after;
}

// Whether `file` is a name the pattern gives: its text around a number, padded as it pads.
bool framefile(const framename_t& name, const std::string& file) {
    std::string before = std::filesystem::path(name.before).filename().string();
    if (file.size() <= before.size() + name.after.size() ||
        file.compare(0, before.size(), before) || !endswith(file, name.after))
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

// A folder of frames: made if missing, writable, and holding no frames of another take, which
// the new frames would mix with, unless they are to be replaced (`overwrite`: removed here).
bool openpngs(sink_t& sink, const framename_t& name, std::string& error) {
    sink.kind = sinkkind_t::pngs;
    sink.name = name;
    std::filesystem::path folder = std::filesystem::path(framepath(name, 0)).parent_path();
    if (!file_makefolder(folder, error)) return false;
    std::string where = folder.empty() ? "." : folder.string();
    if (access(where.c_str(), W_OK) != 0) {
        error = "cannot write to the folder " + where + ": " + strerror(errno);
        return false;
    }
    std::vector<std::string> earlier = earlierframes(name, where);
    if (!earlier.empty() && !sink.overwrite) {
        error = where + " holds " + std::to_string(earlier.size()) + " frames of another take (" +
                earlier.front() + (earlier.size() > 1 ? " to " + earlier.back() : "") +
                "): --overwrite replaces them, or choose another folder";
        return false;
    }
    for (const std::string& path : earlier) {
        if (unlink(path.c_str()) != 0) {
            error = "cannot remove " + path + " of the earlier take: " + strerror(errno);
            return false;
        }
    }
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
    if (writeall(sink.fd, ppm.data(), ppm.size())) return true;
    error = std::string("cannot write PPM frames to standard output: ") + strerror(errno);
    return false;
}

// ---- ffmpeg ----

// The first executable "ffmpeg" in a folder of PATH; empty if there is none.
std::string findffmpeg() {
    const char* path = getenv("PATH");
    std::string folders = path ? path : defaultpath;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = std::min(folders.find(':', start), folders.size());
        std::string folder = end > start ? folders.substr(start, end - start) : ".";
        std::string candidate = folder + "/" + ffmpegname;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// The frame rate as a fraction "N/D", by continued fractions: 29.97 -> 2997/100, 0.5 -> 1/2.
// Empty if the rate lies outside what such a fraction can hold.
std::string framerate(double fps) {
    if (!(fps >= 1.0 / maxrateterm && fps <= maxrateterm)) return "";
    long long num = 1, den = 0, prevnum = 0, prevden = 1;
    double rest = fps;
    for (;;) {
        double whole = std::floor(rest);
        long long a = static_cast<long long>(whole);
        long long nextnum = a * num + prevnum, nextden = a * den + prevden;
        if (nextnum > maxrateterm || nextden > maxrateterm) break;
        prevnum = num, prevden = den, num = nextnum, den = nextden;
        if (rest - whole < 1.0 / maxrateterm) break;
        rest = 1.0 / (rest - whole);
    }
    return std::to_string(num) + "/" + std::to_string(den);
}

std::vector<std::string> ffmpegargs(const std::string& program, const videoformat_t& format,
                                    const std::string& path, ivec2 size, const std::string& rate,
                                    const soundcut_t& sound) {
    const bool odd = size.x % 2 != 0 || size.y % 2 != 0; // 4:2:0 needs even sides
    const std::string sizetext = std::to_string(size.x) + "x" + std::to_string(size.y);
    std::vector<std::string> args = {program, "-hide_banner", "-loglevel", "error", "-y"};
    // the input: raw frames on standard input, bottom row first
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", sizetext});
    args.insert(args.end(), {"-framerate", rate, "-i", "-"});
    // the soundtrack, its part of the take as the second input
    if (!sound.path.empty())
        args.insert(args.end(), {"-ss", ffmpegseconds(sound.start), "-t",
                                 ffmpegseconds(sound.seconds), "-i", "file:" + sound.path});
    // the output
    args.insert(args.end(),
                {"-vf", "vflip", "-c:v", format.codec, "-pix_fmt", odd ? "yuv444p" : "yuv420p"});
    for (int i = 0; format.extra[i]; ++i)
        args.push_back(format.extra[i]);
    // the sound padded with silence to the take's length, and cut where the frames end (a
    // render stopped early)
    if (!sound.path.empty())
        args.insert(args.end(), {"-map", "0:v:0", "-map", "1:a:0", "-af",
                                 "apad=whole_dur=" + ffmpegseconds(sound.seconds), "-shortest",
                                 "-c:a", format.audiocodec, "-b:a", audiobitrate, "-ar",
                                 std::to_string(audiorate), "-ac", std::to_string(audiochannels)});
    // "file:" keeps ffmpeg from reading the path as an option or another protocol
    args.insert(args.end(), {"-f", format.muxer, "file:" + path});
    return args;
}

// Starts ffmpeg in a process group of its own, reading the other end of the sink's pipe.
bool spawnffmpeg(sink_t& sink, const std::vector<std::string>& args, std::string& error) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe for ffmpeg: ") + strerror(errno);
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[0], STDIN_FILENO);
    sink.messages = memfd_create("ffmpeg messages", MFD_CLOEXEC);
    if (sink.messages >= 0)
        posix_spawn_file_actions_adddup2(&actions, sink.messages, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[0]);
    if (failed) {
        close(pipefd[1]);
        error = "cannot start " + args[0] + ": " + strerror(failed);
        return false;
    }
    // the encoder takes the cycles the renderer leaves; it starts its threads only once the
    // first frame arrives, so they all inherit this
    setpriority(PRIO_PROCESS, pid, encoderniceness);
    sink.fd = pipefd[1];
    sink.pid = pid;
    sink.group = pid;
    return true;
}

bool openvideo(sink_t& sink, const videoformat_t& format, double fps, std::string& error) {
    sink.kind = sinkkind_t::video;
    std::string rate = framerate(fps);
    if (rate.empty()) {
        error = sink.path + ": cannot encode a frame rate of " + std::to_string(fps);
        return false;
    }
    std::string program = findffmpeg();
    if (program.empty()) {
        error = ffmpegmissing;
        return false;
    }
    int fd = file_temporary(sink.path, sink.temporary, error);
    if (fd < 0) return false;
    close(fd);
    signal(SIGPIPE, SIG_IGN);
    if (spawnffmpeg(sink, ffmpegargs(program, format, sink.temporary, sink.size, rate, sink.sound),
                    error))
        return true;
    unlink(sink.temporary.c_str());
    sink.temporary.clear();
    return false;
}

// What ffmpeg wrote to its standard error, with the temporary's name replaced by the target's.
std::string ffmpegmessages(sink_t& sink) {
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    for (off_t at = 0;
         sink.messages >= 0 && (n = pread(sink.messages, chunk, sizeof chunk, at)) > 0; at += n)
        text.append(chunk, static_cast<size_t>(n));
    if (sink.messages >= 0) close(sink.messages);
    sink.messages = -1;
    for (size_t at = 0;
         !sink.temporary.empty() && (at = text.find(sink.temporary, at)) != std::string::npos;
         at += sink.path.size())
        text.replace(at, sink.temporary.size(), sink.path);
    return text;
}

// Closes the pipe and waits for ffmpeg, passing on what it said; "" if it finished well and
// said nothing, else how it ended.
std::string finishffmpeg(sink_t& sink) {
    close(sink.fd);
    sink.fd = -1;
    int status = 0;
    pid_t done;
    while ((done = waitpid(sink.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    sink.pid = -1;
    std::string said = ffmpegmessages(sink);
    fputs(said.c_str(), stderr);
    if (done < 0) return std::string("cannot wait for ffmpeg: ") + strerror(errno);
    if (status != 0) return describestatus(status);
    return said.empty() ? "" : "it exited 0 but reported the errors above";
}

bool writevideo(sink_t& sink, const unsigned char* rgba, std::string& error) {
    if (sink.fd < 0) {
        error = "ffmpeg stopped: " + sink.path + " is already closed";
        return false;
    }
    if (writeall(sink.fd, rgba, size_t(sink.size.x) * sink.size.y * 4)) return true;
    std::string reason = strerror(errno);
    std::string ended = finishffmpeg(sink);
    error = "ffmpeg stopped: " + (ended.empty() ? reason : ended) + " at frame " +
            std::to_string(sink.frames) + " of " + sink.path;
    return false;
}

} // namespace

bool sink_open(sink_t& sink, const std::string& output, ivec2 size, double fps,
               std::string& error) {
    soundcut_t sound = sink.sound;
    bool overwrite = sink.overwrite;
    int pnglevel = sink.pnglevel;
    sink = sink_t{};
    sink.sound = sound;
    sink.overwrite = overwrite;
    sink.pnglevel = pnglevel;
    sink.path = output;
    sink.size = size;
    if (!(fps > 0) || size.x <= 0 || size.y <= 0) {
        error = output + ": frames need a positive size and frame rate";
        return false;
    }
    if (output == nullname) return true;
    if (output == ppmname) {
        openppm(sink);
        return true;
    }
    if (const videoformat_t* format = findvideoformat(output))
        return openvideo(sink, *format, fps, error);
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
    error = "output \"" + output + "\": " + acceptedforms;
    return false;
}

bool sink_hassound(const std::string& output) {
    return findvideoformat(output) != nullptr;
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
        written = writeall(sink.fd, reinterpret_cast<const unsigned char*>(&times), sizeof times) &&
                  writeall(sink.fd, rgba, size_t(sink.size.x) * sink.size.y * 4);
        if (!written) error = std::string("cannot write a frame to the parent: ") + strerror(errno);
        break;
    case sinkkind_t::video:
        written = writevideo(sink, rgba, error);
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

std::string sink_pngpath(const sink_t& sink, int64_t frame) {
    return framepath(sink.name, frame);
}

bool sink_close(sink_t& sink, std::string& error) {
    if (sink.kind != sinkkind_t::video || sink.temporary.empty()) return true;
    // ffmpeg already gone: sink_write has said why, and the file is not whole
    std::string ended = sink.pid < 0 ? "it stopped before the end" : finishffmpeg(sink);
    if (ended.empty() && rename(sink.temporary.c_str(), sink.path.c_str()) != 0)
        ended = std::string("cannot rename the finished file into place: ") + strerror(errno);
    if (!ended.empty()) unlink(sink.temporary.c_str());
    sink.temporary.clear();
    if (ended.empty()) return true;
    error = "ffmpeg failed (" + ended + ") writing " + sink.path;
    return false;
}

void sink_discard(sink_t& sink) {
    if (sink.kind != sinkkind_t::video || sink.temporary.empty()) return;
    if (sink.pid >= 0) finishffmpeg(sink);
    unlink(sink.temporary.c_str());
    sink.temporary.clear();
}

bool sink_abandon(const sink_t& sink) {
    return sink.kind == sinkkind_t::video && sink.group > 0 && kill(-sink.group, SIGKILL) == 0;
}
