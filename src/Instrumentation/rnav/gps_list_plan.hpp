#pragma once
// A flight plan that is a plain list of legs, and a route manager that holds one: what
// rnav-probe and the tests fly the GPS along. Leg courses and lengths are the great-circle
// course and distance from the previous leg's waypoint (0 for the first leg and for legs to or
// from a dynamic waypoint).
//
// The manager publishes "/autopilot/route-manager/active" when activated or deactivated and
// "/autopilot/route-manager/signals/flightplan-changed" when its plan is replaced, the
// properties the GPS listens to.
//
// Threads: main thread only.

#include "src/Instrumentation/rnav/gps_plan.hpp"

#include "keelson/structure/subsystem.hpp"

#include <vector>

namespace aerovane {

class GPSListPlan : public GPSPlan
{
public:
    GPSListPlan() = default;
    explicit GPSListPlan(const std::vector<RNAVWayptRef>& waypoints);

    int numLegs() const override { return int(_legs.size()); }
    int currentIndex() const override { return _current; }
    Leg legAtIndex(int index) const override;
    bool isActive() const override { return _current >= 0; }
    void setCurrentIndex(int index) override;
    void finish() override;
    void sequence() override;
    int findWayptIndex(const KSGeod& position) const override;
    void insertWayptAtIndex(const RNAVWayptRef& waypoint, int index) override;
    void removeAtIndex(int index) override;
    void addDelegate(Delegate* delegate) override;
    void removeDelegate(Delegate* delegate) override;

    /// The hold count of a leg.
    void setHoldCount(int index, int count);

private:
    void recompute();
    template <class F>
    void tell(F hook);

    std::vector<Leg> _legs;
    int _current = -1;
    std::vector<Delegate*> _delegates;
};

class GPSListRouteManager : public KSSubsystem, public GPSRouteManager
{
public:
    GPSPlanRef gpsPlan() const override { return _plan; }
    bool isRouteActive() const override { return _active; }
    void update(double) override {}

    /// Replaces the plan and signals it.
    void setFlightPlan(const GPSPlanRef& plan);
    /// Activates the route (the plan's current leg becomes 0 when it has none) or deactivates it.
    void setActive(bool active);

private:
    GPSPlanRef _plan;
    bool _active = false;
};

} // namespace aerovane
