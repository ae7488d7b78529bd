#pragma once
// The random objects a material scatters over the terrain that uses it. Each `object-group`
// of a material entry becomes a KSMatModelGroup with a visibility range, each `object` in it
// a KSMatModel: alternative model files, how densely and how far apart they stand, how they
// are turned, and from which distance they show.
//
//   <object-group> <range-m>2000</range-m>
//     <object> <path>Models/Trees/pine.ac</path> <path>Models/Trees/fir.ac</path>
//       <coverage-m2>40000</coverage-m2> <spacing-m>30</spacing-m> <heading-type>random</heading-type>
//     </object>
//   </object-group>
//
// The model files are loaded when a tile first needs them, once per model, through the
// model loader set with setModelLoader (the model library's, once it exists); a file that
// cannot be loaded is logged once and stands as an empty node.
//
// Threads: built with the material; the tile-detail code reads groups and models from the
// scene-loading threads. load_models holds the model's mutex, so files load once and no
// thread sees a half-filled list. Random draws use the caller's generator state.

#include "keelson/math/random.hpp"
#include "keelson/props/props.hpp"
#include "keelson/threads/referenced.hpp"

#include <osg/Node>
#include <osg/ref_ptr>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class KSMatModel : public KSReferenced
{
public:
    enum HeadingType {
        Fixed = 0,
        Billboard = 1,
        Random = 2,
        Mask = 3
    };

    /// Loads one model file for a property root; null when it cannot.
    using ModelLoader = std::function<osg::ref_ptr<osg::Node>(const std::string& path, KSPropertyNode* propRoot)>;
    /// The loader every object model uses from now on; an empty one restores the default,
    /// which reads files the resource manager finds with the scene graph's reader.
    static void setModelLoader(ModelLoader loader);

    KSMatModel(const KSPropertyNode* node, double rangeM);
    virtual ~KSMatModel() = default;

    double get_coverage_m2() const { return _coverage_m2; }
    double get_spacing_m() const { return _spacing_m; }
    double get_range_m() const { return _range_m; }
    HeadingType get_heading_type() const { return _heading_type; }
    const std::vector<std::string>& get_paths() const { return _paths; }

    /// The range, twice for about one draw in ten, one and a half times for three.
    double get_randomized_range_m(KSMTState* state) const;
    /// The number of models, after loading them.
    size_t get_model_count(KSPropertyNode* propRoot);
    /// One of the models, after loading them; it stays owned by this object. Null when the
    /// object has no model.
    osg::Node* get_random_model(KSPropertyNode* propRoot, KSMTState* state);
    void load_models(KSPropertyNode* propRoot);

private:
    std::vector<std::string> _paths;
    std::vector<osg::ref_ptr<osg::Node>> _models;
    bool _models_loaded = false;
    double _coverage_m2;
    double _spacing_m;
    double _range_m;
    HeadingType _heading_type = Fixed;
    std::mutex _lock;
};

class KSMatModelGroup : public KSReferenced
{
public:
    KSMatModelGroup(const KSPropertyNode* node, float defaultRangeM);
    virtual ~KSMatModelGroup() = default;

    double get_range_m() const { return _range_m; }
    int get_object_count() const { return int(_objects.size()); }
    KSMatModel* get_object(int index) const { return _objects.at(size_t(index)).get(); }

private:
    double _range_m;
    std::vector<KSSharedPtr<KSMatModel>> _objects;
};

