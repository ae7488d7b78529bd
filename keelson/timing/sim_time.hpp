#pragma once

// The simulated time of day at one place on the earth: the UTC instant and its broken-down
// form, Julian and modified Julian dates, Greenwich and local sidereal times, the nearest
// time zone and its offset from UTC. The environment's time manager owns one and updates it
// every frame; main thread only.
//
// Dates: the modified Julian date counts days from 1899-12-31 12:00 UT (Julian date minus
// 2415020). Sidereal times are hours and are not reduced into [0, 24) after the first update.

#include <cstdint>
#include <ctime>
#include <string>

#include "keelson/math/geod.hpp"

class KSTimeZoneContainer;

class KSTime {
public:
    // zoneDirectory: the folder holding "zone.tab" and the compiled zone files; empty for
    // none. An initial time of 0 means the host clock's present time.
    KSTime(const KSGeod& location, const std::string& zoneDirectory, time_t initialTime);
    explicit KSTime(const std::string& zoneDirectory);
    KSTime();

    void init(const KSGeod& location, const std::string& zoneDirectory, time_t initialTime);

    // Recomputes the instant (clockTime, or the host's present time when 0, plus warp
    // seconds, held within the clock's range), its broken-down UTC form, the dates and the sidereal times.
    void update(const KSGeod& location, time_t clockTime, long warp);
    // Chooses the nearest zone again and recomputes the local offset for the current time.
    // Throws ks_exception "Timezone reading failed" when the zone file cannot be read (the
    // offset keeps its old value).
    void updateLocalOffset(const KSGeod& location, const std::string& zoneDirectory);

    time_t currentTime() const { return _currentTime; }
    const std::tm& utc() const { return _utc; }
    int64_t localOffset() const { return _localOffset; }
    double julianDate() const { return _julianDate; }
    double modifiedJulianDate() const { return _modifiedJulianDate; }
    double greenwichSiderealTime() const { return _gst; }
    double localSiderealTime() const { return _lst; }
    // Path of the nearest zone's compiled file; empty without a zone directory.
    const std::string& zoneName() const { return _zoneName; }

private:
    void chooseZone(const KSGeod& location, const std::string& zoneDirectory);

    std::string _zoneName;
    time_t _currentTime = 0;
    std::tm _utc{};
    int64_t _localOffset = 0;
    double _julianDate = 0.0;
    double _modifiedJulianDate = 0.0;
    double _gst = 0.0;
    double _lst = 0.0;
    double _siderealDifference = -9999.0;
};

// The instants the clock holds, in seconds since 1970: 0001-01-01 00:00:00 UTC to
// 9999-12-31 23:59:59 UTC. update holds its instant within them.
inline constexpr int64_t kKSTimeEarliest = -62135596800;
inline constexpr int64_t kKSTimeLatest = 253402300799;

// Whether clockTime + warp is an instant the clock holds; the sum is never formed when it
// would overflow.
bool ksTimeHolds(int64_t clockTime, int64_t warp);

// Seconds since the epoch of a UTC date and time; year from 1900, month from 0, as in the
// broken-down layout. Out-of-range fields carry over; -1 when the date cannot be held.
time_t ksTimeGetGMT(int year, int month, int day, int hour, int minute, int second);

// Modified Julian date of a calendar date (month 1 to 12, day with fraction); dates before
// 1582-10-15 are Julian calendar dates, there is no year 0.
double ksModifiedJulianDate(int month, double day, int year);
// Greenwich mean sidereal time in hours (not reduced) of a modified Julian date.
double ksGreenwichSiderealTime(double mjd);
// Sidereal time in hours, in [0, 24), of an instant with its broken-down UTC form, minus
// longitudeDeg / 15 (so minus the east longitude gives the local sidereal time). Continuous
// in the instant except for the wrap at 24 hours.
double ksQuickSiderealTime(time_t t, const std::tm& utc, double longitudeDeg);

// The process-wide zone table (created by the first KSTime with a zone directory); null
// until then.
const KSTimeZoneContainer* ksTimeZoneTable();
