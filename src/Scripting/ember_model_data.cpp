/*
 * Ties a model's scripts to the life of its scene node. The model library asks the installed
 * factory for a proxy; once a model is built, modelLoaded picks out its load and unload texts,
 * makes a context, hangs a rider object on the scene node and queues the load. When the node dies
 * the rider queues the unload, and the proxy's destructor does so for the context it still holds.
 * No script runs here, the script system's queues carry the work over. The pose code serves the
 * module's node ghost and works from the node's world matrix.
 */
#include "src/Scripting/ember_model_data.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/bind_hash.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/util/local_frame.hpp"

#include <osg/Transform>

#include <cmath>
#include <numbers>
#include <sstream>

namespace {

// A missing node gives empty text, so a model with just one of the two scripts can still hand both
// texts to its context.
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
        // A node without a name shows its class name instead. A node "tower" under two parents
        // might read "Group/tower; Group/lod/tower".
        for (size_t i = 0; i < path.size(); ++i)
            out << (i ? "/" : "") << (path[i]->getName().empty() ? path[i]->className() : path[i]->getName());
    }
    return out.str();
}

// What an "osg.Node" ghost holds: the ghost layer counts its hosts itself. The node is
// only observed: a module that keeps its "_model" must not keep the model in memory.
class SceneNodeRef : public KSVirtualWeakReferenced
{
public:
    explicit SceneNodeRef(osg::Node* node) : node(node) {}
    osg::observer_ptr<osg::Node> node;
};

// Rides on a model's scene node (as one of its user objects) and queues the model's
// scripts for unload when the scene drops the node: the node's last owner may be a loader
// thread, and the queue is locked. A copy of the node does not carry the scripts.
class UnloadWithNode : public osg::Object
{
public:
    // The null default serves cloneType, and the copy constructor below leaves _data null as well.
    // Such a rider queues nothing when it dies, so copying a node cannot unload the scripts of the
    // model it was copied from.
    explicit UnloadWithNode(AVEmberModelData* data = nullptr) : _data(data) {}
    UnloadWithNode(const UnloadWithNode&, const osg::CopyOp&) {}

    osg::Object* cloneType() const override { return new UnloadWithNode; }
    osg::Object* clone(const osg::CopyOp& op) const override { return new UnloadWithNode(*this, op); }
    bool isSameKindAs(const osg::Object* other) const override { return dynamic_cast<const UnloadWithNode*>(other); }
    const char* libraryName() const override { return "av_scripting"; }
    const char* className() const override { return "UnloadWithNode"; }

protected:
    ~UnloadWithNode() override
    {
        if (!_data)
            return;
        // The script system may be gone before the last scene node is; then there is no queue left
        // to use and the rider just lets go of its context.
        if (AVEmberSys* sys = AVEmberSys::instance())
            sys->queueModelDataUnload(_data);
    }

private:
    AVEmberModelDataPtr _data;
};
using NodeGhost = ember::Ghost<SceneNodeRef>;

void registerNodeGhost()
{
    // The static's initialiser runs once for the program, so the class gets its method a single
    // time however many node ghosts are made.
    static const bool registered = [] {
        NodeGhost::init("osg.Node").method("getPose", NodeGhost::Method([](SceneNodeRef& ref, const ember::CallContext& cc) {
            // Locking turns the observed node into an owned one for the length of the call, so a
            // loader thread that drops it meanwhile cannot delete it under avScenePose.
            osg::ref_ptr<osg::Node> node;
            return ref.node.lock(node) ? avScenePose(cc.c_ctx(), *node) : emNil();
        }));
        return true;
    }();
    (void)registered;
}

// Heading (into [0, 2 pi)), pitch and roll of a rotation, turned about z, then y, then x.
void eulerRad(const osg::Quat& q, double& heading, double& pitch, double& roll)
{
    const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
    const double tiny = std::numeric_limits<double>::min();
    // With the nose straight up or down both arguments can shrink to nothing and the angle loses
    // its meaning; 0 is given then, instead of whatever the signs of two tiny numbers would yield.
    auto angle = [tiny](double a, double b) {
        return std::fabs(a) <= tiny && std::fabs(b) <= tiny ? 0.0 : std::atan2(a, b);
    };
    roll = angle(2 * (z * y + x * w), w * w - x * x - y * y + z * z);
    const double e = 2 * (z * x - y * w);
    // Rounding can push e slightly past 1 or -1, where asin gives NaN, so both ends are answered
    // directly: -1 is a pitch of +90 degrees, 1 one of -90.
    pitch = e <= -1 ? std::numbers::pi / 2 : e >= 1 ? -std::numbers::pi / 2 : -std::asin(e);
    heading = angle(2 * (z * w + y * x), x * x + w * w - y * y - z * z);
    // atan2 answers between -pi and pi. A quarter turn with z = -0.7071 and w = 0.7071 gives
    // atan2(-1, 0), that is -90 degrees, which becomes 270.
    if (heading < 0)
        heading += 2 * std::numbers::pi;
}

} // namespace

emRef avScenePose(emContext* c, osg::Node& node)
{
    constexpr double kRadToDeg = 180.0 / std::numbers::pi;
    // A node with several parents stands in several places; the first path that passes both tests
    // below decides.
    for (const osg::NodePath& path : node.getParentalNodePaths()) {
        const osg::Matrixd world = osg::computeLocalToWorld(path);
        if (!world.valid())
            continue;
        const osg::Vec3d origin = world.getTrans();
        const KSGeod geod = KSGeodesy::cartToGeod(KSVec3<double>(origin.x(), origin.y(), origin.z()));
        const double lon = geod.getLongitudeRad(), lat = geod.getLatitudeRad();
        // Written as negated range checks because a NaN fails every comparison: a position that
        // could not be worked out skips the path instead of reaching the script.
        if (!(lon >= -std::numbers::pi && lon <= std::numbers::pi) ||
            !(lat >= -std::numbers::pi / 2 && lat <= std::numbers::pi / 2))
            continue;
        // OSG multiplies row vectors, so the inverse on the right takes the local frame's turn off
        // after the world transform. The translation left in the product does not matter, as
        // getRotate alone is read from it.
        const osg::Matrixd local = world * osg::Matrixd::inverse(keelson::makeLocalFrameRotation(geod));
        double heading = 0, pitch = 0, roll = 0;
        eulerRad(local.getRotate(), heading, pitch, roll);
        ember::Hash pose(ember::toEmberGeod(c, geod), c);
        pose.set("heading", heading * kRadToDeg);
        pose.set("pitch", pitch * kRadToDeg);
        pose.set("roll", roll * kRadToDeg);
        return pose.ref();
    }
    return emNil();
}

emRef avSceneNodeGhost(emContext* c, osg::Node* node)
{
    if (!node)
        return emNil();
    registerNodeGhost();
    return NodeGhost::create(c, KSSharedPtr<SceneNodeRef>(new SceneNodeRef(node)));
}

AVEmberSceneModelData::AVEmberSceneModelData(KSPropertyNode* root, const std::string& path, KSPropertyNode* props,
                                             const KSPropertyNode* load, const KSPropertyNode* unload,
                                             osg::Node* branch)
    : AVEmberModelData(textOf(load), textOf(unload), root, props, path), _branch(branch), _branchAddress(branch)
{
    KS_LOG(KS_EMBER, KS_INFO,
           "New model with attached script(s) (branch = " << static_cast<const void*>(branch)
                                                          << ", path = " << nodePathText(branch) << ")");
}

AVEmberSceneModelData::~AVEmberSceneModelData()
{
    KS_LOG(KS_EMBER, KS_INFO, "Removed model with script(s) (branch = " << _branchAddress << ")");
}

void AVEmberSceneModelData::prepareModule(emContext* c, emRef module)
{
    // If the node has died before the module is made, the observer gives null and "_model" is set
    // to nil.
    ember::Hash(module, c).set("_model", avSceneNodeGhost(c, _branch.get()));
}

AVEmberModelDataProxy::AVEmberModelDataProxy(KSPropertyNode* root) : _root(root) {}

AVEmberModelDataProxy::~AVEmberModelDataProxy()
{
    if (!_data)
        return;
    // The node's rider may queue the same context too, when the last model's node also goes, so
    // one context can reach the unload queue twice.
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
    // An earlier model of this proxy keeps its context on its own node, which unloads it.
    _data = new AVEmberSceneModelData(_root.get(), path, props, load, unload, branch);
    // The node's user data owns the rider and the rider shares ownership of the context, so the
    // context outlives this proxy for as long as the node lives. Without a branch there is no
    // rider, and the proxy's destructor is what queues the unload.
    if (branch)
        branch->getOrCreateUserDataContainer()->addUserObject(new UnloadWithNode(_data.get()));
    sys->queueModelDataLoad(_data);
}

void avInstallModelScripts()
{
    KSModelLib::setModelDataFactory(
        [](KSPropertyNode* root) { return osg::ref_ptr<keelson::KSModelData>(new AVEmberModelDataProxy(root)); });
}
