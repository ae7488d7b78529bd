/*
 * Checks that KSTimeStamp keeps its nanoseconds within 0 to 999999999 through arithmetic and
 * conversions, that its clocks give plausible values, and that waits already over return true.
 */
#include "keelson/timing/timestamp.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TimeStamp, ArithmeticBorrowsAndCarries)
{
    // 2 s less 100 ns: the negative nanosecond part borrows a second, leaving 1 s and 999999900
    // ns.
    KSTimeStamp d = KSTimeStamp(5, 100) - KSTimeStamp(3, 200);
    EXPECT_EQ(d.get_seconds(), 1);
    EXPECT_EQ(d.get_nanoseconds(), 999999900);
    KSTimeStamp s = KSTimeStamp(1, 600000000) + KSTimeStamp(0, 500000000);
    EXPECT_EQ(s.get_seconds(), 2);
    EXPECT_EQ(s.get_nanoseconds(), 100000000);
    EXPECT_DOUBLE_EQ(KSTimeStamp(1, 500000000).toSecs(), 1.5);
    EXPECT_EQ(KSTimeStamp::fromSec(1.5).toMSecs(), 1500);
    EXPECT_EQ(KSTimeStamp::fromSec(1.5).toUSecs(), 1500000);
    EXPECT_LT(KSTimeStamp(1, 5), KSTimeStamp(2, 0));
    // Minus one nanosecond is stored as -1 s plus 999999999 ns, so the sign sits in the seconds
    // alone.
    KSTimeStamp negative = KSTimeStamp(0, 0) - KSTimeStamp(0, 1);
    EXPECT_EQ(negative.get_seconds(), -1);
    EXPECT_EQ(negative.get_nanoseconds(), 999999999);
}

TEST(TimeStamp, ClockIsMonotonicAndTimeOfDayWithinADay)
{
    KSTimeStamp a = KSTimeStamp::now();
    KSTimeStamp b = KSTimeStamp::now();
    EXPECT_LE(a, b);
    EXPECT_GE(a.elapsedUSec(), 0);
    KSTimeStamp day;
    day.stampTimeOfDay();
    EXPECT_GE(day.get_seconds(), 0);
    EXPECT_LT(day.get_seconds(), 86400);
}

TEST(TimeStamp, WaitingForThePastReturnsAtOnce)
{
    KSTimeStamp before = KSTimeStamp::now() - KSTimeStamp(10, 0);
    EXPECT_TRUE(KSTimeStamp::sleepUntil(before));
    EXPECT_TRUE(KSTimeStamp::sleepFor(KSTimeStamp::fromUSec(500))); // under 1 ms: no sleep
    // A negative duration gives -1000 ms, below the 1 ms from which sleepFor sleeps.
    EXPECT_TRUE(KSTimeStamp::sleepFor(KSTimeStamp(-1, 0)));
}

} // namespace
