#pragma once
// What the GPS needs of a flight plan and of the route manager that owns it. The route manager
// registers itself as the subsystem "route-manager" and implements GPSRouteManager; it hands
// out its plan as a GPSPlan (the plan itself or a view of it). The GPS finds the manager through the global state, follows its plan's
// legs, edits it from the scratch area and hears of its changes as one of its delegates.
// Without a route manager the GPS flies direct-to and OBS only.
//
// Notifications: setCurrentIndex tells every delegate currentWaypointChanged; finish tells
// endOfFlightPlan and then, with no current leg any more, currentWaypointChanged; insertions and
// removals tell waypointsChanged; sequence tells sequence. A delegate may call back into the
// plan from inside a notification.
//
// Threads: main thread only.

#include "src/Instrumentation/rnav/rnav_waypt.hpp"

#include "keelson/threads/referenced.hpp"

namespace aerovane {

class GPSPlan : public KSReferenced
{
public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void waypointsChanged() {}
        virtual void cleared() {}
        virtual void currentWaypointChanged() {}
        virtual void endOfFlightPlan() {}
        virtual void sequence() {}
    };

    struct Leg {
        RNAVWayptRef waypoint;
        double courseDeg = 0;   // true course of the leg, from the previous leg's waypoint
        double distanceNm = 0;  // its length
        int holdCount = 0;      // for a hold
    };

    virtual ~GPSPlan() = default;
    virtual int numLegs() const = 0;
    /// -1 when the plan has no current leg.
    virtual int currentIndex() const = 0;
    /// The leg at the index; no waypoint outside [0, numLegs).
    virtual Leg legAtIndex(int index) const = 0;
    virtual bool isActive() const = 0;
    virtual void setCurrentIndex(int index) = 0;
    virtual void finish() = 0;
    /// Asks the delegates to sequence.
    virtual void sequence() = 0;
    /// The index of the leg whose waypoint stands at the position, -1 when none.
    virtual int findWayptIndex(const KSGeod& position) const = 0;
    /// Inserts at the index (numLegs appends); the caller has checked the range.
    virtual void insertWayptAtIndex(const RNAVWayptRef& waypoint, int index) = 0;
    virtual void removeAtIndex(int index) = 0;
    virtual void addDelegate(Delegate* delegate) = 0;
    virtual void removeDelegate(Delegate* delegate) = 0;
};

using GPSPlanRef = KSSharedPtr<GPSPlan>;

/// Implemented by the subsystem registered as "route-manager".
class GPSRouteManager
{
public:
    /// The route manager's plan as the GPS follows it; the same object until the plan is
    /// replaced (signalled on "/autopilot/route-manager/signals/flightplan-changed").
    virtual GPSPlanRef gpsPlan() const = 0;
    virtual bool isRouteActive() const = 0;

protected:
    ~GPSRouteManager() = default;
};

} // namespace aerovane
