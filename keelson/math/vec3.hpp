#pragma once

// Three-component vector; as KSVec3<double> the earth-centred, earth-fixed cartesian point
// in metres (x towards longitude 0 on the equator, y towards 90 degrees east, z north).

#include <cmath>
#include <cstddef>

#include "keelson/math/geod.hpp"

template <typename T>
class KSVec3 {
public:
    constexpr KSVec3() = default;
    constexpr KSVec3(T x, T y, T z) : _data{x, y, z} {}

    // Cartesian point of a geodetic position (WGS84, elevation included).
    static KSVec3 fromGeod(const KSGeod& geod)
    {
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
    constexpr bool operator==(const KSVec3&) const = default;

    constexpr T dot(const KSVec3& o) const { return x() * o.x() + y() * o.y() + z() * o.z(); }
    constexpr T length2() const { return dot(*this); }
    T length() const { return std::sqrt(length2()); }

private:
    T _data[3] = {T(0), T(0), T(0)};
};

template <typename T>
constexpr T distSqr(const KSVec3<T>& a, const KSVec3<T>& b)
{
    return (a - b).length2();
}

using KSVec3d = KSVec3<double>;
