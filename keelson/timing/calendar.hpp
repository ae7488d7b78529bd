#pragma once

// Proleptic Gregorian calendar arithmetic on 64-bit seconds since 1970-01-01 00:00:00 UTC,
// without the C library's time zone state. Pure functions; any thread may call them.

#include <cstdint>
#include <ctime>

namespace keelson::calendar {

bool isLeapYear(int64_t year);
// Days from 1970-01-01 to the given date (month 1 to 12, day 1 to 31); negative before.
int64_t daysFromCivil(int64_t year, int month, int day);
// The date of a day count from 1970-01-01.
void civilFromDays(int64_t days, int64_t& year, int& month, int& day);

// Broken-down form (the C library's layout: years since 1900, month 0 to 11, weekday
// 0 = Sunday, day of year from 0) of instant t shifted by offset seconds. The DST flag is
// left 0. False when the year does not fit the layout.
bool splitTime(int64_t t, int64_t offset, std::tm& out);

// Seconds since the epoch of a broken-down UTC time, out-of-range fields carried into the
// next larger ones the way the C library's timegm does; -1 when the normalised year does
// not fit the layout.
int64_t timeFromUTC(const std::tm& utc);

// The 24-character text form "Www Mmm dd hh:mm:ss yyyy" of a broken-down time.
const char* textForm(const std::tm& tm, char (&buffer)[64]);

} // namespace keelson::calendar
