// Fast-forward and seeking: the real module, loaded as fxhost loads it, ends in the same state
// and draws the same pictures whichever steps are played back and whichever are only run, and
// whether a seek starts from step 0 or from a checkpoint, the parameters changed on the way or
// not.
//
// The loaded module keeps its objects to itself (it exports only its entry points, and the
// particle core linked into this test has objects of its own), so its state is read at the
// addresses its full symbol table gives.
#include "fxhost/panel/panel.h"
#include "module/module.h"
#include "tests/tests.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <type_traits>

namespace {

constexpr int64_t laststep = 244;  // about 4 s at 60 steps a second
constexpr int64_t sparse = 7;      // the sparse runs show the steps 6, 13, ..., 244
constexpr int64_t resetstep = 150; // holds the once key at 2.51 s; no sparse run shows it
constexpr int randdraws = 16;      // next values of rand compared
const ivec2 framesize(32, 18);     // sprites keep their pixel size: small frames play back fast
constexpr size_t fewbudget = 60000; // holds a few of this fixture's checkpoints, not all

// Every host key but the frame size: the event rate rises, the overlay comes on in a step no
// sparse run shows, a once reset, and effect time that runs back half a second and on again.
struct keyedtrack_t {
    const char* key;
    std::vector<keyframe_t> keys;
};
const keyedtrack_t keyedtracks[] = {
    {"do.todnak", {{0.0, 220.0f, interp_t::linear}, {2.0, 180.0f, interp_t::step}}},
    {"showdis", {{0.0, 0.0f, interp_t::step}, {1.6, 1.0f, interp_t::step}}}, // from step 96
    {"partic.reset", {{2.51, 1.0f, interp_t::once}}},                        // step 150
    {"effutime",
     {{0.0, 0.0f, interp_t::linear},
      {3.0, 3.0f, interp_t::linear},
      {3.5, 2.5f, interp_t::linear},
      {4.0, 3.0f, interp_t::linear}}},
};

timeline_t keyedtimeline() {
    timeline_t timeline;
    for (const keyedtrack_t& t : keyedtracks) {
        track_t track{t.key, t.keys, false};
        track.integral = track_integral(track);
        timeline.tracks.push_back(track);
    }
    return timeline;
}

// Everything the module keeps from one step to the next, and what `rand` gives next.
struct modulestate_t {
    particles_t store;
    std::vector<forceline_t> lines1;
    std::vector<forceline_t> lines2;
    int current = 0; // 1 or 2: the list `forcelines` points at
    std::vector<eventslot_t> slots;
    vec2 field{0.0f};
    std::vector<packetvert_t> vertices;
    std::vector<uint32_t> lineindices;
    int64_t frame = 0;
    std::vector<int> nextrand;
};

// The loaded module's objects.
struct moduleobjects_t {
    const particles_t* store = nullptr;
    const std::vector<forceline_t>* lines1 = nullptr;
    const std::vector<forceline_t>* lines2 = nullptr;
    std::vector<forceline_t>* const* current = nullptr;
    const eventslot_t* slots = nullptr;
    const vec2* field = nullptr;
    const std::vector<packetvert_t>* vertices = nullptr;
    const std::vector<uint32_t>* lineindices = nullptr;
};

void findobjects(const effect_t& e, moduleobjects_t& o) {
    Dl_info info{};
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(e.module.first), &info) && info.dli_fname);
    symbols_t symbols = elf_symbols(info.dli_fname);
    auto find = [&](const char* name, auto& pointer) {
        auto named = std::find_if(symbols.begin(), symbols.end(),
                                  [name](const auto& s) { return s.second == name; });
        ASSERT_NE(named, symbols.end()) << name << " is not in " << info.dli_fname;
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(
            static_cast<char*>(info.dli_fbase) + named->first);
    };
    ASSERT_NO_FATAL_FAILURE(find("particles", o.store));
    ASSERT_NO_FATAL_FAILURE(find("forcelines1", o.lines1));
    ASSERT_NO_FATAL_FAILURE(find("forcelines2", o.lines2));
    ASSERT_NO_FATAL_FAILURE(find("forcelines", o.current));
    ASSERT_NO_FATAL_FAILURE(find("eventslots", o.slots));
    ASSERT_NO_FATAL_FAILURE(find("ms", o.field));
    ASSERT_NO_FATAL_FAILURE(find("quadtris", o.vertices));
    ASSERT_NO_FATAL_FAILURE(find("forcelines_render", o.lineindices));
    ASSERT_NE(o.store, &particles) << "the loaded module's store, not the one linked in";
}

modulestate_t readstate(const moduleobjects_t& o) {
    modulestate_t s;
    s.store = *o.store;
    s.lines1 = *o.lines1;
    s.lines2 = *o.lines2;
    s.current = *o.current == o.lines1 ? 1 : *o.current == o.lines2 ? 2 : 0;
    s.slots.assign(o.slots, o.slots + eventslotcount);
    s.field = *o.field;
    s.vertices = *o.vertices;
    s.lineindices = *o.lineindices;
    s.frame = g_frame;
    for (int i = 0; i < randdraws; ++i)
        s.nextrand.push_back(rand());
    return s;
}

template <class T> bool samebytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
bool samebytes(const std::vector<bool>& a, const std::vector<bool>& b) {
    return a == b;
}

// The names of the parts that differ, bit for bit; empty when none does.
std::string differences(const modulestate_t& a, const modulestate_t& b) {
    std::string names;
    auto check = [&names](bool same, const char* name) {
        if (!same) names += std::string(" ") + name;
    };
#define CHECK_FIELD(name, type) check(samebytes(a.store.name, b.store.name), "particles." #name);
    PARTICLE_FIELDS(CHECK_FIELD)
#undef CHECK_FIELD
    check(a.store.count == b.store.count, "particles.count");
    check(samebytes(a.lines1, b.lines1), "forcelines1");
    check(samebytes(a.lines2, b.lines2), "forcelines2");
    check(a.current == b.current, "forcelines");
    check(samebytes(a.slots, b.slots), "eventslots");
    check(memcmp(&a.field, &b.field, sizeof a.field) == 0, "ms");
    check(samebytes(a.vertices, b.vertices), "quadtris");
    check(samebytes(a.lineindices, b.lineindices), "forcelines_render");
    check(a.frame == b.frame, "g_frame");
    check(a.nextrand == b.nextrand, "rand");
    return names;
}

uint64_t digest(const std::vector<unsigned char>& bytes) {
    uint64_t h = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// What a run showed, and where it left the module.
struct run_t {
    std::map<int64_t, uint64_t> pictures; // "polys" of each shown step
    std::map<int64_t, int> counts;        // particles after each shown step
    modulestate_t state;
};

// How a run keeps checkpoints.
struct keeping_t {
    double every = 0;                         // seconds between two; 0: none
    size_t budget = checkpoint_defaultbudget; // bytes
    bool nostate = false;                     // as a module without savestate and loadstate
};

void starteffect(effect_t& e, const keeping_t& keeping) {
    e.path = PARTICLE_MODULE;
    e.size = framesize;
    e.base.set("partic.reset", 0);
    e.base.set("showdis", 0);
    e.base.set("do.todnak", 200);
    e.timeline = keyedtimeline();
    e.checkpoints.every = keeping.every;
    e.checkpoints.budget = keeping.budget;
    std::string error;
    ASSERT_TRUE(effect_start(e, error)) << error;
    if (keeping.nostate) e.module.savestate = nullptr, e.module.loadstate = nullptr;
}

// Starts the module, makes `change` (when given) and shows the steps in `shown` in that order
// with effect_seek.
void runeffect(const std::vector<int64_t>& shown, run_t& run, const keeping_t& keeping = {},
               const std::function<void(effect_t&)>& change = {}) {
    effect_t e;
    ASSERT_NO_FATAL_FAILURE(starteffect(e, keeping));
    if (change) change(e);
    std::string error;
    moduleobjects_t objects;
    findobjects(e, objects);
    for (int64_t step : shown) {
        if (::testing::Test::HasFatalFailure() || !effect_seek(e, step, nullptr, error)) break;
        std::vector<unsigned char> rgba;
        ivec2 size;
        EXPECT_TRUE(readtarget(outputtarget, rgba, size));
        run.pictures[step] = digest(rgba);
        run.counts[step] = objects.store->count;
    }
    EXPECT_EQ(error, "");
    if (!::testing::Test::HasFatalFailure()) run.state = readstate(objects);
    effect_stop(e);
}

std::vector<int64_t> everystep(int64_t from, int64_t stride) {
    std::vector<int64_t> steps;
    for (int64_t s = from; s <= laststep; s += stride)
        steps.push_back(s);
    return steps;
}

std::vector<int64_t> join(std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct seekcase_t {
    const char* name;
    std::vector<int64_t> shown; // ends at laststep
    keeping_t keeping;
};

using FastForward = GLTest;

TEST_F(FastForward, LeavesTheModuleAndItsPicturesAsPlaybackDoes) {
    run_t played;
    ASSERT_NO_FATAL_FAILURE(runeffect(everystep(0, 1), played));
    // the fixture does what it is for: a store to compare, and the reset in a step of its own
    ASSERT_GT(played.state.store.count, 0);
    ASSERT_FALSE(played.state.lines1.empty() && played.state.lines2.empty());
    ASSERT_LT(played.counts[resetstep], played.counts[resetstep - 1]) << "the reset fired";

    // back and forth across the reset (step 150) and the time that runs back (steps 180 to 240)
    const std::vector<int64_t> scrub = {laststep, 60, 200, 90, 160, 20, laststep};
    const seekcase_t cases[] = {
        {"every 7th step shown", everystep(sparse - 1, sparse), {}},
        {"a seek back restarts", join({200}, everystep(sparse - 1, sparse)), {}},
        {"the last step alone, as --start", {laststep}, {}},
        {"scrubbed through checkpoints", scrub, {0.5}},
        {"every 7th step, with checkpoints", everystep(sparse - 1, sparse), {0.5}},
        {"checkpoints thinned to a budget of a few", scrub, {0.1, fewbudget}},
        {"a module that keeps its state to itself", scrub, {0.5, checkpoint_defaultbudget, true}},
    };
    for (const seekcase_t& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::count(c.shown.begin(), c.shown.end(), resetstep), 0);
        run_t forwarded;
        ASSERT_NO_FATAL_FAILURE(runeffect(c.shown, forwarded, c.keeping));
        EXPECT_EQ(differences(played.state, forwarded.state), "");
        for (const auto& [step, picture] : forwarded.pictures) {
            EXPECT_EQ(picture, played.pictures[step]) << "picture of step " << step;
            EXPECT_EQ(forwarded.counts[step], played.counts[step]) << "particles of step " << step;
        }
    }
}

// Checkpoints past their budget are thinned to an even spacing, one at step 0 always; a change
// of the parameters drops those after its step and marks the state past it stale, and the
// next seek, started from a checkpoint, again gives the state of a run from step 0.
TEST_F(FastForward, CheckpointsThinEvenlyAndGoWithAChange) {
    run_t played;
    ASSERT_NO_FATAL_FAILURE(runeffect({laststep}, played));
    effect_t e;
    ASSERT_NO_FATAL_FAILURE(starteffect(e, {0.1, fewbudget}));
    std::string error;
    ASSERT_TRUE(effect_seek(e, laststep, nullptr, error)) << error;
    const checkpoints_t& c = e.checkpoints;
    EXPECT_LE(c.bytes, c.budget);
    ASSERT_GE(c.kept.size(), 2u);
    EXPECT_LT(c.kept.size(), size_t(laststep / 6)) << "the budget thinned them";
    EXPECT_EQ(c.kept.begin()->first, 0);
    int64_t before = -c.spacing;
    for (const auto& [step, k] : c.kept) {
        EXPECT_EQ(step - before, c.spacing) << "evenly spaced, at step " << step;
        EXPECT_EQ(k.step, step);
        before = step;
    }
    EXPECT_GT(laststep - before, 0);
    EXPECT_LE(laststep - before, c.spacing) << "no seek fast-forwards more than the spacing";

    const double changed = 2.0; // step 120
    effect_invalidate(e, changed);
    EXPECT_LE(c.kept.rbegin()->first, step_at(changed, e.rate));
    EXPECT_TRUE(c.stale);
    ASSERT_TRUE(effect_seek(e, laststep, nullptr, error)) << error;
    EXPECT_FALSE(c.stale);
    moduleobjects_t objects;
    ASSERT_NO_FATAL_FAILURE(findobjects(e, objects));
    EXPECT_EQ(differences(played.state, readstate(objects)), "");
    effect_stop(e);
}

// A change at a step against the step shown (the effect standing before the step after it): at
// it or before it the state shown is past the change, stale, and the checkpoints after the
// change go; after it the state and every checkpoint stand. Either way, playing on, and back to
// a checkpoint kept on the way, shows the pictures of a run from step 0 with the change made
// before it started, and leaves the module in its state: for an event rate recorded as a key
// and held from the panel, and a reset pressed (for one step alone).
TEST_F(FastForward, AChangeAtOrBeforeTheStepShownStalesItsState) {
    constexpr int64_t shown = 130; // do.todnak holds its last key, from step 120
    const std::vector<int64_t> playedon = {shown + 1, shown + 2, shown + 3, shown + 5};
    const keeping_t eachstep{1.0 / effect_t{}.rate}; // a checkpoint before every step
    const struct {
        const char* name;
        std::function<void(effect_t&, int64_t)> change;
    } changes[] = {
        {"an event rate recorded",
         [](effect_t& e, int64_t step) {
             panel_t panel;
             panel_recordkey(panel, e, "do.todnak", -1, interp_t::step, step);
         }},
        {"an event rate held",
         [](effect_t& e, int64_t step) {
             effect_hold(e, "do.todnak", -1, step_time(step, e.rate));
         }},
        {"a reset pressed",
         [](effect_t& e, int64_t step) { effect_override(e, "partic.reset", 1, step); }},
    };
    for (const auto& c : changes)
        for (int64_t at : {shown - 1, shown, shown + 1}) {
            SCOPED_TRACE(std::string(c.name) + " at step " + std::to_string(at) + ", step " +
                         std::to_string(shown) + " shown");
            run_t fresh;
            ASSERT_NO_FATAL_FAILURE(
                runeffect(playedon, fresh, {}, [&](effect_t& e) { c.change(e, at); }));
            effect_t e;
            ASSERT_NO_FATAL_FAILURE(starteffect(e, eachstep));
            moduleobjects_t objects;
            ASSERT_NO_FATAL_FAILURE(findobjects(e, objects));
            std::string error;
            ASSERT_TRUE(effect_seek(e, shown, nullptr, error)) << error;
            ASSERT_EQ(e.checkpoints.kept.size(), size_t(shown + 1));
            c.change(e, at);
            EXPECT_EQ(e.checkpoints.stale, at <= shown);
            EXPECT_EQ(e.checkpoints.kept.rbegin()->first, std::min(at, shown));
            EXPECT_EQ(e.checkpoints.kept.size(), size_t(std::min(at, shown) + 1));
            auto show = [&](int64_t step) {
                ASSERT_TRUE(effect_seek(e, step, nullptr, error)) << error;
                std::vector<unsigned char> rgba;
                ivec2 size;
                EXPECT_TRUE(readtarget(outputtarget, rgba, size));
                EXPECT_EQ(digest(rgba), fresh.pictures[step]) << "picture of step " << step;
                EXPECT_EQ(objects.store->count, fresh.counts[step]) << "particles of step " << step;
            };
            for (int64_t step : playedon)
                ASSERT_NO_FATAL_FAILURE(show(step));
            EXPECT_EQ(differences(fresh.state, readstate(objects)), "");
            ASSERT_NO_FATAL_FAILURE(show(shown + 2));
            effect_stop(e);
        }
}

// A state that is cut short, of another layout or inconsistent is refused, and the module's
// state stays as it was.
TEST_F(FastForward, TheModuleRefusesABadStateAndKeepsItsOwn) {
    effect_t e;
    ASSERT_NO_FATAL_FAILURE(starteffect(e, {}));
    std::string error;
    ASSERT_TRUE(effect_seek(e, 100, nullptr, error)) << error;
    std::string good(e.module.savestate(nullptr, 0), '\0');
    ASSERT_EQ(e.module.savestate(good.data(), good.size()), good.size());
    ASSERT_EQ(e.module.savestate(good.data(), good.size() - 1), good.size())
        << "a buffer too small is only measured";
    ASSERT_TRUE(effect_seek(e, 160, nullptr, error)) << error;
    moduleobjects_t objects;
    ASSERT_NO_FATAL_FAILURE(findobjects(e, objects));
    std::string later(e.module.savestate(nullptr, 0), '\0');
    e.module.savestate(later.data(), later.size());

    auto with = [&good](size_t at, char byte) {
        std::string bytes = good;
        bytes[at] = byte;
        return bytes;
    };
    const size_t countat = 16; // after the header: the particle count
    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 1)},
        {"one byte more", good + "x"},
        {"another magic", with(0, 'X')},
        {"another layout", with(4, 99)},
        {"a particle count its arrays do not have", with(countat, good[countat] + 1)},
        {"an array longer than the bytes", with(countat + 4, 0x7f)},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(e.module.loadstate(b.bytes.data(), b.bytes.size()), 0);
        std::string now(e.module.savestate(nullptr, 0), '\0');
        e.module.savestate(now.data(), now.size());
        EXPECT_EQ(now, later) << "the state changed";
    }
    EXPECT_EQ(e.module.loadstate(good.data(), good.size()), 1);
    std::string back(e.module.savestate(nullptr, 0), '\0');
    e.module.savestate(back.data(), back.size());
    EXPECT_EQ(back, good);
    effect_stop(e);
}

// An array's count is read against the elements the bytes left can hold, not the bytes: a
// state of 32 MiB whose first array claims as many positions as it has bytes left is refused
// before 256 MiB are allocated for them. Loaded by the module linked into this test, in a child
// whose address space is capped 128 MiB above what it holds.
TEST(ModuleState, AnArrayCountIsBoundByTheElementsLeft) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator aborts on an address-space limit";
#endif
    constexpr size_t statebytes = size_t(32) << 20, headroom = size_t(128) << 20;
    constexpr size_t headerbytes = 16, countbytes = 4; // magic, version, size; the particle count
    constexpr int outofmemory = 2;                     // the child's status: not 0 or 1
    std::string state(savestate(nullptr, 0), '\0');
    ASSERT_GE(state.size(), headerbytes);
    ASSERT_EQ(savestate(state.data(), state.size()), state.size());
    state.resize(statebytes, '\0');
    const uint64_t size = statebytes, positions = statebytes - headerbytes - countbytes - 8;
    memcpy(&state[8], &size, sizeof size);
    memset(&state[headerbytes], 0, countbytes);
    memcpy(&state[headerbytes + countbytes], &positions, sizeof positions);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit capped{};
        getrlimit(RLIMIT_AS, &capped);
        capped.rlim_cur = addressspace() + headroom;
        setrlimit(RLIMIT_AS, &capped);
        int taken = outofmemory;
        try {
            taken = loadstate(state.data(), state.size());
        } catch (const std::bad_alloc&) {
        }
        _exit(taken);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), outofmemory) << "it allocated for the count";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "refused";
}

// `rand` on fxhost's state draws what srand gives, and its state goes back and forth.
TEST(RandState, SeedsAsSrandAndGoesBack) {
    srand(7);
    std::vector<int> library;
    for (int i = 0; i < 50; ++i)
        library.push_back(rand());
    rand_seed(7);
    std::vector<int> ours;
    for (int i = 0; i < 20; ++i)
        ours.push_back(rand());
    std::string state = rand_save();
    for (int i = 20; i < 50; ++i)
        ours.push_back(rand());
    EXPECT_EQ(ours, library);
    EXPECT_TRUE(rand_load(state));
    for (int i = 20; i < 50; ++i)
        EXPECT_EQ(rand(), library[i]) << "draw " << i << " after the state went back";
}

// A state that setstate would take outside its buffer, or for another generator, is refused
// and the generator draws on as before; glibc's first word is type + 5 * rear, type 3 and a
// rear below 31 for its 128 bytes.
TEST(RandState, RefusesAStateOfAnotherGeneratorOrPosition) {
    rand_seed(7);
    const std::string good = rand_save();
    EXPECT_EQ(rand_check(good), "");
    auto withword = [&good](int32_t word) {
        std::string state = good;
        memcpy(state.data(), &word, sizeof word);
        return state;
    };
    EXPECT_EQ(rand_check(withword(3 + 5 * 30)), "") << "the last rear";
    const struct {
        const char* name;
        std::string state;
    } bad[] = {
        {"empty", ""},
        {"a byte short", good.substr(1)},
        {"a byte long", good + '\0'},
        {"the rear one past the last", withword(3 + 5 * 31)},
        {"the rear far past", withword(3 + 5 * 100000)},
        {"the largest word", withword(INT32_MAX)},
        {"type 4, of 256 bytes", withword(4)},
        {"type 0, the simplest", withword(0)},
        {"a negative word", withword(-2)},
        {"the smallest word", withword(INT32_MIN)},
    };
    const int next = rand();
    rand_load(good);
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_NE(rand_check(b.state), "");
        EXPECT_FALSE(rand_load(b.state));
    }
    EXPECT_EQ(rand(), next) << "the generator as it was";
}

} // namespace
