// The globe in the scenery: from high above the whole earth ("earth.spt", with its sea-level
// shell) is drawn in place of the terrain tiles, and the tiles come back on the way down;
// the far plane it needs reaches the horizon.
#include "src/Scenery/tests/scenery_fixture.hpp"
#include "src/Scenery/paged_earth.hpp"
#include "src/Scenery/scenery.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/scene/landdb/reader_writer_spt.hpp"

#include <gtest/gtest.h>

#include <osg/PagedLOD>

#include <cmath>

namespace {

class PagedEarthInTheScenery : public avtest::SceneryFixture
{
protected:
    void SetUp() override
    {
        SceneryFixture::SetUp();
        avSetBool("/sim/rendering/draw-mask/terrain", true);
    }
};

constexpr double kFeetPerMetre = 1.0 / 0.3048;

TEST_F(PagedEarthInTheScenery, TheGlobeReplacesTheTilesAboveTheSwitchAltitude)
{
    ASSERT_TRUE(keelson::sptReaderRegistered());
    osg::Switch* root = scenery->getSceneGraphSwitch();
    osg::Group* globe = scenery->getGlobeBranch();
    ASSERT_NE(globe, nullptr);
    EXPECT_EQ(globe->getName(), "Globe");
    avSetDouble("/sim/current-view/viewer-lon-deg", -150.0);
    avSetDouble("/sim/current-view/viewer-lat-deg", 20.0);

    // Eye altitude (m) in order, and whether the globe is drawn after it: the switch is at
    // 100 km on the way up and 5% lower on the way down.
    const struct {
        double altitude;
        bool globe;
    } steps[] = {{3000, false}, {99000, false}, {101000, true}, {96000, true},
                 {94000, false}, {2.0e6, true}, {50, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.altitude);
        avSetDouble("/sim/current-view/viewer-elev-ft", step.altitude * kFeetPerMetre);
        scenery->update(0.0);
        EXPECT_EQ(root->getChildValue(globe), step.globe);
        EXPECT_EQ(root->getChildValue(scenery->getTerrainBranch()), !step.globe);
        EXPECT_EQ(avGetBool("/sim/scenery/paged-earth/shown"), step.globe);
    }

    // The earth was read once, with its shell: 6 groups of 25 groups of 3 paged boxes, the
    // first box's coarse child drawn while its finer boxes are not loaded.
    ASSERT_EQ(globe->getNumChildren(), 1u);
    osg::Group* earth = globe->getChild(0)->asGroup();
    ASSERT_NE(earth, nullptr);
    ASSERT_EQ(earth->getNumChildren(), 6u);
    ASSERT_EQ(earth->getChild(0)->asGroup()->getNumChildren(), 25u);
    auto* box = dynamic_cast<osg::PagedLOD*>(earth->getChild(0)->asGroup()->getChild(0)->asGroup()->getChild(0));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getNumChildren(), 1u) << "the sea-level shell";
    EXPECT_EQ(box->getFileName(1), "w180s90-12x12.spt");
    // It is a background layer: after the sky, without depth test or writes.
    const osg::StateSet* state = globe->getStateSet();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getBinNumber(), -1);
    EXPECT_EQ(state->getMode(GL_DEPTH_TEST) & osg::StateAttribute::ON, 0u);

    // The draw mask hides both; switched off, the globe never comes.
    avSetDouble("/sim/current-view/viewer-elev-ft", 2.0e6 * kFeetPerMetre);
    scenery->update(0.0);
    avSetBool("/sim/rendering/draw-mask/terrain", false);
    EXPECT_FALSE(root->getChildValue(globe));
    EXPECT_FALSE(root->getChildValue(scenery->getTerrainBranch()));
    avSetBool("/sim/rendering/draw-mask/terrain", true);
    EXPECT_TRUE(root->getChildValue(globe));
    avSetBool("/sim/scenery/paged-earth/enabled", false);
    scenery->update(0.0);
    EXPECT_FALSE(root->getChildValue(globe));
    EXPECT_TRUE(root->getChildValue(scenery->getTerrainBranch()));
}

TEST_F(PagedEarthInTheScenery, AnEyeThatIsNotANumberKeepsTheTiles)
{
    avSetDouble("/sim/current-view/viewer-elev-ft", std::nan(""));
    scenery->update(0.0);
    EXPECT_FALSE(scenery->getSceneGraphSwitch()->getChildValue(scenery->getGlobeBranch()));
    EXPECT_TRUE(scenery->getSceneGraphSwitch()->getChildValue(scenery->getTerrainBranch()));
}

TEST(PagedEarthFarPlane, ReachesTheHorizonAndTheHighestGroundBehindIt)
{
    // Horizon sphere 6377687 m, highest ground 9000 m over the equatorial radius.
    const double reach = std::sqrt(6387137.0 * 6387137.0 - 6377687.0 * 6377687.0);
    const struct {
        double altitude;  // above the equator
        double far;
    } cases[] = {
        {2.0e6, std::sqrt(8378137.0 * 8378137.0 - 6377687.0 * 6377687.0) + reach},
        {0.0, std::sqrt(6378137.0 * 6378137.0 - 6377687.0 * 6377687.0) + reach},
        {-2000.0, reach},  // below the horizon sphere: only what stands over it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.altitude);
        EXPECT_NEAR(AVPagedEarth::farPlaneFor(osg::Vec3d(6378137.0 + c.altitude, 0, 0)) / c.far, 1.0, 1e-5);
    }
    EXPECT_GT(AVPagedEarth::farPlaneFor(osg::Vec3d(0, 0, 6356752.0 + 2.0e6)), 5.0e6) << "over the pole";
}

} // namespace
