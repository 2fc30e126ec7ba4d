// libFuzzer target: the module's loadstate on arbitrary bytes, as a state file on disk brings
// them, with no GL. A state it refuses must leave the module's as it was; one it takes must
// hold together (every field array of the particle count, the current force-line list one of
// the two or none) and save back to as many bytes, which it takes again and saves unchanged.
#include "tests/fuzz/fuzz.h"

#include "module/module.h"
#include "particles/particles.h"

#include <cstdint>
#include <string>

namespace {

std::string saved() {
    std::string state(savestate(nullptr, 0), '\0');
    savestate(state.data(), state.size());
    return state;
}

void checkconsistent() {
    bool same = particles.count >= 0;
#define SAME_COUNT(name, type) same = same && particles.name.size() == size_t(particles.count);
    PARTICLE_FIELDS(SAME_COUNT)
#undef SAME_COUNT
    if (!same) fuzz_fail("a state taken whose arrays are not of its particle count");
    if (forcelines && forcelines != &forcelines1 && forcelines != &forcelines2)
        fuzz_fail("a state taken whose current force lines are neither list");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string before = saved();
    if (!loadstate(data, size)) {
        if (saved() != before) fuzz_fail("a state refused changed the module's");
        return 0;
    }
    checkconsistent();
    const std::string once = saved();
    if (once.size() != size) fuzz_fail("a state taken saves to another size");
    if (!loadstate(once.data(), once.size())) fuzz_fail("the state saved is refused");
    if (saved() != once) fuzz_fail("the state saved, taken again, saves otherwise");
    return 0;
}
