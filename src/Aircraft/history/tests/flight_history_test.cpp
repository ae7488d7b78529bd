// The flight history on a driven clock: when a sample is taken, how buckets grow and turn
// into a ring under the memory cap, the take-off clearing, and the two path queries.

#include "src/Aircraft/history/flight_history.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr double kMetresPerDegreeAtEquator = 111319.49079327357;

class FlightHistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        root()->setBoolValue("/sim/history/enabled", true);
        root()->setBoolValue("/sim/history/clear-on-takeoff", false);
        at(0.0, 0.0);
    }
    void TearDown() override
    {
        history.reset();
        globals.reset();
        theGlobalState = nullptr;
    }
    KSPropertyNode* root() { return globals->getPropRoot(); }
    AVFlightHistory& make()
    {
        history = new AVFlightHistory;
        history->init();
        return *history;
    }
    void at(double lonDeg, double latDeg)
    {
        root()->setDoubleValue("/position/longitude-deg", lonDeg);
        root()->setDoubleValue("/position/latitude-deg", latDeg);
        root()->setDoubleValue("/position/altitude-ft", 1000.0);
    }
    void step(double dt)
    {
        globals->addElapsedSimSeconds(dt);
        history->update(dt);
    }
    // Flies east along the equator at `speed` m/s for `seconds`, in steps of `dt`.
    void fly(double speed, double seconds, double dt = 0.01)
    {
        for (int i = 0; i < int(seconds / dt + 0.5); ++i) {
            lon += speed * dt / kMetresPerDegreeAtEquator;
            at(lon, 0.0);
            step(dt);
        }
    }

    std::unique_ptr<AVGlobals> globals;
    KSSharedPtr<AVFlightHistory> history;
    double lon = 0.0;
};

TEST_F(FlightHistoryTest, AMovingAircraftIsSampledOncePerIntervalAndAParkedOneOnce)
{
    AVFlightHistory& h = make();
    fly(100.0, 100.0);
    EXPECT_NEAR(double(h.sampleCount()), 100.0, 2.0);

    h.reinit();
    EXPECT_EQ(h.sampleCount(), 0u);
    fly(0.0, 100.0);
    EXPECT_EQ(h.sampleCount(), 1u);
}

TEST_F(FlightHistoryTest, OnlyMovesOfMoreThanAMetreCount)
{
    // At the equator 0.9e-5 degrees of latitude are 0.995 m, 1e-5 degrees 1.106 m.
    AVFlightHistory& h = make();
    step(2.0);
    ASSERT_EQ(h.sampleCount(), 1u);
    at(0.0, 0.9e-5);
    step(2.0);
    EXPECT_EQ(h.sampleCount(), 1u);
    at(0.0, 1e-5);
    step(2.0);
    EXPECT_EQ(h.sampleCount(), 2u);
}

TEST_F(FlightHistoryTest, BucketsGrowInStepsAndBecomeARingAtTheCap)
{
    root()->setLongValue("/sim/history/max-memory-use-bytes", 49152);
    AVFlightHistory& h = make();
    auto sample = [&](int n) {
        for (int i = 0; i < n; ++i) {
            lon += 1e-4;
            at(lon, 0.0);
            step(1.5);
        }
    };
    sample(1024);
    EXPECT_EQ(h.bucketCount(), 1u);
    sample(1);  // the 1025th
    EXPECT_EQ(h.bucketCount(), 2u);
    EXPECT_EQ(h.memoryInUse(), 2 * 49152);
    sample(2000);
    EXPECT_EQ(h.bucketCount(), 2u);
    EXPECT_EQ(h.sampleCount(), 1024u + (3025u - 2048u));
    // The oldest kept sample is the first of the reused ring's front bucket.
    const auto path = h.pathForHistory(0.0);
    ASSERT_FALSE(path.empty());
    EXPECT_NEAR(path.front().getLongitudeDeg(), 1e-4 * 1025, 1e-9);
}

TEST_F(FlightHistoryTest, TakeOffClearsTheHistoryOncePerTakeOff)
{
    root()->setBoolValue("/sim/history/clear-on-takeoff", true);
    root()->setBoolValue("/gear/gear[1]/wow", true);
    AVFlightHistory& h = make();
    fly(20.0, 10.0);
    ASSERT_GT(h.sampleCount(), 5u);
    root()->setBoolValue("/gear/gear[1]/wow", false);
    fly(50.0, 0.01);
    EXPECT_EQ(h.sampleCount(), 0u);
    fly(50.0, 10.0);
    const size_t airborne = h.sampleCount();
    EXPECT_GT(airborne, 5u);
    fly(50.0, 5.0);
    EXPECT_GT(h.sampleCount(), airborne);  // not cleared again in the air
    root()->setBoolValue("/gear/gear[1]/wow", true);
    fly(20.0, 5.0);
    root()->setBoolValue("/gear/gear[1]/wow", false);
    fly(50.0, 0.01);
    EXPECT_EQ(h.sampleCount(), 0u);
}

TEST_F(FlightHistoryTest, PathsThinByDistanceAndPageByTime)
{
    AVFlightHistory& h = make();
    for (int i = 0; i < 10; ++i) {
        at(i * 100.0 / kMetresPerDegreeAtEquator, 0.0);
        step(1.5);
    }
    ASSERT_EQ(h.sampleCount(), 10u);
    // Edge 0: the first sample, then every sample away from the last kept one.
    EXPECT_EQ(h.pathForHistory(0.0).size(), 10u);
    // Edge 250 m with samples 100 m apart: the first, then every third.
    const auto thinned = h.pathForHistory(250.0);
    ASSERT_EQ(thinned.size(), 4u);
    EXPECT_NEAR(thinned[1].getLongitudeDeg() * kMetresPerDegreeAtEquator, 300.0, 1e-6);

    auto none = h.pathPageSince(0, 0);
    EXPECT_TRUE(none->path.empty());
    EXPECT_EQ(none->lastSeen, 0u);
    auto first = h.pathPageSince(6, 0);
    ASSERT_EQ(first->path.size(), 6u);
    auto second = h.pathPageSince(6, first->lastSeen);
    EXPECT_EQ(second->path.size(), 4u);
    EXPECT_GT(second->lastSeen, first->lastSeen);
}

TEST_F(FlightHistoryTest, AnIntervalOfZeroBecomesOneSecond)
{
    root()->setDoubleValue("/sim/history/sample-interval-sec", 0.0);
    AVFlightHistory& h = make();
    fly(100.0, 10.0, 0.25);
    EXPECT_NEAR(double(h.sampleCount()), 8.0, 1.0);  // every 1.25 s on quarter-second steps
}

TEST_F(FlightHistoryTest, NothingIsSampledWhenDisabledOrPaused)
{
    root()->setBoolValue("/sim/history/enabled", false);
    AVFlightHistory& h = make();
    fly(100.0, 10.0);
    EXPECT_EQ(h.sampleCount(), 0u);
    root()->setBoolValue("/sim/history/enabled", true);
    for (int i = 0; i < 100; ++i)
        step(0.0);
    EXPECT_EQ(h.sampleCount(), 0u);
}

} // namespace
