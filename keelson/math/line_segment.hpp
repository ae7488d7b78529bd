#pragma once

// A line segment: a start point and a direction, the end being start + direction.
//
// Plain value; any thread.

#include "keelson/math/matrix4.hpp"
#include "keelson/math/vec3.hpp"

#include <algorithm>

template <typename T>
class KSLineSegment {
public:
    constexpr KSLineSegment() = default;
    constexpr KSLineSegment(const KSVec3<T>& start, const KSVec3<T>& end) : _start(start), _direction(end - start) {}

    static constexpr KSLineSegment fromDirection(const KSVec3<T>& start, const KSVec3<T>& direction)
    {
        KSLineSegment s;
        s._start = start;
        s._direction = direction;
        return s;
    }

    template <typename U>
    constexpr explicit KSLineSegment(const KSLineSegment<U>& o)
        : _start(KSVec3<T>(o.getStart())), _direction(KSVec3<T>(o.getDirection()))
    {
    }

    constexpr const KSVec3<T>& getStart() const { return _start; }
    constexpr const KSVec3<T>& getDirection() const { return _direction; }
    constexpr KSVec3<T> getEnd() const { return _start + _direction; }
    constexpr KSVec3<T> getCenter() const { return _start + _direction * T(0.5); }

    /// Keeps the start and moves the end.
    constexpr void set(const KSVec3<T>& start, const KSVec3<T>& end)
    {
        _start = start;
        _direction = end - start;
    }

    /// The start as a point, the direction as a vector.
    constexpr KSLineSegment transform(const KSMatrix4<T>& m) const
    {
        return fromDirection(m.xformPt(_start), m.xformVec(_direction));
    }

    /// The point of the segment nearest to p (its projection, clamped to the segment).
    constexpr KSVec3<T> closestPoint(const KSVec3<T>& p) const
    {
        const T len2 = _direction.length2();
        if (!(len2 > T(0)))
            return _start;
        const T t = std::clamp((p - _start).dot(_direction) / len2, T(0), T(1));
        return _start + _direction * t;
    }
    constexpr T sqrDistance(const KSVec3<T>& p) const { return (p - closestPoint(p)).length2(); }

private:
    KSVec3<T> _start;
    KSVec3<T> _direction;
};
