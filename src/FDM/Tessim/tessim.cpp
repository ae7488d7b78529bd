/*
 * Flies an aircraft of the Tessim executive behind the simulator's flight-model interface. The
 * constructor loads the model and looks up the property nodes; init() then applies the start
 * position, seats or trims the aircraft and starts its engines. Each update() fetches the ground
 * around the aircraft, copies controls and weather in, runs the executive's steps and copies the
 * results out. Ground questions from the executive come back through a callback to the adapter's
 * own cached query. The setters write to the initial condition while _toInitialCondition is set
 * and to the moving state afterwards. An object at the end registers the model as "tes".
 */
#include "src/FDM/Tessim/tessim.hpp"

#include "src/Aircraft/controls.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/host_hooks.hpp"
#include "src/FDM/Tessim/initial_condition.hpp"
#include "src/FDM/Tessim/io/io_settings.hpp"
#include "src/FDM/Tessim/io/output_type.hpp"
#include "src/FDM/Tessim/models/ground_callback.hpp"
#include "src/FDM/Tessim/propulsion/engine.hpp"
#include "src/FDM/Tessim/propulsion/piston.hpp"
#include "src/FDM/Tessim/propulsion/propeller.hpp"
#include "src/FDM/Tessim/propulsion/propulsion.hpp"
#include "src/FDM/Tessim/propulsion/tank.hpp"
#include "src/FDM/Tessim/propulsion/thruster.hpp"
#include "src/FDM/Tessim/propulsion/turbine.hpp"
#include "src/FDM/Tessim/propulsion/turboprop.hpp"
#include "src/FDM/Tessim/tes_base.hpp"
#include "src/FDM/Tessim/tessim_exchange.hpp"
#include "src/FDM/Tessim/trim/trim.hpp"
#include "src/FDM/Tessim/vehicle/accelerations.hpp"
#include "src/FDM/Tessim/vehicle/aerodynamics.hpp"
#include "src/FDM/Tessim/vehicle/aircraft.hpp"
#include "src/FDM/Tessim/vehicle/atmosphere.hpp"
#include "src/FDM/Tessim/vehicle/auxiliary.hpp"
#include "src/FDM/Tessim/vehicle/ground_reactions.hpp"
#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/vehicle/lgear.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"
#include "src/FDM/Tessim/vehicle/winds.hpp"
#include "src/FDM/fdm_shell.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Tessim;

namespace {

constexpr double kFtToM = 0.3048;
constexpr double kMToFt = 3.2808398950131235;
constexpr double kFpsToKts = 0.5924837511331251;
// The altitude offset passed with most ground queries, in feet: 2 * 3.28084. The cached answers
// compare it too, so callers that want to share an answer must pass the same value.
constexpr double kTwoMetresFt = 6.561679790026247;

AVColumnVector3 vec(const double v[3]) { return AVColumnVector3(v[0], v[1], v[2]); }

// The executive's vectors count their components from 1, the simulator's from 0; vec() and this
// function are where the two meet.
KSVec3<double> toKS(const AVColumnVector3& v) { return KSVec3<double>(v(1), v(2), v(3)); }

// The unit vector of v; a zero vector stays zero.
AVColumnVector3 unit(AVColumnVector3 v) { return v.Normalize(); }

// The ground of the simulator below the executive: every question is answered from the
// interface's ground cache through the adapter's ground query.
class VANESIMGroundCallback : public AVGroundCallback
{
public:
    // Keeps a plain pointer to the adapter, so the adapter must outlive every query the executive
    // makes.
    explicit VANESIMGroundCallback(AVTessim* adapter) : _adapter(adapter) {}

    [[gnu::hot]] double GetHeightAboveGround(double t, const AVLocation& location, AVLocation& contact, AVColumnVector3& normal,
                                AVColumnVector3& velocity, AVColumnVector3& angularVelocity) const override
    {
        const double pt[3] = {location(1), location(2), location(3)};
        double c[3], n[3], v[3], w[3];
        // The adapter fills plain arrays, which are then copied into the executive's types. All of
        // it is in feet and earth-centred axes; the returned height is measured along the local
        // vertical.
        const double h = _adapter->query_ground_ft(t, pt, kTwoMetresFt, c, n, v, w);
        contact = AVColumnVector3(c[0], c[1], c[2]);
        normal = vec(n);
        velocity = vec(v);
        angularVelocity = vec(w);
        return h;
    }

    double GetTerrainGeoCentRadius(double t, const AVLocation& location) const override
    {
        const double pt[3] = {location(1), location(2), location(3)};
        double c[3], n[3], v[3], w[3];
        // Asks with the same offset as GetHeightAboveGround, so for the same time and point the
        // cached answer serves both.
        _adapter->query_ground_ft(t, pt, kTwoMetresFt, c, n, v, w);
        // The contact point is earth-centred, so its length is the terrain's distance from the
        // earth's centre.
        return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }

    double SeaLevelRadiusAt(const AVLocation& location) const override
    {
        // Only the direction matters here: longitude and geodetic latitude select the point of the
        // sea-level surface, and the metres that come back are turned into feet.
        const KSGeod geod = KSGeod::fromRad(location.GetLongitude(), location.GetGeodLatitudeRad());
        return KSGeodesy::seaLevelRadius(geod) * kMToFt;
    }

    // The terrain is the scenery's: nothing sets it.
    void SetTerrainGeoCentRadius(double) override {}

    /// The geodetic altitude (ft) of an earth-centred point (ft).
    static double GeodeticAltitude(const AVColumnVector3& point)
    {
        return KSGeodesy::cartToGeod(toKS(point) * kFtToM).getElevationM() * kMToFt;
    }

private:
    AVTessim* _adapter;
};

// Whether the ground's material has been copied into the executive's surface (so leaving it
// resets the surface once).
bool surfaceMaterialSeen = false;

const AVTurbulenceSeverityTable& severityTable()
{
    static const AVTurbulenceSeverityTable table;
    return table;
}

int tessimDebugLevel()
{
    const keelson::logstream& log = ksLogStream();
    // 31 sets the bits 1, 2, 4, 8 and 16 together, all but the trace of tied properties. The
    // library is silent unless the flight class is logged at bulk priority.
    return (log.getLogClasses() & KS_FLIGHT) && log.getLogPriority() <= KS_BULK ? 31 : 0;
}

// The files of an aircraft come from its own folder and the data folder; what the library
// writes goes through the write whitelist, state files into the user's state folder.
void installHostHooks()
{
    AVHostHooks& hooks = HostHooks();
    // The global state is looked up when a file is asked for, not now, so the hook keeps working
    // when that state is set later.
    hooks.resolveResource = [](const std::string& name) {
        return theGlobalState ? theGlobalState->resolveAircraftPath(name) : KSPath();
    };
    // The hooks outlive one adapter, so the list is emptied first; a second aircraft would
    // otherwise add the data folder again.
    hooks.readableFolders.clear();
    if (theGlobalState)
        hooks.readableFolders.push_back(theGlobalState->getDataRoot());
    // The whitelist check answers with a null path when writing is refused; the true argument asks
    // about writing.
    hooks.mayWrite = [](const KSPath& path) { return !avValidatePath(path, true).isNull(); };
    hooks.stateFolder = theGlobalState ? theGlobalState->getHomeDir() / "state" : KSPath();
    // Output files of an aircraft or a run script go to the user's export folder.
    IOSettings().outputFolder = theGlobalState ? theGlobalState->getHomeDir() / "Export" : KSPath();
}

KSPropertyNode* node(const char* path) { return avGetNode(path, true); }

// The climb rate along the ellipsoid's normal, the vertical the published altitude is measured
// along. The model's local frame is geocentric: its down leans from that normal, in the
// north-south plane, by the difference of the geodetic and geocentric latitudes (about 0.19
// degrees at 45 degrees), so minus its down velocity alone would part from the altitude's rate
// by the northward speed times that lean.
double geodeticClimbRate(const AVLocation& location, const AVColumnVector3& velocityNED)
{
    // At 45 degrees the lean is about 0.0034 rad. An aircraft flying north at 500 ft/s with no
    // geocentric down velocity then climbs 500 * 0.0034 = 1.7 ft/s along the normal.
    const double lean = location.GetGeodLatitudeRad() - location.GetLatitude();
    return velocityNED(1) * std::sin(lean) - velocityNED(3) * std::cos(lean);
}

} // namespace

// make() uses the Output value as the index, so the order here has to follow the enumeration.
// "rpm" stands twice on purpose of place: the first is the engine's, the second, from oPropRpm on,
// belongs to the thruster.
const char* const AVTessim::EngineNodes::kOutputNames[AVTessim::EngineNodes::kOutputs] = {
    "egt-degf", "oil-temperature-degf", "oil-pressure-psi", "mp-osi", "mp-inhg", "cht-degf", "rpm", "n1", "n2", "augmentation", "water-injection", "ignition", "nozzle-pos-norm", "inlet-pos-norm", "epr", "reversed", "cutoff", "itt_degf", "starting", "generator-power", "damaged", "ielu-intervent", "fuel-flow-gph", "thrust_lb", "fuel-flow_pph", "running", "starter", "cranking", "rpm", "pitch", "torque", "feathered"};

// Creates the node and keeps it in outputs, so the path is resolved once for each output. Values
// from oPropRpm on are placed below the engine's thruster node, the others directly below the
// engine.
KSPropertyNode* AVTessim::EngineNodes::make(Output o)
{
    KSPropertyNode_ptr& node = outputs[o];
    node = (o >= oPropRpm ? thruster : engine)->getNode(kOutputNames[o], true);
    return node.get();
}

// ---- Construction -----------------------------------------------------------------------------

AVTessim::AVTessim(double dt) : AVInterface(dt)
{
    // The level is set before the executive is built, so that its construction already obeys it.
    AVTesBase::DebugLevel = static_cast<int16_t>(tessimDebugLevel());
    installHostHooks();

    // The executive works on the simulator's own property tree, so the global state must exist
    // before an adapter is made. The manager is created first and destroyed last, since the
    // executive is built on it.
    _propertyManager = std::make_unique<AVPropertyManager>(theGlobalState->getPropRoot());
    _exec = std::make_unique<AVFDMExec>(_propertyManager.get());
    // Held until init() resumes it, after the start has been copied into the initial condition.
    _exec->Hold();
    // The callback is installed before the models are fetched and the aircraft is loaded.
    // query_ground tests _propagate, _surface and _groundReactions before using them, so a query
    // made early is answered too.
    _exec->SetGroundCallback(new VANESIMGroundCallback(this));

    // These pointers are fetched once and used for the adapter's whole life; nothing in this file
    // frees them.
    _ic = _exec->GetIC();
    _propagate = _exec->GetPropagate();
    _inertial = _exec->GetInertial();
    _atmosphere = _exec->GetAtmosphere();
    // Null when the executive has another kind of atmosphere; copy_to_model then leaves out the
    // dew point.
    _standardAtmosphere = dynamic_cast<AVStandardAtmosphere*>(_atmosphere);
    _winds = _exec->GetWinds();
    _fcs = _exec->GetFCS();
    _massBalance = _exec->GetMassBalance();
    _auxiliary = _exec->GetAuxiliary();
    _propulsion = _exec->GetPropulsion();
    _aerodynamics = _exec->GetAerodynamics();
    _groundReactions = _exec->GetGroundReactions();
    _aircraft = _exec->GetAircraft();
    _accelerations = _exec->GetAccelerations();
    _trimPending = true;

    const KSPath aircraftDir = KSPath::fromUtf8(avGetString("/sim/aircraft-dir"));
    const KSPath avRoot = KSPath::fromUtf8(avGetString("/sim/av-root"));
    const KSPath engineDir = avRoot / "Aircraft/Generic/Tessim/Engines";
    const KSPath systemsDir = avRoot / "Aircraft/Generic/Tessim/Systems";

    // The alias is made only when the executive has already published its time; the lookup does
    // not create the node.
    if (KSPropertyNode* simTime = avGetNode("/fdm/tessim/simulation/sim-time-sec"))
        node("/fdm/tessim/sim-time-sec")->alias(simTime);
    _aiWakeEnabled = node("fdm/ai-wake/enabled");
    _surface = node("/sim/fdm/surface");
    // An override level nobody set reads as 0, which, like the unset level, keeps the surface active.
    _surfaceOverride = _surface->getNode("override-level", true);
    _surfaceActive = _surface->getNode("active", true);
    _surfaceValid = _surface->getNode("valid", true);
    _exec->SetDeltaT(dt);

    const std::string aero = avGetString("/sim/aero");
    // The model's name is a file name inside the aircraft's folder.
    const KSPath relative = KSPath::fromUtf8(aero + ".xml").lexicallyNormal();
    // The name is normalised before it is judged: "sub/../toy" becomes "toy.xml" and passes, while
    // "../other/toy" still begins with ".." and is refused, as are an absolute path and an empty
    // name.
    if (aero.empty() || relative.isAbsolute() || relative.utf8Str().rfind("..", 0) == 0) {
        KS_LOG(KS_FLIGHT, KS_INFO, "  aero does not exist (you may have mis-typed the name).");
        throw ks_exception("The Tessim aircraft '" + aero + "' is not a file of the aircraft folder '" +
                               aircraftDir.utf8Str() + "'",
                           "Tessim");
    }
    if (!_exec->LoadModel(aircraftDir, engineDir, systemsDir, aero, false)) {
        KS_LOG(KS_FLIGHT, KS_INFO, "  aero does not exist (you may have mis-typed the name).");
        // The executive's own reason goes into the message when it has one; otherwise the text
        // points to the console.
        std::string why = _exec->GetRefusal();
        if (why.empty())
            why = "it is missing or refused (the console names the element)";
        throw ks_exception("The Tessim aircraft '" + aero + "' in '" + aircraftDir.utf8Str() +
                               "' cannot be loaded: " + why,
                           "Tessim");
    }

    KS_LOG(KS_FLIGHT, KS_INFO, "  loaded aero.");
    KS_LOG(KS_FLIGHT, KS_INFO, "");
    KS_LOG(KS_FLIGHT, KS_INFO, "");
    KS_LOG(KS_FLIGHT, KS_INFO, "After loading aero definition file ...");
    KS_LOG(KS_FLIGHT, KS_INFO, "num engines = " << _propulsion->GetNumEngines());

    if (_groundReactions->GetNumUnits() <= 0) {
        // Without a contact unit the aircraft would fall through the ground: refused.
        KS_LOG(KS_FLIGHT, KS_ALERT, "num gear units = " << _groundReactions->GetNumUnits());
        throw ks_exception("The Tessim aircraft '" + aero + "' has no gear or contact unit", "Tessim");
    }

    // The order matters: resolveNodes sizes _engines, _tanks and _gear from the loaded model, and
    // the two publishing calls below index into them.
    resolveNodes();
    publish_gear_geometry();
    publishTanksAtLoad();
    _propulsion->SetFuelFreeze(_fuelFreeze->getBoolValue());

    _pitchTrim->setDoubleValue(_fcs->GetPitchTrimCmd());
    _throttleTrim->setDoubleValue(_fcs->GetThrottleCmd(0));
    _aileronTrim->setDoubleValue(_fcs->GetDaCmd());
    _rudderTrim->setDoubleValue(_fcs->GetDrCmd());

    _trimmed->setBoolValue(false);
    _stallWarning->setDoubleValue(0);
    for (const KSPropertyNode_ptr& n :
         {_elevatorPos, _leftAileronPos, _rightAileronPos, _rudderPos, _flapPos, _speedbrakePos, _spoilersPos})
        n->setDoubleValue(0);
    _brakeOverride->setBoolValue(false);

    for (unsigned i = 0; i < _propulsion->GetNumEngines(); ++i) {
        AVThruster* thruster = _propulsion->GetEngine(i)->GetThruster();
        // The tree may already hold an engine speed. The thruster turns slower by the gear ratio:
        // 2400 rpm with a ratio of 2 starts the thruster at 1200.
        thruster->SetRPM(_engines[i].engine->getDoubleValue("rpm", 0.0) / thruster->GetGearRatio());
    }

    // The hook's root in the aircraft's structural frame, in inches. The numbers stand in when the
    // aircraft does not give its own.
    _hookRoot = AVColumnVector3(avGetDouble("/fdm/tessim/systems/hook/tailhook-offset-x-in", 196.0),
                                avGetDouble("/fdm/tessim/systems/hook/tailhook-offset-y-in", 0.0),
                                avGetDouble("/fdm/tessim/systems/hook/tailhook-offset-z-in", -16.0));
    _hookPositionKnown = false;
    _crashed = false;
    _wakeMesh = new AircraftMesh(avGetDouble("/fdm/tessim/metrics/bw-ft"), avGetDouble("/fdm/tessim/metrics/cbarw-ft"));

    // One full trim before the first step fills the executive's outputs; its result does
    // not matter.
    _exec->DoTrim(tFull);

    // Output directives come only from the user's own settings and the command line (never
    // from an aircraft's files); the executive's outputs keep to the write whitelist.
    const std::string directives = avGetString("/sim/tessim/output-directive-file");
    // A refused file is reported to the user and construction goes on; the aircraft stays usable.
    if (!directives.empty() && !_exec->LoadOutputDirectives(KSPath::fromUtf8(directives)))
        guiErrorMessage("The Tessim output directives '" + directives + "' were refused",
                        ks_exception("see the log for the reason", "Tessim"));
}

AVTessim::~AVTessim()
{
    // The executive goes first because it was given a plain pointer to the property manager.
    _exec.reset();
    _propertyManager.reset();
}

// Looks up every node once, so the copies made each frame need no path searches. It has to run
// after the model is loaded, because the numbers of engines, tanks and contact units decide how
// many entries are made.
void AVTessim::resolveNodes()
{
    _presetTrim = node("/sim/presets/trim");
    _trimmed = node("/fdm/trim/trimmed");
    _pitchTrim = node("/fdm/trim/pitch-trim");
    _throttleTrim = node("/fdm/trim/throttle");
    _aileronTrim = node("/fdm/trim/aileron");
    _rudderTrim = node("/fdm/trim/rudder");
    _stallWarning = node("/sim/alarms/stall-warning");
    _elevatorPos = node("/surface-positions/elevator-pos-norm");
    _leftAileronPos = node("/surface-positions/left-aileron-pos-norm");
    _rightAileronPos = node("/surface-positions/right-aileron-pos-norm");
    _rudderPos = node("/surface-positions/rudder-pos-norm");
    _flapPos = node("/surface-positions/flap-pos-norm");
    _speedbrakePos = node("/surface-positions/speedbrake-pos-norm");
    _spoilersPos = node("/surface-positions/spoilers-pos-norm");
    _wingFoldPos = node("surface-positions/wing-fold-pos-norm");
    _tailhookPos = node("/gear/tailhook/position-norm");
    _brakeOverride = node("/fdm/tessim/systems/override-av-brake-properties");
    _autobrakeEngaged = node("/autopilot/autobrake/engaged");
    _autobrakeLeft = node("/autopilot/autobrake/brake-left-output");
    _autobrakeRight = node("/autopilot/autobrake/brake-right-output");
    // This lookup does not create the node, so the pointer can be null; set_Latitude checks it.
    _altitude = avGetNode("/position/altitude-ft");
    _temperature = node("/environment/temperature-degc");
    _pressure = node("/environment/pressure-inhg");
    _pressureSeaLevel = node("/environment/pressure-sea-level-inhg");
    _dewpoint = node("/environment/dewpoint-degc");
    _wind20ft = node("/environment/config/boundary/entry[0]/wind-speed-kt");
    _turbulenceMagnitude = node("/environment/turbulence/magnitude-norm");
    _turbulenceRate = node("/environment/turbulence/rate-hz");
    _turbulenceModel = node("/environment/params/tessim-turbulence-model");
    _windNorth = node("/environment/wind-from-north-fps");
    _windEast = node("/environment/wind-from-east-fps");
    _windDown = node("/environment/wind-from-down-fps");
    _hookEngaged = node("/fdm/tessim/systems/hook/arrestor-wire-engaged-hook");
    _hookRelease = node("/fdm/tessim/systems/hook/tailhook-release-cmd");
    _slaved = node("/sim/slaved/enabled");
    _crashedNode = node("/sim/crashed");
    _fuelFreeze = node("/sim/freeze/fuel");

    _aileron = node("/controls/flight/aileron");
    _aileronTrimCtl = node("/controls/flight/aileron-trim");
    _elevator = node("/controls/flight/elevator");
    _elevatorTrimCtl = node("/controls/flight/elevator-trim");
    _rudder = node("/controls/flight/rudder");
    _rudderTrimCtl = node("/controls/flight/rudder-trim");
    _flaps = node("/controls/flight/flaps");
    _speedbrake = node("/controls/flight/speedbrake");
    _spoilers = node("/controls/flight/spoilers");
    _brakeParking = node("/controls/gear/brake-parking");
    _brakeLeft = node("/controls/gear/brake-left");
    _brakeRight = node("/controls/gear/brake-right");
    _gearDown = node("/controls/gear/gear-down");

    _hookLength = node("/fdm/tessim/systems/hook/tailhook-length-ft");
    _hookMin = node("/fdm/tessim/systems/hook/tailhook-pos-min-deg");
    _hookMax = node("/fdm/tessim/systems/hook/tailhook-pos-max-deg");
    _hookLever = node("/fdm/tessim/systems/hook/tailhook-pos-norm");
    _hookForce = node("/fdm/tessim/systems/hook/force");
    _hookAngle = node("/fdm/tessim/systems/hook/tailhook-pos-deg");
    _hookX = node("/fdm/tessim/external_reactions/hook/x");
    _hookY = node("/fdm/tessim/external_reactions/hook/y");
    _hookZ = node("/fdm/tessim/external_reactions/hook/z");
    _hookMagnitude = node("/fdm/tessim/external_reactions/hook/magnitude");
    // Defaults for an aircraft that does not set up its hook.
    for (auto [n, v] : {std::pair{_hookLength, 6.75}, std::pair{_hookMin, -18.0}, std::pair{_hookMax, 30.0}})
        if (!n->hasValue())
            n->setDoubleValue(v);

    KSPropertyNode* controlsEngines = node("/controls/engines");
    KSPropertyNode* electricEngines = node("/controls/electric");
    KSPropertyNode* engines = node("/engines");
    // The list is built anew, so its index stays equal to the executive's engine number, which
    // both copy functions rely on.
    _engines.clear();
    for (unsigned i = 0; i < _propulsion->GetNumEngines(); ++i) {
        KSPropertyNode* c = controlsEngines->getChild("engine", int(i), true);
        EngineNodes e;
        e.engine = engines->getChild("engine", int(i), true);
        e.thruster = e.engine->getChild("thruster", 0, true);
        e.throttle = c->getNode("throttle", true);
        e.mixture = c->getNode("mixture", true);
        e.advance = c->getNode("propeller-pitch", true);
        e.feather = c->getNode("propeller-feather", true);
        e.magnetos = c->getNode("magnetos", true);
        e.augmentation = c->getNode("augmentation", true);
        e.reverser = c->getNode("reverser", true);
        e.cutoff = c->getNode("cutoff", true);
        e.ignition = c->getNode("ignition", true);
        e.condition = c->getNode("condition", true);
        e.starter = c->getNode("starter", true);
        e.waterInjection = c->getNode("water-injection", true);
        e.generator = electricEngines->getChild("engine", int(i), true)->getNode("generator", true);
        e.running = e.engine->getNode("running", true);
        _engines.push_back(e);
    }
    KSPropertyNode* fuel = node("/consumables/fuel");
    _tanks.clear();
    for (unsigned i = 0; i < _propulsion->GetNumTanks(); ++i) {
        KSPropertyNode* t = fuel->getChild("tank", int(i), true);
        // The values are filled in by position, so their order has to match the members of
        // TankNodes.
        _tanks.push_back({t->getNode("density-ppg", true), t->getNode("level-lbs", true),
                          t->getNode("unusable-gal_us", true), t->getNode("capacity-gal_us", true),
                          t->getNode("temperature_degC", true), t->getNode("arm-in", true)});
    }
    KSPropertyNode* gear = node("/gear");
    _gear.clear();
    for (int i = 0; i < _groundReactions->GetNumUnits(); ++i) {
        KSPropertyNode* g = gear->getChild("gear", i, true);
        // Only a unit that can steer has a steering value.
        const bool steers = _groundReactions->GetUnit(i)->GetSteeringKind() != AVLGear::Fixed;
        // A unit that cannot steer gets a null last entry, which publish_gear_state tests before
        // it writes.
        _gear.push_back({g->getNode("wow", true), g->getNode("rollspeed-ms", true), g->getNode("position-norm", true),
                         g->getNode("compression-norm", true), g->getNode("compression-ft", true),
                         steers ? g->getNode("steering-norm", true) : nullptr});
    }
}

// Settles, tank by tank, whether the property tree or the model has the say at load: a value above
// 0 in the tree goes into the tank, anything else is replaced by the model's. A level of 0
// therefore counts as not given, and the tank starts with the contents of its definition.
void AVTessim::publishTanksAtLoad()
{
    for (unsigned i = 0; i < _propulsion->GetNumTanks(); ++i) {
        AVTank* tank = _propulsion->GetTank(i);
        const TankNodes& n = _tanks[i];
        // The density comes first because the capacity in gallons below is worked out from it. A
        // model density below 0.1 is published as 0.1, so the node never starts at 0.
        if (n.density->getDoubleValue() > 0.0)
            tank->SetDensity(n.density->getDoubleValue());
        else
            n.density->setDoubleValue(std::max(tank->GetDensity(), 0.1));
        if (n.level->getDoubleValue() > 0.0)
            tank->SetContents(n.level->getDoubleValue());
        else
            n.level->setDoubleValue(tank->GetContents());
        if (n.unusable->getDoubleValue() > 0.0)
            tank->SetUnusableVolume(n.unusable->getDoubleValue());
        else
            n.unusable->setDoubleValue(tank->GetUnusableVolume());
        n.capacity->setDoubleValue(TankCapacityGallons(tank->GetCapacity(), tank->GetDensity()));
        // Written as a negation so that a value that is not a number triggers the warning too.
        if (!(tank->GetDensity() > 0.0))
            KS_LOG(KS_FLIGHT, KS_WARN, "Tessim tank " << i << " has no fuel density: its capacity in gallons is 0");
        if (!(tank->GetCapacity() > 0.0))
            KS_LOG(KS_FLIGHT, KS_WARN, "Tessim tank " << i << " has no capacity: its arm is its location");
    }
}

// ---- Lifecycle --------------------------------------------------------------------------------

void AVTessim::unbind()
{
    // The executive's properties are untied before the base class unbinds its own.
    _exec->GetPropertyManager()->Unbind();
    AVInterface::unbind();
}

// Holds or resumes the executive along with the interface's own flag, which update() reads to skip
// the frame.
void AVTessim::suspend(bool suspended)
{
    if (suspended)
        _exec->Hold();
    else
        _exec->Resume();
    AVInterface::suspend(suspended);
}

bool AVTessim::toggle_data_logging()
{
    if (AVOutput* output = _exec->GetOutput())
        output->Disable();
    return false;
}

bool AVTessim::toggle_data_logging(bool on)
{
    if (AVOutput* output = _exec->GetOutput()) {
        if (on)
            output->Enable();
        else
            output->Disable();
    }
    return on;
}

// ---- Initialisation and trim -------------------------------------------------------------------

void AVTessim::init()
{
    KS_LOG(KS_FLIGHT, KS_INFO, "Starting and initializing Tessim");
    // With this setting the simulator's temperature and sea-level pressure go in before the start
    // is worked out. The winds' turbulence values are reset along with them; copy_to_model sets
    // them again from the environment.
    if (avGetBool("/environment/params/control-fdm-atmosphere")) {
        _atmosphere->SetTemperature(_temperature->getDoubleValue(), get_Altitude(), AVAtmosphere::eCelsius);
        _atmosphere->SetPressureSL(AVAtmosphere::eInchesHg, _pressureSeaLevel->getDoubleValue());
        if (_winds) {
            _winds->SetTurbType(0);
            _winds->SetTurbGain(0.0);
            _winds->SetTurbRate(0.0);
            _winds->SetWindspeed20ft(0.0);
            _winds->SetProbabilityOfExceedence(0);
        }
    }
    _ic->SetWindLocalFps(0.0, 0.0, 0.0);
    KS_LOG(KS_FLIGHT, KS_INFO,
           "T,p,rho: " << _atmosphere->GetTemperature() << ", " << _atmosphere->GetPressure() << ", "
                       << _atmosphere->GetDensity());
    // Sets the position, not the command, so the flaps begin where their lever stands instead of
    // travelling there after the start.
    _fcs->SetSurfacePosition(AVFCS::eFlap, AVFCS::ofNorm, avControls().get_flaps());

    // The start position, attitude and speed go into the initial condition, which the
    // executive then applies, trimmed or not.
    _trimPending = _presetTrim->getBoolValue();
    // From here on the set_ methods write to _ic and not to _propagate, which is why the flag is
    // raised before common_init.
    _toInitialCondition = true;
    common_init();
    // The preset pitch of a start is a ground attitude: an air start that is trimmed flies
    // level unless a glide slope or a climb was asked for, whatever the pitch left behind in
    // the initial condition's flight path.
    if (_trimPending && !avGetBool("/sim/presets/onground") && !avHasNode("/sim/presets/glideslope-deg") &&
        std::fabs(avGetDouble("/sim/presets/vertical-speed-fps")) <= 1.0)
        _ic->SetClimbRateFps(avGetDouble("/sim/presets/vertical-speed-fps"));
    _toInitialCondition = _trimPending;
    // Controls, weather and fuel go in before RunIC, so the initial state is worked out with them.
    // Resume lifts the hold from the constructor.
    copy_to_model();
    _exec->Resume();
    _exec->RunIC();

    // The start puts the aircraft's reference a tenth of a foot above the ground, where the
    // gear is pressed far in: left there it would spring up and rock for seconds. A start on
    // the ground that asks for no trim is seated at rest on its gear first, before time runs
    // and before the engines start, with the ground trim: the height and attitude where the
    // gear carries the weight.
    if (!_trimPending && avGetBool("/sim/presets/onground")) {
        // The trim asks for the ground under the gear, and those questions are answered from the
        // cache, so the cache is filled around the start position first.
        prepare_ground(_ic->GetPosition(), 0.01);
        _exec->DoTrim(tGround);
        warnWithoutWheelsOnTheGround();
    }

    // A start in the air starts the engines too: with them stopped the propeller would brake
    // the aircraft and no trim could balance it.
    const bool running = avGetBool("/sim/presets/running") || !avGetBool("/sim/presets/onground");
    if (running) {
        _propulsion->StartEnginesRunning(-1);
        // The engine's magnetos and mixture are written back to the controls. copy_to_model reads
        // those controls every frame and would otherwise switch the engines just started off
        // again.
        for (unsigned i = 0; i < _propulsion->GetNumEngines(); ++i) {
            AVEngine* engine = _propulsion->GetEngine(i);
            if (engine->GetType() == AVEngine::etPiston)
                avControls().setMagnetos(int(i), static_cast<AVPiston*>(engine)->GetMagnetos());
            avControls().setMixture(int(i), _fcs->GetMixtureCmd(int(i)));
        }
        // Started running, the engines turn steadily at full throttle. On the ground they then
        // turn at the throttle the lever holds, trimmed or not (the ground trim sets no
        // throttle): from full power the engine would take seconds to slow to idle, pulling
        // against the brakes and rocking the aircraft on its gear, and a trim would seat it
        // against that pull. An engine that does not keep running at the lever's throttle is
        // started as before, at full throttle, and slows from there.
        if (avGetBool("/sim/presets/onground")) {
            for (unsigned i = 0; i < _propulsion->GetNumEngines() && i < _engines.size(); ++i) {
                const double throttle = _engines[i].throttle->getDoubleValue();
                // No step of the flight controls runs between here and the steady-thrust call, so
                // nothing would carry the lever on. Command, position and the propulsion's own
                // inputs are therefore all set by hand.
                _fcs->SetThrottleCmd(int(i), throttle);
                _fcs->SetThrottlePos(int(i), throttle);
                _propulsion->in.throttleCommands[i] = throttle;
                _propulsion->in.throttlePositions[i] = throttle;
            }
            _propulsion->RunEnginesToSteadyThrust();
            // One engine that stops is enough for the restart, which again covers the whole set.
            bool allRunning = true;
            for (unsigned i = 0; i < _propulsion->GetNumEngines(); ++i)
                allRunning = allRunning && _propulsion->GetEngine(i)->GetRunning();
            if (!allRunning)
                _propulsion->StartEnginesRunning(-1);
        }
    }

    if (_trimPending) {
        prepare_ground(_ic->GetPosition(), 0.01);
        const AVLocation& start = _ic->GetPosition();
        const double pt[3] = {start(1), start(2), start(3)};
        double contact[3], normal[3], vel[3], angVel[3];
        // The query supplies two things: the contact point, whose length gives the terrain
        // elevation for the log, and the velocity of the ground itself.
        query_ground_ft(_exec->GetSimTime(), pt, kTwoMetresFt, contact, normal, vel, angVel);
        const double radius = std::sqrt(contact[0] * contact[0] + contact[1] * contact[1] + contact[2] * contact[2]);
        KS_LOG(KS_FLIGHT, KS_INFO,
               "Ready to trim, terrain elevation is: " << radius - _exec->GetGroundCallback()->SeaLevelRadiusAt(start));
        if (avGetBool("/sim/presets/onground")) {
            // An aircraft on the ground starts with the ground's own velocity, turned from
            // earth-centred into local axes. On a moving deck it is then at rest relative to the
            // deck.
            const AVColumnVector3 local = start.GetTec2l() * vec(vel);
            _ic->SetLocalVelocity(1, local(1));
            _ic->SetLocalVelocity(2, local(2));
            _ic->SetLocalVelocity(3, local(3));
        }
        run_trim();
        _trimPending = false;
    }
    // The start is applied, so the set_ methods act on the moving state from now on.
    _toInitialCondition = false;
    // Publishes the result once before the first frame. This also stores the engines' running
    // flags, which the next copy_to_model reads back; with the old flags a started engine would be
    // set to not running.
    copy_from_model();

    // The lookup does not create the group. An aircraft that has no wake reaction gets null nodes,
    // and the writes to them are skipped each step.
    KSPropertyNode* wake = avGetNode("/fdm/tessim/external_reactions/ai-wake");
    auto wakeNode = [wake](const char* name) { return KSPropertyNode_ptr(wake ? wake->getNode(name) : nullptr); };
    _wakeMagnitude = wakeNode("magnitude");
    _wakeX = wakeNode("x");
    _wakeY = wakeNode("y");
    _wakeZ = wakeNode("z");
    _wakeMagnitudeMoment = wakeNode("magnitude-lbsft");
    _wakeL = wakeNode("l");
    _wakeM = wakeNode("m");
    _wakeN = wakeNode("n");

    logInitialState();
    _stallWarning->setDoubleValue(0);
    set_inited(true);
}

void AVTessim::warnWithoutWheelsOnTheGround() const
{
    // Over ground that does not carry wheels (water) the seat is found on the airframe's own
    // contact points: say so, the aircraft cannot roll from there.
    int wheels = 0, carrying = 0;
    for (int i = 0; i < _groundReactions->GetNumUnits(); ++i) {
        const AVLGear* unit = _groundReactions->GetUnit(i);
        // Only wheels count here; other contact points are passed over.
        if (unit->GetContactKind() != AVLGear::Bogey)
            continue;
        ++wheels;
        carrying += unit->GetWOW() ? 1 : 0;
    }
    // Three wheels with none carrying give the warning; an aircraft without any wheel, one on
    // skids for instance, does not.
    if (wheels > 0 && carrying == 0)
        KS_LOG(KS_FLIGHT, KS_WARN,
               "AVTessim: started on the ground, but no wheel stands on solid ground here: the aircraft rests on "
               "its airframe");
}

void AVTessim::logInitialState()
{
    KS_LOG(KS_FLIGHT, KS_INFO, "  Initialized Tessim with:");
    KS_LOG(KS_FLIGHT, KS_INFO, "  Indicated Airspeed: " << _auxiliary->GetVcalibratedFPS() * kFpsToKts << " knots");
    const AVLocation& l = _propagate->GetLocation();
    KS_LOG(KS_FLIGHT, KS_INFO, "  Bank Angle: " << _propagate->GetEuler(1) * 57.2957795 << " deg");
    KS_LOG(KS_FLIGHT, KS_INFO, "  Pitch Angle: " << _propagate->GetEuler(2) * 57.2957795 << " deg");
    KS_LOG(KS_FLIGHT, KS_INFO, "  True Heading: " << _propagate->GetEuler(3) * 57.2957795 << " deg");
    KS_LOG(KS_FLIGHT, KS_INFO, "  Latitude: " << l.GetLatitude() * 57.29577951308232 << " deg");
    KS_LOG(KS_FLIGHT, KS_INFO, "  Longitude: " << l.GetLongitude() * 57.29577951308232 << " deg");
    KS_LOG(KS_FLIGHT, KS_INFO,
           "  Altitude: " << l.GetRadius() - _exec->GetGroundCallback()->SeaLevelRadiusAt(l) << " feet");
    KS_LOG(KS_FLIGHT, KS_INFO, "  loaded initial conditions");
    KS_LOG(KS_FLIGHT, KS_INFO, "  set dt");
    KS_LOG(KS_FLIGHT, KS_INFO, "Finished initializing Tessim");
    KS_LOG(KS_FLIGHT, KS_INFO, "AVControls::get_gear_down()= " << (_gearDown->getBoolValue() ? 1 : 0));
}

// Trims at the state init() prepared, on the gear or in full depending on the preset, and hands
// the found controls back to the simulator.
void AVTessim::run_trim()
{
    const int mode = avGetBool("/sim/presets/onground") ? tGround : tFull;
    // The flag is set only when the trim succeeded, but the controls below are written in either
    // case.
    if (_exec->DoTrim(mode))
        _trimmed->setBoolValue(true);
    _pitchTrim->setDoubleValue(_fcs->GetPitchTrimCmd());
    _throttleTrim->setDoubleValue(_fcs->GetThrottleCmd(0));
    _aileronTrim->setDoubleValue(_fcs->GetDaCmd());
    // The simulator's rudder has the opposite sign to the model's. copy_to_model turns it again,
    // so a trimmed model command of -0.1 is shown as 0.1 and goes back in as -0.1.
    _rudderTrim->setDoubleValue(-_fcs->GetDrCmd());

    AVControls& controls = avControls();
    // Without these writes the next copy_to_model would read the levers' old positions and undo
    // the trim at the first frame.
    controls.setElevatorTrim(_fcs->GetPitchTrimCmd());
    controls.setElevator(_fcs->GetDeCmd());
    for (unsigned i = 0; i < _propulsion->GetNumEngines(); ++i)
        controls.setThrottle(int(i), _fcs->GetThrottleCmd(int(i)));
    controls.setAileron(_fcs->GetDaCmd());
    controls.setRudder(-_fcs->GetDrCmd());
    KS_LOG(KS_FLIGHT, KS_INFO, "  Trim complete");
}

// ---- The step ----------------------------------------------------------------------------------

void AVTessim::update(double dt)
{
    // A crashed aircraft is not stepped any more. The node is written only when it is not yet
    // true, so a frame after the crash does nothing else.
    if (_crashed) {
        if (!_crashedNode->getBoolValue())
            _crashedNode->setBoolValue(true);
        return;
    }
    if (is_suspended())
        return;
    const int iterations = calc_iterations(dt);
    const AVLocation vrp = _auxiliary->GetLocationVRP();
    // The cache is filled before anything asks about the ground, for the whole span dt, because
    // the steps below query it at times up to the end of the frame.
    prepare_ground(vrp, dt);
    copy_to_model();
    // A trimmed state lasts only until the first frame that gets this far.
    _trimmed->setBoolValue(false);
    for (int i = 0; i < iterations; ++i) {
        // A step that reports failure is treated as a crash: the remaining steps are dropped, but
        // the messages and the state so far are still published below.
        if (!_exec->Run()) {
            _crashed = true;
            break;
        }
        // The hook and wake forces leave through property nodes, so they are worked out after each
        // step for the one that follows.
        apply_hook_and_wake_forces(_exec->GetSimTime() + i * _exec->GetDeltaT());
    }
    // Drained before the state is published; a crash message found here stops the next frame,
    // which also sets the crashed node.
    drainMessages();
    getWakeGroup().removeStale();
    copy_from_model();
}

void AVTessim::drainMessages()
{
    while (const AVTesBase::Message* message = AVTesBase::NextMessage()) {
        switch (message->type) {
        case AVTesBase::Message::eText:
            KS_LOG(KS_FLIGHT, KS_INFO, message->fdmId << ": " << message->text);
            // The text is the only sign of the crash here, so it has to stay identical to the one
            // the model sends.
            if (message->text == "Crash Detected: Simulation FREEZE.")
                _crashed = true;
            break;
        case AVTesBase::Message::eInteger:
            KS_LOG(KS_FLIGHT, KS_INFO, message->fdmId << ": " << message->text << " " << message->iVal);
            break;
        case AVTesBase::Message::eDouble:
            KS_LOG(KS_FLIGHT, KS_INFO, message->fdmId << ": " << message->text << " " << message->dVal);
            break;
        case AVTesBase::Message::eBool:
            KS_LOG(KS_FLIGHT, KS_INFO, message->fdmId << ": " << message->text << " " << (message->bVal ? 1 : 0));
            break;
        default:
            KS_LOG(KS_FLIGHT, KS_INFO, "Unrecognized message type.");
            break;
        }
    }
}

// Loads the ground that the coming frame can touch: a sphere around the location for the time from
// now to now + dt.
void AVTessim::prepare_ground(const AVLocation& location, double dt)
{
    // At least 10 ft, or the distance of the farthest contact unit from the body's origin, so that
    // each unit lies within the sphere.
    double extent = 10.0;
    for (int i = 0; i < _groundReactions->GetNumUnits(); ++i)
        extent = std::max(extent, _groundReactions->GetUnit(i)->GetBodyOffset().Magnitude());
    const double speed = _propagate->GetUVW().Magnitude();
    const double pt[3] = {location(1), location(2), location(3)};
    const double t = _exec->GetSimTime();
    // Twice the distance flown in the frame is added to the extent: at 200 ft/s, 0.05 s and an
    // extent of 10 ft the radius is 200 * 2 * 0.05 + 10 = 30 ft.
    const double radius = speed * 2.0 * dt + extent;
    // A frame without a model step needs the ground of one instant around the aircraft. When
    // the last fill found the ground for an interval holding that instant, in a sphere holding
    // the one asked for now, that fill answers every question of this frame.
    const GroundFill& last = _groundFill;
    // The generation number shows whether something else has filled the cache since; the record
    // here is of no use then.
    if (dt == 0.0 && last.found && last.generation == getGroundCache().generation() && t >= last.t &&
        t <= last.tEnd) {
        const double d = std::sqrt((pt[0] - last.pt[0]) * (pt[0] - last.pt[0]) + (pt[1] - last.pt[1]) * (pt[1] - last.pt[1]) +
                                   (pt[2] - last.pt[2]) * (pt[2] - last.pt[2]));
        // The new sphere lies inside the old one when the distance of the centres plus the new
        // radius does not exceed the old radius: 15 + 10 fits in 30.
        if (d + radius <= last.radius)
            return;
    }
    const bool found = prepare_ground_cache_ft(t, t + dt, pt, radius);
    // A failed fill is recorded as well, with found false, so the test above never reuses it.
    _groundFill = {found, getGroundCache().generation(), t, t + dt, radius, {pt[0], pt[1], pt[2]}};
}

// Carries the simulator's controls, weather and fuel into the executive. It runs before the steps
// of every frame and once in init(). Whatever the model may change by itself has to be written
// back by copy_from_model, or this function would overwrite it with the old value.
[[gnu::hot]] bool AVTessim::copy_to_model()
{
    _fcs->SetDaCmd(_aileron->getDoubleValue());
    _fcs->SetRollTrimCmd(_aileronTrimCtl->getDoubleValue());
    _fcs->SetDeCmd(_elevator->getDoubleValue());
    _fcs->SetPitchTrimCmd(_elevatorTrimCtl->getDoubleValue());
    // The rudder changes its sign on the way in, and so does its trim; the nose-wheel steering
    // takes the pedals as they are.
    _fcs->SetDrCmd(-_rudder->getDoubleValue());
    _groundReactions->SetSteerCommand(_rudder->getDoubleValue());
    _fcs->SetYawTrimCmd(-_rudderTrimCtl->getDoubleValue());
    _fcs->SetDfCmd(_flaps->getDoubleValue());
    _fcs->SetDsbCmd(_speedbrake->getDoubleValue());
    _fcs->SetDspCmd(_spoilers->getDoubleValue());

    // With the override set, the brakes are left untouched, so that the aircraft's own systems can
    // command them.
    if (!_brakeOverride->getBoolValue()) {
        const AVBrakeCommands brakes =
            BrakeCommands(_brakeLeft->getDoubleValue(), _brakeRight->getDoubleValue(), _brakeParking->getDoubleValue(),
                          _autobrakeEngaged->getBoolValue(), _autobrakeLeft->getDoubleValue(),
                          _autobrakeRight->getDoubleValue());
        // Group 1 is the left brake and group 2 the right. Parking brake and autobrake are already
        // combined into these two, and group 3 is released.
        _fcs->SetBrake(1, brakes.left);
        _fcs->SetBrake(2, brakes.right);
        _fcs->SetBrake(3, 0.0);
    }
    _fcs->SetGearCmd(_gearDown->getBoolValue() ? 1.0 : 0.0);

    for (unsigned i = 0; i < _propulsion->GetNumEngines(); ++i) {
        const EngineNodes& n = _engines[i];
        AVEngine* engine = _propulsion->GetEngine(i);
        _fcs->SetThrottleCmd(int(i), n.throttle->getDoubleValue());
        _fcs->SetMixtureCmd(int(i), n.mixture->getDoubleValue());
        _fcs->SetPropAdvanceCmd(int(i), n.advance->getDoubleValue());
        _fcs->SetFeatherCmd(int(i), n.feather->getBoolValue());
        // The type decides both the cast and the controls that apply; a kind of engine not listed
        // takes only the common ones around this switch.
        switch (engine->GetType()) {
        case AVEngine::etPiston:
            static_cast<AVPiston*>(engine)->SetMagnetos(n.magnetos->getIntValue());
            break;
        case AVEngine::etTurbine: {
            auto* turbine = static_cast<AVTurbine*>(engine);
            turbine->SetAugmentation(n.augmentation->getBoolValue());
            turbine->SetReversed(n.reverser->getBoolValue());
            turbine->SetCutoff(n.cutoff->getBoolValue());
            turbine->SetIgnition(n.ignition->getIntValue());
            break;
        }
        case AVEngine::etTurboprop: {
            auto* turboprop = static_cast<AVTurboProp*>(engine);
            turboprop->SetReversed(n.reverser->getBoolValue());
            turboprop->SetCutoff(n.cutoff->getBoolValue());
            turboprop->SetGeneratorPower(n.generator->getBoolValue());
            turboprop->SetCondition(n.condition->getDoubleValue() != 0.0);
            break;
        }
        default:
            break;
        }
        engine->SetStarter(n.starter->getBoolValue());
        // The running flag is read from the tree, so an engine can be started or stopped from
        // outside by writing its node. copy_from_model publishes the model's own state there after
        // the steps.
        engine->SetRunning(n.running->getBoolValue());
    }

    // The temperature belongs to the aircraft's present altitude, the pressure to sea level; the
    // atmosphere model works out the rest.
    _atmosphere->SetTemperature(_temperature->getDoubleValue(), get_Altitude(), AVAtmosphere::eCelsius);
    _atmosphere->SetPressureSL(AVAtmosphere::eInchesHg, _pressureSeaLevel->getDoubleValue());
    if (_standardAtmosphere)
        _standardAtmosphere->SetDewPoint(AVAtmosphere::eCelsius, _dewpoint->getDoubleValue());

    if (_winds) {
        // The model's number is looked up again only when its name changes.
        const char* model = _turbulenceModel->getStringValue();
        // A negative number means that no name has been looked up yet. The name is compared each
        // frame, so a change takes effect at once without a lookup every time.
        if (_turbulenceModelNumber < 0 || _turbulenceModelName != model) {
            _turbulenceModelName = model;
            _turbulenceModelNumber = TurbulenceModelNumber(_turbulenceModelName);
        }
        _winds->SetTurbType(_turbulenceModelNumber);
        // Types 1 and 2 are driven by a gain and a rate, types 3 and 4 by a severity and the wind
        // at 20 ft. For any other type nothing is set.
        switch (_winds->GetTurbType()) {
        case 1:
        case 2:
            _winds->SetTurbGain(TurbulenceGain(_turbulenceMagnitude->getDoubleValue()));
            _winds->SetTurbRate(_turbulenceRate->getDoubleValue());
            break;
        case 3:
        case 4:
            _winds->SetProbabilityOfExceedence(severityTable().Severity(_turbulenceMagnitude->getDoubleValue()));
            // The simulator's 20 ft wind, in knots as it stands.
            _winds->SetWindspeed20ft(_wind20ft->getDoubleValue());
            break;
        default:
            break;
        }
        // The nodes tell where the wind comes from, the model wants where it goes: 20 ft/s from
        // the north is -20 on the north axis.
        _winds->SetWindNED(-_windNorth->getDoubleValue(), -_windEast->getDoubleValue(), -_windDown->getDoubleValue());
    }

    for (unsigned i = 0; i < _propulsion->GetNumTanks(); ++i) {
        AVTank* tank = _propulsion->GetTank(i);
        // The density is set ahead of the contents. Both are read each frame, so a refuelling done
        // in the tree reaches the tank at the next frame.
        tank->SetDensity(TankDensityIn(_tanks[i].density->getDoubleValue()));
        tank->SetContents(_tanks[i].level->getDoubleValue());
    }
    _propulsion->SetFuelFreeze(_fuelFreeze->getBoolValue());
    return true;
}

// Publishes what the steps produced: first the interface's own fields, then the engines, tanks,
// gear and surfaces. Some values go back into control nodes as well, because copy_to_model reads
// them at the start of the next frame.
[[gnu::hot]] bool AVTessim::copy_from_model()
{
    d_cg_rp_body_v = toKS(_massBalance->GetXYZcg());
    v_dot_body_v = toKS(_accelerations->GetBodyAccel());
    n_cg_body_v = toKS(_accelerations->GetBodyAccel() / _inertial->GetReferenceGravity());
    a_pilot_body_v = KSVec3<double>(_auxiliary->GetPilotAccel(1), _auxiliary->GetPilotAccel(2),
                                    _auxiliary->GetPilotAccel(3));
    nlf = _auxiliary->GetLoadFactor();
    v_local_v = toKS(_propagate->GetVel());
    v_body_v = toKS(_propagate->GetUVW());
    // The same velocity as v_local_v with the third component turned round, so here up is
    // positive.
    v_local_rel_ground_v = KSVec3<double>(_propagate->GetVel()(1), _propagate->GetVel()(2), -_propagate->GetVel()(3));
    v_rel_wind = _auxiliary->GetVtrueFPS();
    v_equiv_kts = _auxiliary->GetVequivalentFPS() * kFpsToKts;
    v_calibrated_kts = _auxiliary->GetVcalibratedFPS() * kFpsToKts;
    v_ground_speed = _auxiliary->GetVground();
    omega_body_v = toKS(_propagate->GetPQR());
    euler_rates_v = KSVec3<double>(_auxiliary->GetEulerRates(1), _auxiliary->GetEulerRates(2),
                                   _auxiliary->GetEulerRates(3));
    mach_number = _auxiliary->GetMach();

    // The position published is the aircraft's visual reference point, not the point _propagate
    // moves, so it follows the model as it is drawn.
    const AVColumnVector3 vrp = _auxiliary->GetLocationVRP().GetECEF();
    const AVGeocentric geoc = GeocentricOf(vrp);
    // The ground altitude is found below from the adapter's own query.
    update_position_ground_known(KSGeoc::fromRadM(geoc.lon, geoc.lat, geoc.radius * kFtToM));
    altitude_agl = _propagate->GetDistanceAGL();

    double refTime = 0, bounds[3], radius = 0;
    // The ground is asked for at the cache's own reference time, which the fill is sure to cover.
    ground_cache_bounds_m(refTime, bounds, radius);
    const double pt[3] = {vrp(1), vrp(2), vrp(3)};
    double contact[3], normal[3], vel[3], angVel[3];
    // Only the contact is wanted here: the local vertical (a geodetic conversion) is skipped.
    query_ground(refTime, pt, kTwoMetresFt, contact, normal, vel, angVel, false);
    // Both lengths are measured from the earth's centre, so their difference is the ground's
    // height above sea level.
    runway_altitude = std::sqrt(contact[0] * contact[0] + contact[1] * contact[1] + contact[2] * contact[2]) -
                      sea_level_radius;

    euler_angles_v = KSVec3<double>(_propagate->GetEuler(1), _propagate->GetEuler(2), _propagate->GetEuler(3));
    alpha = _auxiliary->Getalpha();
    beta = _auxiliary->Getbeta();
    gamma_vert_rad = _auxiliary->GetGamma();
    earth_position_angle = _propagate->GetEarthPositionAngle();
    // The plain down velocity would not match the rate of the published altitude, so the corrected
    // rate is used.
    climb_rate = geodeticClimbRate(_propagate->GetLocation(), _propagate->GetVel());

    // The engines' state goes back to their controls through the nodes resolved at load.
    for (unsigned i = 0; i < _propulsion->GetNumEngines(); ++i) {
        EngineNodes& n = _engines[i];
        AVEngine* engine = _propulsion->GetEngine(i);
        // As on the way in, the type selects the cast. Outputs of other engine types are not
        // written, so their nodes are not created from here.
        switch (engine->GetType()) {
        case AVEngine::etPiston: {
            auto* piston = static_cast<AVPiston*>(engine);
            PublishDouble(n.out(EngineNodes::oEgt), piston->GetEGTdegF());
            PublishDouble(n.out(EngineNodes::oOilTemp), piston->GetOilTempDegF());
            PublishDouble(n.out(EngineNodes::oOilPressure), piston->GetOilPressure());
            PublishDouble(n.out(EngineNodes::oMpOsi), piston->GetMAPinHg());
            PublishDouble(n.out(EngineNodes::oMpInhg), piston->GetMAPinHg());
            PublishDouble(n.out(EngineNodes::oCht), piston->GetCHTdegF());
            PublishDouble(n.out(EngineNodes::oRpm), piston->GetRPM());
            break;
        }
        case AVEngine::etTurbine: {
            auto* turbine = static_cast<AVTurbine*>(engine);
            PublishDouble(n.out(EngineNodes::oN1), turbine->GetN1());
            PublishDouble(n.out(EngineNodes::oN2), turbine->GetN2());
            // From degrees Celsius to Fahrenheit: 600 becomes 600 * 9 / 5 + 32 = 1112. The
            // turboprop's turbine temperature is converted in the same way.
            PublishDouble(n.out(EngineNodes::oEgt), turbine->GetEGT() * 9 / 5 + 32);
            PublishBool(n.out(EngineNodes::oAugmentation), turbine->GetAugmentation());
            PublishBool(n.out(EngineNodes::oWaterInjection), turbine->GetInjectionCmd());
            PublishBool(n.out(EngineNodes::oIgnition), turbine->GetIgnition() != 0);
            PublishDouble(n.out(EngineNodes::oNozzle), turbine->GetNozzlePosition());
            PublishDouble(n.out(EngineNodes::oInlet), turbine->GetInletPosition());
            PublishDouble(n.out(EngineNodes::oOilPressure), turbine->GetOilPressure());
            PublishDouble(n.out(EngineNodes::oEpr), turbine->GetEPR());
            PublishBool(n.out(EngineNodes::oReversed), turbine->GetReversed());
            PublishBool(n.out(EngineNodes::oCutoff), turbine->GetCutoff());
            // These four go into the control nodes, not the outputs. If the model changes one by
            // itself, copy_to_model would otherwise force the old setting back at the next frame.
            PublishBool(n.reverser, turbine->GetReversed());
            PublishBool(n.cutoff, turbine->GetCutoff());
            PublishBool(n.waterInjection, turbine->GetInjectionCmd());
            PublishBool(n.augmentation, turbine->GetAugmentation());
            break;
        }
        case AVEngine::etTurboprop: {
            auto* turboprop = static_cast<AVTurboProp*>(engine);
            PublishDouble(n.out(EngineNodes::oN1), turboprop->GetN1());
            PublishDouble(n.out(EngineNodes::oItt), turboprop->GetITT() * 9 / 5 + 32);
            PublishDouble(n.out(EngineNodes::oOilPressure), turboprop->GetOilPressure());
            PublishBool(n.out(EngineNodes::oReversed), turboprop->GetReversed());
            PublishBool(n.out(EngineNodes::oCutoff), turboprop->GetCutoff());
            PublishBool(n.out(EngineNodes::oStarting), turboprop->GetStarting());
            PublishBool(n.out(EngineNodes::oGenerator), turboprop->GetGeneratorPower());
            PublishBool(n.out(EngineNodes::oDamaged), turboprop->GetCondition());
            PublishBool(n.out(EngineNodes::oIelu), turboprop->GetIeluIntervent());
            PublishDouble(n.out(EngineNodes::oOilTemp), KelvinToFahrenheit(turboprop->GetOilTemperatureK()));
            PublishBool(n.reverser, turboprop->GetReversed());
            PublishBool(n.cutoff, turboprop->GetCutoff());
            break;
        }
        case AVEngine::etElectric:
            // The electric engine's speed is taken from its thruster, which knows the speed on the
            // engine's side of the gear.
            PublishDouble(n.out(EngineNodes::oRpm), engine->GetThruster()->GetEngineRPM());
            break;
        default:
            break;
        }
        // From here on the outputs are common to all engine types.
        AVThruster* thruster = engine->GetThruster();
        PublishDouble(n.out(EngineNodes::oFuelFlowGph), engine->GetFuelFlowGPH());
        PublishDouble(n.out(EngineNodes::oThrust), thruster->GetThrust());
        PublishDouble(n.out(EngineNodes::oFuelFlowPph), engine->GetFuelFlowPPH());
        PublishBool(n.out(EngineNodes::oRunning), engine->GetRunning());
        PublishBool(n.out(EngineNodes::oStarter), engine->GetStarter());
        PublishBool(n.out(EngineNodes::oCranking), engine->GetCranking());
        // A starter the engine released turns the switch off.
        PublishBool(n.starter, engine->GetStarter());
        // Only a propeller has these outputs; they are placed below the thruster, where its rpm
        // does not collide with the engine's.
        if (thruster->GetType() == AVThruster::ttPropeller) {
            auto* propeller = static_cast<AVPropeller*>(thruster);
            PublishDouble(n.out(EngineNodes::oPropRpm), propeller->GetRPM());
            PublishDouble(n.out(EngineNodes::oPitch), propeller->GetPitch());
            PublishDouble(n.out(EngineNodes::oTorque), propeller->GetTorqueVector()(1));
            PublishBool(n.out(EngineNodes::oFeathered), propeller->GetFeather());
        }
    }

    // While fuel is frozen the tree is left alone, so levels set there by hand stay. Otherwise the
    // burnt fuel is written back, and copy_to_model reads the same amount again at the next frame.
    if (!_propulsion->GetFuelFreeze() && _propulsion->GetNumTanks() > 0) {
        for (unsigned i = 0; i < _propulsion->GetNumTanks(); ++i) {
            AVTank* tank = _propulsion->GetTank(i);
            const TankNodes& n = _tanks[i];
            PublishDouble(n.density, TankDensityIn(tank->GetDensity()));
            PublishDouble(n.level, tank->GetContents());
            // A reading of exactly -9999 is not published, and the node keeps what it had.
            if (tank->GetTemperature() != -9999.0)
                PublishDouble(n.temperature, tank->GetTemperature());
            PublishDouble(n.arm, TankArm(tank->GetDrainLocation()(1), tank->GetLocationX(), tank->GetContents(),
                                          tank->GetCapacity()));
        }
    }

    publish_gear_state();

    PublishDouble(_stallWarning, _aerodynamics->GetStallWarn());
    PublishDouble(_elevatorPos, _fcs->GetSurfacePosition(AVFCS::eElevator, AVFCS::ofNorm));
    PublishDouble(_leftAileronPos, _fcs->GetSurfacePosition(AVFCS::eLeftAileron, AVFCS::ofNorm));
    PublishDouble(_rightAileronPos, _fcs->GetSurfacePosition(AVFCS::eRightAileron, AVFCS::ofNorm));
    // Turned back to the simulator's sign, the reverse of what copy_to_model does with the rudder
    // command.
    PublishDouble(_rudderPos, -_fcs->GetSurfacePosition(AVFCS::eRudder, AVFCS::ofNorm));
    PublishDouble(_flapPos, _fcs->GetSurfacePosition(AVFCS::eFlap, AVFCS::ofNorm));
    PublishDouble(_speedbrakePos, _fcs->GetSurfacePosition(AVFCS::eSpeedbrake, AVFCS::ofNorm));
    PublishDouble(_spoilersPos, _fcs->GetSurfacePosition(AVFCS::eSpoiler, AVFCS::ofNorm));
    PublishDouble(_tailhookPos, _fcs->GetTailhookPos());
    PublishDouble(_wingFoldPos, _fcs->GetWingFoldPos());

    // More than 100 ft below the ground the flight is beyond recovery: the integration is stopped
    // here, and the next update() reports the crash.
    if (altitude_agl < -100.0) {
        _exec->SuspendIntegration();
        _crashed = true;
    }
    return true;
}

// Publishes what does not change in flight, so it runs once at load, and then gives the moving
// values their first state.
void AVTessim::publish_gear_geometry()
{
    for (int i = 0; i < _groundReactions->GetNumUnits(); ++i) {
        AVLGear* unit = _groundReactions->GetUnit(i);
        KSPropertyNode* g = node("/gear")->getChild("gear", i, true);
        const AVColumnVector3 offset = unit->GetBodyOffset();
        // The offsets are in feet and the nodes in inches: 5 ft is published as 60.
        g->setDoubleValue("xoffset-in", offset(1) * 12);
        g->setDoubleValue("yoffset-in", offset(2) * 12);
        g->setDoubleValue("zoffset-in", offset(3) * 12);
        g->setBoolValue("has-brake", unit->GetBrakeGroup() > 0);
    }
    publish_gear_state();
}

// Runs at load and after every frame, with the nodes in the order of the contact units that
// resolveNodes set up.
[[gnu::hot]] void AVTessim::publish_gear_state()
{
    for (int i = 0; i < _groundReactions->GetNumUnits(); ++i) {
        AVLGear* unit = _groundReactions->GetUnit(i);
        const GearNodes& n = _gear[i];
        PublishBool(n.wow, unit->GetWOW());
        PublishDouble(n.rollspeed, 
            RollSpeedMs(unit->GetSteeringAngle(), unit->GetStrutVelocity()(1), unit->GetStrutVelocity()(2)));
        PublishDouble(n.position, unit->GetGearExtension());
        PublishDouble(n.compressionNorm, unit->GetCompression());
        PublishDouble(n.compressionFt, unit->GetCompression());
        // Null for a unit that cannot steer, which therefore has no steering value at all.
        if (n.steering)
            PublishDouble(n.steering, SteeringNorm(unit->GetSteeringAngle(), unit->GetMaxSteerAngleDeg()));
    }
}

// ---- Ground ---------------------------------------------------------------------------------------

[[gnu::hot]] double AVTessim::query_ground_ft(double t, const double pt[3], double maxAltOffsetFt, double contact[3],
                                 double normal[3], double linearVel[3], double angularVel[3])
{
    // The form the callback and the hook use: the same query, with the height worked out.
    return query_ground(t, pt, maxAltOffsetFt, contact, normal, linearVel, angularVel, true);
}

// Answers from a small store of earlier answers before it asks the ground cache, since several
// parts of a step ask about the same point. The surface properties are passed on in either case.
// Each output pointer may be null. Without wantHeight the result is 0.0 and says nothing about the
// height.
[[gnu::hot]] double AVTessim::query_ground(double t, const double pt[3], double maxAltOffsetFt, double contact[3],
                              double normal[3], double linearVel[3], double angularVel[3], bool wantHeight)
{
    GroundAnswer* answer = nullptr;
    const uint64_t generation = getGroundCache().generation();
    // An answer fits only if everything is exactly equal: ground generation, time, offset and
    // point. Exact comparison is enough because repeated questions pass the same stored numbers,
    // and a refilled cache makes all older answers unfit through its generation.
    for (GroundAnswer& a : _groundAnswers)
        if (a.valid && a.generation == generation && a.t == t && a.maxAltOffset == maxAltOffsetFt &&
            a.pt[0] == pt[0] && a.pt[1] == pt[1] && a.pt[2] == pt[2])
            answer = &a;
    if (!answer) {
        // The aircraft's own position has a reserved slot. Queries for the wheels and the hook
        // take the others in turn, so they cannot push it out.
        const bool own = _propagate && pt[0] == _propagate->GetLocation()(1) && pt[1] == _propagate->GetLocation()(2) &&
                         pt[2] == _propagate->GetLocation()(3);
        if (own) {
            answer = &_groundAnswers[kOwnAnswer];
        } else {
            answer = &_groundAnswers[_nextGroundAnswer];
            // Runs through the slots 0 to kOwnAnswer - 1 and starts again, replacing the oldest of
            // them.
            _nextGroundAnswer = (_nextGroundAnswer + 1) % kOwnAnswer;
        }
        GroundAnswer& a = *answer;
        // The slot is reset as a whole, so that no height or material of the former point
        // survives.
        a = GroundAnswer{};
        // The normal used when the query below finds no ground: a unit vector instead of zero.
        a.n[2] = 1;
        unsigned int id = 0;
        a.found = get_agl_ft(t, pt, maxAltOffsetFt, a.c, a.n, a.v, a.w, a.material, id);
        if (!a.found)
            a.material = nullptr;
        a.valid = true;
        a.generation = generation;
        a.t = t;
        a.maxAltOffset = maxAltOffsetFt;
        std::copy(pt, pt + 3, a.pt);
    }
    const double* c = answer->c;
    const double* n = answer->n;
    const double* v = answer->v;
    const double* w = answer->w;
    const keelson::BVHMaterial* material = answer->material;

    // Also done for a stored answer, so the executive's surface belongs to the point asked about
    // last. The callers rely on that: a wheel's query is followed by the forces of the same wheel.
    if (_surface) {
        // A level above 0 hands the surface over to whoever set it: the nodes show it as inactive
        // and the ground reactions are left untouched.
        const int override = _surfaceOverride->getIntValue();
        PublishBool(_surfaceActive, override <= 0);
        PublishBool(_surfaceValid, material && override <= 0);
        if (override <= 0 && _groundReactions) {
            if (material) {
                _groundReactions->SetStaticFrictionFactor(material->get_friction_factor());
                // The factor is relative to a rolling friction of 0.02: a material with 0.02 gives
                // 1, one with 0.04 gives 2.
                _groundReactions->SetRollingFrictionFactor(material->get_rolling_friction() / 0.02);
                _groundReactions->SetMaximumForce(material->get_load_resistance() * 0.00014503773800721815);
                _groundReactions->SetBumpiness(material->get_bumpiness());
                _groundReactions->SetSolid(material->get_solid());
                _groundReactions->SetPosition(pt);
                surfaceMaterialSeen = true;
            } else if (surfaceMaterialSeen) {
                _groundReactions->ResetToDefaults();
                surfaceMaterialSeen = false;
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (contact)
            contact[i] = c[i];
        if (normal)
            normal[i] = n[i];
        if (linearVel)
            linearVel[i] = v[i];
        if (angularVel)
            angularVel[i] = w[i];
    }
    if (!wantHeight)
        return 0.0;
    // The height is worked out at the first request only and then kept with the answer, because
    // the geodetic conversion is the costly part.
    if (answer->hasHeight)
        return answer->height;
    // The local vertical: the north-east-down frame turned into earth-centred axes.
    const KSGeod geod = KSGeodesy::cartToGeod(KSVec3<double>(pt[0], pt[1], pt[2]) * kFtToM);
    const double a = geod.getLongitudeRad() / 2.0;
    // Half angles of a turn by the longitude followed by one of -90 degrees minus the latitude;
    // -0.7854 is half of -90 degrees. At latitude and longitude 0 the axis (0, 0, 1) turns into
    // (-1, 0, 0), which points from the surface to the earth's centre.
    const double b = -0.7853981633974483 - geod.getLatitudeRad() / 2.0;
    const KSQuat<double> q(-std::sin(b) * std::sin(a), std::sin(b) * std::cos(a), std::cos(b) * std::sin(a),
                           std::cos(b) * std::cos(a));
    const KSVec3<double> down = q.rotate(KSVec3<double>(0, 0, 1));
    // Without a contact output the contact counts as the earth's centre.
    const KSVec3<double> offset = contact ? KSVec3<double>(c[0] - pt[0], c[1] - pt[1], c[2] - pt[2])
                                          : KSVec3<double>(-pt[0], -pt[1], -pt[2]);
    if (!contact)
        return dot(down, offset);
    // Measured along down, so ground 50 ft below the point gives 50 and ground above it a negative
    // number.
    answer->height = dot(down, offset);
    answer->hasHeight = true;
    return answer->height;
}

// ---- Hook and wake ----------------------------------------------------------------------------------

void AVTessim::apply_hook_and_wake_forces(double t)
{
    const AVLocation& loc = _propagate->GetLocation();
    const AVColumnVector3 rootBody = _massBalance->StructuralPointToBody(_hookRoot);
    const AVLocation rootPos = loc.LocalToLocation(_propagate->GetTb2l() * rootBody);

    AVHookGeometry hook;
    hook.root = rootBody;
    _hookLengthFt = _hookLength->getDoubleValue();
    hook.length = _hookLengthFt;
    // The lever moves the hook between its two limits; ground contact or a caught wire can replace
    // this angle below.
    double angle = HookLeverAngleDeg(_hookLever->getDoubleValue(), _hookMin->getDoubleValue(), _hookMax->getDoubleValue());
    AVColumnVector3 tip = hook.Tip(angle);

    if (_hookEngaged->getBoolValue()) {
        bool release = _hookRelease->getBoolValue();
        double ends[2][3], endVel[2][3];
        const bool haveWire = get_wire_ends_ft(t, ends, endVel);
        // A caught wire the ground no longer knows is dropped.
        if (!release && !haveWire)
            release = true;
        if (!release) {
            // The root moves with the aircraft and with its rotation: the product of the turn rate
            // and the root's position is the cross product of the two vectors, turned from body
            // into local axes.
            const AVColumnVector3 rootVel =
                _propagate->GetVel() + _propagate->GetTb2l() * (_propagate->GetPQR() * rootBody);
            const AVColumnVector3 v0 = loc.GetTec2l() * vec(endVel[0]);
            const AVColumnVector3 v1 = loc.GetTec2l() * vec(endVel[1]);
            // The speed is taken relative to the middle of the wire, so that on a moving deck the
            // hook lets go when the aircraft has stopped on the deck. The limit is 3 ft/s.
            release = (rootVel - (v0 + v1) * 0.5).Magnitude() < 3.0;
        }
        if (release) {
            release_wire();
            _hookMagnitude->setDoubleValue(0.0);
            _hookEngaged->setBoolValue(false);
            // The command is cleared together with the engagement, so that it does not release the
            // next wire at once.
            _hookRelease->setBoolValue(false);
        } else {
            // Both ends as seen from the hook's root, in body axes.
            const AVColumnVector3 a = _propagate->GetTl2b() * loc.ToLocalOffset(vec(ends[0])) - rootBody;
            const AVColumnVector3 b = _propagate->GetTl2b() * loc.ToLocalOffset(vec(ends[1])) - rootBody;
            // The cross product of the two is perpendicular to the plane through the root and the
            // wire; only its direction is passed on.
            const AVWirePull pull = WirePull((a * b).Normalize());
            _hookX->setDoubleValue(pull.direction(1));
            _hookY->setDoubleValue(pull.direction(2));
            _hookZ->setDoubleValue(pull.direction(3));
            _hookMagnitude->setDoubleValue(_hookForce->getDoubleValue());
            angle = pull.angleDeg;
        }
    } else {
        const double pt[3] = {rootPos(1), rootPos(2), rootPos(3)};
        double contact[3], normal[3], vel[3], angVel[3];
        // No offset above the point is allowed here, unlike in the other queries: only ground
        // below the root can hold the hook up.
        const double h = query_ground_ft(t, pt, 0.0, contact, normal, vel, angVel);
        // Farther away than the hook is long, the ground cannot be touched: with the default
        // length of 6.75 ft a root at 10 ft is skipped.
        if (h > 0.0 && h < hook.length) {
            // Normal and contact are turned into body axes, where the hook's own geometry is
            // given.
            const AVColumnVector3 n = _propagate->GetTl2b() * (loc.GetTec2l() * vec(normal));
            const AVColumnVector3 p = _propagate->GetTl2b() * loc.ToLocalOffset(vec(contact));
            double rest = 0.0;
            // The plane of the ground goes in as its normal and its distance term. If no resting
            // angle is found, the lever's angle and tip stay.
            if (HookRestingAngleDeg(hook, n, -DotProduct(n, p), angle, rest)) {
                angle = rest;
                tip = hook.Tip(angle);
            }
        }
    }

    const AVLocation tipPos = loc.LocalToLocation(_propagate->GetTb2l() * tip);
    // The swept area needs the hook's last position: the first step only records it (from
    // the earth's centre it would reach any wire below the aircraft).
    if (!_hookEngaged->getBoolValue() && _hookPositionKnown) {
        // The corners run round the area in order, new tip, new root, old root, old tip, so the
        // sides do not cross.
        const double quad[4][3] = {{tipPos(1), tipPos(2), tipPos(3)},
                                   {rootPos(1), rootPos(2), rootPos(3)},
                                   {_lastHookRoot[0], _lastHookRoot[1], _lastHookRoot[2]},
                                   {_lastHookTip[0], _lastHookTip[1], _lastHookTip[2]}};
        if (hook_catches_wire_ft(t, quad))
            _hookEngaged->setBoolValue(true);
    }
    // Recorded in the engaged state as well, so that after a release the first swept area starts
    // from the step just before.
    for (int i = 0; i < 3; ++i) {
        _lastHookTip[i] = tipPos(i + 1);
        _lastHookRoot[i] = rootPos(i + 1);
    }
    _hookPositionKnown = true;
    _hookAngle->setDoubleValue(angle);

    // The wake nodes are null when the aircraft has no such reaction.
    auto write = [](const KSPropertyNode_ptr& n, double v) {
        if (n)
            n->setDoubleValue(v);
    };
    if (_aiWakeEnabled->getBoolValue()) {
        const AVColumnVector3 uvw = _propagate->GetUVW();
        const AVQuaternion& q = _propagate->GetQuaternionLocal();
        const AVLocation vrp = _auxiliary->GetLocationVRP();
        // The executive's quaternion has its scalar part first, the simulator's last, hence the
        // order 2, 3, 4, 1. The position goes over in metres.
        _wakeMesh->moveTo(toKS(vrp.GetECEF()) * kFtToM, KSQuat<double>(q(2), q(3), q(4), q(1)));
        const KSVec3<double> force = _wakeMesh->wakeForce(getWakeGroup(), toKS(uvw), _atmosphere->GetDensity());
        // Read after wakeForce, which works on the same mesh; before it the moment would belong to
        // the previous step.
        const KSVec3<double>& moment = _wakeMesh->getMoment();
        write(_wakeMagnitude, 1.0);
        write(_wakeX, force[0]);
        write(_wakeY, force[1]);
        write(_wakeZ, force[2]);
        write(_wakeMagnitudeMoment, 1.0);
        write(_wakeL, moment[0]);
        write(_wakeM, moment[1]);
        write(_wakeN, moment[2]);
    } else {
        // A magnitude of 0 switches force and moment off; the components keep their last values.
        write(_wakeMagnitude, 0.0);
        write(_wakeMagnitudeMoment, 0.0);
    }
}

// ---- Setters ----------------------------------------------------------------------------------------

double AVTessim::speedOfSound() const { return SpeedOfSoundFps(_temperature->getDoubleValue()); }

// Sets the three components one by one, counted from 1. The setters below use it once the flight
// is running.
void AVTessim::setBodyVelocity(const AVColumnVector3& uvw)
{
    for (int i = 1; i <= 3; ++i)
        _propagate->SetUVWComponent(i, uvw(i));
}

void AVTessim::set_Latitude(double lat)
{
    // The latitude conversion needs a height. A missing node or a value below -9990 is taken as
    // sea level.
    double h = _altitude ? _altitude->getDoubleValue() : 0.0;
    if (h < -9990)
        h = 0.0;
    KS_LOG(KS_FLIGHT, KS_INFO, "AVTessim::set_Latitude: " << lat);
    KS_LOG(KS_FLIGHT, KS_INFO, " cur alt (ft) =  " << h);
    if (_toInitialCondition) {
        _ic->SetGeodeticLatitudeRad(lat);
    } else {
        // The argument is a geodetic latitude, but _propagate takes the geocentric one, so the
        // point goes through earth-centred coordinates. The longitude does not affect the result
        // and is left at 0. The base class still receives the geodetic value.
        const KSVec3<double> cart = KSGeodesy::geodToCart(KSGeod::fromRadM(0.0, lat, h * kFtToM));
        const KSGeoc geoc = KSGeodesy::cartToGeoc(cart);
        sea_level_radius = KSGeodesy::seaLevelRadius(KSGeod::fromRadM(0.0, lat, h * kFtToM)) * kMToFt;
        _propagate->SetLatitude(geoc.getLatitudeRad());
    }
    AVInterface::set_Latitude(lat);
}

void AVTessim::set_Longitude(double lon)
{
    KS_LOG(KS_FLIGHT, KS_INFO, "AVTessim::set_Longitude: " << lon);
    if (_toInitialCondition)
        _ic->SetLongitudeRad(lon);
    else
        _propagate->SetLongitude(lon);
    AVInterface::set_Longitude(lon);
}

void AVTessim::set_Altitude(double altFt)
{
    KS_LOG(KS_FLIGHT, KS_INFO, "AVTessim::set_Altitude: " << altFt);
    if (_toInitialCondition)
        _ic->SetAltitudeAboveSeaFt(altFt);
    else
        _propagate->SetAltitudeASL(altFt);
    AVInterface::set_Altitude(altFt);
}

void AVTessim::set_V_calibrated_kts(double kts)
{
    KS_LOG(KS_FLIGHT, KS_INFO, "AVTessim::set_V_calibrated_kts: " << kts);
    if (_toInitialCondition) {
        _ic->SetCalibratedAirspeedKts(kts);
    } else {
        // Knots become ft/s, and the pressure becomes lb/ft^2: 29.92 * 70.726566 is about 2116,
        // the sea-level value.
        const double mach =
            AVTesBase::MachFromCalibratedSpeed(kts / kFpsToKts, _pressure->getDoubleValue() * 70.726566);
        // The direction of flight is kept and only its length replaced. At rest there is no
        // direction, the unit vector stays zero, and so does the velocity.
        setBodyVelocity(unit(_propagate->GetUVW()) * (mach * speedOfSound()));
    }
    AVInterface::set_V_calibrated_kts(kts);
}

void AVTessim::set_Mach_number(double mach)
{
    KS_LOG(KS_FLIGHT, KS_INFO, "AVTessim::set_Mach_number: " << mach);
    if (_toInitialCondition)
        _ic->SetMachNumber(mach);
    else
        setBodyVelocity(unit(_propagate->GetUVW()) * (mach * speedOfSound()));
    AVInterface::set_Mach_number(mach);
}

void AVTessim::set_Velocities_Local(double north, double east, double down)
{
    KS_LOG(KS_FLIGHT, KS_INFO, "AVTessim::set_Velocities_Local: " << north << ", " << east << ", " << down);
    if (_toInitialCondition) {
        _ic->SetLocalVelocity(1, north);
        _ic->SetLocalVelocity(2, east);
        _ic->SetLocalVelocity(3, down);
    } else {
        // The local velocity is turned into body axes with the present attitude, so the attitude
        // should be set before the velocity.
        setBodyVelocity(_propagate->GetTl2b() * AVColumnVector3(north, east, down));
    }
    AVInterface::set_Velocities_Local(north, east, down);
}

void AVTessim::set_Velocities_Body(double u, double v, double w)
{
    KS_LOG(KS_FLIGHT, KS_INFO, "AVTessim::set_Velocities_Body: " << u << ", " << v << ", " << w);
    if (_toInitialCondition) {
        _ic->SetBodyVelocity(1, u);
        _ic->SetBodyVelocity(2, v);
        _ic->SetBodyVelocity(3, w);
    } else {
        setBodyVelocity(AVColumnVector3(u, v, w));
    }
    AVInterface::set_Velocities_Body(u, v, w);
}

void AVTessim::set_Euler_Angles(double phi, double theta, double psi)
{
    KS_LOG(KS_FLIGHT, KS_INFO, "AVTessim::set_Euler_Angles: " << phi << ", " << theta << ", " << psi);
    if (_toInitialCondition) {
        _ic->SetEulerAngle(2, theta);
        _ic->SetEulerAngle(1, phi);
        _ic->SetEulerAngle(3, psi);
    } else {
        // The angles describe the body relative to the local frame, while _propagate keeps its
        // attitude relative to the inertial one. The product goes from inertial to local and on to
        // body axes.
        const AVQuaternion attitude(phi, theta, psi);
        const AVMatrix33 inertialToBody = attitude.GetMatrix() * _propagate->GetTi2l();
        _propagate->SetInertialOrientation(inertialToBody.ToQuaternion());
    }
    AVInterface::set_Euler_Angles(phi, theta, psi);
}

void AVTessim::set_Climb_Rate(double fps)
{
    KS_LOG(KS_FLIGHT, KS_INFO, "AVTessim::set_Climb_Rate: " << fps);
    const double vt = _ic->GetTrueAirspeedFps();
    // The clamp keeps asin within its range when the climb rate exceeds the airspeed; without
    // airspeed the path counts as level.
    const double gamma = vt != 0.0 ? std::asin(std::clamp(_ic->GetClimbRateFps() / vt, -1.0, 1.0)) : 0.0;
    // Climb rate and flight-path angle describe the same thing, so one gives way to the other. A
    // climb rate counts only above 1 ft/s and while the initial condition's path is within 0.01
    // rad, about 0.6 degrees, of level. Otherwise the call changes nothing, in the base class
    // either.
    if (std::fabs(fps) > 1.0 && std::fabs(gamma) < 0.01) {
        if (_toInitialCondition)
            _ic->SetClimbRateFps(fps);
        else
            setBodyVelocity(_propagate->GetTl2b() *
                            AVColumnVector3(_propagate->GetVel()(1), _propagate->GetVel()(2), -fps));
        AVInterface::set_Climb_Rate(fps);
    }
}

void AVTessim::set_Gamma_vert_rad(double gamma)
{
    KS_LOG(KS_FLIGHT, KS_INFO, "AVTessim::set_Gamma_vert_rad: " << gamma);
    // The other half of that rule: a nearly level angle does not wipe out a climb rate already
    // set.
    if (std::fabs(gamma) < 0.01 && std::fabs(_ic->GetClimbRateFps()) > 1.0)
        return;
    if (_toInitialCondition) {
        _ic->SetClimbRateFps(std::sin(gamma) * _ic->GetTrueAirspeedFps());
    } else {
        const AVColumnVector3& v = _propagate->GetVel();
        // Only the vertical part is replaced. At 200 ft/s an angle of -3 degrees gives 200 *
        // sin(-3 degrees) = -10.5, that is 10.5 ft/s downwards.
        setBodyVelocity(_propagate->GetTl2b() * AVColumnVector3(v(1), v(2), -v.Magnitude() * std::sin(gamma)));
    }
    AVInterface::set_Gamma_vert_rad(gamma);
}

// ---- Registration -------------------------------------------------------------------------------------

namespace {

// The constructor of this file-scope object registers the model while the program starts, before
// main runs. It only stores a function; no adapter is built until the simulator asks for the model
// "tes".
struct Registration
{
    Registration()
    {
        avRegisterFlightModel("tes", [](const AVFlightModelArgs& args) -> AVInterface* { return new AVTessim(args.dt); });
    }
} registration;

} // namespace

// Keeps this object file (and so the registration above) in every program that links the
// library.
extern "C" void ks_link_fdm_tessim_adapter() {}
