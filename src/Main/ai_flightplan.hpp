#pragma once
// Stand-ins for the AI flight plan and its waypoints, as far as the airports' departure
// routes fill them: a named plan owning its waypoints in order. The AI subsystem replaces
// them when it arrives.
//
// Threads: main thread only.

#include <memory>
#include <string>
#include <vector>

class AVAIWaypoint
{
public:
    void setLatitude(double degrees) { latitude = degrees * kDegToRad; }
    void setLongitude(double degrees) { longitude = degrees * kDegToRad; }
    void setAltitude(double feet) { altitude = feet * 0.3048; }
    double getLatitudeDeg() const { return latitude / kDegToRad; }
    double getLongitudeDeg() const { return longitude / kDegToRad; }

    std::string name;
    std::string time;
    double latitude = 0;   // radians
    double longitude = 0;  // radians
    double altitude = 0;   // metres
    double speed = 0;      // knots
    double crossat = 0;
    double time_sec = 0;
    bool gear_down = false;
    bool flaps_down = false;
    bool on_ground = false;
    bool finished = false;

private:
    static constexpr double kDegToRad = 0.017453292519943295;
};

class AVAIFlightPlan
{
public:
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    const std::vector<std::unique_ptr<AVAIWaypoint>>& waypoints() const { return _waypoints; }
    void addWaypoint(std::unique_ptr<AVAIWaypoint> wpt) { _waypoints.push_back(std::move(wpt)); }

private:
    std::string _name;
    std::vector<std::unique_ptr<AVAIWaypoint>> _waypoints;
};
