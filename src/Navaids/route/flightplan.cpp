/*
 * Keeps a route as a list of legs together with its airports, procedures and cruise data, and
 * tells delegates about changes. Route and cruise setters open an Edit, raise a change flag and
 * alter fields; when the outermost edit ends, unlockDelegates delivers the flagged notices in a
 * fixed order. Leg courses and distances are derived: list changes are recorded by
 * legsChangedFrom, and rebuildLegData refreshes the values just before waypointsChanged goes out.
 * Events such as cleared and activated bypass the flags and go out at once through notifyNow. Legs
 * point back to their plan and are detached when removed or when it is destroyed.
 */
#include "src/Navaids/route/flightplan.hpp"

#include "src/Navaids/route/route_path.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/structure/subsystem.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace aerovane {

namespace {

// Multiply metres by this to get nautical miles, divide nautical miles by it to get metres: 1 /
// 0.00053996 is about 1852.
constexpr double kMetresToNm = 0.0005399568034557235;
// A letter's position in these two tables is the number that the letter functions below accept and
// return, so reordering entries changes the meaning of numbers held elsewhere.
constexpr const char* kFlightRules[] = {"V", "I", "Y", "Z"};
constexpr const char* kFlightTypes[] = {"S", "N", "G", "M", "X"};

std::vector<FlightPlan::DelegateFactoryRef>& factories()
{
    // A function-local static is built on first use, so a factory can be registered during static
    // initialisation of another source file.
    static std::vector<FlightPlan::DelegateFactoryRef> registered;
    return registered;
}

} // namespace

void FlightPlan::DelegateFactory::destroyFlightPlanDelegate(FlightPlan*, Delegate* delegate) { delete delegate; }

// ---- Construction and delegates ------------------------------------------------------------------

FlightPlan::FlightPlan()
{
    // Factories are asked once, at construction: one registered later adds nothing to plans that
    // already exist. A factory may decline a plan by returning null.
    for (const DelegateFactoryRef& factory : factories()) {
        Delegate* d = factory->createFlightPlanDelegate(this);
        if (!d)
            continue;
        // Marks the delegate as factory-made; the destructor uses this to decide which delegates
        // it has to destroy.
        d->_factory = factory;
        _delegates.push_back(d);
    }
}

FlightPlan::~FlightPlan()
{
    for (Delegate* d : _delegates) {
        // A delegate that came in through addDelegate without a factory belongs to its caller and
        // is not destroyed here.
        if (!d->_factory)
            continue;
        // A local reference, because the delegate holding _factory is destroyed inside the next
        // call and the factory must outlive that call.
        const DelegateFactoryRef factory = d->_factory;
        factory->destroyFlightPlanDelegate(this, d);
    }
    // Leg references held elsewhere can outlive the plan; with a null parent their index() gives
    // -1 and nextLeg() gives an empty reference.
    for (const LegRef& leg : _legs)
        leg->_parent = nullptr;
}

void FlightPlan::registerDelegateFactory(const DelegateFactoryRef& factory)
{
    if (std::find(factories().begin(), factories().end(), factory) != factories().end())
        throw ks_exception("duplicate delegate factory registration");
    factories().push_back(factory);
}

void FlightPlan::unregisterDelegateFactory(const DelegateFactoryRef& factory)
{
    // Unknown factories are ignored. Delegates already made keep their own reference to the
    // factory, so existing plans can still destroy them through it.
    const auto it = std::find(factories().begin(), factories().end(), factory);
    if (it != factories().end())
        factories().erase(it);
}

void FlightPlan::addDelegate(Delegate* d) { _delegates.push_back(d); }

void FlightPlan::removeDelegate(Delegate* d)
{
    const auto it = std::find(_delegates.begin(), _delegates.end(), d);
    if (it != _delegates.end())
        _delegates.erase(it);
}

void FlightPlan::lockDelegates()
{
    // The count is the nesting depth of edits. A depth above 10 is logged but still counts as a
    // lock.
    if (++_delegateLockCount > 10)
        KS_LOG(KS_GENERAL, KS_ALERT, "hmmm");
}

void FlightPlan::notifyNow(void (Delegate::*event)())
{
    // A copy: a delegate may remove itself (or another) while being told.
    const std::vector<Delegate*> delegates = _delegates;
    // The live list is checked again before each call, since a delegate removed earlier in the
    // pass may already be gone. One added during the pass does not hear this event.
    for (Delegate* d : delegates)
        if (std::find(_delegates.begin(), _delegates.end(), d) != _delegates.end())
            (d->*event)();
}

void FlightPlan::unlockDelegates()
{
    // An inner unlock just lowers the depth; its flags stay raised for the outermost one, so
    // several setters under one edit lead to one notice of each kind.
    if (_delegateLockCount > 1) {
        --_delegateLockCount;
        return;
    }
    // Held at 1 while delivering: edits made by delegates are nested edits, delivered in this
    // pass when their notice comes later in the order, at the next outermost unlock otherwise.
    if (_didLoad) {
        // Each flag is lowered before its notice goes out. If a delegate raises it again while
        // being told, that new change is kept; lowering it afterwards would lose it.
        _didLoad = false;
        notifyNow(&Delegate::loaded);
    }
    if (_departureChanged) {
        _departureChanged = false;
        notifyNow(&Delegate::departureChanged);
    }
    if (_arrivalChanged) {
        _arrivalChanged = false;
        notifyNow(&Delegate::arrivalChanged);
    }
    if (_cruiseDataChanged) {
        _cruiseDataChanged = false;
        notifyNow(&Delegate::cruiseChanged);
    }
    if (_waypointsChanged) {
        _waypointsChanged = false;
        // Leg values must be fresh before delegates read them. Delegates hearing the earlier
        // notices in this pass still see the courses and distances of the previous rebuild.
        rebuildLegData();
        notifyNow(&Delegate::waypointsChanged);
    }
    if (_currentWaypointChanged) {
        _currentWaypointChanged = false;
        notifyNow(&Delegate::currentWaypointChanged);
    }
    --_delegateLockCount;
}

void FlightPlan::legsChangedFrom(int index)
{
    // One counter serves all plans, so a revision number taken from one plan cannot equal a number
    // given to another. It starts handing out values at 1.
    static std::atomic<uint64_t> lastRevision{0};
    _legsRevision = lastRevision.fetch_add(1, std::memory_order_relaxed) + 1;
    // Keeps the lowest changed index since the last rebuild: changes at 5 and then at 2 leave 2,
    // meaning that legs 0 and 1 are untouched. Negative indices count as 0.
    _legsChangedFrom = std::min(_legsChangedFrom, std::max(index, 0));
}

int FlightPlan::legsUnchangedSince(uint64_t revision) const
{
    // Three answers are possible: the current revision means that the whole list is unchanged, the
    // revision of the last rebuild means that the legs before _legsChangedFrom are, and another
    // revision gives 0 because its changes are no longer known.
    if (revision == _legsRevision)
        return numLegs();
    if (revision == _legsRebuiltAt)
        return std::min(_legsChangedFrom, numLegs());
    return 0;
}

void FlightPlan::rebuildLegData()
{
    // Runs while notices are delivered, from an edit's end: nothing may escape from here. A
    // path that cannot be built (an airway placeholder off its airway, a position no geodesic
    // reaches) leaves every leg unmeasured.
    std::unique_ptr<RoutePath> path;
    try {
        // The previous path is handed over so that the new one can keep leading entries;
        // keptEntryCount() below tells how many it kept.
        path = std::make_unique<RoutePath>(this, std::move(_routePath));
    } catch (const std::exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN, "flight-plan " << _ident << ": no route path: " << e.what());
    }
    // The leading legs whose path entries were kept, and which are the legs the last rebuild
    // wrote at the same places, keep their values; the sums go on from the last of them.
    const int count = numLegs();
    const int kept = path ? std::min(path->keptEntryCount(), count) : 0;
    // Both conditions must hold for a leg to keep its values: its path entry was kept and the leg
    // itself has not changed. With 6 entries kept and a change at leg 4, work starts at leg 4.
    const int start = std::min(kept, legsUnchangedSince(_legsRebuiltAt));
    // Picks up both running sums from the last leg that keeps its values, which is why each leg
    // stores its sums as well as its own length.
    double along = start > 0 ? _legs[size_t(start - 1)]->_distanceAlongRoute : 0.0;
    _totalDistanceNm = start > 0 ? _legs[size_t(start - 1)]->_totalThrough : 0.0;
    for (int i = start; i < count; ++i) {
        Leg* leg = _legs[size_t(i)].get();
        // A leg whose end could not be placed has no course (-1) and no length.
        const bool measured = path && path->isMeasured(i);
        leg->_courseDeg = measured ? path->trackForIndex(i) : -1.0;
        leg->_distanceNm = measured ? path->distanceForIndex(i) * kMetresToNm : 0.0;
        along += leg->_distanceNm;
        leg->_distanceAlongRoute = along;
        // Missed-approach legs count in the distance along the route but not in the plan's total.
        // Legs of 10, 5 (missed approach) and 8 nm give 10, 15, 23 along the route and 10, 10, 18
        // for the total.
        if (!leg->_waypoint->flag(WayptFlag::miss))
            _totalDistanceNm += leg->_distanceNm;
        leg->_totalThrough = _totalDistanceNm;
    }
    // Ties the stored values to this revision. The maximum below means that no leg has changed
    // since, and the next legsChangedFrom call brings it down.
    _legsRebuiltAt = _legsRevision;
    _legsChangedFrom = std::numeric_limits<int>::max();
    _routePath = std::move(path);
}

KSGeod FlightPlan::pointAlongRoute(int index, double offsetNm) const
{
    // Builds a path from the current legs for this call instead of using the stored one, so edits
    // whose notices are still pending are taken into account, at the cost of a full build. The
    // offset is converted to metres.
    return RoutePath(this).positionForDistanceFrom(index, offsetNm / kMetresToNm);
}

KSGeod FlightPlan::pointAlongRouteNorm(int index, double norm) const
{
    // norm is a fraction of a neighbouring leg: positive values go forward along the leg to the
    // next waypoint, negative ones back along the leg that ends at index. Values outside -1 to 1
    // are logged and give the waypoint's own position.
    const RoutePath path(this);
    if (std::fabs(norm) > 1.0) {
        KS_LOG(KS_AUTOPILOT, KS_ALERT, "FlightPlan::pointAlongRouteNorm: called with invalid arg:" << norm);
        return path.positionForIndex(index);
    }
    // A leg's length is stored under the waypoint where it ends, so going forward needs index + 1.
    // With 40000 m to the next waypoint, a norm of 0.25 gives an offset of 10000 m; with 20000 m
    // behind, -0.5 gives -10000 m.
    const double legM = path.distanceForIndex(norm >= 0.0 ? index + 1 : index);
    // Written as a negated comparison so that a NaN length is caught along with zero and negative
    // ones.
    if (!(legM > 0.0))
        return path.positionForIndex(index);
    return path.positionForDistanceFrom(index, norm * legM);
}

// ---- Header ----------------------------------------------------------------------------------

void FlightPlan::setIcaoAircraftCategory(const std::string& text)
{
    // Upper-case A to E are accepted, and just the first character is looked at and kept. The
    // empty test must come first because text[0] is read next.
    if (text.empty() || text[0] < 'A' || text[0] > 'E')
        throw ks_range_exception("Invalid ICAO aircraft category:", text);
    _aircraftCategory = text[0];
}

std::string FlightPlan::flightRulesLetter(int index)
{
    // An index outside the table gives an empty string, and flightRulesFromLetter turns an unknown
    // letter into -1. Valid values survive the round trip: 2 gives "Y", which gives 2.
    return index >= 0 && index < int(std::size(kFlightRules)) ? kFlightRules[index] : "";
}

std::string FlightPlan::flightTypeLetter(int index)
{
    return index >= 0 && index < int(std::size(kFlightTypes)) ? kFlightTypes[index] : "";
}

int FlightPlan::flightRulesFromLetter(const std::string& letter)
{
    for (int i = 0; i < int(std::size(kFlightRules)); ++i)
        if (letter == kFlightRules[i])
            return i;
    return -1;
}

int FlightPlan::flightTypeFromLetter(const std::string& letter)
{
    for (int i = 0; i < int(std::size(kFlightTypes)); ++i)
        if (letter == kFlightTypes[i])
            return i;
    return -1;
}

// ---- Cruise ----------------------------------------------------------------------------------

void FlightPlan::setCruiseFlightLevel(int level)
{
    Edit edit(this);
    _cruiseDataChanged = true;
    _cruiseFlightLevel = level;
    // Flight level and altitude in feet exclude each other, as do speed in knots and Mach: setting
    // one zeroes the other. clone() relies on this to find which form is in use.
    _cruiseAltitudeFt = 0;
}

void FlightPlan::setCruiseAltitudeFt(int feet)
{
    Edit edit(this);
    _cruiseDataChanged = true;
    _cruiseAltitudeFt = feet;
    _cruiseFlightLevel = 0;
}

void FlightPlan::setCruiseSpeedKnots(int knots)
{
    Edit edit(this);
    _cruiseDataChanged = true;
    _cruiseSpeedKnots = knots;
    _cruiseSpeedMach = 0.0;
}

void FlightPlan::setCruiseSpeedMach(double mach)
{
    Edit edit(this);
    _cruiseDataChanged = true;
    _cruiseSpeedMach = mach;
    _cruiseSpeedKnots = 0;
}

void FlightPlan::computeDurationMinutes()
{
    // Either form is enough: a Mach number of at least 0.01 or a speed of at least 10 knots, then
    // likewise an altitude of at least 100 ft or a flight level of at least 10.
    if (_cruiseSpeedMach < 0.01 && _cruiseSpeedKnots < 10)
        KS_LOG(KS_AUTOPILOT, KS_WARN, "can't compute duration, no cruise speed set");
    else if (_cruiseAltitudeFt < 100 && _cruiseFlightLevel < 10)
        KS_LOG(KS_AUTOPILOT, KS_WARN, "can't compute duration, no cruise altitude set");
}

// ---- Airports, runways and procedures --------------------------------------------------------

void FlightPlan::setDeparture(const KSSharedPtr<AVAirport>& airport)
{
    // Setting the same airport again changes nothing, so the chosen runway and SID survive. A
    // different airport drops both, since they belong to the old one.
    if (airport == _departure)
        return;
    Edit edit(this);
    _departureChanged = true;
    _departure = airport;
    _departureRunway = nullptr;
    clearSID();
}

void FlightPlan::setDeparture(AVRunway* runway)
{
    // A null runway is ignored here; clearDeparture() is the way to remove the departure.
    if (!runway || runway == _departureRunway)
        return;
    Edit edit(this);
    _departureChanged = true;
    _departureRunway = runway;
    const KSSharedPtr<AVAirport> airport = runway->airport();
    // Another runway at the same airport keeps the SID, while a runway elsewhere moves the
    // departure airport and drops it.
    if (airport != _departure) {
        _departure = airport;
        clearSID();
    }
}

void FlightPlan::clearDeparture()
{
    Edit edit(this);
    _departureChanged = true;
    _departure = nullptr;
    _departureRunway = nullptr;
    clearSID();
}

void FlightPlan::setDestination(const KSSharedPtr<AVAirport>& airport)
{
    if (airport == _destination)
        return;
    Edit edit(this);
    _arrivalChanged = true;
    _destination = airport;
    _destinationRunway = nullptr;
    clearSTAR();
    if (_approach || !_approachTransition.empty()) {
        _approach = nullptr;
        _approachTransition.clear();
    }
}

void FlightPlan::setDestination(AVRunway* runway)
{
    if (runway == _destinationRunway)
        return;
    Edit edit(this);
    _arrivalChanged = true;
    // Unlike the departure setter, this accepts null: the runway is cleared and the destination
    // airport and STAR stay.
    _destinationRunway = runway;
    if (runway) {
        const KSSharedPtr<AVAirport> airport = runway->airport();
        if (airport != _destination) {
            _destination = airport;
            clearSTAR();
        }
    }
}

void FlightPlan::clearDestination()
{
    Edit edit(this);
    _arrivalChanged = true;
    _destination = nullptr;
    _destinationRunway = nullptr;
    clearSTAR();
    if (_approach || !_approachTransition.empty()) {
        _approach = nullptr;
        _approachTransition.clear();
    }
}

void FlightPlan::setAlternate(const KSSharedPtr<AVAirport>& airport)
{
    Edit edit(this);
    _arrivalChanged = true;
    _alternate = airport;
}

void FlightPlan::setSID(const SIDRef& sid, const std::string& transition)
{
    // Both the procedure and the transition name must match for the call to be skipped; a new
    // transition on the same SID is a change.
    if (sid == _sid && transition == _sidTransition)
        return;
    Edit edit(this);
    _departureChanged = true;
    _sid = sid;
    _sidTransition = transition;
}

void FlightPlan::setSID(Transition* transition)
{
    if (!transition) {
        setSID(SIDRef(), "");
        return;
    }
    // The caller gives just a transition, so the SID comes from its parent. The cast also gives
    // null for a missing parent, and the type test turns away a SID object used for another kind
    // of procedure.
    auto* owner = dynamic_cast<SID*>(transition->parent());
    if (!owner || owner->type() != ProcedureType::Sid)
        throw ks_exception("FlightPlan::setSID: transition does not belong to a SID");
    setSID(SIDRef(owner), transition->ident());
}

void FlightPlan::clearSID()
{
    Edit edit(this);
    _departureChanged = true;
    _sid = nullptr;
    _sidTransition.clear();
}

TransitionRef FlightPlan::sidTransition() const
{
    // The plan stores the transition by name and looks it up on request; without a SID or a name
    // the result is an empty reference.
    return _sid && !_sidTransition.empty() ? _sid->findTransitionByName(_sidTransition) : TransitionRef();
}

void FlightPlan::setSTAR(const STARRef& star, const std::string& transition)
{
    if (star == _star && transition == _starTransition)
        return;
    Edit edit(this);
    _arrivalChanged = true;
    _star = star;
    _starTransition = transition;
}

void FlightPlan::setSTAR(Transition* transition)
{
    if (!transition) {
        setSTAR(STARRef(), "");
        return;
    }
    auto* owner = dynamic_cast<STAR*>(transition->parent());
    if (!owner || owner->type() != ProcedureType::Star)
        throw ks_exception("FlightPlan::setSTAR: transition does not belong to a STAR");
    setSTAR(STARRef(owner), transition->ident());
}

void FlightPlan::clearSTAR()
{
    Edit edit(this);
    _arrivalChanged = true;
    _star = nullptr;
    _starTransition.clear();
}

TransitionRef FlightPlan::starTransition() const
{
    return _star && !_starTransition.empty() ? _star->findTransitionByName(_starTransition) : TransitionRef();
}

void FlightPlan::setApproach(const ApproachRef& approach, const std::string& transition)
{
    if (approach == _approach && transition == _approachTransition)
        return;
    Edit edit(this);
    _arrivalChanged = true;
    _approach = approach;
    _approachTransition = transition;
    // An approach tied to a runway decides the destination: runway and airport follow it under the
    // same edit, so delegates get one arrivalChanged. An approach without a runway leaves both
    // alone.
    if (approach && approach->runway() && approach->runway().get() != _destinationRunway) {
        _destinationRunway = approach->runway().get();
        const KSSharedPtr<AVAirport> airport = _destinationRunway->airport();
        if (airport != _destination)
            _destination = airport;
    }
}

void FlightPlan::setApproach(Transition* transition)
{
    if (!transition) {
        // Clearing an approach that is not set opens no edit and sends no notice.
        if (_approach || !_approachTransition.empty()) {
            Edit edit(this);
            _arrivalChanged = true;
            _approach = nullptr;
            _approachTransition.clear();
        }
        return;
    }
    auto* owner = dynamic_cast<Approach*>(transition->parent());
    if (!owner || !Approach::isApproach(owner->type()))
        throw ks_exception("FlightPlan::setApproach: transition does not belong to an approach");
    setApproach(ApproachRef(owner), transition->ident());
}

TransitionRef FlightPlan::approachTransition() const
{
    return _approach && !_approachTransition.empty() ? _approach->findTransitionByName(_approachTransition)
                                                     : TransitionRef();
}

void FlightPlan::clearAll()
{
    // The header fields are emptied before clear() runs, so a delegate hearing the immediate
    // cleared notice already finds no airports or procedures.
    Edit edit(this);
    _departure = nullptr;
    _departureRunway = nullptr;
    _destination = nullptr;
    _destinationRunway = nullptr;
    _sid = nullptr;
    _sidTransition.clear();
    _star = nullptr;
    _starTransition.clear();
    _approach = nullptr;
    _approachTransition.clear();
    _alternate = nullptr;
    _cruiseSpeedKnots = 0;
    _cruiseSpeedMach = 0.0;
    _cruiseFlightLevel = 0;
    _cruiseAltitudeFt = 0;
    clear();
}

// ---- Legs ------------------------------------------------------------------------------------

FlightPlan::LegRef FlightPlan::legAtIndex(int index) const
{
    if (index < 0 || index >= numLegs())
        throw ks_range_exception("index out of range", "FlightPlan::legAtIndex");
    return _legs[size_t(index)];
}

FlightPlan::LegRef FlightPlan::insertWayptAtIndex(const WayptRef& waypoint, int index)
{
    if (!waypoint)
        return {};
    if (index == -1 || index > numLegs())
        index = numLegs();
    insertWayptsAtIndex({waypoint}, index);
    return legAtIndex(index);
}

void FlightPlan::insertWayptsAtIndex(const WayptVec& waypoints, int index)
{
    if (waypoints.empty())
        return;
    // The index is settled here as well as in the call below, because legAtIndex needs the actual
    // position: -1 on a plan of 4 legs becomes 4.
    if (index == -1 || index > numLegs())
        index = numLegs();
    index = std::max(index, 0);
    // Made first: a null waypoint throws before the plan changes.
    std::vector<LegRef> added;
    added.reserve(waypoints.size());
    for (const WayptRef& w : waypoints)
        added.emplace_back(new Leg(this, w));
    const int n = int(waypoints.size());
    if (_currentIndex >= index + n - 1)
        _currentIndex += n;
    Edit edit(this);
    _legs.insert(_legs.begin() + index, added.begin(), added.end());
    legsChangedFrom(index);
    _waypointsChanged = true;
}

void FlightPlan::removeAtIndex(int index)
{
    const int count = numLegs();
    // Negative indices count from the end: with 5 legs, -1 means leg 4 and -5 means leg 0.
    // Anything further out is logged and ignored.
    const int i = index < 0 ? index + count : index;
    if (i < 0 || i >= count) {
        KS_LOG(KS_NAVAID, KS_WARN, "removeAtIndex with invalid index:" << index);
        return;
    }
    Edit edit(this);
    _waypointsChanged = true;
    // The leg may still be referenced elsewhere, so it is detached before it leaves the list.
    _legs[size_t(i)]->_parent = nullptr;
    _legs.erase(_legs.begin() + i);
    legsChangedFrom(i);
    // When the current leg goes, the index keeps its number and now names the following leg, which
    // delegates must hear about. When an earlier leg goes, the index drops by one and the same leg
    // stays current, so no notice is needed.
    if (i == _currentIndex)
        _currentWaypointChanged = true;
    else if (i < _currentIndex)
        --_currentIndex;
}

void FlightPlan::clearLegs()
{
    // Sends no notice and leaves _currentIndex alone; clear(), the caller, handles both within its
    // edit.
    for (const LegRef& leg : _legs)
        leg->_parent = nullptr;
    _legs.clear();
    legsChangedFrom(0);
}

void FlightPlan::clear()
{
    if (_legs.empty() && _currentIndex == -1)
        return;
    Edit edit(this);
    // Raises these flags whatever was set before, so the matching notices follow when the edit
    // ends. cleared itself goes out first, once the legs are gone and the index is -1.
    _arrivalChanged = _departureChanged = _waypointsChanged = _currentWaypointChanged = _cruiseDataChanged = true;
    _currentIndex = -1;
    clearLegs();
    notifyNow(&Delegate::cleared);
}

int FlightPlan::clearWayptsWithFlag(WayptFlag flag)
{
    int before = 0;
    // Counts flagged legs ahead of the current one, so that the index can follow its leg: with
    // current leg 4 and legs 1 and 2 flagged, it becomes 2. An index of -1 skips the loop.
    for (int i = 0; i < std::min(_currentIndex, numLegs()); ++i)
        if (_legs[size_t(i)]->_waypoint->flag(flag))
            ++before;
    const LegRef current = currentLeg();
    const bool currentIsBeingCleared = current && current->_waypoint->flag(flag);

    std::vector<LegRef> kept;
    for (const LegRef& leg : _legs) {
        if (leg->_waypoint->flag(flag))
            leg->_parent = nullptr;
        else
            kept.push_back(leg);
    }
    // With nothing removed no leg was detached either, so returning here leaves the plan untouched
    // and delegates unbothered.
    const int removed = numLegs() - int(kept.size());
    if (removed == 0)
        return 0;
    _currentIndex -= before;
    if (currentIsBeingCleared) {
        KS_LOG(KS_GENERAL, KS_INFO, "FlightPlan::clearWayptsWithFlag: currentIsBeingCleared:" << currentIsBeingCleared);
        _currentIndex = -1;
    }
    _legs.swap(kept);
    // The first removed position is not tracked, so the whole list is marked as changed.
    legsChangedFrom(0);

    Edit edit(this);
    _waypointsChanged = true;
    if (before > 0 || currentIsBeingCleared)
        _currentWaypointChanged = true;
    if (_legs.empty())
        notifyNow(&Delegate::cleared);
    return removed;
}

int FlightPlan::findWayptIndex(const KSGeod& position) const
{
    // The first match wins when a place occurs more than once in the route; -1 means no match. The
    // overload below works the same way.
    for (int i = 0; i < numLegs(); ++i)
        if (_legs[size_t(i)]->_waypoint->matches(position))
            return i;
    return -1;
}

int FlightPlan::findWayptIndex(const AVPositionedRef& positioned) const
{
    for (int i = 0; i < numLegs(); ++i)
        if (_legs[size_t(i)]->_waypoint->matches(positioned))
            return i;
    return -1;
}

int FlightPlan::findLegIndex(const Leg* leg) const
{
    for (int i = 0; i < numLegs(); ++i)
        if (_legs[size_t(i)].get() == leg)
            return i;
    return -1;
}

namespace {
template <class Test>
int firstLegWhere(const std::vector<FlightPlan::LegRef>& legs, Test test)
{
    for (size_t i = 0; i < legs.size(); ++i)
        if (test(*legs[i]->waypoint()))
            return int(i);
    return -1;
}
} // namespace

int FlightPlan::indexOfFirstNonDepartureWaypoint() const
{
    return firstLegWhere(_legs, [](const Waypt& w) { return !w.flag(WayptFlag::departure); });
}

int FlightPlan::indexOfFirstArrivalWaypoint() const
{
    return firstLegWhere(_legs, [](const Waypt& w) { return w.flag(WayptFlag::arrival); });
}

int FlightPlan::indexOfFirstApproachWaypoint() const
{
    return firstLegWhere(_legs, [](const Waypt& w) { return w.flag(WayptFlag::approach); });
}

int FlightPlan::indexOfDestinationRunwayWaypoint() const
{
    if (!_destinationRunway)
        return -1;
    // Searched from the end so that a flight returning to its departure runway finds the arrival:
    // with that runway at legs 0 and 5 the answer is 5.
    for (int i = numLegs() - 1; i >= 0; --i)
        if (_legs[size_t(i)]->_waypoint->source().get() == _destinationRunway)
            return i;
    return -1;
}

bool FlightPlan::hasLegWithFlags(uint16_t mask) const
{
    return firstLegWhere(_legs, [mask](const Waypt& w) { return w.flag(mask); }) >= 0;
}

void FlightPlan::forEachLeg(const std::function<void(Leg*)>& callback) const
{
    // Walks the live list, so a callback must not insert or remove legs: that would invalidate the
    // iteration.
    for (const LegRef& leg : _legs)
        callback(leg.get());
}

// ---- Current leg -----------------------------------------------------------------------------

FlightPlan::LegRef FlightPlan::currentLeg() const
{
    return _currentIndex >= 0 && _currentIndex < numLegs() ? _legs[size_t(_currentIndex)] : LegRef();
}

FlightPlan::LegRef FlightPlan::nextLeg() const
{
    return _currentIndex >= 0 && _currentIndex + 1 < numLegs() ? _legs[size_t(_currentIndex + 1)] : LegRef();
}

FlightPlan::LegRef FlightPlan::previousLeg() const
{
    // The upper bound includes numLegs(): removing the last leg while it is current leaves the
    // index one past the end, and the leg before it can still be reached.
    return _currentIndex > 0 && _currentIndex <= numLegs() ? _legs[size_t(_currentIndex - 1)] : LegRef();
}

void FlightPlan::setCurrentIndex(int index)
{
    // -1 is a valid argument and means that no leg is current.
    if (index < -1 || index >= numLegs())
        throw ks_range_exception("invalid leg index", "FlightPlan::setCurrentIndex");
    if (index == _currentIndex)
        return;
    Edit edit(this);
    _currentIndex = index;
    _currentWaypointChanged = true;
}

void FlightPlan::expandVias()
{
    // Starts at 1 because a placeholder is expanded from the waypoint before it; one at leg 0
    // stays. The caller must hold an edit, since this raises _waypointsChanged without opening
    // one.
    for (int index = 1; index < numLegs();) {
        const WayptRef w = _legs[size_t(index)]->_waypoint;
        const auto* via = w->type() == "via" ? dynamic_cast<const Via*>(w.get()) : nullptr;
        if (!via) {
            ++index;
            continue;
        }
        WayptVec expanded;
        try {
            expanded = via->expandToWaypoints(_legs[size_t(index - 1)]->_waypoint);
        } catch (const ks_exception& e) {
            // The leg before is not on the airway: the placeholder stays for the pilot to mend.
            KS_LOG(KS_NAVAID, KS_WARN, "cannot expand " << w->ident() << " at leg " << index << ": " << e.getMessage());
            ++index;
            continue;
        }
        _legs[size_t(index)]->_parent = nullptr;
        _legs.erase(_legs.begin() + index);
        std::vector<LegRef> added;
        for (const WayptRef& e : expanded)
            added.emplace_back(new Leg(this, e));
        // The new legs take the placeholder's place and index is not advanced, so the first of
        // them is examined next. If a placeholder at leg 1 expands to three waypoints, they become
        // legs 1 to 3 and later legs move up by two.
        _legs.insert(_legs.begin() + index, added.begin(), added.end());
        legsChangedFrom(index);
        _waypointsChanged = true;
    }
}

void FlightPlan::activate()
{
    if (theGlobalState) {
        // Makes this plan the route manager's active one first, where such a holder exists, so
        // that the notices below come from the plan in use.
        if (auto* holder = dynamic_cast<FlightPlanHolder*>(theGlobalState->getSubsystem("route-manager"))) {
            if (holder->flightPlan().get() != this) {
                KS_LOG(KS_NAVAID, KS_DEBUG, "setting new flight-plan on route-manager");
                holder->setFlightPlan(FlightPlanRef(this));
            }
        }
    }
    Edit edit(this);
    // Expansion leaves leg 0 in place, so this index stays right while later legs are replaced.
    _currentIndex = 0;
    _currentWaypointChanged = true;
    expandVias();
    // Goes out inside the edit, ahead of the queued waypointsChanged and currentWaypointChanged
    // notices.
    notifyNow(&Delegate::activated);
}

void FlightPlan::sequence()
{
    Edit edit(this);
    // The plan does not advance _currentIndex itself; it moves if a delegate sets it. The
    // surrounding edit gathers such changes into one set of notices.
    notifyNow(&Delegate::sequence);
}

void FlightPlan::finish()
{
    // A plan with no current leg is already finished, so a repeated call does not announce the end
    // twice.
    if (_currentIndex == -1)
        return;
    Edit edit(this);
    _currentIndex = -1;
    _currentWaypointChanged = true;
    notifyNow(&Delegate::endOfFlightPlan);
}

FlightPlanRef FlightPlan::clone(const std::string& newIdent) const
{
    FlightPlanRef c(new FlightPlan);
    c->setIdent(newIdent.empty() ? _ident : newIdent);
    // Holds back the copy's notices until this function returns, when its delegates meet a
    // completely filled plan.
    Edit edit(c.get());
    if (c->_departure != _departure)
        c->setDeparture(_departure);
    if (_departureRunway)
        c->setDeparture(_departureRunway);
    if (_approach)
        c->setApproach(_approach, _approachTransition);
    else if (_destinationRunway)
        c->setDestination(_destinationRunway);
    else if (_destination)
        c->setDestination(_destination);
    // The procedures come after the airports because setting a new departure or destination
    // airport clears the SID or STAR.
    c->setSTAR(_star, _starTransition);
    c->setSID(_sid, _sidTransition);
    // The setters above raised these flags; the copy announces loaded instead of separate
    // departure and arrival changes.
    c->_departureChanged = false;
    c->_arrivalChanged = false;

    if (_cruiseFlightLevel >= 1)
        c->setCruiseFlightLevel(_cruiseFlightLevel);
    else if (_cruiseAltitudeFt > 0)
        c->setCruiseAltitudeFt(_cruiseAltitudeFt);
    if (_cruiseSpeedMach > 0)
        c->setCruiseSpeedMach(_cruiseSpeedMach);
    else if (_cruiseSpeedKnots > 0)
        c->setCruiseSpeedKnots(_cruiseSpeedKnots);

    c->_didLoad = true;
    c->_waypointsChanged = true;
    // Added straight to the list, so the flag and the legsChangedFrom call that
    // insertWayptsAtIndex would supply are given here by hand.
    for (const LegRef& leg : _legs)
        c->_legs.push_back(leg->cloneFor(c.get()));
    c->legsChangedFrom(0);
    return c;
}

// ---- Legs of the plan ------------------------------------------------------------------------

FlightPlan::Leg::Leg(FlightPlan* plan, const WayptRef& waypoint) : _parent(plan), _waypoint(waypoint)
{
    if (!waypoint)
        throw ks_exception("can't create FlightPlan::Leg without underlying waypoint");
}

// A linear search, as a leg does not store its position; a detached leg gives -1.
int FlightPlan::Leg::index() const { return _parent ? _parent->findLegIndex(this) : -1; }

FlightPlan::LegRef FlightPlan::Leg::nextLeg() const
{
    if (!_parent)
        return {};
    const int i = index();
    return i >= 0 && i + 1 < _parent->numLegs() ? _parent->_legs[size_t(i + 1)] : LegRef();
}

RouteRestriction FlightPlan::Leg::altitudeRestriction() const
{
    // A restriction set on the leg overrides the waypoint's. altitudeFt() makes the same test, so
    // kind and value come from the same source; the speed pair works alike.
    return _altRestrict != RouteRestriction::none ? _altRestrict : _waypoint->altitudeRestriction();
}

int FlightPlan::Leg::altitudeFt() const
{
    return _altRestrict != RouteRestriction::none ? _altitudeFt : int(_waypoint->altitudeFt());
}

RouteRestriction FlightPlan::Leg::speedRestriction() const
{
    return _speedRestrict != RouteRestriction::none ? _speedRestrict : _waypoint->speedRestriction();
}

int FlightPlan::Leg::speed() const
{
    // For a Mach restriction set on the leg this is the encoded number, such as -78 for Mach 0.78;
    // speedMach() decodes it.
    return _speedRestrict != RouteRestriction::none ? _speed : int(_waypoint->speed());
}

double FlightPlan::Leg::speedMach() const
{
    if (!isMachRestrict(speedRestriction()))
        return 0.0;
    // The leg's own Mach is stored as -(Mach x 100); a waypoint's is the Mach number itself.
    return _speedRestrict != RouteRestriction::none ? -_speed / 100.0 : _waypoint->speedMach();
}

void FlightPlan::Leg::setAltitude(RouteRestriction kind, int feet)
{
    _altRestrict = kind;
    _altitudeFt = feet;
}

void FlightPlan::Leg::setSpeed(RouteRestriction kind, double value)
{
    _speedRestrict = kind;
    // Truncated, with a guard against binary noise (0.29 x 100 is 28.999999999999996).
    _speed = isMachRestrict(kind) ? -int(std::trunc(value * 100.0 + (value < 0 ? -1e-9 : 1e-9))) : int(value);
}

bool FlightPlan::Leg::setHoldCount(int count)
{
    // Zero resets the count but does not turn a hold back into the former waypoint.
    if (count == 0) {
        _holdCount = 0;
        return true;
    }
    // One edit: the conversion and the count are one change to the delegates.
    std::optional<Edit> edit;
    // A detached leg has no plan to edit, so the edit is optional.
    if (_parent)
        edit.emplace(_parent);
    if (!convertWaypointToHold())
        return false;
    _holdCount = count;
    markWaypointDirty();
    return true;
}

bool FlightPlan::Leg::convertWaypointToHold()
{
    const std::string type = _waypoint->type();
    // An existing hold is kept with its settings, which lets setHoldCount change the count
    // repeatedly.
    if (type == "hold")
        return true;
    if (type != "basic" && type != "navaid") {
        KS_LOG(KS_INSTRUMENTS, KS_WARN,
               "convertWaypointToHold: cannot convert waypt " << index() << " " << _waypoint->ident() << " to a hold");
        return false;
    }
    KSSharedPtr<Hold> hold(new Hold(_waypoint->position(), _waypoint->ident(), _parent));
    hold->setHoldTime(60.0);
    // The course is the one stored by the last rebuildLegData run.
    hold->setHoldRadial(_courseDeg);
    // Replaces this leg's waypoint instead of altering it, because cloneFor shares waypoint
    // objects between plans and the other plan must keep its own route.
    _waypoint = hold;
    if (_parent)
        _parent->legsChangedFrom(0);
    markWaypointDirty();
    return true;
}

void FlightPlan::Leg::markWaypointDirty()
{
    if (!_parent)
        return;
    Edit edit(_parent);
    _parent->_waypointsChanged = true;
}

FlightPlan::LegRef FlightPlan::Leg::cloneFor(FlightPlan* plan) const
{
    // The copy shares the waypoint and takes over the leg's own restrictions. Course and distances
    // are not copied, as the new plan's rebuild computes them.
    LegRef c(new Leg(plan, _waypoint));
    c->_speedRestrict = _speedRestrict;
    c->_altRestrict = _altRestrict;
    c->_speed = _speed;
    c->_altitudeFt = _altitudeFt;
    return c;
}

} // namespace aerovane
