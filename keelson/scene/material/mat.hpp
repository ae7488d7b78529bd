#pragma once
// A material: one entry of the materials file, everything the scene needs to know about one
// kind of terrain or object surface. It owns the textures of its texture sets and one effect
// per set, the object masks that steer random placement, the colours handed to its effects,
// the surface physics ground queries report (its BVHMaterial base), the parameters of
// generated detail (buildings, trees, woods, lights), its random-object groups and a table
// of sign glyphs.
//
//   <material> <name>Grass</name> <texture>Terrain/grass.png</texture>
//     <xsize>1000</xsize> <ysize>1000</ysize> <friction-factor>0.7</friction-factor>
//     <solid>true</solid> <object-group>...</object-group>
//   </material>
//
// The entry is read once, when the library loads; the effects are made then but merged over
// their parent effect and realised (their techniques built) on the first request, under the
// material's own lock. Texture
// names resolve through the resource manager only, below "Textures".
//
// Threads: built on the thread that loads the library, then read from the main thread and
// the scene-loading threads; getEffect and getEffectAt lock, everything else is read-only.

#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/collision/bvh_material.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/matmodel.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/Referenced>
#include <osg/Texture2D>
#include <osg/Vec4f>
#include <osg/ref_ptr>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

/// A rectangle of longitude and latitude (degrees, bounds included).
struct KSMaterialArea
{
    float lon_min = 0, lat_min = 0, lon_max = 0, lat_max = 0;
    bool contains(float lon, float lat) const
    {
        return lon_min <= lon && lon <= lon_max && lat_min <= lat && lat <= lat_max;
    }
};

/// The areas of one region of the materials file, shared by its materials.
class KSMaterialAreaList : public KSReferenced
{
public:
    std::vector<KSMaterialArea> areas;
};

/// One character of the sign texture.
class KSSignGlyph : public KSReferenced
{
public:
    KSSignGlyph(double left, double right) : _left(left), _right(right) {}
    double get_left() const { return _left; }
    double get_right() const { return _right; }

private:
    double _left, _right;
};

/// A material's sign glyphs by name.
using KSSignGlyphTable = std::map<std::string, KSSharedPtr<KSSignGlyph>>;

class KSMaterial;

/// Set as the user data of a material's effects: the way back from drawn geometry to its
/// material. The material outlives its effects' use by the scene.
class KSMaterialUserData : public osg::Referenced
{
public:
    explicit KSMaterialUserData(const KSMaterial* material) : _material(material) {}
    const KSMaterial* getMaterial() const { return _material; }

private:
    const KSMaterial* _material;
};

class KSMaterial : public keelson::BVHMaterial
{
public:
    struct TextureSetState
    {
        osg::ref_ptr<keelson::Effect> effect;
        /// (resolved path, the texture[index] slot of the effect parameters).
        std::vector<std::pair<std::string, int>> textures;
        /// The resource name of each texture ("Textures/..."), which is what the effect is
        /// given: texture names resolve through the resource manager, never as absolute paths.
        std::vector<std::string> names;
        bool realized = false;
        osg::ref_ptr<keelson::KSReaderWriterOptions> options;
    };

    KSMaterial(const osgDB::Options* options, const KSPropertyNode* props, KSPropertyNode* propRoot,
               KSSharedPtr<KSMaterialAreaList> areas, KSSharedPtr<KSCondition> condition);
    KSMaterial(keelson::KSReaderWriterOptions* options, const KSPropertyNode* props, KSPropertyNode* propRoot,
               KSSharedPtr<KSMaterialAreaList> areas, KSSharedPtr<KSCondition> condition);
    /// The entry `props` together with `included`, the document its element includes when
    /// the reader left that out of it (see KSIncludedDocuments): the material the element
    /// with the document read into it makes. Null `included`: `props` alone.
    KSMaterial(keelson::KSReaderWriterOptions* options, const KSPropertyNode* props, const KSPropertyNode* included,
               KSPropertyNode* propRoot, KSSharedPtr<KSMaterialAreaList> areas, KSSharedPtr<KSCondition> condition);
    ~KSMaterial() override = default;

    /// The effect of the first texture set, realised on first request; null without one.
    keelson::Effect* getEffect();
    /// The effect of texture set n (modulo their number), realised on first request.
    keelson::Effect* getEffectAt(int n);
    osg::Texture2D* get_one_object_mask(int n);
    const KSSignGlyph* get_glyph(const std::string& name) const;
    bool isValidAt(float lon, float lat) const;

    void addName(const std::string& name) { _names.push_back(name); }
    const std::vector<std::string>& get_names() const { return _names; }

    size_t get_num_texture_sets() const { return _texture_sets.size(); }
    const TextureSetState& get_texture_set(size_t i) const { return _texture_sets.at(i); }
    size_t get_num_object_masks() const { return _masks.size(); }

    double get_xsize() const { return _xsize; }
    double get_ysize() const { return _ysize; }
    bool get_wrapu() const { return _wrapu; }
    bool get_wrapv() const { return _wrapv; }
    bool get_mipmap() const { return _mipmap; }
    double get_light_coverage() const { return _light_coverage; }

    double get_building_coverage() const { return _building_coverage; }
    double get_building_spacing() const { return _building_spacing; }
    const std::string& get_building_texture() const { return _building_texture; }
    const std::string& get_building_lightmap() const { return _building_lightmap; }
    /// The resource names ("Textures/...") of the building texture and light map, as effects
    /// are given them.
    const std::string& get_building_texture_name() const { return _building_texture_name; }
    const std::string& get_building_lightmap_name() const { return _building_lightmap_name; }
    double get_building_small_ratio() const { return _building_small_ratio; }
    double get_building_medium_ratio() const { return _building_medium_ratio; }
    double get_building_large_ratio() const { return _building_large_ratio; }
    double get_building_small_pitch() const { return _building_small_pitch; }
    double get_building_medium_pitch() const { return _building_medium_pitch; }
    double get_building_large_pitch() const { return _building_large_pitch; }
    int get_building_small_min_floors() const { return _building_small_min_floors; }
    int get_building_small_max_floors() const { return _building_small_max_floors; }
    int get_building_medium_min_floors() const { return _building_medium_min_floors; }
    int get_building_medium_max_floors() const { return _building_medium_max_floors; }
    int get_building_large_min_floors() const { return _building_large_min_floors; }
    int get_building_large_max_floors() const { return _building_large_max_floors; }
    double get_building_small_min_width() const { return _building_small_min_width; }
    double get_building_small_max_width() const { return _building_small_max_width; }
    double get_building_small_min_depth() const { return _building_small_min_depth; }
    double get_building_small_max_depth() const { return _building_small_max_depth; }
    double get_building_medium_min_width() const { return _building_medium_min_width; }
    double get_building_medium_max_width() const { return _building_medium_max_width; }
    double get_building_medium_min_depth() const { return _building_medium_min_depth; }
    double get_building_medium_max_depth() const { return _building_medium_max_depth; }
    double get_building_large_min_width() const { return _building_large_min_width; }
    double get_building_large_max_width() const { return _building_large_max_width; }
    double get_building_large_min_depth() const { return _building_large_min_depth; }
    double get_building_large_max_depth() const { return _building_large_max_depth; }
    double get_building_range() const { return _building_range; }

    double get_cos_object_max_density_slope_angle() const { return _cos_object_max_density_slope_angle; }
    double get_cos_object_zero_density_slope_angle() const { return _cos_object_zero_density_slope_angle; }
    double get_wood_coverage() const { return _wood_coverage; }
    bool get_is_plantation() const { return _is_plantation; }
    double get_tree_range() const { return _tree_range; }
    double get_tree_height() const { return _tree_height; }
    double get_tree_width() const { return _tree_width; }
    int get_tree_varieties() const { return _tree_varieties; }
    double get_cos_tree_max_density_slope_angle() const { return _cos_tree_max_density_slope_angle; }
    double get_cos_tree_zero_density_slope_angle() const { return _cos_tree_zero_density_slope_angle; }
    const std::string& get_tree_texture() const { return _tree_texture; }
    /// The resource name of the tree texture, empty when it was not found.
    const std::string& get_tree_texture_name() const { return _tree_texture_name; }
    const std::string& get_tree_effect() const { return _tree_effect; }

    const osg::Vec4f& get_ambient() const { return _ambient; }
    const osg::Vec4f& get_diffuse() const { return _diffuse; }
    const osg::Vec4f& get_specular() const { return _specular; }
    const osg::Vec4f& get_emission() const { return _emission; }
    double get_shininess() const { return _shininess; }
    const std::string& get_effect_name() const { return _effect_name; }
    const KSPropertyNode* get_parameters() const { return _parameters.get(); }

    size_t get_object_group_count() const { return _object_groups.size(); }
    KSMatModelGroup* get_object_group(size_t i) const { return _object_groups.at(i).get(); }

    class Entry;  // the children an entry is read from

private:
    void init(keelson::KSReaderWriterOptions* options, const Entry& props, KSPropertyNode* propRoot);
    void setDefaults();
    void readEntry(const Entry& props, KSPropertyNode* propRoot, keelson::KSReaderWriterOptions* options);
    void readGlyphs(const Entry& props);
    void buildEffects();
    keelson::Effect* realize(size_t i);

    std::vector<TextureSetState> _texture_sets;
    double _xsize = 0, _ysize = 0;
    bool _wrapu = true, _wrapv = true, _mipmap = true;
    double _light_coverage = 0;

    double _building_coverage = 0, _building_spacing = 5;
    std::string _building_texture, _building_lightmap;
    std::string _building_texture_name, _building_lightmap_name;
    double _building_small_ratio = 0.8, _building_medium_ratio = 0.15, _building_large_ratio = 0.05;
    double _building_small_pitch = 0.8, _building_medium_pitch = 0.2, _building_large_pitch = 0.1;
    int _building_small_min_floors = 1, _building_small_max_floors = 3;
    int _building_medium_min_floors = 3, _building_medium_max_floors = 8;
    int _building_large_min_floors = 5, _building_large_max_floors = 20;
    double _building_small_min_width = 15, _building_small_max_width = 60;
    double _building_small_min_depth = 10, _building_small_max_depth = 20;
    double _building_medium_min_width = 25, _building_medium_max_width = 50;
    double _building_medium_min_depth = 20, _building_medium_max_depth = 50;
    double _building_large_min_width = 50, _building_large_max_width = 75;
    double _building_large_min_depth = 50, _building_large_max_depth = 75;
    double _building_range = 0;

    double _cos_object_max_density_slope_angle = 0, _cos_object_zero_density_slope_angle = 0;
    double _wood_coverage = 0;
    bool _is_plantation = false;
    double _tree_range = 0, _tree_height = 0, _tree_width = 0;
    int _tree_varieties = 1;
    double _cos_tree_max_density_slope_angle = 0, _cos_tree_zero_density_slope_angle = 0;
    std::string _tree_texture, _tree_texture_name;
    std::string _tree_effect;

    osg::Vec4f _ambient{0.2f, 0.2f, 0.2f, 1.0f};
    osg::Vec4f _diffuse{0.8f, 0.8f, 0.8f, 1.0f};
    osg::Vec4f _specular{0, 0, 0, 1.0f};
    osg::Vec4f _emission{0, 0, 0, 1.0f};
    double _shininess = 1.0;
    std::string _effect_name = "Effects/terrain-default";

    std::vector<std::string> _names;
    std::vector<KSSharedPtr<KSMatModelGroup>> _object_groups;
    /// Sign materials list one glyph table each (the sheets of a sign style all include the
    /// same one): materials read one after the other with equal tables share one.
    std::shared_ptr<const KSSignGlyphTable> _glyphs;
    std::vector<osg::ref_ptr<osg::Texture2D>> _masks;
    KSSharedPtr<KSCondition> _condition;
    KSSharedPtr<KSMaterialAreaList> _areas;
    KSSharedPtr<KSPropertyNode> _parameters;
    osg::ref_ptr<KSMaterialUserData> _userData;
    std::mutex _lock;
};

