/*
 * Narrows one segment step by step while walking the scene graph. The segment is the state all the
 * methods share: the bound test prunes against its current length, collectBVHHit pulls its end in
 * to a hit, and applyTransform re-expresses it in the local frame for the subtree. The hit flag
 * and the material belong to the segment and must be saved, restored or replaced together with it.
 */
#include "keelson/scene/model/scenery_intersect.hpp"

#include "keelson/scene/collision/bvh_intersect.hpp"
#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"
#include "keelson/scene/model/osg_math.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <osg/Camera>
#include <osg/Group>
#include <osg/Transform>

KSSceneryIntersect::KSSceneryIntersect(const KSLineSegment<double>& segment, const osg::Node* skipNode)
    : osg::NodeVisitor(osg::NodeVisitor::NODE_VISITOR, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN),
      _segment(segment), _skipNode(skipNode)
{
    // A node whose mask lacks bit 0 is skipped together with everything below it.
    setTraversalMask(1);
}

void KSSceneryIntersect::apply(osg::Node& node)
{
    if (&node != _skipNode && boundHitBySegment(node.getBound()))
        collectBVHHit(node);
}

void KSSceneryIntersect::apply(osg::Group& group)
{
    if (&group == _skipNode || !boundHitBySegment(group.getBound()))
        return;
    // Children go first; a hit among them shortens the segment, so the group's own hierarchy is
    // tested only against what is left.
    traverse(group);
    collectBVHHit(group);
}

void KSSceneryIntersect::apply(osg::Transform& transform) { applyTransform(transform); }

void KSSceneryIntersect::apply(osg::Camera& camera)
{
    // Cameras drawn before or after the main scene (overlays, render targets) hold no ground.
    if (camera.getRenderOrder() == osg::Camera::NESTED_RENDER)
        applyTransform(camera);
}

void KSSceneryIntersect::applyTransform(osg::Transform& transform)
{
    // The transform's bound is in the parent's frame, so it must be tested before the segment is
    // converted.
    if (&transform == _skipNode || transform.getReferenceFrame() != osg::Transform::RELATIVE_RF
        || !boundHitBySegment(transform.getBound()))
        return;
    // Both matrices are computed before any member changes, so a failure here returns with the
    // search state intact. They start as identity, and for a relative frame they map between
    // parent and local coordinates, not the world's.
    osg::Matrixd inverse, matrix;
    if (!transform.computeWorldToLocalMatrix(inverse, this) || !transform.computeLocalToWorldMatrix(matrix, this))
        return;
    const KSLineSegment<double> saved = _segment;
    const bool savedHit = _haveHit;
    const keelson::BVHMaterial* savedMaterial = _material;
    // Cleared so that the test after the traversal tells a hit in this subtree from one found
    // earlier.
    _haveHit = false;
    _segment = _segment.transform(ksFromOsg(inverse));
    collectBVHHit(transform);
    traverse(transform);
    // A hit is mapped back with the shortened segment. With a shift of 10 in z, a parent segment
    // from z 100 to 0 becomes 90 to -10; a hit at local z 5 comes back as 100 to 15. Without a hit
    // the saved copy is restored, which avoids the rounding of a round trip.
    if (_haveHit) {
        _segment = _segment.transform(ksFromOsg(matrix));
    } else {
        _segment = saved;
        _haveHit = savedHit;
        _material = savedMaterial;
    }
}

bool KSSceneryIntersect::boundHitBySegment(const osg::BoundingSphere& bound) const
{
    // An empty group has an invalid bound and is pruned here.
    if (!bound.valid())
        return false;
    return keelson::ksSegmentMeetsSphere(_segment, ksFromOsg(bound));
}

void KSSceneryIntersect::collectBVHHit(osg::Node& node)
{
    const KSSceneUserData* data = KSSceneUserData::getSceneUserData(&node);
    keelson::BVHNode* bvh = data ? data->getBVHNode() : nullptr;
    if (!bvh)
        return;
    // Only the point and the material are kept: the normal is left unmade.
    keelson::BVHLineSegmentVisitor visitor(_segment, 0, keelson::BVHLineSegmentVisitor::Normal::Unmade);
    bvh->accept(visitor);
    if (visitor.empty())
        return;
    // The visitor searched only the current segment, so its hit replaces the earlier one without
    // comparing distances.
    _segment = visitor.getLineSegment();
    _material = visitor.getMaterial();
    _haveHit = true;
}
