/*
 * Routes model and image reads by file extension and supplies the steps that the model callbacks
 * are composed of: processing, caching, optimising, substitution and bounding volumes. A read
 * enters at ModelRegistry, which looks up the callback for the extension and falls back to a
 * default callback for nodes or the texture cache for images. Static objects at the end register
 * the callbacks at start-up and then install the registry as the scene graph's read callback, so
 * their order matters. Effect creation is plugged in from outside through two atomic function
 * pointers.
 */
#include "keelson/scene/model/model_registry.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/model/bvh_build_visitor.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/texture_cache.hpp"
#include "keelson/scene/util/scene_features.hpp"

#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osgDB/FileNameUtils>
#include <osgDB/SharedStateManager>
#include <osgUtil/Optimizer>

#include <atomic>

namespace keelson {

// Asks the plugin directly. Reading through osgDB's registry would run the installed read
// callback, which is ModelRegistry, and lead back here instead of to the file. The extension is
// lower-cased, so `Hull.AC` finds the plugin for `ac`.
osgDB::ReaderWriter::ReadResult readFileWithPlugin(const std::string& fileName, const osgDB::Options* options)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    osgDB::ReaderWriter* rw = registry->getReaderWriterForExtension(osgDB::getLowerCaseFileExtension(fileName));
    if (!rw)
        return osgDB::ReaderWriter::ReadResult(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    return rw->readNode(fileName, options);
}

// ---- Processing ---------------------------------------------------------------------------

osg::Node* DefaultProcessPolicy::process(osg::Node* node, const std::string&, const osgDB::Options*)
{
    TextureNameVisitor visitor;
    node->accept(visitor);
    return node;
}

// Turns a model from y up to z up: the file's point (1, 2, 3) becomes (1, -3, 2). The returned
// root carries no reference yet, so the caller has to take one.
osg::Node* ACProcessPolicy::process(osg::Node* node, const std::string&, const osgDB::Options*)
{
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    // Rows of the matrix the scene graph multiplies row vectors with: x stays, the file's
    // z goes to -y and its y up to z.
    transform->setMatrix(osg::Matrix(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1));
    // Static variance tells the optimizer that the matrix will not change, which allows it to be
    // flattened into the vertices.
    transform->setDataVariance(osg::Object::STATIC);
    transform->addChild(node);
    osg::Group* root = new osg::Group;
    root->addChild(transform.get());
    return root;
}

// ---- Caching ------------------------------------------------------------------------------

osg::Node* DefaultCachePolicy::find(const std::string& fileName, const osgDB::Options*)
{
    osg::ref_ptr<osg::Object> cached = osgDB::Registry::instance()->getRefFromObjectCache(fileName);
    // An empty slot and a cached object that is not a node both give null here, so either counts
    // as a miss and the model is read.
    auto* node = dynamic_cast<osg::Node*>(cached.get());
    if (node)
        KS_LOG(KS_IO, KS_BULK, "Got cached model \"" << fileName << "\"");
    else
        KS_LOG(KS_IO, KS_BULK, "Reading model \"" << fileName << "\"");
    // The cache keeps its reference, so the node outlives `cached`.
    return node;
}

void DefaultCachePolicy::addToCache(const std::string& fileName, osg::Node* node)
{
    // The key has to be the very name that find() is given, or the entry is not found again.
    osgDB::Registry::instance()->addEntryToObjectCache(fileName, node, 0.0);
}

void clearObjectCache() { osgDB::Registry::instance()->clearObjectCache(); }

// ---- Optimisation -------------------------------------------------------------------------

OptimizeModelPolicy::OptimizeModelPolicy(const std::string&) : _osgOptions(kModelOptimizerFlags) {}

// The texture visitors run after the optimizer, so they see the state sets and textures it leaves
// behind. Both skip textures marked dynamic, so a texture that changes at run time must carry that
// mark before this point.
osg::Node* OptimizeModelPolicy::optimize(osg::Node* node, const std::string&, const osgDB::Options*)
{
    osgUtil::Optimizer optimizer;
    optimizer.optimize(node, _osgOptions);
    KSTexDataVarianceVisitor dataVariance;
    node->accept(dataVariance);
    KSTexCompressionVisitor compression;
    node->accept(compression);
    return node;
}

namespace {

// Null until setEffectInstantiators is called; models optimised before then simply keep their
// plain state. Being atomic, the pointers can be set while another thread is loading.
std::atomic<EffectInstantiator> theEffects{nullptr};
std::atomic<EffectInstantiator> theMaterialEffects{nullptr};

bool isIdentityOrNotTransform(const osg::Group& group)
{
    const auto* transform = dynamic_cast<const osg::MatrixTransform*>(&group);
    return !transform || transform->getMatrix().isIdentity();
}

// Accepts null and answers false for it. A name is a reason to keep a group, since it can be
// looked up by it. Geodes are ruled out explicitly because they can also be groups in the scene
// graph library, and dropping one would lose its state.
bool isLoneUnnamedGroup(const osg::Node* node)
{
    const osg::Group* group = node ? node->asGroup() : nullptr;
    return group && !node->asGeode() && group->getName().empty() && group->getNumChildren() == 1;
}

} // namespace

void setEffectInstantiators(EffectInstantiator effects, EffectInstantiator materialEffects)
{
    theEffects = effects;
    theMaterialEffects = materialEffects;
}

osg::Node* ACOptimizePolicy::optimize(osg::Node* node, const std::string& fileName, const osgDB::Options* opt)
{
    // Holding the result in a ref_ptr keeps it alive while wrappers are taken off and effects are
    // applied below.
    osg::ref_ptr<osg::Node> optimized = OptimizeModelPolicy::optimize(node, fileName, opt);
    // Take off the wrappers the reader and the axis change left when they hold nothing of
    // their own: a plain group or identity transform, and then the unnamed single group
    // (the flattened axis change, say) it held. A root that turns the model stays.
    if (isLoneUnnamedGroup(optimized.get()) && isIdentityOrNotTransform(*optimized->asGroup())) {
        // The assignment references the child before letting go of the old root, so the child
        // survives even if the root is deleted with it.
        optimized = optimized->asGroup()->getChild(0);
        if (isLoneUnnamedGroup(optimized.get()))
            optimized = optimized->asGroup()->getChild(0);
    }

    // The effect switches exist only on this options type; with null or plain osgDB options the
    // cast fails and the model is returned without effects.
    if (const auto* options = dynamic_cast<const KSReaderWriterOptions*>(opt)) {
        // Material effects win when both switches are on. The pointer is loaded once into a local,
        // so the one tested for null below is the one called.
        EffectInstantiator instantiate = nullptr;
        if (options->getInstantiateMaterialEffects())
            instantiate = theMaterialEffects;
        else if (options->getInstantiateEffects())
            instantiate = theEffects;
        if (instantiate)
            optimized = instantiate(optimized.get(), *options);
    }
    // release() gives up the reference without deleting the node, so the count may now be zero and
    // the caller must put the result into a ref_ptr at once.
    return optimized.release();
}

// ---- Substitution and trees ---------------------------------------------------------------

std::string OSGSubstitutePolicy::substitute(const std::string& name, const osgDB::Options* options)
{
    // `Models/hull.ac` becomes `Models/hull.osg`; only the last extension is replaced.
    const std::string osgFileName = osgDB::getNameLessExtension(name) + ".osg";
    // A file read by its full name has its substitute beside it; a relative name is looked
    // for as any data file is.
    const KSPath path(osgFileName);
    if (path.isAbsolute())
        return path.isFile() ? osgFileName : std::string();
    return KSModelLib::findDataFile(osgFileName, options, KSPath());
}

// Volumes are the default: null options, an unset value and anything other than exactly `OFF` ask
// for them.
bool boundingVolumesWanted(const osgDB::Options* options)
{
    return !options || options->getPluginStringData("Keelson::BOUNDINGVOLUMES") != "OFF";
}

void BuildLeafBVHPolicy::buildBVH(const std::string& fileName, osg::Node* node)
{
    KS_LOG(KS_IO, KS_BULK, "Building leaf attached boundingvolume tree for \"" << fileName << "\".");
    // The flag is what sets this policy apart from BuildGroupBVHPolicy, which passes false.
    buildBoundingVolumes(*node, true);
}

void BuildGroupBVHPolicy::buildBVH(const std::string& fileName, osg::Node* node)
{
    KS_LOG(KS_IO, KS_BULK, "Building group attached boundingvolume tree for \"" << fileName << "\".");
    buildBoundingVolumes(*node, false);
}

// ---- The registry -------------------------------------------------------------------------

ModelRegistry::ModelRegistry() : _defaultCallback(new DefaultCallback("")) {}

ModelRegistry* ModelRegistry::instance()
{
    // Created on first use, so a registration running during start-up finds it whatever the order
    // in which source files are initialised. The language makes this creation safe against
    // concurrent first calls, and the static reference keeps the registry alive.
    static osg::ref_ptr<ModelRegistry> registry = new ModelRegistry;
    return registry.get();
}

void ModelRegistry::addImageCallback(const std::string& extension, osgDB::ReadFileCallback* callback)
{
    // The first callback for an extension wins: emplace leaves an existing entry alone. Holding
    // the new one here means that a rejected callback nobody else references is deleted on return
    // instead of leaking.
    osg::ref_ptr<osgDB::ReadFileCallback> held = callback;
    _imageCallbackMap.emplace(extension, held);
}

void ModelRegistry::addNodeCallback(const std::string& extension, osgDB::ReadFileCallback* callback)
{
    osg::ref_ptr<osgDB::ReadFileCallback> held = callback;
    _nodeCallbackMap.emplace(extension, held);
}

osgDB::ReadFileCallback* ModelRegistry::nodeCallbackFor(const std::string& extension) const
{
    auto it = _nodeCallbackMap.find(extension);
    // An extension registered with a null callback is treated like an unknown one and gets the
    // default.
    if (it != _nodeCallbackMap.end() && it->second.valid())
        return it->second.get();
    return _defaultCallback.get();
}

osgDB::ReaderWriter::ReadResult ModelRegistry::readImage(const std::string& fileName, const osgDB::Options* opt)
{
    auto it = _imageCallbackMap.find(osgDB::getFileExtension(fileName));
    if (it != _imageCallbackMap.end() && it->second.valid())
        return it->second->readImage(fileName, opt);
    // Unlike nodes, images without a callback of their own do not go to _defaultCallback but
    // through the texture cache.
    return readImageThroughTextureCache(fileName, opt);
}

osgDB::ReaderWriter::ReadResult ModelRegistry::readNode(const std::string& fileName, const osgDB::Options* opt)
{
    return nodeCallbackFor(osgDB::getFileExtension(fileName))->readNode(fileName, opt);
}

// ---- Visitors -----------------------------------------------------------------------------

TextureNameVisitor::TextureNameVisitor() : NodeAndDrawableVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN) {}

void TextureNameVisitor::apply(osg::Node& node)
{
    handleStateSet(node.getStateSet());
    // Traversal is left to the visitor; without this call only the root's state set would be seen.
    traverse(node);
}

void TextureNameVisitor::apply(osg::Drawable& drawable) { handleStateSet(drawable.getStateSet()); }

void TextureNameVisitor::handleStateSet(osg::StateSet* stateSet)
{
    if (!stateSet)
        return;
    // Units are the list's indices, and a unit holding nothing or another kind of texture fails
    // the cast and is skipped.
    for (unsigned unit = 0; unit < stateSet->getTextureAttributeList().size(); ++unit) {
        auto* texture = dynamic_cast<osg::Texture2D*>(
            stateSet->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
        // A name that is already there is kept, so running the visitor twice changes nothing.
        if (!texture || !texture->getName().empty())
            continue;
        if (const osg::Image* image = texture->getImage())
            texture->setName(image->getFileName());
    }
}

void KSTexDataVarianceVisitor::apply(osg::StateSet* stateSet)
{
    if (!stateSet)
        return;
    // The set itself is marked whatever it holds, while its textures are judged one by one in the
    // overload for attribute pairs.
    stateSet->setDataVariance(osg::Object::STATIC);
    KSTextureStateAttributeVisitor::apply(stateSet);
}

void KSTexDataVarianceVisitor::apply(int, osg::StateSet::RefAttributePair& pair)
{
    auto* texture = dynamic_cast<osg::Texture*>(pair.first.get());
    // Textures read from a pbuffer get their contents from rendering, and dynamic ones are
    // declared to change, so neither may be marked static.
    if (!texture || texture->getReadPBuffer() || texture->getDataVariance() == osg::Object::DYNAMIC)
        return;
    // Without an image there is nothing fixed to upload, as with a render target, and the variance
    // is left as it was.
    if (texture->getImage(0))
        texture->setDataVariance(osg::Object::STATIC);
}

void KSTexCompressionVisitor::apply(int, osg::StateSet::RefAttributePair& pair)
{
    auto* texture = dynamic_cast<osg::Texture2D*>(pair.first.get());
    if (!texture || texture->getReadPBuffer() || texture->getDataVariance() == osg::Object::DYNAMIC)
        return;
    const osg::Image* image = texture->getImage(0);
    // Both sides must reach 32 texels: 32 x 32 is passed on, 64 x 16 is not.
    if (image && image->s() >= 32 && image->t() >= 32)
        KSSceneFeatures::instance()->applyTextureCompression(texture);
}

// ---- Start-up registrations ---------------------------------------------------------------

namespace {

using ACCallback = ModelRegistryCallback<ACProcessPolicy, DefaultCachePolicy, ACOptimizePolicy,
                                         OSGSubstitutePolicy, BuildLeafBVHPolicy>;
using OBJCallback = ModelRegistryCallback<OBJProcessPolicy, DefaultCachePolicy, ACOptimizePolicy,
                                          OSGSubstitutePolicy, BuildLeafBVHPolicy>;
using IVECallback = ModelRegistryCallback<IVEProcessPolicy, DefaultCachePolicy, IVEOptimizePolicy,
                                          OSGSubstitutePolicy, BuildLeafBVHPolicy>;

// Objects in one source file are constructed in the order they are defined, so these registrations
// are done before theSceneGraphDefaults below. Extensions are given without the dot, as
// osgDB::getFileExtension returns them.
ModelRegistryCallbackProxy<ACCallback> theAcRegistration("ac");
ModelRegistryCallbackProxy<IVECallback> theIveRegistration("ive");
ModelRegistryCallbackProxy<OBJCallback> theObjRegistration("obj");
ModelRegistryCallbackProxy<IVECallback> theOsgbRegistration("osgb");
ModelRegistryCallbackProxy<IVECallback> theOsgtRegistration("osgt");
// Scene descriptions in xml take the load-only callback instead of the processing, optimising and
// volume steps composed above.
ModelRegistryCallbackProxy<LoadOnlyCallback> theXmlRegistration("xml");

// The scene graph's defaults for the whole program, set once the callbacks above exist.
struct SceneGraphDefaults {
    SceneGraphDefaults()
    {
        // Reference counts of this scene-graph build are atomic, so nodes read on the
        // pager's threads may be shared with the drawing threads as they are.
        osgDB::Registry* registry = osgDB::Registry::instance();
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        // These become the registry's default options, which apply to reads that bring none of
        // their own.
        options->setObjectCacheHint(osgDB::Options::CACHE_ALL);
        registry->setOptions(options.get());
        // Equal state sets and textures from separately loaded models can be replaced by one
        // shared object, which saves memory and state changes. A change made to one in place is
        // then seen by every model sharing it.
        registry->getOrCreateSharedStateManager()->setShareMode(osgDB::SharedStateManager::SHARE_STATESETS |
                                                                osgDB::SharedStateManager::SHARE_TEXTURES);
        // From here on osgDB's reads arrive at ModelRegistry::readNode and readImage, so this
        // comes last, when the defaults above are in place.
        registry->setReadFileCallback(ModelRegistry::instance());
    }
} theSceneGraphDefaults;

} // namespace

} // namespace keelson

// Named by the library's link options so the registrations above are kept in every program.
extern "C" void ks_link_model_registry() {}
