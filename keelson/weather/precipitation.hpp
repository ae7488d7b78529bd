#pragma once
// Rain and snow drawn by the scene graph's particle precipitation effect. The state (enabled,
// freezing, intensities, sizes, illumination, wind, near clip distance) is set each frame by
// the simulator's precipitation manager and pushed into the effect by update(). Intensities
// move toward their targets by at most 0.001 per call, so a sudden shower builds up over about
// a thousand frames instead of appearing at once.
//
// Threads: main thread; the effect is drawn by the scene graph's own traversal.

#include <osg/Group>
#include <osg/Referenced>
#include <osg/Vec3>
#include <osg/ref_ptr>
#include <osgParticle/PrecipitationEffect>

class KSPrecipitation : public osg::Referenced
{
public:
    KSPrecipitation();

    /// The branch to put in the scene (the effect, behind a near clip plane unless the clip
    /// distance is 0); null when disabled.
    osg::ref_ptr<osg::Group> build();
    /// Pushes the state into the effect; false when disabled.
    bool update();

    void setEnabled(bool value);
    bool getEnabled() const { return _enabled; }
    void setFreezing(bool freezing);
    bool getFreezing() const { return _freeze; }
    void setRainIntensity(float target);
    void setSnowIntensity(float target);
    float getRainIntensity() const { return _rain_intensity; }
    float getSnowIntensity() const { return _snow_intensity; }
    void setDetailedRainSnow(bool value) { _detailed = value; }
    bool getDetailedRainSnow() const { return _detailed; }
    void setRainDropletSize(float size) { _rain_droplet_size = size; }
    void setSnowFlakeSize(float size) { _snow_flake_size = size; }
    void setIllumination(float illumination) { _illumination = illumination; }
    void setClipDistance(float distance) { _clip_distance = distance; }
    /// Wind from `headingDeg` at `speedKt`.
    void setWindProperty(double headingDeg, double speedKt);
    const osg::Vec3& getWind() const { return _wind_vec; }

    osgParticle::PrecipitationEffect* getEffect() const { return _precipitationEffect.get(); }

private:
    bool _freeze = false;
    bool _enabled = true;
    bool _detailed = false;
    float _snow_intensity = 0.0f;
    float _rain_intensity = 0.0f;
    float _clip_distance = 5.0f;
    float _rain_droplet_size = 0.0f;
    float _snow_flake_size = 0.0f;
    float _illumination = 1.0f;
    osg::Vec3 _wind_vec;
    osg::ref_ptr<osgParticle::PrecipitationEffect> _precipitationEffect;
};
