// The module's whole state as a step depends on it, copied out to a host's buffer and back,
// so that the host can go back to an earlier step without running every step before it.
//
// Layout: a header (magic, layout version, total size), then in this order the particle
// count and every field array, both force-line lists, which of them is current, the event
// slots, the field extents, the vertices and the line indices; each array as a 64-bit count
// and its elements' bytes.
#include "module/module.h"
#include "particles/particles.h"
#include "render/render.h"

#include <cstring>
#include <type_traits>

namespace {

constexpr uint32_t statemagic = 0x54535846; // "FXST"
// must change whenever anything saved below changes its size or meaning
constexpr uint32_t stateversion = 1;

struct header_t {
    uint32_t magic;
    uint32_t version;
    uint64_t size; // every byte, the header's own included
};

// Writes into `out` (when it is not null) and counts the bytes either way.
struct writer_t {
    unsigned char* out;
    size_t at = 0;
    void bytes(const void* p, size_t n) {
        if (out && n) memcpy(out + at, p, n);
        at += n;
    }
    template <class T> void value(const T& v) { bytes(&v, sizeof v); }
    template <class T> void array(const std::vector<T>& v) {
        value(uint64_t{v.size()});
        bytes(v.data(), v.size() * sizeof(T));
    }
    void array(const std::vector<bool>& v) {
        value(uint64_t{v.size()});
        for (bool b : v)
            value(static_cast<unsigned char>(b));
    }
};

// Reads from `in`, checking every length against what is left.
struct reader_t {
    const unsigned char* in;
    size_t size;
    size_t at = 0;
    bool good = true;
    void bytes(void* p, size_t n) {
        good = good && n <= size - at;
        if (!good) return;
        if (n) memcpy(p, in + at, n);
        at += n;
    }
    template <class T> void value(T& v) { bytes(&v, sizeof v); }
    uint64_t count(size_t elementsize) {
        uint64_t n = 0;
        value(n);
        good = good && n <= (size - at) / elementsize;
        return good ? n : 0;
    }
    template <class T> void array(std::vector<T>& v) {
        v.resize(count(sizeof(T)));
        bytes(v.data(), v.size() * sizeof(T));
    }
    void array(std::vector<bool>& v) {
        v.resize(count(1));
        for (size_t i = 0; i < v.size(); ++i) {
            unsigned char b = 0;
            bytes(&b, 1);
            v[i] = b != 0;
        }
    }
};

// The objects a step reads: the module's own, or a copy being read.
struct state_t {
    particles_t& store;
    std::vector<forceline_t>& lines1;
    std::vector<forceline_t>& lines2;
    uint32_t& current; // which list `forcelines` points at: 0 none, 1 or 2
    eventslot_t (&slots)[eventslotcount];
    vec2& field;
    std::vector<packetvert_t>& vertices;
    std::vector<uint32_t>& lineindices;
};

static_assert(std::is_trivially_copyable_v<forceline_t> &&
                  std::is_trivially_copyable_v<eventslot_t> &&
                  std::is_trivially_copyable_v<packetvert_t>,
              "saved as bytes");

// Every object of `s`, in the layout's order, through `io`.
template <class io_t> void visit(io_t& io, const state_t& s) {
    io.value(s.store.count);
#define VISIT_FIELD(name, type) io.array(s.store.name);
    PARTICLE_FIELDS(VISIT_FIELD)
#undef VISIT_FIELD
    io.array(s.lines1);
    io.array(s.lines2);
    io.value(s.current);
    io.bytes(s.slots, sizeof s.slots);
    io.value(s.field);
    io.array(s.vertices);
    io.array(s.lineindices);
}

// Whether a state read makes sense: every field array holds `count` slots and the current
// list is one of the two, or none.
bool consistent(const state_t& s) {
    bool same = s.store.count >= 0 && s.current <= 2;
#define SAME_COUNT(name, type) same = same && s.store.name.size() == size_t(s.store.count);
    PARTICLE_FIELDS(SAME_COUNT)
#undef SAME_COUNT
    return same;
}

} // namespace

extern "C" {

size_t savestate(void* buffer, size_t size) {
    uint32_t current = forcelines == &forcelines1 ? 1 : forcelines == &forcelines2 ? 2 : 0;
    state_t module{particles, forcelines1,      forcelines2, current, eventslots,
                   ms,        quadtris,         forcelines_render};
    writer_t count{nullptr};
    count.value(header_t{});
    visit(count, module);
    if (!buffer || size < count.at) return count.at;
    writer_t out{static_cast<unsigned char*>(buffer)};
    out.value(header_t{statemagic, stateversion, count.at});
    visit(out, module);
    return out.at;
}

int loadstate(const void* buffer, size_t size) {
    header_t header{};
    if (!buffer || size < sizeof header) return 0;
    memcpy(&header, buffer, sizeof header);
    if (header.magic != statemagic || header.version != stateversion || header.size != size)
        return 0;
    // read into a copy: a buffer cut short or inconsistent changes nothing
    particles_t store;
    std::vector<forceline_t> lines1, lines2;
    uint32_t current = 0;
    eventslot_t slots[eventslotcount] = {};
    vec2 field(0.0f);
    std::vector<packetvert_t> vertices;
    std::vector<uint32_t> lineindices;
    state_t copy{store, lines1, lines2, current, slots, field, vertices, lineindices};
    reader_t in{static_cast<const unsigned char*>(buffer), size, sizeof header};
    visit(in, copy);
    if (!in.good || in.at != size || !consistent(copy)) return 0;
    particles = std::move(store);
    forcelines1 = std::move(lines1);
    forcelines2 = std::move(lines2);
    forcelines = current == 1 ? &forcelines1 : current == 2 ? &forcelines2 : nullptr;
    memcpy(eventslots, slots, sizeof slots);
    ms = field;
    quadtris = std::move(vertices);
    forcelines_render = std::move(lineindices);
    return 1;
}
}
