#pragma once
// The one entry point that turns a model file name into a scene-graph node: it finds model
// and data files and loads models at once (loadModel), when first drawn through the scene
// graph's database pager (loadDeferredModel), or by distance (loadPagedModel). Every load
// carries fresh loader options naming the property root the model reads from, the model
// data hook and whether 2D panels and effects are wanted; the reading itself goes through
// the scene graph's readers and the model registry's callbacks.
//
// Names from files and properties are resolved by findDataFile only inside known folders:
// the resource manager's providers and the load's search folders, each refusing a name
// that leads out of its folder; absolute names are refused.
//
// Threads: init, setPanelFunc, setModelDataFactory and resetPropertyRoot on the main thread before or between
// loads; loadModel and findDataFile on any thread (the main thread, scenery loaders);
// deferred and paged children are read on the pager's threads with the options made here.
// Nothing here throws or logs except a refused name; a model that cannot be read is null.

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/Node>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osgDB/Options>

#include <functional>
#include <string>
#include <vector>

class KSModelLib
{
public:
    using panel_func = keelson::KSReaderWriterOptions::PanelFunc;
    /// Makes the model-data hook for models whose scripts should run; `root` is the branch
    /// the model belongs to (an AI object's node), null for the user's own models.
    using model_data_factory = std::function<osg::ref_ptr<keelson::KSModelData>(KSPropertyNode* root)>;

    /// One child of a paged model: its file and its visible range in metres.
    struct RangeEntry {
        const std::string& path;
        float minRange;
        float maxRange;
    };

    /// Puts `root` first in the scene graph's data search and in the default options'
    /// database paths, holds `props` as the default property root and lets the materials'
    /// object models load through this library.
    static void init(const std::string& root, KSPropertyNode* props);
    static void resetPropertyRoot();
    static void setPanelFunc(panel_func func);
    /// The script system installs its hook maker here at start, so the loaders of the
    /// simulator can give models their scripts without knowing the script system.
    static void setModelDataFactory(model_data_factory factory);
    /// A new hook from the installed maker; null when none is installed.
    static osg::ref_ptr<keelson::KSModelData> makeModelData(KSPropertyNode* root = nullptr);
    static KSPropertyNode* propertyRoot();

    /// The full path of an existing file for `file`, tried in `currentDir` and through the
    /// resource manager first, then in the options' database paths and the scene graph's
    /// data folders; empty when nothing is found or the name is refused.
    static std::string findDataFile(const std::string& file, const osgDB::Options* opts = nullptr,
                                    const KSPath& currentDir = KSPath());
    static std::string findDataFile(const char* file, const osgDB::Options* opts = nullptr,
                                    const KSPath& currentDir = KSPath())
    {
        return findDataFile(std::string(file), opts, currentDir);
    }
    static std::string findDataFile(const KSPath& file, const osgDB::Options* opts = nullptr,
                                    const KSPath& currentDir = KSPath());
    /// As findDataFile, but a name resolved before is answered from memory, without asking
    /// the file system whether its file is still there. For callers that read the file next
    /// and, when that read fails, ask findDataFile, which looks the name up afresh.
    static std::string findKnownDataFile(const std::string& file, const osgDB::Options* opts = nullptr,
                                         const KSPath& currentDir = KSPath());

    /// Reads the model now; null when it cannot be read.
    static osg::ref_ptr<osg::Node> loadModel(const std::string& path, KSPropertyNode* prop_root = nullptr,
                                             keelson::KSModelData* data = nullptr, bool load2DPanels = false);
    /// A proxy whose child the database pager reads when the proxy is first drawn.
    static osg::ref_ptr<osg::ProxyNode> loadDeferredModel(const std::string& path,
                                                          KSPropertyNode* prop_root = nullptr,
                                                          keelson::KSModelData* data = nullptr);
    /// A paged level-of-detail node over the entries, read by the pager by distance.
    static osg::ref_ptr<osg::PagedLOD> loadPagedModel(const std::string& path, KSPropertyNode* prop_root = nullptr,
                                                      keelson::KSModelData* data = nullptr);
    static osg::ref_ptr<osg::PagedLOD> loadPagedModel(const std::vector<std::string>& paths,
                                                      KSPropertyNode* prop_root = nullptr,
                                                      keelson::KSModelData* data = nullptr);
    static osg::ref_ptr<osg::PagedLOD> loadPagedModel(KSPropertyNode* prop_root, keelson::KSModelData* data,
                                                      const std::vector<RangeEntry>& entries);

private:
    static std::string lookUpDataFile(const KSPath& file, const osgDB::Options* opts, const KSPath& currentDir,
                                      bool checkKnown);
    static osg::ref_ptr<osg::Node> loadFile(const std::string& path, keelson::KSReaderWriterOptions* options);
};

/// Drops every model and image the scene graph's object cache holds, and the texture names
/// resolved so far.
void avClearObjectCache();
