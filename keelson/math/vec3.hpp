/*
 * Keeps three components in one array and builds the vector algebra on it: length() goes through
 * length2() and dot(), and normalize() through length(). Geodetic and geocentric positions enter
 * through two static factories, which leave the conversion to keelson::geo. Most free functions at
 * the end forward to the members, so either notation gives the same result.
 */
#pragma once

// Three-component vector; as KSVec3<double> the earth-centred, earth-fixed cartesian point
// in metres (x towards longitude 0 on the equator, y towards 90 degrees east, z north).

#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>

#include "keelson/math/geod.hpp"

template <typename T>
class KSVec3 {
public:
    constexpr KSVec3() = default;
    constexpr KSVec3(T x, T y, T z) : _data{x, y, z} {}

    // Cartesian point of a geodetic position (WGS84, elevation included).
    static KSVec3 fromGeod(const KSGeod& geod)
    {
        // The conversion runs in double whatever T is, and is narrowed only at the end. With T =
        // float, neighbouring values near 6.4 million metres are 0.5 m apart, so earth-sized
        // positions lose finer detail.
        double xyz[3];
        keelson::geo::geodToCartXYZ(geod, xyz);
        return KSVec3(T(xyz[0]), T(xyz[1]), T(xyz[2]));
    }
    static KSVec3 fromGeoc(const KSGeoc& geoc)
    {
        double xyz[3];
        keelson::geo::geocToCartXYZ(geoc, xyz);
        return KSVec3(T(xyz[0]), T(xyz[1]), T(xyz[2]));
    }

    constexpr T x() const { return _data[0]; }
    constexpr T y() const { return _data[1]; }
    constexpr T z() const { return _data[2]; }
    constexpr T& operator[](std::size_t i) { return _data[i]; }
    constexpr const T& operator[](std::size_t i) const { return _data[i]; }
    constexpr const T* data() const { return _data; }

    constexpr KSVec3 operator+(const KSVec3& o) const { return {x() + o.x(), y() + o.y(), z() + o.z()}; }
    constexpr KSVec3 operator-(const KSVec3& o) const { return {x() - o.x(), y() - o.y(), z() - o.z()}; }
    constexpr KSVec3 operator*(T s) const { return {x() * s, y() * s, z() * s}; }
    constexpr KSVec3 operator/(T s) const { return {x() / s, y() / s, z() / s}; }
    constexpr KSVec3 operator-() const { return {-x(), -y(), -z()}; }
    // The sum is complete before it is assigned, so v += v is well defined even though o is then
    // the vector being changed.
    constexpr KSVec3& operator+=(const KSVec3& o) { return *this = *this + o; }
    constexpr KSVec3& operator-=(const KSVec3& o) { return *this = *this - o; }
    constexpr KSVec3& operator*=(T s) { return *this = *this * s; }
    // Compares component by component with T's own ==, without tolerance: 0.0 equals -0.0, and a
    // vector holding a NaN is unequal even to itself.
    constexpr bool operator==(const KSVec3&) const = default;

    /// The same vector in another precision.
    template <typename U>
    constexpr explicit operator KSVec3<U>() const { return KSVec3<U>(U(x()), U(y()), U(z())); }

    constexpr T dot(const KSVec3& o) const { return x() * o.x() + y() * o.y() + z() * o.z(); }
    // Right-handed, and the order of the factors sets the sign: (1, 0, 0) cross (0, 1, 0) is (0,
    // 0, 1), and swapping them gives (0, 0, -1).
    constexpr KSVec3 cross(const KSVec3& o) const
    {
        return {y() * o.z() - z() * o.y(), z() * o.x() - x() * o.z(), x() * o.y() - y() * o.x()};
    }
    /// Component-wise product.
    constexpr KSVec3 mult(const KSVec3& o) const { return {x() * o.x(), y() * o.y(), z() * o.z()}; }
    constexpr T length2() const { return dot(*this); }
    T length() const { return std::sqrt(length2()); }

private:
    T _data[3] = {T(0), T(0), T(0)};
};

// Saves the square root when distances are only compared, but the limit must then be squared too:
// (1, 2, 3) and (4, 6, 3) give 9 + 16 + 0 = 25 for a distance of 5.
template <typename T>
constexpr T distSqr(const KSVec3<T>& a, const KSVec3<T>& b)
{
    return (a - b).length2();
}

// T is deduced from both arguments, so the scalar must have exactly the vector's component type:
// 2.0 * v compiles for a double vector, 2 * v does not. The member form v * 2 converts the scalar.
template <typename T>
constexpr KSVec3<T> operator*(T s, const KSVec3<T>& v)
{
    return v * s;
}

template <typename T>
constexpr T dot(const KSVec3<T>& a, const KSVec3<T>& b)
{
    return a.dot(b);
}

template <typename T>
constexpr KSVec3<T> cross(const KSVec3<T>& a, const KSVec3<T>& b)
{
    return a.cross(b);
}

template <typename T>
T length(const KSVec3<T>& v)
{
    return v.length();
}

/// The unit vector along v; the zero vector when v is too short to have a direction.
template <typename T>
KSVec3<T> normalize(const KSVec3<T>& v)
{
    const T len = v.length();
    // Written as a negated > so that a NaN length also gives the zero vector. The bound also keeps
    // 1 / len below from dividing by zero or overflowing.
    if (!(len > std::numeric_limits<T>::min()))
        return KSVec3<T>();
    return v * (T(1) / len);
}

/// "[ x, y, z ]"
template <typename T>
std::ostream& operator<<(std::ostream& out, const KSVec3<T>& v)
{
    return out << "[ " << v.x() << ", " << v.y() << ", " << v.z() << " ]";
}

using KSVec3d = KSVec3<double>;
using KSVec3f = KSVec3<float>;
