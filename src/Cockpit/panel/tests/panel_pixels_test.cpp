// What panels draw, read back from an offscreen context on a private X display: the raster
// area's pixels and finished lists, and the glyphs of text layers.

#include "src/Cockpit/panel/panel_offscreen.hpp"
#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Cockpit/panel/text_layer.hpp"

#include "src/GUI/fonts/font_cache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/misc/tests/display_suite.hpp"

#include <osg/GL>

#include <gtest/gtest.h>

#include <memory>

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

} // namespace
