#include "src/Navaids/octree.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <random>
#include <set>

using namespace navtest;

class Octree : public CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
    }
};

// Reference positions: GeographicLib's CartConvert; leaf ids worked out by hand from the
// numbering (child i of P is P * 8 + i).
TEST_F(Octree, AFixIsStoredInItsLeafAndThePathToItIsRecorded)
{
    const PositionedID id = cache->insertFix("X", KSGeod::fromDeg(0, 0));
    Sql sql(cacheFile().utf8Str());
    EXPECT_EQ(sql.value("SELECT cart_x, cart_y, cart_z, octree_node FROM positioned WHERE rowid=" + std::to_string(id)),
              "6378137.0|0.0|0.0|9510551486");
    EXPECT_EQ(sql.value("SELECT count(*) FROM octree"), "12"); // the root and the 11 nodes of the path

    // Each parent on the path has exactly the bit of the next node.
    int64_t node = 9510551486;
    while (node > 1) {
        const int64_t parent = node / 8;
        EXPECT_EQ(sql.value("SELECT children FROM octree WHERE rowid=" + std::to_string(parent)),
                  std::to_string(1 << (node % 8)))
            << parent;
        node = parent;
    }
    EXPECT_EQ(sql.value("SELECT children FROM octree WHERE rowid=1"), "1");

    const PositionedID pole = cache->insertFix("POLE", KSGeod::fromDeg(0, 90));
    EXPECT_EQ(sql.value("SELECT cart_z, octree_node FROM positioned WHERE rowid=" + std::to_string(pole)),
              "6356752.31424518|9051176955");
    const int64_t leaf = std::stoll(sql.value("SELECT octree_node FROM positioned WHERE rowid=" + std::to_string(pole)));
    EXPECT_GE(leaf, 8589934592);
    EXPECT_LE(leaf, 17179869183);
}

// The nodes a transaction makes are written at its end, sorted by id: every leaf of every
// object and every node on the way to it has one row, each parent holds exactly the bits of
// the children written below it, and the table holds nothing else.
TEST_F(Octree, ATreeWrittenInOneTransactionHoldsEveryPathOnceWithItsParentsBits)
{
    std::mt19937 rng(195);
    std::uniform_real_distribution<double> lat(-89.0, 89.0), lon(-180.0, 180.0);
    {
        NavDataCache::Transaction t(cache.get());
        for (int i = 0; i < 6000; ++i)
            cache->insertFix("W" + std::to_string(i), KSGeod::fromDeg(lon(rng), lat(rng)));
        t.commit();
    }
    Sql sql(cacheFile().utf8Str());
    std::map<int64_t, int> written;
    for (const std::string& row : sql.rows("SELECT rowid, children FROM octree")) {
        long long id = 0;
        int children = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%lld|%d", &id, &children), 2) << row;
        EXPECT_TRUE(written.emplace(id, children).second) << id;
    }
    std::map<int64_t, int> expected{{1, 0}};
    for (const std::string& row : sql.rows("SELECT octree_node FROM positioned")) {
        for (int64_t node = std::stoll(row); node > 1; node /= 8) {
            expected.emplace(node, 0);
            expected[node / 8] |= 1 << (node % 8);
        }
    }
    // A leaf's own row keeps no child bits; the nodes above it hold their children's.
    for (const auto& [id, bits] : expected) {
        ASSERT_TRUE(written.count(id)) << id;
        EXPECT_EQ(written[id], bits) << id;
    }
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_GT(written.size(), 20000u);
}

TEST_F(Octree, NearestAndWithinMatchABruteForceRanking)
{
    std::mt19937 rng(63);
    std::uniform_real_distribution<double> lat(44.0, 46.0), lon(6.0, 9.0);
    {
        NavDataCache::Transaction t(cache.get());
        for (int i = 0; i < 10000; ++i)
            cache->insertFix("P" + std::to_string(i), KSGeod::fromDeg(lon(rng), lat(rng)));
        t.commit();
    }
    close();
    open(); // the tree is read back from the rows

    const KSGeod centre = KSGeod::fromDeg(7.5, 45.0);
    const KSVec3<double> c = KSVec3<double>::fromGeod(centre);
    Sql sql(cacheFile().utf8Str());
    std::vector<std::pair<double, PositionedID>> ranked;
    for (const std::string& row : sql.rows("SELECT rowid, cart_x, cart_y, cart_z FROM positioned")) {
        double x, y, z;
        long long id;
        std::sscanf(row.c_str(), "%lld|%lf|%lf|%lf", &id, &x, &y, &z);
        ranked.emplace_back((KSVec3<double>(x, y, z) - c).length(), id);
    }
    std::sort(ranked.begin(), ranked.end());

    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    const AVPositionedList nearest = AVPositioned::findClosestN(centre, 50, 500.0, &fixes);
    ASSERT_EQ(nearest.size(), 50u);
    for (std::size_t i = 0; i < nearest.size(); ++i)
        EXPECT_EQ(nearest[i]->guid(), ranked[i].second) << i;

    const double rangeNm = 10.0;
    std::set<PositionedID> expected, found;
    for (const auto& [d, id] : ranked)
        if (d <= rangeNm * 1852.0)
            expected.insert(id);
    const AVPositionedList within = AVPositioned::findWithinRange(centre, rangeNm, &fixes);
    for (std::size_t i = 0; i < within.size(); ++i) {
        found.insert(within[i]->guid());
        if (i > 0) {
            EXPECT_LE((within[i - 1]->cart() - c).length(), (within[i]->cart() - c).length());
        }
    }
    EXPECT_EQ(found, expected);
    EXPECT_GT(found.size(), 10u);

    // An object exactly at the cutoff is found; one just beyond it is not.
    const double exact = ranked[7].first;
    EXPECT_EQ(AVPositioned::findClosestN(centre, 100, exact / 1852.0, &fixes).size(), 8u);
}

TEST_F(Octree, FiltersBudgetsAndBadPositions)
{
    const KSGeod here = KSGeod::fromDeg(2.0, 48.0);
    cache->insertFix("FIX1", here);
    const PositionedID vor = cache->insertNavaid(AVPositioned::VOR, "VOR1", "ONE VOR", here, 11300, 50, 1.0, 0, 0);

    AVPositioned::TypeFilter vors(AVPositioned::VOR);
    EXPECT_EQ(AVPositioned::findClosest(here, 1.0, &vors)->guid(), vor);
    AVPositioned::Filter defaultRange; // types 0 to 0: nothing in the tree
    EXPECT_TRUE(AVPositioned::findClosestN(here, 5, 10.0, &defaultRange).empty());
    {
        LogCapture log;
        AVPositioned::TypeFilter any{std::string("any")};
        EXPECT_FALSE(AVPositioned::findClosest(here, 10.0, &any));
        EXPECT_TRUE(log.saw("invalid positioned filter specified"));
    }
    EXPECT_TRUE(AVPositioned::findClosestN(here, 0, 10.0, nullptr).empty());
    // Both stand exactly where the stored VOR stands (as read back from its row).
    EXPECT_EQ(AVPositioned::findClosestN(cache->loadById(vor)->geod(), 3, 0.0, nullptr).size(), 2u);

    // A cut-off that is no number bounds nothing, as an infinite one does.
    const KSGeod off = KSGeod::fromDeg(2.5, 48.0);
    for (const double cutoffNm : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        const AVPositionedList nearest = AVPositioned::findClosestN(off, 1, cutoffNm, nullptr);
        ASSERT_EQ(nearest.size(), 1u) << cutoffNm;
        EXPECT_EQ(nearest[0]->guid(), AVPositioned::findClosestN(off, 2, 100.0, nullptr)[0]->guid()) << cutoffNm;
    }

    AVPositionedList out;
    EXPECT_TRUE(aerovane::Octree::findNearestN(KSVec3<double>::fromGeod(here), 3, 1e6, nullptr, out, 0));
    EXPECT_TRUE(out.empty());

    for (const KSGeod& bad : {KSGeod::fromDeg(std::nan(""), 0), KSGeod::fromDeg(0, std::nan("")),
                              KSGeod::fromDeg(0, 1e300 * 1e300), KSGeod::fromDeg(0, 95)}) {
        EXPECT_THROW(AVPositioned::findClosest(bad, 10.0, &vors), ks_range_exception);
        EXPECT_THROW(AVPositioned::findWithinRange(bad, 10.0, &vors), ks_range_exception);
        EXPECT_THROW(cache->insertFix("BAD", bad), ks_range_exception);
    }
    try {
        AVPositioned::TypeFilter any{std::string("any")};
        AVPositioned::findClosest(KSGeod::fromDeg(std::nan(""), 0), 1.0, &any);
    } catch (const ks_range_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()), "position is invalid, NaNs");
    }
}

TEST_F(Octree, UserWaypointsComeAndGo)
{
    const KSGeod here = KSGeod::fromDeg(2.0, 48.0);
    AVPositionedRef wp = AVPositioned::createUserWaypoint("MYWPT", here);
    ASSERT_TRUE(wp);
    EXPECT_EQ(AVPositioned::findClosest(here, 1.0, nullptr), wp); // the leaf learnt of it at once
    {
        LogCapture log;
        EXPECT_EQ(AVPositioned::createUserWaypoint("mywpt", KSGeod::fromDeg(3, 3)), wp);
        EXPECT_TRUE(log.saw("attempt to insert duplicate WAYPOINT:mywpt"));
    }
    const PositionedID id = wp->guid();
    wp.reset();
    EXPECT_TRUE(AVPositioned::deleteUserWaypoint("MYWPT"));
    EXPECT_FALSE(AVPositioned::deleteUserWaypoint("MYWPT"));
    EXPECT_THROW(cache->loadById(id), ks_exception); // gone from memory, not only from the rows
    EXPECT_FALSE(AVPositioned::findClosest(here, 1.0, nullptr));
    EXPECT_TRUE(AVPositioned::findAllWithIdent("MYWPT", nullptr).empty());
}

// The searches against a scan of every object, with objects sharing a spot (ties broken by
// row id, the order the leaf holds them) and ranges that end exactly on an object.
TEST_F(Octree, TiesAndRangeEdgesAgreeWithAScanOfEveryObject)
{
    std::mt19937 rng(64);
    std::uniform_real_distribution<double> lat(-33.2, -33.0), lon(151.0, 151.3);
    const KSGeod spot = KSGeod::fromDeg(151.15, -33.1);
    {
        NavDataCache::Transaction t(cache.get());
        for (int i = 0; i < 3000; ++i) {
            cache->insertFix("R" + std::to_string(i), KSGeod::fromDeg(lon(rng), lat(rng)));
            if (i % 700 == 0)
                cache->insertFix("S" + std::to_string(i), spot);
        }
        t.commit();
    }
    close();
    open();

    Sql sql(cacheFile().utf8Str());
    std::vector<AVPositionedRef> all;
    for (const std::string& row : sql.rows("SELECT rowid FROM positioned"))
        all.push_back(cache->loadById(std::stoll(row)));

    for (const KSGeod& centre : {spot, KSGeod::fromDeg(151.07, -33.05), KSGeod::fromDeg(151.3, -33.2)}) {
        const KSVec3<double> c = KSVec3<double>::fromGeod(centre);
        std::vector<std::pair<double, PositionedID>> ranked;
        for (const AVPositionedRef& p : all)
            ranked.emplace_back((p->cart() - c).length(), p->guid());
        std::sort(ranked.begin(), ranked.end());

        for (unsigned n : {1u, 3u, 5u, 40u}) {
            const AVPositionedList nearest = AVPositioned::findClosestN(centre, n, 100.0, nullptr);
            ASSERT_EQ(nearest.size(), n);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_EQ(nearest[i]->guid(), ranked[i].second) << "n " << n << " at " << i;
            }
        }
        for (std::size_t edge : {std::size_t(4), std::size_t(25), std::size_t(400)}) {
            const double rangeNm = ranked[edge].first / 1852.0;
            const double cutoffM = rangeNm * 1852.0;
            std::vector<PositionedID> expected;
            for (const auto& [d, id] : ranked)
                if (d <= cutoffM)
                    expected.push_back(id);
            const AVPositionedList within = AVPositioned::findWithinRange(centre, rangeNm, nullptr);
            std::vector<PositionedID> found;
            for (const AVPositionedRef& p : within)
                found.push_back(p->guid());
            EXPECT_EQ(found, expected) << "edge " << edge;
            EXPECT_EQ(AVPositioned::findClosestN(centre, 100000, rangeNm, nullptr).size(), expected.size());
        }
    }
}

// A search measures where an object is now, also after it was moved in memory.
TEST_F(Octree, AMovedObjectIsMeasuredWhereItIsNow)
{
    const KSGeod here = KSGeod::fromDeg(2.0, 48.0);
    const PositionedID near = cache->insertFix("NEAR", here);
    const PositionedID far = cache->insertFix("FAR", KSGeod::fromDeg(2.001, 48.0));
    EXPECT_EQ(AVPositioned::findClosest(here, 1.0, nullptr)->guid(), near);

    AVPositionedRef moved = cache->loadById(near);
    moved->modifyPosition(KSGeod::fromDeg(2.01, 48.0)); // still in the same leaf
    const AVPositionedList two = AVPositioned::findClosestN(here, 2, 5.0, nullptr);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0]->guid(), far);
    EXPECT_EQ(two[1]->guid(), near);
    moved->clearPosition();
    EXPECT_EQ(AVPositioned::findWithinRange(here, 5.0, nullptr).size(), 1u);
}

// Objects of a part of the tree already read are searched together; one moved in memory is
// found where it is now, from a point beyond where it was.
TEST_F(Octree, AMovedObjectOfAGroupReadTogetherIsFoundWhereItIsNow)
{
    const KSGeod here = KSGeod::fromDeg(2.0, 48.0), nowAt = KSGeod::fromDeg(1.994, 48.0);
    const KSGeod from = KSGeod::fromDeg(1.988, 48.0);
    const PositionedID a = cache->insertFix("A", here);
    const PositionedID b = cache->insertFix("B", KSGeod::fromDeg(2.11, 48.0)); // another leaf
    ASSERT_EQ(AVPositioned::findWithinRange(here, 10.0, nullptr).size(), 2u); // both read
    cache->insertFix("C", KSGeod::fromDeg(-70.0, -20.0)); // the next search lays the tree out anew
    ASSERT_EQ(AVPositioned::findClosestN(here, 2, 10.0, nullptr).size(), 2u);

    AVPositionedRef moved = cache->loadById(a);
    aerovane::Octree::Branch* root = aerovane::Octree::rootBranch();
    ASSERT_EQ(root->loadedLeafFor(KSVec3<double>::fromGeod(nowAt)),
              root->loadedLeafFor(KSVec3<double>::fromGeod(here))); // still in its leaf
    moved->modifyPosition(nowAt);
    const AVPositionedList within = AVPositioned::findWithinRange(from, 0.35, nullptr);
    ASSERT_EQ(within.size(), 1u);
    EXPECT_EQ(within[0]->guid(), a);
    const AVPositionedList nearest = AVPositioned::findClosestN(from, 2, 10.0, nullptr);
    ASSERT_EQ(nearest.size(), 2u);
    EXPECT_EQ(nearest[0]->guid(), a);
    EXPECT_EQ(nearest[1]->guid(), b);
    moved->clearPosition();
    EXPECT_TRUE(AVPositioned::findWithinRange(from, 0.35, nullptr).empty());
}

// An object moved through the cache after a search read its leaf is found once, where it is now.
TEST_F(Octree, AnObjectMovedThroughTheCacheIsFoundOnceWhereItIsNow)
{
    const KSGeod here = KSGeod::fromDeg(2.0, 48.0);
    const PositionedID fix = cache->insertFix("FIX", here);
    AVPositionedRef kept = cache->loadById(fix);
    ASSERT_EQ(AVPositioned::findWithinRange(here, 5.0, nullptr).size(), 1u); // the leaf is in memory

    cache->updatePosition(fix, KSGeod::fromDeg(2.001, 48.0)); // the same leaf
    const AVPositionedList once = AVPositioned::findWithinRange(here, 5.0, nullptr);
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0]->guid(), fix);

    const KSGeod away = KSGeod::fromDeg(3.0, 48.0);
    cache->updatePosition(fix, away); // another leaf
    EXPECT_TRUE(AVPositioned::findWithinRange(here, 5.0, nullptr).empty());
    ASSERT_EQ(AVPositioned::findWithinRange(away, 1.0, nullptr).size(), 1u);
}

// A filter may search again while it is asked, also in parts of the tree not read yet, and may
// even write an object first: every search answers as a scan of every object does.
TEST_F(Octree, SearchesFromInsideAFilterAgreeWithAScan)
{
    std::mt19937 rng(65);
    std::uniform_real_distribution<double> offset(-0.3, 0.3);
    const KSGeod here = KSGeod::fromDeg(10.0, 50.0), there = KSGeod::fromDeg(-70.0, -20.0);
    {
        NavDataCache::Transaction t(cache.get());
        for (int i = 0; i < 1500; ++i)
            for (const KSGeod& c : {here, there})
                cache->insertFix("F" + std::to_string(i),
                                 KSGeod::fromDeg(c.getLongitudeDeg() + offset(rng), c.getLatitudeDeg() + offset(rng)));
        t.commit();
    }
    close();
    open(); // nothing of the tree in memory

    Sql sql(cacheFile().utf8Str());
    const auto ranked = [&](const KSGeod& centre) {
        const KSVec3<double> c = KSVec3<double>::fromGeod(centre);
        std::vector<std::pair<double, PositionedID>> all;
        for (const std::string& row : sql.rows("SELECT rowid FROM positioned"))
            all.emplace_back((cache->loadById(std::stoll(row))->cart() - c).length(), std::stoll(row));
        std::sort(all.begin(), all.end());
        return all;
    };
    const auto ids = [](const AVPositionedList& list) {
        std::vector<PositionedID> out;
        for (const AVPositionedRef& p : list)
            out.push_back(p->guid());
        return out;
    };
    const auto firstIds = [](const std::vector<std::pair<double, PositionedID>>& all, std::size_t n) {
        std::vector<PositionedID> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(all[i].second);
        return out;
    };

    struct SearchingFilter : AVPositioned::Filter {
        std::function<void()> ask;
        bool pass(AVPositioned*) const override
        {
            ask();
            return true;
        }
        AVPositioned::Type minType() const override { return AVPositioned::FIX; }
        AVPositioned::Type maxType() const override { return AVPositioned::FIX; }
    } filter;
    std::vector<std::vector<PositionedID>> inner;
    filter.ask = [&] { inner.push_back(ids(AVPositioned::findClosestN(there, 5, 100.0, nullptr))); };
    const AVPositionedList outer = AVPositioned::findClosestN(here, 12, 100.0, &filter);

    const auto nearHere = ranked(here), nearThere = ranked(there);
    EXPECT_EQ(ids(outer), firstIds(nearHere, 12));
    ASSERT_FALSE(inner.empty());
    for (const auto& found : inner)
        EXPECT_EQ(found, firstIds(nearThere, 5));

    // The filter writes a fix on the other spot before it searches there.
    inner.clear();
    bool written = false;
    PositionedID added = 0;
    filter.ask = [&] {
        if (!written) {
            added = cache->insertFix("ADDED", there);
            written = true;
        }
        inner.push_back(ids(AVPositioned::findClosestN(there, 1, 1.0, nullptr)));
    };
    std::vector<PositionedID> within;
    for (const AVPositionedRef& p : AVPositioned::findWithinRange(here, 5.0, &filter))
        within.push_back(p->guid());
    std::vector<PositionedID> expected;
    for (const auto& [d, id] : nearHere)
        if (d <= 5.0 * 1852.0)
            expected.push_back(id);
    EXPECT_EQ(within, expected);
    ASSERT_FALSE(inner.empty());
    for (const auto& found : inner)
        EXPECT_EQ(found, std::vector<PositionedID>{added});
    EXPECT_EQ(AVPositioned::findClosest(there, 1.0, nullptr)->guid(), added);

    // A range whose filter searches a part of the tree not read yet, through the copy the
    // range walks: the inner searches read that part in, appending to (and moving) the
    // records of the branches the outer walk is still going through, between its leaves.
    close();
    open();
    const auto withinOf = [](const std::vector<std::pair<double, PositionedID>>& all, double nm) {
        std::vector<PositionedID> out;
        for (const auto& [d, id] : all)
            if (d <= nm * 1852.0)
                out.push_back(id);
        return out;
    };
    inner.clear();
    filter.ask = [&] { inner.push_back(ids(AVPositioned::findWithinRange(there, 3.0, nullptr))); };
    const uint64_t layouts = aerovane::Octree::searchCopyLayouts();
    const AVPositionedList wide = AVPositioned::findWithinRange(here, 9.0, &filter);
    // One lay-out, the outer search's: every inner search walked the same copy.
    EXPECT_EQ(aerovane::Octree::searchCopyLayouts(), layouts + 1);
    EXPECT_EQ(ids(wide), withinOf(ranked(here), 9.0));
    ASSERT_GT(inner.size(), 20u);
    const std::vector<PositionedID> nearAdded = withinOf(ranked(there), 3.0);
    for (const auto& found : inner)
        EXPECT_EQ(found, nearAdded);
}

namespace {

// Writes `count` fixes, VORs and NDBs (typeOf(i) says which the i-th is) at random spots of the
// box, in one transaction.
void insertScattered(NavDataCache& cache, int count, std::mt19937& rng, std::uniform_real_distribution<double>& lon,
                     std::uniform_real_distribution<double>& lat, const std::function<AVPositioned::Type(int)>& typeOf)
{
    NavDataCache::Transaction t(&cache);
    for (int i = 0; i < count; ++i) {
        const KSGeod pos = KSGeod::fromDeg(lon(rng), lat(rng));
        switch (typeOf(i)) {
        case AVPositioned::VOR:
            cache.insertNavaid(AVPositioned::VOR, "V" + std::to_string(i), "VOR", pos, 11000, 50, 0.0, 0, 0);
            break;
        case AVPositioned::NDB:
            cache.insertNavaid(AVPositioned::NDB, "N" + std::to_string(i), "NDB", pos, 300, 50, 0.0, 0, 0);
            break;
        default:
            cache.insertFix("F" + std::to_string(i), pos);
        }
    }
    t.commit();
}

// A search's filter, with the test of a stored row's id and type that a scan applies for it.
struct NamedFilter {
    const char* name;
    AVPositioned::Filter* filter;
    std::function<bool(PositionedID, int)> wanted;
};

// No filter and fixes alone: the two filters the leaf and place tables search with.
std::vector<NamedFilter> everyObjectAndFixes(AVPositioned::TypeFilter& fixes)
{
    return {{"every object", nullptr, [](PositionedID, int) { return true; }},
            {"fixes", &fixes, [](PositionedID, int t) { return t == AVPositioned::FIX; }}};
}

// The ids and types of the positioned rows stored in the file.
std::vector<std::pair<PositionedID, int>> storedIdsAndTypes(const KSPath& file)
{
    Sql sql(file.utf8Str());
    std::vector<std::pair<PositionedID, int>> rows;
    for (const std::string& row : sql.rows("SELECT rowid, type FROM positioned")) {
        long long id;
        int type;
        std::sscanf(row.c_str(), "%lld|%d", &id, &type);
        rows.emplace_back(id, type);
    }
    return rows;
}

// The rows wanted(id, type) keeps, by their distance from the centre, then id: what every
// search from there must follow.
std::vector<std::pair<double, PositionedID>> rankedByDistance(NavDataCache& cache,
                                                              const std::vector<std::pair<PositionedID, int>>& rows,
                                                              const KSVec3<double>& centre,
                                                              const std::function<bool(PositionedID, int)>& wanted)
{
    std::vector<std::pair<double, PositionedID>> ranked;
    for (const auto& [id, type] : rows)
        if (wanted(id, type))
            ranked.emplace_back((cache.loadById(id)->cart() - centre).length(), id);
    std::sort(ranked.begin(), ranked.end());
    return ranked;
}

// The ids of `ranked` (by distance, then id) that lie within rangeNm, in its order.
std::vector<PositionedID> rankedWithin(const std::vector<std::pair<double, PositionedID>>& ranked, double rangeNm)
{
    std::vector<PositionedID> within;
    for (const auto& [d, id] : ranked)
        if (d <= rangeNm * 1852.0)
            within.push_back(id);
    return within;
}

// Writes `count` fixes named prefix0, prefix1, ... about `centre`, each axis offset by a draw of
// `offset`, in one transaction; their ids.
std::vector<PositionedID> insertFixesAbout(NavDataCache& cache, const std::string& prefix, int count,
                                           const KSVec3<double>& centre, std::uniform_real_distribution<double>& offset,
                                           std::mt19937& rng)
{
    std::vector<PositionedID> ids;
    NavDataCache::Transaction t(&cache);
    for (int i = 0; i < count; ++i)
        ids.push_back(cache.insertFix(prefix + std::to_string(i),
                                      KSGeodesy::cartToGeod(centre + KSVec3<double>(offset(rng), offset(rng), offset(rng)))));
    t.commit();
    return ids;
}

// The low corner of the cube of the tree's grid `side` wide that holds the point (the root's
// cube is 14,000 km wide about the earth's centre).
KSVec3<double> lowCornerOfCube(const KSVec3<double>& p, double side)
{
    constexpr double kRootHalf = 7000000.0;
    KSVec3<double> corner;
    for (int axis = 0; axis < 3; ++axis)
        corner[axis] = -kRootHalf + std::floor((p[axis] + kRootHalf) / side) * side;
    return corner;
}

// The ids a range search from centre through filter finds, in the order it gives them.
std::vector<PositionedID> foundWithinRange(const KSGeod& centre, double rangeNm, AVPositioned::Filter* filter)
{
    std::vector<PositionedID> found;
    for (const AVPositionedRef& p : AVPositioned::findWithinRange(centre, rangeNm, filter))
        found.push_back(p->guid());
    return found;
}

// The nearest-N searches for each count within cutoffNm, and the range searches for each
// range, from centre through filter, give the rows of `ranked` (the wanted rows by distance,
// then id) in its order.
void expectSearchesFollow(const std::vector<std::pair<double, PositionedID>>& ranked, const KSGeod& centre,
                          AVPositioned::Filter* filter, std::initializer_list<unsigned> counts, double cutoffNm,
                          std::initializer_list<double> rangesNm, const char* phase)
{
    for (unsigned n : counts) {
        const AVPositionedList found = AVPositioned::findClosestN(centre, n, cutoffNm, filter);
        ASSERT_EQ(found.size(), n) << phase;
        for (unsigned i = 0; i < n; ++i)
            EXPECT_EQ(found[i]->guid(), ranked[i].second) << phase << " n " << n << " at " << i;
    }
    for (double rangeNm : rangesNm) {
        EXPECT_EQ(foundWithinRange(centre, rangeNm, filter), rankedWithin(ranked, rangeNm)) << phase << " range " << rangeNm;
    }
}

} // namespace

// Many searches of mixed objects, first with nothing of the tree in memory, then warm, then
// after a change made the search copy lay itself out again: each agrees with a scan.
TEST_F(Octree, SearchesColdWarmAndAfterAChangeAgreeWithAScan)
{
    std::mt19937 rng(66);
    std::uniform_real_distribution<double> lat(-34.0, -32.0), lon(150.0, 152.5);
    insertScattered(*cache, 4000, rng, lon, lat, [](int i) {
        return i % 4 == 1 ? AVPositioned::VOR : i % 4 == 2 ? AVPositioned::NDB : AVPositioned::FIX;
    });
    close();
    open();

    std::vector<std::pair<PositionedID, int>> rows = storedIdsAndTypes(cacheFile());
    struct OddRows : AVPositioned::Filter {
        bool pass(AVPositioned* p) const override { return p->guid() % 2 == 1; }
        AVPositioned::Type minType() const override { return AVPositioned::FIX; }
        AVPositioned::Type maxType() const override { return AVPositioned::NDB; }
    } odd;
    AVPositioned::TypeFilter radios(std::vector<AVPositioned::Type>{AVPositioned::VOR, AVPositioned::NDB});
    const struct {
        AVPositioned::Filter* filter;
        std::function<bool(PositionedID, int)> wanted;
    } filters[] = {{nullptr, [](PositionedID, int) { return true; }},
                   {&radios, [](PositionedID, int t) { return t == AVPositioned::VOR || t == AVPositioned::NDB; }},
                   {&odd, [](PositionedID id, int t) {
                        return id % 2 == 1 && t >= AVPositioned::FIX && t <= AVPositioned::NDB;
                    }}};
    std::vector<KSGeod> centres;
    for (int i = 0; i < 12; ++i)
        centres.push_back(KSGeod::fromDeg(lon(rng), lat(rng)));

    const auto check = [&](const char* phase) {
        for (const KSGeod& centre : centres) {
            const KSVec3<double> c = KSVec3<double>::fromGeod(centre);
            for (const auto& f : filters)
                expectSearchesFollow(rankedByDistance(*cache, rows, c, f.wanted), centre, f.filter, {1u, 7u, 25u},
                                     200.0, {3.0, 20.0}, phase);
        }
    };
    check("cold");
    check("warm");
    const PositionedID added = cache->insertFix("ADDED", centres[0]);
    rows.emplace_back(added, AVPositioned::FIX);
    check("after a change");
}

// The searches that fill a list the caller keeps find what the searches that hand back a
// list of their own find, whatever the list held before: from an empty tree, then over
// scattered objects with some of several types sharing one spot, through a type filter whose types leave a
// gap (decided on its types, not on the span between them) and others; with counts that cut
// through the objects at one distance, ranges that end exactly on an object and a range that
// takes in everything. A bad position throws and leaves the list as it was; a filter that
// spans nothing empties it.
TEST_F(Octree, SearchesIntoTheCallersListFindWhatAScanFinds)
{
    const KSGeod spot = KSGeod::fromDeg(8.4, 47.3);
    AVPositioned::TypeFilter gapped(std::vector<AVPositioned::Type>{AVPositioned::FIX, AVPositioned::VOR});
    AVPositioned::TypeFilter ndbs(AVPositioned::NDB);
    AVPositionedList kept;
    const auto ids = [](const AVPositionedList& list) {
        std::vector<PositionedID> out;
        for (const AVPositionedRef& p : list)
            out.push_back(p->guid());
        return out;
    };

    // Nothing in the tree: every search empties the list it is given.
    kept.push_back(AVPositionedRef());
    AVPositioned::findClosestN(spot, 5, 100.0, nullptr, kept);
    EXPECT_TRUE(kept.empty());
    kept.push_back(AVPositionedRef());
    AVPositioned::findWithinRange(spot, 20000.0, &gapped, kept);
    EXPECT_TRUE(kept.empty());

    std::mt19937 rng(71);
    std::uniform_real_distribution<double> lat(47.0, 47.6), lon(8.0, 8.8);
    insertScattered(*cache, 1200, rng, lon, lat, [](int i) {
        return i % 3 == 1 ? AVPositioned::VOR : i % 3 == 2 ? AVPositioned::NDB : AVPositioned::FIX;
    });
    {
        NavDataCache::Transaction t(cache.get());
        for (int i = 0; i < 4; ++i)
            cache->insertFix("SPOT" + std::to_string(i), spot);
        for (int i = 0; i < 3; ++i)
            cache->insertNavaid(i == 1 ? AVPositioned::NDB : AVPositioned::VOR, "SV" + std::to_string(i), "AT THE SPOT",
                                spot, 11000, 50, 0.0, 0, 0);
        t.commit();
    }
    close();
    open();
    const std::vector<std::pair<PositionedID, int>> rows = storedIdsAndTypes(cacheFile());

    const struct {
        const char* name;
        AVPositioned::Filter* filter;
        std::function<bool(PositionedID, int)> wanted;
    } filters[] = {
        {"every object", nullptr, [](PositionedID, int) { return true; }},
        {"fixes and VORs, not the NDBs between", &gapped,
         [](PositionedID, int t) { return t == AVPositioned::FIX || t == AVPositioned::VOR; }},
        {"NDBs", &ndbs, [](PositionedID, int t) { return t == AVPositioned::NDB; }},
    };
    const KSGeod centres[] = {spot, KSGeod::fromDeg(8.41, 47.31), KSGeod::fromDeg(8.05, 47.55)};
    for (int pass = 0; pass < 2; ++pass) // cold, then warm
        for (const KSGeod& centre : centres)
            for (const auto& f : filters) {
                // Objects at one spot share a leaf, which holds them by type, then as written.
                std::vector<std::pair<double, PositionedID>> ranked =
                    rankedByDistance(*cache, rows, KSVec3<double>::fromGeod(centre), f.wanted);
                std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
                    return a.first < b.first
                           || (a.first == b.first && cache->loadById(a.second)->type() < cache->loadById(b.second)->type());
                });
                ASSERT_GT(ranked.size(), 50u) << f.name;
                // Counts ending inside the group at the spot and past it; the whole lot.
                for (unsigned n : {1u, 2u, 3u, 5u, 6u, 40u, static_cast<unsigned>(ranked.size())}) {
                    AVPositioned::findClosestN(centre, n, 100.0, f.filter, kept);
                    std::vector<PositionedID> expected;
                    for (unsigned i = 0; i < n; ++i)
                        expected.push_back(ranked[i].second);
                    EXPECT_EQ(ids(kept), expected) << f.name << " n " << n << " pass " << pass;
                    EXPECT_EQ(ids(AVPositioned::findClosestN(centre, n, 100.0, f.filter)), expected) << f.name;
                }
                // Ranges ending exactly on an object (the tenth, the hundredth, nought where objects stand
                // at the centre), and one round the whole earth.
                std::vector<double> rangesNm = {ranked[std::min<std::size_t>(ranked.size() - 1, 9)].first / 1852.0,
                                                ranked[99].first / 1852.0, 20000.0};
                if (ranked.front().first == 0.0)
                    rangesNm.insert(rangesNm.begin(), 0.0);
                for (double rangeNm : rangesNm) {
                    AVPositioned::findWithinRange(centre, rangeNm, f.filter, kept);
                    EXPECT_EQ(ids(kept), rankedWithin(ranked, rangeNm)) << f.name << " range " << rangeNm;
                    EXPECT_EQ(ids(kept), foundWithinRange(centre, rangeNm, f.filter)) << f.name;
                }
                EXPECT_EQ(kept.size(), ranked.size()) << f.name; // the range round the earth
            }

    // Bad input: the list the caller holds is kept on a throw, emptied by a filter of no span.
    AVPositioned::findClosestN(spot, 3, 10.0, nullptr, kept);
    const std::vector<PositionedID> before = ids(kept);
    ASSERT_EQ(before.size(), 3u);
    for (const KSGeod& bad : {KSGeod::fromDeg(std::nan(""), 0), KSGeod::fromDeg(0, 95)}) {
        EXPECT_THROW(AVPositioned::findClosestN(bad, 3, 10.0, nullptr, kept), ks_range_exception);
        EXPECT_THROW(AVPositioned::findWithinRange(bad, 10.0, nullptr, kept), ks_range_exception);
        EXPECT_EQ(ids(kept), before);
    }
    {
        LogCapture log;
        AVPositioned::TypeFilter none{std::string("any")};
        AVPositioned::findWithinRange(spot, 10.0, &none, kept);
        EXPECT_TRUE(kept.empty());
        EXPECT_TRUE(log.saw("invalid positioned filter specified"));
    }
}

// Searches over a tree laid out while only parts of it were read (some leaves unread, some
// read with objects of other types not yet loaded) reach the unread parts as they come
// within range, and agree with a scan of the stored rows.
TEST_F(Octree, APartlyReadTreeLaidOutAnewAgreesWithAScan)
{
    std::mt19937 rng(67);
    std::uniform_real_distribution<double> lat(47.0, 47.6), lon(8.0, 8.8);
    insertScattered(*cache, 3000, rng, lon, lat,
                    [](int i) { return i % 5 == 0 ? AVPositioned::VOR : AVPositioned::FIX; });
    close();
    open();

    Sql sql(cacheFile().utf8Str());
    struct Row {
        PositionedID id;
        int type;
        KSVec3<double> cart;
    };
    std::vector<Row> rows;
    const auto readRows = [&] {
        rows.clear();
        for (const std::string& row : sql.rows("SELECT rowid, type, cart_x, cart_y, cart_z FROM positioned")) {
            long long id;
            int type;
            double x, y, z;
            std::sscanf(row.c_str(), "%lld|%d|%lf|%lf|%lf", &id, &type, &x, &y, &z);
            rows.push_back({id, type, KSVec3<double>(x, y, z)});
        }
    };
    AVPositioned::TypeFilter fixes(AVPositioned::FIX), vors(AVPositioned::VOR);
    const struct {
        AVPositioned::Filter* filter;
        int type; // -1: any
    } filters[] = {{nullptr, -1}, {&fixes, AVPositioned::FIX}, {&vors, AVPositioned::VOR}};
    std::vector<KSGeod> centres;
    for (int i = 0; i < 8; ++i)
        centres.push_back(KSGeod::fromDeg(lon(rng), lat(rng)));

    const auto check = [&](const char* phase) {
        readRows();
        for (const KSGeod& centre : centres) {
            const KSVec3<double> c = KSVec3<double>::fromGeod(centre);
            for (const auto& f : filters) {
                std::vector<std::pair<double, PositionedID>> ranked;
                for (const Row& r : rows)
                    if (f.type < 0 || r.type == f.type)
                        ranked.emplace_back((r.cart - c).length(), r.id);
                std::sort(ranked.begin(), ranked.end());
                expectSearchesFollow(ranked, centre, f.filter, {1u, 6u, 30u}, 100.0, {1.5, 8.0}, phase);
            }
        }
    };
    // A few fixes read near one spot; a fix written far away lays the copy out anew.
    ASSERT_EQ(AVPositioned::findClosestN(centres[0], 3, 100.0, &fixes).size(), 3u);
    cache->insertFix("AWAY", KSGeod::fromDeg(-70.0, -20.0));
    check("partly read");
    cache->insertFix("AWAY2", KSGeod::fromDeg(-71.0, -20.0));
    check("laid out again");
}

// A tree whose nodes were all made in memory as its objects were written, of which searches
// read a small part: once the searches read nothing new the copy is laid out again, holding
// the subtrees read together next to the many leaves not read yet, and the searches agree
// with a scan before and after.
TEST_F(Octree, ATreeWrittenInMemoryAndReadInPartIsLaidOutAgainAndAgreesWithAScan)
{
    std::mt19937 rng(68);
    std::uniform_real_distribution<double> lat(-6.0, 6.0), lon(20.0, 32.0);
    insertScattered(*cache, 16000, rng, lon, lat,
                    [](int i) { return i % 3 == 0 ? AVPositioned::VOR : AVPositioned::FIX; });

    const std::vector<std::pair<PositionedID, int>> rows = storedIdsAndTypes(cacheFile());
    AVPositioned::TypeFilter vors(AVPositioned::VOR);
    const struct {
        AVPositioned::Filter* filter;
        int type; // -1: any
    } filters[] = {{nullptr, -1}, {&vors, AVPositioned::VOR}};
    std::uniform_real_distribution<double> nearLat(-2.0, 2.0), nearLon(24.0, 28.0);
    std::vector<KSGeod> centres;
    for (int i = 0; i < 5; ++i)
        centres.push_back(KSGeod::fromDeg(nearLon(rng), nearLat(rng)));

    const auto check = [&](const char* phase) {
        for (const KSGeod& centre : centres) {
            const KSVec3<double> c = KSVec3<double>::fromGeod(centre);
            for (const auto& f : filters) {
                const auto wanted = [&f](PositionedID, int type) { return f.type < 0 || type == f.type; };
                expectSearchesFollow(rankedByDistance(*cache, rows, c, wanted), centre, f.filter, {1u, 9u, 40u}, 300.0,
                                     {12.0, 90.0}, phase);
            }
        }
    };
    check("read in part");
    const uint64_t layouts = aerovane::Octree::searchCopyLayouts();
    check("read again"); // reads nothing new: the copy is laid out again on the way
    EXPECT_GT(aerovane::Octree::searchCopyLayouts(), layouts);
    check("laid out again");
}

// Two objects at one distance on either side of a centre plane of the tree (mirrored across
// the equator, the root's z plane, or across the prime meridian, its y plane), searched from
// a point on the plane: they come in the children's order, the one on the high side first,
// and the nearest one alone is that one; read from the cache and again from memory.
TEST_F(Octree, ObjectsAtOneDistanceAcrossACentrePlaneComeInTheChildrensOrder)
{
    struct Case {
        KSGeod from, high, low, farther;
    };
    const Case cases[] = {
        {KSGeod::fromDeg(10.0, 0.0), KSGeod::fromDeg(10.02, 0.01), KSGeod::fromDeg(10.02, -0.01),
         KSGeod::fromDeg(10.1, 0.0)},
        {KSGeod::fromDeg(0.0, 40.0), KSGeod::fromDeg(0.01, 40.02), KSGeod::fromDeg(-0.01, 40.02),
         KSGeod::fromDeg(0.0, 40.1)},
    };
    std::vector<std::array<PositionedID, 3>> ids;
    {
        NavDataCache::Transaction t(cache.get());
        for (const Case& c : cases)
            ids.push_back({cache->insertFix("HIGH", c.high), cache->insertFix("LOW", c.low),
                           cache->insertFix("FAR", c.farther)});
        t.commit();
    }
    close();
    open();
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[k];
            const KSVec3<double> from = KSVec3<double>::fromGeod(c.from);
            ASSERT_EQ((KSVec3<double>::fromGeod(c.high) - from).length(),
                      (KSVec3<double>::fromGeod(c.low) - from).length());
            const AVPositionedList three = AVPositioned::findClosestN(c.from, 3, 100.0, nullptr);
            ASSERT_EQ(three.size(), 3u) << "case " << k;
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(three[i]->guid(), ids[k][i]) << "case " << k << " pass " << pass << " at " << i;
            const AVPositionedList one = AVPositioned::findClosestN(c.from, 1, 100.0, nullptr);
            ASSERT_EQ(one.size(), 1u);
            EXPECT_EQ(one[0]->guid(), ids[k][0]) << "case " << k << " pass " << pass;
        }
}

// Range searches against a scan of every object ranked by distance (the objects at one spot in
// row id order, the order their leaf holds them): a few finds, many spread about evenly round
// the point, and many crowded into a small cluster seen from afar; read from the cache and
// again from memory.
TEST_F(Octree, RangeFindsOfEveryCountAndSpreadComeInTheOrderOfAScan)
{
    std::mt19937 rng(70);
    std::uniform_real_distribution<double> lat(50.0, 51.0), lon(10.0, 11.5), near(-0.002, 0.002);
    const KSGeod spot = KSGeod::fromDeg(10.6, 50.4);
    {
        NavDataCache::Transaction t(cache.get());
        for (int i = 0; i < 4000; ++i)
            cache->insertFix("E" + std::to_string(i), KSGeod::fromDeg(lon(rng), lat(rng)));
        for (int i = 0; i < 400; ++i)
            cache->insertFix("C" + std::to_string(i), KSGeod::fromDeg(11.3 + near(rng), 50.9 + near(rng)));
        for (int i = 0; i < 6; ++i)
            cache->insertFix("S" + std::to_string(i), spot);
        t.commit();
    }
    close();
    open();

    const std::vector<std::pair<PositionedID, int>> rows = storedIdsAndTypes(cacheFile());
    struct Case {
        KSGeod centre;
        double rangeNm;
        std::size_t atLeast;
    };
    const Case cases[] = {
        {KSGeod::fromDeg(10.6, 50.41), 1.5, 6},       // a few, the spot's among them
        {KSGeod::fromDeg(10.62, 50.42), 12.0, 400},   // many, spread about evenly
        {KSGeod::fromDeg(10.55, 50.4), 30.0, 2000},   // most of them, the spot's at the heart
        {KSGeod::fromDeg(12.4, 51.3), 52.0, 400},     // the cluster from afar, and a few more
    };
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const Case& cs = cases[k];
            std::vector<std::pair<double, PositionedID>> ranked = rankedByDistance(
                *cache, rows, KSVec3<double>::fromGeod(cs.centre), [](PositionedID, int) { return true; });
            ranked.erase(std::find_if(ranked.begin(), ranked.end(),
                                      [&](const auto& r) { return r.first > cs.rangeNm * 1852.0; }),
                         ranked.end());
            ASSERT_GE(ranked.size(), cs.atLeast) << "case " << k;
            const AVPositionedList within = AVPositioned::findWithinRange(cs.centre, cs.rangeNm, nullptr);
            ASSERT_EQ(within.size(), ranked.size()) << "case " << k << " pass " << pass;
            for (std::size_t i = 0; i < within.size(); ++i)
                ASSERT_EQ(within[i]->guid(), ranked[i].second) << "case " << k << " pass " << pass << " at " << i;
        }
}

// Range searches centred near the centre planes of a deep branch, where a range's ball lies
// wholly on one side of a plane or just reaches across it: objects scattered round the corner
// where the three centre planes of a branch 55 km across meet (so every kind of crossing, one
// plane to three, occurs), and for each centre off the planes an object just across its
// nearest plane; searched from points on the planes and off them, with ranges that end
// exactly at an object, just short of the plane and just past the object across it; cold,
// then warm, each as a scan ranks them.
TEST_F(Octree, RangesReachingAcrossDeepCentrePlanesFindWhatAScanFinds)
{
    // The centre of the depth-8 branch that holds the point (the root spans 14,000 km).
    constexpr double kRootHalf = 7000000.0, kSide = 2.0 * kRootHalf / 256.0;
    const KSVec3<double> base = KSVec3<double>::fromGeod(KSGeod::fromDeg(10.3, 50.2));
    KSVec3<double> corner;
    for (int axis = 0; axis < 3; ++axis)
        corner[axis] = -kRootHalf + (std::floor((base[axis] + kRootHalf) / kSide) + 0.5) * kSide;

    std::mt19937 rng(71);
    std::uniform_real_distribution<double> around(-4000.0, 4000.0), inner(-3000.0, 3000.0);
    // Centres on the planes, then centres 150 m to 2.5 km off one plane (and farther off the
    // others), each with the object that lies 5 m across that plane.
    struct Centre {
        KSVec3<double> at;
        double plane; // how far off its nearest plane
    };
    std::vector<Centre> centres = {{corner, 0.0}};
    std::vector<KSVec3<double>> across;
    for (int i = 0; i < 12; ++i) {
        KSVec3<double> c = corner + KSVec3<double>(inner(rng), inner(rng), inner(rng));
        c[i % 3] = corner[i % 3];
        centres.push_back({c, 0.0});
    }
    for (int i = 0; i < 36; ++i) {
        const int axis = i % 3;
        const double off = (150.0 + 65.0 * i) * (i % 2 ? -1.0 : 1.0);
        KSVec3<double> c = corner;
        for (int other = 0; other < 3; ++other)
            if (other != axis)
                c[other] += (std::fabs(off) + 500.0 + std::fabs(inner(rng))) * (rng() % 2 ? -1.0 : 1.0);
        c[axis] += off;
        centres.push_back({c, std::fabs(off)});
        KSVec3<double> beyond = c;
        beyond[axis] = corner[axis] - (off > 0 ? 5.0 : -5.0);
        across.push_back(beyond);
    }
    {
        NavDataCache::Transaction t(cache.get());
        for (int i = 0; i < 3000; ++i) {
            const KSVec3<double> at = corner + KSVec3<double>(around(rng), around(rng), around(rng));
            cache->insertFix("P" + std::to_string(i), KSGeodesy::cartToGeod(at));
        }
        for (std::size_t i = 0; i < across.size(); ++i)
            cache->insertFix("A" + std::to_string(i), KSGeodesy::cartToGeod(across[i]));
        t.commit();
    }
    close();
    open();
    const std::vector<std::pair<PositionedID, int>> rows = storedIdsAndTypes(cacheFile());

    for (const char* phase : {"cold", "warm"})
        for (std::size_t k = 0; k < centres.size(); ++k) {
            const KSGeod centre = KSGeodesy::cartToGeod(centres[k].at);
            const KSVec3<double> c = KSVec3<double>::fromGeod(centre);
            const std::vector<std::pair<double, PositionedID>> ranked =
                rankedByDistance(*cache, rows, c, [](PositionedID, int) { return true; });
            std::vector<double> rangesM;
            for (std::size_t edge : {0u, 2u, 10u, 60u})
                rangesM.push_back(ranked[edge].first);
            if (centres[k].plane > 0.0) {
                rangesM.push_back(centres[k].plane - 1.0);
                rangesM.push_back(centres[k].plane + 10.0);
            }
            for (double rangeM : rangesM) {
                const double rangeNm = rangeM / 1852.0;
                const std::vector<PositionedID> expected = rankedWithin(ranked, rangeNm);
                std::vector<PositionedID> found = foundWithinRange(centre, rangeNm, nullptr);
                ASSERT_EQ(found, expected) << phase << " centre " << k << " range " << rangeM << " m";
            }
        }
}

// Searches whose ball lies against a centre plane of the point's own branch at every depth,
// where a walk that starts below the root (found from the point's coordinates) must start no
// deeper than the first plane the ball reaches: for each depth, points on a plane of that
// branch, a hair off it (within and just beyond the rounding the walks allow the leaf cells
// they read the point's side of each centre from) and some hundred metres off it (midway
// between its other planes, so that no plane above is near), with objects on both sides of
// the plane, one just across;
// ranges that end just short of the plane, on it, just past it and at the nearest objects,
// and the nearest N within each; cold, then warm, each as a scan ranks them.
TEST_F(Octree, BallsAgainstTheCentrePlanesOfEveryDepthFindWhatAScanFinds)
{
    constexpr double kRootHalf = 7000000.0;
    const KSVec3<double> base = KSVec3<double>::fromGeod(KSGeod::fromDeg(10.3, 50.2));
    std::mt19937 rng(72);
    std::uniform_real_distribution<double> spread(-1.0, 1.0);
    struct Centre {
        KSVec3<double> at;
        int axis;
        double plane;
    };
    std::vector<Centre> centres;
    std::vector<KSVec3<double>> objects;
    KSVec3<double> c(0.0, 0.0, 0.0);
    double half = kRootHalf;
    for (int depth = 1; depth <= 10; ++depth) {
        // The branch of this depth that holds the base point.
        half *= 0.5;
        for (int axis = 0; axis < 3; ++axis)
            c[axis] += base[axis] < c[axis] ? -half : half;
        const int axis = depth % 3;
        for (const double off : {0.0, 1e-6, 1e-3, 2e-3, 0.4, 350.0}) {
            KSVec3<double> at = c;
            for (int other = 0; other < 3; ++other)
                if (other != axis)
                    at[other] += (rng() % 2 ? 0.5 : -0.5) * half;
            at[axis] += rng() % 2 ? off : -off;
            centres.push_back({at, axis, c[axis]});
            // Objects round the point on both sides of the plane, and one just across it.
            for (int i = 0; i < 12; ++i) {
                KSVec3<double> o = at;
                for (int k = 0; k < 3; ++k)
                    o[k] += spread(rng) * std::min(0.2 * half, 1500.0);
                objects.push_back(o);
            }
            KSVec3<double> across = at;
            across[axis] = c[axis] + (at[axis] < c[axis] ? 0.5 : -0.5);
            objects.push_back(across);
        }
    }
    {
        NavDataCache::Transaction t(cache.get());
        for (std::size_t i = 0; i < objects.size(); ++i)
            cache->insertFix("B" + std::to_string(i), KSGeodesy::cartToGeod(objects[i]));
        t.commit();
    }
    close();
    open();
    const std::vector<std::pair<PositionedID, int>> rows = storedIdsAndTypes(cacheFile());

    for (const char* phase : {"cold", "warm"})
        for (std::size_t k = 0; k < centres.size(); ++k) {
            const KSGeod centre = KSGeodesy::cartToGeod(centres[k].at);
            const KSVec3<double> at = KSVec3<double>::fromGeod(centre);
            const double toPlane = std::fabs(at[centres[k].axis] - centres[k].plane);
            const std::vector<std::pair<double, PositionedID>> ranked =
                rankedByDistance(*cache, rows, at, [](PositionedID, int) { return true; });
            std::vector<double> rangesM = {ranked[0].first, ranked[2].first, ranked[12].first};
            for (const double f : {1.0 - 1e-9, 1.0, 1.0 + 1e-9, 1.0 + 1e-6})
                rangesM.push_back(toPlane * f);
            rangesM.push_back(toPlane + 1.0);
            for (double rangeM : rangesM) {
                const double rangeNm = rangeM / 1852.0;
                const std::vector<PositionedID> expected = rankedWithin(ranked, rangeNm);
                std::vector<PositionedID> found = foundWithinRange(centre, rangeNm, nullptr);
                ASSERT_EQ(found, expected) << phase << " centre " << k << " range " << rangeM << " m";
                for (const unsigned n : {1u, 4u}) {
                    const std::vector<PositionedID> nearest(expected.begin(),
                                                            expected.begin() + std::min<std::size_t>(n, expected.size()));
                    found.clear();
                    for (const AVPositionedRef& p : AVPositioned::findClosestN(centre, n, rangeNm, nullptr))
                        found.push_back(p->guid());
                    ASSERT_EQ(found, nearest) << phase << " centre " << k << " nearest " << n << " within " << rangeM;
                }
            }
        }
}

// Leaves of every size a visit sifts in one go and in several, members of odd and even
// counts: at spots 2 degrees apart, 4 to 200 objects inside the 6.8 km cube of one leaf,
// four fixes stacked on its centre and the others about it (a VOR among every three
// fixes), and a few ones in the leaves beside it. Searched from the spot and from a point 2 km off it, with ranges that end on
// the nearest, the middle and the farthest object of the leaf, a hair short of each, and
// past the leaf; the nearest N up to every one; with and without a type filter; cold, when
// no object is read yet, then warm, each as a scan ranks them.
TEST_F(Octree, LeavesOfEverySizeGiveWhatAScanFinds)
{
    constexpr double kRootHalf = 7000000.0, kLeafSide = 2.0 * kRootHalf / 2048.0;
    // Objects in the leaf, the four stacked on its centre among them.
    const int sizes[] = {4, 5, 6, 24, 25, 63, 64, 65, 66, 128, 129, 200};
    std::mt19937 rng(96);
    std::uniform_real_distribution<double> inLeaf(-0.45 * kLeafSide, 0.45 * kLeafSide);
    std::uniform_real_distribution<double> beside(1.0 * kLeafSide, 3.0 * kLeafSide);
    std::vector<KSVec3<double>> spots;
    {
        NavDataCache::Transaction t(cache.get());
        int n = 0;
        for (std::size_t k = 0; k < std::size(sizes); ++k) {
            const KSVec3<double> base = KSVec3<double>::fromGeod(KSGeod::fromDeg(-20.0 + 2.0 * double(k), 40.0));
            // The centre of the leaf cube that holds the base point.
            KSVec3<double> centre;
            for (int axis = 0; axis < 3; ++axis)
                centre[axis] = -kRootHalf + (std::floor((base[axis] + kRootHalf) / kLeafSide) + 0.5) * kLeafSide;
            spots.push_back(centre);
            const auto add = [&](const KSVec3<double>& at, bool fix) {
                const KSGeod pos = KSGeodesy::cartToGeod(at);
                if (!fix && n % 3 == 1)
                    cache->insertNavaid(AVPositioned::VOR, "V" + std::to_string(n), "VOR", pos, 11000, 50, 0.0, 0, 0);
                else
                    cache->insertFix("F" + std::to_string(n), pos);
                ++n;
            };
            for (int i = 4; i < sizes[k]; ++i)
                add(centre + KSVec3<double>(inLeaf(rng), inLeaf(rng), inLeaf(rng)), false);
            for (int i = 0; i < 6; ++i)
                add(centre + KSVec3<double>(i % 2 ? beside(rng) : -beside(rng), inLeaf(rng), inLeaf(rng)), false);
            // Fixes all: ties come in the order of the leaf, by type and then as written.
            for (int i = 0; i < 4; ++i)
                add(centre, true);
        }
        t.commit();
    }
    close();
    open();
    const std::vector<std::pair<PositionedID, int>> rows = storedIdsAndTypes(cacheFile());
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    const std::vector<NamedFilter> filters = everyObjectAndFixes(fixes);
    for (const char* phase : {"cold", "warm"})
        for (std::size_t k = 0; k < spots.size(); ++k)
            for (const KSVec3<double>& from : {spots[k], spots[k] + KSVec3<double>(1200.0, -1500.0, 600.0)})
                for (const auto& f : filters) {
                    const KSGeod centre = KSGeodesy::cartToGeod(from);
                    const KSVec3<double> c = KSVec3<double>::fromGeod(centre);
                    std::vector<std::pair<double, PositionedID>> ranked = rankedByDistance(*cache, rows, c, f.wanted);
                    // The spot's own objects and those about it; the other spots are 200 km off.
                    ranked.erase(std::find_if(ranked.begin(), ranked.end(),
                                              [&](const auto& r) { return r.first > 8.0 * kLeafSide; }),
                                 ranked.end());
                    ASSERT_FALSE(ranked.empty());
                    const std::string where = std::string(phase) + ", " + f.name + ", leaf of " +
                                              std::to_string(sizes[k]) + (from == spots[k] ? ", on the spot" : ", off it");
                    std::vector<double> rangesM;
                    for (const std::size_t at : {std::size_t(0), ranked.size() / 2, ranked.size() - 1}) {
                        rangesM.push_back(ranked[at].first);
                        rangesM.push_back(ranked[at].first * (1.0 - 1e-9));
                    }
                    rangesM.push_back(8.0 * kLeafSide);
                    for (const double rangeM : rangesM) {
                        const double rangeNm = rangeM / 1852.0;
                        ASSERT_EQ(foundWithinRange(centre, rangeNm, f.filter), rankedWithin(ranked, rangeNm))
                            << where << ", range " << rangeM << " m";
                    }
                    for (const unsigned n : {1u, 2u, 5u, 64u, static_cast<unsigned>(ranked.size())}) {
                        std::vector<PositionedID> expected;
                        for (std::size_t i = 0; i < std::min<std::size_t>(n, ranked.size()); ++i)
                            expected.push_back(ranked[i].second);
                        std::vector<PositionedID> found;
                        for (const AVPositionedRef& p : AVPositioned::findClosestN(centre, n, 8.0 * kLeafSide / 1852.0, f.filter))
                            found.push_back(p->guid());
                        ASSERT_EQ(found, expected) << where << ", nearest " << n;
                    }
                }
}

// A range sifts the members of a leaf by a copy of their positions in single precision, from
// the leaf's centre, passing those up to a metre or so beyond the bound to be measured in full:
// ranges ending on an object, a millimetre, a third of a metre, a metre and a metre and a half
// short of it and half a metre past it, from points within the objects' leaves and groups, off
// them and 2,500 km away (measured in full), before and after an object of the group is moved
// in memory to the far north, thousands of kilometres off its leaf (its copy too far out to be
// kept short), find what a scan of every object finds.
TEST_F(Octree, RangesEndingWithinAMetreOfAnObjectFindWhatAScanFinds)
{
    const KSVec3<double> base = KSVec3<double>::fromGeod(KSGeod::fromDeg(10.3, 45.2));
    std::mt19937 rng(98);
    std::uniform_real_distribution<double> near(-30000.0, 30000.0), apart(-300000.0, 300000.0);
    const std::vector<PositionedID> group = insertFixesAbout(*cache, "G", 20, base, near, rng);
    insertFixesAbout(*cache, "S", 12, base, apart, rng);
    close();
    open();
    const KSGeod far = KSGeod::fromDeg(10.3, 22.5); // about 2,500 km south
    const std::vector<std::pair<const char*, KSGeod>> froms = {
        {"in the group", KSGeodesy::cartToGeod(base)},
        {"off it", KSGeodesy::cartToGeod(base + KSVec3<double>(41000.0, -26000.0, 9000.0))},
        {"2,500 km off", far}};
    AVPositionedRef moved;
    const struct {
        const char* change;
        std::function<void()> make;
    } steps[] = {
        {"as written", [] {}},
        {"one moved to the far north", [&] {
             moved = cache->loadById(group[3]);
             moved->modifyPosition(KSGeod::fromDeg(10.3, 80.0));
         }},
    };
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    const std::vector<NamedFilter> filters = everyObjectAndFixes(fixes);
    const std::vector<std::pair<PositionedID, int>> rows = storedIdsAndTypes(cacheFile());
    for (const auto& step : steps) {
        step.make();
        for (const char* pass : {"first", "again"})
            for (const auto& [fromName, centre] : froms)
                for (const auto& f : filters) {
                    const std::vector<std::pair<double, PositionedID>> ranked =
                        rankedByDistance(*cache, rows, KSVec3<double>::fromGeod(centre), f.wanted);
                    for (std::size_t at = 0; at < ranked.size(); ++at)
                        for (const double shortOf : {0.0, 1e-3, 0.3, 1.0, 1.5, -0.5}) {
                            const double rangeM = ranked[at].first - shortOf;
                            const double rangeNm = rangeM / 1852.0;
                            ASSERT_EQ(foundWithinRange(centre, rangeNm, f.filter), rankedWithin(ranked, rangeNm))
                                << step.change << ", " << pass << ", from " << fromName << ", " << f.name
                                << ", range " << rangeM << " m";
                        }
                }
    }
}

// Ranges whose ball ends on a face of a leaf's cube or of a larger cube, a hair inside it and
// a hair past it, or on an object a few millimetres across a face, from a point on a face,
// points a millimetre and a metre beside it and one inside a cube, with and without a type
// filter; objects are written into leaves read already and removed again between the
// searches. After each change, the searches (the first laying the copy out
// anew, the next on the copy as it is) find what a scan of the stored objects finds.
TEST_F(Octree, RangesEndingOnCubeFacesBetweenChangesFindWhatAScanFinds)
{
    constexpr double kRootHalf = 7000000.0, kLeafSide = 2.0 * kRootHalf / 2048.0;
    // The low corner of the cube four leaves wide that holds the base point.
    const KSVec3<double> corner = lowCornerOfCube(KSVec3<double>::fromGeod(KSGeod::fromDeg(8.4, 46.1)), 4.0 * kLeafSide);
    std::mt19937 rng(97);
    std::uniform_real_distribution<double> about(-2.0 * kLeafSide, 2.0 * kLeafSide);
    insertFixesAbout(*cache, "E", 150, corner, about, rng);
    close();
    open();
    const KSVec3<double> onFace = corner + KSVec3<double>(0.0, 0.3 * kLeafSide, -0.2 * kLeafSide);
    const std::vector<KSVec3<double>> froms = {onFace, onFace + KSVec3<double>(1e-3, 0.0, 0.0),
                                               onFace + KSVec3<double>(-1.0, 0.0, 0.0),
                                               corner + KSVec3<double>(0.5, 0.4, 0.55) * kLeafSide};
    const auto waypointAt = [&](const char* ident, const KSVec3<double>& offset) {
        ASSERT_TRUE(AVPositioned::createUserWaypoint(ident, KSGeodesy::cartToGeod(onFace + offset)));
    };
    const struct {
        const char* change;
        std::function<void()> make;
    } steps[] = {
        {"as written", [] {}},
        {"a waypoint beside the face", [&] { waypointAt("FACEA", {-10.0, 5.0, 0.0}); }},
        {"one just across the face", [&] { waypointAt("FACEB", {4e-3, 0.0, 0.0}); }},
        {"one on the face", [&] { waypointAt("FACEC", {0.0, 20.0, -7.0}); }},
        {"the first removed", [] { ASSERT_TRUE(AVPositioned::deleteUserWaypoint("FACEA")); }},
        {"the others removed",
         [] {
             ASSERT_TRUE(AVPositioned::deleteUserWaypoint("FACEB"));
             ASSERT_TRUE(AVPositioned::deleteUserWaypoint("FACEC"));
         }},
    };
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    const std::vector<NamedFilter> filters = everyObjectAndFixes(fixes);
    for (const auto& step : steps) {
        step.make();
        const std::vector<std::pair<PositionedID, int>> rows = storedIdsAndTypes(cacheFile());
        for (const char* pass : {"first", "again"})
            for (std::size_t k = 0; k < froms.size(); ++k)
                for (const auto& f : filters) {
                    const KSGeod centre = KSGeodesy::cartToGeod(froms[k]);
                    const KSVec3<double> c = KSVec3<double>::fromGeod(centre);
                    const std::vector<std::pair<double, PositionedID>> ranked =
                        rankedByDistance(*cache, rows, c, f.wanted);
                    std::vector<double> rangesM = {ranked[0].first, ranked[1].first, ranked[2].first,
                                                   ranked[5].first, 1.5 * kLeafSide};
                    // The nearest face on each axis of the point's leaf cube and of the cube of
                    // four leaves.
                    for (const double side : {kLeafSide, 4.0 * kLeafSide})
                        for (int axis = 0; axis < 3; ++axis) {
                            const double low = lowCornerOfCube(c, side)[axis];
                            const double toFace = std::min(c[axis] - low, low + side - c[axis]);
                            for (const double m : {toFace, toFace * (1.0 - 1e-9), toFace * (1.0 + 1e-9),
                                                   toFace - 1e-3, toFace + 1e-3, (toFace - 1e-3) / (1.0 + 1e-9)})
                                if (m > 0.0)
                                    rangesM.push_back(m);
                        }
                    for (const double rangeM : rangesM) {
                        const double rangeNm = rangeM / 1852.0;
                        ASSERT_EQ(foundWithinRange(centre, rangeNm, f.filter), rankedWithin(ranked, rangeNm))
                            << step.change << ", " << pass << ", from " << k << ", " << f.name << ", range " << rangeM
                            << " m";
                    }
                }
    }
}

// A leaf's members mostly fill a part of its cube, and a search passes over a leaf (or a group
// of leaves held together) whose members' box lies beyond its reach. From points beyond each
// face of two clusters' boxes (a few fixes in one leaf, a group of twenty across several),
// ranges and nearest-N cut-offs ending on the member that makes the face, a hair short of it
// and a hair past it, and the nearest few, find what a scan finds: cold, warm, after a face's
// member moved out of the box in memory, laid out anew with the clusters held together, and
// after it moved out again.
TEST_F(Octree, SearchesEndingOnTheFacesOfAClustersBoxFindWhatAScanFinds)
{
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> few(-1200.0, 1200.0), group(-15000.0, 15000.0);
    const std::vector<PositionedID> clusters[] = {
        insertFixesAbout(*cache, "K", 8, KSVec3<double>::fromGeod(KSGeod::fromDeg(-3.7, 40.4)), few, rng),
        insertFixesAbout(*cache, "G", 20, KSVec3<double>::fromGeod(KSGeod::fromDeg(14.5, 35.9)), group, rng)};
    AVPositionedRef moved;
    const struct {
        const char* change;
        std::function<void()> make;
    } steps[] = {
        {"cold", [&] {
             close();
             open();
         }},
        {"warm", [] {}},
        {"a face's member moved out", [&] {
             moved = cache->loadById(clusters[0][0]);
             moved->modifyPosition(KSGeodesy::cartToGeod(moved->cart() + KSVec3<double>(-1500.0, 400.0, 900.0)));
         }},
        // A change elsewhere: the next search lays the copy out anew, each cluster read by now
        // and held together.
        {"laid out anew", [&] { cache->insertFix("FAR", KSGeod::fromDeg(-70.0, -20.0)); }},
        {"moved out again", [&] {
             moved->modifyPosition(KSGeodesy::cartToGeod(moved->cart() + KSVec3<double>(-800.0, -300.0, 500.0)));
         }},
    };
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    const std::vector<NamedFilter> filters = everyObjectAndFixes(fixes);
    for (const auto& step : steps) {
        step.make();
        const std::vector<std::pair<PositionedID, int>> rows = storedIdsAndTypes(cacheFile());
        std::vector<KSGeod> froms;
        for (const auto& cluster : clusters)
            for (int axis = 0; axis < 3; ++axis)
                for (const double side : {-1.0, 1.0}) {
                    // The member that makes the face on this side, and points beyond it.
                    KSVec3<double> face = cache->loadById(cluster[0])->cart();
                    for (PositionedID id : cluster) {
                        const KSVec3<double> c = cache->loadById(id)->cart();
                        if (c[axis] * side > face[axis] * side)
                            face = c;
                    }
                    for (const double beyond : {300.0, 2500.0}) {
                        KSVec3<double> from = face;
                        from[axis] += side * beyond;
                        from[(axis + 1) % 3] += 0.1 * beyond;
                        froms.push_back(KSGeodesy::cartToGeod(from));
                    }
                }
        for (const KSGeod& centre : froms)
            for (const auto& f : filters) {
                const std::vector<std::pair<double, PositionedID>> ranked =
                    rankedByDistance(*cache, rows, KSVec3<double>::fromGeod(centre), f.wanted);
                for (std::size_t at = 0; at < 3; ++at)
                    for (const double off : {0.0, -1e-3, 1e-3, -1e-7}) {
                        const double rangeNm = (ranked[at].first + off) / 1852.0;
                        const std::string what = std::string(step.change) + ", " + f.name + ", to the " +
                                                 std::to_string(at) + "th " + std::to_string(off) + " m";
                        ASSERT_EQ(foundWithinRange(centre, rangeNm, f.filter), rankedWithin(ranked, rangeNm)) << what;
                        std::vector<PositionedID> nearest;
                        for (const AVPositionedRef& p : AVPositioned::findClosestN(centre, 40, rangeNm, f.filter))
                            nearest.push_back(p->guid());
                        ASSERT_EQ(nearest, rankedWithin(ranked, rangeNm)) << what << ", nearest";
                        const AVPositionedList one = AVPositioned::findClosestN(centre, 1, rangeNm, f.filter);
                        ASSERT_EQ(one.size(), std::min<std::size_t>(nearest.size(), 1)) << what << ", nearest one";
                        if (!one.empty())
                            ASSERT_EQ(one[0]->guid(), nearest[0]) << what << ", nearest one";
                    }
                for (unsigned n : {1u, 2u, 5u}) {
                    const AVPositionedList found = AVPositioned::findClosestN(centre, n, 100.0, f.filter);
                    ASSERT_EQ(found.size(), n) << step.change;
                    for (unsigned i = 0; i < n; ++i)
                        EXPECT_EQ(found[i]->guid(), ranked[i].second) << step.change << ", " << f.name << ", n " << n;
                }
            }
    }
    moved->clearPosition();
}

// A range's walk picks a branch's children by the box of its ball, which reaches cubes the
// ball does not (across the corners and edges of a cube, from a point off them on a diagonal):
// it measures a branch not read yet before it reads it, and a leaf before it visits any member,
// so it finds what the walk by the distances finds, in its order, and reads what it reads.
// Members moved in memory out of their leaves' cubes are found only where that walk reaches
// their leaves. Fixes about a cube's corner, some on the faces of leaf cubes; searched from
// points off the corners of the leaf cubes about it, with ranges ending short of the corner,
// the edges and the faces, on them and past them: cold (each walk from a cache opened anew, what
// was read compared after every search), warm, with members moved (among them one from the cube
// across the corner from each point to beside it), laid out anew with the parts read held
// together, and moved again.
TEST_F(Octree, RangesPickingChildrenByTheBallsBoxFindAndReadWhatTheWalkByDistancesDoes)
{
    struct ByBoxAgain {
        ~ByBoxAgain() { aerovane::Octree::setRangesPickChildrenByBox(true); }
    } byBoxAgain;
    constexpr double kLeafSide = 14000000.0 / 2048.0;
    const KSVec3<double> corner = lowCornerOfCube(KSVec3<double>::fromGeod(KSGeod::fromDeg(11.6, 48.1)), 4.0 * kLeafSide);
    std::mt19937 rng(2027);
    std::uniform_real_distribution<double> about(-2.0 * kLeafSide, 2.0 * kLeafSide);
    std::vector<PositionedID> ids = insertFixesAbout(*cache, "B", 160, corner, about, rng);
    const std::vector<KSVec3<double>> onFaces = {{0.0, 0.0, 0.0}, {kLeafSide, 0.3 * kLeafSide, -0.6 * kLeafSide},
                                                 {-0.2 * kLeafSide, -kLeafSide, 0.45 * kLeafSide},
                                                 {0.7 * kLeafSide, kLeafSide, kLeafSide}};
    for (std::size_t k = 0; k < onFaces.size(); ++k)
        ids.push_back(cache->insertFix("FACE" + std::to_string(k), KSGeodesy::cartToGeod(corner + onFaces[k])));

    struct Query {
        KSGeod centre;
        double rangeNm;
    };
    std::vector<Query> queries;
    // For each point off a corner, a fix in the middle of the leaf cube across the corner from
    // it, moved later beside the point: within the ranges that reach short of the corner.
    std::vector<std::pair<PositionedID, KSVec3<double>>> across;
    for (const KSVec3<double>& at : {corner, corner + KSVec3<double>(kLeafSide, -kLeafSide, 0.0),
                                     corner + KSVec3<double>(-kLeafSide, kLeafSide, kLeafSide)})
        for (int signs = 0; signs < 8; ++signs)
            for (const double off : {0.3 * kLeafSide, 0.05 * kLeafSide}) {
                const KSVec3<double> diagonal((signs & 1) ? -off : off, (signs & 2) ? -off : off,
                                              (signs & 4) ? -off : off);
                if (off > 0.1 * kLeafSide) {
                    const KSVec3<double> middle = at - diagonal * (0.5 * kLeafSide / off);
                    const std::string ident = "X" + std::to_string(across.size());
                    across.emplace_back(cache->insertFix(ident, KSGeodesy::cartToGeod(middle)), at + diagonal * 1.01);
                    ids.push_back(across.back().first);
                }
                const KSGeod centre = KSGeodesy::cartToGeod(at + diagonal);
                // Measured from the point as converted, to the corner, an edge and a face.
                const KSVec3<double> d = KSVec3<double>::fromGeod(centre) - at;
                const double toFace = std::min({std::fabs(d.x()), std::fabs(d.y()), std::fabs(d.z())});
                const double toCorner = d.length();
                // Farthest first: the searches that reach a leaf read its members anew after a
                // change, before those from the point that reach short of it.
                for (const double rangeM : {3.0 * toCorner, 1.5 * toCorner, toCorner + 1e-3, toCorner, toCorner - 1e-3,
                                            toCorner * (1.0 - 1e-9), 0.8 * toCorner, 1.2 * toFace, toFace + 1e-3,
                                            toFace, 0.5 * toFace})
                    queries.push_back({centre, rangeM / 1852.0});
            }
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    const std::vector<NamedFilter> filters = everyObjectAndFixes(fixes);
    const auto search = [&](const Query& q, const NamedFilter& f, bool byBox) {
        aerovane::Octree::setRangesPickChildrenByBox(byBox);
        return foundWithinRange(q.centre, q.rangeNm, f.filter);
    };
    // How much of the way to each object's leaf is read (the branches down to it, its
    // contents), and the copy's layouts since `layouts`.
    std::vector<KSVec3<double>> filedAt;
    for (PositionedID id : ids)
        filedAt.push_back(cache->loadById(id)->cart());
    uint64_t layouts = 0;
    const auto leavesRead = [&] {
        std::vector<uint64_t> read;
        for (const KSVec3<double>& at : filedAt) {
            const aerovane::Octree::Leaf* leaf = aerovane::Octree::rootBranch()->loadedLeafFor(at);
            read.push_back(leaf ? (leaf->contentsLoaded() ? 2 : 1) : 0);
        }
        read.push_back(aerovane::Octree::searchCopyLayouts() - layouts);
        return read;
    };

    // Cold: each walk from a cache opened anew, over the same searches in the same order, what
    // was read compared after each; nearest first, so that the searches from a point that
    // reach short of a leaf come before those that read it.
    std::vector<std::vector<PositionedID>> coldFinds[2];
    std::vector<std::vector<uint64_t>> coldReads[2];
    for (const bool byBox : {true, false}) {
        close();
        open();
        layouts = aerovane::Octree::searchCopyLayouts();
        for (auto q = queries.rbegin(); q != queries.rend(); ++q)
            for (const auto& f : filters) {
                coldFinds[byBox].push_back(search(*q, f, byBox));
                coldReads[byBox].push_back(leavesRead());
            }
    }
    ASSERT_EQ(coldFinds[1].size(), coldFinds[0].size());
    for (std::size_t k = 0; k < coldFinds[1].size(); ++k) {
        ASSERT_EQ(coldFinds[1][k], coldFinds[0][k]) << "cold, search " << k;
        ASSERT_EQ(coldReads[1][k], coldReads[0][k]) << "cold, search " << k;
    }

    std::vector<AVPositionedRef> moved;
    const auto moveSome = [&](double scale) {
        for (const auto& [id, to] : across) {
            moved.push_back(cache->loadById(id));
            moved.back()->modifyPosition(KSGeodesy::cartToGeod(to + KSVec3<double>(scale, -scale, 0.0)));
        }
        std::uniform_real_distribution<double> by(-1.6 * kLeafSide, 1.6 * kLeafSide);
        for (std::size_t k = 0; k < ids.size(); k += 6) {
            AVPositionedRef object = cache->loadById(ids[k]);
            object->modifyPosition(
                KSGeodesy::cartToGeod(object->cart() + KSVec3<double>(by(rng), by(rng), by(rng)) * scale));
            moved.push_back(object);
        }
    };
    const struct {
        const char* change;
        std::function<void()> make;
    } steps[] = {
        {"warm", [] {}},
        {"members moved out of their cubes", [&] { moveSome(1.0); }},
        // A change elsewhere: the next search lays the copy out anew, the parts read held together.
        {"laid out anew", [&] { ASSERT_TRUE(AVPositioned::createUserWaypoint("ELSEW", KSGeod::fromDeg(-70.0, -20.0))); }},
        {"moved again", [&] { moveSome(0.7); }},
    };
    // Moved members within a range whose leaves the walk did not reach: what the box's extra
    // children would have found.
    std::size_t leftOut = 0;
    for (const auto& step : steps) {
        step.make();
        // Again: a leaf the first pass read anew since the change measures its members where
        // they are now.
        for (const char* pass : {"first", "again"})
            for (const Query& q : queries)
                for (const auto& f : filters) {
                    const std::vector<PositionedID> byBox = search(q, f, true);
                    ASSERT_EQ(byBox, search(q, f, false))
                        << step.change << ", " << pass << ", " << f.name << ", range " << q.rangeNm;
                    const KSVec3<double> from = KSVec3<double>::fromGeod(q.centre);
                    for (const AVPositionedRef& object : moved)
                        leftOut += (object->cart() - from).length() <= q.rangeNm * 1852.0 &&
                                   std::find(byBox.begin(), byBox.end(), object->guid()) == byBox.end();
                }
    }
    EXPECT_NE(leftOut, 0u);
    for (const AVPositionedRef& object : moved)
        object->clearPosition();
    EXPECT_TRUE(AVPositioned::deleteUserWaypoint("ELSEW"));
}

// An object moved in memory beyond the range of single precision (1e39 m up) leaves the box
// of its leaf reaching to the end of space on that side: the searches from the leaf find the
// others as before, and a range that takes in everything finds it too, farthest.
TEST_F(Octree, AnObjectMovedBeyondSinglePrecisionIsStillFoundByItsLeaf)
{
    const KSGeod here = KSGeod::fromDeg(2.0, 48.0);
    const std::vector<PositionedID> ids = {cache->insertFix("A", KSGeod::fromDeg(2.001, 48.0)),
                                           cache->insertFix("B", KSGeod::fromDeg(2.002, 48.0)),
                                           cache->insertFix("C", KSGeod::fromDeg(2.003, 48.0))};
    ASSERT_EQ(AVPositioned::findWithinRange(here, 5.0, nullptr).size(), 3u); // read, in step
    AVPositionedRef moved = cache->loadById(ids[0]);
    moved->modifyPosition(KSGeod::fromDegM(2.001, 48.0, 1e39));
    const auto guids = [](const AVPositionedList& found) {
        std::vector<PositionedID> out;
        for (const AVPositionedRef& p : found)
            out.push_back(p->guid());
        return out;
    };
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(guids(AVPositioned::findWithinRange(here, 5.0, nullptr)), (std::vector<PositionedID>{ids[1], ids[2]}));
        EXPECT_EQ(guids(AVPositioned::findClosestN(here, 1, 5.0, nullptr)), (std::vector<PositionedID>{ids[1]}));
        EXPECT_EQ(guids(AVPositioned::findClosestN(here, 3, 5.0, nullptr)), (std::vector<PositionedID>{ids[1], ids[2]}));
        EXPECT_EQ(guids(AVPositioned::findWithinRange(here, 1e37, nullptr)),
                  (std::vector<PositionedID>{ids[1], ids[2], ids[0]}));
    }
    moved->clearPosition();
}

// The nearest-N searches that go down the point's own path first find what the walk from the
// top finds, in its order, ties included: objects mirrored across the equator and the prime
// meridian (the root's centre planes) and stacked on one spot, searched from points on the
// planes and off them, with and without a type filter; read from the cache and from memory.
TEST_F(Octree, NearestSearchesGoingDownFirstFindWhatTheWalkFromTheTopFinds)
{
    namespace tree = aerovane::Octree;
    struct Restore {
        ~Restore() { tree::setNearestGoesDownFirst(true); }
    } restore;
    std::mt19937 rng(63);
    std::uniform_real_distribution<double> off(0.0, 0.4);
    {
        NavDataCache::Transaction t(cache.get());
        for (int i = 0; i < 600; ++i) {
            const double lon = off(rng), lat = off(rng);
            for (const double sx : {1.0, -1.0})
                for (const double sy : {1.0, -1.0})
                    cache->insertFix("M" + std::to_string(i), KSGeod::fromDeg(sx * lon, sy * lat));
        }
        for (int i = 0; i < 5; ++i)
            cache->insertFix("S" + std::to_string(i), KSGeod::fromDeg(0.1, 0.1));
        t.commit();
    }
    std::vector<KSGeod> from = {KSGeod::fromDeg(0.0, 0.0), KSGeod::fromDeg(0.0, 0.1), KSGeod::fromDeg(0.1, 0.0),
                                KSGeod::fromDeg(0.1, 0.1), KSGeod::fromDeg(0.0, 0.45), KSGeod::fromDeg(-0.6, 0.0)};
    for (int i = 0; i < 20; ++i)
        from.push_back(KSGeod::fromDeg(off(rng) - 0.2, off(rng) - 0.2));
    // The planes through the centre (y and z naught) are faces of the cells the walk down
    // starts from by a table: points a millimetre either side of one, and a tenth of one
    // from it, where the walk goes down from the root instead.
    for (const double hair : {1e-8, -1e-8, 1e-9, -1e-9}) {
        from.push_back(KSGeod::fromDeg(hair, 0.05));
        from.push_back(KSGeod::fromDeg(0.05, hair));
        from.push_back(KSGeod::fromDeg(hair, hair));
    }
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    const auto finds = [&](bool downFirst) {
        tree::setNearestGoesDownFirst(downFirst);
        std::vector<std::vector<PositionedID>> all;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0) {
                close();
                open();
            }
            for (const KSGeod& f : from)
                for (AVPositioned::Filter* filter : {static_cast<AVPositioned::Filter*>(nullptr),
                                                     static_cast<AVPositioned::Filter*>(&fixes)})
                    for (unsigned n : {1u, 2u, 3u, 5u, 17u, 64u}) {
                        std::vector<PositionedID> ids;
                        for (const AVPositionedRef& p : AVPositioned::findClosestN(f, n, 60.0, filter))
                            ids.push_back(p->guid());
                        EXPECT_EQ(ids.size(), n);
                        all.push_back(std::move(ids));
                    }
        }
        return all;
    };
    const auto fromTop = finds(false);
    const auto downFirst = finds(true);
    ASSERT_EQ(downFirst.size(), fromTop.size());
    for (std::size_t i = 0; i < fromTop.size(); ++i)
        EXPECT_EQ(downFirst[i], fromTop[i]) << "search " << i;
}

// Searches where the coordinates turn: round both poles (objects stacked on the pole itself)
// and across the antimeridian on the equator and at 60 north, cold and warm, with and without
// a type filter; and where two faces of the cells the nearest-N walk starts from by a table
// pass near each other (x 5250 km through the middle, y 1750 km 18 km off it), with objects
// stacked on the middle, so that the nearest one is a tie. Each place is searched from its
// middle and from either side; the ranges end exactly on an object and a hair short of it,
// and a count larger than the objects there hands out every one of them, in the scan's order.
TEST_F(Octree, SearchesAtThePolesAndAcrossTheAntimeridianFindWhatAScanFinds)
{
    const struct Place {
        const char* name;
        double lon, lat;         // the middle
        double lonSpan, latSpan; // the objects lie within these either side of it
        int stackedOnTheMiddle;
    } places[] = {
        {"north pole", 0.0, 90.0, 180.0, 1.5, 4},
        {"south pole", 0.0, -90.0, 180.0, 1.5, 3},
        {"antimeridian on the equator", 180.0, 0.0, 0.8, 0.8, 2},
        {"antimeridian at 60 north", 180.0, 60.0, 1.6, 0.8, 0},
        {"faces of the walk's top cells at 30 north", 18.255972702, 30.0, 0.8, 0.8, 4},
    };
    // Longitudes beyond the antimeridian come back round to the far side of it.
    const auto wrapped = [](double lon) { return lon > 180.0 ? lon - 360.0 : (lon <= -180.0 ? lon + 360.0 : lon); };
    std::mt19937 rng(95);
    {
        NavDataCache::Transaction t(cache.get());
        int n = 0;
        for (const Place& place : places) {
            std::uniform_real_distribution<double> lon(-place.lonSpan, place.lonSpan), lat(-place.latSpan, place.latSpan);
            for (int i = 0; i < 300; ++i, ++n) {
                // Round a pole the latitude folds back over it.
                double la = place.lat + lat(rng);
                if (la > 90.0)
                    la = 180.0 - la;
                if (la < -90.0)
                    la = -180.0 - la;
                const KSGeod pos = KSGeod::fromDeg(wrapped(place.lon + lon(rng)), la);
                if (n % 3 == 1)
                    cache->insertNavaid(AVPositioned::VOR, "V" + std::to_string(n), "VOR", pos, 11000, 50, 0.0, 0, 0);
                else
                    cache->insertFix("F" + std::to_string(n), pos);
            }
            for (int i = 0; i < place.stackedOnTheMiddle; ++i)
                cache->insertFix("ON" + std::to_string(n++), KSGeod::fromDeg(wrapped(place.lon), place.lat));
        }
        t.commit();
    }
    const std::vector<std::pair<PositionedID, int>> rows = storedIdsAndTypes(cacheFile());
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    const std::vector<NamedFilter> filters = everyObjectAndFixes(fixes);
    // Everything near a place lies within this; the other places are thousands of miles off.
    constexpr double kAroundNm = 300.0;
    close();
    open(); // the tree is read back from the rows
    for (int pass = 0; pass < 2; ++pass) // cold, then warm
        for (const Place& place : places)
            for (const double side : {0.0, -0.3, 0.3})
                for (const auto& f : filters) {
                    const KSGeod centre =
                        KSGeod::fromDeg(wrapped(place.lon + side), std::clamp(place.lat + side, -90.0, 90.0));
                    std::string phase = std::string(place.name) + ", " + f.name + (pass ? ", warm" : ", cold");
                    phase += ", side " + std::to_string(side);
                    std::vector<std::pair<double, PositionedID>> ranked =
                        rankedByDistance(*cache, rows, KSVec3<double>::fromGeod(centre), f.wanted);
                    ranked.erase(std::find_if(ranked.begin(), ranked.end(),
                                              [&](const auto& r) { return r.first > kAroundNm * 1852.0; }),
                                 ranked.end());
                    ASSERT_GT(ranked.size(), 150u) << phase;
                    // On the sphere's edge: the range ends on the 10th and the 60th object, and
                    // a hair (well above the rounding of a cartesian distance) short of the 10th.
                    const double tenth = ranked[9].first / 1852.0, sixtieth = ranked[59].first / 1852.0;
                    expectSearchesFollow(ranked, centre, f.filter, {1u, 2u, 5u, 10u, 50u}, kAroundNm,
                                         {tenth, tenth - 1e-6, sixtieth, kAroundNm}, phase.c_str());
                    std::vector<PositionedID> every;
                    for (const auto& r : ranked)
                        every.push_back(r.second);
                    std::vector<PositionedID> found;
                    for (const AVPositionedRef& p :
                         AVPositioned::findClosestN(centre, static_cast<unsigned>(ranked.size()) + 25, kAroundNm, f.filter))
                        found.push_back(p->guid());
                    EXPECT_EQ(found, every) << phase << ": more asked for than there are";
                }
}

// The node a map line hangs on, against the plain walk: from the root, the first child (in index
// order) whose closed cube, centre to corner, holds the box, down to a leaf. Boxes of every size,
// boxes lying on the centre planes of the cubes they pass (on a face, on both sides of it, and
// flat on it), and boxes that are empty, inverted, infinite or not numbers.
TEST_F(Octree, TheSmallestNodeHoldingABoxIsTheFirstChildCubeThatHoldsItAllTheWayDown)
{
    using aerovane::Octree::Box;
    aerovane::Octree::Branch* root = aerovane::Octree::rootBranch();
    ASSERT_NE(root, nullptr);
    // The plain walk's node id (child i of P is P * 8 + i).
    auto plainId = [&](const Box& box) {
        Box node = root->box();
        int64_t id = root->id();
        for (int depth = 0; depth < 11; ++depth) {
            const KSVec3<double> c = node.centre();
            int found = -1;
            for (int i = 0; i < 8 && found < 0; ++i) {
                const KSVec3<double> k = node.corner(i);
                const Box child{{std::min(c.x(), k.x()), std::min(c.y(), k.y()), std::min(c.z(), k.z())},
                                {std::max(c.x(), k.x()), std::max(c.y(), k.y()), std::max(c.z(), k.z())}};
                if (child.contains(box)) {
                    found = i;
                    node = child;
                }
            }
            if (found < 0)
                break;
            id = id * 8 + found;
        }
        return id;
    };
    std::vector<Box> boxes;
    std::mt19937_64 rng(70);
    std::uniform_real_distribution<double> where(-6.5e6, 6.5e6), unit(0.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        const double side = std::pow(10.0, 1.0 + 6.0 * unit(rng));
        const KSVec3<double> lo(where(rng), where(rng), where(rng));
        boxes.push_back({lo, lo + KSVec3<double>(side * unit(rng), side * unit(rng), side * unit(rng))});
    }
    // Faces on the centre planes of the cubes along the way down to a random point.
    for (int i = 0; i < 400; ++i) {
        const KSVec3<double> p(where(rng), where(rng), where(rng));
        Box node = root->box();
        for (int depth = 0; depth < 11; ++depth) {
            const KSVec3<double> c = node.centre();
            const int axis = depth % 3;
            const double reach = 0.25 * node.size()[axis];
            Box box{p, p};
            box.min[axis] = box.max[axis] = c[axis]; // flat on the plane
            boxes.push_back(box);
            box.max[axis] = c[axis] + reach * unit(rng); // on the face, above
            boxes.push_back(box);
            box.min[axis] = c[axis] - reach * unit(rng); // across it
            boxes.push_back(box);
            box.max[axis] = c[axis]; // on the face, below
            boxes.push_back(box);
            for (int a = 0; a < 3; ++a) {
                const bool low = p[a] < c[a];
                node.min[a] = low ? node.min[a] : c[a];
                node.max[a] = low ? c[a] : node.max[a];
            }
        }
    }
    const double big = std::numeric_limits<double>::max(), inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    boxes.push_back({{big, big, big}, {-big, -big, -big}});
    boxes.push_back({{10.0, 10.0, 10.0}, {-10.0, -10.0, -10.0}});
    boxes.push_back({{-inf, 0.0, 0.0}, {1.0, 1.0, 1.0}});
    boxes.push_back({{0.0, 0.0, 0.0}, {1.0, inf, 1.0}});
    boxes.push_back({{nan, nan, nan}, {nan, nan, nan}});
    boxes.push_back({{1e6, nan, 2e6}, {1.1e6, 3e5, nan}});
    boxes.push_back({{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}});
    boxes.push_back({{-0.0, -0.0, -0.0}, {0.0, 0.0, 0.0}});
    // The nodes made on the way down are recorded in one transaction.
    NavDataCache::Transaction t(cache.get());
    for (std::size_t i = 0; i < boxes.size(); ++i)
        ASSERT_EQ(root->smallestNodeContaining(boxes[i])->id(), plainId(boxes[i]))
            << "box " << i << ": " << boxes[i].min.x() << " " << boxes[i].min.y() << " " << boxes[i].min.z() << " to "
            << boxes[i].max.x() << " " << boxes[i].max.y() << " " << boxes[i].max.z();
}
