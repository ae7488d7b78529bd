#pragma once
// AVColumnVector3 and AVMatrix33: the plain 3-vector and 3x3 matrix of every Tessim model
// (forces, moments, rates, positions, frame rotations). Values, never shared; elements are
// addressed from 1 (vector index 1 is x; matrix (row, column)). The arithmetic is inline
// and allocation-free; only the text conversions allocate.
//
// Errors: a vector divided by exactly zero prints a message and gives a defined result; a
// matrix divided by exactly zero throws MatrixException; the inverse of a singular matrix is
// the zero matrix.

#include <cmath>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace Tessim {

class AVQuaternion;

class AVColumnVector3
{
public:
    constexpr AVColumnVector3() : data{0.0, 0.0, 0.0} {}
    constexpr AVColumnVector3(double x, double y, double z) : data{x, y, z} {}

    double operator()(unsigned idx) const { return data[idx - 1]; }
    double& operator()(unsigned idx) { return data[idx - 1]; }
    double Entry(unsigned idx) const { return data[idx - 1]; }
    double& Entry(unsigned idx) { return data[idx - 1]; }

    AVColumnVector3 operator+(const AVColumnVector3& v) const { return {data[0] + v.data[0], data[1] + v.data[1], data[2] + v.data[2]}; }
    AVColumnVector3 operator-(const AVColumnVector3& v) const { return {data[0] - v.data[0], data[1] - v.data[1], data[2] - v.data[2]}; }
    AVColumnVector3 operator-() const { return {-data[0], -data[1], -data[2]}; }
    AVColumnVector3& operator+=(const AVColumnVector3& v) { data[0] += v.data[0]; data[1] += v.data[1]; data[2] += v.data[2]; return *this; }
    AVColumnVector3& operator-=(const AVColumnVector3& v) { data[0] -= v.data[0]; data[1] -= v.data[1]; data[2] -= v.data[2]; return *this; }
    /// The cross product.
    AVColumnVector3 operator*(const AVColumnVector3& v) const
    {
        return {data[1] * v.data[2] - data[2] * v.data[1], data[2] * v.data[0] - data[0] * v.data[2],
                data[0] * v.data[1] - data[1] * v.data[0]};
    }
    AVColumnVector3 operator*(double s) const { return {data[0] * s, data[1] * s, data[2] * s}; }
    AVColumnVector3& operator*=(double s) { data[0] *= s; data[1] *= s; data[2] *= s; return *this; }
    /// Division by exactly zero prints a message and gives (0, 0, 0).
    AVColumnVector3 operator/(double s) const
    {
        if (s == 0.0) [[unlikely]]
            return DividedByZero();
        return *this * (1.0 / s);
    }
    /// Division by exactly zero prints a message and leaves the vector unchanged.
    AVColumnVector3& operator/=(double s);
    bool operator==(const AVColumnVector3& v) const { return data[0] == v.data[0] && data[1] == v.data[1] && data[2] == v.data[2]; }
    bool operator!=(const AVColumnVector3& v) const { return !(*this == v); }

    double Magnitude() const { return std::sqrt(data[0] * data[0] + data[1] * data[1] + data[2] * data[2]); }
    /// The length over components i and j (from 1).
    double Magnitude(int i, int j) const { return std::sqrt(data[i - 1] * data[i - 1] + data[j - 1] * data[j - 1]); }
    /// Scales to unit length; a vector of magnitude exactly 0 stays as it is.
    AVColumnVector3& Normalize()
    {
        const double m = Magnitude();
        if (m != 0.0)
            *this *= 1.0 / m;
        return *this;
    }
    void InitMatrix(double v = 0.0) { data[0] = data[1] = data[2] = v; }
    /// The components as "%.16g" joined by the delimiter.
    std::string ToString(const std::string& delimiter) const;

private:
    /// The message of a division by zero, and its (0, 0, 0).
    AVColumnVector3 DividedByZero() const;

    double data[3];
};

inline AVColumnVector3 operator*(double s, const AVColumnVector3& v) { return v * s; }
/// The dot product.
inline double DotProduct(const AVColumnVector3& a, const AVColumnVector3& b) { return a(1) * b(1) + a(2) * b(2) + a(3) * b(3); }
std::ostream& operator<<(std::ostream& os, const AVColumnVector3& v);

class MatrixException : public std::runtime_error
{
public:
    explicit MatrixException(const std::string& message) : std::runtime_error(message) {}
};

class AVMatrix33
{
public:
    constexpr AVMatrix33() : data{} {}
    constexpr AVMatrix33(double m11, double m12, double m13, double m21, double m22, double m23, double m31,
                         double m32, double m33)
        : data{m11, m21, m31, m12, m22, m32, m13, m23, m33}
    {
    }

    double operator()(unsigned r, unsigned c) const { return data[(c - 1) * 3 + (r - 1)]; }
    double& operator()(unsigned r, unsigned c) { return data[(c - 1) * 3 + (r - 1)]; }
    double Entry(unsigned r, unsigned c) const { return (*this)(r, c); }

    AVMatrix33 operator+(const AVMatrix33& m) const;
    AVMatrix33 operator-(const AVMatrix33& m) const;
    AVMatrix33& operator+=(const AVMatrix33& m);
    AVMatrix33& operator-=(const AVMatrix33& m);
    AVMatrix33 operator*(double s) const;
    AVMatrix33& operator*=(double s);
    AVMatrix33 operator*(const AVMatrix33& m) const
    {
        AVMatrix33 r;
        for (unsigned c = 0; c < 3; ++c)
            for (unsigned row = 0; row < 3; ++row)
                r.data[c * 3 + row] = data[row] * m.data[c * 3] + data[3 + row] * m.data[c * 3 + 1] +
                                      data[6 + row] * m.data[c * 3 + 2];
        return r;
    }
    AVMatrix33& operator*=(const AVMatrix33& m) { return *this = *this * m; }
    AVColumnVector3 operator*(const AVColumnVector3& v) const
    {
        return {data[0] * v(1) + data[3] * v(2) + data[6] * v(3), data[1] * v(1) + data[4] * v(2) + data[7] * v(3),
                data[2] * v(1) + data[5] * v(2) + data[8] * v(3)};
    }
    /// Throws MatrixException for a scalar of exactly zero.
    AVMatrix33 operator/(double s) const;
    AVMatrix33& operator/=(double s);
    bool operator==(const AVMatrix33& m) const;

    double Determinant() const;
    /// The adjugate over the determinant; the zero matrix when the determinant is exactly 0.
    AVMatrix33 Inverse() const;
    void Transpose();
    AVMatrix33 Transposed() const
    {
        AVMatrix33 t;
        for (unsigned c = 0; c < 3; ++c)
            for (unsigned r = 0; r < 3; ++r)
                t.data[r * 3 + c] = data[c * 3 + r];
        return t;
    }
    void Clear() { *this = AVMatrix33(); }
    void InitMatrix() { Clear(); }

    /// (phi, theta, psi) of a rotation matrix, psi in [0, 2 pi).
    AVColumnVector3 ToEulerAngles() const;
    /// The unit quaternion of a rotation matrix, from the best-conditioned of the four forms.
    AVQuaternion ToQuaternion() const;

    /// Three lines: prefix, then each element as "%9.6f", separated by the delimiter.
    std::string Dump(const std::string& delimiter, const std::string& prefix = "") const;
    /// The nine elements in row order, each "%12.10g", joined by the delimiter.
    std::string ToString(const std::string& delimiter) const;

private:
    double data[9];  // column by column
};

inline AVMatrix33 operator*(double s, const AVMatrix33& m) { return m * s; }
std::ostream& operator<<(std::ostream& os, const AVMatrix33& m);
std::istream& operator>>(std::istream& is, AVMatrix33& m);

} // namespace Tessim
