// The terrain clearance floor of the ground proximity computer over a small navigation cache
// of the test's own: the floor without a runway and its repeats, the floor by the distance
// to the runway, abeam the runway, the field floor on the height above the airport, what
// clears it, and the airport filter. Positions and floors were worked with GeodSolve and the
// floor formulas by tcf_positions.py beside this file.
#include "src/Instrumentation/mk_viii/tests/alert_modes_fixture.hpp"

#include "src/Airports/apt_loader.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/math/geodesy.hpp"

namespace {

using namespace mkviiitest;
using M = MK_VIII;

constexpr double kAirportElevationM = 30.48;  // 100 ft

class TcfTest : public AlertModesTest
{
protected:
    void SetUp() override
    {
        AlertModesTest::SetUp();
        NavDataCache::setVersionText("1.2.3");
        cache.reset(NavDataCache::createInstance());
    }
    void TearDown() override
    {
        if (unit)
            unit->unbind();
        unit.reset();
        cache.reset();
        NavDataCache::setVersionText("");
        AlertModesTest::TearDown();
    }
    /// An airport with runway 09/27 starting at `lat` `lon`, heading 090, of the length (m);
    /// 27 heads back along the same geodesic (270.0288 deg for 3000 m at 47 N, GeodSolve).
    void addAirport(const std::string& ident, double lat, double lon, double length = 3000)
    {
        const PositionedID apt = cache->insertAirport(AVPositioned::AIRPORT, ident, ident + " Field",
                                                      KSGeod::fromDegM(lon, lat, kAirportElevationM));
        const KSGeod start = KSGeod::fromDegM(lon, lat, kAirportElevationM);
        KSGeod end = KSGeodesy::direct(start, 90, length);
        end.setElevationM(kAirportElevationM);
        double back = 0, forward = 0, distance = 0;
        KSGeodesy::inverse(end, start, back, forward, distance);
        cache->insertRunwayPair({"09", start, 90}, {"27", end, back}, apt, length, 45, 1);
    }
    /// A unit on the external GPS inputs (category 3 = 0) with the floor switched on.
    void makeUnit(const std::vector<std::pair<int, int>>& categories = {})
    {
        std::vector<std::pair<int, int>> c{{3, 0}};
        c.insert(c.end(), categories.begin(), categories.end());
        make(c, true);
        gear(true);
        flaps(true);
        airspeed(140);
        input(IO::AI_GPS_VERTICAL_FIGURE_OF_MERIT, 100);
        unit->tcf_handler.search_started = false;  // the next frame searches, with a position
    }
    /// The aircraft at a position, radio altitude and height above the airport.
    void at(double lat, double lon, double ft, double above = 2000)
    {
        input(IO::AI_GPS_LATITUDE, lat);
        input(IO::AI_GPS_LONGITUDE, lon);
        input(IO::AI_GPS_ALTITUDE, 100 + above);
        agl(ft);
    }
    /// Whether the floor holds: a search is made, then a frame with the alert cleared first.
    bool below(double lat, double lon, double ft, double above = 2000)
    {
        at(lat, lon, ft, above);
        unit->tcf_handler.search_started = false;
        unit->alert_handler.unset_alerts(M::ALERT_TCF_TOO_LOW_TERRAIN);
        step();
        return alert(M::ALERT_TCF_TOO_LOW_TERRAIN);
    }

    std::unique_ptr<NavDataCache> cache;
};

TEST_F(TcfTest, WithoutAnAirportTheFloorIs700FeetAndTheAlertRepeatsAsItDeepens)
{
    makeUnit();
    at(10, 10, 701);
    step();
    EXPECT_FALSE(unit->tcf_handler.has_runway);
    EXPECT_FALSE(alert(M::ALERT_TCF_TOO_LOW_TERRAIN));
    agl(650);
    step();
    EXPECT_TRUE(alert(M::ALERT_TCF_TOO_LOW_TERRAIN));
    EXPECT_NEAR(unit->tcf_handler.bias, 0.2, 1e-9);
    EXPECT_EQ(unit->tcf_handler.reference, 650);
    run(0.5);
    EXPECT_EQ(said(), std::vector<std::string>{"too-low-terrain"});
    agl(500);  // 650 x 0.8 = 520 > 500; 650 x 0.6 = 390 is not
    step();
    EXPECT_NEAR(unit->tcf_handler.bias, 0.4, 1e-9);
    run(0.5);
    EXPECT_EQ(said().size(), 2u);
    agl(10);  // at 10 ft the floor never holds
    step();
    EXPECT_FALSE(alert(M::ALERT_TCF_TOO_LOW_TERRAIN));
}

TEST_F(TcfTest, TheFloorByDistanceFromTheRunway)
{
    addAirport("TEST", 47.0, 8.0);
    makeUnit();
    at(46.999955627, 8.118583622, 2000);
    step();
    ASSERT_TRUE(unit->tcf_handler.has_runway);
    // The centre and half length against GeodSolve -d from the start.
    const auto& r = unit->tcf_handler.runway;
    EXPECT_NEAR(r.heading, 270.028847966, 1e-6);
    EXPECT_NEAR(r.center.getLatitudeDeg(), 46.999998302, 1e-7);
    EXPECT_NEAR(r.center.getLongitudeDeg(), 8.019722310, 1e-7);
    EXPECT_NEAR(r.half_length, 1500 / 1852.0, 1e-9);
    EXPECT_NEAR(r.elevation, 100, 1e-6);

    struct Case {
        const char* where;
        double lat, lon, floor;
    };
    const Case cases[] = {
        {"13 nm beyond the end", 46.999486506, 8.362086278, 500},
        {"8 nm beyond the end", 46.999785791, 8.240335483, 400},
        {"3 nm beyond the end", 46.999955627, 8.118583622, 300},
        {"1 nm out on the approach side", 46.999987316, 7.969561909, 100},
        {"abeam 490 m from the centreline", 47.004405930, 8.019722310, 245},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_TRUE(below(c.lat, c.lon, c.floor - 1));
        EXPECT_FALSE(below(c.lat, c.lon, c.floor + 1));
    }
    // Abeam within 463 m plus half the width there is no floor at all.
    EXPECT_FALSE(below(47.004315979, 8.019722310, 11));
}

TEST_F(TcfTest, TheFieldFloorOnTheHeightAboveTheAirport)
{
    addAirport("TEST", 47.0, 8.0);
    makeUnit();
    // Radio altitude 5 ft: only the field floor can hold. VFOM 100 ft: d' = d - 0.75.
    EXPECT_TRUE(below(46.999960721, 7.926948608, 5, 299));   // 3 nm: 300 ft
    EXPECT_FALSE(below(46.999960721, 7.926948608, 5, 301));
    EXPECT_TRUE(below(46.999989820, 7.975649526, 5, 49));    // 1 nm: 50 ft
    EXPECT_FALSE(below(46.999989820, 7.975649526, 5, 51));
    EXPECT_EQ(unit->tcf_handler.source, MK_VIII::TCFHandler::SOURCE_GEOMETRIC_ALTITUDE);
}

TEST_F(TcfTest, TheInhibitOrAnInvalidGpsClearsAtOnceAndTerrainDisplayTwoSwitchesItOff)
{
    makeUnit();
    at(10, 10, 650);
    step();
    ASSERT_TRUE(alert(M::ALERT_TCF_TOO_LOW_TERRAIN));
    discrete(IO::DI_TA_TCF_INHIBIT, true);
    step();
    EXPECT_FALSE(alert(M::ALERT_TCF_TOO_LOW_TERRAIN));
    discrete(IO::DI_TA_TCF_INHIBIT, false);
    step();
    ASSERT_TRUE(alert(M::ALERT_TCF_TOO_LOW_TERRAIN));
    ncd(IO::AI_GPS_VERTICAL_FIGURE_OF_MERIT);
    step();
    EXPECT_FALSE(alert(M::ALERT_TCF_TOO_LOW_TERRAIN));

    unit->unbind();
    unit.reset();
    makeUnit({{6, 2}});
    unit->tcf_handler.enabled = !unit->tcf_handler.enabled;  // undo the fixture's switch: category 6 rules
    ASSERT_FALSE(unit->tcf_handler.enabled);
    at(10, 10, 100);
    run(4);
    EXPECT_FALSE(alert(M::ALERT_TCF_TOO_LOW_TERRAIN));
    EXPECT_FALSE(unit->tcf_handler.search_started);
}

TEST_F(TcfTest, AnAirportWithoutALongEnoughHardRunwayIsPassedOver)
{
    addAirport("SHRT", 47.0, 8.0, 579);      // 1899.6 ft
    addAirport("LONG", 47.166588011, 8.0);  // 10 nm north
    makeUnit();
    at(47.0, 7.99, 2000);
    step();
    ASSERT_TRUE(unit->tcf_handler.has_runway);
    EXPECT_NEAR(unit->tcf_handler.runway.start.getLatitudeDeg(), 47.166588011, 1e-6);
}

TEST_F(TcfTest, WithoutACacheThereIsNoRunwayAndTheUnitRunsOn)
{
    cache.reset();
    makeUnit();
    at(47.0, 8.0, 650);
    step();
    EXPECT_FALSE(unit->tcf_handler.has_runway);
    EXPECT_TRUE(alert(M::ALERT_TCF_TOO_LOW_TERRAIN));
}

} // namespace

namespace {

// The converted airports of the shipped data: 5 nm out on CYVR 08R's extended centreline
// (GeodSolve from the data's 08R and 26L ends, tcf_positions.py) d = 4.75 nm, floor 400 ft.
TEST_F(TcfTest, OnTheConvertedDataTheFloorBeforeCyvrFollowsTheDistanceToTheRunway)
{
    {
        NavDataCache::Transaction t(cache.get());
        cache->dropSearchIndexes();
        aerovane::APTLoader loader;
        loader.readDataFile(KSPath(VANESIM_SOURCE_DATA_DIR) / "Airports/apt.dat.gz", 0, 1);
        loader.storeAirports();
        cache->buildSearchIndexes();
        t.commit();
    }
    makeUnit();
    at(49.205165610, -123.332958472, 2000);
    step();
    ASSERT_TRUE(unit->tcf_handler.has_runway);
    const auto& r = unit->tcf_handler.runway;
    EXPECT_NEAR(r.center.getLatitudeDeg(), 49.187252529, 2e-6);
    EXPECT_NEAR(r.center.getLongitudeDeg(), -123.184500298, 2e-6);
    EXPECT_NEAR(r.half_length * 1852 * 2, 3484.165, 0.5);
    EXPECT_NEAR(r.elevation, 9, 1);
    EXPECT_TRUE(below(49.205165610, -123.332958472, 399));
    EXPECT_FALSE(below(49.205165610, -123.332958472, 401));
}

} // namespace
