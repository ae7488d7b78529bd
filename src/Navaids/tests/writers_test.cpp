#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/octree.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/debug/exception.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

using namespace navtest;

class CacheWriters : public CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
    }
    std::string rowOf(PositionedID id, const std::string& columns, const std::string& table = "positioned")
    {
        return Sql(cacheFile().utf8Str()).value("SELECT " + columns + " FROM " + table + " WHERE rowid=" + std::to_string(id));
    }
};

TEST(RunwayIdents, NormalisedForTheCache)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"9", "09"}, {"9L", "09L"}, {"27R", "27R"}, {"09x", "09"}, {"09X", "09"}, {"xABC", ""}, {"H1", "H1"}, {"4L", "04L"}, {"L", "0L"}};
    for (const auto& c : cases)
        EXPECT_EQ(normalizeRunwayIdent(c.in), c.out) << c.in;
}

TEST_F(CacheWriters, RowsAsTheReadersExpectThem)
{
    const PositionedID apt = cache->insertAirport(AVPositioned::AIRPORT, "TEST", "Test Field");
    EXPECT_EQ(rowOf(apt, "lon, lat, elev_m, octree_node"), "0.0|0.0|0.0|NULL");
    EXPECT_EQ(rowOf(apt, "has_metar", "airport"), "NULL");
    cache->updatePosition(apt, KSGeod::fromDegM(8.0, 50.0, 100.0));
    EXPECT_NE(rowOf(apt, "octree_node"), "NULL");
    cache->setAirportMetar("test", true);
    EXPECT_EQ(rowOf(apt, "has_metar", "airport"), "1");
    cache->setAirportMetar("NONE", true); // no such airport: nothing changes

    const PositionedID r09 = cache->insertRunway(AVPositioned::RUNWAY, "9L", KSGeod::fromDeg(8.0, 50.0), apt, 90.0,
                                                 2999.7, 45.0, 150.0, 60.0, 1);
    const PositionedID r27 = cache->insertRunway(AVPositioned::RUNWAY, "27R", KSGeod::fromDeg(8.04, 50.0), apt, 270.0,
                                                 2999.7, 45.0, 0.0, 0.0, 1);
    const PositionedID twy = cache->insertRunway(AVPositioned::TAXIWAY, "xA", KSGeod::fromDeg(8.01, 50.0), apt, 90.0,
                                                 100.0, 20.0, 0.0, 0.0, 1);
    EXPECT_EQ(rowOf(r09, "ident, name"), "09L|");
    EXPECT_EQ(rowOf(twy, "ident, octree_node"), "|NULL");
    EXPECT_EQ(rowOf(r09, "reciprocal, ils", "runway"), "NULL|NULL");
    cache->setRunwayReciprocal(r09, r27);
    EXPECT_EQ(rowOf(r09, "reciprocal", "runway"), std::to_string(r27));
    EXPECT_EQ(rowOf(r27, "reciprocal", "runway"), std::to_string(r09));

    const PositionedID loc = cache->insertNavaid(AVPositioned::LOCALIZER, "ITST", "TEST 09L LOC",
                                                 KSGeod::fromDeg(8.05, 50.0), 11010, 18, 90.0, apt, r09);
    const PositionedID dme = cache->insertNavaid(AVPositioned::DME, "ITST", "TEST 09L DME",
                                                 KSGeod::fromDeg(8.05, 50.0), 11010, 18, 0.0, apt, r09);
    const PositionedID carrier = cache->insertNavaid(AVPositioned::MOBILE_TACAN, "OSP", "Osprey TACAN",
                                                     KSGeod::fromDeg(0, 0), 11000, 250, 0.0, 0, 0);
    EXPECT_EQ(rowOf(loc, "colocated", "navaid"), "0");
    EXPECT_EQ(rowOf(carrier, "octree_node"), "NULL");
    auto record = AVPositioned::loadById<AVNavRecord>(loc);
    cache->setNavaidColocated(loc, dme);
    EXPECT_EQ(rowOf(loc, "colocated", "navaid"), std::to_string(dme));
    EXPECT_EQ(record->colocatedDME(), dme); // the loaded record learns it too
    cache->setRunwayILS(r09, loc);
    EXPECT_EQ(rowOf(r09, "ils", "runway"), std::to_string(loc));

    const PositionedID twr = cache->insertCommStation(AVPositioned::TOWER, "TEST TOWER", KSGeod::fromDeg(8, 50),
                                                      118500, 25, apt);
    EXPECT_EQ(rowOf(twr, "ident, name, airport"), "|TEST TOWER|" + std::to_string(apt));
    EXPECT_EQ(rowOf(twr, "freq_khz, range_nm", "comm"), "118500|25");
    cache->insertTower(apt, KSGeod::fromDegM(8.001, 50.001, 130.0));
    EXPECT_EQ(cache->airportItemsOfType(apt, AVPositioned::TOWER_LOCATION).size(), 1u);

    // The readers see what was written.
    EXPECT_EQ(cache->findAirportRunway("TEST 9L"), std::make_pair(apt, r09));
    EXPECT_EQ(cache->findAirportRunway("  TEST   27R  "), std::make_pair(apt, r27));
    EXPECT_EQ(cache->findILS(apt, "9L", "ITST"), loc);
    EXPECT_EQ(cache->findNavaidForRunway(r09, AVPositioned::LOCALIZER), loc);
    EXPECT_EQ(cache->findNavaidsByFreq(11010, nullptr), (PositionedIDVec{loc})); // the DME is not of types 10..14
    EXPECT_EQ(cache->findCommByFreq(118500, KSGeod::fromDeg(8, 50), nullptr)->guid(), twr);
    {
        LogCapture log;
        EXPECT_EQ(cache->findAirportRunway("TEST"), std::make_pair(PositionedID(0), PositionedID(0)));
        EXPECT_TRUE(log.saw("findAirportRunway: malformed name:TEST"));
    }
}

TEST_F(CacheWriters, TheNearestWithAnIdentAndTheAirportNameList)
{
    const PositionedID far = cache->insertFix("SAME", KSGeod::fromDeg(10, 10));
    const PositionedID near = cache->insertFix("SAME", KSGeod::fromDeg(1, 1));
    EXPECT_EQ(cache->findClosestWithIdent("same", KSGeod::fromDeg(0, 0), nullptr)->guid(), near);
    EXPECT_EQ(AVPositioned::findClosestWithIdent("SAME", KSGeod::fromDeg(11, 11))->guid(), far);

    cache->insertAirport(AVPositioned::AIRPORT, "KSFO", "San Francisco Intl");
    cache->insertAirport(AVPositioned::HELIPORT, "CA01", "Bay HELIPORT");
    cache->insertAirport(AVPositioned::HELIPORT, "CA02", "Pier Pad");
    cache->insertAirport(AVPositioned::SEAPORT, "W55", "Lake_Union");
    EXPECT_EQ(cache->searchNamesAndIdents("HELIPORT:"), (std::vector<std::string>{" Bay HELIPORT   (CA01)",
                                                                                   " Pier Pad   (CA02)"}));
    EXPECT_EQ(cache->searchNamesAndIdents("HELIPORT"), (std::vector<std::string>{" Bay HELIPORT   (CA01)"}));
    EXPECT_EQ(cache->searchNamesAndIdents("x:sfo"), (std::vector<std::string>{" San Francisco Intl   (KSFO)"}));
    EXPECT_EQ(cache->searchNamesAndIdents("").size(), 4u);
    EXPECT_EQ(cache->searchNamesAndIdents("a_e"), std::vector<std::string>{}); // "_" is no wildcard
    EXPECT_EQ(cache->searchNamesAndIdents("E_U"), std::vector<std::string>{" Lake_Union   (W55)"});
}

TEST_F(CacheWriters, TheNavaidsOnAFrequencyFollowTheirRowsWhoeverWritesThem)
{
    // Nearest first from (0, 0); the DME on the frequency is not of types 10..14.
    const KSGeod here = KSGeod::fromDeg(0, 0);
    auto vor = [&](const char* ident, double lon) {
        return cache->insertNavaid(AVPositioned::VOR, ident, ident, KSGeod::fromDeg(lon, 0), 11390, 130, 0, 0, 0);
    };
    const PositionedID a = vor("AAA", 1), b = vor("BBB", 3);
    cache->insertNavaid(AVPositioned::DME, "DDD", "DDD", KSGeod::fromDeg(0.5, 0), 11390, 130, 0, 0, 0);
    auto onFrequency = [&] { return cache->findNavaidsByFreq(11390, here, nullptr); };
    EXPECT_EQ(onFrequency(), (PositionedIDVec{a, b}));

    // Another connection moves BBB nearest: the frequency holds the same rows, one elsewhere.
    Sql sql(cacheFile().utf8Str());
    const KSVec3<double> near = KSVec3<double>::fromGeod(KSGeod::fromDeg(0.2, 0));
    ASSERT_TRUE(sql.exec("UPDATE positioned SET cart_x=" + std::to_string(near.x()) + ", cart_y=" + std::to_string(near.y())
                         + ", cart_z=" + std::to_string(near.z()) + " WHERE rowid=" + std::to_string(b)));
    EXPECT_EQ(onFrequency(), (PositionedIDVec{b, a}));

    // This connection moves it away in a transaction not yet committed, which is then abandoned.
    {
        NavDataCache::Transaction moving(cache.get());
        cache->updatePosition(b, KSGeod::fromDeg(5, 0));
        EXPECT_EQ(onFrequency(), (PositionedIDVec{a, b}));
    }
    EXPECT_EQ(onFrequency(), (PositionedIDVec{b, a}));

    // A station added by this connection, one removed by the other.
    const PositionedID c = vor("CCC", 0.1);
    EXPECT_EQ(onFrequency(), (PositionedIDVec{c, b, a}));
    ASSERT_TRUE(sql.exec("DELETE FROM navaid WHERE rowid=" + std::to_string(a)));
    EXPECT_EQ(onFrequency(), (PositionedIDVec{c, b}));
}

TEST_F(CacheWriters, ATwoRowInsertThatFailsLeavesNeitherRow)
{
    Sql sql(cacheFile().utf8Str());
    // The second row of a runway cannot be written: its table refuses it.
    ASSERT_TRUE(sql.exec("CREATE TRIGGER refuse BEFORE INSERT ON runway BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_THROW(cache->insertRunway(AVPositioned::RUNWAY, "09", KSGeod::fromDeg(1, 1), 0, 90, 1000, 30, 0, 0, 1),
                 ks_exception);
    EXPECT_EQ(sql.value("SELECT count(*) FROM positioned WHERE type=4"), "0");
    EXPECT_FALSE(cache->sqliteTransactionOpen());

    // The tree's nodes recorded for the refused runway went with the rollback: a fix at the
    // same place records its path again, and is found after the cache is opened anew.
    cache->insertFix("SAME", KSGeod::fromDeg(1, 1));
    close();
    open();
    const AVPositionedRef found = AVPositioned::findClosest(KSGeod::fromDeg(1, 1), 1.0, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ident(), "SAME");
    ASSERT_TRUE(sql.exec("DELETE FROM positioned"));

    // Inside a caller's transaction the caller decides: an airport and its runways together.
    ASSERT_TRUE(sql.exec("DROP TRIGGER refuse"));
    {
        NavDataCache::Transaction all(cache.get());
        const PositionedID apt = cache->insertAirport(AVPositioned::AIRPORT, "ABCD", "Somewhere");
        cache->insertRunway(AVPositioned::RUNWAY, "09", KSGeod::fromDeg(1, 1), apt, 90, 1000, 30, 0, 0, 1);
        // abandoned without commit
    }
    EXPECT_EQ(sql.value("SELECT count(*) FROM positioned"), "0");
}

// The airport reader writes an airport once, at its place, and a runway's two ends together.
TEST_F(CacheWriters, AnAirportAtItsPlaceAndARunwayPairAreWrittenOnce)
{
    const PositionedID apt =
        cache->insertAirport(AVPositioned::AIRPORT, "PAIR", "Pair Field", KSGeod::fromDegM(8.02, 50.0, 100.0));
    EXPECT_EQ(rowOf(apt, "lon, lat, elev_m"), "8.02|50.0|100.0");
    EXPECT_NE(rowOf(apt, "octree_node"), "NULL");
    EXPECT_EQ(rowOf(apt, "has_metar", "airport"), "NULL");
    const PositionedID beside = cache->insertFix("BESIDE", KSGeod::fromDegM(8.02, 50.0, 100.0));
    EXPECT_EQ(rowOf(apt, "octree_node, cart_x, cart_y, cart_z"), rowOf(beside, "octree_node, cart_x, cart_y, cart_z"));

    const auto [r09, r27] =
        cache->insertRunwayPair({"9L", KSGeod::fromDeg(8.0, 50.0), 90.0, 150.0, 60.0},
                                {"27R", KSGeod::fromDeg(8.04, 50.0), 270.0, 0.0, 30.0}, apt, 2999.7, 45.0, 1);
    EXPECT_EQ(r27, r09 + 1);
    EXPECT_EQ(rowOf(r09, "type, ident, airport"), "4|09L|" + std::to_string(apt));
    EXPECT_EQ(rowOf(r09, "heading, length_ft, width_m, surface, displaced_threshold, stopway, reciprocal, ils", "runway"),
              "90.0|2999.7|45.0|1|150.0|60.0|" + std::to_string(r27) + "|NULL");
    EXPECT_EQ(rowOf(r27, "heading, displaced_threshold, stopway, reciprocal", "runway"),
              "270.0|0.0|30.0|" + std::to_string(r09));
    EXPECT_EQ(cache->findAirportRunway("PAIR 27R"), std::make_pair(apt, r27));
    // An end written alone afterwards has no reciprocal.
    const PositionedID pad =
        cache->insertRunway(AVPositioned::HELIPAD, "H1", KSGeod::fromDeg(8.01, 50.0), apt, 0.0, 20.0, 20.0, 0, 0, 1);
    EXPECT_EQ(rowOf(pad, "reciprocal", "runway"), "NULL");

    // A pair whose second end cannot be written leaves neither.
    Sql sql(cacheFile().utf8Str());
    ASSERT_TRUE(sql.exec("CREATE TRIGGER refuse BEFORE INSERT ON runway WHEN NEW.reciprocal IS NOT NULL AND "
                         "NEW.heading > 180 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const std::string before = sql.value("SELECT count(*) FROM positioned");
    EXPECT_THROW(cache->insertRunwayPair({"18", KSGeod::fromDeg(8.0, 50.01), 180.0}, {"36", KSGeod::fromDeg(8.0, 49.99), 360.0},
                                         apt, 2000.0, 30.0, 1),
                 ks_exception);
    EXPECT_EQ(sql.value("SELECT count(*) FROM positioned"), before);
    EXPECT_FALSE(cache->sqliteTransactionOpen());
}

// Rows written inside a transaction go many to a statement at its end, or before any other
// statement runs. They are the rows the same calls write one at a time outside one: the same
// ids (also after the last row was deleted, whose id SQLite gives again), the same values,
// more rows than one statement takes; reads inside the transaction see them. (The writers open
// a transaction of their own, so the rows of one call wait until its end.)
TEST_F(CacheWriters, RowsOfATransactionAreTheRowsWrittenOneAtATime)
{
    const auto write = [this](bool inTransaction) {
        std::unique_ptr<NavDataCache::Transaction> t;
        if (inTransaction)
            t = std::make_unique<NavDataCache::Transaction>(cache.get());
        PositionedID removed = 0;
        for (int i = 0; i < 150; ++i) {
            const std::string ident = "A" + std::to_string(i);
            const double lon = 2.0 + i * 0.1, lat = 45.0 + (i % 7) * 0.5;
            const PositionedID apt = cache->insertAirport(i % 3 ? AVPositioned::AIRPORT : AVPositioned::HELIPORT, ident,
                                                          i % 2 ? "Field " + ident : "", KSGeod::fromDegM(lon, lat, i));
            if (removed) {
                EXPECT_EQ(apt, removed);
                removed = 0;
            }
            const auto ends = cache->insertRunwayPair({"9", KSGeod::fromDeg(lon - 0.01, lat), 90.0, 10.0 * i, 0.0},
                                                      {"27", KSGeod::fromDeg(lon + 0.01, lat), 270.0, 0.0, 5.0}, apt,
                                                      1000.0 + i, 30.0, i % 4);
            cache->insertRunway(AVPositioned::TAXIWAY, "xA", KSGeod::fromDeg(lon, lat), apt, 45.0, 100.0, 20.0, 0, 0, 1);
            cache->insertCommStation(AVPositioned::TOWER, "TWR", KSGeod::fromDeg(lon, lat), 118000 + i, 50, apt);
            cache->insertNavaid(AVPositioned::ILS, "I" + ident, ident + " 09 ILS", KSGeod::fromDeg(lon, lat), 10900 + i,
                                18, 90.0, apt, ends.first);
            if (i == 70)
                EXPECT_EQ(cache->findAirportRunway("A70 27"), std::make_pair(apt, ends.second));
            if (i % 50 == 49) {
                removed = cache->createPOI(AVPositioned::WAYPOINT, "GONE" + ident, KSGeod::fromDeg(lon, lat));
                EXPECT_TRUE(cache->removePOI(AVPositioned::WAYPOINT, "GONE" + ident));
            }
        }
        if (t)
            t->commit();
        Sql sql(cacheFile().utf8Str());
        std::vector<std::vector<std::string>> tables;
        for (const char* table : {"positioned", "airport", "runway", "navaid", "comm", "octree"})
            tables.push_back(sql.rows(std::string("SELECT rowid, * FROM ") + table + " ORDER BY rowid"));
        return tables;
    };
    const auto oneAtATime = write(false);
    close();
    cacheFile().remove();
    open();
    const auto batched = write(true);
    ASSERT_EQ(oneAtATime[0].size(), 150u * 6);
    EXPECT_EQ(batched, oneAtATime);
}

// Rows that fail when they are written, inside a transaction, fail it: the error reaches the
// statement that wrote them, and the transaction ends rolled back even when the caller goes on.
TEST_F(CacheWriters, RowsOfATransactionThatFailLaterRollItBack)
{
    Sql sql(cacheFile().utf8Str());
    ASSERT_TRUE(sql.exec("CREATE TRIGGER refuse BEFORE INSERT ON comm WHEN NEW.freq_khz = 1 BEGIN "
                         "SELECT RAISE(ABORT, 'refused'); END"));
    {
        NavDataCache::Transaction all(cache.get());
        const PositionedID apt =
            cache->insertAirport(AVPositioned::AIRPORT, "LATE", "Late Field", KSGeod::fromDeg(1.0, 1.0));
        cache->insertCommStation(AVPositioned::TOWER, "TWR", KSGeod::fromDeg(1.0, 1.0), 1, 50, apt);
        EXPECT_THROW(cache->findAirportRunway("LATE 09"), ks_exception);
        cache->insertFix("AFTER", KSGeod::fromDeg(1.0, 1.0));
        all.commit();
    }
    EXPECT_FALSE(cache->sqliteTransactionOpen());
    EXPECT_EQ(sql.value("SELECT count(*) FROM positioned"), "0");
    EXPECT_EQ(sql.value("SELECT count(*) FROM comm"), "0");
}

// Positioned rows of a transaction take the ids SQLite gives them, which must be the ids the
// writers handed out (the runway, comm and airport rows are written under those). A row that
// SQLite numbers otherwise, here because a trigger writes a row of its own before the next
// one, fails the transaction instead of leaving rows that point at the wrong object.
TEST_F(CacheWriters, PositionedRowsNumberedOtherwiseThanHandedOutRollTheTransactionBack)
{
    Sql sql(cacheFile().utf8Str());
    ASSERT_TRUE(sql.exec("CREATE TRIGGER extra AFTER INSERT ON positioned WHEN NEW.ident = 'SHIFT' BEGIN "
                         "INSERT INTO positioned (type, ident, name) VALUES (0, 'EXTRA', ''); END"));
    for (const int airports : {3, 70}) { // the rest of a batch, and a full batch and more
        const auto write = [&] {
            NavDataCache::Transaction all(cache.get());
            for (int i = 0; i < airports; ++i)
                cache->insertAirport(AVPositioned::AIRPORT, i == 1 ? "SHIFT" : "A" + std::to_string(i), "",
                                     KSGeod::fromDeg(1.0 + i * 0.01, 1.0));
            all.commit();
        };
        EXPECT_THROW(write(), ks_exception) << airports;
        EXPECT_FALSE(cache->sqliteTransactionOpen()) << airports;
        EXPECT_EQ(sql.value("SELECT count(*) FROM positioned"), "0") << airports;
        EXPECT_EQ(sql.value("SELECT count(*) FROM airport"), "0") << airports;
    }
}

// The tree's rows a transaction writes at its commit (new nodes many to a statement) are the
// rows the same objects write one at a time outside one: a first set into an empty cache, then,
// read back, a second set in another eighth of the earth, whose node has a row of the file
// (with a child bit of its own) that the root does not list.
TEST_F(CacheWriters, TreeRowsOfATransactionAreTheRowsWrittenOneAtATime)
{
    const auto write = [this](bool inTransaction) {
        std::mt19937 rng(65);
        const struct {
            int count;
            double south, north, west, east;
        } sets[] = {{300, 40.0, 52.0, 2.0, 15.0}, {157, -40.0, -30.0, 140.0, 150.0}};
        for (const auto& set : sets) {
            std::uniform_real_distribution<double> lat(set.south, set.north), lon(set.west, set.east);
            {
                std::unique_ptr<NavDataCache::Transaction> t;
                if (inTransaction)
                    t = std::make_unique<NavDataCache::Transaction>(cache.get());
                for (int i = 0; i < set.count; ++i)
                    cache->insertFix("T" + std::to_string(i), KSGeod::fromDeg(lon(rng), lat(rng)));
                if (t)
                    t->commit();
            }
            close();
            Sql(cacheFile().utf8Str()).exec("INSERT OR IGNORE INTO octree (rowid, children) VALUES (8, 1), (9, 1), (10, 1), "
                                            "(11, 1), (12, 1), (13, 1), (14, 1), (15, 1)");
            open();
        }
        Sql sql(cacheFile().utf8Str());
        return std::make_pair(sql.rows("SELECT rowid, children FROM octree ORDER BY rowid"),
                              sql.rows("SELECT rowid, octree_node FROM positioned ORDER BY rowid"));
    };
    const auto oneAtATime = write(false);
    close();
    cacheFile().remove();
    open();
    const auto batched = write(true);
    ASSERT_GT(oneAtATime.first.size(), 200u);
    EXPECT_EQ(batched.first, oneAtATime.first);
    EXPECT_EQ(batched.second, oneAtATime.second);
}

// A walk to a point's leaf may start from the leaf the last walk ended in. The tree it builds
// is the tree of walks from the root: the same node rows, every object in the same leaf, the
// same finds, and the same leaf for points on a leaf's faces and just off them, on the root's
// centre planes and after a rolled-back transaction dropped the tree in memory.
TEST_F(CacheWriters, WalksFromTheLastLeafBuildTheTreeOfWalksFromTheRoot)
{
    namespace tree = aerovane::Octree;
    struct Restore {
        ~Restore() { tree::setWalksFromLastLeaf(true); }
    } restore;
    const auto build = [this](bool fromLastLeaf) {
        tree::setWalksFromLastLeaf(fromLastLeaf);
        std::mt19937 rng(64);
        std::vector<std::string> finds;
        std::vector<int64_t> walked;
        // Clusters of a few km (one airport's objects, mostly one leaf), one across the
        // equator and the meridian (the root's centre planes).
        const struct {
            double lat, lon, spread;
            int count;
        } clusters[] = {{47.26, 11.34, 0.05, 60}, {0.0, 0.0, 0.04, 60}, {-33.95, 151.18, 0.08, 60}, {47.27, 11.35, 0.3, 40}};
        int n = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& c : clusters) {
                std::uniform_real_distribution<double> off(-c.spread, c.spread);
                const bool undone = pass == 1 && c.lat < 0.0;
                {
                    NavDataCache::Transaction t(cache.get());
                    for (int i = 0; i < c.count; ++i) {
                        const double lat = c.lat + (i % 7 == 0 ? 0.0 : off(rng)), lon = c.lon + (i % 5 == 0 ? 0.0 : off(rng));
                        cache->insertFix("W" + std::to_string(n++), KSGeod::fromDeg(lon, lat));
                    }
                    if (!undone)
                        t.commit();
                }
                // Searches read the leaves in, so the next pass adds to leaves in memory.
                for (const auto& found : AVPositioned::findClosestN(KSGeod::fromDeg(c.lon, c.lat), 500, 60.0, nullptr)) {
                    finds.push_back(found->ident());
                }
                finds.push_back("|");
            }
        }
        // Points on the faces of a leaf and one step off each, every one after a walk to the
        // leaf's centre; the leaf found is the one a walk through the tree in memory finds.
        tree::Branch* root = tree::rootBranch();
        const KSVec3<double> start = KSVec3<double>::fromGeod(KSGeod::fromDeg(11.34, 47.26));
        const tree::Box box = root->leafForPosition(start)->box();
        const auto step = [](double v, int dir) {
            return dir == 0 ? v : std::nextafter(v, dir < 0 ? -std::numeric_limits<double>::infinity()
                                                        : std::numeric_limits<double>::infinity());
        };
        for (int corner = 0; corner < 8; ++corner)
            for (int dir = -1; dir <= 1; ++dir) {
                const tree::Box b = box;
                const KSVec3<double> p{step(corner & 1 ? b.max.x() : b.min.x(), dir),
                                       step(corner & 2 ? b.max.y() : b.min.y(), dir),
                                       step(corner & 4 ? b.max.z() : b.min.z(), dir)};
                root->leafForPosition(b.centre());
                tree::Leaf* leaf = root->leafForPosition(p);
                EXPECT_EQ(leaf, root->loadedLeafFor(p)) << corner << " " << dir;
                walked.push_back(leaf->id());
            }
        // The root's centre planes, reached from a leaf beside them.
        for (const KSVec3<double>& p : {KSVec3<double>(6378137.0, 0.0, 0.0), KSVec3<double>(6378137.0, -1.0, 0.0),
                                        KSVec3<double>(6378137.0, 0.0, -1.0), KSVec3<double>(6378137.0, -1.0, -1.0)}) {
            tree::Leaf* leaf = root->leafForPosition(p);
            EXPECT_EQ(leaf, root->loadedLeafFor(p));
            walked.push_back(leaf->id());
        }
        close();
        Sql sql(cacheFile().utf8Str());
        auto rows = std::make_tuple(sql.rows("SELECT rowid, children FROM octree ORDER BY rowid"),
                                    sql.rows("SELECT octree_node, rowid, ident FROM positioned ORDER BY octree_node, rowid"),
                                    finds, walked);
        open();
        return rows;
    };
    const auto fromRoot = build(false);
    close();
    cacheFile().remove();
    open();
    const auto fromLastLeaf = build(true);
    ASSERT_GT(std::get<1>(fromRoot).size(), 300u);
    EXPECT_EQ(std::get<0>(fromLastLeaf), std::get<0>(fromRoot));
    EXPECT_EQ(std::get<1>(fromLastLeaf), std::get<1>(fromRoot));
    EXPECT_EQ(std::get<2>(fromLastLeaf), std::get<2>(fromRoot));
    EXPECT_EQ(std::get<3>(fromLastLeaf), std::get<3>(fromRoot));
}
