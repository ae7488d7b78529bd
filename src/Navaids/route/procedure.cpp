/*
 * Assembles the waypoint lists of departures, arrivals and approaches from stored pieces: an
 * enroute or approach transition, a shared middle part, and a runway end. The pieces are set
 * first, and setting or adding them also puts flags on the waypoint objects themselves, which the
 * lists share by reference. The route methods then append the chosen pieces to a caller's list.
 * Arrivals and departures share one assembly routine, whose result a SID reverses, while an
 * approach adds a runway waypoint between its primary and missed parts.
 */
#include "src/Navaids/route/procedure.hpp"

#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <algorithm>

namespace aerovane {

namespace {

void markAll(const WayptVec& waypoints, WayptFlag flag)
{
    for (const WayptRef& w : waypoints)
        if (w)
            w->setFlag(flag);
}

void append(WayptVec& out, const WayptVec& more) { out.insert(out.end(), more.begin(), more.end()); }

} // namespace

Procedure::~Procedure() = default;

// ---- Transition ------------------------------------------------------------------------------------

Transition::Transition(const std::string& ident, ProcedureType type, Procedure* parent)
    : Procedure(ident), _type(type), _parent(parent)
{
}

Transition::~Transition() = default;

// The parent is a raw pointer the transition does not own, so it must still exist when this is
// called.
AVAirport* Transition::airport() const { return _parent ? _parent->airport() : nullptr; }

WayptRef Transition::enroute() const { return _primary.empty() ? WayptRef() : _primary.front(); }

void Transition::setPrimary(const WayptVec& waypoints)
{
    _primary = waypoints;
    if (!_primary.empty() && _primary.front())
        _primary.front()->setFlag(WayptFlag::transitionStart);
}

// ---- Approach ----------------------------------------------------------------------------------------

Approach::Approach(const std::string& ident, ProcedureType type) : Procedure(ident), _type(type) {}

Approach::~Approach() = default;

// Waypoints are taken in flying order and stored unchanged, unlike SID::makeGenerated.
ApproachRef Approach::makeGenerated(const std::string& ident, const RunwayRef& runway, const WayptVec& waypoints)
{
    ApproachRef app(new Approach(ident, ProcedureType::ApproachRNAV));
    app->setRunway(runway);
    app->setPrimaryAndMissed(waypoints, {});
    return app;
}

// The airport is known only through the runway, so it is null until setRunway has been given one.
AVAirport* Approach::airport() const { return _runway ? _runway->airport().get() : nullptr; }

RunwayVec Approach::runways() const { return _runway ? RunwayVec{_runway} : RunwayVec{}; }

void Approach::addTransition(const TransitionRef& transition)
{
    // A transition without waypoints has no entry point to be found by: it is not kept.
    if (!transition || !transition->enroute()) {
        KS_LOG(KS_NAVAID, KS_WARN, "approach " << ident() << ": transition without waypoints ignored");
        return;
    }
    // The key is a raw pointer kept alive by the transition's own list, so setPrimary must come
    // before this call: a later one would leave the entry under the old waypoint. A second
    // transition starting at the same waypoint object replaces the first.
    _transitions[transition->enroute().get()] = transition;
    markAll(transition->route(), WayptFlag::approach);
}

void Approach::setPrimaryAndMissed(const WayptVec& primary, const WayptVec& missed)
{
    _primary = primary;
    _missed = missed;
    // With a single primary waypoint, front and back are the same object and it carries both the
    // start and end flags.
    if (!_primary.empty()) {
        _primary.front()->setFlag(WayptFlag::approachStart);
        _primary.back()->setFlag(WayptFlag::approachEnd);
    }
    markAll(_primary, WayptFlag::approach);
    if (!_missed.empty())
        _missed.front()->setFlag(WayptFlag::missedStart);
    // Missed waypoints carry both flags because RoutePath::computeAltitudeForIndex takes approach
    // without miss as a descent; without the miss flag these climbing legs would be computed as
    // descending ones.
    markAll(_missed, WayptFlag::miss);
    markAll(_missed, WayptFlag::approach);
}

// The runway waypoint is made anew on each call, so flags set on it later do not reach the stored
// procedure.
void Approach::coreRoute(WayptVec& out) const
{
    append(out, _primary);
    WayptRef runway(new RunwayWaypt(_runway, nullptr));
    runway->setFlag(WayptFlag::approach);
    out.push_back(runway);
    append(out, _missed);
}

bool Approach::route(const WayptRef& joining, WayptVec& out) const
{
    // Built aside so that a refused joining point leaves out untouched.
    WayptVec result;
    bool viaTransition = false;
    if (joining) {
        // The entry is compared with matches instead of looked up by key, since the joining
        // waypoint is usually a different object standing for the same place.
        for (const auto& [entry, transition] : _transitions) {
            if (entry->matches(joining.get())) {
                append(result, transition->route());
                viaTransition = true;
                break;
            }
        }
        // Joining at the first primary waypoint needs no transition.
        if (!viaTransition && (_primary.empty() || !_primary.front()->matches(joining.get()))) {
            KS_LOG(KS_NAVAID, KS_INFO,
                   "approach " << ident() << " has no transition for IAF: " << joining->ident());
            return false;
        }
    }
    coreRoute(result);
    // The joining waypoint itself is left out: joining at A with transition A, B and primary C, D
    // gives B, C, D, the runway, then the missed part. routeWithTransition keeps its entry
    // waypoint.
    if (joining && !result.empty() && result.front()->matches(joining.get()))
        result.erase(result.begin());
    append(out, result);
    return true;
}

bool Approach::routeWithTransition(const TransitionRef& transition, WayptVec& out) const
{
    if (!transition)
        return false;
    append(out, transition->route());
    coreRoute(out);
    return true;
}

TransitionRef Approach::findTransitionByName(const std::string& name) const
{
    for (const auto& [entry, transition] : _transitions)
        if (transition->ident() == name)
            return transition;
    return {};
}

// The map is ordered by waypoint address, so the order of the names follows neither insertion nor
// the alphabet.
std::vector<std::string> Approach::transitionIdents() const
{
    std::vector<std::string> idents;
    for (const auto& [entry, transition] : _transitions)
        idents.push_back(transition->ident());
    return idents;
}

// ---- ArrivalDeparture ------------------------------------------------------------------------------

ArrivalDeparture::ArrivalDeparture(const std::string& ident, AVAirport* airport) : Procedure(ident), _airport(airport)
{
}

ArrivalDeparture::~ArrivalDeparture() = default;

RunwayVec ArrivalDeparture::runways() const
{
    RunwayVec out;
    for (const auto& [key, entry] : _runways)
        out.push_back(entry.first);
    return out;
}

bool ArrivalDeparture::isForRunway(const AVRunway* runway) const
{
    // The const_cast serves only to form the map's key type; the runway is not changed.
    return !runway || _runways.count(const_cast<AVRunway*>(runway)) != 0;
}

void ArrivalDeparture::addRunway(const RunwayRef& runway)
{
    // emplace leaves an existing entry alone, so adding a runway again does not drop its runway
    // transition.
    if (runway)
        _runways.emplace(runway.get(), std::make_pair(runway, TransitionRef()));
}

void ArrivalDeparture::setCommon(const WayptVec& waypoints)
{
    _common = waypoints;
    markAll(_common, wayptFlag());
}

void ArrivalDeparture::addTransition(const TransitionRef& transition)
{
    if (!transition || !transition->enroute()) {
        KS_LOG(KS_NAVAID, KS_WARN, ident() << ": transition without waypoints ignored");
        return;
    }
    markAll(transition->route(), wayptFlag());
    _enrouteTransitions[transition->enroute().get()] = transition;
}

void ArrivalDeparture::addRunwayTransition(const RunwayRef& runway, const TransitionRef& transition)
{
    // Null is tested separately because isForRunway accepts it. The runway must have been added
    // with addRunway beforehand.
    if (!runway || !isForRunway(runway.get()))
        throw ks_io_exception("adding transition for unspecified runway:" + (runway ? runway->ident() : std::string()),
                              ident());
    if (transition)
        markAll(transition->route(), wayptFlag());
    // A null transition is accepted and clears the one stored for this runway.
    _runways[runway.get()] = {runway, transition};
}

TransitionRef ArrivalDeparture::findTransitionByName(const std::string& name) const
{
    for (const auto& [entry, transition] : _enrouteTransitions)
        if (transition->ident() == name)
            return transition;
    return {};
}

// Null is refused, so a missing object cannot select a transition.
TransitionRef ArrivalDeparture::findTransitionByEnroute(const AVPositioned* enroute) const
{
    if (!enroute)
        return {};
    for (const auto& [entry, transition] : _enrouteTransitions)
        if (entry->matches(enroute))
            return transition;
    return {};
}

std::vector<std::string> ArrivalDeparture::transitionIdents() const
{
    std::vector<std::string> idents;
    for (const auto& [entry, transition] : _enrouteTransitions)
        idents.push_back(transition->ident());
    return idents;
}

void ArrivalDeparture::commonRoute(const TransitionRef& transition, WayptVec& out, const RunwayRef& runway) const
{
    if (transition)
        append(out, transition->route());
    append(out, _common);
    if (!runway)
        return;
    // A served runway without a transition of its own is normal: the route then ends with the
    // common part.
    const auto it = _runways.find(runway.get());
    if (it == _runways.end() || !it->second.second)
        return;
    KS_LOG(KS_NAVAID, KS_INFO, ident() << " using runway transition for " << runway->ident());
    append(out, it->second.second->route());
}

// ---- SID and STAR ------------------------------------------------------------------------------------

SID::SID(const std::string& ident, AVAirport* airport) : ArrivalDeparture(ident, airport) {}

SIDRef SID::makeGenerated(const std::string& ident, const RunwayRef& runway, const WayptVec& waypoints)
{
    SIDRef sid(new SID(ident, runway ? runway->airport().get() : nullptr));
    // Reversed into a SID's storage order, so that route, which reverses again, gives back the
    // caller's order.
    WayptVec stored(waypoints.rbegin(), waypoints.rend());
    sid->setCommon(stored);
    sid->addRunway(runway);
    return sid;
}

bool SID::route(const RunwayRef& runway, const TransitionRef& transition, WayptVec& out) const
{
    // Null always passes isForRunway, so the runway is not null where its ident is logged.
    if (!isForRunway(runway.get())) {
        KS_LOG(KS_NAVAID, KS_WARN, "SID " << ident() << " not for runway " << runway->ident());
        return false;
    }
    WayptVec stored;
    commonRoute(transition, stored, runway);
    // Reversing the whole list puts both the pieces and their waypoints in flying order:
    // transition T1, T2, common C1, C2 and runway transition R1 are flown R1, C2, C1, T2, T1. Only
    // the new part is reversed, not what out already held.
    out.insert(out.end(), stored.rbegin(), stored.rend());
    return true;
}

STAR::STAR(const std::string& ident, AVAirport* airport) : ArrivalDeparture(ident, airport) {}

bool STAR::route(const RunwayRef& runway, const TransitionRef& transition, WayptVec& out) const
{
    if (!isForRunway(runway.get()))
        return false;
    // Storage order is already flying order here, so the pieces go straight into out, after the
    // runway check that could refuse.
    commonRoute(transition, out, runway);
    return true;
}

} // namespace aerovane
