#pragma once

// A triangle by its first corner and the two edges from it (corners A, A + E0, A + E1), with
// the nearest-point and segment-crossing tests of the collision queries.
//
// Plain value; any thread.

#include "keelson/math/line_segment.hpp"
#include "keelson/math/vec3.hpp"

#include <cmath>
#include <limits>

template <typename T>
class KSTriangle {
public:
    constexpr KSTriangle() = default;
    constexpr KSTriangle(const KSVec3<T>& a, const KSVec3<T>& b, const KSVec3<T>& c)
        : _base(a), _e0(b - a), _e1(c - a)
    {
    }

    /// The triangle of corner A and edges E0, E1 as they stand.
    static constexpr KSTriangle fromEdges(const KSVec3<T>& base, const KSVec3<T>& e0, const KSVec3<T>& e1)
    {
        KSTriangle t;
        t._base = base;
        t._e0 = e0;
        t._e1 = e1;
        return t;
    }

    constexpr const KSVec3<T>& getBaseVertex() const { return _base; }
    constexpr const KSVec3<T>& getEdge0() const { return _e0; }
    constexpr const KSVec3<T>& getEdge1() const { return _e1; }
    constexpr KSVec3<T> getVertex(int i) const { return i == 0 ? _base : (i == 1 ? _base + _e0 : _base + _e1); }
    constexpr KSVec3<T> getCenter() const { return _base + (_e0 + _e1) * T(0.33333334); }

    /// The unit normal along E0 x E1 (the winding's side); zero for a degenerate triangle.
    KSVec3<T> getNormal() const { return normalize(_e0.cross(_e1)); }

    /// The point of the triangle nearest to p, by the seven regions of the triangle's plane
    /// around the projection of p. A degenerate triangle found inside gives its base corner.
    KSVec3<T> closestPoint(const KSVec3<T>& p) const
    {
        const KSVec3<T> d = _base - p;
        const T a = _e0.dot(_e0), b = _e0.dot(_e1), c = _e1.dot(_e1);
        const T dd = _e0.dot(d), e = _e1.dot(d);
        const T det = a * c - b * b;
        T s = b * e - c * dd;
        T t = b * dd - a * e;
        if (s + t <= det) {
            if (s < 0) {
                if (t < 0) { // beyond the base corner
                    if (dd < 0) {
                        t = 0;
                        s = -dd >= a ? T(1) : -dd / a;
                    } else {
                        s = 0;
                        t = e >= 0 ? T(0) : (-e >= c ? T(1) : -e / c);
                    }
                } else { // beyond edge E1
                    s = 0;
                    t = e >= 0 ? T(0) : (-e >= c ? T(1) : -e / c);
                }
            } else if (t < 0) { // beyond edge E0
                t = 0;
                s = dd >= 0 ? T(0) : (-dd >= a ? T(1) : -dd / a);
            } else { // inside
                if (det <= std::numeric_limits<T>::min())
                    return _base;
                const T inv = T(1) / det;
                s *= inv;
                t *= inv;
            }
        } else {
            if (s < 0) { // beyond the corner A + E1
                const T tmp0 = b + dd, tmp1 = c + e;
                if (tmp1 > tmp0) {
                    const T numer = tmp1 - tmp0, denom = a - 2 * b + c;
                    s = numer >= denom ? T(1) : numer / denom;
                    t = 1 - s;
                } else {
                    s = 0;
                    t = tmp1 <= 0 ? T(1) : (e >= 0 ? T(0) : -e / c);
                }
            } else if (t < 0) { // beyond the corner A + E0
                const T tmp0 = b + e, tmp1 = a + dd;
                if (tmp1 > tmp0) {
                    const T numer = tmp1 - tmp0, denom = a - 2 * b + c;
                    t = numer >= denom ? T(1) : numer / denom;
                    s = 1 - t;
                } else {
                    t = 0;
                    s = tmp1 <= 0 ? T(1) : (dd >= 0 ? T(0) : -dd / a);
                }
            } else { // beyond the far edge
                const T numer = c + e - b - dd;
                if (numer <= 0) {
                    s = 0;
                } else {
                    const T denom = a - 2 * b + c;
                    s = numer >= denom ? T(1) : numer / denom;
                }
                t = 1 - s;
            }
        }
        return _base + _e0 * s + _e1 * t;
    }

    /// Whether the segment crosses the triangle (either face), with the edges widened by
    /// eps times the determinant; on a crossing, `hit` is the point. A segment in the
    /// triangle's plane misses.
    bool intersects(const KSLineSegment<T>& segment, KSVec3<T>& hit, T eps) const
    {
        const KSVec3<T>& d = segment.getDirection();
        const KSVec3<T> v = d.cross(_e1);
        const T a = _e0.dot(v);
        const T sign = std::signbit(a) ? T(-1) : T(1);
        const T absA = std::fabs(a);
        const KSVec3<T> w = segment.getStart() - _base;
        const KSVec3<T> q = w.cross(_e0);
        const T t = _e1.dot(q) * sign;
        if (t < 0 || t > absA)
            return false;
        const T u = w.dot(v) * sign;
        if (u < -absA * eps)
            return false;
        const T r = d.dot(q) * sign;
        if (r < -absA * eps)
            return false;
        if (u + r > absA * eps + absA)
            return false;
        if (absA <= std::numeric_limits<T>::min())
            return false;
        hit = segment.getStart() + d * (t / absA);
        return true;
    }

private:
    KSVec3<T> _base;
    KSVec3<T> _e0;
    KSVec3<T> _e1;
};
