/*
 * Keeps one aircraft's flights in a queue whose front is the current flight. prepare() derives
 * everything that depends on that flight (airports, leg views, course and distance); it runs on
 * construction and again whenever next() moves on. The getters only read these results or the
 * front flight, and give fixed answers when the queue is empty.
 */
#include "src/Airports/ai_airport_schedule.hpp"

#include "src/Airports/ai_leg_airport.hpp"
#include "src/Airports/airport.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>

AVAIAirportSchedule::AVAIAirportSchedule(std::vector<AVAIScheduledFlight> flights, std::string flightType,
                                         double radiusM, double groundOffsetFt)
    : _flights(flights.begin(), flights.end()), _flightType(std::move(flightType)), _radius(radiusM),
      _groundOffset(groundOffsetFt)
{
    prepare();
}

AVAIAirportSchedule::~AVAIAirportSchedule() = default;

void AVAIAirportSchedule::prepare()
{
    // The leg views hold plain pointers to the airports, so they are dropped before the references
    // that keep those airports alive.
    _departureLegs.reset();
    _arrivalLegs.reset();
    _departure = _arrival = nullptr;
    _course = _distanceM = 0;
    if (_flights.empty())
        return;
    const AVAIScheduledFlight& f = _flights.front();
    _departure = AVAirport::findByIdent(f.departure);
    _arrival = AVAirport::findByIdent(f.arrival);
    if (!_departure || !_arrival) {
        // If both idents are unknown, the departure is the one named.
        KS_LOG(KS_AI, KS_WARN,
               "AI traffic " << f.callsign << ": unknown airport " << (_departure ? f.arrival : f.departure));
        return;
    }
    double back = 0;
    // A failed calculation leaves no distance, which getSpeed() then raises to its lower bound.
    if (!KSGeodesy::inverse(_departure->geod(), _arrival->geod(), _course, back, _distanceM))
        _course = _distanceM = 0;
    _departureLegs = avLegAirportFor(*_departure, nullptr, _flightType, _course);
    _arrivalLegs = avLegAirportFor(*_arrival, nullptr, _flightType, _course);
}

std::string AVAIAirportSchedule::getCallsign() const { return _flights.empty() ? std::string() : _flights.front().callsign; }

const AVAILegAirport* AVAIAirportSchedule::getDepartureAirport() const
{
    return _departureLegs ? &*_departureLegs : nullptr;
}

const AVAILegAirport* AVAIAirportSchedule::getArrivalAirport() const { return _arrivalLegs ? &*_arrivalLegs : nullptr; }

bool AVAIAirportSchedule::next()
{
    // The last flight is never removed: it stays current when this returns false.
    if (_flights.size() < 2)
        return false;
    _flights.pop_front();
    prepare();
    return true;
}

int AVAIAirportSchedule::getCruiseAlt() const { return _flights.empty() ? 0 : _flights.front().cruiseLevel; }

double AVAIAirportSchedule::getSpeed() const
{
    if (_flights.empty())
        return 300;
    const double duration = _flights.front().arrivalTime - _flights.front().departureTime;
    // Written as a negation so that a NaN duration also takes the default.
    if (!(duration > 0.01))
        return 300;
    // 1852 km is 1000 nm: flown in two hours that is 500 kt, in four hours 250 kt, raised to 300.
    return std::clamp(_distanceM / 1852 / (duration / 3600), 300.0, 500.0);
}

double AVAIAirportSchedule::getDepartureTime() const
{
    return _flights.empty() ? 0 : _flights.front().departureTime;
}
