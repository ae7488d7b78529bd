/*
 * Runs the life cycle of the AI objects. A definition node passes through the factory table to an
 * object, and attach() gives that object a subtree and puts it in the shared list. Each enabled
 * update() samples the user's state, drops marked objects and then updates the rest, so objects
 * see values of the current frame. Removal has two steps: other code only marks an object, and the
 * next enabled update unbinds and releases it. init() fills the property handles that update()
 * reads, postinit() switches the manager on and loads the startup scenarios, and shutdown() undoes
 * the commands, scenarios and objects.
 */
#include "src/AIModel/manager/ai_manager.hpp"

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/ballistic/ai_ballistic.hpp"
#include "src/AIModel/objects/ai_static.hpp"
#include "src/AIModel/objects/ai_storm.hpp"
#include "src/AIModel/objects/ai_tanker.hpp"
#include "src/AIModel/objects/ai_thermal.hpp"
#include "src/AIModel/wingman/ai_wingman.hpp"
#include "src/AIModel/scenarios/ai_scenarios.hpp"
#include "src/AIModel/ships/ai_carrier.hpp"
#include "src/AIModel/ships/ai_escort.hpp"
#include "src/AIModel/ships/ai_ground_vehicle.hpp"
#include "src/AIModel/ships/ai_ship.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

KSSubsystemMgr::Registrant<AVAIManager> registrant(KSSubsystemMgr::POST_FDM, {{"ember", 0}});

constexpr double kMToFt = 3.2808398950131235;
constexpr double kDegToRad = 0.017453292519943295;
constexpr int kMaxSlots = 10000;

const char* const kLodSettings[] = {"/sim/rendering/static-lod/aimp-bare", "/sim/rendering/static-lod/aimp-detailed",
                                    "/sim/rendering/static-lod/aimp-interior"};
const char* const kCommands[] = {"add-aiobject", "remove-aiobject"};

KSPropertyNode* globalRoot() { return keelson::PropertyHandleBase::getDefaultRoot(); }

// Null without a global tree, and also when `create` is false and the path does not exist. Callers
// check the result before using it.
KSPropertyNode* globalNode(const char* path, bool create = true)
{
    KSPropertyNode* root = globalRoot();
    return root ? root->getNode(path, create) : nullptr;
}

KSCommandMgr* commands() { return theGlobalState ? theGlobalState->getCommandMgr() : nullptr; }

// The kinds this simulator builds from a definition's "type", by their exact text.
using Maker = std::function<KSSharedPtr<AVAIBase>()>;
const std::map<std::string, Maker>& factory()
{
    // Built at the first call and kept for the program's life. The lookup is exact, so "Ship" or
    // "ship " finds no maker and addObject() returns null.
    static const std::map<std::string, Maker> table = {
        {"aircraft", [] { return KSSharedPtr<AVAIBase>(new AVAIAircraft); }},
        {"ship", [] { return KSSharedPtr<AVAIBase>(new AVAIShip); }},
        {"carrier", [] { return KSSharedPtr<AVAIBase>(new AVAICarrier); }},
        {"escort", [] { return KSSharedPtr<AVAIBase>(new AVAIEscort); }},
        {"groundvehicle", [] { return KSSharedPtr<AVAIBase>(new AVAIGroundVehicle); }},
        {"ballistic", [] { return KSSharedPtr<AVAIBase>(new AVAIBallistic); }},
        {"static", [] { return KSSharedPtr<AVAIBase>(new AVAIStatic); }},
        {"thunderstorm", [] { return KSSharedPtr<AVAIBase>(new AVAIStorm); }},
        {"thermal", [] { return KSSharedPtr<AVAIBase>(new AVAIThermal); }},
        {"tanker", [] { return KSSharedPtr<AVAIBase>(new AVAITanker); }},
        {"wingman", [] { return KSSharedPtr<AVAIBase>(new AVAIWingman); }},
    };
    return table;
}

// Collision extents by kind code, feet.
struct Extent {
    double height, length;
};
// The row number is the kind code of AVAIBase, so a new or moved code needs its row moved too.
// calcCollision() uses the height as the allowed altitude difference and the length as a radius. A
// {0, 0} row can be hit only through the fuse range.
constexpr Extent kExtents[] = {{0, 0},   {50, 100}, {100, 200}, {250, 750}, {0, 0},   {100, 50}, {0, 0},
                               {0, 0},   {50, 200}, {50, 100},  {20, 40},   {100, 200}, {50, 100}};

// Finds the first kind code the object answers to. A kind outside the table falls back to 0, which
// keeps the result a valid index into kExtents.
int kindOf(const AVAIBase& object)
{
    for (int k = 0; k < static_cast<int>(std::size(kExtents)); ++k)
        if (object.isa(k))
            return k;
    return 0;
}

} // namespace

extern "C" void av_link_aimodel_perfdb();
// Keeps the library's registrations (this manager's and the performance database's) in the
// program's link.
extern "C" void av_link_aimodel_submodels();
// A linker takes a member of a static library only when something refers to it, and nothing calls
// the registrant by name. A call to this function is such a reference.
extern "C" void av_link_aimodel() { av_link_aimodel_perfdb(); av_link_aimodel_submodels(); }

// Re-applies the level-of-detail settings to every object when one of them changes.
class AVAIManager::LodListener : public KSPropertyChangeListener
{
public:
    explicit LodListener(AVAIManager* manager) : _manager(manager) {}
    // The changed node is ignored: whichever setting changed, each listed object recomputes its
    // ranges from scratch.
    void valueChanged(KSPropertyNode*) override
    {
        for (const KSSharedPtr<AVAIBase>& object : _manager->_objects)
            object->applyLodRanges();
    }

private:
    // Not owned. The manager owns its listeners and clears them in its destructor, so the pointer
    // outlives its use.
    AVAIManager* _manager;
};

AVAIManager::AVAIManager() : _scenarios(std::make_unique<AVAIScenarios>(*this))
{
    for (const char* path : kLodSettings) {
        KSPropertyNode* node = globalNode(path);
        if (!node)
            continue;
        // The node is given the listener's raw address. Holding each listener by unique_ptr keeps
        // that address fixed when the vector grows.
        _lodListeners.push_back(std::make_unique<LodListener>(this));
        node->addChangeListener(_lodListeners.back().get());
    }
}

AVAIManager::~AVAIManager()
{
    // Ties must go before the objects do, or the property tree would still point into them.
    for (const KSSharedPtr<AVAIBase>& object : _objects)
        object->unbind();
    _objects.clear();
    _lodListeners.clear();
    // The scenarios object was built with a reference to this manager, so it is destroyed while
    // the manager's members still exist.
    _scenarios.reset();
}

KSPropertyNode* AVAIManager::modelsRoot()
{
    // Looked up on first use rather than in init(), because bind() may run before init() and needs
    // the node already.
    if (!_modelsRoot)
        _modelsRoot = globalNode("/ai/models");
    return _modelsRoot.get();
}

void AVAIManager::bind()
{
    KSPropertyNode* models = modelsRoot();
    if (!models)
        return;
    // With no setter the count is read-only, and a read calls getNumAiObjects() at that moment, so
    // nothing has to refresh it when the list changes.
    models->getNode("count", true)->tie(
        KSRawValueMethods<AVAIManager, int>(*this, &AVAIManager::getNumAiObjects, nullptr), false);
}

void AVAIManager::unbind()
{
    // Uses the cached handle directly, so unbinding never creates the tree. The tie refers to this
    // manager and has to be gone before the manager is.
    if (_modelsRoot)
        if (KSPropertyNode* count = _modelsRoot->getNode("count"))
            count->untie();
}

void AVAIManager::init()
{
    _aiRoot = globalNode("/sim/ai");
    _enabled = globalNode("/sim/ai/enabled");
    _thermalLift = globalNode("/environment/thermal-lift-fps");
    _userAgl = globalNode("/position/altitude-agl-ft");
    _userUBody = globalNode("/velocities/uBody-fps");
    _windEast = globalNode("/environment/wind-from-east-fps");
    _windNorth = globalNode("/environment/wind-from-north-fps");
    _groundSpeed = globalNode("/velocities/groundspeed-kt");
    // Not created when absent: isVisible() takes a missing node to mean that nothing is visible.
    // The handle is fetched only here, so a node created later is noticed at the next init().
    _visibility = globalNode("/environment/visibility-m", false);
    _radarSwitch = globalNode("/sim/controls/radar");
    _radarRange = globalNode("/instrumentation/radar/range");
    _radarDebugNode = globalNode("/instrumentation/radar/debug-mode");

    // The flag keeps a second init() from registering the commands again; shutdown() clears it.
    if (KSCommandMgr* mgr = commands(); mgr && !_commandsAdded) {
        try {
            mgr->addCommand("add-aiobject", this, &AVAIManager::addObjectCommand);
            mgr->addCommand("remove-aiobject", this, &AVAIManager::removeObjectCommand);
            _commandsAdded = true;
        } catch (const ks_exception& e) {
            KS_LOG(KS_AI, KS_ALERT, "AIManager: " << e.getFormattedMessage());
        }
    }

    // The user's own aircraft as an AI aircraft, for the objects that look at it.
    auto* user = new AVAIAircraft;
    // The shared pointer takes ownership at once, and `user` remains as a typed alias for the
    // calls below. The object is not put in _objects, so updateUserState() has to update it.
    _userAircraft = user;
    KSPropertyNode* root = globalRoot();
    user->setCallsign(root ? root->getStringValue("/sim/multiplay/callsign", "") : std::string());
    if (theGlobalState)
        user->setGeodPos(theGlobalState->getAircraftPosition());
    user->setHeading(root ? root->getDoubleValue("/orientation/heading-deg", 0) : 0);
    user->setSpeed(_groundSpeed ? _groundSpeed->getDoubleValue() : 0);
    user->setPerformance("", "jet_transport");

    // Only a switch without a value is turned on; a setting made earlier, including false, stays.
    if (_radarSwitch && !_radarSwitch->hasValue())
        _radarSwitch->setBoolValue(true);
    _scenarios->addCommands();
    registerScenarios();
}

void AVAIManager::postinit()
{
    if (_enabled && !_enabled->getBoolValue())
        _enabled->setBoolValue(true);
    _scenarios->loadStartupScenarios();
}

void AVAIManager::reinit()
{
    unloadAllScenarios();
    // A step of zero time: when the manager is enabled, it drops the objects marked so far, so
    // that the loop below does not reinitialise them.
    update(0);
    for (const KSSharedPtr<AVAIBase>& object : _objects)
        object->reinit();
    postinit();
}

void AVAIManager::shutdown()
{
    unloadAllScenarios();
    for (const KSSharedPtr<AVAIBase>& object : _objects) {
        // Others may hold shared pointers to the object beyond this point; the mark tells them it
        // is finished.
        object->markForRemoval(true);
        object->unbind();
    }
    _objects.clear();
    _visibility.reset();
    _userAircraft.reset();
    if (KSCommandMgr* mgr = commands(); mgr && _commandsAdded) {
        for (const char* name : kCommands)
            mgr->removeCommand(name);
        _commandsAdded = false;
    }
    _scenarios->removeCommands();
    AVAIScenarios::forgetRegistration();
}

void AVAIManager::registerScenarios(KSPropertyNode* root) { AVAIScenarios::registerScenarios(root); }
KSPropertyNode_ptr AVAIManager::registerScenarioFile(KSPropertyNode* root, const KSPath& path)
{
    return AVAIScenarios::registerScenarioFile(root, path);
}
KSPropertyNode_ptr AVAIManager::loadScenarioFile(const std::string& id) { return AVAIScenarios::loadScenarioFile(id); }
bool AVAIManager::loadScenario(const std::string& name) { return _scenarios->loadScenario(name); }
bool AVAIManager::unloadScenario(const std::string& name) { return _scenarios->unloadScenario(name); }
void AVAIManager::unloadAllScenarios() { _scenarios->unloadAllScenarios(); }

// The cast is sound because init() is the only place that fills _userAircraft, and it stores an
// AVAIAircraft. A null pointer stays null.
AVAIAircraft* AVAIManager::getUserAircraft() const { return static_cast<AVAIAircraft*>(_userAircraft.get()); }

void AVAIManager::updateUserState(double dt)
{
    if (theGlobalState)
        theGlobalState->getAircraftOrientation(_userHeading, _userPitch, _userRoll);
    // Feet per second to knots: a body speed of 100 ft/s gives 59.2484 kt. The user aircraft below
    // takes its speed from the ground speed node instead.
    _userSpeed = (_userUBody ? _userUBody->getDoubleValue() : 0) * 0.592484;
    _windFromEast = _windEast ? _windEast->getDoubleValue() : 0;
    _windFromNorth = _windNorth ? _windNorth->getDoubleValue() : 0;
    _userAltitudeAgl = _userAgl ? _userAgl->getDoubleValue() : 0;
    if (auto* user = getUserAircraft()) {
        if (theGlobalState)
            user->setGeodPos(theGlobalState->getAircraftPosition());
        user->setHeading(_userHeading);
        user->setSpeed(_groundSpeed ? _groundSpeed->getDoubleValue() : 0);
        user->update(dt);
    }
    // Without the nodes the radar counts as on, with debug mode off and a range of 0.
    _radarOn = _radarSwitch ? _radarSwitch->getBoolValue() : true;
    _radarDebug = _radarDebugNode ? _radarDebugNode->getBoolValue() : false;
    // Kept in metres, while the view below carries nautical miles: a range of 40 gives 74080 m
    // here and 40 again there.
    _radarRangeM = (_radarRange ? _radarRange->getDoubleValue() : 0) * 1852.0;

    _radarView.radarOn = _radarOn;
    _radarView.radarDebug = _radarDebug;
    _radarView.radarRangeNm = _radarRangeM / 1852.0;
    _radarView.userHeading = _userHeading;
    _radarView.userPitch = _userPitch;
    _radarView.userPos = theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
}

void AVAIManager::removeDeadObjects()
{
    // Most frames remove nothing: the partition (and its buffer) only when one goes.
    const auto marked = [](const KSSharedPtr<AVAIBase>& o) { return o->isMarkedForRemoval(); };
    if (std::none_of(_objects.begin(), _objects.end(), marked))
        return;
    // The predicate selects the marked objects, so they move to the front and `survivors` points
    // past them. With B and D marked, A B C D becomes B D A C, and `survivors` points at A. The
    // stable form keeps the attachment order of those that stay, which get_ai_list() exposes.
    auto survivors = std::stable_partition(_objects.begin(), _objects.end(),
                                           [](const KSSharedPtr<AVAIBase>& o) { return o->isMarkedForRemoval(); });
    for (auto it = _objects.begin(); it != survivors; ++it) {
        AVAIBase* object = it->get();
        KSPropertyNode* props = object->getProps();
        if (props)
            props->setBoolValue("valid", false);
        // The list still holds its reference here, so the object is alive while it unties; the
        // erase comes after the loop.
        object->unbind();
        if (props) {
            // Written after unbind(), so that the values land in the node itself and not in a tie
            // to the departing object. The node stays in the tree for the next object to reuse.
            props->setIntValue("id", -1);
            props->setBoolValue("radar/in-range", false);
            props->setBoolValue("refuel/tanker", false);
        }
    }
    _objects.erase(_objects.begin(), survivors);
}

void AVAIManager::update(double dt)
{
    // Reset each frame, so a thermal that has gone stops counting. The start value is also a
    // limit: a thermal 10000 nm away or farther is not chosen.
    _nearestThermalRangeNm = 10000;
    _thermalLiftFps = 0;
    // Returns before anything is sampled, removed or published, so the lift property and the
    // user's values keep what the last enabled update left.
    if (_enabled && !_enabled->getBoolValue())
        return;
    updateUserState(dt);
    removeDeadObjects();
    // An object added by another one's update joins the list at its end; go by index. The
    // list only grows here (objects leave in removeDeadObjects, before the loop), so the
    // object stays alive through its update while the list holds it.
    for (size_t i = 0; i < _objects.size(); ++i) {
        // A plain pointer to the object, not a reference to the list element: an attach() during
        // the update can move the vector's storage, but not the object. An object added this way
        // gets its first update in the same frame.
        AVAIBase* const object = _objects[i].get();
        try {
            object->update(dt);
        } catch (const std::exception& e) {
            // Whatever an object throws ends that object only, as a failure of the core
            // library's kind does.
            const auto* ks = dynamic_cast<const ks_exception*>(&e);
            KS_LOG(KS_AI, KS_WARN, "caught exception updating AI model:" << object->getName()
                                       << ", which will be killed.\n\tError:"
                                       << (ks ? ks->getFormattedMessage() : std::string(e.what())));
            object->markForRemoval(true);
        }
        // The nearest thermal that knows the ground below it gives the lift.
        if (object->isa(AVAIBase::otThermal))
            if (const auto* thermal = dynamic_cast<const AVAIThermal*>(object);
                thermal && thermal->hasLift() && thermal->getRangeNm() < _nearestThermalRangeNm) {
                // The comparison is strict, so of two thermals at equal range the one listed first
                // wins.
                _nearestThermalRangeNm = thermal->getRangeNm();
                _thermalLiftFps = thermal->getStrength();
            }
    }
    if (_thermalLift)
        _thermalLift->setDoubleValue(_thermalLiftFps);
}

void AVAIManager::markInvalid(KSPropertyNode* slot)
{
    // A bound object shows its callsign through a read-only tie: it takes the mark itself.
    if (!slot->setStringValue("callsign", "***invalid node***"))
        if (KSSharedPtr<AVAIBase> holder = findObjectByProps(slot))
            holder->setCallsign("***invalid node***");
}

void AVAIManager::attach(const KSSharedPtr<AVAIBase>& object)
{
    if (!object)
        return;
    const std::string type = object->getTypeString();
    KSPropertyNode* models = modelsRoot();
    // Without a property tree the object gets no subtree but is still listed and updated.
    if (models) {
        int i = 0;
        for (; i < kMaxSlots; ++i) {
            KSPropertyNode* slot = models->getChild(type, i, false);
            if (!slot || !slot->getBoolValue("valid", false))
                break;
            // Ids can repeat when the id counter is set back. The older holder keeps its slot and
            // only its callsign changes, while the search goes on.
            if (slot->getIntValue("id", -1) == object->getID())
                markInvalid(slot);
        }
        // The slot may be one left by a removed object, in which case its node is reused. With
        // ship[0] valid and ship[1] not, the new ship gets ship[1] even if ship[2] is valid.
        object->setProps(models->getChild(type, i, true));
    }
    // The manager and the subtree are set before init() and bind(), so both can use them.
    object->setManager(this);
    _objects.push_back(object);
    object->init(object->getSearchOrder());
    object->bind();
    // Comes last: from here on the slot search above treats the slot as taken.
    if (KSPropertyNode* props = object->getProps())
        props->setBoolValue("valid", true);
}

KSSharedPtr<AVAIBase> AVAIManager::addObject(const KSPropertyNode* definition)
{
    if (!definition)
        return {};
    // A definition without a type makes an aircraft.
    const std::string type = definition->getStringValue("type", "aircraft");
    auto maker = factory().find(type);
    if (maker == factory().end())
        return {};
    KSSharedPtr<AVAIBase> object = maker->second();
    object->readFromScenario(definition);
    // Checked ahead of the flight plan so that the log can name the unusable entry. In both
    // refused cases the object is returned marked and never reaches the list, which is how
    // addObjectCommand() tells failure from success.
    if (!object->scenarioEntryError().empty()) {
        object->markForRemoval(true);
        KS_LOG(KS_AI, KS_ALERT, "killed invalid scenario " << object->getName() << ": " << object->scenarioEntryError());
    } else if (object->hasValidFlightPlan()) {
        attach(object);
        KS_LOG(KS_AI, KS_DEBUG, "attached scenario " << object->getName());
    } else {
        object->markForRemoval(true);
        KS_LOG(KS_AI, KS_ALERT, "killed invalid scenario " << object->getName());
    }
    return object;
}

bool AVAIManager::removeObject(const KSPropertyNode* args)
{
    // Missing arguments or a missing "id" search for id 0. A match is only marked, and stays in
    // the list and the count until the next enabled update.
    const int id = args ? args->getIntValue("id", 0) : 0;
    for (const KSSharedPtr<AVAIBase>& object : _objects) {
        if (object->getID() == id) {
            object->markForRemoval(true);
            return true;
        }
    }
    return false;
}

bool AVAIManager::addObjectCommand(const KSPropertyNode* args, KSPropertyNode*)
{
    // True only when an object was made and attached.
    KSSharedPtr<AVAIBase> object = addObject(args);
    return object && !object->isMarkedForRemoval();
}

bool AVAIManager::removeObjectCommand(const KSPropertyNode* args, KSPropertyNode*) { return removeObject(args); }

KSSharedPtr<AVAIBase> AVAIManager::findObjectByProps(const KSPropertyNode* props) const
{
    for (const KSSharedPtr<AVAIBase>& object : _objects)
        if (object->getProps() == props)
            return object;
    return {};
}

double AVAIManager::calcRangeFt(const KSVec3<double>& cart, const AVAIBase* object) const
{
    // A null object gives 0, the same answer as an object at that very position, so callers that
    // may pass null must tell the two apart.
    return object ? length(cart - object->getCartesianPos()) * kMToFt : 0.0;
}

bool AVAIManager::isVisible(const KSGeod& pos) const
{
    if (!_visibility || !theGlobalState)
        return false;
    // A straight line through earth-centred coordinates, in metres like the visibility. Terrain
    // and the earth's curve do not block it, and a position exactly at the limit counts as
    // visible.
    const double d = length(theGlobalState->getViewPositionCart() - KSGeodesy::geodToCart(pos));
    return _visibility->getDoubleValue() >= d;
}

AVAIBase* AVAIManager::calcCollision(double altFt, double latDeg, double lonDeg, double fuseRangeFt) const
{
    const KSVec3<double> p =
        KSGeodesy::geodToCart(KSGeod::fromRadM(lonDeg * kDegToRad, latDeg * kDegToRad, altFt * 0.3048));
    for (const KSSharedPtr<AVAIBase>& object : _objects) {
        const int k = kindOf(*object);
        // The fuse range widens both tests. For a {100, 200} row and a fuse range of 30, the
        // altitudes may differ by up to 130 ft and the straight-line distance must be under 230
        // ft.
        const double h = kExtents[k].height + fuseRangeFt;
        // The altitude test is a cheap subtraction and spares most distant objects the distance
        // calculation below.
        if (std::fabs(object->getAltitude() - altFt) > h || k == AVAIBase::otBallistic
            || k == AVAIBase::otStorm || k == AVAIBase::otThermal)
            continue;
        const double r = length(p - object->getCartesianPos()) * kMToFt;
        // The first match in list order is returned, not the nearest, so overlapping objects are
        // decided by which was attached earlier.
        if (r < kExtents[k].length + fuseRangeFt) {
            KS_LOG(KS_AI, KS_DEBUG, "AIManager: HIT! " << " type " << k << " ID " << object->getID() << " range " << r
                                                       << " alt " << object->getAltitude());
            return object.get();
        }
    }
    return nullptr;
}
