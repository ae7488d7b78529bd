// The real GL backend on a private X server: a list of segments handed to the GL as one
// vertex array lights exactly the pixels that the same vertices passed one by one between
// glBegin(GL_LINES) and glEnd light, a batch of texts drawn as one array of glyph triangles
// lights exactly the pixels plib's font renderer lights drawing the same strings, and both
// leave the GL's vertex array state as they found it.
#include "src/Instrumentation/HUD/hud_gl.hpp"

#include "keelson/platform/virtual_display.hpp"
#include "keelson/scene/util/pbuffer_context.hpp"

#include <gtest/gtest.h>

#include <plib/fnt.h>

#include <osg/GLExtensions>
#include <osg/GraphicsContext>
#include <osg/State>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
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

/// Strings as the HUD's items hand them to the text list, with their pens and sizes.
struct TextCase {
    float x, y, size;
    std::string text;
};

std::vector<TextCase> textCases()
{
    std::vector<TextCase> cases;
    // Every printable character, three rows of fractional pens and sizes.
    std::string printable;
    for (int c = 32; c < 127; ++c)
        printable += char(c);
    for (int row = 0; row < 3; ++row)
        cases.push_back({2.37f - 40.0f * float(row), 108.6f - 9.3f * float(row), 7.3f + 1.1f * float(row),
                         printable.substr(std::size_t(row) * 32)});
    // Read-outs: digits, signs, units, a two-line value (the dial's "%3.1f\n"), tabs and bytes
    // past ASCII (no glyph: nothing drawn, no advance), both cases of every letter.
    cases.push_back({10.0f, 70.0f, 9.6f, "-1234.5 FT"});
    cases.push_back({12.5f, 60.25f, 11.52f, "567"});
    cases.push_back({40.75f, 62.0f, 7.68f, "25.0\n"});
    cases.push_back({80.0f, 75.5f, 8.0f, "12\n34 \n\n5"});
    cases.push_back({60.1f, 40.9f, 10.0f, "\tKt\x80\xc3\xa9 \xff!"});
    cases.push_back({3.0f, 30.0f, 8.0f, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"});
    cases.push_back({3.0f, 20.0f, 8.0f, "abcdefghijklmnopqrstuvwxyz"});
    // Texts over each other: the later one blends over the earlier where they meet.
    cases.push_back({100.0f, 20.0f, 14.0f, "888"});
    cases.push_back({103.5f, 22.5f, 14.0f, "WWW"});
    cases.push_back({-5.0f, 2.0f, 9.0f, "OFF THE EDGE OF THE BUFFER"});
    cases.push_back({50.0f, 50.0f, 9.0f, ""});
    return cases;
}

/// A copy of a texture font file without the glyphs of `dropped` (the same texture): a
/// header of eight 32-bit words, then twelve bytes a glyph, its character code first.
std::string fontWithout(const std::string& from, const std::string& dropped)
{
    std::ifstream in(from, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint32_t count = 0;
    if (bytes.size() < 32)
        return {};
    std::memcpy(&count, &bytes[28], 4); // the data folder's fonts are in this machine's byte order
    std::vector<char> out(bytes.begin(), bytes.begin() + 32);
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < count && 32 + 12 * (i + 1) <= bytes.size(); ++i) {
        const char* glyph = &bytes[32 + 12 * i];
        std::uint16_t code = 0;
        std::memcpy(&code, glyph, 2);
        if (dropped.find(char(code)) != std::string::npos)
            continue;
        out.insert(out.end(), glyph, glyph + 12);
        ++kept;
    }
    std::memcpy(&out[28], &kept, 4);
    out.insert(out.end(), bytes.begin() + 32 + 12 * count, bytes.end());
    const std::string path = ::testing::TempDir() + "hud_gl_test_upper.txf";
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
    return path;
}

class HudGLTextTest : public HudGLTest
{
protected:
    void SetUp() override
    {
        HudGLTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(font.load(VANESIM_SOURCE_DATA_DIR "/Fonts/Helvetica.txf"), FNT_TRUE);
        hudFont = makeTexFont(&font, 8.0f);
        // The text list's state: blended, in the HUD's colour.
        glColor4f(0.38f, 1.0f, 0.22f, 0.85f);
    }

    /// The cases through the backend's batch, as HUD::TextList::draw passes them.
    void batch(const std::vector<TextCase>& cases) { batch(cases, *hudFont); }
    void batch(const std::vector<TextCase>& cases, const HUD::Font& with)
    {
        gl->beginText(with);
        for (const TextCase& c : cases)
            gl->putText(with, c.x, c.y, c.size, c.text.c_str());
        gl->endText(with);
        glDisable(GL_TEXTURE_2D);
    }

    /// The same strings drawn by plib's renderer directly, a strip a glyph.
    void plib(const std::vector<TextCase>& cases) { plib(cases, font); }
    static void plib(const std::vector<TextCase>& cases, fntTexFont& with)
    {
        fntRenderer renderer;
        renderer.setFont(&with);
        renderer.begin();
        for (const TextCase& c : cases) {
            renderer.setPointSize(c.size);
            renderer.start2f(c.x, c.y);
            renderer.puts(c.text.c_str());
        }
        renderer.end();
        glDisable(GL_TEXTURE_2D);
    }

    static std::array<float, 4> currentTexCoord()
    {
        std::array<float, 4> st{};
        glGetFloatv(GL_CURRENT_TEXTURE_COORDS, st.data());
        return st;
    }

    fntTexFont font;
    std::unique_ptr<HUD::Font> hudFont;
};

TEST_F(HudGLTextTest, ABatchOfTextsLightsThePixelsPlibLightsDrawingTheStrings)
{
    const std::vector<TextCase> cases = textCases();
    const auto expected = pixels([&] { plib(cases); });
    const std::array<float, 4> plibTexCoord = currentTexCoord();
    EXPECT_GT(lit(expected), 1500);
    glTexCoord2f(9.0f, 9.0f);
    const auto drawn = pixels([&] { batch(cases); });
    EXPECT_TRUE(drawn == expected) << lit(drawn) << " pixels lit against " << lit(expected);
    // plib's last texture coordinate stays current, as after its strips.
    EXPECT_EQ(currentTexCoord(), plibTexCoord);

    // A font set to a fixed pitch advances the pen by its one width.
    ASSERT_FALSE(font.isFixedPitch());
    font.setFixedPitch(FNT_TRUE);
    font.setWidth(0.61f);
    const auto fixedExpected = pixels([&] { plib(cases); });
    const auto fixedDrawn = pixels([&] { batch(cases); });
    font.setFixedPitch(FNT_FALSE);
    EXPECT_FALSE(fixedExpected == expected);
    EXPECT_TRUE(fixedDrawn == fixedExpected) << lit(fixedDrawn) << " pixels lit against " << lit(fixedExpected);

    // One string at a time, and each string alone, alike.
    for (const TextCase& c : cases) {
        const auto one = pixels([&] { batch({c}); });
        EXPECT_TRUE(one == pixels([&] { plib({c}); })) << "\"" << c.text << "\"";
    }
    // A font missing characters: a letter without a glyph is drawn as its other case, any
    // other missing character is skipped without moving the pen.
    const std::string upper = fontWithout(VANESIM_SOURCE_DATA_DIR "/Fonts/Helvetica.txf",
                                          "abcdefghijklmnopqrstuvwxyz~^ ");
    fntTexFont missing;
    ASSERT_EQ(missing.load(upper.c_str()), FNT_TRUE);
    ASSERT_FALSE(missing.hasGlyph('q') || missing.hasGlyph('~') || missing.hasGlyph(' '));
    ASSERT_TRUE(missing.hasGlyph('Q'));
    const std::unique_ptr<HUD::Font> upperFont = makeTexFont(&missing, 8.0f);
    const std::vector<TextCase> letters = {{2.5f, 90.0f, 9.0f, "Mixed case ~ text ^ 42"}, textCases()[5],
                                           textCases()[8], textCases()[9]};
    const auto upperExpected = pixels([&] { plib(letters, missing); });
    const auto upperDrawn = pixels([&] { batch(letters, *upperFont); });
    EXPECT_GT(lit(upperExpected), 500);
    EXPECT_TRUE(upperDrawn == upperExpected) << lit(upperDrawn) << " pixels lit against " << lit(upperExpected);

    // The arrays the GL had before (on or off, and their pointers) are the ones it has after.
    const float other[4] = {1, 2, 3, 4};
    for (const bool enabled : {false, true}) {
        glVertexPointer(2, GL_FLOAT, 0, other);
        glTexCoordPointer(2, GL_FLOAT, 0, other);
        if (enabled)
            glEnableClientState(GL_VERTEX_ARRAY);
        else
            glDisableClientState(GL_VERTEX_ARRAY);
        batch(cases);
        void* vertices = nullptr;
        void* coordinates = nullptr;
        glGetPointerv(GL_VERTEX_ARRAY_POINTER, &vertices);
        glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &coordinates);
        EXPECT_EQ(bool(glIsEnabled(GL_VERTEX_ARRAY)), enabled);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
        EXPECT_EQ(vertices, static_cast<const void*>(other));
        EXPECT_EQ(coordinates, static_cast<const void*>(other));
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(HudGLTextTest, TextsDrawTheSameWhereTheArraysCannotBeUsed)
{
    // Where a texture coordinate array could not be the batch's alone (a buffer object bound,
    // the client's active unit another, an array of the caller's on), the strings are drawn
    // as plib draws them.
    osg::GLExtensions* ext = osg::GLExtensions::Get(gc->getState()->getContextID(), true);
    ASSERT_TRUE(ext && ext->isVBOSupported && ext->glClientActiveTexture);
    const std::vector<TextCase> cases = textCases();
    const auto expected = pixels([&] { plib(cases); });
    const std::vector<float> elsewhere(4096, 3.0f);
    GLuint buffer = 0;
    ext->glGenBuffers(1, &buffer);
    ext->glBindBuffer(GL_ARRAY_BUFFER_ARB, buffer);
    ext->glBufferData(GL_ARRAY_BUFFER_ARB, GLsizeiptr(elsewhere.size() * sizeof(float)), elsewhere.data(),
                      GL_STATIC_DRAW_ARB);
    const auto boundBuffer = pixels([&] { batch(cases); });
    ext->glBindBuffer(GL_ARRAY_BUFFER_ARB, 0);
    ext->glDeleteBuffers(1, &buffer);
    EXPECT_TRUE(boundBuffer == expected) << lit(boundBuffer) << " pixels lit against " << lit(expected);

    ext->glClientActiveTexture(GL_TEXTURE1);
    const auto otherUnit = pixels([&] { batch(cases); });
    GLint unit = 0;
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &unit);
    ext->glClientActiveTexture(GL_TEXTURE0);
    EXPECT_TRUE(otherUnit == expected) << lit(otherUnit) << " pixels lit against " << lit(expected);
    EXPECT_EQ(unit, GL_TEXTURE1);

    const std::vector<float> colours(4096, 0.5f);
    glColorPointer(4, GL_FLOAT, 0, colours.data());
    glEnableClientState(GL_COLOR_ARRAY);
    const auto colourArray = pixels([&] { batch(cases); });
    glDisableClientState(GL_COLOR_ARRAY);
    EXPECT_TRUE(colourArray == expected) << lit(colourArray) << " pixels lit against " << lit(expected);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
