// Tiles of the globe: names, indices, sizes and neighbours. The expected indices and folders
// were worked out by hand from the partition's formulas.
#include "keelson/bucket/bucket.hpp"

#include "keelson/structure/tests/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>

using kstest::LogRecorder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct Place
{
    const char* name;
    double lon, lat;
    const char* basePath;
    int32_t index;
    int bucketLon, x, bucketLat, y;
};

const Place kPlaces[] = {
    {"San Francisco", -122.375, 37.6189, "w130n30/w123n37", 942050, -123, 2, 37, 4},
    {"origin", 0.0, 0.0, "e000n00/e000n00", 2954880, 0, 0, 0, 0},
    {"Munich", 11.7861, 48.3538, "e010n40/e011n48", 3138195, 11, 3, 48, 2},
    {"Sydney", 151.1772, -33.9461, "e150s40/e151s34", 5426688, 151, 0, -34, 0},
    {"Vancouver", -123.184, 49.194, "w130n40/w124n49", 926411, -124, 3, 49, 1},
    {"just south-west of the origin", -0.01, -0.01, "w010s10/w001s01", 2938495, -1, 7, -1, 7},
    {"south-west corner", -180.0, -90.0, "w180s90/w180s90", 0, -180, 0, -90, 0},
    {"wide polar row", 5.3, 89.5, "e000n80/e000n89", 2960608, 0, 0, 89, 4},
    {"wide polar row west", -179.5, 89.5, "w180n80/w180n89", 11488, -180, 0, 89, 4},
    {"north pole", 20.0, 90.0, "e010n80/e012n89", 3157240, 12, 0, 89, 7},
};

TEST(Bucket, PlacesHaveTheirFolderIndexAndCell)
{
    for (const Place& p : kPlaces) {
        SCOPED_TRACE(p.name);
        const KSBucket b(p.lon, p.lat);
        ASSERT_TRUE(b.isValid());
        EXPECT_EQ(b.getLongitude(), p.bucketLon);
        EXPECT_EQ(b.getX(), p.x);
        EXPECT_EQ(b.getLatitude(), p.bucketLat);
        EXPECT_EQ(b.getY(), p.y);
        EXPECT_EQ(b.index(), p.index);
        EXPECT_EQ(b.indexString(), std::to_string(p.index));
        EXPECT_EQ(KSBucket(long(p.index)), b);
        // The radians constructor finds the same tile.
        EXPECT_EQ(KSBucket(KSGeod::fromDeg(p.lon, p.lat)), b);
    }
}

TEST(Bucket, IndexRoundTripsForRandomPositions)
{
    std::mt19937 rng(58);
    std::uniform_real_distribution<double> lon(-180.0, 180.0), lat(-90.0, 90.0);
    for (int i = 0; i < 100000; ++i) {
        const KSBucket b(lon(rng), lat(rng));
        ASSERT_TRUE(b.isValid());
        const KSBucket back(long(b.index()));
        ASSERT_EQ(back, b) << b;
        ASSERT_EQ(back.index(), b.index());
    }
}

// The tile of a position on the globe as the partition's formulas give it, step by step with
// floor, the band table and a division: what the constructor's fast cut must match. A
// position within the epsilon below a whole degree takes that degree's first column or row,
// and the antimeridian is -180.
struct FormulaCell
{
    int lon, lat;
    uint8_t x, y;
};
FormulaCell formulaCell(double lon, double lat)
{
    const double span = bucketSpan(lat);
    const double cellLon = std::floor(lon + 1e-7);
    int bucketLon = int(cellLon), x = 0;
    if (span <= 1.0)
        x = int(std::floor((lon - cellLon) / span + 1e-7));
    else
        bucketLon = int(std::floor(cellLon / span) * span);
    if (x < 0)
        x = 0;
    if (bucketLon == 180)
        bucketLon = -180;
    const double cellLat = std::floor(lat + 1e-7);
    if (cellLat >= 90.0)
        return {bucketLon, 89, uint8_t(x), 7};
    const int y = int(std::floor((lat - cellLat) * 8.0 + 1e-7));
    return {bucketLon, int(cellLat), uint8_t(x), uint8_t(y < 0 ? 0 : y)};
}

::testing::AssertionResult cutAsTheFormulas(double lon, double lat)
{
    lon = std::clamp(lon, -180.0, std::nextafter(180.0, 0.0));
    lat = std::clamp(lat, -90.0, 90.0);
    const KSBucket fast(lon, lat);
    const FormulaCell f = formulaCell(lon, lat);
    if (fast.getLongitude() == f.lon && fast.getX() == f.x && fast.getLatitude() == f.lat && fast.getY() == f.y)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::setprecision(17) << lon << ", " << lat << ": " << fast
                                         << " against " << f.lon << ":" << int(f.x) << ", " << f.lat << ":"
                                         << int(f.y);
}

TEST(Bucket, FastCutMatchesTheFormulas)
{
    // Random positions over the whole globe.
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> lon(-180.0, 180.0), lat(-90.0, 90.0);
    for (int i = 0; i < 1000000; ++i)
        ASSERT_TRUE(cutAsTheFormulas(lon(rng), lat(rng)));
    // Around the column and row edges (each eighth of a degree), where the small offset
    // before rounding down decides, and the globe's own edges: every row edge against a
    // spread of columns, then every column edge in rows at and beside each band's bounds.
    const double nudges[] = {-2e-7, -1e-7, -5e-8, -1e-12, 0.0, 1e-12, 5e-8, 1e-7, 2e-7};
    for (int latEighth = -720; latEighth <= 720; ++latEighth)
        for (const double latNudge : nudges)
            for (int lonEighth = -1440; lonEighth <= 1440; lonEighth += 37)
                for (const double lonNudge : nudges)
                    ASSERT_TRUE(cutAsTheFormulas(lonEighth / 8.0 + lonNudge, latEighth / 8.0 + latNudge));
    const double bandEdges[] = {-90, -89, -86, -83, -76, -62, -22, 22, 62, 76, 83, 86, 89, 90};
    for (const double edge : bandEdges)
        for (const double la : {edge - 1e-9, edge, edge + 0.3})
            for (int lonEighth = -1440; lonEighth <= 1440; ++lonEighth)
                for (const double lonNudge : nudges)
                    ASSERT_TRUE(cutAsTheFormulas(lonEighth / 8.0 + lonNudge, la));
}

TEST(Bucket, PositionsJustShortOfAnEdgeBelongToTheTileBeyond)
{
    // Within the epsilon below a column, row or degree line, or the antimeridian: the tile
    // beyond it, a valid one whose index names it.
    const struct {
        double lon, lat;
        int bucketLon, x, bucketLat, y;
    } cases[] = {
        {4.99999995, 0.5, 5, 0, 0, 4},         {-0.00000005, 0.5, 0, 0, 0, 4},
        {10.3, 0.99999995, 10, 2, 1, 0},       {10.3, -0.00000005, 10, 2, 0, 0},
        {179.99999995, 10.0, -180, 0, 10, 0},  {179.99999995, 88.0, -180, 0, 88, 0},
        {10.124999999, 0.5, 10, 1, 0, 4},      {10.3, 0.124999999, 10, 2, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(12) << c.lon << ", " << c.lat);
        const KSBucket b(c.lon, c.lat);
        ASSERT_TRUE(b.isValid()) << b;
        EXPECT_EQ(b.getLongitude(), c.bucketLon);
        EXPECT_EQ(b.getX(), c.x);
        EXPECT_EQ(b.getLatitude(), c.bucketLat);
        EXPECT_EQ(b.getY(), c.y);
        EXPECT_EQ(KSBucket(long(b.index())), b);
    }
}

TEST(Bucket, FolderNamesAsPrintfWritesThem)
{
    // Every whole degree of the globe, and the invalid bucket beyond the fixed widths.
    const auto printed = [](int lon, int lat) {
        char text[48];
        const char ew = lon >= 0 ? 'e' : 'w', ns = lat >= 0 ? 'n' : 's';
        std::snprintf(text, sizeof text, "%c%03d%c%02d/%c%03d%c%02d", ew,
                      std::abs(int(std::floor(lon / 10.0)) * 10), ns, std::abs(int(std::floor(lat / 10.0)) * 10), ew,
                      std::abs(lon), ns, std::abs(lat));
        return std::string(text);
    };
    for (int lon = -180; lon < 180; ++lon)
        for (int lat = -90; lat < 90; ++lat) {
            const KSBucket b(long((lon + 180) * 16384 + (lat + 90) * 64 + 9));
            ASSERT_EQ(b.basePath(), printed(lon, lat)) << lon << ", " << lat;
        }
    EXPECT_EQ(KSBucket().basePath(), printed(-1000, -1000));
    EXPECT_EQ(KSBucket().basePath(), "w1000s1000/w1000s1000");
}

TEST(Bucket, SizesAndCentres)
{
    const KSBucket b(-122.375, 37.6189);
    EXPECT_DOUBLE_EQ(b.heightMeters(), 13914.938792620149);
    EXPECT_DOUBLE_EQ(b.spanDegrees(), 0.25);
    EXPECT_DOUBLE_EQ(b.centerLat(), 37.5625);
    EXPECT_DOUBLE_EQ(b.centerLon(), -122.375);
    // North edge of a northern tile: 37.625 degrees.
    EXPECT_NEAR(b.widthMeters(), 0.25 * std::cos(37.625 * M_PI / 180) * 6378138.12 * 2 * M_PI / 360, 1e-6);
    // A tile whose poleward edge is a pole is 10 m wide.
    EXPECT_DOUBLE_EQ(KSBucket(0.0, 89.99).widthMeters(), 10.0);
    EXPECT_DOUBLE_EQ(KSBucket(0.0, -90.0).widthMeters(), 10.0);
    EXPECT_DOUBLE_EQ(KSBucket(0.0, 89.99).centerLon(), 6.0); // wide row: centre of the 12-degree tile
}

TEST(Bucket, SpanBandsIncludeTheirLowerBound)
{
    const struct { double lat, span; } cases[] = {
        {90, 12}, {89, 12}, {88.9, 4}, {86, 4}, {83, 2}, {76, 1}, {62, 0.5}, {22, 0.25}, {21.99, 0.125},
        {0, 0.125}, {-22, 0.125}, {-22.01, 0.25}, {-62, 0.25}, {-76, 0.5}, {-83, 1}, {-86, 2}, {-89, 4}, {-89.5, 12},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(bucketSpan(c.lat), c.span) << c.lat;
}

TEST(Bucket, OutOfRangeAndGarbagePositions)
{
    LogRecorder log;
    const KSBucket east(180.0, 0.0);
    EXPECT_EQ(east.getLongitude(), -180);
    EXPECT_EQ(east.getX(), 0);
    const KSBucket wrapped(190.0, 0.0);
    EXPECT_EQ(wrapped.getLongitude(), -170);
    const KSBucket north(10.0, 91.0);
    EXPECT_EQ(north.getLatitude(), 89);
    EXPECT_EQ(north.getY(), 7);
    EXPECT_EQ(KSBucket(-180.0, 0.0).getLongitude(), -180);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(KSBucket(nan, 0.0).isValid());
    EXPECT_FALSE(KSBucket(0.0, inf).isValid());
    EXPECT_FALSE(KSBucket(-inf, nan).isValid());
    const auto messages = log.matching("KSBucket::set_bucket");
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0], "KSBucket::set_bucket: passed longitude:180");
    EXPECT_EQ(messages[1], "KSBucket::set_bucket: passed longitude:190");
    EXPECT_EQ(messages[2], "KSBucket::set_bucket: passed latitude91");
    EXPECT_THAT(messages[3], ::testing::HasSubstr("not a number"));
}

TEST(Bucket, ExactPoleNeedsNoWarning)
{
    LogRecorder log;
    EXPECT_EQ(KSBucket(0.0, 90.0).getY(), 7);
    EXPECT_EQ(KSBucket(0.0, -90.0).getLatitude(), -90);
    EXPECT_THAT(log.matching("set_bucket"), IsEmpty());
}

TEST(Bucket, SiblingsWrapAndStopAtThePoles)
{
    LogRecorder log;
    // The last tile before the antimeridian and the first one after it.
    const KSBucket lastEast(179.99, 0.01);
    ASSERT_EQ(lastEast.getLongitude(), 179);
    ASSERT_EQ(lastEast.getX(), 7);
    const KSBucket across = lastEast.sibling(1, 0);
    EXPECT_EQ(across.getLongitude(), -180);
    EXPECT_EQ(across.getX(), 0);
    EXPECT_EQ(across.sibling(-1, 0), lastEast);
    // Rows: north, south, beyond a pole (no warning).
    EXPECT_EQ(KSBucket(0.0, 0.0).sibling(0, 1), KSBucket(0.0, 0.125));
    EXPECT_EQ(KSBucket(0.0, 0.0).sibling(0, -1), KSBucket(0.0, -0.125));
    EXPECT_FALSE(KSBucket(0.0, 89.99).sibling(0, 1).isValid());
    EXPECT_FALSE(KSBucket(0.0, -90.0).sibling(0, -1).isValid());
    EXPECT_THAT(log.matching("KSBucket::sibling"), IsEmpty());

    LogRecorder invalid;
    EXPECT_FALSE(KSBucket().sibling(1, 1).isValid());
    std::vector<KSBucket> list;
    EXPECT_EQ(KSBucket().sibling(1, 1, list), 0u);
    EXPECT_THAT(invalid.matching("KSBucket::sibling"),
                ElementsAre("KSBucket::sibling: requesting sibling of invalid bucket",
                            "KSBucket::sibling: requesting sibling of invalid bucket"));
}

TEST(Bucket, SiblingListCoversNarrowerRows)
{
    // The row at 21.875 has 0.25-degree tiles; the row below has 0.125-degree ones.
    const KSBucket wide(10.0, 22.0);
    ASSERT_DOUBLE_EQ(wide.spanDegrees(), 0.25);
    std::vector<KSBucket> list{KSBucket()};
    EXPECT_EQ(wide.sibling(5, -1, list), 3u); // the entry already there counts
    EXPECT_EQ(list[1], KSBucket(10.0, 21.9));
    EXPECT_EQ(list[2], KSBucket(10.125, 21.9));
    // A row of equal or wider tiles gives the one neighbour dx away.
    std::vector<KSBucket> one;
    EXPECT_EQ(KSBucket(10.0, 21.9).sibling(1, 0, one), 1u);
    EXPECT_EQ(one[0], KSBucket(10.125, 21.9));
}

TEST(Bucket, DiffOffsetAndBox)
{
    int dx = 0, dy = 0;
    bucketDiff(KSBucket(0.0, 0.0), KSBucket(0.5, -0.25), dx, dy);
    EXPECT_EQ(dx, 4);
    EXPECT_EQ(dy, -2);
    EXPECT_EQ(bucketOffset(0.01, 0.01, 2, 3), KSBucket(0.26, 0.385));
    EXPECT_EQ(bucketOffset(179.99, 0.01, 1, 0), KSBucket(-180.0, 0.01));

    std::vector<KSBucket> box;
    bucketsInBox(KSGeod::fromDeg(0.0, 0.0), KSGeod::fromDeg(0.25, 0.25), box);
    EXPECT_EQ(box.size(), 9u); // three columns by three rows: both edges included
    EXPECT_EQ(box.front(), KSBucket(0.0, 0.0));
    std::vector<KSBucket> none;
    bucketsInBox(KSGeod::fromDeg(10.0, 0.0), KSGeod::fromDeg(5.0, 1.0), none); // does not wrap
    EXPECT_THAT(none, IsEmpty());
    bucketsInBox(KSGeod::fromDeg(std::nan(""), 0.0), KSGeod::fromDeg(5.0, 1.0), none);
    EXPECT_THAT(none, IsEmpty());
}

TEST(Bucket, StreamsLikeTheTileManagerPrintsIt)
{
    std::ostringstream out;
    out << KSBucket() << " / " << KSBucket(-122.375, 37.6189);
    EXPECT_EQ(out.str(), "-1000:0, -1000:0 / -123:2, 37:4");
    KSBucket bad(10.0, 10.0);
    bad.make_bad();
    EXPECT_FALSE(bad.isValid());
}

} // namespace
