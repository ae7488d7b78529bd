/*
 * Turns one aircraft's timetable into a chain of reserved pool flights, and the front of that
 * chain into a flying AI aircraft. update() drives it: it calls scheduleFlights() until the chain
 * is complete, then works out where the front flight would be now and calls createAIAircraft()
 * once that place is in range. _currentDestination carries the airport from which the next search
 * goes on, across frames and across next(). A flight's availability flag is its reservation:
 * findAvailableFlight() clears it, and dropping or releasing the flight sets it again.
 * prepareLegs() has to follow a change of the front flight so that course and airport views match
 * it.
 */
#include "src/Traffic/schedule.hpp"

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Airports/ai_leg_airport.hpp"
#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/timing/timestamp.hpp"

#include <algorithm>
#include <ctime>

namespace {

constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kTrafficRangeNm = 150;
// Time a call of scheduleFlights may take before it yields to the next frame.
constexpr int kScheduleBudgetMSec = 3;

// Used for log lines only. The format gives 24 characters for a four-digit year in the C locale,
// such as "Wed Jan  3 12:00:00 2024", so the 32-byte buffer leaves room for the terminator.
std::string utcText(int64_t t)
{
    const time_t tt = static_cast<time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
    return buf;
}

} // namespace

// Only stores what it is given. setFlightPool() has to follow, because without a pool the first
// update() finds no flights and ends the schedule.
AVAISchedule::AVAISchedule(const std::string& model, const std::string& livery, const std::string& homePort,
                           const std::string& registration, const std::string& flightId, bool heavy,
                           const std::string& acType, const std::string& airline, const std::string& perfClass,
                           const std::string& flightType, double radius, double groundOffset)
    : _modelPath(model), _homePort(homePort), _livery(livery), _registration(registration), _airline(airline),
      _acType(acType), _perfClass(perfClass), _flightType(flightType), _flightIdentifier(flightId), _heavy(heavy),
      _radius(radius), _groundOffset(groundOffset)
{
}

AVAISchedule::~AVAISchedule()
{
    // The AI manager shares the aircraft, so dropping this reference alone would not take it out
    // of the traffic; the mark asks for that.
    if (_aiAircraft) {
        _aiAircraft->markForRemoval(true);
        _aiAircraft = nullptr;
    }
}

// The steps run in a fixed order: finish the chain, leave a living aircraft alone, drop a flight
// that is over, then place the current one and test its range. True means this schedule needs no
// more time in this frame, not that an aircraft exists.
bool AVAISchedule::update(int64_t now, const KSVec3<double>& userCart)
{
    if (!_valid)
        return true;
    if (!_scheduleComplete) {
        _scheduleComplete = scheduleFlights(now);
        if (!_scheduleComplete)
            return false;
    }
    // A complete but empty chain means no flight fits this aircraft. Nothing here sets _valid back
    // to true, so later calls return at once.
    if (_flights.empty()) {
        _valid = false;
        return true;
    }
    // Zero stands for "not decided yet": it is replaced by the timetable departure below unless
    // instantaneous action has put the current time here.
    int64_t depart = 0;
    if (_firstRun) {
        _firstRun = false;
        if (avGetBool("/sim/traffic-manager/instantaneous-action", false))
            depart = now;
    }
    AVScheduledFlight* flight = _flights.front();
    if (depart == 0)
        depart = flight->getDepartureTime();

    // A living aircraft flies on undisturbed. Once it is marked for removal the reference is
    // dropped, and the same call goes on to consider the current flight for a new aircraft.
    if (_aiAircraft) {
        if (!_aiAircraft->isMarkedForRemoval())
            return true;
        _aiAircraft = nullptr;
    }

    // An arrival exactly at now does not count as past. One past flight is dropped per call, so a
    // chain with several of them needs several updates to catch up.
    if (flight->getArrivalTime() < now) {
        KS_LOG(KS_AI, KS_BULK, "Traffic Manager:      Flight is in the Past");
        // The next occurrence goes back to the pool for whichever chain wants it.
        flight->shiftOnePeriod();
        flight->setAvailable(true);
        _departOverride = 0;
        _flights.erase(_flights.begin());
        if (_flights.empty()) {
            // The aircraft never left: its chain starts again where the dropped flight began.
            _currentDestination = flight->getDepartureId();
            _scheduleComplete = false;
        }
        prepareLegs();
        return true;
    }
    AVAirport* dep = flight->getDepartureAirport();
    AVAirport* arr = flight->getArrivalAirport();
    if (!dep || !arr)
        return true;

    double speed = 450;
    _placementSpeed = 0;
    // A flight that ends where it began has no route to interpolate along, so it is placed at the
    // airport even when it is already under way.
    if (dep == arr) {
        _position = dep->geod();
    } else if (flight->getDepartureTime() < now) {
        // The total is above zero here: the departure lies before now, and the arrival is not
        // before now, or the flight would have been dropped above.
        const double total = double(flight->getArrivalTime() - flight->getDepartureTime());
        const double fraction = double(now - flight->getDepartureTime()) / total;
        double course = 0, back = 0, distance = 0;
        // If no geodesic is found the distance counts as zero, which leaves the aircraft at the
        // departure airport.
        if (!KSGeodesy::inverse(dep->geod(), arr->geod(), course, back, distance))
            distance = 0;
        const double covered = distance * fraction;
        KSGeod at = dep->geod();
        double finalCourse = 0;
        KSGeodesy::direct(dep->geod(), course, covered, at, finalCourse);
        _position = KSGeod::fromRadM(at.getLongitudeRad(), at.getLatitudeRad(), 0);
        KS_LOG(KS_AI, KS_BULK, "Traffic Manager:      Flight is in progress, %=" << fraction);
        // The rest of the way in the rest of the time.
        const double remainingHours = double(flight->getArrivalTime() - now) / 3600;
        // The guard of a hundredth of a second keeps the division away from zero when the arrival
        // is right now. With 300 nm to fly in one hour and 30 minutes gone, 150 nm remain for 0.5
        // hours, which gives 300 knots.
        if (remainingHours > 0.01 / 3600) {
            speed = (distance - covered) * kMetresToNm / remainingHours;
            _placementSpeed = speed;
        }
    } else {
        _position = dep->geod();
        KS_LOG(KS_AI, KS_BULK,
               "Traffic Manager:      Flight is pending, departure in " << (flight->getDepartureTime() - now)
                                                                         << " seconds ");
    }
    // This is the straight line between two earth-centred points, not the way along the surface.
    _distanceToUser = (KSVec3<double>::fromGeod(_position) - userCart).length() * kMetresToNm;
    KS_LOG(KS_AI, KS_BULK,
           "Traffic manager: " << _registration << " is scheduled for a flight from " << dep->ident() << " to "
                               << arr->ident() << ". Current distance to user: " << _distanceToUser);
    // Out of range is not a failure: the position is worked out again at the next update, until
    // the flight comes near or is over.
    if (_distanceToUser >= kTrafficRangeNm)
        return true;
    if (!createAIAircraft(*flight, speed, depart))
        _valid = false;
    return true;
}

// Each round reserves one flight and moves _currentDestination to its arrival. The loop ends at
// the home port, when no flight fits, or when the time is used up; since found flights become
// unavailable, it cannot go round forever.
bool AVAISchedule::scheduleFlights(int64_t now)
{
    const std::string start = avGetString("/sim/presets/airport-id", "");
    KS_LOG(KS_AI, KS_BULK, "Scheduling Flights for : " << _modelPath << " " << _registration << " " << _homePort);
    KSTimeStamp watch;
    watch.stamp();
    AVScheduledFlight* flight = nullptr;
    // Only a new chain gets this first search, which wants a departure from the start airport
    // within 6400 seconds, about 1 hour 47 minutes. A call that resumes a chain skips it and goes
    // on from _currentDestination.
    if (_currentDestination.empty())
        flight = findAvailableFlight(start, _flightIdentifier, now, now + 6400);
    bool first = true;
    for (;;) {
        // If the first search found nothing, _currentDestination is still empty here, which
        // accepts a departure from any airport at any time.
        if (!first || !flight)
            flight = findAvailableFlight(_currentDestination, _flightIdentifier, 0, 0);
        first = false;
        if (!flight) {
            KS_LOG(KS_AI, KS_BULK, " Done ");
            return true;
        }
        _currentDestination = flight->getArrivalId();
        // Scoring looks at the first flight of the first chain only. _scored outlives the call, so
        // resuming or rebuilding the chain does not count a second hit.
        if (!_scored) {
            if (flight->getDepartureId() == start) {
                _lastRun = 1;
                ++_hits;
            } else {
                _lastRun = 0;
            }
            _scored = true;
        }
        KS_LOG(KS_AI, KS_BULK,
               "  Flight " << flight->getCallSign() << ":" << flight->getDepartureId() << ":"
                           << utcText(flight->getDepartureTime()) << ":\"" << flight->getArrivalId()
                           << "\":" << utcText(flight->getArrivalTime()));
        _flights.push_back(flight);
        // Later flights go behind the front one, so the airport views change only when the first
        // flight arrives.
        if (_flights.size() == 1)
            prepareLegs();
        if (_currentDestination == _homePort) {
            KS_LOG(KS_AI, KS_BULK, " Done ");
            return true;
        }
        // The time is checked after a flight was added, so even a slow call moves the chain on by
        // one flight.
        if (watch.elapsedMSec() >= kScheduleBudgetMSec)
            return false;
    }
}

AVScheduledFlight* AVAISchedule::findAvailableFlight(const std::string& departure, const std::string& key,
                                                     int64_t earliest, int64_t latest)
{
    // Returns the first flight in departure order that passes the filters, already reserved for
    // the caller, or null.
    if (!_pool)
        return nullptr;
    const int64_t now = AVTrafficClock::current().now;
    // A key that the pool does not know gets an empty list here, and the search then finds
    // nothing.
    auto& list = (*_pool)[key];
    // Shifting changes departure times, so it has to come before the sort. Sorting moves only the
    // owning pointers; the flights stay where they are, and the plain pointers held in chains
    // remain good.
    for (auto& f : list)
        f->shiftIntoWindow(now);
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return AVScheduledFlight::departsBefore(a.get(), b.get()); });
    // With a last arrival at 11:00 and a radius of 18, the ground time is 1800 seconds and the
    // next departure may be 11:30 at the earliest.
    const int64_t readyAt =
        _flights.empty() ? 0 : _flights.back()->getArrivalTime() + groundTimeForRadius();
    for (auto& owned : list) {
        AVScheduledFlight* f = owned.get();
        if (!f->isAvailable() || f->getRequirement() != key)
            continue;
        if (!f->getArrivalAirport() || !f->getDepartureAirport())
            continue;
        if (!departure.empty() && departure != f->getDepartureId())
            continue;
        if (!_flights.empty() && f->getDepartureTime() < readyAt)
            continue;
        // Both ends of the window are included; an earliest of 0 switches the window off, and
        // latest is then ignored.
        if (earliest != 0 && (f->getDepartureTime() < earliest || f->getDepartureTime() > latest))
            continue;
        f->setAvailable(false);
        return f;
    }
    return nullptr;
}

bool AVAISchedule::next()
{
    // The finished flight goes back before the search, so it can be found again itself when it is
    // the next one that fits.
    if (!_flights.empty()) {
        _flights.front()->setAvailable(true);
        _flights.erase(_flights.begin());
    }
    AVScheduledFlight* flight = findAvailableFlight(_currentDestination, _flightIdentifier, 0, 0);
    if (flight) {
        _currentDestination = flight->getArrivalId();
        _flights.push_back(flight);
    }
    // Both values belonged to the flight just finished; left in place, they would give the
    // following flight the wrong speed and departure time.
    _placementSpeed = 0;
    _departOverride = 0;
    prepareLegs();
    // The chain may still hold flights even when no further one was found.
    return !_flights.empty();
}

bool AVAISchedule::createAIAircraft(AVScheduledFlight& flight, double speedKt, int64_t departureTime)
{
    AVAirport* dep = flight.getDepartureAirport();
    AVAirport* arr = flight.getArrivalAirport();
    if (!dep || !arr)
        return false;
    const std::string fileName = dep->ident() + "-" + arr->ident() + ".xml";
    KS_LOG(KS_AI, KS_DEBUG, "Traffic manager: Creating AIModel from:" << fileName);
    // The aircraft gets a pointer to this schedule and can ask it for airports, course and times
    // while it starts, so the views must be ready first.
    prepareLegs();

    KSSharedPtr<AVAIAircraft> aircraft(new AVAIAircraft(this));
    aircraft->setPerformance(_acType, _perfClass);
    aircraft->setAirline(_airline);
    aircraft->setAcType(_acType);
    aircraft->setModelPath(_modelPath);
    aircraft->setCallsign(flight.getCallSign());
    aircraft->setLatitude(_position.getLatitudeDeg());
    aircraft->setLongitude(_position.getLongitudeDeg());
    // The cruise altitude is in hundreds of feet: 120 becomes 12,000 ft.
    const double altitudeFt = flight.getCruiseAlt() * 100.0;
    aircraft->setAltitude(altitudeFt);
    aircraft->setTargetAltitude(altitudeFt);
    aircraft->setSpeed(0);
    aircraft->setTargetSpeed(0);
    aircraft->setRoll(0);
    _courseToDestination = KSGeodesy::courseDeg(_position, arr->geod());
    aircraft->setHeading(_courseToDestination);
    (void)speedKt;  // the plan takes the schedule's speed (getSpeed) for its legs
    // With instantaneous action the first aircraft leaves now rather than at its time.
    _departOverride = departureTime != flight.getDepartureTime() ? departureTime : 0;

    // On failure the whole chain goes back to the pool, and update() then sets _valid to false.
    // _aiAircraft is assigned only after this test, so a failed aircraft is never kept.
    if (!aircraft->startSchedule() || !aircraft->getFlightPlan() || !aircraft->getFlightPlan()->isValidPlan()) {
        KS_LOG(KS_AI, KS_WARN,
               "Traffic manager: " << _registration << " cannot fly " << flight.getCallSign() << " from "
                                   << dep->ident() << " to " << arr->ident() << "; its schedule ends");
        releaseFlights();
        return false;
    }
    _aiAircraft = aircraft;
    if (auto* ai = theGlobalState ? dynamic_cast<AVAIManager*>(theGlobalState->getSubsystem("ai-model")) : nullptr)
        ai->attach(aircraft);
    if (KSPropertyNode* props = aircraft->getProps()) {
        props->setStringValue("departure-airport-id", dep->ident());
        props->setIntValue("departure-time-sec", static_cast<int32_t>(departureTime));
        props->setStringValue("arrival-airport-id", arr->ident());
    }
    return true;
}

void AVAISchedule::releaseFlights()
{
    // The flags are set before the list is cleared, since the list is the only record of what was
    // reserved. The final prepareLegs() then finds no flight and empties the views.
    _aiAircraft = nullptr;
    _departOverride = 0;
    for (AVScheduledFlight* f : _flights)
        f->setAvailable(true);
    _flights.clear();
    prepareLegs();
}

int32_t AVAISchedule::groundTimeForRadius() const
{
    // The limits are exclusive: a radius of exactly 15 falls in the next step and gives 1800
    // seconds.
    if (_radius < 10)
        return 900;
    if (_radius < 15)
        return 1200;
    if (_radius < 20)
        return 1800;
    if (_radius < 25)
        return 3000;
    if (_radius < 30)
        return 5400;
    return 7200;
}

void AVAISchedule::setScore(const std::string& startAirport)
{
    // The rate is taken before this run is counted: 3 hits in 4 runs give 0.75, and the run count
    // becomes 5. Testing the count first also avoids a division by zero.
    if (_runCount) {
        _score = double(_hits) / double(_runCount);
        ++_runCount;
    } else {
        _score = _homePort == startAirport ? 0.1 : 0;
        _runCount = 1;
    }
}

bool AVAISchedule::compareSchedules(const AVAISchedule* a, const AVAISchedule* b)
{
    // The strict comparison leaves equal keys unordered, as std::sort requires. At a score of 0.5,
    // a last run of 0 gives 0.75 and a last run of 1 gives 0.25, so the former comes first.
    return a->heuristicKey() > b->heuristicKey();
}

double AVAISchedule::getCruiseSpeed() const
{
    AVScheduledFlight* f = currentFlight();
    if (!f)
        return 300;
    const double duration = double(f->getArrivalTime() - f->getDepartureTime());
    double speed = 0;
    if (duration > 0.01) {
        AVAirport* dep = f->getDepartureAirport();
        AVAirport* arr = f->getArrivalAirport();
        if (dep && arr)
            speed = KSGeodesy::distanceNm(dep->geod(), arr->geod()) / (duration / 3600);
    }
    // A missing airport or a duration of zero leaves the speed at 0, which becomes 300 here. So
    // does 60 nm in half an hour, which would be 120 knots.
    return std::clamp(speed, 300.0, 500.0);
}

KSPath AVAISchedule::resolveTrafficModelPath(const std::string& model)
{
    if (model.empty() || !theGlobalState)
        return {};
    // The first existing file wins, so the order of the folders decides between models of the same
    // name.
    for (const KSPath& aiFolder : theGlobalState->findDataPaths("AI")) {
        const KSPath p = aiFolder / model;
        if (p.exists())
            return p;
    }
    for (const KSPath& folder : theGlobalState->getDataPaths()) {
        const KSPath p = folder / model;
        if (p.exists())
            return p;
    }
    return {};
}

void AVAISchedule::prepareLegs()
{
    // Everything is reset before the early returns, so a missing flight or airport leaves empty
    // views rather than those of the flight before. _legsFor is recorded even then, which spares
    // the getters a new attempt at each call.
    const AVScheduledFlight* f = currentFlight();
    _legsFor = f;
    _departureLegs.reset();
    _arrivalLegs.reset();
    _course = 0;
    if (!f)
        return;
    auto* flight = const_cast<AVScheduledFlight*>(f);
    AVAirport* dep = flight->getDepartureAirport();
    AVAirport* arr = flight->getArrivalAirport();
    if (!dep || !arr)
        return;
    _course = KSGeodesy::courseDeg(dep->geod(), arr->geod());
    _departureLegs = avLegAirportFor(*dep, nullptr, _flightType, _course);
    _arrivalLegs = avLegAirportFor(*arr, nullptr, _flightType, _course);
}

std::string AVAISchedule::getCallsign() const
{
    return _flights.empty() ? std::string() : _flights.front()->getCallSign();
}

const AVAILegAirport* AVAISchedule::getDepartureAirport() const
{
    // Rebuilds the views if the front flight changed since they were made. The returned pointer
    // leads into this object and lasts only until the next prepareLegs().
    if (_legsFor != currentFlight())
        const_cast<AVAISchedule*>(this)->prepareLegs();
    return _departureLegs ? &*_departureLegs : nullptr;
}

const AVAILegAirport* AVAISchedule::getArrivalAirport() const
{
    if (_legsFor != currentFlight())
        const_cast<AVAISchedule*>(this)->prepareLegs();
    return _arrivalLegs ? &*_arrivalLegs : nullptr;
}

int AVAISchedule::getCruiseAlt() const { return _flights.empty() ? 0 : _flights.front()->getCruiseAlt(); }

// The speed that update() worked out for a flight joined under way comes first; it keeps the
// arrival on time from the place where the aircraft appears.
double AVAISchedule::getSpeed() const { return _placementSpeed > 0 ? _placementSpeed : getCruiseSpeed(); }

double AVAISchedule::getDepartureTime() const
{
    if (_flights.empty())
        return 0;
    return double(_departOverride ? _departOverride : _flights.front()->getDepartureTime());
}

std::string AVAISchedule::getFlightRules() const
{
    const AVScheduledFlight* f = currentFlight();
    return f ? f->getFlightRules() : std::string();
}
