// Real rendered frames of the effect, checked a few pixels at a time with tolerances.
#include "module/module.h"
#include "particles/particles.h"
#include "render/render.h"
#include "tests/tests.h"

namespace {

// Brightest channel of a pixel.
int level(glm::ivec4 p) {
    return std::max(p.r, std::max(p.g, p.b));
}

} // namespace

using Render = ModuleTest;

TEST_F(Render, ProgramsBuildOnThisGL) {
    for (const shader_t* s : {&m_shader, &m_shader1, &m_shader2, &m_shader3})
        EXPECT_NE(s->program, 0u);
    EXPECT_GE(m_shader2.uniform("u_myaspect"), 0);
    EXPECT_GE(m_shader3.uniform("u_effutime"), 0);
    EXPECT_GE(m_shader1.uniform("u_distex"), 0);
}

TEST_F(Render, ParticleIsAHexagonalSpriteFifteenPixelsAcross) {
    globals.set("effureso", vec2(64.0f, 64.0f));
    // centred on pixel (40, 40); radius 0.01 gives 1500 x 0.01 = 15 pixels
    addparticle(vec2(40.5f / 32.0f - 1.0f), 0.01f, vec3(1.0f), 3);
    ivec2 size;
    std::vector<unsigned char> rgba;
    auto at = [&](int dx, int dy) { return level(pixel(rgba, size, 40 + dx, 40 + dy)); };
    // lit pixels on the line through the centre in direction (dx, dy)
    auto extent = [&](int dx, int dy) {
        int lit = 0;
        for (int k = -12; k <= 12; ++k)
            lit += at(k * dx, k * dy) > 0;
        return lit;
    };
    // at time 0 the hexagon's corners point left and right, its flat sides up and down
    rgba = renderframe(0.0f, size);
    EXPECT_NEAR(extent(1, 0), 15, 1);
    EXPECT_LT(extent(0, 1), extent(1, 0));
    EXPECT_EQ(at(9, 0) + at(-9, 0) + at(0, 9) + at(0, -9), 0);
    // the edge fade: full inside d = 0.5 - 5 / 15, falling to 0 at d = 0.5
    int inner = at(0, 1) + at(0, -1) + at(1, 0) + at(-1, 0);
    int rim = at(0, 6) + at(0, -6);
    EXPECT_GT(inner, 8 * rim);
    EXPECT_GT(rim, 0);
    // turned by the effect time: a sixth of a half turn puts the corners up and down
    rgba = renderframe(3.14159f / 6.0f, size);
    EXPECT_NEAR(extent(0, 1), 15, 1);
    EXPECT_LT(extent(1, 0), extent(0, 1));
}

TEST_F(Render, ForceLineGlowsAtItsSecondEndAndIsGoneAtTwoAndAHalf) {
    globals.set("effureso", vec2(640.0f, 360.0f));
    float aspect = 640.0f / 360.0f;
    addparticle(vec2(-0.5f * aspect, 0.1f), 0.004f, vec3(1.0f), 1);
    addparticle(vec2(0.5f * aspect, 0.1f), 0.004f, vec3(1.0f), 2);
    // a line born at 10.0, carried over into frames at 10.0 and at 12.5
    g_frame = 1; // the next frame is even, so the line goes in the odd-frame list
    forcelines2.push_back(forceline_t{0, 1, 10.0f});
    ivec2 size;
    std::vector<unsigned char> young = renderframe(10.0f, size);
    int y = static_cast<int>((0.1f + 1.0f) * 0.5f * size.y);
    auto along = [&](const std::vector<unsigned char>& img, float f) {
        int x = static_cast<int>((0.5f + (f - 0.5f) * 0.5f) * size.x);
        int best = 0;
        for (int dy = -3; dy <= 3; ++dy)
            best = std::max(best, pixel(img, size, x, y + dy).r);
        return best;
    };
    EXPECT_GT(along(young, 0.8f), along(young, 0.2f) + 10);
    EXPECT_GT(along(young, 0.2f), 0);
    ASSERT_EQ(forcelines->size(), 1u);
    g_frame = 1;
    std::swap(forcelines1, forcelines2);
    std::vector<unsigned char> old = renderframe(12.5f, size);
    EXPECT_TRUE(forcelines->empty());
    EXPECT_EQ(along(old, 0.8f), 0);
    EXPECT_EQ(along(old, 0.5f), 0);
}

TEST_F(Render, OverlayDarkensOnlyTheMiddleBand) {
    globals.set("effureso", vec2(320.0f, 180.0f));
    const glm::vec4 grey(0.5f, 0.5f, 0.5f, 1.0f);
    auto frame = [&](int showdis) {
        globals.set("showdis", showdis);
        ivec2 size;
        return renderframe(0.0f, size, grey);
    };
    std::vector<unsigned char> plain = frame(0), overlaid = frame(1);
    const ivec2 size(320, 180);
    int darker = 0;
    for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
            float u = (x + 0.5f) / size.x;
            glm::ivec4 a = pixel(plain, size, x, y), b = pixel(overlaid, size, x, y);
            if (u < 0.35f || u > 0.65f) {
                ASSERT_EQ(a, b) << "at " << x << "," << y;
            } else if (b.r < a.r - 10) {
                ++darker;
            }
        }
    }
    EXPECT_GT(darker, 500) << "the logo darkens the middle band";
    EXPECT_LT(level(pixel(overlaid, size, 160, 90)), level(pixel(plain, size, 160, 90)));
}

TEST_F(Render, GLStateAfterAFrame) {
    for (int showdis : {0, 1}) {
        globals.set("showdis", showdis);
        addparticle(vec2(0.2f), 0.01f, vec3(1.0f), 1);
        ivec2 size;
        renderframe(0.5f, size);
        EXPECT_EQ(glIsEnabled(GL_BLEND), showdis ? GL_FALSE : GL_TRUE) << showdis;
        GLint src = 0, dst = 0, binding = 0;
        GLfloat width = 0;
        glGetIntegerv(GL_BLEND_SRC_RGB, &src);
        glGetIntegerv(GL_BLEND_DST_RGB, &dst);
        glGetFloatv(GL_LINE_WIDTH, &width);
        glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 3, &binding);
        EXPECT_EQ(src, GL_SRC_ALPHA);
        EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
        EXPECT_EQ(width, 5.0f);
        EXPECT_EQ(static_cast<GLuint>(binding), ssbo_forcelines);
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    }
}

TEST_F(Render, LinesPastTheBirthTimesDrawNothing) {
    globals.set("effureso", vec2(320.0f, 180.0f));
    float aspect = 320.0f / 180.0f;
    addparticle(vec2(-0.5f * aspect, 0.5f), 0.002f, vec3(1.0f), 1);
    addparticle(vec2(0.5f * aspect, 0.5f), 0.002f, vec3(1.0f), 2);
    addparticle(vec2(-0.5f * aspect, -0.5f), 0.002f, vec3(1.0f), 3);
    addparticle(vec2(0.5f * aspect, -0.5f), 0.002f, vec3(1.0f), 4);
    // lines 0 to 65535 join the upper pair; line 65536, which has no birth time, the lower pair
    forcelines2.assign(forcelinecapacity, forceline_t{0, 1, 3.0f});
    forcelines2.push_back(forceline_t{2, 3, 3.0f});
    g_frame = 1;
    ivec2 size;
    std::vector<unsigned char> rgba = renderframe(3.0f, size);
    ASSERT_EQ(forcelines->size(), forcelinecapacity + 1);
    auto column = [&](int y) {
        int best = 0;
        for (int dy = -3; dy <= 3; ++dy)
            best = std::max(best, pixel(rgba, size, size.x / 2, y + dy).r);
        return best;
    };
    EXPECT_GT(column(size.y * 3 / 4), 10) << "the lines with birth times glow";
    EXPECT_EQ(column(size.y / 4), 0) << "the line past the storage block is transparent";
}

namespace {

// What the line program draws, written out here to check the GPU against: a line is a quad of
// half width 0.0075 clip units (over the aspect), shaded from GLOW x 0.3 at its first end to
// GLOW x max(0.1, 1 - age) at its second, a core of 2 x red^4 along the middle, scaled by 0.1,
// soft over 0.3 of the width at each long edge, and faded as ((2.5 - age) / 2.5)^2; it adds to
// what is there (source alpha, one) and leaves the target's alpha alone.
const vec3 glow(1.0f, 0.6f, 0.3f);
constexpr float halfwidth = 0.0075f;
constexpr float life = 2.5f;

float smooth(float a, float b, float x) {
    float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The colour a line from clip point p1 to p2 adds at clip point c, at `age`.
vec3 lineglow(vec2 p1, vec2 p2, vec2 c, vec2 aspect, float age) {
    vec2 d = p2 - p1, n = glm::normalize(d);
    vec2 o = vec2(-n.y, n.x) * halfwidth / aspect;
    // c = p1 + f d + (2 w - 1) o
    vec2 r = c - p1;
    float det = d.x * o.y - d.y * o.x;
    float f = (r.x * o.y - r.y * o.x) / det;
    float w = ((d.x * r.y - d.y * r.x) / det + 1.0f) * 0.5f;
    float pop = smooth(0.0f, 0.3f, w) * (1.0f - smooth(0.7f, 1.0f, w));
    float m = 1.0f - std::abs(w - 0.5f) * 2.0f;
    vec3 col = glm::mix(glow * 0.3f, glow * std::max(0.1f, 1.0f - age), f);
    vec3 shade = (col + 2.0f * m * m * std::pow(col.r, 4.0f)) * 0.1f;
    float fade = (life - age) / life;
    return shade * pop * fade * fade;
}

} // namespace

// The line pass on its own, as the frame leaves it (vertices, indices, birth times), drawn into
// a float target over grey, so that the sums are read without rounding.
TEST_F(Render, ForceLinesAddTheirGlowAndFadeAsTheSquareOfTheLifeLeft) {
    const ivec2 size(640, 360);
    const vec2 aspect(640.0f / 360.0f, 1.0f);
    const glm::vec4 grey(0.5f, 0.5f, 0.5f, 0.25f);
    const float time = 10.0f;
    const float ages[] = {0.0f, 0.4f, 0.9f, 1.3f, 1.8f, 2.3f};
    globals.set("effureso", vec2(size));
    g_frame = 1; // the next frame is even: its lines come from the odd-frame list
    for (uint32_t k = 0; k < std::size(ages); ++k) {
        float y = -0.6f + 0.24f * k;
        addparticle(vec2(-0.5f * aspect.x, y), 0.002f, vec3(1.0f), 2 * k + 1);
        addparticle(vec2(0.5f * aspect.x, y), 0.002f, vec3(1.0f), 2 * k + 2);
        forcelines2.push_back(forceline_t{2 * k, 2 * k + 1, time - ages[k]});
    }
    runframe(time);
    ASSERT_EQ(forcelines->size(), std::size(ages));

    GLuint texture = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, size.x, size.y);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, size.x, size.y);
    glClearColor(grey.r, grey.g, grey.b, grey.a);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(m_shader3.program);
    glBindVertexArray(m_packetvao);
    drawforcelines();
    std::vector<glm::vec4> got(static_cast<size_t>(size.x) * size.y);
    glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_FLOAT, got.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    for (uint32_t k = 0; k < std::size(ages); ++k) {
        vec2 p1 = quadtris[2 * k].pos / aspect, p2 = quadtris[2 * k + 1].pos / aspect;
        for (float f : {0.2f, 0.5f, 0.8f}) {
            // the pixel the line crosses there, and its centre
            vec2 at = p1 + f * (p2 - p1);
            ivec2 px((at + 1.0f) * 0.5f * vec2(size));
            vec2 centre = (vec2(px) + 0.5f) / vec2(size) * 2.0f - 1.0f;
            vec3 want = vec3(grey) + lineglow(p1, p2, centre, aspect, ages[k]);
            glm::vec4 have = got[static_cast<size_t>(px.y) * size.x + px.x];
            vec3 off = glm::abs(vec3(have) - want);
            EXPECT_LT(std::max({off.r, off.g, off.b}), 2e-4f)
                << "age " << ages[k] << ", " << f << " along: have " << have.r << " " << have.g
                << " " << have.b << ", want " << want.r << " " << want.g << " " << want.b;
            EXPECT_EQ(have.a, grey.a) << "the lines leave alpha alone";
        }
    }
}
