// `fxhost join`: the chunks of a take rendered apart (docs/render-farm.md) into one video. The
// parts are checked with ffprobe to be of one encoding and to follow each other in the take,
// joined by stream copy through ffmpeg's concat demuxer, and the soundtrack is encoded once
// over the whole take, so that no chunk brings its own encoder delay to the join. The joined
// take's frames are counted before it is renamed into place.
#include "fxhost/fxhost.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// --start, in seconds, within ffmpeg's times (int64 microseconds)
constexpr double maxmusicstart = 1e12;
constexpr const char* ffprobename = "ffprobe"; // both found on PATH
constexpr const char* ffmpegname = "ffmpeg";
constexpr double probeseconds = 60.0;      // how long ffprobe may take to read a part or the take
constexpr useconds_t waitpoll = 20000;     // how often a wait for ffprobe or ffmpeg looks again
constexpr const char* datahash = "SHA256"; // the hash ffprobe gives of the codec's extradata
// how far, in frames, a part's first frame may lie from the end of the part before it: the
// starts fxhost writes are exact to far less
constexpr double joinslack = 1e-6;
constexpr const char* listname = "parts.txt"; // the concat demuxer's list, in a folder of its own
// what ends an entry of the concat list, within quotes too
constexpr const char* linebreaks = "\n\r";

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
    std::string pixfmt;
    std::string profile;
    std::string extradata; // its hash: the codec's parameters, which stream copy keeps the first's
    int64_t frames = 0;
    double start = 0; // its first frame's time in the take
    double fps = 0;
};

std::string seconds(double s) {
    char text[32];
    snprintf(text, sizeof text, "%.6g s", s);
    return text;
}

// Runs `args` (the program found on PATH) without a shell, in a process group of its own, with
// nothing on its standard input, its standard output into `out` and its standard error into
// `said`. The group is killed when a signal is caught meanwhile, or once `limit` seconds have
// passed (0: no limit). "" when it exited 0, else how it ended.
std::string run(const std::vector<std::string>& args, double limit, std::string& out,
                std::string& said) {
    int fds[3] = {open("/dev/null", O_RDONLY | O_CLOEXEC), memfd_create("output", MFD_CLOEXEC),
                  memfd_create("messages", MFD_CLOEXEC)};
    pid_t pid = -1;
    int failed = fds[0] < 0 || fds[1] < 0 || fds[2] < 0 ? errno : spawn(args, fds, {}, true, pid);
    const double deadline = now() + limit;
    bool late = false;
    int status = 0;
    while (!failed) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            failed = errno;
            break;
        }
        late = limit > 0 && now() > deadline;
        if (interrupted || late) {
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        usleep(waitpoll);
    }
    if (!failed) out = readback(fds[1]), said = readback(fds[2]);
    for (int fd : fds)
        if (fd >= 0) close(fd);
    if (failed == ENOENT && pid < 0) return args[0] + " not found on PATH: install ffmpeg";
    if (failed)
        return (pid < 0 ? "cannot start " : "cannot wait for ") + args[0] + ": " + strerror(failed);
    if (interrupted) return "stopped by a signal";
    if (late) return "it did not end in " + std::to_string(int(limit)) + " s";
    return status == 0 ? "" : describestatus(status);
}

// A value of ffprobe's JSON object: a string as it is, a number as JSON writes it; "" when
// `object` has no such key.
std::string field(const nlohmann::json& object, const char* key) {
    auto at = object.find(key);
    if (at == object.end()) return "";
    if (at->is_string()) return at->get<std::string>();
    return at->is_number() ? at->dump() : "";
}

// The value of the tag video_starttag in ffprobe's answer, whatever the case of its name
// (Matroska's tags are upper case): false when there is none.
bool starttag(const nlohmann::json& answer, std::string& tag) {
    auto format = answer.find("format");
    if (format == answer.end()) return false;
    auto tags = format->find("tags");
    if (tags == format->end() || !tags->is_object()) return false;
    for (const auto& [key, value] : tags->items())
        if (key.size() == strlen(video_starttag) && endsin(key, video_starttag) &&
            value.is_string()) {
            tag = value.get<std::string>();
            return true;
        }
    return false;
}

// What ffprobe says of the file's first video stream and of its start in the take, read from
// its JSON, which no tag can add entries to. "" with `part` filled, else what is wrong with
// the file, to follow its name.
std::string probe(const std::string& path, part_t& part) {
    std::string out, said;
    std::string ended =
        run({ffprobename, "-v", "error", "-select_streams", "v:0", "-count_packets",
             "-show_data_hash", datahash, "-show_entries",
             "stream=codec_name,profile,width,height,pix_fmt,r_frame_rate,time_base,start_time,"
             "nb_read_packets,extradata_hash:format_tags=" +
                 std::string(video_starttag),
             "-of", "json", "file:" + path},
            probeseconds, out, said);
    if (!ended.empty() || !said.empty())
        return "ffprobe cannot read it: " +
               terminalsafe(said.empty() ? ended : said.substr(0, said.find('\n')));
    const nlohmann::json answer = nlohmann::json::parse(out, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) return "ffprobe's answer is no JSON object";
    auto streams = answer.find("streams");
    if (streams == answer.end() || !streams->is_array() || streams->empty() ||
        !streams->front().is_object())
        return "holds no video";
    const nlohmann::json& stream = streams->front();
    part.path = path;
    part.codec = field(stream, "codec_name");
    int64_t width = 0, height = 0;
    number_read(field(stream, "width"), 0, INT_MAX, width);
    number_read(field(stream, "height"), 0, INT_MAX, height);
    part.size = ivec2(static_cast<int>(width), static_cast<int>(height));
    part.rate = field(stream, "r_frame_rate");
    part.timebase = field(stream, "time_base");
    part.pixfmt = field(stream, "pix_fmt");
    part.profile = field(stream, "profile");
    part.extradata = field(stream, "extradata_hash");
    double offset = 0; // of its first frame, in the file; none stated: 0
    number_readreal(field(stream, "start_time"), offset);
    if (part.codec.empty()) return "holds no video";
    if (number_read(field(stream, "nb_read_packets"), 1, INT64_MAX, part.frames) != std::errc() ||
        number_readrate(part.rate, part.fps) != std::errc() || !(part.fps > 0))
        return "holds no frames";
    std::string tag;
    if (!starttag(answer, tag))
        return std::string("does not say where in the take it starts (fxhost render writes ") +
               "that in its tag " + video_starttag + ")";
    if (number_readreal(tag, part.start) != std::errc())
        return std::string("its tag ") + video_starttag + " holds " + quote(tag) +
               ", not a time in the take";
    part.start += offset;
    return "";
}

// What keeps `path` from being a part: being the output itself, no regular file (which ffprobe
// would wait on or read for ever), a name the concat list cannot hold. "" when nothing does,
// else the message, naming the part.
std::string checkpart(const std::string& path, const std::string& output) {
    std::error_code ec;
    auto where = [&](const std::string& name) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
    };
    if (where(path) == where(output))
        return shown(path) + " is the output itself: name another file";
    std::string error;
    if (!file_isregular(path, error)) return error;
    if (std::filesystem::absolute(path, ec).string().find_first_of(linebreaks) != std::string::npos)
        return quote(path) + ": a line break in its path, which the concat list of parts cannot " +
               "hold: rename it";
    return "";
}

// Whether `part` may follow `before` in the take: the same encoding as `first`, and its first
// frame where the frames of `before` end. "" when it may, else the message, naming the part.
std::string follows(const part_t& before, const part_t& part, const part_t& first) {
    const std::string name = shown(part.path), firstname = shown(first.path);
    const struct {
        const char* label;
        std::string of, ofirst;
        const char* unit;
    } same[] = {
        {"", part.codec, first.codec, ""},
        {"", sizetext(part.size), sizetext(first.size), ""},
        {"", part.rate, first.rate, " frames a second"},
        {"time base ", part.timebase, first.timebase, ""},
        {"pixel format ", part.pixfmt, first.pixfmt, ""},
        {"profile ", part.profile, first.profile, ""},
    };
    for (const auto& s : same)
        if (s.of != s.ofirst)
            return name + ": " + s.label + s.of + s.unit + ", not the " + s.ofirst + " of " +
                   firstname;
    if (part.extradata != first.extradata)
        return name + ": codec parameters (extradata) other than those of " + firstname +
               ": rendered with other encoder options";
    const double end = before.start + before.frames / before.fps;
    const double off = part.start - end;
    if (std::abs(off) <= joinslack / part.fps) return "";
    return name + ": starts at " + seconds(part.start) + " in the take, " + seconds(std::abs(off)) +
           (off > 0 ? " after " : " before ") + shown(before.path) + " ends (at " + seconds(end) +
           "): " + (off > 0 ? "a gap" : "an overlap");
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

// A new temporary folder holding the list of `parts`: its path, else "" with the message in
// `error`.
std::string listfolder(const std::vector<part_t>& parts, std::string& error) {
    std::error_code ec;
    std::string folder = (std::filesystem::temp_directory_path(ec) / "fxhost-join-XXXXXX").string();
    if (ec || !mkdtemp(&folder[0])) {
        error = "cannot make a temporary folder: " + (ec ? ec.message() : strerror(errno));
        return "";
    }
    if (file_write(folder + "/" + listname, partlist(parts), error)) return folder;
    error = "cannot write the list of parts: " + error;
    std::filesystem::remove_all(folder, ec);
    return "";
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
    std::string ended = run(args, 0, out, said);
    for (size_t at = 0; (at = said.find(temporary, at)) != std::string::npos;
         at += job.output.size())
        said.replace(at, temporary.size(), job.output);
    fputs(said.c_str(), stderr);
    if (!ended.empty()) return ended;
    return said.empty() ? "" : "it exited 0 but reported the errors above";
}

// What ffprobe finds in the joined take: "" when its video holds `frames` frames, else what is
// wrong with it.
std::string countframes(const std::string& temporary, int64_t frames) {
    part_t take;
    std::string error = probe(temporary, take);
    if (!error.empty()) return "the file it wrote: " + error;
    if (take.frames == frames) return "";
    return "ffprobe finds " + std::to_string(take.frames) + " frames in the file it wrote, not " +
           std::to_string(frames);
}

} // namespace

int join_run(const joinjob_t& job) {
    if (!sink_hassound(job.output))
        return fail(exit_badinput,
                    "-o " + quote(job.output) + ": expected a video, .mp4, .mov, .mkv or .webm");
    // from here a signal stops ffprobe or ffmpeg and the join, which leaves no file behind
    struct sigaction action {};
    action.sa_handler = oninterrupt;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    auto stopped = [&] {
        return fail(interrupted == SIGINT ? exit_interrupted : exit_terminated,
                    "join stopped: " + shown(job.output) + " left as it was");
    };

    // the parts, each following the one before, none the target
    std::vector<part_t> parts(job.parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string error = checkpart(job.parts[i], job.output);
        if (error.empty()) {
            error = probe(job.parts[i], parts[i]);
            if (!error.empty()) error = shown(job.parts[i]) + ": " + error;
        }
        if (interrupted) return stopped();
        if (error.empty() && i > 0) error = follows(parts[i - 1], parts[i], parts[0]);
        if (!error.empty()) return fail(exit_badinput, error);
    }
    const double start = parts[0].start;
    const double length = parts.back().start + parts.back().frames / parts.back().fps - start;
    const double music = job.start >= 0 ? job.start : start;
    std::string error;
    if (!job.audio.empty() && !soundtrack_check(job.audio, music, length, error))
        return interrupted ? stopped() : fail(exit_badinput, error);
    if (interrupted) return stopped();

    // the take beside its target until it is whole and counted, the list in a folder of its own
    std::string temporary;
    int fd = file_temporary(job.output, temporary, error);
    if (fd < 0) return fail(exit_badinput, error);
    close(fd);
    int64_t frames = 0;
    for (const part_t& part : parts)
        frames += part.frames;
    const std::string folder = listfolder(parts, error);
    if (!folder.empty() && !interrupted) {
        std::string ended = mux(job, folder, temporary, start, music, length);
        if (ended.empty() && !interrupted) ended = countframes(temporary, frames);
        if (!ended.empty())
            error = "ffmpeg failed (" + ended + ") joining into " + shown(job.output);
    }
    bool renamed = false;
    if (!folder.empty() && error.empty() && !interrupted) {
        int failure = file_replace(temporary, job.output);
        renamed = failure == 0;
        if (!renamed)
            error = "cannot rename the finished take into place as " + shown(job.output) + ": " +
                    strerror(failure);
    }
    if (!renamed) file_discard(temporary);
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    if (!renamed && interrupted) return stopped();
    if (!renamed) return fail(exit_failed, error);
    fprintf(stderr, "fxhost: %zu parts, %lld frames (%s from %s) joined into %s%s\n", parts.size(),
            static_cast<long long>(frames), seconds(length).c_str(), seconds(start).c_str(),
            shown(job.output).c_str(), job.audio.empty() ? "" : " with the music");
    return 0;
}

CLI::App* add_join(CLI::App& app, joinoptions_t& o) {
    CLI::App* join = o.cmd = app.add_subcommand(
        "join", "join the chunks of a take that render wrote into one video, by stream copy, "
                "checked to follow each other, with the music encoded once over the whole");
    join->add_option("-o,--output", o.job.output, "the take: .mp4, .mov, .mkv or .webm")
        ->required();
    join->add_option("--audio", o.job.audio, "soundtrack, cut to the whole take from --start");
    join->add_option("--start", o.job.start,
                     "the music's time at the take's first frame (default: that frame's time "
                     "in the take, as render takes it)")
        ->transform(realnumber);
    join->add_option("parts", o.job.parts,
                     "the chunks in the take's order, as given (a glob sorts part_10 before "
                     "part_2: count them, part_{0..12}.mp4)")
        ->required();
    return join;
}

int join_command(const joinoptions_t& o) {
    if (o.cmd->count("--start") && !(o.job.start >= 0 && o.job.start < maxmusicstart))
        return fail(exit_badinput,
                    "--start: the music's time must be 0 or more, and less than 1e12 s");
    return join_run(o.job);
}
