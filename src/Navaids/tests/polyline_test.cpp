// Map lines: splitting into pieces, shapefiles written by shapelib's shpcreate and shpadd (an
// independent writer), hostile records, the crude GSHHS coastline of python-cartopy-data, and
// lines found again through the octree.
#include "src/Navaids/polyline.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

using namespace aerovane;

namespace {

const char* const kCoastline = "/usr/share/cartopy/data/shapefiles/gshhs/c/GSHHS_c_L1.shp";

std::string shellQuote(const std::string& s) { return "'" + s + "'"; }

std::string runOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

class PolyLines : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
    }

    // A shapefile made by shpcreate ("arc" or "polygon") and one shpadd per shape.
    KSPath shapefile(const std::string& name, const std::string& kind, const std::vector<std::string>& shapes)
    {
        const std::string base = (tmp->path() / name).utf8Str();
        EXPECT_EQ(std::system(("shpcreate " + shellQuote(base) + " " + kind).c_str()), 0);
        for (const std::string& shape : shapes)
            EXPECT_EQ(std::system(("shpadd " + shellQuote(base) + " " + shape).c_str()), 0) << shape;
        return KSPath(base + ".shp");
    }

    // Overwrites four bytes of the file, little-endian (big-endian when `big`).
    void patch(const KSPath& file, long offset, int32_t value, bool big = false)
    {
        std::fstream f(file.utf8Str(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset);
        unsigned char b[4];
        for (int i = 0; i < 4; ++i)
            b[big ? 3 - i : i] = static_cast<unsigned char>((uint32_t(value) >> (8 * i)) & 0xff);
        f.write(reinterpret_cast<const char*>(b), 4);
    }
};

// Points along the equator `spacingM` apart.
std::vector<KSGeod> equatorPoints(int count, double spacingM)
{
    std::vector<KSGeod> out;
    for (int i = 0; i < count; ++i)
        out.push_back(KSGeod::fromRad(i * spacingM / 6378137.0, 0.0));
    return out;
}

TEST(PolyLineSplit, PiecesEndBeyondFortyKilometresOfTheirStart)
{
    struct Case {
        int points;
        double spacingM;
        std::vector<std::pair<int, int>> pieces; // first and last point, from 1
    } cases[] = {
        {8, 15000.0, {{1, 4}, {4, 7}, {7, 8}}},
        {7, 15000.0, {{1, 4}, {4, 7}}},
        {1, 15000.0, {}},
        {2, 100000.0, {{1, 2}}},
    };
    for (const Case& c : cases) {
        const std::vector<KSGeod> points = equatorPoints(c.points, c.spacingM);
        const PolyLineList pieces = PolyLine::createSplit(PolyLine::RIVER, points);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.points << " points";
        for (size_t i = 0; i < pieces.size(); ++i) {
            const auto [first, last] = c.pieces[i];
            ASSERT_EQ(pieces[i]->pointCount(), unsigned(last - first + 1)) << c.points << " piece " << i;
            EXPECT_DOUBLE_EQ(pieces[i]->pointAt(0).getLongitudeRad(), points[size_t(first - 1)].getLongitudeRad());
            EXPECT_EQ(pieces[i]->type(), PolyLine::RIVER);
        }
    }
}

TEST_F(PolyLines, AnIndependentWritersFileGivesItsRecordsAndPoints)
{
    const KSPath file = shapefile("lines", "arc", {"0 50 0.1 50.1 0.2 50.2 + 1 51 1.1 51.1", "5 10 5.1 10"});
    PolyLineList lines;
    SHPParser::parsePolyLines(file, PolyLine::COASTLINE, lines, false);
    // Two records, the first of two parts: lines of 3, 2 and 2 points.
    std::vector<unsigned> counts;
    for (const PolyLineRef& l : lines)
        counts.push_back(l->pointCount());
    EXPECT_EQ(counts, (std::vector<unsigned>{3, 2, 2}));
    EXPECT_NEAR(lines.back()->pointAt(1).getLongitudeDeg(), 5.1, 1e-12);
    EXPECT_NEAR(lines.back()->pointAt(1).getLatitudeDeg(), 10.0, 1e-12);
}

TEST_F(PolyLines, AFailedFileKeepsTheLinesAlreadyRead)
{
    const KSPath good = shapefile("good", "arc", {"0 50 0.1 50.1"});
    const KSPath polygon = shapefile("area", "polygon", {"0 0 0 1 1 1 0 0"});
    PolyLineList lines;
    SHPParser::parsePolyLines(good, PolyLine::COASTLINE, lines, false);
    ASSERT_EQ(lines.size(), 1u);
    try {
        SHPParser::parsePolyLines(polygon, PolyLine::COASTLINE, lines, false);
        FAIL() << "a Polygon file read as lines";
    } catch (const ks_exception& e) {
        EXPECT_STREQ(e.getMessage(), "SHP file does not contain PolyLine data");
    }
    EXPECT_EQ(lines.size(), 1u) << "the earlier file's line stays";
    EXPECT_THROW(SHPParser::parsePolyLines(tmp->path() / "missing.shp", PolyLine::LAKE, lines, true), ks_io_exception);
    SHPParser::parsePolyLines(polygon, PolyLine::LAKE, lines, true);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back()->pointCount(), 4u) << "closed shapes are never split";
}

TEST_F(PolyLines, HostileRecordsAreRefusedOneByOne)
{
    // Record 1 at byte 100: header 8, type 4, box 32, parts 4, points 4, then the part indices.
    const KSPath file = shapefile("hostile", "arc", {"0 50 0.1 50.1 + 0.2 50.2 0.3 50.3", "1 51 1.1 51.1"});
    patch(file, 100 + 8 + 44 + 4, 99); // second part starts beyond the four points
    PolyLineList lines;
    navtest::LogCapture log;
    SHPParser::parsePolyLines(file, PolyLine::COASTLINE, lines, false);
    ASSERT_EQ(lines.size(), 1u) << "only the second record";
    EXPECT_NEAR(lines[0]->pointAt(0).getLongitudeDeg(), 1.0, 1e-12);
    EXPECT_TRUE(log.saw("part indices negative, decreasing or beyond the point count"));

    patch(file, 100 + 8 + 44 + 4, 1);
    patch(file, 100 + 8 + 36, -5); // a negative part count
    lines.clear();
    SHPParser::parsePolyLines(file, PolyLine::COASTLINE, lines, false);
    EXPECT_EQ(lines.size(), 1u);

    patch(file, 100 + 4, 0x7fffffff, true); // a content length far past the end of the file
    PolyLineList kept = lines;
    EXPECT_THROW(SHPParser::parsePolyLines(file, PolyLine::COASTLINE, kept, false), ks_exception);
    EXPECT_EQ(kept.size(), lines.size());
}

TEST_F(PolyLines, TheCrudeCoastlineAsClosedShapes)
{
    if (!KSPath(kCoastline).exists())
        GTEST_SKIP() << "python-cartopy-data is not installed";
    // shpdump's count of parts over every record is what the reader must give.
    const std::string dump = runOutput(std::string("shpdump ") + kCoastline + " 2>/dev/null");
    const std::regex partsRe("nParts=(\\d+)");
    size_t parts = 0, records = 0;
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), partsRe); it != std::sregex_iterator(); ++it) {
        parts += std::stoul((*it)[1]);
        ++records;
    }
    const std::string info = runOutput(std::string("shpinfo ") + kCoastline);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("(\\d+) Records in file")));
    EXPECT_EQ(records, std::stoul(m[1]));

    PolyLineList lines;
    SHPParser::parsePolyLines(KSPath(kCoastline), PolyLine::COASTLINE, lines, true);
    EXPECT_EQ(lines.size(), parts);
    EXPECT_GE(lines.size(), records);
}

TEST_F(PolyLines, LinesAreFoundAgainThroughTheOctree)
{
    const KSGeod london = KSGeod::fromDeg(-0.1, 51.5);
    PolyLineList lines;
    lines.push_back(PolyLine::create(PolyLine::COASTLINE, {KSGeod::fromDeg(-0.1, 51.5), KSGeod::fromDeg(-0.09, 51.5)}));
    lines.push_back(PolyLine::create(PolyLine::URBAN, {KSGeod::fromDeg(-0.1, 51.5), KSGeod::fromDeg(-0.09, 51.51)}));
    lines.push_back(PolyLine::create(PolyLine::COASTLINE, {KSGeod::fromDeg(170.0, -40.0), KSGeod::fromDeg(170.01, -40.0)}));
    PolyLine::addAllToOctree(lines);

    const PolyLineList near = PolyLine::linesNear(london, 10.0, PolyLine::COASTLINE);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].get(), lines[0].get());
    EXPECT_EQ(PolyLine::linesNear(london, 0.0, PolyLine::URBAN).size(), 1u) << "its node's box holds the point";
    EXPECT_EQ(PolyLine::linesNear(KSGeod::fromDeg(170.0, -40.0), 5.0, PolyLine::COASTLINE).size(), 1u);
    const Octree::Box box = lines[0]->boundingBox();
    EXPECT_LE(box.min.x(), box.max.x());
}

} // namespace
