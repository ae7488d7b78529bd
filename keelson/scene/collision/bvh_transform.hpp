#pragma once
// Transforms of a bounding-volume hierarchy: a fixed frame (BVHTransform) and a moving
// body (BVHMotionTransform) whose frame follows its linear and angular velocity from a
// reference time. Both keep the local-to-world matrix and its inverse, and how much each
// stretches a length, so spheres can change frame.
//
// Threads: as the other nodes (bvh_node.hpp).

#include "keelson/math/line_segment.hpp"
#include "keelson/math/matrix4.hpp"
#include "keelson/scene/collision/bvh_node.hpp"

#include <cstdint>

namespace keelson {

class BVHTransform : public BVHGroup
{
public:
    void accept(BVHVisitor& visitor) override;

    void setToWorldTransform(const KSMatrix4<double>& toWorld);
    void setToLocalTransform(const KSMatrix4<double>& toLocal);
    void setTransform(const BVHTransform& other);

    const KSMatrix4<double>& getToWorldTransform() const { return _toWorld; }
    const KSMatrix4<double>& getToLocalTransform() const { return _toLocal; }
    double getToWorldAmplification() const { return _toWorldAmplification; }
    double getToLocalAmplification() const { return _toLocalAmplification; }

    KSVec3<double> ptToWorld(const KSVec3<double>& p) const { return _toWorld.xformPt(p); }
    KSVec3<double> ptToLocal(const KSVec3<double>& p) const { return _toLocal.xformPt(p); }
    KSVec3<double> vecToWorld(const KSVec3<double>& v) const { return _toWorld.xformVec(v); }
    KSVec3<double> vecToLocal(const KSVec3<double>& v) const { return _toLocal.xformVec(v); }
    KSLineSegment<double> lineSegmentToLocal(const KSLineSegment<double>& s) const { return s.transform(_toLocal); }
    KSSphere<double> sphereToWorld(const KSSphere<double>& s) const
    {
        return {ptToWorld(s.getCenter()), s.getRadius() < 0 ? s.getRadius() : s.getRadius() * _toWorldAmplification};
    }
    KSSphere<double> sphereToLocal(const KSSphere<double>& s) const
    {
        return {ptToLocal(s.getCenter()), s.getRadius() < 0 ? s.getRadius() : s.getRadius() * _toLocalAmplification};
    }

protected:
    KSSphere<double> computeBoundingSphere() override;

private:
    KSMatrix4<double> _toWorld;
    KSMatrix4<double> _toLocal;
    double _toWorldAmplification = 1;
    double _toLocalAmplification = 1;
};

class BVHMotionTransform : public BVHGroup
{
public:
    BVHMotionTransform() = default;
    /// How a body moves over an interval: its velocities, their reference time, the
    /// interval and the body's id.
    struct Motion {
        KSVec3<double> linearVelocity;
        KSVec3<double> angularVelocity;
        double referenceTime = 0;
        double startTime = 0;
        double endTime = 0;
        uint32_t id = 0;
    };
    /// A transform with the frames of `of.transform` (as setTransform() would copy them) and
    /// `motion` (as the setters would set it), without its matrices set to the identity
    /// first nor its bound dirtied at each term: a ground cache makes one for each moving
    /// body at every refill.
    struct FrameOf {
        const BVHMotionTransform& transform;
    };
    BVHMotionTransform(FrameOf of, const Motion& motion);
    /// A moving body's copy in a hierarchy made again and again (a ground cache's tree at
    /// every refill): `kept`, the copy made last, given the frames of `of.transform` and
    /// `motion` as that constructor sets them, where nothing else holds it and it holds no
    /// child; else a new one, which `kept` then holds.
    static KSSharedPtr<BVHGroup> copyAgain(KSSharedPtr<BVHMotionTransform>& kept, FrameOf of,
                                           const Motion& motion);
    /// Before the next hierarchy is made: a kept copy nothing else holds lets go of its
    /// children; one held elsewhere is left to its holders and no longer kept.
    static void releaseKept(KSSharedPtr<BVHMotionTransform>& kept);

    void accept(BVHVisitor& visitor) override;

    /// The reference matrices: where the body is at the reference time.
    void setToWorldTransform(const KSMatrix4<double>& toWorld);
    void setToLocalTransform(const KSMatrix4<double>& toLocal);
    void setTransform(const BVHMotionTransform& other);

    /// The body frame at time t: the reference matrix itself when t is the reference time,
    /// else x -> M(rotateBack(dt·omega, x + dt·v)) with dt = t - reference time.
    KSMatrix4<double> getToWorldTransform(double t) const;
    /// The exact inverse of getToWorldTransform(t).
    KSMatrix4<double> getToLocalTransform(double t) const;
    const KSMatrix4<double>& getToWorldReferenceTransform() const { return _toWorld; }
    const KSMatrix4<double>& getToLocalReferenceTransform() const { return _toLocal; }
    double getToWorldAmplification() const { return _toWorldAmplification; }
    double getToLocalAmplification() const { return _toLocalAmplification; }

    void setLinearVelocity(const KSVec3<double>& v) { _motion.linearVelocity = v; invalidateBound(); }
    void setAngularVelocity(const KSVec3<double>& w) { _motion.angularVelocity = w; invalidateBound(); }
    void setReferenceTime(double t) { _motion.referenceTime = t; invalidateBound(); }
    void setStartTime(double t) { _motion.startTime = t; invalidateBound(); }
    void setEndTime(double t) { _motion.endTime = t; invalidateBound(); }
    void setId(uint32_t id) { _motion.id = id; }
    const KSVec3<double>& getLinearVelocity() const { return _motion.linearVelocity; }
    const KSVec3<double>& getAngularVelocity() const { return _motion.angularVelocity; }
    double getReferenceTime() const { return _motion.referenceTime; }
    double getStartTime() const { return _motion.startTime; }
    double getEndTime() const { return _motion.endTime; }
    uint32_t getId() const { return _motion.id; }

    /// Velocity of a point fixed in the body frame (local frame).
    KSVec3<double> getLinearVelocityAt(const KSVec3<double>& p) const
    {
        return _motion.linearVelocity + _motion.angularVelocity.cross(p);
    }
    KSSphere<double> sphereToLocal(const KSSphere<double>& s, double t) const
    {
        return {getToLocalTransform(t).xformPt(s.getCenter()),
                s.getRadius() < 0 ? s.getRadius() : s.getRadius() * _toLocalAmplification};
    }

protected:
    KSSphere<double> computeBoundingSphere() override;

private:
    KSMatrix4<double> _toWorld;
    KSMatrix4<double> _toLocal;
    double _toWorldAmplification = 1;
    double _toLocalAmplification = 1;
    Motion _motion;
};

} // namespace keelson
