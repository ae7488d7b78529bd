#pragma once
// AVCapsuleAxis: the axis of a ground cache refill's capsule (from the fill sphere's centre
// down to the ground found so far) and the test of a scene bound against the capsule, as a
// refill makes it for every tile of the terrain: whether a sphere whose radius, grown by the
// capsule's, is `reach` comes within that distance of the axis.
//
// Most tiles a refill looks at lie beside the capsule, out of its reach. The distance of the
// bound's centre from the axis' line (the cross product's length over the axis' length),
// which the distance from the axis can only exceed, rules them out first, compared without
// a division and only where it exceeds the reach by far more than the rounding of both
// tests: a relative 1e-5 of the reach squared, 1e-10 of the centre's distance from the
// axis' start squared, and a term that grows with the coordinates. The bounds a refill
// enters lie well within reach, beside the axis between its ends: where the centre's
// projection falls inside the axis by more than a millionth of its length and the line's
// distance is within the reach by the same margins, the exact test (whose nearest point is
// then the projection) answers yes too, and it is not made. Every other bound takes the
// exact test, so that the answer is always the exact test's.
//
// Allocates nothing; any thread.

#include "keelson/math/line_segment.hpp"
#include "keelson/math/vec3.hpp"

class AVCapsuleAxis
{
public:
    explicit AVCapsuleAxis(const KSLineSegment<double>& axis)
        : _axis(axis), _lengthSquared(axis.getDirection().length2()),
          _pad(1e-24 * (axis.getStart().length2() + 4 * _lengthSquared))
    {
    }

    const KSLineSegment<double>& segment() const { return _axis; }

    /// The exact test: the centre's squared distance from the axis against reach squared.
    bool reachesExactly(const KSVec3<double>& center, double reach) const
    {
        return _axis.sqrDistance(center) <= reach * reach;
    }
    /// The same answer, most bounds far beside the axis told without the division.
    bool reaches(const KSVec3<double>& center, double reach) const
    {
        const KSVec3<double> w = center - _axis.getStart();
        const double beside = w.cross(_axis.getDirection()).length2();
        const double rounding = 1e-10 * w.length2() + _pad;
        if (beside > _lengthSquared * (reach * reach * (1 + 1e-5) + rounding))
            return false;
        const double along = w.dot(_axis.getDirection());
        if (along > 1e-6 * _lengthSquared && along < (1 - 1e-6) * _lengthSquared
            && beside < _lengthSquared * (reach * reach * (1 - 1e-5) - rounding))
            return true;
        return reachesExactly(center, reach);
    }

private:
    KSLineSegment<double> _axis;
    double _lengthSquared;
    // The rounding of the exact test's terms, which grows with the coordinates.
    double _pad;
};
