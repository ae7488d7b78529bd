/*
 * Draws approach slope lights whose colour depends on where the eye is. addLightUnit stores for
 * each unit a position and a frame of aim, horizontal and vertical. Each draw takes the eye into
 * model coordinates, viewAngle measures its angle above or below the aim, and colourAt turns that
 * angle into a colour.
 */
#include "keelson/scene/landdb/vasi_drawable.hpp"

#include <osg/GL>
#include <osg/Quat>
#include <osg/RenderInfo>
#include <osg/State>

#include <algorithm>
#include <cmath>
#include <limits>

namespace keelson {

namespace {

// A vector too short to divide by becomes zero instead of infinities or NaN.
osg::Vec3f normalised(osg::Vec3f v)
{
    const float length = v.length();
    if (length <= std::numeric_limits<float>::min())
        return {0, 0, 0};
    return v / length;
}

} // namespace

KSVasiDrawable::KSVasiDrawable(const osg::Vec4f& red, const osg::Vec4f& white) : _red(red), _white(white)
{
    // The colours follow the eye, so a recorded display list would freeze those of the frame it
    // was made in.
    setUseDisplayList(false);
    setSupportsDisplayList(false);
}

KSVasiDrawable::KSVasiDrawable(const KSVasiDrawable& other, const osg::CopyOp& op)
    : osg::Drawable(other, op), _lights(other._lights), _red(other._red), _white(other._white)
{
    setUseDisplayList(false);
    setSupportsDisplayList(false);
}

void KSVasiDrawable::addLightUnit(const osg::Vec3f& position, const osg::Vec3f& normal, const osg::Vec3f& up,
                                  float angleDeg)
{
    // For up (0,0,1) and normal (1,0,0), h is (0,1,0) and d is (1,0,0); an angle of 3 degrees then
    // gives an aim of about (0.9986, 0, 0.0523).
    const osg::Vec3f h = normalised(up ^ normal);
    const osg::Vec3f d = normalised(h ^ up);
    // Turn the horizontal direction upwards about h by the glide angle.
    const osg::Quat turn(angleDeg * osg::PIf / 180.0f, -h);
    const osg::Vec3f aim = turn * d;
    LightUnit unit;
    unit.position = position;
    unit.aim = aim;
    unit.horizontal = normalised(up ^ aim);
    unit.vertical = normalised(aim ^ unit.horizontal);
    _lights.push_back(unit);
}

void KSVasiDrawable::addLightUnit(const osg::Vec3f& position, const osg::Vec3f& normal, const osg::Vec3f& up)
{
    LightUnit unit;
    unit.position = position;
    // Stored at the length given; viewAngle uses the aim only to tell front from back.
    unit.aim = normal;
    unit.horizontal = normalised(up ^ normal);
    unit.vertical = normalised(normal ^ unit.horizontal);
    _lights.push_back(unit);
}

osg::Vec4f KSVasiDrawable::colourAt(float angleDeg) const
{
    if (angleDeg < -0.05f)
        return _red;
    if (angleDeg < 0.05f) {
        // Maps -0.05..0.05 degrees to 0..1: 0 gives an even mix, 0.025 gives 0.75, three quarters
        // of the way to white.
        const float f = angleDeg * 0.5f / 0.05f + 0.5f;
        return _red + (_white - _red) * f;
    }
    return _white;
}

bool KSVasiDrawable::viewAngle(const osg::Vec3f& eye, const LightUnit& unit, float& angleDeg)
{
    const osg::Vec3f t = eye - unit.position;
    if (t * unit.aim < std::numeric_limits<float>::min())
        return false;
    // Removes the sideways part, so an eye left or right of the path sees the same angle. An eye
    // 100 along the aim and 1 along the vertical gets about 0.57 degrees.
    const osg::Vec3f p = t - unit.horizontal * (t * unit.horizontal);
    const float p2 = p * p;
    if (p2 < 1e-6f)
        return false;
    // Rounding can push the quotient just past 1, where asin would return NaN.
    const float s = std::clamp((p * unit.vertical) / std::sqrt(p2), -1.0f, 1.0f);
    angleDeg = std::asin(s) * 180.0f / 3.1415927f;
    return true;
}

void KSVasiDrawable::drawLightUnit(const osg::Vec3f& eye, const LightUnit& unit) const
{
    float angle = 0;
    if (!viewAngle(eye, unit, angle))
        return;
    const osg::Vec4f colour = colourAt(angle);
    glBegin(GL_POINTS);
    glColor4fv(colour.ptr());
    glNormal3fv(unit.aim.ptr());
    glVertex3fv(unit.position.ptr());
    glEnd();
}

osg::BoundingBox KSVasiDrawable::computeBoundingBox() const
{
    osg::BoundingBox box;
    for (const LightUnit& unit : _lights)
        box.expandBy(unit.position);
    // A lone unit would give a box without extent, hence the margin; without units the box stays
    // invalid.
    if (box.valid()) {
        box._min -= osg::Vec3f(1, 1, 1);
        box._max += osg::Vec3f(1, 1, 1);
    }
    return box;
}

void KSVasiDrawable::drawImplementation(osg::RenderInfo& renderInfo) const
{
    const osg::Matrix inverse = osg::Matrix::inverse(renderInfo.getState()->getModelViewMatrix());
    // The eye is the origin of view space, carried back by the inverse model-view matrix.
    const osg::Vec3f eye = osg::Vec3f(osg::Vec3d(0, 0, 0) * inverse);
    for (const LightUnit& unit : _lights)
        drawLightUnit(eye, unit);
}

} // namespace keelson
