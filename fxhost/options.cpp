// The options `render` and `play` share, wired into each (the module, its data, the frame, the
// clock, the parameters and the timeline, the backdrop, the shaders, the memory budget) and
// read into the effect.
#include "fxhost/fxhost.h"
#include "fxhost/inputs/inputs.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <filesystem>

namespace {

constexpr const char* projectextension = ".rocket"; // must match the timeline's reader
// a beat grid any music has, whose rows stay within reach of the editor's 32-bit row numbers
constexpr double maxbpm = 10000;
constexpr double maxrowsperbeat = 1024;
constexpr double maxbeatsperbar = 1024;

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

// What --set says: the keys to give, from the table `fxhost params` prints.
std::string sethelp() {
    std::string keys;
    for (const hostparam_t& p : hostparams)
        if (!p.byhost) keys += (keys.empty() ? "" : ", ") + std::string(p.key);
    return "host parameter key=value (repeatable); a,b for a vec2. The keys: " + keys +
           "; fxhost params says what each does";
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
    bool loaded = timeline_load(options_timeline(c), timeline, error);
    bool beats = false;
    if (!loaded && !c.bpmgiven) {
        c.bpmgiven = true;
        loaded = beats = timeline_load(options_timeline(c), timeline, error);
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

// The music's analysis into `e`, of --audio decoded, at the effect's rate (a render's worker takes
// its parent's); with --bpm auto, its tempo the beats'.
std::string loadmusic(common_t& c, effect_t& e) {
    if (c.audio.empty()) return c.bpmauto ? "--bpm auto: needs --audio, whose tempo it takes" : "";
    std::string error = options_beats(c); // before the music is read
    if (!error.empty()) return error;
    analysis_t music;
    if (c.worker) {
        if (!analysis_unpack(inputs_get(musicinput), music))
            inputs_fault(std::string(musicinput) + ": its parent's analysis does not unpack");
    } else {
        soundtrack_t track;
        if (!soundtrack_read(c.audio, track, error)) return error;
        music = analysis_make(track, e.rate);
        inputs_put(musicinput, analysis_pack(music));
    }
    if (c.bpmauto && !(music.bpm > 0))
        return "--bpm auto: no beat found in --audio " + shown(c.audio);
    if (c.bpmauto) {
        c.bpm = music.bpm;
        c.bpmgiven = true;
    }
    e.music = std::make_shared<const analysis_t>(std::move(music));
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

} // namespace

// The checks of a number option's text, before CLI11 converts it: decimal, read whole.
const CLI::Validator
    wholenumber([](std::string& text) { return number_text(text, numberform_t::whole); }, "");
const CLI::Validator
    realnumber([](std::string& text) { return number_text(text, numberform_t::real); }, "");
const CLI::Validator
    ratenumber([](std::string& text) { return number_text(text, numberform_t::rate); }, "");

void options_add(CLI::App* cmd, common_t& c) {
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
                    "lines (with --audio also 'TIME KEY from audio.NAME MIN MAX', the music's "
                    "analysis), a sync-editor project FILE.rocket, or sync-tracker .track "
                    "files: a folder of one base, or DIR/BASE");
    cmd->add_option("--bpm", c.bpm,
                    "beats per minute of sync-tracker rows and of text timeline times in beats "
                    "(16b, or BAR:BEAT from 0:0), or auto: the tempo found in --audio; a "
                    "timeline that needs it without it is at the default, said in one line")
        ->transform(CLI::Validator(
            [&c](std::string& text) {
                c.bpmauto = text == "auto";
                if (c.bpmauto) text = "120"; // replaced by the tempo found
                return number_text(text, numberform_t::real);
            },
            ""))
        ->type_name("BPM|auto")
        ->capture_default_str();
    cmd->add_option("--rows-per-beat", c.rowsperbeat, "rows per beat of sync-tracker tracks")
        ->transform(realnumber)
        ->capture_default_str();
    cmd->add_option("--beats-per-bar", c.beatsperbar, "beats per bar of a text timeline's BAR:BEAT")
        ->transform(realnumber)
        ->capture_default_str();
    cmd->add_flag("--debug", c.debug,
                  "set the host's debug switch; also report loading, first, last and unloading");
    cmd->add_option("--backdrop", c.backdrop,
                    "backdrop: #rgb, #rrggbb, r,g,b (0 to 1) or a PNG file");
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

std::string options_beats(const common_t& c) {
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

std::string options_memory(const common_t& c, int processes, int64_t& bytes) {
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

timelinesource_t options_timeline(const common_t& c) {
    return timelinesource_t{c.params,   c.bpm,        c.rowsperbeat,   c.beatsperbar,
                            c.bpmgiven, c.paramsform, !c.audio.empty()};
}

std::string options_effect(common_t& c, const layout_t& own, effect_t& e) {
    std::string error = parsesize(c.size, e.size);
    if (!error.empty()) return error;
    if (!(c.fps > 0) || !std::isfinite(c.fps)) return "--fps: must be above 0";
    if (!(c.rate > 0) || !std::isfinite(c.rate)) return "--rate: must be above 0";
    if (!(c.start >= 0) || !(c.start * c.rate < maxsteps))
        return "--start: must be 0 or more, and less than 1e12 steps";
    e.rate = c.rate;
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
    // the tempo --bpm auto finds, before a timeline in beats is read at it
    error = c.bpmauto ? loadmusic(c, e) : "";
    if (!error.empty()) return error;
    if (!c.params.empty() && (!c.exportbase || exportmade(c.params))) {
        error = options_beats(c);
        if (!error.empty()) return error;
        error = loadtimeline(c, e.timeline);
        if (!error.empty()) return error;
        for (const track_t& track : e.timeline.tracks)
            givekey(e, track.key, "--params " + c.params + ": key");
    }
    error = !e.music && timeline_mapped(e.timeline) ? loadmusic(c, e) : "";
    if (!error.empty()) return error;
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
