// A module whose `first` builds a program with a fragment stage that does not compile, through
// the host's shader_t, as the effect builds its own.
#include "host/host.h"

namespace {

shader_t broken;

constexpr const char* brokenfragment = R"(
layout(location = 0) out vec4 fragColor;
void main() { fragColor = undeclared; }
)";

} // namespace

extern "C" {
void first(void*) {
    broken.createshaders(nullptr, nullptr, brokenfragment);
}
void run(void*) {}
void last(void*) {}
}
