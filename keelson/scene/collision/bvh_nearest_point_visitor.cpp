/*
 * Searches for the nearest surface point by shrinking one sphere about a fixed centre as the walk
 * goes down. Nodes whose bound misses the sphere are skipped with all below them; a triangle that
 * has a point inside it records that point and shrinks the sphere. Transforms move the sphere into
 * their own frame for the walk below, then bring a find back out or restore what they saved. While
 * inside one, `_havePoint` tells only whether something was found below it.
 */
#include "keelson/scene/collision/bvh_nearest_point_visitor.hpp"

#include "keelson/scene/collision/bvh_intersect.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/collision/bvh_transform.hpp"

#include <cmath>

namespace keelson {

void BVHNearestPointVisitor::apply(BVHGroup& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    node.traverse(*this);
}

void BVHNearestPointVisitor::apply(BVHPageNode& node) { apply(static_cast<BVHGroup&>(node)); }

void BVHNearestPointVisitor::apply(BVHStaticGeometry& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    node.getStaticTree()->accept(*this, *node.getStaticData());
}

void BVHNearestPointVisitor::apply(const BVHStaticBinary& node, const BVHStaticData& data)
{
    if (!intersects(node.getBoundingBox(), _sphere))
        return;
    node.traverse(*this, data, _sphere.getCenter());
}

void BVHNearestPointVisitor::apply(const BVHStaticTriangle& leaf, const BVHStaticData& data)
{
    const KSVec3<float> center(_sphere.getCenter());
    const KSVec3<float> closest = leaf.getTriangle(data).closestPoint(center);
    if (!_sphere.contains(KSVec3<double>(closest)))
        return;
    _point = KSVec3<double>(closest);
    _linearVelocity = KSVec3<double>();
    _angularVelocity = KSVec3<double>();
    _material = data.getMaterial(leaf.getMaterialIndex());
    _id = 0;
    _havePoint = true;
    // With radius 10 and a closest point 4 away, the radius becomes 4, and a later triangle 6 away
    // fails the test above.
    _sphere.setRadius((_point - _sphere.getCenter()).length());
}

void BVHNearestPointVisitor::apply(BVHLineGeometry&) {}

void BVHNearestPointVisitor::apply(BVHTransform& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    const KSSphere<double> kept = _sphere;
    const bool keptHave = _havePoint;
    _sphere = node.sphereToLocal(_sphere);
    // Cleared so that the walk below reports its own find; an earlier point is already in the
    // outer frame and must not be transformed.
    _havePoint = false;
    node.traverse(*this);
    if (_havePoint) {
        _point = node.ptToWorld(_point);
        _linearVelocity = node.vecToWorld(_linearVelocity);
        _angularVelocity = node.vecToWorld(_angularVelocity);
        // The saved centre is used again, so no rounding from the trip through the local frame
        // stays in it.
        _sphere = {kept.getCenter(), (_point - kept.getCenter()).length()};
    } else {
        _havePoint = keptHave;
        _sphere = kept;
    }
}

void BVHNearestPointVisitor::apply(BVHMotionTransform& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    const KSSphere<double> kept = _sphere;
    const bool keptHave = _havePoint;
    _sphere = node.sphereToLocal(_sphere, _time);
    const KSVec3<double> localCenter = _sphere.getCenter();
    _havePoint = false;
    node.traverse(*this);
    if (_havePoint) {
        const KSMatrix4<double> toWorld = node.getToWorldTransform(_time);
        // Added before the turn to the outer frame, since both terms are still in this body's
        // frame; a nested body has already brought its velocity into it.
        _linearVelocity += node.getLinearVelocityAt(localCenter);
        _angularVelocity += node.getAngularVelocity();
        _point = toWorld.xformPt(_point);
        _linearVelocity = toWorld.xformVec(_linearVelocity);
        _angularVelocity = toWorld.xformVec(_angularVelocity);
        // Inner bodies return first, so an id already set is the innermost one and stays.
        if (_id == 0)
            _id = node.getId();
        _sphere = {kept.getCenter(), (_point - kept.getCenter()).length()};
    } else {
        // Point, velocities, material and id are written only with a find, so the earlier ones
        // still stand.
        _havePoint = keptHave;
        _sphere = kept;
    }
}

} // namespace keelson
