/*
 * Supplies the matrices and bounds of the two animation nodes and registers both with the .osg
 * reader and writer. OSG asks a node for its local-to-world or world-to-local matrix during a
 * traversal, and each is computed from the stored axis and angle or value. Points are row vectors,
 * so a node's own step goes in front of the parent's matrix on the way down and behind it on the
 * way back. The read functions go through the public setters, which keep the cached sine, cosine
 * and bound in step.
 */
#include "keelson/scene/model/transforms.hpp"

#include "keelson/scene/model/osg_text_io.hpp"

#include <osgDB/Input>
#include <osgDB/Output>
#include <osgDB/Registry>

#include <cmath>

osg::Matrix ksRotationAboutAxis(double angleRad, const KSVec3<double>& center, const KSVec3<double>& axis)
{
    osg::Matrix m;
    ksRotationAboutAxis(std::sin(-angleRad), std::cos(-angleRad), center, axis, m);
    return m;
}

// The coefficients assume an axis of unit length and use it as given. With the axis along z and a
// quarter turn, s is -1 and c is 0, so m(0, 1) becomes 1 and the x axis turns onto y.
void ksRotationAboutAxis(double s, double c, const KSVec3<double>& center, const KSVec3<double>& axis, osg::Matrix& m)
{
    const double t = 1 - c;
    const double x = axis.x(), y = axis.y(), z = axis.z();
    m(0, 0) = t * x * x + c;
    m(0, 1) = t * y * x - s * z;
    m(0, 2) = t * z * x + s * y;
    m(0, 3) = 0;
    m(1, 0) = t * x * y + s * z;
    m(1, 1) = t * y * y + c;
    m(1, 2) = t * z * y - s * x;
    m(1, 3) = 0;
    m(2, 0) = t * x * z - s * y;
    m(2, 1) = t * y * z + s * x;
    m(2, 2) = t * z * z + c;
    m(2, 3) = 0;
    const double cx = center.x(), cy = center.y(), cz = center.z();
    // The translation row is the centre minus the rotated centre, which keeps the centre in place.
    // For centre (1, 0, 0) and a quarter turn about z the row is (1, -1, 0): the centre turns to
    // (0, 1, 0) and is moved back to (1, 0, 0).
    m(3, 0) = cx - cx * m(0, 0) - cy * m(1, 0) - cz * m(2, 0);
    m(3, 1) = cy - cx * m(0, 1) - cy * m(1, 1) - cz * m(2, 1);
    m(3, 2) = cz - cx * m(0, 2) - cy * m(1, 2) - cz * m(2, 2);
    m(3, 3) = 1;
}

bool KSRotateTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    // A walk from the node's own frame starts from the identity: no product is needed.
    if (_referenceFrame == RELATIVE_RF && !matrix.isIdentity()) {
        osg::Matrix r;
        ksRotationAboutAxis(_sin, _cos, _center, _axis, r);
        matrix.preMult(r);
    } else {
        ksRotationAboutAxis(_sin, _cos, _center, _axis, matrix);
    }
    return true;
}

bool KSRotateTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    // The inverse is the turn by the opposite angle. The cached sine and cosine belong to the
    // forward turn, so new ones are taken here.
    const osg::Matrix r = ksRotationAboutAxis(-_angleRad, _center, _axis);
    if (_referenceFrame == RELATIVE_RF)
        matrix.postMult(r);
    else
        matrix = r;
    return true;
}

osg::BoundingSphere KSRotateTransform::computeBound() const
{
    // Without children the radius is negative, so the result stays an invalid, empty sphere.
    const osg::BoundingSphere children = osg::Group::computeBound();
    osg::BoundingSphere sphere(osg::Vec3(float(_center.x()), float(_center.y()), float(_center.z())),
                               children.radius());
    sphere.expandBy(children);
    return sphere;
}

bool KSTranslateTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    // The length of the axis counts: value 2 along (0, 0, 3) moves the children by 6.
    const osg::Vec3d d(_value * _axis.x(), _value * _axis.y(), _value * _axis.z());
    if (_referenceFrame == RELATIVE_RF)
        matrix.preMultTranslate(d);
    else
        matrix.setTrans(d);
    return true;
}

bool KSTranslateTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    const osg::Vec3d d(-_value * _axis.x(), -_value * _axis.y(), -_value * _axis.z());
    if (_referenceFrame == RELATIVE_RF)
        matrix.postMultTranslate(d);
    else
        matrix.setTrans(d);
    return true;
}

osg::BoundingSphere KSTranslateTransform::computeBound() const
{
    osg::BoundingSphere sphere = osg::Group::computeBound();
    sphere.center() += osg::Vec3(float(_value * _axis.x()), float(_value * _axis.y()), float(_value * _axis.z()));
    return sphere;
}

namespace {

bool readRotate(osg::Object& object, osgDB::Input& fr)
{
    auto& t = static_cast<KSRotateTransform&>(object);
    double v[3];
    bool present = false;
    bool advanced = false;
    // A false ends the read, with the fields set before it left in place. An absent field is no
    // failure: the node keeps its present value, and v must not be used.
    if (!ksReadOsgNumbers(fr, "center", 3, v, present))
        return false;
    advanced |= present;
    if (present)
        t.setCenter(KSVec3<double>(v[0], v[1], v[2]));
    if (!ksReadOsgNumbers(fr, "axis", 3, v, present))
        return false;
    advanced |= present;
    if (present)
        t.setAxis(KSVec3<double>(v[0], v[1], v[2]));
    if (!ksReadOsgNumbers(fr, "angle", 1, v, present))
        return false;
    advanced |= present;
    if (present)
        t.setAngleRad(v[0]);
    // Whether fields were taken: a yes without any keeps the reader on the same field.
    return advanced;
}

bool writeRotate(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const KSRotateTransform&>(object);
    ksWriteOsgVec3(fw, "center", t.getCenter(), 15);
    ksWriteOsgVec3(fw, "axis", t.getAxis());
    fw.indent() << "angle " << t.getAngleRad() << std::endl;
    return true;
}

bool readTranslate(osg::Object& object, osgDB::Input& fr)
{
    auto& t = static_cast<KSTranslateTransform&>(object);
    double v[3];
    bool present = false;
    bool advanced = false;
    if (!ksReadOsgNumbers(fr, "axis", 3, v, present))
        return false;
    advanced |= present;
    if (present)
        t.setAxis(KSVec3<double>(v[0], v[1], v[2]));
    if (!ksReadOsgNumbers(fr, "value", 1, v, present))
        return false;
    advanced |= present;
    if (present)
        t.setValue(v[0]);
    return advanced;
}

bool writeTranslate(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const KSTranslateTransform&>(object);
    ksWriteOsgVec3(fw, "axis", t.getAxis());
    fw.indent() << "value " << t.getValue() << std::endl;
    return true;
}

// New nodes are cloned from the prototype given here, which is what makes the static casts in the
// read and write functions valid. The list names the wrappers to run in order, so the node's own
// fields are written before the children that Group writes.
osgDB::RegisterDotOsgWrapperProxy rotateProxy(new KSRotateTransform, "KSRotateTransform",
                                              "Object Node Transform KSRotateTransform Group", &readRotate,
                                              &writeRotate);
osgDB::RegisterDotOsgWrapperProxy translateProxy(new KSTranslateTransform, "KSTranslateTransform",
                                                 "Object Node Transform KSTranslateTransform Group", &readTranslate,
                                                 &writeTranslate);

} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void ks_link_animation_transforms() {}
