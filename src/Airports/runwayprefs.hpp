#pragma once
// An airport's runway-use preferences, read from its "rwyuse" file: for each traffic type
// ("com", "gen", "mil", "ul") a schedule naming, for windows of the UTC day, the runway group
// in force, with the wind limits that apply; for each group, its take-off and landing lists
// of runway idents, most preferred first. Index i of every list of a group together forms
// preference set i. RunwayGroup::selectActive picks the most preferred set whose runways are
// all usable in the wind, preferring a set already in use.
//
// Times are seconds since midnight of the UTC day; a window whose start lies after its end
// runs over midnight. Winds are in knots and degrees true.
//
// Threads: main thread only.
// Errors: scheduleNameAt throws ks_exception when its lists disagree (which the reader never
// leaves them doing); idents the airport does not have make their sets unusable.

#include "keelson/threads/referenced.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class AVAirport;
class AVRunway;

/// Head wind (positive into the runway) and cross wind (never negative) for a wind of
/// `speedKt` from `fromDeg` on a runway heading `headingDeg`.
struct RunwayWind {
    double headKt;
    double crossKt;
};
RunwayWind runwayWindComponents(double speedKt, double fromDeg, double headingDeg);

/// Seconds since midnight of a time of day "H:MM" or "HH:MM" (hours and minutes read as
/// integers).
int64_t parseTimeOfDay(const std::string& text);
/// Whether the text is a time of day the schedules accept: hours 0 to 24, a colon and two
/// digits of minutes below 60, "24:00" the latest.
bool isTimeOfDay(const std::string& text);

class RunwaySchedule
{
public:
    void addWindow(int64_t start, int64_t end, const std::string& name);
    /// The group in force at the time: the first window, in file order, that contains it
    /// (both ends included); empty when none does.
    std::string scheduleNameAt(int64_t time) const;
    /// Empties the windows; the wind limits stay.
    void clear();

    double getTailWind() const { return _tailWind; }
    double getCrossWind() const { return _crossWind; }
    void setTailWind(double knots) { _tailWind = knots; }
    void setCrossWind(double knots) { _crossWind = knots; }
    size_t numWindows() const { return _names.size(); }

private:
    std::vector<int64_t> _starts;
    std::vector<int64_t> _ends;
    std::vector<std::string> _names;
    double _tailWind = 0.0;
    double _crossWind = 0.0;
};

class RunwayUseList
{
public:
    /// The list's type ("takeoff" or "landing") and its idents from a comma-separated text;
    /// each piece is stripped and given a leading "0" when its second character is no digit
    /// (9 becomes 09, 9L 09L).
    void assign(const std::string& type, const std::string& text);
    void clear();
    const std::string& getType() const { return _type; }
    const std::vector<std::string>& idents() const { return _idents; }

private:
    std::string _type;
    std::vector<std::string> _idents;
};

class RunwayGroup
{
public:
    RunwayGroup() = default;
    /// A copy has nothing chosen yet.
    RunwayGroup(const RunwayGroup& other);
    RunwayGroup& operator=(const RunwayGroup& other);
    ~RunwayGroup();

    void setName(const std::string& name) { _name = name; }
    const std::string& getName() const { return _name; }
    void add(const RunwayUseList& list);
    void clearLists();
    const std::vector<RunwayUseList>& lists() const { return _lists; }

    /// Chooses the preference set for the wind and limits; `currentlyActive` are the
    /// runways in use now, kept when an equally preferred choice exists. The idents are
    /// looked up in the airport on the first call for it (unknown ones logged then).
    void selectActive(const AVAirport* airport, double windSpeedKt, double windFromDeg, double maxTailKt,
                      double maxCrossKt, const std::vector<std::string>& currentlyActive);
    int getActiveCount() const { return _activeCount; }
    /// The ident and type of the i-th active list; nothing changes for an index not below
    /// the active count (logged).
    void getActive(int i, std::string& name, std::string& type) const;

private:
    std::string _name;
    std::vector<RunwayUseList> _lists;
    int32_t _active = -1;
    int32_t _choice[2] = {0, 0};
    int32_t _activeCount = 0;

    // The runway of every ident of every list at the airport they were resolved for (null
    // for an ident it does not have); a copy resolves again.
    void resolve(const AVAirport* airport);
    KSSharedPtr<AVAirport> _resolvedFor;
    std::vector<std::vector<KSSharedPtr<AVRunway>>> _resolved;
    std::vector<std::pair<int, int>> _candidates;  // (match, preference index), scratch
};

class AVRunwayPreference
{
public:
    explicit AVRunwayPreference(const AVAirport* airport);
    AVRunwayPreference(const AVRunwayPreference& other) = default;
    /// Takes the other's content; the target keeps its own airport.
    AVRunwayPreference& operator=(const AVRunwayPreference& other);

    const AVAirport* airport() const { return _airport; }
    std::string airportIdent() const;
    bool isLoaded() const { return _loaded; }
    void setLoaded() { _loaded = true; }

    /// The schedule of "com", "gen", "mil" or "ul"; null for any other text.
    const RunwaySchedule* scheduleFor(const std::string& trafficType) const;
    void setSchedule(const std::string& trafficType, const RunwaySchedule& schedule);
    /// The first group of the name; null when none.
    RunwayGroup* groupByName(const std::string& name);
    void addGroup(const RunwayGroup& group) { _groups.push_back(group); }
    const std::vector<RunwayGroup>& groups() const { return _groups; }

private:
    const AVAirport* _airport;
    RunwaySchedule _comTimes;
    RunwaySchedule _genTimes;
    RunwaySchedule _milTimes;
    RunwaySchedule _ulTimes;
    std::vector<RunwayGroup> _groups;
    bool _loaded = false;
};
