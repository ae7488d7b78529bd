/*
 * Checks how airports are found by ident, position, name and filter, and how the XML files of a
 * scenery folder are located, read and applied to loaded objects. The fixture opens a fresh cache
 * and registers two scenery folders; the tests insert rows, write files and then load. That order
 * matters: a missed ident is remembered, and the threshold and ILS corrections are expected on
 * objects as soon as they are loaded.
 */
#include "src/Airports/airport.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/xml_reader.hpp"

#include <fstream>

using navtest::LogCapture;

// Airports written through the cache's own writers, and per-airport files in two scenery
// folders written by the tests.
class AirportSearch : public navtest::CacheTest
{
protected:
    // The base set-up and open come first, because the helpers write to the cache. scenery1 is
    // appended before scenery2 and so takes precedence in the file searches.
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
        scenery1 = tmp->path() / "scenery1";
        scenery2 = tmp->path() / "scenery2";
        keelson::Dir(scenery1).create(0755);
        keelson::Dir(scenery2).create(0755);
        globals->appendSceneryPath(scenery1);
        globals->appendSceneryPath(scenery2);
    }
    // Takes latitude before longitude, while fromDegM wants longitude first; the call below swaps
    // them.
    PositionedID airport(AVPositioned::Type type, const std::string& ident, double lat, double lon, double elev,
                         const std::string& name = "Field")
    {
        const PositionedID id = cache->insertAirport(type, ident, name);
        cache->updatePosition(id, KSGeod::fromDegM(lon, lat, elev));
        return id;
    }
    // The length is in metres and the elevation fixed at 100 m. Surface 1 counts as hard in these
    // tests and 3 does not. No reciprocal is linked.
    PositionedID runway(PositionedID apt, const std::string& ident, double lat, double lon, double heading,
                        double length, int surface = 1)
    {
        return cache->insertRunway(AVPositioned::RUNWAY, ident, KSGeod::fromDegM(lon, lat, 100.0), apt, heading,
                                   length, 45.0, 0.0, 0.0, surface);
    }
    // The first three characters of the ident become nested folders: ABCD with groundnet gives
    // Airports/A/B/C/ABCD.groundnet.xml.
    void writeAirportFile(const KSPath& scenery, const std::string& ident, const std::string& kind,
                          const std::string& xml)
    {
        const KSPath folder = scenery / "Airports" / ident.substr(0, 1) / ident.substr(1, 1) / ident.substr(2, 1);
        keelson::Dir(folder).create(0755);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when the helper returns.
        std::ofstream((folder / (ident + "." + kind + ".xml")).utf8Str()) << xml;
    }

    KSPath scenery1, scenery2;
};

TEST_F(AirportSearch, ByIdentNearestAndByName)
{
    const PositionedID ksfo = airport(AVPositioned::AIRPORT, "KSFO", 37.6189, -122.3750, 4.0, "San Francisco Intl");
    airport(AVPositioned::AIRPORT, "KOAK", 37.7213, -122.2208, 3.0, "Oakland Intl");
    airport(AVPositioned::HELIPORT, "CA01", 37.70, -122.30, 10.0, "Bay HELIPORT");

    // Idents match whatever their case.
    EXPECT_EQ(AVAirport::findByIdent("ksfo")->guid(), ksfo);
    EXPECT_EQ(AVAirport::getByIdent("KSFO")->name(), "San Francisco Intl");
    EXPECT_FALSE(AVAirport::findByIdent("NONE"));
    cache->insertAirport(AVPositioned::AIRPORT, "NONE", "Late"); // a miss is remembered
    EXPECT_FALSE(AVAirport::findByIdent("NONE"));
    try {
        // Where findByIdent returns null for an unknown ident, getByIdent throws, and the message
        // carries the ident.
        AVAirport::getByIdent("ZZZZ");
        FAIL() << "found ZZZZ";
    } catch (const ks_range_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()), "No such airport with ident: ZZZZ");
    }

    // 37.7 N 122.3 W: KOAK lies 7372.877 m away, KSFO 11172.209 m (GeodSolve -i); the
    // heliport is nearer still but no airport.
    const KSGeod here = KSGeod::fromDeg(-122.3, 37.7);
    EXPECT_EQ(AVAirport::findClosest(here, 100.0)->ident(), "KOAK");
    AVAirport::PortsFilter ports;
    // With this filter the heliport counts as well. It stands exactly at the search point, so it
    // beats KOAK.
    EXPECT_EQ(AVAirport::findClosest(here, 100.0, &ports)->ident(), "CA01");
    // The cutoff of 3 is too short to reach KOAK, which the same search with 100 finds.
    EXPECT_FALSE(AVAirport::findClosest(here, 3.0));

    EXPECT_EQ(AVAirport::searchNamesAndIdents("HELIPORT:"), (std::vector<std::string>{" Bay HELIPORT   (CA01)"}));
    // The lower-case text after the colon matches both names that contain Intl; the heliport's
    // name does not.
    EXPECT_EQ(AVAirport::searchNamesAndIdents("x:intl").size(), 2u);
}

TEST_F(AirportSearch, AnIdentLookedUpBeforeTheCacheOpenedIsFoundInIt)
{
    close();
    // Unlike a miss in an open cache, a miss while the cache is closed must not be remembered, or
    // the lookup after open would still fail.
    EXPECT_FALSE(AVAirport::findByIdent("KSFO"));
    open();
    const PositionedID ksfo = airport(AVPositioned::AIRPORT, "KSFO", 37.6189, -122.3750, 4.0, "San Francisco Intl");
    ASSERT_TRUE(AVAirport::findByIdent("KSFO"));
    EXPECT_EQ(AVAirport::findByIdent("KSFO")->guid(), ksfo);
}

TEST_F(AirportSearch, FiltersByRunwaysAndPortType)
{
    const PositionedID hard = airport(AVPositioned::AIRPORT, "HARD", 10, 10, 0);
    runway(hard, "09", 10, 10, 90, 2000); // 6561 ft of asphalt
    runway(hard, "27", 10, 10.02, 270, 2000);
    const PositionedID grass = airport(AVPositioned::AIRPORT, "SOFT", 10, 10.01, 0);
    // At 3000 m this is the longer runway, about 9842 ft, so it can fail the filters below by its
    // surface alone.
    runway(grass, "09", 10, 10.01, 90, 3000, 3);
    const PositionedID heli = airport(AVPositioned::HELIPORT, "HELI", 10, 10.02, 0);
    auto a = [](PositionedID id) { return AVPositioned::loadById<AVAirport>(id).get(); };

    AVAirport::HardSurfaceFilter long6000(6000), long7000(7000);
    EXPECT_TRUE(long6000.pass(a(hard)));
    // 2000 m is about 6561 ft: enough for 6000, short of 7000.
    EXPECT_FALSE(long7000.pass(a(hard)));
    EXPECT_FALSE(long6000.pass(a(grass)));

    AVAirport::TypeRunwayFilter byType;
    EXPECT_TRUE(byType.pass(a(hard)));
    EXPECT_FALSE(byType.pass(a(grass))); // minimum 0 ft, but no hard runway
    // The refused string leaves the filter at airports, which the next check confirms.
    EXPECT_FALSE(byType.fromTypeString("Airport"));
    EXPECT_EQ(byType.minType(), AVPositioned::AIRPORT);
    EXPECT_TRUE(byType.fromTypeString("heliport"));
    EXPECT_EQ(byType.minType(), AVPositioned::HELIPORT);
    // The heliport has no runway at all and still passes, so the hard-runway condition that kept
    // SOFT out is not applied to it.
    EXPECT_TRUE(byType.pass(a(heli)));

    // No environment subsystem: the wind is taken from 270.
    EXPECT_EQ(a(hard)->findBestRunwayForWind()->ident(), "27");
}

TEST_F(AirportSearch, DataFilesAreFoundInTheFirstSceneryFolderThatHasThem)
{
    writeAirportFile(scenery2, "ABCD", "groundnet", "<PropertyList/>");
    KSPath found;
    ASSERT_TRUE(AVAirport::findAirportDataFile("ABCD", "groundnet", found));
    EXPECT_EQ(found.utf8Str(), (scenery2 / "Airports/A/B/C/ABCD.groundnet.xml").utf8Str());
    KSPath again;
    // The kind may be given with its .xml ending; the same path results, without a doubled
    // extension.
    ASSERT_TRUE(AVAirport::findAirportDataFile("ABCD", "groundnet.xml", again));
    EXPECT_EQ(again.utf8Str(), found.utf8Str());
    // The file now exists in both folders. The new one in scenery1 wins although the scenery2 path
    // was found before, so an earlier answer is not reused.
    writeAirportFile(scenery1, "ABCD", "groundnet", "<PropertyList/>");
    ASSERT_TRUE(AVAirport::findAirportDataFile("ABCD", "groundnet", found));
    EXPECT_EQ(found.utf8Str(), (scenery1 / "Airports/A/B/C/ABCD.groundnet.xml").utf8Str());
    EXPECT_FALSE(AVAirport::findAirportDataFile("ABCD", "rwyuse", found));

    // An ident is part of a path only when it is made of letters and digits.
    std::ofstream((scenery1 / "secret.twr.xml").utf8Str()) << "<PropertyList/>";
    // The capture has to exist before the lookups whose messages it is asked about.
    LogCapture log;
    // The idents hold separators or dots, or have an unsuitable length: two characters, and
    // seventeen in the last. The first one would climb from a folder below Airports towards the
    // file just written.
    for (const char* ident : {"../../secret", "A/B", "..", "AB", "ABCDEFGHIJKLMNOPQ"})
        EXPECT_FALSE(AVAirport::findAirportDataFile(ident, "twr", found)) << ident;
    EXPECT_TRUE(log.saw("no file for ident '../../secret'"));
}

TEST_F(AirportSearch, DataFilesAreReadIntoAVisitor)
{
    // Counts the elements a file holds.
    class Elements : public XMLVisitor
    {
    public:
        // Called for each opening tag, the root included, so the rwyuse file below gives 1 + 2 =
        // 3.
        void startElement(const char*, const XMLAttributes&) override { ++count; }
        int count = 0;
    };
    writeAirportFile(scenery1, "WXYZ", "rwyuse", "<rwyuse><aircraft/><aircraft/></rwyuse>");
    // The node element is left open, so the parser meets a mismatched end tag. The load must then
    // return false and log the error instead of letting an exception out. The count in bad is not
    // checked, since tags before the error may already have been delivered.
    writeAirportFile(scenery1, "WXYZ", "groundnet", "<groundnet><node></groundnet>");
    Elements good, bad, none;
    EXPECT_TRUE(loadAirportXMLDataIntoVisitor("WXYZ", "rwyuse", good));
    EXPECT_EQ(good.count, 3);
    LogCapture log;
    EXPECT_FALSE(loadAirportXMLDataIntoVisitor("WXYZ", "groundnet", bad));
    EXPECT_TRUE(log.saw("XML errors trying to read:"));
    // A file that does not exist gives false, just as an ident that is refused does on the next
    // line.
    EXPECT_FALSE(loadAirportXMLDataIntoVisitor("WXYZ", "procedures", none));
    EXPECT_FALSE(loadAirportXMLDataIntoVisitor("../WX", "rwyuse", none));
}

TEST_F(AirportSearch, ThresholdTowerAndIlsCorrections)
{
    const PositionedID apt = airport(AVPositioned::AIRPORT, "ABCD", 50.0, 8.4, 100.0);
    runway(apt, "09", 50.0, 8.4, 90, 3000);
    runway(apt, "27", 50.0, 8.44, 270, 3000);
    // The entry for 09 replaces position, heading, displaced threshold and stopway. The entry for
    // 99 names no runway of this airport and must not disturb the others.
    writeAirportFile(scenery1, "ABCD", "threshold", R"(<PropertyList>
  <runway>
    <threshold><rwy>09</rwy><lon>8.5</lon><lat>50.0</lat><hdg-deg>92</hdg-deg><displ-m>150</displ-m><stopw-m>60</stopw-m></threshold>
    <threshold><rwy>99</rwy><lon>1</lon><lat>1</lat></threshold>
  </runway>
</PropertyList>)");
    writeAirportFile(scenery1, "ABCD", "twr",
                     "<PropertyList><tower><twr><lat>50.001</lat><lon>8.45</lon><elev-m>35</elev-m></twr></tower></PropertyList>");

    // Both files are written by now, so the corrections can be seen on the first objects loaded.
    KSSharedPtr<AVAirport> a = AVPositioned::loadById<AVAirport>(apt);
    const AVRunwayRef r09 = a->getRunwayByIdent("09");
    EXPECT_NEAR(r09->geod().getLongitudeDeg(), 8.5, 1e-12);
    EXPECT_NEAR(r09->geod().getLatitudeDeg(), 50.0, 1e-12);
    // The threshold entry has no elevation, so the end keeps the 100 m from its row.
    EXPECT_EQ(r09->geod().getElevationM(), 100.0);
    EXPECT_EQ(r09->heading(), 92.0);
    EXPECT_EQ(r09->displacedThreshold(), 150.0);
    EXPECT_EQ(r09->stopway(), 60.0);
    // Runway 27 is not in the file and keeps the heading from the cache.
    EXPECT_EQ(a->getRunwayByIdent("27")->heading(), 270.0);

    EXPECT_TRUE(a->hasTower());
    // The tower file's height counts from the field: 100 + 35 = 135 m.
    EXPECT_EQ(a->getTowerLocation().getElevationM(), 135.0);
    EXPECT_NEAR(a->getTowerLocation().getLongitudeDeg(), 8.45, 1e-12);

    // A broken file is logged with the airport, and its runways load from the cache.
    const PositionedID other = airport(AVPositioned::AIRPORT, "EFGH", 51.0, 9.0, 50.0);
    runway(other, "18", 51.0, 9.0, 180, 2000);
    // Both elements are left open, so reading this file fails.
    writeAirportFile(scenery1, "EFGH", "threshold", "<PropertyList><runway>");
    LogCapture log;
    KSSharedPtr<AVAirport> b = AVPositioned::loadById<AVAirport>(other);
    EXPECT_EQ(b->numRunways(), 1u);
    EXPECT_EQ(b->getRunwayByIdent("18")->heading(), 180.0);
    EXPECT_TRUE(log.saw("EFGHloading threshold XML failed:"));
}

TEST_F(AirportSearch, IlsCorrectionsReachTheLoadedTransmitter)
{
    const PositionedID apt = airport(AVPositioned::AIRPORT, "ILSA", 50.0, 8.4, 100.0);
    const PositionedID rwy = runway(apt, "9L", 50.0, 8.4, 90, 3000);
    // The row starts with heading 90 and elevation 100 m; the file below changes both, as well as
    // the position.
    const PositionedID ils = cache->insertNavaid(AVPositioned::ILS, "IABC", "ILSA 09L ILS-cat-I",
                                                 KSGeod::fromDegM(8.45, 50.0, 100.0), 11010, 18, 90.0, apt, rwy);
    writeAirportFile(scenery1, "ILSA", "ils", R"(<PropertyList><runway>
  <ils><nav-id>IABC</nav-id><rwy>9L</rwy><hdg-deg>91.5</hdg-deg><lon>8.46</lon><lat>50.001</lat><elev-m>102</elev-m></ils>
  <ils><nav-id>NONE</nav-id><rwy>9L</rwy></ils>
</runway></PropertyList>)");
    LogCapture log;
    // The test loads just the transmitter and not its airport, yet the airport's file must have
    // been applied to it.
    const auto record = AVPositioned::loadById<AVNavRecord>(ils);
    EXPECT_EQ(record->multiuse(), 91.5);
    EXPECT_NEAR(record->geod().getLongitudeDeg(), 8.46, 1e-12);
    // Here the file's elevation replaces the old one outright, whereas the tower's is added to the
    // field's.
    EXPECT_EQ(record->geod().getElevationM(), 102.0);
    // An entry whose navaid is not in the cache is logged with runway and ident and passed over.
    EXPECT_TRUE(log.saw("reading ILS data for ILSA, couldn't find runway/navaid for:9L/NONE"));
}
