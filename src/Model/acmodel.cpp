/*
 * Loads the models listed under /sim into an exterior and an interior placement, hangs each in its
 * scene branch and moves both with the aircraft, together with an effects object. init() loads and
 * attaches, update() copies position, orientation, speed and weather each time it runs, and
 * shutdown() detaches and frees. The effects object exists from construction to destruction and is
 * not rebuilt with the models. bind() supplies the speed nodes that update() reads.
 */
#include "src/Model/acmodel.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Scenery/scenery.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/scene/model/model_lib.hpp"

#include <osg/Group>

#include <algorithm>

namespace {

constexpr const char* kGlider = "Models/Geometry/glider.ac";
// Bit 0 is the pick hot-spot bit the model manager's models switch with enable-hot.
constexpr unsigned kAircraftNodeMask = 0xFFFFFFFEu;
constexpr double kInHgToPa = 3386.388640341;

void alert(const std::string& text) { KS_LOG(KS_AIRCRAFT, KS_ALERT, text); }

// Null without a global state, or when its scenery is of another type; the two branch functions
// then return null, and attach and detach do nothing.
aerovane::AVScenery* scenery()
{
    return theGlobalState ? dynamic_cast<aerovane::AVScenery*>(theGlobalState->getScenery()) : nullptr;
}

// The model read now, with 3D panels built inside it; null (logged) when it cannot be read.
// `scripts` (may be null) gives the model's own load and unload scripts their context.
osg::ref_ptr<osg::Node> loadAircraftModel(const std::string& file, const std::string& path,
                                          keelson::KSModelData* scripts)
{
    osg::ref_ptr<osg::Node> node;
    // This text is logged when the loader returns no node without throwing; an exception replaces
    // it with its own message.
    std::string why = "the file could not be read as a model";
    try {
        node = KSModelLib::loadModel(file, theGlobalState->getPropRoot(), scripts, true);
    } catch (const ks_exception& e) {
        node = nullptr;
        why = e.getFormattedMessage();
    }
    if (!node) {
        alert("Failed to load aircraft from " + path + ":");
        alert("  " + why);
        return nullptr;
    }
    node->setNodeMask(kAircraftNodeMask);
    return node;
}

// Does nothing when the branch, the placement or its scene graph is absent, so an aircraft without
// an interior needs no special case.
void attach(osg::Group* branch, KSModelPlacement* placement)
{
    if (branch && placement && placement->getSceneGraph())
        branch->addChild(placement->getSceneGraph());
}

void detach(osg::Group* branch, KSModelPlacement* placement)
{
    if (branch && placement && placement->getSceneGraph())
        branch->removeChild(placement->getSceneGraph());
}

} // namespace

osg::Group* avAircraftBranch()
{
    aerovane::AVScenery* s = scenery();
    return s ? s->getAircraftBranch() : nullptr;
}

osg::Group* avInteriorBranch()
{
    aerovane::AVScenery* s = scenery();
    return s ? s->getInteriorBranch() : nullptr;
}

AVAircraftModel::AVAircraftModel() : _fx(avMakeAircraftFX("fx")) { _fx->init(); }

AVAircraftModel::~AVAircraftModel()
{
    _fx.reset();
    detachAndDrop();
    _speedNorth.reset();
    _speedEast.reset();
    _speedDown.reset();
}

void AVAircraftModel::bind()
{
    KSPropertyNode* root = theGlobalState->getPropRoot();
    _speedNorth = root->getNode("velocities/speed-north-fps", true);
    _speedEast = root->getNode("velocities/speed-east-fps", true);
    _speedDown = root->getNode("velocities/speed-down-fps", true);
}

void AVAircraftModel::unbind()
{
    if (_fx)
        _fx->unbind();
}

void AVAircraftModel::init()
{
    // Without this check a second call would add every model again to the placements that already
    // exist.
    if (_exterior) {
        alert("AVAircraftModel::init: already inited");
        return;
    }
    KSPropertyNode* sim = avGetNode("/sim", true);
    PropertyList entries = sim->getChildren("model");
    // The first entry of each kind creates the placement and later ones are added to it, so
    // sorting by index makes the order follow the property indices. Entries with equal indices
    // keep their order.
    std::stable_sort(entries.begin(), entries.end(), [](const KSPropertyNode_ptr& a, const KSPropertyNode_ptr& b) {
        return a->getIndex() < b->getIndex();
    });
    for (const KSPropertyNode_ptr& entry : entries) {
        // An entry without a path loads the glider, and one without a usage is external.
        const std::string path = entry->getStringValue("path", kGlider);
        const std::string usage = entry->getStringValue("usage", "external");
        const KSPath resolved = theGlobalState->resolveAircraftPath(path);
        if (resolved.isNull()) {
            alert("Failed to find aircraft model: " + path);
            continue;
        }
        osg::ref_ptr<keelson::KSModelData> scripts = KSModelLib::makeModelData();
        osg::ref_ptr<osg::Node> node = loadAircraftModel(resolved.utf8Str(), path, scripts.get());
        // Held in _scripts so that the script context lasts until detachAndDrop; makeModelData may
        // return null.
        if (scripts)
            _scripts.push_back(scripts);
        // Only the exact text "interior" selects the interior; any other usage, known or not, goes
        // to the exterior.
        std::unique_ptr<KSModelPlacement>& placement = usage == "interior" ? _interior : _exterior;
        if (!placement) {
            placement = std::make_unique<KSModelPlacement>();
            placement->init(node.get());
        } else {
            placement->add(node.get());
        }
    }

    // An aircraft with interior entries only also comes here and gets the glider as its exterior.
    if (!_exterior) {
        alert("(Falling back to glider.ac.)");
        // A glider that cannot be read leaves the aircraft without an exterior model rather
        // than ending the start.
        const KSPath glider = theGlobalState->getDataRoot() / kGlider;
        if (osg::ref_ptr<osg::Node> node = loadAircraftModel(glider.utf8Str(), kGlider, nullptr)) {
            _exterior = std::make_unique<KSModelPlacement>();
            _exterior->init(node.get());
        }
    }

    attach(avAircraftBranch(), _exterior.get());
    attach(avInteriorBranch(), _interior.get());
}

void AVAircraftModel::shutdown() { detachAndDrop(); }

void AVAircraftModel::detachAndDrop()
{
    // Detaching must come before the resets, because the scene graph to remove is obtained from
    // the placement. The script contexts go last, so they outlive the placements. A second call,
    // as when the destructor follows shutdown(), finds null placements and empty lists and does
    // nothing.
    detach(avAircraftBranch(), _exterior.get());
    detach(avInteriorBranch(), _interior.get());
    _exterior.reset();
    _interior.reset();
    _scripts.clear();
}

void AVAircraftModel::reinit()
{
    // The old models must go first, since init() refuses to run while an exterior exists.
    shutdown();
    if (_fx)
        _fx->reinit();
    init();
    // Raised last, so that whoever reacts to the signal finds the new models already in place.
    avSetBool("/sim/signals/model-reinit", true);
}

void AVAircraftModel::update(double)
{
    // The view number is tied to the view manager's current index while it is bound.
    const bool shown = avGetInt("/sim/current-view/view-number") != 0 || avGetBool("/sim/current-view/internal");
    // Hidden in one case only: view number 0 while the view is not internal. The interior
    // placement's visibility is not changed here.
    if (_exterior)
        _exterior->setVisible(shown);

    double heading = 0, pitch = 0, roll = 0;
    theGlobalState->getAircraftOrientation(heading, pitch, roll);
    auto radians = [](double degrees) { return degrees * 3.141592653589793 / 180.0; };
    // The orientation arrives in degrees while the quaternion takes radians, with heading as yaw:
    // a heading of 90 becomes about 1.571.
    const KSQuat<double> orientation = KSQuat<double>::fromYawPitchRoll(radians(heading), radians(pitch), radians(roll));
    const KSGeod position = theGlobalState->getAircraftPosition();

    for (KSModelPlacement* placement : {_exterior.get(), _interior.get()}) {
        if (!placement)
            continue;
        // Position and orientation are set before update(), so that the placement works with this
        // frame's values.
        placement->setPosition(position);
        placement->setOrientation(orientation);
        placement->update();
    }

    if (!_fx)
        return;
    _fx->setPosition(position);
    _fx->setOrientation(orientation);
    // One test covers all three nodes, because bind() sets them together. Before bind() the
    // effects receive the stored _velocity unchanged. The components are north, east and down, in
    // feet per second.
    if (_speedNorth)
        _velocity = KSVec3<double>(_speedNorth->getDoubleValue(), _speedEast->getDoubleValue(),
                                   _speedDown->getDoubleValue());
    _fx->setVelocity(_velocity);
    const float temperature = avGetFloat("/environment/temperature-degc");
    const float humidity = avGetFloat("/environment/relative-humidity");
    const double pressureInHg = avGetFloat("/environment/pressure-inhg");
    // Inches of mercury become kilopascals: 29.92 * 3386.39 is about 101321 Pa, passed on as
    // 101.32.
    _fx->setAtmosphere(temperature, humidity, float(pressureInHg * kInHgToPa / 1000.0));
}
