#pragma once
// A square field of 3D clouds at one cloud layer's elevation. Clouds are added under integer
// identifiers and sorted into a two-level level-of-detail tree (level-1 groups of LoD-1
// radius, optionally impostors, holding level-2 groups of LoD-2 radius, holding the clouds),
// so whole groups beyond their range are never drawn. Each frame the field drifts downwind
// and, with wrap on, follows the viewer: a far jump re-centres it, and after a move of a
// tenth of the field size clouds more than 0.6 field sizes away move one field size over.
//
// Process-wide settings (density, ranges, wrap, impostors) and one shared fog live in static
// members; the sky forwards its setters to them.
//
// Threads: main thread only (the fog is created under a function-local static).

#include <osg/Fog>
#include <osg/Geode>
#include <osg/Group>
#include <osg/PositionAttitudeTransform>
#include <osg/Referenced>
#include <osg/ref_ptr>

#include <map>

class KSCloudField : public osg::Referenced
{
public:
    KSCloudField();
    ~KSCloudField() override;

    bool addCloud(float lon, float lat, float alt, int index, osg::Geode* geode);
    bool addCloud(float lon, float lat, float alt, float x, float y, int index, osg::Geode* geode);
    bool deleteCloud(int identifier);
    bool repositionCloud(int identifier, float lon, float lat, float alt);
    bool repositionCloud(int identifier, float lon, float lat, float alt, float x, float y);
    void clear();
    bool isDefined3D() const { return !cloud_hash.empty(); }
    void applyVisAndLoDRange();
    bool reposition(const osg::Vec3f& p, const osg::Vec3f& up, double lon, double lat, double dt, int asl,
                    float speed, float direction);
    osg::Group* getNode() const { return field_root.get(); }
    osg::Group* getPlacedRoot() const { return placed_root.get(); }
    osg::PositionAttitudeTransform* getFieldTransform() const { return field_transform.get(); }
    osg::PositionAttitudeTransform* getCloud(int identifier) const;
    size_t cloudCount() const { return cloud_hash.size(); }

    static osg::Fog* getFog();
    static void updateFog(double visibility, const osg::Vec4f& colour);

    static float getDensity() { return density; }
    static void setDensity(float d) { density = d; }
    static float getVisRange() { return view_distance; }
    static void setVisRange(float d) { view_distance = d; }
    static float getImpostorDistance() { return impostor_distance; }
    static void setImpostorDistance(float d) { impostor_distance = d; }
    static float getLoD1Range() { return lod1_range; }
    static void setLoD1Range(int d) { lod1_range = float(d); }
    static float getLoD2Range() { return lod2_range; }
    static void setLoD2Range(int d) { lod2_range = float(d); }
    static bool getWrap() { return wrap; }
    static void setWrap(bool w) { wrap = w; }
    static bool getUseImpostors() { return use_impostors; }
    static void setUseImpostors(bool u) { use_impostors = u; }
    static float fieldSize() { return fieldSize_; }
    static float cloudExtent() { return coverage_extent; }

private:
    void addCloudToTree(osg::PositionAttitudeTransform* transform, float lon, float lat, float alt, float x, float y);
    void addCloudToTree(osg::PositionAttitudeTransform* transform, const osg::Vec3d& cart);
    void removeCloudFromTree(osg::PositionAttitudeTransform* transform);

    osg::ref_ptr<osg::Group> field_root;
    osg::ref_ptr<osg::Group> placed_root;
    osg::ref_ptr<osg::PositionAttitudeTransform> field_transform;
    osg::ref_ptr<osg::PositionAttitudeTransform> altitude_transform;
    osg::Vec3f reference;
    std::map<int, osg::ref_ptr<osg::PositionAttitudeTransform>> cloud_hash;

    static float density;
    static float view_distance;
    static float impostor_distance;
    static float lod1_range;
    static float lod2_range;
    static bool wrap;
    static bool use_impostors;
    static constexpr float fieldSize_ = 50000.0f;
    static constexpr float coverage_extent = 2000.0f;
    static int impostorcount;
    static int lodcount;
    static int cloudcount;
};
