// `fxhost render`: a fixed number of frames at fixed steps of effect time, into an output,
// rendered here or by worker processes.
#include "fxhost/fxhost.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <unistd.h>

namespace {

constexpr double progressinterval = 0.1;      // seconds between redraws of the progress bar
constexpr double plainprogressinterval = 5.0; // seconds between progress lines off a terminal
constexpr int barwidth = 30;
constexpr const char* sheetextension = ".png";        // the contact sheet's format
constexpr const char* logofile = "data/logo_dis.png"; // must match the file the module reads
constexpr int maxjobs = 256;
constexpr double minvideofps = 1e-5; // frame rates a video's muxers all take (mp4 not 1e-6)
constexpr double maxvideofps = 1e6;

volatile sig_atomic_t interrupted = 0; // the signal that stopped the run, 0 while none did

void oninterrupt(int signal) {
    interrupted = signal;
}

// The exit code of a run a signal stopped: 130 for Ctrl-C, 143 for a request to end.
int interruptedcode() {
    return interrupted == SIGINT ? exit_interrupted : exit_terminated;
}

// What the frames of a run cost, for the progress bar and the summary.
struct tally_t {
    std::vector<double> module, play, drawn; // of each rendered frame (repeats not counted)
    int64_t from = 0;                        // the step the effect started from: a state's, or 0
    int64_t laststep = -1;                   // the step the last frame showed
    int64_t distinct = 0;                    // steps shown by one frame or more
    int64_t frames = 0;                      // frames done
    double began = 0, shown = 0;             // when the run began, and the progress was shown
    bool terminal = false;
};

double total(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum;
}

double mean(const std::vector<double>& v) {
    return v.empty() ? 0.0 : total(v) / v.size();
}

double percentile95(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * (v.size() - 1) + 0.5))];
}

void progress(bool terminal, int64_t done, int64_t total, double elapsed) {
    double fps = elapsed > 0 ? done / elapsed : 0.0;
    double left = fps > 0 ? (total - done) / fps : 0.0;
    if (terminal) {
        int filled = static_cast<int>(barwidth * done / std::max<int64_t>(total, 1));
        std::string bar(filled, '#');
        bar.resize(barwidth, '-');
        fprintf(stderr, "\r[%s] %lld/%lld  %.1f fps  %.0f s left ", bar.c_str(),
                static_cast<long long>(done), static_cast<long long>(total), fps, left);
    } else {
        fprintf(stderr, "fxhost: frame %lld/%lld, %.1f fps, %.0f s left\n",
                static_cast<long long>(done), static_cast<long long>(total), fps, left);
    }
    fflush(stderr);
}

// Counts one frame done, which showed `step`, and redraws the progress when it is time.
void account(tally_t& t, const renderjob_t& job, int64_t step, const frametimes_t& times) {
    ++t.frames;
    t.distinct += step != t.laststep;
    t.laststep = step;
    if (times.steps > 0) {
        t.module.push_back(times.module);
        t.play.push_back(times.playback);
        t.drawn.push_back(static_cast<double>(times.drawn));
    }
    double at = now();
    if (!job.quiet && at - t.shown >= (t.terminal ? progressinterval : plainprogressinterval)) {
        progress(t.terminal, t.frames, job.frames, at - t.began);
        t.shown = at;
    }
}

void summary(const tally_t& t, double wall, double rate) {
    double lo = t.drawn.empty() ? 0 : *std::min_element(t.drawn.begin(), t.drawn.end());
    double hi = t.drawn.empty() ? 0 : *std::max_element(t.drawn.begin(), t.drawn.end());
    int64_t steps = std::max<int64_t>(0, t.laststep + 1 - t.from); // those run
    fprintf(stderr,
            "fxhost: %lld frames in %.2f s (%.1f fps); %lld steps at %g a second, %lld shown, "
            "%lld fast-forwarded; per rendered frame: module %.3f ms (p95 %.3f), playback %.3f "
            "ms (p95 %.3f); particles drawn %.0f min, %.1f mean, %.0f max\n",
            static_cast<long long>(t.frames), wall, wall > 0 ? t.frames / wall : 0.0,
            static_cast<long long>(steps), rate, static_cast<long long>(t.distinct),
            static_cast<long long>(steps - t.distinct), 1e3 * mean(t.module),
            1e3 * percentile95(t.module), 1e3 * mean(t.play), 1e3 * percentile95(t.play), lo,
            mean(t.drawn), hi);
}

// Each stage's share of the wall time. The writers run on threads of their own, beside the
// others; theirs is the share of one writer's time, on average.
void stages(const tally_t& t, double wall, const pipeline_t& p, const renderjob_t& job) {
    double m = total(t.module), b = total(t.play);
    auto share = [&](double x) { return wall > 0 ? 100.0 * x / wall : 0.0; };
    const std::string writers = p.writers.size() == 1
                                    ? "on its own thread"
                                    : "each of " + std::to_string(p.writers.size()) + " threads";
    if (job.jobs > 1) {
        fprintf(stderr,
                "fxhost: stages: module %.1f %%, playback %.1f %% of the time of %d workers "
                "(llvmpipe threads %d each) over %.2f s; writing %.1f %% (%s)\n",
                share(m / job.jobs), share(b / job.jobs), job.jobs, job.threads, wall,
                share(p.encodeseconds / p.writers.size()), writers.c_str());
        return;
    }
    double rest = std::max(0.0, wall - m - b - p.readbackseconds);
    fprintf(stderr,
            "fxhost: stages: module %.1f %%, playback %.1f %%, readback %.1f %%, other %.1f %% "
            "of %.2f s; writing %.1f %% (%s)\n",
            share(m), share(b), share(p.readbackseconds), share(rest), wall,
            share(p.encodeseconds / p.writers.size()), writers.c_str());
}

// The frames of this process, rendered: all of them, or a worker's share. Each frame shows the
// newest step at or before its time; a frame that shows the step of the one before is a copy.
int renderframes(effect_t& e, const renderjob_t& job, pipeline_t& p, tally_t& t) {
    int64_t stride = job.worker >= 0 ? job.jobs : 1;
    int64_t shown = -1; // the step rendered last
    std::string error;
    for (int64_t frame = std::max(job.worker, 0); frame < job.frames && !interrupted;
         frame += stride) {
        int64_t step = step_at(job.start + frame / job.fps, e.rate);
        frametimes_t times;
        bool ok = true;
        if (step == shown) {
            ok = pipeline_repeat(p, frame);
        } else {
            if (!effect_seek(e, step, &times, error)) return fail(exit_failed, error);
            // stopped while fast-forwarding to the first frame: the output is left as it was
            if (interrupted && t.frames == 0) break;
            shown = step;
            ok = pipeline_push(p, outputtarget, frame, times);
        }
        if (!ok) {
            if (p.failed) return 0; // the writer's error comes with pipeline_finish
            if (!playback_failure().empty())
                return fail(exit_failed,
                            "frame " + std::to_string(frame) + ": " + playback_failure());
            return fail(exit_failed, std::string("the effect drew no \"") + outputtarget +
                                         "\" target of the frame size");
        }
        account(t, job, step, times);
    }
    return 0;
}

// The frames of the take from the workers, in order, into the pipeline. The workers take the
// inputs as this process read them, sealed in a memory file, whatever the disk holds by then.
int receiveframes(const renderjob_t& job, ivec2 size, double rate, pipeline_t& p, tally_t& t) {
    std::string error;
    workers_t workers;
    workers.stop = &interrupted;
    shaderfiles_keep();
    int inputs = inputs_seal(error);
    bool started = inputs >= 0 && workers_start(workers, job.command, job.jobs, job.threads, inputs,
                                                job.output == "-", error);
    if (inputs >= 0) close(inputs);
    if (!started) return fail(exit_failed, error);
    std::vector<unsigned char> rgba;
    int code = 0;
    while (t.frames < job.frames && !interrupted && code == 0) {
        frametimes_t times;
        readresult_t read = workers_read(workers, t.frames, size, times, rgba, error);
        if (read == readresult_t::interrupted) break;
        if (read == readresult_t::failed) code = fail(exit_failed, error);
        if (read != readresult_t::ok || !pipeline_queue(p, t.frames, rgba.data(), times)) break;
        account(t, job, step_at(job.start + t.frames / job.fps, rate), times);
    }
    if (t.frames < job.frames) {
        workers_stop(workers);
    } else if (!workers_finish(workers, error)) {
        code = fail(exit_failed, error);
    }
    return code;
}

void catchinterrupts(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// Starts the effect, or starts it again, with standard error closed: the same effect was
// started before and said what there was to say about it (a missing logo, say). The error
// still comes back.
bool startquietly(effect_t& e, bool again, std::string& error) {
    int saved = dup(STDERR_FILENO);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    bool started = again ? effect_restart(e, error) : effect_start(e, error);
    if (saved >= 0) dup2(saved, STDERR_FILENO);
    for (int fd : {saved, devnull})
        if (fd >= 0) close(fd);
    return started;
}

// Runs the first step and reports the given keys it did not read; then, when the first frame
// shows step 0 here, starts the effect again, so that frame is rendered from the start (quietly,
// unless tracing shows every start). Not 0 when --strict ends the run.
int checkkeys(effect_t& e, const renderjob_t& job, std::string& error) {
    effect_step(e, false, nullptr);
    if (reportunread(e.given, job.strict) != 0) {
        effect_stop(e);
        return fail(exit_badinput, "--strict: stopped before the first frame; nothing written");
    }
    if (job.jobs > 1 || step_at(job.start, e.rate) > 0) return 0;
    bool started = e.trace ? effect_restart(e, error) : startquietly(e, true, error);
    return started ? 0 : fail(exit_failed, error);
}

// With --states: the effect put at the nearest state in the folder at or before `step` that it
// takes, and new ones written as the frames run by the one process that renders them all, or by
// the first worker. The states refused are said by the parent alone, which reads the folder as
// its workers will. Returns the step of the state taken, 0 when none was.
int64_t usestates(effect_t& e, const renderjob_t& job, int64_t step) {
    if (job.states.empty()) return 0;
    checkpoints_t& c = e.checkpoints;
    c.every = states_every;
    c.identity = states_identity(e);
    if (job.worker <= 0) c.folder = job.states;
    std::vector<std::string> refused;
    int64_t from = states_restore(e, job.states, step, refused);
    if (job.worker < 0)
        for (const std::string& why : refused)
            fprintf(stderr, "fxhost: --states: %s; not used\n", why.c_str());
    return from;
}

// A worker: its share of the frames into the pipe to the parent, nothing else said.
int renderworker(effect_t& e, const renderjob_t& job) {
    std::string error;
    if (!startquietly(e, false, error)) return fail(exit_badinput, error);
    if (shader_failures) {
        effect_stop(e);
        return fail(exit_failed, "a shader program did not build");
    }
    sink_t sink;
    sink_openraw(sink, workerfd, e.size);
    usestates(e, job, step_at(job.start + job.worker / job.fps, e.rate));
    interrupted = 0;
    catchinterrupts(oninterrupt);
    tally_t t;
    pipeline_t pipeline;
    pipeline_start(pipeline, sink, nullptr);
    int code = renderframes(e, job, pipeline, t);
    // stopped by the parent, or the parent failed: it closed the pipe (no error text then) and
    // says why itself
    if (!pipeline_finish(pipeline, error) && code == 0)
        code = interrupted || error.empty() ? exit_failed : fail(exit_failed, error);
    effect_stop(e);
    return code;
}

// The soundtrack for the sink, cut to the take: checked that ffmpeg decodes it, for a video; an
// output of another kind goes without it, as one line says (unless the effect follows it).
bool addsoundtrack(sink_t& sink, const renderjob_t& job, bool followed, std::string& error) {
    if (job.audio.empty()) return true;
    if (!sink_hassound(job.output)) {
        if (!followed)
            fprintf(stderr, "fxhost: %s carries no sound: --audio %s ignored\n",
                    terminalsafe(job.output).c_str(), terminalsafe(job.audio).c_str());
        return true;
    }
    sink.sound = soundcut_t{job.audio, job.start, job.frames / job.fps};
    return soundtrack_check(job.audio, job.start, sink.sound.seconds, error);
}

// The contact sheet's path, before anything is written: not the output itself, no folder or
// device, and in a folder that can be written (made if missing).
bool checksheet(const renderjob_t& job, std::string& error) {
    namespace fs = std::filesystem;
    if (job.sheet.empty()) return true;
    std::error_code ec;
    auto where = [&](const std::string& path) {
        return fs::weakly_canonical(fs::absolute(path, ec), ec).lexically_normal();
    };
    if (where(job.sheet) == where(job.output) && !ec) {
        error = "--contact-sheet " + terminalsafe(job.sheet) +
                " is the output itself: name another file";
        return false;
    }
    fs::file_status status = fs::symlink_status(job.sheet, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        error = "--contact-sheet " + terminalsafe(job.sheet) + ": it is there and not a plain file";
        return false;
    }
    if (fs::path(job.sheet).extension() != sheetextension) {
        error = "--contact-sheet " + terminalsafe(job.sheet) + ": it is written as a PNG; name a " +
                sheetextension + " file";
        return false;
    }
    fs::path folder = fs::path(job.sheet).parent_path();
    if (!file_makefolder(folder, error)) {
        error = "--contact-sheet " + terminalsafe(job.sheet) + ": " + error;
        return false;
    }
    std::string name = folder.empty() ? "." : folder.string();
    if (access(name.c_str(), W_OK) == 0) return true;
    error = "--contact-sheet " + terminalsafe(job.sheet) + ": cannot write to the folder " +
            terminalsafe(name) + ": " + std::strerror(errno);
    return false;
}

// Closes the output and writes the contact sheet, both into files beside their targets, and
// only then renames both into place: a run that fails, or that a stop leaves with nothing
// whole (`nothing`), changes neither. The signal handlers are still in place: a stop that comes
// now keeps the frames written, unless the encoder hangs on it. The run's code, from `code`.
int closeoutputs(sink_t& sink, const contactsheet_t& sheet, const renderjob_t& job, bool nothing,
                 int code) {
    std::string error, sheetfile;
    bool keep = (code == 0 || interrupted) && !(interrupted && nothing);
    if (keep && !sink_finish(sink, error)) {
        if (code == 0) code = fail(exit_failed, error);
        keep = false;
    }
    if (keep && !job.sheet.empty() && !sheet_write(sheet, job.sheet, error, &sheetfile)) {
        if (code == 0) code = fail(exit_failed, error);
        keep = false;
    }
    if (!keep) {
        sink_discard(sink);
        return code;
    }
    if (!sink_commit(sink, error)) {
        if (!sheetfile.empty()) file_discard(sheetfile);
        return code == 0 ? fail(exit_failed, error) : code;
    }
    int failure = sheetfile.empty() ? 0 : file_replace(sheetfile, job.sheet);
    if (failure == 0) return code;
    file_discard(sheetfile);
    return code == 0
               ? fail(exit_failed, "contact sheet: cannot rename it into place as " +
                                       terminalsafe(job.sheet) + ": " + std::strerror(failure))
               : code;
}

// The memory budget of this process, before any GL work: past it the run ends in one line, the
// video's temporary removed and its target left as it was. A worker's breach and crash are said
// by its parent, which names the worker and the frame.
void keepbudget(const renderjob_t& job) {
    if (job.memory <= 0) return;
    if (job.worker >= 0) {
        budget_keep(job.memory, "", "", exit_overbudget);
        return;
    }
    std::string kept =
        sink_hassound(job.output) ? "; " + shown(job.output) + " left as it was" : "";
    budget_keep(job.memory,
                "fxhost: the render went past its memory budget of " + budget_text(job.memory) +
                    " (--memory MiB sets it)" + kept,
                "fxhost: the render crashed" + kept, exit_failed);
}

// The bytes the images every process of the effect loads take decoded: the backdrop's and the
// logo's.
uint64_t imagebytes(const effect_t& e) {
    std::string logo = (e.dataroot.empty() ? "" : e.dataroot + "/") + logofile;
    return (e.backdropimage.empty() ? 0 : png_decodedbytes(e.backdropimage)) +
           png_decodedbytes(logo);
}

// Reads --jobs: "auto" or a whole number from 1 to maxjobs.
std::string parsejobs(const std::string& text, const effect_t& e, renderjob_t& job) {
    if (text == "auto") {
        job.jobs = workers_auto(e.size, job.frames, imagebytes(e), job.threads);
        return "";
    }
    int64_t n = 0;
    if (number_read(text, 1, maxjobs, n) != std::errc())
        return "--jobs: expected auto or a number from 1 to " + std::to_string(maxjobs) + ", got " +
               quote(text);
    job.jobs = static_cast<int>(std::min<int64_t>(n, job.frames));
    job.threads = workers_threads(job.jobs);
    return "";
}

// Reads --worker I/N, which a parent gives its workers.
std::string parseworker(const std::string& text, renderjob_t& job) {
    size_t slash = text.find('/');
    int64_t i = 0, n = 0;
    if (slash == std::string::npos ||
        number_read(text.substr(slash + 1), 1, maxjobs, n) != std::errc() ||
        number_read(text.substr(0, slash), 0, n - 1, i) != std::errc())
        return "--worker: expected I/N with I below N, got " + quote(text);
    job.worker = static_cast<int>(i);
    job.jobs = static_cast<int>(n);
    job.quiet = true;
    return "";
}

std::string checksize(ivec2 size) {
    int limit = maxtexturesize();
    if (size.x <= limit && size.y <= limit) return "";
    return "--size " + sizetext(size) + ": larger than this GL's limit of " +
           std::to_string(limit) + " on a side (its largest texture, framebuffer and viewport)";
}

// The options of a video's encoding.
void addencoding(CLI::App* cmd, encoding_t& e) {
    cmd->add_option("--codec", e.codec,
                    "a video's codec: h264, hevc, vp9, av1, prores or ffv1, where the system "
                    "ffmpeg has its encoder (default h264; vp9 in .webm)");
    cmd->add_option("--crf", e.crf,
                    "constant quality, lower is better: 0 to 51 for h264 and hevc, 0 to 63 "
                    "for vp9, 1 to 63 for av1 with libsvtav1 (default: the encoder's; 32 for "
                    "vp9)")
        ->type_name("N");
    cmd->add_option("--preset", e.preset,
                    "encoder speed: ultrafast to placebo for h264 and hevc, a number for av1 "
                    "(0 to 13 with libsvtav1; lower is slower)");
    cmd->add_option("--pix-fmt", e.pixfmt,
                    "a video's pixel format (default yuv420p, which every player takes; "
                    "yuv422p10le for prores, bgr0 for ffv1)");
    cmd->add_option("--encoder-args", e.args,
                    "a few more encoder options, split on spaces with no shell quoting, put "
                    "last before the output file: -b:v -maxrate -minrate -bufsize -crf -qp "
                    "-q:v -preset -tune -profile:v -level -g -keyint_min -bf -refs, and "
                    "-x264-params or -x265-params with rate, GOP and analysis keys (the "
                    "README lists them), each with one plain value (letters, digits and "
                    ". , + - _), e.g. --encoder-args=\"-tune animation -g 120\"");
}

// The options past the effect's, checked into `o.job`; an error message when they are bad.
std::string makejob(renderoptions_t& o, effect_t& e, int argc, char** argv) {
    const common_t& c = o.common;
    renderjob_t& job = o.job;
    if (sink_hassound(job.output) && !(c.fps >= minvideofps && c.fps <= maxvideofps))
        return "--fps " + std::to_string(c.fps) +
               ": a video's frame rate "
               "must be from 0.00001 to 1000000";
    if (job.pnglevel < 0 || job.pnglevel > png_maxlevel)
        return "--png-level: expected 0 to " + std::to_string(png_maxlevel) + ", got " +
               std::to_string(job.pnglevel);
    std::error_code ec;
    if (!job.states.empty() && std::filesystem::exists(job.states, ec) &&
        !std::filesystem::is_directory(job.states, ec))
        return "--states " + quote(job.states) + ": it is there and not a folder";
    job.fps = c.fps;
    job.strict = c.strict;
    job.start = c.start;
    if (o.worker.empty()) job.audio = c.audio; // the parent writes the video, workers never
    if (!(o.seconds >= 0) || !(o.seconds * c.fps < maxsteps))
        return "--seconds: must be 0 or more, and less than 1e12 frames";
    if (o.cmd->count("--frames") && o.frames <= 0)
        return "zero frames to render: --frames " + std::to_string(o.frames);
    job.frames = o.cmd->count("--frames") ? o.frames : std::llround(o.seconds * c.fps);
    if (job.frames <= 0) return "zero frames to render: --frames or --seconds";
    if (o.cmd->count("--number-from") && !(o.numberfrom >= 0 && o.numberfrom < maxsteps))
        return "--number-from: must be 0 or more, and less than 1e12";
    job.numberfrom = o.numberfrom >= 0 ? o.numberfrom : std::llround(c.start * c.fps);
    if (!((c.start + job.frames / c.fps) * c.rate < maxsteps))
        return "the take ends past 1e12 steps: fewer frames or a lower --rate";
    if (job.output == "-") e.dumpto = stderr;
    std::string error = o.worker.empty() ? parsejobs(o.jobs, e, job) : "";
    if (!error.empty()) return error;
    error = options_memory(c, job.jobs > 1 ? job.jobs + 1 : 1, job.memory);
    if (!error.empty()) return error;
    job.command.assign(argv, argv + argc);
    // the workers keep the budget worked out here, whatever memory is left when they start
    if (job.memory > 0 && c.memorymib < 0)
        job.command.insert(job.command.end(), {"--memory", std::to_string(job.memory >> 20)});
    return "";
}

} // namespace

int render_run(effect_t& e, const renderjob_t& job) {
    keepbudget(job);
    if (job.dumpframe >= 0 &&
        (job.worker < 0 ? job.jobs == 1 : job.dumpframe % job.jobs == job.worker))
        e.dumpstep = step_at(job.start + job.dumpframe / job.fps, e.rate);
    if (job.worker >= 0) return renderworker(e, job);
    // from here a signal stops the run in order: nothing is cut off half made
    interrupted = 0;
    catchinterrupts(oninterrupt);
    std::string error;
    sink_t sink;
    sink.overwrite = job.overwrite;
    sink.encoding = job.encoding;
    sink.pnglevel = job.pnglevel;
    sink.firstnumber = job.numberfrom;
    sink.still = job.frames == 1;
    sink.start = job.start;
    std::string note;
    if (!checksheet(job, error) || !sink_prepare(sink, job.output, e.size, note, error) ||
        !addsoundtrack(sink, job, e.music != nullptr, error))
        return fail(exit_badinput, error);
    // the module and its shaders before the output: a run that cannot render touches nothing
    if (!effect_start(e, error)) return fail(exit_badinput, error);
    std::string taken = shaderfiles_report();
    if (!taken.empty()) fprintf(stderr, "fxhost: %s\n", taken.c_str());
    if (shader_failures) {
        effect_stop(e);
        return fail(exit_failed, "a shader program did not build; no frames written");
    }
    if (interrupted) {
        effect_stop(e);
        return fail(interruptedcode(), "interrupted before the first frame; nothing written");
    }
    // the keys given to the effect that its first step did not read, said before the output
    int code = e.given.empty() ? 0 : checkkeys(e, job, error);
    if (code != 0) return code;
    if (!sink_open(sink, job.output, e.size, job.fps, error)) {
        effect_stop(e);
        const std::string output = terminalsafe(job.output);
        if (error.find(output) == std::string::npos) error = output + ": " + error;
        return fail(exit_badinput, error);
    }
    // what the output ignores, said once it is open: a bad output is the one thing said
    if (!note.empty()) fprintf(stderr, "fxhost: %s\n", note.c_str());
    contactsheet_t sheet;
    std::string unlabelled =
        job.sheet.empty() ? "" : sheet_init(sheet, job.frames, e.size, job.start, job.fps);
    if (!unlabelled.empty()) fprintf(stderr, "fxhost: %s\n", unlabelled.c_str());
    int64_t first = step_at(job.start, e.rate);
    int64_t from = usestates(e, job, first);
    // the workers start their own effect: this one only checked the module, its shaders and the
    // states the first of them starts from
    if (job.jobs > 1) effect_stop(e);

    tally_t t;
    t.terminal = !job.quiet && isatty(STDERR_FILENO);
    t.began = t.shown = now();
    t.from = from;
    if (!job.quiet && from > 0)
        fprintf(stderr, "fxhost: --states: starting from the state of step %lld (%.2f s)\n",
                static_cast<long long>(from), step_time(from, e.rate));
    if (!job.quiet && first > from)
        fprintf(stderr, "fxhost: fast-forwarding %lld steps to %.2f s\n",
                static_cast<long long>(first - from), job.start);
    pipeline_t pipeline;
    pipeline.stop = &interrupted;
    pipeline.pngwriters = pipeline_pngwriters(e.size, job.jobs, job.threads);
    pipeline_start(pipeline, sink, job.sheet.empty() ? nullptr : &sheet);
    try {
        code = job.jobs > 1 ? receiveframes(job, e.size, e.rate, pipeline, t)
                            : renderframes(e, job, pipeline, t);
    } catch (const std::bad_alloc&) {
        code = fail(exit_failed, "out of memory at frame " + std::to_string(t.frames) + " of " +
                                     sizetext(e.size));
    }
    if (!pipeline_finish(pipeline, error) && code == 0) code = fail(exit_failed, error);
    double wall = now() - t.began;
    if (t.terminal) fputc('\n', stderr);
    if (job.jobs == 1) effect_stop(e);
    // a failed run leaves what the target held; an interrupted one keeps what it made, if any,
    // unless its writer was stuck and given up: what that wrote is not whole
    code = closeoutputs(sink, sheet, job, t.frames == 0 || pipeline.abandoned, code);
    catchinterrupts(SIG_DFL);
    bool stuck = pipeline.abandoned || sink.stuck;
    const std::string output = terminalsafe(job.output);
    if (interrupted && stuck)
        fprintf(stderr, "fxhost: interrupted; the output was stuck, %s left as it was\n",
                output.c_str());
    else if (interrupted && t.frames == 0)
        fprintf(stderr, "fxhost: interrupted before the first frame; %s left as it was\n",
                output.c_str());
    else if (interrupted)
        fprintf(stderr, "fxhost: interrupted; %s holds %d frames\n", output.c_str(), sink.frames);
    if (!job.quiet) summary(t, wall, e.rate);
    if (job.stats) stages(t, wall, pipeline, job);
    return interrupted && (code == 0 || stuck) ? interruptedcode() : code;
}

CLI::App* add_render(CLI::App& app, renderoptions_t& o) {
    CLI::App* render = o.cmd =
        app.add_subcommand("render", "render headless into a video, PNGs or a stream");
    options_add(render, o.common);
    render
        ->add_option("-o,--output", o.job.output,
                     "out.mp4|.mov|.mkv|.webm (through ffmpeg), a folder or name_%05d.png (PNG "
                     "sequence), name.png (one frame), - (PPM stream on stdout), null (nothing)")
        ->capture_default_str();
    addencoding(render, o.job.encoding);
    auto* secondsopt =
        render->add_option("--seconds", o.seconds, "length in seconds of effect time")
            ->transform(realnumber)
            ->capture_default_str();
    render->add_option("--frames", o.frames, "number of frames (instead of --seconds)")
        ->transform(wholenumber)
        ->excludes(secondsopt);
    render->add_option("--contact-sheet", o.job.sheet, "also write a PNG grid of thumbnails");
    render->add_flag("--overwrite", o.job.overwrite,
                     "replace the frames of another take in a PNG output folder (without it, "
                     "such a folder is refused)");
    render
        ->add_option("--png-level", o.job.pnglevel,
                     "compression level of PNG files: 0 (none, fastest) to 9 (smallest); 6 to 9 "
                     "are libdeflate's 7 to 10")
        ->transform(wholenumber)
        ->capture_default_str();
    render
        ->add_option("--number-from", o.numberfrom,
                     "the number of the first PNG file (default: the first frame's number in "
                     "the take, --start times --fps, so the chunks of a take number on); one "
                     "frame may go to NAME.png")
        ->transform(wholenumber);
    render->add_flag("--quiet", o.job.quiet, "no progress and no summary");
    render->add_flag("--stats", o.job.stats,
                     "also report each stage's share: module, playback, readback, writing");
    render
        ->add_option(
            "--dump-ops", o.job.dumpframe,
            "print the operations recorded in frame N (from 0) on stdout (on stderr with -o -)")
        ->transform(wholenumber);
    render
        ->add_option("--jobs", o.jobs,
                     "processes rendering the frames: a number, or auto for one a core with "
                     "one thread each (fewer where LP_NUM_THREADS is set)")
        ->capture_default_str();
    render->add_option("--states", o.job.states,
                       "a folder of the effect's states: the take starts from the nearest one "
                       "at or before --start, and writes one every " +
                           std::to_string(static_cast<int>(states_every)) +
                           " s of effect time (made when missing)");
    render->add_option("--worker", o.worker, "internal: run as worker I of N of a parent fxhost")
        ->group("");
    return render;
}

int render_command(renderoptions_t& o, const layout_t& own, int argc, char** argv) {
    common_t& c = o.common;
    c.bpmgiven = o.cmd->count("--bpm") > 0;
    c.worker = !o.worker.empty();
    // a render reads each input once; its workers take them from it, not from the disk
    std::string error = c.worker ? parseworker(o.worker, o.job) : "";
    if (!error.empty()) return fail(exit_badinput, error);
    if (c.worker && !inputs_take(workerinputsfd, error)) return fail(exit_failed, error);
    if (!c.worker) inputs_keep();
    effect_t effect;
    error = options_effect(c, own, effect);
    if (!error.empty()) return fail(exit_badinput, error);
    if (!c.params.empty()) inputs_put(timelineinput, timeline_pack(effect.timeline));
    error = makejob(o, effect, argc, argv);
    if (!error.empty()) return fail(exit_badinput, error);
    if (!gl_open(error)) return fail(exit_nocontext, error);
    error = checksize(effect.size);
    if (!error.empty()) return fail(exit_badinput, error);
    try {
        return render_run(effect, o.job);
    } catch (const std::bad_alloc&) {
        return fail(exit_failed, "out of memory starting the effect at " + c.size);
    }
}
