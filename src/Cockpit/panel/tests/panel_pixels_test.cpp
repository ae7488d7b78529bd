// What panels draw, read back from an offscreen context on a private X display: the raster
// area's pixels and finished lists, the glyphs of text layers, and whole panels of textured
// layers.

#include "src/Cockpit/panel/panel.hpp"
#include "src/Cockpit/panel/panel_offscreen.hpp"
#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Cockpit/panel/text_layer.hpp"

#include "src/GUI/fonts/font_cache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/misc/tests/display_suite.hpp"

#include <osg/GL>
#include <osg/Texture2D>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class PanelPixels : public keelson::testing::DisplaySuite
{
protected:
    void SetUp() override
    {
        DisplaySuite::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        home = keelson::Dir::tempDir("av-panel-pixels");
        home.setRemoveOnDestroy();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setHomeDir(home.path());
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        offscreen = AVPanelOffscreen::create(320, 200);
        ASSERT_NE(offscreen, nullptr);
    }
    void TearDown() override
    {
        AVPanelTextureCache::clear();
        AVFontCache::shutdown();
        offscreen.reset();
        globals.reset();
        theGlobalState = nullptr;
    }
    /// The RGB of a pixel of a read-back frame (rows bottom up), 0..255.
    static osg::Vec3i rgb(const osg::Image& image, int x, int y)
    {
        const unsigned char* p = image.data(x, y);
        return {p[0], p[1], p[2]};
    }

    keelson::Dir home;
    std::unique_ptr<AVGlobals> globals;
    std::unique_ptr<AVPanelOffscreen> offscreen;
};

TEST_F(PanelPixels, RasterPixelsCoverTheirUnitSquaresOfTheAreaAndOnlyFinishedListsAreDrawn)
{
    RasterArea2D area(158, 40, 158, 40, 100, 50);
    area.setForegroundColour(0, 1, 0, 1);
    area.clear();
    area.drawPixel(0, 0);
    area.drawQuad(10, 5, 12, 6);
    area.drawLine(20, 10, 25, 12);
    // Queued after the hand-over: not part of this frame.
    area.finish();
    area.drawPixel(157, 39);
    const auto draw = [&](osg::State& state) { area.draw(state); };
    osg::ref_ptr<osg::Image> first = offscreen->frame(draw, true, osg::Vec4(0.5f, 0.5f, 0.5f, 1));
    ASSERT_TRUE(first && first->data());
    const osg::Vec3i green(0, 255, 0), black(0, 0, 0), grey(128, 128, 128);
    EXPECT_EQ(rgb(*first, 100, 50), green);
    EXPECT_EQ(rgb(*first, 101, 50), black);
    EXPECT_EQ(rgb(*first, 100, 51), black);
    EXPECT_EQ(rgb(*first, 99, 50), grey) << "outside the area";
    EXPECT_EQ(rgb(*first, 110, 55), green);
    EXPECT_EQ(rgb(*first, 112, 56), green);
    EXPECT_EQ(rgb(*first, 113, 56), black);
    for (const auto& [x, y] : RasterArea2D::linePixels(20, 10, 25, 12))
        EXPECT_EQ(rgb(*first, 100 + x, 50 + y), green) << x << ", " << y;
    EXPECT_EQ(rgb(*first, 257, 89), black) << "queued after finish()";
    // The list was drawn once: the next frame shows the background only.
    osg::ref_ptr<osg::Image> second = offscreen->frame(draw, true, osg::Vec4(0.5f, 0.5f, 0.5f, 1));
    ASSERT_TRUE(second && second->data());
    EXPECT_EQ(rgb(*second, 100, 50), black);
    EXPECT_EQ(rgb(*second, 110, 55), black);
}

TEST_F(PanelPixels, TextLayersDrawTheirTextInTheirColourFromTheirOrigin)
{
    avSetString("/test/text", "8888");
    KSSharedPtr<AVTextLayer> layer = new AVTextLayer(200, 40);
    layer->setColor(1, 1, 0);
    layer->setPointSize(32);
    layer->setFontName("Helvetica");
    layer->addChunk(new AVTextLayer::Chunk(AVTextLayer::Chunk::TEXT_VALUE, avGetNode("/test/text", true)));
    layer->refreshText();
    const auto draw = [&](osg::State& state) {
        glTranslatef(60, 80, 0);
        layer->draw(state);
    };
    osg::ref_ptr<osg::Image> image = offscreen->frame(draw);
    ASSERT_TRUE(image && image->data());
    // The ink: yellow pixels, right of and above the origin, within the text's extent.
    int inked = 0, minX = 1 << 20, minY = 1 << 20, maxX = -1, maxY = -1;
    for (int y = 0; y < image->t(); ++y)
        for (int x = 0; x < image->s(); ++x) {
            const osg::Vec3i p = rgb(*image, x, y);
            if (p.x() > 128 && p.y() > 128 && p.z() < 64) {
                ++inked;
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    ASSERT_GT(inked, 100) << "no text drawn";
    EXPECT_GE(minX, 59);
    EXPECT_LT(maxX, 60 + 4 * 32);
    EXPECT_GE(minY, 77) << "digits stand on the baseline";
    EXPECT_LT(maxY, 80 + 32);
    EXPECT_GT(maxY - minY, 16) << "32-point digits";

    // A font the cache does not have draws nothing.
    layer->setFontName("NoSuchFont");
    osg::ref_ptr<osg::Image> blank = offscreen->frame(draw);
    ASSERT_TRUE(blank && blank->data());
    EXPECT_EQ(rgb(*blank, (minX + maxX) / 2, (minY + maxY) / 2), osg::Vec3i(0, 0, 0));
}

/// A texture of one row of texels, one for each of `colours` (RGB bytes), drawn without
/// filtering.
osg::ref_ptr<osg::Texture2D> stripes(const std::vector<osg::Vec3i>& colours)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(int(colours.size()), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (size_t i = 0; i < colours.size(); ++i) {
        unsigned char* p = image->data(unsigned(i), 0);
        p[0] = (unsigned char)colours[i].x(), p[1] = (unsigned char)colours[i].y(),
        p[2] = (unsigned char)colours[i].z(), p[3] = 255;
    }
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    texture->setResizeNonPowerOfTwoHint(false);
    return texture;
}

// Each layer shows its own texture, crop and colour wherever it comes in the order: after
// the background, after a layer of another texture and after a text layer (whose font binds
// a texture of its own); each instrument is clipped to its box; the panel leaves the state knowing which texture GL has bound; and a frame drawn after
// another shows the same picture.
TEST_F(PanelPixels, PanelLayersShowTheirOwnTexturesCropsAndColoursInTheirInstrumentsBoxes)
{
    const osg::Vec3i grey(128, 128, 128), red(255, 0, 0), cyan(0, 255, 255), magenta(255, 0, 255),
        blue(0, 0, 255);
    AVPanelTextureCache::store("test/red", stripes({red}).get());
    AVPanelTextureCache::store("test/cyan-magenta", stripes({cyan, magenta}).get());
    AVPanelTextureCache::store("test/blue", stripes({blue}).get());
    avSetString("/test/text", "8");

    KSSharedPtr<AVPanel> panel = new AVPanel;
    panel->setWidth(320);
    panel->setHeight(200);
    panel->setBackground(stripes({grey}).get());
    // Box 30..130 x 50..150: red, a text layer, the magenta half of a two-texel texture on
    // 50 x 50 about the centre, and a blue layer of 20 x 20 moved 30 right and 30 up.
    KSSharedPtr<AVLayeredInstrument> first = new AVLayeredInstrument(80, 100, 100, 100);
    first->addLayer(AVCroppedTexture("test/red"), -1, -1);
    KSSharedPtr<AVTextLayer> text = new AVTextLayer(40, 20);
    text->setColor(1, 1, 1);
    text->setPointSize(10);
    text->setFontName("Helvetica");
    text->addChunk(new AVTextLayer::Chunk(AVTextLayer::Chunk::TEXT_VALUE, avGetNode("/test/text", true)));
    text->refreshText();
    first->addLayer(text.get());
    first->addLayer(AVCroppedTexture("test/cyan-magenta", 0.5f, 0, 1, 1), 50, 50);
    first->addLayer(AVCroppedTexture("test/blue"), 20, 20);
    avSetDouble("/test/shift", 30);
    for (auto type : {AVPanelTransformation::XSHIFT, AVPanelTransformation::YSHIFT}) {
        auto* shift = new AVPanelTransformation;
        shift->type = type;
        shift->node = avGetNode("/test/shift", true);
        first->addTransformation(shift);
    }
    panel->addInstrument(first.get());
    // Box 210..270 x 70..130: a cyan layer of 100 x 100, larger than its instrument.
    KSSharedPtr<AVLayeredInstrument> second = new AVLayeredInstrument(240, 100, 60, 60);
    second->addLayer(AVCroppedTexture("test/cyan-magenta", 0, 0, 0.5f, 1), 100, 100);
    panel->addInstrument(second.get());

    GLint boundAfter = -1;
    GLuint knownAfter = 0;
    const auto draw = [&](osg::State& state) {
        panel->draw(state);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundAfter);
        const auto* texture =
            dynamic_cast<const osg::Texture*>(state.getLastAppliedTextureAttribute(0, osg::StateAttribute::TEXTURE));
        const osg::Texture::TextureObject* object = texture ? texture->getTextureObject(state.getContextID()) : nullptr;
        knownAfter = object ? object->id() : 0;
    };
    osg::ref_ptr<osg::Image> image = offscreen->frame(draw);
    ASSERT_TRUE(image && image->data());
    EXPECT_EQ(GLuint(boundAfter), knownAfter) << "the state's texture after the panel is GL's";

    const struct {
        int x, y;
        osg::Vec3i colour;
        const char* where;
    } pixels[] = {
        {5, 5, grey, "background"},
        {20, 100, grey, "background left of the first box"},
        {35, 55, red, "first layer, lower left"},
        {125, 145, red, "first layer, upper right beside the blue layer"},
        {57, 77, magenta, "cropped layer, lower left"},
        {80, 100, magenta, "cropped layer over the text at the centre"},
        {103, 115, magenta, "cropped layer, right beside the blue layer"},
        {110, 130, blue, "shifted layer"},
        {80, 140, red, "above the cropped layer"},
        {205, 100, grey, "left of the second box: its layer clipped"},
        {215, 75, cyan, "second box"},
        {265, 125, cyan, "second box"},
        {275, 135, grey, "beyond the second box"},
        {240, 140, grey, "above the second box"},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(rgb(*image, p.x, p.y), p.colour) << p.where << " at " << p.x << ", " << p.y;

    osg::ref_ptr<osg::Image> again = offscreen->frame(draw);
    ASSERT_TRUE(again && again->data());
    EXPECT_EQ(GLuint(boundAfter), knownAfter);
    int differing = 0;
    for (int y = 0; y < image->t(); ++y)
        for (int x = 0; x < image->s(); ++x)
            differing += rgb(*image, x, y) != rgb(*again, x, y);
    EXPECT_EQ(differing, 0) << "a second frame differs from the first";
}

} // namespace
