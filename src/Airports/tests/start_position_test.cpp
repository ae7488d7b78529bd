// The start position placed from a small navigation cache written by the tests: KSFO with two
// runway pairs, EDDF, a heliport, a seaport without runways, the VOR SFO, the NDB PY and the
// fix ARCHI, answered through the lookup the simulator installs.
#include "src/Airports/position_lookup.hpp"
#include "src/Main/position_finalize.hpp"
#include "src/Main/tests/startup_fixture.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/structure/event_mgr.hpp"

#include <cmath>
#include <limits>

namespace {

using avtest::LogCapture;

// Runs whole starts against the small cache: a case writes /sim/presets, calls initPosition() and
// reads the result from /position and /orientation. What is left to the finalisation timer happens
// only when the test lets time pass with runRealTime(). The property tree lives through a whole
// test, so cases in a loop see what earlier ones left.
class PositionTest : public avtest::StartupTest
{
protected:
    void SetUp() override
    {
        StartupTest::SetUp();
        // The cache has to exist before it is filled and before the lookup that answers from it is
        // installed.
        cache.reset(NavDataCache::createInstance());
        writeCache();
        avSetPositionLookup(std::make_unique<aerovane::CachePositionLookup>());
        unsetPresets();
        globals->getEventManager()->init();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the lookup goes first, so it cannot be asked once the cache is
        // gone.
        avSetPositionLookup(nullptr);
        cache.reset();
        StartupTest::TearDown();
    }

    // Inserts the row, then sets its position in a second step, and returns the row id that towers
    // and runways are attached to.
    PositionedID airport(AVPositioned::Type type, const char* ident, const char* name, double lon, double lat,
                         double elevM)
    {
        const PositionedID id = cache->insertAirport(type, ident, name);
        cache->updatePosition(id, KSGeod::fromDegM(lon, lat, elevM));
        return id;
    }
    void runway(PositionedID airport, const char* ident, double heading, double lon, double lat, double elevM,
                double lengthM, double widthM, AVPositioned::Type type = AVPositioned::RUNWAY)
    {
        cache->insertRunway(type, ident, KSGeod::fromDegM(lon, lat, elevM), airport, heading, lengthM, widthM, 0, 0, 1);
    }
    void writeCache()
    {
        // One transaction spans all the rows, up to the commit at the end.
        NavDataCache::Transaction rows(cache.get());
        const PositionedID ksfo = airport(AVPositioned::AIRPORT, "KSFO", "San Francisco Intl", -122.374843, 37.619002, 4);
        cache->insertTower(ksfo, KSGeod::fromDegM(-122.3838, 37.6164, 4));
        // Each end of a runway is its own row with its own start point, and the headings of a pair
        // differ by 180 degrees: 297.9 and 117.9.
        runway(ksfo, "28L", 297.9, -122.357141, 37.611712, 3.4, 3618, 61);
        runway(ksfo, "10R", 117.9, -122.393378, 37.628739, 3.4, 3618, 61);
        runway(ksfo, "01R", 27.9, -122.381004, 37.606337, 3.4, 2637, 61);
        runway(ksfo, "19L", 207.9, -122.367056, 37.627257, 3.4, 2637, 61);
        const PositionedID eddf = airport(AVPositioned::AIRPORT, "EDDF", "Frankfurt Main", 8.570556, 50.033333, 111);
        cache->insertTower(eddf, KSGeod::fromDegM(8.570556, 50.033333, 111));
        runway(eddf, "25C", 249.7, 8.586944, 50.032500, 111, 4000, 45);
        runway(eddf, "07C", 69.7, 8.533611, 50.045278, 111, 4000, 45);
        const PositionedID heli = airport(AVPositioned::HELIPORT, "XHEL", "Test Heliport", 8.6, 50.1, 100);
        runway(heli, "H1", 90, 8.6002, 50.1001, 100, 20, 20, AVPositioned::HELIPAD);
        // The row id is dropped here and for the next airport, since nothing is attached to
        // either.
        airport(AVPositioned::SEAPORT, "XSEA", "Test Seaport", -122.4, 37.8, 0);
        // An airport whose runways were not loaded.
        airport(AVPositioned::AIRPORT, "BARE", "San Francisco Intl", -122.374843, 37.619002, 4);
        cache->setAirportMetar("KSFO", true);
        cache->setAirportMetar("EDDF", true);
        // Frequencies are stored as whole numbers: 11580 stands for 115.80.
        cache->insertNavaid(AVPositioned::VOR, "SFO", "SAN FRANCISCO VOR", KSGeod::fromDegM(-122.373889, 37.619444, 4),
                            11580, 40, 17.0, 0, 0);
        cache->insertNavaid(AVPositioned::NDB, "PY", "PY NDB", KSGeod::fromDegM(-122.520, 37.570, 10), 362, 25, 0, 0, 0);
        cache->insertFix("ARCHI", KSGeod::fromDeg(-122.4917, 37.4903));
        rows.commit();
    }

    /// The option defaults: nothing given. A placement writes its result to the presets,
    /// so every case of a table starts from here.
    void unsetPresets()
    {
        // 9999 and -9999 lie outside the valid ranges and so mean "not given". The ident presets
        // (airport, runway, VOR, NDB, parking position, carrier), the glideslope and the azimuth
        // are not touched, so a case has to set them itself or it inherits the previous ones; some
        // tests below rely on that.
        avSetDouble("/sim/presets/longitude-deg", 9999);
        avSetDouble("/sim/presets/latitude-deg", 9999);
        avSetDouble("/sim/presets/heading-deg", 9999);
        avSetDouble("/sim/presets/altitude-ft", -9999);
        avSetDouble("/sim/presets/offset-distance-nm", 0);
        avSetBool("/sim/presets/onground", true);
        avSetBool("/sim/presets/runway-requested", false);
    }

    double lon() { return avGetDouble("/position/longitude-deg"); }
    double lat() { return avGetDouble("/position/latitude-deg"); }
    double heading() { return avGetDouble("/orientation/heading-deg"); }

    void coordinates(double lonDeg, double latDeg)
    {
        avSetDouble("/sim/presets/longitude-deg", lonDeg);
        avSetDouble("/sim/presets/latitude-deg", latDeg);
    }

    // Counts the queued timers by name, which shows both a timer registered twice and one left
    // behind.
    int finalizeTimers()
    {
        const KSTimerQueue& q = globals->getEventManager()->realQueue();
        int n = 0;
        for (int i = 0; i < q.size(); ++i)
            n += q.timerAt(i)->name == "finalizePosition";
        return n;
    }

    std::unique_ptr<NavDataCache> cache;
};

TEST_F(PositionTest, GlideslopeGivesAltitudeOrOffset)
{
    const double nan = std::nan("");  // not checked
    // Altitude from offset: 5 nm is 30380.6 ft, times tan 3 degrees (0.052408) gives 1592.18 ft,
    // plus the field elevation. Offset from altitude: 1000 ft / 0.052408 is 19081 ft or 3.1404 nm,
    // with the sign opposite to that of the glideslope.
    const struct {
        double glideslope, offsetNm, altitudeFt;
        const char* airport;
        double wantAltitude, wantOffset;
        bool onground;
    } cases[] = {
        // 3 degrees at 5 nm over a field at 0 ft.
        {3, 5, -9999, "", 1592.18, 5, false},
        // Glideslope and altitude both given: nothing is computed.
        {3, 5, 2000, "", 2000, nan, false},
        // The same over KSFO (4 m, 13.12 ft).
        {3, 5, -9999, "KSFO", 1592.18 + 4 * 3.2808398950131235, 5, false},
        // An unknown airport counts as a field at 0 ft.
        {3, 5, -9999, "NONE", 1592.18, 5, false},
        {-3, 0, 1000, "", 1000, 3.1404, false},
        {3, 0, 1000, "", 1000, -3.1404, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.glideslope);
        // The cases share one SetUp, so the state kept between starts is reset for each.
        avResetInitialPositionState();
        coordinates(-122.0, 37.0);
        avSetDouble("/sim/presets/glideslope-deg", c.glideslope);
        avSetDouble("/sim/presets/offset-distance-nm", c.offsetNm);
        avSetDouble("/sim/presets/altitude-ft", c.altitudeFt);
        avSetString("/sim/presets/airport-id", c.airport);
        initPosition();
        EXPECT_NEAR(avGetDouble("/sim/presets/altitude-ft"), c.wantAltitude, 0.005);
        // The altitude must reach the aircraft's position as well as the preset.
        EXPECT_NEAR(avGetDouble("/position/altitude-ft"), c.wantAltitude, 0.005);
        // NaN compares unequal even to itself, so the marker can only be found with isnan.
        if (!std::isnan(c.wantOffset)) {
            EXPECT_NEAR(avGetDouble("/sim/presets/offset-distance-nm"), c.wantOffset, 0.0001);
        }
        EXPECT_EQ(avGetBool("/sim/presets/onground"), c.onground);
    }
}

TEST_F(PositionTest, GlideslopeAloneIsResetButStillStartsInTheAir)
{
    coordinates(-122.0, 37.0);
    // Altitude is still -9999 and the offset 0, so there is nothing to combine the glideslope
    // with.
    avSetDouble("/sim/presets/glideslope-deg", 3);
    LogCapture log(KS_ALERT);
    initPosition();
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "Glideslope given but not altitude or offset-distance."));
    EXPECT_TRUE(LogCapture::contains(messages, "Resetting glideslope to zero"));
    EXPECT_EQ(avGetDouble("/sim/presets/glideslope-deg"), 0.0);
    // The decision to start in the air outlasts the reset of the glideslope to zero.
    EXPECT_FALSE(avGetBool("/sim/presets/onground"));
}

// Reference answers of GeographicLib's GeodSolve (WGS84), e.g.
//   echo "37.619444 -122.373889 270 9260" | GeodSolve -p 12
TEST_F(PositionTest, OffsetStartsAgreeWithGeodSolve)
{
    // The start lies on the reciprocal of the heading, or of the azimuth if one is given, at
    // offset * 1852 m. A negative offset turns the direction round: -3704 m on course 225 is 3704
    // m on 45, so latitude and longitude both grow in the second case. In the runway case the
    // heading is not given, and the runway's 297.9 is taken.
    const struct {
        const char* what;
        const char* vor;
        const char* airport;
        const char* runway;
        double heading, offsetNm, azimuth;
        double wantLat, wantLon, wantHeading;
    } cases[] = {
        // 5 nm back from the VOR SFO on heading 90: course 270 over 9260 m.
        {"vor", "SFO", "", "", 90, 5, 0, 37.619397384688909, -122.478777249051305, 90},
        // -2 nm from azimuth 45: course 225 over -3704 m; the heading stays the preset.
        {"azimuth", "SFO", "", "", 90, -2, 45, 37.643038206354056, -122.344212730526181, 90},
        // Runway 28L: 5 m down the runway from its start, then 10 nm back along 297.9.
        //   echo "37.611712 -122.357141 297.9 5" | GeodSolve -p 15
        //   echo "37.611733079970953 -122.357191047028323 117.9 18520" | GeodSolve -p 12
        {"runway", "", "KSFO", "28L", 9999, 10, 0, 37.533506952888033, -122.172010583832389, 297.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unsetPresets();
        // All three idents are written for each case, empty ones included, because a VOR left from
        // the case before would compete with the runway.
        avSetString("/sim/presets/vor-id", c.vor);
        avSetString("/sim/presets/airport-id", c.airport);
        avSetString("/sim/presets/runway", c.runway);
        // True for a non-empty ident: the test looks at its first character.
        avSetBool("/sim/presets/runway-requested", *c.runway != 0);
        avSetDouble("/sim/presets/heading-deg", c.heading);
        avSetDouble("/sim/presets/offset-distance-nm", c.offsetNm);
        avSetDouble("/sim/presets/offset-azimuth-deg", c.azimuth);
        initPosition();
        // 1e-7 degrees is about 1 cm on the ground.
        EXPECT_NEAR(lat(), c.wantLat, 1e-7);
        EXPECT_NEAR(lon(), c.wantLon, 1e-7);
        EXPECT_NEAR(avGetDouble("/sim/presets/latitude-deg"), c.wantLat, 1e-7);
        EXPECT_NEAR(heading(), c.wantHeading, 1e-9);
        EXPECT_FALSE(avGetBool("/sim/presets/onground"));
    }
    // Set by the last case, the only one that starts from a runway.
    EXPECT_EQ(avGetString("/sim/atc/runway"), "28L");
}

TEST_F(PositionTest, UnknownAirportEndsAtTheDefaultPositionWithItsAlert)
{
    avSetString("/sim/presets/airport-id", "XXXX");
    avSetString("/sim/presets/runway", "09");
    avSetBool("/sim/presets/runway-requested", true);
    // With a runway and a parking position both asked for, the unknown airport is reported in two
    // wordings before the start falls back to the default position.
    avSetString("/sim/presets/parkpos", "gate-1");
    LogCapture log(KS_ALERT);
    initPosition();
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "Failed to find airport XXXX"));
    EXPECT_TRUE(LogCapture::contains(messages, "Failed to find airport:XXXX"));
    EXPECT_TRUE(LogCapture::contains(messages, "Sorry, the default airport ('XXXX') seems to be unknown."));
    // The default position has the same coordinates as the KSFO reference point in the cache.
    EXPECT_DOUBLE_EQ(lon(), -122.374843);
    EXPECT_DOUBLE_EQ(lat(), 37.619002);
    // The node is tested first, so a tower ident that was never written passes too.
    EXPECT_FALSE(avHasNode("/sim/tower/airport-id") && avGetString("/sim/tower/airport-id") == "XXXX");
}

TEST_F(PositionTest, AirportsWithoutRunwaysAndFailedOffsetsNeverMoveToZero)
{
    // A seaport and an airport whose runways were not loaded start at the reference point.
    for (const char* ident : {"XSEA", "BARE"}) {
        SCOPED_TRACE(ident);
        unsetPresets();
        avSetString("/sim/presets/airport-id", ident);
        // There is no runway to supply a heading, so the preset one must come through unchanged.
        avSetDouble("/sim/presets/heading-deg", 123);
        initPosition();
        const AVAirportInfo* a = avPositionLookup().findAirportByIdent(ident);
        EXPECT_DOUBLE_EQ(lon(), a->reference.getLongitudeDeg());
        EXPECT_DOUBLE_EQ(lat(), a->reference.getLatitudeDeg());
        EXPECT_DOUBLE_EQ(heading(), 123);
    }

    // An offset the direct solution cannot take keeps the placement point.
    unsetPresets();
    // The loop above left BARE as the airport, and unsetPresets() does not clear it.
    avSetString("/sim/presets/airport-id", "");
    avSetString("/sim/presets/vor-id", "SFO");
    avSetDouble("/sim/presets/offset-distance-nm", std::numeric_limits<double>::infinity());
    LogCapture log(KS_ALERT);
    initPosition();
    // This is the VOR's own position: the failed offset is dropped and the placement kept.
    EXPECT_NEAR(lon(), -122.373889, 1e-9);
    EXPECT_NEAR(lat(), 37.619444, 1e-9);
    EXPECT_TRUE(LogCapture::contains(log.take(), "Cannot apply the start offset"));
}

TEST_F(PositionTest, CoordinatesWinAndTheirRangesIncludeTheBounds)
{
    // One coordinate out of range is enough to reject the pair: 180.0001 fails with a valid
    // latitude, -90.0001 with a valid longitude. The airport is then used instead.
    const struct {
        double lon, lat;
        bool used;
    } cases[] = {{180, -90, true}, {-180, 90, true}, {180.0001, 0, false}, {0, -90.0001, false}, {12, 45, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lon);
        unsetPresets();
        coordinates(c.lon, c.lat);
        avSetString("/sim/presets/airport-id", "EDDF");
        initPosition();
        if (c.used) {
            EXPECT_DOUBLE_EQ(lon(), c.lon);
            EXPECT_DOUBLE_EQ(lat(), c.lat);
        } else {
            // The two runway starts of EDDF lie at 50.0325 and 50.0453, both within 0.05 of 50.03.
            EXPECT_NEAR(lat(), 50.03, 0.05);  // the airport's runway instead
        }
        // The named airport sets the closest airport and the tower even when the coordinates place
        // the aircraft far away from it.
        EXPECT_EQ(avGetString("/sim/airport/closest-airport-id"), "EDDF");
        EXPECT_EQ(avGetString("/sim/tower/airport-id"), "EDDF");
    }
}

TEST_F(PositionTest, RunwayChoiceHeadingAndMissingRunway)
{
    avSetString("/sim/presets/airport-id", "KSFO");
    // 01R points to 27.9, only 2.1 degrees from the wanted 30.
    avSetDouble("/sim/presets/heading-deg", 30);
    initPosition();
    EXPECT_EQ(avGetString("/sim/atc/runway"), "01R");  // best for heading 30
    EXPECT_DOUBLE_EQ(heading(), 30);                   // explicit heading survives

    // An airport named without a runway ignores an old runway preset.
    unsetPresets();
    avSetString("/sim/presets/runway", "10R");
    avSetBool("/sim/presets/airport-requested", true);
    // Wind from 290 is 7.9 degrees off 28L and 172.1 off 10R, so taking the old preset would show.
    // The airport is still KSFO from above.
    avSetDouble("/environment/config/boundary/entry/wind-from-heading-deg", 290);
    initPosition();
    EXPECT_EQ(avGetString("/sim/atc/runway"), "28L");
    EXPECT_NEAR(heading(), 297.9, 1e-9);

    // A requested runway that does not exist shows the box and takes the best runway.
    std::string box;
    // The callback writes to a local by reference, so it may be called only while this test runs.
    avStartupServices().modalMessageBox = [&](const std::string& caption, const std::string& text,
                                              const std::string&) { box = caption + "|" + text; };
    unsetPresets();
    avSetString("/sim/presets/runway", "99");
    // This flag makes the runway preset count, although the airport is still marked as requested.
    avSetBool("/sim/presets/runway-requested", true);
    initPosition();
    EXPECT_EQ(box, "Runway not available|Runway/helipad 99 not found at airport KSFO - San Francisco Intl");
    // The wind from 290 is still set, so the best runway is again 28L.
    EXPECT_EQ(avGetString("/sim/atc/runway"), "28L");
}

TEST_F(PositionTest, NavaidsMatchByFrequencyAndRowIdAndReportAmbiguity)
{
    // A second VOR of the same ident and frequency, far away.
    const PositionedID twinSfo = cache->insertNavaid(AVPositioned::VOR, "SFO", "SFO TWIN",
                                                     KSGeod::fromDegM(-100, 40, 0), 11580, 40, 0, 0, 0);
    // A preset frequency is compared in hundredths: 3.62 becomes 362 and matches the stored NDB,
    // while 362 becomes 36200 and does not. When the VOR cannot be settled, the NDB is tried next,
    // and the default airport comes last.
    const struct {
        const char* vor;
        double vorFreq;
        const char* ndb;
        double ndbFreq;
        bool byRowId;    // the far SFO's row id given
        double wantLon;  // 0: ended at the default airport
    } cases[] = {
        {"SFO", 0, "", 0, false, 0},               // two SFO: ambiguous, falls through
        {"SFO", 0, "PY", 3.62, false, -122.52},    // ... to the NDB
        {"SFO", 0, "PY", 362, false, 0},           // 362 is not the stored 362 kHz
        {"SFO", 0, "", 0, true, -100},             // a row id wins
        {"", 0, "PY", 0, false, -122.52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vor) + "/" + c.ndb + "/" + std::to_string(c.ndbFreq));
        unsetPresets();
        avSetString("/sim/presets/vor-id", c.vor);
        avSetDouble("/sim/presets/vor-freq", c.vorFreq);
        avSetString("/sim/presets/ndb-id", c.ndb);
        avSetDouble("/sim/presets/ndb-freq", c.ndbFreq);
        // 0 means that no row id is given.
        avSetInt("/sim/presets/navaid-id", c.byRowId ? static_cast<int>(twinSfo) : 0);
        LogCapture log(KS_ALERT);
        initPosition();
        const auto messages = log.take();
        if (c.wantLon != 0) {
            EXPECT_NEAR(lon(), c.wantLon, 1e-9);
            EXPECT_DOUBLE_EQ(heading(), 9999);  // no heading given: the unset value stands
        } else {
            EXPECT_TRUE(LogCapture::contains(messages, "seems to be unknown"));
        }
        // The ambiguity is reported even when the NDB then supplies the position. With a row id
        // the ident is not what decides.
        if (!c.byRowId && std::string(c.vor) == "SFO") {
            EXPECT_TRUE(LogCapture::contains(messages, "Ambigous NAV-ID: 'SFO'. Specify id and frequency."));
        }
    }
    avSetString("/sim/presets/vor-id", "SFO");
    avSetDouble("/sim/presets/vor-freq", 115.8);
    avSetInt("/sim/presets/navaid-id", 0);
    // The frequency narrows nothing here, so the call places nothing and returns false, as it does
    // for an unknown fix.
    EXPECT_TRUE(placeAtNavaid("SFO", 115.8, AVNavaidInfo::VOR, 0) == false);  // still two at 115.8
    EXPECT_TRUE(placeAtFix("ARCHI", 0));
    EXPECT_FALSE(placeAtFix("NOFIX", 0));
}

// ---- Finalisation ---------------------------------------------------------------------------

TEST_F(PositionTest, OneTimerPerStartAndDoneAtOnceWhenNoWeatherIsNeeded)
{
    avSetString("/sim/presets/airport-id", "KSFO");
    // With the heading given, the choice of runway does not depend on the wind, so there is no
    // report to wait for.
    avSetDouble("/sim/presets/heading-deg", 100);
    avSetDouble("/environment/metar/base-wind-dir-deg", 250);
    initPosition();
    // A second start before the timer has fired must not queue another one.
    initPosition();
    EXPECT_EQ(finalizeTimers(), 1);
    EXPECT_FALSE(avGetBool("/sim/position-finalized"));
    // Long enough for the timer to fire; until then the position is not final.
    runRealTime(0.15);
    EXPECT_TRUE(avGetBool("/sim/position-finalized"));
    EXPECT_EQ(finalizeTimers(), 0);
    // The registration flag has to agree with the empty queue, or a later start could not tell
    // whether it needs a new timer.
    EXPECT_FALSE(avFinalizeTimerRegistered());
}

TEST_F(PositionTest, WindChoosesTheRunwayOnceTheReportArrives)
{
    avSetString("/sim/presets/airport-id", "KSFO");
    // No heading and no runway are given, so the wind decides, and the direction alone is not
    // enough until the report is marked valid.
    avSetDouble("/environment/metar/base-wind-dir-deg", 250);
    initPosition();
    runRealTime(0.15);
    runRealTime(1.0);
    EXPECT_FALSE(avGetBool("/sim/position-finalized"));
    avSetBool("/environment/metar/valid", true);
    // The text is what the log line quotes; the wind direction is the separate property set above.
    avSetString("/environment/metar/data", "KSFO 211256Z 25012KT");
    LogCapture log(KS_INFO);
    runRealTime(0.15);
    EXPECT_TRUE(avGetBool("/sim/position-finalized"));
    // Wind from 250 is 42.1 degrees off 19L (207.9) and 47.9 off 28L (297.9).
    EXPECT_EQ(avGetString("/sim/atc/runway"), "19L");
    EXPECT_TRUE(LogCapture::contains(log.take(), "Using METAR for runway selection: 'KSFO 211256Z 25012KT'"));
}

TEST_F(PositionTest, WaitingForTheWeatherEndsAtItsTimeoutOrOnFailure)
{
    for (bool failure : {false, true}) {
        SCOPED_TRACE(failure);
        unsetPresets();
        avSetString("/sim/presets/airport-id", "KSFO");
        avSetDouble("/environment/metar/base-wind-dir-deg", 250);
        avSetBool("/environment/metar/failure", failure);
        initPosition();
        // The runway chosen at the start, which has to stand when no report arrives.
        const std::string runway = avGetString("/sim/atc/runway");
        LogCapture log(KS_INFO);
        runRealTime(0.15);  // stamps the start of the wait
        if (!failure) {
            // The wait counts from the stamp: 5.9 s is still within it, and 6.1 s after the next
            // step is past it.
            runRealTime(5.9);
            EXPECT_FALSE(avGetBool("/sim/position-finalized"));
            runRealTime(0.2);
            EXPECT_TRUE(LogCapture::contains(log.take(), "finalizePosition: timed out waiting for METAR fetch"));
        } else {
            EXPECT_TRUE(LogCapture::contains(log.take(), "metar download failed, not waiting"));
        }
        EXPECT_TRUE(avGetBool("/sim/position-finalized"));
        EXPECT_EQ(avGetString("/sim/atc/runway"), runway);
    }
}

// With live weather off no report is on its way: the start waits for none, and a report the
// user gave (--metar, valid from the start) still chooses the runway.
TEST_F(PositionTest, WithoutLiveWeatherTheStartWaitsOnlyForAReportItHas)
{
    for (bool given : {false, true}) {
        SCOPED_TRACE(given);
        unsetPresets();
        avSetBool("/environment/realwx/enabled", false);
        avSetString("/sim/presets/airport-id", "KSFO");
        avSetDouble("/environment/metar/base-wind-dir-deg", 250);
        avSetBool("/environment/metar/failure", false);
        // Both report properties are written in each pass, since unsetPresets() covers only the
        // presets.
        avSetBool("/environment/metar/valid", given);
        avSetString("/environment/metar/data", given ? "KSFO 211256Z 25012KT" : "");
        initPosition();
        const std::string runway = avGetString("/sim/atc/runway");
        LogCapture log(KS_INFO);
        runRealTime(0.15);
        EXPECT_TRUE(avGetBool("/sim/position-finalized"));
        const auto messages = log.take();
        if (given) {
            // The same wind from 250 as before, so the report moves the start to 19L.
            EXPECT_EQ(avGetString("/sim/atc/runway"), "19L");
            EXPECT_TRUE(LogCapture::contains(messages, "Using METAR for runway selection: 'KSFO 211256Z 25012KT'"));
        } else {
            EXPECT_EQ(avGetString("/sim/atc/runway"), runway);
            EXPECT_TRUE(LogCapture::contains(messages, "no weather report is fetched, not waiting"));
        }
    }
}

TEST_F(PositionTest, ParkingAndCarrierStartsFinishWithTheirMessages)
{
    avSetString("/sim/presets/airport-id", "KSFO");
    avSetString("/sim/presets/parkpos", "A1");
    initPosition();
    // Opened only after initPosition(), because the parking position is worked out when the timer
    // fires.
    LogCapture log(KS_WARN);
    runRealTime(0.15);
    auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "finalizePositionForParkpos: >> failed to find AI manager / user aircraft"));
    EXPECT_TRUE(LogCapture::contains(messages, "finalizePositionForParkPos failed, reverting to best runway"));
    // The preset is cleared on failure and the start still completes, on a runway.
    EXPECT_EQ(avGetString("/sim/presets/parkpos"), "");
    EXPECT_TRUE(avGetBool("/sim/position-finalized"));

    unsetPresets();
    avSetString("/sim/presets/carrier", "Nimitz");
    avSetString("/sim/presets/carrier-position", "FLOLS");
    initPosition();
    LogCapture carrierLog(KS_ALERT);
    runRealTime(0.15);
    EXPECT_TRUE(LogCapture::contains(carrierLog.take(), "secondary carrier init failed"));
    EXPECT_TRUE(avGetBool("/sim/position-finalized"));
    // A failed carrier start also ends the wait: its timer is gone and is not tried again.
    EXPECT_EQ(finalizeTimers(), 0);
}

TEST_F(PositionTest, TowerFollowsTheClosestAirportWhileAutoPositionIsOn)
{
    // From here on a write to one of the watched properties updates the tower at once; no timer
    // has to run.
    addTowerLocationListeners();
    // No closest airport yet: a tower set by hand stays.
    avSetString("/sim/tower/airport-id", "KSFO");
    EXPECT_EQ(avGetString("/sim/tower/airport-id"), "KSFO");
    // This is the tower's own latitude, not the airport's reference point at 37.619002.
    EXPECT_NEAR(avGetDouble("/sim/tower/latitude-deg"), 37.6164, 1e-9);

    avSetString("/sim/airport/closest-airport-id", "EDDF");
    EXPECT_EQ(avGetString("/sim/tower/airport-id"), "EDDF");
    EXPECT_NEAR(avGetDouble("/sim/tower/latitude-deg"), 50.033333, 1e-9);

    // Switched off before the tower is set; otherwise the closest airport, EDDF, would replace
    // KSFO again.
    avSetBool("/sim/tower/auto-position", false);
    avSetString("/sim/tower/airport-id", "KSFO");
    EXPECT_EQ(avGetString("/sim/tower/airport-id"), "KSFO");
    EXPECT_NEAR(avGetDouble("/sim/tower/latitude-deg"), 37.6164, 1e-9);

    // Switching it back on applies the closest airport straight away, without waiting for that
    // airport to change.
    avSetBool("/sim/tower/auto-position", true);
    EXPECT_EQ(avGetString("/sim/tower/airport-id"), "EDDF");
    EXPECT_NEAR(avGetDouble("/sim/tower/longitude-deg"), 8.570556, 1e-9);
}

} // namespace
