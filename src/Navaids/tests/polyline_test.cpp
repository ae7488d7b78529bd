// Map lines: splitting into pieces, shapefiles written by shapelib's shpcreate and shpadd (an
// independent writer), hostile records, the crude GSHHS coastline of python-cartopy-data, and
// lines found again through the octree.
#include "src/Navaids/polyline.hpp"
#include "src/Navaids/polyline_cart.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <queue>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Runs `body` with the scans of runs of points in their narrow lanes and (where the processor has
// them) their wide ones, which must give the same results; the wide ones are on again after.
template <class Body>
void inNarrowAndWideLanes(Body&& body)
{
    for (const bool wide : {false, true}) {
        polyline_cart::setWideLanes(wide);
        SCOPED_TRACE(polyline_cart::usesWideLanes() ? "wide lanes" : "narrow lanes");
        body();
    }
    polyline_cart::setWideLanes(true);
}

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

// The plain form of splitting and boxing: each point's exact cartesian form, one by one, and a
// box grown point by point. The batch conversion of the reader must give the same, bit for bit.
struct PlainPiece {
    size_t first, last;
    Octree::Box box;
};

Octree::Box plainBox(const std::vector<KSGeod>& points, size_t first, size_t last)
{
    const double big = std::numeric_limits<double>::max();
    Octree::Box box{{big, big, big}, {-big, -big, -big}};
    for (size_t i = first; i <= last && i < points.size(); ++i) {
        const KSVec3<double> p = KSVec3<double>::fromGeod(points[i]);
        for (int axis = 0; axis < 3; ++axis) {
            box.min[axis] = std::min(box.min[axis], p[axis]);
            box.max[axis] = std::max(box.max[axis], p[axis]);
        }
    }
    return box;
}

std::vector<PlainPiece> plainSplit(const std::vector<KSGeod>& points)
{
    std::vector<PlainPiece> out;
    if (points.size() < 2)
        return out;
    KSVec3<double> start = KSVec3<double>::fromGeod(points[0]);
    size_t first = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const KSVec3<double> p = KSVec3<double>::fromGeod(points[i]);
        if (i - first >= 2 && (p - start).length2() > 1.6e9) {
            out.push_back({first, i, plainBox(points, first, i)});
            start = p;
            first = i;
        }
    }
    if (points.size() - first >= 2)
        out.push_back({first, points.size() - 1, plainBox(points, first, points.size() - 1)});
    return out;
}

std::vector<uint64_t> bits(const Octree::Box& box)
{
    std::vector<uint64_t> out;
    for (int axis = 0; axis < 3; ++axis) {
        out.push_back(std::bit_cast<uint64_t>(box.min[axis]));
        out.push_back(std::bit_cast<uint64_t>(box.max[axis]));
    }
    return out;
}

std::vector<uint64_t> bits(const KSGeod& g)
{
    return {std::bit_cast<uint64_t>(g.getLongitudeRad()), std::bit_cast<uint64_t>(g.getLatitudeRad()),
            std::bit_cast<uint64_t>(g.getElevationM())};
}

std::vector<uint64_t> bits(const KSVec3<double>& v)
{
    return {std::bit_cast<uint64_t>(v.x()), std::bit_cast<uint64_t>(v.y()), std::bit_cast<uint64_t>(v.z())};
}

// The pieces and boxes of the points, as positions and (when every point lies on the ellipsoid,
// elevation +0.0) as a reader hands them over, longitude and latitude pairs with no elevations,
// the room of the cartesian forms kept from the line before (`scratch`).
void expectSameAsPlain(const std::vector<KSGeod>& points, const std::string& what, polyline_cart::Carts& scratch)
{
    const std::vector<PlainPiece> plain = plainSplit(points);
    auto expectPieces = [&](const PolyLineList& pieces, const std::string& form) {
        ASSERT_EQ(pieces.size(), plain.size()) << what << form;
        for (size_t i = 0; i < pieces.size(); ++i) {
            ASSERT_EQ(pieces[i]->pointCount(), plain[i].last - plain[i].first + 1) << what << form << ", piece " << i;
            for (unsigned k = 0; k < pieces[i]->pointCount(); ++k)
                ASSERT_EQ(bits(pieces[i]->pointAt(k)), bits(points[plain[i].first + k])) << what << form << ", piece " << i;
            EXPECT_EQ(bits(pieces[i]->boundingBox()), bits(plain[i].box)) << what << form << ", piece " << i;
        }
    };
    expectPieces(PolyLine::createSplit(PolyLine::COASTLINE, points), "");
    const PolyLineRef whole = PolyLine::create(PolyLine::LAKE, points);
    EXPECT_EQ(whole->pointCount(), points.size()) << what;
    EXPECT_EQ(bits(whole->boundingBox()), bits(plainBox(points, 0, points.size() - 1))) << what << ", closed";

    if (!std::all_of(points.begin(), points.end(), [](const KSGeod& g) { return std::bit_cast<uint64_t>(g.getElevationM()) == 0; }))
        return;
    std::shared_ptr<double[]> room(new double[std::max<size_t>(1, 2 * points.size())]);
    for (size_t i = 0; i < points.size(); ++i) {
        room[2 * i] = points[i].getLongitudeRad();
        room[2 * i + 1] = points[i].getLatitudeRad();
    }
    PolyLine::Points pairs;
    pairs.lonLat = room.get();
    pairs.storage = room;
    pairs.count = points.size();
    PolyLineList pieces;
    PolyLine::appendSplit(PolyLine::COASTLINE, pairs, scratch, pieces);
    expectPieces(pieces, ", as pairs");
    if (!points.empty()) {
        const PolyLineRef closed = PolyLine::create(PolyLine::LAKE, pairs, scratch);
        EXPECT_EQ(bits(closed->boundingBox()), bits(plainBox(points, 0, points.size() - 1))) << what << ", closed, as pairs";
    }
}

void expectSameAsPlain(const std::vector<KSGeod>& points, const std::string& what)
{
    polyline_cart::Carts scratch;
    expectSameAsPlain(points, what, scratch);
}

// A random walk of `count` points `stepM` apart (give or take half), `elevationM` up or down.
std::vector<KSGeod> walk(unsigned seed, int count, double stepM, double elevationM)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double lon = (unit(rng) * 2.0 - 1.0) * M_PI, lat = std::asin(unit(rng) * 2.0 - 1.0);
    std::vector<KSGeod> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(KSGeod::fromRadM(lon, lat, (unit(rng) * 2.0 - 1.0) * elevationM));
        const double step = stepM * (0.5 + unit(rng)) / 6378137.0, heading = unit(rng) * 2.0 * M_PI;
        lat += step * std::cos(heading);
        if (std::fabs(lat) > 0.5 * M_PI)
            lat = std::copysign(M_PI, lat) - lat;
        lon += step * std::sin(heading) / std::max(std::cos(lat), 0.01);
    }
    return out;
}

TEST(PolyLineCart, NearlyExactFormsStayWithinTheirTolerance)
{
    polyline_cart::Carts carts;
    double worst = 0.0;
    for (const double stepM : {50.0, 2000.0, 20000.0, 400000.0}) {
        const std::vector<KSGeod> points = walk(unsigned(stepM), 3000, stepM, 9000.0);
        polyline_cart::approximate(points, carts);
        for (size_t i = 0; i < points.size(); ++i) {
            const KSVec3<double> exact = KSVec3<double>::fromGeod(points[i]);
            worst = std::max({worst, std::fabs(carts.x[i] - exact.x()), std::fabs(carts.y[i] - exact.y()),
                              std::fabs(carts.z[i] - exact.z())});
        }
    }
    // Points given as longitude and latitude pairs on the ellipsoid, as a reader has them.
    inNarrowAndWideLanes([&] {
        for (const double stepM : {50.0, 2000.0, 20000.0, 400000.0}) {
            const std::vector<KSGeod> points = walk(unsigned(stepM) + 1, 3000, stepM, 0.0);
            std::vector<double> lonLat;
            for (const KSGeod& p : points) {
                lonLat.push_back(p.getLongitudeRad());
                lonLat.push_back(p.getLatitudeRad());
            }
            polyline_cart::approximate(lonLat.data(), nullptr, points.size(), carts);
            for (size_t i = 0; i < points.size(); ++i) {
                const KSVec3<double> exact = KSVec3<double>::fromGeod(KSGeod::fromRad(lonLat[2 * i], lonLat[2 * i + 1]));
                worst = std::max({worst, std::fabs(carts.x[i] - exact.x()), std::fabs(carts.y[i] - exact.y()),
                                  std::fabs(carts.z[i] - exact.z())});
            }
        }
    });
    EXPECT_LT(worst, polyline_cart::kToleranceM / 10.0);
    EXPECT_GT(worst, 0.0) << "the series were used, not only the exact conversion";

    // Values the series do not take come out exactly as the point by point conversion has them.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<KSGeod> odd = walk(7, 200, 1000.0, 0.0);
    odd[3] = KSGeod::fromRad(nan, 0.5);
    odd[70] = KSGeod::fromRad(0.1, inf);
    odd[140] = KSGeod::fromRadM(odd[139].getLongitudeRad(), odd[139].getLatitudeRad(), 2e7);
    polyline_cart::approximate(odd, carts);
    for (size_t i = 0; i < odd.size(); ++i) {
        const KSVec3<double> exact = KSVec3<double>::fromGeod(odd[i]);
        if (i == 3 || i == 70 || i == 140)
            EXPECT_EQ(bits(KSVec3<double>(carts.x[i], carts.y[i], carts.z[i])), bits(exact)) << "point " << i;
        else
            EXPECT_LT((KSVec3<double>(carts.x[i], carts.y[i], carts.z[i]) - exact).length(), polyline_cart::kToleranceM)
                << "point " << i;
    }
}

// Points along a heading from `start` at the largest step whose exact distance from the start is
// within 40 km and at the next step up, the smallest beyond.
std::pair<KSGeod, KSGeod> aHairEitherSideOfFortyKilometres(const KSGeod& start, double heading)
{
    const KSVec3<double> origin = KSVec3<double>::fromGeod(start);
    auto at = [&](double t) {
        return KSGeod::fromRad(start.getLongitudeRad() + t * std::sin(heading) / std::cos(start.getLatitudeRad()),
                               start.getLatitudeRad() + t * std::cos(heading));
    };
    auto beyond = [&](double t) { return (KSVec3<double>::fromGeod(at(t)) - origin).length2() > 1.6e9; };
    double lo = 0.001, hi = 0.05;
    while (std::nextafter(lo, hi) < hi) {
        const double mid = 0.5 * (lo + hi);
        (beyond(mid) ? hi : lo) = mid;
    }
    return {at(lo), at(hi)};
}

TEST(PolyLineSplit, PiecesAndBoxesAreThoseOfAPointByPointConversion)
{
    struct Case {
        std::string what;
        std::vector<KSGeod> points;
    };
    std::vector<Case> cases;
    for (const double stepM : {300.0, 5000.0, 39000.0, 41000.0, 250000.0, 3000000.0})
        for (const double elevationM : {0.0, 2500.0})
            cases.push_back({"walk of steps " + std::to_string(stepM) + " m, elevation " + std::to_string(elevationM),
                             walk(unsigned(stepM + elevationM), 2000, stepM, elevationM)});
    // Signed zeros on the equator and the prime meridian: ties a box resolves by the order of points.
    cases.push_back({"signed zeros",
                     {KSGeod::fromRad(0.0, -0.0), KSGeod::fromRad(-0.0, 0.0), KSGeod::fromRad(1e-4, -0.0),
                      KSGeod::fromRad(-0.0, 1e-4), KSGeod::fromRad(0.0, 0.0), KSGeod::fromRad(-1e-4, -0.0),
                      KSGeod::fromRadM(0.0, 0.0, -0.0)}});
    // Distances from a piece's start within a hair of 40 km, either side, all over the globe.
    for (int i = 0; i < 200; ++i) {
        const KSGeod start = KSGeod::fromRad(-3.0 + 0.03 * i, -1.4 + 0.014 * i);
        const auto [within, beyond] = aHairEitherSideOfFortyKilometres(start, 0.37 * i);
        const KSGeod middle = KSGeod::fromRad(0.5 * (start.getLongitudeRad() + within.getLongitudeRad()),
                                              0.5 * (start.getLatitudeRad() + within.getLatitudeRad()));
        // A point back in the middle after the hair beyond: a piece ends there, or the line goes on.
        cases.push_back({"a hair within, then a hair beyond 40 km, " + std::to_string(i),
                         {start, middle, within, beyond, middle}});
        cases.push_back({"a hair beyond 40 km, " + std::to_string(i), {start, middle, beyond, middle}});
    }
    std::vector<KSGeod> odd = walk(11, 300, 3000.0, 0.0);
    odd[5] = KSGeod::fromRad(std::numeric_limits<double>::quiet_NaN(), 0.2);
    odd[100] = KSGeod::fromRad(0.2, std::numeric_limits<double>::infinity());
    std::vector<KSGeod> notFinite = odd;
    odd[200] = KSGeod::fromRadM(0.2, 0.2, 1e9);
    cases.push_back({"values that are not finite or far off the ellipsoid", odd});
    // The same on the ellipsoid (read as pairs as well), with runs of values that are not
    // numbers and infinities of both signs.
    for (size_t i = 150; i < 190; ++i)
        notFinite[i] = KSGeod::fromRad(i % 3 ? std::numeric_limits<double>::quiet_NaN() : 0.3, i % 2 ? -0.1 : std::numeric_limits<double>::quiet_NaN());
    notFinite[250] = KSGeod::fromRad(-std::numeric_limits<double>::infinity(), 0.1);
    notFinite[251] = KSGeod::fromRad(0.1, -std::numeric_limits<double>::infinity());
    cases.push_back({"values that are not finite", notFinite});
    // Lines of one and of two points, and one point over and over.
    cases.push_back({"one point", {KSGeod::fromRad(0.5, 0.5)}});
    cases.push_back({"two points", {KSGeod::fromRad(0.5, 0.5), KSGeod::fromRad(0.5001, 0.5)}});
    cases.push_back({"two points far apart", {KSGeod::fromRad(0.5, 0.5), KSGeod::fromRad(-2.0, -1.0)}});
    cases.push_back({"one point repeated", std::vector<KSGeod>(700, KSGeod::fromRad(-1.2, 0.7))});
    std::vector<KSGeod> repeats;
    for (const KSGeod& g : walk(12, 300, 2000.0, 0.0))
        repeats.insert(repeats.end(), 1 + repeats.size() % 5, g);
    cases.push_back({"points repeated", repeats});
    // Across the antimeridian (longitudes jumping from about pi to about -pi and back), and
    // round and over the poles.
    for (const double stepM : {200.0, 3000.0}) {
        std::vector<KSGeod> across;
        for (int i = 0; i < 1500; ++i) {
            const double lon = 3.1 + i * stepM / 6378137.0 / std::cos(0.3) * (i % 600 < 300 ? 1.0 : -1.0);
            across.push_back(KSGeod::fromRad(std::remainder(lon, 2.0 * M_PI), 0.3 + 1e-6 * i));
        }
        cases.push_back({"across the antimeridian, steps " + std::to_string(stepM) + " m", across});
        std::vector<KSGeod> polar;
        for (int i = 0; i < 1500; ++i) {
            const double lat = 0.5 * M_PI - 0.01 + i * stepM / 6378137.0;
            polar.push_back(KSGeod::fromRad(0.001 * i + (lat > 0.5 * M_PI ? M_PI : 0.0), lat > 0.5 * M_PI ? M_PI - lat : lat));
        }
        cases.push_back({"over the north pole, steps " + std::to_string(stepM) + " m", polar});
        std::vector<KSGeod> round;
        for (int i = 0; i < 1500; ++i)
            round.push_back(KSGeod::fromRad(-M_PI + 0.01 * i, -0.5 * M_PI + 1e-4 + 1e-8 * i));
        cases.push_back({"round the south pole, " + std::to_string(stepM), round});
    }
    // A line of more points than a block of the cartesian forms runs to, densely and sparsely.
    cases.push_back({"a long line, steps 20 m", walk(13, 20000, 20.0, 0.0)});
    cases.push_back({"a long line, steps 150 km", walk(14, 3000, 150000.0, 0.0)});

    inNarrowAndWideLanes([&] {
        // One room of cartesian forms for all the lines, as a reader keeps it.
        polyline_cart::Carts scratch;
        for (const Case& c : cases)
            expectSameAsPlain(c.points, c.what, scratch);
    });
    const Case& hair = *std::find_if(cases.begin(), cases.end(),
                                     [](const Case& c) { return c.what == "a hair within, then a hair beyond 40 km, 199"; });
    const PolyLineList split = PolyLine::createSplit(PolyLine::COASTLINE, hair.points);
    ASSERT_EQ(split.size(), 2u) << hair.what;
    EXPECT_EQ(split[0]->pointCount(), 4u) << "the hair beyond 40 km ends the piece, the hair within does not";
    EXPECT_EQ(split[1]->pointCount(), 2u) << "the next piece starts at the hair beyond";
}

TEST_F(PolyLines, TheCrudeCoastlineSplitsAsAPointByPointConversionSplitsIt)
{
    if (!KSPath(kCoastline).exists())
        GTEST_SKIP() << "python-cartopy-data is not installed";
    PolyLineList shapes;
    SHPParser::parsePolyLines(KSPath(kCoastline), PolyLine::COASTLINE, shapes, true);
    ASSERT_FALSE(shapes.empty());
    for (size_t s = 0; s < shapes.size(); ++s) {
        std::vector<KSGeod> points;
        for (unsigned k = 0; k < shapes[s]->pointCount(); ++k)
            points.push_back(shapes[s]->pointAt(k));
        expectSameAsPlain(points, "shape " + std::to_string(s));
        if (HasFailure())
            break;
    }
}

// A file of open lines (records of one and of several parts, points near and far apart), plain
// or gzip-compressed, is read into the pieces and boxes that splitting its points one by one
// gives, in file order.
TEST_F(PolyLines, AFilesOpenLinesSplitAsAPointByPointConversionSplitsThem)
{
    struct Part {
        unsigned seed;
        int count;
        double stepM;
        bool newRecord;
    };
    std::vector<Part> parts = {{1, 400, 300.0, true}, {2, 300, 5000.0, true},   {3, 2, 100.0, false},
                               {4, 1, 100.0, false},  {5, 250, 60000.0, false}, {6, 500, 1500.0, true}};
    // Records enough to make the file larger than the reader's blocks of room (1 MiB); each
    // shpadd command stays within the length of one argument to the shell.
    for (unsigned seed = 7; seed < 31; ++seed)
        parts.push_back({seed, 3000, seed % 2 ? 300.0 : 2000.0, true});
    std::vector<std::string> shapes;
    std::vector<KSGeod> all;
    std::vector<PlainPiece> expected;
    for (const Part& part : parts) {
        std::vector<KSGeod> points;
        std::string text;
        for (const KSGeod& g : walk(part.seed, part.count, part.stepM, 0.0)) {
            // Degrees as shpadd reads them back, and the points the reader makes of them.
            char lon[32], lat[32];
            std::snprintf(lon, sizeof lon, "%.17g", g.getLongitudeRad() * 57.295779513082323);
            std::snprintf(lat, sizeof lat, "%.17g", g.getLatitudeRad() * 57.295779513082323);
            text += std::string(text.empty() ? "" : " ") + lon + " " + lat;
            points.push_back(KSGeod::fromRad(std::strtod(lon, nullptr) * 0.017453292519943295,
                                             std::strtod(lat, nullptr) * 0.017453292519943295));
        }
        if (part.newRecord)
            shapes.push_back(text);
        else
            shapes.back() += " + " + text;
        for (PlainPiece piece : plainSplit(points)) {
            piece.first += all.size();
            piece.last += all.size();
            expected.push_back(piece);
        }
        all.insert(all.end(), points.begin(), points.end());
    }
    // The file as written (read into an image of itself), gzip-compressed and through a pipe
    // (both streamed).
    const KSPath plain = shapefile("walks", "arc", shapes);
    const KSPath packed(plain.utf8Str() + ".gz");
    ASSERT_EQ(std::system(("gzip -c " + shellQuote(plain.utf8Str()) + " > " + shellQuote(packed.utf8Str())).c_str()), 0);
    const KSPath pipe = tmp->path() / "walks-pipe.shp";
    ASSERT_EQ(::mkfifo(pipe.utf8Str().c_str(), 0600), 0);
    inNarrowAndWideLanes([&] {
        for (const KSPath& file : {plain, packed, pipe}) {
            PolyLineList lines;
            if (file == pipe) {
                // The writer waits for the reader to open the pipe; a reader that stops early
                // leaves it a broken pipe, not a signal.
                const auto oldPipeSignal = std::signal(SIGPIPE, SIG_IGN);
                std::thread writer([&] {
                    std::ifstream in(plain.utf8Str(), std::ios::binary);
                    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    const int fd = ::open(pipe.utf8Str().c_str(), O_WRONLY);
                    for (size_t done = 0; fd >= 0 && done < bytes.size();) {
                        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                        if (n <= 0)
                            break;
                        done += size_t(n);
                    }
                    if (fd >= 0)
                        ::close(fd);
                });
                try {
                    SHPParser::parsePolyLines(file, PolyLine::RIVER, lines, false);
                } catch (...) {
                    writer.join();
                    std::signal(SIGPIPE, oldPipeSignal);
                    throw;
                }
                writer.join();
                std::signal(SIGPIPE, oldPipeSignal);
            } else {
                SHPParser::parsePolyLines(file, PolyLine::RIVER, lines, false);
            }
            ASSERT_EQ(lines.size(), expected.size()) << file.utf8Str();
            for (size_t i = 0; i < lines.size(); ++i) {
                ASSERT_EQ(lines[i]->pointCount(), expected[i].last - expected[i].first + 1) << "piece " << i;
                for (unsigned k = 0; k < lines[i]->pointCount(); ++k)
                    ASSERT_EQ(bits(lines[i]->pointAt(k)), bits(all[expected[i].first + k])) << "piece " << i << ", point " << k;
                EXPECT_EQ(bits(lines[i]->boundingBox()), bits(expected[i].box)) << "piece " << i;
                EXPECT_EQ(lines[i]->type(), PolyLine::RIVER);
            }
            EXPECT_THROW(lines[0]->pointAt(lines[0]->pointCount()), std::out_of_range);
        }
    });

    // A copy whose second record (after the 400 points of the first) is of another shape type
    // fails early, while the pages of its image may still be being put in place: the file
    // adds nothing, and the reader is left whole.
    const KSPath mismatched = tmp->path() / "walks-mismatched.shp";
    ASSERT_EQ(std::system(("cp " + shellQuote(plain.utf8Str()) + " " + shellQuote(mismatched.utf8Str())).c_str()), 0);
    patch(mismatched, 100 + 8 + 44 + 4 + 16 * 400 + 8, 5);
    PolyLineList kept;
    try {
        SHPParser::parsePolyLines(mismatched, PolyLine::RIVER, kept, false);
        FAIL() << "a record of another shape type read";
    } catch (const ks_exception& e) {
        EXPECT_STREQ(e.getMessage(), "SHP file shape-type mismatch");
    }
    EXPECT_TRUE(kept.empty());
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

    // A header whose length (in 16-bit words) ends after the first record (50 + 4 + 66): what
    // lies beyond is not read.
    patch(file, 24, 120, true);
    lines.clear();
    SHPParser::parsePolyLines(file, PolyLine::COASTLINE, lines, false);
    counts.clear();
    for (const PolyLineRef& l : lines)
        counts.push_back(l->pointCount());
    EXPECT_EQ(counts, (std::vector<unsigned>{3, 2}));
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

    patch(file, 100 + 8 + 36, 0); // no parts at all: nothing to read its indices into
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

namespace {

// The lines that hang on the node itself (none of its children's).
PolyLineList linesOn(Octree::Node* node)
{
    PolyLineList lines;
    std::queue<Octree::Node*> children;
    node->collectLines(KSVec3<double>(0.0, 0.0, 0.0), 0.0, lines, children);
    return lines;
}

} // namespace

// Attaching many lines at once hangs each where a walk from the root to its box hangs it, also
// boxes that lie on the faces between cubes (the equator and the prime meridian are planes of
// the root's centre), where a walk takes the first child that holds them.
TEST_F(PolyLines, AllLinesAttachedTogetherHangWhereAWalkFromTheRootHangsEach)
{
    PolyLineList lines;
    for (const unsigned seed : {3u, 4u, 5u})
        for (const PolyLineRef& piece : PolyLine::createSplit(PolyLine::COASTLINE, walk(seed, 3000, seed * 700.0, 0.0)))
            lines.push_back(piece);
    // A line up to the equator from just south of it, then lines along it and along the prime
    // meridian: each lies in the closed cube of the one before, on its face.
    for (const double lon : {10.0, -170.0}) {
        lines.push_back(PolyLine::create(PolyLine::COASTLINE, {KSGeod::fromDeg(lon, -0.001), KSGeod::fromDeg(lon + 0.001, 0.0)}));
        lines.push_back(PolyLine::create(PolyLine::COASTLINE, {KSGeod::fromDeg(lon + 0.0002, 0.0), KSGeod::fromDeg(lon + 0.0008, 0.0)}));
        lines.push_back(PolyLine::create(PolyLine::COASTLINE, {KSGeod::fromDeg(lon + 0.0004, 0.0), KSGeod::fromDeg(lon + 0.0006, 0.0)}));
    }
    lines.push_back(PolyLine::create(PolyLine::RIVER, {KSGeod::fromDeg(-0.001, 45.0), KSGeod::fromDeg(0.0, 45.001)}));
    lines.push_back(PolyLine::create(PolyLine::RIVER, {KSGeod::fromDeg(0.0, 45.0002), KSGeod::fromDeg(0.0, 45.0008)}));
    // A line with no points, and one whose points are not numbers.
    lines.push_back(PolyLine::create(PolyLine::LAKE, std::vector<KSGeod>{}));
    lines.push_back(PolyLine::create(PolyLine::LAKE, {KSGeod::fromRad(std::numeric_limits<double>::quiet_NaN(), 0.1),
                                                      KSGeod::fromRad(0.1, std::numeric_limits<double>::quiet_NaN())}));
    PolyLine::addAllToOctree(lines);

    Octree::Branch* root = Octree::rootBranch();
    ASSERT_NE(root, nullptr);
    for (size_t i = 0; i < lines.size(); ++i) {
        const PolyLineList on = linesOn(root->smallestNodeContaining(lines[i]->boundingBox()));
        EXPECT_EQ(std::count(on.begin(), on.end(), lines[i]), 1) << "line " << i << " of " << lines.size();
    }
}
