// fxhost: loads the effect module and drives it frame by frame, headless into files
// (`fxhost render`) or live in a window (`fxhost play`); `fxhost join` joins the chunks of a take
// rendered apart, `fxhost params` lists the keys it reads.
#include "fxhost/fxhost.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>

namespace {

constexpr const char* modulefile = "libparticle.so";
constexpr const char* logofile = "data/logo_dis.png"; // must match the file the module reads
constexpr const char* projectextension = ".rocket";   // must match the timeline's reader
constexpr const char* timelineinput = "--params";     // the timeline a render's workers take
constexpr int maxjobs = 256;
constexpr double maxsteps = 1e12;    // the last step a take may reach (at 60 a second, centuries)
constexpr double minvideofps = 1e-5; // frame rates a video's muxers all take (mp4 not 1e-6)
constexpr double maxvideofps = 1e6;
// join's --start, in seconds, within ffmpeg's times (int64 microseconds)
constexpr double maxmusicstart = 1e12;
// a beat grid any music has, whose rows stay within reach of the editor's 32-bit row numbers
constexpr double maxbpm = 10000;
constexpr double maxrowsperbeat = 1024;
constexpr double maxbeatsperbar = 1024;
constexpr double minuiscale = 0.5;
constexpr double maxuiscale = 4;
constexpr double mib = 1 << 20;
constexpr double maxcheckpointmib = 1 << 20; // a tebibyte
constexpr int64_t minmemorymib = 16;         // --memory
constexpr int64_t maxmemorymib = int64_t{1} << 24;
const char* const syncdefaultkeys[] = {"do.todnak", "showdis", "partic.reset", "effutime"};

// The checks of a number option's text, before CLI11 converts it: decimal, read whole.
const CLI::Validator
    wholenumber([](std::string& text) { return number_text(text, numberform_t::whole); }, "");
const CLI::Validator
    realnumber([](std::string& text) { return number_text(text, numberform_t::real); }, "");
const CLI::Validator
    ratenumber([](std::string& text) { return number_text(text, numberform_t::rate); }, "");

// Options both commands take.
struct common_t {
    std::string module;
    std::string data; // the data root, "" for ownlayout's
    std::string size = "1280x720";
    double fps = 60.0;
    double rate = 60.0;
    double start = 0.0;
    unsigned seed = 1;
    std::vector<std::string> sets;
    std::string params;
    double bpm = 120.0;
    double rowsperbeat = 8.0;
    double beatsperbar = 4.0;
    bool bpmgiven = false; // --bpm was given
    timelineform_t paramsform = timelineform_t::bypath; // --params' form, once it was read
    bool debug = false;
    std::string backdrop;
    std::string audio;
    bool exportbase = false; // --params may name the base of an editor's export not made yet
    bool strict = false;     // a given key the effect never reads is bad input
    std::string shaders;     // a folder of .glsl files the programs take their sources from
    int64_t memorymib = -1;  // --memory; -1: the available memory shared (budget_share)
    bool worker = false;     // a render worker, whose parent has said what the options warn of
};

// The beat grid of --bpm, --rows-per-beat and --beats-per-bar, within its bounds.
std::string checkbeats(const common_t& c) {
    auto within = [](double v, double most) { return v > 0 && v <= most; };
    if (within(c.bpm, maxbpm) && within(c.rowsperbeat, maxrowsperbeat) &&
        within(c.beatsperbar, maxbeatsperbar))
        return "";
    char text[200];
    snprintf(text, sizeof text,
             "--bpm, --rows-per-beat and --beats-per-bar: must be above 0, and at most %g, %g "
             "and %g",
             maxbpm, maxrowsperbeat, maxbeatsperbar);
    return text;
}

// Whether --params names something to read: a file or folder, or an export base with a track
// file; an editor's export may not be made yet.
bool exportmade(const std::string& params) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_regular_file(params, ec) || fs::is_directory(params, ec)) return true;
    fs::path base(params);
    std::string prefix = base.filename().string() + "_";
    fs::path folder = base.has_parent_path() ? base.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && it->path().extension() == ".track")
            return true;
    }
    return false;
}

// Where this program finds its module and its data root: in the build tree it was built in,
// the module beside it and the source folder; elsewhere, installed, the folders beside bin/.
struct layout_t {
    std::string module;
    std::string data;
};

layout_t ownlayout() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) return layout_t{modulefile, ""};
    if (fs::equivalent(bin, FXHOST_BUILDDIR, ec))
        return layout_t{(bin / modulefile).string(), FXHOST_SOURCEDIR};
    fs::path prefix = bin.parent_path();
    return layout_t{(prefix / FXHOST_MODULEDIR / modulefile).string(),
                    (prefix / FXHOST_DATADIR).string()};
}

// "fxhost 0.4.0 (abc1234)": the project's version and, built from a checkout, its revision.
std::string versionline() {
    std::string revision = FXHOST_REVISION;
    return std::string("fxhost ") + FXHOST_VERSION +
           (revision.empty() ? "" : " (" + revision + ")");
}

// What --set says: the keys to give, from the table `fxhost params` prints.
std::string sethelp() {
    std::string keys;
    for (const hostparam_t& p : hostparams)
        if (!p.byhost) keys += (keys.empty() ? "" : ", ") + std::string(p.key);
    return "host parameter key=value (repeatable); a,b for a vec2. The keys: " + keys +
           "; fxhost params says what each does";
}

void addcommon(CLI::App* cmd, common_t& c) {
    cmd->add_option("--module", c.module,
                    "effect module to load (default: libparticle.so next to fxhost in the build "
                    "tree, ../lib/fxhost/ from fxhost's folder once installed)");
    cmd->add_option("--data", c.data,
                    "folder whose data/logo_dis.png the module reads (default: the source "
                    "folder in the build tree, ../share/fxhost from fxhost's folder once "
                    "installed)");
    cmd->add_option("--size", c.size, "frame size WxH in pixels")->capture_default_str();
    cmd->add_option("--fps", c.fps,
                    "output frames per second of effect time: any positive number, or a ratio "
                    "N/D such as 30000/1001 (a video's rate is the exact ratio)")
        ->transform(ratenumber)
        ->type_name("F|N/D")
        ->capture_default_str();
    cmd->add_option("--rate", c.rate,
                    "simulation steps per second of effect time, whatever --fps (the effect is "
                    "tuned for 60)")
        ->transform(realnumber)
        ->capture_default_str();
    cmd->add_option("--start", c.start,
                    "effect time of the first frame, in seconds; the steps before it are run "
                    "without drawing (fast-forward)")
        ->transform(realnumber)
        ->capture_default_str();
    cmd->add_option("--seed", c.seed, "seed of rand, set once before first")
        ->transform(wholenumber)
        ->capture_default_str();
    cmd->add_option("--set", c.sets, sethelp());
    cmd->add_option("--params", c.params,
                    "timeline: a text file of 'TIME KEY VALUE [step|linear|smooth|ramp|once]' "
                    "lines, a sync-editor project FILE.rocket, or sync-tracker .track files: "
                    "a folder of one base, or DIR/BASE");
    cmd->add_option("--bpm", c.bpm,
                    "beats per minute of sync-tracker rows and of text timeline times in beats "
                    "(16b, or BAR:BEAT from 0:0); a timeline that needs it without it is at the "
                    "default, said in one line")
        ->transform(realnumber)
        ->capture_default_str();
    cmd->add_option("--rows-per-beat", c.rowsperbeat, "rows per beat of sync-tracker tracks")
        ->transform(realnumber)
        ->capture_default_str();
    cmd->add_option("--beats-per-bar", c.beatsperbar, "beats per bar of a text timeline's BAR:BEAT")
        ->transform(realnumber)
        ->capture_default_str();
    cmd->add_flag("--debug", c.debug,
                  "set the host's debug switch; also report loading, first, last and unloading");
    cmd->add_option("--backdrop", c.backdrop, "backdrop: #rgb, #rrggbb, r,g,b (0 to 1) or a PNG file");
    cmd->add_flag("--strict", c.strict,
                  "exit 2 when a key of --set or --params is one the effect never reads, or a "
                  "--set value lies outside the range fxhost params gives its key");
    cmd->add_option("--audio", c.audio,
                    "soundtrack (wav, flac, ogg, mp3: what ffmpeg decodes): into a video from "
                    "--start for the take's length; in play, its position is the clock");
    cmd->add_option("--shaders", c.shaders,
                    "folder of .glsl files: a shader source of the module that is one of them, "
                    "by its text or by the name the module embedded it under, is taken from "
                    "the file (play rebuilds its programs when it is saved)");
    cmd->add_option("--memory", c.memorymib,
                    "MiB of data each process that compiles shaders and draws may take; past it "
                    "the run ends in one line (play: a rebuilt program past it is refused) "
                    "(default: the available memory shared among the processes, at least " +
                        std::to_string(budget_floor >> 20) + ")")
        ->transform(wholenumber)
        ->type_name("MiB");
}

// The memory budget of each of `processes` processes, in bytes: --memory, or the available
// memory shared; 0 in a build that keeps none (said once when --memory asks for one).
std::string memorybudget(const common_t& c, int processes, int64_t& bytes) {
    bytes = 0;
    if (c.memorymib >= 0 && (c.memorymib < minmemorymib || c.memorymib > maxmemorymib))
        return "--memory: expected " + std::to_string(minmemorymib) + " to " +
               std::to_string(maxmemorymib) + " MiB, got " + std::to_string(c.memorymib);
    if (!budget_kept()) {
        if (c.memorymib >= 0 && !c.worker)
            fprintf(stderr, "fxhost: --memory: this build (AddressSanitizer) keeps no memory "
                            "budget\n");
        return "";
    }
    bytes = c.memorymib >= 0 ? c.memorymib << 20 : budget_share(processes);
    return "";
}

timelinesource_t timelinesource(const common_t& c) {
    return timelinesource_t{c.params, c.bpm, c.rowsperbeat, c.beatsperbar, c.bpmgiven, c.paramsform};
}

// Reads --params into `timeline`. Without --bpm, the rows of an export or a project, and a text
// timeline's times in beats, are at bpmdefault, said once; a text timeline in beats then keeps
// it (`c.bpmgiven`), read again as it was read now. A render's worker takes the timeline its
// parent read, never its files.
std::string loadtimeline(common_t& c, timeline_t& timeline) {
    namespace fs = std::filesystem;
    if (c.worker) {
        if (!timeline_unpack(inputs_get(timelineinput), timeline))
            inputs_fault(std::string(timelineinput) + ": its parent's timeline does not unpack");
        return "";
    }
    std::string error;
    c.paramsform = timeline_form(c.params);
    bool loaded = timeline_load(timelinesource(c), timeline, error);
    bool beats = false;
    if (!loaded && !c.bpmgiven) {
        c.bpmgiven = true;
        loaded = beats = timeline_load(timelinesource(c), timeline, error);
        c.bpmgiven = loaded;
    }
    if (!loaded) return error;
    std::error_code ec;
    bool rows = endsin(c.params, projectextension) || !fs::is_regular_file(c.params, ec);
    if ((beats || (rows && !c.bpmgiven)) && !c.worker)
        fprintf(stderr, "fxhost: --params %s: at %g beats a minute, without --bpm\n",
                shown(c.params).c_str(), c.bpm);
    return "";
}

// Adds `key` to the keys given to the effect, once for each place it is given.
void givekey(effect_t& e, const std::string& key, const std::string& where) {
    for (const givenkey_t& g : e.given)
        if (g.key == key && g.where == where) return;
    e.given.push_back(givenkey_t{key, where});
}

// The folder `first` runs in: --data, which must be a folder, or else the layout's when it
// is one (none: the working folder, where a missing logo is said and drawn black).
std::string dataroot(const std::string& given, const std::string& own, std::string& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (given.empty()) {
        root = fs::is_directory(own, ec) ? own : "";
        return "";
    }
    if (!fs::is_directory(given, ec)) return "--data " + quote(given) + ": not a folder";
    root = given;
    return "";
}

// Everything the options say about the effect; an error message when they are bad.
std::string makeeffect(common_t& c, effect_t& e) {
    std::string error = parsesize(c.size, e.size);
    if (!error.empty()) return error;
    if (!(c.fps > 0) || !std::isfinite(c.fps)) return "--fps: must be above 0";
    if (!(c.rate > 0) || !std::isfinite(c.rate)) return "--rate: must be above 0";
    if (!(c.start >= 0) || !(c.start * c.rate < maxsteps))
        return "--start: must be 0 or more, and less than 1e12 steps";
    e.rate = c.rate;
    layout_t own = ownlayout();
    e.path = c.module.empty() ? own.module : c.module;
    error = c.worker ? "" : module_checksize(e.path); // a worker's is the one its parent read
    if (!error.empty()) return error;
    error = dataroot(c.data, own.data, e.dataroot);
    if (!error.empty()) return error;
    e.seed = c.seed;
    for (const hostparam_t& p : hostparams)
        if (!p.byhost) e.base.set(p.key, p.initial);
    for (const std::string& s : c.sets) {
        error = parseset(s, e.base);
        if (!error.empty()) return error;
        std::string key = s.substr(0, s.find('='));
        givekey(e, key, "--set");
        std::string outside = hostparam_outside(key, e.base.getf(key.c_str()));
        if (outside.empty()) continue;
        outside = "--set " + shown(s) + ": " + outside;
        if (c.strict) return outside + "; --strict: nothing written";
        if (!c.worker) fprintf(stderr, "fxhost: %s\n", outside.c_str());
    }
    if (!c.params.empty() && (!c.exportbase || exportmade(c.params))) {
        error = checkbeats(c);
        if (!error.empty()) return error;
        error = loadtimeline(c, e.timeline);
        if (!error.empty()) return error;
        for (const track_t& track : e.timeline.tracks)
            givekey(e, track.key, "--params " + c.params + ": key");
    }
    glm::vec4 colour;
    if (parsecolour(c.backdrop, colour) == std::errc::result_out_of_range)
        return "--backdrop " + quote(c.backdrop) + ": r, g and b must be numbers from 0 to 1";
    if (!c.backdrop.empty() && !parsebackdrop(c.backdrop, e.backdropcolour, e.backdropimage))
        return "--backdrop " + quote(c.backdrop) + ": no colour (" + colour_forms +
               ") and no readable image";
    config::debug = c.debug;
    e.trace = c.debug;
    if (!c.shaders.empty() && !shaderfiles_open(c.shaders, error)) return error;
    return "";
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

// Reads --sync and --sync-keys; the export goes to the base --params names (tracker_base).
std::string syncjob(const common_t& c, const CLI::Option& given,
                    const std::vector<std::string>& address, playjob_t& job) {
    if (!given) return "";
    job.sync = address.empty() || address[0].empty()
                   ? std::string(sync_defaulthost) + ":" + std::to_string(sync_defaultport)
                   : address[0];
    if (job.synckeys.empty())
        job.synckeys.assign(std::begin(syncdefaultkeys), std::end(syncdefaultkeys));
    std::string error = checkbeats(c);
    if (!error.empty()) return error;
    job.syncbase = tracker_base(c.params);
    job.bpm = c.bpm;
    job.rowsperbeat = c.rowsperbeat;
    return "";
}

std::string checksize(ivec2 size) {
    int limit = maxtexturesize();
    if (size.x <= limit && size.y <= limit) return "";
    return "--size " + sizetext(size) + ": larger than this GL's limit of " +
           std::to_string(limit) + " on a side (its largest texture, framebuffer and viewport)";
}

// "; did you mean --set?" for the first of `args` that looks like a flag `cmd` does not have
// and lies near one it has; "" when none does.
std::string flaghint(const CLI::App& cmd, const std::vector<std::string>& args) {
    std::vector<std::string> flags;
    for (const CLI::Option* o : cmd.get_options()) {
        for (const std::string& name : o->get_lnames())
            flags.push_back("--" + name);
        for (const std::string& name : o->get_snames())
            flags.push_back("-" + name);
    }
    for (const std::string& arg : args) {
        if (arg.size() < 2 || arg[0] != '-') continue;
        std::string flag = arg.substr(0, arg.find('='));
        if (std::find(flags.begin(), flags.end(), flag) != flags.end()) continue;
        std::string near = nearestkey(flag, flags);
        if (!near.empty()) return "; did you mean " + near + "?";
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    // play's trial build, which no user starts: "fxhost trial-build MIB"
    int64_t trialmib = 0;
    if (argc == 3 && strcmp(argv[1], trial_command) == 0 &&
        number_read(argv[2], minmemorymib, maxmemorymib, trialmib) == std::errc())
        trial_run(trialmib << 20);
    CLI::App app{"fxhost: runs the particle effect module, headless into files or live in a "
                 "window. Exit codes: 0 done, 1 failed, 2 bad input, 3 no OpenGL context.",
                 "fxhost"};
    app.require_subcommand(1);
    app.set_version_flag("--version", versionline(), "print the version and exit");

    common_t common;
    renderjob_t rjob;
    double seconds = 10.0;
    int64_t frames = -1;
    std::string jobs = "auto";
    std::string worker;
    CLI::App* render =
        app.add_subcommand("render", "render headless into a video, PNGs or a stream");
    addcommon(render, common);
    render
        ->add_option("-o,--output", rjob.output,
                     "out.mp4|.mov|.mkv|.webm (through ffmpeg), a folder or name_%05d.png (PNG "
                     "sequence), name.png (one frame), - (PPM stream on stdout), null (nothing)")
        ->capture_default_str();
    render->add_option("--codec", rjob.encoding.codec,
                       "a video's codec: h264, hevc, vp9, av1, prores or ffv1, where the system "
                       "ffmpeg has its encoder (default h264; vp9 in .webm)");
    render
        ->add_option("--crf", rjob.encoding.crf,
                     "constant quality, lower is better: 0 to 51 for h264 and hevc, 0 to 63 "
                     "for vp9, 1 to 63 for av1 with libsvtav1 (default: the encoder's; 32 for "
                     "vp9)")
        ->type_name("N");
    render->add_option("--preset", rjob.encoding.preset,
                       "encoder speed: ultrafast to placebo for h264 and hevc, a number for av1 "
                       "(0 to 13 with libsvtav1; lower is slower)");
    render->add_option("--pix-fmt", rjob.encoding.pixfmt,
                       "a video's pixel format (default yuv420p, which every player takes; "
                       "yuv422p10le for prores, bgr0 for ffv1)");
    render->add_option("--encoder-args", rjob.encoding.args,
                       "a few more encoder options, split on spaces with no shell quoting, put "
                       "last before the output file: -b:v -maxrate -minrate -bufsize -crf -qp "
                       "-q:v -preset -tune -profile:v -level -g -keyint_min -bf -refs, and "
                       "-x264-params or -x265-params with rate, GOP and analysis keys (the "
                       "README lists them), each with one plain value (letters, digits and "
                       ". , + - _), e.g. --encoder-args=\"-tune animation -g 120\"");
    auto* secondsopt = render->add_option("--seconds", seconds, "length in seconds of effect time")
                           ->transform(realnumber)
                           ->capture_default_str();
    render->add_option("--frames", frames, "number of frames (instead of --seconds)")
        ->transform(wholenumber)
        ->excludes(secondsopt);
    render->add_option("--contact-sheet", rjob.sheet, "also write a PNG grid of thumbnails");
    render->add_flag("--overwrite", rjob.overwrite,
                     "replace the frames of another take in a PNG output folder (without it, "
                     "such a folder is refused)");
    render
        ->add_option("--png-level", rjob.pnglevel,
                     "compression level of PNG files: 0 (none, fastest) to 9 (smallest); 6 to 9 "
                     "are libdeflate's 7 to 10")
        ->transform(wholenumber)
        ->capture_default_str();
    int64_t numberfrom = -1;
    render
        ->add_option("--number-from", numberfrom,
                     "the number of the first PNG file (default: the first frame's number in "
                     "the take, --start times --fps, so the chunks of a take number on); one "
                     "frame may go to NAME.png")
        ->transform(wholenumber);
    render->add_flag("--quiet", rjob.quiet, "no progress and no summary");
    render->add_flag("--stats", rjob.stats,
                     "also report each stage's share: module, playback, readback, writing");
    render
        ->add_option(
            "--dump-ops", rjob.dumpframe,
            "print the operations recorded in frame N (from 0) on stdout (on stderr with -o -)")
        ->transform(wholenumber);
    render
        ->add_option("--jobs", jobs,
                     "processes rendering the frames: a number, or auto for one a core with "
                     "one thread each (fewer where LP_NUM_THREADS is set)")
        ->capture_default_str();
    render->add_option("--states", rjob.states,
                       "a folder of the effect's states: the take starts from the nearest one "
                       "at or before --start, and writes one every " +
                           std::to_string(static_cast<int>(states_every)) +
                           " s of effect time (made when missing)");
    render->add_option("--worker", worker, "internal: run as worker I of N of a parent fxhost")
        ->group("");

    playjob_t pjob;
    CLI::App* play = app.add_subcommand("play", "show the effect live in a window");
    addcommon(play, common);
    play->add_option("--frames", pjob.frames, "stop after N frames")->transform(wholenumber);
    play->add_flag("--watch", pjob.watch,
                   "reload the module, and read --params again, when its files change");
    std::string loop;
    play->add_option(
        "--loop", loop,
        "play the section A:B (seconds) over and over, from A unless --start lies in it");
    play->add_option("--shots", pjob.shots,
                     "folder for pictures saved with S or F12, each named for the moment it "
                     "is saved and the effect time it shows "
                     "(fxhost-YYYYMMDD-HHMMSS.mmm-t0012.50.png), none over another")
        ->capture_default_str();
    std::vector<std::string> syncaddress;
    auto* syncopt = play->add_option("--sync", syncaddress,
                                     "follow a sync editor at [HOST:]PORT (default 127.0.0.1:1338)")
                        ->expected(0, 1);
    double checkpointevery = checkpoint_defaultevery;
    double checkpointmib = double(checkpoint_defaultbudget) / mib;
    play->add_option("--checkpoint-every", checkpointevery,
                     "seconds of effect time between two checkpoints of the effect's state, "
                     "which a seek starts from")
        ->transform(realnumber)
        ->capture_default_str();
    play->add_option("--checkpoint-memory", checkpointmib,
                     "MiB the checkpoints may take; past it every other one goes")
        ->transform(realnumber)
        ->capture_default_str();
    play->add_option("--ui-scale", pjob.uiscale,
                     "the tweak panel's size, 0.5 to 4; it follows the window's height, "
                     "shrinking below 480 pixels (to 3/4) and growing above 720")
        ->transform(realnumber)
        ->capture_default_str();
    play->add_option("--sync-keys", pjob.synckeys,
                     "the tracks asked of the editor, k1,k2 (default do.todnak,showdis,"
                     "partic.reset,effutime), and those of --params")
        ->delimiter(',');
    play->footer("Keys: Space pause, Left/Right seek -/+1 s (Shift: 10 s), Home back to --start, "
                 "[ and ] set the loop's start and end at the current time (again: clear), "
                 "R reset, O overlay, Up/Down do.todnak +/-10, D debug, S or F12 save a PNG, "
                 "F11 fullscreen, F5 reload, F1 the tweak panel off/on, Q or Esc quit; "
                 "Ctrl+R record keys, Ctrl+Z undo, Ctrl+Shift+Z redo, Delete the selected key, "
                 "Ctrl+S save the timeline.");

    CLI::App* params = app.add_subcommand(
        "params",
        "list the host parameters the effect reads: type, default, range, what each does");

    joinjob_t jjob;
    CLI::App* join = app.add_subcommand(
        "join", "join the chunks of a take that render wrote into one video, by stream copy, "
                "checked to follow each other, with the music encoded once over the whole");
    join->add_option("-o,--output", jjob.output, "the take: .mp4, .mov, .mkv or .webm")->required();
    join->add_option("--audio", jjob.audio, "soundtrack, cut to the whole take from --start");
    join->add_option("--start", jjob.start,
                     "the music's time at the take's first frame (default: that frame's time "
                     "in the take, as render takes it)")
        ->transform(realnumber);
    join->add_option("parts", jjob.parts,
                     "the chunks in the take's order, as given (a glob sorts part_10 before "
                     "part_2: count them, part_{0..12}.mp4)")
        ->required();

    if (argc > 1 && argv[1][0] != '-' && strcmp(argv[1], "render") != 0 &&
        strcmp(argv[1], "play") != 0 && strcmp(argv[1], "join") != 0 &&
        strcmp(argv[1], "params") != 0)
        return fail(exit_badinput, "unknown command " + quote(argv[1]) +
                                       ": the commands are render, play, join and params");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) { // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const CLI::App* cmd = &app;
        for (const CLI::App* sub : {render, play, params, join})
            if (argc > 1 && sub->get_name() == argv[1]) cmd = sub;
        std::string hint = flaghint(*cmd, std::vector<std::string>(argv + 1, argv + argc));
        return fail(exit_badinput, terminalsafe(e.what() + hint));
    }

    if (*params) {
        fputs(hostparams_listing().c_str(), stdout);
        return 0;
    }
    if (*join) {
        if (join->count("--start") && !(jjob.start >= 0 && jjob.start < maxmusicstart))
            return fail(exit_badinput,
                        "--start: the music's time must be 0 or more, and less than 1e12 s");
        return join_run(jjob);
    }
    common.bpmgiven = (*play ? play : render)->count("--bpm") > 0;
    effect_t effect;
    common.exportbase = *play && *syncopt;
    common.worker = !worker.empty();
    // a render reads each input once; its workers take them from it, not from the disk
    std::string error = common.worker ? parseworker(worker, rjob) : "";
    if (!error.empty()) return fail(exit_badinput, error);
    if (common.worker && !inputs_take(workerinputsfd, error)) return fail(exit_failed, error);
    if (*render && !common.worker) inputs_keep();
    error = makeeffect(common, effect);
    if (!error.empty()) return fail(exit_badinput, error);
    if (*render && !common.params.empty())
        inputs_put(timelineinput, timeline_pack(effect.timeline));

    if (*play) {
        pjob.start = common.start;
        pjob.params = timelinesource(common);
        pjob.audio = common.audio;
        error = checkbeats(common); // the music's bar and beat lines
        if (!error.empty()) return fail(exit_badinput, error);
        error = loop.empty() ? "" : parseloop(loop, pjob.loopstart, pjob.loopend);
        if (!error.empty()) return fail(exit_badinput, error);
        pjob.strict = common.strict;
        pjob.beat = common.bpmgiven ? 60.0 / common.bpm : 0.0;
        if (!(checkpointevery > 0 && checkpointevery * effect.rate < maxsteps)) {
            char range[96];
            snprintf(range, sizeof range, "must be above 0 seconds and below %g (at --rate %g)",
                     maxsteps / effect.rate, effect.rate);
            return fail(exit_badinput, std::string("--checkpoint-every: ") + range);
        }
        effect.checkpoints.every = checkpointevery;
        if (!(pjob.uiscale >= minuiscale && pjob.uiscale <= maxuiscale))
            return fail(exit_badinput, "--ui-scale: expected 0.5 to 4");
        if (!(checkpointmib >= 0 && checkpointmib <= maxcheckpointmib))
            return fail(exit_badinput, "--checkpoint-memory: expected 0 to 1048576 MiB");
        effect.checkpoints.budget = static_cast<size_t>(checkpointmib * mib);
        if (play->count("--frames") && pjob.frames <= 0)
            return fail(exit_badinput,
                        "--frames: must be above 0, got " + std::to_string(pjob.frames));
        error = syncjob(common, *syncopt, syncaddress, pjob);
        if (!error.empty()) return fail(exit_badinput, error);
        error = memorybudget(common, 1, pjob.memory);
        if (!error.empty()) return fail(exit_badinput, error);
        return play_run(effect, pjob);
    }

    if (sink_hassound(rjob.output) && !(common.fps >= minvideofps && common.fps <= maxvideofps))
        return fail(exit_badinput, "--fps " + std::to_string(common.fps) +
                                       ": a video's frame rate "
                                       "must be from 0.00001 to 1000000");
    if (rjob.pnglevel < 0 || rjob.pnglevel > png_maxlevel)
        return fail(exit_badinput, "--png-level: expected 0 to " + std::to_string(png_maxlevel) +
                                       ", got " + std::to_string(rjob.pnglevel));
    std::error_code ec;
    if (!rjob.states.empty() && std::filesystem::exists(rjob.states, ec) &&
        !std::filesystem::is_directory(rjob.states, ec))
        return fail(exit_badinput, "--states " + quote(rjob.states) + ": it is there and not a folder");
    rjob.fps = common.fps;
    rjob.strict = common.strict;
    rjob.start = common.start;
    if (worker.empty()) rjob.audio = common.audio; // the parent writes the video, workers never
    if (!(seconds >= 0) || !(seconds * common.fps < maxsteps))
        return fail(exit_badinput, "--seconds: must be 0 or more, and less than 1e12 frames");
    if (render->count("--frames") && frames <= 0)
        return fail(exit_badinput, "zero frames to render: --frames " + std::to_string(frames));
    rjob.frames = render->count("--frames") ? frames : std::llround(seconds * common.fps);
    if (rjob.frames <= 0)
        return fail(exit_badinput, "zero frames to render: --frames or --seconds");
    if (render->count("--number-from") && !(numberfrom >= 0 && numberfrom < maxsteps))
        return fail(exit_badinput, "--number-from: must be 0 or more, and less than 1e12");
    rjob.numberfrom = numberfrom >= 0 ? numberfrom : std::llround(common.start * common.fps);
    if (!((common.start + rjob.frames / common.fps) * common.rate < maxsteps))
        return fail(exit_badinput, "the take ends past 1e12 steps: fewer frames or a lower --rate");
    if (rjob.output == "-") effect.dumpto = stderr;
    error = worker.empty() ? parsejobs(jobs, effect, rjob) : "";
    if (!error.empty()) return fail(exit_badinput, error);
    error = memorybudget(common, rjob.jobs > 1 ? rjob.jobs + 1 : 1, rjob.memory);
    if (!error.empty()) return fail(exit_badinput, error);
    rjob.command.assign(argv, argv + argc);
    // the workers keep the budget worked out here, whatever memory is left when they start
    if (rjob.memory > 0 && common.memorymib < 0)
        rjob.command.insert(rjob.command.end(), {"--memory", std::to_string(rjob.memory >> 20)});
    if (!gl_open(error)) return fail(exit_nocontext, error);
    error = checksize(effect.size);
    if (!error.empty()) return fail(exit_badinput, error);
    try {
        return render_run(effect, rjob);
    } catch (const std::bad_alloc&) {
        return fail(exit_failed, "out of memory starting the effect at " + common.size);
    }
}
