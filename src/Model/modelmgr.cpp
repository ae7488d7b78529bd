/*
 * Turns property entries into placed models under the scene root and moves them every frame. Both
 * init and the listener go through loadEntry, which resolves the file, builds the placement and
 * hands it to the instance list; update then walks that list. The list holds raw pointers that it
 * owns, so code that takes an instance out must also delete it. The listener works only between
 * bind and unbind, while loaded instances outlive unbind and go at shutdown or with the manager.
 */
#include "src/Model/modelmgr.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/model/model_lib.hpp"

#include <osg/Group>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kGlider = "Models/Geometry/glider.ac";
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kFeetToMetres = 0.3048;

// Null without a global state or a scenery; callers test for it and then skip only the attaching
// or detaching.
osg::Group* sceneRoot()
{
    AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
    return scenery ? scenery->get_scene_graph() : nullptr;
}

// The model file for a name from "/models": found only by the resource manager's providers,
// each of which keeps the name inside its own folder.
std::string findModelFile(const std::string& path)
{
    // Each throw in this function ends in loadEntry's catch, which logs it and skips the entry.
    if (path.empty())
        throw ks_io_exception("No model file named", ks_location(path));
    const KSPath name(path);
    if (name.isAbsolute())
        throw ks_io_exception("Refusing an absolute model file name", ks_location(path));
    const KSPath found = keelson::ResourceManager::instance()->findPath(path);
    // A folder exists too, so it needs its own test before the name counts as a model file.
    if (found.isNull() || !found.exists() || found.isDir())
        throw ks_io_exception("Model file not found in the data, aircraft or scenery folders", ks_location(path));
    return found.utf8Str();
}

// The node a "-prop" child names, made when missing; null when the entry has no such child.
KSPropertyNode_ptr drivingNode(KSPropertyNode* entry, const char* child)
{
    // Null tells loadEntry to use the entry's fixed value. A child that is present but unusable
    // must therefore throw, or the model would quietly stand at the fixed value instead.
    const KSPropertyNode* prop = entry->getChild(child, 0);
    if (!prop)
        return nullptr;
    const std::string path = prop->getStringValue();
    KSPropertyNode* node = nullptr;
    std::string why = "empty";
    try {
        if (!path.empty())
            node = avGetNode(path, true);
    } catch (const std::string& error) {  // the property tree's answer to a malformed path
        why = error;
    }
    if (!node)
        throw ks_exception(std::string("Unusable property path in ") + child + ": \"" + path + "\" (" + why + ")");
    return node;
}

} // namespace

AVModelMgr::Instance::~Instance() = default;

AVModelMgr::AVModelMgr() = default;

AVModelMgr::~AVModelMgr()
{
    // The tree was given a bare pointer to the listener, so it is taken off before the member is
    // destroyed. After unbind both pointers are null and this is skipped.
    if (_listener && _models)
        _models->removeChangeListener(_listener.get());
    // Instances a shutdown did not take go with the manager rather than leak; their nodes
    // stay with whatever scene still holds them.
    for (Instance* instance : _instances)
        delete instance;
}

void AVModelMgr::bind()
{
    _models = avGetNode("/models", true);
    _listener = std::make_unique<Listener>(this);
    _models->addChangeListener(_listener.get(), false);
}

void AVModelMgr::unbind()
{
    if (_listener && _models)
        _models->removeChangeListener(_listener.get());
    _listener.reset();
    _models.reset();
}

void AVModelMgr::init()
{
    // Works without a bind before it, by fetching the node itself.
    KSPropertyNode* models = _models ? _models.get() : avGetNode("/models", true);
    PropertyList entries = models->getChildren("model");
    // Loads in index order, so model[2] comes before model[10] both in the list and under the
    // scene root.
    std::stable_sort(entries.begin(), entries.end(), [](const KSPropertyNode_ptr& a, const KSPropertyNode_ptr& b) {
        return a->getIndex() < b->getIndex();
    });
    for (const KSPropertyNode_ptr& entry : entries)
        loadEntry(entry.get());
}

void AVModelMgr::shutdown()
{
    osg::Group* root = sceneRoot();
    for (Instance* instance : _instances) {
        // Detach first: the graph is reached through the placement, which goes with the instance.
        if (root && instance->model->getSceneGraph())
            root->removeChild(instance->model->getSceneGraph());
        delete instance;
    }
    _instances.clear();
}

void AVModelMgr::loadEntry(KSPropertyNode* entry)
{
    KS_LOG(KS_AIRCRAFT, KS_INFO, "Adding model " << entry->getStringValue("name", "[unnamed]"));
    const std::string path = entry->getStringValue("path", kGlider);

    auto instance = std::make_unique<Instance>();
    osg::ref_ptr<osg::ProxyNode> proxy;
    // Whatever can refuse the entry runs before the placement is made or the scene touched. A
    // failure thus leaves no half-loaded model, only property nodes that drivingNode may already
    // have created.
    try {
        const std::string file = findModelFile(path);
        proxy = KSModelLib::loadDeferredModel(file, theGlobalState->getPropRoot(), nullptr);
        instance->lon_node = drivingNode(entry, "longitude-deg-prop");
        instance->lat_node = drivingNode(entry, "latitude-deg-prop");
        instance->elev_node = drivingNode(entry, "elevation-ft-prop");
        instance->roll_node = drivingNode(entry, "roll-deg-prop");
        instance->pitch_node = drivingNode(entry, "pitch-deg-prop");
        instance->heading_node = drivingNode(entry, "heading-deg-prop");
    } catch (const ks_throwable& e) {
        KS_LOG(KS_AIRCRAFT, KS_ALERT, "Error loading " << path << ":\n  " << e.getFormattedMessage() << e.getOrigin());
        return;
    }

    instance->model = std::make_unique<KSModelPlacement>();
    // removeEntry finds instances by this node. An entry loaded twice gives two instances with the
    // same node.
    instance->node = entry;
    instance->model->init(proxy.get());
    // The fixed position is set whole, even if some coordinates are driven; updateInstance later
    // overwrites just the driven ones. An elevation of 1000 ft becomes 304.8 m.
    instance->model->setPosition(KSGeod::fromRadM(entry->getDoubleValue("longitude-deg") * kDegToRad,
                                                  entry->getDoubleValue("latitude-deg") * kDegToRad,
                                                  entry->getDoubleValue("elevation-ft") * kFeetToMetres));
    // A driven angle is left alone here and gets its first value from updateInstance.
    if (!instance->roll_node)
        instance->model->setRollDeg(entry->getDoubleValue("roll-deg"));
    if (!instance->pitch_node)
        instance->model->setPitchDeg(entry->getDoubleValue("pitch-deg"));
    if (!instance->heading_node)
        instance->model->setHeadingDeg(entry->getDoubleValue("heading-deg"));
    instance->model->update();

    osg::Node* graph = instance->model->getSceneGraph();
    // Three cases: without the child the mask stays as it is, true sets the lowest bit, and false
    // clears it, so 0xffffffff becomes 0xfffffffe. The other bits are kept.
    if (const KSPropertyNode* hot = entry->getChild("enable-hot")) {
        if (hot->getBoolValue())
            graph->setNodeMask(graph->getNodeMask() | 1u);
        else
            graph->setNodeMask(graph->getNodeMask() & ~1u);
    }
    if (osg::Group* root = sceneRoot())
        root->addChild(graph);
    // Ownership passes from the unique_ptr to the list here; an override of appendInstance takes
    // on the duty to delete.
    appendInstance(instance.release());
}

void AVModelMgr::appendInstance(Instance* instance) { _instances.push_back(instance); }

void AVModelMgr::dropInstance(Instance* instance)
{
    auto it = std::find(_instances.begin(), _instances.end(), instance);
    // A pointer that is not in the list, null included, is ignored and not deleted.
    if (it == _instances.end())
        return;
    _instances.erase(it);
    delete instance;
}

void AVModelMgr::update(double)
{
    for (Instance* instance : _instances)
        updateInstance(instance);
}

void AVModelMgr::updateInstance(Instance* instance)
{
    KSModelPlacement* model = instance->model.get();
    // Starts from the current position so that coordinates without a driver keep their value.
    KSGeod position = model->getPosition();
    // The order here fixes the indices used below: 0 to 2 for longitude, latitude and elevation, 3
    // to 5 for roll, pitch and heading. Change both together.
    const KSPropertyNode_ptr* drivers[] = {&instance->lon_node,  &instance->lat_node,   &instance->elev_node,
                                           &instance->roll_node, &instance->pitch_node, &instance->heading_node};
    double values[6] = {};
    // All values are read and checked before the first is applied. One NaN, say in the heading,
    // keeps the whole model where the last good frame put it instead of moving it halfway.
    for (int i = 0; i < 6; ++i) {
        if (!*drivers[i])
            continue;
        values[i] = (*drivers[i])->getDoubleValue();
        if (std::isnan(values[i])) {
            KS_LOG(KS_AIRCRAFT, KS_INFO,
                   "Instance of model " << instance->node->getStringValue("path", "unknown") << " has invalid values");
            return;
        }
    }
    if (instance->lon_node)
        position.setLongitudeRad(values[0] * kDegToRad);
    if (instance->lat_node)
        position.setLatitudeRad(values[1] * kDegToRad);
    if (instance->elev_node)
        position.setElevationM(values[2] * kFeetToMetres);
    model->setPosition(position);
    if (instance->roll_node)
        model->setRollDeg(values[3]);
    if (instance->pitch_node)
        model->setPitchDeg(values[4]);
    if (instance->heading_node)
        model->setHeadingDeg(values[5]);
    model->update();
}

void AVModelMgr::removeEntry(KSPropertyNode* entry)
{
    // Every instance the entry loaded goes: one left behind could never be removed.
    osg::Group* root = sceneRoot();
    for (auto it = _instances.begin(); it != _instances.end();) {
        Instance* instance = *it;
        if (instance->node.get() != entry) {
            ++it;
            continue;
        }
        // erase returns the following element, so the loop steps forward itself only when it keeps
        // an instance. Two neighbouring instances of one entry are both caught this way.
        it = _instances.erase(it);
        if (root && instance->model->getSceneGraph())
            root->removeChild(instance->model->getSceneGraph());
        delete instance;
    }
}

void AVModelMgr::Listener::childAdded(KSPropertyNode* parent, KSPropertyNode* child)
{
    // The child's arrival is the trigger and its value is not read, so "load" set to false loads
    // as well. loadEntry reads the entry at this moment, so a writer must set the path and the
    // other values before adding "load".
    if (parent->getNameString() == "model" && child->getNameString() == "load")
        _mgr->loadEntry(parent);
}

void AVModelMgr::Listener::childRemoved(KSPropertyNode* parent, KSPropertyNode* child)
{
    // The removed node is compared by address. Instances hold a counted reference to it, so the
    // address cannot pass to a new entry while they live.
    if (parent->getNameString() == "models" && child->getNameString() == "model")
        _mgr->removeEntry(child);
}
