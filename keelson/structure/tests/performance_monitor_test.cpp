#include "keelson/structure/performance_monitor.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

using kstest::ManualClock;
using kstest::Recorder;

namespace {

class PerformanceMonitorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        root = props->getNode("/sim/performance-monitor", true);
        monitor = new KSPerformanceMonitor(&mgr, root);
        mgr.add("performance-mon", monitor, KSSubsystemMgr::GENERAL);
        for (auto [name, group] : {std::pair{"fdm-model", KSSubsystemMgr::FDM},
                                   std::pair{"init-clock", KSSubsystemMgr::INIT},
                                   std::pair{"sound-mix", KSSubsystemMgr::SOUND}}) {
            KSSharedPtr<Recorder> r(new Recorder(journal, name));
            r->costMs = 3;
            mgr.add(name, r, group);
        }
        mgr.bind();
        mgr.init();
    }
    void TearDown() override
    {
        KSSubsystem::subsystemTimingHook = nullptr;
        KSSubsystem::subsystemTimingHookTarget = nullptr;
        KSSubsystem::maxSubsystemTimePerFrameMs = 7;
        KSSubsystem::subsystemTimingDumpRequested = false;
    }
    // A frame of 100 ms wall time in which the subsystems take their own time.
    void frame()
    {
        ManualClock::advanceMs(100 - 9);
        mgr.update(0.1);
    }
    int published() const { return static_cast<int>(root->getNode("subsystems")->getChildren("subsystem").size()); }

    ManualClock clock;
    std::vector<std::string> journal;
    KSSharedPtr<KSPropertyNode> props{new KSPropertyNode};
    KSSharedPtr<KSPropertyNode> root;
    KSSubsystemMgr mgr;
    KSPerformanceMonitor* monitor = nullptr;
};

TEST_F(PerformanceMonitorTest, DisabledMonitorOnlyForwardsDumpRequests)
{
    EXPECT_FALSE(root->getBoolValue("dump-stats", true)); // reset at bind
    root->setBoolValue("dump-stats", true);
    root->setIntValue("max-time-per-frame-ms", 1);
    frame();
    // The monitor (general group) ran before sound: the request was set and cleared again
    // by the manager at the end of the frame.
    EXPECT_FALSE(root->getBoolValue("dump-stats"));
    EXPECT_FALSE(KSSubsystem::subsystemTimingDumpRequested);
    EXPECT_EQ(KSSubsystem::subsystemTimingHook, nullptr);
    EXPECT_EQ(KSSubsystem::maxSubsystemTimePerFrameMs, 7); // not read while off
    for (int i = 0; i < 30; ++i)
        frame();
    EXPECT_EQ(published(), 0);
    auto* fdm = mgr.get_group(KSSubsystemMgr::FDM)->member("fdm-model");
    EXPECT_EQ(fdm->timeStat.samples(), 0);
}

TEST_F(PerformanceMonitorTest, PublishesEveryIntervalInGroupOrder)
{
    root->setDoubleValue("interval-s", 2);
    root->setIntValue("max-time-per-frame-ms", 20);
    root->setBoolValue("enabled", true);
    frame(); // switched on here
    EXPECT_EQ(KSSubsystem::maxSubsystemTimePerFrameMs, 20);
    EXPECT_NE(KSSubsystem::subsystemTimingHook, nullptr);
    int frames = 0;
    while (published() == 0 && frames < 100) {
        frame();
        ++frames;
    }
    // Published at the first update more than 2000 ms after switching on.
    EXPECT_EQ(frames, 21);
    ASSERT_EQ(published(), 4);
    const char* order[] = {"init-clock", "performance-mon", "fdm-model", "sound-mix"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(root->getNode("subsystems")->getChild("subsystem", i)->getStringValue("name"), order[i]);
    KSPropertyNode* fdm = root->getNode("subsystems/subsystem[2]");
    EXPECT_DOUBLE_EQ(fdm->getDoubleValue("mean-ms"), 3.0);
    EXPECT_DOUBLE_EQ(fdm->getDoubleValue("stddev-ms"), 0.0);
    const double firstCount = fdm->getDoubleValue("count");
    // From the switch (the fdm group runs after the monitor in that frame) to the
    // publication (the monitor runs before the fdm group).
    EXPECT_EQ(firstCount, 21);
    EXPECT_DOUBLE_EQ(fdm->getDoubleValue("total-ms"), 63.0);
    // Reset by the publication, then timed once more in the same frame.
    EXPECT_EQ(mgr.get_group(KSSubsystemMgr::FDM)->member("fdm-model")->timeStat.samples(), 1);

    for (int i = 0; i < 21; ++i)
        frame();
    EXPECT_EQ(fdm->getDoubleValue("count"), 21);
    EXPECT_DOUBLE_EQ(fdm->getDoubleValue("cumulative-ms"), 126.0); // grows from publication to publication
}

TEST_F(PerformanceMonitorTest, SwitchingOffRemovesTheHookAndOnRestartsTheInterval)
{
    root->setDoubleValue("interval-s", 1);
    root->setBoolValue("enabled", true);
    frame();
    root->setBoolValue("enabled", false);
    frame();
    EXPECT_EQ(KSSubsystem::subsystemTimingHook, nullptr);
    for (int i = 0; i < 20; ++i)
        frame();
    EXPECT_EQ(published(), 0);
    root->setBoolValue("enabled", true);
    frame();
    for (int i = 0; i < 10; ++i)
        frame();
    EXPECT_EQ(published(), 0); // 1000 ms since the switch: not more than the interval
    frame();
    EXPECT_EQ(published(), 4);
    // A member not updated during an interval shows infinite extremes and zero counts.
    // A sweep outside the monitor's update continues the numbering: entries 4 to 7.
    mgr.reportTimingStats();
    KSPropertyNode* entry = root->getNode("subsystems/subsystem[4]");
    EXPECT_STREQ(entry->getStringValue("name"), "init-clock");
    EXPECT_EQ(entry->getDoubleValue("count"), 0);
    EXPECT_TRUE(std::isinf(entry->getDoubleValue("min-ms")));
}

} // namespace

namespace {

TEST(PerformanceMonitorLifetime, UnboundOrDestroyedMonitorIsNeverCalledThroughTheHook)
{
    kstest::ManualClock clock;
    KSSubsystemMgr mgr;
    KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
    KSSharedPtr<KSPerformanceMonitor> monitor(new KSPerformanceMonitor(&mgr, root));
    std::vector<std::string> journal;
    mgr.add("member", new Recorder(journal, "member"));
    monitor->bind();
    root->setBoolValue("enabled", true);
    monitor->update(0);
    mgr.update(0.1);
    monitor->unbind(); // the hook stays installed
    mgr.reportTimingStats();
    EXPECT_EQ(mgr.get_group(KSSubsystemMgr::GENERAL)->member("member")->timeStat.samples(), 0);
    monitor.reset();
    EXPECT_EQ(KSSubsystem::subsystemTimingHook, nullptr);
    EXPECT_EQ(KSSubsystem::subsystemTimingHookTarget, nullptr);
    mgr.update(0.1);
    KSSubsystem::maxSubsystemTimePerFrameMs = 7; // written by the monitor's update
}

} // namespace
