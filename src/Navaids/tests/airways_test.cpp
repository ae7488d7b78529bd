/*
 * Checks how airway segments become ordered point lists, how airways and their edges are stored in
 * the cache, and how a text airway file is loaded into it. The first test feeds bare ids to
 * assembleAirwayChains; the others use the cache opened in SetUp, fill it through its own methods
 * or loadAirwayDataFile, and read it back through its queries or as SQL text from rows(). The last
 * one reopens the cache on a prepared data folder and runs a whole rebuild.
 */
#include "src/Navaids/airway_chains.hpp"
#include "src/Navaids/airway_loader.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/strutils.hpp"

#include <gtest/gtest.h>

#include <fstream>

using navtest::LogCapture;

// Points 1 to 5 are A to E.
TEST(AirwayChains, SegmentsPutInAirwayOrder)
{
    // Ids start at 1 because 0 in a result marks the gap between two pieces.
    enum : PositionedID { A = 1, B, C, D, E };
    // A segment joins a piece at either end: B-A then B-C puts C in front, giving C, B, A. B-D
    // cannot join A, B, C because B lies inside it, so it opens a new piece after a 0 and B is
    // listed twice.
    const struct {
        const char* what;
        std::vector<std::pair<PositionedID, PositionedID>> segments;
        PositionedIDVec points;
    } cases[] = {
        {"nothing", {}, {}},
        {"rows out of order", {{B, C}, {A, B}, {C, D}}, {A, B, C, D}},
        {"a segment set aside for a pass", {{A, B}, {C, D}, {B, C}}, {A, B, C, D}},
        {"two pieces", {{A, B}, {C, D}}, {A, B, 0, C, D}},
        {"first segment against the airway", {{B, A}, {B, C}}, {C, B, A}},
        {"a branch keeps its own segment", {{A, B}, {B, C}, {B, D}}, {A, B, C, 0, B, D}},
        {"a branch grows on its own", {{A, B}, {B, C}, {B, D}, {D, E}}, {A, B, C, 0, B, D, E}},
        {"a loop lists each point once", {{A, B}, {B, C}, {C, A}}, {A, B, C}},
        {"a segment stored twice", {{A, B}, {A, B}, {B, C}}, {A, B, C}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(assembleAirwayChains(c.segments), c.points) << c.what;
}

class AirwayTables : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
    }
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // path is returned. Each call overwrites the same awy.dat.
    KSPath file(const std::string& text)
    {
        const KSPath path = tmp->path() / "awy.dat";
        std::ofstream(path.utf8Str(), std::ios::binary) << text;
        return path;
    }
    // Columns are joined by a bar and rows by a space, so two rows read "L1|1 J1|2"; no rows give
    // an empty string.
    std::string rows(const std::string& sql)
    {
        std::string out;
        for (const auto& row : cache->runDeveloperSql(sql))
            out += (out.empty() ? "" : " ") + keelson::strutils::join(row, "|");
        return out;
    }
};

TEST_F(AirwayTables, FindOrMakeAnAirwayPerNetwork)
{
    const int32_t low = cache->findAirway(1, "UL9", true);
    EXPECT_NE(low, 0);
    EXPECT_EQ(cache->findAirway(1, "ul9", true), low); // found again, nothing made
    const int32_t high = cache->findAirway(2, "UL9", true);
    EXPECT_NE(high, low);
    // Without the create flag a miss gives 0 and adds no row, so the count below stays at 2.
    EXPECT_EQ(cache->findAirway(1, "J5", false), 0);
    // With no network given, the name matches in both networks and the low one is returned; case
    // is ignored here too.
    EXPECT_EQ(cache->findAirway("Ul9"), low);
    EXPECT_EQ(rows("SELECT count(*) FROM airway"), "2");
    std::string ident;
    int32_t network = 0;
    ASSERT_TRUE(cache->loadAirway(high, ident, network));
    EXPECT_EQ(ident, "UL9");
    EXPECT_EQ(network, 2);
    EXPECT_FALSE(cache->loadAirway(999, ident, network));
}

TEST_F(AirwayTables, EdgesSeenFromBothEnds)
{
    const int32_t way = cache->findAirway(1, "L1", true);
    // Point 11 ends the first two edges and starts the third, so the query has to look at both
    // columns.
    cache->insertEdge(1, way, 10, 11);
    cache->insertEdge(1, way, 12, 11);
    cache->insertEdge(1, way, 11, 13);
    const std::vector<AirwayEdge> edges = cache->airwayEdgesFrom(1, 11);
    ASSERT_EQ(edges.size(), 3u);
    // 13 comes first although it was inserted last; 10 and 12 keep their insertion order.
    EXPECT_EQ(edges[0].other, 13); // starting there first
    EXPECT_EQ(edges[1].other, 10);
    EXPECT_EQ(edges[2].other, 12);
    EXPECT_EQ(edges[0].airway, way);
    EXPECT_TRUE(cache->isInAirwayNetwork(1, 12));
    EXPECT_FALSE(cache->isInAirwayNetwork(2, 12));
    EXPECT_FALSE(cache->isInAirwayNetwork(1, 99));
    EXPECT_TRUE(cache->airwayEdgesFrom(2, 11).empty());
}

// Points the cache does not know become user waypoints; "J1-J2" stores one segment on each
// airway; bad lines are skipped with their file and line; nothing is read after "99".
TEST_F(AirwayTables, DataFileRead)
{
    // fromDeg takes longitude first, while the file's lines give latitude first. Name and position
    // match the BRAVO records below, so they reuse this fix.
    const PositionedID known = cache->insertFix("BRAVO", KSGeod::fromDeg(-2.5, 50.5));
    LogCapture log;
    const KSPath path = file("I\n"
                             "640 Version - hand written\n"
                             "ALPHA 50.0 -3.0 BRAVO 50.5 -2.5 1 50 245 L1\n"
                             "BRAVO 50.5 -2.5 CHARLIE 51.0 -2.0 2 180 450 J1-J2 extra words\n"
                             "\n"
                             "XRAY 1 2 YANKEE 3 4 3 0 0 T3\n"
                             "BAD 5x 2 YANKEE 3 4 1 0 0 L9\n"
                             "SHORT 1 2\n"
                             "99\n"
                             "AFTER 1 1 BRAVO 1 1 1 0 0 L8\n");
    // One segment for L1 plus two for J1-J2; the line with type 3 and the unreadable ones add
    // nothing.
    EXPECT_EQ(loadAirwayDataFile(*cache, path), 3);
    const std::vector<std::string> lines = log.take();
    const auto saw = [&](const std::string& part) {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(saw("unknown airway type:3 for T3"));
    EXPECT_TRUE(saw("awy.dat:7: airway segment unreadable, skipped"));
    EXPECT_TRUE(saw("awy.dat:8: airway segment unreadable, skipped"));
    EXPECT_TRUE(saw("unknown airways start pt: 'ALPHA'"));
    EXPECT_EQ(rows("SELECT ident, network FROM airway ORDER BY rowid"), "L1|1 J1|2 J2|2");
    const std::string b = std::to_string(known);
    // BRAVO ends the L1 segment and starts the one on J1 and the one on J2.
    EXPECT_EQ(rows("SELECT count(*) FROM airway_edge WHERE a=" + b + " OR b=" + b), "3");
    EXPECT_EQ(rows("SELECT type FROM positioned WHERE ident='ALPHA'"), "8"); // a user waypoint
    // A refused record must not leave its points behind, and reading has stopped before AFTER.
    EXPECT_EQ(rows("SELECT count(*) FROM positioned WHERE ident IN ('XRAY','BAD','AFTER')"), "0");
}

TEST_F(AirwayTables, DataFileEdgeCases)
{
    // The end mark is already the third line, so the record after it is not read.
    EXPECT_EQ(loadAirwayDataFile(*cache, file("I\n640\n99\nA 1 1 B 2 2 1 0 0 L1\n")), 0);
    EXPECT_EQ(loadAirwayDataFile(*cache, file("")), 0);
    // The third line is always the first record, whatever the first two hold.
    EXPECT_EQ(loadAirwayDataFile(*cache, file("A 1 1 B 2 2 1 0 0 L1\nB 2 2 C 3 3 1 0 0 L1\nC 3 3 D 4 4 1 0 0 L2\n")), 1);
    // Covers all three loads: an L1 row here would mean a header line or a line after "99" had
    // been stored.
    EXPECT_EQ(rows("SELECT ident FROM airway"), "L2");
    LogCapture log;
    EXPECT_THROW(loadAirwayDataFile(*cache, tmp->path() / "missing.dat"), ks_io_exception);
    EXPECT_TRUE(log.saw("Cannot open file: "));
}

TEST_F(AirwayTables, WaypointListOfAnAirway)
{
    // The ids are bare numbers with no stored points behind them. 1-2 is inserted after 2-3 yet
    // comes first in the list, and 5-6 touches neither, so a 0 precedes it.
    const int32_t way = cache->findAirway(1, "L1", true);
    cache->insertEdge(1, way, 2, 3);
    cache->insertEdge(1, way, 1, 2);
    cache->insertEdge(1, way, 5, 6);
    EXPECT_EQ(cache->airwayWaypoints(way), (PositionedIDVec{1, 2, 3, 0, 5, 6}));
    EXPECT_TRUE(cache->airwayWaypoints(999).empty());
}

// The rebuild reads the data folder's airway file after the fixes, so its segments join them.
TEST_F(AirwayTables, RebuildReadsTheAirwayFile)
{
    const KSPath root = tmp->path() / "root";
    keelson::Dir(root / "Navaids").create(0755);
    // Plain text is written under the .gz names, so the load relies on the reader accepting
    // uncompressed content.
    std::ofstream((root / "Navaids/fix.dat.gz").utf8Str()) << "I\n600 fixes\n50.0 -4.0 A\n50.0 -3.0 B\n99\n";
    std::ofstream((root / "Navaids/awy.dat.gz").utf8Str()) << "I\n640 airways\nA 50 -4 B 50 -3 1 0 0 L1\n99\n";
    globals->setDataRoot(root);
    // The cache is reopened after the data root changes, and the rebuild must then be reported as
    // required.
    close();
    open();
    ASSERT_TRUE(cache->isRebuildRequired());
    LogCapture log;
    ASSERT_TRUE(cache->rebuildNow()) << cache->lastRebuildError();
    EXPECT_TRUE(log.saw("awy.dat load took:"));
    // Both ends must be the points from the fix file, type 9. Had the airways been read first, A
    // and B would be user waypoints, type 8, as ALPHA is above.
    EXPECT_EQ(rows("SELECT pa.type, pa.ident, pb.type, pb.ident FROM airway_edge, positioned AS pa, positioned AS pb "
                   "WHERE pa.rowid=a AND pb.rowid=b"),
              "9|A|9|B");
    EXPECT_FALSE(cache->isRebuildRequired());
}
