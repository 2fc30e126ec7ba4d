/*
 * Checks the keyed value store: whichever type a value was set as, it can be read as an int, a
 * float or a vec2, and a missing key reads as zero. Each row gets a new store, so the key "k"
 * holds nothing from the row before.
 */
#include "fxhost/fxhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Storage, MissingKeyReadsZero) {
    storage_t s;
    EXPECT_EQ(s.get("nope"), 0);
    EXPECT_EQ(s.getf("nope"), 0.0f);
    EXPECT_EQ(s.getvec2("nope"), vec2(0.0f));
}

TEST(Storage, ValuesReadBackEveryWay) {
    struct row {
        const char* what;
        void (*set)(storage_t&);
        int i;
        float f;
        vec2 v;
    };
    // A scalar fills both vec2 components, and a vec2 read as a scalar gives its x. Ints truncate
    // toward zero, so -2.75 reads as -2; NaN reads as 0 and 1e20 as the largest int, where a plain
    // cast would be undefined.
    const row rows[] = {
        {"int", [](storage_t& s) { s.set("k", 7); }, 7, 7.0f, vec2(7.0f)},
        {"negative int", [](storage_t& s) { s.set("k", -1); }, -1, -1.0f, vec2(-1.0f)},
        {"float", [](storage_t& s) { s.set("k", 2.75f); }, 2, 2.75f, vec2(2.75f)},
        {"negative float", [](storage_t& s) { s.set("k", -2.75f); }, -2, -2.75f, vec2(-2.75f)},
        {"vec2", [](storage_t& s) { s.set("k", vec2(1280.5f, 720.0f)); }, 1280, 1280.5f,
         vec2(1280.5f, 720.0f)},
        {"NaN", [](storage_t& s) { s.set("k", NAN); }, 0, NAN, vec2(NAN)},
        {"huge", [](storage_t& s) { s.set("k", 1e20f); }, std::numeric_limits<int>::max(), 1e20f,
         vec2(1e20f)},
        {"overwrite",
         [](storage_t& s) {
             s.set("k", 1.5f);
             s.set("k", 3);
         },
         3, 3.0f, vec2(3.0f)},
    };
    for (const row& r : rows) {
        storage_t s;
        r.set(s);
        EXPECT_EQ(s.get("k"), r.i) << r.what;
        // NaN compares unequal to itself, so equality cannot check this row.
        if (std::isnan(r.f)) {
            EXPECT_TRUE(std::isnan(s.getf("k"))) << r.what;
        } else {
            EXPECT_EQ(s.getf("k"), r.f) << r.what;
            EXPECT_EQ(s.getvec2("k"), r.v) << r.what;
        }
    }
}
