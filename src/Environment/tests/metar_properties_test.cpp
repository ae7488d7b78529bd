// A weather report in the property tree: writing "data" applies it; stations, wind
// components, cloud layers and the ground fog layer.

#include "src/Environment/metar_properties.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/position_table.hpp"
#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

namespace {

class MetarPropertiesTest : public avtest::GlobalsTest
{
protected:
    // The base fixture runs first because the node comes from the property tree it sets up. The
    // lookup is in place before any report is applied, so station codes resolve against the sample
    // table.
    void SetUp() override
    {
        GlobalsTest::SetUp();
        avSetPositionLookup(avtest::PositionTable::sample());
        root = avGetNode("/environment/metar", true);
        metar = new Environment::MetarProperties(root);
    }
    void TearDown() override
    {
        // The set is released while the tree it was made on still exists; the lookup and the tree
        // go after it.
        metar.reset();
        avSetPositionLookup(nullptr);
        GlobalsTest::TearDown();
    }
    double value(const char* path) { return root->getDoubleValue(path); }
    std::string text(const char* path) { return root->getStringValue(path); }

    KSPropertyNode* root = nullptr;
    KSSharedPtr<Environment::MetarProperties> metar;
};

} // namespace

TEST_F(MetarPropertiesTest, WritingDataAppliesTheReport)
{
    EXPECT_FALSE(metar->reportValid());
    // The doubled blanks at both ends are deliberate: read back further down, "data" has lost the
    // leading ones and keeps a single trailing one.
    root->setStringValue("data", "  KSFO 121756Z 28012G20KT 10SM FEW010 SCT200 18/11 A3002  ");
    EXPECT_TRUE(metar->reportValid());
    EXPECT_EQ(text("station-id"), "KSFO");
    // The field lies at 4 m, so about 13.12 ft.
    EXPECT_NEAR(value("station-elevation-ft"), 4 * 3.2808398950131235, 1e-9);
    EXPECT_NEAR(value("station-latitude-deg"), 37.6164, 1e-9);  // the tower
    EXPECT_EQ(value("base-wind-dir-deg"), 280);
    EXPECT_NEAR(value("base-wind-speed-kt"), 12.0, 1e-9);
    EXPECT_NEAR(value("gust-wind-speed-kt"), 20.0, 1e-9);
    // The scale is percent, not 0 to 1: saturation pressure at the 11° dew point over that at 18°,
    // about 13.1 / 20.6 hPa.
    EXPECT_NEAR(value("rel-humidity-norm"), 63.6, 0.05);
    EXPECT_NEAR(value("pressure-inhg"), 30.02, 1e-3);
    EXPECT_NEAR(value("pressure-sea-level-inhg"), 30.02, 0.01);
    EXPECT_EQ(text("clouds/layer[0]/coverage"), "few");
    // FEW010 means 1000 ft above the station, while the layer holds height above sea level: 1000 +
    // 13.12 = 1013.12 ft.
    EXPECT_NEAR(value("clouds/layer[0]/elevation-ft"), 1000 + 4 * 3.2808398950131235, 1e-6);
    EXPECT_EQ(value("clouds/layer[1]/thickness-ft"), 600);
    // The report names two cloud groups, so the layers from index 2 on must be reset, or clouds of
    // an earlier report would stay in the sky.
    EXPECT_EQ(text("clouds/layer[2]/coverage"), "clear");
    EXPECT_EQ(value("clouds/layer[4]/elevation-ft"), -9999);
    EXPECT_EQ(value("clouds/layer[4]/span-m"), 40000);
    EXPECT_EQ(text("data"), "KSFO 121756Z 28012G20KT 10SM FEW010 SCT200 18/11 A3002 ");
    EXPECT_NE(text("description").find("from the W (280 deg)"), std::string::npos);
    EXPECT_TRUE(std::isfinite(value("station-magnetic-variation-deg")));
}

TEST_F(MetarPropertiesTest, BadAndEmptyTextKeepWhatWasThere)
{
    root->setStringValue("data", "EDDF 201150Z 27010KT 9999 -RA 12/05 Q1013");
    ASSERT_TRUE(metar->reportValid());
    EXPECT_EQ(text("decoded"), "light rain");
    {
        avtest::LogCapture log(KS_WARN);
        // A three-letter station does not parse. The write warns and drops the valid flag, but the
        // station of the previous report stays.
        root->setStringValue("data", "EDD 201150Z 27015KT");
        bool warned = false;
        for (const auto& m : log.take())
            warned |= m.text == "Can't parse metar:'EDD 201150Z 27015KT'";
        EXPECT_TRUE(warned);
    }
    EXPECT_FALSE(metar->reportValid());
    EXPECT_EQ(text("station-id"), "EDDF");
    // Raised by hand, so that the check after the blank text shows that such a write leaves the
    // flag alone.
    root->setStringValue("valid", "true");
    root->setStringValue("data", "   ");
    EXPECT_TRUE(metar->reportValid());  // an empty text applies nothing
    EXPECT_EQ(text("decoded"), "");
    // Still the 12 of the first report's 12/05 group.
    EXPECT_EQ(value("temperature-degc"), 12);
}

TEST_F(MetarPropertiesTest, UnknownStationsTakeTheNearestReportingAirportOrNone)
{
    // ZZZZ is not in the sample table, so the aircraft's position picks the station, here EDDF.
    avSetDouble("/position/latitude-deg", 50.0);
    avSetDouble("/position/longitude-deg", 8.5);
    root->setStringValue("data", "ZZZZ 201150Z 27010KT 9999 12/05 Q1013");
    EXPECT_EQ(text("station-id"), "EDDF");
    // With an empty table there is no neighbour either: the id becomes XXXX, and position and
    // ground elevation are the aircraft's own, 100 m being 328.08 ft.
    avSetPositionLookup(std::make_unique<avtest::PositionTable>());
    avSetDouble("/position/ground-elev-m", 100.0);
    root->setStringValue("data", "ZZZZ 201150Z 27010KT 9999 12/05 Q1013");
    EXPECT_EQ(text("station-id"), "XXXX");
    EXPECT_NEAR(value("station-elevation-ft"), 328.08398950131235, 1e-9);
    EXPECT_EQ(value("station-latitude-deg"), 50.0);
}

TEST_F(MetarPropertiesTest, WindComponents)
{
    root->setDoubleValue("base-wind-dir-deg", 90.0);
    root->setDoubleValue("base-wind-speed-kt", 10.0);
    // A component is positive when the wind comes from that side: 10 kt from 90° is all east, 10 *
    // 1852 / 3600 * 3.2808 = 16.878 fps.
    EXPECT_NEAR(value("base-wind-from-east-fps"), 16.878, 1e-3);
    EXPECT_NEAR(value("base-wind-from-north-fps"), 0.0, 1e-9);
    // Writing components converts the other way. With both at zero there is no direction to
    // derive, and it has to read 0.
    root->setDoubleValue("base-wind-from-east-fps", 0.0);
    root->setDoubleValue("base-wind-from-north-fps", 0.0);
    EXPECT_EQ(value("base-wind-dir-deg"), 0.0);
    EXPECT_EQ(value("base-wind-speed-kt"), 0.0);
    // Negative from the north is wind from the south, hence 180.
    root->setDoubleValue("base-wind-from-north-fps", -10.0);
    EXPECT_EQ(value("base-wind-dir-deg"), 180.0);
}

TEST_F(MetarPropertiesTest, FogMakesAGroundLayer)
{
    // Set before the report, so that the switch is on when the write builds the layers.
    root->setBoolValue("set-ground-cloud-layer", true);
    root->setStringValue("data", "EDDF 201150Z 27010KT 0800 FG 12/11 Q1013");
    EXPECT_EQ(text("clouds/layer[0]/coverage"), "broken");
    EXPECT_EQ(value("clouds/layer[0]/thickness-ft"), 700);
    // The 800 m of the report does not show up here while the ground layer is on.
    EXPECT_EQ(value("min-visibility-m"), 20000);
    EXPECT_EQ(text("clouds/layer[1]/coverage"), "clear");
    // Patches of fog (BCFG) give a scattered ground layer instead of a broken one. It takes index
    // 0, so the reported BKN008 moves up to index 1.
    root->setStringValue("data", "EDDF 201150Z 27010KT 0800 BCFG BKN008 12/11 Q1013");
    EXPECT_EQ(text("clouds/layer[0]/coverage"), "scattered");
    EXPECT_EQ(value("clouds/layer[0]/thickness-ft"), 999);
    EXPECT_EQ(text("clouds/layer[1]/coverage"), "broken");
}
