#pragma once
// One aircraft of the scheduled traffic: its model, livery, registration, airline and type,
// and the chain of timetable flights it flies one after the other. A schedule first builds
// its chain from the traffic manager's flight pool (a few milliseconds per call, so a long
// chain takes several frames), then waits until its current flight is due within 150 nm of
// the user and creates an AI aircraft that flies it; the aircraft asks it for the current
// flight's callsign, airports, times and speed, and after parking calls next() to fly the
// following flight. When the aircraft is gone the next current flight is considered.
//
// A flight already under way when it comes in range is joined in mid-air: the aircraft is
// placed along the geodesic by the share of the flight's time gone by. Flights found over are
// moved a period later and handed back to the pool for the next day's chains.
//
// The pool and its flights belong to the traffic manager; a schedule holds plain pointers to
// pool flights and shares its AI aircraft with the AI manager.
//
// Threads: may be constructed on the traffic parse thread; everything else main thread only.

#include "src/AIModel/aircraft/ai_schedule.hpp"
#include "src/AIModel/plans/ai_flightplan_legs.hpp"
#include "src/Traffic/sched_flight.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AVAIAircraft;

/// The traffic manager's flights by required-aircraft key; owns them.
using AVTrafficFlightPool = std::map<std::string, std::vector<std::unique_ptr<AVScheduledFlight>>>;

class AVAISchedule : public AVAIScheduleInterface
{
public:
    AVAISchedule(const std::string& model, const std::string& livery, const std::string& homePort,
                 const std::string& registration, const std::string& flightId, bool heavy,
                 const std::string& acType, const std::string& airline, const std::string& perfClass,
                 const std::string& flightType, double radius, double groundOffset);
    /// Marks a flying aircraft for removal; the flights stay in the pool.
    ~AVAISchedule() override;
    AVAISchedule(const AVAISchedule&) = delete;
    AVAISchedule& operator=(const AVAISchedule&) = delete;

    /// The pool flights are drawn from; set before the first update.
    void setFlightPool(AVTrafficFlightPool* pool) { _pool = pool; }

    /// One step; false only while the chain is still being built (serve it again next frame).
    bool update(int64_t now, const KSVec3<double>& userCart);
    /// Builds the chain of flights; false when this call's time ran out.
    bool scheduleFlights(int64_t now);
    /// The earliest available flight of `key` leaving `departure` (any when empty), at least a
    /// turnaround after the chain's last arrival, within [earliest, latest] unless earliest is 0.
    AVScheduledFlight* findAvailableFlight(const std::string& departure, const std::string& key, int64_t earliest,
                                           int64_t latest);
    /// Creates the AI aircraft for the current flight at `position`; false when its plan is invalid.
    bool createAIAircraft(AVScheduledFlight& flight, double speedKt, int64_t departureTime);
    /// Seconds on the ground between two flights, by the aircraft's radius.
    int32_t groundTimeForRadius() const;
    /// Sets the score from the counters: their hit rate, or 0.1 at a first start at the home port.
    void setScore(const std::string& startAirport);
    /// The larger heuristic key ((1.5 - lastRun) x score) first.
    static bool compareSchedules(const AVAISchedule* a, const AVAISchedule* b);
    double heuristicKey() const { return (1.5 - _lastRun) * _score; }
    /// Knots over the ground of the current flight, from distance and duration, within 300..500.
    double getCruiseSpeed() const;

    /// A traffic model's file under the data folders ("AI/" first); empty when none exists.
    static KSPath resolveTrafficModelPath(const std::string& model);
    static bool trafficModelExists(const std::string& model) { return !resolveTrafficModelPath(model).isNull(); }

    // What the AI aircraft asks.
    std::string getCallsign() const override;
    const AVAILegAirport* getDepartureAirport() const override;
    const AVAILegAirport* getArrivalAirport() const override;
    bool next() override;
    int getCruiseAlt() const override;
    double getSpeed() const override;
    double getDepartureTime() const override;
    double getRadius() const override { return _radius; }
    std::string getFlightType() const override { return _flightType; }
    double getCourse() const override { return _course; }
    double getGroundOffset() const override { return _groundOffset; }
    std::string getFlightRules() const override;

    AVScheduledFlight* currentFlight() const { return _flights.empty() ? nullptr : _flights.front(); }
    const std::vector<AVScheduledFlight*>& flights() const { return _flights; }
    AVAIAircraft* aircraft() const { return _aiAircraft.get(); }
    const KSGeod& position() const { return _position; }
    double distanceToUser() const { return _distanceToUser; }
    bool isValid() const { return _valid; }

    const std::string& getModelPath() const { return _modelPath; }
    const std::string& getLivery() const { return _livery; }
    const std::string& getRegistration() const { return _registration; }
    const std::string& getAirline() const { return _airline; }
    const std::string& getAircraftType() const { return _acType; }
    const std::string& getPerformanceClass() const { return _perfClass; }
    const std::string& getFlightIdentifier() const { return _flightIdentifier; }
    const std::string& getHomePort() const { return _homePort; }
    bool getHeavy() const { return _heavy; }
    double getCourseToDestination() const { return _courseToDestination; }
    uint32_t getRunCount() const { return _runCount; }
    uint32_t getHits() const { return _hits; }
    uint32_t getLastRun() const { return _lastRun; }
    double getScore() const { return _score; }
    void setHeuristicsData(uint32_t runCount, uint32_t hits, uint32_t lastRun)
    {
        _runCount = runCount;
        _hits = hits;
        _lastRun = lastRun;
    }

private:
    /// The leg views of the current flight's airports, made again when it changes.
    void prepareLegs();
    void releaseFlights();

    std::string _modelPath, _homePort, _livery, _registration, _airline, _acType, _perfClass, _flightType;
    std::string _flightIdentifier, _currentDestination;
    bool _heavy = false;
    std::vector<AVScheduledFlight*> _flights;
    AVTrafficFlightPool* _pool = nullptr;
    KSGeod _position;
    double _radius = 0, _groundOffset = 0, _distanceToUser = 0, _score = 0;
    uint32_t _runCount = 0, _hits = 0, _lastRun = 0;
    bool _firstRun = true, _scored = false, _valid = true, _scheduleComplete = false;
    double _courseToDestination = 0;
    double _placementSpeed = 0;  // knots of a flight joined under way; 0 otherwise
    int64_t _departOverride = 0; // the first aircraft's departure when it leaves at once
    KSSharedPtr<AVAIAircraft> _aiAircraft;

    const AVScheduledFlight* _legsFor = nullptr;
    std::optional<AVAILegAirport> _departureLegs, _arrivalLegs;
    double _course = 0;
};
