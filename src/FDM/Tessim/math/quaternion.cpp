/*
 * Builds attitudes from matrices, an axis and angle or Euler angles, and derives matrices and
 * angles from them on demand. The derived data come in three stages: matrices from the components,
 * angles from the matrix, the heading's sine and cosine from the angles. Computing either of the
 * first two stages clears the flag of the stage after it, so the order is fixed. Code that changes
 * the components must clear cacheValid and anglesValid.
 */
#include "src/FDM/Tessim/math/quaternion.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace Tessim {

AVQuaternion::AVQuaternion(const AVMatrix33& m)
{
    *this = m.ToQuaternion();
    Normalize();
}

AVQuaternion::AVQuaternion(double angle, const AVColumnVector3& axis)
{
    const double half = 0.5 * angle;
    // Dividing by the length lets the axis have any length but zero: angle pi about (0, 0, 2)
    // gives k = 0.5 and the components (0, 0, 0, 1).
    const double k = std::sin(half) / axis.Magnitude();
    data[0] = std::cos(half);
    data[1] = axis(1) * k;
    data[2] = axis(2) * k;
    data[3] = axis(3) * k;
}

AVQuaternion::AVQuaternion(const AVQuaternion& q) : AVTesBase(q) { *this = q; }

[[gnu::hot]] AVQuaternion& AVQuaternion::operator=(const AVQuaternion& q)
{
    for (int i = 0; i < 4; ++i)
        data[i] = q.data[i];
    cacheValid = q.cacheValid;
    anglesValid = q.cacheValid && q.anglesValid;
    if (cacheValid) {
        matrix = q.matrix;
        inverseMatrix = q.inverseMatrix;
    }
    headingValid = anglesValid && q.headingValid;
    if (anglesValid) {
        eulerAngles = q.eulerAngles;
        eulerSines = q.eulerSines;
        eulerCosines = q.eulerCosines;
    }
    return *this;
}

void AVQuaternion::SetFromEulerAngles(double phi, double theta, double psi)
{
    eulerAngles = AVColumnVector3(phi, theta, psi);
    const double sp = std::sin(0.5 * phi), cp = std::cos(0.5 * phi);
    const double st = std::sin(0.5 * theta), ct = std::cos(0.5 * theta);
    const double ss = std::sin(0.5 * psi), cs = std::cos(0.5 * psi);
    data[0] = cp * ct * cs + sp * st * ss;
    data[1] = sp * ct * cs - cp * st * ss;
    data[2] = cp * st * cs + sp * ct * ss;
    data[3] = cp * ct * ss - sp * st * cs;
    // Angles asked for later are worked out from the matrix again, not taken from the arguments.
    cacheValid = anglesValid = false;
    Normalize();
}

double AVQuaternion::Magnitude() const
{
    return std::sqrt(data[0] * data[0] + data[1] * data[1] + data[2] * data[2] + data[3] * data[3]);
}

double AVQuaternion::Normalize()
{
    const double n = Magnitude();
    // Leaving early keeps the cache for a quaternion that is already unit length, and avoids
    // dividing by a zero length.
    if (n == 0.0 || std::fabs(n - 1.0) < 1e-10)
        return n;
    const double k = 1.0 / n;
    for (double& d : data)
        d *= k;
    cacheValid = anglesValid = false;
    return n;
}

AVQuaternion AVQuaternion::operator*(const AVQuaternion& b) const
{
    const double* a = data;
    const double* q = b.data;
    // The order of the factors matters: (0, 1, 0, 0) times (0, 0, 1, 0) gives (0, 0, 0, 1), the
    // reverse gives (0, 0, 0, -1).
    return {a[0] * q[0] - a[1] * q[1] - a[2] * q[2] - a[3] * q[3], a[0] * q[1] + a[1] * q[0] + a[2] * q[3] - a[3] * q[2],
            a[0] * q[2] - a[1] * q[3] + a[2] * q[0] + a[3] * q[1], a[0] * q[3] + a[1] * q[2] - a[2] * q[1] + a[3] * q[0]};
}

AVQuaternion AVQuaternion::TimeDerivative(const AVColumnVector3& pqr) const
{
    const double p = pqr(1), q = pqr(2), r = pqr(3);
    return {-0.5 * (p * data[1] + q * data[2] + r * data[3]), 0.5 * (p * data[0] - q * data[3] + r * data[2]),
            0.5 * (p * data[3] + q * data[0] - r * data[1]), 0.5 * (q * data[1] - p * data[2] + r * data[0])};
}

void AVQuaternion::ComputeDerived() const
{
    cacheValid = true;
    const double q0 = data[0], q1 = data[1], q2 = data[2], q3 = data[3];
    const double q0s = q0 * q0, q1s = q1 * q1, q2s = q2 * q2, q3s = q3 * q3;
    // These terms give a pure rotation only for unit length: (2, 0, 0, 0) would put 4 on the
    // diagonal. The transpose below serves as the inverse under the same condition.
    matrix = AVMatrix33(q0s + q1s - q2s - q3s, 2.0 * (q1 * q2 + q0 * q3), 2.0 * (q1 * q3 - q0 * q2),
                        2.0 * (q1 * q2 - q0 * q3), q0s - q1s + q2s - q3s, 2.0 * (q2 * q3 + q0 * q1),
                        2.0 * (q1 * q3 + q0 * q2), 2.0 * (q2 * q3 - q0 * q1), q0s - q1s - q2s + q3s);
    inverseMatrix = matrix.Transposed();
    anglesValid = false;
}

[[gnu::hot]] void AVQuaternion::ComputeAngles() const
{
    anglesValid = true;
    eulerAngles = matrix.ToEulerAngles();
    headingValid = false;
    eulerSines(1) = std::sin(eulerAngles(1));
    // The matrix already holds minus the sine of theta here, which saves a call. Element 3 of both
    // vectors waits for ComputeHeading.
    eulerSines(2) = -matrix(1, 3);
    eulerCosines(1) = std::cos(eulerAngles(1));
    eulerCosines(2) = std::cos(eulerAngles(2));
}

void AVQuaternion::ComputeHeading() const
{
    headingValid = true;
    eulerSines(3) = std::sin(eulerAngles(3));
    eulerCosines(3) = std::cos(eulerAngles(3));
}

std::string AVQuaternion::ToString(const std::string& delimiter) const
{
    std::string text;
    char buffer[64];
    for (int i = 0; i < 4; ++i) {
        if (i)
            text += delimiter;
        std::snprintf(buffer, sizeof buffer, "%.16g", data[i]);
        text += buffer;
    }
    return text;
}

std::ostream& operator<<(std::ostream& os, const AVQuaternion& q)
{
    // q is const, so these calls pick the reading operator() and leave its cache valid.
    return os << q(1) << " , " << q(2) << " , " << q(3) << " , " << q(4);
}

} // namespace Tessim
