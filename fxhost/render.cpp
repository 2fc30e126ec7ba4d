// `fxhost render`: a fixed number of frames at fixed steps of effect time, into an output,
// rendered here or by worker processes.
#include "fxhost/fxhost.h"

#include <algorithm>
#include <cerrno>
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
constexpr const char* sheetextension = ".png"; // the contact sheet's format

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
// output of another kind goes without it, as one line says.
bool addsoundtrack(sink_t& sink, const renderjob_t& job, std::string& error) {
    if (job.audio.empty()) return true;
    if (!sink_hassound(job.output)) {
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
        !addsoundtrack(sink, job, error))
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
