#include "src/FDM/capsule_axis.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The capsule test's answer is the exact test's for every bound, above all for those within
// rounding of the capsule's reach: beside the axis, beyond its ends, on its line, with axes
// from a few metres to the 10 km a refill starts with, earth-centred as a refill's are, a
// degenerate one among them, and reaches from none to far more than a tile's.
TEST(CapsuleAxisTest, AnswersAsTheExactTestUpToTheEdgeOfTheReach)
{
    const KSVec3<double> start = KSGeodesy::geodToCart(KSGeod::fromDegM(45, 45, 30));
    const KSVec3<double> down = -normalize(start);
    const KSVec3<double> east = normalize(KSVec3<double>(0, 0, 1).cross(start));
    const KSVec3<double> side = normalize(east + down.cross(east) * 0.3);
    struct Shape {
        double depth;            // of the axis
        double along;            // where the bound's centre lies along it, as a part of the depth
        double sideways;         // its distance from the axis' line, as a part of the reach
    };
    const Shape shapes[] = {
        {10, 0.5, 1},   {10, 0.0, 1},    {10, 1.0, 1},   {10, -0.3, 0.9}, {10, 1.7, 0.5}, {30, 0.5, 1},
        {30, 3.0, 0},   {30, -2.0, 0},   {10000, 0.5, 1}, {10000, 0.999, 1}, {10000, 1.2, 0.2}, {10000, 0.1, 0.999999},
        {0, 0.0, 1},    {1e-9, 0.5, 1},
        // Well within reach beside the axis (told without the exact test), and at and just
        // past the margins of its ends.
        {10, 0.5, 0.5}, {10000, 0.3, 0.1}, {30, 0.999999, 0.5}, {30, 1e-6, 0.5}, {30, 1e-7, 0.5},
        {30, 1.0005, 0.5}, {30, -0.0005, 0.5}, {10000, 1.0000001, 0.001},
    };
    const double reaches[] = {0, 1e-3, 10, 1424.5, 1e5};
    int ruledOutBeside = 0, cases = 0;
    for (const Shape& shape : shapes)
        for (double reach : reaches) {
            const AVCapsuleAxis axis(KSLineSegment<double>(start, start + down * shape.depth));
            const KSVec3<double> onAxis = start + down * (shape.depth * shape.along);
            for (int k = -8; k <= 8; ++k) {
                const double away = reach * shape.sideways * (1 + k * 1e-7) + (reach == 0 ? k * 1e-9 : 0);
                const KSVec3<double> center = onAxis + side * away;
                // The reach at which the exact test turns, and a few steps of rounding about it.
                const double turn = std::sqrt(axis.segment().sqrDistance(center));
                std::vector<double> tried = {reach, turn, std::nextafter(turn, 0.0),
                                             std::nextafter(turn, std::numeric_limits<double>::infinity()),
                                             turn * (1 - 1e-15), turn * (1 + 1e-15), turn * (1 - 1e-9), turn * (1 + 1e-9)};
                for (double r : tried) {
                    SCOPED_TRACE(::testing::Message() << "depth " << shape.depth << ", along " << shape.along
                                                      << ", sideways " << shape.sideways << ", reach " << reach << ", k "
                                                      << k << ", r " << r);
                    const bool exact = axis.reachesExactly(center, r);
                    EXPECT_EQ(axis.reaches(center, r), exact);
                    ++cases;
                }
            }
            // Far beside the axis, out of reach.
            const KSVec3<double> far = onAxis + side * (reach * 2 + 100);
            EXPECT_FALSE(axis.reaches(far, reach));
            ruledOutBeside += !axis.reachesExactly(far, reach);
        }
    EXPECT_EQ(ruledOutBeside, int(std::size(shapes) * std::size(reaches)));
    EXPECT_GT(cases, 0);
}

// Bounds on the axis' line beyond its ends and bounds made of infinities or NaN: the line's
// distance cannot rule them out, and the exact test answers.
TEST(CapsuleAxisTest, BoundsTheLineTestCannotTellTakeTheExactTest)
{
    const KSVec3<double> start = KSGeodesy::geodToCart(KSGeod::fromDegM(10, -20, 500));
    const KSVec3<double> down = -normalize(start);
    const AVCapsuleAxis axis(KSLineSegment<double>(start, start + down * 100));
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        KSVec3<double> center;
        double reach;
        bool reaches;
    };
    const Case cases[] = {
        {start + down * 150, 49.999, false},  {start + down * 150, 50.001, true},  {start - down * 20, 19.999, false},
        {start - down * 20, 20.001, true},    {start + down * 50, 0, true},        {start, 0, true},
        {KSVec3<double>(inf, 0, 0), 10, false}, {KSVec3<double>(nan, 0, 0), 10, false}, {start, nan, false},
        {start + down * 1e6, inf, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.center << " reach " << c.reach);
        EXPECT_EQ(axis.reaches(c.center, c.reach), c.reaches);
        EXPECT_EQ(axis.reaches(c.center, c.reach), axis.reachesExactly(c.center, c.reach));
    }
}

} // namespace
