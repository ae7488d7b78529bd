// The air-ground radar over CYVR's converted tile: flying low along a runway, the nearest
// beam (-4 degrees) meets the runway ahead and the published hit names the runway's surface
// as the converter gave it from the runway list (08L concrete, 08R asphalt); from higher
// up, the published hit is the ground the nearest beam met, with that ground's elevation
// and material.

#include "src/Cockpit/radar/tests/with_terrain/converted_cyvr.hpp"

#include "src/Cockpit/panel/panel.hpp"
#include "src/Cockpit/radar/ag_radar.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/scene/material/mat.hpp"

#include <cmath>
#include <memory>

namespace {

class AirGroundRadarOverCyvr : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        const std::string converted = avtest::convertCyvr(root, "-123.25,49.125,-123,49.25");
        ASSERT_EQ(converted, "");
        const std::string loaded =
            scenery.load(*globals, root / "Scenery", KSGeod::fromDegM(-123.18, 49.195, 100.0), 3000);
        ASSERT_EQ(loaded, "");
        avSetBool("/sim/sceneryloaded", true);
    }
    void TearDown() override
    {
        if (radar)
            radar->shutdown();
        radar.reset();
        scenery.unload(*globals);
        AVPanelTextureCache::clear();
        GlobalsTest::TearDown();
    }

    avtest::LoadedScenery scenery;
    std::unique_ptr<agRadar> radar;
};

TEST_F(AirGroundRadarOverCyvr, ARunwayHitNamesTheRunwaysMaterial)
{
    struct Case {
        const char* runway;
        double lat0, lon0, lat1, lon1; // its two thresholds, from the runway list
        const char* material;
    };
    for (const Case& c : {Case{"08L", 49.205002, -123.200996, 49.200600, -123.160004, "Concrete"},
                          Case{"08R", 49.190102, -123.208000, 49.184399, -123.161003, "Asphalt"}}) {
        // An eighth of the way along the runway, lined up, 40 m above its surface: the -4
        // degree beam meets it 572 m ahead (40 / tan 4 degrees), well inside its far end.
        double course = 0, back = 0, length = 0;
        const KSGeod first = KSGeod::fromDeg(c.lon0, c.lat0), last = KSGeod::fromDeg(c.lon1, c.lat1);
        ASSERT_TRUE(KSGeodesy::inverse(first, last, course, back, length));
        const KSGeod at = KSGeodesy::direct(first, course, length / 8);
        double ground = 0;
        const keelson::BVHMaterial* below = nullptr;
        ASSERT_TRUE(scenery.ground->get_elevation_m(KSGeod::fromDegM(at.getLongitudeDeg(), at.getLatitudeDeg(), 1000), ground, &below)) << c.runway;
        avSetDouble("/position/latitude-deg", at.getLatitudeDeg());
        avSetDouble("/position/longitude-deg", at.getLongitudeDeg());
        avSetDouble("/position/altitude-ft", (ground + 40) / 0.3048);
        avSetDouble("/orientation/heading-deg", course);

        radar = std::make_unique<agRadar>(KSPropertyNode_ptr(new KSPropertyNode).get());
        radar->init();
        KSPropertyNode* instrument = radar->instrumentNode();
        instrument->setBoolValue("serviceable", true);
        radar->update(1.0);
        ASSERT_EQ(radar->scans(), 1) << c.runway;

        EXPECT_TRUE(avGetBool("/sim/alarms/terrain-warning")) << c.runway;
        EXPECT_NEAR(instrument->getDoubleValue("terrain-warning/hit/range-m"), 40 / std::tan(4 * M_PI / 180), 15)
            << c.runway;
        EXPECT_EQ(instrument->getStringValue("terrain-warning/hit/material"), std::string(c.material)) << c.runway;
        EXPECT_NEAR(instrument->getDoubleValue("terrain-warning/hit/elevation-m"), ground, 2) << c.runway;
        EXPECT_EQ(instrument->getDoubleValue("terrain-warning/hit/bumpiness"), 0) << c.runway;
        radar->shutdown();
        radar.reset();
    }
}

TEST_F(AirGroundRadarOverCyvr, TheNearestHitNamesTheGroundItMet)
{
    // 300 m above the field, heading 100: the beams meet the ground 5 to 11 km ahead, and the
    // hit the radar publishes must carry the elevation and material of the ground there, as
    // a query from high above the same place gives them.
    avSetDouble("/position/latitude-deg", 49.195);
    avSetDouble("/position/longitude-deg", -123.18);
    avSetDouble("/position/altitude-ft", 300 / 0.3048);
    avSetDouble("/orientation/heading-deg", 100);
    radar = std::make_unique<agRadar>(KSPropertyNode_ptr(new KSPropertyNode).get());
    radar->init();
    KSPropertyNode* instrument = radar->instrumentNode();
    instrument->setBoolValue("serviceable", true);
    instrument->setIntValue("mode-control", 0); // the fixed sweep: tilt -2.5, 40 km
    radar->update(1.0);
    ASSERT_EQ(radar->scans(), 1);
    ASSERT_TRUE(avGetBool("/sim/alarms/terrain-warning"));

    const double range = instrument->getDoubleValue("terrain-warning/hit/range-m");
    const double bearing = instrument->getDoubleValue("terrain-warning/hit/brg-deg");
    const KSGeod hit = KSGeodesy::direct(KSGeod::fromDegM(-123.18, 49.195, 300), bearing, range);
    double ground = 0;
    const keelson::BVHMaterial* below = nullptr;
    ASSERT_TRUE(scenery.ground->get_elevation_m(KSGeod::fromDegM(hit.getLongitudeDeg(), hit.getLatitudeDeg(), 1000),
                                                ground, &below));
    const auto* material = dynamic_cast<const KSMaterial*>(below);
    ASSERT_TRUE(material && !material->get_names().empty());
    EXPECT_EQ(instrument->getStringValue("terrain-warning/hit/material"), material->get_names().front());
    EXPECT_NEAR(instrument->getDoubleValue("terrain-warning/hit/elevation-m"), ground, 2);
}

} // namespace
