#pragma once
// Lateral guidance toward one waypoint for an area-navigation host (RNAV): the true track to
// fly, the bearing and distance to the waypoint, the cross-track error (nm, positive left of
// the path; around a turn centre positive outside the circle), the course deviation, the
// to/from flag and the time to go; and when the waypoint counts as reached. The host holds one
// controller at a time: for a flight-plan leg the one the factory makes for the waypoint's
// kind, for direct-to a DirectToController, in OBS mode an OBSController.
//
// Calling order: construct; init once (false: the controller cannot guide, the host drops
// it); then each frame update with the time step, then any output and isDone. When done the
// host sequences, handing the finished leg's legData to the next controller as the previous
// leg.
//
// Geometry that cannot be solved (positions that are not valid, antipodal points) is logged
// once per controller and leaves the guidance invalid: distances and errors read -9999, the
// time to go -1, until a later update can solve it again.
//
// Threads: the host's thread; nothing is locked.

#include "src/Instrumentation/rnav/great_circle.hpp"
#include "src/Instrumentation/rnav/rnav.hpp"
#include "src/Instrumentation/rnav/rnav_waypt.hpp"

#include <memory>
#include <string>

namespace aerovane {

/// The value of an output the guidance cannot give.
inline constexpr double kNoGuidance = -9999.0;

class WayptController
{
public:
    WayptController(RNAV& host, const RNAVWayptRef& waypoint);
    virtual ~WayptController();
    WayptController(const WayptController&) = delete;
    WayptController& operator=(const WayptController&) = delete;

    virtual bool init() { return true; }
    virtual void update(double dt) = 0;
    /// Seconds to the waypoint at the ground speed; -1 below 1 kt or without guidance.
    virtual double timeToWaypt() const;
    virtual double distanceToWayptM() const = 0;
    virtual double trueBearingDeg() const;
    virtual double targetTrackDeg() const;
    virtual double courseErrorNm() const;
    virtual double courseDeviationDeg() const;
    /// The point the controller steers to.
    virtual KSGeod position() const = 0;
    virtual bool toFlag() const { return true; }
    virtual std::string statusText() const { return {}; }
    /// How this leg ends.
    virtual RNAV::LegData legData() const;

    const RNAVWayptRef& waypoint() const { return _waypoint; }
    /// The innermost sub-controller's done flag.
    bool isDone() const;
    /// Whether the last update could solve its geometry.
    bool hasGuidance() const { return _valid; }

    /// The controller for the waypoint's kind; null with `error` set for no waypoint, a kind
    /// that has no guidance (a discontinuity or a via) or a waypoint its controller refuses.
    /// Never throws: the error is the host's to report.
    static std::unique_ptr<WayptController> createForWaypt(RNAV& host, const RNAVWayptRef& waypoint, std::string* error = nullptr);

protected:
    void setDone();
    void replaceSubController(std::unique_ptr<WayptController> sub);
    WayptController* subController() const { return _sub.get(); }
    /// Marks the guidance invalid (logged once while it lasts) and answers false.
    bool noGuidance(const char* why);
    /// Marks it valid again.
    void guidance() { _valid = true; }

    RNAVWayptRef _waypoint;
    double _targetTrack = 0;
    RNAV& _host;

private:
    std::unique_ptr<WayptController> _sub;
    bool _done = false;
    bool _valid = true;
};

/// A plain leg to a fixed waypoint, with fly-by turns at its end (and the previous leg's turn
/// continued at its start).
class LegWayptCtl : public WayptController
{
public:
    /// Throws ks_exception for a dynamic waypoint.
    LegWayptCtl(RNAV& host, const RNAVWayptRef& waypoint);
    bool init() override;
    void update(double dt) override;
    double distanceToWayptM() const override;
    double trueBearingDeg() const override;
    double courseErrorNm() const override;
    double courseDeviationDeg() const override;
    KSGeod position() const override;
    bool toFlag() const override { return _toFlag; }
    RNAV::LegData legData() const override;

    bool flewBy() const { return _flewBy; }
    const KSGeod& turnCentre() const { return _turnCentre; }
    double turnRadiusM() const { return _turnRadius; }
    const KSGeod& legStart() const { return _legStart; }
    bool inEntryTurn() const { return _inEntryTurn; }
    bool inExitTurn() const { return _inExitTurn; }

private:
    void computeFlyByTurn();
    bool updateInExitTurn();
    void updateInEntryTurn();
    void steerAroundCentre(double bearingToCentre, double distanceToCentre);

    KSGeod _legStart;
    double _initialLegCourse = 0, _finalLegCourse = 0;
    double _distanceStartToAircraft = 0, _distanceToWaypt = 0;
    double _courseStartToAircraft = 0, _courseToWaypt = 0;
    double _courseDeviation = 0;
    bool _toFlag = true;
    double _crossTrack = 0;
    bool _turnComputed = false, _flewBy = false;
    KSGeod _turnCentre;
    double _turnAngle = 0, _turnRadius = 0;
    bool _inEntryTurn = false, _inExitTurn = false;
};

class DirectToController : public WayptController
{
public:
    DirectToController(RNAV& host, const RNAVWayptRef& waypoint, const KSGeod& origin);
    bool init() override;
    void update(double dt) override;
    double distanceToWayptM() const override;
    double trueBearingDeg() const override;
    double courseErrorNm() const override;
    double courseDeviationDeg() const override;
    KSGeod position() const override;

private:
    KSGeod _origin;
    double _distance = 0, _deviation = 0, _bearing = 0;
};

/// To the waypoint on the crew's course; never done.
class OBSController : public WayptController
{
public:
    OBSController(RNAV& host, const RNAVWayptRef& waypoint);
    bool init() override;
    void update(double dt) override;
    double distanceToWayptM() const override;
    double trueBearingDeg() const override;
    double courseErrorNm() const override;
    double courseDeviationDeg() const override;
    KSGeod position() const override;
    bool toFlag() const override;

private:
    double _distance = 0, _deviation = 0, _bearing = 0;
};

/// Along a runway to its threshold and on to its far end.
class RunwayCtl : public WayptController
{
public:
    RunwayCtl(RNAV& host, const RNAVWayptRef& waypoint);
    bool init() override;
    void update(double dt) override;
    double distanceToWayptM() const override;
    double trueBearingDeg() const override;
    double courseErrorNm() const override;
    double courseDeviationDeg() const override;
    KSGeod position() const override;

private:
    KSSharedPtr<AVRunway> _runway;
    double _distanceToEnd = 0, _deviation = 0;
};

/// Radar vectors: nothing to fly; done at the first update.
class VectorsCtl : public WayptController
{
public:
    VectorsCtl(RNAV& host, const RNAVWayptRef& waypoint) : WayptController(host, waypoint) {}
    void update(double dt) override;
    double distanceToWayptM() const override { return -1.0; }
    KSGeod position() const override;
};

} // namespace aerovane
