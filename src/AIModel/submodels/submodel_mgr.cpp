/*
 * Reads submodel definitions from property files into records and, while running, turns a due
 * record into a ballistic object handed to the AI manager. init() fetches the property nodes and
 * loads the user's file; postinit() then adds the files named by AI objects and, pass by pass,
 * those named by submodels themselves. Each update() first serves ballistic objects that reported
 * an impact, collision or expiry, then the records whose trigger is on. Both ways end in
 * release(), which has computeLaunchState() fill the shared launch state and copies it into the
 * new object, so that state is valid for one release only.
 */
#include "src/AIModel/submodels/submodel_mgr.hpp"

#include "src/AIModel/ballistic/ai_ballistic.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/props/props_io.hpp"

#include <cmath>

namespace {

KSSubsystemMgr::Registrant<AVSubmodelMgr> registrant(KSSubsystemMgr::POST_FDM);

constexpr double kMToFt = 3.2808398950131235;
// Pounds to slugs, the mass unit handed to the ballistic object: the default weight of 0.25 lb
// becomes about 0.0078 slug.
constexpr double kLbToSlug = 0.031080950172;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kFRadToDeg = 57.2957763671875;

KSPropertyNode* root() { return keelson::PropertyHandleBase::getDefaultRoot(); }

/// An existing global node at a path from a file, or null ("none", empty or refused).
KSPropertyNode* existingNode(const std::string& path)
{
    // "none" is the default the loader passes for an element left out, so it must be caught here
    // and not looked up as a node name.
    if (path.empty() || path == "none" || !root())
        return nullptr;
    try {
        // Looks up without creating, so a mistyped path in a file leaves no stray node in the
        // global tree.
        return root()->getNode(path, false);
    } catch (const std::string& e) {
        KS_LOG(KS_AI, KS_WARN, "Submodels: property path '" << path << "' refused: " << e);
        return nullptr;
    }
}

// Returns an evaluator and not a number, because the element may name a property; its value is
// then fetched by value() at release time. A missing parent or element falls back to the shared
// empty node, which evaluates to 0.
SubmodelRecord::Input input(const KSPropertyNode* parent, const char* name)
{
    static const KSPropertyNode_ptr empty(new KSPropertyNode);
    const KSPropertyNode* element = parent ? parent->getChild(name, 0) : nullptr;
    try {
        return new AVXMLAutopilot::InputValue(root(), element ? element : empty.get(), 0, 0, 1);
    } catch (const std::string& e) {
        // Neither a number nor a property path: the value is 0, as when it is not given.
        KS_LOG(KS_AI, KS_WARN, "Submodels: " << name << " '" << element->getStringValue() << "' refused: " << e);
        return new AVXMLAutopilot::InputValue(root(), empty.get(), 0, 0, 1);
    }
}

double value(const SubmodelRecord::Input& v) { return v ? v->getValue() : 0; }

/// Heading, pitch and roll (radians) of an orientation relative to its parent frame.
void toEulerRad(const KSQuat<double>& q, double& heading, double& pitch, double& roll)
{
    const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
    // The smallest normal double. When both atan2 arguments are this small the angle has no
    // meaning, and 0 is used instead.
    constexpr double tiny = 2.2250738585072014e-308;
    const double ry = 2 * (z * y + x * w), rx = w * w - x * x - y * y + z * z;
    roll = (std::fabs(ry) <= tiny && std::fabs(rx) <= tiny) ? 0 : std::atan2(ry, rx);
    const double e = 2 * (z * x - y * w);
    // Rounding can carry e slightly past 1 or -1, where asin would give NaN, so both ends are
    // pinned to a quarter turn.
    pitch = e <= -1 ? M_PI / 2 : (e >= 1 ? -M_PI / 2 : -std::asin(e));
    const double hy = 2 * (z * w + y * x), hx = x * x + w * w - y * y - z * z;
    heading = (std::fabs(hy) <= tiny && std::fabs(hx) <= tiny) ? 0 : std::atan2(hy, hx);
    // Brings the heading into 0 to 2 pi: due west comes out of atan2 as -pi/2 and leaves here as 3
    // pi/2.
    if (heading < 0)
        heading += 2 * M_PI;
}

} // namespace

// Gives other code a symbol to refer to. Such a reference makes a linker keep this object when it
// sits in a static library, and with it the static registrant, which nothing mentions by name.
extern "C" void av_link_aimodel_submodels() {}

AVSubmodelMgr::AVSubmodelMgr() = default;
// The ties point into the records, so they have to be released before the members are destroyed.
AVSubmodelMgr::~AVSubmodelMgr() { shutdown(); }

// An override wins over the registered subsystem. The lookup is repeated on each call and gives
// null without global state or when no subsystem of the right type is registered, so callers have
// to check the result.
AVAIManager* AVSubmodelMgr::aiManager() const
{
    if (_aiOverride)
        return _aiOverride;
    return theGlobalState ? dynamic_cast<AVAIManager*>(theGlobalState->getSubsystem("ai-model")) : nullptr;
}

void AVSubmodelMgr::init()
{
    // Numbering restarts so that records loaded after a reset land on the same numbered nodes and
    // can take over the values held there. The record list itself is emptied by shutdown(), which
    // therefore has to come before a second init().
    _index = 0;
    KSPropertyNode* r = root();
    if (!r)
        return;
    _serviceable = r->getNode("/sim/submodels/serviceable", true);
    // Switches the system on at every init, whatever the node held before.
    _serviceable->setBoolValue(true);
    _userLat = r->getNode("/position/latitude-deg", true);
    _userLon = r->getNode("/position/longitude-deg", true);
    _userAlt = r->getNode("/position/altitude-ft", true);
    _userHdg = r->getNode("/orientation/heading-deg", true);
    _userPitch = r->getNode("/orientation/pitch-deg", true);
    _userRoll = r->getNode("/orientation/roll-deg", true);
    _userDown = r->getNode("/velocities/speed-down-fps", true);
    _userEast = r->getNode("/velocities/speed-east-fps", true);
    _userNorth = r->getNode("/velocities/speed-north-fps", true);
    _windEast = r->getNode("/environment/wind-from-east-fps", true);
    _windNorth = r->getNode("/environment/wind-from-north-fps", true);
    // Read once; a later change of this property does not reach update() until the next init.
    _contrailAltitude = r->getDoubleValue("/environment/params/contrail-altitude", 0);
    _contrails = r->getNode("ai/submodels/contrails", true);
    _contrails->setBoolValue(false);
    // Must come last, since loading reads _serviceable and counts up _index.
    loadUserSubmodels();
}

void AVSubmodelMgr::loadUserSubmodels()
{
    const KSPropertyNode* path = root()->getNode("/sim/submodels/path");
    // Id 0 marks the user's own aircraft as parent; computeLaunchState() relies on it to choose
    // the position source.
    if (path)
        loadSubmodelFile(0, path->getStringValue(), _serviceable->getBoolValue(), "/ai/submodels/submodel", _submodels);
}

// Appends one record per submodel element to the given list and ties its changeable values to a
// numbered node. The id is stored in each record and names its parent: 0 for the user, an AI
// object's id, or the sub id shared by the records of a nested file. A missing or unreadable file
// is logged and leaves the list as it was.
void AVSubmodelMgr::loadSubmodelFile(int id, const std::string& path, bool serviceable, const std::string& rootPath,
                                     std::vector<std::unique_ptr<SubmodelRecord>>& list)
{
    const KSPath file = theGlobalState ? theGlobalState->resolveAircraftPath(path) : KSPath(path);
    if (file.isNull() || !file.exists()) {
        KS_LOG(KS_AI, KS_DEV_ALERT, "missing AI submodels file: " << file.utf8Str());
        return;
    }
    KS_LOG(KS_AI, KS_DEBUG, "Submodels: Trying to read AI submodels file: " << file.utf8Str());
    KSPropertyNode_ptr tree(new KSPropertyNode);
    try {
        readProperties(file, tree.get());
    } catch (...) {
        KS_LOG(KS_AI, KS_ALERT, "Submodels: Unable to read AI submodels file: " << file.utf8Str());
        return;
    }
    // Used for the warning only; an element not listed here is reported but does not stop the
    // load. Add a name here when a new element is read below.
    static const std::set<std::string> known = {
        "name", "model", "speed", "speed-prop", "repeat", "delay", "count", "slaved", "eda", "life", "buoyancy",
        "wind", "cd", "weight", "aero-stabilised", "no-roll", "collision", "expiry", "impact", "impact-reports",
        "fuse-range", "contents", "submodel-path", "force-stabilised", "external-force", "force-path", "random",
        "trigger", "offsets", "x-offset", "y-offset", "z-offset", "yaw-offset", "pitch-offset", "randomness"};
    // Each kind of warning is given once per file, so a long file cannot flood the log.
    bool unknownLogged = false, contentsLogged = false;
    for (const KSPropertyNode_ptr& child : tree->getChildren("submodel")) {
        KSPropertyNode* e = child.get();
        for (int c = 0; c < e->nChildren() && !unknownLogged; ++c)
            if (!known.count(e->getChild(c)->getName())) {
                KS_LOG(KS_AI, KS_WARN, "Submodels: " << file.utf8Str() << ": unknown element <" << e->getChild(c)->getName()
                                                     << "> in submodel " << e->getStringValue("name", "none_defined")
                                                     << " ignored (further ones in this file are not reported)");
                unknownLogged = true;
            }
        const std::string contentsPath = e->getStringValue("contents", "none");
        if (contentsPath != "none" && !existingNode(contentsPath) && !contentsLogged) {
            KS_LOG(KS_AI, KS_WARN, "Submodels: " << file.utf8Str() << ": contents " << contentsPath
                                                 << " does not exist; the submodel carries none");
            contentsLogged = true;
        }
        auto r = std::make_unique<SubmodelRecord>();
        r->name = e->getStringValue("name", "none_defined");
        r->model = e->getStringValue("model", "Models/Geometry/rocket.ac");
        r->speed = e->getDoubleValue("speed", 2329.4);
        r->speedSource = existingNode(e->getStringValue("speed-prop", "none"));
        r->repeat = e->getBoolValue("repeat", false);
        r->delay = e->getDoubleValue("delay", 0.25);
        // A positive count is used up by releases, 0 blocks the trigger, and a negative one is
        // never reduced and so sets no limit.
        r->count = e->getIntValue("count", 1);
        r->slaved = e->getBoolValue("slaved", false);
        r->dragArea = e->getDoubleValue("eda", 0.034);
        r->life = e->getDoubleValue("life", 900);
        r->buoyancy = e->getDoubleValue("buoyancy", 0);
        r->wind = e->getBoolValue("wind", false);
        r->cd = e->getDoubleValue("cd", 0.193);
        r->weight = e->getDoubleValue("weight", 0.25);
        r->aeroStabilised = e->getBoolValue("aero-stabilised", true);
        r->noRoll = e->getBoolValue("no-roll", false);
        r->collision = e->getBoolValue("collision", false);
        r->expiry = e->getBoolValue("expiry", false);
        r->impact = e->getBoolValue("impact", false);
        r->impactReports = e->getStringValue("impact-reports", "");
        r->fuseRange = e->getDoubleValue("fuse-range", 0);
        r->contents = existingNode(e->getStringValue("contents", "none"));
        r->submodelPath = e->getStringValue("submodel-path", "");
        r->forceStabilised = e->getBoolValue("force-stabilised", false);
        r->externalForce = e->getBoolValue("external-force", false);
        r->forcePath = e->getStringValue("force-path", "");
        r->random = e->getBoolValue("random", false);
        if (r->dragArea < 0 || r->weight < 0 || r->delay < 0) {
            KS_LOG(KS_AI, KS_WARN, "Submodels: " << r->name << " in " << file.utf8Str()
                                                 << " has a negative drag area, weight or delay; taken as 0");
            r->dragArea = std::max(r->dragArea, 0.0);
            r->weight = std::max(r->weight, 0.0);
            r->delay = std::max(r->delay, 0.0);
        }
        // An offsets element replaces the old-style ones entirely: when it is present they are not
        // read, even for axes it leaves out.
        if (const KSPropertyNode* offsets = e->getChild("offsets", 0)) {
            r->xOffset = input(offsets, "x-m");
            r->yOffset = input(offsets, "y-m");
            r->zOffset = input(offsets, "z-m");
            r->yawOffset = input(offsets, "heading-deg");
            r->pitchOffset = input(offsets, "pitch-deg");
            // Old-style values are in feet with x positive forward, the new ones in metres with x
            // positive aft. release() and releasePoint() both test this flag, so a change of
            // convention has to be made in both.
            r->offsetsInMetres = true;
        } else {
            bool legacy = false;
            for (const char* key : {"x-offset", "y-offset", "z-offset", "yaw-offset", "pitch-offset"})
                legacy |= e->getChild(key, 0) != nullptr;
            if (legacy)
                KS_LOG(KS_AI, KS_DEV_WARN, "Submodels: <*-offset> is deprecated. Use <offsets> instead");
            r->xOffset = input(e, "x-offset");
            r->yOffset = input(e, "y-offset");
            r->zOffset = input(e, "z-offset");
            r->yawOffset = input(e, "yaw-offset");
            r->pitchOffset = input(e, "pitch-offset");
        }
        // The defaults are written into the file's own tree, so that input() finds them like given
        // elements. Azimuth and elevation errors get no default and come out as 0 when left out.
        KSPropertyNode* randomness = e->getNode("randomness", true);
        if (!randomness->hasValue("cd"))
            randomness->setDoubleValue("cd", 0.1);
        if (!randomness->hasValue("life"))
            randomness->setDoubleValue("life", 0.5);
        r->azimuthError = input(randomness, "azimuth");
        r->elevationError = input(randomness, "elevation");
        r->cdRandomness = input(randomness, "cd");
        r->lifeRandomness = input(randomness, "life");
        if (r->contents)
            r->contentsWeight = r->contents->getDoubleValue();
        if (e->getChild("trigger", 0)) {
            const std::string trigger = e->getStringValue("trigger", "");
            try {
                r->trigger = root()->getNode(trigger, true);
                // Writing the node's own truth value back gives a newly made trigger an explicit
                // false, while one that is already on stays on.
                r->trigger->setBoolValue(r->trigger->getBoolValue());
            } catch (const std::string& err) {
                // The record is kept without a trigger. The trigger pass in update() skips it,
                // though the impact pass can still release it.
                KS_LOG(KS_AI, KS_WARN, "Submodels: trigger '" << trigger << "' of " << r->name << " refused: " << err);
            }
        }
        if (r->speedSource)
            r->speed = r->speedSource->getDoubleValue();
        // Starts the timer full, so the first release does not wait for the delay; only later ones
        // do.
        r->timer = r->delay;
        r->id = id;
        r->serviceable = serviceable;
        // _index runs on across all files and both root paths, so no two records share a number:
        // two user submodels take submodel[0] and submodel[1], and a nested one then takes
        // subsubmodel[2].
        r->node = root()->getNode(rootPath, _index, true);
        // A value the node holds already (a reset's node) is taken over; a new node takes the file's.
        auto held = [&](const char* child) { return r->node->hasValue(child); };
        // The ties hold addresses of the record's fields. Records live behind unique_ptr so that
        // these addresses survive growth of the list and the move from one list to the other;
        // storing them by value would leave the ties dangling.
        auto& t = r->tied;
        t.setRoot(r->node.get());
        t.Tie("delay", &r->delay, held("delay"));
        t.Tie("count", &r->count, held("count"));
        t.Tie("repeat", &r->repeat, held("repeat"));
        t.Tie("id", &r->id, held("id"));
        t.Tie("sub-id", &r->subId, held("sub-id"));
        t.Tie("serviceable", &r->serviceable, held("serviceable"));
        t.Tie("random", &r->random, held("random"));
        t.Tie("slaved", &r->slaved, held("slaved"));
        // These three are plain copies for display: changing them in the property tree does not
        // alter the record.
        r->node->setStringValue("name", r->name);
        r->node->setStringValue("submodel", r->submodelPath);
        r->node->setStringValue("force_path", r->forcePath);
        if (r->contents)
            t.Tie("contents-lbs", &r->contentsWeight, held("contents-lbs"));
        ++_index;
        list.push_back(std::move(r));
    }
}

void AVSubmodelMgr::postinit()
{
    // Comes after init(), and the AI objects must already be in the manager's list, as their
    // properties name the files.
    loadAISubmodels();
    // Each pass may bring in records that name further files, so passes go on until one reads
    // nothing new. As each file is read at most once, this ends.
    while (loadSubSubmodels()) {
    }
}

void AVSubmodelMgr::loadAISubmodels()
{
    KS_LOG(KS_AI, KS_DEBUG, "Submodels: Loading AI submodels");
    AVAIManager* ai = aiManager();
    if (!ai || ai->get_ai_list().empty()) {
        KS_LOG(KS_AI, KS_ALERT, "Submodels: Unable to read AI submodel list");
        return;
    }
    const auto objects = ai->get_ai_list();
    for (const auto& object : objects) {
        KSPropertyNode* props = object->getProps();
        // Unlike the user's submodels, those of an AI object are unserviceable unless its
        // properties say otherwise.
        const std::string path = props ? props->getStringValue("submodels/path", "") : "";
        if (!path.empty())
            loadSubmodelFile(object->getID(), path, props->getBoolValue("submodels/serviceable", false),
                             "/ai/submodels/submodel", _submodels);
    }
}

// Makes one pass over the records and loads the files they name as children. Returns true when at
// least one new file was taken up, which tells postinit() to make another pass.
bool AVSubmodelMgr::loadSubSubmodels()
{
    KS_LOG(KS_AI, KS_DEBUG, "Submodels: Loading sub submodels");
    bool found = false;
    for (auto& r : _submodels) {
        if (r->submodelPath.empty())
            continue;
        KS_LOG(KS_AI, KS_DEBUG, "found path sub sub " << r->submodelPath << " index " << _index << " name " << r->name);
        // A record that already has a sub id is passed over.
        if (r->subId != 0)
            continue;
        // Taken before loading, so it equals the number of the first child record. With records 0
        // to 2 loaded, the first parent gets sub id 3 and its children carry id 3, which is how
        // update() matches a spent object to its children. It cannot be 0, as at least one record
        // exists by now.
        r->subId = _index;
        // A chain of files leading back to one already read would never end: each file is
        // read once, and a record naming one again gets no new records.
        if (!_subFilesRead.insert(r->submodelPath).second)
            continue;
        found = true;
        // Children go to a separate list because adding to _submodels would invalidate the
        // iterators of the loop around this call.
        loadSubmodelFile(r->subId, r->submodelPath, true, "/ai/submodels/subsubmodel", _subsubmodels);
    }
    // The children join the main list, where update() sees them and the next pass looks for files
    // they name in turn.
    for (auto& r : _subsubmodels)
        _submodels.push_back(std::move(r));
    _subsubmodels.clear();
    return found;
}

void AVSubmodelMgr::untie(SubmodelRecord& record) { record.tied.Untie(); }

void AVSubmodelMgr::shutdown()
{
    // Untying has to come before clear(), or the property tree would be left pointing at freed
    // records.
    for (auto& r : _submodels)
        untie(*r);
    _submodels.clear();
    // Forgetting the names lets a later init() and postinit() read the same files again.
    _subFilesRead.clear();
}

// Only cuts the links to the property tree; the records stay until shutdown().
void AVSubmodelMgr::unbind()
{
    for (auto& r : _submodels)
        untie(*r);
}

void AVSubmodelMgr::update(double dt)
{
    // The node is null until init() has run. Switching it off stops both release passes and the
    // contrail flag as well.
    if (!_serviceable || !_serviceable->getBoolValue())
        return;
    _impact = _collision = _expiry = false;
    if (AVAIManager* ai = aiManager()) {
        // Walks a copy of the list, since release() attaches new objects to the manager during the
        // loop.
        const auto objects = ai->get_ai_list();
        for (const auto& object : objects) {
            auto* b = dynamic_cast<AVAIBallistic*>(object.get());
            if (!b || !b->isa(AVAIBase::otBallistic) || b->getSubID() == 0 || b->getID() == -1)
                continue;
            // Members and not locals, because computeLaunchState() reads them to decide that the
            // release starts from the impact point.
            _impact = b->impactReported();
            _collision = b->collisionReported();
            _expiry = b->expiryReported();
            if (!_impact && !_collision && !_expiry)
                continue;
            // Without an impact node the object's present position and attitude stand in for the
            // point of impact.
            const KSPropertyNode* impact = b->getProps() ? b->getProps()->getNode("impact") : nullptr;
            for (size_t i = 0; i < _submodels.size(); ++i) {
                SubmodelRecord& r = *_submodels[i];
                if (r.id != b->getSubID())
                    continue;
                _impactLat = impact ? impact->getDoubleValue("latitude-deg") : b->getLatitude();
                _impactLon = impact ? impact->getDoubleValue("longitude-deg") : b->getLongitude();
                // Both choices are in metres before the conversion: the altitude is in feet, so it
                // is turned to metres first to share the factor.
                _impactElevFt = (impact ? impact->getDoubleValue("elevation-m") : b->getAltitude() * 0.3048) * kMToFt;
                _impactHdg = impact ? impact->getDoubleValue("heading-deg") : b->getHeading();
                _impactPitch = impact ? impact->getDoubleValue("pitch-deg") : b->getPitch();
                _impactRoll = impact ? impact->getDoubleValue("roll-deg") : b->getRoll();
                // Lets a non-repeating record go again for each object that ends; the delay in
                // release() still applies.
                r.firstTime = true;
                // The parent goes only once a child has taken its place. The loop carries on, so
                // that every matching record gets its turn.
                if (release(r, dt))
                    b->markForRemoval();
            }
        }
    }
    // Trigger releases start from their parent, whatever the impact pass found.
    _impact = _collision = _expiry = false;
    // The flag is on strictly above the contrail altitude.
    if (_contrails && _userAlt)
        _contrails->setBoolValue(_userAlt->getDoubleValue() > _contrailAltitude);
    for (size_t i = 0; i < _submodels.size(); ++i) {
        SubmodelRecord& r = *_submodels[i];
        // Letting go of the trigger rearms the record, so a non-repeating one gives one release
        // per pull.
        if (!r.trigger || !r.trigger->getBoolValue() || r.count == 0) {
            r.firstTime = true;
            continue;
        }
        KS_LOG(KS_AI, KS_DEBUG, "Submodels release:  " << r.id << " name " << r.name << " count " << r.count
                                                       << " slaved " << (r.slaved ? 1 : 0));
        release(r, dt);
    }
}

// Creates and attaches one object if the record is due, and returns true only then. The caller
// checks the trigger and count; this checks repetition and delay.
bool AVSubmodelMgr::release(SubmodelRecord& r, double dt)
{
    if (!r.firstTime && !r.repeat)
        return false;
    // Time counts only while release is being asked for. With a delay of 0.25 s and steps of 0.1
    // s, a repeating record fires at once, then on every third step, as 0.3 is the first sum to
    // reach the delay.
    r.timer += dt;
    if (r.delay > r.timer)
        return false;
    r.timer = 0;
    r.firstTime = false;
    // Has to precede the setters below, which copy the launch state and release position it works
    // out.
    computeLaunchState(r);
    AVAIManager* ai = aiManager();
    if (!ai)
        return false;
    KSSharedPtr<AVAIBallistic> b(new AVAIBallistic);
    b->setModelPath(r.model);
    b->setName(r.name);
    b->setSlaved(r.slaved);
    b->setRandom(r.random);
    b->setLifeRandomness(value(r.lifeRandomness));
    b->setGeodPos(_releaseGeod);
    b->setAzimuthRandomError(value(r.azimuthError));
    b->setAzimuth(_launch.azimuth);
    b->setElevationRandomError(value(r.elevationError));
    b->setElevation(_launch.elevation);
    b->setRotation(_launch.roll);
    // From feet per second to knots: the default 2329.4 ft/s alone is about 1380 kt.
    b->setSpeed(_launch.speed / 1.6878098571011957);
    b->setWindFromEast(_launch.windFromEast);
    b->setWindFromNorth(_launch.windFromNorth);
    b->setMass(_launch.mass);
    b->setDragArea(r.dragArea);
    b->setLife(r.life);
    b->setBuoyancy(r.buoyancy);
    b->setWind(r.wind);
    b->setCdRandomness(value(r.cdRandomness));
    b->setCd(r.cd);
    b->setStabilisation(r.aeroStabilised);
    b->setNoRoll(r.noRoll);
    b->setCollision(r.collision);
    b->setExpiry(r.expiry);
    b->setImpact(r.impact);
    b->setImpactReportNode(r.impactReports);
    b->setFuseRange(r.fuseRange);
    b->setSubmodelPath(r.submodelPath);
    b->setSubID(r.subId);
    b->setForceStabilisation(r.forceStabilised);
    b->setExternalForce(r.externalForce);
    b->setForcePath(r.forcePath);
    // The object takes its offsets in feet with x forward. An x-m of 2, meaning 2 m aft, becomes
    // about -6.56 ft, while an old-style x passes unchanged.
    const double k = r.offsetsInMetres ? kMToFt : 1;
    b->setXoffset(value(r.xOffset) * (r.offsetsInMetres ? -k : k));
    b->setYoffset(value(r.yOffset) * k);
    b->setZoffset(value(r.zOffset) * k);
    b->setPitchoffset(value(r.pitchOffset));
    b->setYawoffset(value(r.yawOffset));
    if (r.id != 0 && _aiParent)
        b->bindParentNodes(_aiParent.get());
    b->setContents(r.contents.get());
    b->setWeight(r.weight);
    // Attached last, so that the manager receives an object with all its settings made.
    ai->attach(b.get());
    // Stops at 0, which the trigger pass takes as used up, instead of running on into the negative
    // values that mean no limit.
    if (r.count > 0)
        --r.count;
    return true;
}

// Turns the record's offset into an Earth-centred Cartesian position in metres, given the parent's
// position and its attitude in degrees.
KSVec3<double> AVSubmodelMgr::releasePoint(const SubmodelRecord& r, const KSGeod& parent, double hdg, double pitch,
                                           double roll)
{
    const double x = value(r.xOffset), y = value(r.yOffset), z = value(r.zOffset);
    // Body axes are x forward, y right and z down, while offsets give z upward, hence the sign
    // change on z in both cases. An old-style z of 10 ft becomes -3.048 m.
    const KSVec3<double> offset = r.offsetsInMetres ? KSVec3<double>(-x, y, -z) : KSVec3<double>(x * 0.3048, y * 0.3048, z * -0.3048);
    const KSQuat<double> local = KSQuat<double>::fromLonLat(parent.getLongitudeRad(), parent.getLatitudeRad());
    const KSQuat<double> body = KSQuat<double>::fromYawPitchRoll(hdg * kDegToRad, pitch * kDegToRad, roll * kDegToRad);
    // The body rotation acts on the offset first and the local north-east-down frame second;
    // swapping the factors would put the point in the wrong place.
    return KSGeodesy::geodToCart(parent) + (local * body).rotate(offset);
}

bool AVSubmodelMgr::findAIParent(int id)
{
    // Each release looks its parent up anew: an earlier parent may have gone.
    _aiParent = nullptr;
    KSPropertyNode* models = root()->getNode("/ai/models", true);
    // Searches from the last node back, so if two nodes carry the same id the one with the higher
    // position is used.
    for (int i = models->nChildren() - 1; i >= 0; --i) {
        KSPropertyNode* child = models->getChild(i);
        if (child->nChildren() == 0)
            continue;
        if (child->getIntValue("id", 0) == id) {
            _aiParent = child;
            break;
        }
    }
    if (!_aiParent) {
        KS_LOG(KS_AI, KS_ALERT, "AISubmodel: parent node not found ");
        return false;
    }
    _launch.lat = _aiParent->getDoubleValue("position/latitude-deg", 0);
    _launch.lon = _aiParent->getDoubleValue("position/longitude-deg", 0);
    _launch.alt = _aiParent->getDoubleValue("position/altitude-ft", 0);
    _launch.roll = _aiParent->getDoubleValue("orientation/roll-deg", 0);
    _launch.pitch = _aiParent->getDoubleValue("orientation/pitch-deg", 0);
    _launch.hdg = _aiParent->getDoubleValue("orientation/true-heading-deg", 0);
    // Vertical speed is positive upward and the launch state wants it downward: a climb of 10 ft/s
    // is stored as -10.
    _launch.speedDown = -_aiParent->getDoubleValue("velocities/vertical-speed-fps", 0);
    _launch.speedEast = _aiParent->getDoubleValue("velocities/speed-east-fps", 0);
    _launch.speedNorth = _aiParent->getDoubleValue("velocities/speed-north-fps", 0);
    return true;
}

// Fills the shared launch state for one release in three steps: mass, then the parent's position,
// attitude and velocity, then the release point and the resulting speed and direction. It also
// empties the contents node, so it must be called once per actual release and not as a mere query.
void AVSubmodelMgr::computeLaunchState(SubmodelRecord& r)
{
    if (r.contents && !r.slaved) {
        // The level is read before it is set to zero below, so the load moves into the object
        // once. Contents of 100 lb and a weight of 20 lb give 120 lb, about 3.73 slug.
        r.contentsWeight = r.contents->getDoubleValue("level-lbs", 0);
        _launch.mass = (r.contentsWeight + r.weight) * kLbToSlug;
        r.contents->setDoubleValue("level-gal_us", 0);
    } else
        _launch.mass = r.weight * kLbToSlug;
    // Read afresh at each release, so the speed follows its property; without one, the record's
    // speed stands.
    if (r.speedSource)
        r.speed = r.speedSource->getDoubleValue();
    _launch.speed = r.speed;
    if (_impact || _collision || _expiry) {
        _launch.lat = _impactLat;
        _launch.lon = _impactLon;
        _launch.alt = _impactElevFt;
        _launch.hdg = _impactHdg;
        _launch.pitch = _impactPitch;
        _launch.roll = _impactRoll;
        // A child of a spent object inherits no motion and leaves with its own speed alone.
        _launch.speedDown = _launch.speedEast = _launch.speedNorth = 0;
    } else if (r.id != 0) {
        findAIParent(r.id);
    } else {
        _launch.lat = _userLat->getDoubleValue();
        _launch.lon = _userLon->getDoubleValue();
        _launch.alt = _userAlt->getDoubleValue();
        _launch.roll = _userRoll->getDoubleValue();
        _launch.pitch = _userPitch->getDoubleValue();
        _launch.hdg = _userHdg->getDoubleValue();
        _launch.speedDown = _userDown->getDoubleValue();
        _launch.speedEast = _userEast->getDoubleValue();
        _launch.speedNorth = _userNorth->getDoubleValue();
    }
    _launch.windFromEast = _windEast->getDoubleValue();
    _launch.windFromNorth = _windNorth->getDoubleValue();
    if (r.wind) {
        _launch.speedEast += _launch.windFromEast;
        _launch.speedNorth += _launch.windFromNorth;
    }
    // Longitude comes before latitude in this call, and the altitude is converted from feet to
    // metres.
    const KSGeod parent = KSGeod::fromRadM(_launch.lon * kDegToRad, _launch.lat * kDegToRad, _launch.alt * 0.3048);
    _releaseGeod = KSGeodesy::cartToGeod(releasePoint(r, parent, _launch.hdg, _launch.pitch, _launch.roll));
    const KSQuat<double> p = KSQuat<double>::fromYawPitchRoll(_launch.hdg * kDegToRad, _launch.pitch * kDegToRad, _launch.roll * kDegToRad);
    const KSQuat<double> o = KSQuat<double>::fromYawPitchRoll(value(r.yawOffset) * kDegToRad, value(r.pitchOffset) * kDegToRad, 0);
    // The offset turns in the parent's own axes: in level flight on heading 90, a yaw offset of 10
    // points the launch to 100. The reverse product would apply it in the level frame instead.
    const KSQuat<double> q = p * o;
    // Adds the launch speed along the turned forward axis to the parent's velocity, in north, east
    // and down components.
    const KSVec3<double> v = KSVec3<double>(_launch.speedNorth, _launch.speedEast, _launch.speedDown) + q.rotate(KSVec3<double>(r.speed, 0, 0));
    const double north = v.x(), east = v.y(), down = v.z();
    // Replaces the record's speed with the total: 100 ft/s forward from a parent moving at 200
    // ft/s the same way gives 300.
    _launch.speed = std::sqrt(north * north + east * east + down * down);
    // At 1 ft/s or less the velocity is too small to give a dependable direction, so the launch
    // attitude supplies it.
    if (_launch.speed > 1) {
        // North 0 and east -100 give -90, which is wrapped to 270.
        _launch.azimuth = std::atan2(east, north) * kFRadToDeg;
        if (_launch.azimuth < 0)
            _launch.azimuth += 360;
        else if (_launch.azimuth >= 360)
            _launch.azimuth -= 360;
        // The sign turns down into up, so 100 ft/s down with 100 ft/s level gives -45. Straight
        // down divides by zero, which in floating point leads to -90; both parts cannot be zero
        // here, as the speed is above 1.
        _launch.elevation = -std::atan(down / std::sqrt(north * north + east * east)) * kFRadToDeg;
    } else {
        double h, pi, ro;
        // The roll is worked out as well but not used; release() takes the parent's roll.
        toEulerRad(q, h, pi, ro);
        _launch.azimuth = h * 180 / M_PI;
        _launch.elevation = pi * 180 / M_PI;
    }
}
