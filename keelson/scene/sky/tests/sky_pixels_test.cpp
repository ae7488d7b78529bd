// What the sky looks like when drawn: offscreen frames under a private Xvfb with Mesa.

#include "keelson/misc/tests/display_suite.hpp"
#include "keelson/scene/sky/cloud_shader_geometry.hpp"
#include "keelson/scene/sky/probe/sky_scene.hpp"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>

#include <memory>
#include <string>

namespace {

class SkyPixels : public keelson::testing::DisplaySuite
{
};

osg::Vec3f pixel(const osg::Image& image, int x, int y)
{
    const unsigned char* p = image.data(x, y);
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
}

// Mean colour of a small square.
osg::Vec3f area(const osg::Image& image, int x, int y)
{
    osg::Vec3f sum;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            sum += pixel(image, x + dx, y + dy);
    return sum / 25.0f;
}

} // namespace

TEST_F(SkyPixels, ZenithHasTheSkyColourAndTheSunsSideGlowsAtSunset)
{
    SkyProbeSettings settings;
    settings.dataDir = VANESIM_SOURCE_DATA_DIR;
    settings.sunAngleDeg = 90.0;
    settings.skyColor = osg::Vec3f(0.25f, 0.4f, 0.8f);
    settings.fogColor = osg::Vec3f(0.6f, 0.6f, 0.65f);
    SkyProbeScene scene(settings);
    ASSERT_TRUE(scene.openView());
    osg::ref_ptr<osg::Image> frame = scene.drawFrame();
    ASSERT_TRUE(frame);
    const int s = settings.panelSize;
    const osg::Vec3f zenith = pixel(*frame, 4 * s + s / 2, s / 2);
    EXPECT_NEAR(zenith.x(), 0.25f, 2.0f / 255);
    EXPECT_NEAR(zenith.y(), 0.4f, 2.0f / 255);
    EXPECT_NEAR(zenith.z(), 0.8f, 2.0f / 255);

    // Just above the horizon (row at about 1.5 degrees of elevation): south (toward the sun)
    // is warmer than east and west, and those warmer than north.
    const int horizonRow = int(s * (0.5 - std::tan(38.5 * osg::PI / 180.0) / 2.0));
    auto warmth = [&](int panel) {
        const osg::Vec3f c = area(*frame, panel * s + s / 2, horizonRow);
        return c.x() - c.z();
    };
    const float south = warmth(0), west = warmth(1), north = warmth(2), east = warmth(3);
    EXPECT_GT(south, west + 0.02f);
    EXPECT_GT(south, east + 0.02f);
    EXPECT_GT(west, north);
    EXPECT_GT(east, north);
}

TEST_F(SkyPixels, CloudDrawSortsBackToFrontThenSortsLessOften)
{
    SkyProbeSettings settings;
    settings.dataDir = VANESIM_SOURCE_DATA_DIR;
    SkyProbeScene scene(settings);
    // Three sprites straight above the eye, listed nearest first.
    osg::ref_ptr<keelson::CloudShaderGeometry> cloud =
        new keelson::CloudShaderGeometry(1, 1, 2000, 2000, 1, 1, 1, 0.5f, 100, 1, 1);
    for (float h : {500.0f, 1000.0f, 1500.0f})
        cloud->placeSprite(KSVec3<float>(h, 0, 0), 0, 0, 100, 100, 0);
    cloud->rebuildGeometry();
    osg::ref_ptr<osg::MatrixTransform> place = new osg::MatrixTransform(
        osg::Matrix::translate(6378137.0, 0.0, 0.0));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(cloud.get());
    place->addChild(geode.get());
    scene.root()->addChild(place.get());
    ASSERT_TRUE(scene.openView());

    int lastSort = -1;
    std::vector<int> sortFrames;
    for (int frame = 0; frame < 40; ++frame) {
        ASSERT_TRUE(scene.drawFrame());
        const auto& sd = cloud->sortData(0);
        if (sd.frameSorted != lastSort) {
            sortFrames.push_back(sd.frameSorted);
            lastSort = sd.frameSorted;
        }
    }
    // The farthest sprite's centre comes first in the drawn arrays.
    const auto* colours = static_cast<const osg::Vec4Array*>(cloud->getGeometry()->asGeometry()->getColorArray());
    EXPECT_EQ((*colours)[0].x(), 1500.0f);
    EXPECT_EQ((*colours)[8].x(), 500.0f);
    // The sprite list keeps its order.
    EXPECT_EQ(cloud->sprites()[0].position.x(), 500.0f);
    // Once ordered, the gaps between passes double: 2, 4, 8, 16.
    ASSERT_GE(sortFrames.size(), 5u);
    const size_t n = sortFrames.size();
    EXPECT_EQ(sortFrames[n - 1] - sortFrames[n - 2], 2 * (sortFrames[n - 2] - sortFrames[n - 3]));
}
