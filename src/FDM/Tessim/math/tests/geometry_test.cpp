/*
 * Checks vector, matrix and quaternion arithmetic against numbers that can be worked out by hand,
 * and then against Eigen. Elements are numbered from 1, and a quaternion has its scalar part
 * first. A quaternion works out its matrix when first asked and keeps it, so several checks depend
 * on whether a getter ran before a copy, an assignment or a change. Exact comparison is used where
 * a result must have the same bits, a tolerance where rounding may differ.
 */
#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/math/quaternion.hpp"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

using namespace Tessim;

namespace {

void expectNear(const AVMatrix33& a, const AVMatrix33& b, double tolerance)
{
    for (unsigned r = 1; r <= 3; ++r)
        for (unsigned c = 1; c <= 3; ++c)
            EXPECT_NEAR(a(r, c), b(r, c), tolerance) << r << "," << c;
}

const AVMatrix33 kIdentity(1, 0, 0, 0, 1, 0, 0, 0, 1);

} // namespace

TEST(Vector, ArithmeticAndDivisionByZero)
{
    const AVColumnVector3 a(1, 2, 3), b(4, 5, 6);
    // The product of two vectors is the cross product: (2*6-3*5, 3*4-1*6, 1*5-2*4) is (-3, 6, -3).
    EXPECT_EQ(a * b, AVColumnVector3(-3, 6, -3));
    EXPECT_EQ(a + b, AVColumnVector3(5, 7, 9));
    EXPECT_EQ(2.0 * a, AVColumnVector3(2, 4, 6));
    EXPECT_EQ(AVColumnVector3(3, 4, 12).Magnitude(), 13.0);
    EXPECT_EQ(AVColumnVector3(3, 4, 12).Magnitude(1, 2), 5.0);
    AVColumnVector3 zero;
    EXPECT_EQ(zero.Normalize(), AVColumnVector3());
    EXPECT_EQ(AVColumnVector3(1, 2, 3).ToString(","), "1,2,3");

    // Dividing a vector by zero does not throw: the binary form returns zeros, the in-place form
    // leaves the vector as it was, and both report on stderr. -0.0 counts as zero too.
    testing::internal::CaptureStderr();
    EXPECT_EQ(a / 0.0, AVColumnVector3());
    AVColumnVector3 c = a;
    c /= -0.0;
    EXPECT_EQ(c, a);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("AVColumnVector3::operator/(const double scalar),     object 1 , 2 , 3\n"), std::string::npos) << err;
    EXPECT_NE(err.find("AVColumnVector3::operator/=(const double scalar),       object 1 , 2 , 3\n"), std::string::npos);
}

TEST(Matrix, ProductsInverseAndText)
{
    const AVMatrix33 m(1, 2, 3, 0, 1, 4, 5, 6, 0);
    EXPECT_EQ(m(1, 2), 2.0);
    EXPECT_EQ(m(2, 3), 4.0);
    EXPECT_DOUBLE_EQ(m.Determinant(), 1.0);
    expectNear(m * m.Inverse(), kIdentity, 1e-12);
    EXPECT_EQ(m * AVColumnVector3(1, 1, 1), AVColumnVector3(6, 5, 11));
    EXPECT_EQ(m.Transposed()(3, 1), 3.0);
    // The second row is twice the first, so the determinant is 0 and a default matrix comes back
    // in place of an inverse.
    EXPECT_EQ(AVMatrix33(1, 2, 3, 2, 4, 6, 0, 0, 1).Inverse(), AVMatrix33());
    try {
        (void)(m / 0.0);
        ADD_FAILURE();
    } catch (const MatrixException& e) {
        EXPECT_STREQ(e.what(), "Attempt to divide by zero in method AVMatrix33::operator/(const double scalar)");
    }
    AVMatrix33 n = m;
    EXPECT_THROW(n /= 0.0, MatrixException);
    EXPECT_EQ(n, m);
    EXPECT_EQ(kIdentity.Dump(",  ", "  ").substr(0, 35), "   1.000000,   0.000000,   0.000000");
    std::ostringstream os;
    os << kIdentity;
    EXPECT_EQ(os.str(), "1, 0, 0, 0, 1, 0, 0, 0, 1");
    AVMatrix33 read;
    std::istringstream("1 2 3 0 1 4 5 6 0") >> read;
    EXPECT_EQ(read, m);
}

TEST(Matrix, EulerAnglesAndQuaternionBranches)
{
    // Element (1, 3) is minus the sine of pitch, so -1 means 90 degrees nose up. Roll and heading
    // then turn about the same axis and cannot be told apart; heading is given as 0.
    const AVColumnVector3 up = AVMatrix33(0, 0, -1, 0, 1, 0, 1, 0, 0).ToEulerAngles();
    EXPECT_DOUBLE_EQ(up(2), M_PI / 2);
    EXPECT_EQ(up(3), 0.0);
    const AVQuaternion identity = kIdentity.ToQuaternion();
    EXPECT_EQ(identity, AVQuaternion(1, 0, 0, 0));
    // A half turn about x has trace -1, so the scalar part, sqrt(1 + trace) / 2, is 0 and cannot
    // serve as divisor for the other three.
    EXPECT_EQ(AVMatrix33(1, 0, 0, 0, -1, 0, 0, 0, -1).ToQuaternion(), AVQuaternion(0, 1, 0, 0));
}

TEST(Quaternion, EulerAnglesMatrixAndCache)
{
    const AVQuaternion yaw(0.0, 0.0, M_PI / 2);
    EXPECT_NEAR(yaw(1), 0.70710678, 1e-8);
    EXPECT_EQ(yaw(2), 0.0);
    EXPECT_EQ(yaw(3), 0.0);
    EXPECT_NEAR(yaw(4), 0.70710678, 1e-8);
    EXPECT_FALSE(yaw.IsCacheValid());
    const AVMatrix33& t = yaw.GetMatrix();
    EXPECT_NEAR(t(1, 1), 0.0, 1e-15);
    EXPECT_NEAR(t(1, 2), 1.0, 1e-15);
    EXPECT_NEAR(t(1, 3), 0.0, 1e-15);
    EXPECT_TRUE(yaw.IsCacheValid());

    // Heading is given from 0 to 2 pi, so -90 degrees reads back as 270.
    EXPECT_NEAR(AVQuaternion(0.0, 0.0, -M_PI / 2).GetEuler(3), 1.5 * M_PI, 1e-12);
    const AVQuaternion q(0.3, -0.2, 2.0);
    const AVQuaternion p = q * q.Conjugate();
    EXPECT_NEAR(p(1), 1.0, 1e-15);
    EXPECT_NEAR(p(2), 0.0, 1e-15);
    EXPECT_EQ(AVQuaternion(1 + 1e-12, 0, 0, 0).Normalize(), 1 + 1e-12);

    AVQuaternion two(2, 0, 0, 0);
    // Fills the cache on purpose: without this the check after Normalize would pass on a cache
    // that had not been filled at all.
    two.GetMatrix();
    EXPECT_EQ(two.Normalize(), 2.0);
    EXPECT_EQ(two, AVQuaternion(1, 0, 0, 0));
    EXPECT_FALSE(two.IsCacheValid());  // the matrix of (2, 0, 0, 0) is not that of the identity
    expectNear(two.GetMatrix(), kIdentity, 0.0);

    const AVQuaternion stale(0.1, 0.2, 0.3);
    const AVQuaternion copy = stale;
    EXPECT_FALSE(copy.IsCacheValid());
    // The axis has length 2, yet the last component is exactly sin(90 degrees) = 1, so the
    // constructor scales the axis itself.
    const AVQuaternion axis(M_PI, AVColumnVector3(0, 0, 2));
    EXPECT_NEAR(axis(1), 0.0, 1e-15);
    EXPECT_EQ(axis(4), 1.0);
    EXPECT_NEAR(q.GetEulerSines()(2), std::sin(-0.2), 1e-15);
}

// The sines and cosines asked for one at a time are those of the whole vectors, the
// heading's too when they come later, through a copy, or after the attitude moved.
TEST(Quaternion, EulerSinesOneAtATimeFollowTheAttitude)
{
    auto expectTrig = [](const AVQuaternion& q) {
        const AVColumnVector3 e = q.GetEulerAngles();
        for (int i = 1; i <= 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(q.GetEulerCosine(i), std::cos(e(i)));
            // The pitch sine is taken straight from the matrix; the sine of the rounded pitch
            // angle could differ in the last bit, and these comparisons are exact.
            EXPECT_EQ(q.GetEulerSine(i), i == 2 ? -q.GetMatrix()(1, 3) : std::sin(e(i)));
        }
        const AVColumnVector3 s = q.GetEulerSines(), c = q.GetEulerCosines();
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(s(i), q.GetEulerSine(i));
            EXPECT_EQ(c(i), q.GetEulerCosine(i));
        }
    };
    AVQuaternion q(0.3, -0.2, 2.0);
    EXPECT_EQ(q.GetEulerSine(1), std::sin(q.GetEuler(1)));  // roll and pitch alone
    const AVQuaternion copy = q;
    expectTrig(copy);
    q(4) = -0.4;  // a new heading
    q.Normalize();
    EXPECT_EQ(q.GetEulerCosine(2), std::cos(q.GetEuler(2)));
    expectTrig(q);
    AVQuaternion assigned;
    assigned.GetEulerSines();
    assigned = q;
    expectTrig(assigned);
    expectTrig(AVQuaternion(-1.0, 0.5, -2.5));
}

// Rotations near half a turn: the matrix form stays finite where the trace form fails.
TEST(Quaternion, FromMatricesNearHalfATurn)
{
    // The scalar part is the cosine of half the angle: about 6e-17, 5e-10 and 5e-5 for these
    // three.
    for (double angle : {M_PI, M_PI - 1e-9, M_PI - 1e-4}) {
        for (const AVColumnVector3& axis : {AVColumnVector3(1, 0, 0), AVColumnVector3(0, 1, 1), AVColumnVector3(1, -2, 3)}) {
            const AVQuaternion q(angle, AVColumnVector3(axis).Normalize());
            const AVQuaternion back(q.GetMatrix());
            for (unsigned i = 1; i <= 4; ++i)
                ASSERT_TRUE(std::isfinite(back(i)));
            // Matrices are compared because q and -q are the same rotation, and the conversion may
            // return either.
            expectNear(back.GetMatrix(), q.GetMatrix(), 1e-12);
        }
    }
}

// A thousand random attitudes against Eigen's Z-Y-X composition (heading, pitch, roll):
// Eigen gives the body-to-local rotation, our matrix is local-to-body.
TEST(Quaternion, AgreesWithEigenZYXComposition)
{
    std::mt19937_64 rng(2026);
    // Roll and heading cover the ranges the getters return, so the angles compare without
    // wrapping. Pitch stops 1e-6 short of 90 degrees, where roll and heading merge.
    std::uniform_real_distribution<double> roll(-M_PI, M_PI), pitch(-M_PI / 2 + 1e-6, M_PI / 2 - 1e-6), yaw(0.0, 2 * M_PI);
    for (int i = 0; i < 1000; ++i) {
        const double phi = roll(rng), theta = pitch(rng), psi = yaw(rng);
        const Eigen::Quaterniond e = Eigen::AngleAxisd(psi, Eigen::Vector3d::UnitZ()) *
                                     Eigen::AngleAxisd(theta, Eigen::Vector3d::UnitY()) *
                                     Eigen::AngleAxisd(phi, Eigen::Vector3d::UnitX());
        const Eigen::Matrix3d r = e.toRotationMatrix().transpose();
        const AVQuaternion q(phi, theta, psi);
        // Both signs of a quaternion mean one rotation, so Eigen's is flipped when the scalar
        // parts disagree.
        const double sign = (q(1) * e.w() < 0) ? -1.0 : 1.0;
        ASSERT_NEAR(q(1), sign * e.w(), 1e-12);
        ASSERT_NEAR(q(2), sign * e.x(), 1e-12);
        ASSERT_NEAR(q(3), sign * e.y(), 1e-12);
        ASSERT_NEAR(q(4), sign * e.z(), 1e-12);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                ASSERT_NEAR(q.GetMatrix()(row + 1, col + 1), r(row, col), 1e-12);
        const AVColumnVector3& angles = q.GetEulerAngles();
        ASSERT_NEAR(angles(1), phi, 1e-9);
        ASSERT_NEAR(angles(2), theta, 1e-6);
        ASSERT_NEAR(angles(3), psi, 1e-9);
    }
}
