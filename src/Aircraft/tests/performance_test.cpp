// The aircraft's performance model: the standard atmosphere against the ICAO tables (the
// reference values come from isa_reference.py beside this file), the tables chosen by
// category and tags, bracket lookup, the segment walk and the climb and descent figures.

#include "src/Aircraft/aircraft_performance.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// The model answers in inches of mercury and the reference table is in hectopascals: 29.9213 inHg
// times this factor is the 1013.25 hPa of sea level.
constexpr double kHPaPerInHg = 33.8638866667;

// Gathers the text of what is logged at KS_INFO or above, one line per message, so that a test can
// compare the whole log with one string.
class InfoLines : public keelson::LogCallback
{
public:
    InfoLines() : LogCallback(KS_ALL, KS_INFO) {}
    std::string text;

protected:
    // The source file and line are ignored, so the collected text does not change when the logging
    // statement moves.
    void output(uint32_t c, int32_t p, const char*, int, const std::string& msg) override
    {
        if (shouldLog(c, p))
            text += msg + "\n";
    }
};

// A fresh root for each model, so that no test sees properties another one has set.
KSPropertyNode_ptr tree() { return KSPropertyNode_ptr(new KSPropertyNode); }

TEST(PerformanceAtmosphere, MatchesTheIcaoTables)
{
    // python3 isa_reference.py
    const std::pair<int, double> pressures[] = {
        {0, 1013.25}, {10000, 696.82}, {18000, 506.00}, {36089, 226.32}, {40000, 187.54}};
    // 40000 ft lies above the tropopause at about 36089 ft, where the temperature stops falling
    // and the pressure follows a different formula, so both layers are covered.
    for (auto [feet, hPa] : pressures)
        EXPECT_NEAR(standardPressureInHg(feet) * kHPaPerInHg, hPa, 0.01) << feet;
    EXPECT_LT(standardPressureInHg(40000), standardPressureInHg(36089));
    EXPECT_DOUBLE_EQ(standardTemperatureK(40000), 216.65);
    EXPECT_DOUBLE_EQ(standardTemperatureC(0), 15);

    // The same indicated speed is a higher Mach number in thinner air: 250 kt is 0.378 at sea
    // level and 0.452 at 10000 ft. The tolerance is half of the last digit given.
    struct Case {
        int knots, feet;
        double mach;
    } machs[] = {{250, 0, 0.378}, {250, 10000, 0.452}, {280, 35000, 0.821}, {100, 3000, 0.160}};
    for (const Case& c : machs)
        EXPECT_NEAR(computeMachFromIAS(c.knots, c.feet), c.mach, 0.0005) << c.knots << " at " << c.feet;
}

TEST(PerformanceAtmosphere, SupersonicResultsAreLoggedAndKept)
{
    // The stream is handed the address of this local object, so it has to be removed from the
    // stream before the test returns.
    InfoLines lines;
    // The message is expected at info level, which the KS_WARN level set again below would hold
    // back. The stream is shared, so the level must not stay lowered for later tests.
    ksLogStream().setLogLevels(KS_ALL, KS_INFO);
    ksLogStream().addCallback(&lines);
    const double mach = computeMachFromIAS(700, 30000);
    // A subsonic case that must log nothing: the exact comparison below fails if this call adds a
    // second line.
    computeMachFromIAS(250, 30000);
    ksLogStream().removeCallback(&lines);  // delivers what was logged before
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    EXPECT_GT(mach, 1);
    EXPECT_EQ(lines.text, "computeMachFromIAS: computed Mach is supersonic, fix for shock wave\n");
}

TEST(PerformanceAtmosphere, SpeedOfSoundAndRateOneTurns)
{
    // The speed of sound depends on temperature alone, so 36090 ft and 45000 ft, both in the
    // constant-temperature layer, share one value.
    const std::pair<double, double> sounds[] = {{0, 661.4786}, {36090, 573.57}, {45000, 573.57}};
    for (auto [feet, knots] : sounds)
        EXPECT_NEAR(standardSpeedOfSoundKts(feet), knots, 0.005) << feet;

    // The small-angle bank of the model against the exact rate-one turn (3 degrees a second).
    const double exact = 150 * 0.5144444444444445 / (3 * M_PI / 180);
    // 150 kt is 77.17 m/s and 3 degrees a second is 0.05236 rad/s; speed over turn rate gives
    // 1473.8 m.
    EXPECT_NEAR(exact, 1473.8, 0.05);
    // The approximation comes out 8 m short of the exact radius, about 0.5 %, which the 1 % bound
    // below allows.
    EXPECT_NEAR(standardRateTurnRadiusM(150), 1465.8, 0.05);
    EXPECT_NEAR(standardRateTurnRadiusM(150), exact, exact * 0.01);
    EXPECT_EQ(standardRateTurnRadiusM(0), 0) << "a model without speed turns on the spot";

    // One configured Mach 0.2 bracket: 132 knots true at sea level and the radius of that speed.
    auto root = tree();
    KSPropertyNode* b = root->getNode("aircraft/performance/bracket", 0, true);
    b->setIntValue("at-or-below-ft", 40000);
    b->setIntValue("climb-rate-fpm", 1000);
    b->setIntValue("descent-rate-fpm", 1000);
    b->setDoubleValue("speed-mach", 0.2);
    AircraftPerformance perf(root.get());
    // Mach 0.2 of 661.48 kt is 132.3 kt, and the model answers in whole knots.
    EXPECT_EQ(perf.trueAirspeedKts(0), 132);
    // The radius grows in proportion to the speed: 1465.8 m at 150 kt times 132 / 150 is 1289.9 m.
    // The unrounded 132.3 kt would give about 1293 m and fail here.
    EXPECT_NEAR(perf.turnRadiusM(0), 1289.91, 0.005);
}

TEST(AircraftPerformance, TheTableFollowsTheCategoryOrTheTags)
{
    // An empty category stands for a property that is not set, which leaves the choice to the
    // tags. A set category wins over them: "D" with the tag "ga" gives table E, not A. "Charlie"
    // gives C, so the first letter decides.
    struct Case {
        const char* category;
        std::vector<std::string> tags;
        char table;
        int firstClimb;
    } cases[] = {
        {"", {"ga"}, 'A', 600},
        {"", {"ga", "turboprop"}, 'C', 1800},  // turboprop is asked first
        {"", {"jet"}, 'E', 1800},
        {"", {}, 'C', 1800},
        {"D", {"ga"}, 'E', 1800},
        {"E", {}, 'E', 1800},
        {"a", {}, 'E', 1800},  // letters compare exactly
        {"Charlie", {"ga"}, 'C', 1800},
        {"B", {}, 'B', 100},  // the table's first climb rate, as it stands
    };
    for (const Case& c : cases) {
        auto root = tree();
        if (*c.category)
            root->setStringValue("aircraft/performance/icao-category", c.category);
        for (size_t i = 0; i < c.tags.size(); ++i)
            root->getNode("sim/tags/tag", int(i), true)->setStringValue(c.tags[i]);
        AircraftPerformance perf(root.get());
        // category() tells which table was taken, not what was configured: "D" reports 'E'.
        EXPECT_EQ(perf.category(), c.table) << c.category;
        // Tables C and E both start with a climb rate of 1800, so the next check alone could not
        // tell them apart; this one compares all brackets.
        EXPECT_EQ(perf.brackets(), AircraftPerformance::tableForCategory(c.table)) << c.category;
        EXPECT_EQ(perf.brackets().front().climbRateFPM, c.firstClimb) << c.category;
    }
}

TEST(AircraftPerformance, BracketsAndGroundSpeedOfTableC)
{
    auto root = tree();
    root->setStringValue("aircraft/performance/icao-category", "C");
    AircraftPerformance perf(root.get());
    // 70000 ft is above the last limit of 60000 ft and still gets the last bracket, so a lookup
    // has an answer at any height.
    const std::pair<int, int> lookups[] = {{0, 4000}, {4000, 4000}, {4001, 10000}, {10000, 18000}, {70000, 60000}};
    for (auto [altitude, limit] : lookups)
        EXPECT_EQ(perf.bracketAt(altitude).atOrBelowAltitudeFt, limit) << altitude;

    // No wind enters the model, so ground speed and true airspeed are the same number.
    EXPECT_EQ(perf.groundSpeedKnotsAt(40000), 458);
    EXPECT_EQ(perf.trueAirspeedKts(40000), 458);
    EXPECT_GT(perf.turnRadiusMetresAt(40000), perf.turnRadiusMetresAt(2000));

    // The walk hands out the parts in the direction of flight, each starting where the one before
    // ended, so their sum is the whole change. A descent passes its upper altitude first.
    std::vector<std::pair<int, int>> segments;
    perf.forEachSegment(35000, 2000, [&](const PerformanceBracket&, int a, int b) { segments.emplace_back(a, b); });
    EXPECT_EQ(segments, (std::vector<std::pair<int, int>>{{35000, 18000}, {18000, 10000}, {10000, 4000}, {4000, 2000}}));
    segments.clear();
    perf.forEachSegment(2000, 35000, [&](const PerformanceBracket&, int a, int b) { segments.emplace_back(a, b); });
    EXPECT_EQ(segments, (std::vector<std::pair<int, int>>{{2000, 4000}, {4000, 10000}, {10000, 18000}, {18000, 35000}}));

    EXPECT_EQ(perf.distanceNmForAltitudeChange(5000, 5000), 0);
    EXPECT_EQ(perf.timeSecondsForAltitudeChange(5000, 5000), 0);
    // 2000 ft at 1800 ft/min, then 2000 ft at 1800 ft/min again: 4000 / 1800 minutes.
    EXPECT_NEAR(perf.timeSecondsForAltitudeChange(2000, 6000), 4000.0 / 1800 * 60, 1e-9);
    EXPECT_GT(perf.distanceNmForAltitudeChange(35000, 2000), perf.distanceNmForAltitudeChange(10000, 2000));
    // 458 nm at the 458 kt checked above is one hour.
    EXPECT_NEAR(perf.cruiseTimeSeconds(458, 40000), 3600, 1e-9);
}

TEST(AircraftPerformance, ClimbAndDescentWalksAgreeWithTheDistances)
{
    AircraftPerformance perf(tree().get());  // no tags: table C
    // The altitude reached over the distance a climb takes is that climb's top.
    const double climb = perf.bracketAt(2000).climbDistanceM(2000, 4000);
    // Half the distance of the climb from 2000 to 4000 ft gives about half its height: 2000 + 1000
    // = 3000 ft.
    EXPECT_NEAR(perf.altitudeAfterClimb(climb * 0.5, 2000), 3000, 30);
    const double descent = perf.bracketAt(3000).descentDistanceM(4000, 3000);
    // This walk runs backwards from the lower end: given 3000 ft and the distance flown, it finds
    // the 4000 ft at which the descent began.
    EXPECT_NEAR(perf.altitudeBeforeDescent(descent, 3000), 4000, 30);
    EXPECT_EQ(perf.altitudeAfterClimb(0, 7000), 7000);

    // Past the last bracket's limit the walk ends in the last bracket instead of running on.
    auto root = tree();
    root->setStringValue("aircraft/performance/icao-category", "A");
    AircraftPerformance a(root.get());
    // 2e6 m is 2000 km, far more than the climb through table A takes, so the walk has to cope
    // with distance left over.
    EXPECT_GT(a.altitudeAfterClimb(2e6, 1000), 10000);
    EXPECT_GT(a.altitudeBeforeDescent(2e6, 1000), 10000);
    EXPECT_GT(a.altitudeAfterClimb(1000, 12000), 12000);
    EXPECT_GT(a.altitudeBeforeDescent(1000, 12000), 12000);
}

TEST(AircraftPerformance, ConfiguredBracketsAreSortedAndCheckedFirst)
{
    auto root = tree();
    KSPropertyNode* perf = root->getNode("aircraft/performance", true);
    perf->setStringValue("icao-category", "A");  // brackets win over the category
    // `speed` names the property that receives `value`, so a row can give its speed as Mach or as
    // knots. The 9000 ft row stands before the 3000 ft one to make the sort necessary.
    struct Row {
        int limit, climb, descent;
        const char* speed;
        double value;
    } rows[] = {
        {9000, 500, 700, "speed-mach", 0.2},
        {3000, 700, 500, "speed-ias-knots", 95},
        {6000, 0, 500, "speed-ias-knots", 100},   // refused
        {7000, 600, -5, "speed-ias-knots", 100},  // refused
    };
    for (int i = 0; i < int(std::size(rows)); ++i) {
        KSPropertyNode* b = perf->getNode("bracket", i, true);
        b->setIntValue("at-or-below-ft", rows[i].limit);
        b->setIntValue("climb-rate-fpm", rows[i].climb);
        b->setIntValue("descent-rate-fpm", rows[i].descent);
        b->setDoubleValue(rows[i].speed, rows[i].value);
    }
    // Brackets are checked in the constructor, so the capture has to start before the model is
    // made.
    keelson::testing::LogCapture log;
    AircraftPerformance model(root.get());
    auto messages = log.take();
    // An assertion that ends the test, because the next lines index both messages.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].text.find("/aircraft/performance/bracket[2]"), std::string::npos) << messages[0].text;
    EXPECT_NE(messages[1].text.find("/aircraft/performance/bracket[3]"), std::string::npos) << messages[1].text;
    // Zero means that no category table is in use, although "A" is configured.
    EXPECT_EQ(model.category(), 0);
    ASSERT_EQ(model.brackets().size(), 2u);
    // The last field tells the unit of the speed: false for the 95 knots, true for Mach 0.2.
    EXPECT_EQ(model.brackets()[0], (PerformanceBracket{3000, 700, 500, 95, false}));
    EXPECT_EQ(model.brackets()[1], (PerformanceBracket{9000, 500, 700, 0.2, true}));
    // The model's ground speed is its bracket's own, at any altitude, after the sort too.
    for (int altitude = 0; altitude <= 12000; altitude += 250)
        EXPECT_EQ(model.groundSpeedKnotsAt(altitude), model.bracketAt(altitude).groundSpeedKnots(altitude)) << altitude;

    // With every bracket refused the category's table is used.
    for (int i = 0; i < 2; ++i)
        perf->getNode("bracket", i, false)->setIntValue("climb-rate-fpm", 0);
    // Rows 2 and 3 still carry their bad rates, so zeroing the climb rate of the first two leaves
    // no usable bracket.
    AircraftPerformance fallback(root.get());
    EXPECT_EQ(fallback.category(), 'A');

    perf->removeChildren("bracket");
    for (char category : {'A', 'B', 'C', 'E'}) {
        perf->setStringValue("icao-category", std::string(1, category));
        AircraftPerformance table(root.get());
        for (int altitude = 0; altitude <= 45000; altitude += 500)
            EXPECT_EQ(table.groundSpeedKnotsAt(altitude), table.bracketAt(altitude).groundSpeedKnots(altitude))
                << category << " " << altitude;
    }
}

TEST(AircraftPerformance, ARateOfZeroMakesTheChangeUnreachable)
{
    // Built directly, since a configured bracket with a zero rate would be refused before it
    // reached these calculations.
    const PerformanceBracket level{10000, 0, 0, 100, false};
    EXPECT_TRUE(std::isinf(level.climbDistanceM(1000, 2000)));
    EXPECT_TRUE(std::isinf(level.descentDistanceM(2000, 1000)));
    // The equal-altitude case needs its own answer: zero height over a zero rate would be NaN in
    // floating point.
    EXPECT_EQ(level.climbDistanceM(1000, 1000), 0) << "no height to change, nothing to fly";
}

TEST(AircraftPerformance, TheRoutePathMakesThisModel)
{
    std::unique_ptr<AVRoutePerformance> made = avMakeRoutePerformance();
    ASSERT_TRUE(made);
    EXPECT_TRUE(dynamic_cast<AircraftPerformance*>(made.get()));
}

} // namespace
