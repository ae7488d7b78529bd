// Text and image elements as scripts use them: the layout answers of a text in DejaVu
// Sans, and pixels painted into an image's own buffer.

#include "src/Scripting/tests/canvas/ember_canvas_fixture.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/elements/image.hpp"
#include "src/Canvas/canvas_system_adapter.hpp"

#include <osg/Image>

#include <filesystem>

#include <gtest/gtest.h>

namespace {

namespace kc = keelson::canvas;

class EmberCanvasTextImageTest : public avtest::EmberCanvasTest
{
protected:
    void SetUp() override
    {
        // Has to come first, because the steps below use the inherited data directory.
        EmberCanvasTest::SetUp();
        std::filesystem::create_directories(std::filesystem::path(data.utf8Str()) / "Fonts");
        // This form of copy_file throws when the font is not installed or the target already
        // exists, so either case fails in the set-up and not as a puzzling text width later.
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                   std::filesystem::path(data.utf8Str()) / "Fonts" / "DejaVuSans.ttf");
        kc::Canvas::setSystemAdapter(std::make_shared<canvas::AVCanvasSystemAdapter>());
        startWithCanvases();
        // This is the first canvas made, so it has index 0, where buffer() looks for its elements.
        eval("globals.g = canvas._newCanvasGhost()._createGroup(); nil");
    }
    void TearDown() override
    {
        kc::Canvas::setSystemAdapter(nullptr);
        EmberCanvasTest::TearDown();
    }
    /// The pixel buffer of the image element with the id, null while it has none.
    osg::Image* buffer(const std::string& id)
    {
        kc::ElementPtr e = canvases->getCanvas(size_t(0))->getRootGroup()->getElementById(id);
        // dynamic_cast passes a null through, so an unknown id, an element that is no image and an
        // image without pixels all end as a null result. The caller gets a bare pointer and must
        // not release it.
        auto* image = dynamic_cast<kc::Image*>(e.get());
        return image && image->getImage() && image->getImage()->data() ? image->getImage() : nullptr;
    }
    // Returns the four bytes of one pixel in the order red, green, blue, alpha. The position must
    // lie inside the image.
    static std::vector<int> rgba(osg::Image* image, int x, int y)
    {
        const unsigned char* p = image->data(unsigned(x), unsigned(y));
        return {p[0], p[1], p[2], p[3]};
    }
};

TEST_F(EmberCanvasTextImageTest, TextsAnswerLinesCursorsAndWidths)
{
    // The first text has three lines of one, two and three characters, so a line number can be
    // told from its length. The second has a single line, so its maximum width is the width of
    // "ccc" alone.
    eval("var t = globals.g._createChild(\"text\"); globals.t = t;"
         "props.wrapNode(t._node_ghost).setValues({font: \"DejaVuSans.ttf\", \"character-size\": 32,"
         "                                          \"font-resolution\": 32, text: \"a\\nbb\\nccc\"});"
         "globals.one = globals.g._createChild(\"text\");"
         "props.wrapNode(globals.one._node_ghost).setValues({font: \"DejaVuSans.ttf\", \"character-size\": 32,"
         "                                                   \"font-resolution\": 32, text: \"ccc\"}); nil");
    const struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"globals.t.lineCount()", "3"},
        {"globals.t.lineLength(2) ~ \" \" ~ globals.t.lineLength(5) ~ \" \" ~ globals.t.lineLength(-1)", "3 0 0"},
        {"var a = globals.t.getCursorPos(0, 1000); var b = globals.t.getCursorPos(0, 1); a[0] == b[0] and a[1] == b[1]", "1"},
        {"var a = globals.t.getCursorPos(0, -1); var b = globals.t.getCursorPos(0, 1); a[0] == b[0]", "1"},
        {"globals.t.getNearestCursor([0, 1e6])[1] == globals.t.getCursorPos(2, 0)[1]", "1"},
        {"globals.t.getNearestCursor([0, -1e6])[1] == globals.t.getCursorPos(0, 0)[1]", "1"},
        {"globals.t.heightForWidth(\"120\") == globals.t.heightForWidth(120)", "1"},
        {"size(globals.t.getCursorPos(1, 1))", "2"},
    };
    for (const auto& [expression, value] : cases)
        EXPECT_EQ(eval(expression), value) << expression;

    // /usr/bin/python3 -c "from PIL import ImageFont; print(ImageFont.truetype(
    //     '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 32).getlength('ccc'))"  -> 52.78125
    EXPECT_NEAR(std::stod(eval("globals.one.maxWidth()")), 52.78125, 2.0);

    // In the row with infinities, 1e308 * 10 overflows to infinity and the difference of two
    // infinities is NaN, which is refused as a position. The last row passes an image as the
    // object of a text method through the third argument of call().
    const struct {
        const char* call;
        const char* error;
    } errors[] = {
        {"globals.t.getCursorPos()", "Missing required arg #1"},  // last to first
        {"globals.t.getCursorPos(0)", "Missing required arg #1"},
        {"globals.t.getCursorPos(\"x\", 0)", "Fatal error in method call: Not a number"},
        {"globals.t.getNearestCursor(10)", "Fatal error in method call: Not a vector"},
        {"globals.t.getNearestCursor([10, 2, 0])", "Fatal error in method call: Expected vector with 2 elements"},
        {"var inf = 1e308 * 10; globals.t.getNearestCursor([inf - inf, 0])", "Fatal error in method call: Not a finite position"},
        {"globals.t.heightForWidth()", "Missing required arg #0"},
        {"globals.t.lineLength(nil)", "Fatal error in method call: Not a number"},
        {"call(globals.t.maxWidth, [], canvas._newCanvasGhost()._createGroup()._createChild(\"image\"))",
         "method called on object of wrong type: is 'canvas.Image' expected 'canvas.Text'"},
    };
    for (const auto& [call, error] : errors)
        EXPECT_EQ(errorOf(call), error) << call;
}

TEST_F(EmberCanvasTextImageTest, ImagesPaintTheirOwnBuffer)
{
    // The first image is wider than it is high, so a mix-up of width and height or of x and y
    // would show in its pixels.
    eval("var i = globals.g._createChild(\"image\", \"small\"); globals.i = i;"
         "props.wrapNode(i._node_ghost).setValues({size: [8, 4]});"
         "var sq = globals.g._createChild(\"image\", \"square\"); globals.sq = sq;"
         "props.wrapNode(sq._node_ghost).setValues({size: [8, 8]}); nil");
    EXPECT_EQ(eval("globals.i.dirtyPixels()"), "<nil>");
    EXPECT_EQ(buffer("small"), nullptr) << "no buffer until something is painted";
    // A new buffer starts transparent black, so what is not painted stays so.

    EXPECT_EQ(eval("globals.i.fillRect([0, 0, 4, 2], \"\")"), "<nil>");
    // This pointer is used down to the end of the test, so later painting has to change the same
    // image and not put a new one in its place.
    osg::Image* small = buffer("small");
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(small->s(), 8);
    ASSERT_EQ(small->t(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(rgba(small, x, y), (x < 4 && y < 2 ? std::vector<int>{255, 255, 255, 255} : std::vector<int>{0, 0, 0, 0}))
                << x << "," << y;

    // A colour name that cannot be parsed raises no error, yet it must leave both the pixels and
    // the modified count alone.
    const unsigned modified = small->getModifiedCount();
    eval("globals.i.fillRect([0, 0, 8, 4], \"nosuchcolour\"); nil");
    EXPECT_EQ(small->getModifiedCount(), modified);
    EXPECT_EQ(rgba(small, 7, 3), (std::vector<int>{0, 0, 0, 0}));
    eval("globals.i.setPixel(7, 3, [0, 0, 1, 1]); nil");
    EXPECT_EQ(small->getModifiedCount(), modified) << "a pixel alone is not published";
    EXPECT_EQ(rgba(small, 7, 3), (std::vector<int>{0, 0, 255, 255}));
    eval("globals.i.dirtyPixels(); nil");
    // Setting pixels writes to memory only. dirtyPixels() raises the modified count, here by
    // exactly one, so a script can set many pixels and publish them together.
    EXPECT_EQ(small->getModifiedCount(), modified + 1);
    // The second call aims outside the 8 x 4 buffer and has to leave the pixel set just before it
    // intact.
    eval("globals.i.setPixel(6, 3, \"#00ff00\"); globals.i.setPixel(99, -1, \"#00ff00\"); nil");
    EXPECT_EQ(rgba(small, 6, 3), (std::vector<int>{0, 255, 0, 255}));
    // Components out of range are held to it, NaN is 0.
    eval("var inf = 1e308 * 10; globals.i.setPixel(5, 3, [2, -1, inf - inf, 0.5]); nil");
    // The 2 is held to 1 and gives 255, the -1 gives 0, and 0.5 * 255 = 127.5 is cut to 127 and
    // not rounded up.
    EXPECT_EQ(rgba(small, 5, 3), (std::vector<int>{255, 0, 0, 127}));

    // Clipped to the buffer: the pixels Cairo fills for the same rectangle on an 8 x 8
    // surface ("R" full red, rows joined by "/"), made by
    //   /usr/bin/python3 -c "import cairo; s = cairo.ImageSurface(cairo.FORMAT_ARGB32, 8, 8);
    //     c = cairo.Context(s); c.rectangle(-5, -5, 10, 10); c.set_source_rgba(1, 0, 0, 1); c.fill();
    //     d = s.get_data(); print(''.join(''.join('R' if d[y * s.get_stride() + x * 4 + 2] == 255
    //     else '.' for x in range(8)) + '/' for y in range(8)))"
    eval("globals.sq.fillRect([-5, -5, 10, 10], [1, 0, 0, 1]); nil");
    osg::Image* square = buffer("square");
    ASSERT_NE(square, nullptr);
    // The rectangle starts at -5 and is 10 wide and high, so it ends just before 5. Columns and
    // rows 0 to 4 remain: five lines with five R each, then three empty lines.
    std::string painted;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
            painted += rgba(square, x, y) == std::vector<int>{255, 0, 0, 255} ? 'R' : '.';
        painted += '/';
    }
    EXPECT_EQ(painted, "RRRRR.../RRRRR.../RRRRR.../RRRRR.../RRRRR.../......../......../......../");

    // These methods read their arguments first to last, unlike getCursorPos: fillRect() misses
    // argument 0, and setPixel("x") complains about the text before noticing that more arguments
    // are missing.
    const struct {
        const char* call;
        const char* error;
    } errors[] = {
        {"globals.i.fillRect([0, 0, 4, 2])", "Missing required arg #1"},
        {"globals.i.fillRect()", "Missing required arg #0"},
        {"globals.i.fillRect([0, 0, 4], \"yellow\")", "Fatal error in method call: Expected vector with 4 elements"},
        {"globals.i.fillRect([0, 0, 4, 4], 7)", "Fatal error in method call: Not a vector"},
        {"globals.i.setPixel(1)", "Missing required arg #1"},
        {"globals.i.setPixel(1, 1)", "Missing required arg #2"},
        {"globals.i.setPixel(\"x\")", "Fatal error in method call: Not a number"},
        {"globals.i.setPixel(1, 1, [1, 0])", "Fatal error in method call: Expected vector with 4 elements"},
        {"call(globals.i.fillRect, [[0, 0, 1, 1], \"\"], globals.g)",
         "method called on object of wrong type: is 'canvas.Group' expected 'canvas.Image'"},
    };
    for (const auto& [call, error] : errors)
        EXPECT_EQ(errorOf(call), error) << call;
    // This pixel lies outside everything painted so far but inside the refused 4 x 4 rectangle, so
    // it would show a fill that began before the colour was checked.
    EXPECT_EQ(rgba(small, 0, 3), (std::vector<int>{0, 0, 0, 0})) << "refused calls paint nothing";
}

TEST_F(EmberCanvasTextImageTest, ImageSizesOutOfBoundsMakeNoBuffer)
{
    // Each pair has at least one side out of bounds. For the last, the pixel count of 4.9e9 would
    // not even fit 32 bits.
    const struct {
        const char* size;
    } cases[] = {{"[-5, 4]"}, {"[20000, 4]"}, {"[4, 16385]"}, {"[70000, 70000]"}};
    int n = 0;
    for (const auto& [size] : cases) {
        // A fresh id per case makes buffer() find this image and not one of an earlier case.
        const std::string id = "big" + std::to_string(n++);
        // Filling, setting a pixel and publishing all have to run through without an error
        // although there is no buffer; the final 1 is reached only then.
        EXPECT_EQ(eval("var i = globals.g._createChild(\"image\", \"" + id + "\"); props.wrapNode(i._node_ghost).setValues({size: " +
                       size + "}); i.fillRect([0, 0, 4, 4], \"\"); i.setPixel(1, 1, \"\"); i.dirtyPixels(); 1"),
                  "1")
            << size;
        EXPECT_EQ(buffer(id), nullptr) << size;
    }
}

} // namespace
