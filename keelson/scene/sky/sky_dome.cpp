#include "keelson/scene/sky/sky_dome.hpp"

#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"

#include <osg/CullFace>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/ShadeModel>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kRingStepDeg = 120.0f / 65.0f;  // polar angle between rings
constexpr float kColumnStepDeg = 360.0f / 64.0f;
constexpr double kDegToRad = 0.017453292519943295;

osg::Vec3f clamp01(const osg::Vec3f& c)
{
    return {std::clamp(c.x(), 0.0f, 1.0f), std::clamp(c.y(), 0.0f, 1.0f), std::clamp(c.z(), 0.0f, 1.0f)};
}

osg::Vec3f mix(const osg::Vec3f& a, const osg::Vec3f& b, float t)
{
    return a * (1.0f - t) + b * t;
}

// How far an input may move from the one the dome was coloured with before the colours are
// computed again. Each keeps the change of any vertex's colour well under half a step of an
// eight-bit channel (1/510): a colour channel passes through at most about 1.2 times, the sun
// angle moves the colours by at most about 3 a radian (the sunset's tint), the visibility by
// at most about 1/1500 a metre below 3 km and 1/40000 a metre up to 45 km, the altitude by
// the colour over 10 km a metre.
constexpr float kColourStep = 0.25f / 255.0f;
constexpr double kSunAngleStep = 1e-4;      // radians: about 1.4 s of the sun's motion
constexpr double kVisibilityStep = 0.1;     // metres, under 3 km where the dome follows it
constexpr double kAltitudeStep = 1.0;       // metres

bool movedColour(const osg::Vec3f& a, const osg::Vec3f& b)
{
    return std::fabs(a.x() - b.x()) > kColourStep || std::fabs(a.y() - b.y()) > kColourStep
           || std::fabs(a.z() - b.z()) > kColourStep;
}

// The dome follows the visibility up to 3 km (fully) and through its share of 45 km beyond
// that; past 45 km nothing changes.
bool movedVisibility(double a, double b)
{
    const double ca = std::min(a, 45000.0), cb = std::min(b, 45000.0);
    if (ca < 3000.0 || cb < 3000.0)
        return std::fabs(ca - cb) > kVisibilityStep;
    return std::fabs(ca - cb) > 1e-4 * 45000.0;
}

// Multiplies a run of colours by exp(x / -10000).
void ksScaleColours(osg::Vec3f* colours, int count, double x)
{
    const float f = std::exp(float(x) / -10000.0f);
    for (int i = 0; i < count; ++i)
        colours[i] *= f;
}

} // namespace

osg::Node* KSSkyDome::build(double hscale, double vscale, const osgDB::Options* options)
{
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->setName("Skydome");
    geode->setCullingActive(false);
    if (osg::ref_ptr<keelson::Effect> effect = keelson::makeEffect("Effects/skydome", true, options))
        geode->setEffect(effect.get());

    osg::StateSet* ss = geode->getOrCreateStateSet();
    ss->setRenderBinDetails(-10, "RenderBin");
    ss->setAttributeAndModes(new osg::ShadeModel(osg::ShadeModel::SMOOTH), osg::StateAttribute::ON);
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    ss->setMode(GL_FOG, osg::StateAttribute::OFF);
    ss->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    ss->setMode(GL_CULL_FACE, osg::StateAttribute::ON);
    ss->setAttribute(new osg::CullFace(osg::CullFace::BACK));
    ss->setMode(GL_BLEND, osg::StateAttribute::OFF);
    ss->setMode(GL_ALPHA_TEST, osg::StateAttribute::OFF);
    ss->setAttribute(new osg::Material);

    dome_vertices = new osg::Vec3Array(kVertexCount);
    dome_colors = new osg::Vec3Array(kVertexCount);
    (*dome_vertices)[0].set(0.0f, 0.0f, float(vscale));
    for (int r = 0; r < kRings; ++r) {
        const double phi = double(float(r + 1) * kRingStepDeg) * kDegToRad;
        for (int c = 0; c < kColumns; ++c) {
            const double theta = double(float(c) * kColumnStepDeg) * kDegToRad;
            (*dome_vertices)[vertexIndex(c, r)].set(float(std::sin(phi) * std::cos(theta) * hscale),
                                                    float(std::sin(phi) * std::sin(theta) * hscale),
                                                    float(std::cos(phi) * vscale));
        }
    }

    osg::ref_ptr<osg::DrawElementsUShort> tris = new osg::DrawElementsUShort(GL_TRIANGLES);
    tris->reserve(kColumns * (3 + (kRings - 1) * 6));
    for (int c = 0; c < kColumns; ++c) {
        const int c2 = (c + 1) % kColumns;
        tris->push_back(0);
        tris->push_back(GLushort(vertexIndex(c2, 0)));
        tris->push_back(GLushort(vertexIndex(c, 0)));
        for (int r = 0; r < kRings - 1; ++r) {
            tris->push_back(GLushort(vertexIndex(c, r)));
            tris->push_back(GLushort(vertexIndex(c2, r)));
            tris->push_back(GLushort(vertexIndex(c2, r + 1)));
            tris->push_back(GLushort(vertexIndex(c, r)));
            tris->push_back(GLushort(vertexIndex(c2, r + 1)));
            tris->push_back(GLushort(vertexIndex(c, r + 1)));
        }
    }

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setName("Dome Elements");
    geometry->setUseDisplayList(false);
    geometry->setVertexArray(dome_vertices.get());
    geometry->setColorArray(dome_colors.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(tris.get());
    geode->addDrawable(geometry.get());

    repaint(osg::Vec3f(1, 1, 1), osg::Vec3f(1, 1, 1), 0.0, 5000.0);

    dome_transform = new osg::MatrixTransform;
    dome_transform->addChild(geode.get());
    return dome_transform.get();
}

bool KSSkyDome::repaint(const osg::Vec3f& sky, const osg::Vec3f& fog, double sunAngle, double vis)
{
    if (painted.valid && !movedColour(sky, painted.sky) && !movedColour(fog, painted.fog)
        && std::fabs(sunAngle - painted.sunAngle) <= kSunAngleStep && !movedVisibility(vis, painted.visibility)
        && std::fabs(altitude - painted.altitude) <= kAltitudeStep)
        return false;
    painted = {true, sky, fog, sunAngle, vis, altitude};

    osg::Vec3f outerTint, middleTint, outerStep, middleStep;
    const double sunDeg = sunAngle / kDegToRad;
    // The sunset's glow rises and falls within ten degrees of the horizon. Past that it is
    // gone: taken further, its negative blue would light the night's horizon bright blue.
    if (sunDeg > 80.0 && sunDeg < 100.0) {
        const float k = float(10.0 - std::fabs(90.0 - sunDeg));
        outerTint = osg::Vec3f(0.05f, 0.025f, -0.033333335f) * k;
        middleTint = osg::Vec3f(0.025f, 0.0125f, 0.0f) * k;
        outerStep = outerTint / 64.0f;
        middleStep = middleTint / 64.0f;
    }

    const double cvf = std::min(vis, 45000.0);
    const double vf = std::clamp((vis - 1000.0) / 2000.0, 0.0, 1.0);
    const float upper = float(1.0 - vf * (0.7 + 0.3 * cvf / 45000.0));
    const float middle = float(1.0 - vf * (0.1 + 0.85 * cvf / 45000.0));

    osg::Vec3f* colours = &(*dome_colors)[0];
    colours[0] = sky;
    osg::Vec3f outer = outerTint, mid = middleTint;
    const osg::Vec3f diffBase = sky - fog;
    const osg::Vec3f spread(diffBase.x() * 0.8f, diffBase.y() * 1.0f, diffBase.z() * 1.2f);
    // The horizon's colour of each column: the fog with the sunset's glow of its side, which
    // the dome keeps below its horizon too (the scene's fog takes the same glow, so the far
    // ground meets the sky without a grey band between them).
    osg::Vec3f horizon[33];
    for (int c = 0; c <= 32; ++c) {
        horizon[c] = clamp01(fog + outer);
        const float along = float((sunAngle / 3.1415927f + 0.8) - double(32 - c) / 62.0);
        const osg::Vec3f diff = spread * along;
        const osg::Vec3f ring32 = sky - diff * upper;
        for (int r = 0; r < 32; ++r)
            colours[vertexIndex(c, r)] = mix(sky, ring32, float(r) / 32.0f);
        colours[vertexIndex(c, 32)] = ring32;
        const osg::Vec3f ring40 = sky - diff * middle + mid;
        for (int k = 0; k < 8; ++k)
            colours[vertexIndex(c, 33 + k)] = mix(ring32, ring40, float(k) / 8.0f);
        const osg::Vec3f r40 = colours[vertexIndex(c, 40)];
        for (int k = 0; k < 7; ++k)
            colours[vertexIndex(c, 41 + k)] = mix(r40, fog + outer, float(k) / 8.0f);
        for (int r = 0; r < kRings - 1; ++r)
            colours[vertexIndex(c, r)] = clamp01(colours[vertexIndex(c, r)]);
        outer -= outerStep;
        mid -= middleStep;
    }
    for (int c = 33; c < kColumns; ++c)
        for (int r = 0; r < kRings - 1; ++r)
            colours[vertexIndex(c, r)] = colours[vertexIndex(kColumns - c, r)];

    ksScaleColours(colours, 1, altitude);
    for (int r = 0; r < kRings - 1; ++r) {
        const double x = std::max(0.0, std::cos(double(float(r) * kRingStepDeg) * kDegToRad) * (altitude + 0.05));
        ksScaleColours(colours + vertexIndex(0, r), kColumns, x);
    }
    for (int r = 48; r < kRings; ++r)
        for (int c = 0; c < kColumns; ++c)
            colours[vertexIndex(c, r)] = horizon[c <= 32 ? c : kColumns - c];
    dome_colors->dirty();
    return true;
}

bool KSSkyDome::reposition(const osg::Vec3f& p, double alt, double lon, double lat, double spin)
{
    altitude = alt;
    osg::Matrix m = osg::Matrix::rotate(spin, osg::Vec3(0, 0, 1))
                    * osg::Matrix::rotate(osg::PI_2 - lat, osg::Vec3(0, 1, 0))
                    * osg::Matrix::rotate(lon, osg::Vec3(0, 0, 1)) * osg::Matrix::translate(p);
    dome_transform->setMatrix(m);
    return true;
}
