// The airport dynamics' runway choice, frequencies and ATIS letter; the parking positions
// are in parking.cpp.
#include "src/Airports/dynamics.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Seconds of the simulated UTC day, so the preference cache follows simulated time.
constexpr int64_t kPreferenceCacheSec = 600;
// Fifteen minutes, measured on the real clock through _realNow, unlike the preference cache.
constexpr int64_t kFallbackCacheMSec = 900000;
constexpr double kFeetPerMetre = 3.2808398950131235;

// Runway ends pointing the same way, and their scores.
struct RunwayDirectionGroup {
    // The first entry is the largest end and sets the direction against which later ends are
    // compared.
    std::vector<AVRunwayRef> runways;
    double score = 0.0;
    // Size of the first end alone. It stays fixed while score grows, so the half-size test does
    // not get stricter as ends join.
    double leadScore = 0.0;
    double baseScore = 0.0;
};

// Head wind less cross wind: into-wind ends score best, ends across the wind worst.
double windTerm(const AVRunway& runway, double speedKt, double fromDeg)
{
    const RunwayWind wind = runwayWindComponents(speedKt, fromDeg, runway.heading());
    return wind.headKt - wind.crossKt;
}

} // namespace

// The maker gets this object while its constructor is still running. Binding the controllers to
// the airport is left to init(), which does nothing when there are none.
AVAirportDynamics::AVAirportDynamics(AVAirport* airport)
    : _airport(airport), _rwyPrefs(airport), _realNow([] { return KSTimeStamp::now(); })
{
    if (AVAirportControllersMaker make = avAirportControllersMaker())
        _controllers = make(this);
}

AVAirportDynamics::~AVAirportDynamics() = default;

void AVAirportDynamics::init()
{
    if (_controllers)
        _controllers->init(this);
}

namespace {
// One maker for the whole program, null until set. It is read once per dynamics, in the
// constructor, so changing it does not affect airports that already exist.
AVAirportControllersMaker controllersMaker = nullptr;
} // namespace

void avSetAirportControllersMaker(AVAirportControllersMaker maker) { controllersMaker = maker; }
AVAirportControllersMaker avAirportControllersMaker() { return controllersMaker; }

AVGroundNetwork* AVAirportDynamics::groundNetwork() const { return _airport ? _airport->groundNetwork() : nullptr; }

std::string AVAirportDynamics::airportIdent() const { return _airport ? _airport->ident() : std::string(); }

double AVAirportDynamics::elevationFt() const
{
    return _airport ? _airport->geod().getElevationM() * kFeetPerMetre : 0.0;
}

// ---- Runway use --------------------------------------------------------------------------------

const AVAirportDynamics::Inputs& AVAirportDynamics::inputs()
{
    // The property nodes are looked up again only when the property root changes, as a node from
    // an old tree would no longer carry current values. Users must check root before touching the
    // other fields.
    const KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    if (root != _inputs.root) {
        _inputs.root = root;
        _inputs.daySeconds = avGetNode("/sim/time/utc/day-seconds", true);
        _inputs.windSpeed = avGetNode("/environment/metar/base-wind-speed-kt", true);
        _inputs.windDirection = avGetNode("/environment/metar/base-wind-dir-deg", true);
    }
    return _inputs;
}

// Tries the preferences first, or the wind and size ranking when none are loaded, and ends with
// the airport's best runway for the wind. That last step throws ks_exception when the airport has
// no runways, so callers must be ready for it.
void AVAirportDynamics::getActiveRunway(const std::string& trafficType, int action, std::string& runway,
                                        double heading)
{
    if (activeRunwayFromPreferences(trafficType, action, runway, heading) && !runway.empty())
        return;
    runway = chooseRunwayFallback();
}

bool AVAirportDynamics::activeRunwayFromPreferences(const std::string& trafficType, int action, std::string& runway,
                                                    double heading)
{
    if (!_rwyPrefs.isLoaded()) {
        runway = fallbackGetActiveRunway(action, heading);
        return !runway.empty();
    }
    const Inputs& in = inputs();
    if (!in.root)
        return false;
    const int64_t now = in.daySeconds->getLongValue();
    // The absolute difference also ends the cache at midnight: from 86395 to 5 is 86390 seconds,
    // well over 600. Only the latest traffic type is cached, so calls that alternate between types
    // rebuild the lists each time.
    const bool cached = std::llabs(now - _lastUpdate) <= kPreferenceCacheSec && trafficType == _prevTrafficType;
    if (!cached) {
        _landing.clear();
        _takeoff.clear();
        _lastUpdate = now;
        _prevTrafficType = trafficType;

        const double speed = in.windSpeed->getIntValue();
        const double direction = in.windDirection->getIntValue();
        // From here to the group lookup a failure leaves both lists empty with the time already
        // stamped. Until the cache lapses, a take-off then goes to chooseRunwayFallback and a
        // landing returns false.
        const RunwaySchedule* schedule = _rwyPrefs.scheduleFor(trafficType);
        if (!schedule)
            return false;
        const std::string name = schedule->scheduleNameAt(now);
        if (name.empty())
            return false;
        RunwayGroup* group = _rwyPrefs.groupByName(name);
        if (!group)
            return false;

        // Holds the runways last in force for this traffic type. selectActive receives them before
        // they are cleared and refilled below, so the order of these steps matters.
        std::vector<std::string>& active = _activeByType[trafficType];
        group->selectActive(_airport.get(), speed, direction, schedule->getTailWind(), schedule->getCrossWind(),
                            active);
        active.clear();
        for (int i = 0; i < group->getActiveCount(); ++i) {
            std::string ident, type = "unknown";
            group->getActive(i, ident, type);
            if (type == "landing") {
                _landing.push_back(ident);
                active.push_back(ident);
            } else if (type == "takeoff") {
                _takeoff.push_back(ident);
                active.push_back(ident);
            }
        }
    }

    // Action 1 is a take-off and 2 a landing. The lists are cached but the choice by heading is
    // made on each call, so aircraft with different headings can get different runways.
    if (action == 1) {
        runway = _takeoff.empty() ? chooseRunwayFallback() : chooseRwyByHeading(_takeoff, heading);
        return !runway.empty();
    }
    if (action == 2) {
        // No landing runway in force is no answer: the caller's last fallback decides.
        if (_landing.empty())
            return false;
        runway = chooseRwyByHeading(_landing, heading);
        if (!runway.empty())
            return true;
        runway = chooseRunwayFallback();
        return !runway.empty();
    }
    // Any other action leaves the caller's string as it came, and it counts as an answer only if
    // it was not empty.
    return !runway.empty();
}

// Ranks directions by runway size and wind, keeps the best one for fifteen minutes and hands out
// its runways in turn. The heading argument is ignored. An empty result means no usable end was
// found.
std::string AVAirportDynamics::fallbackGetActiveRunway(int action, double)
{
    const bool stale = !_lastFallbackUpdate || (_realNow() - *_lastFallbackUpdate).toMSecs() > kFallbackCacheMSec;
    if (stale) {
        const Inputs& in = inputs();
        const double speed = in.root ? in.windSpeed->getIntValue() : 0.0;
        const double direction = in.root ? in.windDirection->getIntValue() : 0.0;

        // Ends with too much tail wind go; the rest by size, biggest first.
        std::vector<AVRunwayRef> ends;
        for (const AVRunwayRef& runway : _airport->getRunways()) {
            // A negative head wind is a tail wind, so -headKt is the tail wind: headKt of -4 is 4
            // kt from behind.
            const RunwayWind wind = runwayWindComponents(speed, direction, runway->heading());
            if (-wind.headKt <= kMaxFallbackTailwindKt)
                ends.push_back(runway);
        }
        // Sorting by length plus width puts the biggest end first, which makes it the lead of its
        // group.
        const auto baseScore = [](const AVRunwayRef& r) { return r->length() + r->width(); };
        std::stable_sort(ends.begin(), ends.end(),
                         [&](const AVRunwayRef& a, const AVRunwayRef& b) { return baseScore(a) > baseScore(b); });

        // Parallel ends (within 5 degrees) form a group; one less than half the size of the
        // group's first end is not worth using.
        std::vector<RunwayDirectionGroup> groups;
        for (const AVRunwayRef& end : ends) {
            const double score = baseScore(end);
            // Uses the heading difference and not plain subtraction, so that 359 and 2 degrees
            // count as 3 apart.
            auto group = std::find_if(groups.begin(), groups.end(), [&](const RunwayDirectionGroup& g) {
                return std::fabs(headingDifferenceDeg(end->heading(), g.runways.front()->heading())) < 5.0;
            });
            if (group == groups.end()) {
                groups.push_back({{end}, score, score, 0.0});
            } else if (score >= group->leadScore / 2.0) {
                group->runways.push_back(end);
                group->score += score;
            }
        }
        // Also reached when the tail-wind limit removed all the ends. The time stamp is not yet
        // set, so the next call works it out afresh.
        if (groups.empty()) {
            KS_LOG(KS_AI, KS_DEV_WARN, "fallbackGetActiveRunway: airport " << airportIdent() << " has no runways");
            return {};
        }
        for (RunwayDirectionGroup& group : groups) {
            group.baseScore = group.score;
            // Each runway adds its own wind term: two parallels with a term of 6 each raise the
            // group by 12. The two ends of one runway are equal in size, so the wind decides
            // between them.
            for (const AVRunwayRef& r : group.runways)
                group.score += windTerm(*r, speed, direction);
        }
        // The stable sort keeps groups with equal scores in their earlier order, so the result
        // does not flip between refreshes.
        std::stable_sort(groups.begin(), groups.end(),
                         [](const RunwayDirectionGroup& a, const RunwayDirectionGroup& b) { return a.score > b.score; });

        _lastFallbackUpdate = _realNow();
        _fallbackRunwayCounter = 0;
        _fallbackArrivalRunways.clear();
        _fallbackDepartureRunways.clear();
        const RunwayDirectionGroup& chosen = groups.front();
        if (chosen.runways.size() == 1) {
            _fallbackArrivalRunways.push_back(chosen.runways.front());
            _fallbackDepartureRunways.push_back(chosen.runways.front());
        } else {
            // Alternates by size: with A, B and C the arrivals get A and C and the departures B.
            // Two or more runways therefore fill both lists, and a single one serves both, so the
            // modulo below never divides by zero.
            for (size_t i = 0; i < chosen.runways.size(); ++i)
                (i % 2 == 0 ? _fallbackArrivalRunways : _fallbackDepartureRunways).push_back(chosen.runways[i]);
        }
    }
    // Arrivals and departures advance the same counter. It is 1 on the first call after a refresh,
    // so a list of two starts with its second entry.
    ++_fallbackRunwayCounter;
    const std::vector<AVRunwayRef>& list = action == 1 ? _fallbackDepartureRunways : _fallbackArrivalRunways;
    return list[_fallbackRunwayCounter % list.size()]->ident();
}

std::string AVAirportDynamics::chooseRwyByHeading(const std::vector<std::string>& idents, double heading) const
{
    // A folded difference is at most 180, so the first runway found beats this start value. Equal
    // differences keep the earlier ident, and if no ident is known the result is empty.
    double best = 360.0;
    std::string result;
    for (const std::string& ident : idents) {
        const AVRunway* runway = _airport->findRunwayByIdent(ident);
        if (!runway) {
            KS_LOG(KS_ATC, KS_WARN, "chooseRwyByHeading: runway " << ident << " not found at " << airportIdent());
            continue;
        }
        double d = std::fabs(heading - runway->heading());
        // Folds the difference the short way round: heading 350 against runway 10 gives 340, then
        // 20.
        if (d > 180.0)
            d = std::fabs(d - 360.0);
        if (d < best) {
            best = d;
            result = ident;
        }
    }
    return result;
}

std::string AVAirportDynamics::chooseRunwayFallback() const
{
    if (_airport && _airport->numRunways() > 0) {
        if (AVRunwayRef best = _airport->findBestRunwayForWind())
            return best->ident();
        // Without a best runway for the wind, the airport's first runway is better than none.
        KS_LOG(KS_AI, KS_WARN, "AVAirportDynamics::chooseRunwayFallback failed at " << airportIdent());
        return _airport->getRunwayByIndex(0)->ident();
    }
    KS_LOG(KS_AI, KS_WARN,
           "AVAirportDynamics: asked for runway at probable heliport, check for a bogus schedule referencing:"
               << airportIdent());
    throw ks_exception("No runways available at airport", airportIdent());
}

// ---- Frequencies and ATIS ----------------------------------------------------------------------

int AVAirportDynamics::groundFrequency(unsigned leg) const
{
    // Legs count from 1. With two frequencies, leg 1 gets the first, and leg 2 and beyond get the
    // second; 0 means no frequency.
    if (leg == 0)
        KS_LOG(KS_ATC, KS_ALERT, "Leg value is smaller than one at " << __FILE__ << ":" << __LINE__);
    AVGroundNetwork* network = groundNetwork();
    if (!network || network->getGroundFrequencies().empty() || leg == 0)
        return 0;
    const std::vector<int>& list = network->getGroundFrequencies();
    return leg <= list.size() ? list[leg - 1] : list.back();
}

int AVAirportDynamics::towerFrequency(unsigned number) const
{
    // Numbers start at 2 here, so 2 maps to the first frequency, and numbers past the list get the
    // last one.
    if (number < 2)
        KS_LOG(KS_ATC, KS_ALERT, "Leg value is smaller than two at " << __FILE__ << ":" << __LINE__);
    AVGroundNetwork* network = groundNetwork();
    if (!network || network->getTowerFrequencies().empty() || number < 2)
        return 0;
    const std::vector<int>& list = network->getTowerFrequencies();
    return list.size() >= number - 1 ? list[number - 2] : list.back();
}

int AVAirportDynamics::advanceAtisSequence(int interval, bool force)
{
    const double now = theGlobalState ? theGlobalState->getElapsedSimSeconds() : 0.0;
    // -1 marks a sequence not started yet. The first call picks a random letter and returns it
    // without the offset, whatever interval and force say.
    if (_atisSequenceIndex == -1) {
        _atisSequenceTimeStamp = now;
        _atisSequenceIndex = std::rand() % 26;
        return _atisSequenceIndex;
    }
    int64_t steps = 0;
    if (now < _atisSequenceTimeStamp) {
        // Simulated time ran backwards (a reset): count the intervals from here.
        _atisSequenceTimeStamp = now;
    } else if (interval > 0) {
        // Whole intervals only, with the rest carried over: at 9000 s after the stamp and an
        // interval of 3600 there are 2 steps, the stamp moves on by 7200, and 1800 s count towards
        // the next.
        steps = static_cast<int64_t>(std::floor((now - _atisSequenceTimeStamp) / interval));
        _atisSequenceTimeStamp += static_cast<double>(interval) * static_cast<double>(steps);
    }
    // A forced step leaves the time stamp alone, so the regular change still comes when it was
    // due.
    if (force && steps == 0)
        steps = 1;
    _atisSequenceIndex = static_cast<int32_t>((_atisSequenceIndex + steps % 26) % 26);
    // The added 26000 tells the caller that the letter did not change: index 3 comes back as
    // 26003, and modulo 26 still gives 3.
    return steps != 0 ? _atisSequenceIndex : _atisSequenceIndex + 26000;
}

std::string AVAirportDynamics::atisSequenceLetter()
{
    // Only starts the sequence; the interval passed plays no part on a first call.
    if (_atisSequenceIndex == -1)
        advanceAtisSequence(1, false);
    // Index 0 is "a" and 25 is "z". The letter serves as the key for the localized word, with
    // "unknown" as the default text.
    const char id[2] = {static_cast<char>('a' + _atisSequenceIndex), '\0'};
    AVLocale* locale = theGlobalState ? theGlobalState->getLocale() : nullptr;
    return locale ? locale->getLocalizedString(id, "atc", "unknown") : std::string("unknown");
}
