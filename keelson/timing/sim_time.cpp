/*
 * Keeps one simulated instant and derives from it the UTC fields, Julian dates, sidereal times and
 * the offset of the nearest zone. init sets the starting instant and loads the shared zone table
 * if a directory is given; update then recomputes all but the zone and its offset, and
 * updateLocalOffset works from the instant and UTC fields that update left behind. Sidereal time
 * is a quick formula plus a correction, measured against the precise formula at the first update
 * after init.
 */
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/timing/calendar.hpp"
#include "keelson/timing/timezone.hpp"
#include "keelson/timing/zonefile.hpp"

namespace {

// One table serves all KSTime objects: once filled it is not read again, even when a later call
// names another directory.
std::unique_ptr<KSTimeZoneContainer>& zoneTable()
{
    static std::unique_ptr<KSTimeZoneContainer> table;
    return table;
}

time_t hostNow()
{
    return time_t(keelson::platform::wallClockNanoseconds() / 1000000000);
}

std::tm utcOf(time_t t)
{
    std::tm tm{};
    keelson::calendar::splitTime(int64_t(t), 0, tm);
    return tm;
}

std::string joinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty())
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A carriage return at the end of a zone name, as CRLF line ends can leave, would otherwise become
// part of the file path.
std::string withoutTrailingCR(std::string s)
{
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

// clockTime + warp held within the clock's range, without forming a sum that overflows.
int64_t heldInstant(int64_t clockTime, int64_t warp)
{
    // With base at the latest instant and a warp of 10, base exceeds kKSTimeLatest - 10, so the
    // limit is returned and no sum is formed.
    const int64_t base = std::clamp(clockTime, kKSTimeEarliest, kKSTimeLatest);
    if (warp > 0)
        return base > kKSTimeLatest - warp ? kKSTimeLatest : base + warp;
    return base < kKSTimeEarliest - warp ? kKSTimeEarliest : base + warp;
}

} // namespace

bool ksTimeHolds(int64_t clockTime, int64_t warp)
{
    if (clockTime < kKSTimeEarliest || clockTime > kKSTimeLatest)
        return false;
    return warp > 0 ? clockTime <= kKSTimeLatest - warp : clockTime >= kKSTimeEarliest - warp;
}

const KSTimeZoneContainer* ksTimeZoneTable()
{
    return zoneTable().get();
}

KSTime::KSTime(const KSGeod& location, const std::string& zoneDirectory, time_t initialTime)
{
    init(location, zoneDirectory, initialTime);
}

KSTime::KSTime(const std::string& zoneDirectory)
{
    init(KSGeod(), zoneDirectory, 0);
}

KSTime::KSTime()
{
    init(KSGeod(), std::string(), 0);
}

void KSTime::init(const KSGeod& location, const std::string& zoneDirectory, time_t initialTime)
{
    // Marks the correction as unset, so the next update measures it anew.
    _siderealDifference = -9999.0;
    _currentTime = time_t(heldInstant(int64_t(initialTime != 0 ? initialTime : hostNow()), 0));

    char text[64];
    KS_LOG(KS_EVENT, KS_DEBUG, "Current greenwich mean time = " << keelson::calendar::textForm(utcOf(_currentTime), text));
    if (std::tm* host = std::localtime(&_currentTime))
        KS_LOG(KS_EVENT, KS_DEBUG, "Current local time          = " << keelson::calendar::textForm(*host, text));

    if (zoneDirectory.empty()) {
        _zoneName.clear();
        return;
    }
    if (!zoneTable()) {
        const std::string path = joinPath(zoneDirectory, "zone.tab");
        KS_LOG(KS_EVENT, KS_INFO, "Reading timezone info from: " << path);
        zoneTable() = std::make_unique<KSTimeZoneContainer>(path);
    }
    chooseZone(location, zoneDirectory);
    KS_LOG(KS_EVENT, KS_DEBUG, "Using zonename = " << _zoneName);
}

void KSTime::chooseZone(const KSGeod& location, const std::string& zoneDirectory)
{
    const KSTimeZone* zone = zoneTable() ? zoneTable()->nearestZone(location) : nullptr;
    // The empty name tells updateLocalOffset that there is no table or no zone in it.
    _zoneName = zone ? withoutTrailingCR(joinPath(zoneDirectory, zone->description())) : std::string();
}

void KSTime::update(const KSGeod& location, time_t clockTime, long warp)
{
    _currentTime = time_t(heldInstant(int64_t(clockTime != 0 ? clockTime : hostNow()), int64_t(warp)));
    _utc = utcOf(_currentTime);

    _modifiedJulianDate = ksModifiedJulianDate(_utc.tm_mon + 1, _utc.tm_mday, _utc.tm_year + 1900)
                          + _utc.tm_hour / 24.0 + _utc.tm_min / 1440.0 + _utc.tm_sec / 86400.0;
    _julianDate = _modifiedJulianDate + 2415020.0;

    // Both times compared below lie in [0, 24), so a measured correction stays above -24 and
    // cannot be mistaken for the unset value.
    if (_siderealDifference < -100.0) {
        KS_LOG(KS_EVENT, KS_DEBUG, "  First time, doing precise gst");
        const double gst = ksGreenwichSiderealTime(_modifiedJulianDate);
        _gst = gst - std::floor(gst / 24.0) * 24.0;
        _siderealDifference = _gst - ksQuickSiderealTime(_currentTime, _utc, 0.0);
    } else {
        _gst = ksQuickSiderealTime(_currentTime, _utc, 0.0) + _siderealDifference;
    }
    // The quick formula subtracts its longitude, so the east longitude is negated: 15 degrees east
    // puts local sidereal time one hour ahead of Greenwich.
    _lst = ksQuickSiderealTime(_currentTime, _utc, -location.getLongitudeRad() * keelson::geo::kRadToDeg)
           + _siderealDifference;
}

void KSTime::updateLocalOffset(const KSGeod& location, const std::string& zoneDirectory)
{
    const KSGeod where = location.isValid() ? location : KSGeod();
    if (!zoneTable() && !zoneDirectory.empty()) {
        const std::string path = joinPath(zoneDirectory, "zone.tab");
        KS_LOG(KS_EVENT, KS_INFO, "Reading timezone info from: " << path);
        zoneTable() = std::make_unique<KSTimeZoneContainer>(path);
    }
    chooseZone(where, zoneDirectory);
    if (_zoneName.empty()) {
        // No zone table or no zone in it: the simulated place keeps UTC.
        KS_LOG(KS_EVENT, KS_WARN, "No time zone known for this position; local time is UTC");
        _localOffset = 0;
        return;
    }
    // init sets _currentTime but not _utc, so update must run in between for the two to describe
    // the same instant.
    std::tm u = _utc;
    u.tm_isdst = -1;
    const std::tm* local = avLocaltime(&_currentTime, _zoneName.c_str());
    if (!local)
        return;
    std::tm l = *local;
    l.tm_isdst = -1;
    // Both forms are converted as if they were UTC, so the difference is the zone's offset,
    // daylight saving included: 14:00 local against 12:00 UTC gives 7200.
    _localOffset = keelson::calendar::timeFromUTC(l) - keelson::calendar::timeFromUTC(u);
}

time_t ksTimeGetGMT(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return time_t(keelson::calendar::timeFromUTC(tm));
}

double ksModifiedJulianDate(int month, double day, int year)
{
    // With no year 0 in the input, year -1 becomes 0 to keep the count unbroken.
    int y = year < 0 ? year + 1 : year;
    int m = month;
    // January and February count as months 13 and 14 of the year before, so the leap day ends the
    // year.
    if (month < 3) {
        m += 12;
        y -= 1;
    }
    int b = 0;
    const bool beforeGregorian = year < 1582 || (year == 1582 && (month < 10 || (month == 10 && day < 15)));
    // Takes out the days by which the Gregorian calendar differs from the Julian: for 2000-03-01,
    // 2 - 20 + 5 = -13.
    if (!beforeGregorian)
        b = 2 - y / 100 + y / 400;
    // trunc rounds negative values up, so 0.75 is taken off first: y = -1 gives -366 days where
    // plain truncation would give -365.
    const double c = y < 0 ? std::trunc(365.25 * y - 0.75) - 694025.0 : std::trunc(365.25 * y) - 694025.0;
    const double d = std::trunc(30.6001 * (m + 1));
    return b + c + d + day - 0.5;
}

double ksGreenwichSiderealTime(double mjd)
{
    // IAU 1982 expression, with T in Julian centuries from J2000.0 to the preceding 0h UT.
    const double a = mjd - 0.5;
    // These dates turn over at noon, so midnight falls on a half: 36525.0 gives f = 36524, and f +
    // 0.5 is the midnight before.
    const double f = std::floor(a);
    const double T = (f + 0.5 - 36525.0) / 36525.0;
    return (mjd - (f + 0.5)) * 24.0 * 1.0027379079723622
           + (((0.093104 - 6.2e-6 * T) * T + 8640184.812866) * T + 24110.54841) / 3600.0;
}

double ksQuickSiderealTime(time_t t, const std::tm& utc, double longitudeDeg)
{
    // Days from J2000.0 to the instant's 0h UT, and the hours since: the linear part of
    // the sidereal time, which runs on smoothly across midnight and New Year.
    constexpr int64_t kJ2000Midnight = 946684800; // 2000-01-01 00:00:00 UTC
    const double hours = utc.tm_hour + utc.tm_min / 60.0 + utc.tm_sec / 3600.0;
    const int64_t secondsOfDay = int64_t(utc.tm_hour) * 3600 + utc.tm_min * 60 + utc.tm_sec;
    // J2000.0 is a noon, hence the half day: every instant on 2000-01-01 gives -0.5.
    const double days0h = double(int64_t(t) - secondsOfDay - kJ2000Midnight) / 86400.0 - 0.5;
    // At midnight the hours term drops by about 24.0657 while the days term gains 0.0657; the
    // reduction below removes the remaining 24, leaving no jump.
    double s = 6.697374558 + 0.06570982441908 * days0h + 1.00273790935 * hours - longitudeDeg / 15.0;
    s -= std::floor(s / 24.0) * 24.0;
    return s;
}
