/*
 * Converts between second counts and broken-down dates by way of a day number counted from
 * 1970-01-01. splitTime goes from seconds to days to a civil date; timeFromUTC goes back and
 * passes its result through splitTime to test that the year fits. Floor division at the day and
 * era steps lets dates before 1970 follow the same formulas.
 */
#include "keelson/timing/calendar.hpp"

#include <climits>
#include <cstdio>

namespace keelson::calendar {

namespace {
constexpr int64_t kSecondsPerDay = 86400;

int64_t floorDiv(int64_t a, int64_t b)
{
    // Integer division truncates toward zero, so an inexact quotient of mixed signs is one too
    // high: -1 / 86400 gives 0, corrected to -1.
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

const int kYearDayStart[2][12] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                  {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
} // namespace

bool isLeapYear(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Civil-from-days and its inverse in 400-year eras (146097 days), constant time for any date.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    // Years run from March here, which puts the leap day last; January and February belong to the
    // year before.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // The division gives the days before a month counted from March: 0 for March, 31 for April, 61
    // for May.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // The corrections take out leap days, so the last day of an era, doe 146096, still gives 399
    // and not 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2);
}

bool splitTime(int64_t t, int64_t offset, std::tm& out)
{
    // Far beyond any calendar the layout can hold; keeps the sums below from overflowing.
    constexpr int64_t kLimit = int64_t(1) << 60;
    if (t > kLimit || t < -kLimit || offset > kLimit || offset < -kLimit)
        return false;
    int64_t days = floorDiv(t, kSecondsPerDay);
    // The offset joins the remainder, so a second carry may move the date: t = 0 with offset -3600
    // becomes day -1, 23:00.
    int64_t rem = t - days * kSecondsPerDay + offset;
    days += floorDiv(rem, kSecondsPerDay);
    rem -= floorDiv(rem, kSecondsPerDay) * kSecondsPerDay;

    int64_t year;
    int month, day;
    civilFromDays(days, year, month, day);
    if (year - 1900 > INT_MAX || year - 1900 < INT_MIN)
        return false;

    out = std::tm{};
    out.tm_hour = int(rem / 3600);
    out.tm_min = int(rem % 3600 / 60);
    out.tm_sec = int(rem % 60);
    int64_t wday = (4 + days) % 7; // 1970-01-01 was a Thursday
    out.tm_wday = int(wday < 0 ? wday + 7 : wday);
    out.tm_year = int(year - 1900);
    out.tm_mon = month - 1;
    out.tm_mday = day;
    out.tm_yday = kYearDayStart[isLeapYear(year) ? 1 : 0][month - 1] + day - 1;
    out.tm_isdst = 0;
    return true;
}

int64_t timeFromUTC(const std::tm& utc)
{
    int64_t year = int64_t(utc.tm_year) + 1900;
    int64_t month = utc.tm_mon;
    year += floorDiv(month, 12);
    // Month 12 becomes month 0 of the next year, and -1 month 11 of the year before.
    month -= floorDiv(month, 12) * 12;
    const int64_t seconds = int64_t(utc.tm_hour) * 3600 + int64_t(utc.tm_min) * 60 + int64_t(utc.tm_sec);
    const int64_t days = daysFromCivil(year, int(month) + 1, 1) + int64_t(utc.tm_mday) - 1;
    const int64_t t = days * kSecondsPerDay + seconds;
    // The normalised date must still fit the layout's year field.
    std::tm check;
    if (!splitTime(t, 0, check))
        return -1;
    return t;
}

const char* textForm(const std::tm& tm, char (&buffer)[64])
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A weekday or month outside its table falls back to the first name.
    const int wday = tm.tm_wday >= 0 && tm.tm_wday < 7 ? tm.tm_wday : 0;
    const int mon = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
    std::snprintf(buffer, sizeof buffer, "%s %s %2d %02d:%02d:%02d %lld", kDays[wday], kMonths[mon], tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(tm.tm_year) + 1900);
    return buffer;
}

} // namespace keelson::calendar
