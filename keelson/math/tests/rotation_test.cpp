#include "keelson/math/line_segment.hpp"
#include "keelson/math/matrix4.hpp"
#include "keelson/math/quat.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void expectNear(const KSVec3<double>& a, const KSVec3<double>& b, double tol = 1e-12)
{
    EXPECT_NEAR((a - b).length(), 0.0, tol) << a << " vs " << b;
}

TEST(KSQuat, FramesAndRotations)
{
    const double kPi = 3.141592653589793;
    // The local horizontal frame: down at (0 N, 0 E) is -x, north at the pole's side is +z.
    expectNear(KSQuat<double>::fromLonLat(0, 0).rotate({0, 0, 1}), {-1, 0, 0});
    expectNear(KSQuat<double>::fromLonLat(0, 0).rotate({1, 0, 0}), {0, 0, 1});
    expectNear(KSQuat<double>::fromLonLat(kPi / 2, 0).rotate({0, 1, 0}), {-1, 0, 0});
    // Heading 90 degrees turns north (x) into east (y).
    expectNear(KSQuat<double>::fromYawPitchRoll(kPi / 2, 0, 0).rotate({1, 0, 0}), {0, 1, 0});
    // A rotation vector, its inverse, and the identity for a tiny one.
    const KSQuat<double> q = KSQuat<double>::fromAngleAxis({0.3, -0.2, 0.9});
    const KSVec3<double> v(1, 2, 3);
    expectNear(q.rotateBack(q.rotate(v)), v);
    expectNear(KSQuat<double>::fromAngleAxis({0, 0, kPi / 2}).rotate({1, 0, 0}), {0, 1, 0});
    EXPECT_EQ(KSQuat<double>::fromAngleAxis({1e-320, 0, 0}), KSQuat<double>());
    // The product applies the right factor first.
    const KSQuat<double> p = KSQuat<double>::fromYawPitchRoll(0.4, 0.1, -0.3);
    expectNear((p * q).rotate(v), p.rotate(q.rotate(v)));
}

TEST(KSMatrix4, AffineMapsAndInverse)
{
    const KSMatrix4<double> m =
        KSMatrix4<double>::translate({5, -2, 7}) * KSMatrix4<double>::rotate(0.8, {1, 1, 0});
    KSMatrix4<double> inv;
    ASSERT_TRUE(m.invertAffine(inv));
    const KSVec3<double> p(3, 4, 5);
    expectNear(inv.xformPt(m.xformPt(p)), p);
    expectNear(m.xformVec(p) + KSVec3<double>(5, -2, 7), m.xformPt(p));
    EXPECT_NEAR(m.amplification(), 1.0, 1e-12);
    EXPECT_EQ(m(0, 3), 5.0);
    EXPECT_EQ(m.data()[12], 5.0) << "stored column by column";

    KSMatrix4<double> singular;
    singular(1, 1) = 0;
    EXPECT_FALSE(singular.invertAffine(inv));

    const KSLineSegment<double> s({0, 0, 0}, {2, 0, 0});
    EXPECT_EQ(s.sqrDistance({1, 3, 0}), 9.0);
    EXPECT_EQ(s.sqrDistance({-1, 0, 0}), 1.0);
    expectNear(s.transform(m).getEnd(), m.xformPt({2, 0, 0}));
}

} // namespace
