#pragma once
// A traffic schedule over the airport database: the flights of one AI aircraft, each with its
// callsign, departure and arrival airports (by ident), times and cruise level, answered as the
// AI aircraft asks (the current flight's airports for the leg generators, its speed and course).
// The traffic manager fills one per aircraft from its traffic files.
//
// Speed: the great-circle distance of the trip over its duration, within 300..500 kt; 300 kt
// when the duration is at most 0.01 s. An ident the database does not know gives no airport
// (the aircraft is then removed).
//
// Threads: main thread only.

#include "src/AIModel/aircraft/ai_schedule.hpp"
#include "src/AIModel/plans/ai_flightplan_legs.hpp"

#include "keelson/threads/referenced.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>

class AVAirport;

struct AVAIScheduledFlight {
    std::string callsign;
    std::string departure, arrival;  // airport idents
    double departureTime = 0, arrivalTime = 0;  // seconds since the epoch
    int cruiseLevel = 0;             // flight level
};

class AVAIAirportSchedule : public AVAIScheduleInterface
{
public:
    AVAIAirportSchedule(std::vector<AVAIScheduledFlight> flights, std::string flightType = "gate",
                        double radiusM = 20, double groundOffsetFt = 0);
    ~AVAIAirportSchedule() override;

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

private:
    /// Looks the current flight's airports up and makes their leg views.
    void prepare();

    std::deque<AVAIScheduledFlight> _flights;
    std::string _flightType;
    double _radius, _groundOffset;
    KSSharedPtr<AVAirport> _departure, _arrival;
    std::optional<AVAILegAirport> _departureLegs, _arrivalLegs;
    double _course = 0, _distanceM = 0;
};
