#pragma once
// The AI flight plan: the ordered waypoints one AI object follows, the current position in
// them and the state its follower shares with the leg generators (leg number, start and
// arrival times, lead distance and lead-in angle, the active runway).
//
// A plan comes from a file under "AI/FlightPlans/" of a data folder, or is filled by a
// generator through the list operations. A file plan ends with a waypoint named "END"; one
// that does not, or that cannot be read, is kept with its valid flag false and a message in
// the "ai" log class. File names are relative paths inside the plans folder; anything else is
// refused with a message, so a scenario or a peer cannot make the reader open another file.
//
// Units: waypoint positions are stored in radians and metres and read and written in degrees
// and feet through the accessors; speeds in knots; lead distances and track lengths in metres.
//
// Threads: main thread only.

#include "src/AIModel/plans/ai_flightplan_legs.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/misc/path.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class PerformanceRecord;

class AVAIWaypoint
{
public:
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    bool nameContains(const std::string& text) const { return _name.find(text) != std::string::npos; }

    const KSGeod& getPos() const { return _pos; }
    void setPos(const KSGeod& pos) { _pos = pos; }
    double getLatitude() const;   // degrees
    double getLongitude() const;  // degrees
    double getAltitude() const;   // feet
    void setLatitude(double degrees);
    void setLongitude(double degrees);
    void setAltitude(double feet);

    double getSpeed() const { return _speed; }  // knots; negative when moving backwards
    void setSpeed(double knots) { _speed = knots; }
    double getCrossat() const { return _crossat; }  // feet; at or below -1000: none
    void setCrossat(double feet) { _crossat = feet; }
    bool isFinished() const { return _finished; }
    void setFinished(bool on) { _finished = on; }
    bool getGearDown() const { return _gearDown; }
    void setGearDown(bool on) { _gearDown = on; }
    bool getFlapsDown() const { return _flapsDown; }
    void setFlapsDown(bool on) { _flapsDown = on; }
    bool getOnGround() const { return _onGround; }
    void setOnGround(bool on) { _onGround = on; }
    int getRouteIndex() const { return _routeIndex; }
    void setRouteIndex(int index) { _routeIndex = index; }
    double getTimeSec() const { return _timeSec; }
    void setTimeSec(double seconds) { _timeSec = seconds; }
    double getTrackLength() const { return _trackLength; }  // metres
    void setTrackLength(double metres) { _trackLength = metres; }
    const std::string& getTime() const { return _time; }
    void setTime(const std::string& text) { _time = text; }

private:
    std::string _name;
    KSGeod _pos;
    double _speed = 0;
    double _crossat = 0;
    bool _finished = false;
    bool _gearDown = false;
    bool _flapsDown = false;
    bool _onGround = false;
    int _routeIndex = 0;
    double _timeSec = 0;
    double _trackLength = 0;
    std::string _time;
};

class AVAIFlightPlan
{
public:
    using Waypoints = std::vector<std::unique_ptr<AVAIWaypoint>>;

    /// An empty, valid plan at leg 0.
    AVAIFlightPlan() = default;
    /// A plan read from "AI/FlightPlans/<file>" under `dataRoot`; leg 10, valid when the read
    /// succeeded.
    AVAIFlightPlan(const KSPath& dataRoot, const std::string& file);
    AVAIFlightPlan(const AVAIFlightPlan&) = delete;
    AVAIFlightPlan& operator=(const AVAIFlightPlan&) = delete;

    /// The plan's name: its file, or the route it was made from.
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }

    /// A default plan marked invalid.
    static std::unique_ptr<AVAIFlightPlan> makeInvalid();

    /// Reads the plan file `file` of `dataRoot`'s plans folder, appending its waypoints. False,
    /// with a message, for a refused name, an unreadable file, a bad field or a missing END;
    /// false without a message when the file does not exist.
    bool readFile(const KSPath& dataRoot, const std::string& file);
    /// Whether `file` is a name the reader accepts: relative, no "..", no empty component.
    static bool isSafePlanName(const std::string& file);

    // Navigation.
    AVAIWaypoint* getCurrentWaypoint() const;
    AVAIWaypoint* getNextWaypoint() const;
    AVAIWaypoint* getPreviousWaypoint() const;
    void incrementWaypoint(bool erase);
    void decrementWaypoint(bool erase);
    void restart() { _current = 0; }
    bool empty() const { return _waypoints.empty(); }
    int getNrOfWayPoints() const { return static_cast<int>(_waypoints.size()); }
    int getCurrentIndex() const { return static_cast<int>(_current); }
    const Waypoints& waypoints() const { return _waypoints; }

    // List operations.
    void appendWaypoint(std::unique_ptr<AVAIWaypoint> wpt);
    void clearWaypoints();
    void keepOnlyLastWaypoint();
    void dropLastWaypoint();
    void truncate(int count, const std::string& suffix);

    // State shared with the follower and the generators.
    int getLeg() const { return _leg; }
    void setLeg(int leg) { _leg = leg; }
    bool getRepeat() const { return _repeat; }
    void setRepeat(bool on) { _repeat = on; }
    double getStartTime() const { return _startTime; }
    void setStartTime(double t) { _startTime = t; }
    double getArrivalTime() const { return _arrivalTime; }
    void setArrivalTime(double t) { _arrivalTime = t; }
    bool isValidPlan() const { return _valid; }
    const std::string& getRunway() const { return _activeRunway; }
    void setRunway(const std::string& rwy) { _activeRunway = rwy; }
    /// The idents of the airports of the flight the plan is made for; empty for a plan that
    /// is not flown from one airport to another (a file plan, a formation).
    const std::string& getDepartureIdent() const { return _departureIdent; }
    const std::string& getArrivalIdent() const { return _arrivalIdent; }
    void setAirports(const std::string& departure, const std::string& arrival)
    {
        _departureIdent = departure;
        _arrivalIdent = arrival;
    }
    int routeIndexAt(int i) const;
    /// The parking kept for the flight (taken by the push-back, taxi-out or taxi-in legs);
    /// releasing it frees the position for others.
    const std::optional<AVAIParkingSpot>& getParking() const { return _parking; }
    void setParking(std::optional<AVAIParkingSpot> spot) { _parking = std::move(spot); }
    void releaseParking() { _parking.reset(); }
    /// The ground-network node the last push-back along a parking's segment ended on; -1: none.
    int getLastTaxiNode() const { return _lastTaxiNode; }

    // Geometry.
    double getLeadDistance() const { return _leadDistance; }  // metres
    void setLeadDistance(double metres) { _leadDistance = metres; }
    double getLeadInAngle() const { return _leadInAngle; }  // degrees
    /// Initial WGS84 course (degrees) from `pos`, or from `from`, to `to`.
    static double bearingTo(const KSGeod& pos, const AVAIWaypoint& to);
    static double bearingTo(const AVAIWaypoint& from, const AVAIWaypoint& to);
    /// WGS84 distance (m) from the position in degrees to the waypoint.
    static double distanceToWaypointM(double latDeg, double lonDeg, const AVAIWaypoint& wpt);
    /// Turn radius at `speed` knots: 0.1911 V² feet in the air, |V| × 12 / 2π on the ground.
    static double turnRadius(double speed, bool inAir);
    /// Sets the lead distance (metres) and lead-in angle for turning at `current` onto the leg
    /// to `next` when flying `bearing` at `speed` knots.
    void computeLeadDistance(double speed, double bearing, const AVAIWaypoint& current,
                             const AVAIWaypoint& next);
    /// Sum of the track lengths from the third waypoint up to the first whose name holds `text`.
    double trackLengthUntil(const std::string& text) const;

    /// Appends leg `leg` (1 push-back ... 9 parking) made for `request`, keeping the current
    /// position's index, and marks its last waypoint "legend". False, with a message naming
    /// the aircraft, the airport and the leg, for an unknown leg, a missing airport or
    /// runway, or a generator that failed.
    bool create(int leg, AVAILegRequest& request);

    /// The runway-use class of a schedule's flight type: "com", "gen", "ul" or "mil".
    static std::string runwayClassFor(const std::string& flightType);

    /// The leg a schedule's first flight starts with, `secondsSinceStart` after its start.
    static int firstLegFor(double secondsSinceStart);
    /// The first leg of a schedule's first flight: the leg firstLegFor gives for the time
    /// from the plan's start to `request.now`, made from the first waypoint on. The plan is
    /// valid when it could be made; its current position is the start either way.
    bool createFirstLeg(AVAILegRequest& request);

private:
    /// Takes a parking for the request at the airport; false, logged at `priority`, when
    /// none is free.
    bool allocateParking(const AVAILegAirport& airport, const AVAILegRequest& req, int priority);
    bool createPushBackLeg(const AVAILegAirport& airport, AVAILegRequest& req, const PerformanceRecord& perf);

    std::string _name;
    Waypoints _waypoints;
    size_t _current = 0;  // _waypoints.size() stands for "no current waypoint"
    bool _repeat = false;
    double _leadDistance = 0;
    double _leadInAngle = 0;
    double _startTime = 0;
    double _arrivalTime = 0;
    int _leg = 0;
    std::string _activeRunway;
    std::string _departureIdent, _arrivalIdent;
    std::optional<AVAIParkingSpot> _parking;
    int _lastTaxiNode = -1;
    bool _valid = true;
};
