#pragma once
// The core of a panel-mounted GPS navigation unit: everything that is not one unit's front
// panel. It keeps the unit's own flight plans, the active leg from its from-waypoint to its
// active waypoint, OBS and direct-to modes, the course deviation indicator with its full
// scales and their timed changes, approach arming and activation, the table of non-precision
// approaches read from "Navaids/rnav.dat", the stack of messages waiting for the pilot, the
// departure clock, the elapsed timer and the alarm. A concrete unit (the KLN89) derives from
// it and adds its pages, knobs and drawing.
//
// Every update takes the position, ground speed and tracks the GPS receiver publishes under
// /instrumentation/gps ("indicated-..."), so the unit follows the receiver's failures and
// filtering. Its navigation uses a spherical earth (the unit's own formulas); identifiers are
// resolved through the navigation cache relative to the present position.
//
// Properties: waypoint-alert, leg-mode, obs-mode, approach-arm and approach-active under
// /instrumentation/gps, cdi-deflection and to-flag under /instrumentation/kln89 (the receiver
// owns its own cdi-deflection and to-flag), all read-only. A node that is already tied or
// aliased is left to its owner (said once).
//
// Positions in the records are radians, courses degrees, distances nautical miles unless a
// name says metres. Threads: main thread only (update, commands, lookups); draw() runs wherever
// the panel draws and only renders the display's finished list.

#include "src/Instrumentation/dclgps/approach_reader.hpp"
#include "src/Instrumentation/dclgps/gps_records.hpp"
#include "src/Airports/airport.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <deque>
#include <memory>
#include <string>
#include <vector>

class RasterArea2D;
namespace osg {
class State;
}

class DCLGPS : public KSSubsystem
{
public:
    /// Nautical miles per radian of a great circle, and back.
    static constexpr double kNmPerRad = 3437.7466751209226;
    static constexpr double kRadPerNm = 0.00029088821676042346;
    static constexpr double kKtToMs = 0.5144444444;
    static constexpr double kPi = 3.1415927410125732;
    static constexpr double kTwoPi = 6.2831854820251465;

    explicit DCLGPS(std::shared_ptr<RasterArea2D> display);
    ~DCLGPS() override = 0;

    void init() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// Renders the display's last finished frame.
    virtual void draw(osg::State& state);
    virtual void ToggleOBSMode();
    virtual void PrevCDIScale();
    virtual void NextCDIScale();
    virtual void CreateDefaultFlightPlans() {}
    virtual void DtoInitiate(const std::string& id);
    virtual void CreateFlightPlan(GPSFlightPlan* plan, std::vector<std::string> ids, std::vector<GPSWpType> types);
    virtual void OrientateToFlightPlan(GPSFlightPlan* plan);
    virtual void OrientateToActiveFlightPlan();

    /// The panel area the unit draws on (a reloaded panel hands over its new one).
    void setDisplay(std::shared_ptr<RasterArea2D> display) { _display = std::move(display); }
    RasterArea2D* display() const { return _display.get(); }

    // ---- Flight plans ----------------------------------------------------------------------
    void ClearFlightPlan(int n);

    // ---- Database lookups, nearest the present position -------------------------------------
    std::unique_ptr<GPSWaypoint> FindFirstById(const std::string& id) const;
    std::unique_ptr<GPSWaypoint> FindFirstByIdPrefix(const std::string& text) const;
    KSSharedPtr<AVPositioned> FindTypedFirstById(const std::string& id, AVPositioned::Type type, bool& multiple,
                                                 bool exact) const;
    KSSharedPtr<AVAirport> FindFirstAptById(const std::string& id, bool& multiple, bool exact = true) const;
    KSSharedPtr<AVFix> FindFirstIntById(const std::string& id, bool& multiple, bool exact = true) const;
    KSSharedPtr<AVNavRecord> FindFirstNDBById(const std::string& id, bool& multiple, bool exact = true) const;
    KSSharedPtr<AVNavRecord> FindFirstVorById(const std::string& id, bool& multiple, bool exact = true) const;
    KSSharedPtr<AVNavRecord> FindClosestVor(double latRad, double lonRad) const;

    // ---- Queries of the pages -----------------------------------------------------------------
    const GPSWaypoint& GetActiveWaypoint() const { return _activeWaypoint; }
    int GetActiveWaypointIndex() const;
    int GetWaypointIndex(const std::string& id) const;
    float GetDistToActiveWaypoint() const { return _dist2Act; }
    double GetTimeToActiveWaypoint() const;
    double GetTimeToWaypoint(const std::string& id) const;
    double GetETE() const;
    float GetHeadingToActiveWaypoint() const;
    float GetHeadingFromActiveWaypoint() const;
    double CalcCrossTrackDeviation() const;
    double CalcCrossTrackDeviation(const GPSWaypoint& from, const GPSWaypoint& to) const;
    double CalcCDIDeflection() const;
    double GetMagHeadingFromTo(double lat1, double lon1, double lat2, double lon2) const;
    /// A true course (degrees) made magnetic with the variation at the present position, in [0, 360).
    double magneticOfTrue(double trueDeg) const;
    void SetOBSFromWaypoint();
    void DtoCancel();
    void ResetPowerOnTimer();
    /// The variant on the simulation's UTC hour and minute.
    void ResetPowerOnTimerUtc();

    // ---- Spherical helpers (radians; distances in nautical miles) -----------------------------
    static double GetGreatCircleDistance(double lat1, double lon1, double lat2, double lon2);
    static double GetGreatCircleCourse(double lat1, double lon1, double lat2, double lon2);
    static double NmToRad(double nm) { return nm * kRadPerNm; }
    static double RadToNm(double rad) { return rad * kNmPerRad; }
    GPSWaypoint GetPositionOnRadial(const GPSWaypoint& wp, double distanceNm, double radialDeg) const;
    GPSWaypoint GetPositionOnMagRadial(const GPSWaypoint& wp, double distanceNm, double radialDeg) const;
    /// Magnetic variation in degrees at a position, for the simulation's date.
    double magneticVariationDeg(double latRad, double lonRad) const;

    /// Reads the approach table from the data folder's "Navaids/rnav.dat".
    void LoadApproachData();

    // The unit and its pages read and write the state below directly.

    // Display
    std::shared_ptr<RasterArea2D> _display;
    int _xBorder = 0, _yBorder = 0;
    int _xFieldBorder[4] = {}, _yFieldBorder[4] = {}, _xFieldStart[4] = {}, _yFieldStart[4] = {};
    int _curPage = 0;
    int _excursionPage = -1;
    bool _turnAnticipationEnabled = false;

    // Position and motion
    double _lat = 0, _lon = 0, _alt = 0;
    double _gpsLat = 0, _gpsLon = 0, _lastLat = 0, _lastLon = 0;
    double _groundSpeed_kts = 0, _groundSpeed_ms = 0, _track = 0, _magTrackDeg = 0;

    // Flight plans
    std::vector<std::unique_ptr<GPSFlightPlan>> _flightPlans;
    unsigned int _maxFlightPlans = 0;
    GPSFlightPlan* _activeFP = nullptr;
    std::unique_ptr<GPSFlightPlan> _approachFP;

    // Active leg
    GPSWaypoint _fromWaypoint, _activeWaypoint;
    bool _navFlagged = true;
    bool _obsMode = false;
    int _obsHeading = 0;
    bool _dto = false;
    float _dist2Act = 0; // metres
    double _eta = 0;     // seconds
    double _dtkTrue = 0, _dtkMag = 0;
    bool _toFlag = true;
    bool _waypointAlert = false;

    // CDI
    float _cdiScales[3] = {5.0f, 1.0f, 0.3f};
    unsigned int _currentCdiScaleIndex = 0;
    double _currentCdiScale = 5.0;
    bool _cdiScaleTransition = false;
    unsigned int _sourceCdiScaleIndex = 0, _targetCdiScaleIndex = 0;
    double _cdiScaleTransitionTime = 30.0;

    // Clock and timers
    bool _departed = false;
    std::string _departureTimeString = "----";
    double _elapsedTime = 0;
    ClockTime _powerOnTime;
    bool _powerOnTimerSet = false;
    ClockTime _alarmTime;
    bool _alarmSet = false;

    // Messages, oldest first
    std::deque<std::string> _messageStack;

    // Approaches
    AVApproachTable _approachesByAirport;
    bool _approachLoaded = false, _approachArm = false, _approachReallyArmed = false, _approachActive = false;
    std::string _approachID, _approachAbbrev, _approachRwyStr;

protected:
    bool getWaypointAlert() const { return _waypointAlert; }
    bool getLegMode() const { return !_obsMode; }
    bool getObsMode() const { return _obsMode; }
    bool getApproachArm() const { return _approachArm; }
    bool getApproachActive() const { return _approachActive; }
    bool getToFlag() const { return _toFlag; }

    /// Ties a read-only node unless something else owns it already.
    template <typename T>
    void tieReadOnly(KSPropertyNode* node, T (DCLGPS::*getter)() const);

private:
    void startCdiScaleTransition(unsigned int from);
    void updateApproach();
    void updateCdiScale(double dt);
    void sequence();
    KSGeod presentPosition() const;

    KSPropertyNode_ptr _lonNode, _latNode, _altNode, _gsNode, _trackNode, _magTrackNode;
    TiedPropertyList _tiedProperties;
};
