/*
 * Implements the out-of-line part of the vector and matrix arithmetic: scalar division, matrix
 * sums and inverses, conversion to Euler angles and quaternions, and text in and out. Matrix sums
 * and scalar products copy the left operand and hand over to their compound forms, so the element
 * loops stand in one place. Those loops run over the flat array, where storage order does not
 * matter; whatever depends on position uses the 1-based (row, column) access.
 */
#include "src/FDM/Tessim/math/column_vector3.hpp"

#include "src/FDM/Tessim/math/quaternion.hpp"

#include <cstdio>
#include <iostream>

namespace Tessim {

namespace {

std::string format(const char* pattern, double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, v);
    return buffer;
}

} // namespace

AVColumnVector3 AVColumnVector3::DividedByZero() const
{
    std::cerr << "Attempt to divide by zero in method     AVColumnVector3::operator/(const double scalar),     object "
              << *this << std::endl;
    return {};
}

// Multiplies by the reciprocal: (2, 4, 6) /= 2 becomes a scaling by 0.5 and leaves (1, 2, 3).
AVColumnVector3& AVColumnVector3::operator/=(double s)
{
    if (s == 0.0) {
        std::cerr << "Attempt to divide by zero in method       AVColumnVector3::operator/=(const double scalar),       object "
                  << *this << std::endl;
        return *this;
    }
    return *this *= 1.0 / s;
}

std::string AVColumnVector3::ToString(const std::string& delimiter) const
{
    return format("%.16g", data[0]) + delimiter + format("%.16g", data[1]) + delimiter + format("%.16g", data[2]);
}

std::ostream& operator<<(std::ostream& os, const AVColumnVector3& v)
{
    return os << v(1) << " , " << v(2) << " , " << v(3);
}

AVMatrix33 AVMatrix33::operator+(const AVMatrix33& m) const
{
    AVMatrix33 r(*this);
    return r += m;
}

AVMatrix33 AVMatrix33::operator-(const AVMatrix33& m) const
{
    AVMatrix33 r(*this);
    return r -= m;
}

AVMatrix33& AVMatrix33::operator+=(const AVMatrix33& m)
{
    for (int i = 0; i < 9; ++i)
        data[i] += m.data[i];
    return *this;
}

AVMatrix33& AVMatrix33::operator-=(const AVMatrix33& m)
{
    for (int i = 0; i < 9; ++i)
        data[i] -= m.data[i];
    return *this;
}

AVMatrix33 AVMatrix33::operator*(double s) const
{
    AVMatrix33 r(*this);
    return r *= s;
}

AVMatrix33& AVMatrix33::operator*=(double s)
{
    for (double& d : data)
        d *= s;
    return *this;
}

AVMatrix33 AVMatrix33::operator/(double s) const
{
    if (s == 0.0)
        throw MatrixException("Attempt to divide by zero in method AVMatrix33::operator/(const double scalar)");
    return *this * (1.0 / s);
}

AVMatrix33& AVMatrix33::operator/=(double s)
{
    // Tested before any element is written, so the matrix is unchanged when the exception leaves.
    if (s == 0.0)
        throw MatrixException("Attempt to divide by zero in method AVMatrix33::operator/=(const double scalar)");
    return *this *= 1.0 / s;
}

// Compares exactly, with no tolerance; a NaN element makes a matrix unequal even to itself.
bool AVMatrix33::operator==(const AVMatrix33& m) const
{
    for (int i = 0; i < 9; ++i)
        if (data[i] != m.data[i])
            return false;
    return true;
}

double AVMatrix33::Determinant() const
{
    const AVMatrix33& a = *this;
    return a(1, 1) * (a(2, 2) * a(3, 3) - a(2, 3) * a(3, 2)) - a(1, 2) * (a(2, 1) * a(3, 3) - a(2, 3) * a(3, 1)) +
           a(1, 3) * (a(2, 1) * a(3, 2) - a(2, 2) * a(3, 1));
}

AVMatrix33 AVMatrix33::Inverse() const
{
    const double det = Determinant();
    if (det == 0.0)
        return {};
    // For the diagonal matrix (2, 4, 5), k is 1 / 40 = 0.025 and element (1, 1) becomes 20 * 0.025
    // = 0.5.
    const double k = 1.0 / det;
    const AVMatrix33& a = *this;
    return {(a(2, 2) * a(3, 3) - a(2, 3) * a(3, 2)) * k, (a(1, 3) * a(3, 2) - a(1, 2) * a(3, 3)) * k,
            (a(1, 2) * a(2, 3) - a(1, 3) * a(2, 2)) * k, (a(2, 3) * a(3, 1) - a(2, 1) * a(3, 3)) * k,
            (a(1, 1) * a(3, 3) - a(1, 3) * a(3, 1)) * k, (a(1, 3) * a(2, 1) - a(1, 1) * a(2, 3)) * k,
            (a(2, 1) * a(3, 2) - a(2, 2) * a(3, 1)) * k, (a(1, 2) * a(3, 1) - a(1, 1) * a(3, 2)) * k,
            (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) * k};
}

// Transposed builds a separate matrix before the assignment, so no element is overwritten while it
// is still to be read.
void AVMatrix33::Transpose() { *this = Transposed(); }

[[gnu::hot]] AVColumnVector3 AVMatrix33::ToEulerAngles() const
{
    const AVMatrix33& t = *this;
    // At theta = +-90 degrees phi and psi turn about the same axis and only their combination is
    // defined: psi is set to 0 and phi takes it all. Testing with <= and >= also keeps an element
    // rounded just past 1 away from asin, which would give NaN.
    if (t(1, 3) <= -1.0)
        return {std::atan2(-t(3, 2), t(2, 2)), 0.5 * M_PI, 0.0};
    if (t(1, 3) >= 1.0)
        return {std::atan2(-t(3, 2), t(2, 2)), -0.5 * M_PI, 0.0};
    double psi = std::atan2(t(1, 2), t(1, 1));
    // atan2 gives -pi to pi; -pi/2 becomes 3 pi/2.
    if (psi < 0.0)
        psi += 2.0 * M_PI;
    return {std::atan2(t(2, 3), t(3, 3)), std::asin(-t(1, 3)), psi};
}

[[gnu::hot]] AVQuaternion AVMatrix33::ToQuaternion() const
{
    const AVMatrix33& t = *this;
    // Each w is four times the square of one quaternion component, and for finite elements the
    // four sum to 4. The largest is therefore at least about 1, so the division for k does not
    // meet zero. The identity gives w = (4, 0, 0, 0), big = 1 and the quaternion (1, 0, 0, 0).
    const double w[4] = {1.0 + t(1, 1) + t(2, 2) + t(3, 3), 1.0 + t(1, 1) - t(2, 2) - t(3, 3),
                         1.0 - t(1, 1) + t(2, 2) - t(3, 3), 1.0 - t(1, 1) - t(2, 2) + t(3, 3)};
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (w[i] > w[best])
            best = i;
    double q[4];
    const double big = 0.5 * std::sqrt(w[best]);
    // Each sum or difference of mirrored elements below is 4 * big * (another component), so a
    // factor of 1 / (4 * big) yields that component.
    const double k = 0.25 / big;
    switch (best) {
    case 0:
        q[0] = big;
        q[1] = (t(2, 3) - t(3, 2)) * k;
        q[2] = (t(3, 1) - t(1, 3)) * k;
        q[3] = (t(1, 2) - t(2, 1)) * k;
        break;
    case 1:
        q[1] = big;
        q[0] = (t(2, 3) - t(3, 2)) * k;
        q[2] = (t(1, 2) + t(2, 1)) * k;
        q[3] = (t(1, 3) + t(3, 1)) * k;
        break;
    case 2:
        q[2] = big;
        q[0] = (t(3, 1) - t(1, 3)) * k;
        q[1] = (t(1, 2) + t(2, 1)) * k;
        q[3] = (t(2, 3) + t(3, 2)) * k;
        break;
    default:
        q[3] = big;
        q[0] = (t(1, 2) - t(2, 1)) * k;
        q[1] = (t(1, 3) + t(3, 1)) * k;
        q[2] = (t(2, 3) + t(3, 2)) * k;
        break;
    }
    return AVQuaternion(q[0], q[1], q[2], q[3]);
}

std::string AVMatrix33::Dump(const std::string& delimiter, const std::string& prefix) const
{
    std::string text;
    for (unsigned r = 1; r <= 3; ++r) {
        text += prefix;
        for (unsigned c = 1; c <= 3; ++c) {
            if (c > 1)
                text += delimiter;
            text += format("%9.6f", (*this)(r, c));
        }
        if (r < 3)
            text += "\n";
    }
    return text;
}

std::string AVMatrix33::ToString(const std::string& delimiter) const
{
    std::string text;
    for (unsigned r = 1; r <= 3; ++r)
        for (unsigned c = 1; c <= 3; ++c) {
            if (r > 1 || c > 1)
                text += delimiter;
            text += format("%12.10g", (*this)(r, c));
        }
    return text;
}

std::ostream& operator<<(std::ostream& os, const AVMatrix33& m)
{
    for (unsigned r = 1; r <= 3; ++r)
        for (unsigned c = 1; c <= 3; ++c) {
            os << m(r, c);
            if (r < 3 || c < 3)
                os << ", ";
        }
    return os;
}

// Takes nine numbers in row order. After a failed read the remaining reads do nothing, so the
// matrix may be part new and part old: test the stream before using it.
std::istream& operator>>(std::istream& is, AVMatrix33& m)
{
    for (unsigned r = 1; r <= 3; ++r)
        for (unsigned c = 1; c <= 3; ++c)
            is >> m(r, c);
    return is;
}

} // namespace Tessim
