// Cloud layers: coverage names, span, which side is seen, render order, drift, the sheet.

#include "keelson/scene/sky/cloud_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

KSPath textures()
{
    return KSPath(std::string(VANESIM_SOURCE_DATA_DIR) + "/Textures/Sky");
}

} // namespace

TEST(CloudLayer, CoverageNames)
{
    // Matching is exact and case-sensitive, so the empty string, "Overcast" and "fog" all fall
    // back to 5, the code for clear.
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"overcast", 0}, {"broken", 1}, {"scattered", 2}, {"few", 3}, {"cirrus", 4},
                 {"clear", 5}, {"", 5}, {"Overcast", 5}, {"fog", 5}};
    for (const Case& c : cases)
        EXPECT_EQ(KSCloudLayer::coverageFromName(c.name), c.code) << c.name;
    EXPECT_EQ(KSCloudLayer::coverageName(7), "clear");
    EXPECT_EQ(KSCloudLayer::coverageName(-1), "clear");
    EXPECT_EQ(KSCloudLayer::coverageName(2), "scattered");
}

TEST(CloudLayer, ElevationSetsTheSpanAndRebuildsOnlyOnChange)
{
    osg::ref_ptr<KSCloudLayer> layer = new KSCloudLayer(textures());
    const int start = layer->rebuildCount();
    layer->set_elevation(3000.0f, true);
    EXPECT_EQ(layer->get_span(), 40000.0f);
    EXPECT_EQ(layer->rebuildCount(), start + 1);
    layer->set_elevation(2000.0f, true);  // same span: no rebuild
    EXPECT_EQ(layer->rebuildCount(), start + 1);
    layer->set_elevation(5000.0f, true);
    EXPECT_EQ(layer->get_span(), 50000.0f);
    // The new span of 50000 and the first change to overcast cost one rebuild each, which brings
    // the total to 3; the repeated call adds none.
    layer->set_coverage_type("overcast");
    layer->set_coverage_type("overcast");
    EXPECT_EQ(layer->rebuildCount(), start + 3);
    EXPECT_EQ(layer->getCoverageName(), "overcast");
}

TEST(CloudLayer, SheetCornersAreTransparentAndCurveDown)
{
    osg::ref_ptr<KSCloudLayer> layer = new KSCloudLayer(textures());
    layer->set_elevation(1500.0f, true);
    const float r = 1500.0f + 6378155.0f;
    // This is the drop of a sphere of radius r over an angle of 20000 / r, about 31 m. Floats near
    // 6.4 million step by 0.5, so evaluating the expression in double would shift e by more than
    // the 0.01 tolerances below.
    const float e = r - r * std::cos(40000.0f / (2.0f * r));
    // Strip 0 holds the points (0,k) and (1,k); (0,0) is a corner, (1,2) is inside.
    const auto& v = *layer->getVertices(0);
    // The two columns alternate in a strip: (0,k) is at index 2k and (1,k) at 2k + 1. Index 1 is
    // therefore the edge point (1,0), index 4 is (0,2) and index 5 is (1,2).
    const auto& c = *layer->getColors(0);
    EXPECT_EQ(c[0].a(), 0.0f);
    EXPECT_EQ(c[1].a(), 0.15f);
    EXPECT_EQ(c[5].a(), 1.0f);
    EXPECT_NEAR(v[0].z(), -2.0f * e, 0.01f);
    EXPECT_NEAR(v[4].z(), -e, 0.01f);  // edge midpoint (0, 2)
    EXPECT_EQ(v[0].x(), -40000.0f);
}

TEST(CloudLayer, EyeAltitudePicksTheSideAndBins)
{
    osg::ref_ptr<KSCloudLayer> layer = new KSCloudLayer(textures());
    layer->set_coverage(KSCloudLayer::KS_CLOUD_BROKEN);
    layer->set_elevation(1500.0f, true);
    layer->set_thickness(300.0f);
    // The layer reaches from 1500 to 1500 + 300 = 1800. Both limits count as outside: at 1500 the
    // bottom is still shown and at 1800 already the top, while an eye between them sees neither.
    struct Case {
        double alt;
        bool bottom, top;
    } cases[] = {{1000, true, false}, {1500, true, false}, {1600, false, false}, {1800, false, true},
                 {5000, false, true}};
    for (const Case& c : cases) {
        layer->reposition(osg::Vec3f(6378137, 0, 0), osg::Vec3f(1, 0, 0), 0.0, 0.0, c.alt, 0.0);
        EXPECT_EQ(layer->getLayerSwitch()->getValue(0), c.bottom) << c.alt;
        EXPECT_EQ(layer->getLayerSwitch()->getValue(1), c.top) << c.alt;
    }
    // Lower bins are drawn first, so the bottom side comes before the default bin 0 and the top
    // side after it.
    EXPECT_EQ(layer->getBottomGroup()->getStateSet()->getBinNumber(), -1500);
    EXPECT_EQ(layer->getTopGroup()->getStateSet()->getBinNumber(), 1500);
}

TEST(CloudLayer, WindDriftsTheTexture)
{
    osg::ref_ptr<KSCloudLayer> layer = new KSCloudLayer(textures());
    layer->set_coverage(KSCloudLayer::KS_CLOUD_OVERCAST);
    layer->set_elevation(1500.0f, true);
    const osg::Vec3f p(6378137, 0, 0), up(1, 0, 0);
    layer->reposition(p, up, 0.1, 0.2, 0.0, 0.0);
    float s0, t0;
    layer->getBase(s0, t0);
    layer->reposition(p, up, 0.1, 0.2, 0.0, 1.0);  // still and windless: nothing moves
    float s1, t1;
    layer->getBase(s1, t1);
    EXPECT_EQ(s1, s0);
    EXPECT_EQ(t1, t0);
    layer->setSpeed(10.0f);
    layer->setDirection(270.0f);
    // A wind of 10 over a time step of 1 moves t by -0.00125, which is 10 / 8000, and leaves s
    // alone.
    layer->reposition(p, up, 0.1, 0.2, 0.0, 1.0);
    float s2, t2;
    layer->getBase(s2, t2);
    EXPECT_NEAR(s2, s1, 1e-6f);
    // The base coordinate may wrap between the two readings: from 0.0005 to 0.99925 the plain
    // difference is 0.99875, and taking off 1 gives the true step of -0.00125.
    float dt = t2 - t1;
    if (dt > 0.5f)
        dt -= 1.0f;  // wrapped through the fractional part
    EXPECT_NEAR(dt, -0.00125f, 1e-6f);
}

TEST(CloudLayer, ThreeDimensionalCloudsReplaceTheSheetOnlyWhenPresent)
{
    osg::ref_ptr<KSCloudLayer> layer = new KSCloudLayer(textures());
    layer->set_enable3dClouds(true);
    EXPECT_TRUE(layer->getNode()->getValue(0));
    EXPECT_FALSE(layer->getNode()->getValue(1));
    layer->getLayer3D()->addCloud(0.0f, 0.0f, 3000.0f, 1, new osg::Geode);
    // The call is repeated now that the field holds a cloud; child 0 of the switch is the sheet
    // and child 1 the 3D field.
    layer->set_enable3dClouds(true);
    EXPECT_FALSE(layer->getNode()->getValue(0));
    EXPECT_TRUE(layer->getNode()->getValue(1));
    layer->setMaxAlpha(3.0);
    EXPECT_EQ(layer->getMaxAlpha(), 1.0);
}
