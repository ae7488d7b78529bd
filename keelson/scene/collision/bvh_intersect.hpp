#pragma once
// The geometric tests the hierarchy's visitors prune and hit with. Sphere tests run in
// double precision; box and triangle tests in single precision, on coordinates local to
// their geometry.

#include "keelson/math/line_segment.hpp"
#include "keelson/math/sphere.hpp"
#include "keelson/math/triangle.hpp"

#include <cmath>

namespace keelson {

/// Whether the segment meets the (non-empty) sphere: whether the segment's point nearest to
/// the centre lies within the radius. Without a root or a quotient, as every query takes
/// this test at each group and geometry it passes.
inline bool ksSegmentMeetsSphere(const KSLineSegment<double>& segment, const KSSphere<double>& sphere)
{
    if (sphere.empty())
        return false;
    const KSVec3<double>& d = segment.getDirection();
    const KSVec3<double> w = sphere.getCenter() - segment.getStart();
    const double q = sphere.getRadius2();
    const double wd = w.dot(d);
    if (!(wd > 0)) // the start is nearest (also for a segment of no length)
        return w.length2() <= q;
    const double dd = d.length2();
    if (wd >= dd) // the end is nearest
        return (w - d).length2() <= q;
    // |w|^2 - wd^2 / dd <= q, times dd
    return w.length2() * dd - wd * wd <= q * dd;
}

inline bool intersects(const KSSphere<double>& a, const KSSphere<double>& b)
{
    if (a.empty() || b.empty())
        return false;
    const double r = a.getRadius() + b.getRadius();
    return r * r >= distSqr(a.getCenter(), b.getCenter());
}

/// The separating-axis test of a segment and the box of the given centre and half size, in
/// the precision of the segment.
template <class T>
inline bool ksSegmentMeetsBox(const KSVec3<T>& center, const KSVec3<T>& e, const KSLineSegment<T>& segment)
{
    const KSVec3<T> h = segment.getDirection() * T(0.5);
    const KSVec3<T> absH(std::fabs(h[0]), std::fabs(h[1]), std::fabs(h[2]));
    const KSVec3<T> d = segment.getStart() + h - center;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(d[i]) > e[i] + absH[i])
            return false;
    if (std::fabs(d[1] * h[2] - d[2] * h[1]) > e[2] * absH[1] + e[1] * absH[2])
        return false;
    if (std::fabs(d[0] * h[2] - d[2] * h[0]) > e[2] * absH[0] + e[0] * absH[2])
        return false;
    if (std::fabs(d[0] * h[1] - d[1] * h[0]) > e[1] * absH[0] + e[0] * absH[1])
        return false;
    return true;
}

/// Separating-axis test of a box and a segment.
inline bool intersects(const KSBox<float>& box, const KSLineSegment<float>& segment)
{
    if (box.empty())
        return false;
    return ksSegmentMeetsBox(box.getCenter(), box.getSize() * 0.5f, segment);
}

inline bool intersects(const KSBox<float>& box, const KSSphere<double>& sphere)
{
    if (sphere.empty() || box.empty())
        return false;
    const KSVec3<float> c(sphere.getCenter());
    const KSVec3<float> diff = box.closestPoint(c) - c;
    return diff.length2() <= float(sphere.getRadius2());
}

inline bool intersects(const KSTriangle<float>& triangle, const KSSphere<double>& sphere)
{
    const KSVec3<float> c(sphere.getCenter());
    return (triangle.closestPoint(c) - c).length2() <= float(sphere.getRadius2());
}

/// Per axis the box's minimum when p lies beyond the box's centre, else its maximum.
inline KSVec3<double> farthestCorner(const KSBox<float>& box, const KSVec3<double>& p)
{
    const KSVec3<float> c = box.getCenter();
    KSVec3<double> r;
    for (int i = 0; i < 3; ++i)
        r[i] = p[i] > c[i] ? box.getMin()[i] : box.getMax()[i];
    return r;
}

} // namespace keelson
