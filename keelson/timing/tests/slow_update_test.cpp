/*
 * Drives KSSlowUpdate through single calls around each of its limits, then through a run of frames
 * that shows where the interval is counted from.
 */
#include "keelson/timing/slow_update.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each case: one call after a recomputation at t = 100 s over (10°, 20°, 500 m), interval 1 s.
TEST(SlowUpdateTest, DueOnceTheIntervalPassedOrTheTimeOrPlaceJumped)
{
    struct Case {
        const char* what;
        double seconds, lonDeg, latDeg, metres, interval;
        bool due;
    } cases[] = {
        {"same time and place", 100.0, 10.0, 20.0, 500.0, 1.0, false},
        {"just inside the interval", 100.999, 10.0, 20.0, 500.0, 1.0, false},
        {"the interval passed", 101.0, 10.0, 20.0, 500.0, 1.0, true},
        {"a jump ahead", 4000.0, 10.0, 20.0, 500.0, 1.0, true},
        {"a step back in time", 99.5, 10.0, 20.0, 500.0, 1.0, true},
        {"a small move", 100.5, 10.009, 20.009, 1400.0, 1.0, false},
        {"a jump in longitude", 100.5, 10.02, 20.0, 500.0, 1.0, true},
        {"a jump in latitude", 100.5, 10.0, 19.98, 500.0, 1.0, true},
        {"a jump in height", 100.5, 10.0, 20.0, 1600.0, 1.0, true},
        {"interval 0: every call", 100.0, 10.0, 20.0, 500.0, 0.0, true},
        {"an unknown time", std::nan(""), 10.0, 20.0, 500.0, 1.0, true},
    };
    for (const Case& c : cases) {
        // A true answer moves the reference time and place, so each case starts from a fresh
        // object. The small move stays inside the limits with 0.009 degrees and 900 m; 1600 m is
        // 1100 m away and counts as a jump.
        KSSlowUpdate schedule;
        ASSERT_TRUE(schedule.due(100.0, KSGeod::fromDegM(10.0, 20.0, 500.0), 1.0)) << "the first call";
        EXPECT_EQ(schedule.due(c.seconds, KSGeod::fromDegM(c.lonDeg, c.latDeg, c.metres), c.interval), c.due) << c.what;
    }
}

TEST(SlowUpdateTest, CountsTheIntervalFromTheLastRecomputation)
{
    KSSlowUpdate schedule;
    const KSGeod here = KSGeod::fromDegM(7.0, 45.0, 1000.0);
    int recomputations = 0;
    // 10 s at 128 frames a second, interval 0.25 s: 40 recomputations, the first at once.
    for (int frame = 0; frame < 1280; ++frame)
        recomputations += schedule.due(frame / 128.0, here, 0.25);
    // Multiples of 1/128 are exact in binary, so a recomputation falls on every 32nd frame, the
    // last on frame 1248 at 9.75 s.
    EXPECT_EQ(recomputations, 40);

    EXPECT_FALSE(schedule.due(9.995, here, 0.25));
    schedule.invalidate();
    EXPECT_TRUE(schedule.due(9.995, here, 0.25));
    // invalidate() moved the reference to 9.995 s. Counted from 9.75 s, the 0.25 s would be over
    // at 10.0 and the call would be due.
    EXPECT_FALSE(schedule.due(10.0, 0.25)); // without a place: the last place stands
}

} // namespace
