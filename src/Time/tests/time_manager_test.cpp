/*
 * Checks the frame steps and the time of day on made-up clocks, so that each frame lasts as long
 * as the test says. Two counters of nanoseconds stand for the monotonic and the wall clock; the
 * hooks given to TimeManager read them, and the fake sleep moves the monotonic one. The fixture
 * registers a fresh manager as "time" for each test, and frame() moves both clocks, then calls
 * computeTimeDeltas and update in the order the manager needs. Results are read from the returned
 * steps, the property tree, the time of day and the captured log.
 */
#include "src/Time/time_manager.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/main_loop.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Time/tests/sun_fixture.hpp"

#include "keelson/math/ephemeris.hpp"
#include "keelson/platform/local_time.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Handed out by reference, so that the hook reads the same counter that frame() and fakeSleep
// move.
int64_t& monotonicNs()
{
    static int64_t ns = 0;
    return ns;
}
int64_t& wallNs()
{
    static int64_t ns = 0;
    return ns;
}
int64_t fakeMonotonic() { return monotonicNs(); }
int64_t fakeWall() { return wallNs(); }
// The throttle's wait: the clock jumps to the end of the wait.
void fakeSleep(int64_t target)
{
    // A target already passed leaves the clock alone, so a wait never turns time back. The wall
    // clock does not move with a wait; only frame() moves both.
    if (target > monotonicNs())
        monotonicNs() = target;
}

// Sets up a manager at 120 model steps a second (8.333 ms each), at 51.5 north on the zero
// meridian, with the scenery not yet loaded. Tests that need whole model steps set
// /sim/sceneryloaded themselves.
class TimeManagerTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        monotonicNs() = 5'000'000'000;
        // 2024-11-03 08:00:00 UTC.
        wallNs() = int64_t(ksTimeGetGMT(124, 10, 3, 8, 0, 0)) * 1'000'000'000;
        // The hooks go in before init(), which already reads the wall clock for its first time of
        // day.
        TimeManager::setClock(fakeMonotonic);
        TimeManager::setWallClock(fakeWall);
        TimeManager::setSleeper(fakeSleep);
        avSetDouble("/position/latitude-deg", 51.5);
        avSetDouble("/position/longitude-deg", 0.0);
        avSetDouble("/sim/model-hz", 120);
        manager = new TimeManager;
        globals->getSubsystemMgr()->add("time", manager, KSSubsystemMgr::INIT);
        manager->bind();
        manager->init();
    }

    void TearDown() override
    {
        // A plain pointer that holds no reference: it is cleared before the manager is taken out
        // of its group. The hooks and the frame time source outlive a test, so they are put back
        // to null here.
        manager = nullptr;
        globals->getSubsystemMgr()->remove("time");
        TimeManager::setClock(nullptr);
        TimeManager::setWallClock(nullptr);
        TimeManager::setSleeper(nullptr);
        avSetFrameTimeSource(nullptr);
        GlobalsTest::TearDown();
    }

    // One frame: real time passes, then the steps and the update.
    void frame(double seconds, double& simDt, double& realDt)
    {
        // Rounded, not cut: 1/60 s becomes 16666667 ns. Cut to 16666666 ns it would be 1.99999992
        // steps at 120 Hz, further from 2 than the manager forgives as rounding, and the frame
        // would run one step.
        const int64_t ns = int64_t(std::llround(seconds * 1e9));
        monotonicNs() += ns;
        wallNs() += ns;
        // update() takes the real step from the property that computeTimeDeltas writes, so the two
        // calls cannot be swapped.
        manager->computeTimeDeltas(simDt, realDt);
        manager->update(simDt);
    }
    double frame(double seconds)
    {
        double simDt = 0, realDt = 0;
        frame(seconds, simDt, realDt);
        return realDt;
    }

    time_t timeOfDay() const { return globals->getTimeOfDay()->currentTime(); }
    static time_t systemSeconds() { return time_t(wallNs() / 1'000'000'000); }

    KSSharedPtr<TimeManager> managerRef() { return manager; }
    TimeManager* manager = nullptr;
};

// The part of a frame that makes no whole model step is carried to the next frame and is not lost.
TEST_F(TimeManagerTest, QuantisesFramesToWholeModelSteps)
{
    avSetBool("/sim/sceneryloaded", true);
    frame(0.0); // the first call only starts the measurement
    // 10 ms is 1.2 steps at 120 Hz. The remainders grow by 0.2 a frame: 1.2, 1.4, 1.6 and 1.8 give
    // one step each, and the fifth frame reaches 2.0 and gives two.
    const int expected[] = {1, 1, 1, 1, 2, 1, 1, 1, 1, 2};
    double sum = 0;
    for (int steps : expected) {
        double simDt = 0, realDt = 0;
        frame(0.010, simDt, realDt);
        EXPECT_NEAR(realDt * 120.0, steps, 1e-9);
        EXPECT_DOUBLE_EQ(simDt, realDt);
        sum += realDt;
    }
    // Twelve steps of 1/120 s are the whole 0.1 s that the ten frames took.
    EXPECT_NEAR(sum, 0.1, 1e-9);
    EXPECT_NEAR(globals->getSubsystemMgr()->get_group(KSSubsystemMgr::FDM)->fixedUpdateTime(), 1.0 / 120, 1e-15);
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/time/delta-realtime-sec"), 2.0 / 120);
}

// avMainLoop is given no steps here: it reaches computeTimeDeltas through the frame time source
// that init() registers.
TEST_F(TimeManagerTest, TheFrameLoopTakesItsStepsFromTheTimeManager)
{
    avSetBool("/sim/sceneryloaded", true);
    avMainLoop();
    // 25 ms times 120 Hz is exactly three steps. The first call of the loop only took the starting
    // stamp and added nothing.
    monotonicNs() += 25'000'000;
    avMainLoop();
    EXPECT_NEAR(avGetDouble("/sim/time/delta-realtime-sec"), 3.0 / 120, 1e-12);
    EXPECT_NEAR(globals->getElapsedSimSeconds(), 3.0 / 120, 1e-12);
}

// While the scenery loads, the real step passes as measured and the simulated one is held at zero.
TEST_F(TimeManagerTest, NoSimulatedTimeBeforeTheSceneryIsLoaded)
{
    frame(0.0);
    for (int i = 0; i < 3; ++i) {
        double simDt = 1, realDt = 0;
        frame(0.5, simDt, realDt);
        EXPECT_EQ(simDt, 0.0);
        EXPECT_DOUBLE_EQ(realDt, 0.5);
        // The frame count is set back to zero in each of these frames before update() publishes
        // it, so 0 is written over and over; the default of -1 would show that nothing was
        // written.
        EXPECT_EQ(avGetInt("/sim/frame-rate", -1), 0);
    }
    EXPECT_EQ(avGetDouble("/sim/time/frame-wait-ms", -1), 0.0); // never throttled
    // The real step is not cut to whole model steps: no model step runs yet.
    EXPECT_DOUBLE_EQ(frame(0.001), 0.001);
}

// A long frame gives the model less time than has passed, but the steady clock must not fall
// behind the wall clock.
TEST_F(TimeManagerTest, ClampsLongFramesButTheSteadyClockFollows)
{
    avSetBool("/sim/sceneryloaded", true);
    avSetDouble("/sim/max-simtime-per-frame", 0.1);
    frame(0.0);
    const double steadyBefore = avGetDouble("/sim/time/steady-clock-sec");
    const double realDt = frame(2.0);
    EXPECT_LE(realDt, 0.1 + 1e-12);
    // The steady clock leaves out only the remainder carried to the next frame, which is less than
    // one step; hence the tolerance of 1/120 s.
    EXPECT_NEAR(avGetDouble("/sim/time/steady-clock-sec") - steadyBefore, 2.0, 1.0 / 120);
    // The offset is read again in each frame, so a change shows in the next one.
    avSetDouble("/sim/time/mp-clock-offset-sec", 10.0);
    frame(0.01);
    EXPECT_NEAR(avGetDouble("/sim/time/mp-clock-sec") - avGetDouble("/sim/time/steady-clock-sec"), 10.0, 1e-9);
}

// With the rate of 120 Hz kept, a frame of 1/60 s still gives two steps, and the fixed step of the
// FDM group stays at 1/120 s.
TEST_F(TimeManagerTest, BadModelRatesAreRefusedAndTheLastGoodOneKept)
{
    avSetBool("/sim/sceneryloaded", true);
    frame(0.0);
    for (double bad : {0.0, -60.0, std::numeric_limits<double>::quiet_NaN()}) {
        // A new capture for each value: every refused rate has to be named in the log, not just
        // the first.
        avtest::LogCapture log(KS_WARN);
        avSetDouble("/sim/model-hz", bad);
        const double realDt = frame(1.0 / 60);
        EXPECT_NEAR(realDt, 2.0 / 120, 1e-9) << bad;
        EXPECT_NEAR(globals->getSubsystemMgr()->get_group(KSSubsystemMgr::FDM)->fixedUpdateTime(), 1.0 / 120, 1e-15);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "/sim/model-hz")) << bad;
    }
    avSetDouble("/sim/model-hz", 60);
    // At the new rate the same frame is a single step of 1/60 s.
    EXPECT_NEAR(frame(1.0 / 60), 1.0 / 60, 1e-9);
}

// At 30 Hz the starts of two frames lie at least 33333333 ns apart, whatever part of that the
// frame's work takes up.
TEST_F(TimeManagerTest, ThrottleSpacesFrameStarts)
{
    avSetBool("/sim/sceneryloaded", true);
    avSetDouble("/sim/frame-rate-throttle-hz", 30);
    frame(0.0);
    // The first frame waits a full period too, and the fake clock stops where the wait ends. That
    // is the stamp the manager counts the next period from.
    int64_t previous = monotonicNs();
    for (int i = 0; i < 5; ++i) {
        frame(0.010); // the frame's own work takes 10 ms; the throttle waits for the rest
        EXPECT_GE(monotonicNs() - previous, 33'333'333);
        EXPECT_LE(monotonicNs() - previous, 33'333'334 + 10'000'000);
        previous = monotonicNs();
    }
    // 33.3 ms less the 10 ms of work.
    EXPECT_NEAR(avGetDouble("/sim/time/frame-wait-ms"), 23.0, 1.0);
}

// The viewer may leave its last frame waiting for the swap while the simulation runs; a frame
// that waits for the pace shows it before the wait, and one with no time to wait leaves it
// to the next drawing.
int64_t presentedAt = -1;
// The fake clock starts at 5 s and only goes forward, so -1 can stand for "not shown".
void recordPresent() { presentedAt = monotonicNs(); }

// The presenter must be called only when there is time left to wait, and while the clock still
// stands at the end of the frame's work.
TEST_F(TimeManagerTest, AWaitForThePaceShowsTheFrameDrawnLastBeforeItWaits)
{
    avSetBool("/sim/sceneryloaded", true);
    avSetDouble("/sim/frame-rate-throttle-hz", 30);
    avSetFramePresenter(recordPresent);
    frame(0.0);
    // The pace is 33.333 ms from the start of the frame before. 10 ms and 1 ms leave time to wait;
    // 40 ms and 34 ms do not. A late frame does not shorten the next one's period, since that is
    // counted from where the late one ended up.
    const struct {
        const char* what;
        double work;
        bool presented;
    } frames[] = {
        {"10 ms of work waits 23 ms", 0.010, true},
        {"40 ms of work does not wait", 0.040, false},
        {"33 ms of work is on the pace", 0.034, false},
        {"1 ms of work waits", 0.001, true},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.what);
        presentedAt = -1;
        const int64_t start = monotonicNs();
        frame(f.work);
        if (f.presented) {
            // Shown when the frame's work was done, before the clock moved on to the pace.
            EXPECT_EQ(presentedAt, start + int64_t(std::llround(f.work * 1e9)));
            EXPECT_GT(monotonicNs(), presentedAt);
        } else {
            EXPECT_EQ(presentedAt, -1);
        }
    }
    avSetDouble("/sim/frame-rate-throttle-hz", 0);
    presentedAt = -1;
    frame(0.001);
    EXPECT_EQ(presentedAt, -1) << "an unpaced frame waits for nothing";
    // The presenter is not part of the manager and would stay in place for later tests.
    avSetFramePresenter(nullptr);
}

// With a fixed step set, the length of a frame comes from the property alone: 1/60 s, two steps,
// for measured times from 0 to 2 s.
TEST_F(TimeManagerTest, FixedStepsIgnoreTheMeasuredTimeAndTheThrottle)
{
    avSetBool("/sim/sceneryloaded", true);
    avSetDouble("/sim/frame-rate-throttle-hz", 30);
    avSetDouble("/sim/time/fixed-dt-sec", 1.0 / 60);
    frame(0.0);
    // However long the frames take, each is two model steps and none waits.
    for (double measured : {0.001, 0.5, 0.0, 2.0}) {
        const int64_t before = monotonicNs();
        double simDt = 0, realDt = 0;
        frame(measured, simDt, realDt);
        EXPECT_NEAR(realDt, 2.0 / 120, 1e-12) << measured;
        EXPECT_DOUBLE_EQ(simDt, realDt) << measured;
        EXPECT_EQ(monotonicNs() - before, int64_t(std::llround(measured * 1e9))) << "no wait after " << measured;
        EXPECT_EQ(avGetDouble("/sim/time/frame-wait-ms", -1), 0.0);
    }
    // The opening frame(0.0) counts as well: a fixed step runs even in the first frame, so five
    // frames give 5/60 s.
    EXPECT_NEAR(globals->getElapsedSimSeconds(), 5.0 / 60, 1e-12);
    // The time of day and the steady clock go on by the steps: ten seconds of frames that
    // take no measured time.
    const time_t start = timeOfDay();
    const double steady = avGetDouble("/sim/time/steady-clock-sec");
    for (int i = 0; i < 600; ++i)
        frame(0.0);
    EXPECT_NEAR(avGetDouble("/sim/time/steady-clock-sec") - steady, 10.0, 1e-9);
    // The stepped clock began at 08:00:00 sharp and stands 4/60 s past it when start is taken. 600
    // frames of 1/60 s then pass exactly ten whole seconds.
    EXPECT_EQ(timeOfDay() - start, 10);
    // A step that is no size leaves the measured time to count again.
    avSetDouble("/sim/time/fixed-dt-sec", std::numeric_limits<double>::infinity());
    // Without this the frame of 25 ms would be stretched to the throttle's 33.3 ms and give a
    // different count of steps.
    avSetDouble("/sim/frame-rate-throttle-hz", 0);
    EXPECT_NEAR(frame(0.025), 3.0 / 120, 1e-12);
}

// The clock must stand still during a freeze and go on afterwards from where it stood, not jump to
// the wall clock's time.
TEST_F(TimeManagerTest, TimeOfDayHoldsAcrossAFreeze)
{
    avSetBool("/sim/sceneryloaded", true);
    frame(0.0);
    frame(1.0);
    avSetBool("/sim/freeze/clock", true);
    double simDt = 1, realDt = 0;
    frame(0.5, simDt, realDt);
    EXPECT_EQ(simDt, 0.0);
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/time/delta-realtime-sec"), 0.5);
    // The freeze began 1.5 s after 08:00:00, so the held second is 08:00:01.
    const time_t frozen = timeOfDay();
    for (int i = 0; i < 100; ++i)
        frame(1.0);
    EXPECT_EQ(timeOfDay(), frozen);
    avSetBool("/sim/freeze/clock", false);
    frame(1.0);
    EXPECT_NEAR(double(timeOfDay()), double(frozen + 1), 1.0);
    // On the un-freeze the wall clock is at 102.5 s, that is second 102, and the held second is 1.
    // The warp takes up 1 - 102 = -101.
    EXPECT_NEAR(double(avGetLong("/sim/time/warp")), -101.0, 1.0);
}

// Setting the warp by hand cancels the correction the un-freeze would make. Otherwise the held
// second 1 less the current second 52 would be added, and the warp would end at 3549.
TEST_F(TimeManagerTest, WarpSetWhileFrozenStaysAsSet)
{
    frame(0.0);
    avSetBool("/sim/freeze/clock", true);
    frame(1.0);
    frame(50.0);
    avSetLong("/sim/time/warp", 3600);
    avSetBool("/sim/freeze/clock", false);
    frame(1.0);
    EXPECT_EQ(avGetLong("/sim/time/warp"), 3600);
}

// At double speed each frame adds its real step once more to the warp.
TEST_F(TimeManagerTest, SpeedUpRunsTheTimeOfDayFaster)
{
    avSetBool("/sim/sceneryloaded", true);
    avSetDouble("/sim/speed-up", 2.0);
    frame(0.0);
    const time_t before = timeOfDay();
    for (int i = 0; i < 60; ++i)
        frame(1.0 / 60);
    // Sixty additions of 1/60 s must come to one whole second, though the sum in floating point
    // may fall just short of 1.
    EXPECT_EQ(avGetLong("/sim/time/warp"), 1);
    EXPECT_EQ(timeOfDay() - before, 2);
}

// 4294967296 s does not fit in 32 bits. The override stands in for the system time, and as the
// clock was not frozen no un-freeze sets it back to 0.
TEST_F(TimeManagerTest, OverrideHolds64BitSeconds)
{
    const int64_t after2038 = int64_t(1) << 32;
    avSetLong("/sim/time/cur-time-override", after2038);
    frame(0.0);
    EXPECT_EQ(int64_t(timeOfDay()), after2038);
}

TEST_F(TimeManagerTest, TimeOfDayCommand)
{
    // Years count from 1900 and months from 0, as in std::tm: 10 is November.
    const time_t noon = ksTimeGetGMT(124, 10, 3, 11, 43, 35);
    avtest::publishSunAt(noon);
    frame(0.0);

    KSPropertyNode_ptr args = new KSPropertyNode;
    args->setStringValue("timeofday", "noon");
    ASSERT_TRUE(KSCommandMgr::instance()->execute("timeofday", args.get(), nullptr));
    EXPECT_NEAR(double(timeOfDay()), double(noon), 120.0);

    {
        avtest::LogCapture log(KS_ALERT);
        const int64_t warp = avGetLong("/sim/time/warp");
        // The names are compared letter for letter, so a capital makes an unknown type. The
        // command still reports success, and only the log and the unchanged warp show the refusal.
        args->setStringValue("timeofday", "Noon");
        EXPECT_TRUE(KSCommandMgr::instance()->execute("timeofday", args.get(), nullptr));
        EXPECT_EQ(avGetLong("/sim/time/warp"), warp);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "unsupported offset: Noon"));
    }
    args->setStringValue("timeofday", "real");
    EXPECT_TRUE(KSCommandMgr::instance()->execute("timeofday", args.get(), nullptr));
    EXPECT_EQ(avGetLong("/sim/time/warp"), 0);

    args->setStringValue("timeofday", "gmt");
    args->setLongValue("offset", int64_t(noon) + 600);
    // The offset is a UTC date here. The new time shows without another frame, since the change of
    // the warp updates the clock at once.
    EXPECT_TRUE(KSCommandMgr::instance()->execute("timeofday", args.get(), nullptr));
    EXPECT_EQ(timeOfDay(), noon + 600);
}

// After a reset the manager must read and write the nodes of the new tree, without starting its
// clocks afresh.
TEST_F(TimeManagerTest, FollowsTheTreeAResetPutsInPlace)
{
    avSetBool("/sim/sceneryloaded", true);
    frame(0.0);
    frame(1.0 / 60);
    globals->resetPropertyRoot();
    avSetDouble("/sim/model-hz", 60);
    avSetBool("/sim/sceneryloaded", true);
    manager->init(); // start-up runs it again after a reset: the clock goes on
    EXPECT_NEAR(frame(1.0 / 60), 1.0 / 60, 1e-9);
    EXPECT_NEAR(avGetDouble("/sim/time/delta-realtime-sec"), 1.0 / 60, 1e-9);
    // Has an effect only if the manager reads the warp node of the new tree.
    avSetLong("/sim/time/warp", 7200);
    frame(1.0 / 60);
    EXPECT_NEAR(double(timeOfDay() - systemSeconds()), 7200.0, 1.0);
}

// The zone of the aircraft and the zone of the host enter the types in different ways, so the
// expected values are worked out from the host's own offset.
TEST_F(TimeManagerTest, OffsetTypesSetTheWarp)
{
    // Tokyo keeps UTC+9 all year; the host's own zone is whatever this machine uses.
    avSetDouble("/position/latitude-deg", 35.68);
    avSetDouble("/position/longitude-deg", 139.77);
    frame(0.0);
    frame(1.0); // moved far: the zone is looked up again
    const time_t t = timeOfDay();
    const std::tm host = keelson::platform::localBrokenDownTime(int64_t(t));
    const int64_t hostOffset =
        int64_t(ksTimeGetGMT(host.tm_year, host.tm_mon, host.tm_mday, host.tm_hour, host.tm_min, host.tm_sec)) -
        int64_t(t);
    const int64_t tokyo = 9 * 3600;
    struct Case {
        const char* type;
        int64_t offset, warp;
    };
    // On a host that keeps UTC, hostOffset is 0 and the last warp is 120 - 32400 = -32280. These
    // three types replace the warp and do not add to it, so the cases do not disturb one another.
    const Case cases[] = {
        {"system-offset", 120, 120},
        {"gmt-offset", 120, 120 + hostOffset},
        {"latitude-offset", 120, 120 + hostOffset - tokyo},
    };
    for (const Case& c : cases) {
        manager->setTimeOffset(c.type, c.offset);
        EXPECT_EQ(avGetLong("/sim/time/warp"), c.warp) << c.type;
    }
    // "latitude": the offset is a date in the aircraft's local time.
    avSetLong("/sim/time/warp", 0);
    frame(1.0);
    const time_t localNoon = ksTimeGetGMT(125, 0, 1, 12, 0, 0); // 2025-01-01 12:00 in Tokyo
    manager->setTimeOffset("latitude", int64_t(localNoon));
    // Short enough that the local time is still in the first second of noon, as the exact text
    // below needs.
    frame(0.01);
    EXPECT_NEAR(double(timeOfDay()), double(localNoon - tokyo), 1.0);
    EXPECT_EQ(avGetString("/sim/time/local-time-string"), "12:00:00");
}

// A refused warp leaves the last accepted one in the property and in the clock, whether it came by
// the property, by an offset or by a drift.
TEST_F(TimeManagerTest, WarpsAndOffsetsBeyondTheClockAreRefused)
{
    frame(0.0);
    avSetLong("/sim/time/warp", 3600);
    // The seven frames of 10 ms below do not reach the next whole second, so the limits worked out
    // from this value hold for all the cases.
    const int64_t now = int64_t(systemSeconds());
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* what;
        std::function<void()> set;
        const char* said;
    };
    const Case cases[] = {
        {"largest long", [] { avSetLong("/sim/time/warp", kMax); },
         "time warp of 9223372036854775807 s (/sim/time/warp) refused"},
        {"smallest long", [] { avSetLong("/sim/time/warp", kMin); }, "time warp of -9223372036854775808 s"},
        {"infinity", [] { avSetDouble("/sim/time/warp", std::numeric_limits<double>::infinity()); },
         "time warp of 9223372036854775807 s"},
        {"one past the last date", [now] { avSetLong("/sim/time/warp", kKSTimeLatest - now + 1); }, "refused"},
        {"before the first date", [now] { avSetLong("/sim/time/warp", kKSTimeEarliest - now - 1); }, "refused"},
        {"offset of a largest long", [this] { manager->setTimeOffset("system-offset", kMax); },
         "time offset of 9223372036854775807 s (system-offset) refused"},
        {"gmt date past the clock", [this] { manager->setTimeOffset("gmt", kKSTimeLatest + 10); },
         "(gmt) refused: a warp of"},
    };
    // The frame after each write shows that update() does not bring the refused value back.
    for (const Case& c : cases) {
        avtest::LogCapture log(KS_ALERT);
        c.set();
        frame(0.01);
        EXPECT_EQ(avGetLong("/sim/time/warp"), 3600) << c.what;
        EXPECT_NEAR(double(timeOfDay() - systemSeconds()), 3600.0, 1.0) << c.what;
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.said)) << c.what;
    }

    // The last date the clock holds is a warp like any other.
    avSetLong("/sim/time/warp", kKSTimeLatest - int64_t(systemSeconds()));
    // Read without a frame in between: the listener has already moved the clock.
    EXPECT_EQ(int64_t(globals->getTimeOfDay()->currentTime()), kKSTimeLatest);
    EXPECT_EQ(globals->getTimeOfDay()->utc().tm_year + 1900, 9999);

    // A drift that would pass the clock's end stops before it, said once. The fastest drift
    // the warp-delta (an int) can ask adds 2147483647 s per second.
    avSetLong("/sim/time/warp", 3600);
    avtest::LogCapture log(KS_ALERT);
    avSetInt("/sim/time/warp-delta", std::numeric_limits<int>::max());
    // The first frame adds 214748364700 s and is accepted, as the clock is then still short of the
    // year 10000. The second would pass the end, and it and the three after it are refused with a
    // single message.
    for (int i = 0; i < 5; ++i)
        frame(100.0);
    avSetInt("/sim/time/warp-delta", 0);
    EXPECT_EQ(avGetLong("/sim/time/warp"), 3600 + 100 * int64_t(std::numeric_limits<int>::max()));
    EXPECT_LE(int64_t(timeOfDay()), kKSTimeLatest);
    size_t refusals = 0;
    for (const avtest::LoggedMessage& m : log.take())
        refusals += m.text.find("refused") != std::string::npos;
    EXPECT_EQ(refusals, 1u);

    // A warp given before the clock starts (an option) is refused there, and the clock runs.
    globals->getSubsystemMgr()->remove("time");
    avSetLong("/sim/time/warp", kMax);
    avtest::LogCapture startLog(KS_ALERT);
    manager = new TimeManager;
    globals->getSubsystemMgr()->add("time", manager, KSSubsystemMgr::INIT);
    manager->init();
    // No warp had been accepted yet, so the fallback is 0.
    EXPECT_EQ(avGetLong("/sim/time/warp"), 0);
    EXPECT_TRUE(avtest::LogCapture::contains(startLog.take(), "time warp of 9223372036854775807 s"));
    frame(0.01);
    EXPECT_EQ(timeOfDay(), systemSeconds());
}

// init() writes the default of 1 only where the property has no value.
TEST_F(TimeManagerTest, SpeedUpSetBeforeInitSurvives)
{
    globals->getSubsystemMgr()->remove("time");
    avSetDouble("/sim/speed-up", 4.0);
    manager = new TimeManager;
    globals->getSubsystemMgr()->add("time", manager, KSSubsystemMgr::INIT);
    manager->init();
    EXPECT_DOUBLE_EQ(manager->getSimSpeedUpFactor(), 4.0);
    EXPECT_TRUE(globals->getTimeOfDay() != nullptr);
}

} // namespace

// However fast the simulation is asked to run, a frame asks the model for a bounded number of
// steps and says so once; a speed-up that is no number of 0 or above is refused.
TEST_F(TimeManagerTest, SpeedUpIsBoundedToTheStepsOneFrameMayRun)
{
    avSetBool("/sim/sceneryloaded", true);
    frame(0.0);
    struct Case {
        double speedUp;
        double maxSteps;  // /sim/max-model-steps-per-frame; 0: not set
        double steps;     // model steps of a 1/60 s frame
        const char* message;
    };
    // A frame of 1/60 s is two steps at normal speed. 400 times that is 800 and passes; a million
    // times is cut to the default of 1000, and the case that sets its own limit to 10. Refused
    // values run at normal speed, two steps.
    const Case cases[] = {
        {1e6, 0, 1000, "/sim/max-model-steps-per-frame"},
        {std::numeric_limits<double>::infinity(), 0, 1000, "/sim/max-model-steps-per-frame"},
        {1e308, 10, 10, "/sim/max-model-steps-per-frame"},
        {400, 0, 800, nullptr},
        {std::numeric_limits<double>::quiet_NaN(), 0, 2, "/sim/speed-up must be a number of 0 or above"},
        {-3, 0, 2, "/sim/speed-up must be a number of 0 or above"},
    };
    for (const Case& c : cases) {
        avSetDouble("/sim/speed-up", c.speedUp);
        avSetDouble("/sim/max-model-steps-per-frame", c.maxSteps);
        avtest::LogCapture log(KS_WARN);
        // Three frames in the same state, to show that the message comes with the first one only.
        for (int i = 0; i < 3; ++i) {
            double simDt = 0, realDt = 0;
            frame(1.0 / 60, simDt, realDt);
            EXPECT_NEAR(simDt * 120, c.steps, 1e-6) << c.speedUp;
        }
        const std::vector<avtest::LoggedMessage> messages = log.take();
        if (c.message) {
            ASSERT_EQ(messages.size(), 1u) << c.speedUp << ": said once";
            EXPECT_NE(messages[0].text.find(c.message), std::string::npos) << messages[0].text;
        } else {
            EXPECT_TRUE(messages.empty()) << c.speedUp;
        }
        // 1000 steps instead of 2 is 500 times normal speed, so three frames add about 25 s to the
        // warp. Counting by the speed asked for would give an infinite drift in the second case.
        EXPECT_LT(std::abs(double(avGetLong("/sim/time/warp"))), 1e6) << "the time of day drifts as the frames ran";
        // One frame at normal speed clears the manager's notes of what it has already said, so
        // that the next case logs again.
        avSetDouble("/sim/speed-up", 1);
        frame(1.0 / 60);
    }
}
