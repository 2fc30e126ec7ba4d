// The frame's bookkeeping and its recorded operations (GL context needed for the buffers).
#include "module/module.h"
#include "particles/particles.h"
#include "render/render.h"
#include "tests/tests.h"

#include <cmath>

using Frame = ModuleTest;

// The common part is twelve operations. The particle render and the closing return make fourteen,
// and the five of the overlay make nineteen.
TEST_F(Frame, RecordsFourteenOrNineteenOperations) {
    // Program and vertex array numbers are given out by GL at run time, so they are read from the
    // live objects instead of being written into the text.
    const std::string common =
        "op_attachment GL_COLOR_ATTACHMENT0 GL_TEXTURE_2D GL_R11F_G11F_B10F\n"
        "op_target2 \"polys\" 64x32 0\n"
        "op_blitfb \"polysAA\"\n"
        "op_return\n"
        "op_attachment GL_COLOR_ATTACHMENT0 GL_TEXTURE_2D GL_RGB10_A2\n"
        "op_target2 \"polysAA\" 64x32 8\n"
        "op_blitfb \"backdrop\"\n"
        "op_shader m_shader3 (program " +
        std::to_string(m_shader3.program) +
        ")\n"
        "op_render 0 0 " +
        std::to_string(m_packetvao) +
        "\n"
        "op_func drawforcelines()\n"
        "op_shader m_shader2 (program " +
        std::to_string(m_shader2.program) +
        ")\n"
        "op_func setparticleuniforms()\n";
    const std::string overlay = "op_shader m_shader1 (program " +
                                std::to_string(m_shader1.program) +
                                ")\n"
                                "op_tex \"u_distex\" \"distex\"\n"
                                "op_func blendon()\n"
                                "op_blit\n"
                                "op_func blendoff()\n";
    // The value -3 shows that the overlay is on for a nonzero value, not just for 1.
    for (int showdis : {0, 1, -3}) {
        globals.set("showdis", showdis);
        addparticle(vec2(0.2f, 0.1f), 0.01f, vec3(1.0f), 5);
        gr.ops.clear();
        doparticle();
        // The count is read after the frame has run, because the recorded render must match the
        // store as that frame left it.
        std::string render = "op_render 0 " + std::to_string(particles.count) + " " +
                             std::to_string(m_packetvao) + "\n";
        std::string want = common + render + (showdis ? overlay : "") + "op_return\n";
        EXPECT_EQ(dumpops(gr), want) << "showdis " << showdis;
        EXPECT_EQ(gr.ops.size(), showdis ? 19u : 14u);
        gr.ops.clear();
    }
}

// The reset value is compared with 1 exactly: 2 and -1 leave the store and lines alone, just as 0
// does.
TEST_F(Frame, ResetEmptiesStoreAndLinesOnlyForOne) {
    for (int reset : {1, 0, 2, -1}) {
        clearmodule();
        addparticle(vec2(0.2f), 0.01f, vec3(1.0f), 1);
        addparticle(vec2(0.3f), 0.01f, vec3(1.0f), 2);
        // Both lists get a line, so the frame finds one to carry over whatever its parity, and a
        // reset has to empty both.
        forcelines1.push_back(forceline_t{0, 1, 0.0f});
        forcelines2.push_back(forceline_t{0, 1, 0.0f});
        globals.set("partic.reset", reset);
        runframe(0.1f);
        if (reset == 1) {
            EXPECT_EQ(particles.count, 0);
            EXPECT_TRUE(quadtris.empty());
            EXPECT_TRUE(forcelines1.empty() && forcelines2.empty());
        } else {
            EXPECT_EQ(particles.count, 2) << reset;
            EXPECT_EQ(forcelines->size(), 1u) << reset;
        }
    }
    globals.set("partic.reset", 0);
}

// The two lists take turns: an odd frame fills forcelines2 from forcelines1, and an even frame
// does the reverse.
TEST_F(Frame, ListFollowsFrameParityAndLinesLiveTwoAndAHalf) {
    addparticle(vec2(0.2f), 0.01f, vec3(1.0f), 1);
    addparticle(vec2(0.3f), 0.01f, vec3(1.0f), 2);
    g_frame = 10; // the next frame is odd: it carries over the even frames' list
    forcelines1.push_back(forceline_t{0, 1, 10.0f});
    struct row {
        float time;
        size_t lines;
    };
    // The line is born at 10.0. At 12.4 its age is 2.4 and it stays; at 12.5 its age is exactly
    // 2.5 and it goes, so the limit itself is excluded.
    const row rows[] = {{10.0f, 1}, {12.4f, 1}, {12.5f, 0}};
    for (const row& r : rows) {
        // doparticle is called directly here, so the test advances the frame counter that selects
        // the list.
        ++g_frame;
        globals.set("effutime", r.time);
        doparticle();
        gr.ops.clear();
        EXPECT_EQ(forcelines, (g_frame & 1) ? &forcelines2 : &forcelines1);
        EXPECT_EQ(forcelines->size(), r.lines) << "at time " << r.time;
        // Each line puts two entries in the render list, one for each end.
        EXPECT_EQ(forcelines_render.size(), 2 * r.lines);
    }
}

TEST_F(Frame, LineWithAnEndPastTheStoreIsDropped) {
    // a list left from frames ago, as when g_frame stops and effect time goes back
    addparticle(vec2(0.2f), 0.01f, vec3(1.0f), 1);
    addparticle(vec2(0.3f), 0.01f, vec3(1.0f), 2);
    // With two particles the valid ends are 0 and 1. The second line's end 2 is the first index
    // past the store and 7 is far past it. All four are 0.5 old when the frame runs, so age drops
    // none of them.
    forcelines2 = {{0, 1, 10.0f}, {0, 2, 10.0f}, {7, 1, 10.0f}, {1, 0, 10.0f}};
    // runframe moves the counter to 2, an even frame, which reads forcelines2 and fills
    // forcelines1.
    g_frame = 1;
    runframe(10.5f);
    ASSERT_EQ(forcelines, &forcelines1);
    ASSERT_EQ(forcelines1.size(), 2u);
    // These two checks identify the survivors as {0, 1} and {1, 0}, in their old order.
    EXPECT_EQ(forcelines1[0].p2, 1u);
    EXPECT_EQ(forcelines1[1].p1, 1u);
    EXPECT_EQ(particles.count, 2) << "nothing was refreshed past the store";
}

TEST_F(Frame, SurvivingLineRefreshesBothEnds) {
    // Both particles start with the same colour and key, so any difference afterwards comes from
    // which end of the line each one was.
    addparticle(vec2(0.2f), 0.01f, vec3(0.5f), 0);
    addparticle(vec2(0.3f), 0.01f, vec3(0.5f), 0);
    forcelines1.push_back(forceline_t{0, 1, 0.0f});
    g_frame = 0;
    // The first end moves 0.9 of the way toward its palette colour, the second 0.3 of it; the
    // step then fades both by the same factor, so the ratio of their distances tells them apart.
    runframe(0.5f);
    ASSERT_EQ(forcelines->size(), 1u);
    EXPECT_TRUE(particles.refreshed[0] && particles.refreshed[1]);
    vec3 palette(0.3680f, 0.7606f, 0.6625f); // key 0, plain tint
    // Before the fade, the first end has 0.1 of the starting distance left and the second 0.7.
    float near1 = glm::length(particles.col[0] - palette);
    float near2 = glm::length(particles.col[1] - palette);
    EXPECT_LT(near1, near2);
}

TEST_F(Frame, BirthTimesStopAtTheBufferEnd) {
    addparticle(vec2(0.2f), 0.01f, vec3(1.0f), 1);
    addparticle(vec2(0.3f), 0.01f, vec3(1.0f), 2);
    config::debug = true;
    // One below, at and one above the capacity, to pin down both the warning and the last slot
    // written.
    for (size_t lines : {forcelinecapacity - 1, forcelinecapacity, forcelinecapacity + 1}) {
        // Set back on each pass so that the next frame is odd and reads forcelines1, which is
        // filled just below.
        g_frame = 0;
        forcelines1.assign(lines, forceline_t{0, 1, 1.0f});
        // A birth of its own marks the last line, so the buffer shows whether that line was
        // stored. At time 2.5 the ages are 1.5 and 0.5, so no line expires.
        forcelines1.back().birth = 2.0f;
        ::testing::internal::CaptureStderr();
        runframe(2.5f);
        std::string err = ::testing::internal::GetCapturedStderr();
        // The warning begins at the capacity itself, when the list still fits whole.
        EXPECT_EQ(err, lines >= forcelinecapacity ? "oh no too much forcelines!" : "") << lines;
        // The capacity limits the stored birth times, not the lines handed on for drawing.
        EXPECT_EQ(forcelines_render.size(), 2 * lines);
        std::vector<float> births = readbirths();
        EXPECT_EQ(births[lines - 2], 1.0f);
        // With one line too many, the marked line has index forcelinecapacity, one past the last
        // slot, so that slot keeps the 1.0 of the line before it.
        if (lines <= forcelinecapacity)
            EXPECT_EQ(births[lines - 1], 2.0f) << "the last line's birth is stored: " << lines;
        else
            EXPECT_EQ(births[forcelinecapacity - 1], 1.0f) << "the line past the end is not";
    }
    config::debug = false;
    ::testing::internal::CaptureStderr();
    // The overlong list was carried into forcelines2 and this even frame reads it, so the silence
    // comes from the flag and not from a shorter list.
    runframe(2.5f);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "quiet without the debug flag";
}

TEST_F(Frame, FailedMappingSkipsTheBirthTimes) {
    addparticle(vec2(0.2f), 0.01f, vec3(1.0f), 1);
    addparticle(vec2(0.3f), 0.01f, vec3(1.0f), 2);
    g_frame = 1;
    forcelines2.assign(3, forceline_t{0, 1, 1.0f});
    // A normal frame first stores births of 1.0, giving the buffer known contents to compare with
    // later.
    runframe(1.5f);
    // mapped already, so the frame's own mapping fails
    forcelines1.assign(3, forceline_t{0, 1, 2.0f});
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, ssbo_forcelines);
    // GL allows one mapping of a buffer at a time, so the frame's own attempt returns null and
    // raises GL_INVALID_OPERATION.
    ASSERT_NE(glMapBuffer(GL_SHADER_STORAGE_BUFFER, GL_READ_ONLY), nullptr);
    runframe(2.5f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION)) << "the frame's mapping";
    // The query and the unmapping act on the bound buffer, so it is bound again after the frame.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, ssbo_forcelines);
    GLint mapped = GL_FALSE;
    glGetBufferParameteriv(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_MAPPED, &mapped);
    EXPECT_EQ(mapped, GL_TRUE) << "the frame left the mapping it did not make";
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    EXPECT_EQ(forcelines_render.size(), 6u) << "the lines are still drawn";
    // The second frame's lines were born at 2.0, so a 1.0 in the buffer proves that their births
    // were not written.
    std::vector<float> births = readbirths();
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(births[j], 1.0f) << "birth " << j << " was written through no mapping";
}

TEST_F(Frame, EmptyStoreAndTruncatedResolution) {
    // Truncated to 10x5 the aspect is 2, which gives a half-width of 1.8. The untruncated values
    // would give about 1.85.
    globals.set("effureso", vec2(10.7f, 5.2f));
    doparticle();
    EXPECT_EQ(quadtris.size(), 0u);
    // Starts at -1 so that a query that fails cannot pass for an empty buffer.
    GLint bytes = -1;
    glBindBuffer(GL_ARRAY_BUFFER, m_packetvbo);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    EXPECT_EQ(bytes, 0);
    // Guards the indices below: 1 and 5 are the two op_target2 operations and 12 is the particle
    // render, whose second number is the count.
    ASSERT_GE(gr.ops.size(), 13u);
    EXPECT_EQ(gr.ops[1].size, ivec2(10, 5));
    EXPECT_EQ(gr.ops[5].size, ivec2(10, 5));
    EXPECT_EQ(gr.ops[12].render[1], 0);
    EXPECT_FLOAT_EQ(ms.x, 0.9f * 2.0f);
    EXPECT_FLOAT_EQ(ms.y, 0.95f);
    gr.ops.clear();
}

// The field's half-extents: 0.9 times the aspect of the truncated resolution across, 0.95 up,
// at aspects that are no whole number (16:9, 4:3, portrait) as at whole ones.
TEST_F(Frame, FieldHalfExtentsFollowTheAspect) {
    struct row {
        vec2 reso;
        float halfwidth;
    };
    // Integer division would turn 16:9 into 1 and portrait into 0. The last row is truncated to
    // 1920x1080 before dividing, which gives 1.6 exactly as 1280x720 does.
    const row rows[] = {
        {vec2(1280, 720), 1.6f},     {vec2(1024, 768), 1.2f},        {vec2(720, 720), 0.9f},
        {vec2(720, 1280), 0.50625f}, {vec2(1366, 768), 1.60078125f}, {vec2(1920.9f, 1080.5f), 1.6f},
    };
    for (const row& r : rows) {
        globals.set("effureso", r.reso);
        startframe();
        EXPECT_FLOAT_EQ(ms.x, r.halfwidth) << r.reso.x << "x" << r.reso.y;
        EXPECT_FLOAT_EQ(ms.y, 0.95f) << r.reso.x << "x" << r.reso.y;
    }
}

// Converting NaN or an out-of-range float to int is undefined in C++, so the expected results are
// fixed here: NaN gives 0, values too large or too small stop at the limits of int, and others
// truncate toward zero, as -3.9 to -3.
TEST_F(Frame, NonFiniteResolutionTruncatesDefined) {
    struct row {
        vec2 reso;
        ivec2 size;
    };
    // The lowest int is written as a subtraction because 2147483648 does not fit in an int before
    // the minus sign is applied.
    const row rows[] = {
        {vec2(NAN, 720.0f), ivec2(0, 720)},
        {vec2(INFINITY, -INFINITY), ivec2(2147483647, -2147483647 - 1)},
        {vec2(-3.9f, 1e30f), ivec2(-3, 2147483647)},
    };
    for (const row& r : rows) {
        globals.set("effureso", r.reso);
        doparticle();
        EXPECT_EQ(gr.ops[1].size, r.size);
        gr.ops.clear();
    }
}
