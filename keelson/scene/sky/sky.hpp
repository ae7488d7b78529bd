#pragma once
// Everything drawn behind and above the scenery: the dome, the sun with its halos, the moon,
// the stars and planets (under the pre-root, drawn first without depth writes, node mask
// 0x800), and the cloud layers with their 3D fields (under the cloud root, mask 0x1000). The
// renderer creates one sky, appends its cloud layers, builds it once and then drives it every
// frame: set_visibility, modify_vis, reposition, repaint.
//
// Threads: main thread, inside the renderer's update. What changes every frame is dirtied or
// marked dynamic so the cull and draw threads never see it mid-change.

#include "keelson/math/ephemeris.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/sky/cloud_layer.hpp"
#include "keelson/scene/sky/moon.hpp"
#include "keelson/scene/sky/sky_dome.hpp"
#include "keelson/scene/sky/stars.hpp"
#include "keelson/scene/sky/sun.hpp"

#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/Switch>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <vector>

struct KSSkyColor {
    osg::Vec3f sky_color;
    osg::Vec3f adj_sky_color;
    osg::Vec3f fog_color;
    osg::Vec3f cloud_color;
    double sun_angle = 0.0;
    double moon_angle = 0.0;
};

struct KSSkyState {
    KSVec3<double> pos;
    double pos_lon = 0.0;  // radians
    double pos_lat = 0.0;  // radians
    double altitude = 0.0; // metres above sea level
    double spin = 0.0;
    double gst = 0.0;      // Greenwich sidereal time, hours
    double sun_dist = 50000.0;
    double moon_dist = 40000.0;
    double sun_angle = 0.0;
};

// The bodies the sky draws, read from the ephemeris (or filled by hand in tools and tests).
struct KSSkyBodies {
    double sun_ra = 0.0, sun_dec = 0.0;
    double moon_ra = 0.0, moon_dec = 0.0;
    std::vector<KSVec3<double>> planets;
    std::vector<KSVec3<double>> stars;

    static KSSkyBodies fromEphemeris(const KSEphemeris& ephem);
    /// The same, into these bodies: their lists keep their room, so that a caller reading
    /// the ephemeris every frame allocates nothing.
    void assign(const KSEphemeris& ephem);
};

class KSSky : public osg::Referenced
{
public:
    KSSky();
    ~KSSky() override;

    void build(double hRadius, double vRadius, double sunSize, double moonSize, const KSSkyBodies& bodies,
               KSPropertyNode* envNode, const osgDB::Options* options);

    void add_cloud_layer(KSCloudLayer* layer);
    /// The layer at that index; null for an index outside the list.
    KSCloudLayer* get_cloud_layer(int i) const
    {
        return i >= 0 && size_t(i) < cloud_layers.size() ? cloud_layers[size_t(i)].get() : nullptr;
    }
    int get_cloud_layer_count() const { return int(cloud_layers.size()); }

    void set_texture_path(const KSPath& path) { texture_path = path; }
    const KSPath& get_texture_path() const { return texture_path; }
    void set_visibility(float v) { visibility = std::max(25.0f, v); }
    float get_visibility() const { return visibility; }
    float get_effective_visibility() const { return effective_visibility; }
    void modify_vis(float altitude, float timeFactor);

    bool repaint(const KSSkyColor& colors, const KSSkyBodies& bodies);
    bool reposition(const KSSkyState& state, const KSSkyBodies& bodies, double dt = 0.0);

    void set_clouds_enabled(bool enabled);
    osg::Vec4f get_sun_color() const { return oursun->get_color(); }
    osg::Vec4f get_scene_color() const { return oursun->get_scene_color(); }

    double get_3dCloudDensity() const;
    void set_3dCloudDensity(double density);
    float get_3dCloudVisRange() const;
    void set_3dCloudVisRange(float range);
    float get_3dCloudImpostorDistance() const;
    void set_3dCloudImpostorDistance(float range);
    float get_3dCloudLoD1Range() const;
    void set_3dCloudLoD1Range(float range);
    float get_3dCloudLoD2Range() const;
    void set_3dCloudLoD2Range(float range);
    bool get_3dCloudWrap() const;
    void set_3dCloudWrap(bool wrap);
    bool get_3dCloudUseImpostors() const;
    void set_3dCloudUseImpostors(bool useImpostors);

    osg::Group* getPreRoot() const { return pre_root.get(); }
    osg::Switch* getCloudRoot() const { return cloud_root.get(); }
    KSSkyDome* getDome() const { return dome.get(); }
    KSSun* getSun() const { return oursun.get(); }
    KSMoon* getMoon() const { return moon.get(); }
    KSStars* getStars() const { return stars.get(); }
    KSStars* getPlanets() const { return planets.get(); }
    osg::MatrixTransform* getCelestialTransform() const { return celestial_transform.get(); }

private:
    void applyRanges();

    osg::ref_ptr<KSSkyDome> dome;
    osg::ref_ptr<KSSun> oursun;
    osg::ref_ptr<KSMoon> moon;
    osg::ref_ptr<KSStars> planets;
    osg::ref_ptr<KSStars> stars;
    std::vector<osg::ref_ptr<KSCloudLayer>> cloud_layers;
    osg::ref_ptr<osg::Group> pre_root;
    osg::ref_ptr<osg::Group> pre_transform;
    osg::ref_ptr<osg::Switch> cloud_root;
    osg::ref_ptr<osg::MatrixTransform> celestial_transform;
    KSPath texture_path;
    float visibility = 10000.0f;
    float effective_visibility = 10000.0f;
    bool clouds_3d_enabled = false;
};
