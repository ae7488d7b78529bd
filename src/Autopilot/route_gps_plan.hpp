#pragma once
// The route manager's flight plan as the GPS sees it: a thin view of one FlightPlan that
// answers GPSPlan. Legs, the current index and activity are read from the plan at each call;
// each of the plan's waypoints is shown as one RNAVWaypt, made at its first use and kept
// while the waypoint stays in the plan, so that the GPS sees the same waypoint object from
// frame to frame. The leg's own altitude restriction wins over its waypoint's.
//
// Edits from the GPS go into the plan: setCurrentIndex, finish, sequence, insertions (a
// waypoint with a navigation object behind it becomes a navaid waypoint, anything else a
// basic one) and removals. The view is a delegate of the plan and passes on its notices
// (waypoints changed, cleared, current waypoint changed, end of flight plan, sequence) to its
// own delegates; setting the current index to the one already current still tells them, as
// the GPS expects of every plan.
//
// Threads: main thread only. Errors: an index outside the legs gives a leg without waypoint
// or is logged and ignored; nothing throws.

#include "src/Instrumentation/rnav/gps_plan.hpp"
#include "src/Navaids/route/flightplan.hpp"

#include <map>
#include <vector>

class AVRouteGPSPlan : public aerovane::GPSPlan
{
public:
    explicit AVRouteGPSPlan(const aerovane::FlightPlanRef& plan);
    ~AVRouteGPSPlan() override;
    AVRouteGPSPlan(const AVRouteGPSPlan&) = delete;
    AVRouteGPSPlan& operator=(const AVRouteGPSPlan&) = delete;

    const aerovane::FlightPlanRef& plan() const { return _plan; }

    int numLegs() const override;
    int currentIndex() const override;
    Leg legAtIndex(int index) const override;
    bool isActive() const override;
    void setCurrentIndex(int index) override;
    void finish() override;
    void sequence() override;
    int findWayptIndex(const KSGeod& position) const override;
    void insertWayptAtIndex(const aerovane::RNAVWayptRef& waypoint, int index) override;
    void removeAtIndex(int index) override;
    void addDelegate(GPSPlan::Delegate* delegate) override;
    void removeDelegate(GPSPlan::Delegate* delegate) override;

    /// The RNAV form of a flight-plan waypoint (a new object each call).
    static aerovane::RNAVWayptRef makeRNAVWaypt(const aerovane::Waypt& waypoint);

private:
    // Hears the plan (a member of its own: the plan's sequence notice and our sequence
    // request share a name).
    class Listener : public aerovane::FlightPlan::Delegate
    {
    public:
        explicit Listener(AVRouteGPSPlan& view) : _view(view) {}
        void waypointsChanged() override;
        void cleared() override;
        void currentWaypointChanged() override;
        void endOfFlightPlan() override;
        void sequence() override;

    private:
        AVRouteGPSPlan& _view;
    };

    aerovane::RNAVWayptRef shown(const aerovane::WayptRef& waypoint) const;
    void forgetRemovedWaypoints();
    template <class F>
    void tell(F hook);

    struct Shown {
        aerovane::WayptRef source;  // keeps the key alive
        aerovane::RNAVWayptRef rnav;
    };

    aerovane::FlightPlanRef _plan;
    Listener _listener{*this};
    mutable std::map<const aerovane::Waypt*, Shown> _shown;
    std::vector<GPSPlan::Delegate*> _delegates;
};
