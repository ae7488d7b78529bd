#include "src/Scripting/ember_model_data.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/model/model_lib.hpp"

#include <sstream>

namespace {

std::string textOf(const KSPropertyNode* node) { return node ? node->getStringValue() : std::string(); }

// The parent chains of a node, root first, for the log.
std::string nodePathText(osg::Node* node)
{
    if (!node)
        return "(none)";
    std::ostringstream out;
    bool first = true;
    for (const osg::NodePath& path : node->getParentalNodePaths()) {
        if (!first)
            out << "; ";
        first = false;
        for (size_t i = 0; i < path.size(); ++i)
            out << (i ? "/" : "") << (path[i]->getName().empty() ? path[i]->className() : path[i]->getName());
    }
    return out.str();
}

} // namespace

AVEmberSceneModelData::AVEmberSceneModelData(KSPropertyNode* root, const std::string& path, KSPropertyNode* props,
                                             const KSPropertyNode* load, const KSPropertyNode* unload,
                                             osg::Node* branch)
    : AVEmberModelData(textOf(load), textOf(unload), root, props, path), _branch(branch)
{
    KS_LOG(KS_EMBER, KS_INFO,
           "New model with attached script(s) (branch = " << static_cast<const void*>(branch)
                                                          << ", path = " << nodePathText(branch) << ")");
}

AVEmberSceneModelData::~AVEmberSceneModelData()
{
    KS_LOG(KS_EMBER, KS_INFO, "Removed model with script(s) (branch = " << static_cast<const void*>(_branch.get()) << ")");
}

AVEmberModelDataProxy::AVEmberModelDataProxy(KSPropertyNode* root) : _root(root) {}

AVEmberModelDataProxy::~AVEmberModelDataProxy()
{
    if (!_data)
        return;
    if (AVEmberSys* sys = AVEmberSys::instance())
        sys->queueModelDataUnload(_data);
}

void AVEmberModelDataProxy::modelLoaded(const std::string& path, KSPropertyNode* props, osg::Node* branch)
{
    if (!props || avGetBool("/sim/disable-embedded-ember", false))
        return;
    const KSPropertyNode* scripts = props->getChild("ember");
    if (!scripts)
        return;
    AVEmberSys* sys = AVEmberSys::instance();
    if (!sys) {
        KS_LOG(KS_EMBER, KS_WARN, "Can not load model script(s) (Ember subsystem not available).");
        return;
    }
    const KSPropertyNode* load = scripts->getChild("load");
    const KSPropertyNode* unload = scripts->getChild("unload");
    if (!load && !unload)
        return;
    // An earlier model of this proxy keeps its module; only the last one is unloaded with it.
    _data = new AVEmberSceneModelData(_root.get(), path, props, load, unload, branch);
    sys->queueModelDataLoad(_data);
}

void avInstallModelScripts()
{
    KSModelLib::setModelDataFactory(
        [](KSPropertyNode* root) { return osg::ref_ptr<keelson::KSModelData>(new AVEmberModelDataProxy(root)); });
}
