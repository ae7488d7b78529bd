#pragma once
// The material library: which material a terrain or model surface of a given name uses at a
// given place. The materials file defines the same name several times in regions that cover
// different areas or depend on conditions over the property tree; the library keeps every
// definition, and a later one in the file wins where it applies:
//
//   <PropertyList>
//     <region> <name>World</name> <material> <name>Grass</name> ... </material> </region>
//     <region> <name>Tropics</name> <area> <lon1>-180</lon1> <lon2>180</lon2> <lat1>-23</lat1>
//       <lat2>23</lat2> </area> <material> <name>Grass</name> ... </material> </region>
//   </PropertyList>
//
// A KSMaterialCache is the choice for every name at one place, made once per tile or model.
//
// Region conditions are evaluated on the main thread only: each region keeps the result of
// its condition, refreshed by listeners on the properties the condition reads, and
// searches (on any thread) read that result. A cache therefore takes the results current
// when it is built; later property changes affect only caches built afterwards.
//
// Threads: load on the main thread; find and generateMatCache on any thread afterwards.

#include "keelson/math/geod.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/Geode>
#include <osg/Referenced>

#include <map>
#include <unordered_map>
#include <string>
#include <vector>

class KSMaterialCache : public osg::Referenced
{
public:
    KSMaterialCache() = default;
    void insert(const std::string& name, KSSharedPtr<KSMaterial> material);
    /// Null when the name is absent or has no material here.
    KSMaterial* find(const std::string& name) const;
    size_t size() const { return _cache.size(); }

protected:
    ~KSMaterialCache() override;

private:
    std::map<std::string, KSSharedPtr<KSMaterial>> _cache;
};

class KSMaterialLib : public keelson::KSMaterialLibBase
{
public:
    KSMaterialLib() = default;
    ~KSMaterialLib() override;

    /// Reads a materials file; entries' problems are logged by the materials. A file that
    /// cannot be read is logged and its exception passed on, the library unchanged.
    bool load(const KSPath& dataRoot, const KSPath& materialsFile, KSPropertyNode* propRoot);

    KSMaterial* find(const std::string& name, float lon, float lat) const;
    KSMaterial* find(const std::string& name, const KSGeod& position) const;
    osg::ref_ptr<KSMaterialCache> generateMatCache(float lon, float lat) const;
    osg::ref_ptr<KSMaterialCache> generateMatCache(const KSGeod& position) const;

    /// The material of an effect geode's effect, or null.
    static const KSMaterial* materialOfGeode(const osg::Geode* geode);

    size_t size() const { return _materials.size(); }

private:
    // Hashed: names share long prefixes, and find runs for every surface of every tile.
    std::unordered_map<std::string, std::vector<KSSharedPtr<KSMaterial>>> _materials;
    std::vector<KSSharedPtr<KSCondition>> _conditions;
};

