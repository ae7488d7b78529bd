/*
 * Grows spheres and boxes around points and around each other, starting from an empty value. A
 * default sphere has radius -1, and a default box has its minimum at the largest finite value and
 * its maximum at the lowest, so the first point given to expandBy fits either one exactly. The
 * sphere handles emptiness in explicit branches, while the box lets plain min and max do the work
 * for points.
 */
#pragma once

// Bounding sphere and axis-aligned box. A sphere with a negative radius and a box whose
// minimum exceeds its maximum are empty and meet nothing.
//
// Plain values; any thread.

#include "keelson/math/vec3.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

template <typename T>
class KSSphere {
public:
    constexpr KSSphere() = default;
    constexpr KSSphere(const KSVec3<T>& center, T radius) : _center(center), _radius(radius) {}

    constexpr const KSVec3<T>& getCenter() const { return _center; }
    constexpr T getRadius() const { return _radius; }
    constexpr T getRadius2() const { return _radius * _radius; }
    constexpr void setCenter(const KSVec3<T>& c) { _center = c; }
    constexpr void setRadius(T r) { _radius = r; }
    constexpr bool empty() const { return _radius < 0; }
    constexpr void clear() { _radius = T(-1); }
    // Compares squares to avoid a root. The sign test is needed because an empty sphere's -1
    // squares to 1 and would take in every point within one unit.
    constexpr bool contains(const KSVec3<T>& p) const { return _radius >= 0 && _radius * _radius >= (p - _center).length2(); }

    /// Grows just enough to hold the point.
    void expandBy(const KSVec3<T>& p)
    {
        if (empty()) {
            _center = p;
            _radius = 0;
            return;
        }
        const T d2 = (p - _center).length2();
        // Besides leaving a point already inside alone, this guards the division below: past here
        // d2 is greater than zero.
        if (_radius * _radius >= d2)
            return;
        const T d = std::sqrt(d2);
        // The new sphere reaches from the old far side to the point. With radius 2 and a point at
        // distance 6, r is 4 and the centre moves 2 units towards the point.
        const T r = (_radius + d) / 2;
        _center += (p - _center) * ((r - _radius) / d);
        _radius = r;
    }

    /// Grows just enough to hold the other sphere.
    void expandBy(const KSSphere& s)
    {
        if (s.empty())
            return;
        if (empty()) {
            *this = s;
            return;
        }
        const T d = (s._center - _center).length();
        // Centres that coincide give no direction to move in and would make the division below
        // blow up, so just the larger radius is kept.
        if (d <= std::numeric_limits<T>::min()) {
            _radius = std::max(_radius, s._radius);
            return;
        }
        if (d + s._radius <= _radius)
            return;
        if (d + _radius <= s._radius) {
            *this = s;
            return;
        }
        // Radii 1 and 2 with centres 5 apart give r = 4, and the centre moves 3 towards the other
        // sphere.
        const T r = (_radius + d + s._radius) / 2;
        _center += (s._center - _center) * ((r - _radius) / d);
        _radius = r;
    }

private:
    KSVec3<T> _center;
    T _radius = T(-1);
};

template <typename T>
class KSBox {
public:
    constexpr KSBox()
        : _min(std::numeric_limits<T>::max(), std::numeric_limits<T>::max(), std::numeric_limits<T>::max()),
          _max(-std::numeric_limits<T>::max(), -std::numeric_limits<T>::max(), -std::numeric_limits<T>::max())
    {
    }
    constexpr KSBox(const KSVec3<T>& min, const KSVec3<T>& max) : _min(min), _max(max) {}

    constexpr const KSVec3<T>& getMin() const { return _min; }
    constexpr const KSVec3<T>& getMax() const { return _max; }
    constexpr KSVec3<T> getCenter() const { return (_min + _max) * T(0.5); }
    constexpr KSVec3<T> getSize() const { return _max - _min; }
    // One inverted axis is enough. Equal bounds are not empty: a box around a single point has
    // size zero.
    constexpr bool empty() const { return _min[0] > _max[0] || _min[1] > _max[1] || _min[2] > _max[2]; }

    constexpr void expandBy(const KSVec3<T>& p)
    {
        for (int i = 0; i < 3; ++i) {
            _min[i] = std::min(_min[i], p[i]);
            _max[i] = std::max(_max[i], p[i]);
        }
    }
    constexpr void expandBy(const KSBox& b)
    {
        // The corners of an empty box are not real points. Those of a default box would stretch
        // this one over the whole finite range.
        if (b.empty())
            return;
        expandBy(b._min);
        expandBy(b._max);
    }

    /// The axis (0, 1, 2) along which the box is longest.
    constexpr int getBroadestAxis() const
    {
        const KSVec3<T> s = getSize();
        // Ties go to the lower axis: size (2, 2, 1) gives 0 and (1, 3, 3) gives 1.
        if (s[0] >= s[1] && s[0] >= s[2])
            return 0;
        return s[1] >= s[2] ? 1 : 2;
    }

    /// Each coordinate of p clamped into the box.
    constexpr KSVec3<T> closestPoint(const KSVec3<T>& p) const
    {
        // std::clamp requires the lower bound not to exceed the upper, so the box must not be
        // empty.
        return {std::clamp(p[0], _min[0], _max[0]), std::clamp(p[1], _min[1], _max[1]), std::clamp(p[2], _min[2], _max[2])};
    }

private:
    KSVec3<T> _min;
    KSVec3<T> _max;
};

using KSSphered = KSSphere<double>;
using KSBoxf = KSBox<float>;
