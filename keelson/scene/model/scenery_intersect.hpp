#pragma once
// The ground search of the scenery: finds the hit of a line segment nearest its start in
// the collision hierarchies (BVH) the scene user data of the visited nodes carries. Nodes
// are pruned by their bounding spheres before any hierarchy is touched, and every hit
// shortens the segment, so later candidates must lie nearer. Transforms are entered only
// when their bound meets the segment and their reference frame is relative; cameras only
// when they render nested in the main scene. One node may be left out of the search.
//
// The visitor traverses active children with the traversal mask 1.
//
// Threads: whichever thread owns the subgraph (the main thread for the scenery).

#include "keelson/math/line_segment.hpp"

#include <osg/NodeVisitor>

namespace keelson {
class BVHMaterial;
}

class KSSceneryIntersect : public osg::NodeVisitor
{
public:
    KSSceneryIntersect(const KSLineSegment<double>& segment, const osg::Node* skipNode);

    void apply(osg::Node& node) override;
    void apply(osg::Group& group) override;
    void apply(osg::Transform& transform) override;
    void apply(osg::Camera& camera) override;

    bool haveHit() const { return _haveHit; }
    /// The segment, its end at the nearest hit once there is one.
    const KSLineSegment<double>& getLineSegment() const { return _segment; }
    KSVec3<double> hitPoint() const { return _segment.getEnd(); }
    /// The material of the nearest hit's surface (null when it has none).
    const keelson::BVHMaterial* material() const { return _material; }

private:
    bool boundHitBySegment(const osg::BoundingSphere& bound) const;
    void applyTransform(osg::Transform& transform);
    void collectBVHHit(osg::Node& node);

    KSLineSegment<double> _segment;
    const osg::Node* _skipNode;
    const keelson::BVHMaterial* _material = nullptr;
    bool _haveHit = false;
};
