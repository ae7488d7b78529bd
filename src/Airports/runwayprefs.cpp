/*
 * Works out which runways an airport uses at a given time and wind. A schedule turns the time into
 * a group name, groupByName finds that group, and selectActive looks up its runways and picks one
 * preference index for its lists, which getActive then reads back list by list. The chosen index
 * and the resolved runways are state of the group, so getActive answers for the latest
 * selectActive call.
 */
#include "src/Airports/runwayprefs.hpp"

#include "src/Airports/airport.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kDegToRad = 0.017453292519943295;

bool allDigits(const std::string& text)
{
    // Without this an empty text would pass as digits, and isTimeOfDay would accept ":30".
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The runway is usable when neither its tail wind nor its cross wind passes the limits.
bool usable(const AVRunway& runway, double speedKt, double fromDeg, double maxTailKt, double maxCrossKt)
{
    // Tail wind is head wind with its sign turned: a head component of -4 is 4 knots of tail wind
    // and passes a limit of 5. A wind exactly at a limit still passes.
    const RunwayWind wind = runwayWindComponents(speedKt, fromDeg, runway.heading());
    return -wind.headKt <= maxTailKt && wind.crossKt <= maxCrossKt;
}

} // namespace

// The angle between wind and runway is folded into 0 to 180 degrees, then split by cosine and
// sine. For 10 knots from 350 on heading 10, the difference 340 becomes 20, giving about 9.4 knots
// of head wind and 3.4 of cross wind.
RunwayWind runwayWindComponents(double speedKt, double fromDeg, double headingDeg)
{
    double delta = std::fabs(fromDeg - headingDeg);
    if (delta >= 360.0)
        delta = std::fmod(delta, 360.0);
    // Up to 180 degrees the sine is not negative, so the cross wind carries no side and can be
    // compared with its limit directly.
    if (delta > 180.0)
        delta = 360.0 - delta;
    const double rad = delta * kDegToRad;
    return {speedKt * std::cos(rad), speedKt * std::sin(rad)};
}

int64_t parseTimeOfDay(const std::string& text)
{
    const size_t colon = text.find(':');
    const std::string hours = text.substr(0, colon);
    const std::string minutes = colon == std::string::npos ? text : text.substr(colon + 1);
    // "6:30" gives 6 * 3600 + 30 * 60 = 23400. "24:00" gives 86400, which lets a window reach the
    // very end of the day.
    return static_cast<int64_t>(std::atoi(hours.c_str())) * 3600 + static_cast<int64_t>(std::atoi(minutes.c_str())) * 60;
}

bool isTimeOfDay(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string hours = text.substr(0, colon);
    const std::string minutes = text.substr(colon + 1);
    // The length limits also keep the numbers small enough for atoi, whose result is undefined
    // when the value does not fit an int.
    if (hours.size() > 2 || minutes.size() != 2 || !allDigits(hours) || !allDigits(minutes))
        return false;
    const int h = std::atoi(hours.c_str());
    const int m = std::atoi(minutes.c_str());
    return m < 60 && (h < 24 || (h == 24 && m == 0));
}

// ---- Schedules ---------------------------------------------------------------------------------

void RunwaySchedule::addWindow(int64_t start, int64_t end, const std::string& name)
{
    _starts.push_back(start);
    _ends.push_back(end);
    _names.push_back(name);
}

std::string RunwaySchedule::scheduleNameAt(int64_t time) const
{
    // The three lists are parallel, one entry of each per window, and the loop below indexes them
    // all by the size of the first.
    if (_starts.size() != _ends.size() || _starts.size() != _names.size()) {
        KS_LOG(KS_GENERAL, KS_INFO, "Unable to parse schedule times");
        throw ks_exception("Unable to parse schedule times");
    }
    for (size_t i = 0; i < _starts.size(); ++i) {
        // From 23:00 to 01:00 is 82800 to 3600: 23:30 (84600) lies after the start and 00:30
        // (1800) before the end, so either test alone is enough. Where two windows share a
        // boundary, the earlier one in the list wins.
        const int64_t start = _starts[i], end = _ends[i];
        // A window from 23:00 to 01:00 runs over midnight.
        const bool inside = start <= end ? (start <= time && time <= end) : (time >= start || time <= end);
        if (inside)
            return _names[i];
    }
    return {};
}

void RunwaySchedule::clear()
{
    _starts.clear();
    _ends.clear();
    _names.clear();
}

// ---- Runway lists and groups -------------------------------------------------------------------

void RunwayUseList::assign(const std::string& type, const std::string& text)
{
    _type = type;
    // Idents are added to those already held, so a list that is reused needs clear() first. The
    // size test comes before the look at the second character, which a one-character piece does
    // not have.
    for (std::string piece : keelson::strutils::split(text, ",")) {
        piece = keelson::strutils::strip(piece);
        if (piece.size() < 2 || !std::isdigit(static_cast<unsigned char>(piece[1])))
            piece = "0" + piece;
        _idents.push_back(piece);
    }
}

void RunwayUseList::clear()
{
    _type.clear();
    _idents.clear();
}

RunwayGroup::RunwayGroup(const RunwayGroup& other)
    : _name(other._name), _lists(other._lists), _active(-1), _choice{other._choice[0], other._choice[1]},
      _activeCount(other._activeCount)
{
}

RunwayGroup::~RunwayGroup() = default;

void RunwayGroup::add(const RunwayUseList& list)
{
    _lists.push_back(list);
    // Lists cleared and added anew can come to the same number as before, which the size test in
    // resolve would not notice; dropping the airport forces a new lookup.
    _resolvedFor = nullptr;
}

void RunwayGroup::clearLists()
{
    _lists.clear();
    _resolvedFor = nullptr;
}

RunwayGroup& RunwayGroup::operator=(const RunwayGroup& other)
{
    if (this == &other)
        return *this;
    // The resolved runways belong to the lists being replaced, so they go with them.
    _resolvedFor = nullptr;
    _resolved.clear();
    _name = other._name;
    _lists = other._lists;
    _active = -1;
    _choice[0] = other._choice[0];
    _choice[1] = other._choice[1];
    _activeCount = other._activeCount;
    return *this;
}

// Builds a table of runways with the same shape as the lists, so that _resolved[l][k] is the
// runway of ident k in list l. Repeated calls for the same airport return at once.
void RunwayGroup::resolve(const AVAirport* airport)
{
    if (_resolvedFor.get() == airport && _resolved.size() == _lists.size())
        return;
    _resolvedFor = const_cast<AVAirport*>(airport);
    _resolved.clear();
    for (const RunwayUseList& list : _lists) {
        std::vector<KSSharedPtr<AVRunway>>& runways = _resolved.emplace_back();
        for (const std::string& ident : list.idents()) {
            const AVRunway* runway = airport->findRunwayByIdent(ident);
            if (!runway)
                KS_LOG(KS_GENERAL, KS_WARN, "no such runway:" << ident << " at " << airport->ident());
            // An unknown ident is stored as null rather than left out; otherwise the later runways
            // would move up and preference indices would no longer match between lists.
            runways.emplace_back(const_cast<AVRunway*>(runway));
        }
    }
}

// Tries for one index at which every list has a usable runway, then settles for one landing and
// one take-off list, and ends with a count of 0 if that fails too.
void RunwayGroup::selectActive(const AVAirport* airport, double windSpeedKt, double windFromDeg, double maxTailKt,
                               double maxCrossKt, const std::vector<std::string>& currentlyActive)
{
    const int n = static_cast<int>(_lists.size());
    if (n == 0 || !airport) {
        _active = -1;
        _activeCount = 0;
        return;
    }
    resolve(airport);
    // The first list sets how many indices are tried. A shorter list has no runway at the indices
    // past its end, and those sets drop out.
    const int preferences = static_cast<int>(_lists.front().idents().size());
    const auto usableAt = [&](int list, int k) {
        const AVRunway* runway = k < static_cast<int>(_resolved[list].size()) ? _resolved[list][k].get() : nullptr;
        return runway && usable(*runway, windSpeedKt, windFromDeg, maxTailKt, maxCrossKt);
    };

    // The full selection: every list at one preference index. Of the sets whose runways all
    // exist, the one with most runways already in use wins, the most preferred of equals; the
    // wind is looked at in that order only until a usable set turns up.
    _candidates.clear();
    // With 09L/09R as set 0, 27L/27R as set 1 and both 27s in use, the candidates are (0, 0) and
    // (2, 1), so set 1 is tried first although set 0 is preferred.
    for (int k = 0; k < preferences; ++k) {
        bool exists = true;
        int match = 0;
        for (int l = 0; l < n && exists; ++l) {
            const AVRunway* runway = k < static_cast<int>(_resolved[l].size()) ? _resolved[l][k].get() : nullptr;
            if (!runway) {
                exists = false;
                break;
            }
            for (const std::string& active : currentlyActive)
                if (active == runway->ident())
                    ++match;
        }
        if (exists)
            _candidates.emplace_back(match, k);
    }
    // Candidates were added by rising index, and the stable sort keeps that order among equal
    // matches.
    std::stable_sort(_candidates.begin(), _candidates.end(),
                     [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first > b.first; });
    for (const auto& [match, k] : _candidates) {
        bool allUsable = true;
        for (int l = 0; l < n && allUsable; ++l)
            allUsable = usableAt(l, k);
        if (allUsable) {
            _activeCount = n;
            _active = k;
            return;
        }
    }

    // The reduced selection: one landing and one take-off list.
    _choice[0] = 0;
    _choice[1] = 0;
    // Counting down leaves the lowest matching index from 1 up. For takeoff, landing, landing the
    // landing choice goes to 2 and then 1, while the take-off choice stays at list 0, the default.
    for (int i = n - 1; i >= 1; --i) {
        if (_lists[i].getType() == "landing")
            _choice[0] = i;
        if (_lists[i].getType() == "takeoff")
            _choice[1] = i;
    }
    // Runways already in use carry no weight here; the lowest usable index wins.
    for (int j = 0; j < preferences; ++j) {
        if (usableAt(_choice[0], j) && usableAt(_choice[1], j)) {
            _active = j;
            _activeCount = 2;
            return;
        }
    }
    _active = -1;
    _activeCount = 0;
}

void RunwayGroup::getActive(int i, std::string& name, std::string& type) const
{
    // An index of -1 is accepted quietly and leaves both strings as they were.
    if (i == -1)
        return;
    if (i >= 0 && i < _activeCount && _active >= 0) {
        // The count tells the two selections apart. With three lists, a count of 3 means i is the
        // list itself, while a count of 2 goes through _choice, landing at 0 and take-off at 1.
        const RunwayUseList& list = _activeCount == static_cast<int>(_lists.size()) ? _lists.at(i) : _lists.at(_choice[i]);
        name = list.idents().at(_active);
        type = list.getType();
        return;
    }
    KS_LOG(KS_AI, KS_DEV_ALERT, "RunwayGroup::getActive: invalid index " << i);
}

// ---- Preferences -------------------------------------------------------------------------------

AVRunwayPreference::AVRunwayPreference(const AVAirport* airport) : _airport(airport) {}

AVRunwayPreference& AVRunwayPreference::operator=(const AVRunwayPreference& other)
{
    if (this == &other)
        return *this;
    _groups = other._groups;
    _loaded = other._loaded;
    _comTimes = other._comTimes;
    _genTimes = other._genTimes;
    _milTimes = other._milTimes;
    _ulTimes = other._ulTimes;
    return *this;
}

std::string AVRunwayPreference::airportIdent() const { return _airport ? _airport->ident() : std::string(); }

const RunwaySchedule* AVRunwayPreference::scheduleFor(const std::string& trafficType) const
{
    if (trafficType == "com")
        return &_comTimes;
    if (trafficType == "gen")
        return &_genTimes;
    if (trafficType == "mil")
        return &_milTimes;
    if (trafficType == "ul")
        return &_ulTimes;
    return nullptr;
}

void AVRunwayPreference::setSchedule(const std::string& trafficType, const RunwaySchedule& schedule)
{
    // The cast is sound because this method is not const, so the schedule found is a modifiable
    // member. Unknown traffic types are ignored.
    if (const RunwaySchedule* target = scheduleFor(trafficType))
        *const_cast<RunwaySchedule*>(target) = schedule;
}

// The pointer leads into the vector of groups, so a later addGroup or assignment can invalidate
// it.
RunwayGroup* AVRunwayPreference::groupByName(const std::string& name)
{
    for (RunwayGroup& group : _groups)
        if (group.getName() == name)
            return &group;
    return nullptr;
}
