/*
 * Turns the texts of a timetable entry into a departure and an arrival in epoch seconds, then
 * moves that pair along by whole repeat periods. Construction reads the repeat period first,
 * because both time texts need it to step past times forward, and then puts the departure before
 * the arrival. The first text that does not read ends construction, leaving the flight invalid
 * with the reason stored. Airports stay as identifiers until a getter first asks for one, so
 * building a flight needs no airport lookup.
 */
#include "src/Traffic/sched_flight.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 7 * kDay;
constexpr int64_t kYear = 365 * kDay;

// A C decimal conversion of the text from `pos`: blanks, an optional sign, digits; 0
// without digits. `read` tells whether any digit was there.
long decimalAt(const std::string& text, size_t pos, bool* read = nullptr)
{
    if (pos >= text.size()) {
        if (read)
            *read = false;
        return 0;
    }
    const char* begin = text.c_str() + pos;
    char* end = nullptr;
    // strtol sets errno only on failure, so an old value must be cleared first. A number too large
    // for a long then counts as unread and gives 0.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (read)
        *read = end != begin && errno == 0;
    return errno == 0 ? v : 0;
}

} // namespace

AVTrafficClock AVTrafficClock::at(int64_t now)
{
    AVTrafficClock c;
    c.now = now;
    const time_t t = static_cast<time_t>(now);
    gmtime_r(&t, &c.utc);
    // Taking off the time of day leaves 00:00 of the same day: 100000 is 03:46:40 on 2 January
    // 1970, so midnight is 86400.
    c.midnight = now - (c.utc.tm_hour * 3600 + c.utc.tm_min * 60 + c.utc.tm_sec);
    return c;
}

AVTrafficClock AVTrafficClock::current()
{
    if (theGlobalState)
        if (const KSTime* time = theGlobalState->getTimeOfDay()) {
            AVTrafficClock c;
            c.now = time->currentTime();
            c.utc = time->utc();
            c.midnight = c.now - (c.utc.tm_hour * 3600 + c.utc.tm_min * 60 + c.utc.tm_sec);
            return c;
        }
    const auto host = std::chrono::system_clock::now().time_since_epoch();
    return at(std::chrono::duration_cast<std::chrono::seconds>(host).count());
}

int64_t AVScheduledFlight::repeatPeriodFor(const std::string& repeat, bool& known)
{
    known = true;
    if (repeat.find("WEEK") != std::string::npos)
        return kWeek;
    if (repeat.find("Hr") != std::string::npos) {
        const long hours = decimalAt(repeat, 0);
        // Zero hours, a negative count or more than 8784 gives 0, which the constructor refuses.
        // The text still counts as known, so no alert is logged for it.
        return hours > 0 && hours <= 24 * 366 ? int64_t(hours) * 3600 : 0;
    }
    known = false;
    return kYear;
}

bool AVScheduledFlight::parseScheduleTime(const std::string& text, const AVTrafficClock& clock, int64_t period,
                                          int64_t& result)
{
    int64_t dayOffset = 0;
    std::string timePart = text;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        bool read = false;
        const long day = decimalAt(text, 0, &read);
        if (!read || day < 0 || day > 7)
            return false;
        // Counts days from the clock's weekday and may be negative. On a Wednesday (3), day 1
        // gives -2, and a weekly period then carries it to the Monday 5 days ahead. Day 7 is
        // accepted as the Sunday ending the week.
        dayOffset = day - clock.utc.tm_wday;
        timePart = text.substr(slash + 1);
    }
    // Fields split at the colons: "9:30" reads as well as "09:30:00".
    const size_t colon = timePart.find(':');
    if (colon == std::string::npos)
        return false;
    bool hourRead = false, minuteRead = false;
    const long hour = decimalAt(timePart, 0, &hourRead);
    const long minute = decimalAt(timePart, colon + 1, &minuteRead);
    long second = 0;
    const size_t colon2 = timePart.find(':', colon + 1);
    if (colon2 != std::string::npos)
        second = decimalAt(timePart, colon2 + 1);
    // Hours may run to 48, so "25:00" means 01:00 on the following day.
    if (!hourRead || !minuteRead || hour < 0 || hour > 48 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    // The fields are in range, so the time of day is a plain sum past the clock's midnight.
    result = clock.midnight + hour * 3600 + minute * 60 + second + dayOffset * kDay;
    // A time equal to now is kept; only an earlier one moves, and by a single period.
    if (result < clock.now)
        result += period;
    return true;
}

AVScheduledFlight::AVScheduledFlight(const std::string& callsign, const std::string& fltRules,
                                     const std::string& departurePort, const std::string& arrivalPort,
                                     int32_t cruiseLevel, const std::string& departureTime,
                                     const std::string& arrivalTime, const std::string& repeat,
                                     const std::string& requiredAircraft, const AVTrafficClock& clock)
    : _callsign(callsign), _fltRules(fltRules), _departureId(departurePort), _arrivalId(arrivalPort),
      _requiredAircraft(requiredAircraft), _cruiseLevel(cruiseLevel)
{
    bool known = true;
    _repeatPeriod = repeatPeriodFor(repeat, known);
    if (!known)
        KS_LOG(KS_AI, KS_ALERT, "Unknown repeat period in flight plan of flight '" << callsign << "': " << repeat);
    if (_repeatPeriod <= 0) {
        _valid = false;
        _problem = "repeat period '" + repeat + "' is not a positive time";
        return;
    }
    if (!parseScheduleTime(departureTime, clock, _repeatPeriod, _departureTime)) {
        _valid = false;
        _problem = "departure time '" + departureTime + "' does not read as [d/]hh:mm[:ss]";
        return;
    }
    if (!parseScheduleTime(arrivalTime, clock, _repeatPeriod, _arrivalTime)) {
        _valid = false;
        _problem = "arrival time '" + arrivalTime + "' does not read as [d/]hh:mm[:ss]";
        return;
    }
    // Over midnight or the end of the week: the departure belongs to the period before.
    if (_departureTime > _arrivalTime)
        _departureTime -= _repeatPeriod;
}

// The flag is set only once both lookups succeed. If just the arrival is missing, the departure
// found stays stored, but both getters return null and the next call to either looks both up
// again.
bool AVScheduledFlight::resolveAirports()
{
    _departureAirport = AVAirport::findByIdent(_departureId);
    if (!_departureAirport) {
        KS_LOG(KS_AI, KS_DEBUG, "Traffic manager could not find departure airport : " << _departureId);
        return false;
    }
    _arrivalAirport = AVAirport::findByIdent(_arrivalId);
    if (!_arrivalAirport) {
        KS_LOG(KS_AI, KS_DEBUG, "Traffic manager could not find arrival airport   : " << _arrivalId);
        return false;
    }
    _airportsResolved = true;
    return true;
}

AVAirport* AVScheduledFlight::getDepartureAirport()
{
    if (!_airportsResolved)
        resolveAirports();
    return _airportsResolved ? _departureAirport.get() : nullptr;
}

AVAirport* AVScheduledFlight::getArrivalAirport()
{
    if (!_airportsResolved)
        resolveAirports();
    return _airportsResolved ? _arrivalAirport.get() : nullptr;
}

void AVScheduledFlight::shiftIntoWindow(int64_t now)
{
    if (_repeatPeriod <= 0)
        return;
    // Whole periods at once: a timetable read long ago needs no loop of thousands of steps.
    if (_arrivalTime < now) {
        // Rounds up, so the arrival lands at or after now. With a period of 86400 and an arrival
        // 100000 seconds ago, n is 2 and the arrival ends 72800 seconds ahead. Departure and
        // arrival move by the same amount, which keeps the flight's duration.
        const int64_t n = (now - _arrivalTime + _repeatPeriod - 1) / _repeatPeriod;
        _departureTime += n * _repeatPeriod;
        _arrivalTime += n * _repeatPeriod;
    } else if (_arrivalTime > now + _repeatPeriod) {
        // Rounds up the excess beyond one period: an arrival 200000 seconds ahead with a period of
        // 86400 goes back 2 periods, to 27200 ahead.
        const int64_t n = (_arrivalTime - now - _repeatPeriod + _repeatPeriod - 1) / _repeatPeriod;
        _departureTime -= n * _repeatPeriod;
        _arrivalTime -= n * _repeatPeriod;
    }
}

// Consults no clock, unlike shiftIntoWindow, so the caller decides when the current occurrence is
// over.
void AVScheduledFlight::shiftOnePeriod()
{
    _departureTime += _repeatPeriod;
    _arrivalTime += _repeatPeriod;
}
