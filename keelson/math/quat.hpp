#pragma once

// Quaternion with imaginary part (x, y, z) and real part w. Rotations of the simulator's
// frames: rotate() takes a vector from the frame the quaternion describes into its parent
// frame, rotateBack() the other way. Neither assumes unit length; both scale by 2/|q|^2, so
// they stay exact inverses for a unit quaternion and close to them for a rounded one.
//
// Plain value; any thread.

#include "keelson/math/vec3.hpp"

#include <cmath>
#include <limits>

template <typename T>
class KSQuat {
public:
    /// The identity rotation.
    constexpr KSQuat() = default;
    constexpr KSQuat(T x, T y, T z, T w) : _x(x), _y(y), _z(z), _w(w) {}

    static constexpr KSQuat unit() { return KSQuat(); }

    /// The rotation by |a| radians about the direction of a; the identity for a vector too
    /// short to have a direction.
    static KSQuat fromAngleAxis(const KSVec3<T>& a)
    {
        const T angle = a.length();
        if (angle <= std::numeric_limits<T>::min())
            return KSQuat();
        const T s = std::sin(angle / 2) / angle;
        return KSQuat(s * a.x(), s * a.y(), s * a.z(), std::cos(angle / 2));
    }

    /// Heading (yaw), pitch and roll in radians, applied in that order.
    static KSQuat fromYawPitchRoll(T yaw, T pitch, T roll)
    {
        const T cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
        const T cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
        const T cr = std::cos(roll / 2), sr = std::sin(roll / 2);
        return KSQuat(sr * cy * cp - cr * sy * sp, sr * sy * cp + cr * cy * sp,
                      cr * sy * cp - sr * cy * sp, cr * cy * cp + sr * sy * sp);
    }

    /// The local horizontal frame (x north, y east, z down) at a longitude and latitude in
    /// radians, relative to the earth-centred frame.
    static KSQuat fromLonLat(T lon, T lat)
    {
        const T a = lon / 2;
        const T b = T(-0.7853981633974483) - lat / 2;
        return KSQuat(-std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::sin(a) * std::cos(b),
                      std::cos(b) * std::cos(a));
    }

    constexpr T x() const { return _x; }
    constexpr T y() const { return _y; }
    constexpr T z() const { return _z; }
    constexpr T w() const { return _w; }
    constexpr KSVec3<T> getImag() const { return KSVec3<T>(_x, _y, _z); }
    constexpr T length2() const { return _x * _x + _y * _y + _z * _z + _w * _w; }

    /// Hamilton product: the rotation o followed by this one's frame.
    constexpr KSQuat operator*(const KSQuat& o) const
    {
        return KSQuat(_w * o._x + _x * o._w + _y * o._z - _z * o._y,
                      _w * o._y - _x * o._z + _y * o._w + _z * o._x,
                      _w * o._z + _x * o._y - _y * o._x + _z * o._w,
                      _w * o._w - _x * o._x - _y * o._y - _z * o._z);
    }
    constexpr bool operator==(const KSQuat&) const = default;

    KSVec3<T> rotate(const KSVec3<T>& v) const { return turn(v, T(1)); }
    KSVec3<T> rotateBack(const KSVec3<T>& v) const { return turn(v, T(-1)); }

private:
    KSVec3<T> turn(const KSVec3<T>& v, T sign) const
    {
        const KSVec3<T> u = getImag();
        const T r = T(2) / length2();
        return v * (r * _w * _w - T(1)) + u * (r * u.dot(v)) + u.cross(v) * (sign * r * _w);
    }

    T _x = 0;
    T _y = 0;
    T _z = 0;
    T _w = 1;
};

using KSQuatd = KSQuat<double>;
