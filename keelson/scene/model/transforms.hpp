#pragma once
// Transform nodes of the model animations, usable on their own: a rotation by an angle
// about an axis through a centre, and a translation by a value along an axis. Both are
// written to and read from the scene graph's .osg text ("center", "axis", "angle";
// "axis", "value").
//
// Threads: set on the main thread (update traversal); read when matrices are computed, in
// any traversal of the same frame.

#include "keelson/math/vec3.hpp"

#include <osg/Transform>

#include <bit>
#include <cmath>
#include <cstdint>

/// Rotation matrix about `axis` (not normalised) through `center` by `angleRad`, right-handed,
/// for row vectors (point x matrix).
osg::Matrix ksRotationAboutAxis(double angleRad, const KSVec3<double>& center, const KSVec3<double>& axis);
/// The same rotation from the sine and cosine of minus the angle, written into `m`.
void ksRotationAboutAxis(double sinOfMinusAngle, double cosOfMinusAngle, const KSVec3<double>& center,
                         const KSVec3<double>& axis, osg::Matrix& m);

class KSRotateTransform : public osg::Transform
{
public:
    KSRotateTransform() = default;
    KSRotateTransform(const KSRotateTransform& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY)
        : osg::Transform(other, op), _center(other._center), _axis(other._axis), _angleRad(other._angleRad),
          _sin(other._sin), _cos(other._cos)
    {
    }
    META_Node(keelson, KSRotateTransform)

    const KSVec3<double>& getCenter() const { return _center; }
    void setCenter(const KSVec3<double>& center)
    {
        _center = center;
        dirtyBound();
    }
    const KSVec3<double>& getAxis() const { return _axis; }
    void setAxis(const KSVec3<double>& axis)
    {
        _axis = axis;
        dirtyBound();
    }
    double getAngleRad() const { return _angleRad; }
    void setAngleRad(double angle)
    {
        // Most animated parts stand still most frames, while every traversal that places
        // them asks for the matrix again: the sine and cosine are taken once per angle.
        // Told apart by their bits, so that -0 and each NaN give the matrix they always gave.
        if (std::bit_cast<uint64_t>(angle) == std::bit_cast<uint64_t>(_angleRad))
            return;
        _angleRad = angle;
        _sin = std::sin(-angle);
        _cos = std::cos(-angle);
    }
    void setAngleDeg(double angle) { setAngleRad(angle * (3.14159265358979323846 / 180.0)); }

    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const override;
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const override;
    osg::BoundingSphere computeBound() const override;

protected:
    ~KSRotateTransform() override = default;

private:
    KSVec3<double> _center;
    KSVec3<double> _axis;
    double _angleRad = 0;
    double _sin = -0.0; // of -_angleRad, as the rotation takes it
    double _cos = 1;
};

class KSTranslateTransform : public osg::Transform
{
public:
    KSTranslateTransform() = default;
    KSTranslateTransform(const KSTranslateTransform& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY)
        : osg::Transform(other, op), _axis(other._axis), _value(other._value)
    {
    }
    META_Node(keelson, KSTranslateTransform)

    const KSVec3<double>& getAxis() const { return _axis; }
    void setAxis(const KSVec3<double>& axis)
    {
        _axis = axis;
        dirtyBound();
    }
    double getValue() const { return _value; }
    void setValue(double value)
    {
        // Most animated parts stand still most frames: their bounds stay valid.
        if (value == _value)
            return;
        _value = value;
        dirtyBound();
    }

    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const override;
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const override;
    osg::BoundingSphere computeBound() const override;

protected:
    ~KSTranslateTransform() override = default;

private:
    KSVec3<double> _axis;
    double _value = 0;
};
