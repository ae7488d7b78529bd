#pragma once
// The runtime state of one airport while the simulator runs: the runways in use for
// take-off and landing of each traffic type ("com", "gen", "mil", "ul"), the parking
// positions taken, the ATIS sequence letter, the ground and tower frequencies and the four
// ATC controllers. The "airport-dynamics" subsystem makes one per airport somebody asks
// about (AVAirport::getDynamics) and keeps it until shutdown.
//
// Active runways come from the airport's runway-use preferences when it has a runway-use
// file; otherwise from the wind: runway ends with more tail wind than kMaxFallbackTailwindKt
// are left out, parallel ends are grouped, and the best group for size and wind is taken,
// its ends handed out in turn (arrivals on the even positions, departures on the odd).
// Preference results are kept for 600 seconds of the UTC day per traffic type, the wind
// choice for 15 minutes of real time.
//
// Parking positions are handed out through ParkingAssignment handles: the position stays
// occupied while a copy of its handle exists, and is freed with the last one (nothing
// happens when the dynamics went first).
//
// Threads: main thread only; nothing is locked.
// Errors: an airport without runways makes the runway choice throw ks_exception "No runways
// available at airport"; unmet parking requests give empty handles.

#include "src/Airports/atc_controllers.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Airports/runwayprefs.hpp"
#include "src/Airports/runways.hpp"

#include "keelson/props/props.hpp"
#include "keelson/threads/weak_referenced.hpp"
#include "keelson/timing/timestamp.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class AVAirport;
class AVAirportDynamics;

/// A handle that keeps one parking position occupied while any copy of it exists.
class ParkingAssignment
{
public:
    ParkingAssignment() = default;
    /// An empty handle for a null parking.
    ParkingAssignment(AVParking* parking, AVAirportDynamics* dynamics);
    ParkingAssignment(const ParkingAssignment& other);
    ParkingAssignment(ParkingAssignment&& other) noexcept;
    ParkingAssignment& operator=(const ParkingAssignment& other);
    ~ParkingAssignment();

    bool isValid() const { return _state != nullptr; }
    AVParking* parking() const;

private:
    struct State;
    void release();
    State* _state = nullptr;
};

class AVAirportDynamics : public KSWeakReferenced
{
public:
    /// Runway ends with more tail wind than this, in knots, are left out of the wind choice.
    static constexpr double kMaxFallbackTailwindKt = 30.0;
    /// AI traffic this far from the airport, in metres, is not looked at by parking searches.
    static constexpr double kNearbyTrafficM = 20000.0;

    explicit AVAirportDynamics(AVAirport* airport);
    virtual ~AVAirportDynamics();
    AVAirportDynamics(const AVAirportDynamics&) = delete;
    AVAirportDynamics& operator=(const AVAirportDynamics&) = delete;

    /// Binds the ground controller to this airport and its tower.
    void init();
    void setRunwayPreferences(const AVRunwayPreference& preferences) { _rwyPrefs = preferences; }
    const AVRunwayPreference& runwayPreferences() const { return _rwyPrefs; }

    // ---- Runway use (action 1 take-off, 2 landing) -----------------------------------------
    /// The runway for the traffic type and action, nearest to the heading the aircraft wants
    /// to fly; never empty unless it throws.
    void getActiveRunway(const std::string& trafficType, int action, std::string& runway, double heading);
    /// The same without the last fallback; true when a runway was chosen.
    bool activeRunwayFromPreferences(const std::string& trafficType, int action, std::string& runway, double heading);
    /// The runway the wind alone suggests; empty when the airport has no usable runway.
    std::string fallbackGetActiveRunway(int action, double heading);
    /// Of the idents, the one whose runway heading is closest to the heading; empty when
    /// none is known.
    std::string chooseRwyByHeading(const std::vector<std::string>& idents, double heading) const;
    /// The airport's best runway for the wind; throws when the airport has no runways.
    std::string chooseRunwayFallback() const;

    // ---- Parking positions -----------------------------------------------------------------
    /// A free parking that fits the radius, type and airline (an empty type or airline takes
    /// any), already occupied; an empty handle when none fits.
    ParkingAssignment getAvailableParking(double radius, const std::string& flightType,
                                          const std::string& aircraftType, const std::string& airline);
    /// The first free parking of that name, occupied for the handle's life; empty when none.
    ParkingAssignment assignParkingByName(const std::string& name);
    /// The parkings in ground-network order, of the type (empty: any), only the free ones
    /// when asked.
    AVParkingList getParkings(bool onlyAvailable, const std::string& type) const;
    bool isParkingFree(const AVParking* parking) const;
    void setParkingFree(AVParking* parking, bool free);
    void freeParking(AVParking* parking);
    bool hasParkingPositions() const;

    // ---- Frequencies, ATIS, identity -------------------------------------------------------
    /// The ground frequency of a leg (from 1), in units of 10 kHz; 0 when none.
    int groundFrequency(unsigned leg) const;
    /// The tower frequency of a number (2 the first), in units of 10 kHz; 0 when none.
    int towerFrequency(unsigned number) const;
    /// Moves the ATIS letter on by the whole intervals (seconds of simulated time) since the
    /// last move, by one when forced; the new index (0 to 25), or the index + 26000 when it
    /// did not change. The first call picks a letter at random.
    int advanceAtisSequence(int interval, bool force);
    /// The current ATIS letter as the "atc" translations give it.
    std::string atisSequenceLetter();
    std::string airportIdent() const;
    double elevationFt() const;
    AVAirport* parent() const { return _airport.get(); }

    /// The airport's ATC controllers; null when no ATC subsystem makes them.
    AVAirportControllers* controllers() const { return _controllers.get(); }

    /// The real-time clock of the wind choice's cache; tests drive their own.
    void setRealTimeSource(std::function<KSTimeStamp()> now) { _realNow = std::move(now); }

private:
    // The wind and the time of day the runway choice reads, looked up once per property tree.
    struct Inputs {
        const KSPropertyNode* root = nullptr;
        KSPropertyNode_ptr daySeconds, windSpeed, windDirection;
    };
    const Inputs& inputs();
    AVParking* findFreeParking(double radius, const std::string& flightType, const std::string& airline,
                               bool skipEmptyAirlineCode);
    AVGroundNetwork* groundNetwork() const;

    // Ordered by object identity and searched by plain pointer, so that a lookup never
    // takes a reference of its own.
    struct ByIdentity {
        using is_transparent = void;
        static const AVParking* p(const AVParkingRef& r) { return r.get(); }
        static const AVParking* p(const AVParking* r) { return r; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const
        {
            return std::less<const AVParking*>()(p(a), p(b));
        }
    };

    KSSharedPtr<AVAirport> _airport;
    std::set<AVParkingRef, ByIdentity> _occupiedParkings;
    AVRunwayPreference _rwyPrefs;
    std::unique_ptr<AVAirportControllers> _controllers;

    int64_t _lastUpdate = 0;
    std::string _prevTrafficType;
    std::vector<std::string> _landing;
    std::vector<std::string> _takeoff;
    std::map<std::string, std::vector<std::string>> _activeByType;

    int32_t _atisSequenceIndex = -1;
    double _atisSequenceTimeStamp = 0.0;

    std::optional<KSTimeStamp> _lastFallbackUpdate;
    std::vector<AVRunwayRef> _fallbackDepartureRunways;
    std::vector<AVRunwayRef> _fallbackArrivalRunways;
    uint32_t _fallbackRunwayCounter = 0;
    std::function<KSTimeStamp()> _realNow;
    Inputs _inputs;
};

using AVAirportDynamicsRef = KSSharedPtr<AVAirportDynamics>;
