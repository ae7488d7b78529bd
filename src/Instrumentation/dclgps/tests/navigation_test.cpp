// The GPS unit core on a small cache: flight plans made from idents, lookups nearest the
// aircraft, the leg's cross-track deviation and CDI, sequencing with its course messages, OBS
// and direct-to, approach arming and activation with the CDI's timed full-scale changes, and
// the read-only properties. Reference values come from tests/reference.py (the unit's
// spherical formulas, and GeodSolve for the same points).
#include "src/Instrumentation/dclgps/tests/unit_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

using gpstest::TestUnit;
using gpstest::UnitTest;

constexpr double kNm = 1.0 / 60.0; // degrees of latitude per nautical mile, near enough

// Puts three VORs one degree apart on the equator, so a leg between neighbours runs due east or
// west and is 60 nm long by the unit's spherical formulas.
class GpsNavigation : public UnitTest
{
protected:
    void SetUp() override
    {
        UnitTest::SetUp();
        vor("VRA", 0.0, 0.0);
        vor("VRB", 0.0, 1.0);
        vor("VRC", 0.0, 2.0);
    }
};

TEST_F(GpsNavigation, TheLegsDeviationGivesTheCdiOnEitherScale)
{
    // Half a mile north of the leg and midway along it. Later calls to fly likewise take latitude
    // first.
    fly(0.5 * kNm, 0.5);
    TestUnit& u = make();
    u.CreateFlightPlan(u._activeFP, {"VRA", "VRB"}, {GPS_WP_VOR, GPS_WP_VOR});
    ASSERT_EQ(u._activeFP->waypoints.size(), 2u);
    u.update(0.1);
    EXPECT_EQ(u._fromWaypoint.id, "VRA");
    EXPECT_EQ(u._activeWaypoint.id, "VRB");
    EXPECT_FALSE(u._navFlagged);
    const GPSWaypoint& a = u._activeFP->waypoints[0];
    const GPSWaypoint& b = u._activeFP->waypoints[1];
    const double leg = DCLGPS::GetGreatCircleDistance(a.lat, a.lon, b.lat, b.lon);
    EXPECT_NEAR(leg, 60.0, 1e-3);
    // The sphere gives 60.0 where the ellipsoid gives 60.107716, a ratio of 0.9982, so the
    // comparison allows 0.3 percent.
    EXPECT_NEAR(leg / 60.107716, 1.0, 0.003) << "GeodSolve: 60.107716 nm";
    // Left of the eastbound leg: the needle points right, +1.25 on the enroute scale.
    EXPECT_NEAR(u.CalcCrossTrackDeviation(), -0.5, 1e-3);
    EXPECT_NEAR(u.CalcCDIDeflection(), 1.25, 1e-3);
    EXPECT_NEAR(avGetDouble("/instrumentation/kln89/cdi-deflection"), 1.25, 1e-3);
    u.NextCDIScale();
    u.update(0.1);
    EXPECT_EQ(u._currentCdiScale, 1.0);
    // The same half mile now deflects five times as far, 6.25 against 1.25, because the scale went
    // from 5 to 1. On either scale the deflection is 12.5 times the offset divided by the scale.
    EXPECT_NEAR(u.CalcCDIDeflection(), 6.25, 1e-3);
}

TEST_F(GpsNavigation, DistanceAndCourseBetweenTwoAirports)
{
    airport("KSFO", 37.618972, -122.374889);
    airport("KOAK", 37.721278, -122.220722);
    fly(37.618972, -122.374889);
    TestUnit& u = make();
    u.CreateFlightPlan(u._activeFP, {"KSFO", "KOAK"}, {GPS_WP_APT, GPS_WP_APT});
    ASSERT_EQ(u._activeFP->waypoints.size(), 2u);
    const GPSWaypoint& a = u._activeFP->waypoints[0];
    const GPSWaypoint& b = u._activeFP->waypoints[1];
    const double nm = DCLGPS::GetGreatCircleDistance(a.lat, a.lon, b.lat, b.lon);
    const double deg = DCLGPS::GetGreatCircleCourse(a.lat, a.lon, b.lat, b.lon) * kGpsRadToDegCourse;
    // Checked twice: tightly against the unit's own spherical formulas, then within 0.3 percent
    // against the ellipsoid. The course is the closer call there, with a ratio of 0.9976.
    EXPECT_NEAR(nm, 9.554470, 2e-4);
    EXPECT_NEAR(deg, 49.977466, 2e-3);
    EXPECT_NEAR(nm / 9.566998, 1.0, 0.003) << "GeodSolve: 9.566998 nm";
    EXPECT_NEAR(deg / 50.096282, 1.0, 0.003) << "GeodSolve: 50.096282 deg";
}

TEST_F(GpsNavigation, APlanNeedsOneTypePerIdAndSkipsWhatItCannotLookUp)
{
    airport("KSFO", 37.618972, -122.374889);
    cache->insertFix("PORTE", KSGeod::fromDeg(-122.5, 37.5));
    TestUnit& u = make();
    // An old waypoint is put in first, so the empty plan after the refused call shows that the
    // refusal also clears what was there.
    u._activeFP->waypoints.push_back(GPSWaypoint("OLD", 0, 0, GPS_WP_USR));
    // The message goes to standard output and not to the log, so it is captured there.
    testing::internal::CaptureStdout();
    u.CreateFlightPlan(u._activeFP, {"KSFO", "VRA", "VRB"}, {GPS_WP_APT, GPS_WP_VOR});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ID and Waypoint types list size mismatch in GPS::CreateFlightPlan - no flightplan created!\n");
    EXPECT_TRUE(u._activeFP->waypoints.empty());

    // PORTE is in the cache and is still left out for its kind, while NOPE matches nothing. The
    // others close up, so VRA moves to index 1.
    u.CreateFlightPlan(u._activeFP, {"KSFO", "PORTE", "VRA", "NOPE"}, {GPS_WP_APT, GPS_WP_INT, GPS_WP_VOR, GPS_WP_NDB});
    ASSERT_EQ(u._activeFP->waypoints.size(), 2u) << "the intersection is no kind a plan looks up";
    EXPECT_EQ(u._activeFP->waypoints[0].id, "KSFO");
    EXPECT_EQ(u._activeFP->waypoints[0].type, GPS_WP_APT);
    EXPECT_EQ(u._activeFP->waypoints[1].id, "VRA");
}

TEST_F(GpsNavigation, AnIdentSharedByAVorAndAnAirportFindsTheNearerOne)
{
    airport("VRB", 0.0, 3.0);
    // GeodSolve -i: from (0, 1.2) the VOR at (0, 1) is 12.0 nm away, the airport at (0, 3) 108.1 nm.
    fly(0.0, 1.2);
    TestUnit& u = make();
    // A step of zero seconds hands the unit its position without letting time pass. The search
    // ranks by distance from that position, so the update is repeated after the second move.
    u.update(0);
    std::unique_ptr<GPSWaypoint> near = u.FindFirstById("VRB");
    ASSERT_TRUE(near);
    EXPECT_EQ(near->type, GPS_WP_VOR);
    // From (0, 2.8): the airport 12.0 nm, the VOR 108.1 nm.
    fly(0.0, 2.8);
    u.update(0);
    near = u.FindFirstById("VRB");
    ASSERT_TRUE(near);
    EXPECT_EQ(near->type, GPS_WP_APT);
    EXPECT_FALSE(u.FindFirstById("NONE"));
    // Starts as true so that the false seen afterwards must have been written by the call. The
    // ident VR is the beginning of VRA, VRB and VRC, so several stations do match.
    bool multiple = true;
    EXPECT_TRUE(u.FindFirstVorById("VR", multiple, false));
    EXPECT_FALSE(multiple) << "never reported";
}

// Flies east along the equator at 120 kt, one-second steps, until the message stack fills or
// the time runs out.
void flyEast(UnitTest& test, TestUnit& u, double fromLon, double seconds)
{
    (void)test;
    // 120 nm an hour is 1/30 nm a second, or about 0.00056 degrees of longitude at the equator.
    const double degPerSec = 120.0 / 3600.0 / 60.0;
    for (double t = 0; t < seconds && u._messageStack.empty(); t += 1.0) {
        // Moves the longitude alone; speed and track stay as the caller's fly set them.
        avSetDouble("/instrumentation/gps/indicated-longitude-deg", fromLon + t * degPerSec);
        u.update(1.0);
    }
}

TEST_F(GpsNavigation, PassingTheMiddleWaypointSequencesAndGivesTheNewCourse)
{
    for (bool slaved : {false, true}) {
        avSetBool("/instrumentation/nav[0]/slaved-to-gps", slaved);
        // Starts 6 nm short of VRB, which takes 180 seconds at 120 kt, so the 600 seconds allowed
        // below are ample.
        fly(0.0, 0.9, 120.0, 90.0);
        TestUnit& u = make();
        u.CreateFlightPlan(u._activeFP, {"VRA", "VRB", "VRC"}, {GPS_WP_VOR, GPS_WP_VOR, GPS_WP_VOR});
        u.update(1.0);
        ASSERT_EQ(u._activeWaypoint.id, "VRB");
        flyEast(*this, u, 0.9, 600);
        ASSERT_EQ(u._messageStack.size(), 1u);
        EXPECT_EQ(u._fromWaypoint.id, "VRB");
        EXPECT_EQ(u._activeWaypoint.id, "VRC");
        // The variation is taken where the flight stopped, since the message holds the magnetic
        // course rounded to whole degrees at that moment.
        const double magnetic = 90.0 - variationDeg(0.0, u._lon * 180 / M_PI);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%s%03i", slaved ? "Adj Nav Crs to " : "GPS Course is ",
                      int(magnetic + 0.5));
        EXPECT_EQ(u._messageStack.front(), expected);
        EXPECT_FALSE(u._waypointAlert);
        // The unit gives up its properties and is destroyed before the next pass makes another on
        // the same nodes. The reference u must not be used after this.
        unit->unbind();
        unit.reset();
    }
}

TEST_F(GpsNavigation, TheLastWaypointIsNeverPassed)
{
    fly(0.0, 1.9, 120.0, 90.0);
    TestUnit& u = make();
    u.CreateFlightPlan(u._activeFP, {"VRA", "VRB", "VRC"}, {GPS_WP_VOR, GPS_WP_VOR, GPS_WP_VOR});
    u.update(1.0);
    ASSERT_EQ(u._activeWaypoint.id, "VRC");
    // VRC is 6 nm ahead, or 180 seconds, so the 300 seconds carry the aircraft about 4 nm beyond
    // it. That is why the to flag is expected to be off while VRC stays active.
    flyEast(*this, u, 1.9, 300);
    EXPECT_TRUE(u._messageStack.empty());
    EXPECT_EQ(u._activeWaypoint.id, "VRC");
    EXPECT_FALSE(u._toFlag);
    EXPECT_FALSE(u._waypointAlert);
}

TEST_F(GpsNavigation, ObsTakesTheSlavedRadialRoundedIntoTheCircle)
{
    const struct {
        bool slaved;
        double radial;
        int course;
    } cases[] = {{true, 359.6, 0}, {true, -0.4, 0}, {true, 123.4, 123}, {false, 200.0, 90}};
    fly(0.0, 0.5);
    TestUnit& u = make();
    u.CreateFlightPlan(u._activeFP, {"VRA", "VRB"}, {GPS_WP_VOR, GPS_WP_VOR});
    u.update(0);
    for (const auto& c : cases) {
        avSetBool("/instrumentation/nav/slaved-to-gps", c.slaved);
        avSetDouble("/instrumentation/nav/radials/selected-deg", c.radial);
        // Just the unslaved case uses this: 89.8 rounds to 90 and the radial of 200 is ignored. In
        // the slaved cases 359.6 rounds to 360 and wraps to 0, and -0.4 also gives 0.
        u._dtkMag = 89.8;
        u.ToggleOBSMode();
        ASSERT_TRUE(u._obsMode);
        EXPECT_EQ(u._obsHeading, c.course) << c.radial;
        EXPECT_EQ(u._fromWaypoint.id, "_OBSWP_");
        EXPECT_EQ(u._fromWaypoint.type, GPS_WP_VIRT);
        EXPECT_TRUE(avGetBool("/instrumentation/gps/obs-mode"));
        EXPECT_FALSE(avGetBool("/instrumentation/gps/leg-mode"));
        // Leaves OBS mode again so that the next case enters it afresh and takes a new heading.
        u.ToggleOBSMode();
        EXPECT_FALSE(u._obsMode);
    }
}

TEST_F(GpsNavigation, ARadialOfSixtyMilesEastAlongTheEquatorIsAboutOneDegree)
{
    TestUnit& u = make();
    const GPSWaypoint p = u.GetPositionOnRadial(GPSWaypoint("X", 0, 0, GPS_WP_VOR), 60.0, 90.0);
    EXPECT_NEAR(p.lat, 0.0, 1e-6);
    EXPECT_NEAR(p.lon * 180 / M_PI, 1.0, 1e-4);
    EXPECT_EQ(p.type, GPS_WP_VIRT);
    EXPECT_TRUE(p.id.empty());
    // -630 degrees is the same direction as 90, two turns back. The exact comparison below holds
    // only if the radial is brought into the circle before the position is computed.
    const GPSWaypoint q = u.GetPositionOnRadial(GPSWaypoint("X", 0, 0, GPS_WP_VOR), 60.0, 90.0 - 720.0);
    EXPECT_EQ(p.lon, q.lon);
}

TEST_F(GpsNavigation, ADirectToWithoutAPlanFliesFromWhereItBegan)
{
    // A plan of one waypoint has no leg, so it has to behave like an empty plan: no active
    // waypoint until the direct-to begins.
    for (int planned : {0, 1}) {
        fly(0.5 * kNm, 0.5, 120.0, 90.0);
        TestUnit& u = make();
        if (planned)
            u.CreateFlightPlan(u._activeFP, {"VRA"}, {GPS_WP_VOR});
        u.update(1.0);
        EXPECT_TRUE(u._activeWaypoint.id.empty());
        u.DtoInitiate("VRB");
        ASSERT_TRUE(u._dto);
        EXPECT_EQ(u._fromWaypoint.id, "_DTOWP_");
        for (int i = 0; i < 3; ++i)
            u.update(1.0);
        EXPECT_EQ(u._activeWaypoint.id, "VRB") << planned << " waypoints";
        EXPECT_FALSE(u._navFlagged);
        EXPECT_TRUE(u._toFlag);
        // The distance is kept in metres. Half a degree along the equator is 30 nm, and the half
        // mile of northward offset adds only about 0.004 nm.
        EXPECT_NEAR(u._dist2Act / 1852.0, 30.0, 0.01);
        // Measured from VRA the same position would be half a mile off the leg; zero shows that
        // the leg starts at the aircraft.
        EXPECT_NEAR(u.CalcCrossTrackDeviation(), 0.0, 1e-3) << "on the leg it began";
        unit->unbind();
        unit.reset();
    }
    // An ident nothing knows leaves the unit as it was.
    TestUnit& u = make();
    u.DtoInitiate("NOPE");
    EXPECT_FALSE(u._dto);
    EXPECT_TRUE(u._activeWaypoint.id.empty());
}

TEST_F(GpsNavigation, TheLegsDesiredTrackIsItsCourseTrueAndMagneticInTheCircle)
{
    // North a little west of VRA: a true course just under 360 that the westerly variation
    // carries past 360, so that the magnetic track comes round to a few degrees.
    vor("VRN", 1.0, -0.01);
    vor("VRS", -1.0, 0.0);
    const struct {
        const char* from;
        const char* to;
        double trueDeg; // about
    } legs[] = {{"VRA", "VRB", 90.0}, {"VRB", "VRA", 270.0}, {"VRA", "VRN", 359.43}, {"VRA", "VRS", 180.0}};
    for (const auto& leg : legs) {
        fly(0.0, 0.0, 120.0, 0.0);
        TestUnit& u = make();
        u.CreateFlightPlan(u._activeFP, {leg.from, leg.to}, {GPS_WP_VOR, GPS_WP_VOR});
        ASSERT_EQ(u._activeFP->waypoints.size(), 2u);
        u.update(1.0);
        ASSERT_EQ(u._activeWaypoint.id, leg.to);
        const GPSWaypoint& a = u._activeFP->waypoints[0];
        const GPSWaypoint& b = u._activeFP->waypoints[1];
        // Compared for exact equality, so the unit must use this same formula and the same course
        // constant; kGpsRadToDeg would differ in the later digits.
        EXPECT_EQ(u._dtkTrue, DCLGPS::GetGreatCircleCourse(a.lat, a.lon, b.lat, b.lon) * kGpsRadToDegCourse) << leg.to;
        EXPECT_NEAR(u._dtkTrue, leg.trueDeg, 0.01) << leg.to;
        // The pages' heading between the same waypoints, to the last digit.
        EXPECT_EQ(u._dtkMag, u.GetMagHeadingFromTo(a.lat, a.lon, b.lat, b.lon)) << leg.to;
        const double magnetic = std::remainder(leg.trueDeg - variationDeg(0.0, 0.0) + 360.0, 360.0);
        // The remainder brings the difference into -180 to 180, so tracks on either side of north,
        // such as 359.99 and 0.01, count as 0.02 apart.
        EXPECT_NEAR(std::remainder(u._dtkMag - magnetic, 360.0), 0.0, 0.01) << leg.to;
        EXPECT_GE(u._dtkMag, 0.0) << leg.to;
        EXPECT_LT(u._dtkMag, 360.0) << leg.to;
        unit->unbind();
        unit.reset();
    }
}

TEST_F(GpsNavigation, TheToFlagComparesTrackAndBearingWhateverTurnTheTrackIsGivenIn)
{
    // 30 nm west of VRB on the leg from VRA: the bearing to VRB is 90 degrees.
    const struct {
        double trackDeg;
        bool to;
    } cases[] = {{90.0, true},  {170.0, true},   {-0.5, false}, {0.5, true},     {185.0, false}, {300.0, false},
                 {420.0, true}, {-250.0, true},  {-100.0, false}, {1e9 + 90.0, true}, {NAN, false}, {INFINITY, false}};
    fly(0.0, 0.5, 120.0, 90.0);
    TestUnit& u = make();
    u.CreateFlightPlan(u._activeFP, {"VRA", "VRB"}, {GPS_WP_VOR, GPS_WP_VOR});
    for (const auto& c : cases) {
        // The flag is on while track and bearing differ by less than 90 degrees: -0.5 is 90.5 away
        // from the bearing and gives from, 0.5 is 89.5 away and gives to. Whole turns must drop
        // out first: 1e9 + 90 comes down to 10, which is 80 away. A track that is not finite gives
        // from.
        avSetDouble("/instrumentation/gps/indicated-track-true-deg", c.trackDeg);
        u.update(1.0);
        ASSERT_EQ(u._activeWaypoint.id, "VRB");
        EXPECT_EQ(u._toFlag, c.to) << c.trackDeg;
    }
}

// Lays out a straight approach along the equator: the airport at longitude 0, the final fix 5 nm
// west of it, the initial fix 10 nm west and the aircraft 20 nm west. The loaded approach is set
// up by hand, without a procedure file.
class GpsApproach : public UnitTest
{
protected:
    void SetUp() override
    {
        UnitTest::SetUp();
        airport("KTST", 0.0, 0.0);
        // fromDeg takes longitude first, while fly and airport take latitude first.
        cache->insertFix("FAFIX", KSGeod::fromDeg(-5.0 / 60.0, 0.0));
        cache->insertFix("IAFIX", KSGeod::fromDeg(-10.0 / 60.0, 0.0));
        // 20 nm west of the airport, flying east.
        fly(0.0, -20.0 / 60.0, 120.0, 90.0);
        TestUnit& u = make();
        for (const char* id : {"IAFIX", "FAFIX"}) {
            std::unique_ptr<GPSWaypoint> wp = u.FindFirstById(id);
            u._activeFP->waypoints.push_back(*wp);
        }
        // Index 1 is FAFIX because of the order of the loop above. The role set here marks it as
        // the final fix that activates the approach.
        u._activeFP->waypoints[1].appType = GPS_FAF;
        u._approachID = "KTST";
        u._approachLoaded = true;
    }
};

TEST_F(GpsApproach, ArmingWithin30NmNarrowsTheScaleTo1NmOver30Seconds)
{
    TestUnit& u = *unit;
    u.update(0.5);
    EXPECT_TRUE(u._approachArm);
    EXPECT_TRUE(avGetBool("/instrumentation/gps/approach-arm"));
    ASSERT_EQ(u._messageStack.size(), 1u);
    EXPECT_EQ(u._messageStack.front(), "*Press ALT To Set Baro");
    EXPECT_TRUE(u._cdiScaleTransition);
    // Half a second was already used by the update that armed the approach, so t equals the time
    // elapsed since the start.
    double t = 0.5;
    for (; t < 15.0; t += 0.5)
        u.update(0.5);
    // Fifteen of the 30 seconds take the scale from 5 to 5 - 4 * 15 / 30 = 3. The tolerance is
    // about one step, as half a second changes it by 0.067.
    EXPECT_NEAR(u._currentCdiScale, 3.0, 0.07) << "half way";
    for (; t < 29.5; t += 0.5)
        u.update(0.5);
    EXPECT_GT(u._currentCdiScale, 1.0);
    // The index still names the old scale during the change and moves on when the change ends, so
    // for this half minute it does not describe the current scale.
    EXPECT_EQ(u._currentCdiScaleIndex, 0u);
    for (; t < 31.0; t += 0.5)
        u.update(0.5);
    EXPECT_FALSE(u._cdiScaleTransition);
    EXPECT_EQ(u._currentCdiScaleIndex, 1u);
    EXPECT_EQ(u._currentCdiScale, 1.0);
    EXPECT_EQ(u._messageStack.size(), 1u) << "armed once";
}

TEST_F(GpsApproach, TheFinalFixActivatesTheApproachEvenBeforeTheArmingChangeHasEnded)
{
    TestUnit& u = *unit;
    u.update(0.5);
    ASSERT_TRUE(u._approachArm);
    // Straight to 1.5 nm before the final approach fix while the scale is still changing.
    fly(0.0, -6.5 / 60.0, 120.0, 90.0);
    u.update(0.5);
    ASSERT_EQ(u._activeWaypoint.id, "FAFIX");
    EXPECT_TRUE(u._approachActive);
    EXPECT_FALSE(u._approachArm);
    EXPECT_TRUE(avGetBool("/instrumentation/gps/approach-active"));
    EXPECT_TRUE(u._cdiScaleTransition);
    // 35 seconds, longer than the 30 of the arming change, so a leftover step of that change would
    // have had time to show.
    for (int i = 0; i < 70; ++i)
        u.update(0.5);
    EXPECT_TRUE(u._approachActive) << "never armed again";
    EXPECT_FALSE(u._approachArm);
    // The single message is the one from arming; a second would mean the approach had been armed
    // again.
    EXPECT_EQ(u._messageStack.size(), 1u);
    EXPECT_EQ(u._currentCdiScaleIndex, 2u);
    EXPECT_FLOAT_EQ(float(u._currentCdiScale), 0.3f);
}

TEST_F(GpsApproach, TheUnitsPropertiesAreReadOnlyAndAnOwnedNodeIsLeftAlone)
{
    // SetUp has already bound the unit, so it lets go first; the alias must be in place before
    // bind runs again and finds the node taken.
    unit->unbind();
    KSPropertyNode* owner = avGetNode("/instrumentation/other/flag", true);
    owner->setBoolValue(true);
    avGetNode("/instrumentation/gps/approach-arm", true)->alias(owner);
    navtest::LogCapture log;
    unit->bind();
    EXPECT_TRUE(log.saw("/instrumentation/gps/approach-arm belongs to another instrument"));
    EXPECT_TRUE(avGetNode("/instrumentation/gps/approach-arm")->isAlias());
    // The true read here comes from the owner's node through the alias, not from the unit.
    EXPECT_TRUE(avGetBool("/instrumentation/gps/approach-arm"));
    // A refused write returns false, and the value behind it must stay unchanged.
    EXPECT_FALSE(avSetBool("/instrumentation/gps/waypoint-alert", true));
    EXPECT_FALSE(avGetBool("/instrumentation/gps/waypoint-alert"));
    EXPECT_TRUE(avGetBool("/instrumentation/gps/leg-mode"));
    EXPECT_TRUE(avGetBool("/instrumentation/kln89/to-flag"));
}

} // namespace
