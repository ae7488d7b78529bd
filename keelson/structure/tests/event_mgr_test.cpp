/*
 * Exercises the event manager by stepping two hand-driven clocks and checking which callbacks have
 * run. Most tests go through a fixture whose frame helper stores a real-time step in a property
 * node and then passes a sim-time step to update. Callbacks from the fixture's recorder append
 * their name to one shared list, so the order and number of firings can be compared directly.
 * Timers live in a sim-time or a real-time queue, and the last test skips the fixture to check
 * only the subsystem registration.
 */
#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using kstest::LogRecorder;
using testing::ElementsAre;

namespace {

class EventMgrTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The node stays attached through a later shutdown and init, which the shutdown test
        // relies on when its last timer fires.
        events.init();
        events.setRealtimeProperty(realtime.get());
    }
    // One frame: sim time dt, real time rt.
    void frame(double dt, double rt)
    {
        // The node holds the step of this frame, not a running total, and has to be written before
        // update reads it.
        realtime->setDoubleValue(rt);
        events.update(dt);
    }
    auto recorder(const std::string& what)
    {
        // The name is copied into the closure, as the callback runs long after the caller's string
        // is gone.
        return [this, what] { fired.push_back(what); };
    }

    KSSharedPtr<KSPropertyNode> realtime{new KSPropertyNode};
    KSEventMgr events;
    std::vector<std::string> fired;
};

TEST_F(EventMgrTest, OneShotRealTimeTimerFiresWhenRealTimeReachesItsDelay)
{
    // Without a fourth argument the timer goes by real time. The steps 0.25, 0.125 and 0.125 are
    // exact in binary, so their sum meets 0.5 without rounding.
    events.addEvent("once", recorder("once"), 0.5);
    frame(0.0, 0.25);
    frame(0.0, 0.125);
    EXPECT_TRUE(fired.empty());
    frame(0.0, 0.125); // 0.5 s of real time: due now
    EXPECT_THAT(fired, ElementsAre("once"));
    for (int i = 0; i < 10; ++i)
        frame(1.0, 1.0);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_TRUE(events.realQueue().empty());
    // The run statistics keep the name even after the one-shot timer has left its queue.
    EXPECT_EQ(events.getTimerStats().count("once"), 1u);
}

TEST_F(EventMgrTest, RepeatingTimerShorterThanTheFrameRunsOncePerUpdate)
{
    // A frame of 0.1 s spans a hundred intervals of 0.001 s, yet missed runs are not made up: four
    // frames give four calls.
    events.addTask("fast", recorder("fast"), 0.001, 0, /*simtime*/ true);
    for (int i = 0; i < 4; ++i)
        frame(0.1, 0.0);
    EXPECT_EQ(fired.size(), 4u);
    frame(0.0, 0.5); // no sim time passed: the sim-time timer is not due again
    EXPECT_EQ(fired.size(), 4u);
}

TEST_F(EventMgrTest, EachQueueFollowsItsOwnClock)
{
    events.addEvent("sim", recorder("sim"), 1.0, true);
    events.addEvent("real", recorder("real"), 1.0, false);
    frame(0.0, 1.0); // paused simulation, real time goes on
    EXPECT_THAT(fired, ElementsAre("real"));
    frame(1.0, 0.0);
    EXPECT_THAT(fired, ElementsAre("real", "sim"));

    events.setRealtimeProperty(nullptr); // without the property real time stands still
    events.addEvent("later", recorder("later"), 0.1, false);
    // Five seconds pass for the sim-time queue only, so the real-time timer of 0.1 s stays pending
    // and the list keeps its two names.
    events.update(5.0);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(EventMgrTest, RemovalFromOwnCallbackAndByName)
{
    int runs = 0;
    events.addTask("self", [&] {
        ++runs;
        events.removeTask("self");
    }, 0.1, 0.1);
    events.addEvent("oneshot", [&] { events.removeTask("oneshot"); }, 0.1); // already out of the queue
    events.addTask("twin", recorder("sim-twin"), 0.1, 0.1, true);
    events.addTask("twin", recorder("real-twin"), 0.1, 0.1, false);

    LogRecorder log;
    frame(0.0, 0.2);
    // Both timers would be due again here, so this frame shows that the self-removal took effect
    // and that the one-shot is gone.
    frame(0.2, 0.2);
    EXPECT_EQ(runs, 1);
    // Removing "self" while it runs finds the timer and logs nothing; only the one-shot leaves a
    // warning.
    EXPECT_THAT(log.matching("removeTask"), ElementsAre("removeTask: no task found with name:oneshot"));

    fired.clear();
    events.removeTask("twin"); // the sim-time one goes first
    frame(0.2, 0.2);
    EXPECT_THAT(fired, ElementsAre("real-twin"));
}

TEST_F(EventMgrTest, ShutdownDeletesTimersAndRefusesNewOnes)
{
    events.addTask("tick", recorder("tick"), 0.1);
    events.shutdown();
    events.addTask("late", recorder("late"), 0.1);
    events.removeTask("tick"); // ignored, not even a warning
    frame(1.0, 1.0);
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(events.realQueue().empty());

    events.init(); // usable again
    events.addEvent("back", recorder("back"), 0.1);
    frame(0.0, 0.1);
    EXPECT_THAT(fired, ElementsAre("back"));
}

TEST_F(EventMgrTest, RunTimesGoToTheStatisticsEvenWhenTheyAreClearedMeanwhile)
{
    kstest::ManualClock clock;
    events.addTask("work", [] { kstest::ManualClock::advanceMs(2); }, 0.1, 0.1);
    // With steps of 0.1 s, 0.35 s is first reached in the fourth frame, after "work" has run three
    // times at 2 ms each, giving 0.006 s.
    events.addTask("wipe", [this] { events.getTimerStats().clear(); }, 0.35, 0.35);
    for (int i = 0; i < 3; ++i)
        frame(0, 0.1);
    EXPECT_NEAR(events.getTimerStats().at("work"), 0.006, 1e-12);
    frame(0, 0.1); // "wipe" (due first) empties the map, then "work" runs
    frame(0, 0.1);
    // The entry is made anew after the clearing: the runs of the fourth and fifth frames add up to
    // 0.004 s.
    EXPECT_NEAR(events.getTimerStats().at("work"), 0.004, 1e-12);
}

TEST_F(EventMgrTest, DumpListsBothQueues)
{
    events.addTask("a", [] {}, 2.0, 0, true);
    events.addTask("b", [] {}, 0.0, 0, false); // raised to 1e-6 s
    LogRecorder log;
    events.dump();
    std::vector<std::string> lines;
    for (const auto& m : log.take())
        lines.push_back(m.text);
    EXPECT_THAT(lines, ElementsAre("EventMgr: sim-time queue:", "\ttimer:a, interval=2",
                                   "EventMgr: real-time queue:", "\ttimer:b, interval=1e-06"));
}

TEST(EventMgrRegistration, RegisteredAsEventsInTheDisplayGroup)
{
    EXPECT_EQ(KSSubsystemMgr::defaultGroupFor("events"), KSSubsystemMgr::DISPLAY);
    EXPECT_TRUE(KSSubsystemMgr::dependsFor("events").empty());
    auto s = KSSubsystemMgr::create("events");
    EXPECT_NE(dynamic_cast<KSEventMgr*>(s.get()), nullptr);
}

} // namespace
