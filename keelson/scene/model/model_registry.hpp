#pragma once
// The read-file callback every file the scene graph reads by name passes through. A node
// read is routed by the file's extension, as written, to the callback registered for it,
// or to the default callback. A callback reads the file through the reader plug-in of its
// extension and passes the result through five policies: processing (fix-ups of the fresh
// graph), caching (the scene graph's object cache), optimisation, substitution (a ".osg"
// file of the same base name read instead) and the collision trees.
//
//   extensions     process   cache    optimise            substitute  trees
//   ac             AC        default  AC (mask 0x1C0031)  .osg        leaf
//   obj            OBJ       default  AC                  .osg        leaf
//   ive osgb osgt  IVE       default  IVE                 .osg        leaf
//   xml stg spt    default   none     none                none        leaf  (their readers)
//   rvx            default   none     none                none        group (its reader)
//   anything else  default   default  model               .osg        leaf
//
// Registrations (ModelRegistryCallbackProxy) run during static initialisation; the first
// registration of an extension stays.
//
// Threads: readNode runs on the caller's thread (the main thread, the pager's threads).
// The callback maps are filled before the first read and only read afterwards. The object
// cache is the scene graph's: two threads reading the same uncached file both read it and
// the later entry stays; each keeps its own node.

#include "keelson/scene/util/reader_writer_options.hpp"
#include "keelson/scene/util/visitor_bases.hpp"

#include <osg/Group>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <cstdint>
#include <map>
#include <string>

namespace keelson {

/// The optimiser flags of the model policies: flatten static transforms, share duplicate
/// state, merge geometry, index mesh, vertex post- and pre-transform.
constexpr uint32_t kModelOptimizerFlags = 0x1C0031;

/// Reads a file through the reader plug-in of its extension (file-not-handled without one).
osgDB::ReaderWriter::ReadResult readFileWithPlugin(const std::string& fileName, const osgDB::Options* options);

// ---- Policies -----------------------------------------------------------------------------

struct DefaultProcessPolicy {
    explicit DefaultProcessPolicy(const std::string&) {}
    osg::Node* process(osg::Node* node, const std::string& fileName, const osgDB::Options* options);
};

/// The file's y axis up becomes the z axis up: (x, y, z) of the file is (x, -z, y).
struct ACProcessPolicy {
    explicit ACProcessPolicy(const std::string&) {}
    osg::Node* process(osg::Node* node, const std::string& fileName, const osgDB::Options* options);
};

struct IVEProcessPolicy : ACProcessPolicy {
    using ACProcessPolicy::ACProcessPolicy;
};

struct OBJProcessPolicy {
    explicit OBJProcessPolicy(const std::string&) {}
    osg::Node* process(osg::Node* node, const std::string&, const osgDB::Options*) { return node; }
};

struct DefaultCachePolicy {
    explicit DefaultCachePolicy(const std::string&) {}
    osg::Node* find(const std::string& fileName, const osgDB::Options* options);
    void addToCache(const std::string& fileName, osg::Node* node);
};

struct NoCachePolicy {
    explicit NoCachePolicy(const std::string&) {}
    osg::Node* find(const std::string&, const osgDB::Options*) { return nullptr; }
    void addToCache(const std::string&, osg::Node*) {}
};

struct OptimizeModelPolicy {
    explicit OptimizeModelPolicy(const std::string&);
    osg::Node* optimize(osg::Node* node, const std::string& fileName, const osgDB::Options* options);
    uint32_t optimizerFlags() const { return _osgOptions; }

protected:
    uint32_t _osgOptions;
};

/// The model optimisation, then a lone unnamed wrapper group is taken off and the model
/// gets its effects when the options ask for them.
struct ACOptimizePolicy : OptimizeModelPolicy {
    using OptimizeModelPolicy::OptimizeModelPolicy;
    osg::Node* optimize(osg::Node* node, const std::string& fileName, const osgDB::Options* options);
};

struct IVEOptimizePolicy : ACOptimizePolicy {
    using ACOptimizePolicy::ACOptimizePolicy;
};

struct NoOptimizePolicy {
    explicit NoOptimizePolicy(const std::string&) {}
    osg::Node* optimize(osg::Node* node, const std::string&, const osgDB::Options*) { return node; }
};

struct OSGSubstitutePolicy {
    explicit OSGSubstitutePolicy(const std::string&) {}
    std::string substitute(const std::string& name, const osgDB::Options* options);
};

struct NoSubstitutePolicy {
    explicit NoSubstitutePolicy(const std::string&) {}
    std::string substitute(const std::string&, const osgDB::Options*) { return {}; }
};

struct BuildLeafBVHPolicy {
    explicit BuildLeafBVHPolicy(const std::string&) {}
    void buildBVH(const std::string& fileName, osg::Node* node);
};

struct BuildGroupBVHPolicy {
    explicit BuildGroupBVHPolicy(const std::string&) {}
    void buildBVH(const std::string& fileName, osg::Node* node);
};

/// Whether the options leave the collision trees on: anything but the exact text "OFF" in
/// the plug-in string "Keelson::BOUNDINGVOLUMES".
bool boundingVolumesWanted(const osgDB::Options* options);

/// Effects for the geodes of a freshly read model, as the loader options ask; installed by
/// the model effects code. Without one the model stays as read.
using EffectInstantiator = osg::Node* (*)(osg::Node* node, const KSReaderWriterOptions& options);
void setEffectInstantiators(EffectInstantiator effects, EffectInstantiator materialEffects);

// ---- Callbacks ----------------------------------------------------------------------------

template <typename ProcessPolicy, typename CachePolicy, typename OptimizePolicy, typename SubstitutePolicy,
          typename BVHPolicy>
class ModelRegistryCallback : public osgDB::ReadFileCallback
{
public:
    explicit ModelRegistryCallback(const std::string& extension)
        : _processPolicy(extension), _cachePolicy(extension), _optimizePolicy(extension),
          _substitutePolicy(extension), _bvhPolicy(extension)
    {
    }

    osgDB::ReaderWriter::ReadResult readNode(const std::string& fileName, const osgDB::Options* opt) override
    {
        using Result = osgDB::ReaderWriter::ReadResult;
        osg::ref_ptr<osg::Node> optimizedNode = _cachePolicy.find(fileName, opt);
        if (!optimizedNode.valid()) {
            bool substituted = false;
            const std::string otherFileName = _substitutePolicy.substitute(fileName, opt);
            if (!otherFileName.empty()) {
                Result other = readFileWithPlugin(otherFileName, opt);
                if (other.validNode()) {
                    optimizedNode = other.getNode();
                    substituted = true;
                }
            }
            if (!substituted) {
                Result result = readFileWithPlugin(fileName, opt);
                if (!result.validNode())
                    return result;
                osg::ref_ptr<osg::Node> read = result.getNode();
                osg::ref_ptr<osg::Node> processed = _processPolicy.process(read.get(), fileName, opt);
                optimizedNode = _optimizePolicy.optimize(processed.get(), fileName, opt);
            }
            if (optimizedNode.valid() && boundingVolumesWanted(opt))
                _bvhPolicy.buildBVH(fileName, optimizedNode.get());
            _cachePolicy.addToCache(fileName, optimizedNode.get());
        }
        return Result(optimizedNode.get());
    }

    const OptimizePolicy& optimizePolicy() const { return _optimizePolicy; }

protected:
    ~ModelRegistryCallback() override = default;

    ProcessPolicy _processPolicy;
    CachePolicy _cachePolicy;
    OptimizePolicy _optimizePolicy;
    SubstitutePolicy _substitutePolicy;
    BVHPolicy _bvhPolicy;
};

/// Reads, processes and builds trees; caches and optimises nothing (model XML files and
/// scenery tiles, whose readers do their own work).
using LoadOnlyCallback = ModelRegistryCallback<DefaultProcessPolicy, NoCachePolicy, NoOptimizePolicy,
                                               NoSubstitutePolicy, BuildLeafBVHPolicy>;

class ModelRegistry : public osgDB::ReadFileCallback
{
public:
    using DefaultCallback = ModelRegistryCallback<DefaultProcessPolicy, DefaultCachePolicy, OptimizeModelPolicy,
                                                  OSGSubstitutePolicy, BuildLeafBVHPolicy>;

    /// The process-wide registry, made on first use.
    static ModelRegistry* instance();

    osgDB::ReaderWriter::ReadResult readImage(const std::string& fileName, const osgDB::Options* opt) override;
    osgDB::ReaderWriter::ReadResult readNode(const std::string& fileName, const osgDB::Options* opt) override;

    /// The first registration of an extension stays; a later one is dropped.
    void addImageCallback(const std::string& extension, osgDB::ReadFileCallback* callback);
    void addNodeCallback(const std::string& extension, osgDB::ReadFileCallback* callback);
    /// The callback a node read of `extension` goes to (the default one when none is
    /// registered).
    osgDB::ReadFileCallback* nodeCallbackFor(const std::string& extension) const;

protected:
    ~ModelRegistry() override = default;

private:
    ModelRegistry();

    using CallbackMap = std::map<std::string, osg::ref_ptr<osgDB::ReadFileCallback>>;
    CallbackMap _imageCallbackMap;
    CallbackMap _nodeCallbackMap;
    osg::ref_ptr<DefaultCallback> _defaultCallback;
};

/// Registers a new callback of type T for an extension while the program starts.
template <typename T>
class ModelRegistryCallbackProxy
{
public:
    explicit ModelRegistryCallbackProxy(const std::string& extension)
    {
        ModelRegistry::instance()->addNodeCallback(extension, new T(extension));
    }
};

/// Drops every file the scene graph keeps in its object cache (models and images).
void clearObjectCache();

// ---- Visitors of freshly read models ------------------------------------------------------

/// Names each unnamed 2D texture that has an image after the image's file.
class TextureNameVisitor : public NodeAndDrawableVisitor
{
public:
    TextureNameVisitor();
    using NodeAndDrawableVisitor::apply;
    void apply(osg::Node& node) override;
    void apply(osg::Drawable& drawable) override;

private:
    void handleStateSet(osg::StateSet* stateSet);
};

/// Marks state sets and image textures static, so the shared state manager may share them.
class KSTexDataVarianceVisitor : public KSTextureStateAttributeVisitor
{
public:
    using KSTextureStateAttributeVisitor::apply;
    void apply(int unit, osg::StateSet::RefAttributePair& pair) override;
    void apply(osg::StateSet* stateSet) override;
};

/// Gives 2D image textures of at least 32 x 32 pixels the scene's texture compression.
class KSTexCompressionVisitor : public KSTextureStateAttributeVisitor
{
public:
    using KSTextureStateAttributeVisitor::apply;
    void apply(int unit, osg::StateSet::RefAttributePair& pair) override;
};

} // namespace keelson
