/*
 * Keeps a route as a vector of legs with a current index, and holds such a route for the GPS. An
 * edit changes the vector and shifts the index, then recomputes every leg's course and length, and
 * only then notifies the delegates, so a delegate that calls back reads a consistent plan. The
 * route manager reports through properties instead, and it too updates its own state before it
 * writes them.
 */
#include "src/Instrumentation/rnav/gps_list_plan.hpp"

#include "src/Instrumentation/rnav/great_circle.hpp"

#include "src/Main/av_props.hpp"

#include <algorithm>
#include <cmath>

namespace aerovane {

GPSListPlan::GPSListPlan(const std::vector<RNAVWayptRef>& waypoints)
{
    for (const RNAVWayptRef& w : waypoints)
        _legs.push_back(Leg{w});
    recompute();
}

GPSPlan::Leg GPSListPlan::legAtIndex(int index) const
{
    if (index < 0 || index >= numLegs())
        return {};
    return _legs[std::size_t(index)];
}

template <class F>
void GPSListPlan::tell(F hook)
{
    // A delegate may leave the list while it is told.
    const std::vector<Delegate*> delegates = _delegates;
    // Walks the copy but checks the live list before each call, so a delegate removed by an
    // earlier one is skipped and its pointer is not used. One added during the round is first told
    // at the next notification.
    for (Delegate* d : delegates)
        if (std::find(_delegates.begin(), _delegates.end(), d) != _delegates.end())
            hook(d);
}

void GPSListPlan::setCurrentIndex(int index)
{
    // An index outside the list becomes -1, no current leg. Delegates are told even when the index
    // is unchanged.
    _current = index >= -1 && index < numLegs() ? index : -1;
    tell([](Delegate* d) { d->currentWaypointChanged(); });
}

void GPSListPlan::finish()
{
    _current = -1;
    tell([](Delegate* d) { d->endOfFlightPlan(); });
    tell([](Delegate* d) { d->currentWaypointChanged(); });
}

void GPSListPlan::sequence()
{
    tell([](Delegate* d) { d->sequence(); });
}

int GPSListPlan::findWayptIndex(const KSGeod& position) const
{
    // The first match wins when the route passes the same position twice.
    for (int i = 0; i < numLegs(); ++i) {
        const KSGeod& p = _legs[std::size_t(i)].waypoint->position();
        if (std::fabs(p.getLatitudeDeg() - position.getLatitudeDeg()) < 1e-9 &&
            std::fabs(p.getLongitudeDeg() - position.getLongitudeDeg()) < 1e-9)
            return i;
    }
    return -1;
}

void GPSListPlan::insertWayptAtIndex(const RNAVWayptRef& waypoint, int index)
{
    if (index < 0 || index > numLegs())
        index = numLegs();
    _legs.insert(_legs.begin() + index, Leg{waypoint});
    // Keeps the same waypoint current: with leg 2 current, inserting at 2 makes it leg 3. With no
    // current leg the index stays -1.
    if (_current >= index)
        ++_current;
    recompute();
    tell([](Delegate* d) { d->waypointsChanged(); });
}

void GPSListPlan::removeAtIndex(int index)
{
    if (index < 0 || index >= numLegs())
        return;
    _legs.erase(_legs.begin() + index);
    // Removing an earlier leg shifts the index down with its waypoint. Removing the current leg
    // makes its successor current, or its predecessor if it was last: with three legs and 2
    // current, removing 2 leaves 1. Removing a sole current leg gives -1.
    if (_current > index || _current >= numLegs())
        --_current;
    recompute();
    tell([](Delegate* d) { d->waypointsChanged(); });
}

void GPSListPlan::addDelegate(Delegate* delegate)
{
    if (std::find(_delegates.begin(), _delegates.end(), delegate) == _delegates.end())
        _delegates.push_back(delegate);
}

void GPSListPlan::removeDelegate(Delegate* delegate)
{
    _delegates.erase(std::remove(_delegates.begin(), _delegates.end(), delegate), _delegates.end());
}

void GPSListPlan::setHoldCount(int index, int count)
{
    if (index >= 0 && index < numLegs())
        _legs[std::size_t(index)].holdCount = count;
}

void GPSListPlan::recompute()
{
    for (std::size_t i = 0; i < _legs.size(); ++i) {
        Leg& leg = _legs[i];
        // Reset first, so a leg whose course can't be computed reads 0 and not its value from
        // before the edit.
        leg.courseDeg = leg.distanceNm = 0;
        if (i == 0)
            continue;
        const RNAVWaypt& from = *_legs[i - 1].waypoint;
        double course = 0, d = 0;
        if (!from.flag(RNAVWaypt::DYNAMIC) && !leg.waypoint->flag(RNAVWaypt::DYNAMIC) &&
            courseAndDistance(from.position(), leg.waypoint->position(), course, d)) {
            leg.courseDeg = course;
            leg.distanceNm = d * kMetresToNm;
        }
    }
}

void GPSListRouteManager::setFlightPlan(const GPSPlanRef& plan)
{
    _plan = plan;
    avGetNode("/autopilot/route-manager/signals/flightplan-changed", true)->setBoolValue(true);
}

void GPSListRouteManager::setActive(bool active)
{
    _active = active && _plan;
    // The current leg is chosen before the property is written, so a listener on "active" already
    // finds it.
    if (_active && _plan->currentIndex() < 0 && _plan->numLegs() > 0)
        _plan->setCurrentIndex(0);
    avGetNode("/autopilot/route-manager/active", true)->setBoolValue(_active);
}

} // namespace aerovane
