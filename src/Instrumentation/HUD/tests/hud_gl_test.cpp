// The real GL backend on a private X server: a list of segments handed to the GL as one
// vertex array lights exactly the pixels that the same vertices passed one by one between
// glBegin(GL_LINES) and glEnd light, and leaves the GL's vertex array state as it found it.
#include "src/Instrumentation/HUD/hud_gl.hpp"

#include "keelson/platform/virtual_display.hpp"
#include "keelson/scene/util/pbuffer_context.hpp"

#include <gtest/gtest.h>

#include <osg/GLExtensions>
#include <osg/GraphicsContext>
#include <osg/State>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 160, kHeight = 120;

class HudGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = keelson::platform::VirtualDisplay::start("640x480x24");
        ASSERT_TRUE(display) << "Xvfb did not start";
        gc = ksCreatePbufferContext(kWidth, kHeight);
        ASSERT_TRUE(gc && gc->realize() && gc->makeCurrent()) << "no pbuffer context";
        glDrawBuffer(GL_FRONT);
        glReadBuffer(GL_FRONT);
        // A new context's viewport is the whole buffer and its matrices are identities: one
        // unit a pixel with the plane's projection.
        glMatrixMode(GL_PROJECTION);
        glOrtho(0, kWidth, 0, kHeight, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        // Half-transparent lines over each other: a segment drawn twice, or one missed, changes
        // the pixels where they cross.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(0.4f, 1.0f, 0.2f, 0.6f);
        gl = makeDirectHUDGL();
    }
    void TearDown() override
    {
        gl.reset();
        if (gc)
            gc->releaseContext();
        gc = nullptr;
        display.reset();
    }

    /// The pixels of the buffer after `draw` on a cleared one.
    template <class Draw>
    std::vector<std::uint8_t> pixels(Draw draw)
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        draw();
        glFinish();
        std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }

    static int lit(const std::vector<std::uint8_t>& image)
    {
        int n = 0;
        for (std::size_t i = 0; i < image.size(); i += 4)
            n += image[i] + image[i + 1] + image[i + 2] > 0;
        return n;
    }

    /// Segments of every kind a HUD frame draws: ticks on whole and half units, a fan of
    /// slopes from fractional points, segments that overlap and cross, long ones leaving the
    /// buffer, a point-like one and one that runs backwards.
    static std::vector<HUD::LineSegment> segments()
    {
        std::vector<HUD::LineSegment> s;
        for (int i = 0; i < 20; ++i) {
            s.push_back({4.0f, 4.0f + 5.0f * float(i), 14.0f + float(i % 3), 4.0f + 5.0f * float(i)});
            s.push_back({150.5f - float(i % 4), 6.5f + 5.5f * float(i), 155.5f, 6.5f + 5.5f * float(i)});
        }
        for (int i = 0; i < 36; ++i) {
            const float a = float(i) * 0.17453292f;
            s.push_back({80.25f, 60.75f, 80.25f + 45.3f * std::cos(a), 60.75f + 45.3f * std::sin(a)});
        }
        s.push_back({20.0f, 100.0f, 140.0f, 100.0f});
        s.push_back({30.0f, 100.0f, 120.0f, 100.0f});
        s.push_back({-30.0f, -10.0f, 200.0f, 150.0f});
        s.push_back({60.3f, 20.7f, 60.3f, 20.7f});
        s.push_back({110.0f, 15.0f, 40.0f, 30.0f});
        return s;
    }

    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    osg::ref_ptr<osg::GraphicsContext> gc;
    std::unique_ptr<HUDGL> gl;
};

TEST_F(HudGLTest, OneArrayOfSegmentsLightsThePixelsOfTheSameVerticesDrawnOneByOne)
{
    const std::vector<HUD::LineSegment> list = segments();
    const auto oneByOne = pixels([&] { gl->HUDGL::lines(list.data(), list.size()); });
    const auto array = pixels([&] { gl->lines(list.data(), list.size()); });
    EXPECT_GT(lit(oneByOne), 1500);
    EXPECT_TRUE(array == oneByOne) << lit(array) << " pixels lit against " << lit(oneByOne);

    // The vertex array the GL had before (on or off, and its pointer) is the one it has after.
    const float other[4] = {1, 2, 3, 4};
    for (const bool enabled : {false, true}) {
        glVertexPointer(2, GL_FLOAT, 0, other);
        if (enabled)
            glEnableClientState(GL_VERTEX_ARRAY);
        else
            glDisableClientState(GL_VERTEX_ARRAY);
        gl->lines(list.data(), list.size());
        void* pointer = nullptr;
        glGetPointerv(GL_VERTEX_ARRAY_POINTER, &pointer);
        EXPECT_EQ(bool(glIsEnabled(GL_VERTEX_ARRAY)), enabled);
        EXPECT_EQ(pointer, static_cast<const void*>(other));
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    // Nothing drawn, nothing changed.
    EXPECT_EQ(lit(pixels([&] { gl->lines(list.data(), 0); })), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(HudGLTest, SegmentsDrawTheSameWhileABufferObjectIsBound)
{
    // The scene may leave a vertex buffer bound: the segments must not be read from it.
    osg::GLExtensions* ext = osg::GLExtensions::Get(gc->getState()->getContextID(), true);
    ASSERT_TRUE(ext && ext->isVBOSupported);
    const std::vector<HUD::LineSegment> list = segments();
    const auto expected = pixels([&] { gl->HUDGL::lines(list.data(), list.size()); });
    GLuint buffer = 0;
    ext->glGenBuffers(1, &buffer);
    ext->glBindBuffer(GL_ARRAY_BUFFER_ARB, buffer);
    const std::vector<float> elsewhere(list.size() * 4 + 64, 3.0f);
    ext->glBufferData(GL_ARRAY_BUFFER_ARB, GLsizeiptr(elsewhere.size() * sizeof(float)), elsewhere.data(),
                      GL_STATIC_DRAW_ARB);
    const auto drawn = pixels([&] { gl->lines(list.data(), list.size()); });
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &bound);
    ext->glBindBuffer(GL_ARRAY_BUFFER_ARB, 0);
    ext->glDeleteBuffers(1, &buffer);
    EXPECT_TRUE(drawn == expected) << lit(drawn) << " pixels lit against " << lit(expected);
    EXPECT_EQ(GLuint(bound), buffer);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
