#include "keelson/scene/model/model_lib.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/resolved_path_cache.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/material/matmodel.hpp"
#include "keelson/scene/material/texture_builder.hpp"
#include "keelson/scene/model/model_effects.hpp"
#include "keelson/scene/model/model_registry.hpp"
#include "keelson/scene/model/model_xml.hpp"

#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <algorithm>
#include <shared_mutex>
#include <unordered_map>

namespace {

KSSharedPtr<KSPropertyNode> theDefaultRoot;
KSModelLib::panel_func thePanelFunc = nullptr;

constexpr float kPagedRangeM = 92600.0f; // 50 nautical miles

bool wantsEffects(const std::string& path)
{
    const std::string ext = osgDB::getLowerCaseFileExtension(path);
    return ext == "ac" || ext == "obj";
}

// Options for one load: the registry's defaults with the library's context.
osg::ref_ptr<keelson::KSReaderWriterOptions> loadOptions(KSPropertyNode* prop_root, keelson::KSModelData* data)
{
    osg::ref_ptr<keelson::KSReaderWriterOptions> options =
        keelson::KSReaderWriterOptions::copyOrCreate(osgDB::Registry::instance()->getOptions());
    options->setPropertyRoot(prop_root ? prop_root : theDefaultRoot.get());
    options->setModelData(data);
    return options;
}

osgDB::Options::CacheHintOptions cacheHint(KSPropertyNode* prop_root)
{
    const bool cache = !prop_root || prop_root->getBoolValue("/sim/rendering/cache", true);
    return cache ? osgDB::Options::CACHE_ALL : osgDB::Options::CACHE_NONE;
}

/// The files data names resolved to, kept while the resource manager's folders stay as they
/// were (its generation), so that a submodel or geometry named again costs a lookup instead
/// of following every link of its path and of its folders once more. Only found names are
/// kept, and a kept file that is gone is looked up again (findDataFile asks whether it is
/// there; findKnownDataFile leaves that to its caller's read): misses are always asked anew.
/// Never destroyed: the global state clears it (avClearObjectCache) when it is deleted, and a
/// global state deleted at the end of the process goes after the statics made since it was.
keelson::ResolvedPathCache& dataFileCache()
{
    static auto* cache = new keelson::ResolvedPathCache;
    return *cache;
}

// Everything a name's meaning depends on besides the resource manager: the name, the folder
// it is read from, the load's folders and the scene graph's data folders, in their order.
std::string dataFileKey(const std::string& name, const osgDB::Options* opts, const KSPath& currentDir)
{
    std::string key = name;
    key.append(1, '\0').append(currentDir.utf8Str());
    if (opts)
        for (const std::string& folder : opts->getDatabasePathList())
            key.append(1, '\0').append(folder);
    key.append(1, '\1');
    for (const std::string& folder : osgDB::Registry::instance()->getDataFilePathList())
        key.append(1, '\0').append(folder);
    return key;
}

KSPath resolveDataFile(const std::string& name, const osgDB::Options* opts, const KSPath& currentDir)
{
    const KSPath found = keelson::ResourceManager::instance()->findPath(name, currentDir);
    if (!found.isNull() && found.exists())
        return found;

    // The folders this load searches, each keeping the name inside itself.
    std::vector<std::string> folders;
    if (opts)
        folders.insert(folders.end(), opts->getDatabasePathList().begin(), opts->getDatabasePathList().end());
    const osgDB::FilePathList& data = osgDB::Registry::instance()->getDataFilePathList();
    folders.insert(folders.end(), data.begin(), data.end());
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        const KSPath candidate = keelson::ResourceProvider::candidateWithin(KSPath(folder), name);
        if (!candidate.isNull())
            return candidate;
    }
    return KSPath();
}

} // namespace

void KSModelLib::init(const std::string& root, KSPropertyNode* props)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // A second start (a reset) names the same root: keep it once, at the front.
    auto putFirst = [&root](osgDB::FilePathList& list) {
        if (list.empty() || list.front() != root)
            list.push_front(root);
    };
    putFirst(registry->getDataFilePathList());
    if (!registry->getOptions())
        registry->setOptions(new osgDB::Options);
    putFirst(registry->getOptions()->getDatabasePathList());
    theDefaultRoot = props;
    // Models whose loader options ask for effects get them from here on.
    keelson::installModelEffectInstantiators();
    KSMatModel::setModelLoader([](const std::string& path, KSPropertyNode* propRoot) {
        return loadModel(path, propRoot);
    });
}

void KSModelLib::resetPropertyRoot() { theDefaultRoot.reset(); }

void KSModelLib::setPanelFunc(panel_func func) { thePanelFunc = func; }

namespace {
KSModelLib::model_data_factory& theModelDataFactory()
{
    static KSModelLib::model_data_factory factory;
    return factory;
}
} // namespace

void KSModelLib::setModelDataFactory(model_data_factory factory) { theModelDataFactory() = std::move(factory); }

osg::ref_ptr<keelson::KSModelData> KSModelLib::makeModelData(KSPropertyNode* root)
{
    const model_data_factory& factory = theModelDataFactory();
    return factory ? factory(root) : osg::ref_ptr<keelson::KSModelData>();
}

KSPropertyNode* KSModelLib::propertyRoot() { return theDefaultRoot.get(); }

std::string KSModelLib::findDataFile(const std::string& file, const osgDB::Options* opts, const KSPath& currentDir)
{
    if (file.empty())
        return file;
    return findDataFile(KSPath(file), opts, currentDir);
}

std::string KSModelLib::findDataFile(const KSPath& file, const osgDB::Options* opts, const KSPath& currentDir)
{
    return lookUpDataFile(file, opts, currentDir, true);
}

std::string KSModelLib::findKnownDataFile(const std::string& file, const osgDB::Options* opts,
                                          const KSPath& currentDir)
{
    if (file.empty())
        return file;
    return lookUpDataFile(KSPath(file), opts, currentDir, false);
}

std::string KSModelLib::lookUpDataFile(const KSPath& file, const osgDB::Options* opts, const KSPath& currentDir,
                                       bool checkKnown)
{
    const std::string& name = file.utf8Str();
    if (name.empty())
        return {};
    if (file.isAbsolute()) {
        KS_LOG(KS_IO, KS_WARN, "Refusing absolute model or data file name \"" << name << "\"");
        return {};
    }
    // Read before the lookup: folders changing during it make the stored answer look old,
    // never an old answer look current.
    const uint64_t generation = keelson::ResourceManager::foldersGeneration();
    const std::string key = dataFileKey(name, opts, currentDir);
    keelson::ResolvedPathCache& cache = dataFileCache();
    std::string path;
    const bool known = cache.find(key, generation, path);
    if (known && (!checkKnown || KSPath(path).exists()))
        return path;
    path = resolveDataFile(name, opts, currentDir).utf8Str();
    if (!path.empty())
        cache.store(key, generation, path);
    else if (known)
        cache.forget(key); // gone from where it was, and found nowhere else
    return path;
}

osg::ref_ptr<osg::Node> KSModelLib::loadFile(const std::string& path, keelson::KSReaderWriterOptions* options)
{
    if (wantsEffects(path))
        options->setInstantiateEffects(true);
    return osgDB::readRefNodeFile(path, options);
}

osg::ref_ptr<osg::Node> KSModelLib::loadModel(const std::string& path, KSPropertyNode* prop_root,
                                              keelson::KSModelData* data, bool load2DPanels)
{
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = loadOptions(prop_root, data);
    options->getDatabasePathList().push_front(osgDB::getFilePath(path));
    if (load2DPanels)
        options->setPanelLoader(thePanelFunc);
    osg::ref_ptr<osg::Node> node = loadFile(path, options.get());
    if (node && node->getName().empty())
        node->setName("Direct loaded model \"" + path + "\"");
    return node;
}

osg::ref_ptr<osg::ProxyNode> KSModelLib::loadDeferredModel(const std::string& path, KSPropertyNode* prop_root,
                                                           keelson::KSModelData* data)
{
    osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
    proxy->setLoadingExternalReferenceMode(osg::ProxyNode::DEFER_LOADING_TO_DATABASE_PAGER);
    proxy->setFileName(0, path);

    osg::ref_ptr<keelson::KSReaderWriterOptions> options = loadOptions(prop_root, data);
    options->getDatabasePathList().push_front(osgDB::getFilePath(path));
    options->setPanelLoader(thePanelFunc);
    if (wantsEffects(path))
        options->setInstantiateEffects(true);
    options->setObjectCacheHint(cacheHint(prop_root));
    proxy->setDatabaseOptions(options.get());
    return proxy;
}

osg::ref_ptr<osg::PagedLOD> KSModelLib::loadPagedModel(const std::string& path, KSPropertyNode* prop_root,
                                                       keelson::KSModelData* data)
{
    return loadPagedModel(prop_root, data, {RangeEntry{path, 0.0f, kPagedRangeM}});
}

osg::ref_ptr<osg::PagedLOD> KSModelLib::loadPagedModel(const std::vector<std::string>& paths,
                                                       KSPropertyNode* prop_root, keelson::KSModelData* data)
{
    std::vector<RangeEntry> entries;
    for (const std::string& path : paths)
        entries.push_back(RangeEntry{path, 0.0f, kPagedRangeM});
    return loadPagedModel(prop_root, data, entries);
}

osg::ref_ptr<osg::PagedLOD> KSModelLib::loadPagedModel(KSPropertyNode* prop_root, keelson::KSModelData* data,
                                                       const std::vector<RangeEntry>& entries)
{
    osg::ref_ptr<osg::PagedLOD> plod = new osg::PagedLOD;
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = loadOptions(prop_root, data);
    options->setPanelLoader(thePanelFunc);
    options->setObjectCacheHint(cacheHint(prop_root));

    const double expiry =
        prop_root ? prop_root->getDoubleValue("/sim/rendering/plod-minimum-expiry-time-secs", 180.0) : 180.0;
    size_t withEffects = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const RangeEntry& entry = entries[i];
        plod->setName("Paged LOD for \"" + entry.path + "\"");
        plod->setFileName(unsigned(i), entry.path);
        plod->setRange(unsigned(i), entry.minRange, entry.maxRange);
        plod->setMinimumExpiryTime(unsigned(i), expiry);
        if (wantsEffects(entry.path))
            ++withEffects;
    }
    if (withEffects == entries.size())
        options->setInstantiateEffects(true);
    plod->setDatabaseOptions(options.get());
    return plod;
}

void avClearObjectCache()
{
    keelson::clearObjectCache();
    keelson::clearTextureFileCache(); // a reset reads files again, from where they are now
    dataFileCache().clear();
    keelson::clearSubmodelTrees();
}
