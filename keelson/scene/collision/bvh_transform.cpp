/*
 * Keeps a frame's local-to-world matrix, its inverse and the stretch of each in step, and derives
 * from them the sphere that bounds a node's children in its parent's frame. Setting a matrix goes
 * through setPair(), which makes the other one; copying takes all four values without inverting.
 * Both end in invalidateBound() on an existing node, since its bound depends on the frame. A
 * moving body stores its pair for the reference time and computes other times on request. A kept
 * copy that was given children must pass through releaseKept() before copyAgain() can reuse it.
 */
#include "keelson/scene/collision/bvh_transform.hpp"

#include "keelson/math/quat.hpp"
#include "keelson/scene/collision/bvh_visitor.hpp"

namespace keelson {

namespace {

void setPair(const KSMatrix4<double>& m, KSMatrix4<double>& same, KSMatrix4<double>& inverse, double& sameAmp,
             double& inverseAmp)
{
    // `m` may refer to the matrix behind `inverse`, as when a node gets its own local matrix as
    // world matrix; it stays readable because the inverse is built in a temporary and stored last.
    same = m;
    KSMatrix4<double> inv;
    // A singular matrix is the caller's error: the other matrix then stays as it was.
    if (m.invertAffine(inv))
        inverse = inv;
    sameAmp = same.amplification();
    inverseAmp = inverse.amplification();
}

} // namespace

void BVHTransform::accept(BVHVisitor& visitor) { visitor.apply(*this); }

void BVHTransform::setToWorldTransform(const KSMatrix4<double>& toWorld)
{
    setPair(toWorld, _toWorld, _toLocal, _toWorldAmplification, _toLocalAmplification);
    invalidateBound();
}

void BVHTransform::setToLocalTransform(const KSMatrix4<double>& toLocal)
{
    // The pair goes in swapped: _toLocal takes the given matrix and _toWorld the computed one.
    setPair(toLocal, _toLocal, _toWorld, _toLocalAmplification, _toWorldAmplification);
    invalidateBound();
}

void BVHTransform::setTransform(const BVHTransform& other)
{
    _toWorld = other._toWorld;
    _toLocal = other._toLocal;
    _toWorldAmplification = other._toWorldAmplification;
    _toLocalAmplification = other._toLocalAmplification;
    invalidateBound();
}

KSSphere<double> BVHTransform::computeBoundingSphere() { return sphereToWorld(childrenSphere()); }

BVHMotionTransform::BVHMotionTransform(FrameOf of, const Motion& motion)
    : _toWorld(of.transform._toWorld), _toLocal(of.transform._toLocal),
      _toWorldAmplification(of.transform._toWorldAmplification),
      _toLocalAmplification(of.transform._toLocalAmplification), _motion(motion)
{
}

KSSharedPtr<BVHGroup> BVHMotionTransform::copyAgain(KSSharedPtr<BVHMotionTransform>& kept, FrameOf of,
                                                     const Motion& motion)
{
    // The handle returned below counts as a holder, so a copy still in a tree is never overwritten
    // here.
    if (!kept || kept.isShared() || kept->getNumChildren() != 0) {
        kept = new BVHMotionTransform(of, motion);
        return kept;
    }
    BVHMotionTransform& copy = *kept;
    copy._toWorld = of.transform._toWorld;
    copy._toLocal = of.transform._toLocal;
    copy._toWorldAmplification = of.transform._toWorldAmplification;
    copy._toLocalAmplification = of.transform._toLocalAmplification;
    copy._motion = motion;
    copy.invalidateBound();
    return kept;
}

void BVHMotionTransform::releaseKept(KSSharedPtr<BVHMotionTransform>& kept)
{
    if (!kept)
        return;
    if (kept.isShared())
        kept = nullptr;
    else
        kept->clear();
}

void BVHMotionTransform::accept(BVHVisitor& visitor) { visitor.apply(*this); }

void BVHMotionTransform::setToWorldTransform(const KSMatrix4<double>& toWorld)
{
    setPair(toWorld, _toWorld, _toLocal, _toWorldAmplification, _toLocalAmplification);
    invalidateBound();
}

void BVHMotionTransform::setToLocalTransform(const KSMatrix4<double>& toLocal)
{
    setPair(toLocal, _toLocal, _toWorld, _toLocalAmplification, _toWorldAmplification);
    invalidateBound();
}

void BVHMotionTransform::setTransform(const BVHMotionTransform& other)
{
    _toWorld = other._toWorld;
    _toLocal = other._toLocal;
    _toWorldAmplification = other._toWorldAmplification;
    _toLocalAmplification = other._toLocalAmplification;
    _motion = other._motion;
    invalidateBound();
}

KSMatrix4<double> BVHMotionTransform::getToWorldTransform(double t) const
{
    if (t == _motion.referenceTime)
        return _toWorld;
    const double dt = t - _motion.referenceTime;
    const KSQuat<double> q = KSQuat<double>::fromAngleAxis(_motion.angularVelocity * dt);
    // The rightmost factor acts first: with reference time 2, t = 2.5 and velocity (4, 0, 0), a
    // local point shifts by (2, 0, 0), then turns, then goes to world.
    return _toWorld * KSMatrix4<double>::rotateBack(q) * KSMatrix4<double>::translate(_motion.linearVelocity * dt);
}

KSMatrix4<double> BVHMotionTransform::getToLocalTransform(double t) const
{
    if (t == _motion.referenceTime)
        return _toLocal;
    const double dt = t - _motion.referenceTime;
    const KSQuat<double> q = KSQuat<double>::fromAngleAxis(_motion.angularVelocity * dt);
    // The same factors inverted, in reverse order.
    return KSMatrix4<double>::translate(_motion.linearVelocity * -dt) * KSMatrix4<double>::rotate(q) * _toLocal;
}

KSSphere<double> BVHMotionTransform::computeBoundingSphere()
{
    const KSSphere<double> s = childrenSphere();
    // Half the travel added to a negative radius could make an empty sphere look filled.
    if (s.empty())
        return s;
    const KSVec3<double> p1 = getToWorldTransform(_motion.startTime).xformPt(s.getCenter());
    const KSVec3<double> p2 = getToWorldTransform(_motion.endTime).xformPt(s.getCenter());
    return {(p1 + p2) * 0.5, ((p1 - p2).length() / 2 + s.getRadius()) * _toWorldAmplification};
}

} // namespace keelson
