#pragma once
// The route manager: the subsystem "route-manager" that owns the one active flight plan and
// shows it under /autopilot/route-manager. It publishes the plan's airports, procedures and
// cruise settings as tied properties (reads come from the plan, writes go into it), mirrors
// every leg under route/wp[n], and, while the route is active, the distance, bearing and ETA
// to the current waypoint, the next one and the end of the route. It keeps the airborne
// state (takeoff, touchdown, flight time) whether a route is active or not.
//
// Editing goes through nine commands and the "input" property (route_mgr_commands.cpp). The
// route manager never sequences the plan itself: the current leg changes through jumpToIndex
// or through the plan's own setCurrentIndex, which reaches it as a delegate notice.
//
// A plan given on the command line (--flight-plan, --wp) is activated at post-init; while a
// route is active its progress is logged every 10 s of simulation time.
//
// The GPS follows the plan through gpsPlan(), a view of the held plan made when the plan is
// set (route_gps_plan.hpp), and through "active" and "signals/flightplan-changed".
//
// Times and distances never divide by a groundspeed under 1 kt: the ETA texts read "--:--"
// and the seconds keep their last value. Bearings are in 0 to 360.
//
// Threads: the main thread only (subsystem slots, tied accessors, delegate notices).
// Errors: bad indices throw ks_range_exception from the index accessors; everything else
// answers false or null and logs.

#include "src/Instrumentation/rnav/gps_plan.hpp"
#include "src/Navaids/route/flightplan.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cstdint>
#include <memory>
#include <string>

class KSPath;

namespace aerovane {
class RoutePath;
}
class AVRouteGPSPlan;

class AVRouteMgr : public KSSubsystem,
                   public aerovane::FlightPlan::Delegate,
                   public aerovane::FlightPlanHolder,
                   public aerovane::GPSRouteManager
{
public:
    static const char* staticSubsystemClassId() { return "route-manager"; }

    AVRouteMgr();
    ~AVRouteMgr() override;
    AVRouteMgr(const AVRouteMgr&) = delete;
    AVRouteMgr& operator=(const AVRouteMgr&) = delete;

    void init() override;
    void postinit() override;
    void bind() override {}
    void unbind() override {}
    void update(double dt) override;

    // ---- The active plan -------------------------------------------------------------------
    aerovane::FlightPlanRef flightPlan() const override { return _plan; }
    void setFlightPlan(const aerovane::FlightPlanRef& plan) override;

    bool activate();
    bool deactivate();
    bool isRouteActive() const override;
    /// The held plan as the GPS follows it; null without a plan.
    aerovane::GPSPlanRef gpsPlan() const override;
    int currentIndex() const;
    int numLegs() const;
    /// -1 to the number of legs - 1; anything else logs and changes nothing.
    void jumpToIndex(int index);

    aerovane::WayptRef legWaypointAtIndex(int index) const;
    KSPropertyNode* wayptAtIndex(int index) const;

    bool loadRoute(const KSPath& path);
    bool saveRoute(const KSPath& path);
    aerovane::WayptRef waypointFromString(const std::string& text);
    void clearRoute();
    void removeLegAtIndex(int index);

    /// A departure climbing out along the runway, then turning towards `courseDeg` (negative:
    /// no course known) in 45 degree steps; null without a runway.
    aerovane::SIDRef createDefaultSID(AVRunway* runway, double courseDeg);
    /// A straight-in approach to the runway, joined from `courseDeg` in 45 degree steps.
    aerovane::ApproachRef createDefaultApproach(AVRunway* runway, double courseDeg);

    // ---- Command bodies (route_mgr_commands.cpp) -------------------------------------------
    bool defineUserWaypoint(const KSPropertyNode* arg, KSPropertyNode* root);
    bool deleteUserWaypoint(const KSPropertyNode* arg, KSPropertyNode* root);
    /// Saves the active plan where the write whitelist allows it; a refusal is logged and
    /// shown, and writes nothing.
    bool saveValidated(const std::string& pathText);
    /// Loads where the read whitelist allows it; a refusal is logged and loads nothing.
    bool loadValidated(const std::string& pathText);

    /// Writes the ETA of `distanceNm` at `groundspeedKt` into the node's "eta" and
    /// "eta-seconds" (public for the commands and tests).
    static void setETAPropertyFromDistance(KSPropertyNode* node, double distanceNm, double groundspeedKt);

    class InputListener;

private:
    // FlightPlan::Delegate
    void waypointsChanged() override;
    void currentWaypointChanged() override;
    /// The plan's last leg is done: the route ends, no longer active.
    void endOfFlightPlan() override;

    void update_mirror();
    double enrouteCourse() const;
    bool writeProgress(KSPropertyNode* node, const KSGeod& from, const KSGeod& to, double gs);

    void registerCommands();
    void removeCommands();

    // Tied accessors.
    std::string getDepartureICAO() const;
    std::string getDepartureName() const;
    std::string getDepartureRunway() const;
    std::string getSID() const;
    double getDepartureFieldElevation() const;
    void setDepartureICAO(std::string ident);
    void setDepartureRunway(std::string ident);
    void setSID(std::string text);
    std::string getDestinationICAO() const;
    std::string getDestinationName() const;
    std::string getDestinationRunway() const;
    std::string getSTAR() const;
    std::string getApproach() const;
    double getDestinationFieldElevation() const;
    void setDestinationICAO(std::string ident);
    void setDestinationRunway(std::string ident);
    void setSTAR(std::string text);
    void setApproach(std::string text);
    std::string getAlternate() const;
    std::string getAlternateName() const;
    void setAlternate(std::string ident);
    int getCruiseAltitudeFt() const;
    void setCruiseAltitudeFt(int feet);
    int getCruiseFlightLevel() const;
    void setCruiseFlightLevel(int level);
    int getCruiseSpeedKnots() const;
    void setCruiseSpeedKnots(int knots);
    double getCruiseSpeedMach() const;
    void setCruiseSpeedMach(double mach);

    aerovane::FlightPlanRef _plan;
    KSSharedPtr<AVRouteGPSPlan> _gpsPlan; // the view of _plan
    std::unique_ptr<aerovane::RoutePath> _path; // of the plan's current legs; null: to build
    int64_t _takeoffTime = 0;
    double _logTimer = 0.0;

    KSPropertyNode_ptr magvar;
    KSPropertyNode_ptr departure;
    KSPropertyNode_ptr destination;
    KSPropertyNode_ptr alternate;
    KSPropertyNode_ptr cruise;
    KSPropertyNode_ptr totalDistance;
    KSPropertyNode_ptr distanceToGo;
    KSPropertyNode_ptr ete;
    KSPropertyNode_ptr elapsedFlightTime;
    KSPropertyNode_ptr active;
    KSPropertyNode_ptr airborne;
    KSPropertyNode_ptr wp0;
    KSPropertyNode_ptr wp1;
    KSPropertyNode_ptr wpn;
    KSPropertyNode_ptr _pathNode;
    KSPropertyNode_ptr _currentWpt;
    KSPropertyNode_ptr _edited;
    KSPropertyNode_ptr _flightplanChanged;
    KSPropertyNode_ptr input;
    KSPropertyNode_ptr weightOnWheels;
    KSPropertyNode_ptr groundSpeed;
    KSPropertyNode_ptr mirror;

    std::unique_ptr<InputListener> listener;
    std::vector<KSPropertyNode_ptr> _tied;
};
