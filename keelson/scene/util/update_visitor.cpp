/*
 * Prunes the per-frame update walk of the scene: a node is entered when something at or below it
 * has update work and its bounding sphere reaches within the visibility of the eye. setViewData
 * and setVisibility must run before the traversal, because the range test reads what they store.
 * Transforms add themselves to _modelMatrix on the way down and restore it on the way back, so
 * bounds and distances are compared with the eye in one common frame. Absolute cameras also swap
 * the eye for the origin while their children are walked.
 */
#include "keelson/scene/util/update_visitor.hpp"

#include "keelson/math/geodesy.hpp"

#include <osg/Camera>
#include <osg/PagedLOD>
#include <osg/Transform>

#include <cmath>

KSUpdateVisitor::KSUpdateVisitor()
{
    setTraversalMode(TRAVERSE_ACTIVE_CHILDREN);
    // Gives the fog densities usable values before the first frame; _visibility starts at -1, so
    // this call is not taken for an unchanged value.
    setVisibility(10000);
}

void KSUpdateVisitor::setViewData(const KSVec3<double>& eye, const KSQuat<double>& orientation)
{
    // The geodetic point comes first: the local frame below is built from its longitude and
    // latitude.
    _geodEyePoint = KSGeodesy::cartToGeod(eye);
    _currentEyePos = osg::Vec3d(eye.x(), eye.y(), eye.z());
    _globalEyePos = eye;
    _viewOrientation = orientation;
    _horizLocalOrientation =
        KSQuat<double>::fromLonLat(_geodEyePoint.getLongitudeRad(), _geodEyePoint.getLatitudeRad());
    _horizLocalNorth = _horizLocalOrientation.rotate(KSVec3<double>(1, 0, 0));
    _horizLocalEast = _horizLocalOrientation.rotate(KSVec3<double>(0, 1, 0));
    _horizLocalDown = _horizLocalOrientation.rotate(KSVec3<double>(0, 0, 1));
}

void KSUpdateVisitor::setVisibility(double visibility)
{
    if (visibility == _visibility)
        return;
    _visibility = visibility;
    _sqrVisibility = visibility * visibility;
    // Densities at which the fog lets 1 % of the light through at the visibility.
    const double m = -std::log(0.01);
    // Exponential fog passes exp(-d * v) and squared fog exp(-(d * v)^2); setting both to 0.01
    // gives d = m / v and d = sqrt(m) / v. At 10000 m, with m about 4.605, that is about 4.6e-4
    // and 2.15e-4.
    const double s = std::sqrt(m);
    _fogExpDensity = m / visibility;
    _fogExp2Density = s / visibility;
    // The two branches meet at 8000 m, since 2.5 * 8000 = 20000 and 1.5 * 8000 = 12000, so the
    // lights do not jump there; above it the density stays constant.
    _runwayFogExp2Density = visibility < 8000 ? s / (2.5 * visibility) : s / 20000;
    _taxiFogExp2Density = visibility < 8000 ? s / (1.5 * visibility) : s / 12000;
    _groundLightsFogExp2Density = s / (1.5 * visibility);
}

bool KSUpdateVisitor::isInRange(const osg::Node& node) const
{
    // The library's isCullingActive() also says false for an invalid bound; here such a node
    // has nothing to be near to and is left out.
    if (!node.getCullingActive() || node.getNumChildrenWithCullingDisabled() > 0)
        return true;
    const osg::BoundingSphere& bound = node.getBound();
    if (!bound.valid())
        return false;
    // A node's bound is in its parent's coordinates, so for a transform this test must run before
    // its own matrix is added.
    const osg::Vec3d centre = osg::Vec3d(bound.center()) * _modelMatrix;
    const float reach = float(_visibility + bound.radius());
    return (_currentEyePos - centre).length2() <= double(reach * reach);
}

// Whether anything below the node has update work: its callbacks, its state set's, or
// children that need the traversal.
bool KSUpdateVisitor::needsVisit(osg::Node& node) const
{
    const osg::StateSet* ss = node.getStateSet();
    return node.getUpdateCallback() || node.getNumChildrenRequiringUpdateTraversal() > 0
           || (ss && ss->requiresUpdateTraversal());
}

// The work test comes first, so a subtree with nothing to update is dropped without its bound
// being asked for.
#define KS_RANGE_TESTED(Type)                                                                      \
    void KSUpdateVisitor::apply(Type& node)                                                        \
    {                                                                                              \
        if (needsVisit(node) && isInRange(node))                                                  \
            handle_callbacks_and_traverse(node);                                                   \
    }
KS_RANGE_TESTED(osg::Node)
KS_RANGE_TESTED(osg::Geode)
KS_RANGE_TESTED(osg::Billboard)
KS_RANGE_TESTED(osg::LightSource)
KS_RANGE_TESTED(osg::Group)
KS_RANGE_TESTED(osg::Switch)
KS_RANGE_TESTED(osg::LOD)
KS_RANGE_TESTED(osg::OccluderNode)
KS_RANGE_TESTED(osg::Projection)
#undef KS_RANGE_TESTED

void KSUpdateVisitor::apply(osg::PagedLOD& node)
{
    // There is no needsVisit test here: a tile without callbacks still needs its frame number
    // stamped.
    if (!isInRange(node))
        return;
    // The pager expires tiles not traversed lately: this frame counts.
    if (getFrameStamp())
        node.setFrameNumberOfLastTraversal(getFrameStamp()->getFrameNumber());
    handle_callbacks_and_traverse(node);
}

void KSUpdateVisitor::traverseTransform(osg::Transform& transform)
{
    // A relative transform multiplies into the matrix and an absolute one replaces it, so the
    // parent's value is kept whole and put back for the siblings.
    const osg::Matrixd saved = _modelMatrix;
    transform.computeLocalToWorldMatrix(_modelMatrix, this);
    handle_callbacks_and_traverse(transform);
    _modelMatrix = saved;
}

void KSUpdateVisitor::apply(osg::Transform& node)
{
    if (needsVisit(node) && isInRange(node))
        traverseTransform(node);
}

void KSUpdateVisitor::apply(osg::Camera& node)
{
    if (!needsVisit(node) || !isInRange(node))
        return;
    if (node.getReferenceFrame() == osg::Transform::ABSOLUTE_RF) {
        // The camera's own range test has already used the outer eye; the swap holds for its
        // subtree alone.
        const osg::Vec3d saved = _currentEyePos;
        _currentEyePos = osg::Vec3d(0, 0, 0);
        traverseTransform(node);
        _currentEyePos = saved;
    } else {
        traverseTransform(node);
    }
}

float KSUpdateVisitor::getDistanceToViewPoint(const osg::Vec3& pos, bool) const
{
    return float((_currentEyePos - osg::Vec3d(pos) * _modelMatrix).length());
}
