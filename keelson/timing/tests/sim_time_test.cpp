/*
 * Checks the astronomical dates and sidereal times against known values, and KSTime on top of
 * them. The precise sidereal time is tested first and then serves as the reference for the quick
 * one and for the values KSTime computes. The last two tests cover how update() forms its instant
 * from a clock value and a warp: a clock of 0 reads the host's clock, and results outside the
 * supported dates are limited to the nearest end.
 */
#include "keelson/timing/sim_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "keelson/platform/clock.hpp"
#include "keelson/timing/calendar.hpp"

namespace {

constexpr double kSecondInHours = 1.0 / 3600.0;

// Difference of two sidereal times in hours, across the 24-hour wrap.
double hoursApart(double a, double b)
{
    // fmod keeps the sign of a - b, so d lies between -24 and 24 and one shift by 24 brings it
    // within 12 hours of zero. For a = 23.9 and b = 0.1, d goes from 23.8 to -0.2 and the result
    // is 0.2.
    double d = std::fmod(a - b, 24.0);
    if (d > 12.0)
        d -= 24.0;
    if (d < -12.0)
        d += 24.0;
    return std::fabs(d);
}

TEST(JulianDate, PublishedValues)
{
    struct Case {
        int month;
        double day;
        int year;
        double julianDate;
    };
    const Case cases[] = {
        {1, 1.5, 2000, 2451545.0},   // J2000.0
        {4, 10.0, 1987, 2446895.5},  // 1987 April 10, 0h UT
        {10, 4.81, 1957, 2436116.31}, // Sputnik
        {1, 27.5, 333, 1842713.0},    // a Julian calendar date
        {10, 15.0, 1582, 2299160.5},  // first day of the Gregorian calendar
        {10, 4.0, 1582, 2299159.5},   // its eve, in the Julian calendar
        {12, 31.5, 1899, 2415020.0},  // the modified Julian dates' origin
        {1, 1.5, -4713, 0.0},         // 4713 BC (there is no year 0): the Julian period's start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day);
        // The function counts days from Julian date 2415020.0, so J2000.0 comes out as 36525. The
        // day argument carries the time as a fraction: 4.81 is 19:26:24 on the 4th. The tolerance
        // of 1e-6 day is about 0.09 s.
        EXPECT_NEAR(ksModifiedJulianDate(c.month, c.day, c.year) + 2415020.0, c.julianDate, 1e-6);
    }
}

TEST(SiderealTime, PreciseGreenwichMeanSiderealTime)
{
    // 1987 April 10, 0h UT: 13h10m46.3668s; at 19h21m UT: 8h34m57.0896s.
    const double mjd = 2446895.5 - 2415020.0;
    // floor, unlike a truncating cast, also brings negative hours into 0 to 24, so the checks hold
    // whether or not the function wraps its result.
    auto reduced = [](double h) { return h - std::floor(h / 24.0) * 24.0; };
    EXPECT_NEAR(reduced(ksGreenwichSiderealTime(mjd)), 13.0 + 10.0 / 60.0 + 46.3668 / 3600.0, 1e-4 * kSecondInHours);
    const double later = mjd + (19.0 + 21.0 / 60.0) / 24.0;
    EXPECT_NEAR(reduced(ksGreenwichSiderealTime(later)), 8.0 + 34.0 / 60.0 + 57.0896 / 3600.0,
                2e-3 * kSecondInHours);
}

TEST(SiderealTime, QuickSiderealTimeIsContinuous)
{
    // Across midnight, New Year and a leap day the value moves by the elapsed sidereal time.
    const time_t instants[] = {ksTimeGetGMT(126, 11, 31, 23, 59, 59), ksTimeGetGMT(124, 1, 28, 23, 59, 59),
                               ksTimeGetGMT(99, 11, 31, 23, 59, 59), ksTimeGetGMT(140, 5, 30, 23, 59, 59)};
    for (time_t t : instants) {
        std::tm before, after;
        keelson::calendar::splitTime(t, 0, before);
        keelson::calendar::splitTime(t + 2, 0, after);
        const double step = hoursApart(ksQuickSiderealTime(t + 2, after, 0.0), ksQuickSiderealTime(t, before, 0.0));
        // Two clock seconds are about 2.0055 sidereal seconds. A date off by one day at midnight
        // would add nearly four minutes to the step.
        EXPECT_NEAR(step, 2.0 * 1.0027379 * kSecondInHours, 1e-6);
        // It agrees with the precise expression to a fraction of a second.
        const double mjd = double(t) / 86400.0 + 2440587.5 - 2415020.0;
        EXPECT_LT(hoursApart(ksQuickSiderealTime(t, before, 0.0), ksGreenwichSiderealTime(mjd)), 0.1 * kSecondInHours);
        // The result has to be wrapped into the half-open range from 0 to 24 for a negative third
        // argument too.
        const double value = ksQuickSiderealTime(t, before, -100.0);
        EXPECT_GE(value, 0.0);
        EXPECT_LT(value, 24.0);
    }
}

TEST(SimTime, UpdateComputesDatesAndSiderealTimes)
{
    const time_t j2000 = ksTimeGetGMT(100, 0, 1, 12, 0, 0);
    KSTime time(KSGeod(), std::string(), j2000);
    EXPECT_TRUE(time.zoneName().empty());
    EXPECT_EQ(time.currentTime(), j2000);

    const KSGeod east90 = KSGeod::fromDeg(90.0, 10.0);
    time.update(east90, j2000, 0);
    EXPECT_NEAR(time.julianDate(), 2451545.0, 1e-9);
    EXPECT_NEAR(time.modifiedJulianDate(), 36525.0, 1e-9);
    EXPECT_EQ(time.utc().tm_year, 100);
    EXPECT_EQ(time.utc().tm_hour, 12);
    // GMST at J2000.0 is 18h41m50.548s; 90 degrees east adds six hours.
    EXPECT_LT(hoursApart(time.greenwichSiderealTime(), 18.697374558), 0.01 * kSecondInHours);
    // The sum is 24.697 h, which hoursApart treats as equal to 0.697 h; a plain subtraction would
    // be a day off.
    EXPECT_LT(hoursApart(time.localSiderealTime(), 18.697374558 + 6.0), 0.01 * kSecondInHours);

    // Half a year later, and across New Year, the sidereal times still follow the precise ones.
    const time_t later[] = {ksTimeGetGMT(100, 6, 1, 3, 0, 0), ksTimeGetGMT(100, 11, 31, 23, 59, 59),
                            ksTimeGetGMT(101, 0, 1, 0, 0, 1), ksTimeGetGMT(130, 4, 5, 6, 7, 8)};
    double previousLst = 0.0;
    for (time_t t : later) {
        time.update(east90, t, 0);
        // The reference uses the date the object itself reports, so this also ties its sidereal
        // times to its Julian date.
        const double precise = ksGreenwichSiderealTime(time.modifiedJulianDate());
        EXPECT_LT(hoursApart(time.greenwichSiderealTime(), precise), 0.1 * kSecondInHours);
        EXPECT_LT(hoursApart(time.localSiderealTime(), precise + 6.0), 0.1 * kSecondInHours);
        // The previous entry is two seconds earlier, on the other side of New Year, so the step
        // must be about 2.0055 sidereal seconds. previousLst is read only here, after earlier
        // rounds have set it.
        if (t == later[2]) {
            EXPECT_LT(hoursApart(time.localSiderealTime(), previousLst), 3.0 * kSecondInHours);
        }
        previousLst = time.localSiderealTime();
    }

    // The warp shifts the instant, either way.
    time.update(east90, j2000, -3600);
    EXPECT_EQ(time.currentTime(), j2000 - 3600);
    EXPECT_EQ(time.utc().tm_hour, 11);
}

TEST(SimTime, ZeroTimeMeansNow)
{
    auto hostSeconds = [] { return time_t(keelson::platform::wallClockNanoseconds() / 1000000000); };
    // The host clock is read before and after update() and cut to whole seconds, so the instant
    // may equal either bound.
    const time_t before = hostSeconds();
    KSTime time;
    time.update(KSGeod(), 0, 0);
    const time_t after = hostSeconds();
    EXPECT_GE(time.currentTime(), before);
    EXPECT_LE(time.currentTime(), after);
    // The 0 still stands for the present when a warp is given; the 60 s are added to the present
    // and not to 1970.
    time.update(KSGeod(), 0, 60);
    EXPECT_GE(time.currentTime(), before + 60);
}

TEST(SimTime, TheInstantStaysWithinTheDatesTheClockHolds)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const time_t j2000 = ksTimeGetGMT(100, 0, 1, 12, 0, 0);
    struct Case {
        int64_t clock, warp;
        bool holds;
        int64_t instant;  // what update makes of it
    };
    // A case holds only if the clock value itself and the sum are both in range. The clock is
    // limited first and the warp added after: kMax and kMin would add up to -1, a valid instant in
    // 1969, yet the expected result is kKSTimeEarliest. The pairs one second apart pin down the
    // exact ends.
    const Case cases[] = {
        {j2000, 3600, true, j2000 + 3600},
        {j2000, kKSTimeLatest - j2000, true, kKSTimeLatest},
        {j2000, kKSTimeLatest - j2000 + 1, false, kKSTimeLatest},
        {j2000, kKSTimeEarliest - j2000, true, kKSTimeEarliest},
        {j2000, kKSTimeEarliest - j2000 - 1, false, kKSTimeEarliest},
        {j2000, kMax, false, kKSTimeLatest},
        {j2000, kMin, false, kKSTimeEarliest},
        {kMax, 0, false, kKSTimeLatest},
        {kMax, kMin, false, kKSTimeEarliest},
        {kMin, kMax, false, kKSTimeLatest},
    };
    KSTime time(KSGeod(), std::string(), j2000);
    for (const Case& c : cases) {
        EXPECT_EQ(ksTimeHolds(c.clock, c.warp), c.holds) << c.clock << " + " << c.warp;
        // The extreme values survive these casts only where time_t and long have 64 bits.
        time.update(KSGeod(), time_t(c.clock), long(c.warp));
        EXPECT_EQ(int64_t(time.currentTime()), c.instant) << c.clock << " + " << c.warp;
        EXPECT_TRUE(std::isfinite(time.julianDate()));
    }
    // A plain 64-bit sum would overflow here. The limits have to come out as whole calendar dates,
    // 31 December 9999 and, below, 1 January of the year 1.
    time.update(KSGeod(), j2000, long(kMax));
    EXPECT_EQ(time.utc().tm_year + 1900, 9999);
    EXPECT_EQ(time.utc().tm_mon, 11);
    EXPECT_EQ(time.utc().tm_mday, 31);
    time.update(KSGeod(), j2000, long(kMin));
    EXPECT_EQ(time.utc().tm_year + 1900, 1);
    EXPECT_EQ(time.utc().tm_mon, 0);
    EXPECT_EQ(time.utc().tm_mday, 1);
}

} // namespace
