// The sky as a whole: effective visibility through the layers, its scene graph (also as written
// .osgt), forwarding of the 3D cloud settings.

#include "keelson/scene/sky/probe/sky_scene.hpp"
#include "keelson/scene/sky/sky.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/WriteFile>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

KSPath textures()
{
    return KSPath(std::string(VANESIM_SOURCE_DATA_DIR) + "/Textures/Sky");
}

// The layer is fully configured before it joins the sky. The returned reference lets the caller
// set the maximum alpha later and read back the alpha that the sky works out for this layer.
osg::ref_ptr<KSCloudLayer> layerAt(KSSky& sky, int coverage, float base, float thickness, float transition)
{
    osg::ref_ptr<KSCloudLayer> layer = new KSCloudLayer(textures());
    layer->set_coverage(coverage);
    layer->set_elevation(base, true);
    layer->set_thickness(thickness);
    layer->set_transition(transition);
    sky.add_cloud_layer(layer.get());
    return layer;
}

} // namespace

TEST(Sky, VisibilityIsAtLeastTwentyFiveMetres)
{
    osg::ref_ptr<KSSky> sky = new KSSky;
    EXPECT_EQ(sky->get_cloud_layer(0), nullptr);  // no layers: nothing is read past the list
    EXPECT_EQ(sky->get_cloud_layer(-1), nullptr);
    // 10 is below the floor, so 25 has to come back; 8000 is above it and passes unchanged into
    // the effective visibility.
    sky->set_visibility(10.0f);
    EXPECT_EQ(sky->get_visibility(), 25.0f);
    sky->set_visibility(8000.0f);
    sky->modify_vis(100.0f, 0.0f);
    EXPECT_EQ(sky->get_effective_visibility(), 8000.0f);  // no layers
}

TEST(Sky, EffectiveVisibilityThroughLayers)
{
    // Each layer has its base at 1000, a thickness of 300 and a transition of 100, so 1100 is
    // inside it, 950 is half a transition below and 975 a quarter. Overcast cuts visibility: at
    // 950 half of 10000 is left, and inside it the floor of 25 applies. The thinner coverages
    // leave visibility alone and fade the layer instead: alpha is 1 at 50 below the base, 0.5 at
    // 25 below and 0 inside.
    struct Case {
        const char* what;
        int coverage;
        float alt;
        float maxAlpha;
        float effective;
        float alpha;
    } cases[] = {
        {"inside overcast", KSCloudLayer::KS_CLOUD_OVERCAST, 1100, 1, 25, 1},
        {"half a transition below overcast", KSCloudLayer::KS_CLOUD_OVERCAST, 950, 1, 5000, 1},
        {"far below overcast", KSCloudLayer::KS_CLOUD_OVERCAST, 0, 1, 10000, 1},
        {"inside scattered", KSCloudLayer::KS_CLOUD_SCATTERED, 1100, 1, 10000, 0},
        {"half a transition below few", KSCloudLayer::KS_CLOUD_FEW, 950, 1, 10000, 1},
        {"quarter transition below few", KSCloudLayer::KS_CLOUD_FEW, 975, 1, 10000, 0.5f},
        {"maximum alpha caps", KSCloudLayer::KS_CLOUD_BROKEN, 0, 0.4f, 10000, 0.4f},
        {"clear layer", KSCloudLayer::KS_CLOUD_CLEAR, 1100, 1, 10000, 1},
    };
    // A new sky and layer for each row keep one row's visibility and alpha from reaching the next.
    // The altitude goes in through modify_vis after the visibility is set, and both results are
    // read only after that call.
    for (const Case& c : cases) {
        osg::ref_ptr<KSSky> sky = new KSSky;
        osg::ref_ptr<KSCloudLayer> layer = layerAt(*sky, c.coverage, 1000, 300, 100);
        layer->setMaxAlpha(c.maxAlpha);
        sky->set_visibility(10000.0f);
        sky->modify_vis(c.alt, 0.0f);
        EXPECT_NEAR(sky->get_effective_visibility(), c.effective, 1e-2f) << c.what;
        EXPECT_NEAR(layer->getAlpha(), c.alpha, 1e-5f) << c.what;
    }
}

TEST(Sky, SceneGraphAsWrittenToOsgt)
{
    SkyProbeSettings settings;
    settings.dataDir = VANESIM_SOURCE_DATA_DIR;
    settings.sunAngleDeg = 90.0;
    SkyProbeScene scene(settings);
    KSSky* sky = scene.sky();
    EXPECT_EQ(sky->getPreRoot()->getNodeMask(), 0x800u);
    EXPECT_EQ(sky->getCloudRoot()->getNodeMask(), 0x1000u);
    EXPECT_EQ(sky->getCloudRoot()->getName(), "KSSky-cloud-root");
    EXPECT_EQ(sky->get_cloud_layer_count(), 5);
    EXPECT_EQ(sky->getCelestialTransform()->getNumChildren(), 4u);

    const keelson::testing::ScratchFolder scratch;  // parallel test runs never share a file
    const std::string file = scratch / "sky.osgt";
    // This is an assertion because the searches below mean nothing without a written file. The
    // whole scene root is written, so a match may come from anywhere in the scene.
    ASSERT_TRUE(osgDB::writeNodeFile(*scene.root(), file));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string osgt = text.str();
    EXPECT_NE(osgt.find("Name \"Skydome\""), std::string::npos);
    EXPECT_NE(osgt.find("NodeMask 0x800"), std::string::npos);
    EXPECT_NE(osgt.find("NodeMask 0x1000"), std::string::npos);
    EXPECT_NE(osgt.find("vector 4097 {"), std::string::npos);
    EXPECT_NE(osgt.find("vector 24384 {"), std::string::npos);
    // The space after the number makes the match exact: without it, -5 would also be found in a
    // bin such as -50.
    for (int bin : {-10, -9, -8, -7, -6, -5})
        EXPECT_NE(osgt.find("BinNumber " + std::to_string(bin) + " "), std::string::npos) << bin;
}

TEST(Sky, ClearLayerWithoutCloudsIsSwitchedOff)
{
    SkyProbeSettings settings;
    settings.dataDir = VANESIM_SOURCE_DATA_DIR;
    SkyProbeScene scene(settings);
    KSCloudLayer* clear = scene.sky()->get_cloud_layer(0);
    KSCloudLayer* withClouds = scene.sky()->get_cloud_layer(1);
    withClouds->getLayer3D()->addCloud(0.0f, 0.0f, 3000.0f, 1, new osg::Geode);
    withClouds->set_enable3dClouds(true);
    // The switch values are read only after an update. Layer 0 must then have both children off,
    // while layer 1, which was given a cloud and has 3D clouds enabled, must show child 1.
    scene.update(0.1);
    EXPECT_FALSE(clear->getNode()->getValue(0));
    EXPECT_FALSE(clear->getNode()->getValue(1));
    EXPECT_TRUE(withClouds->getNode()->getValue(1));
}

TEST(Sky, ThreeDimensionalSettingsAreForwarded)
{
    osg::ref_ptr<KSSky> sky = new KSSky;
    // Ranges lose their fraction toward zero: 9000.7 gives 9000 where rounding would give 9001,
    // and -3.9 below gives -3 where rounding down would give -4.
    sky->set_3dCloudLoD1Range(9000.7f);
    EXPECT_EQ(sky->get_3dCloudLoD1Range(), 9000.0f);
    sky->set_3dCloudLoD1Range(8000.0f);
    sky->set_3dCloudLoD2Range(-3.9f);
    EXPECT_EQ(sky->get_3dCloudLoD2Range(), -3.0f);
    sky->set_3dCloudLoD2Range(4000.0f);
    // 0.5 has an exact binary form, so the comparison can be exact whether it is kept as float or
    // double.
    sky->set_3dCloudDensity(0.5);
    EXPECT_EQ(sky->get_3dCloudDensity(), 0.5);
    sky->set_3dCloudDensity(1.0);
}
