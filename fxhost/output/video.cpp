// Videos through the system ffmpeg: the containers and encoders a render may ask for, checked
// against what this ffmpeg has before anything is written, and the encoder process a video
// sink feeds raw frames to.
#include "fxhost/output/output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

constexpr const char* ffmpegname = "ffmpeg";
constexpr const char* ffprobename = "ffprobe"; // of the same package, Debian's ffmpeg
constexpr int encoderniceness = 10;            // above the renderer's, so rendering comes first
constexpr const char* defaultpath = "/usr/local/bin:/usr/bin:/bin"; // when PATH is not set
constexpr const char* ffmpegmissing = "ffmpeg not found on PATH: install ffmpeg to write video";
constexpr const char* ffprobemissing =
    "ffprobe not found on PATH: install ffmpeg's ffprobe, which checks each video written";
constexpr useconds_t waitpoll = 20000; // how often a wait for ffmpeg or ffprobe looks again
constexpr double probeseconds = 60.0;  // how long ffprobe may take to count a video's frames
constexpr int maxrateterm = 1000000;   // bound on the numerator and denominator of the frame rate
// ffmpeg's working folder, new and empty, in the temp folder (TMPDIR)
constexpr const char* workfolderpattern = "fxhost-ffmpeg-XXXXXX";
// when an encoder killed as stuck stopped, for its message
constexpr const char* afterlast = "after the last frame";
constexpr const char* midtake = "while a frame waited";

// ---- the video formats ----

// an MP4 or QuickTime file keeps tags of any name (video_starttag) only as metadata keys
constexpr const char* mp4flags = "+faststart+use_metadata_tags";

// A container: the codecs it holds, the first its default.
struct container_t {
    const char* extension; // lower case
    const char* muxer;
    const char* codecs[7]; // null-terminated
    const char* extra[3];  // muxer options, null-terminated
    const char* audiocodec;
};

const container_t containers[] = {
    {".mp4", "mp4", {"h264", "hevc", "vp9", "av1"}, {"-movflags", mp4flags}, "aac"},
    {".mov", "mov", {"h264", "hevc", "prores", "ffv1"}, {"-movflags", mp4flags}, "aac"},
    {".mkv", "matroska", {"h264", "hevc", "vp9", "av1", "prores", "ffv1"}, {}, "aac"},
    {".webm", "webm", {"vp9", "av1"}, {}, "libopus"},
};
constexpr const char* codecnames = "h264, hevc, vp9, av1, prores or ffv1";

// An option of an encoder that --crf or --preset sets: one of `names`, else a whole number from
// `low` to `high`. `fallback` is set when the flag is not given (null: the encoder's own).
struct setting_t {
    const char* option = nullptr; // null: the encoder has none
    const char* names = nullptr;  // space-separated
    int low = 0, high = 0;
    const char* fallback = nullptr;
};

// An encoder of a codec. A codec's encoders are listed in the order they are preferred; the
// first this ffmpeg has that takes frames of the size is used.
struct encoder_t {
    const char* codec; // as --codec names it
    const char* name;  // ffmpeg's
    const char* pixfmt;
    setting_t crf{};
    setting_t preset{};
    ivec2 minsize{0};                  // the smallest frames it takes
    const char* extra[5]{};            // its options, null-terminated
    const char* environment = nullptr; // "NAME=value" for ffmpeg's process
};

constexpr const char* x26xpresets =
    "ultrafast superfast veryfast faster fast medium slow slower veryslow placebo";

// H.264 in closed GOPs: no frame refers across a keyframe, so videos that start on one, such as
// the chunks of a take rendered on a farm (docs/render-farm.md), join by stream copy. HEVC is
// tagged hvc1, as Apple's players want it. x265 and SVT-AV1 log past ffmpeg's -loglevel, and
// anything ffmpeg says counts as an error: they are told to say errors only.
const encoder_t encoders[] = {
    {"h264",
     "libx264",
     "yuv420p",
     {"-crf", nullptr, 0, 51},
     {"-preset", x26xpresets},
     {0, 0},
     {"-flags", "+cgop"}},
    {"hevc",
     "libx265",
     "yuv420p",
     {"-crf", nullptr, 0, 51},
     {"-preset", x26xpresets},
     {0, 0},
     {"-tag:v", "hvc1", "-x265-params", "log-level=error"}},
    {"vp9",
     "libvpx-vp9",
     "yuv420p",
     {"-crf", nullptr, 0, 63, "32"},
     {},
     {0, 0},
     {"-b:v", "0", "-row-mt", "1"}},
    {"av1",
     "libsvtav1",
     "yuv420p",
     {"-crf", nullptr, 1, 63},
     {"-preset", nullptr, 0, 13},
     {64, 64},
     {},
     "SVT_LOG=1"},
    {"av1",
     "libaom-av1",
     "yuv420p",
     {"-crf", nullptr, 0, 63, "32"},
     {"-cpu-used", nullptr, 0, 8, "6"},
     {0, 0},
     {"-b:v", "0", "-row-mt", "1"}},
    {"av1", "librav1e", "yuv420p", {"-qp", nullptr, 0, 255}, {"-speed", nullptr, 0, 10}},
    {"prores", "prores_ks", "yuv422p10le"},
    {"ffv1", "ffv1", "bgr0"},
};

// Colour: YUV made from RGB with the BT.709 matrix in limited range, RGB kept as it is in full
// range; both tagged BT.709 in the frames (which ProRes takes its tags from) and the stream.
struct colour_t {
    const char* filter; // after the flip and the padding; the pixel format follows
    const char* tags;   // the frames', after the pixel format
    const char* stream[9];
};
const colour_t yuvcolour = {
    "scale=out_color_matrix=bt709:out_range=tv",
    "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709",
    {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range",
     "tv", nullptr}};
const colour_t rgbcolour = {
    nullptr,
    "setparams=range=pc:color_primaries=bt709:color_trc=bt709:colorspace=gbr",
    {"-colorspace", "rgb", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "pc",
     nullptr}};

constexpr const char* fullrangeyuv = "yuvj"; // the start of the full-range YUV formats' names
constexpr const char* audiobitrate = "192k";
constexpr int audiorate = 48000; // Opus takes no other of the usual rates
constexpr int audiochannels = 2;

const container_t* findcontainer(const std::string& output) {
    for (const container_t& c : containers)
        if (endsin(output, c.extension)) return &c;
    return nullptr;
}

// ---- ffmpeg ----

// The first executable `name` in a folder of PATH; empty if there is none.
std::string findprogram(const std::string& name) {
    const char* path = getenv("PATH");
    std::string folders = path ? path : defaultpath;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = std::min(folders.find(':', start), folders.size());
        std::string folder = end > start ? folders.substr(start, end - start) : ".";
        std::string candidate = folder + "/" + name;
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

// What ffmpeg says of the encoder `name` ("-h encoder=NAME"): its options and pixel formats, or
// that it does not know it. False when ffmpeg cannot be run.
bool askencoder(const std::string& program, const std::string& name, std::string& answer,
                std::string& error) {
    int out = memfd_create("ffmpeg answer", MFD_CLOEXEC);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = -1;
    int failed = out < 0 || in < 0 ? errno
                                   : spawn({program, "-hide_banner", "-h", "encoder=" + name},
                                           {in, out, out}, {}, false, pid);
    if (!failed) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        answer = readback(out);
    }
    for (int fd : {in, out})
        if (fd >= 0) close(fd);
    if (failed) error = "cannot ask " + program + " for its encoders: " + strerror(failed);
    return !failed;
}

// The words of the line of `text` that starts with `label`, after it.
std::vector<std::string> wordsafter(const std::string& text, const std::string& label) {
    std::vector<std::string> words;
    size_t at = text.find(label);
    if (at == std::string::npos) return words;
    std::istringstream line(
        text.substr(at + label.size(), text.find('\n', at) - at - label.size()));
    for (std::string word; line >> word;)
        words.push_back(word);
    return words;
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// "a, b or c".
std::string listed(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

std::vector<std::string> splitwords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// ---- --encoder-args ----

// The options --encoder-args takes: the encoder's rate, quality, speed, profile and GOP, each
// with one plain value. Nothing else: every other option of ffmpeg's may name a file to read
// or write (a log, statistics, a filter's output, another input or output), and a list of those
// is never whole.
const char* const takenoptions[] = {
    "-b:v",        "-maxrate", "-minrate", "-bufsize",     "-crf",         "-qp",
    "-q:v",        "-preset",  "-tune",    "-profile:v",   "-level",       "-g",
    "-keyint_min", "-bf",      "-refs",    "-x264-params", "-x265-params",
};

// An option that hands one encoder its own parameters, key=value parts joined by ':', taking
// only the keys listed: rate, quality, GOP and analysis, none that names a file (no stats,
// pass, dump, csv, analysis or zone files) nor the encoder's logging.
struct paramsoption_t {
    const char* option;
    const char* encoder;
    const char* keys; // space-separated
};
const paramsoption_t paramsoptions[] = {
    {"-x264-params", "libx264",
     "keyint min-keyint scenecut bframes b-adapt b-bias b-pyramid ref crf qp bitrate "
     "vbv-maxrate vbv-bufsize qpmin qpmax qpstep ipratio pbratio aq-mode aq-strength psy-rd "
     "deblock me subme merange trellis rc-lookahead weightp weightb 8x8dct partitions direct "
     "mbtree"},
    {"-x265-params", "libx265",
     "keyint min-keyint scenecut bframes b-adapt b-pyramid ref crf qp bitrate vbv-maxrate "
     "vbv-bufsize qpmin qpmax aq-mode aq-strength psy-rd psy-rdoq rd me subme merange "
     "rc-lookahead deblock sao weightp weightb ctu min-cu-size tu-intra-depth tu-inter-depth "
     "strong-intra-smoothing"},
};
constexpr char paramsseparator = ':';

// What a plain value holds besides ASCII letters and digits: no ':', '=', quote or backslash
// that ffmpeg or an encoder would read as the start of another option or parameter.
constexpr const char* valuebytes = ".,+-_";
constexpr const char* plainvalues = "letters, digits and . , + - _";

template <size_t count> bool listedin(const char* const (&names)[count], const std::string& name) {
    return std::find(names, names + count, name) != names + count;
}

// Whether `word` is an option's name: a '-' and no digit or '.' (a negative number).
bool optionword(const std::string& word) {
    return word.size() > 1 && word[0] == '-' &&
           !std::isdigit(static_cast<unsigned char>(word[1])) && word[1] != '.';
}

// Whether `text` is a plain value: ASCII letters, digits and valuebytes, not an option's name.
bool plainvalue(const std::string& text) {
    return !text.empty() && !optionword(text) &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return (c < 0x80 && std::isalnum(c)) || (c && strchr(valuebytes, c));
           });
}

// `text` cut at every `separator`, empty parts kept.
std::vector<std::string> cutat(const std::string& text, char separator) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

const paramsoption_t* findparams(const std::string& option) {
    for (const paramsoption_t& p : paramsoptions)
        if (option == p.option) return &p;
    return nullptr;
}

// Checks the parameters `value` of `params` part by part: a key listed, '=' and a plain value.
bool checkparams(const paramsoption_t& params, const std::string& value, std::string& error) {
    const std::vector<std::string> keys = splitwords(params.keys);
    for (const std::string& part : cutat(value, paramsseparator)) {
        size_t equals = part.find('=');
        std::string key = part.substr(0, equals);
        std::string setting = equals == std::string::npos ? "" : part.substr(equals + 1);
        if (!contains(keys, key)) {
            error = "--encoder-args: " + std::string(params.option) + " " + shown(key) +
                    " is not taken; it takes " + listed(keys) + ", each as key=value";
            return false;
        }
        if (!plainvalue(setting)) {
            error = "--encoder-args: " + std::string(params.option) + " " + key +
                    " takes a plain value (" + plainvalues + "), not " + shown(setting);
            return false;
        }
    }
    return true;
}

// Checks --encoder-args for the encoder `encoder`: pairs of an option taken and its plain
// value, the parameters of one for that encoder. False with the word refused, and what is
// taken, in `error`.
bool checkencoderargs(const std::vector<std::string>& words, const std::string& encoder,
                      std::string& error) {
    const std::string taken =
        "; --encoder-args takes " +
        listed(std::vector<std::string>(std::begin(takenoptions), std::end(takenoptions))) +
        ", each with one value";
    for (size_t i = 0; i < words.size(); i += 2) {
        const std::string& option = words[i];
        const paramsoption_t* params = findparams(option);
        if (!listedin(takenoptions, option)) {
            error = "--encoder-args: " + shown(option) + " is not taken" + taken;
        } else if (i + 1 == words.size()) {
            error = "--encoder-args: " + option + " takes a value, and none follows" + taken;
        } else if (params && encoder != params->encoder) {
            error = "--encoder-args: " + option + " is for " + params->encoder + ", and " +
                    encoder + " encodes this video" + taken;
        } else if (params) {
            if (!checkparams(*params, words[i + 1], error)) return false;
        } else if (!plainvalue(words[i + 1])) {
            error = "--encoder-args: " + option + " takes a plain value (" + plainvalues +
                    "), not " + shown(words[i + 1]);
        }
        if (!error.empty()) return false;
    }
    return true;
}

// The encoder's own parameters (`options`, as it sets them) first in those --encoder-args
// gives, which would otherwise replace them: x265 keeps saying errors only.
void joinparams(const std::vector<std::string>& options, std::vector<std::string>& args) {
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        auto own = std::find(options.begin(), options.end(), args[i]);
        if (findparams(args[i]) && own != options.end() && own + 1 != options.end())
            args[i + 1] = *(own + 1) + paramsseparator + args[i + 1];
    }
}

// Adds the option `flag` sets to `options`: its value `text`, checked against what the
// encoder takes, or the setting's fallback when `text` is empty. False with the message in
// `error` when the encoder takes no such value.
bool addsetting(std::vector<std::string>& options, const std::string& flag, const std::string& text,
                const setting_t& setting, const encoder_t& encoder, std::string& error) {
    error.clear();
    const std::string said =
        flag + " " + shown(text) + ": " + encoder.codec + " (" + encoder.name + ")";
    int64_t number = 0;
    if (text.empty()) {
        if (setting.fallback) options.insert(options.end(), {setting.option, setting.fallback});
    } else if (!setting.option) {
        error = said + " takes no " + flag;
    } else if (setting.names && !contains(splitwords(setting.names), text)) {
        error = said + " takes " + listed(splitwords(setting.names));
    } else if (!setting.names &&
               number_read(text, setting.low, setting.high, number) != std::errc()) {
        error = said + " takes a whole number from " + std::to_string(setting.low) + " to " +
                std::to_string(setting.high);
    } else {
        options.insert(options.end(), {setting.option, text});
    }
    return error.empty();
}

// Whether the container holds the codec.
bool holds(const container_t& container, const std::string& codec) {
    for (int i = 0; container.codecs[i]; ++i)
        if (codec == container.codecs[i]) return true;
    return false;
}

// The encoder of `codec` that this ffmpeg has and that takes frames of `size`, its answer to
// "-h encoder" in `answer`; null with the reason in `error`.
const encoder_t* findencoder(const std::string& program, const std::string& codec, ivec2 size,
                             std::string& answer, std::string& error) {
    std::vector<std::string> missing;
    std::string small;
    for (const encoder_t& encoder : encoders) {
        if (codec != encoder.codec) continue;
        if (size.x < encoder.minsize.x || size.y < encoder.minsize.y) {
            small = std::string(encoder.name) + " takes frames of at least " +
                    sizetext(encoder.minsize) + ", not " + sizetext(size);
            continue;
        }
        if (!askencoder(program, encoder.name, answer, error)) return nullptr;
        if (answer.rfind(std::string("Encoder ") + encoder.name + " ", 0) == 0) return &encoder;
        missing.push_back(encoder.name);
    }
    error = "--codec " + codec + ": ";
    if (!missing.empty()) error += "this ffmpeg has no " + listed(missing) + " encoder";
    error += (missing.empty() || small.empty() ? "" : "; ") + small;
    return nullptr;
}

// The options of a render that a PNG sequence, a stream or null ignore, as given; "" if none.
std::string encodingflags(const encoding_t& e) {
    const std::pair<const char*, const std::string*> flags[] = {{"--codec", &e.codec},
                                                                {"--crf", &e.crf},
                                                                {"--preset", &e.preset},
                                                                {"--pix-fmt", &e.pixfmt},
                                                                {"--encoder-args", &e.args}};
    std::string given;
    for (const auto& flag : flags)
        if (!flag.second->empty())
            given +=
                (given.empty() ? "" : " ") + std::string(flag.first) + " " + shown(*flag.second);
    return given;
}

// The options that encode a soundtrack with `codec`, padded with silence to `seconds`.
std::vector<std::string> soundoptions(const std::string& codec, double seconds) {
    return {"-af",  "apad=whole_dur=" + ffmpegseconds(seconds),
            "-c:a", codec,
            "-b:a", audiobitrate,
            "-ar",  std::to_string(audiorate),
            "-ac",  std::to_string(audiochannels)};
}

// A take's start as its tag holds it: every digit a double has.
std::string starttext(double start) {
    char text[32];
    snprintf(text, sizeof text, "%.17g", start);
    return text;
}

std::vector<std::string> ffmpegargs(const videoplan_t& plan, const std::string& path,
                                    const std::string& rate, const soundcut_t& sound,
                                    double start) {
    std::vector<std::string> args = {plan.ffmpeg, "-hide_banner", "-loglevel", "error", "-y"};
    // the input: raw frames on standard input, bottom row first
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", sizetext(plan.size)});
    args.insert(args.end(), {"-framerate", rate, "-i", "-"});
    // the soundtrack, its part of the take as the second input
    if (!sound.path.empty())
        args.insert(args.end(), {"-ss", ffmpegseconds(sound.start), "-t",
                                 ffmpegseconds(sound.seconds), "-i", "file:" + sound.path});
    // the picture: upright, padded to what the chroma holds, in the pixel format's colours
    const colour_t& colour = plan.rgb ? rgbcolour : yuvcolour;
    std::string filter = "vflip";
    if (plan.padded != plan.size) filter += ",pad=" + sizetext(plan.padded, ':');
    if (colour.filter) filter += std::string(",") + colour.filter;
    filter += ",format=" + plan.pixfmt + "," + colour.tags;
    args.insert(args.end(), {"-vf", filter, "-c:v", plan.encoder, "-pix_fmt", plan.pixfmt});
    for (int i = 0; colour.stream[i]; ++i)
        args.push_back(colour.stream[i]);
    args.insert(args.end(), plan.options.begin(), plan.options.end());
    // the sound padded with silence to the take's length, and cut where the frames end (a
    // render stopped early)
    if (!sound.path.empty()) {
        args.insert(args.end(), {"-map", "0:v:0", "-map", "1:a:0", "-shortest"});
        std::vector<std::string> audio = soundoptions(plan.audiocodec, sound.seconds);
        args.insert(args.end(), audio.begin(), audio.end());
    }
    args.insert(args.end(), {"-metadata", std::string(video_starttag) + "=" + starttext(start)});
    // --encoder-args: after everything above, which they may override, and before the output,
    // which stays the one file; "file:" keeps ffmpeg from reading the path as an option or
    // another protocol
    args.insert(args.end(), plan.args.begin(), plan.args.end());
    args.insert(args.end(), {"-f", plan.muxer, "file:" + path});
    return args;
}

// Makes ffmpeg's working folder, `sink.workfolder`.
bool makeworkfolder(sink_t& sink, std::string& error) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / workfolderpattern).string();
    if (!ec && mkdtemp(&pattern[0])) {
        sink.workfolder = pattern;
        return true;
    }
    error = "cannot make a folder for ffmpeg to run in: " +
            (ec ? ec.message() : std::string(strerror(errno)));
    return false;
}

void removeworkfolder(sink_t& sink) {
    std::error_code ec;
    if (!sink.workfolder.empty()) std::filesystem::remove_all(sink.workfolder, ec);
    sink.workfolder.clear();
}

// Starts ffmpeg in a process group of its own and in `sink.workfolder`, reading the other end
// of the sink's pipe.
bool spawnffmpeg(sink_t& sink, const std::vector<std::string>& args, std::string& error) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe for ffmpeg: ") + strerror(errno);
        return false;
    }
    sink.messages = memfd_create("ffmpeg messages", MFD_CLOEXEC);
    pid_t pid = -1;
    int failed = spawn(
        args, {pipefd[0], STDOUT_FILENO, sink.messages >= 0 ? sink.messages : STDERR_FILENO},
        sink.plan.environment, true, pid, sink.workfolder);
    close(pipefd[0]);
    if (failed) {
        close(pipefd[1]);
        error = "cannot start " + args[0] + ": " + strerror(failed);
        return false;
    }
    // the encoder takes the cycles the renderer leaves; it starts its threads only once the
    // first frame arrives, so they all inherit this
    setpriority(PRIO_PROCESS, pid, encoderniceness);
    // this end only (ffmpeg's reads block): a write to a full pipe returns, so that a stopped
    // encoder is seen (feedencoder)
    fcntl(pipefd[1], F_SETFL, fcntl(pipefd[1], F_GETFL) | O_NONBLOCK);
    sink.fd = pipefd[1];
    sink.pid = pid;
    sink.group = pid;
    leftover_addgroup(pid);
    return true;
}

// What ffmpeg wrote to its standard error, with the temporary's name (from the root, as ffmpeg
// has it) replaced by the target's.
std::string ffmpegmessages(sink_t& sink) {
    std::string text = sink.messages >= 0 ? readback(sink.messages) : "";
    if (sink.messages >= 0) close(sink.messages);
    sink.messages = -1;
    std::error_code ec;
    const std::string temporary =
        sink.temporary.empty() ? "" : std::filesystem::absolute(sink.temporary, ec).string();
    for (size_t at = 0; !temporary.empty() && (at = text.find(temporary, at)) != std::string::npos;
         at += sink.path.size())
        text.replace(at, temporary.size(), sink.path);
    return text;
}

// What shows ffmpeg at work: the size of the file it writes, and the processor time its
// process and the children it waited for have used (fields 14 to 17 of /proc/PID/stat).
std::pair<long long, long long> encoderwork(const sink_t& sink) {
    struct stat file {};
    long long bytes = stat(sink.temporary.c_str(), &file) == 0 ? file.st_size : 0;
    std::ifstream in("/proc/" + std::to_string(sink.pid) + "/stat");
    std::string text;
    std::getline(in, text);
    std::istringstream fields(text.substr(std::min(text.size(), text.rfind(')') + 1)));
    std::string skipped;
    for (int field = 3; field < 14 && fields >> skipped; ++field) {
    }
    long long ticks = 0, t = 0;
    for (int field = 14; field <= 17 && fields >> t; ++field)
        ticks += t;
    return {bytes, ticks};
}

// What ffmpeg was last seen to have done (encoderwork), and when it last moved.
struct watch_t {
    std::pair<long long, long long> seen{-1, -1}; // nothing seen yet
    double movedat = now();
};

// Looks at ffmpeg's work: one that has shown none for pipeline_stallseconds (stopped, or hung)
// is killed with its process group, and `sink.stuck` set. Whether it is stuck.
bool killedstuck(sink_t& sink, watch_t& watch) {
    std::pair<long long, long long> work = encoderwork(sink);
    if (work != watch.seen) {
        watch.seen = work;
        watch.movedat = now();
    } else if (now() - watch.movedat >= pipeline_stallseconds && !sink.stuck) {
        sink.stuck = true;
        kill(-sink.group, SIGKILL);
    }
    return sink.stuck;
}

// Writes `n` bytes into ffmpeg's pipe, which does not block: while it is full, ffmpeg is
// watched, and one that takes none of them and shows no other work for pipeline_stallseconds
// is killed (killedstuck). False with errno set when the write failed or ffmpeg was killed.
bool feedencoder(sink_t& sink, const unsigned char* data, size_t n) {
    watch_t watch;
    while (n > 0) {
        ssize_t wrote = write(sink.fd, data, n);
        if (wrote > 0) {
            data += wrote;
            n -= static_cast<size_t>(wrote);
            watch.movedat = now();
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && errno != EAGAIN) return false;
        pollfd room = {sink.fd, POLLOUT, 0};
        int ready = poll(&room, 1, static_cast<int>(waitpoll / 1000));
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0 && killedstuck(sink, watch)) {
            errno = ETIMEDOUT;
            return false;
        }
    }
    return true;
}

// Waits for ffmpeg to end, a signal to this process notwithstanding. One that shows no work
// for pipeline_stallseconds (hung in its trailer, or stopped) is killed with its process group:
// `sink.stuck` is set then.
pid_t waitencoder(sink_t& sink, int& status) {
    watch_t watch;
    pid_t done = 0;
    while ((done = waitpid(sink.pid, &status, WNOHANG)) == 0 || (done < 0 && errno == EINTR)) {
        killedstuck(sink, watch);
        usleep(waitpoll);
    }
    return done;
}

// Closes the pipe and waits for ffmpeg, passing on what it said; "" if it finished well and
// said nothing, else how it ended. `when` tells when an encoder killed as stuck stopped.
std::string finishffmpeg(sink_t& sink, const std::string& when) {
    close(sink.fd);
    sink.fd = -1;
    int status = 0;
    pid_t done = waitencoder(sink, status);
    leftover_dropgroup(sink.group);
    sink.pid = -1;
    removeworkfolder(sink);
    std::string said = ffmpegmessages(sink);
    fputs(said.c_str(), stderr);
    if (sink.stuck)
        return "it showed no work for " + std::to_string(int(pipeline_stallseconds)) + " s " +
               when + " and was killed";
    if (done < 0) return std::string("cannot wait for ffmpeg: ") + strerror(errno);
    if (status != 0) return describestatus(status);
    return said.empty() ? "" : "it exited 0 but reported the errors above";
}

// Runs ffprobe on the finished file, bounded by probeseconds: "" when it exits 0 counting in its
// first video stream the frames written, no more and no fewer, else what is wrong with it.
std::string probevideo(const sink_t& sink) {
    int out = memfd_create("ffprobe answer", MFD_CLOEXEC);
    int in = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = -1;
    int failed = out < 0 || in < 0
                     ? errno
                     : spawn({sink.plan.ffprobe, "-v", "error", "-select_streams", "v:0",
                              "-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
                              "csv=p=0", "file:" + sink.temporary},
                             {in, out, in}, {}, false, pid);
    int status = -1;
    double deadline = now() + probeseconds;
    while (!failed && waitpid(pid, &status, WNOHANG) == 0) {
        if (now() > deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            status = -1;
            break;
        }
        usleep(waitpoll);
    }
    std::string answer = failed ? "" : readback(out);
    for (int fd : {in, out})
        if (fd >= 0) close(fd);
    if (failed) return "cannot start " + sink.plan.ffprobe + ": " + strerror(failed);
    if (status == -1)
        return "ffprobe did not read the file in " + std::to_string(int(probeseconds)) + " s";
    std::string frames = answer.substr(0, answer.find_first_of(",\n"));
    if (frames.empty()) return "ffprobe finds no video in the file it wrote";
    if (status != 0) return "ffprobe failed on the file it wrote (" + describestatus(status) + ")";
    if (frames != std::to_string(sink.frames))
        return "ffprobe finds " + frames + " frames in the file it wrote, not " +
               std::to_string(sink.frames);
    return "";
}

} // namespace

bool video_open(sink_t& sink, double fps, std::string& error) {
    sink.kind = sinkkind_t::video;
    std::string rate = framerate(fps);
    if (rate.empty()) {
        error = terminalsafe(sink.path) + ": cannot encode a frame rate of " + std::to_string(fps);
        return false;
    }
    int fd = file_temporary(sink.path, sink.temporary, error);
    if (fd < 0) return false;
    close(fd);
    signal(SIGPIPE, SIG_IGN);
    // ffmpeg runs in a folder of its own, where no name in its options reaches the user's
    // files: the files it writes and reads are named from the root
    std::error_code ec;
    std::filesystem::path temporary = std::filesystem::absolute(sink.temporary, ec);
    soundcut_t sound = sink.sound;
    if (!sound.path.empty() && !ec) sound.path = std::filesystem::absolute(sound.path, ec);
    if (ec) error = "cannot tell the working folder: " + ec.message();
    if (!ec && makeworkfolder(sink, error) &&
        spawnffmpeg(sink, ffmpegargs(sink.plan, temporary.string(), rate, sound, sink.start),
                    error))
        return true;
    removeworkfolder(sink);
    file_discard(sink.temporary);
    sink.temporary.clear();
    return false;
}

bool video_write(sink_t& sink, const unsigned char* rgba, std::string& error) {
    if (sink.fd < 0) {
        error = "ffmpeg stopped: " + terminalsafe(sink.path) + " is already closed";
        return false;
    }
    if (feedencoder(sink, rgba, size_t(sink.size.x) * sink.size.y * 4)) return true;
    std::string reason = strerror(errno);
    std::string ended = finishffmpeg(sink, midtake);
    error = "ffmpeg stopped: " + (ended.empty() ? reason : ended) + " at frame " +
            std::to_string(sink.frames) + " of " + shown(sink.path);
    return false;
}

std::vector<std::string> video_muxoptions(const std::string& output, double start,
                                          double soundseconds) {
    const container_t* container = findcontainer(output);
    if (!container) return {};
    std::vector<std::string> options;
    if (soundseconds > 0) options = soundoptions(container->audiocodec, soundseconds);
    for (int i = 0; container->extra[i]; ++i)
        options.push_back(container->extra[i]);
    options.insert(options.end(),
                   {"-metadata", std::string(video_starttag) + "=" + starttext(start), "-f",
                    container->muxer});
    return options;
}

bool sink_hassound(const std::string& output) {
    return findcontainer(output) != nullptr;
}

bool sink_prepare(sink_t& sink, const std::string& output, ivec2 size, std::string& note,
                  std::string& error) {
    const encoding_t& e = sink.encoding;
    note.clear();
    const container_t* container = findcontainer(output);
    // a compression level given for an output that writes no PNG files is said, as the
    // encoder's options are for one that is no video
    bool pngs = !container && output != sink_ppmname && output != sink_nullname;
    std::string level = pngs || sink.pnglevel == png_defaultlevel
                            ? ""
                            : "--png-level " + std::to_string(sink.pnglevel);
    if (!container) {
        std::string ignored = encodingflags(e);
        if (!level.empty()) ignored += (ignored.empty() ? "" : " ") + level;
        if (!ignored.empty()) note = output + " is no video: " + ignored + " ignored";
        return true;
    }
    if (!level.empty()) note = output + " writes no PNG files: " + level + " ignored";
    videoplan_t plan;
    plan.output = output;
    plan.size = plan.padded = size;
    plan.muxer = container->muxer;
    plan.audiocodec = container->audiocodec;

    // the codec, and a container that holds it
    std::string codec = e.codec.empty() ? container->codecs[0] : e.codec;
    std::vector<std::string> holders;
    for (const container_t& c : containers)
        if (holds(c, codec)) holders.push_back(c.extension);
    if (holders.empty()) {
        error = "--codec " + shown(codec) + ": expected " + codecnames;
        return false;
    }
    if (!holds(*container, codec)) {
        error = "--codec " + codec + ": " + output + " cannot hold it; " + listed(holders) + " can";
        return false;
    }

    // the encoder this ffmpeg has
    plan.ffmpeg = findprogram(ffmpegname);
    plan.ffprobe = findprogram(ffprobename);
    if (plan.ffmpeg.empty() || plan.ffprobe.empty()) {
        error = plan.ffmpeg.empty() ? ffmpegmissing : ffprobemissing;
        return false;
    }
    std::string answer;
    const encoder_t* encoder = findencoder(plan.ffmpeg, codec, size, answer, error);
    if (!encoder) return false;
    plan.encoder = encoder->name;
    if (encoder->environment) plan.environment.push_back(encoder->environment);

    // the pixel format, and the padding its chroma needs
    plan.pixfmt = e.pixfmt.empty() ? encoder->pixfmt : e.pixfmt;
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(av_get_pix_fmt(plan.pixfmt.c_str()));
    if (!format) {
        error = "--pix-fmt " + shown(plan.pixfmt) + ": no such pixel format (ffmpeg -pix_fmts " +
                "lists them)";
        return false;
    }
    if (plan.pixfmt.rfind(fullrangeyuv, 0) == 0) {
        std::string limited = plan.pixfmt;
        limited.erase(strlen(fullrangeyuv) - 1, 1);
        error = "--pix-fmt " + plan.pixfmt + ": a full-range format, and YUV is made in limited " +
                "range, as players expect it; " + limited + " is its match";
        return false;
    }
    // the encoder's formats, but for the full-range ones refused above
    std::vector<std::string> takes = wordsafter(answer, "Supported pixel formats:");
    takes.erase(std::remove_if(takes.begin(), takes.end(),
                               [](const std::string& f) { return f.rfind(fullrangeyuv, 0) == 0; }),
                takes.end());
    if (!takes.empty() && !contains(takes, plan.pixfmt)) {
        error = "--pix-fmt " + plan.pixfmt + ": " + codec + " (" + plan.encoder + ") takes " +
                listed(takes);
        return false;
    }
    plan.rgb = (format->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const int stepx = 1 << format->log2_chroma_w, stepy = 1 << format->log2_chroma_h;
    plan.padded = ivec2((size.x + stepx - 1) / stepx * stepx, (size.y + stepy - 1) / stepy * stepy);
    if (plan.padded != size)
        note = (note.empty() ? "" : note + "; ") + sizetext(size) + " padded to " +
               sizetext(plan.padded) + " for " + plan.pixfmt;

    // quality and speed, then the encoder's own options and the muxer's
    if (!addsetting(plan.options, "--crf", e.crf, encoder->crf, *encoder, error) ||
        !addsetting(plan.options, "--preset", e.preset, encoder->preset, *encoder, error))
        return false;
    for (int i = 0; encoder->extra[i]; ++i)
        plan.options.push_back(encoder->extra[i]);
    for (int i = 0; container->extra[i]; ++i)
        plan.options.push_back(container->extra[i]);
    plan.args = splitwords(e.args);
    if (!checkencoderargs(plan.args, plan.encoder, error)) return false;
    joinparams(plan.options, plan.args);
    sink.plan = plan;
    return true;
}

bool video_finish(sink_t& sink, std::string& error) {
    // ffmpeg already gone: sink_write has said why, and the file is not whole
    std::string ended = sink.pid < 0 ? "it stopped before the end" : finishffmpeg(sink, afterlast);
    if (ended.empty()) ended = probevideo(sink);
    if (ended.empty()) return true;
    file_discard(sink.temporary);
    sink.temporary.clear();
    error = "ffmpeg failed (" + ended + ") writing " + sink.path;
    return false;
}

void video_discard(sink_t& sink) {
    if (sink.pid >= 0) finishffmpeg(sink, afterlast);
    file_discard(sink.temporary);
    sink.temporary.clear();
}
