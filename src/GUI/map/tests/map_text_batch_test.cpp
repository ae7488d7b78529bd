// A batch of texts draws, pixel for pixel, what one puFont::drawString a text draws, in real
// GL on the test's own X server, and leaves GL as drawString leaves it.

#include "src/GUI/map/map_text_batch.hpp"
#include "src/GUI/map/tests/map_gl_fixture.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Size of the viewport and of every image read back; the projection, the buffer size and the
// positions near the edges all derive from it.
constexpr int kWidth = 320, kHeight = 200;

using Image = std::vector<uint8_t>;

struct Text {
    std::string chars;
    int x, y;
};

// Gives each test a GL context in which one unit is one pixel, with the origin at the lower left.
// Tests call clear(), draw, then pixels(), and compare whole images.
class MapTextBatchTest : public maptest::GLTest
{
protected:
    void SetUp() override
    {
        startGL(kWidth, kHeight);
        // A fatal assertion inside startGL leaves only that function, so without this check the GL
        // calls below would run with no context.
        if (HasFatalFailure())
            return;
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kWidth, 0, kHeight, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    // Brings GL to one known start before each drawing. With blendBefore, blending is already on
    // with a function that simply overwrites, so a drawing that disturbs the caller's blend state
    // differently from drawString shows in state().
    static void clear(bool blendBefore)
    {
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_TEXTURE_2D);
        glClearColor(0.2f, 0.25f, 0.3f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (blendBefore) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ZERO);
        }
        glColor3f(0.8f, 0.8f, 0.8f);
    }
    static Image pixels()
    {
        glFinish();
        Image out(static_cast<size_t>(kWidth) * kHeight * 3);
        // Rows are packed without padding, as the buffer size assumes. At 320 pixels a row is 960
        // bytes and would need none anyway, but another width might.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
    // Counts the pixels that differ from the bottom-left one, which stands for the background. The
    // count serves as a sanity check and in messages; equality of images is judged on all bytes.
    static int lit(const Image& image)
    {
        int n = 0;
        for (size_t i = 0; i < image.size(); i += 3)
            n += image[i] != image[0] || image[i + 1] != image[1] || image[i + 2] != image[2];
        return n;
    }
    /// What GL is left with: texturing, blending, alpha test, the blend function.
    static std::vector<GLint> state()
    {
        GLint src = 0, dst = 0;
        glGetIntegerv(GL_BLEND_SRC, &src);
        glGetIntegerv(GL_BLEND_DST, &dst);
        return {glIsEnabled(GL_TEXTURE_2D), glIsEnabled(GL_BLEND), glIsEnabled(GL_ALPHA_TEST), src, dst};
    }
};

TEST_F(MapTextBatchTest, ABatchDrawsWhatOneDrawStringATextDraws)
{
    const struct {
        const char* name;
        std::vector<Text> texts;
        bool blendBefore;
    } cases[] = {
        {"one text", {{"YVR 115.9", 20, 100}}, false},
        {"texts that overlap, in their order", {{"OVERLAP", 40, 60}, {"overlap", 44, 64}, {"WWWW", 46, 58}}, false},
        {"many labels", {}, false},
        {"lines and a Latin-1 letter", {{"ONE\nTWO\n\xe9t\xe9", 150, 150}, {"LAST", 10, 10}}, true},
        {"texts partly off the image", {{"LEFT", -12, 40}, {"TOP", 200, kHeight - 4}, {"RIGHT", kWidth - 20, 80}}, true},
        {"an empty text among others", {{"", 5, 5}, {"A", 30, 30}, {"", 60, 60}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Text> texts = c.texts;
        // An empty list stands for 300 generated labels. The steps 37 and 53 scatter them: label
        // 10 lands at x = 370 % 320 - 10 = 40, y = 530 % 200 = 130. Some start left of the image,
        // at down to -10.
        if (texts.empty())
            for (int i = 0; i < 300; ++i)
                texts.push_back({"ID" + std::to_string(i % 1000), (i * 37) % kWidth - 10, (i * 53) % kHeight});

        clear(c.blendBefore);
        for (const Text& t : texts)
            font->drawString(t.chars.c_str(), t.x, t.y);
        const Image apart = pixels();
        const std::vector<GLint> apartState = state();

        clear(c.blendBefore);
        MapTextBatch batch;
        for (const Text& t : texts)
            batch.add(t.chars, t.x, t.y);
        // Empty texts count too: the last case holds three entries though only one lights pixels.
        EXPECT_EQ(batch.size(), texts.size());
        batch.draw(*font);
        const Image together = pixels();

        // Two blank images would compare equal, so the reference must show something first.
        EXPECT_GT(lit(apart), 10) << "the texts lit no pixels";
        // Compared inside EXPECT_TRUE so that a failure reports two counts rather than image
        // bytes.
        EXPECT_TRUE(apart == together) << lit(apart) << " pixels lit apart, " << lit(together) << " in the batch";
        EXPECT_EQ(state(), apartState);
        EXPECT_TRUE(batch.empty());

        // The batch was emptied: drawing it again draws nothing.
        clear(c.blendBefore);
        const Image cleared = pixels();
        batch.draw(*font);
        EXPECT_TRUE(pixels() == cleared);
    }
}

TEST_F(MapTextBatchTest, ATextStopsAtItsFirstNulAndAFontWithoutGlyphsDrawsNothing)
{
    clear(false);
    font->drawString("CUT", 20, 20);
    const Image cut = pixels();

    clear(false);
    MapTextBatch batch;
    // The explicit length of 10 carries the NUL and what follows it into the view; built from the
    // bare literal, the view would already end at "CUT" and the test would prove nothing.
    batch.add(std::string_view("CUT\0HIDDEN", 10), 20, 20);
    batch.draw(*font);
    EXPECT_TRUE(pixels() == cut);

    clear(false);
    const Image cleared = pixels();
    batch.add("TEXT", 20, 20);
    // A null font has no glyphs to draw, yet draw() must still empty the batch, or the text would
    // turn up in the next drawing.
    batch.draw(puFont(nullptr, 13.0f));
    EXPECT_TRUE(pixels() == cleared);
    EXPECT_TRUE(batch.empty());
}

} // namespace
