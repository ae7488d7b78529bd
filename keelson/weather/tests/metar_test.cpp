// Weather reports: the groups of real reports, the special and broken ones, the description.

#include "keelson/debug/exception.hpp"
#include "keelson/weather/metar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Returns the parser's message, or an empty string when the text is accepted. Exceptions of other
// types pass through and fail the calling test.
std::string failureOf(const std::string& text)
{
    try {
        KSMetar m(text);
    } catch (const ks_io_exception& e) {
        return e.getMessage();
    }
    return "";
}

} // namespace

TEST(Metar, SanFranciscoReport)
{
    KSMetar m("KSFO 121756Z 28012G20KT 10SM FEW010 SCT200 18/11 A3002");
    EXPECT_STREQ(m.getId(), "KSFO");
    EXPECT_EQ(m.getDay(), 12);
    EXPECT_EQ(m.getHour(), 17);
    EXPECT_EQ(m.getWindDir(), 280);
    // 12 kt * 1852 / 3600 = 6.1733 m/s, and the gust of 20 kt gives 10.289.
    EXPECT_NEAR(m.getWindSpeed_mps(), 6.1733, 1e-4);
    EXPECT_NEAR(m.getGustSpeed_mps(), 10.289, 1e-3);
    EXPECT_NEAR(m.getMinVisibility().getVisibility_m(), 16093.4, 0.1);
    // ASSERT rather than EXPECT, because the indexing below would read past the end if a layer
    // were missing.
    ASSERT_EQ(m.getClouds().size(), 2u);
    EXPECT_EQ(m.getClouds()[0].getCoverage(), KSCloudGroup::COVERAGE_FEW);
    // Cloud heights are in hundreds of feet: 010 is 1000 ft or 304.8 m, and 200 is 20000 ft or
    // 6096 m.
    EXPECT_NEAR(m.getClouds()[0].getAltitude_m(), 304.8, 1e-9);
    EXPECT_NEAR(m.getClouds()[1].getAltitude_m(), 6096, 1e-9);
    EXPECT_EQ(m.getTemperature_C(), 18);
    EXPECT_EQ(m.getDewpoint_C(), 11);
    // A3002 is 30.02 inches of mercury, stored in pascals; the next check converts it back.
    EXPECT_NEAR(m.getPressure_Pa(), 101659.4, 0.1);
    EXPECT_NEAR(m.getPressure_inHg(), 30.02, 1e-3);
    EXPECT_NEAR(m.getRelHumidity(), 63.6, 0.05);
    const std::string d = m.getDescription(-1);
    EXPECT_NE(d.find("from the W (280 deg) at 22.2 km/h 12 kt = 13.8 mph = 6.2 m/s\n"), std::string::npos) << d;
    EXPECT_NE(d.find("Sky condition: few clouds at 1000 ft 300 m\n"), std::string::npos) << d;
}

TEST(Metar, ParisAutomaticReport)
{
    KSMetar m("METAR LFPG 011230Z AUTO 24008KT 9999 -RA BKN012 OVC025 09/07 Q0998 NOSIG");
    EXPECT_EQ(m.getReportType(), KSMetar::AUTO);
    EXPECT_EQ(m.getWindDir(), 240);
    EXPECT_NEAR(m.getWindSpeed_mps(), 4.1156, 1e-4);
    // 9999 is stored as 10000 m with GREATER_THAN, so the number alone is a lower bound.
    EXPECT_EQ(m.getMinVisibility().getVisibility_m(), 10000);
    EXPECT_EQ(m.getMinVisibility().getModifier(), KSVisibilityGroup::GREATER_THAN);
    ASSERT_EQ(m.getWeather().size(), 1u);
    EXPECT_EQ(m.getWeather()[0], "light rain");
    // The minus sign sets both the word "light" in the text and the rain intensity.
    EXPECT_EQ(m.getRain(), KSMetar::LIGHT);
    ASSERT_EQ(m.getClouds().size(), 2u);
    EXPECT_NEAR(m.getClouds()[0].getAltitude_m(), 365.76, 1e-9);
    EXPECT_NEAR(m.getClouds()[1].getAltitude_m(), 762, 1e-9);
    // Q counts whole hectopascals: 998 * 100 = 99800 Pa, exact enough for EXPECT_EQ.
    EXPECT_EQ(m.getPressure_Pa(), 99800);
    EXPECT_NEAR(m.getRelHumidity(), 87.3, 0.05);
    EXPECT_NE(m.getDescription(0).find("(METAR automatically generated)\n"), std::string::npos);
}

// The table separates two failures. "bogus" is expected where the station or the day and time
// cannot be read, as with a three-letter station or no time; "incomplete" where both are present
// but no usable group follows. The last row is a good report, which shows that failureOf() can
// also return empty.
TEST(Metar, BrokenReportsFail)
{
    struct Case {
        const char* text;
        const char* failure;
    } cases[] = {
        {"EDDF 201150Z NIL", "metar data incomplete "},
        {"METAR EDDF 201150Z NIL", "metar data incomplete "},
        {"EDDF NIL", "metar data bogus "},
        {"EDD 201150Z 27015KT", "metar data bogus "},
        {"", "metar data bogus "},
        {"   \t ", "metar data bogus "},
        {"EDDF 201150Z QQQ ZZZ 123 ABCDEF", "metar data incomplete "},
        {"EDDF 201150Z 27015G25KT 9999 FEW040 12/05 Q1013", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(c.text), c.failure) << c.text;
}

TEST(Metar, GroupsOfTheirOwnKind)
{
    {
        KSMetar m("EDDF 201150Z 27015G25KT 9999 FEW040 12/05 Q1013");
        // Station and time count too: the text has seven groups and all seven are expected.
        EXPECT_EQ(m.getGroupCount(), 7);
        EXPECT_EQ(m.getDay(), 20);
        EXPECT_NEAR(m.getClouds()[0].getAltitude_m(), 1219.2, 1e-9);
    }
    {
        KSMetar m("KJFK 201151Z 18005KT 1 1/2SM BR OVC003 M01/M02 A2992");
        // The visibility spans a space, so "1" and "1/2SM" must be read together as 1.5 statute
        // miles.
        EXPECT_NEAR(m.getMinVisibility().getVisibility_m(), 1.5 * 1609.3412196, 1e-6);
        EXPECT_EQ(m.getWeather()[0], "moderate mist");
        EXPECT_EQ(m.getWeather2().size(), 1u);
        EXPECT_NEAR(m.getClouds()[0].getAltitude_m(), 91.44, 1e-9);
        // The M prefix means minus: M01 is -1 and M02 is -2.
        EXPECT_EQ(m.getTemperature_C(), -1);
        EXPECT_EQ(m.getDewpoint_C(), -2);
    }
    {
        KSMetar m("EDDF 201150Z /////KT 0000 2000NE 3000 4000 +TSRAGR VCSH VV002 12/05 Q1013");
        // Slashes stand for missing values, so the wind group is accepted but leaves the sentinels
        // in place.
        EXPECT_EQ(m.getWindDir(), -1);
        EXPECT_EQ(m.getWindSpeed_mps(), KSMetarNaN);
        // 0000 does not become zero: it is stored as 50 m with LESS_THAN.
        EXPECT_EQ(m.getMinVisibility().getVisibility_m(), 50);
        EXPECT_EQ(m.getMinVisibility().getModifier(), KSVisibilityGroup::LESS_THAN);
        // Directions index the array in eighths of a circle from north, so NE is 1.
        EXPECT_EQ(m.getDirVisibility()[1].getVisibility_m(), 2000);
        EXPECT_EQ(m.getMaxVisibility().getVisibility_m(), 4000);  // the third overwrites
        ASSERT_EQ(m.getWeather().size(), 2u);
        EXPECT_EQ(m.getWeather()[0], "heavy thunderstorm with rain hail");
        EXPECT_EQ(m.getWeather()[1], "showers of in the vicinity");
        // VCSH adds a text to getWeather() but no entry here, so the two vectors cannot be walked
        // by a common index.
        EXPECT_EQ(m.getWeather2().size(), 1u);
        // The plus sign applies to the whole group, so rain and hail from +TSRAGR are both HEAVY
        // (3).
        EXPECT_EQ(m.getRain(), 3);
        EXPECT_EQ(m.getHail(), 3);
        EXPECT_NEAR(m.getVertVisibility().getVisibility_m(), 60.96, 1e-9);
    }
    {
        KSMetar m("EGLL 201150Z 27010KT 9999 R24L/P1500VM0800FT/D SKC 12/05 Q1013");
        const KSRunwayGroup& r = m.getRunways().at("24L");
        // Runway ranges in feet are cut to whole metres: 1500 ft is 457.2 and becomes 457, 800 ft
        // is 243.84 and becomes 243. P marks the first value as GREATER_THAN, and the trailing D
        // reaches the minimum only, leaving the maximum's tendency at NONE.
        EXPECT_EQ(r.getMinVisibility().getVisibility_m(), 457);
        EXPECT_EQ(r.getMinVisibility().getModifier(), KSVisibilityGroup::GREATER_THAN);
        EXPECT_EQ(r.getMinVisibility().getTendency(), KSVisibilityGroup::DECREASING);
        EXPECT_EQ(r.getMaxVisibility().getVisibility_m(), 243);
        EXPECT_EQ(r.getMaxVisibility().getTendency(), KSVisibilityGroup::NONE);
        ASSERT_EQ(m.getClouds().size(), 1u);
        // SKC still makes a layer, with clear coverage and no height, so a nonempty cloud list
        // does not mean there are clouds.
        EXPECT_EQ(m.getClouds()[0].getCoverage(), KSCloudGroup::COVERAGE_CLEAR);
        EXPECT_EQ(m.getClouds()[0].getAltitude_m(), KSMetarNaN);
    }
}

// Each failing row breaks one group and expects the others to be read. A group is dropped whole:
// 27015G999KT loses its valid 15 kt along with the gust, and 12/M99 loses its valid temperature.
// Speeds are judged in knots whatever the unit, so 150MPS (about 292 kt) passes and 160MPS (about
// 311 kt) does not.
TEST(Metar, GroupsWithImpossibleValuesAreDroppedAndTheRestIsRead)
{
    struct Case {
        const char* text;
        const char* dropped;  // null: nothing dropped
        bool windSet, tempSet, pressureSet;
    } cases[] = {
        {"EDDF 201150Z 270999KT 9999 FEW040 12/05 Q1013", "270999KT", false, true, true},
        {"EDDF 201150Z 27015G999KT 9999 FEW040 12/05 Q1013", "27015G999KT", false, true, true},
        {"EDDF 201150Z 37015KT 9999 FEW040 12/05 Q1013", "37015KT", false, true, true},
        {"EDDF 201150Z 270160MPS 9999 FEW040 12/05 Q1013", "270160MPS", false, true, true},
        {"EDDF 201150Z 27015KT 9999 FEW040 99/05 Q1013", "99/05", true, false, true},
        {"EDDF 201150Z 27015KT 9999 FEW040 12/M99 Q1013", "12/M99", true, false, true},
        {"EDDF 201150Z 27015KT 9999 FEW040 61/ Q1013", "61/", true, false, true},
        {"EDDF 201150Z 27015KT 9999 FEW040 12/05 A0001", "A0001", true, true, false},
        {"EDDF 201150Z 27015KT 9999 FEW040 12/05 Q2000", "Q2000", true, true, false},
        // The edges of what weather does stay readable.
        {"EDDF 201150Z 360299KT 9999 FEW040 60/M90 Q0800", nullptr, true, true, true},
        {"EDDF 201150Z 270150MPS 9999 FEW040 M90/M90 Q1100", nullptr, true, true, true},
    };
    for (const Case& c : cases) {
        KSMetar m(c.text);
        // Comparing whole vectors checks that exactly one group was dropped and that its text is
        // kept without surrounding spaces.
        if (c.dropped)
            EXPECT_EQ(m.getDroppedGroups(), std::vector<std::string>{c.dropped}) << c.text;
        else
            EXPECT_TRUE(m.getDroppedGroups().empty()) << c.text;
        EXPECT_EQ(m.getWindSpeed_mps() != KSMetarNaN, c.windSet) << c.text;
        EXPECT_EQ(m.getWindDir() != -1, c.windSet) << c.text;
        EXPECT_EQ(m.getTemperature_C() != KSMetarNaN, c.tempSet) << c.text;
        EXPECT_EQ(m.getDewpoint_C() != KSMetarNaN, c.tempSet && std::string(c.text).find("61/") == std::string::npos)
            << c.text;
        EXPECT_EQ(m.getPressure_Pa() != KSMetarNaN, c.pressureSet) << c.text;
        // Whatever was dropped, the groups around it were read.
        EXPECT_EQ(m.getMinVisibility().getVisibility_m(), 10000) << c.text;
        ASSERT_EQ(m.getClouds().size(), 1u) << c.text;
    }
    // A dropped group counts for nothing: a report of nothing else is incomplete.
    EXPECT_EQ(failureOf("EDDF 201150Z 99999KT"), "metar data incomplete ");
}

// The eight-character group is runway, deposit, extent, depth and friction. 88290135 splits into
// 88 (all runways), 2, 9, 01 (1 mm, stored as 0.001 m) and 35 (0.35). Runway numbers above 50 mean
// the right-hand one, so 55 is 05R. Friction 99 is no coefficient but a text about an unreliable
// measurement.
TEST(Metar, RunwayStateGroups)
{
    struct Case {
        const char* group;
        const char* runway;
        const char* deposit;
        const char* extent;
        double depth;
        double friction;
        const char* frictionText;
    } cases[] = {
        {"88290135", "ALL", "wet or puddles", "51-100%", 0.001, 0.35, nullptr},
        {"55CLRD70", "05R", "cleared", nullptr, KSMetarNaN, 0.70, nullptr},
        {"24290299", "24", "wet or puddles", "51-100%", 0.002, KSMetarNaN, "friction: unreliable measurement"},
    };
    for (const Case& c : cases) {
        KSMetar m(std::string("EDDF 201150Z 27015KT 9999 12/05 Q1013 ") + c.group);
        ASSERT_EQ(m.getRunways().count(c.runway), 1u) << c.group;
        const KSRunwayGroup& r = m.getRunways().at(c.runway);
        EXPECT_STREQ(r.getDepositString(), c.deposit) << c.group;
        // A null extent in the table skips this check; it is not compared with the parsed value.
        if (c.extent) {
            EXPECT_STREQ(r.getExtentString(), c.extent) << c.group;
        }
        // This also works for unset values, as the sentinel minus itself is 0; a real NaN would
        // fail the comparison.
        EXPECT_NEAR(r.getDepth(), c.depth, 1e-12) << c.group;
        EXPECT_NEAR(r.getFriction(), c.friction, 1e-12) << c.group;
        if (c.frictionText) {
            EXPECT_STREQ(r.getFrictionString(), c.frictionText) << c.group;
        }
    }
    // Depth 99 is a code, not 99 mm: it sets the comment on runway 24.
    KSMetar notInUse("EDDF 201150Z 27015KT 9999 12/05 Q1013 24299935");
    EXPECT_STREQ(notInUse.getRunways().at("24").getComment(), "runway not in use");
    // Depth 91 is not accepted, and the group must then leave no runway entry behind.
    KSMetar rejected("EDDF 201150Z 27015KT 9999 12/05 Q1013 24299135");
    EXPECT_TRUE(rejected.getRunways().empty());
    // Unknown remarks such as AO2 and SLP123 must not stop the search for a runway group after
    // RMK.
    KSMetar remarks("EDDF 201150Z 27015KT 9999 12/05 Q1013 RMK AO2 SLP123 88290135");
    EXPECT_EQ(remarks.getRunways().count("ALL"), 1u);
    KSMetar shear("EDDF 201150Z 27015KT 9999 12/05 Q1013 WS RWY25L");
    // Wind shear is keyed by the bare runway name, without RWY, so it shares the map with the
    // range and state groups.
    EXPECT_TRUE(shear.getRunways().at("25L").getWindShear());
    KSMetar shearAll("EDDF 201150Z 27015KT 9999 12/05 Q1013 WS ALL RWY");
    EXPECT_TRUE(shearAll.getRunways().at("ALL").getWindShear());
}

// With the height given as slashes, the layer gets a made-up one between 5000 and 29900 ft. It
// must depend on the report alone, so that parsing the same text twice gives equal heights.
TEST(Metar, UnknownCloudHeightIsTheSameForTheSameReport)
{
    const std::string text = "EDDF 201150Z 27015KT 9999 BKN/// 12/05 Q1013";
    KSMetar a(text), b(text);
    ASSERT_EQ(a.getClouds().size(), 1u);
    const double ft = a.getClouds()[0].getAltitude_ft();
    // The small margin absorbs rounding, since the height is stored in metres and converted back
    // to feet.
    EXPECT_GE(ft, 5000.0 - 1e-6);
    EXPECT_LE(ft, 29900.0 + 1e-6);
    EXPECT_EQ(b.getClouds()[0].getAltitude_m(), a.getClouds()[0].getAltitude_m());
    KSMetar ovc("EDDF 201150Z 27015KT 9999 OVC 12/05 Q1013");
    // OVC with neither digits nor slashes adds no layer, yet the report is still accepted.
    EXPECT_TRUE(ovc.getClouds().empty());
}

TEST(Metar, PreambleAndDescriptionTabs)
{
    KSMetar m("2026/03/04 11:50 EDDF 041150Z 00000KT CAVOK 12/05 Q1013");
    // The group 041150Z carries only day, hour and minute, so year and month come from the date in
    // front of the station.
    EXPECT_EQ(m.getYear(), 2026);
    EXPECT_EQ(m.getMonth(), 3);
    EXPECT_TRUE(m.getCAVOK());
    const std::string d = m.getDescription(8);
    EXPECT_NE(d.find("Airport-Id:             EDDF\n"), std::string::npos) << d;  // columns 16, then 24
    // The calm wind 00000KT is described as "none" rather than as a direction and a speed of 0.
    EXPECT_NE(m.getDescription(0).find("Wind:\t\t\tnone\n"), std::string::npos);
}
