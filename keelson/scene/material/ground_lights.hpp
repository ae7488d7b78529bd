#pragma once
// Runway, taxiway and other ground lights share three render states whose EXP2 fog follows
// the visibility every frame, so lights stay visible through fog further than the terrain
// (runway lights about 2.5 times the visibility, the others about 1.5 times). The manager also
// says which classes of light nodes the cameras draw for the sun angle and visibility.
//
// Threads: update runs on the main thread during the frame update; the state sets are read
// by cull and draw threads (their data variance is dynamic).

#include <osg/Referenced>
#include <osg/StateSet>
#include <osg/Vec4f>
#include <osg/ref_ptr>

namespace keelson {

class GroundLightManager : public osg::Referenced
{
public:
    /// Node-mask bits of the light classes.
    enum : unsigned {
        GROUND_LIGHTS_1 = 0x80,   // sun above 89 degrees
        GROUND_LIGHTS_2 = 0x100,  // above 92
        GROUND_LIGHTS_3 = 0x200,  // above 95
        RUNWAY_LIGHTS = 0x400     // above 85, or visibility below 5000 m
    };

    /// The shared manager (made on first use, kept for the process).
    static GroundLightManager* instance();

    osg::StateSet* getRunwayLightStateSet() { return _runway.get(); }
    osg::StateSet* getTaxiLightStateSet() { return _taxi.get(); }
    osg::StateSet* getGroundLightStateSet() { return _ground.get(); }

    /// Gives the three fogs the frame's fog colour and the densities for `visibility` (metres).
    void update(const osg::Vec4f& fogColor, double visibility);
    /// The light bits for the sun angle (degrees from the zenith) and visibility (metres).
    static unsigned getLightNodeMask(float sunAngleDeg, double visibility);

    /// EXP2 fog densities: exp(-(d * z)^2) = 0.01 at z = 2.5 v (runway) or 1.5 v (taxi and
    /// ground); runway and taxi stop growing dimmer from 8000 m on.
    static double runwayFogDensity(double visibility);
    static double taxiFogDensity(double visibility);
    static double groundFogDensity(double visibility);

private:
    GroundLightManager();

    osg::ref_ptr<osg::StateSet> _runway;
    osg::ref_ptr<osg::StateSet> _taxi;
    osg::ref_ptr<osg::StateSet> _ground;
};

} // namespace keelson
