// `fxhost join`: the chunks of a take rendered apart (docs/render-farm.md) into one video. The
// parts are checked with ffprobe to be of one encoding and to follow each other in the take,
// joined by stream copy through ffmpeg's concat demuxer, and the soundtrack is encoded once
// over the whole take, so that no chunk brings its own encoder delay to the join.
#include "fxhost/fxhost.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* ffprobename = "ffprobe"; // both found on PATH
constexpr const char* ffmpegname = "ffmpeg";
// how far, in frames, a part's first frame may lie from the end of the part before it: the
// starts fxhost writes are exact to far less
constexpr double joinslack = 1e-6;
constexpr const char* listname = "parts.txt"; // the concat demuxer's list, in a folder of its own

volatile sig_atomic_t interrupted = 0; // the signal that stopped the join, 0 while none did

void oninterrupt(int signal) {
    interrupted = signal;
}

// A part as ffprobe sees its first video stream.
struct part_t {
    std::string path;
    std::string codec;
    ivec2 size{0};
    std::string rate;     // frames a second, "N/D"
    std::string timebase; // "N/D"
    int64_t frames = 0;
    double start = 0; // its first frame's time in the take
    double fps = 0;
};

std::string seconds(double s) {
    char text[32];
    snprintf(text, sizeof text, "%.6g s", s);
    return text;
}

// All that the file `fd` holds, from its start.
std::string contents(int fd) {
    std::string text;
    char chunk[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

// Runs `args` (the program found on PATH) without a shell and with nothing on its standard
// input, its standard output into `out` and its standard error into `said`. A signal caught
// meanwhile is passed on to it. "" when it exited 0, else how it ended.
std::string run(const std::vector<std::string>& args, std::string& out, std::string& said) {
    int fds[2] = {memfd_create("output", MFD_CLOEXEC), memfd_create("messages", MFD_CLOEXEC)};
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = -1;
    int failed = fds[0] < 0 || fds[1] < 0
                     ? errno
                     : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (!failed && waitpid(pid, &status, 0) < 0 && errno == EINTR)
        if (interrupted) kill(pid, SIGTERM);
    if (!failed) out = contents(fds[0]), said = contents(fds[1]);
    for (int fd : fds)
        if (fd >= 0) close(fd);
    if (failed == ENOENT) return args[0] + " not found on PATH: install ffmpeg";
    if (failed) return "cannot start " + args[0] + ": " + strerror(failed);
    return status == 0 ? "" : describestatus(status);
}

// A fraction "N/D" as a number; 0 when it is none.
double fraction(const std::string& text) {
    double num = 0, den = 0;
    return sscanf(text.c_str(), "%lf/%lf", &num, &den) == 2 && num > 0 && den > 0 ? num / den : 0;
}

// What ffprobe says of the part's first video stream and of its start in the take. "" with
// `part` filled, else the message.
std::string probe(const std::string& path, part_t& part) {
    std::string out, said;
    std::string ended = run({ffprobename, "-v", "error", "-select_streams", "v:0", "-count_packets",
                             "-show_entries",
                             "stream=codec_name,width,height,r_frame_rate,time_base,start_time,"
                             "nb_read_packets:format_tags=" +
                                 std::string(video_starttag),
                             "-of", "default=nw=1", "file:" + path},
                            out, said);
    if (!ended.empty() || !said.empty())
        return path + ": ffprobe cannot read it: " +
               (said.empty() ? ended : said.substr(0, said.find('\n')));
    std::map<std::string, std::string> values;
    for (size_t at = 0, end; at < out.size(); at = end + 1) {
        end = std::min(out.find('\n', at), out.size());
        std::string line = out.substr(at, end - at);
        size_t equals = line.find('=');
        std::string key = line.substr(0, std::min(equals, line.size()));
        for (char& c : key) // Matroska's tags are upper case
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (equals != std::string::npos) values[key] = line.substr(equals + 1);
    }
    part.path = path;
    part.codec = values["codec_name"];
    part.size = ivec2(atoi(values["width"].c_str()), atoi(values["height"].c_str()));
    part.rate = values["r_frame_rate"];
    part.timebase = values["time_base"];
    part.frames = atoll(values["nb_read_packets"].c_str());
    part.fps = fraction(part.rate);
    const std::string tag = values["tag:" + std::string(video_starttag)];
    if (part.codec.empty()) return path + ": holds no video";
    if (part.frames <= 0 || part.fps <= 0) return path + ": holds no frames";
    if (tag.empty())
        return path + ": does not say where in the take it starts (fxhost render writes that " +
               "in its tag " + video_starttag + ")";
    part.start = atof(tag.c_str()) + atof(values["start_time"].c_str());
    return "";
}

// Whether `part` may follow `before` in the take: the same encoding, and its first frame where
// the frames of `before` end. "" when it may, else the message, naming the part.
std::string follows(const part_t& before, const part_t& part, const part_t& first) {
    if (part.codec != first.codec)
        return part.path + ": " + part.codec + ", not the " + first.codec + " of " + first.path;
    if (part.size != first.size)
        return part.path + ": " + sizetext(part.size) + ", not the " + sizetext(first.size) +
               " of " + first.path;
    if (part.rate != first.rate)
        return part.path + ": " + part.rate + " frames a second, not the " + first.rate + " of " +
               first.path;
    if (part.timebase != first.timebase)
        return part.path + ": time base " + part.timebase + ", not the " + first.timebase + " of " +
               first.path;
    const double end = before.start + before.frames / before.fps;
    const double off = part.start - end;
    if (std::abs(off) <= joinslack / part.fps) return "";
    return part.path + ": starts at " + seconds(part.start) + " in the take, " +
           seconds(std::abs(off)) + (off > 0 ? " after " : " before ") + before.path +
           " ends (at " + seconds(end) + "): " + (off > 0 ? "a gap" : "an overlap");
}

// The concat demuxer's list: each part by its absolute path, quoted, with its exact duration,
// so that no part's length is rounded to what its container states of it.
std::string partlist(const std::vector<part_t>& parts) {
    std::string list = "ffconcat version 1.0\n";
    for (const part_t& part : parts) {
        std::string path = std::filesystem::absolute(part.path).string(), quoted;
        for (char c : path)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        char duration[48];
        snprintf(duration, sizeof duration, "%.9f", part.frames / part.fps);
        list += "file '" + quoted + "'\nduration " + duration + "\n";
    }
    return list;
}

// Runs ffmpeg on the list in `folder` into `temporary`: the video copied, the soundtrack from
// `music` for `length` seconds encoded once, the take's `start` in its tag. "" when ffmpeg
// finished well and said nothing, else why not.
std::string mux(const joinjob_t& job, const std::string& folder, const std::string& temporary,
                double start, double music, double length) {
    std::vector<std::string> args = {ffmpegname,  "-nostdin", "-hide_banner",
                                     "-loglevel", "error",    "-y",
                                     "-f",        "concat",   "-safe",
                                     "0",         "-i",       "file:" + folder + "/" + listname};
    if (!job.audio.empty())
        args.insert(args.end(), {"-ss", ffmpegseconds(music), "-t", ffmpegseconds(length), "-i",
                                 "file:" + job.audio});
    args.insert(args.end(), {"-map", "0:v:0", "-c:v", "copy"});
    if (!job.audio.empty()) args.insert(args.end(), {"-map", "1:a:0"});
    std::vector<std::string> options =
        video_muxoptions(job.output, start, job.audio.empty() ? 0 : length);
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("file:" + temporary);
    std::string out, said;
    std::string ended = run(args, out, said);
    for (size_t at = 0; (at = said.find(temporary, at)) != std::string::npos;
         at += job.output.size())
        said.replace(at, temporary.size(), job.output);
    fputs(said.c_str(), stderr);
    if (!ended.empty()) return ended;
    return said.empty() ? "" : "it exited 0 but reported the errors above";
}

} // namespace

int join_run(const joinjob_t& job) {
    if (!sink_hassound(job.output))
        return fail(exit_badinput,
                    "-o " + quote(job.output) + ": expected a video, .mp4, .mov, .mkv or .webm");
    // the parts, each following the one before, none the target
    std::error_code ec;
    auto where = [&](const std::string& path) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    };
    std::vector<part_t> parts(job.parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        if (where(job.parts[i]) == where(job.output))
            return fail(exit_badinput, job.parts[i] + " is the output itself: name another file");
        std::string error = probe(job.parts[i], parts[i]);
        if (error.empty() && i > 0) error = follows(parts[i - 1], parts[i], parts[0]);
        if (!error.empty()) return fail(exit_badinput, error);
    }
    const double start = parts[0].start;
    const double length = parts.back().start + parts.back().frames / parts.back().fps - start;
    const double music = job.start >= 0 ? job.start : start;
    std::string error;
    if (!job.audio.empty() && !soundtrack_check(job.audio, music, length, error))
        return fail(exit_badinput, error);

    // the list in a folder of its own, the take beside its target until it is whole; from here
    // a signal stops ffmpeg and the join, which leaves no file behind
    struct sigaction action {};
    action.sa_handler = oninterrupt;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "fxhost-join-XXXXXX").string();
    if (!mkdtemp(&pattern[0]))
        return fail(exit_failed, "cannot make a temporary folder: " + std::string(strerror(errno)));
    const std::string folder = pattern;
    std::string temporary;
    int fd = -1;
    if (file_write(folder + "/" + listname, partlist(parts), error))
        fd = file_temporary(job.output, temporary, error);
    if (fd >= 0) close(fd);
    std::string ended;
    if (fd >= 0 && !interrupted) {
        ended = mux(job, folder, temporary, start, music, length);
        if (ended.empty() && !interrupted && rename(temporary.c_str(), job.output.c_str()) != 0)
            ended = std::string("cannot rename the finished file into place: ") + strerror(errno);
    }
    if (fd >= 0 && (!ended.empty() || interrupted)) file_discard(temporary);
    if (fd >= 0 && ended.empty() && !interrupted) leftover_drop(temporary);
    std::filesystem::remove_all(folder, ec);
    if (fd < 0) return fail(exit_badinput, error);
    if (interrupted)
        return fail(interrupted == SIGINT ? exit_interrupted : exit_terminated,
                    "join stopped: " + job.output + " left as it was");
    if (!ended.empty())
        return fail(exit_failed, "ffmpeg failed (" + ended + ") joining into " + job.output);
    int64_t frames = 0;
    for (const part_t& part : parts)
        frames += part.frames;
    fprintf(stderr, "fxhost: %zu parts, %lld frames (%s from %s) joined into %s%s\n", parts.size(),
            static_cast<long long>(frames), seconds(length).c_str(), seconds(start).c_str(),
            job.output.c_str(), job.audio.empty() ? "" : " with the music");
    return 0;
}
