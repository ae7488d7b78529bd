// The unit's records: times of day brought into range field by field, the approach-role
// suffixes and names, the waypoint kinds of database types and the map's projection.
#include "src/Instrumentation/dclgps/gps_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

// Each field wraps alone with no carry between them: 25:61 becomes 1:01, not 2:01, and -1:-1
// becomes 23:59, where a borrow from the minutes would give 22:59.
TEST(ClockTime, EachFieldIsBroughtIntoItsRangeOnItsOwn)
{
    const struct {
        int h, m, hr, min;
    } cases[] = {{25, 61, 1, 1}, {-1, -1, 23, 59}, {10, 60, 10, 0}, {10, 120, 10, 0}, {24, -60, 0, 0}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        const ClockTime t(c.h, c.m);
        EXPECT_EQ(t._hr, c.hr) << c.h << ":" << c.m;
        EXPECT_EQ(t._min, c.min) << c.h << ":" << c.m;
    }
}

// Four roles add a letter to the id (i, f, m, h) and the other four leave it bare. The check for
// GPS_APP_NONE comes before the role is assigned, so it pins what a new waypoint starts with.
TEST(GPSWaypoint, TheApproachRoleGivesTheIdItsLetter)
{
    const struct {
        GPSAppWpType role;
        const char* id;
        const char* printed;
    } cases[] = {{GPS_IAF, "ABCi", "IAF"}, {GPS_IAP, "ABC", "IAP"},   {GPS_FAF, "ABCf", "FAF"},
                 {GPS_MAP, "ABCm", "MAP"}, {GPS_MAHP, "ABCh", "MAHP"}, {GPS_HDR, "ABC", "HEADER"},
                 {GPS_FENCE, "ABC", "FENCE"}, {GPS_APP_NONE, "ABC", "NONE"}};
    for (const auto& c : cases) {
        GPSWaypoint wp("ABC", 0.1f, 0.2f, GPS_WP_INT);
        EXPECT_EQ(wp.appType, GPS_APP_NONE);
        wp.appType = c.role;
        EXPECT_EQ(wp.GetAprId(), c.id);
        std::ostringstream out;
        out << c.role;
        EXPECT_EQ(out.str(), c.printed);
    }
    // A value outside the table above streams an error text; the comparison is exact, down to the
    // space after the arrows.
    std::ostringstream out;
    out << GPSAppWpType(42);
    EXPECT_EQ(out.str(), "ERROR - Unknown switch in GPSAppWpType operator << ");
}

// Airports, heliports and seaports share one kind, while DME and runway objects become GPS_WP_USR.
// The waypoint holds radians, so 48.8 degrees is expected as about 0.8517.
TEST(GPSWaypoint, ADatabaseObjectGivesItsIdentPositionAndKind)
{
    const struct {
        AVPositioned::Type type;
        GPSWpType kind;
    } cases[] = {{AVPositioned::AIRPORT, GPS_WP_APT}, {AVPositioned::HELIPORT, GPS_WP_APT},
                 {AVPositioned::SEAPORT, GPS_WP_APT}, {AVPositioned::FIX, GPS_WP_INT},
                 {AVPositioned::NDB, GPS_WP_NDB},     {AVPositioned::VOR, GPS_WP_VOR},
                 {AVPositioned::DME, GPS_WP_USR},     {AVPositioned::RUNWAY, GPS_WP_USR}};
    for (const auto& c : cases) {
        KSSharedPtr<AVPositioned> pos = new AVPositioned(1, c.type, "XYZ", KSGeod::fromDegM(-122.5, 48.8, 10.0));
        std::unique_ptr<GPSWaypoint> wp = GPSWaypoint::FromPositioned(pos.get());
        ASSERT_TRUE(wp);
        EXPECT_EQ(wp->id, "XYZ");
        EXPECT_EQ(wp->type, c.kind) << AVPositioned::nameForType(c.type);
        EXPECT_EQ(wp->appType, GPS_APP_NONE);
        EXPECT_NEAR(wp->lat, 48.8 * M_PI / 180, 1e-6);
        EXPECT_NEAR(wp->lon, -122.5 * M_PI / 180, 1e-6);
    }
    // A null object yields an empty pointer, not a default waypoint, so callers must test the
    // result.
    EXPECT_FALSE(GPSWaypoint::FromPositioned(nullptr));
}

TEST(FlatEarthProjection, LocalMetresAreTurnedByTheRotationAndComeBack)
{
    FlatEarthProjection p;
    const KSGeod origin = KSGeod::fromDegM(-122.5, 48.8, 0.0);
    const KSGeod north = KSGeod::fromDegM(-122.5, 48.9, 5.0);
    p.SetOrigin(origin, 0.0);
    const KSVec3<double> plain = p.ConvertToLocal(north);
    EXPECT_NEAR(plain.x(), 0.0, 1e-6);
    // The northward distance is the sine of the latitude difference times the radius, not the arc;
    // over 0.1 degree the two differ by about 6 mm, which this tolerance would catch.
    EXPECT_NEAR(plain.y(), std::sin(0.1 * M_PI / 180) * FlatEarthProjection::kEarthRadiusM, 1e-6);
    EXPECT_EQ(plain.z(), 5.0);
    // With the map turned 90 degrees, north lies along local x.
    p.SetOrigin(origin, 90.0);
    const KSVec3<double> turned = p.ConvertToLocal(north);
    // A rotation of +90 sends the northern point to negative x, so the sign here fixes the
    // direction of the turn.
    EXPECT_NEAR(turned.x(), -plain.y(), 1e-3);
    EXPECT_NEAR(turned.y(), 0.0, 1e-3);
    // The way back relies on the origin and rotation of the last SetOrigin(), so it must run
    // before another one.
    const KSGeod back = p.ConvertFromLocal(turned);
    EXPECT_NEAR(back.getLatitudeDeg(), 48.9, 1e-6);
    EXPECT_NEAR(back.getLongitudeDeg(), -122.5, 1e-6);
}

TEST(DCLGPSFilter, PassesAirportsAndWaypointsThroughVors)
{
    DCLGPSFilter filter;
    EXPECT_EQ(filter.minType(), AVPositioned::AIRPORT);
    EXPECT_EQ(filter.maxType(), AVPositioned::VOR);
    for (AVPositioned::Type t : {AVPositioned::AIRPORT, AVPositioned::WAYPOINT, AVPositioned::FIX, AVPositioned::NDB,
                                 AVPositioned::VOR}) {
        KSSharedPtr<AVPositioned> pos = new AVPositioned(1, t, "X", KSGeod::fromDeg(0, 0));
        EXPECT_TRUE(filter.pass(pos.get())) << AVPositioned::nameForType(t);
    }
    // Refusal is asked of pass() itself, so these types must be turned away whatever range
    // minType() and maxType() span.
    for (AVPositioned::Type t : {AVPositioned::HELIPORT, AVPositioned::RUNWAY, AVPositioned::ILS, AVPositioned::DME}) {
        KSSharedPtr<AVPositioned> pos = new AVPositioned(1, t, "X", KSGeod::fromDeg(0, 0));
        EXPECT_FALSE(filter.pass(pos.get())) << AVPositioned::nameForType(t);
    }
}

} // namespace
