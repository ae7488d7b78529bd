/*
 * Draws the sun as four concentric textured quads under one transform and colours them from the
 * length of air its light crosses. build must run first, since it creates the transform and the
 * one-element colour arrays that the quads share with the object. For a new sun angle reposition
 * has to precede repaint: it skips the path when the angle equals the one repaint last stored, so
 * the opposite order would keep the old path and horizon angle.
 */
#include "keelson/scene/sky/sun.hpp"

#include "keelson/scene/sky/background_state.hpp"
#include "keelson/scene/sky/celestial_matrix.hpp"
#include "keelson/scene/util/texture.hpp"

#include <osg/AlphaFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/ShadeModel>
#include <osg/TexEnv>

#include <algorithm>
#include <cmath>

namespace {

// h is half the side: the square spans -h to h in the xz plane. Without a texture the quad is
// still built. The caller shares the colour array and recolours the quad by writing element 0 and
// dirtying it.
osg::Geode* makeQuad(const std::string& texture, double h, int bin, osg::Vec4Array* colour,
                     const osgDB::Options* options)
{
    osg::Geode* geode = new osg::Geode;
    osg::StateSet* ss = geode->getOrCreateStateSet();
    ss->setRenderBinDetails(bin, "RenderBin");
    if (osg::ref_ptr<osg::Texture2D> tex = KSLoadTexture2D(true, texture, options, true, true))
        ss->setTextureAttributeAndModes(0, tex.get(), osg::StateAttribute::ON);

    const float s = float(h);
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({-s, 0, -s});
    v->push_back({s, 0, -s});
    v->push_back({-s, 0, s});
    v->push_back({s, 0, s});
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    t->push_back({0, 0});
    t->push_back({1, 0});
    t->push_back({0, 1});
    t->push_back({1, 1});
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setUseDisplayList(false);
    geometry->setVertexArray(v.get());
    geometry->setColorArray(colour, osg::Array::BIND_OVERALL);
    geometry->setTexCoordArray(0, t.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_STRIP, 0, 4));
    geode->addDrawable(geometry.get());
    return geode;
}

osg::Vec4Array* whiteColour()
{
    auto* c = new osg::Vec4Array(1);
    (*c)[0].set(1, 1, 1, 1);
    return c;
}

} // namespace

osg::Node* KSSun::build(const KSPath& path, double sunSize, KSPropertyNode* envNode)
{
    env_node = envNode;
    osg::ref_ptr<osgDB::Options> options = KSMakeFolderOptions(path.utf8Str());

    sun_transform = new osg::MatrixTransform;
    osg::StateSet* ss = sun_transform->getOrCreateStateSet();
    ss->setTextureAttribute(0, new osg::TexEnv(osg::TexEnv::MODULATE));
    osg::ref_ptr<osg::Material> material = new osg::Material;
    material->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
    material->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
    material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
    ss->setAttribute(material.get());
    ss->setAttributeAndModes(new osg::ShadeModel(osg::ShadeModel::SMOOTH), osg::StateAttribute::ON);
    ss->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::ALWAYS, 0.0f), osg::StateAttribute::ON);
    ksSetGlowState(ss);

    sun_color = whiteColour();
    // No quad is bound to this array; it holds the value that get_scene_color returns.
    scene_color = whiteColour();
    ihalo_color = whiteColour();
    ohalo_color = whiteColour();
    brilliance_color = whiteColour();
    // Bins are drawn in rising order, so the widest quad goes first and the disc last.
    sun_transform->addChild(makeQuad("sun.png", sunSize, -6, sun_color.get(), options.get()));
    sun_transform->addChild(makeQuad("inner_halo.png", sunSize * 2.0, -7, ihalo_color.get(), options.get()));
    sun_transform->addChild(makeQuad("outer_halo.png", sunSize * 8.0, -8, ohalo_color.get(), options.get()));
    sun_transform->addChild(makeQuad("brilliance.png", sunSize * 12.0, -9, brilliance_color.get(), options.get()));

    repaint(0.0, 1.0);
    return sun_transform.get();
}

bool KSSun::repaint(double sunAngle, double newVisibility)
{
    // The lower limit keeps the logarithms here and in scale above zero: at 100 m, log(100 / 99.9)
    // is still about 0.001.
    if (newVisibility != visibility) {
        visibility = std::clamp(newVisibility, 100.0, 45000.0);
        aerosol_factor = 2.0 / std::log(visibility);
    }
    // The path reposition computes follows the angle of the last repaint.
    prev_sun_angle = sunAngle;
    double rh = 0.5, density = 0.7;
    if (env_node) {
        rh = env_node->getFloatValue("relative-humidity");
        density = env_node->getFloatValue("atmosphere/density-tropo-avg");
    }
    // The colours go as the path times the density (a relative change of 1e-4 moves them by
    // under 1e-3 even in the brilliance's sixth power) and as the humidity over 200; the
    // visibility is taken exactly (it changes seldom and the aerosol term follows it).
    const bool below = sunAngle > horizon_angle + 1.5882027777777779;
    const auto movedRelative = [](double a, double b) {
        return std::fabs(a - b) > 1e-4 * std::max(std::fabs(b), 1e-9);
    };
    // The inputs are compared with those of the last computation, not of the last call, so small
    // steps add up until they cross a limit. From a path of 60000 m that takes more than 6 m.
    if (painted.valid && painted.visibility == visibility && painted.belowHorizon == below
        && !movedRelative(path_distance, painted.pathDistance) && !movedRelative(density, painted.density)
        && std::fabs(rh - painted.humidity) <= 0.05)
        return false;
    // The values follow the member order of Painted; swapping two of its doubles would compile and
    // mix them up.
    painted = {true, visibility, path_distance, rh, density, below};

    const double scale = visibility < 100.0 ? 8000.0 : 80.5 / std::log(visibility / 99.9);
    const double path = scale * path_distance * density;
    // Blue has the smallest divisor and fades first, red last. A path of 60000 m, density 0.7 and
    // visibility 20000 m give a scale of about 15.19 and a path of about 638000, hence g 0.072, b
    // 0.177 and r 0.987.
    const double g = path / 8893800.0;
    const double b = path / 3607000.0;
    const double r = 1.0 - path / 50000000.0;
    const double f = aerosol_factor / r;

    osg::Vec4f sun(1.0f, float(1.0 - g * f), float(1.0 - b * f), 1.0f);
    const float h = float(rh / 200.0);
    const float g0 = float(1.0 - g), b0 = float(1.0 - b);
    osg::Vec4f scene(float(r), g0 + (1.0f - g0) * h, b0 + (1.0f - b0) * h, 1.0f);
    sun.y() = std::clamp(sun.y(), 0.0f, 1.0f);
    sun.z() = std::clamp(sun.z(), 0.0f, 1.0f);
    for (int i = 0; i < 3; ++i)
        scene[i] = std::clamp(scene[i], 0.0f, 1.0f);

    const double k = 0.5 / r;
    osg::Vec4f inner(float(scene.x() * k + (1.0 - k)), float(sun.y() * (1.0 - k) + scene.y() * k),
                     float(sun.z() * (1.0 - k) + scene.z() * k), 1.0f);
    // In visibility under 10000 m the outer halo fades again once b passes 1: b = 1.3 gives 0.7,
    // and from b = 2 it is gone. In clearer air it stays at 1.
    double outerAlpha = b;
    if (visibility < 10000.0 && b > 1.0)
        outerAlpha = 2.0 - b;
    osg::Vec4f outer(0.8f * scene.x() + 0.2f, 0.8f * scene.y() + 0.2f * sun.y(), 0.8f * scene.z() + 0.2f * sun.z(),
                     float(std::clamp(outerAlpha, 0.0, 1.0)));
    // A white inner halo gives 3 / 1.732, whose sixth power is about 27, so this alpha can exceed
    // 1. At brightness 0.8 it is down to 0.26.
    const double brightness = (inner.x() * inner.x() + inner.y() * inner.y() + inner.z() * inner.z()) / 1.732;
    osg::Vec4f brilliance = inner;
    brilliance.w() = float(std::max(0.0, std::pow(brightness, 6.0)));

    if (below) {
        sun.w() = 0.0f;
        inner.w() = 0.0f;
        outer.w() = 0.0f;
        brilliance.w() = 0.0f;
    }
    (*sun_color)[0] = sun;
    (*scene_color)[0] = scene;
    (*ihalo_color)[0] = inner;
    (*ohalo_color)[0] = outer;
    (*brilliance_color)[0] = brilliance;
    sun_color->dirty();
    scene_color->dirty();
    ihalo_color->dirty();
    ohalo_color->dirty();
    brilliance_color->dirty();
    return true;
}

bool KSSun::reposition(double rightAscension, double declination, double sunDist, double lat, double altAslM,
                       double sunAngle)
{
    sun_transform->setMatrix(ksCelestialMatrix(rightAscension, declination, sunDist));
    if (sunAngle == prev_sun_angle)
        return true;

    const double a = sunAngle == 0.0 ? 0.1 : sunAngle;
    const double c = std::cos(lat);
    // Distances from the earth's centre at this latitude: rt to the top of the troposphere, re to
    // the ground. They lie 16 km apart at the equator and 8 km at the poles.
    const double rt = 6364752.314 / std::sqrt(1.0 - 0.009170014946 * c * c);
    const double re = 6356752.314 / std::sqrt(1.0 - 0.006694380066 * c * c);
    const double r = re + altAslM;
    // Solves the triangle of earth's centre, eye and the point where the sun's ray leaves the
    // troposphere: gamma is the angle at the eye, beta the one at that point by the law of sines,
    // and the law of cosines gives the path. At sea level on the equator it grows from 16 km
    // overhead to about 452 km at 90 degrees. The min keeps asin in its domain for an eye above
    // the layer.
    const double gamma = 3.1415927410125732 - a;
    const double beta = std::asin(std::min(1.0, std::sin(gamma) * r / rt));
    path_distance = std::sqrt(rt * rt + r * r - 2.0 * r * rt * std::cos(osg::PI - gamma - beta));
    // The same law with half the path gives the distance from the centre to the ray's midpoint.
    const double mid = std::sqrt(rt * rt + (path_distance / 2.0) * (path_distance / 2.0)
                                 - rt * path_distance * std::cos(beta));
    const double halfAlt = std::max(0.0, mid - re);
    // The dip of the horizon seen from this height: 0 at sea level, about 3.2 degrees at 10 km.
    // The min covers an eye below the ellipsoid.
    horizon_angle = std::acos(std::min(1.0, re / r));
    if (env_node) {
        env_node->setDoubleValue("atmosphere/altitude-troposphere-top", rt - re);
        env_node->setDoubleValue("atmosphere/altitude-half-to-sun", halfAlt);
    }
    return true;
}
