// The parameter store and the frame globals.
#include "fxhost/runtime/runtime.h"

#include <cmath>
#include <limits>

// Keeps parameters by name, each as an int, a float and a vec2 at once, so a value set as one type
// can be read as another. The setters fill all three forms; the getters share one lookup, which
// gives zeros for an unset key and notes the keys asked of `globals`.
storage_t globals;
int64_t g_frame;
namespace config {
bool debug;
}

namespace {

const storage_t::value_t zero{0, 0.0f, vec2(0.0f)};

// Float to int by truncation; NaN reads as 0 and out-of-range values saturate.
int toint(float f) {
    if (std::isnan(f)) return 0;
    // As a float this bound is 2147483648, the first value past int's range, where the cast would
    // be undefined.
    if (f >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (f <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(f);
}

std::set<std::string, std::less<>> readkeys; // of `globals`

const storage_t::value_t& find(const storage_t& s, const char* key) {
    // Keys that were never set are noted too.
    if (&s == &globals && readkeys.find(key) == readkeys.end()) readkeys.emplace(key);
    auto it = s.values.find(key);
    return it == s.values.end() ? zero : it->second;
}

} // namespace

const std::set<std::string, std::less<>>& storage_reads() {
    return readkeys;
}

int storage_t::get(const char* key) const {
    return find(*this, key).i;
}
float storage_t::getf(const char* key) const {
    return find(*this, key).f;
}
vec2 storage_t::getvec2(const char* key) const {
    return find(*this, key).v;
}

void storage_t::set(const char* key, int value) {
    values[key] = value_t{value, static_cast<float>(value), vec2(static_cast<float>(value))};
}

void storage_t::set(const char* key, float value) {
    values[key] = value_t{toint(value), value, vec2(value)};
}

void storage_t::set(const char* key, vec2 value) {
    values[key] = value_t{toint(value.x), value.x, value};
}
