/*
 * Checks the lookups a start position needs, by ident, by frequency, by row id and by distance,
 * against a cache filled in SetUp. Small airport and navaid files are written to a temporary
 * folder and passed through the real loaders, while the fix is inserted directly. The tests then
 * ask only the lookup object, so they cover the way from file text through the cache to the
 * returned records.
 */
#include "src/Airports/position_lookup.hpp"
#include "src/Airports/apt_loader.hpp"
#include "src/Navaids/navaid_loader.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/file_streams.hpp"

// The start position's questions answered from a small cache: two Bay Area airports, a
// heliport, a VOR, an NDB and a fix.
class CacheLookup : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
        const KSPath apt = tmp->path() / "apt.dat";
        {
            // The inner block closes the stream, so the text is on disk before the loader opens
            // the file.
            ks_ofstream out(apt, std::ios::out | std::ios::binary);
            out << "I\n1000\n"
                   "1 13 0 0 KSFO San Francisco\n"
                   "100 61 1 0 0.25 0 0 0 10L 37.628737 -122.393391 150 0 0 0 0 0 "
                   "28R 37.613534 -122.357141 0 0 0 0 0 0\n"
                   "1 9 0 0 KOAK Oakland\n"
                   "100 61 1 0 0.25 0 0 0 12 37.721344 -122.221000 0 0 0 0 0 0 "
                   "30 37.701580 -122.209480 0 0 0 0 0 0\n"
                   "17 0 0 0 HPAD Pad\n"
                   "102 H1 37.75 -122.30 0 20 20 1 0 0 0.25 0\n";
        }
        const KSPath nav = tmp->path() / "nav.dat";
        {
            ks_ofstream out(nav, std::ios::out | std::ios::binary);
            out << "I\n810\n3 37.619 -122.374 13 11580 40 17.0 SFO SAN FRANCISCO VOR\n"
                   "2 37.5 -122.5 0 362 25 0.0 PY PY NDB\n";
        }
        aerovane::APTLoader airports;
        airports.readDataFile(apt, 0, 1);
        // Reading only gathers the airports; this call stores them, and the lookups depend on it.
        airports.storeAirports();
        NavaidDatReader navaids;
        navaids.readNavaidFile(nav, 0, 1);
        // fromDeg takes longitude first, the reverse of the order in the data files above.
        cache->insertFix("ARCHI", KSGeod::fromDeg(-122.4, 37.5));
    }
    aerovane::CachePositionLookup lookup;
};

TEST_F(CacheLookup, AirportsRunwaysNavaidsAndFixes)
{
    const AVAirportInfo* ksfo = lookup.findAirportByIdent("KSFO");
    ASSERT_TRUE(ksfo);
    EXPECT_EQ(ksfo->name, "San Francisco");
    const AVRunwayInfo* r10l = ksfo->runwayByIdent("10L");
    ASSERT_TRUE(r10l);
    // The start is the threshold, 150 m along the runway from its end.
    double course = 0, back = 0, distance = 0;
    // Measured from the 10L end in the file to the start: the length must be the displaced
    // threshold's 150 m, and the course must match the runway heading, so the shift goes inwards
    // and not sideways.
    ASSERT_TRUE(KSGeodesy::inverse(KSGeod::fromDeg(-122.393391, 37.628737), r10l->start, course, back, distance));
    EXPECT_NEAR(distance, 150.0, 1e-3);
    EXPECT_NEAR(course, r10l->headingDeg, 1e-3);
    EXPECT_TRUE(ksfo->runwayByIdent("28R"));
    EXPECT_EQ(lookup.findAirportByIdent("KSFO"), ksfo);  // one answer per airport
    EXPECT_FALSE(lookup.findAirportByIdent("NONE"));
    EXPECT_FALSE(lookup.findAirportByIdent(""));
    ASSERT_TRUE(lookup.findAirportByIdent("HPAD"));
    EXPECT_EQ(lookup.findAirportByIdent("HPAD")->helipads.size(), 1u);

    // The caller gives MHz, the record holds hundredths: 115.8 finds 11580, and 115.9 below finds
    // nothing.
    const std::vector<const AVNavaidInfo*> sfo = lookup.findNavaids("SFO", 115.8, AVNavaidInfo::VOR);
    ASSERT_EQ(sfo.size(), 1u);
    EXPECT_EQ(sfo[0]->frequency, 11580);
    EXPECT_TRUE(lookup.findNavaids("SFO", 115.9, AVNavaidInfo::VOR).empty());
    // A frequency of 0 leaves the frequency out of the search; the NDB is stored with 362.
    EXPECT_EQ(lookup.findNavaids("PY", 0, AVNavaidInfo::NDB).size(), 1u);
    const AVNavaidInfo* fix = lookup.findFirstWithIdent("ARCHI", AVNavaidInfo::Fix);
    ASSERT_TRUE(fix);
    // Loading by row id gives the same object as the search by ident, not an equal copy.
    EXPECT_EQ(lookup.loadById(fix->rowId), fix);
    EXPECT_FALSE(lookup.loadById(999999));
}

TEST_F(CacheLookup, TheClosestAirportIsTheNearerOne)
{
    // GeodSolve -i: 37.7 -122.3 to KOAK's reference 7.6 km, to KSFO's 11.0 km.
    const AVAirportInfo* nearest = lookup.findClosestAirport(KSGeod::fromDeg(-122.3, 37.7), 100.0);
    ASSERT_TRUE(nearest);
    EXPECT_EQ(nearest->ident, "KOAK");
    const AVAirportInfo* nearSfo = lookup.findClosestAirport(KSGeod::fromDeg(-122.38, 37.62), 100.0);
    ASSERT_TRUE(nearSfo);
    EXPECT_EQ(nearSfo->ident, "KSFO");
    EXPECT_FALSE(lookup.findClosestAirport(KSGeod::fromDeg(0.0, 0.0), 100.0));

    // The heliport counts only when the filter's types take it in.
    class Heliports : public AVAirportFilter
    {
    public:
        // With the lowest and highest type equal, the filter's range holds heliports alone.
        int minType() const override { return AVAirportInfo::Heliport; }
        int maxType() const override { return AVAirportInfo::Heliport; }
    } heliports;
    const AVAirportInfo* pad = lookup.findClosestAirport(KSGeod::fromDeg(-122.3, 37.7), 100.0, &heliports);
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->ident, "HPAD");
}
