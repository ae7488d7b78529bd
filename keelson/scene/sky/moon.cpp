/*
 * Builds the moon's sphere and its fixed drawing state once, then changes just the material's
 * diffuse colour and the transform's matrix. build() has to run first, because repaint() writes to
 * the material and reposition() to the transform that it creates. The last painted angle is
 * remembered between calls, so a repeated angle costs nothing.
 */
#include "keelson/scene/sky/moon.hpp"

#include "keelson/scene/sky/celestial_matrix.hpp"
#include "keelson/scene/sky/sphere.hpp"
#include "keelson/scene/util/texture.hpp"

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/ShadeModel>
#include <osg/TexEnv>

#include <algorithm>
#include <cmath>

osg::Node* KSMoon::build(const KSPath& path, double moonSize)
{
    osg::ref_ptr<osgDB::Options> options = KSMakeFolderOptions(path.utf8Str());
    osg::ref_ptr<osg::Geode> orb = ksMakeSphere(moonSize, 15, 15);
    osg::StateSet* ss = orb->getOrCreateStateSet();
    ss->setRenderBinDetails(-5, "RenderBin");
    if (osg::ref_ptr<osg::Texture2D> tex = KSLoadTexture2D(true, "moon.png", options.get(), true, true))
        ss->setTextureAttributeAndModes(0, tex.get(), osg::StateAttribute::ON);
    // MODULATE multiplies the texture by the lit material colour, which is how the tint set in
    // repaint() reaches the picture.
    ss->setTextureAttribute(0, new osg::TexEnv(osg::TexEnv::MODULATE));
    orb_material = new osg::Material;
    orb_material->setColorMode(osg::Material::DIFFUSE);
    orb_material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
    orb_material->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
    orb_material->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
    orb_material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
    orb_material->setShininess(osg::Material::FRONT_AND_BACK, 0);
    orb_material->setDataVariance(osg::Object::DYNAMIC);
    ss->setAttribute(orb_material.get());
    ss->setMode(GL_LIGHTING, osg::StateAttribute::ON);
    // Without the depth test the sphere neither compares nor writes depth, so drawing order alone
    // decides what covers it.
    ss->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    ss->setMode(GL_FOG, osg::StateAttribute::OFF);
    ss->setAttributeAndModes(new osg::ShadeModel(osg::ShadeModel::SMOOTH), osg::StateAttribute::ON);
    ss->setAttributeAndModes(new osg::CullFace(osg::CullFace::BACK), osg::StateAttribute::ON);
    // Additive: source times its alpha is added to what is already there, so dark parts of the
    // moon leave the sky behind them unchanged.
    ss->setAttributeAndModes(new osg::BlendFunc(osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE,
                                                osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE),
                             osg::StateAttribute::ON);
    ss->setAttribute(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.01f));
    ss->setMode(GL_ALPHA_TEST, osg::StateAttribute::ON);

    repaint(0.0);
    moon_transform = new osg::MatrixTransform;
    moon_transform->addChild(orb.get());
    return moon_transform.get();
}

bool KSMoon::repaint(double moonAngle)
{
    if (moonAngle == prev_moon_angle)
        return true;
    prev_moon_angle = moonAngle;
    // f is 1 while cos(angle) is at least 0.25 (up to about 75.5 degrees) and 0 from about 104.5
    // degrees on. At 90 degrees f is 0.5, giving red 0.84, green 0.71 and blue 0.06: the higher
    // the power, the sooner the channel fades.
    const double f = std::clamp(4.0 * std::cos(moonAngle), -1.0, 1.0) * 0.5 + 0.5;
    orb_material->setDiffuse(osg::Material::FRONT_AND_BACK,
                             osg::Vec4(float(std::pow(f, 0.25)), float(std::pow(f, 0.5)), float(std::pow(f, 4.0)), 1));
    return true;
}

bool KSMoon::reposition(double rightAscension, double declination, double moonDist)
{
    moon_transform->setMatrix(ksCelestialMatrix(rightAscension, declination, moonDist));
    return true;
}
