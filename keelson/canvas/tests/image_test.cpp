// The image element inside canvases of one manager: pictures from files, slices, outsets
// and fitting rules as vertices and texture coordinates, the pixel buffer, other canvases as
// sources (links, events), and downloads from a local server (MIME types, errors, cancels).

#include "canvas_fixture.hpp"

#include "keelson/canvas/elements/image.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/canvas/probe/probe_adapter.hpp"
#include "keelson/io/http_server.hpp"
#include "keelson/misc/tests/scratch_folder.hpp"

#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cstring>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <sstream>

using namespace keelson::canvas;
using keelson::testing::LogCapture;

namespace {

// A picture of one colour, w x h, RGBA.
osg::ref_ptr<osg::Image> solid(int w, int h, const osg::Vec4ub& c)
{
    // The pixels are written one by one through data(x, y), so the address of each is left to
    // osg::Image. Four bytes are copied because the format is RGBA with unsigned bytes.
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(image->data(x, y), c.ptr(), 4);
    return image;
}

// Encodes in memory, without a file. The result is empty when osgDB finds no PNG plugin, so the
// pictures of the download tests depend on that plugin.
std::string pngBytes(const osg::Image& image)
{
    std::ostringstream out;
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("png");
    if (rw)
        rw->writeImage(image, out);
    return out.str();
}

// The PNG reader keeps its row table of a file cut short (libpng's error path); that
// leak is the plugin's, not ours.
struct BrokenPngReads {
#if defined(__SANITIZE_ADDRESS__)
    // Leak tracking is off for as long as this object lives, so a test declares one just before
    // its broken reads. Without AddressSanitizer the struct is empty and does nothing.
    __lsan::ScopedDisabler disabler;
#endif
};

// Searches for a part of the text, so callers can leave out prefixes. Take the messages once and
// search that list repeatedly when several texts are expected.
bool logged(const std::vector<keelson::testing::LoggedMessage>& messages, const std::string& text)
{
    for (const auto& m : messages)
        if (m.text.find(text) != std::string::npos)
            return true;
    return false;
}

// Fixture with one 100 x 100 canvas, a probe adapter as the system adapter and a scratch folder
// for pictures. Tests add image elements through the property tree, change properties, call
// frame() and read the resulting geometry.
class ImageTest : public keelson::canvas::testing::CanvasFixture
{
protected:
    // Sets up root, manager and canvas by itself and does not call the base SetUp. The adapter
    // goes in first, so it is already installed when the manager and the canvas are made.
    void SetUp() override
    {
        adapter = std::make_shared<ProbeAdapter>(sourceFontDir(), nullptr);
        setSystemAdapter(adapter);
        // The manager below "/canvas/by-index", as the simulator has it: canvas sources are
        // paths from "/canvas".
        root = new KSPropertyNode;
        // The second argument creates the missing nodes of the path.
        mgr = std::make_unique<CanvasMgr>(root->getNode("canvas/by-index", true));
        mgr->init();
        canvas = sizedCanvas(100, 100);
    }
    // The base teardown runs while the adapter is still installed; the global adapter is withdrawn
    // last.
    void TearDown() override
    {
        CanvasFixture::TearDown();
        setSystemAdapter(nullptr);
    }

    // A width of 0 means that the element takes its size from the source; h is then ignored as
    // well. With a width, the size is written before "src", so it is in place when the picture
    // loads and is kept: a 30 x 30 picture can fill a 100 x 100 region.
    KSSharedPtr<Image> addImage(const std::string& src = "", float w = 0, float h = 0)
    {
        KSPropertyNode* node = canvas->getProps()->addChild("image", 0, false);
        if (w > 0) {
            node->setFloatValue("size[0]", w);
            node->setFloatValue("size[1]", h);
        }
        if (!src.empty())
            node->setStringValue("src", src);
        ElementPtr element = canvas->getRootGroup()->getChild(node);
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed cast is
        // recorded and a null pointer goes back to the test.
        auto* image = dynamic_cast<Image*>(element.get());
        EXPECT_TRUE(image) << "no image element for " << node->getPath();
        return KSSharedPtr<Image>(image);
    }
    // Writes a plain red PNG into the scratch folder and returns its full path. Using a name again
    // overwrites the earlier file.
    std::string picture(const std::string& name, int w, int h)
    {
        const std::string path = folder / name;
        EXPECT_TRUE(osgDB::writeImageFile(*solid(w, h, {255, 0, 0, 255}), path));
        return path;
    }
    // Vertices and texture coordinates are read after a frame; properties, the region and
    // getImage() are checked right after a change.
    void frame() { mgr->update(1.0 / 60); }

    // Declared before the canvas and therefore destroyed after it.
    std::shared_ptr<ProbeAdapter> adapter;
    CanvasPtr canvas;
    keelson::testing::ScratchFolder folder;
};

std::vector<float> xs(const Image& image)
{
    std::vector<float> out;
    for (const osg::Vec3& v : image.vertices())
        out.push_back(v.x());
    return out;
}

} // namespace

TEST_F(ImageTest, AFileGivesItsSizeAndAFullSourceRectangleAndTheRegionFollowsItsProperties)
{
    // No size is given, so the element writes the picture's 64 x 32 into its own "size" properties
    // and sets a source rectangle from 0 to 1.
    KSSharedPtr<Image> image = addImage(picture("red.png", 64, 32));
    const KSPropertyNode* props = image->getProps();
    EXPECT_EQ(props->getFloatValue("size[0]"), 64);
    EXPECT_EQ(props->getFloatValue("size[1]"), 32);
    EXPECT_TRUE(props->getBoolValue("source/normalized"));
    EXPECT_EQ(props->getFloatValue("source/left"), 0);
    EXPECT_EQ(props->getFloatValue("source/top"), 0);
    EXPECT_EQ(props->getFloatValue("source/right"), 1);
    EXPECT_EQ(props->getFloatValue("source/bottom"), 1);
    frame();
    ASSERT_EQ(image->vertexCount(), 4u);
    // The corners of a quad run top left, top right, bottom right, bottom left, so index 2 holds
    // the far corner.
    EXPECT_EQ(image->vertices()[2], osg::Vec3(64, 32, 0));
    // Texture rows run upward: the top of the region gets t = 1.
    EXPECT_EQ(image->texCoords()[0], osg::Vec2(0, 1));
    EXPECT_EQ(image->texCoords()[2], osg::Vec2(1, 0));

    // "x" keeps the width, "size[0]" sets the right edge from the left.
    image->getProps()->setFloatValue("size[0]", 100);
    image->getProps()->setFloatValue("x", 10);
    // The width of 100 counts from the left edge: 10 + 100 = 110. Shrinking it to 50 leaves the
    // left edge alone and gives 10 + 50 = 60.
    EXPECT_EQ(image->getRegion().left, 10);
    EXPECT_EQ(image->getRegion().right, 110);
    image->getProps()->setFloatValue("size[0]", 50);
    EXPECT_EQ(image->getRegion().right, 60);

    // A protocol nobody knows: the text after "://" is read as a file path.
    KSSharedPtr<Image> other = addImage("foo://" + picture("small.png", 8, 4));
    ASSERT_TRUE(other->getImage());
    EXPECT_EQ(other->getImage()->s(), 8);

    // A file that cannot be read shows no picture: missing, cut short, not a picture.
    const std::string whole = keelson::testing::readFile(folder / "red.png");
    // Half a file still begins like a PNG, so reading fails partway through the data, while the
    // plain text already fails at the start.
    keelson::testing::writeFile(folder / "cut.png", whole.substr(0, whole.size() / 2));
    keelson::testing::writeFile(folder / "text.png", "not a picture");
    BrokenPngReads broken;
    for (const char* name : {"missing.png", "cut.png", "text.png"}) {
        // Loading a good picture before each bad one makes sure that the null result comes from
        // this file and was not left over from the round before.
        image->getProps()->setStringValue("src", picture("again.png", 2, 2));
        ASSERT_TRUE(image->getImage());
        image->getProps()->setStringValue("src", folder / name);
        EXPECT_FALSE(image->getImage()) << name;
    }
}

TEST_F(ImageTest, SlicesOutsetsAndFittingRulesPlaceVerticesAndTextureCoordinates)
{
    KSSharedPtr<Image> image = addImage(picture("square.png", 30, 30), 100, 100);
    KSPropertyNode* props = image->getProps();
    // A slice cuts the picture into 3 x 3 parts of four vertices each: 36 with "fill", 32 without
    // the centre, and 4 for the single quad when there is no slice. The position of the word
    // "fill" does not matter.
    const struct {
        const char* slice;
        unsigned vertices;
    } cases[] = {{"10 fill", 36}, {"10", 32}, {"", 4}, {"fill 10", 36}};
    for (const auto& c : cases) {
        props->setStringValue("slice", c.slice);
        frame();
        EXPECT_EQ(image->vertexCount(), c.vertices) << c.slice;
        // The cases go down from 36 to 4 and up again, so an array that keeps vertices of an
        // earlier slice would be noticed here.
        EXPECT_EQ(image->vertices().size(), c.vertices) << c.slice;
    }

    // Corners of the slice width in canvas units; texture coordinates of the slice's pixels.
    props->setStringValue("slice", "10");
    // The drawn border becomes 20 wide while the cut in the picture stays at 10 pixels, which puts
    // the column edges at 0, 20, 80 and 100.
    props->setStringValue("slice-width", "20");
    frame();
    // Quads come column by column: three, then two because the centre is left out, then three,
    // which makes 12 + 8 + 12 = 32 values.
    EXPECT_EQ(xs(*image), (std::vector<float>{0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 0,    //
                                               20, 80, 80, 20, 20, 80, 80, 20,             // column 1, no centre
                                               80, 100, 100, 80, 80, 100, 100, 80, 80, 100, 100, 80}));
    // The first cut is 10 of 30 pixels from the left. Measured from the top it becomes 1 - 10/30,
    // since t runs upward.
    EXPECT_FLOAT_EQ(image->texCoords()[1].x(), 10.0f / 30);
    EXPECT_FLOAT_EQ(image->texCoords()[2].y(), 1 - 10.0f / 30);
    // Both slice properties are cleared so that the outset below is seen on the plain quad, where
    // indices 0 and 2 are opposite corners.
    props->setStringValue("slice", "");
    props->setStringValue("slice-width", "");

    // The outset moves the edges outward on each side: 0 to 100 becomes -5 to 105.
    props->setStringValue("outset", "5");
    frame();
    EXPECT_EQ(image->vertices()[0], osg::Vec3(-5, -5, 0));
    EXPECT_EQ(image->vertices()[2], osg::Vec3(105, 105, 0));
    props->setStringValue("outset", "");

    // A 200 x 100 picture in a 100 x 100 region.
    KSSharedPtr<Image> wide = addImage(picture("wide.png", 200, 100), 100, 100);
    // "meet" shrinks the picture to 100 x 50, half the height of the region, so t must span 2 and
    // runs from 1.5 to -0.5 around the centred picture. "slice" keeps 200 x 100 and shows half the
    // width: s from 0 to 0.5 for xMin, from 0.5 to 1 for xMax. "none" stretches the whole picture.
    const struct {
        const char* rule;
        osg::Vec2 first, second;
        osg::Texture::WrapMode wrap;
    } fits[] = {
        {"xMidYMid meet", {0, 1.5f}, {1, -0.5f}, osg::Texture::CLAMP_TO_BORDER},
        {"xMinYMin slice", {0, 1}, {0.5f, 0}, osg::Texture::REPEAT},
        {"xMaxYMax slice", {0.5f, 1}, {1, 0}, osg::Texture::REPEAT},
        {"none", {0, 1}, {1, 0}, osg::Texture::REPEAT},
    };
    for (const auto& f : fits) {
        wide->getProps()->setStringValue("preserveAspectRatio", f.rule);
        frame();
        EXPECT_FLOAT_EQ(wide->texCoords()[0].x(), f.first.x()) << f.rule;
        EXPECT_FLOAT_EQ(wide->texCoords()[0].y(), f.first.y()) << f.rule;
        EXPECT_FLOAT_EQ(wide->texCoords()[2].x(), f.second.x()) << f.rule;
        EXPECT_FLOAT_EQ(wide->texCoords()[2].y(), f.second.y()) << f.rule;
        // The bars beside a fitted picture stay empty.
        EXPECT_EQ(wide->texture()->getWrap(osg::Texture::WRAP_T), f.wrap) << f.rule;
    }
}

TEST_F(ImageTest, BadStyleTextsAreLoggedByPathAndKeepTheLastValue)
{
    KSSharedPtr<Image> image = addImage(picture("square.png", 30, 30), 100, 100);
    KSPropertyNode* props = image->getProps();
    // Valid values are applied first, so there is something to keep: 36 vertices and a grey fill.
    props->setStringValue("slice", "10 fill");
    props->setStringValue("fill", "#808080");
    frame();
    // Capturing starts after the valid values, so the messages found below belong to the bad ones.
    LogCapture log;
    // Three ways to fail: no number at all, a number beyond the range of a float, and a good
    // number followed by something unreadable.
    for (const char* bad : {"%", "1e50", "10 #"})
        props->setStringValue("slice", bad);
    props->setStringValue("outset", "%");
    props->setStringValue("fill", "no colour");
    frame();
    // Taken after the frame, so a message counts whether it is logged when the property is set or
    // during the update.
    const auto messages = log.take();
    EXPECT_TRUE(logged(messages, "canvas::Image: invalid 'slice' at " + props->getPath() + ": '%'"));
    EXPECT_TRUE(logged(messages, "'1e50'"));
    EXPECT_TRUE(logged(messages, "invalid 'outset'"));
    // 36 vertices mean that "10 fill" is still in force. The first vertex at the origin shows that
    // the bad outset moved nothing.
    EXPECT_EQ(image->vertexCount(), 36u);
    // Hex 80 is 128, so each channel is 128/255, about 0.502.
    EXPECT_NEAR(image->fillColor().r(), 128 / 255.0, 1e-6);
    EXPECT_EQ(image->vertices()[0], osg::Vec3(0, 0, 0));
    // An empty fill is white.
    props->setStringValue("fill", "");
    EXPECT_EQ(image->fillColor(), osg::Vec4(1, 1, 1, 1));
}

TEST_F(ImageTest, ThePixelBufferFillsInsideItsEdgesAndUploadsOnlyWhenTold)
{
    // Without a source the element has no picture yet; the first fill makes a buffer with the size
    // from the properties, 4 x 3.
    KSSharedPtr<Image> image = addImage("", 4, 3);
    image->fillRect(IntRect{0, 0, 4, 3}, "#000000");
    osg::Image* pixels = image->getImage();
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->s(), 4);
    ASSERT_EQ(pixels->t(), 3);
    // Reads the stored bytes directly, so y is the row in memory, the same row that the fill
    // rectangles address.
    const auto bytes = [&](int x, int y) {
        const unsigned char* p = pixels->data(x, y);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    const std::vector<int> green{0, 255, 0, 255}, black{0, 0, 0, 255};

    // Across the right and bottom edges: only the part inside.
    image->fillRect(IntRect{2, 1, 10, 10}, "#00ff00");
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(bytes(x, y), (x >= 2 && y >= 1) ? green : black) << x << "," << y;
    // Wholly outside, empty or an unreadable colour: nothing.
    const unsigned before = pixels->getModifiedCount();
    image->fillRect(IntRect{5, 0, 9, 3}, "#ffffff");
    // Left equals right, so the rectangle has no width although it lies inside the buffer.
    image->fillRect(IntRect{1, 1, 1, 3}, "#ffffff");
    image->fillRect(IntRect{0, 0, 4, 3}, "not a colour");
    EXPECT_EQ(pixels->getModifiedCount(), before);
    EXPECT_EQ(bytes(0, 0), black);

    // setPixel stores without marking the image changed; dirtyPixels does.
    image->setPixel(0, 0, osg::Vec4(1, 0, 0, 1));
    // Both positions are just outside columns 0 to 3 and rows 0 to 2, one before the first column
    // and one past the last column and row.
    image->setPixel(-1, 0, osg::Vec4(1, 0, 0, 1));
    image->setPixel(4, 3, "#ffffff");
    EXPECT_EQ(bytes(0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixels->getModifiedCount(), before);
    // Many pixels can be set and then uploaded together, but without this call the texture keeps
    // showing the old ones.
    image->dirtyPixels();
    EXPECT_EQ(pixels->getModifiedCount(), before + 1);

    // A buffer no texture could take is not made.
    KSSharedPtr<Image> huge = addImage("", 1e9f, 1e9f);
    {
        LogCapture log;
        huge->fillRect(IntRect{0, 0, 10, 10}, "#ffffff");
        huge->setPixel(1, 1, "#ffffff");
        EXPECT_TRUE(logged(log.take(), "canvas::Image: no pixel buffer of "));
        // The image object exists even though its buffer was refused, so code that wants pixels
        // has to check data() as well as the pointer.
        ASSERT_TRUE(huge->getImage());
        EXPECT_FALSE(huge->getImage()->data());
    }
    // The refusal is not final: with a size that fits, the next fill makes the buffer. Byte 1 is
    // the green channel.
    huge->getProps()->setFloatValue("size[0]", 2);
    huge->getProps()->setFloatValue("size[1]", 2);
    huge->fillRect(IntRect{0, 0, 2, 2}, "#00ff00");
    ASSERT_TRUE(huge->getImage()->data());
    EXPECT_EQ(huge->getImage()->data(1, 1)[1], 255);

    // Another layout than the texture format says: refused with a warning.
    osg::ref_ptr<osg::Image> odd = solid(2, 2, {1, 2, 3, 4});
    odd->setInternalTextureFormat(GL_LUMINANCE);
    // Replaces the element's own buffer, so the next fill is aimed at the odd image.
    image->showImage(odd.get());
    LogCapture log;
    image->fillRect(IntRect{0, 0, 2, 2}, "#ffffff");
    EXPECT_TRUE(logged(log.take(), "Image::fillRect: unsupported internal image format:" + std::to_string(GL_LUMINANCE)));
}

// Fills of whole rows are stored as one run, fills of part rows row by row: either way every
// pixel inside holds the colour and every pixel outside keeps what it had.
TEST_F(ImageTest, FillsOfWholeAndPartRowsChangeOnlyThePixelsInside)
{
    constexpr int kW = 64, kH = 40;
    KSSharedPtr<Image> image = addImage("", kW, kH);
    image->fillRect(IntRect{0, 0, kW, kH}, "#000000");
    osg::Image* pixels = image->getImage();
    ASSERT_TRUE(pixels && pixels->data());
    // A model of the whole buffer that is carried from case to case. Each fill is therefore
    // checked against what all earlier fills left behind, not against a fresh black image.
    std::vector<uint32_t> expected(size_t(kW) * kH);
    const auto word = [&](int x, int y) {
        uint32_t w;
        // Copying the four bytes avoids reading them through a pointer of another type.
        std::memcpy(&w, pixels->data(x, y), sizeof w);
        return w;
    };
    std::fill(expected.begin(), expected.end(), word(0, 0));
    // Red is stored as ff, 00, 00, ff; with the first byte lowest this reads 0xff0000ff. The
    // rectangles lie on both sides of the choice between one run and row by row.
    const struct {
        IntRect rect;
        const char* colour;
        uint32_t word;  // its bytes r, g, b, a as stored, read as a little-endian word
    } cases[] = {
        {{0, 5, kW, 35}, "#ff0000", 0xff0000ffu},    // 30 whole rows, 1920 pixels in one run
        {{0, 0, kW, kH}, "#00ff00", 0xff00ff00u},    // the whole image
        {{0, 39, kW, 40}, "#0000ff", 0xffff0000u},   // one whole row, the last
        {{1, 0, kW, kH}, "#ffff00", 0xff00ffffu},    // all but the first column: row by row
        {{-3, 20, 70, 37}, "#ff00ff", 0xffff00ffu},  // clipped to whole rows
        {{10, 10, 11, 30}, "#00ffff", 0xffffff00u},  // one column
    };
    for (const auto& c : cases) {
        image->fillRect(c.rect, c.colour);
        // Repeats the clipping on its own: {-3, 20, 70, 37} becomes {0, 20, 64, 37}, which is 17
        // whole rows.
        const IntRect in{std::max(c.rect.left, 0), std::max(c.rect.top, 0), std::min(c.rect.right, kW),
                         std::min(c.rect.bottom, kH)};
        const unsigned char* p = pixels->data(in.left, in.top);
        // Built with shifts, so the first stored byte lands in the lowest eight bits as the
        // expected words assume.
        const uint32_t filled = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        EXPECT_EQ(filled, c.word) << c.colour;
        for (int y = in.top; y < in.bottom; ++y)
            for (int x = in.left; x < in.right; ++x)
                expected[size_t(y) * kW + x] = filled;
        // Mismatches are counted, so a broken fill gives one failure with a number instead of up
        // to 2560 messages.
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                wrong += word(x, y) != expected[size_t(y) * kW + x];
        EXPECT_EQ(wrong, 0) << c.colour;
    }
}

TEST_F(ImageTest, AnotherCanvasIsShownLinkedAndGetsTheEventsScaledToItsView)
{
    // The fixture's canvas came first and has index 0, so this one is found as texture[1] in the
    // source path below.
    CanvasPtr shown = sizedCanvas(220, 110);
    ASSERT_EQ(shown->getProps()->getIndex(), 1);
    // The leaf covers the whole canvas, so a click anywhere on it reaches the listener.
    KSPropertyNode* leaf = addLeaf(shown->getProps(), "leaf", 0, 0, 220, 110);
    std::vector<osg::Vec2f> clicks;
    ElementPtr target = shown->getRootGroup()->getChild(leaf);
    ASSERT_TRUE(target);
    target->addEventListener("mousedown", [&](const EventPtr& e) {
        clicks.push_back(static_cast<MouseEvent*>(e.get())->getClientPos());
    });

    KSSharedPtr<Image> image = addImage("canvas://by-index/texture[1]");
    // The image offers its source as a weak reference that has to be locked before use.
    EXPECT_EQ(image->getSrcCanvas().lock(), shown);
    EXPECT_EQ(image->getProps()->getFloatValue("size[0]"), 220);
    EXPECT_EQ(image->getProps()->getFloatValue("size[1]"), 110);
    frame();
    // The shown canvas's texture is what the image draws.
    EXPECT_EQ(image->getDrawable()->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE),
              shown->getTexture());

    // Drawn with the outset, the image covers -5 to 105, which is 110 units each way, while the
    // shown canvas measures 220 x 110. The event at (0, 0) lies 5 units inside the drawn edge and
    // arrives at x = 5 * 2 = 10 and y = 5 * 1 = 5.
    image->getProps()->setFloatValue("size[0]", 100);
    image->getProps()->setFloatValue("size[1]", 100);
    image->getProps()->setStringValue("outset", "5");
    MouseEventPtr down(new MouseEvent);
    down->type = Event::MOUSE_DOWN;
    down->local_pos = down->client_pos = osg::Vec2f(0, 0);
    // The event goes straight to the element, without the manager looking for what lies under the
    // pointer.
    image->handleEvent(down);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_FLOAT_EQ(clicks[0].x(), 5 * 220.0f / 110);
    EXPECT_FLOAT_EQ(clicks[0].y(), 5 * 110.0f / 110);

    // Made visible again: the first cull skips the geometry and keeps the canvas rendering.
    auto* cull = dynamic_cast<Image::CullCallback*>(image->getDrawable()->getCullCallback());
    ASSERT_TRUE(cull);
    // Switching from hidden to visible arms the callback for one pass: it answers true once and
    // false afterwards.
    image->getProps()->setBoolValue("visible", false);
    image->getProps()->setBoolValue("visible", true);
    EXPECT_TRUE(cull->cull(nullptr, nullptr, nullptr));
    EXPECT_FALSE(cull->cull(nullptr, nullptr, nullptr));

    // Dead paths change nothing.
    LogCapture log;
    // Index 7 does not exist, and the second path leads to a node that is no canvas. Each has its
    // own message, and the link to the shown canvas stays.
    image->getProps()->setStringValue("src", "canvas://by-index/texture[7]");
    image->getProps()->setStringValue("src", "canvas://by-index");
    EXPECT_EQ(image->getSrcCanvas().lock(), shown);
    const auto messages = log.take();
    EXPECT_TRUE(logged(messages, "canvas::Image: No such canvas: by-index/texture[7]"));
    EXPECT_TRUE(logged(messages, "canvas::Image: Invalid canvas: by-index"));

    // A picture instead: the canvases are no longer linked.
    image->getProps()->setStringValue("src", picture("red.png", 4, 4));
    EXPECT_FALSE(image->getSrcCanvas().lock());
    // The cull callback serves a canvas source and goes away together with the link.
    EXPECT_FALSE(image->getDrawable()->getCullCallback());
}

namespace {

// A local server of pictures: "/pic" a PNG without extension, "/missing" 404, "/text" a
// text, "/huge" more than a download may bring; "/slow" never answers.
class PictureServer : public KSHttpHandler
{
public:
    // Finished ends the answer, while More keeps the connection open and leaves the rest to
    // poll(), which for "/slow" returns More again each time.
    Result request(KSHttpConnection& c) override
    {
        // Counted before the path is looked at, so a test can wait until the server has received a
        // request that it never answers.
        ++requests;
        if (c.path() == "/slow")
            return More;
        if (c.path() == "/pic") {
            c.sendHeader("Content-Type", "image/png");
            c.sendData(png.data(), png.size());
        } else if (c.path() == "/cut.png") {
            c.sendHeader("Content-Type", "image/png");
            // The type is right but half of the data is missing, so the download succeeds and the
            // decoding fails.
            c.sendData(png.data(), png.size() / 2);
        } else if (c.path() == "/lying.png") {
            c.sendHeader("Content-Type", "image/jpeg");
            // The PNG signature of 8 bytes followed by 11 bytes of text, announced as JPEG:
            // neither the type nor the signature leads to a picture.
            c.sendData("\x89PNG\r\n\x1a\n not really", 19);
        } else if (c.path() == "/text") {
            c.sendHeader("Content-Type", "text/plain");
            c.sendData("hello", 5);
        } else if (c.path() == "/huge") {
            c.sendHeader("Content-Type", "image/png");
            // A single byte over the limit is enough to test it.
            const std::string big(Image::kMaxDownloadBytes + 1, 'x');
            c.sendData(big.data(), big.size());
        } else {
            c.sendStatus(404);
            c.sendData("no", 2);
        }
        return Finished;
    }
    Result poll(KSHttpConnection&) override { return More; }

    std::string png = pngBytes(*solid(64, 32, {0, 0, 255, 255}));
    int requests = 0;
};

} // namespace

// Adds a local HTTP server to the image fixture. Requests advance while a test pumps server and
// client, so the state between starting a download and its completion can be checked exactly.
class ImageDownloadTest : public ImageTest
{
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        KSHttpServerOptions options;
        // Port 0 lets the system pick a free port; url() asks the started server which one it got.
        options.listeningPort = "0";
        server = std::make_unique<KSHttpServer>(handler, options);
        ASSERT_TRUE(server->start());
    }
    void TearDown() override
    {
        // Open requests end while server and adapter still exist. Then the server goes, and the
        // base withdraws the adapter last.
        adapter->httpClient().cancelAll();
        server.reset();
        ImageTest::TearDown();
    }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(server->port()) + path;
    }
    // Pumps server and client until the request has finished (or many rounds passed).
    void pumpUntil(const std::function<bool()>& done)
    {
        // The round limit keeps a stuck request from hanging the test. Running out of rounds is
        // not reported here, so callers have to check the result themselves.
        for (int i = 0; i < 20000 && !done(); ++i) {
            server->poll(1);
            adapter->httpClient().update(1);
        }
    }
    // Not suited to "/slow", whose request stays active; tests of that path wait for the handler's
    // counter instead.
    void pumpUntilIdle()
    {
        pumpUntil([this] { return !adapter->httpClient().hasActiveRequests(); });
    }

    PictureServer handler;
    // Declared after the handler that it uses, so it is destroyed before it.
    std::unique_ptr<KSHttpServer> server;
};

TEST_F(ImageDownloadTest, APictureDecodesByItsMimeTypeAndErrorsKeepTheLastOne)
{
    // Captures from the info level on, because the "received" message is looked for below along
    // with the failures.
    LogCapture log(KS_INFO);
    KSSharedPtr<Image> image = addImage(url("/pic"));
    // Setting the source merely starts the download: until the client is pumped there is a pending
    // request and no picture.
    EXPECT_TRUE(image->pendingDownload());
    EXPECT_FALSE(image->getImage());
    pumpUntilIdle();
    ASSERT_TRUE(image->getImage());
    EXPECT_EQ(image->getImage()->s(), 64);
    EXPECT_EQ(image->getProps()->getFloatValue("size[1]"), 32);
    EXPECT_FALSE(image->pendingDownload());

    BrokenPngReads broken;
    // A failed download keeps the picture shown before, so the width stays 64 throughout. This
    // differs from a local file that cannot be read, which leaves no picture.
    for (const char* path : {"/missing", "/text", "/huge", "/cut.png", "/lying.png"}) {
        image->getProps()->setStringValue("src", url(path));
        pumpUntilIdle();
        EXPECT_FALSE(image->pendingDownload()) << path;
        EXPECT_EQ(image->getImage()->s(), 64) << path;
    }
    const auto messages = log.take();
    // The URL has no extension, so the MIME type is all that can select the decoder.
    EXPECT_TRUE(logged(messages, "received " + url("/pic") + " (ext=, MIME=image/png)"));
    // The stage of the failure decides the message: a 404 and an oversized body fail as downloads,
    // whereas the text arrives whole and then cannot be read as an image.
    EXPECT_TRUE(logged(messages, "failed to download '" + url("/missing") + "': Not Found"));
    EXPECT_TRUE(logged(messages, "unable to read image '" + url("/text") + "'"));
    EXPECT_TRUE(logged(messages, "failed to download '" + url("/huge") + "'"));
    for (const char* path : {"/cut.png", "/lying.png"}) {
        // Here a decoder was tried and gave up, so its own failure is logged in addition to the
        // final message.
        EXPECT_TRUE(logged(messages, "failed to read image '" + url(path) + "'")) << path;
        EXPECT_TRUE(logged(messages, "unable to read image '" + url(path) + "'")) << path;
    }
}

TEST_F(ImageDownloadTest, ANewSourceCancelsTheHeldRequestAndItsLateCompletionIsIgnored)
{
    KSSharedPtr<Image> image = addImage(url("/slow"));
    // Waits until the request has reached the server, so the cancel below hits one that is really
    // under way.
    pumpUntil([this] { return handler.requests > 0; });
    ASSERT_EQ(handler.requests, 1);
    // This reference keeps the request alive after the image lets go of it, so its final state can
    // still be read.
    KSSharedPtr<HTTP::Request> held(image->pendingDownload());
    ASSERT_TRUE(held);

    image->getProps()->setStringValue("src", picture("red.png", 16, 8));
    // The cancel happens while the property is being set; no pumping is needed in between.
    EXPECT_EQ(held->readyState(), HTTP::Request::CANCELLED);
    EXPECT_EQ(held->failureReason(), "setting new image");
    EXPECT_FALSE(image->pendingDownload());
    // Calls the completion by hand with the old request. It is no longer the pending one, so the
    // 16 pixel wide picture must stay.
    image->onDownloadDone(held.get());
    EXPECT_EQ(image->getImage()->s(), 16);

    // Destroying the element cancels its download too.
    image->getProps()->setStringValue("src", url("/slow"));
    KSSharedPtr<HTTP::Request> second(image->pendingDownload());
    ASSERT_TRUE(second);
    // The node is fetched before the image reference is given up. Dropping that reference first
    // matters: otherwise the test itself would keep the element alive when its node is removed,
    // and the download would go on.
    KSPropertyNode* node = image->getProps();
    image.reset();
    node->getParent()->removeChild(node);
    EXPECT_EQ(second->readyState(), HTTP::Request::CANCELLED);
    EXPECT_EQ(second->failureReason(), "image destroyed");
}
