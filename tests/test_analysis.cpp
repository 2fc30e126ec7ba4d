// The music's analysis on tracks written sample by sample: clicks found as onsets and beats in
// their steps, their tempo, the bands following tones, and the same result every time.
#include "fxhost/inputs/inputs.h"
#include "fxhost/panel/panel.h"
#include "tests/tests.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

// Checks the music analysis and the timeline mappings that read it, from single samples up to
// whole renders. The first tests write tracks in memory, pass them to analysis_make and compare
// the values with steps computed from where the clicks were placed. The mapping tests use a small
// hand-made analysis instead, so that each expected value follows by arithmetic, and take it
// through parsing, evaluation and saving. The render tests run fxhost on tracks that ffmpeg
// generates and compare raw frame bytes, and the last test covers the panel's ticks and mapping
// lists.
constexpr double rate = 60; // steps a second
constexpr double pi = 3.14159265358979323846;

// `seconds` of a tone of `hz` (none: silence) at half scale, both channels alike.
void tone(soundtrack_t& track, double seconds, double hz) {
    // The tone is appended, so a track is built by successive calls. The sine's phase counts from
    // the start of the track, not of the call, and a fractional last frame is dropped.
    int64_t from = soundtrack_frames(track), n = int64_t(seconds * soundtrack_rate);
    for (int64_t i = 0; i < n; ++i) {
        double x = hz > 0 ? 0.5 * std::sin(2 * pi * hz * double(from + i) / soundtrack_rate) : 0;
        int16_t s = static_cast<int16_t>(std::lround(x * 32767));
        // Samples are interleaved, so each frame takes two equal entries.
        track.samples.push_back(s);
        track.samples.push_back(s);
    }
}

// `count` bursts of 30 ms of 1 kHz, one every `every` seconds from `every` on.
soundtrack_t clicks(int count, double every) {
    // Each burst fills the last 30 ms of its period, so burst i starts at i * every - 0.03: with
    // 0.5 the first starts at 0.47 s. One more period of silence follows the last burst, which
    // makes the track (count + 1) * every seconds long.
    soundtrack_t track;
    for (int i = 0; i < count; ++i) {
        tone(track, every - 0.03, 0);
        tone(track, 0.03, 1000);
    }
    tone(track, every, 0);
    return track;
}

// The steps at which `values` is 1.
std::vector<int64_t> marked(const std::vector<float>& values) {
    // Only an exact 1 counts as an event; a value just below it is ignored.
    std::vector<int64_t> steps;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == 1) steps.push_back(int64_t(i));
    return steps;
}

// The value 0 of music_t has no entry in `tracks`, hence the shift by one.
const std::vector<float>& trackof(const analysis_t& a, music_t t) {
    return a.tracks[size_t(t) - 1];
}

// The step of each click at `rate`.
std::vector<int64_t> clicksteps(int count, double every) {
    // Uses the start times that clicks() produces, rounded down to a step: for 0.5 the first is
    // 0.47 * 60 = 28.2, step 28, and the second 0.97 * 60 = 58.2, step 58.
    std::vector<int64_t> steps;
    for (int i = 1; i <= count; ++i)
        steps.push_back(int64_t(std::floor((i * every - 0.03) * rate)));
    return steps;
}

} // namespace

TEST(Analysis, ClicksAreOnsetsAndBeatsInTheirSteps) {
    const int count = 40; // 20 s at 120 beats a minute
    analysis_t a = analysis_make(clicks(count, 0.5), rate);
    std::vector<int64_t> want = clicksteps(count, 0.5);
    // 40 periods and the trailing one last 20.5 s, which is 1230 steps. The size is asserted
    // because the checks below read the tracks by step.
    ASSERT_EQ(trackof(a, music_t::onset).size(), size_t(20.5 * rate));
    EXPECT_NEAR(a.bpm, 120, 2);
    for (music_t t : {music_t::onset, music_t::beat}) {
        std::vector<int64_t> got = marked(trackof(a, t));
        // every event is at a click, within one step (the tracker keeps the beat on into the
        // silence after the last)
        for (int64_t s : got) {
            // The last click is at step 1198, so events from step 1200 on are left out of the
            // comparison.
            if (s > want.back() + 1) continue;
            // The closest click on either side is taken, so an event may come one step early as
            // well as one step late.
            int64_t nearest =
                *std::min_element(want.begin(), want.end(), [s](int64_t x, int64_t y) {
                    return std::llabs(x - s) < std::llabs(y - s);
                });
            EXPECT_LE(std::llabs(nearest - s), 1) << music_name(t) << " at step " << s;
        }
        // and every click past the tracker's first seconds has one
        size_t heard = 0;
        // The first 4 s, 240 steps, are left out: click 8 at step 238 is not required, click 9 at
        // step 268 is. That leaves 32 clicks, and each must have an event within one step.
        for (int64_t c : want)
            if (c > 4 * rate && std::any_of(got.begin(), got.end(),
                                            [c](int64_t s) { return std::llabs(s - c) <= 1; }))
                ++heard;
        size_t late =
            size_t(std::count_if(want.begin(), want.end(), [](int64_t c) { return c > 4 * rate; }));
        EXPECT_EQ(heard, late) << music_name(t);
    }
    // The loop above excuses the early clicks for both tracks. Onsets are held to more: over the
    // whole track one of the 40 may be missing.
    EXPECT_GE(marked(trackof(a, music_t::onset)).size(), size_t(count - 1));
}

TEST(Analysis, BandsFollowLowAndHighTones) {
    soundtrack_t track;
    tone(track, 1, 80);
    tone(track, 1, 9000);
    tone(track, 1, 0);
    analysis_t a = analysis_make(track, rate);
    // Turns seconds into a step. The cases read the middle of each one-second section, steps 30,
    // 90 and 150, away from the changes between tones.
    auto at = [&](music_t t, double seconds) { return trackof(a, t)[size_t(seconds * rate)]; };
    struct {
        double seconds;
        float low, high; // at least, or below 0.05 when 0
    } cases[] = {{0.5, 0.9f, 0}, {1.5, 0, 0.9f}, {2.5, 0, 0}};
    for (const auto& c : cases) {
        for (auto [t, want] : {std::pair{music_t::low, c.low}, std::pair{music_t::high, c.high}})
            if (want > 0)
                EXPECT_GE(at(t, c.seconds), want) << music_name(t) << " at " << c.seconds;
            else
                EXPECT_LT(at(t, c.seconds), 0.05f) << music_name(t) << " at " << c.seconds;
        // The level is expected to be the RMS of a half-scale sine, 0.5 / sqrt(2) or about 0.354,
        // whatever its pitch. The bands must reach 0.9 for the same tone, so they do not share the
        // level's scale.
        EXPECT_NEAR(at(music_t::level, c.seconds), c.seconds < 2 ? 0.5 / std::sqrt(2.0) : 0, 0.01);
    }
    for (const std::vector<float>& values : a.tracks)
        for (float v : values)
            ASSERT_TRUE(v >= 0 && v <= 1);
}

TEST(Analysis, TheSameEveryTimeAndPackedExactly) {
    soundtrack_t track = clicks(12, 0.4);
    // b repeats the analysis and c goes through pack and unpack. Both are compared with a by exact
    // equality, floats included, because a tolerance would hide a result that varies between runs.
    analysis_t a = analysis_make(track, rate), b = analysis_make(track, rate), c;
    ASSERT_TRUE(analysis_unpack(analysis_pack(a), c));
    for (const analysis_t* other : {&b, &c}) {
        EXPECT_EQ(other->identity, a.identity);
        EXPECT_EQ(other->bpm, a.bpm);
        EXPECT_EQ(other->rate, a.rate);
        for (size_t t = 0; t < musictracks; ++t)
            EXPECT_EQ(other->tracks[t], a.tracks[t]) << music_name(music_t(t + 1));
    }
    // The identity must depend on the step rate as well as on the samples. Below, flipping the
    // lowest bit of one sample in one channel has to be enough to change it.
    EXPECT_NE(analysis_make(track, 30).identity, a.identity);
    track.samples[1000] ^= 1;
    EXPECT_NE(analysis_make(track, rate).identity, a.identity);
    std::string packed = analysis_pack(a);
    // A pack that is one byte short or one byte long must be refused, not read as far as it goes.
    EXPECT_FALSE(analysis_unpack(packed.substr(0, packed.size() - 1), c));
    EXPECT_FALSE(analysis_unpack(packed + "x", c));
}

TEST(Analysis, MadeByAThreadTakenOnceAsMadeInOne) {
    soundtrack_t track = clicks(8, 0.5);
    // The callback holds a reference to this flag, so the flag is declared outside the block that
    // ends the maker's life.
    std::atomic<bool> woken{false};
    analysis_t taken;
    {
        analysismaker_t maker;
        analysis_start(maker, track, rate, [&woken] { woken = true; });
        // The take is polled because the result arrives at a time the test cannot know. Once it
        // has succeeded, the wake callback must already have run.
        ASSERT_TRUE(eventually([&] { return analysis_take(maker, taken); }));
        EXPECT_TRUE(woken);
        analysis_t again;
        // The result is handed out once, so a second take finds nothing even though the maker
        // still exists.
        EXPECT_FALSE(analysis_take(maker, again));
    }
    analysis_t made = analysis_make(track, rate);
    EXPECT_EQ(taken.identity, made.identity);
    for (size_t t = 0; t < musictracks; ++t)
        EXPECT_EQ(taken.tracks[t], made.tracks[t]);
    // one left before it is made stops and is joined, never taken
    soundtrack_t minutes;
    // Ten minutes of sound give the thread enough work to be still busy when the test returns.
    // `left` is declared after `minutes` and is therefore destroyed first, while the samples still
    // exist.
    tone(minutes, 600, 0);
    analysismaker_t left;
    analysis_start(left, minutes, rate, [] {});
}

// A track without samples gives tracks without steps, while two silent seconds give steps that are
// exactly 0. The comparison would also fail on NaN, which a division by a zero peak or sum would
// leave.
TEST(Analysis, SilenceAndNothing) {
    soundtrack_t none;
    analysis_t a = analysis_make(none, rate);
    for (const std::vector<float>& values : a.tracks)
        EXPECT_TRUE(values.empty());
    soundtrack_t quiet;
    tone(quiet, 2, 0);
    a = analysis_make(quiet, rate);
    for (const std::vector<float>& values : a.tracks)
        for (float v : values)
            ASSERT_EQ(v, 0);
}

namespace {

// Given to timeline_parse so that `from audio.` keys are accepted; with its default beats the
// parser refuses them for want of --audio.
const beats_t withmusic{0, 4, true};

// An analysis of 10 steps a second: audio.low rising by a tenth a step, a beat at steps 3 and 7.
analysis_t tenths() {
    analysis_t a;
    a.rate = 10;
    for (std::vector<float>& t : a.tracks)
        t.assign(20, 0.0f);
    // audio.low climbs from 0 at step 0 to 1 at step 10 and drops back to 0 from step 11 on, in
    // tracks of 20 steps or 2 s.
    for (size_t s = 0; s < 11; ++s)
        a.tracks[size_t(music_t::low) - 1][s] = float(s) / 10;
    a.tracks[size_t(music_t::beat) - 1][3] = a.tracks[size_t(music_t::beat) - 1][7] = 1;
    return a;
}

// A text that does not parse marks the test as failed but still returns, so callers that index
// into the tracks check their number first.
timeline_t parsed(const std::string& text, const beats_t& beats = withmusic) {
    timeline_t t;
    std::string error;
    EXPECT_TRUE(timeline_parse(text, "t.txt", t, error, beats)) << error;
    return t;
}

} // namespace

TEST(Mappings, AKeyFollowsTheMusicUntilItsTracksNextKey) {
    // While a mapping is in force the value is MIN + x * (MAX - MIN): at 0.2 s audio.low is 0.2,
    // which gives 200 - 0.2 * 100 = 180. The `linear` key at 0.9 does not bend the mapping before
    // it, so 0.8 s still reads 120. The beats at 0.3 and 0.7 s each give a single 1, and the
    // `once` key gives 2 for one step before the track falls back to 0.
    timeline_t t = parsed("0 do.todnak 50\n"
                          "0.2 do.todnak from audio.low 200 100\n"
                          "0.9 do.todnak 7 linear\n"
                          "0 partic.reset from audio.beat\n"
                          "0.5 partic.reset 0\n"
                          "0.6 partic.reset from audio.beat\n"
                          "0.8 partic.reset 2 once\n");
    // Tracks stand in the order in which their names first appear: 0 is do.todnak and 1 is
    // partic.reset.
    ASSERT_EQ(t.tracks.size(), 2u);
    EXPECT_FALSE(t.tracks[0].integral);
    EXPECT_TRUE(t.tracks[1].integral);
    analysis_t a = tenths();
    // at each step; partic.reset's first steady key holds before it
    struct {
        double time;
        float todnak, reset;
        float todnakdeaf, resetdeaf; // without the music
    } cases[] = {
        {0.0, 50, 0, 50, 0},   {0.1, 50, 0, 50, 0},   {0.2, 180, 0, 200, 0}, {0.3, 170, 1, 200, 0},
        {0.5, 150, 0, 200, 0}, {0.6, 140, 0, 200, 0}, {0.7, 130, 1, 200, 0}, {0.8, 120, 2, 200, 2},
        {0.9, 7, 0, 7, 0},     {1.5, 7, 0, 7, 0},
    };
    for (const auto& c : cases) {
        float v = 0;
        ASSERT_TRUE(track_value(t.tracks[0], c.time, 0.1, v, &a));
        EXPECT_NEAR(v, c.todnak, 1e-4f) << c.time;
        ASSERT_TRUE(track_value(t.tracks[1], c.time, 0.1, v, &a));
        EXPECT_EQ(v, c.reset) << c.time;
        // With no analysis passed, a ranged mapping rests at its MIN, here 200, and a mapping on
        // beats stays 0. Plain keys, the `once` key among them, read the same with or without
        // music.
        ASSERT_TRUE(track_value(t.tracks[0], c.time, 0.1, v));
        EXPECT_EQ(v, c.todnakdeaf) << c.time;
        ASSERT_TRUE(track_value(t.tracks[1], c.time, 0.1, v));
        EXPECT_EQ(v, c.resetdeaf) << c.time;
    }
    // The same step through the store: at 0.3 s there is a beat, and audio.low at 0.3 gives 170.
    storage_t store;
    timeline_apply(t, 0.3, 0.1, store, &a);
    EXPECT_EQ(store.get("partic.reset"), 1);
    EXPECT_FLOAT_EQ(store.getf("do.todnak"), 170);
}

TEST(Mappings, BadMappingsAreOneLineNamingTheFileAndLine) {
    // 1e99 is finite as a double but too large for a float, and gets the same message as a word. A
    // lone MIN and a trailing `linear` are errors of form, so the whole line is quoted back.
    struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"1 do.todnak from audio.bass 0 1",
         "t.txt:2: unknown analysis track \"audio.bass\", expected one of audio.level, "
         "audio.low, audio.mid, audio.high, audio.onset, audio.beat"},
        {"1 do.todnak from audio.low zero 1",
         "t.txt:2: MIN \"zero\" of audio.low is not a number: TIME KEY from audio.NAME MIN MAX"},
        {"1 do.todnak from audio.low 0 1e99",
         "t.txt:2: MAX \"1e99\" of audio.low is not a number: TIME KEY from audio.NAME MIN MAX"},
        {"1 do.todnak from audio.level",
         "t.txt:2: audio.level needs MIN MAX: TIME KEY from audio.NAME MIN MAX"},
        {"1 do.todnak from audio.low 0",
         "t.txt:2: expected TIME KEY from audio.NAME MIN MAX, got \"1 do.todnak from audio.low "
         "0\""},
        {"1 do.todnak from audio.low 0 1 linear",
         "t.txt:2: expected TIME KEY from audio.NAME MIN MAX, got \"1 do.todnak from audio.low "
         "0 1 linear\""},
    };
    for (const auto& c : cases) {
        timeline_t t;
        std::string error;
        // A valid line goes first so that the expected number 2 shows that lines are counted from
        // the top of the text.
        EXPECT_FALSE(timeline_parse(std::string("0 showdis 1\n") + c.line + "\n", "t.txt", t, error,
                                    withmusic));
        EXPECT_EQ(error, c.error);
    }
    timeline_t t;
    std::string error;
    // Parsed without `withmusic`: the mapping is well formed, but there is no music for it to
    // follow.
    EXPECT_FALSE(timeline_parse("0 partic.reset from audio.beat\n", "t.txt", t, error));
    EXPECT_EQ(error, "t.txt:1: \"partic.reset\" follows audio.beat, which needs --audio");
}

TEST(Mappings, WrittenBackInTheirOwnFormAndNeverIntoAnExportOrAProject) {
    // The text is written track by track, not by time, which is why the key at 30 s stands before
    // partic.reset at 0. A text already in that order must come back unchanged.
    const std::string text = "0 do.todnak from audio.onset 200 -1\n"
                             "30 do.todnak 100\n"
                             "0 partic.reset from audio.beat\n";
    timeline_t t = parsed(text);
    EXPECT_EQ(timeline_text(t), text);
    timeline_t unpacked;
    ASSERT_TRUE(timeline_unpack(timeline_pack(t), unpacked));
    EXPECT_EQ(timeline_text(unpacked), text);
    // Infinity means that no moment differs, so a mapping has to take part in the comparison and
    // survive packing exactly.
    EXPECT_EQ(timeline_firstchange(t, unpacked), std::numeric_limits<double>::infinity());

    // into its file: the lines it still says kept, a changed mapping written anew
    std::string dir = scratchdir("mappings");
    std::string path = dir + "/t.txt";
    { std::ofstream(path) << "# kick\n" << text; }
    timelinesource_t source{path};
    source.music = true;
    // Only the first mapping changes, from MAX -1 to -2. Its old line goes, the comment and the
    // other lines stay, and the new line is put after the remaining line of its own track, ahead
    // of partic.reset.
    t.tracks[0].keys[0].high = -2;
    std::string error;
    ASSERT_TRUE(timeline_save(source, t, error)) << error;
    EXPECT_EQ(slurp(path), "# kick\n30 do.todnak 100\n0 do.todnak from audio.onset 200 -2\n"
                           "0 partic.reset from audio.beat\n");
    // The edited mapping applies from time 0, so that is where the two timelines first differ.
    EXPECT_LT(timeline_firstchange(t, parsed(text)), 1e-9);

    // an export or a project cannot hold it: refused, nothing written
    for (const char* where : {"/sync/demo", "/p.rocket"}) {
        timelinesource_t other{dir + where};
        // create_directories returns false when the folder is already there, as it is on the
        // second pass, so an existing folder is accepted too.
        ASSERT_TRUE(std::filesystem::create_directories(dir + "/sync") ||
                    std::filesystem::is_directory(dir + "/sync"));
        EXPECT_FALSE(timeline_save(other, t, error));
        // The path decides the format: a name ending in .rocket is the editor's project and the
        // other a tracker export. The message names the first key that cannot be held, the mapping
        // at 0.
        EXPECT_EQ(error, dir + where + ": do.todnak at 0 follows audio.onset, which " +
                             (std::string(where) == "/p.rocket" ? "the editor's project"
                                                                : "a tracker export") +
                             " cannot hold; nothing written (a text timeline keeps it)");
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/p.rocket"));
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/sync"));
}

namespace {

constexpr const char* rendersize = "96x54";
constexpr int renderframes = 240; // 4 s at 60 a second
constexpr int chunkframe = 100;   // where a chunk starts: 100 / 60 s
constexpr int statesframes = 660; // 11 s: past the first state written after 0

// A click track by ffmpeg's generator in `dir`: 30 ms of 1 kHz every half second, 12 s, or a
// quieter one of 2 kHz every 0.4 s.
std::string clicktrack(const std::string& dir, bool other = false) {
    std::string path = dir + (other ? "/other.wav" : "/clicks.wav");
    // Commas separate filters in ffmpeg's graph syntax, so those inside the expression are
    // escaped. These bursts start at 0 s and at each multiple of the period, unlike those of
    // clicks(), which end there.
    std::string expr = other
                           ? "aevalsrc=if(lt(mod(t\\,0.4)\\,0.03)\\,0.3*sin(2*PI*2000*t)\\,0):d=12"
                           : "aevalsrc=if(lt(mod(t\\,0.5)\\,0.03)\\,0.5*sin(2*PI*1000*t)\\,0):d=12";
    ran_t made = runprogram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", expr, path});
    EXPECT_EQ(made.code, 0) << made.err;
    return path;
}

std::string writefile(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path goes to a program.
    std::ofstream(path) << text;
    return path;
}

// A render of PPM frames on standard output, or into `output`.
ran_t render(std::vector<std::string> args, int frames, double start = 0,
             const std::string& output = "-") {
    char at[32];
    // Starts such as 100 / 60 have no finite decimal form; twelve decimals keep the rounding far
    // below one frame.
    snprintf(at, sizeof at, "%.12f", start);
    // The subcommand and the common options go ahead of the caller's, in a copy of the list. With
    // output "-" the frames arrive in the `out` member of the result.
    args.insert(args.begin(), {"render", "--size", rendersize, "--quiet", "-o", output, "--frames",
                               std::to_string(frames), "--start", at});
    return runfxhost(args);
}

} // namespace

// A kick that bursts particles and a reset on each beat: the same frames from one process,
// three, and a chunk from --start; from a state written by a run before, only of that music.
TEST(Mappings, AMappedRenderIsTheSameHoweverItIsRun) {
    std::string dir = scratchdir("mappedrender");
    std::string params = writefile(dir + "/kick.txt", "0 do.todnak from audio.onset 200 -1\n"
                                                      "0 partic.reset from audio.beat\n"
                                                      "0 showdis from audio.level 0 1\n");
    std::vector<std::string> mapped = {"--params", params, "--audio", clicktrack(dir)};
    ran_t one = render(mapped, renderframes);
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.err, "");
    // Every frame is a PPM of the same size, so dividing the output by the frame count gives the
    // bytes of one, header included. The slices below rely on it.
    size_t frame = one.out.size() / renderframes;
    ASSERT_GT(frame, 0u);
    std::vector<std::string> three = mapped;
    three.insert(three.end(), {"--jobs", "3"});
    ran_t got = render(three, renderframes);
    ASSERT_EQ(got.code, 0) << got.err;
    // The outputs are compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of
    // pixels on a mismatch.
    EXPECT_TRUE(got.out == one.out) << "--jobs 3";
    // Renders the last 140 frames from 100 / 60 s. They must equal the full run from byte 100 *
    // frame on, so the particles have to be as if the first 100 frames had been played.
    got = render(mapped, renderframes - chunkframe, chunkframe / 60.0);
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_TRUE(got.out == one.out.substr(chunkframe * frame)) << "--start";

    // a state at 10 s of each music, and chunks past it from them: each its own music's
    std::vector<std::string> others = {"--params", params, "--audio", clicktrack(dir, true)};
    for (const std::vector<std::string>* music : {&mapped, &others}) {
        std::vector<std::string> states = *music;
        states.insert(states.end(), {"--states", dir + "/states"});
        // This run is for its states, so its frames go to "null". Both musics share one folder,
        // and a state picked up from the other music would show in the frames compared below.
        ASSERT_EQ(render(states, statesframes, 0, "null").code, 0);
        // Starts at 10.5 s, half a second past the state at 10 s, and renders up to 11 s. The
        // second run has no --states and serves as the reference.
        ran_t fromstate = render(states, 30, statesframes / 60.0 - 0.5);
        ran_t fromzero = render(*music, 30, statesframes / 60.0 - 0.5);
        ASSERT_EQ(fromstate.code, 0) << fromstate.err;
        EXPECT_TRUE(fromstate.out == fromzero.out) << (*music)[3];
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/states"))
        files += entry.path().extension() == ".bin";
    EXPECT_EQ(files, 2u); // at 10 s of each music: each its own digest
}

TEST(Mappings, BpmAutoTakesTheTempoOfTheMusic) {
    std::string dir = scratchdir("bpmauto");
    std::string music = clicktrack(dir);
    // a key at beat 8 (4 s at 120 beats a minute) reads as such at the tempo found
    std::string params = writefile(dir + "/beats.txt", "0 showdis 0\n8b showdis 1\n");
    // The frames at 4.1 s and 3.9 s lie on either side of the key at beat 8. With beat 0 at 0 s, a
    // tempo from about 117.1 to 123.1 passes, so the one found need not be exactly 120.
    ran_t auto_ = render({"--params", params, "--audio", music, "--bpm", "auto"}, 1, 4.1);
    ran_t fixed = render({"--params", params, "--bpm", "120"}, 1, 4.1);
    ASSERT_EQ(auto_.code, 0) << auto_.err;
    ASSERT_EQ(fixed.code, 0) << fixed.err;
    // The second render has no --audio at all, so this also requires that music which no key
    // follows leaves the picture alone.
    EXPECT_TRUE(auto_.out == fixed.out);
    ran_t before = render({"--params", params, "--audio", music, "--bpm", "auto"}, 1, 3.9);
    EXPECT_FALSE(before.out == auto_.out);
    ran_t none = render({"--params", params, "--bpm", "auto"}, 1);
    EXPECT_EQ(none.code, exit_badinput);
    EXPECT_EQ(none.err, "fxhost: --bpm auto: needs --audio, whose tempo it takes\n");
}

TEST(Mappings, BadMappingsInARenderAreOneLineAndExit2) {
    std::string dir = scratchdir("badmappings");
    std::string music = clicktrack(dir);
    struct {
        const char* line;
        bool audio;
        const char* error; // past "fxhost: FILE:1: "
    } cases[] = {
        {"0 do.todnak from audio.bass 200 -1", true,
         "unknown analysis track \"audio.bass\", expected one of audio.level, audio.low, "
         "audio.mid, audio.high, audio.onset, audio.beat"},
        {"0 do.todnak from audio.onset 200 x", true,
         "MAX \"x\" of audio.onset is not a number: TIME KEY from audio.NAME MIN MAX"},
        {"0 do.todnak from audio.onset 200 -1", false,
         "\"do.todnak\" follows audio.onset, which needs --audio"},
    };
    for (const auto& c : cases) {
        // The same file is rewritten for each case, and the message must give its path just as it
        // was passed to --params.
        std::string params = writefile(dir + "/bad.txt", std::string(c.line) + "\n");
        std::vector<std::string> args = {"--params", params};
        if (c.audio) args.insert(args.end(), {"--audio", music});
        ran_t got = render(args, 1);
        EXPECT_EQ(got.code, exit_badinput) << c.line;
        EXPECT_EQ(got.err, "fxhost: " + params + ":1: " + c.error + "\n");
    }
}

TEST(Mappings, TheStripTicksEachOnsetAndThePanelListsEachMapping) {
    std::vector<float> events(100, 0.0f);
    events[10] = events[20] = events[95] = 1;
    // at 10 steps a second, seconds 1.5 to 9.5 over 80 pixels: step 20 at 5 pixels; step 95
    // at the right edge
    EXPECT_EQ(panel_eventticks(events, 10, 1.5, 8, 80), (std::vector<float>{5, 80}));
    // The window runs from 0 to 1 s over 10 pixels: the event at step 10 lies on its right edge
    // and still counts, the one at step 20 is outside. The window after it starts at 12 s, past
    // the last event at 9.5 s.
    EXPECT_EQ(panel_eventticks(events, 10, 0, 1, 10), (std::vector<float>{10}));
    EXPECT_TRUE(panel_eventticks(events, 10, 12, 5, 80).empty());
    effect_t e;
    e.timeline = parsed("0 do.todnak from audio.onset 200 -1\n4 do.todnak 100\n"
                        "2.5 partic.reset from audio.beat\n");
    // Only mappings are listed, so the plain key at 4 s is absent. A mapping with a range shows
    // both ends, one without a range reads "once on", and a name that has no track gives an empty
    // list.
    EXPECT_EQ(panel_mappings(e, "do.todnak"),
              (std::vector<std::string>{"from audio.onset 200 to -1 at 0 s"}));
    EXPECT_EQ(panel_mappings(e, "partic.reset"),
              (std::vector<std::string>{"once on audio.beat at 2.5 s"}));
    EXPECT_TRUE(panel_mappings(e, "showdis").empty());
}
