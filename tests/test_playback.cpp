/*
 * Draws small pictures through the global recorder `gr` and compares the pixels that come back
 * with values worked out by hand or read by GL itself. A test records blocks of ops, each ended by
 * op_return, and nothing is drawn until playback(gr) runs them; the pictures are then read by
 * target name. Functions recorded with op_func take no arguments, so they share file variables
 * with the tests: `fillcolour` goes in, `probes` and `wordbytes` come out. These must be set or
 * cleared before the playback that uses them. The last test only prints its ops and plays nothing.
 */
#include "tests/tests.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <sys/resource.h>

namespace {

constexpr const char* solidfragment = R"(
layout(location = 0) out vec4 c;
void main() { c = vec4(1.0, 0.5, 0.0, 1.0); }
)";

// Read when fill() runs, not when the block is recorded, so one playback fills all its recordfill
// targets with the last colour set before it.
glm::vec4 fillcolour;

void fill() {
    glClearColor(fillcolour.r, fillcolour.g, fillcolour.b, fillcolour.a);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Leaves the block open: the caller adds what draws into the target and then op_return.
void opentarget(const char* name, ivec2 size, int samples) {
    gr.op_attachment(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GL_RGBA8);
    gr.op_target2(name, size, samples);
}

// A block that fills the target with `fillcolour` at playback.
void recordfill(const char* name, ivec2 size, int samples) {
    opentarget(name, size, samples);
    gr.op_func(fill);
    gr.op_return();
}

// A block that copies `from` into `name`.
void recordcopy(const char* name, const char* from, ivec2 size) {
    opentarget(name, size, 0);
    gr.op_blitfb(from);
    gr.op_return();
}

// Every value of a bound target, as floats, in the order the probes ran.
std::vector<std::vector<float>> probes;

// Runs inside a block, on the target bound there, and takes the size from the viewport. A 2x2
// target gives 2 * 2 * 4 = 16 floats.
void probe() {
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    std::vector<float> values(static_cast<size_t>(viewport[2]) * viewport[3] * 4);
    glReadPixels(0, 0, viewport[2], viewport[3], GL_RGBA, GL_FLOAT, values.data());
    probes.push_back(values);
}

// A block that copies `from` into `name`, of `format` and `samples`, and one that probes a
// single-sampled copy of that.
void recordprobedcopy(const std::string& name, const char* from, GLenum format, int samples,
                      ivec2 size) {
    // The probe reads a second, single-sampled target because glReadPixels cannot read a
    // multisampled framebuffer. That target has the same format, so the values are not converted
    // to another one on the way.
    gr.op_attachment(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, format);
    gr.op_target2(name.c_str(), size, samples);
    gr.op_blitfb(from);
    gr.op_return();
    gr.op_attachment(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, format);
    gr.op_target2((name + ".probe").c_str(), size, 0);
    gr.op_blitfb(name.c_str());
    gr.op_func(probe);
    gr.op_return();
}

// 256 * 256 = 65536 words: the first 2048 count through the channel values, the other 63488 are
// random.
constexpr int wordside = 256;
// An R11F_G11F_B10F word: red in bits 0 to 10, green in 11 to 21, blue in 22 to 31.
constexpr uint32_t float11values = 2048;
constexpr uint32_t float10values = 1024;
constexpr int greenshift = 11;
constexpr int blueshift = 22;
std::vector<unsigned char> wordbytes; // what glReadPixels made of the words as RGBA8

// Fills the bound R11F_G11F_B10F target with packed words, every value of each channel and then
// random ones, and keeps what glReadPixels makes of them.
void fillwords() {
    // An op_func function is not told its target, so the texture is looked up from the bound
    // framebuffer.
    GLint texture = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &texture);
    std::vector<uint32_t> words(wordside * wordside);
    // The fixed seed gives the same words in each run.
    std::mt19937 random(1);
    // Red and green take all of i, which fits their 11 bits as i < 2048; blue has 10 bits, so it
    // goes through its 1024 values twice. For i = 1025 the word holds red 1025, green 1025 and
    // blue 1.
    for (uint32_t i = 0; i < words.size(); ++i)
        words[i] = i < float11values ? i | i << greenshift | (i % float10values) << blueshift
                                     : static_cast<uint32_t>(random());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    // The REV type takes red from the lowest bits, which is the layout the words were packed in.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, wordside, wordside, GL_RGB,
                    GL_UNSIGNED_INT_10F_11F_11F_REV, words.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    wordbytes.resize(words.size() * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, wordside, wordside, GL_RGBA, GL_UNSIGNED_BYTE, wordbytes.data());
}

// Uses EXPECT, as ASSERT cannot return from a function that gives a value. With no bytes read it
// gives -1 in each channel instead of indexing an empty vector.
glm::ivec4 readpixel(const char* name, int x, int y) {
    std::vector<unsigned char> rgba;
    ivec2 size;
    EXPECT_TRUE(readtarget(name, rgba, size)) << name;
    return rgba.empty() ? glm::ivec4(-1) : pixel(rgba, size, x, y);
}

// The default tolerance of one step allows for rounding: 0.5 * 255 = 127.5 may be stored as 127 or
// 128.
void expectnear(glm::ivec4 got, glm::ivec4 want, int tolerance = 1) {
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

} // namespace

using Playback = GLTest;

TEST_F(Playback, TargetDrawnWithProgramReadsBack) {
    shader_t shader{};
    shader.createshaders(nullptr, nullptr, solidfragment);
    ASSERT_NE(shader.program, 0u);
    opentarget("t", ivec2(8, 4), 0);
    gr.op_shader(&shader);
    gr.op_blit();
    gr.op_return();
    playback(gr);
    // Playback uses up the recorded ops, so the next recording starts from an empty list.
    EXPECT_TRUE(gr.ops.empty());
    std::vector<unsigned char> rgba;
    ivec2 size;
    ASSERT_TRUE(readtarget("t", rgba, size));
    EXPECT_EQ(size, ivec2(8, 4));
    expectnear(pixel(rgba, size, 0, 0), glm::ivec4(255, 128, 0, 255));
    expectnear(pixel(rgba, size, 7, 3), glm::ivec4(255, 128, 0, 255));
}

TEST_F(Playback, CopyShowsThisFramesPicture) {
    // The copy is recorded before the block that draws its source, in both frames.
    const glm::vec4 colours[] = {{1, 0, 0, 1}, {0, 1, 0, 1}};
    // The colour changes between the frames, so a copy played in recorded order would still show
    // the first frame's red where the second wants green.
    for (glm::vec4 colour : colours) {
        fillcolour = colour;
        recordcopy("copy", "src", ivec2(4));
        recordfill("src", ivec2(4), 0);
        playback(gr);
        expectnear(readpixel("copy", 2, 2), glm::ivec4(colour * 255.0f));
    }
}

TEST_F(Playback, MultisampledTargetsResolve) {
    // GL may support fewer than 8 samples, so only the range is checked; 0 has to stay 0, meaning
    // single-sampled.
    EXPECT_GT(clampsamples(8), 0);
    EXPECT_LE(clampsamples(8), 8);
    EXPECT_EQ(clampsamples(0), 0);
    fillcolour = glm::vec4(0, 0, 1, 1);
    recordcopy("resolved", "ms", ivec2(6));
    recordfill("ms", ivec2(6), 8);
    playback(gr);
    expectnear(readpixel("resolved", 3, 3), glm::ivec4(0, 0, 255, 255));
    // Read directly by name, so here readtarget itself has to resolve the samples.
    expectnear(readpixel("ms", 3, 3), glm::ivec4(0, 0, 255, 255));
}

TEST_F(Playback, CopyScalesIntoMultisampledTarget) {
    // single-sampled 4x4 into an 8x8 multisampled target, then resolved again
    fillcolour = glm::vec4(1, 1, 0, 1);
    recordfill("small", ivec2(4), 0);
    opentarget("big", ivec2(8), 8);
    gr.op_blitfb("small");
    gr.op_return();
    playback(gr);
    // The far corner lies outside the 4x4 area that an unscaled copy would cover.
    expectnear(readpixel("big", 7, 7), glm::ivec4(255, 255, 0, 255));
}

// A target that GL cannot make storage for is reported, and its picture is not read as if it
// were one: the address space is capped a little above what the process holds, below what a
// 8192x8192 target of four samples takes (a gigabyte).
TEST_F(Playback, StorageGLCannotMakeIsReported) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator aborts on an address-space limit";
#endif
    // 256 MiB, a quarter of the 8192 * 8192 * 4 bytes * 4 samples = 1 GiB that the target takes.
    constexpr size_t headroom = size_t(256) << 20;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    rlimit capped = before;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges.
    capped.rlim_cur = addressspace() + headroom;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    fillcolour = glm::vec4(1);
    recordfill("huge", ivec2(8192), 4);
    playback(gr);
    std::string failure = playback_failure();
    // The limit holds for the whole process, so it is lifted before any check that could fail, and
    // no ASSERT stands between setting and lifting it.
    setrlimit(RLIMIT_AS, &before);
    std::vector<unsigned char> rgba;
    ivec2 size;
    EXPECT_FALSE(readtarget("huge", rgba, size));
    EXPECT_NE(failure.find("out of memory"), std::string::npos) << failure;
    EXPECT_NE(failure.find("8192x8192 target \"huge\" (4 samples)"), std::string::npos)
        << failure;
}

TEST_F(Playback, TargetRemadeWhenSizeChanges) {
    // 8x8 and 16x4 have the same 64 pixels, so a comparison by area would miss the change; the
    // repeated 16x4 covers a target whose size stays.
    const ivec2 sizes[] = {{8, 8}, {16, 4}, {16, 4}};
    for (ivec2 s : sizes) {
        fillcolour = glm::vec4(1);
        recordfill("t", s, 0);
        playback(gr);
        std::vector<unsigned char> rgba;
        ivec2 size;
        ASSERT_TRUE(readtarget("t", rgba, size));
        EXPECT_EQ(size, s);
    }
}

TEST_F(Playback, TargetSizeKeptWithinOneAndTheTextureLimit) {
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    struct row {
        ivec2 asked;
        ivec2 made;
    };
    // Each side is clamped by itself to 1 up to the limit. The other side stays small so that even
    // a target of the full limit needs little storage. The lowest int is written as a subtraction
    // because 2147483648 does not fit an int literal.
    const row rows[] = {
        {{0, -5}, {1, 1}},
        {{2147483647, 4}, {limit, 4}},
        {{3, -2147483647 - 1}, {3, 1}},
        {{4, limit + 1}, {4, limit}},
    };
    for (const row& r : rows) {
        recordfill("t", r.asked, 0);
        playback(gr);
        std::vector<unsigned char> rgba;
        ivec2 size;
        ASSERT_TRUE(readtarget("t", rgba, size));
        EXPECT_EQ(size, r.made) << r.asked.x << "x" << r.asked.y;
    }
}

TEST_F(Playback, PublishedTextureIsSampledUpright) {
    // a 2x2 image: top row red, green; bottom row blue, white
    const unsigned char bottomfirst[16] = {0,   0, 255, 255, 255, 255, 255, 255,
                                           255, 0, 0,   255, 0,   255, 0,   255};
    std::string path = scratchdir("upright") + "/2x2.png";
    std::string error;
    ASSERT_TRUE(png_write(path.c_str(), bottomfirst, ivec2(2), error)) << error;
    texture_t texture;
    texture.gen_fromfile(path.c_str(), false);
    // The name by which op_tex finds the texture below; cleanup() has to leave it null.
    texture.name = strdup("img");
    texture.update();
    shader_t shader{};
    // At the pixel centres v_uv is 0.25 or 0.75, which doubled and cut to an int gives texel 0 or
    // 1, so no filtering blends the four colours.
    shader.createshaders(nullptr, nullptr, R"(
        in vec2 v_uv;
        uniform sampler2D u_img;
        layout(location = 0) out vec4 c;
        void main() { c = texelFetch(u_img, ivec2(v_uv * 2.0), 0); }
    )");
    gr.op_texsrc(&texture);
    gr.op_return();
    opentarget("t", ivec2(2), 0);
    gr.op_shader(&shader);
    gr.op_tex("u_img", "img");
    gr.op_blit();
    gr.op_return();
    playback(gr);
    // Row 1 is the upper one, as y counts from the bottom.
    expectnear(readpixel("t", 0, 1), glm::ivec4(255, 0, 0, 255));
    expectnear(readpixel("t", 1, 1), glm::ivec4(0, 255, 0, 255));
    expectnear(readpixel("t", 0, 0), glm::ivec4(0, 0, 255, 255));
    texture.cleanup();
    EXPECT_EQ(texture.id, 0u);
    EXPECT_EQ(texture.name, nullptr);
}

TEST_F(Playback, BackdropFillsItsTarget) {
    record_backdrop(gr, ivec2(3, 2), glm::vec4(0.2f, 0.4f, 0.6f, 1.0f));
    playback(gr);
    expectnear(readpixel(backdropname, 2, 1), glm::ivec4(51, 102, 153, 255));
}

TEST_F(Playback, BackdropFilledAgainAfterADrawIntoIt) {
    shader_t shader{};
    shader.createshaders(nullptr, nullptr, solidfragment);
    ASSERT_NE(shader.program, 0u);
    const glm::vec4 blue(0.0f, 0.0f, 1.0f, 1.0f);
    record_backdrop(gr, ivec2(4), blue);
    opentarget(backdropname, ivec2(4), 0);
    gr.op_shader(&shader);
    gr.op_blit();
    gr.op_return();
    playback(gr);
    expectnear(readpixel(backdropname, 1, 1), glm::ivec4(255, 128, 0, 255));
    // The same colour as the first time: if playback still took the backdrop to be blue and
    // skipped the fill, the orange would stay. 0 and 1 are exact in 8 bits, hence no tolerance.
    record_backdrop(gr, ivec2(4), blue);
    playback(gr);
    expectnear(readpixel(backdropname, 1, 1), glm::ivec4(0, 0, 255, 255), 0);
}

TEST_F(Playback, CopyOfTheBackdropStoresWhatACopyOfADrawnPictureStores) {
    // The backdrop is known to hold one colour, so its copies are played as clears; the same
    // colour filled by a function of the test is copied by blits. Every 8-bit step of each
    // channel, into each format the clears serve, single- and multisampled.
    std::vector<glm::vec4> colours = {{0.02f, 0.02f, 0.03f, 1.0f}, {1.5f, -0.2f, 0.30001f, 1.0f}};
    // 7 and 13 share no factor with 256, so blue and alpha also take each of the 256 values once,
    // in another order than red and green.
    for (int k = 0; k < 256; ++k)
        colours.push_back(glm::vec4(k, 255 - k, (k * 7) % 256, (k * 13) % 256) / 255.0f);
    const GLenum formats[] = {GL_RGBA8, GL_RGB10_A2, GL_R11F_G11F_B10F};
    const ivec2 size(2);
    for (glm::vec4 colour : colours) {
        fillcolour = colour;
        probes.clear();
        record_backdrop(gr, size, colour);
        recordfill("picture", size, 0);
        // The source is the innermost loop, so probes 2n and 2n + 1 hold the same copy from the
        // backdrop and from the picture. 3 formats * 2 sample counts * 2 sources make the 12
        // probes; copy 3 is GL_RGB10_A2 with 8 samples.
        for (GLenum format : formats)
            for (int samples : {0, 8})
                for (const char* from : {backdropname, "picture"})
                    recordprobedcopy(std::string(from) + std::to_string(format) + "x" +
                                         std::to_string(samples),
                                     from, format, samples, size);
        playback(gr);
        // Must stop the test on a wrong count, as the loop reads probes[i + 1].
        ASSERT_EQ(probes.size(), 12u);
        for (size_t i = 0; i < probes.size(); i += 2)
            ASSERT_EQ(probes[i], probes[i + 1])
                << "colour " << colour.r << " " << colour.g << " " << colour.b << " " << colour.a
                << ", copy " << i / 2;
    }
}

TEST_F(Playback, FloatTargetReadsBackAsGlReadPixelsConvertsIt) {
    gr.op_attachment(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GL_R11F_G11F_B10F);
    gr.op_target2("floats", ivec2(wordside), 0);
    gr.op_func(fillwords);
    gr.op_return();
    playback(gr);
    std::vector<unsigned char> rgba;
    ivec2 size;
    ASSERT_TRUE(readtarget("floats", rgba, size));
    EXPECT_TRUE(rgba == wordbytes);
    // into a pixel buffer, as the offline pipeline reads
    GLuint pbo = 0;
    glGenBuffers(1, &pbo);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    glBufferData(GL_PIXEL_PACK_BUFFER, wordbytes.size(), nullptr, GL_STREAM_READ);
    // With a pixel pack buffer bound, GL takes the pointer as an offset into it, so nullptr means
    // its start.
    ASSERT_TRUE(readtarget_into("floats", size, nullptr));
    const void* mapped =
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, wordbytes.size(), GL_MAP_READ_BIT);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(memcmp(mapped, wordbytes.data(), wordbytes.size()), 0);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    // Left bound, it would make later reads into client memory treat their pointers as buffer
    // offsets.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &pbo);
}

TEST_F(Playback, OpsPrintAsText) {
    shader_t shader{};
    gr.op_attachment(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GL_R11F_G11F_B10F);
    gr.op_target2("polys", ivec2(1280, 720), 0);
    gr.op_blitfb("polysAA");
    gr.op_render(0, 12, 3);
    gr.op_tex("u_distex", "distex");
    gr.op_shader(&shader);
    gr.op_blit();
    gr.op_return();
    std::string text = dumpops(gr);
    EXPECT_EQ(text.substr(0, text.find("op_shader")),
              "op_attachment GL_COLOR_ATTACHMENT0 GL_TEXTURE_2D GL_R11F_G11F_B10F\n"
              "op_target2 \"polys\" 1280x720 0\n"
              "op_blitfb \"polysAA\"\n"
              "op_render 0 12 3\n"
              "op_tex \"u_distex\" \"distex\"\n");
    // The text is compared in two pieces, which leaves out the start of the op_shader line; the
    // program is 0 because the shader was never created.
    EXPECT_NE(text.find("(program 0)\nop_blit\nop_return\n"), std::string::npos) << text;
}
