/*
 * Checks the values navaid records derive from their stored fields, and how a mobile navaid takes
 * its position from a vehicle node under /ai/models. The first two tests need no cache. The mobile
 * ones run on a clock the fixture installs and removes, so they cross the search interval without
 * waiting. A record finds only a vehicle written before it searches, so the order of vehicle(),
 * advance() and the position request decides each result.
 */
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/props/props.hpp"

#include <gtest/gtest.h>

using navtest::LogCapture;

namespace {
// The ident is fixed at "ID" because the log message expected below ends with it.
AVNavRecord navaid(AVPositioned::Type type, const std::string& name, double multiuse = 0.0, PositionedID runway = 0)
{
    return AVNavRecord(1, type, "ID", name, KSGeod::fromDeg(1, 2), 11000, 25, multiuse, runway);
}
} // namespace

TEST(NavRecord, DerivedValues)
{
    // The whole thousands of multiuse are the angle in hundredths of a degree: 300229.18 gives
    // 300, so 3.00, and the remainder plays no part.
    EXPECT_NEAR(navaid(AVPositioned::GLIDESLOPE, "", 300 * 1000 + 229.18).glideSlopeAngleDeg(), 3.00, 1e-12);
    EXPECT_NEAR(navaid(AVPositioned::GLIDESLOPE, "", 325 * 1000 + 45).glideSlopeAngleDeg(), 3.25, 1e-12);
    // The remainder is cut off, not rounded: 299999 must give 2.99, where rounding to the nearest
    // thousand would give 3.00.
    EXPECT_NEAR(navaid(AVPositioned::GLIDESLOPE, "", 299 * 1000 + 999).glideSlopeAngleDeg(), 2.99, 1e-12);
    {
        LogCapture log;
        EXPECT_EQ(navaid(AVPositioned::VOR, "").glideSlopeAngleDeg(), 0.0);
        EXPECT_TRUE(log.saw("called glideSlopeAngleDeg on non-GS navaid:ID"));
    }
    EXPECT_EQ(navaid(AVPositioned::LOCALIZER, "").localizerWidth(), 6.0);

    EXPECT_TRUE(navaid(AVPositioned::VOR, "HARBOUR VORTAC").isVORTAC());
    // Each refusal changes one thing from the accepted record: nothing before the word, another
    // type, or lower case.
    EXPECT_FALSE(navaid(AVPositioned::VOR, "VORTAC").isVORTAC());
    EXPECT_FALSE(navaid(AVPositioned::TACAN, "HARBOUR VORTAC").isVORTAC());
    EXPECT_FALSE(navaid(AVPositioned::VOR, "HARBOUR vortac").isVORTAC());

    AVNavRecord vor = navaid(AVPositioned::VOR, "V");
    EXPECT_FALSE(vor.hasDME());
    EXPECT_TRUE(vor.isServiceable());
    vor.setColocatedDME(12);
    EXPECT_TRUE(vor.hasDME());
    vor.adjustFromILSData(KSGeod::fromDegM(8.5, 50.0, 100.0), 92.0);
    EXPECT_EQ(vor.multiuse(), 92.0);
    // The cartesian position must follow the move: at latitude 50 the distance from the earth's
    // centre is some 12 km less than at the helper's latitude 2.
    EXPECT_NEAR(vor.cart().length(), KSVec3<double>::fromGeod(KSGeod::fromDegM(8.5, 50.0, 100.0)).length(), 1e-6);

    const AVMarkerBeaconRecord marker(3, AVPositioned::MIDDLE_MARKER, 9, KSGeod::fromDeg(1, 1));
    EXPECT_EQ(marker.ident(), "");
    EXPECT_EQ(marker.name(), "");
    EXPECT_EQ(marker.runwayId(), 9);
    const AVFix fix(4, "ALPHA", KSGeod::fromDeg(1, 1));
    EXPECT_EQ(fix.type(), AVPositioned::FIX);
    EXPECT_EQ(fix.name(), "ALPHA");
}

TEST(NavRecord, DataFileValuesInTheRecordsUnits)
{
    const struct {
        AVPositioned::Type type;
        int range;
    } ranges[] = {{AVPositioned::NDB, 50},   {AVPositioned::VOR, 50},          {AVPositioned::DME, 50},
                  {AVPositioned::TACAN, 250}, {AVPositioned::MOBILE_TACAN, 250}, {AVPositioned::ILS, 18},
                  {AVPositioned::LOCALIZER, 18}, {AVPositioned::GLIDESLOPE, 18}};
    for (const auto& r : ranges)
        EXPECT_EQ(navaidDefaultRangeNm(r.type), r.range) << r.type;
    // An NDB's frequency is stored a hundredfold, 362 as 36200, while a VOR's is kept as given.
    EXPECT_EQ(navaidStoredFrequency(AVPositioned::NDB, 362), 36200);
    EXPECT_EQ(navaidStoredFrequency(AVPositioned::VOR, 11590), 11590);
}

namespace {
// Kept outside the fixture because fakeClock takes no arguments; SetUp puts it back to 1000 s,
// since advance() leaves it moved.
KSTimeStamp fakeNow;
KSTimeStamp fakeClock() { return fakeNow; }
} // namespace

class MobileNavaid : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        fakeNow = KSTimeStamp(1000, 0);
        AVMobileNavRecord::setClock(fakeClock);
    }
    void TearDown() override
    {
        // The clock is set on the class, not on one record, so without this it would stay in force
        // after the test.
        AVMobileNavRecord::setClock(nullptr);
        CacheTest::TearDown();
    }
    // The property that holds the name differs by kind: "name" for a carrier, "callsign" for a
    // tanker. Altitude goes in as feet, while records report metres.
    KSPropertyNode* vehicle(const char* kind, int index, const char* nameProp, const char* name, double lat, double lon,
                            double altFt)
    {
        KSPropertyNode* node = avGetNode("/ai/models", true)->getChild(kind, index, true);
        node->setStringValue(nameProp, name);
        node->setDoubleValue("position/latitude-deg", lat);
        node->setDoubleValue("position/longitude-deg", lon);
        node->setDoubleValue("position/altitude-ft", altFt);
        return node;
    }
    void advance(double seconds) { fakeNow += KSTimeStamp::fromSec(seconds); }
};

TEST_F(MobileNavaid, FollowsTheCarrierOrTankerItsNameHolds)
{
    vehicle("carrier", 0, "name", "", 5.0, 5.0, 0.0); // no name: never matched
    vehicle("carrier", 1, "name", "Osprey", 10.0, 20.0, 500.0);
    vehicle("tanker", 0, "callsign", "TEXACO1", 30.0, 40.0, 20000.0);

    AVMobileNavRecord carrierTacan(1, AVPositioned::MOBILE_TACAN, "OSP", "Osprey TACAN",
                                   KSGeod::fromDegM(0, 0, 30.48), 11000, 250, 0.0, 0);
    EXPECT_NEAR(carrierTacan.geod().getLatitudeDeg(), 10.0, 1e-9);
    EXPECT_NEAR(carrierTacan.geod().getLongitudeDeg(), 20.0, 1e-9);
    EXPECT_NEAR(carrierTacan.geod().getElevationM(), 30.48, 1e-9); // the data file's, not the carrier's
    EXPECT_TRUE(carrierTacan.isServiceable());

    AVMobileNavRecord tankerTacan(2, AVPositioned::MOBILE_TACAN, "TEX", "TEXACO1 TACAN", KSGeod(), 11000, 250, 0.0, 0);
    // Unlike the carrier's, the tanker's own height is used: 20000 ft is 6096 m.
    EXPECT_NEAR(tankerTacan.cart().length(), KSVec3<double>::fromGeod(KSGeod::fromDegM(40, 30, 6096)).length(), 1e-3);
    EXPECT_NEAR(tankerTacan.geod().getElevationM(), 6096.0, 1e-6);
}

TEST_F(MobileNavaid, SearchesAgainOnlyAfterTheInterval)
{
    AVMobileNavRecord tacan(1, AVPositioned::MOBILE_TACAN, "OSP", "Osprey TACAN", KSGeod(), 11000, 250, 0.0, 0);
    {
        LogCapture log;
        // Far outside plus or minus pi, so this longitude cannot be taken for a real place; it
        // marks a navaid whose vehicle was not found.
        EXPECT_NEAR(tacan.geod().getLongitudeRad(), 17.43583922742335, 1e-12);
        EXPECT_FALSE(tacan.isServiceable());
        EXPECT_TRUE(log.saw("Can not update mobile navaid position (no ai/models branch)"));
    }

    vehicle("carrier", 0, "name", "Osprey", 10.0, 20.0, 0.0);
    advance(1.5);
    EXPECT_NEAR(tacan.geod().getLongitudeRad(), 17.43583922742335, 1e-12); // within 2 s: no new search
    EXPECT_FALSE(tacan.isServiceable());
    // Now 2.5 s after the search at 1000 s. The request at 1001.5 s must not have restarted the
    // interval, or this one, 1 s later, would be refused too.
    advance(1.0);
    EXPECT_NEAR(tacan.geod().getLatitudeDeg(), 10.0, 1e-9);
    EXPECT_TRUE(tacan.isServiceable());

    // A reset drops the vehicle; the next request more than 2 s after the last search finds it again.
    tacan.forgetVehicle();
    // No time has passed since the search at 1002.5 s, so forgetting the vehicle neither clears
    // the interval nor keeps the last position; the search at 1005 s finds it.
    EXPECT_NEAR(tacan.geod().getLongitudeRad(), 17.43583922742335, 1e-12);
    EXPECT_FALSE(tacan.isServiceable());
    advance(2.5);
    EXPECT_NEAR(tacan.geod().getLatitudeDeg(), 10.0, 1e-9);
}
