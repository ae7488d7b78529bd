#pragma once
// The moon: a textured sphere lit by the scene's sun light, tinted from white high in the sky
// to deep orange at the horizon.
//
// Threads: main thread, inside the renderer's update.

#include "keelson/misc/path.hpp"

#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/Referenced>
#include <osg/ref_ptr>

class KSMoon : public osg::Referenced
{
public:
    KSMoon() = default;

    osg::Node* build(const KSPath& path, double moonSize);
    bool repaint(double moonAngle);
    bool reposition(double rightAscension, double declination, double moonDist);

    osg::Vec4f getColor() const { return orb_material->getDiffuse(osg::Material::FRONT); }
    osg::MatrixTransform* getTransform() const { return moon_transform.get(); }

private:
    osg::ref_ptr<osg::MatrixTransform> moon_transform;
    osg::ref_ptr<osg::Material> orb_material;
    double prev_moon_angle = -1.0;
};
