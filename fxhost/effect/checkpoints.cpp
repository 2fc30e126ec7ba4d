// Checkpoints: the effect's whole state kept as it runs, and `rand`'s state that goes with it.
#include "fxhost/effect/effect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// `rand`'s state: the C library's generator of srand and rand, on a buffer of ours. Its 128
// bytes make the same generator as the library's own state, so rand_seed(n) draws what srand(n)
// would. `parked` is a state switched to while `randstate` is overwritten: setstate writes the
// position of the state it leaves into that state's first word.
alignas(int32_t) char randstate[rand_statebytes];
alignas(int32_t) char parked[rand_statebytes]; // all zero: the library's simplest generator

// What setstate takes of such a state: its first word, type + types * rear. The type is 3 for
// 128 bytes, an additive generator over the 31 words after the first, its front three words
// past its rear (which the library derives from the rear); the rear is its position among
// them. A word of another type, or a rear outside the 31 words, has `rand` read and write
// outside the buffer.
constexpr int32_t randtypes = 5;
constexpr int32_t randtype = 3;
constexpr int32_t randwords = 31;

int64_t spacingof(const checkpoints_t& c, double rate) {
    return std::max<int64_t>(1, std::llround(c.every * rate));
}

// Drops every other checkpoint (those off the doubled spacing) until they fit the budget; the
// one before step 0 always stays.
void thin(checkpoints_t& c) {
    while (c.bytes > c.budget && c.kept.size() > 1) {
        c.spacing *= 2;
        for (auto it = c.kept.begin(); it != c.kept.end();) {
            if (it->first % c.spacing == 0) {
                ++it;
                continue;
            }
            c.bytes -= checkpoint_bytes(it->second);
            it = c.kept.erase(it);
        }
    }
}

} // namespace

void rand_seed(unsigned seed) {
    initstate(seed, randstate, rand_statebytes);
}

std::string rand_save() {
    setstate(randstate); // writes the generator's position into the buffer, and stays on it
    return std::string(randstate, rand_statebytes);
}

std::string rand_check(const std::string& state) {
    if (state.size() != rand_statebytes)
        return "rand's state is " + std::to_string(state.size()) + " bytes, not " +
               std::to_string(rand_statebytes);
    int32_t word = 0;
    memcpy(&word, state.data(), sizeof word);
    if (word % randtypes != randtype) // a negative word's remainder is not positive
        return "rand's state is not of the generator srand makes";
    if (word / randtypes >= randwords) return "rand's state has its position outside it";
    return "";
}

bool rand_load(const std::string& state) {
    if (!rand_check(state).empty()) return false;
    setstate(parked);
    memcpy(randstate, state.data(), rand_statebytes);
    setstate(randstate);
    return true;
}

bool checkpoint_take(effect_t& e, checkpoint_t& k) {
    checkpoints_t& c = e.checkpoints;
    if (c.every <= 0 || !e.module.savestate || c.stale) return false;
    if (c.spacing <= 0) c.spacing = spacingof(c, e.rate);
    if (e.steps % c.spacing != 0 || c.kept.count(e.steps)) return false;
    k = checkpoint_t{e.steps, g_frame, rand_save(), {}};
    k.module.resize(e.module.savestate(nullptr, 0));
    k.module.resize(e.module.savestate(k.module.data(), k.module.size()));
    return true;
}

void checkpoints_add(checkpoints_t& c, checkpoint_t k) {
    c.bytes += checkpoint_bytes(k);
    int64_t step = k.step;
    c.kept.emplace(step, std::move(k));
    thin(c);
}

size_t checkpoint_bytes(const checkpoint_t& c) {
    return c.module.size() + c.rand.size();
}

const checkpoint_t* checkpoint_at(const checkpoints_t& c, int64_t step) {
    auto after = c.kept.upper_bound(step);
    return after == c.kept.begin() ? nullptr : &std::prev(after)->second;
}

bool checkpoint_restore(effect_t& e, const checkpoint_t& k) {
    // rand's state first: the module's is put back only when both will be
    if (!rand_check(k.rand).empty() || !e.module.loadstate ||
        !e.module.loadstate(k.module.data(), k.module.size())) {
        checkpoints_clear(e.checkpoints);
        return false;
    }
    rand_load(k.rand);
    g_frame = k.frame;
    e.steps = k.step;
    e.checkpoints.stale = false;
    return true;
}

void checkpoints_clear(checkpoints_t& c) {
    c.kept.clear();
    c.bytes = 0;
    c.spacing = 0;
}

void checkpoints_dropafter(checkpoints_t& c, int64_t step) {
    for (auto it = c.kept.upper_bound(step); it != c.kept.end();) {
        c.bytes -= checkpoint_bytes(it->second);
        it = c.kept.erase(it);
    }
}
