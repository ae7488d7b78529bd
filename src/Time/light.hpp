#pragma once
// The "lighting" subsystem: where the sun and the moon stand above the viewer (angles from
// the zenith, azimuths from south toward east, their sub-points on the earth), and the
// colours of the scene that follow from the sun angle: ambient, diffuse, specular and chrome
// light, and the dome's sun, sky, fog and cloud colours, plus a fog colour mixed toward the
// sun for the view direction. Four curves from the data folder ("Lighting/ambient",
// "diffuse", "specular", "sky") map the sun angle to brightness.
//
// Body positions are recomputed twice a second (a timer), the sky colours only when the sun
// angle changed, the adjusted fog every frame.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/interp_table.hpp"
#include "keelson/structure/subsystem.hpp"

#include <osg/Vec4f>

#include <memory>

class AVLight : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "lighting"; }

    AVLight();
    ~AVLight() override;

    void init() override;
    void reinit() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    void updateObjects();
    void updateSky();
    void updateAdjFog();

    double get_sun_angle() const { return _sun_angle; }
    double get_moon_angle() const { return _moon_angle; }
    double get_sun_rotation() const { return _sun_rotation; }
    double get_moon_rotation() const { return _moon_rotation; }
    double get_sun_lon() const { return _sun_lon; }
    double get_sun_lat() const { return _sun_lat; }
    double get_moon_lon() const { return _moon_lon; }
    double get_moon_lat() const { return _moon_lat; }
    const osg::Vec4f& scene_ambient() const { return _scene_ambient; }
    const osg::Vec4f& scene_diffuse() const { return _scene_diffuse; }
    const osg::Vec4f& scene_specular() const { return _scene_specular; }
    const osg::Vec4f& scene_chrome() const { return _scene_chrome; }
    const osg::Vec4f& sky_color() const { return _sky_color; }
    const osg::Vec4f& fog_color() const { return _fog_color; }
    const osg::Vec4f& cloud_color() const { return _cloud_color; }
    const osg::Vec4f& sun_color() const { return _sun_color; }
    const osg::Vec4f& adj_fog_color() const { return _adj_fog_color; }
    const osg::Vec4f& adj_sky_color() const { return _adj_sky_color; }
    /// The fog the scene's distant ground fades into: the adjusted fog with the sunset's glow
    /// that the sky dome paints over its horizon where the view looks, so that at dusk the
    /// far ground meets the sky's colour rather than a grey band under an orange sky.
    const osg::Vec4f& horizon_fog_color() const { return _horizon_fog_color; }
    const osg::Vec4f& sun_vec() const { return _sun_vec; }

    /// For tests and tools: places the bodies without the timer (angles in radians).
    void setBodyAngles(double sunAngle, double sunRotation, double moonAngle);

private:
    void updateBodyPos(bool sun);
    /// The moon's share of the scene's ambient light (alpha 0).
    osg::Vec4f moonlight() const;
    void loadTables();

    std::unique_ptr<KSInterpTable> _ambient_tbl, _diffuse_tbl, _specular_tbl, _sky_tbl;
    double _sun_lon = 0, _sun_lat = 0, _moon_lon = 0, _moon_lat = 0;
    osg::Vec4f _sun_vec, _moon_vec, _sun_vec_inv, _moon_vec_inv;
    double _sun_angle = 0, _moon_angle = 0, _prev_sun_angle = -9999.0;
    double _sun_rotation = 0, _moon_rotation = 0;
    osg::Vec4f _scene_ambient, _scene_diffuse, _scene_specular, _scene_chrome;
    osg::Vec4f _sun_color {1, 1, 1, 0}, _sky_color, _fog_color, _cloud_color;
    osg::Vec4f _adj_fog_color, _adj_sky_color, _horizon_fog_color;
    float _saturation = 1.0f, _scattering = 0.8f, _overcast = 0.0f;
    float _gamma = 2.5f;
    // What the last fog adjustment saw, and the colours it left: the same again gives the
    // same fog, so that frame's adjustment is skipped.
    struct FogInputs
    {
        double heading = 0, offset = 0, sunRotation = 0, sunAngle = 0;
        osg::Vec4f scene, fog, sky, sun;
        float visibility = 0, saturation = 0, scattering = 0, gamma = 0;
        bool operator==(const FogInputs&) const = default;
    };
    FogInputs _fogInputs;
    bool _fogValid = false;
    KSPropertyNode_ptr _chromeProps[4];
    KSPropertyNode_ptr _sunAngleNode, _moonAngleNode, _humidityNode;
    TiedPropertyList _tiedProperties;
};
