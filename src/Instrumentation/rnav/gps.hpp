#pragma once
// The GPS: the area-navigation receiver. Each frame it takes the aircraft's position, derives
// track, ground speed, vertical speed and velocities from the last two positions, and guides
// toward its current waypoint through one waypoint controller, hosting it as its RNAV. Modes:
// "leg" follows the route manager's flight plan and sequences leg to leg, "obs" flies the
// selected course to or from one waypoint, "dto" flies from the present position straight to
// one waypoint; "init" until the first fix, empty after a controller refused its waypoint.
//
// Everything is published under "/instrumentation/<name>[<number>]": the GPS node, "wp" (the
// leg), "wp/wp[0]" (previous waypoint), "wp/wp[1]" (current waypoint), "config" and "scratch".
// Crew actions arrive as text written to "command"; the scratch area holds one search result,
// route waypoint or user position at a time.
//
// Tied outputs are computed when read; text outputs are held by each GPS, valid until that
// output is read again.
//
// Errors: bad commands, indexes and positions are logged and change nothing; a controller that
// cannot be built leaves no guidance (mode empty) until the next waypoint change.
//
// Threads: main thread only. Commands, listeners and the plan's notifications run inside the
// calls that cause them and may replace the controller.

#include "src/Instrumentation/rnav/gps_plan.hpp"
#include "src/Instrumentation/rnav/rnav.hpp"
#include "src/Instrumentation/rnav/waypt_controller.hpp"

#include "src/Navaids/positioned.hpp"

#include "keelson/props/props_listener.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cmath>
#include <memory>
#include <string>

namespace aerovane {

/// A waypoint the GPS made itself, standing on a navigation-database object or none.
class GPSWaypt : public RNAVWaypt
{
public:
    GPSWaypt(const std::string& ident, const KSGeod& position, AVPositionedRef source = {})
        : RNAVWaypt(source ? "navaid" : "basic", ident, position), source(std::move(source))
    {
    }
    AVPositionedRef source;
};

/// "--:--:--" at 0 or less and from 356400.5 s on; else the rounded seconds as "HH:MM:SS".
std::string makeTTWString(double seconds);

class GPS : public KSSubsystem, public RNAV, public GPSPlan::Delegate
{
public:
    GPS(const KSPropertyNode* config, bool defaultMode = true);
    ~GPS() override;

    void bind() override;
    void init() override;
    void reinit() override { clearOutput(); }
    void update(double dt) override;
    void unbind() override;
    void shutdown() override;

    // RNAV
    KSGeod aircraftPosition() const override;
    double groundTrackDeg() const override { return _trueTrack; }
    double groundSpeedKts() const override { return _groundSpeed; }
    double verticalSpeedFpm() const override { return _verticalSpeed; }
    double magneticVariationDeg() const override;
    double selectedMagCourseDeg() const override { return _selectedCourse; }
    bool flyByEnabled() const override { return _config.enableFlyBy; }
    double overflightDistanceM() const override { return _config.overflightDistanceNm * 1852.0; }
    double overflightArmDistanceM() const override { return _config.overflightArmDistanceNm * 1852.0; }
    double overflightArmAngleDeg() const override { return _config.overflightArmAngleDeg; }
    LegData previousLegData() const override;
    std::pair<bool, double> nextLegCourse() const override;
    double turnRadiusNm(double groundSpeedKts) const override;

    // Flight-plan notifications
    void waypointsChanged() override;
    void cleared() override;
    void currentWaypointChanged() override;
    void endOfFlightPlan() override;

    // Modes
    void selectLegMode();
    void selectOBSMode(const RNAVWayptRef& waypoint);
    void directTo();
    void exitHold();
    void routeManagerFlightPlanChanged(KSPropertyNode* = nullptr);
    void routeActivated(KSPropertyNode* node);

    void setCommand(const char* command);
    void setSelectedCourse(double course);

    bool isScratchPositionValid() const;
    const std::string& mode() const { return _mode; }
    bool dataValid() const { return _dataValid; }
    WayptController* controller() const { return _controller.get(); }
    const RNAVWayptRef& currentWaypoint() const { return _wp1; }
    const RNAVWayptRef& previousWaypoint() const { return _wp0; }
    const GPSPlanRef& flightPlan() const { return _plan; }
    KSPropertyNode* node() const { return _gpsNode.get(); }

private:
    struct Config {
        double turnRateDegSec = 3.0;
        bool enableFlyBy = false;
        double wptAlertTime = 30.0;
        bool hardSurfaceRunwaysOnly = true;
        double cdiMaxDeflectionNm = 3.0;
        bool driveAutopilot = true;
        bool courseSelectable = false;
        bool followLegTrackToFix = true;
        double overflightDistanceNm = 0.02;
        double overflightArmDistanceNm = 1.0;
        double overflightArmAngleDeg = 90.0;
        bool delegateSequencing = false;
        void bind(keelson::TiedPropertyList& tied, KSPropertyNode* node);
    };

    void clearOutput();
    void updateBasicData(double dt);
    void updateRouteData();
    void updateTrackingBug();
    void driveAutopilot();
    void doSequence();
    void wp1Changed();
    void dropController(const char* why);
    double legMagCourse() const;
    GPSRouteManager* routeManager() const;
    void writeControllerPosition();

    // Scratch and commands
    void clearScratch();
    RNAVWayptRef waypointFromScratch() const;
    AVPositionedRef positionedFromScratch() const;
    void setScratchFromPositioned(AVPositioned* p, int index);
    void setScratchFromCachedSearchResult();
    void setScratchFromRouteWaypoint(int index);
    void addAirportToScratch(AVPositioned* airport);
    void search(bool byName);
    void loadNearest();
    void loadRouteWaypoint();
    void nextResult();
    void previousResult();
    void defineWaypoint();
    bool insertWaypointAtIndex(int index);
    bool removeWaypointAtIndex(int index);
    void routeEdit(const std::string& command);
    int scratchEntryCount() const;

    // Tied getters
    const char* getMode() const { return _mode.c_str(); }
    const char* getCommand() const { return ""; }
    double getSelectedCourse() const { return _selectedCourse; }
    double getDesiredCourse() const { return _desiredCourse; }
    double getIndicatedLon() const { return _indicatedPos.getLongitudeDeg(); }
    double getIndicatedLat() const { return _indicatedPos.getLatitudeDeg(); }
    double getIndicatedAltFt() const { return _indicatedPos.getElevationM() * kMetresToFeet; }
    double getVerticalSpeed() const { return _verticalSpeed; }
    double getTrueTrack() const { return _trueTrack; }
    double getMagTrack() const;
    double getGroundSpeed() const { return _groundSpeed; }
    double getCDIDeflection() const;
    double getLegDistance() const;
    double getLegCourse() const;
    double getLegMagCourse() const { return legMagCourse(); }
    double getWP0Lon() const { return _legOrigin.getLongitudeDeg(); }
    double getWP0Lat() const { return _legOrigin.getLatitudeDeg(); }
    double getWP0Alt() const { return _legOrigin.getElevationM() * kMetresToFeet; }
    const char* getWP0Ident() const;
    const char* getWP0Name() const;
    bool getWP1Valid() const { return _dataValid && _wp1; }
    const char* getWP1Ident() const;
    const char* getWP1Name() const;
    double getWP1Distance() const;
    double getWP1Bearing() const;
    double getWP1MagBearing() const;
    double getWP1TTW() const;
    const char* getWP1TTWString() const;
    double getWP1CourseDeviation() const;
    double getWP1CourseErrorNm() const;
    bool getWP1ToFlag() const;
    bool getWP1FromFlag() const;
    double getScratchLon() const { return _scratchPos.getLongitudeDeg(); }
    double getScratchLat() const { return _scratchPos.getLatitudeDeg(); }
    double getScratchAlt() const { return _scratchPos.getElevationM() * kMetresToFeet; }
    void setScratchLon(double v);
    void setScratchLat(double v);
    void setScratchAlt(double v);
    bool getScratchValid() const { return _scratchValid; }
    double getScratchDistance() const;
    double getScratchTrueBearing() const;
    double getScratchMagBearing() const;
    bool getScratchHasNext() const;
    bool guidance() const { return _dataValid && _controller; }
    /// After the last leg of the route: the autopilot holds the track it was flying.
    bool endOfRouteHeld() const { return _mode == "obs" && std::isfinite(_endOfRouteHeading); }

    KSPropertyNode_ptr _gpsNode, _currentWayptNode, _magvarNode, _serviceableNode, _electricalNode, _trackingBugNode,
        _raimNode, _odometerNode, _tripOdometerNode, _trueBugErrorNode, _magBugErrorNode, _ewVelocityNode,
        _nsVelocityNode, _routeDistanceNode, _eteNode, _desiredCourseNode, _statusNode;
    double _selectedCourse = 0, _desiredCourse = 0;
    bool _dataValid = false;
    KSGeod _lastPos;
    bool _lastPosValid = false;
    double _groundSpeed = 0, _trueTrack = 0, _verticalSpeed = 0, _ewVelocity = 0, _nsVelocity = 0;
    bool _defaultMode;
    std::string _mode = "init";
    Config _config;
    std::string _name = "gps";
    int _number = 0;
    KSGeod _legOrigin, _indicatedPos;
    double _legDistanceNm = -1;
    double _endOfRouteHeading = std::nan("");  // true degrees; NaN unless the route has ended
    KSGeod _scratchPos;
    KSPropertyNode_ptr _scratchNode;
    bool _scratchValid = false;
    int _searchResultIndex = 0;
    std::string _searchQuery;
    AVPositioned::Type _searchType = AVPositioned::INVALID;
    bool _searchExact = true, _searchIsRoute = false, _searchNames = false;
    AVPositionedList _searchResults;
    LegData _prevLegData;
    std::unique_ptr<WayptController> _controller;
    RNAVWayptRef _wp0, _wp1;
    KSPropertyNode_ptr _apDrivingNode, _apTrueHeadingNode;
    keelson::TiedPropertyList _tied;
    GPSPlanRef _plan;
    std::unique_ptr<KSPropertyChangeCallback<GPS>> _planChangedListener, _activeListener;
    bool _warnedBadScratch = false;
    // Each text output's own buffer.
    mutable std::string _wp0Ident, _wp0Name, _wp1Ident, _wp1Name, _ttw;
};

} // namespace aerovane
