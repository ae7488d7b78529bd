/*
 * Presents a flight plan to the GPS as RNAV waypoints and legs, and carries the GPS's edits back
 * to the plan. Indexes, legs and activity are read from the plan on every call; the translated
 * waypoints are kept in `_shown`, so repeated reads of a leg return the same object. A listener on
 * the plan drops pairs whose waypoint has left it, then passes the plan's events to the GPS's
 * delegates. Without a plan the view is empty and inactive, and edits do nothing.
 */
#include "src/Autopilot/route_gps_plan.hpp"

#include "src/Instrumentation/rnav/gps.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <algorithm>

using namespace aerovane;

namespace {

// The flag bits both kinds of waypoint share.
constexpr uint16_t kSharedFlags = uint16_t(WayptFlag::overflight) | uint16_t(WayptFlag::miss) |
                                  uint16_t(WayptFlag::dynamic);
// makeRNAVWaypt() copies these bits by mask with no translation, so both enums must give them
// equal values.
static_assert(uint16_t(WayptFlag::overflight) == RNAVWaypt::OVERFLIGHT &&
              uint16_t(WayptFlag::miss) == RNAVWaypt::MISSED_APPROACH &&
              uint16_t(WayptFlag::dynamic) == RNAVWaypt::DYNAMIC);

} // namespace

AVRouteGPSPlan::AVRouteGPSPlan(const FlightPlanRef& plan) : _plan(plan)
{
    if (_plan)
        _plan->addDelegate(&_listener);
}

AVRouteGPSPlan::~AVRouteGPSPlan()
{
    // The plan was given the listener's address and may outlive this view.
    if (_plan)
        _plan->removeDelegate(&_listener);
}

RNAVWayptRef AVRouteGPSPlan::makeRNAVWaypt(const Waypt& w)
{
    const std::string type = w.type();
    RNAVWayptRef made;
    // A navaid waypoint without a source takes the general form, still with the type "navaid".
    // With a source, the link is kept, and insertWayptAtIndex() can recover it.
    if (type == "navaid" && w.source())
        made = new GPSWaypt(w.ident(), w.position(), w.source());
    else
        made = new RNAVWaypt(type, w.ident(), w.position());
    made->setFlag(w.flags() & kSharedFlags);
    made->setAltitude(w.altitudeFt(), int(w.altitudeRestriction()));
    // The casts are tried in turn and the first match fills its own fields; other kinds keep the
    // defaults.
    if (const auto* hold = dynamic_cast<const Hold*>(&w)) {
        made->inboundRadialDeg = hold->inboundRadial();
        made->rightHanded = !hold->isLeftHanded();
        made->isDistance = hold->isDistance();
        made->timeOrDistance = hold->timeOrDistance();
    } else if (const auto* runway = dynamic_cast<const RunwayWaypt*>(&w)) {
        made->runway = runway->runway();
    } else if (const auto* hdg = dynamic_cast<const HeadingToAltitude*>(&w)) {
        made->headingDeg = hdg->headingDegMagnetic();
    } else if (const auto* dme = dynamic_cast<const DMEIntercept*>(&w)) {
        made->courseDeg = dme->courseDegMagnetic();
        made->dmeDistanceNm = dme->dmeDistanceNm();
    } else if (const auto* radial = dynamic_cast<const RadialIntercept*>(&w)) {
        made->courseDeg = radial->courseDegMagnetic();
        made->radialDeg = radial->radialDegMagnetic();
    }
    return made;
}

RNAVWayptRef AVRouteGPSPlan::shown(const WayptRef& waypoint) const
{
    // Keyed by address. The entry also stores the waypoint's reference, which keeps that address
    // from passing to another waypoint while the entry exists.
    auto found = _shown.find(waypoint.get());
    if (found == _shown.end())
        found = _shown.emplace(waypoint.get(), Shown{waypoint, makeRNAVWaypt(*waypoint)}).first;
    return found->second.rnav;
}

void AVRouteGPSPlan::forgetRemovedWaypoints()
{
    // With no plan this list stays empty and every pair is dropped. A waypoint used by two legs is
    // kept until neither uses it.
    std::vector<const Waypt*> inPlan;
    if (_plan)
        _plan->forEachLeg([&](FlightPlan::Leg* leg) { inPlan.push_back(leg->waypoint().get()); });
    for (auto it = _shown.begin(); it != _shown.end();) {
        if (std::find(inPlan.begin(), inPlan.end(), it->first) == inPlan.end())
            it = _shown.erase(it);
        else
            ++it;
    }
}

int AVRouteGPSPlan::numLegs() const { return _plan ? _plan->numLegs() : 0; }

int AVRouteGPSPlan::currentIndex() const { return _plan ? _plan->currentIndex() : -1; }

bool AVRouteGPSPlan::isActive() const { return _plan && _plan->isActive(); }

GPSPlan::Leg AVRouteGPSPlan::legAtIndex(int index) const
{
    // Covers a null plan too, since numLegs() is then 0.
    if (index < 0 || index >= numLegs())
        return {};
    const FlightPlan::LegRef leg = _plan->legAtIndex(index);
    Leg out;
    out.waypoint = shown(leg->waypoint());
    // The leg's own restriction overrides its waypoint's, and may change without it.
    out.waypoint->setAltitude(leg->altitudeFt(), int(leg->altitudeRestriction()));
    // A negative course or distance is given as 0: a course of -1 becomes 0, while 275 passes
    // unchanged.
    out.courseDeg = leg->courseDeg() >= 0 ? leg->courseDeg() : 0.0;
    out.distanceNm = std::max(0.0, leg->distanceNm());
    out.holdCount = leg->holdCount();
    return out;
}

void AVRouteGPSPlan::setCurrentIndex(int index)
{
    // -1 is accepted as well as the leg indexes: with 5 legs, -1 to 4 pass and 5 is logged and
    // ignored.
    if (!_plan || index < -1 || index >= _plan->numLegs()) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "GPS plan: ignoring invalid leg index " << index);
        return;
    }
    if (index == _plan->currentIndex()) {
        // The plan says nothing when nothing changes; the GPS still wants to hear it.
        tell([](GPSPlan::Delegate* d) { d->currentWaypointChanged(); });
        return;
    }
    _plan->setCurrentIndex(index);
}

void AVRouteGPSPlan::finish()
{
    if (_plan)
        _plan->finish();
}

void AVRouteGPSPlan::sequence()
{
    if (_plan)
        _plan->sequence();
}

int AVRouteGPSPlan::findWayptIndex(const KSGeod& position) const
{
    return _plan ? _plan->findWayptIndex(position) : -1;
}

void AVRouteGPSPlan::insertWayptAtIndex(const RNAVWayptRef& waypoint, int index)
{
    if (!_plan || !waypoint)
        return;
    WayptRef made;
    const auto* own = dynamic_cast<const GPSWaypt*>(waypoint.get());
    // A source that is not a runway is kept in the new plan waypoint; otherwise only position and
    // ident are carried over, and the overflight flag in both cases.
    if (own && own->source && !AVPositioned::isRunwayType(own->source.get()))
        made = new NavaidWaypoint(own->source, _plan.get());
    else
        made = new BasicWaypt(waypoint->position(), waypoint->ident(), _plan.get());
    made->setFlag(uint16_t(WayptFlag::overflight), waypoint->flag(RNAVWaypt::OVERFLIGHT));
    // The GPS keeps the waypoint it gave: show it that one for the new leg.
    _shown.emplace(made.get(), Shown{made, waypoint});
    try {
        // An index that names no present leg is passed as -1: with 5 legs, 2 stays 2, and 5
        // becomes -1. The pair is stored beforehand so that a delegate reading the leg during the
        // insertion already gets the GPS's own waypoint.
        _plan->insertWayptAtIndex(made, index >= 0 && index < _plan->numLegs() ? index : -1);
    } catch (const ks_exception& e) {
        _shown.erase(made.get());
        KS_LOG(KS_AUTOPILOT, KS_WARN, "GPS plan: waypoint " << waypoint->ident() << " not inserted: " << e.getFormattedMessage());
    }
}

void AVRouteGPSPlan::removeAtIndex(int index)
{
    if (!_plan || index < 0 || index >= _plan->numLegs())
        return;
    _plan->removeAtIndex(index);
}

void AVRouteGPSPlan::addDelegate(GPSPlan::Delegate* delegate)
{
    // Duplicates are refused so that a delegate hears each event once.
    if (delegate && std::find(_delegates.begin(), _delegates.end(), delegate) == _delegates.end())
        _delegates.push_back(delegate);
}

void AVRouteGPSPlan::removeDelegate(GPSPlan::Delegate* delegate)
{
    _delegates.erase(std::remove(_delegates.begin(), _delegates.end(), delegate), _delegates.end());
}

template <class F>
void AVRouteGPSPlan::tell(F hook)
{
    // A delegate may leave (or drop the last reference to this view) while it is told.
    KSSharedPtr<AVRouteGPSPlan> keep(this);
    // Hooks may change `_delegates`, so the loop runs over a copy and looks each entry up again
    // before calling it. If A removes B from A, B, C, then B is skipped and C is still told. One
    // added meanwhile first hears the next event.
    const std::vector<GPSPlan::Delegate*> delegates = _delegates;
    for (GPSPlan::Delegate* d : delegates)
        if (std::find(_delegates.begin(), _delegates.end(), d) != _delegates.end())
            hook(d);
}

void AVRouteGPSPlan::Listener::waypointsChanged()
{
    // Must come before tell(): a delegate may drop the last reference to the view, which could
    // then be gone when tell() returns.
    _view.forgetRemovedWaypoints();
    _view.tell([](GPSPlan::Delegate* d) { d->waypointsChanged(); });
}

void AVRouteGPSPlan::Listener::cleared()
{
    _view.forgetRemovedWaypoints();
    _view.tell([](GPSPlan::Delegate* d) { d->cleared(); });
}

void AVRouteGPSPlan::Listener::currentWaypointChanged()
{
    // Relayed without touching `_shown`, like the two events below.
    _view.tell([](GPSPlan::Delegate* d) { d->currentWaypointChanged(); });
}

void AVRouteGPSPlan::Listener::endOfFlightPlan()
{
    _view.tell([](GPSPlan::Delegate* d) { d->endOfFlightPlan(); });
}

void AVRouteGPSPlan::Listener::sequence()
{
    _view.tell([](GPSPlan::Delegate* d) { d->sequence(); });
}
