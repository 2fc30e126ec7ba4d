// `fxhost render`: a fixed number of frames at fixed steps of effect time, into an output.
#include "fxhost/fxhost.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Renders job.frames frames at steps of 1 / job.fps seconds of effect time and pushes each into a
// pipeline that was given the opened sink and, if asked for, a contact sheet. The loop also
// collects per-frame times, which the helpers turn into progress lines and closing statistics on
// stderr. SIGINT and SIGTERM only set a flag that the loop reads between frames, so an interrupted
// run goes through the same ordered shutdown as a complete one: pipeline, effect, sink, sheet.
constexpr double progressinterval = 0.1;      // seconds between redraws of the progress bar
constexpr double plainprogressinterval = 5.0; // seconds between progress lines off a terminal
constexpr int barwidth = 30;

// A volatile sig_atomic_t is what a signal handler may portably write while the loop reads it.
volatile sig_atomic_t interrupted = 0;

void oninterrupt(int) {
    interrupted = 1;
}

double total(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum;
}

double mean(const std::vector<double>& v) {
    return v.empty() ? 0.0 : total(v) / v.size();
}

// Takes its own copy because it sorts. The index is 0.95 * (n - 1) rounded to the nearest: 100
// values give 94.55, cut to 94, and 10 values give 9, the largest.
double percentile95(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * (v.size() - 1) + 0.5))];
}

void progress(bool terminal, int64_t done, int64_t total, double elapsed) {
    double fps = elapsed > 0 ? done / elapsed : 0.0;
    double left = fps > 0 ? (total - done) / fps : 0.0;
    if (terminal) {
        // The product is 64-bit because done is, and the division rounds down: 50 of 200 frames
        // fill 30 * 50 / 200 = 7 cells.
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

void summary(int64_t frames, double wall, const std::vector<double>& module,
             const std::vector<double>& play, const std::vector<double>& drawn) {
    double lo = drawn.empty() ? 0 : *std::min_element(drawn.begin(), drawn.end());
    double hi = drawn.empty() ? 0 : *std::max_element(drawn.begin(), drawn.end());
    fprintf(stderr,
            "fxhost: %lld frames in %.2f s (%.1f fps); per frame: module %.3f ms (p95 %.3f), "
            "playback %.3f ms (p95 %.3f); particles drawn %.0f min, %.1f mean, %.0f max\n",
            static_cast<long long>(frames), wall, wall > 0 ? frames / wall : 0.0,
            1e3 * mean(module), 1e3 * percentile95(module), 1e3 * mean(play),
            1e3 * percentile95(play), lo, mean(drawn), hi);
}

// Each stage's share of the wall time. The writer runs on its own thread, beside the others.
void stages(double wall, const std::vector<double>& module, const std::vector<double>& play,
            const pipeline_t& p) {
    double m = total(module), b = total(play);
    // Writing is not subtracted, since its time overlaps the other stages; the clamp keeps
    // separately measured times from giving a negative rest.
    double rest = std::max(0.0, wall - m - b - p.readbackseconds);
    auto share = [&](double t) { return wall > 0 ? 100.0 * t / wall : 0.0; };
    fprintf(stderr,
            "fxhost: stages: module %.1f %%, playback %.1f %%, readback %.1f %%, other %.1f %% "
            "of %.2f s; writing %.1f %% (on its own thread)\n",
            share(m), share(b), share(p.readbackseconds), share(rest), wall,
            share(p.encodeseconds));
}

} // namespace

int render_run(effect_t& e, const renderjob_t& job) {
    std::string error;
    sink_t sink;
    if (!sink_open(sink, job.output, e.size, job.fps, error)) {
        if (error.find(job.output) == std::string::npos) error = job.output + ": " + error;
        return fail(exit_badinput, error);
    }
    contactsheet_t sheet;
    if (!job.sheet.empty()) sheet_init(sheet, static_cast<int>(job.frames), e.size);
    if (!effect_start(e, error)) {
        sink_close(sink, error);
        return fail(exit_badinput, error);
    }
    if (shader_failures) {
        effect_stop(e);
        sink_close(sink, error);
        return fail(exit_failed, "a shader program did not build; no frames written");
    }

    // Cleared before the handlers go in, so a signal that arrives right after them is not wiped
    // out.
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = oninterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    bool terminal = !job.quiet && isatty(STDERR_FILENO);
    double began = now(), shown = began;
    std::vector<double> module, play, drawn;
    pipeline_t pipeline;
    pipeline_start(pipeline, sink, job.sheet.empty() ? nullptr : &sheet);
    int64_t frame = 0;
    int code = 0;
    for (; frame < job.frames && !interrupted; ++frame) {
        frametimes_t times;
        // Effect time comes from the frame number, not a running sum, so rounding errors do not
        // build up over a long render.
        effect_frame(e, job.start + frame / job.fps, 1.0 / job.fps, &times);
        module.push_back(times.module);
        play.push_back(times.playback);
        drawn.push_back(static_cast<double>(times.drawn));
        if (!pipeline_push(pipeline, outputtarget, frame)) {
            // When the pipeline itself has failed, the message is left to pipeline_finish below.
            if (!pipeline.failed)
                code = fail(exit_failed, std::string("the effect drew no \"") + outputtarget +
                                             "\" target of the frame size");
            break;
        }
        double t = now();
        if (!job.quiet && t - shown >= (terminal ? progressinterval : plainprogressinterval)) {
            progress(terminal, frame + 1, job.frames, t - began);
            shown = t;
        }
    }
    // Finished before the effect stops and the sink closes, and before wall is taken, so the time
    // includes this wait. From here on, code == 0 lets only the first failure set the exit code.
    if (!pipeline_finish(pipeline, error) && code == 0) code = fail(exit_failed, error);
    double wall = now() - began;
    // With the default action back, another Ctrl-C during the remaining cleanup ends the process.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (terminal) fputc('\n', stderr);
    effect_stop(e);
    if (!sink_close(sink, error) && code == 0) code = fail(exit_failed, error);
    if (!job.sheet.empty() && !sheet_write(sheet, job.sheet, error) && code == 0)
        code = fail(exit_failed, error);
    if (interrupted)
        fprintf(stderr, "fxhost: interrupted; %s holds %d frames\n", job.output.c_str(),
                sink.frames);
    if (!job.quiet) summary(frame, wall, module, play, drawn);
    if (job.stats) stages(wall, module, play, pipeline);
    return code;
}
