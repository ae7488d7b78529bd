#pragma once
// One entry of the traffic timetable: a callsign flying from one airport to another at a
// fixed time of the day or of the week, repeating with a fixed period. Readers of traffic
// files make flights and hand them to the traffic manager's pool, which owns them; schedules
// take them from the pool, move them to their next occurrence and fly them.
//
// Times are whole UTC seconds since the epoch. Time texts are "hh:mm[:ss]" (that time of
// the clock's UTC day) or "d/hh:mm[:ss]" (weekday d of the clock's week, Sunday 0); a time
// already past moves one period ahead. Repeat texts: anything holding "WEEK" is a week, "<n>Hr"
// n hours (the whole leading number), anything else a year with an alert. A flight whose
// period is not positive or whose times do not read is refused: `isValid` is false and the
// readers drop it with a message.
//
// Threads: constructed on the traffic parse thread or the main thread from a clock snapshot
// (AVTrafficClock); airport resolution and everything else on the main thread.

#include "src/Airports/airport.hpp"

#include <cstdint>
#include <ctime>
#include <string>

/// The simulated UTC clock as the timetable reads it: the instant and its broken-down date.
struct AVTrafficClock {
    int64_t now = 0;
    std::tm utc{};
    int64_t midnight = 0;  // 00:00 UTC of the clock's day
    /// The clock at an instant.
    static AVTrafficClock at(int64_t now);
    /// The simulation's time of day, or the host clock before the time manager set one.
    static AVTrafficClock current();
};

class AVScheduledFlight
{
public:
    AVScheduledFlight() = default;
    AVScheduledFlight(const std::string& callsign, const std::string& fltRules, const std::string& departurePort,
                      const std::string& arrivalPort, int32_t cruiseLevel, const std::string& departureTime,
                      const std::string& arrivalTime, const std::string& repeat, const std::string& requiredAircraft,
                      const AVTrafficClock& clock = AVTrafficClock::current());

    /// Whether the flight has a positive period and readable times.
    bool isValid() const { return _valid; }
    /// Why it is not valid; empty when it is.
    const std::string& problem() const { return _problem; }

    /// Looks both airports up; true when both exist.
    bool resolveAirports();
    /// The airports, looked up again while either is unknown; null while unresolved.
    AVAirport* getDepartureAirport();
    AVAirport* getArrivalAirport();

    /// Moves the flight by whole periods so that now <= arrival <= now + period.
    void shiftIntoWindow(int64_t now);
    void shiftOnePeriod();
    static bool departsBefore(const AVScheduledFlight* a, const AVScheduledFlight* b)
    {
        return a->_departureTime < b->_departureTime;
    }

    /// Seconds of a repeat text; 0 for a text naming no positive period ("0Hr").
    static int64_t repeatPeriodFor(const std::string& repeat, bool& known);
    /// The next occurrence of a time text on the clock with the period; false when it does not read.
    static bool parseScheduleTime(const std::string& text, const AVTrafficClock& clock, int64_t period,
                                  int64_t& result);

    const std::string& getCallSign() const { return _callsign; }
    void setCallSign(const std::string& s) { _callsign = s; }
    const std::string& getFlightRules() const { return _fltRules; }
    void setFlightRules(const std::string& s) { _fltRules = s; }
    const std::string& getDepartureId() const { return _departureId; }
    void setDepartureId(const std::string& s) { _departureId = s; _airportsResolved = false; }
    const std::string& getArrivalId() const { return _arrivalId; }
    void setArrivalId(const std::string& s) { _arrivalId = s; _airportsResolved = false; }
    const std::string& getRequirement() const { return _requiredAircraft; }
    int64_t getDepartureTime() const { return _departureTime; }
    int64_t getArrivalTime() const { return _arrivalTime; }
    int64_t getRepeatPeriod() const { return _repeatPeriod; }
    int32_t getCruiseAlt() const { return _cruiseLevel; }
    bool isAvailable() const { return _available; }
    void setAvailable(bool on) { _available = on; }
    /// Sets both times directly (the user's own flight, tests).
    void setTimes(int64_t departure, int64_t arrival, int64_t period)
    {
        _departureTime = departure;
        _arrivalTime = arrival;
        _repeatPeriod = period;
    }

private:
    std::string _callsign, _fltRules;
    KSSharedPtr<AVAirport> _departureAirport, _arrivalAirport;
    std::string _departureId, _arrivalId, _requiredAircraft;
    int64_t _departureTime = 0, _arrivalTime = 0, _repeatPeriod = 0;
    int32_t _cruiseLevel = 0;
    bool _airportsResolved = false;
    bool _available = true;
    bool _valid = true;
    std::string _problem;
};
