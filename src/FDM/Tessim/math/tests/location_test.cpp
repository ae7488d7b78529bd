/*
 * Checks the geometry of a point held in Earth-centred coordinates, and a vector whose components
 * are property nodes. A location starts on a unit sphere; tests that need the Earth set its
 * ellipse first, and assigning a vector afterwards keeps that ellipse. Derived values are worked
 * out on demand, so the order of reads, copies and moves is part of what is tested. Geodetic
 * results are checked by converting there and back, and against the CartConvert tool.
 */
#include "src/FDM/Tessim/math/location.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "keelson/props/props.hpp"
#include "src/FDM/Tessim/math/property_vector3.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <fstream>
#include <iomanip>
#include <sstream>

using namespace Tessim;
using keelson::testing::ScratchFolder;

namespace {

constexpr double kFt = 0.3048;  // m
constexpr double kDeg = M_PI / 180.0;

AVLocation wgs84()
{
    AVLocation l;
    // Lengths go in as feet: 6378137 m / 0.3048 is about 20925646 ft. Heights and coordinates of
    // this location are then in feet too.
    l.SetEllipse(6378137.0 / kFt, 6356752.314245179 / kFt);
    return l;
}

} // namespace

TEST(Location, DerivedValuesOnTheUnitSphere)
{
    const AVLocation home;
    EXPECT_EQ(home.GetLongitude(), 0.0);
    EXPECT_EQ(home.GetLatitude(), 0.0);
    EXPECT_EQ(home.GetRadius(), 1.0);
    EXPECT_EQ(home.GetGeodAltitude(), 0.0);

    AVLocation pole(AVColumnVector3(0, 0, 5));
    EXPECT_DOUBLE_EQ(pole.GetLatitude(), M_PI / 2);
    EXPECT_EQ(pole.GetLongitude(), 0.0);
    EXPECT_DOUBLE_EQ(pole.GetGeodAltitude(), 4.0);
    // On the polar axis there is no distance to turn through, so a new longitude leaves the point
    // where it is.
    pole.SetLongitude(1.0);
    EXPECT_EQ(pole.GetECEF(), AVColumnVector3(0, 0, 5));

    AVLocation l(0.2, 0.5, 10.0);
    EXPECT_NEAR(l.GetLongitude(), 0.2, 1e-15);
    EXPECT_NEAR(l.GetLatitude(), 0.5, 1e-15);
    EXPECT_EQ(l.DistanceTo(0.2, 0.5), 0.0);
    // The target lies 0.1 rad west on the same latitude. The great circle sets out about 0.024 rad
    // north of due west, within the 0.05 allowed.
    EXPECT_NEAR(l.HeadingTo(0.1, 0.5), 1.5 * M_PI, 0.05);
    const AVLocation stale(l.FromLocalOffset(AVColumnVector3(1, 0, 0)));
    const AVLocation copy(stale);
    EXPECT_FALSE(copy.IsCacheValid());
    EXPECT_EQ(copy.GetLatitude(), stale.GetLatitude());
    EXPECT_NEAR(l.ToLocalOffset(stale.GetECEF())(1), 1.0, 1e-12);
}

// The latitude read alone is the one the whole set of derived values gives, it goes with a
// copy, and every way of moving the point makes it be found again.
TEST(Location, LatitudeAloneFollowsEveryMove)
{
    const AVColumnVector3 start(3.0e6, -1.5e6, 2.0e7);
    // Works on a copy, so the check does not fill in the other derived values of the location
    // under test.
    auto whole = [](const AVLocation& l) {
        AVLocation fresh = l;
        fresh.GetLongitude();  // every derived value at once
        return fresh.GetLatitude();
    };
    AVLocation l = wgs84();
    l = start;
    const double first = l.GetLatitude();
    // Reading the latitude alone keeps just that value; the full set still counts as not worked
    // out.
    EXPECT_FALSE(l.IsCacheValid());
    AVLocation full = wgs84();
    full = start;
    full.GetGeodAltitude();
    EXPECT_EQ(first, full.GetLatitude());

    const AVLocation copy(l);
    EXPECT_EQ(copy.GetLatitude(), first);
    AVLocation assigned = wgs84();
    assigned = copy;
    EXPECT_EQ(assigned.GetLatitude(), first);

    const std::function<void(AVLocation&)> moves[] = {
        [](AVLocation& m) { m(3) = -1.0e7; },
        [](AVLocation& m) { m = AVColumnVector3(1.0e7, 2.0e6, 5.0e6); },
        [](AVLocation& m) { m.SetLatitude(-0.7); },
        [](AVLocation& m) { m.SetRadius(2.2e7); },
        [](AVLocation& m) { m.SetPosition(0.1, 0.4, 2.1e7); },
        [](AVLocation& m) { m.SetPositionGeodetic(0.1, -0.4, 3000.0); },
        [](AVLocation& m) { m = AVLocation(AVColumnVector3(0, 0, 0)); },
    };
    for (size_t i = 0; i < std::size(moves); ++i) {
        SCOPED_TRACE(i);
        // Reading before the move makes sure there is an old latitude that could wrongly be kept.
        // The moves follow one another on the same location.
        const double before = l.GetLatitude();
        moves[i](l);
        EXPECT_EQ(l.GetLatitude(), whole(l));
        if (i == 0)
            EXPECT_NE(l.GetLatitude(), before);
    }
}

// Geodetic positions from pole to pole and from the ground to orbit come back exactly.
TEST(Location, GeodeticRoundTrip)
{
    AVLocation l = wgs84();
    double worstLat = 0.0, worstHeight = 0.0;
    for (double lat = -89.9; lat <= 89.9001; lat += 0.7)
        for (double h : {0.0, 1.0, 1000.0, 35000.0, 250000.0, 900000.0})
            for (double lon : {-179.0, -20.0, 0.0, 135.0}) {
                // Longitude comes first, and h is in feet: 900000 ft is 274.32 km. Latitudes stop
                // short of the poles, where longitude could not be read back.
                l.SetPositionGeodetic(lon * kDeg, lat * kDeg, h);
                worstLat = std::max(worstLat, std::fabs(l.GetGeodLatitudeRad() - lat * kDeg));
                worstHeight = std::max(worstHeight, std::fabs(l.GetGeodAltitude() - h));
                ASSERT_NEAR(l.GetLongitude(), lon * kDeg, 1e-12);
            }
    EXPECT_LT(worstLat, 1e-12);
    EXPECT_LT(worstHeight, 1e-6);
}

// GeographicLib's CartConvert is the reference, in both directions.
TEST(Location, AgreesWithCartConvert)
{
    struct Point {
        double lat, lon, h;  // degrees, degrees, metres
    };
    const Point points[] = {{45, 0, 0}, {0, 0, 0}, {-33.9, 151.2, 40}, {89.9, 10, 1000}, {-89.9, -70, 274320},
                            {51.5, -0.1, 11000}, {60, 120, 0.5}, {-12, -77, 4000}};
    ScratchFolder dir;
    {
        // The enclosing braces close this stream, so the text is in the file before the tool reads
        // it. Seventeen digits are enough to bring a double back exactly.
        std::ofstream in(dir / "geo.txt");
        for (const Point& p : points)
            in << std::setprecision(17) << p.lat << ' ' << p.lon << ' ' << p.h << '\n';
    }
    ASSERT_EQ(keelson::testing::runTool("CartConvert -p 9 < " + keelson::testing::quoted(dir / "geo.txt") + " > " +
                                        keelson::testing::quoted(dir / "ecef.txt")),
              0);
    std::ifstream out(dir / "ecef.txt");
    AVLocation l = wgs84();
    for (const Point& p : points) {
        double x, y, z;
        ASSERT_TRUE(out >> x >> y >> z);
        l.SetPositionGeodetic(p.lon * kDeg, p.lat * kDeg, p.h / kFt);
        EXPECT_NEAR(l(1) * kFt, x, 1e-6) << p.lat;
        EXPECT_NEAR(l(2) * kFt, y, 1e-6) << p.lat;
        EXPECT_NEAR(l(3) * kFt, z, 1e-6) << p.lat;

        // The way back starts from the tool's coordinates, not from ours, so an error made in both
        // directions cannot cancel out.
        AVLocation back = wgs84();
        back = AVColumnVector3(x / kFt, y / kFt, z / kFt);
        EXPECT_NEAR(back.GetGeodLatitudeRad(), p.lat * kDeg, 1e-12);
        EXPECT_NEAR(back.GetGeodAltitude() * kFt, p.h, 1e-5);
    }
    l.SetPositionGeodetic(0, 45 * kDeg, 0);
    // On a sphere x and z would be equal at 45 degrees; the flattening makes z about 30 km
    // shorter.
    EXPECT_NEAR(l(1) * kFt, 4517590.8788, 1e-4);
    EXPECT_NEAR(l(3) * kFt, 4487348.4089, 1e-4);
}

TEST(PropertyVector, ComponentsLiveInTheTree)
{
    KSPropertyNode_ptr top = new KSPropertyNode();
    AVPropertyManager pm(top->getNode("/fdm/tessim", true));
    AVPropertyVector3 force(&pm, "external_reactions/hook", "x", "y", "z");
    EXPECT_EQ(force * 3.0, AVColumnVector3());
    force = AVColumnVector3(1, 2, 3);
    EXPECT_EQ(2.0 * force, AVColumnVector3(2, 4, 6));
    KSPropertyNode* y = top->getNode("/fdm/tessim/external_reactions/hook/y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->getType(), KSPropertyNode::DOUBLE);
    // A second vector on the same names takes the existing nodes with their values: 1 and 3 are
    // still there, and y shows the 7 written from outside.
    const AVPropertyVector3 again(&pm, "external_reactions/hook", "x", "y", "z");
    y->setDoubleValue(7.0);
    EXPECT_EQ(again * 1.0, AVColumnVector3(1, 7, 3));
    // Copying shares the nodes, not the numbers, so what is written to copy is read through force.
    AVPropertyVector3 copy = again;
    copy = AVColumnVector3(0, 0, 9);
    EXPECT_EQ(force * 1.0, AVColumnVector3(0, 0, 9));

    // The vector holds its nodes: removed from the tree, they still serve it.
    top->getNode("/fdm/tessim")->removeChild("external_reactions");
    force = AVColumnVector3(4, 5, 6);
    EXPECT_EQ(copy * 1.0, AVColumnVector3(4, 5, 6));

    // The blank in the path is refused, and what is thrown is a std::string, not a class derived
    // from std::exception.
    EXPECT_THROW(AVPropertyVector3(&pm, "external_reactions/bad name", "x", "y", "z"), std::string);
    const AVPropertyVector3 top_level(&pm, "", "l", "m", "n");
    EXPECT_NE(top->getNode("/l"), nullptr);
}
