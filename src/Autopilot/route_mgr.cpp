/*
 * Keeps one flight plan as the route being flown and joins it to the property tree in both
 * directions. Taking a plan makes this object its delegate and gives it a GPS view; the plan's
 * notices then drop the cached path, rebuild the mirror of legs and fire the signal nodes. Writes
 * to the tied departure, destination, alternate, cruise and current-wp nodes go through the
 * setters into the plan, and reads come from it at each call. Each frame, update tracks takeoff
 * and touchdown and, while the route is active, writes distances and times for the current
 * waypoint, the next one and the route's end. init has to run before postinit, because it makes
 * the nodes that postinit and the notices use.
 */
#include "src/Autopilot/route_mgr.hpp"
#include "src/Autopilot/route_gps_plan.hpp"
#include "src/Autopilot/route_mgr_input.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/route/route_path.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/raw.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <cstdio>

using namespace aerovane;

namespace {

constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kFeetToMetres = 0.3048;
// Stands in the mirror for "this leg has no altitude restriction"; readers of altitude-ft and
// altitude-m must test for it before using the value.
constexpr double kNoAltitude = -9999.9;

int64_t simulationClock()
{
    // Whole seconds: the fraction is cut off, so times and differences taken from this clock step
    // by one second. Without a time of day the clock reads 0.
    if (theGlobalState && theGlobalState->getTimeOfDay())
        return int64_t(theGlobalState->getTimeOfDay()->currentTime());
    return 0;
}

double normalizeBearing(double deg)
{
    // NaN and infinity become 0, so they never reach the bearing nodes.
    if (!std::isfinite(deg))
        return 0.0;
    // fmod keeps the sign of its input: -370 gives -10, and adding 360 gives 350.
    deg = std::fmod(deg, 360.0);
    if (deg < 0.0)
        deg += 360.0;
    // A tiny negative value such as -1e-17 rounds to exactly 360 when 360 is added; it is shown as
    // 0 to keep the result below 360.
    return deg >= 360.0 ? 0.0 : deg;
}

// Into -180 .. 180 (the turn from one heading to another).
double normalizeTurn(double deg)
{
    // The result includes -180 but not 180: 340 becomes -20, and an exact reversal of 180 becomes
    // -180, so it counts as a turn to the left. The input must be finite, as each pass takes off
    // one full circle.
    while (deg >= 180.0)
        deg -= 360.0;
    while (deg < -180.0)
        deg += 360.0;
    return deg;
}

double fieldElevationFt(const KSSharedPtr<AVAirport>& apt)
{
    // 0 also stands for "no airport", so a reader cannot tell that case from a field at sea level.
    return apt ? apt->geod().getElevationM() * kMetresToFeet : 0.0;
}

// The procedure name and transition name of "NAME-TRANS" (no transition without a "-").
std::pair<std::string, std::string> splitProcedure(const std::string& text)
{
    // Splits at the first dash, so "ABC-D-E" gives "ABC" and "D-E". "ABC-" and "ABC" both give an
    // empty transition, which is why the callers look for the dash themselves.
    const std::string::size_type dash = text.find('-');
    if (dash == std::string::npos)
        return {text, std::string()};
    return {text.substr(0, dash), text.substr(dash + 1)};
}

// A text property read from and written to the route manager (the node copies what the
// getter gives before the next read).
class TextAccessor : public KSRawValue<const char*>
{
public:
    using Getter = std::string (AVRouteMgr::*)() const;
    using Setter = void (AVRouteMgr::*)(std::string);
    TextAccessor(AVRouteMgr& obj, Getter get, Setter set) : _obj(obj), _get(get), _set(set) {}
    const char* getValue() const override
    {
        // The getter returns a temporary string; keeping it in the accessor is what makes the
        // returned pointer valid after this call. The next read overwrites it.
        _last = _get ? (_obj.*_get)() : std::string();
        return _last.c_str();
    }
    bool setValue(const char* value) override
    {
        // An accessor made without a setter is read-only: the write is refused and the plan is not
        // touched. A null text reaches a setter as an empty one, which the setters treat as
        // "clear".
        if (!_set)
            return false;
        (_obj.*_set)(value ? std::string(value) : std::string());
        return true;
    }
    // The copy is bound to the same manager and the same member functions and starts with an empty
    // buffer of its own, so two accessors do not share returned text.
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<TextAccessor>(_obj, _get, _set); }

private:
    // A plain reference: the accessor must not be used once the manager is gone, which is why the
    // destructor unties the nodes.
    AVRouteMgr& _obj;
    Getter _get;
    Setter _set;
    mutable std::string _last;
};

} // namespace

AVRouteMgr::AVRouteMgr()
{
    input = avGetNode("/autopilot/route-manager/input", true);
    mirror = avGetNode("/autopilot/route-manager/route", true);
    listener = std::make_unique<InputListener>(this);
    // Emptied before the listener is attached, so this write is not handled as a command.
    input->setStringValue("");
    input->addChangeListener(listener.get(), false);
    registerCommands();
}

AVRouteMgr::~AVRouteMgr()
{
    // The node holds a bare pointer to the listener, so it has to let go of it before the listener
    // is deleted.
    if (input)
        input->removeChangeListener(listener.get());
    listener.reset();
    // The plan is shared and can outlive the manager; left as a delegate, this object would be
    // called after its end.
    if (_plan)
        _plan->removeDelegate(this);
    removeCommands();
    // No tied node may call into a destroyed route manager: each keeps its last value.
    for (const KSPropertyNode_ptr& node : _tied)
        node->untie();
}

void AVRouteMgr::init()
{
    using Self = AVRouteMgr;
    magvar = avGetNode("/environment/magnetic-variation-deg", true);
    // Each of the three tie helpers makes the node, ties it to a getter and setter pair and
    // records it in _tied. A node tied without going through them would be missed by the
    // destructor and would go on calling a destroyed manager.
    auto tieText = [this](KSPropertyNode* group, const char* name, std::string (Self::*get)() const,
                          void (Self::*set)(std::string)) {
        KSPropertyNode* node = group->getNode(name, true);
        node->tie(TextAccessor(*this, get, set), true);
        _tied.emplace_back(node);
    };
    auto tieDouble = [this](KSPropertyNode* group, const char* name, double (Self::*get)() const,
                            void (Self::*set)(double)) {
        KSPropertyNode* node = group->getNode(name, true);
        node->tie(KSRawValueMethods<Self, double>(*this, get, set), true);
        _tied.emplace_back(node);
    };
    auto tieInt = [this](KSPropertyNode* group, const char* name, int (Self::*get)() const, void (Self::*set)(int)) {
        KSPropertyNode* node = group->getNode(name, true);
        node->tie(KSRawValueMethods<Self, int>(*this, get, set), true);
        _tied.emplace_back(node);
    };

    departure = avGetNode("/autopilot/route-manager/departure", true);
    tieText(departure.get(), "airport", &Self::getDepartureICAO, &Self::setDepartureICAO);
    tieText(departure.get(), "runway", &Self::getDepartureRunway, &Self::setDepartureRunway);
    tieText(departure.get(), "sid", &Self::getSID, &Self::setSID);
    tieText(departure.get(), "name", &Self::getDepartureName, nullptr);
    tieDouble(departure.get(), "field-elevation-ft", &Self::getDepartureFieldElevation, nullptr);
    departure->getNode("etd", true);
    departure->getNode("takeoff-time", true);

    destination = avGetNode("/autopilot/route-manager/destination", true);
    destination->getNode("airport", true);
    tieText(destination.get(), "airport", &Self::getDestinationICAO, &Self::setDestinationICAO);
    tieText(destination.get(), "runway", &Self::getDestinationRunway, &Self::setDestinationRunway);
    tieText(destination.get(), "star", &Self::getSTAR, &Self::setSTAR);
    tieText(destination.get(), "approach", &Self::getApproach, &Self::setApproach);
    tieText(destination.get(), "name", &Self::getDestinationName, nullptr);
    tieDouble(destination.get(), "field-elevation-ft", &Self::getDestinationFieldElevation, nullptr);
    destination->getNode("eta", true);
    destination->getNode("eta-seconds", true);
    destination->getNode("touchdown-time", true);

    alternate = avGetNode("/autopilot/route-manager/alternate", true);
    tieText(alternate.get(), "airport", &Self::getAlternate, &Self::setAlternate);
    tieText(alternate.get(), "name", &Self::getAlternateName, nullptr);

    cruise = avGetNode("/autopilot/route-manager/cruise", true);
    tieInt(cruise.get(), "altitude-ft", &Self::getCruiseAltitudeFt, &Self::setCruiseAltitudeFt);
    tieInt(cruise.get(), "flight-level", &Self::getCruiseFlightLevel, &Self::setCruiseFlightLevel);
    tieInt(cruise.get(), "speed-kts", &Self::getCruiseSpeedKnots, &Self::setCruiseSpeedKnots);
    tieDouble(cruise.get(), "mach", &Self::getCruiseSpeedMach, &Self::setCruiseSpeedMach);

    totalDistance = avGetNode("/autopilot/route-manager/total-distance", true);
    totalDistance->setDoubleValue(0.0);
    distanceToGo = avGetNode("/autopilot/route-manager/distance-remaining-nm", true);
    distanceToGo->setDoubleValue(0.0);
    ete = avGetNode("/autopilot/route-manager/ete", true);
    ete->setDoubleValue(0.0);
    elapsedFlightTime = avGetNode("/autopilot/route-manager/flight-time", true);
    elapsedFlightTime->setDoubleValue(0.0);
    active = avGetNode("/autopilot/route-manager/active", true);
    active->setBoolValue(false);
    airborne = avGetNode("/autopilot/route-manager/airborne", true);
    airborne->setBoolValue(false);

    // These two nodes carry no value of their own; they exist to be fired, and listeners attach to
    // them to learn of an edit or of a new plan.
    _edited = avGetNode("/autopilot/route-manager/signals/edited", true);
    _flightplanChanged = avGetNode("/autopilot/route-manager/signals/flightplan-changed", true);
    KSPropertyNode* root = avGetNode("/autopilot/route-manager", true);
    // The same node that is tied on the next line, kept so that currentWaypointChanged can fire
    // it.
    _currentWpt = root->getNode("current-wp", true);
    tieInt(root, "current-wp", &Self::currentIndex, &Self::jumpToIndex);

    // The children are made ahead, so they exist before the first frame of progress is written.
    wp0 = root->getNode("wp", 0, true);
    for (const char* child : {"id", "dist", "eta", "eta-seconds", "bearing-deg"})
        wp0->getNode(child, true);
    wp1 = root->getNode("wp", 1, true);
    for (const char* child : {"id", "dist", "eta", "eta-seconds"})
        wp1->getNode(child, true);
    wpn = root->getNode("wp-last", 0, true);
    for (const char* child : {"dist", "eta", "eta-seconds"})
        wpn->getNode(child, true);
    // Read once, in postinit; a path has to be in the node by then to be loaded.
    _pathNode = root->getNode("file-path", 0, true);
}

void AVRouteMgr::postinit()
{
    // An empty plan is set first, so the rest of this method can use _plan without a test even
    // when no file loads.
    FlightPlanRef plan(new FlightPlan);
    plan->setIdent("default-flightplan");
    setFlightPlan(plan);

    bool fromCommandLine = false;
    const KSPath path = KSPath::fromUtf8(_pathNode ? _pathNode->getStringValue() : std::string());
    if (!path.isNull()) {
        KS_LOG(KS_AUTOPILOT, KS_INFO, "loading flight-plan from: " << path.utf8Str());
        fromCommandLine = loadRoute(path);
    }

    if (theGlobalState) {
        if (std::vector<std::string>* texts = theGlobalState->getCommandLineWaypoints()) {
            // These waypoints go into whichever plan is current, so with a file path as well they
            // add to the loaded route. Text that gives no waypoint is skipped.
            for (const std::string& text : *texts) {
                if (WayptRef w = waypointFromString(text))
                    _plan->insertWayptAtIndex(w, -1);
            }
            KS_LOG(KS_AUTOPILOT, KS_INFO, "loaded initial waypoints:" << _plan->numLegs());
            update_mirror();
            // Set even if none of the texts gave a waypoint; the leg count is tested before
            // activation for that reason.
            fromCommandLine = true;
        }
    }

    weightOnWheels = avGetNode("/gear/gear[0]/wow", true);
    groundSpeed = avGetNode("/velocities/groundspeed-kt", true);

    // A plan given on the command line is the one the user means to fly.
    if (fromCommandLine && _plan->numLegs() > 0)
        activate();
}

// ---- The active plan -----------------------------------------------------------------------

void AVRouteMgr::setFlightPlan(const FlightPlanRef& plan)
{
    // Setting the plan already held does nothing, so it neither deactivates the route nor fires a
    // signal.
    if (plan == _plan)
        return;
    if (_plan) {
        // Leaving the old plan before finishing it keeps its closing notices from coming back
        // here; the active flag is cleared directly below instead. A new plan therefore starts
        // inactive, whatever the state of the old one.
        _plan->removeDelegate(this);
        if (active && active->getBoolValue())
            _plan->finish();
        if (active)
            active->setBoolValue(false);
    }
    _plan = plan;
    // The path was built from the old plan's pointer and must not be used with the new one.
    _path.reset();
    _gpsPlan = _plan ? new AVRouteGPSPlan(_plan) : nullptr;
    if (_plan)
        _plan->addDelegate(this);
    // Fired before the mirror is rebuilt: a listener finds the tied nodes already answering for
    // the new plan, but the leg nodes still those of the old one until waypointsChanged runs
    // below.
    if (_flightplanChanged)
        _flightplanChanged->fireValueChanged();
    // The whole plan has been exchanged, so the handlers for each kind of change are run directly,
    // once the new plan, its GPS view and the delegate link are in place.
    departureChanged();
    arrivalChanged();
    waypointsChanged();
    currentWaypointChanged();
}

bool AVRouteMgr::activate()
{
    if (!_plan) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "::activate, no flight plan defined");
        return false;
    }
    // An active route is left as it is, and false tells the caller that nothing was started.
    if (isRouteActive()) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "duplicate route-activation, no-op");
        return false;
    }
    // Active before the plan tells its delegates, so that listeners of the activation (the
    // GPS among them) find the route active. The plan is the held one: activating it does
    // not replace it.
    if (active)
        active->setBoolValue(true);
    _plan->activate();
    KS_LOG(KS_AUTOPILOT, KS_INFO, "route-manager, activate route ok");
    return true;
}

bool AVRouteMgr::deactivate()
{
    if (!isRouteActive())
        return false;
    KS_LOG(KS_AUTOPILOT, KS_INFO, "deactivating flight plan");
    // Clears the flag and gives back whether the node took the write. The plan itself is not
    // finished or changed here, so its legs stay.
    return active->setBoolValue(false);
}

bool AVRouteMgr::isRouteActive() const { return active && active->getBoolValue(); }

// The view belongs to the plan held now. setFlightPlan replaces it, so a caller that keeps the
// result across a plan change is still looking at the earlier plan; ask again after
// flightplan-changed.
GPSPlanRef AVRouteMgr::gpsPlan() const { return GPSPlanRef(_gpsPlan.get()); }

// Without a plan this gives 0, the same as for the first leg, so test numLegs as well.
int AVRouteMgr::currentIndex() const { return _plan ? _plan->currentIndex() : 0; }

int AVRouteMgr::numLegs() const { return _plan ? _plan->numLegs() : 0; }

void AVRouteMgr::jumpToIndex(int index)
{
    if (!_plan)
        return;
    // -1 is let through besides the real legs: with three legs, -1 to 2 are accepted and 3 is
    // logged and dropped. Writes to the tied current-wp node arrive here too, so bad input must
    // not throw.
    if (index < -1 || index >= _plan->numLegs()) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "AVRouteMgr::jumpToIndex: ignoring invalid index:" << index);
        return;
    }
    _plan->setCurrentIndex(index);
}

WayptRef AVRouteMgr::legWaypointAtIndex(int index) const
{
    // Throws without a plan; the index is passed on as given, so the caller keeps it within
    // numLegs.
    if (!_plan)
        throw ks_range_exception("wayptAtindex: no flightplan");
    return _plan->legAtIndex(index)->waypoint();
}

KSPropertyNode* AVRouteMgr::wayptAtIndex(int index) const
{
    if (!_plan || index < 0 || index >= _plan->numLegs())
        throw ks_range_exception("waypt index out of range", "AVRouteMgr::wayptAtIndex");
    // The node belongs to the mirror and is removed at the next rebuild, so fetch it again after
    // an edit and do not keep the pointer.
    return mirror->getChild("wp", index);
}

bool AVRouteMgr::loadRoute(const KSPath& path)
{
    // Loading goes into a fresh plan, so a file that fails leaves the present route, and its
    // active state, untouched.
    FlightPlanRef plan(new FlightPlan);
    if (!plan->load(path))
        return false;
    setFlightPlan(plan);
    return true;
}

bool AVRouteMgr::saveRoute(const KSPath& path) { return _plan && _plan->save(path); }

WayptRef AVRouteMgr::waypointFromString(const std::string& text)
{
    return _plan ? _plan->waypointFromString(text) : WayptRef();
}

void AVRouteMgr::clearRoute()
{
    if (_plan)
        _plan->clear();
}

void AVRouteMgr::removeLegAtIndex(int index)
{
    if (_plan)
        _plan->removeAtIndex(index);
}

// ---- Delegate notices -------------------------------------------------------------------------

void AVRouteMgr::waypointsChanged()
{
    // The order matters: the cached path no longer fits the legs, then the mirror is brought up to
    // date, and the signal comes last so that its listeners read the new legs.
    _path.reset();
    update_mirror();
    if (_edited)
        _edited->fireValueChanged();
}

void AVRouteMgr::endOfFlightPlan()
{
    // A plan can report its end while the route is not active; nothing is logged or changed then.
    if (!isRouteActive())
        return;
    KS_LOG(KS_AUTOPILOT, KS_INFO, "route-manager, end of route reached");
    deactivate();
}

void AVRouteMgr::currentWaypointChanged()
{
    // The waypoint nodes are made in init; a notice that comes earlier has nowhere to write.
    if (!wp0 || !wp1)
        return;
    FlightPlan::LegRef current = _plan ? _plan->currentLeg() : FlightPlan::LegRef();
    FlightPlan::LegRef next = _plan ? _plan->nextLeg() : FlightPlan::LegRef();
    // The ids are emptied when there is no such leg, so an old name does not stay on display.
    wp0->setStringValue("id", current ? current->waypoint()->ident() : std::string());
    wp1->setStringValue("id", next ? next->waypoint()->ident() : std::string());
    // The node is tied, so when the plan moves its index by itself nothing is written to the node;
    // without this call its listeners would not hear of the change.
    _currentWpt->fireValueChanged();
    KS_LOG(KS_AUTOPILOT, KS_INFO, "route manager, current-wp is now " << (_plan ? _plan->currentIndex() : -1));
}

void AVRouteMgr::update_mirror()
{
    if (!mirror)
        return;
    // The leg nodes are removed and made anew, not overwritten: optional children such as
    // speed-mach or arrival are written only when they apply and would otherwise linger from the
    // leg that had this index before.
    mirror->removeChildren("wp");
    if (!_plan) {
        mirror->setIntValue("num", 0);
        return;
    }
    const int count = _plan->numLegs();
    for (int i = 0; i < count; ++i) {
        FlightPlan::LegRef leg = _plan->legAtIndex(i);
        const WayptRef& w = leg->waypoint();
        KSPropertyNode* prop = mirror->getNode("wp", i, true);
        const KSGeod pos = w->position();
        prop->setStringValue("id", w->ident());
        prop->setDoubleValue("longitude-deg", pos.getLongitudeDeg());
        prop->setDoubleValue("latitude-deg", pos.getLatitudeDeg());
        prop->setDoubleValue("leg-bearing-true-deg", leg->courseDeg());
        prop->setDoubleValue("leg-distance-nm", leg->distanceNm());
        prop->setDoubleValue("distance-along-route-nm", leg->distanceAlongRoute());
        if (leg->altitudeRestriction() != RouteRestriction::none) {
            const double ft = leg->altitudeFt();
            prop->setDoubleValue("altitude-ft", ft);
            prop->setDoubleValue("altitude-m", ft * kFeetToMetres);
            // Whole thousands of feet, cut off and not rounded: 12500 ft gives 12, then 120. A leg
            // without a restriction gets no flight-level child at all.
            prop->setIntValue("flight-level", int(ft / 1000.0) * 10);
        } else {
            prop->setDoubleValue("altitude-ft", kNoAltitude);
            prop->setDoubleValue("altitude-m", kNoAltitude);
        }
        const RouteRestriction speed = leg->speedRestriction();
        // A leg gets either speed-mach or speed-kts, or neither when its speed is not restricted;
        // readers tell the cases apart by which child exists.
        if (speed == RouteRestriction::mach)
            prop->setDoubleValue("speed-mach", leg->speedMach());
        else if (speed != RouteRestriction::none)
            prop->setDoubleValue("speed-kts", leg->speed());
        // The three flags below are written only when true, so a missing child means false.
        // "generated" is written for each leg.
        if (w->flag(WayptFlag::arrival))
            prop->setBoolValue("arrival", true);
        if (w->flag(WayptFlag::departure))
            prop->setBoolValue("departure", true);
        if (w->flag(WayptFlag::miss))
            prop->setBoolValue("missed-approach", true);
        prop->setBoolValue("generated", w->flag(WayptFlag::generated));
    }
    // Written after the legs, so a listener on the count finds that many complete entries.
    mirror->setIntValue("num", count);
    if (totalDistance)
        totalDistance->setDoubleValue(_plan->totalDistanceNm());
}

// ---- Per-frame progress -------------------------------------------------------------------------

void AVRouteMgr::setETAPropertyFromDistance(KSPropertyNode* node, double distanceNm, double groundspeedKt)
{
    // Below 1 kt (or for a distance that is no number) no time can be given.
    if (!(groundspeedKt >= 1.0) || !std::isfinite(distanceNm) || !std::isfinite(groundspeedKt)) {
        // Only the text is changed here; eta-seconds keeps its last value. The test above is
        // written as a negation because a NaN speed fails every comparison and so ends up here
        // too.
        node->setStringValue("eta", "--:--");
        return;
    }
    // Whole seconds, rounded: a distance computed as 149.99999999 nm at 100 kt is 1:30.
    const double hours = distanceNm / groundspeedKt;
    const double rounded = std::round(hours * 3600.0);
    // The limits keep the conversion to int in range for a huge time, and a negative distance
    // gives 0 seconds.
    const long long seconds = rounded >= 2147483647.0 ? 2147483647LL : rounded <= 0.0 ? 0LL : (long long)rounded;
    node->setIntValue("eta-seconds", int(seconds));
    char text[32];
    // The text changes its meaning at ten minutes: 10 nm at 120 kt is 300 s and reads "5:00" in
    // minutes and seconds, while 300 nm at 120 kt is 9000 s and reads "2:30" in hours and minutes.
    // Code that needs the time should read eta-seconds. From 100 hours on the text stays at
    // "99:59".
    if (hours >= 100.0)
        std::snprintf(text, sizeof text, "99:59");
    else if (seconds < 600)
        std::snprintf(text, sizeof text, "%d:%02d", int(seconds / 60), int(seconds % 60)); // minutes and seconds
    else
        std::snprintf(text, sizeof text, "%d:%02d", int(seconds / 3600), int(seconds % 3600 / 60));
    node->setStringValue("eta", text);
}

bool AVRouteMgr::writeProgress(KSPropertyNode* node, const KSGeod& from, const KSGeod& to, double gs)
{
    double course = 0.0, reverse = 0.0, distanceM = 0.0;
    // Fills course, reverse course and metres by reference. On failure the node is left as it was,
    // and update gives up on that waypoint.
    if (!KSGeodesy::inverse(from, to, course, reverse, distanceM))
        return false;
    const double distNm = distanceM * kMetresToNm;
    node->setDoubleValue("dist", distNm);
    node->setDoubleValue("true-bearing-deg", normalizeBearing(course));
    // Magnetic is true less the variation, and the difference can leave the circle: a course of 5
    // with a variation of 10 is -5, shown as 355.
    node->setDoubleValue("bearing-deg", normalizeBearing(course - (magvar ? magvar->getDoubleValue() : 0.0)));
    setETAPropertyFromDistance(node, distNm, gs);
    return true;
}

void AVRouteMgr::update(double dt)
{
    // Skips a frame in which no time passes, and also a NaN step, which fails the comparison.
    if (!(dt > 0.0))
        return;
    const double gs = groundSpeed ? groundSpeed->getDoubleValue() : 0.0;
    // Without the gear node the aircraft counts as on the ground, so no takeoff is recorded.
    const bool wow = weightOnWheels ? weightOnWheels->getBoolValue() : true;
    // Takeoff and touchdown are followed whether or not a route is active, so this stands before
    // the activity test. init makes the airborne node after departure, destination and
    // flight-time, so finding it means that the others exist.
    if (airborne) {
        if (airborne->getBoolValue()) {
            const int64_t now = simulationClock();
            // Updated before the touchdown test, so the last value written is the time up to
            // touchdown itself; it then stands still on the ground.
            elapsedFlightTime->setDoubleValue(double(now - _takeoffTime));
            if (wow) {
                destination->setIntValue("touchdown-time", int(now));
                airborne->setBoolValue(false);
            }
        } else if (!wow && gs >= 40.0) {
            airborne->setBoolValue(true);
            _takeoffTime = simulationClock();
            departure->setIntValue("takeoff-time", int(_takeoffTime));
        }
    }

    if (!isRouteActive() || !_plan)
        return;
    const KSGeod here = theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
    FlightPlan::LegRef leg = _plan->currentLeg();
    if (!leg)
        return;

    // The path changes only with the legs: it is built again after each edit, not each frame.
    if (!_path)
        _path = std::make_unique<RoutePath>(_plan.get());
    const RoutePath& path = *_path;
    const int index = _plan->currentIndex();
    // The position comes from the computed path, not from the waypoint itself. If no distance can
    // be found, the figures below would rest on an old "dist", so the frame ends here.
    if (!writeProgress(wp0.get(), here, path.positionForIndex(index), gs))
        return;
    const double total = _plan->totalDistanceNm();
    const double along = leg->distanceAlongRoute();
    wp0->setDoubleValue("distance-along-route-nm", along);
    wp0->setDoubleValue("remaining-distance-nm", total - along);
    // Distance to the current waypoint plus the route beyond it: with 15 nm to go to a waypoint
    // 120 nm along a 300 nm route, 15 + 300 - 120 = 195 nm remain.
    const double remaining = wp0->getDoubleValue("dist") + total - along;

    // On the last leg wp1 keeps its former numbers, while currentWaypointChanged has emptied its
    // id; an empty id therefore means that its distances do not apply.
    if (FlightPlan::LegRef next = _plan->nextLeg()) {
        if (writeProgress(wp1.get(), here, path.positionForIndex(index + 1), gs)) {
            const double nextAlong = next->distanceAlongRoute();
            wp1->setDoubleValue("distance-along-route-nm", nextAlong);
            wp1->setDoubleValue("remaining-distance-nm", total - nextAlong);
        }
    }

    distanceToGo->setDoubleValue(remaining);
    // The ete written below is in seconds: 195 nm at 130 kt is 1.5 hours, or 5400.
    wpn->setDoubleValue("dist", remaining);
    // No time en route below 1 kt: it keeps its last value, like the ETA seconds.
    if (gs >= 1.0 && std::isfinite(remaining))
        ete->setDoubleValue(remaining / gs * 3600.0);
    setETAPropertyFromDistance(wpn.get(), remaining, gs);

    // Progress in the log now and then (every 10 s of simulation time while active).
    _logTimer -= dt;
    if (_logTimer <= 0.0) {
        // Set to 10 and not increased by 10, so one very long frame gives one log line instead of
        // a burst of them.
        _logTimer = 10.0;
        KS_LOG(KS_AUTOPILOT, KS_INFO,
               "route-manager: to " << wp0->getStringValue("id") << " " << wp0->getDoubleValue("dist") << " nm, ETA "
                                    << wp0->getStringValue("eta") << "; next " << wp1->getStringValue("id") << " "
                                    << wp1->getDoubleValue("dist") << " nm; remaining " << remaining << " nm, ETA "
                                    << wpn->getStringValue("eta"));
    }
}

// ---- Tied accessors ----------------------------------------------------------------------------

std::string AVRouteMgr::getDepartureICAO() const
{
    return _plan && _plan->departureAirport() ? _plan->departureAirport()->ident() : std::string();
}

std::string AVRouteMgr::getDepartureName() const
{
    return _plan && _plan->departureAirport() ? _plan->departureAirport()->name() : std::string();
}

std::string AVRouteMgr::getDepartureRunway() const
{
    return _plan && _plan->departureRunway() ? _plan->departureRunway()->ident() : std::string();
}

std::string AVRouteMgr::getSID() const { return _plan && _plan->sid() ? _plan->sid()->ident() : std::string(); }

double AVRouteMgr::getDepartureFieldElevation() const
{
    return _plan ? fieldElevationFt(_plan->departureAirport()) : 0.0;
}

void AVRouteMgr::setDepartureICAO(std::string ident)
{
    if (!_plan)
        return;
    // Fewer than three characters clears the departure, so writing an empty text is the way to
    // remove the airport.
    if (ident.size() < 3)
        _plan->setDeparture(KSSharedPtr<AVAirport>());
    else
        _plan->setDeparture(AVAirport::findByIdent(ident));
}

void AVRouteMgr::setDepartureRunway(std::string ident)
{
    if (!_plan)
        return;
    const KSSharedPtr<AVAirport> apt = _plan->departureAirport();
    // An empty runway falls back to the airport alone; with no airport either, the null reference
    // is passed on.
    if (!apt || ident.empty()) {
        _plan->setDeparture(apt);
        return;
    }
    // An ident the airport does not have is ignored and the present runway stays, unlike an
    // unknown transition in setSID, which clears the procedure.
    if (apt->hasRunwayWithIdent(ident))
        _plan->setDeparture(apt->getRunwayByIdent(ident).get());
}

void AVRouteMgr::setSID(std::string text)
{
    if (!_plan)
        return;
    const KSSharedPtr<AVAirport> apt = _plan->departureAirport();
    if (!apt || text.empty()) {
        _plan->setSID(SIDRef(), std::string());
        return;
    }
    if (text == "DEFAULT") {
        // Built from the runway and course of this moment. A later change of runway or destination
        // does not rebuild it here; "DEFAULT" has to be written again. Without a runway the result
        // is an empty reference.
        _plan->setSID(createDefaultSID(_plan->departureRunway(), enrouteCourse()), std::string());
        return;
    }
    const auto [name, transition] = splitProcedure(text);
    SIDRef sid = apt->findSIDWithIdent(name);
    // Tests the text and not the transition name, because "NAME-" also yields an empty transition
    // but has to go through the lookup below.
    if (text.find('-') == std::string::npos) {
        _plan->setSID(sid, std::string());
        return;
    }
    // A transition that cannot be found clears the SID; the procedure is not set without it, so a
    // mistyped name does not leave a partly matching departure.
    TransitionRef trans = sid ? sid->findTransitionByName(transition) : TransitionRef();
    if (trans)
        _plan->setSID(trans.get());
    else
        _plan->setSID(SIDRef(), std::string());
}

std::string AVRouteMgr::getDestinationICAO() const
{
    return _plan && _plan->destinationAirport() ? _plan->destinationAirport()->ident() : std::string();
}

std::string AVRouteMgr::getDestinationName() const
{
    return _plan && _plan->destinationAirport() ? _plan->destinationAirport()->name() : std::string();
}

std::string AVRouteMgr::getDestinationRunway() const
{
    return _plan && _plan->destinationRunway() ? _plan->destinationRunway()->ident() : std::string();
}

std::string AVRouteMgr::getSTAR() const { return _plan && _plan->star() ? _plan->star()->ident() : std::string(); }

std::string AVRouteMgr::getApproach() const
{
    return _plan && _plan->approach() ? _plan->approach()->ident() : std::string();
}

double AVRouteMgr::getDestinationFieldElevation() const
{
    return _plan ? fieldElevationFt(_plan->destinationAirport()) : 0.0;
}

void AVRouteMgr::setDestinationICAO(std::string ident)
{
    if (!_plan)
        return;
    // The same rule as for the departure: a text of fewer than three characters clears the
    // destination.
    if (ident.size() < 3)
        _plan->setDestination(KSSharedPtr<AVAirport>());
    else
        _plan->setDestination(AVAirport::findByIdent(ident));
}

void AVRouteMgr::setDestinationRunway(std::string ident)
{
    if (!_plan)
        return;
    const KSSharedPtr<AVAirport> apt = _plan->destinationAirport();
    if (!apt || ident.empty()) {
        _plan->setDestination(apt);
        return;
    }
    // As with the departure, an unknown runway ident leaves the present one in place.
    if (apt->hasRunwayWithIdent(ident))
        _plan->setDestination(apt->getRunwayByIdent(ident).get());
}

void AVRouteMgr::setSTAR(std::string text)
{
    if (!_plan)
        return;
    const KSSharedPtr<AVAirport> apt = _plan->destinationAirport();
    if (!apt || text.empty()) {
        _plan->setSTAR(STARRef(), std::string());
        return;
    }
    const auto [name, transition] = splitProcedure(text);
    STARRef star = apt->findSTARWithIdent(name);
    // Handled as in setSID: no dash sets the STAR alone, while a dash with an unknown transition
    // clears it.
    if (text.find('-') == std::string::npos) {
        _plan->setSTAR(star, std::string());
        return;
    }
    TransitionRef trans = star ? star->findTransitionByName(transition) : TransitionRef();
    if (trans)
        _plan->setSTAR(trans.get());
    else
        _plan->setSTAR(STARRef(), std::string());
}

void AVRouteMgr::setApproach(std::string text)
{
    if (!_plan)
        return;
    // Tested before the airport is looked at, since the generated approach needs just the
    // destination runway; without one, createDefaultApproach returns an empty reference.
    if (text == "DEFAULT") {
        _plan->setApproach(createDefaultApproach(_plan->destinationRunway(), enrouteCourse()), std::string());
        return;
    }
    const KSSharedPtr<AVAirport> apt = _plan->destinationAirport();
    // The text is looked up whole. It is not split at a dash as SID and STAR texts are, so a dash
    // counts as part of the approach's ident.
    if (apt && !text.empty())
        _plan->setApproach(apt->findApproachWithIdent(text), std::string());
    else
        _plan->setApproach(ApproachRef(), std::string());
}

std::string AVRouteMgr::getAlternate() const
{
    return _plan && _plan->alternate() ? _plan->alternate()->ident() : std::string();
}

std::string AVRouteMgr::getAlternateName() const
{
    return _plan && _plan->alternate() ? _plan->alternate()->name() : std::string();
}

void AVRouteMgr::setAlternate(std::string ident)
{
    if (!_plan)
        return;
    _plan->setAlternate(AVAirport::findByIdent(ident));
    // One write changes both tied children, airport and name, so the notice is fired on the group
    // node above them.
    if (alternate)
        alternate->fireValueChanged();
}

// For the four cruise values, reads without a plan give 0 and writes without one are dropped.
int AVRouteMgr::getCruiseAltitudeFt() const { return _plan ? _plan->cruiseAltitudeFt() : 0; }
void AVRouteMgr::setCruiseAltitudeFt(int feet)
{
    if (_plan)
        _plan->setCruiseAltitudeFt(feet);
}
int AVRouteMgr::getCruiseFlightLevel() const { return _plan ? _plan->cruiseFlightLevel() : 0; }
void AVRouteMgr::setCruiseFlightLevel(int level)
{
    if (_plan)
        _plan->setCruiseFlightLevel(level);
}
int AVRouteMgr::getCruiseSpeedKnots() const { return _plan ? _plan->cruiseSpeedKnots() : 0; }
void AVRouteMgr::setCruiseSpeedKnots(int knots)
{
    if (_plan)
        _plan->setCruiseSpeedKnots(knots);
}
double AVRouteMgr::getCruiseSpeedMach() const { return _plan ? _plan->cruiseSpeedMach() : 0.0; }
void AVRouteMgr::setCruiseSpeedMach(double mach)
{
    if (_plan)
        _plan->setCruiseSpeedMach(mach);
}

// ---- Default departure and approach -----------------------------------------------------------

double AVRouteMgr::enrouteCourse() const
{
    if (_plan && _plan->departureAirport() && _plan->destinationAirport())
        return KSGeodesy::courseDeg(_plan->departureAirport()->geod(), _plan->destinationAirport()->geod());
    // Negative means "no course known", since either airport is missing; the default SID and
    // approach test for it and then leave out their turns.
    return -1.0;
}

namespace {

WayptRef centreline(AVRunway* runway, const std::string& suffix, double offsetM, double atFt, RouteBase* owner)
{
    // The offset is in metres along the runway's direction: the departure passes more than the
    // length to get beyond the far end, the approach passes negative values to get before the
    // threshold.
    WayptRef w = new BasicWaypt(runway->pointOnCenterline(offsetM), runway->ident() + suffix, owner);
    // NaN as the altitude leaves the waypoint without a restriction.
    if (!std::isnan(atFt))
        w->setAltitude(atFt, RouteRestriction::at);
    return w;
}

void markAll(WayptVec& list, WayptFlag kind)
{
    // Run once the list is complete, so that turn points added in the loops are marked as well as
    // those on the centreline.
    for (const WayptRef& w : list) {
        w->setFlag(kind);
        w->setFlag(WayptFlag::generated);
    }
}

} // namespace

SIDRef AVRouteMgr::createDefaultSID(AVRunway* runway, double courseDeg)
{
    if (!runway)
        return SIDRef();
    RouteBase* owner = _plan.get();
    // Heights count from the far end of the runway, where the departure leaves it.
    const double elevFt = runway->endPosition().getElevationM() * kMetresToFeet;
    WayptVec list;
    // 5556 m is 3 nm and 11112 m is 6 nm, matching the suffixes. Both points lie straight ahead,
    // so the climb starts on the runway heading before any turn.
    list.push_back(centreline(runway, "-3", runway->length() + 5556.0, elevFt + 3000.0, owner));
    list.push_back(centreline(runway, "-6", runway->length() + 11112.0, elevFt + 6000.0, owner));
    if (courseDeg >= 0.0) {
        double heading = runway->heading();
        // Adds points 3 nm apart, each turned 45 degrees more towards the course, until 45 or less
        // is left. For runway heading 90 and course 270 the turn is -180, so headings 45, 0 and
        // -45 give DEP-3 to DEP-5. A turn is never more than 180, so three points are the most.
        // Heading may leave 0 to 360; normalizeTurn allows for that.
        for (int n = 3;; ++n) {
            const double turn = normalizeTurn(courseDeg - heading);
            if (std::fabs(turn) <= 45.0)
                break;
            heading += std::copysign(45.0, turn);
            const KSGeod pos = KSGeodesy::direct(list.back()->position(), heading, 5556.0);
            list.push_back(new BasicWaypt(pos, "DEP-" + std::to_string(n), owner));
        }
    } else {
        // With no course to turn to, the departure goes straight on to 9 nm (16668 m).
        list.push_back(centreline(runway, "-9", runway->length() + 16668.0, elevFt + 9000.0, owner));
    }
    markAll(list, WayptFlag::departure);
    return SID::makeGenerated("DEFAULT", RunwayRef(runway), list);
}

ApproachRef AVRouteMgr::createDefaultApproach(AVRunway* runway, double courseDeg)
{
    if (!runway)
        return ApproachRef();
    RouteBase* owner = _plan.get();
    const double elevFt = runway->thresholdPosition().getElevationM() * kMetresToFeet;
    // The distance before the threshold at which a 3 degree slope (0.05236 rad) is 609.6 m, or
    // 2000 ft, high: about 11632 m, or 6.3 nm.
    const double glideslope = 609.6 / std::tan(0.05235987715423107);
    WayptVec list;
    // The list is in flying order, outermost point first. This one, 12 nm out (22224 m), is the
    // anchor: turn points go in front of it, and the final points are added behind.
    list.push_back(centreline(runway, "-12", -22224.0, elevFt + 4000.0, owner));
    if (courseDeg >= 0.0) {
        double track = runway->heading();
        // Works backwards from the final: track is the direction flown towards the runway. With
        // runway heading 90 and course 0 the turn is 90, so track becomes 45 and APP-4 is set; the
        // rest, 45, ends the loop. Higher numbers lie farther out and are flown earlier.
        for (int n = 4;; ++n) {
            const double turn = normalizeTurn(track - courseDeg);
            if (std::fabs(turn) <= 45.0)
                break;
            track -= std::copysign(45.0, turn);
            // track + 180 points back along the leg, so flying from the new point on track leads
            // to the point that was first until now.
            const KSGeod pos = KSGeodesy::direct(list.front()->position(), track + 180.0, 5556.0);
            list.insert(list.begin(), new BasicWaypt(pos, "APP-" + std::to_string(n), owner));
        }
    }
    // 8 nm (14816 m) and the slope point share one height, so the aircraft flies level between
    // them and meets the 3 degree slope from below.
    list.push_back(centreline(runway, "-8", -14816.0, elevFt + 2000.0, owner));
    list.push_back(centreline(runway, "-GS", -glideslope, elevFt + 2000.0, owner));
    markAll(list, WayptFlag::approach);
    return Approach::makeGenerated("DEFAULT", RunwayRef(runway), list);
}
