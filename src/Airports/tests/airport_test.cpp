/*
 * Checks what an airport object makes of its cache rows: identity, runways and their links,
 * helipads, taxiways, pavements, comm stations, the tower position and the choice of a runway. The
 * fixture's helpers insert rows under one airport, and the tests then load it through airport().
 * Several tests add rows after a first query, to tell the lists that are read once from those
 * asked for on each call.
 */
#include "src/Airports/airport.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"

#include <stdexcept>

using navtest::LogCapture;

// A small airport written into a fresh cache: two physical runways, a helipad, two taxiways,
// a pavement row, comm stations and (optionally) a tower row.
class AirportFromCache : public navtest::CacheTest
{
protected:
    // An airport takes two rows under one id, the positioned one and its own. Tests that add a
    // further airport insert both as well.
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
        apt = insert(AVPositioned::AIRPORT, "TEST", "Test Field", 8.0, 50.0, 100.0);
        row("airport", "has_metar", apt, {1});
    }

    // The length comes back from length() as it was given and counts as metres: 3000 is about 9842
    // ft. Ends are unlinked until pair is called.
    PositionedID runwayEnd(const std::string& ident, double lon, double lat, double heading, double length,
                           double width = 45.0, int surface = 1)
    {
        const PositionedID id = insert(AVPositioned::RUNWAY, ident, "", lon, lat, 100.0, apt);
        row("runway", "heading, length_ft, width_m, surface, displaced_threshold, stopway", id,
            {heading, length, width, double(surface), 0.0, 0.0});
        return id;
    }
    // Sets the link in both directions, through a separate connection to the cache file. Call it
    // before the runways are loaded, so that the objects are built with their reciprocal ids.
    void pair(PositionedID a, PositionedID b)
    {
        navtest::Sql sql(cacheFile().utf8Str());
        sql.exec("UPDATE runway SET reciprocal=" + std::to_string(b) + " WHERE rowid=" + std::to_string(a));
        sql.exec("UPDATE runway SET reciprocal=" + std::to_string(a) + " WHERE rowid=" + std::to_string(b));
    }
    // Serves helipads and taxiways alike, since both keep their dimensions in the runway table.
    // The pad is 20 by 20 m.
    PositionedID pad(int type, const std::string& ident)
    {
        const PositionedID id = insert(type, ident, "", 8.01, 50.01, 100.0, apt);
        row("runway", "heading, length_ft, width_m, surface", id, {45.0, 20.0, 20.0, 2.0});
        return id;
    }
    // The station has a name but an empty ident; the text is read back through ident() later on.
    PositionedID comm(int type, const std::string& name, int freqKhz)
    {
        const PositionedID id = insert(type, "", name, 8.0, 50.0, 100.0, apt);
        row("comm", "freq_khz, range_nm", id, {double(freqKhz), 25.0});
        return id;
    }
    KSSharedPtr<AVAirport> airport() { return AVPositioned::loadById<AVAirport>(apt); }

    PositionedID apt = 0;
};

TEST_F(AirportFromCache, IdentityFromItsRow)
{
    const PositionedID closed = insert(AVPositioned::HELIPORT, "XCLO", "Old Pad [x] (closed)", 1.0, 1.0);
    row("airport", "has_metar", closed, {0});
    KSSharedPtr<AVAirport> a = airport();
    // The untyped load must already produce an airport object, not a plain positioned one.
    ASSERT_NE(dynamic_cast<AVAirport*>(cache->loadById(apt).get()), nullptr);
    EXPECT_EQ(a->ident(), "TEST");
    EXPECT_EQ(a->name(), "Test Field");
    EXPECT_TRUE(a->hasMetar());
    EXPECT_FALSE(a->isClosed());
    EXPECT_FALSE(a->isHeliport());
    KSSharedPtr<AVAirport> c = AVPositioned::loadById<AVAirport>(closed);
    // The closed state comes from the "(closed)" in the name, which stays part of the name.
    EXPECT_TRUE(c->isClosed());
    EXPECT_TRUE(c->isHeliport());
    EXPECT_FALSE(c->hasMetar());
    EXPECT_EQ(c->name(), "Old Pad [x] (closed)");
}

TEST_F(AirportFromCache, RunwaysLoadOnceWithTheirLinks)
{
    const PositionedID r09 = runwayEnd("09", 8.0, 50.0, 90.0, 3000.0);
    const PositionedID r27 = runwayEnd("27", 8.04, 50.0, 270.0, 3000.0);
    const PositionedID r18 = runwayEnd("18", 8.02, 50.01, 180.0, 2000.0);
    const PositionedID r36 = runwayEnd("36", 8.02, 49.99, 0.0, 2000.0);
    pair(r09, r27);
    pair(r18, r36);
    KSSharedPtr<AVAirport> a = airport();
    EXPECT_EQ(a->getRunwayByIdent(""), nullptr); // nothing is loaded for an empty ident
    // This first count reads the list, which is then kept: the end inserted next does not show up.
    ASSERT_EQ(a->numRunways(), 4u);
    runwayEnd("05", 8.0, 50.0, 50.0, 900.0); // written later: the list is not read again
    EXPECT_EQ(a->numRunways(), 4u);

    AVRunwayRef r = a->getRunwayByIdent("09");
    EXPECT_EQ(r->guid(), r09);
    EXPECT_EQ(r->length(), 3000.0);
    EXPECT_EQ(r->reciprocalRunway()->ident(), "27");
    EXPECT_EQ(r->airport(), a);
    // Indexes follow the order of insertion: 09, 27, 18, 36.
    EXPECT_EQ(a->getRunwayByIndex(2)->ident(), "18");
    EXPECT_THROW(a->getRunwayByIndex(4), std::out_of_range);
    EXPECT_TRUE(a->hasRunwayWithIdent("36"));
    // "3" is the beginning of 36, but idents have to match in full.
    EXPECT_FALSE(a->hasRunwayWithIdent("3"));

    LogCapture log;
    // An unknown ident both throws and writes a log line; the capture above has to be in place
    // first.
    try {
        a->getRunwayByIdent("09X");
        FAIL() << "found 09X";
    } catch (const ks_range_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()), "unknown runway 09X at airport:TEST");
    }
    EXPECT_TRUE(log.saw("no such runway '09X' at airport TEST"));

    std::vector<std::string> once;
    for (const AVRunwayRef& end : a->getRunwaysWithoutReciprocals())
        once.push_back(end->ident());
    // One end of each linked pair is kept, the one listed first: 09 stands for 09/27 and 18 for
    // 18/36.
    EXPECT_EQ(once, (std::vector<std::string>{"09", "18"}));
    // 09 and 27 are equally long; the tie goes to the first in the list.
    EXPECT_EQ(a->longestRunway()->ident(), "09");
    // 3000 m is about 9842 ft, which lies between the two limits asked for.
    EXPECT_TRUE(a->hasHardRunwayOfLengthFt(9000.0));
    EXPECT_FALSE(a->hasHardRunwayOfLengthFt(10000.0));
    EXPECT_EQ(a->runwaysByIdent().size(), 4u);
}

TEST_F(AirportFromCache, BestRunwayForAHeadingIsTheClosestThenTheLonger)
{
    runwayEnd("09R", 8.0, 50.0, 90.0, 2000.0);
    runwayEnd("09L", 8.0, 50.01, 90.0, 3500.0);
    runwayEnd("27L", 8.03, 50.0, 270.0, 2000.0);
    runwayEnd("36", 8.02, 49.99, 0.0, 4000.0);
    KSSharedPtr<AVAirport> a = airport();
    // 350 is 10 degrees from 36, so the difference must wrap at north. 48 is 42 degrees from 09L
    // and 48 from 36, and the closer 09L wins although it is shorter. 45 is equally far from both,
    // and the 4000 m of 36 beat the 3500 m of 09L. Between 09L and 09R, which share a heading, the
    // length decides too.
    const struct {
        double heading;
        const char* best;
    } cases[] = {{90, "09L"}, {100, "09L"}, {250, "27L"}, {350, "36"}, {10, "36"}, {48, "09L"}, {45, "36"}};
    for (const auto& c : cases)
        EXPECT_EQ(a->findBestRunwayForHeading(c.heading)->ident(), c.best) << c.heading;

    // An aircraft south of the field heading north lines up with 36.
    EXPECT_EQ(a->findBestRunwayForPos(KSGeod::fromDeg(8.02, 49.9))->ident(), "36");

    // Set last, because it changes the result of later searches: with no weight on the deviation,
    // 36 wins for heading 90 although it is 90 degrees off.
    avSetDouble("/sim/airport/runways/search/deviation-weight", 0.0); // only the score counts: the longest
    EXPECT_EQ(a->findBestRunwayForHeading(90)->ident(), "36");
}

TEST_F(AirportFromCache, HelipadsTaxiwaysPavementsCommsAndTower)
{
    runwayEnd("09", 8.0, 50.0, 90.0, 1500.0, 30.0);
    runwayEnd("27", 8.02, 50.0, 270.0, 1500.0, 30.0);
    const PositionedID h1 = pad(AVPositioned::HELIPAD, "H1");
    pad(AVPositioned::HELIPAD, "H2");
    pad(AVPositioned::TAXIWAY, "");
    pad(AVPositioned::TAXIWAY, "");
    insert(AVPositioned::PAVEMENT, "apron", "", 8.0, 50.0, 100.0, apt);
    comm(AVPositioned::TOWER, "TEST TOWER", 118500);
    comm(AVPositioned::ATIS, "TEST ATIS", 127000);

    KSSharedPtr<AVAirport> a = airport();
    EXPECT_EQ(a->numHelipads(), 2u);
    EXPECT_EQ(a->getHelipadByIndex(0)->guid(), h1);
    EXPECT_EQ(a->helipadsByIdent().count("H2"), 1u);
    EXPECT_EQ(a->getHelipadByIdent("H2")->ident(), "H2");
    EXPECT_TRUE(a->hasHelipadWithIdent("H1"));
    EXPECT_THROW(a->getHelipadByIdent("H9"), ks_range_exception);

    // Either accessor fills both lists; the cache keeps no pavement objects of its own.
    EXPECT_EQ(a->numPavements(), 1u);
    pad(AVPositioned::TAXIWAY, "");
    EXPECT_EQ(a->numTaxiways(), 2u);
    EXPECT_EQ(a->getTaxiways().size(), 2u);
    EXPECT_EQ(a->getTaxiwayByIndex(1)->width(), 20.0);

    // Comm stations are asked for on every call.
    EXPECT_EQ(a->commStations().size(), 2u);
    // The new station shows up in the next call, two becoming three, unlike the rows added to
    // lists that are already loaded.
    comm(AVPositioned::GROUND, "TEST GROUND", 121700);
    const auto stations = a->commStations();
    ASSERT_EQ(stations.size(), 3u);
    const auto towers = a->commStationsOfType(AVPositioned::TOWER);
    ASSERT_EQ(towers.size(), 1u);
    // The station's ident() gives the name from its row.
    EXPECT_EQ(towers[0]->ident(), "TEST TOWER");
    EXPECT_EQ(towers[0]->freqKHz(), 118500);
    EXPECT_EQ(towers[0]->airportId(), apt);

    // No tower row and one runway: the tower stands 8 widths right of the first end's
    // heading, 20 m above the field.
    EXPECT_FALSE(a->hasTower());
    const KSGeod tower = a->getTowerLocation();
    // Eight times the 30 m width is 240 m, a right angle from heading 90 gives course 180, and 100
    // + 20 m gives the height.
    EXPECT_NEAR(KSGeodesy::distanceM(a->geod(), tower), 240.0, 1e-3);
    EXPECT_NEAR(KSGeodesy::courseDeg(a->geod(), tower), 180.0, 1e-6);
    EXPECT_EQ(tower.getElevationM(), 120.0);
}

TEST_F(AirportFromCache, WithoutATowerRowTheTowerStandsBesideTheLongestOfManyRunways)
{
    // The first end in the list is not on the longest runway here, so a tower placed beside the
    // first runway would fail the checks: 30 m times eight is 240, not 360.
    runwayEnd("04", 8.0, 50.0, 40.0, 1000.0, 30.0);
    runwayEnd("22", 8.01, 50.01, 220.0, 1000.0, 30.0);
    runwayEnd("13", 8.0, 50.0, 130.0, 2500.0, 45.0);
    runwayEnd("31", 8.02, 49.99, 310.0, 2500.0, 45.0);
    runwayEnd("18", 8.0, 50.0, 180.0, 800.0, 20.0);
    KSSharedPtr<AVAirport> a = airport();
    EXPECT_FALSE(a->hasTower());
    const KSGeod tower = a->getTowerLocation();
    // Eight widths of 13/31 off the field's point, right of 13's heading, 20 m above the field.
    EXPECT_NEAR(KSGeodesy::distanceM(a->geod(), tower), 360.0, 1e-3);
    // A right angle to the right of heading 130.
    EXPECT_NEAR(KSGeodesy::courseDeg(a->geod(), tower), 220.0, 1e-6);
    EXPECT_EQ(tower.getElevationM(), 120.0);
}

TEST_F(AirportFromCache, TowerRowAndAHeliportWithoutRunways)
{
    insert(AVPositioned::TOWER_LOCATION, "", "", 8.003, 50.002, 135.0, apt);
    KSSharedPtr<AVAirport> a = airport();
    EXPECT_TRUE(a->hasTower());
    EXPECT_NEAR(a->getTowerLocation().getLongitudeDeg(), 8.003, 1e-12);
    // The elevation in a tower row is taken as it stands, without the field's 100 m on top.
    EXPECT_EQ(a->getTowerLocation().getElevationM(), 135.0);

    const PositionedID heli = insert(AVPositioned::HELIPORT, "HELI", "Pad", 9.0, 51.0, 40.0);
    row("airport", "has_metar", heli, {0});
    KSSharedPtr<AVAirport> h = AVPositioned::loadById<AVAirport>(heli);
    EXPECT_FALSE(h->hasTower());
    // With no runway to stand beside, the tower is put at the field's own point, 20 m above it: 40
    // + 20 = 60.
    EXPECT_NEAR(KSGeodesy::distanceM(h->geod(), h->getTowerLocation()), 0.0, 1e-9);
    EXPECT_EQ(h->getTowerLocation().getElevationM(), 60.0);
}

TEST_F(AirportFromCache, LocalizerWidthAndGlideslopeOfARunway)
{
    // A 4.01 degree beam spans 210 m at 3000 m. With the antenna at 1000 m the same span would
    // take about 12 degrees, and the result is held at 6. The middle case keeps the antenna at
    // 3000 m but shortens the runway to 1000 m, which makes the beam narrower.
    const struct {
        double runwayLength, antennaDistance, width;
    } cases[] = {{3000, 3000, 4.01}, {1000, 3000, 2.97}, {3000, 1000, 6.0}};
    for (const auto& c : cases) {
        // Each round adds another end called 09; they do not get mixed up, because the lookups go
        // by id.
        const PositionedID rwy = runwayEnd("09", 8.0, 50.0, 90.0, c.runwayLength);
        const AVRunwayRef runway = AVPositioned::loadById<AVRunway>(rwy);
        // The antenna stands beyond the far end, antennaDistance from the threshold.
        const KSGeod antenna = runway->pointOnCenterline(c.antennaDistance);
        const PositionedID loc = insert(AVPositioned::LOCALIZER, "ITST", "TEST 09 LOC", antenna.getLongitudeDeg(),
                                        antenna.getLatitudeDeg(), 100.0, apt);
        navaidRow(loc, 11010, 18, 90.0, rwy, 0);
        const auto record = AVPositioned::loadById<AVNavRecord>(loc);
        EXPECT_NEAR(record->localizerWidth(), c.width, 0.005) << c.runwayLength << " " << c.antennaDistance;
        EXPECT_EQ(record->runway()->guid(), rwy);
    }

    const PositionedID rwy = runwayEnd("27", 8.04, 50.0, 270.0, 3000.0);
    // The end has no glideslope yet and the handle is null. The transmitter inserted next is found
    // by the same call, so this empty answer is not kept.
    EXPECT_FALSE(AVPositioned::loadById<AVRunway>(rwy)->glideslope());
    const PositionedID gs = insert(AVPositioned::GLIDESLOPE, "ITST", "TEST 27 GS", 8.03, 50.0, 100.0, apt);
    // One number carries two values: thousands hold the angle in hundredths of a degree and the
    // rest is the heading. 300270 gives 300, or 3.00 degrees, and heading 270.
    navaidRow(gs, 11010, 18, 300 * 1000 + 270.0, rwy, 0);
    const auto glideslope = AVPositioned::loadById<AVRunway>(rwy)->glideslope();
    ASSERT_TRUE(glideslope);
    EXPECT_NEAR(glideslope->glideSlopeAngleDeg(), 3.0, 1e-12);
}
