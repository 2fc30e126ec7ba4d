// Playback of recorded operations into real GL render targets.
#include "fxhost/runtime/runtime.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <iterator>
#include <map>
#include <set>

namespace {

constexpr GLenum defaultformat = GL_RGBA8;
// A copy from a target that holds nothing but a clear is played as a clear to the value the copy
// would write: a clear of a multisampled target fills its samples in one pass, a blit shades
// and stores each of them. The value is what a blit of one pixel writes, read back as floats;
// a clear to it stores the same bits in these formats (tests/test_playback.cpp checks every
// 8-bit colour step).
constexpr GLenum clearcopyformats[] = {GL_RGBA8, GL_RGB10_A2, GL_R11F_G11F_B10F};
// An R11F_G11F_B10F word: red in bits 0 to 10, green in 11 to 21, blue in 22 to 31.
constexpr uint32_t float11values = 2048;
constexpr uint32_t float10values = 1024;
constexpr int greenshift = 11;
constexpr int blueshift = 22;

// A named render target: a texture (multisampled when samples > 0) behind a framebuffer, and,
// for multisampled targets, a single-sampled copy that resolves it.
struct target_t {
    ivec2 size{0};
    int samples = 0;
    GLenum format = 0;
    GLuint fbo = 0;
    GLuint texture = 0;
    GLuint resolvefbo = 0;
    GLuint resolvetexture = 0;
    bool filled = false;  // holds nothing but one clear to `fill`
    glm::vec4 fill{0.0f}; // the clear colour as given
};

// One block of the recording: ops [begin, end), drawing into `target` or publishing a texture.
struct block_t {
    size_t begin = 0;
    size_t end = 0;
    std::string target;    // the target drawn, empty for a texsrc block
    std::string published; // the texture name published, empty for a target block
};

std::map<std::string, target_t> targets;
// A texture published by name. Entries outlive the frame, marked stale, so that publishing
// the same names again allocates nothing.
struct publication_t {
    GLuint texture = 0;
    bool thisframe = false;
};

std::map<std::string, publication_t> published; // textures published, by name
// the blocks of the recording being played and their order, refilled by every playback
std::vector<block_t> blocks;
std::vector<bool> scheduled;
std::vector<size_t> order;
std::set<std::string> reported; // names already reported missing
GLuint emptyvao = 0;            // bound while op_blit draws its triangle
glm::vec4 backdropcolour;       // colour of the backdrop block being played
std::string glfailure;          // the first storage or readback that GL refused, since the reset
target_t* bound = nullptr;      // the target whose framebuffer the ops draw into

// What a copy from a target filled with `fill` writes into a target of `format`.
struct copyvalue_t {
    glm::uvec4 fill; // the bits of the clear colour
    GLenum format;
    glm::vec4 value;
};
std::vector<copyvalue_t> copyvalues;

void report(const std::string& what, const std::string& name) {
    if (reported.insert(what + name).second)
        fprintf(stderr, "fxhost: %s \"%s\" does not exist\n", what.c_str(), name.c_str());
}

// Drops the errors GL holds, so that the next glGetError answers for what follows.
void clearglerrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

// Keeps the first failure of GL's to make storage or read pixels: "GL error 0x0505 (out of
// memory) making the 16384x8192 target "name" (4 samples)". True if there was one.
bool checkgl(const std::string& what) {
    GLenum code = glGetError();
    if (code == GL_NO_ERROR) return false;
    clearglerrors();
    char text[64];
    snprintf(text, sizeof text, "GL error 0x%04x%s ", code,
             code == GL_OUT_OF_MEMORY ? " (out of memory)" : "");
    if (glfailure.empty()) glfailure = text + what;
    return true;
}

GLuint maketexture(GLenum kind, ivec2 size, int samples, GLenum format) {
    clearglerrors();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(kind, texture);
    if (kind == GL_TEXTURE_2D_MULTISAMPLE) {
        glTexStorage2DMultisample(kind, samples, format, size.x, size.y, GL_TRUE);
    } else {
        glTexStorage2D(kind, 1, format, size.x, size.y);
        glTexParameteri(kind, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(kind, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(kind, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(kind, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(kind, 0);
    return texture;
}

GLuint makefbo(GLenum attachment, GLenum kind, GLuint texture) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, kind, texture, 0);
    glDrawBuffer(attachment);
    glReadBuffer(attachment);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return fbo;
}

void destroy(target_t& t) {
    GLuint fbos[2] = {t.fbo, t.resolvefbo};
    GLuint textures[2] = {t.texture, t.resolvetexture};
    glDeleteFramebuffers(2, fbos);
    glDeleteTextures(2, textures);
    t = target_t{};
}

// What this GL allows, read once: a process has one context.
struct gllimits_t {
    GLint texturesize = 0; // the largest side of a target: of a texture, framebuffer and viewport
    GLint samples = 0; // of multisampled colour textures
};

const gllimits_t& gllimits() {
    static const gllimits_t limits = [] {
        gllimits_t l;
        GLint maxsamples = 0, maxtexture = 0, framebuffer[2] = {0, 0}, viewport[2] = {0, 0};
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &l.texturesize);
        glGetIntegerv(GL_MAX_FRAMEBUFFER_WIDTH, &framebuffer[0]);
        glGetIntegerv(GL_MAX_FRAMEBUFFER_HEIGHT, &framebuffer[1]);
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
        l.texturesize = std::min({l.texturesize, framebuffer[0], framebuffer[1], viewport[0],
                                  viewport[1]});
        glGetIntegerv(GL_MAX_SAMPLES, &maxsamples);
        glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &maxtexture);
        l.samples = std::min(maxsamples, maxtexture);
        return l;
    }();
    return limits;
}

// Each side of a target between 1 and GL's texture limit, whatever size was recorded.
ivec2 clampsize(ivec2 size) {
    return glm::clamp(size, ivec2(1), ivec2(std::max(gllimits().texturesize, 1)));
}

// The target of that name, made or re-made when its size, sample count or format changed.
target_t& usetarget(const std::string& name, GLenum attachment, ivec2 size, int samples,
                    GLenum format) {
    target_t& t = targets[name];
    size = clampsize(size);
    samples = clampsamples(samples);
    if (t.fbo && t.size == size && t.samples == samples && t.format == format) return t;
    if (t.fbo) destroy(t);
    t.size = size;
    t.samples = samples;
    t.format = format;
    GLenum kind = samples > 0 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    t.texture = maketexture(kind, size, samples, format);
    t.fbo = makefbo(attachment, kind, t.texture);
    if (samples > 0) {
        t.resolvetexture = maketexture(GL_TEXTURE_2D, size, 0, format);
        t.resolvefbo = makefbo(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.resolvetexture);
    }
    checkgl("making the " + sizetext(size) + " target \"" + name + "\"" +
            (samples > 0 ? " (" + std::to_string(samples) + " samples)" : ""));
    return t;
}

void blit(GLuint from, ivec2 fromsize, GLuint to, ivec2 tosize) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    GLenum filter = fromsize == tosize ? GL_NEAREST : GL_LINEAR;
    glBlitFramebuffer(0, 0, fromsize.x, fromsize.y, 0, 0, tosize.x, tosize.y, GL_COLOR_BUFFER_BIT,
                      filter);
}

// A single-sampled framebuffer holding the target's current picture.
GLuint resolved(target_t& t) {
    if (t.samples == 0) return t.fbo;
    GLint drawing = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawing);
    blit(t.fbo, t.size, t.resolvefbo, t.size);
    glBindFramebuffer(GL_FRAMEBUFFER, drawing);
    return t.resolvefbo;
}

// Whether the copy of `from` into `to` can be played as a clear. The scissor applies to both,
// but a clear inside a scissor box is drawn, converting the colour as a shader does.
bool copiesasclear(const target_t& from, const target_t& to) {
    return from.filled && from.size == to.size &&
           std::find(std::begin(clearcopyformats), std::end(clearcopyformats), to.format) !=
               std::end(clearcopyformats) &&
           !glIsEnabled(GL_SCISSOR_TEST);
}

// The value a copy of the filled target `from` writes into a target of `format`: one of its
// pixels blitted into a target of that format and read back, once for each colour and format.
glm::vec4 copyvalue(const target_t& from, GLenum format) {
    glm::uvec4 bits = glm::floatBitsToUint(from.fill);
    for (const copyvalue_t& known : copyvalues)
        if (known.fill == bits && known.format == format) return known.value;
    GLint drawing = 0, pack = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawing);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
    GLuint texture = maketexture(GL_TEXTURE_2D, ivec2(1), 0, format);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from.fbo);
    glBlitFramebuffer(0, 0, 1, 1, 0, 0, 1, 1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glm::vec4 value(0.0f);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, &value.r);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    glBindFramebuffer(GL_FRAMEBUFFER, drawing);
    copyvalues.push_back(copyvalue_t{bits, format, value});
    return value;
}

// Fills `to` with `value` as a blit would: the colour mask does not apply, and the clear colour
// is left as it was.
void clearascopy(const target_t& to, glm::vec4 value) {
    GLboolean mask[4];
    glGetBooleani_v(GL_COLOR_WRITEMASK, 0, mask);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, to.fbo);
    glClearBufferfv(GL_COLOR, 0, &value.r);
    glColorMaski(0, mask[0], mask[1], mask[2], mask[3]);
}

// Copies `from` into `to`, scaling and resolving as needed. A multisampled destination takes
// only a copy of its own size, so a scaled copy goes through its resolve texture first.
void copytarget(target_t& from, target_t& to) {
    if (copiesasclear(from, to)) {
        clearascopy(to, copyvalue(from, to.format));
        return;
    }
    GLuint source = resolved(from);
    if (to.samples == 0 || from.size == to.size) {
        blit(source, from.size, to.fbo, to.size);
    } else {
        blit(source, from.size, to.resolvefbo, to.size);
        blit(to.resolvefbo, to.size, to.fbo, to.size);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, to.fbo);
}

// The GL texture for a name: a texture published this frame, else a target's picture.
GLuint findtexture(const std::string& name) {
    auto p = published.find(name);
    if (p != published.end() && p->second.thisframe) return p->second.texture;
    auto t = targets.find(name);
    if (t == targets.end()) return 0;
    resolved(t->second);
    return t->second.samples ? t->second.resolvetexture : t->second.texture;
}

// The backdrop block's fill. A target that holds this very clear already is left as it is.
void fillbackdrop() {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(backdropcolour.r, backdropcolour.g, backdropcolour.b, backdropcolour.a);
    if (bound && bound->filled &&
        glm::floatBitsToUint(bound->fill) == glm::floatBitsToUint(backdropcolour))
        return;
    glClear(GL_COLOR_BUFFER_BIT);
}

// After `op`, whether the bound target holds nothing but a clear: the backdrop fill of a whole
// single-sampled target makes it so, any other op that may draw ends it.
void trackfill(const op_t& op) {
    if (!bound) return;
    switch (op.kind) {
    case opkind_t::blitfb:
    case opkind_t::render:
    case opkind_t::blit:
        bound->filled = false;
        break;
    case opkind_t::func:
        bound->filled =
            op.func == fillbackdrop && bound->samples == 0 && !glIsEnabled(GL_SCISSOR_TEST);
        bound->fill = backdropcolour;
        break;
    default:
        break;
    }
}

void setutime(GLuint program) {
    GLint location = glGetUniformLocation(program, "u_time");
    if (location >= 0) glUniform1f(location, globals.getf("effutime"));
}

// Plays ops [begin, end) of one block.
void playblock(const std::vector<op_t>& ops, const block_t& b) {
    GLenum attachment = GL_COLOR_ATTACHMENT0;
    GLenum format = defaultformat;
    target_t* current = nullptr;
    int unit = 0;
    for (size_t i = b.begin; i < b.end; ++i) {
        const op_t& op = ops[i];
        switch (op.kind) {
        case opkind_t::attachment:
            attachment = op.enums[0];
            format = op.enums[2];
            break;
        case opkind_t::target2:
            current = &usetarget(op.name, attachment, op.size, op.samples, format);
            bound = current;
            glBindFramebuffer(GL_FRAMEBUFFER, current->fbo);
            glViewport(0, 0, current->size.x, current->size.y);
            break;
        case opkind_t::blitfb: {
            auto from = targets.find(op.name);
            if (from == targets.end()) {
                report("target", op.name);
            } else if (current && &from->second != current) {
                copytarget(from->second, *current);
            }
            break;
        }
        case opkind_t::shader:
            glUseProgram(op.shader->program);
            if (op.shader->program) setutime(op.shader->program);
            unit = 0;
            break;
        case opkind_t::render:
            glBindVertexArray(static_cast<GLuint>(op.render[2]));
            if (op.render[1] > 0)
                glDrawArrays(GL_POINTS, static_cast<GLint>(op.render[0]),
                             static_cast<GLsizei>(op.render[1]));
            break;
        case opkind_t::func:
            op.func();
            break;
        case opkind_t::tex: {
            GLuint texture = findtexture(op.name2);
            if (!texture) report("texture", op.name2);
            GLint program = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, texture);
            glActiveTexture(GL_TEXTURE0);
            if (program) glUniform1i(glGetUniformLocation(program, op.name.c_str()), unit);
            ++unit;
            break;
        }
        case opkind_t::blit: {
            GLint vao = 0;
            glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
            if (!emptyvao) glGenVertexArrays(1, &emptyvao);
            glBindVertexArray(emptyvao);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glBindVertexArray(vao);
            break;
        }
        case opkind_t::texsrc:
            if (op.texture->name) published[op.texture->name] = publication_t{op.texture->id, true};
            break;
        case opkind_t::ret:
            break;
        }
        trackfill(op);
    }
}

// Whether op i opens a block: op_texsrc, or op_target2 with the op_attachment before it.
bool opensblock(const std::vector<op_t>& ops, size_t i) {
    switch (ops[i].kind) {
    case opkind_t::texsrc:
        return true;
    case opkind_t::attachment:
        return i + 1 < ops.size() && ops[i + 1].kind == opkind_t::target2;
    case opkind_t::target2:
        return i == 0 || ops[i - 1].kind != opkind_t::attachment;
    default:
        return false;
    }
}

// Splits the recording into `blocks`. Ops outside any block form blocks of their own.
void split(const std::vector<op_t>& ops) {
    blocks.clear();
    bool open = false;
    for (size_t i = 0; i < ops.size(); ++i) {
        const op_t& op = ops[i];
        if (!open || opensblock(ops, i)) {
            blocks.push_back(block_t{i, i, "", ""});
            open = true;
        }
        block_t& b = blocks.back();
        b.end = i + 1;
        if (op.kind == opkind_t::target2) b.target = op.name;
        if (op.kind == opkind_t::texsrc && op.texture->name) b.published = op.texture->name;
        if (op.kind == opkind_t::ret) open = false;
    }
}

// Whether block `a` needs block `b` to have run: `a` copies or samples what `b` makes.
bool needs(const std::vector<op_t>& ops, const block_t& a, const block_t& b) {
    for (size_t i = a.begin; i < a.end; ++i) {
        const op_t& op = ops[i];
        const std::string* wanted = op.kind == opkind_t::blitfb ? &op.name
                                    : op.kind == opkind_t::tex  ? &op.name2
                                                                : nullptr;
        if (!wanted || *wanted == a.target) continue;
        if ((!b.target.empty() && *wanted == b.target) ||
            (!b.published.empty() && *wanted == b.published))
            return true;
    }
    return false;
}

// Fills `order`: recorded order, except that a block waits for the blocks it needs; a cycle
// falls back to recorded order.
void schedule(const std::vector<op_t>& ops) {
    size_t n = blocks.size();
    scheduled.assign(n, false);
    order.clear();
    while (order.size() < n) {
        size_t pick = n;
        for (size_t a = 0; a < n && pick == n; ++a) {
            if (scheduled[a]) continue;
            bool ready = true;
            for (size_t b = 0; b < n && ready; ++b)
                if (b != a && !scheduled[b] && needs(ops, blocks[a], blocks[b])) ready = false;
            if (ready) pick = a;
        }
        if (pick == n)
            pick = std::find(scheduled.begin(), scheduled.end(), false) - scheduled.begin();
        scheduled[pick] = true;
        order.push_back(pick);
    }
}

// What glReadPixels makes of each value of an R11F_G11F_B10F channel, as an RGBA8 pixel holding
// only that channel's byte (the red table holds the alpha byte too). The bytes of a pixel
// depend each on its own channel only, so these tables give glReadPixels' result for any
// pixel; it makes them from a picture of every value, once.
struct floatbytes_t {
    uint32_t r[float11values];
    uint32_t g[float11values];
    uint32_t b[float10values];
};

const floatbytes_t& floatbytes() {
    static const floatbytes_t table = [] {
        GLint pack = 0, unpack = 0;
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        // pixel i holds value i in red and green, i modulo 1024 in blue
        std::vector<uint32_t> words(float11values);
        for (uint32_t i = 0; i < float11values; ++i)
            words[i] = i | i << greenshift | (i % float10values) << blueshift;
        ivec2 size(float11values, 1);
        GLuint texture = maketexture(GL_TEXTURE_2D, size, 0, GL_R11F_G11F_B10F);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, GL_RGB,
                        GL_UNSIGNED_INT_10F_11F_11F_REV, words.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture,
                               0);
        std::vector<unsigned char> rgba(float11values * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
        floatbytes_t t;
        for (uint32_t i = 0; i < float11values; ++i) {
            const unsigned char* p = &rgba[i * 4];
            t.r[i] = p[0] | uint32_t(p[3]) << 24;
            t.g[i] = uint32_t(p[1]) << 8;
            if (i < float10values) t.b[i] = uint32_t(p[2]) << 16;
        }
        return t;
    }();
    return table;
}

// glReadPixels into RGBA8 of the R11F_G11F_B10F picture of `fbo`, to `pixels` as readtarget_into
// takes them. glReadPixels turns such a picture into bytes slowly, on the calling thread; this
// reads the packed words as they are, a copy, then turns them into bytes in place.
void readfloatbytes(GLuint fbo, ivec2 size, void* pixels) {
    const floatbytes_t& table = floatbytes();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(0, 0, size.x, size.y, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, pixels);
    GLint pbo = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pbo);
    size_t count = static_cast<size_t>(size.x) * size.y;
    void* mapped = pbo ? glMapBufferRange(GL_PIXEL_PACK_BUFFER, reinterpret_cast<GLintptr>(pixels),
                                          count * 4, GL_MAP_READ_BIT | GL_MAP_WRITE_BIT)
                       : pixels;
    if (!mapped) return; // GL's error says why
    uint32_t* words = static_cast<uint32_t*>(mapped);
    for (size_t i = 0; i < count; ++i) {
        uint32_t w = words[i];
        words[i] = table.r[w % float11values] | table.g[(w >> greenshift) % float11values] |
                   table.b[w >> blueshift];
    }
    if (pbo) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
}

} // namespace

int clampsamples(int samples) {
    return samples <= 0 ? 0 : std::min(samples, int(gllimits().samples));
}

int maxtexturesize() {
    return gllimits().texturesize;
}

void playback(ordersolver_t& rec) {
    bound = nullptr;
    split(rec.ops);
    schedule(rec.ops);
    for (size_t b : order)
        playblock(rec.ops, blocks[b]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    bound = nullptr;
    rec.ops.clear();
    for (auto& p : published)
        p.second.thisframe = false;
}

bool readtarget(const char* name, std::vector<unsigned char>& rgba, ivec2& size) {
    auto t = targets.find(name);
    if (t == targets.end()) return false;
    size = t->second.size;
    rgba.resize(static_cast<size_t>(size.x) * size.y * 4);
    return readtarget_into(name, size, rgba.data());
}

bool readtarget_into(const char* name, ivec2& size, void* pixels) {
    auto t = targets.find(name);
    if (t == targets.end()) return false;
    size = t->second.size;
    clearglerrors();
    GLuint fbo = resolved(t->second);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (t->second.format == GL_R11F_G11F_B10F) {
        readfloatbytes(fbo, size, pixels);
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return !checkgl("reading the " + sizetext(size) + " target \"" + name + "\"");
}

const std::string& playback_failure() {
    return glfailure;
}

void playback_reset() {
    glfailure.clear();
    for (auto& t : targets)
        destroy(t.second);
    targets.clear();
    bound = nullptr;
    copyvalues.clear();
    published.clear();
    reported.clear();
}

void record_backdrop(ordersolver_t& rec, ivec2 size, glm::vec4 colour) {
    backdropcolour = colour;
    rec.op_attachment(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, defaultformat);
    rec.op_target2(backdropname, size, 0);
    rec.op_func(fillbackdrop);
    rec.op_return();
}
void showtarget(const char* name, ivec2 window) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, window.x, window.y);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    auto t = targets.find(name);
    if (t == targets.end() || window.x <= 0 || window.y <= 0) return;
    // the largest rectangle of the target's aspect that fits, centred
    ivec2 size = t->second.size;
    double scale = std::min(double(window.x) / size.x, double(window.y) / size.y);
    ivec2 fit(static_cast<int>(size.x * scale), static_cast<int>(size.y * scale));
    ivec2 at = (window - fit) / 2;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved(t->second));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, size.x, size.y, at.x, at.y, at.x + fit.x, at.y + fit.y,
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
