#pragma once
// The loader options every reader, read callback and builder of the model, effect and
// scenery code receives: the scene-graph library's options plus the simulator's context of a
// load. The property root a loaded model resolves its property names against, the material
// library for material effects, the panel builder, the model-data hook, whether effects are
// wanted, the material and the place used for material effects, the folder suffixes tile
// readers search, and who asks for the file.
//
// A copy shares the property root, material library, panel builder and model data, copies
// the flags, material name and suffixes, and starts at the origin 0, 0, 0 with the origin
// Model: a copy never inherits the position or the origin of the read it was copied from.
//
// Threads: made on the loading thread with copyOrCreate and handed down the load; not
// changed while another thread may read it.

#include "keelson/math/geod.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/util/model_data.hpp"
#include "keelson/threads/referenced.hpp"

#include <osgDB/Options>

#include <cstdint>
#include <string>
#include <vector>

class KSPath;
class KSMaterialLib;

namespace keelson {

/// What the options know of a material library: a shared object of a class of its own.
/// The material library derives from it, so the options need not know the material code.
class KSMaterialLibBase : public KSReferenced
{
public:
    virtual ~KSMaterialLibBase() = default;
};

class KSReaderWriterOptions : public osgDB::Options
{
public:
    /// Who asks for a file: the image read path treats them differently.
    enum LoadOrigin : int32_t {
        Model = 0,                   // any model or default read
        EffectTexture = 1,           // an image read by an effect's texture builder
        NormalizedEffectTexture = 2, // an effect texture of internal format "normalized"
        SplashScreen = 3             // the splash screen's images (no texture cache)
    };
    /// Builds a 2D panel from its configuration node.
    using PanelFunc = osg::Node* (*)(KSPropertyNode*);

    KSReaderWriterOptions() = default;
    /// The library's part copied, every field of ours at its default.
    KSReaderWriterOptions(const osgDB::Options& options, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    KSReaderWriterOptions(const KSReaderWriterOptions& options,
                          const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Object(keelson, KSReaderWriterOptions);

    KSPropertyNode* getPropertyRoot() const { return _propertyRoot.get(); }
    void setPropertyRoot(KSPropertyNode* node) { _propertyRoot = node; }

    /// The material library, as the material code's own class (complete where it is used).
    template <class Lib = KSMaterialLib>
    KSSharedPtr<Lib> getMaterialLib() const
    {
        return KSSharedPtr<Lib>(static_cast<Lib*>(_materialLib.get()));
    }
    void setMaterialLib(KSMaterialLibBase* lib) { _materialLib = lib; }

    PanelFunc getPanelLoader() const { return _panelLoader; }
    void setPanelLoader(PanelFunc func) { _panelLoader = func; }

    KSModelData* getModelData() const { return _modelData.get(); }
    void setModelData(KSModelData* data) { _modelData = data; }

    bool getInstantiateEffects() const { return _instantiateEffects; }
    void setInstantiateEffects(bool on) { _instantiateEffects = on; }
    bool getInstantiateMaterialEffects() const { return _instantiateMaterialEffects; }
    void setInstantiateMaterialEffects(bool on) { _instantiateMaterialEffects = on; }

    std::string getMaterialName() const { return _materialName; }
    void setMaterialName(const std::string& name) { _materialName = name; }

    const std::vector<std::string>& getSceneryPathSuffixes() const { return _sceneryPathSuffixes; }
    void setSceneryPathSuffixes(const std::vector<std::string>& suffixes) { _sceneryPathSuffixes = suffixes; }

    const KSGeod& getLocation() const { return _location; }
    void setLocation(const KSGeod& location) { _location = location; }
    /// Longitude and latitude in degrees; the elevation becomes 0.
    void setLocation(double lonDeg, double latDeg);

    LoadOrigin getLoadOriginHint() const { return _loadOrigin; }
    void setLoadOriginHint(LoadOrigin origin) { _loadOrigin = origin; }

    /// New options the caller owns and may change freely: a copy of `options` (ours or the
    /// library's), else of the registry's defaults, else default options.
    static osg::ref_ptr<KSReaderWriterOptions> copyOrCreate(const osgDB::Options* options = nullptr);
    /// copyOrCreate of the registry's defaults, searching `path` alone.
    static osg::ref_ptr<KSReaderWriterOptions> fromPath(const KSPath& path);

protected:
    ~KSReaderWriterOptions() override = default;

private:
    KSSharedPtr<KSPropertyNode> _propertyRoot;
    KSSharedPtr<KSMaterialLibBase> _materialLib;
    PanelFunc _panelLoader = nullptr;
    osg::ref_ptr<KSModelData> _modelData;
    bool _instantiateEffects = false;
    bool _instantiateMaterialEffects = false;
    std::string _materialName;
    std::vector<std::string> _sceneryPathSuffixes;
    KSGeod _location;
    LoadOrigin _loadOrigin = Model;
};

} // namespace keelson
