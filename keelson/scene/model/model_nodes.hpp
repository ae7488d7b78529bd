#pragma once
// Three small nodes used inside model subtrees:
//
// - keelson::ConditionNode shows its first child while a property condition holds and its
//   second (when there is one) while it does not; visitors that walk all children (node
//   masks, writing, bounds) see both.
// - KSScaleTransform scales its children about a centre: a point p goes to c + s (p - c).
// - KSOffsetTransform pulls its children towards the eye by a fixed factor while the scene
//   is culled, and is the identity for every other traversal.
//
// All three are written to and read from the scene graph's .osg text; a condition is not
// written (a node read back has none).
//
// Threads: set on the main thread (update traversal); matrices and children are read by the
// traversals of the same frame.

#include "keelson/math/vec3.hpp"
#include "keelson/props/condition.hpp"

#include <osg/Group>
#include <osg/Transform>

#include <atomic>

namespace keelson {

class ConditionNode : public osg::Group
{
public:
    ConditionNode();
    ConditionNode(const ConditionNode& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY);
    META_Node(keelson, ConditionNode)

    /// The update traversal tests the condition (on the main thread, where properties are
    /// read) and keeps the result; every other traversal uses the kept result, or tests the
    /// condition itself before the first update.
    void traverse(osg::NodeVisitor& nv) override;
    void setCondition(KSCondition* condition) { _condition = condition; }
    KSCondition* getCondition() const { return _condition.get(); }

protected:
    ~ConditionNode() override = default;

private:
    bool holds() const { return !_condition || _condition->test(); }

    KSSharedPtr<KSCondition> _condition;
    std::atomic<bool> _held{true};
    std::atomic<bool> _tested{false};
};

} // namespace keelson

class KSScaleTransform : public osg::Transform
{
public:
    KSScaleTransform();
    KSScaleTransform(const KSScaleTransform& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY)
        : osg::Transform(other, op), _center(other._center), _scaleFactor(other._scaleFactor),
          _boundScale(other._boundScale)
    {
    }
    META_Node(keelson, KSScaleTransform)

    const KSVec3<double>& getCenter() const { return _center; }
    void setCenter(const KSVec3<double>& center)
    {
        _center = center;
        dirtyBound();
    }
    const KSVec3<double>& getScaleFactor() const { return _scaleFactor; }
    /// The bound is only recomputed when the scale grows past the one it was made for or
    /// falls below a fifth of it, so an animated scale does not redo bounds every frame.
    void setScaleFactor(const KSVec3<double>& factor);
    double getBoundScale() const { return _boundScale; }

    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const override;
    /// Fails for a scale with a zero component (there is no inverse).
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const override;
    osg::BoundingSphere computeBound() const override;

protected:
    ~KSScaleTransform() override = default;

private:
    KSVec3<double> _center{0, 0, 0};
    KSVec3<double> _scaleFactor{1, 1, 1};
    mutable double _boundScale = 1;
};

class KSOffsetTransform : public osg::Transform
{
public:
    explicit KSOffsetTransform(double scaleFactor = 1.0)
        : _scaleFactor(scaleFactor), _recipScaleFactor(1.0 / scaleFactor)
    {
    }
    KSOffsetTransform(const KSOffsetTransform& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY)
        : osg::Transform(other, op), _scaleFactor(other._scaleFactor), _recipScaleFactor(other._recipScaleFactor)
    {
    }
    META_Node(keelson, KSOffsetTransform)

    double getScaleFactor() const { return _scaleFactor; }
    void setScaleFactor(double factor)
    {
        _scaleFactor = factor;
        _recipScaleFactor = 1.0 / factor;
    }

    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;

protected:
    ~KSOffsetTransform() override = default;

private:
    double _scaleFactor;
    double _recipScaleFactor;
};
