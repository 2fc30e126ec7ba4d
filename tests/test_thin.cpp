// A recorded stroke thinned: a key a step in, few keys out, whose curve stays within the
// tolerance of what was played at every step, at times the stroke keyed.
#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double rate = 60.0;

// A key a step from step `from` to step `to`, of the value `f` gives at each time, each a step
// key as recording writes them.
std::vector<keyframe_t> stroke(int64_t from, int64_t to, const std::function<float(double)>& f) {
    std::vector<keyframe_t> keys;
    for (int64_t s = from; s <= to; ++s)
        keys.push_back(keyframe_t{step_time(s, rate), f(step_time(s, rate)), interp_t::step});
    return keys;
}

// The largest difference, as the effect reads them, between what `a` and `b` give at the steps
// from `from` to `to`.
double apart(const std::vector<keyframe_t>& a, const std::vector<keyframe_t>& b, int64_t from,
             int64_t to, bool whole) {
    track_t ta{"k", a, false}, tb{"k", b, false};
    double most = 0;
    for (int64_t s = from; s <= to; ++s) {
        float va = 0, vb = 0;
        EXPECT_TRUE(track_value(ta, step_time(s, rate), 1.0 / rate, va));
        EXPECT_TRUE(track_value(tb, step_time(s, rate), 1.0 / rate, vb));
        double da = va, db = vb;
        if (whole) da = std::trunc(da), db = std::trunc(db);
        most = std::max(most, std::fabs(da - db));
    }
    return most;
}

std::string interpsof(const std::vector<keyframe_t>& keys) {
    const char* const names[] = {"step", "linear", "smooth", "ramp", "once"};
    std::string s;
    for (const keyframe_t& k : keys)
        s += std::string(s.empty() ? "" : " ") + names[static_cast<int>(k.interp)];
    return s;
}

float smoothstep(double t) {
    return static_cast<float>(t * t * (3 - 2 * t));
}

} // namespace

// Each stroke a key a step, 1.5 s long from step 193 (3.2166... s, as in a take); thinned to a
// key for each stretch a curve gives, each how it moves on; the curve within the tolerance of the
// stroke at every step past its end too, and every key at a time the stroke keyed, which its text
// reads back exactly.
TEST(Thin, AStrokeBecomesTheFewestKeysThatStayNearWhatWasPlayed) {
    const int64_t from = 193, to = 193 + 90;
    const double t0 = step_time(from, rate), t1 = step_time(to, rate);
    auto along = [=](double t) { return (t - t0) / (t1 - t0); };
    const struct {
        const char* what;
        std::vector<keyframe_t> keys;
        thinning_t how;
        const char* interps; // of the keys kept, in order
    } rows[] = {
        {"a ramp: two keys",
         stroke(from, to, [&](double t) { return float(200 - 150 * along(t)); }),
         {rate, 0.01f, false},
         "linear step"},
        {"a ramp of whole values, read as ints, within 2",
         stroke(from, to, [&](double t) { return std::round(float(200 - 150 * along(t))); }),
         {rate, 2, true},
         "linear step"},
        {"a held value: one key",
         stroke(from, to, [](double) { return 120.0f; }),
         {rate, 0, false},
         "step"},
        {"held, then a jump, then held: two steps",
         stroke(from, to, [&](double t) { return along(t) < 0.4 ? 10.0f : 50.0f; }),
         {rate, 0.5f, false},
         "step step"},
        {"eased in and out: two keys, smooth",
         stroke(from, to, [&](double t) { return 100 * smoothstep(along(t)); }),
         {rate, 0.01f, false},
         "smooth step"},
        {"up then down: three keys",
         stroke(from, to, [&](double t) { return float(100 - 200 * std::fabs(along(t) - 0.5)); }),
         {rate, 0.01f, false},
         "linear linear step"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<keyframe_t> kept = track_thin(row.keys, row.how);
        EXPECT_EQ(interpsof(kept), row.interps);
        EXPECT_LE(apart(row.keys, kept, from - 10, to + 10, row.how.whole), row.how.tolerance);
        for (const keyframe_t& k : kept) {
            int64_t step = step_at(k.time + 0.5 / rate, rate);
            EXPECT_EQ(k.time, step_time(step, rate)) << "a step's time";
            timeline_t back;
            std::string error;
            std::string line = track_timetext(k.time) + " k 0\n";
            ASSERT_TRUE(timeline_parse(line, "t.txt", back, error)) << error;
            EXPECT_EQ(back.tracks[0].keys[0].time, k.time) << line;
        }
        EXPECT_EQ(kept.front().time, row.keys.front().time);
    }
}

// A curve that no few segments give exactly: thinned within the tolerance, to far fewer keys.
TEST(Thin, ACurveStaysWithinTheTolerance) {
    auto wave = [](double t) { return static_cast<float>(100 * std::sin(2 * M_PI * t / 1.5)); };
    std::vector<keyframe_t> keys = stroke(0, 180, wave);
    for (float tolerance : {2.0f, 5.0f, 10.0f}) {
        SCOPED_TRACE(tolerance);
        std::vector<keyframe_t> kept = track_thin(keys, thinning_t{rate, tolerance, false});
        EXPECT_LE(apart(keys, kept, 0, 180, false), tolerance);
        EXPECT_LT(kept.size(), keys.size() / 4);
    }
}

// Keys that are not a frame apart (the slider held still a while) were played as held: a curve
// that leaves the held value before the next key strays, and is not taken.
TEST(Thin, AValueHeldBetweenKeysIsKeptHeld) {
    std::vector<keyframe_t> keys{{1, 0, interp_t::step},
                                 {3, 100, interp_t::step},
                                 {step_time(181, rate), 102, interp_t::step},
                                 {step_time(182, rate), 104, interp_t::step}};
    std::vector<keyframe_t> kept = track_thin(keys, thinning_t{rate, 1, false});
    EXPECT_LE(apart(keys, kept, 50, 200, false), 1.0);
    EXPECT_EQ(kept.front().interp, interp_t::step);
}

// Fewer than three keys stay as they are; the last keeps how it moves on to the track's next
// key, past the stroke.
TEST(Thin, TheEndsStayAsTheyWere) {
    std::vector<keyframe_t> two{{1, 5, interp_t::linear}, {2, 5, interp_t::step}};
    EXPECT_EQ(interpsof(track_thin(two, thinning_t{rate, 1, false})), "linear step");
    std::vector<keyframe_t> keys = stroke(60, 120, [](double) { return 7.0f; });
    keys.back().interp = interp_t::smooth;
    std::vector<keyframe_t> kept = track_thin(keys, thinning_t{rate, 0, false});
    EXPECT_EQ(interpsof(kept), "step smooth");
    EXPECT_EQ(kept.back().time, keys.back().time);
}
