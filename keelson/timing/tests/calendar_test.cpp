/*
 * Checks the project's own conversions between seconds since 1970 and calendar fields against the
 * C library's gmtime_r and timegm, and the text form against a known date.
 */
#include "keelson/timing/calendar.hpp"
#include "keelson/timing/sim_time.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace {

// Leaves out tm_isdst, so a difference in that flag alone doesn't count.
bool sameFields(const std::tm& a, const std::tm& b)
{
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday
           && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday;
}

// The C library's gmtime is the reference for the calendar arithmetic.
TEST(Calendar, SplitTimeMatchesGmtime)
{
    // Edges of the calendar: 951782400 starts 29 February 2000, -12219292800 starts 15 October
    // 1582 and 253402300799 is the last second of the year 9999.
    const int64_t instants[] = {0,          -1,          86399,        86400,         951782400,  951868800,
                                -2208988800, -62135596800, 2147483647,   2147483648,    4102444800, 32503680000,
                                -12219292800, 253402300799, 1709164800 + 43200, 4107542399};
    for (int64_t t : instants) {
        SCOPED_TRACE(t);
        std::tm ours, ref;
        ASSERT_TRUE(keelson::calendar::splitTime(t, 0, ours));
        const time_t tt = time_t(t);
        ASSERT_NE(gmtime_r(&tt, &ref), nullptr);
        char text[64];
        EXPECT_TRUE(sameFields(ours, ref)) << keelson::calendar::textForm(ours, text);
        EXPECT_EQ(keelson::calendar::timeFromUTC(ours), t);
    }
    // 2^62 s is about 146 billion years, more than an int tm_year can count, so the split has to
    // report failure.
    std::tm far;
    EXPECT_FALSE(keelson::calendar::splitTime(int64_t(1) << 62, 0, far));
}

TEST(Calendar, TimeFromUTCNormalisesLikeTimegm)
{
    struct Case {
        int year, mon, mday, hour, min, sec;
    };
    // Out-of-range fields carry: month 12 of year 100 is January 2001, 30 February 2024 is 1
    // March, and day 0 of January 1970 is 31 December 1969.
    const Case cases[] = {{100, 0, 1, 0, 0, 0},   {100, 12, 1, 0, 0, 0},  {100, -1, 1, 0, 0, 0},
                          {124, 1, 30, 0, 0, 0},  {70, 0, 0, 0, 0, 0},    {70, 0, 1, -1, 0, 0},
                          {70, 0, 1, 0, 0, 100000}, {140, 6, 1, 25, 61, 61}, {-100, 0, 1, 0, 0, 0}};
    for (const auto& c : cases) {
        std::tm tm{};
        tm.tm_year = c.year;
        tm.tm_mon = c.mon;
        tm.tm_mday = c.mday;
        tm.tm_hour = c.hour;
        tm.tm_min = c.min;
        tm.tm_sec = c.sec;
        // timegm writes normalised fields back into its argument, so it gets a copy and tm stays
        // as entered for timeFromUTC.
        std::tm copy = tm;
        EXPECT_EQ(keelson::calendar::timeFromUTC(tm), int64_t(timegm(&copy)));
        EXPECT_EQ(ksTimeGetGMT(c.year, c.mon, c.mday, c.hour, c.min, c.sec), timegm(&tm));
    }
}

TEST(Calendar, TextForm)
{
    std::tm tm;
    ASSERT_TRUE(keelson::calendar::splitTime(1709164800 + 3723, 0, tm));
    char buffer[64];
    EXPECT_STREQ(keelson::calendar::textForm(tm, buffer), "Thu Feb 29 01:02:03 2024");
}

} // namespace
