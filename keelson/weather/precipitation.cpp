/*
 * Keeps a smoothed precipitation state and turns it into particle settings for one effect, created
 * in the constructor and shared by the branches build() makes. The setters change members, and
 * apart from setEnabled(false), which also empties the effect, nothing they store is drawn until
 * update() pushes it, so they belong before update() in a frame. Frozen rain travels through the
 * snow path: update() copies the rain intensity into the snow intensity while freezing, and
 * setFreezing(false) copies it back on a thaw.
 */
#include "keelson/weather/precipitation.hpp"

#include <osg/ClipNode>
#include <osg/ClipPlane>

#include <cmath>

namespace {

// One step of at most 0.001 from `current` toward `target`.
float stepToward(float current, float target)
{
    if (target - 0.001f > current)
        return current + 0.001f;
    if (current > target + 0.001f)
        return current - 0.001f;
    // Within 0.001 the target itself is returned, so a fade-out lands on exactly 0 and the `>
    // 0.0f` tests in update() turn false, with no hovering around the target.
    return target;
}

} // namespace

KSPrecipitation::KSPrecipitation() : _precipitationEffect(new osgParticle::PrecipitationEffect) {}

osg::ref_ptr<osg::Group> KSPrecipitation::build()
{
    if (!_enabled)
        return nullptr;
    osg::ref_ptr<osg::Group> group = new osg::Group;
    // Intensity 0 gives the effect no particle density, so the new branch draws nothing until
    // update() runs.
    _precipitationEffect->snow(0);
    _precipitationEffect->rain(0);
    if (_clip_distance != 0.0f) {
        osg::ref_ptr<osg::ClipNode> clipNode = new osg::ClipNode;
        // The absolute frame makes this plane relative to the eye, which looks along -z: it keeps
        // points where -z - distance >= 0. With the default 5, particles nearer than 5 units ahead
        // are cut. The distance is read here only, so a later setClipDistance() needs a new
        // build().
        clipNode->addClipPlane(new osg::ClipPlane(0, 0.0, 0.0, -1.0, -_clip_distance));
        clipNode->setReferenceFrame(osg::ClipNode::ABSOLUTE_RF);
        clipNode->addChild(_precipitationEffect.get());
        group->addChild(clipNode.get());
    } else {
        group->addChild(_precipitationEffect.get());
    }
    group->setNodeMask(0xFFFFDFFB);
    return group;
}

void KSPrecipitation::setEnabled(bool value)
{
    _enabled = value;
    if (!value) {
        // update() returns early while disabled and could not clear the effect itself. The stored
        // intensities survive, so enabling again resumes from them.
        _precipitationEffect->rain(0);
        _precipitationEffect->snow(0);
    }
}

void KSPrecipitation::setFreezing(bool freezing)
{
    // Must run before `_freeze` is overwritten, since only the change from freezing to not
    // freezing hands the intensity back to rain.
    if (_freeze && !freezing) {
        _rain_intensity = _snow_intensity;
        _snow_intensity = 0.0f;
    }
    _freeze = freezing;
}

void KSPrecipitation::setRainIntensity(float target)
{
    _rain_intensity = stepToward(_rain_intensity, target);
}

void KSPrecipitation::setSnowIntensity(float target)
{
    _snow_intensity = stepToward(_snow_intensity, target);
}

void KSPrecipitation::setWindProperty(double headingDeg, double speedKt)
{
    // The heading says where wind comes from, so 180 degrees turn it into where it blows. The
    // vector has x south and y east: wind from 0 gives (s, 0), wind from 270 gives (0, s), with s
    // in m/s.
    const double a = (headingDeg + 180.0) * 0.017453292519943295;
    const double s = speedKt * 1852.0 / 3600.0;
    _wind_vec.set(float(-std::cos(a) * s), float(std::sin(a) * s), 0.0f);
}

bool KSPrecipitation::update()
{
    if (!_enabled)
        return false;
    osgParticle::PrecipitationEffect& effect = *_precipitationEffect;
    if (_freeze && _rain_intensity > 0.0f)
        _snow_intensity = _rain_intensity;

    // Snow is tested first, so it hides rain when both intensities are above 0.
    if (_snow_intensity > 0.0f) {
        const float s = _snow_intensity;
        effect.setWind(_wind_vec);
        if (_detailed) {
            float densityFactor = 7.2f;
            if (_freeze && _rain_droplet_size > 0.03f) {  // hail
                effect.setParticleSize(_rain_droplet_size * 1.5f);
                effect.setParticleSpeed(-1.0f - 22.36f * std::sqrt(_rain_droplet_size));
                densityFactor = 4.8f;
            } else if (_freeze) {  // sleet
                effect.setParticleSize(_rain_droplet_size * 1.3f);
                effect.setParticleSpeed(-0.75f - 0.25f * s);
                densityFactor = 10.0f;
            } else {
                effect.setParticleSize(_snow_flake_size);
                effect.setParticleSpeed(-0.75f - 0.25f * s);
            }
            effect.setMaximumParticleDensity(s * densityFactor);
        } else {
            effect.setMaximumParticleDensity(s * 7.2f);
            effect.setParticleSize(s * 0.03f + 0.02f);
            effect.setParticleSpeed(-0.75f - 0.25f * s);
        }
        effect.setCellSize(osg::Vec3(5.0f / (s + 0.25f), 5.0f / (s + 0.25f), 5.0f));
        effect.setNearTransition(25.0f);
        // Heavier snow closes the view: the far transition is 70 at intensity 0.25 and 40 at 1.
        effect.setFarTransition(100.0f - 60.0f * std::sqrt(s));
        const float c = _illumination * 0.85f - s * 0.1f;
        effect.setParticleColor(osg::Vec4(c, c, c, 1.0f - s));
    } else if (_rain_intensity > 0.0f) {
        const float r = _rain_intensity;
        effect.setWind(_wind_vec);
        if (_detailed) {
            effect.setParticleSize(_rain_droplet_size);
            effect.setParticleSpeed(-1.0f - 22.36f * std::sqrt(_rain_droplet_size));
        } else {
            effect.setParticleSize(r * 0.02f + 0.01f);
            effect.setParticleSpeed(-2.0f - 5.0f * r);
        }
        effect.setMaximumParticleDensity(r * 7.5f);
        effect.setCellSize(osg::Vec3(5.0f / (r + 0.25f), 5.0f / (r + 0.25f), 5.0f));
        effect.setNearTransition(25.0f);
        effect.setFarTransition(100.0f - 60.0f * std::sqrt(r));
        const float c = _illumination * 0.64f;
        effect.setParticleColor(osg::Vec4(c, c, c, 0.5f));
    } else {
        effect.snow(0);
        effect.rain(0);
    }
    return true;
}
