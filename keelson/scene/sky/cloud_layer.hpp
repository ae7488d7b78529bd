#pragma once
// One layer of cloud: a large textured sheet following the earth's curvature, seen from below
// or from above with different textures, drifting with the wind and with the eye's movement
// (only the texture matrix moves). The layer also owns a field of 3D clouds and shows either
// the sheet or the field. The coverage picks the texture; changes of coverage or span rebuild
// the four strips at once, everything else is read each frame.
//
// Threads: main thread, inside the renderer's update (the sky) or the environment manager.

#include "keelson/misc/path.hpp"
#include "keelson/scene/sky/cloud_field.hpp"

#include <osg/Array>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Referenced>
#include <osg/Switch>
#include <osg/TexEnvCombine>
#include <osg/TexMat>
#include <osg/ref_ptr>

#include <string>

class KSCloudLayer : public osg::Referenced
{
public:
    enum Coverage { KS_CLOUD_OVERCAST = 0, KS_CLOUD_BROKEN, KS_CLOUD_SCATTERED, KS_CLOUD_FEW, KS_CLOUD_CIRRUS,
                    KS_CLOUD_CLEAR, KS_MAX_CLOUD_COVERAGES };

    explicit KSCloudLayer(const KSPath& texturePath);
    ~KSCloudLayer() override;

    static const std::string& coverageName(int coverage);
    static int coverageFromName(const std::string& name);

    int getCoverage() const { return layer_coverage; }
    const std::string& getCoverageName() const { return coverageName(layer_coverage); }
    void set_coverage(int coverage);
    void set_coverage_type(const std::string& name) { set_coverage(coverageFromName(name)); }

    float get_elevation() const { return layer_asl; }
    void set_elevation(float elevationM, bool setSpan = true);
    float get_span() const { return layer_span; }
    void set_span(float spanM);
    float get_thickness() const { return layer_thickness; }
    void set_thickness(float m) { layer_thickness = m; }
    float get_transition() const { return layer_transition; }
    void set_transition(float m) { layer_transition = m; }
    float get_visibility() const { return layer_visibility; }
    void set_visibility(float m) { layer_visibility = m; }

    double getMaxAlpha() const { return max_alpha; }
    void setMaxAlpha(double a);
    float getSpeed() const { return speed; }
    void setSpeed(float mps) { speed = mps; }
    float getDirection() const { return direction; }
    void setDirection(float deg) { direction = deg; }
    float getAlpha() const { return alpha; }
    void setAlpha(float a) { alpha = a; }
    void getBase(float& s, float& t) const { s = base[0]; t = base[1]; }

    KSCloudField* getLayer3D() const { return cloud_field.get(); }
    void set_enable3dClouds(bool enable);

    bool repaint(const osg::Vec3f& cloudColor);
    bool reposition(const osg::Vec3f& p, const osg::Vec3f& up, double lon, double lat, double alt, double dt);

    osg::Switch* getNode() const { return layer_root.get(); }
    osg::Switch* getLayerSwitch() const { return layer_switch.get(); }
    osg::Group* getTopGroup() const { return group_top.get(); }
    osg::Group* getBottomGroup() const { return group_bottom.get(); }
    osg::MatrixTransform* getLayerTransform() const { return layer_transform.get(); }
    const osg::Vec3Array* getVertices(int strip) const { return layer_vertices[strip].get(); }
    const osg::Vec4Array* getColors(int strip) const { return layer_colors[strip].get(); }
    int rebuildCount() const { return rebuilds; }

private:
    void rebuild();

    osg::ref_ptr<osg::Switch> layer_root;
    osg::ref_ptr<osg::Switch> layer_switch;
    osg::ref_ptr<osg::Group> group_top, group_bottom;
    osg::ref_ptr<osg::MatrixTransform> layer_transform;
    osg::ref_ptr<osg::Geode> layer_geodes[4];
    osg::ref_ptr<osg::Vec4Array> layer_colors[4];
    osg::ref_ptr<osg::Vec3Array> layer_vertices[4];
    osg::ref_ptr<osg::Vec2Array> layer_texcoords[4];
    osg::ref_ptr<osg::TexMat> layer_texmat;
    osg::ref_ptr<osg::TexEnvCombine> layer_combiner;
    KSPath texture_path;
    float layer_span = 0.0f;
    float layer_asl = 0.0f;
    float layer_thickness = 0.0f;
    float layer_transition = 0.0f;
    float layer_visibility = 25.0f;
    int layer_coverage = KS_CLOUD_CLEAR;
    float scale = 4000.0f;
    float speed = 0.0f;
    float direction = 0.0f;
    double last_lon = 0.0, last_lat = 0.0, last_alt = 0.0;
    double last_course = 0.0;
    double max_alpha = 1.0;
    float base[2] = {0.0f, 0.0f};
    float alpha = 1.0f;
    osg::ref_ptr<KSCloudField> cloud_field;
    int rebuilds = 0;
};
