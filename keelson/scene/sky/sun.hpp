#pragma once
// The sun: a textured disc, an inner and an outer halo and a wide brilliance quad. Their
// colours model the light path through the troposphere: the lower the sun and the denser or
// hazier the air, the redder the disc and the stronger the halos. reposition recomputes the
// path length (and, with an environment node, publishes the troposphere top and the
// half-way altitude the environment averages its density over); repaint reads the humidity
// and that density back. Below the visible horizon the quads vanish.
//
// repaint computes the colours again (and dirties the arrays) only when the path, the
// visibility, the humidity, the density or the side of the horizon has moved by more than the
// colours can show since they were last computed.
//
// Threads: main thread, inside the renderer's update; colour arrays are dirtied on change.

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <osg/Array>
#include <osg/MatrixTransform>
#include <osg/Referenced>
#include <osg/ref_ptr>

class KSSun : public osg::Referenced
{
public:
    KSSun() = default;

    osg::Node* build(const KSPath& path, double sunSize, KSPropertyNode* envNode);
    /// True when the colours were computed again; false when no input moved far enough.
    bool repaint(double sunAngle, double newVisibility);
    bool reposition(double rightAscension, double declination, double sunDist, double lat, double altAslM,
                    double sunAngle);

    osg::Vec4f get_color() const { return (*sun_color)[0]; }
    osg::Vec4f get_scene_color() const { return (*scene_color)[0]; }
    osg::Vec4f get_inner_halo_color() const { return (*ihalo_color)[0]; }
    osg::Vec4f get_outer_halo_color() const { return (*ohalo_color)[0]; }
    osg::Vec4f get_brilliance_color() const { return (*brilliance_color)[0]; }
    double get_path_distance() const { return path_distance; }
    double get_aerosol_factor() const { return aerosol_factor; }
    double get_horizon_angle() const { return horizon_angle; }
    osg::MatrixTransform* getTransform() const { return sun_transform.get(); }

private:
    osg::ref_ptr<osg::MatrixTransform> sun_transform;
    osg::ref_ptr<osg::Vec4Array> sun_color;
    osg::ref_ptr<osg::Vec4Array> scene_color;
    osg::ref_ptr<osg::Vec4Array> ihalo_color;
    osg::ref_ptr<osg::Vec4Array> ohalo_color;
    osg::ref_ptr<osg::Vec4Array> brilliance_color;
    double visibility = -9999.0;
    double prev_sun_angle = -9999.0;
    double path_distance = 60000.0;
    double aerosol_factor = 0.000007;
    double horizon_angle = 0.0;
    KSSharedPtr<KSPropertyNode> env_node;

    /// The inputs the colours were last computed from.
    struct Painted {
        bool valid = false;
        double visibility = 0, pathDistance = 0, humidity = 0, density = 0;
        bool belowHorizon = false;
    };
    Painted painted;
};
