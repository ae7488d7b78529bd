/*
 * Turns visibility into three fog densities and writes them into state sets built once with the
 * manager, so whatever shares those sets follows a single update call. The light mask is worked
 * out from its arguments alone and touches none of that state.
 */
#include "keelson/scene/material/ground_lights.hpp"

#include <osg/Fog>

#include <cmath>

namespace keelson {

namespace {

// Solves exp(-x * x) = 0.01 for x, about 2.146; dividing it by a distance gives the density that
// leaves 1% there.
const double kFogExponent = std::sqrt(-std::log(0.01));

osg::ref_ptr<osg::StateSet> fogState()
{
    osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
    osg::ref_ptr<osg::Fog> fog = new osg::Fog;
    fog->setMode(osg::Fog::EXP2);
    ss->setAttribute(fog.get());
    // Dynamic variance makes OSG finish drawing with this set before the next frame's update
    // changes it.
    ss->setDataVariance(osg::Object::DYNAMIC);
    return ss;
}

void setFog(osg::StateSet* ss, const osg::Vec4f& colour, double density)
{
    // The cast relies on fogState() having put a Fog in the set.
    auto* fog = static_cast<osg::Fog*>(ss->getAttribute(osg::StateAttribute::FOG));
    fog->setColor(colour);
    fog->setDensity(float(density));
}

} // namespace

GroundLightManager::GroundLightManager() : _runway(fogState()), _taxi(fogState()), _ground(fogState()) {}

GroundLightManager* GroundLightManager::instance()
{
    static const osg::ref_ptr<GroundLightManager> manager = new GroundLightManager;
    return manager.get();
}

double GroundLightManager::runwayFogDensity(double v)
{
    // Both branches meet at 8000 m, since 2.5 * 8000 = 20000, so the density doesn't jump.
    return v < 8000.0 ? kFogExponent / (2.5 * v) : kFogExponent / 20000.0;
}

double GroundLightManager::taxiFogDensity(double v)
{
    return v < 8000.0 ? kFogExponent / (1.5 * v) : kFogExponent / 12000.0;
}

double GroundLightManager::groundFogDensity(double v)
{
    return kFogExponent / (1.5 * v);
}

void GroundLightManager::update(const osg::Vec4f& fogColor, double visibility)
{
    setFog(_runway.get(), fogColor, runwayFogDensity(visibility));
    setFog(_taxi.get(), fogColor, taxiFogDensity(visibility));
    setFog(_ground.get(), fogColor, groundFogDensity(visibility));
}

unsigned GroundLightManager::getLightNodeMask(float sunAngleDeg, double visibility)
{
    unsigned mask = 0;
    if (sunAngleDeg > 89.0f)
        mask |= GROUND_LIGHTS_1;
    if (sunAngleDeg > 92.0f)
        mask |= GROUND_LIGHTS_2;
    if (sunAngleDeg > 95.0f)
        mask |= GROUND_LIGHTS_3;
    if (sunAngleDeg > 85.0f || visibility < 5000.0)
        mask |= RUNWAY_LIGHTS;
    // Bits add up: 93 degrees in clear air gives 0x80 | 0x100 | 0x400 = 0x580.
    return mask;
}

} // namespace keelson
