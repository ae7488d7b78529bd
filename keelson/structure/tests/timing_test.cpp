#include "keelson/structure/subsystem_mgr.hpp"
#include "test_support.hpp"

#include "keelson/platform/clock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using kstest::LogRecorder;
using kstest::ManualClock;
using kstest::Recorder;
using testing::ElementsAre;

namespace {

struct Published
{
    std::string name;
    int count;
    double mean;
};

std::vector<Published>& published()
{
    static std::vector<Published> seen;
    return seen;
}

void collect(void* target, const std::string& name, SampleStatistic& stat)
{
    EXPECT_EQ(target, &published());
    published().push_back({name, stat.samples(), stat.mean()});
    stat.reset();
}

class TimingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        published().clear();
        KSSubsystem::maxSubsystemTimePerFrameMs = 7;
    }
    void TearDown() override
    {
        KSSubsystem::subsystemTimingHook = nullptr;
        KSSubsystem::subsystemTimingHookTarget = nullptr;
        KSSubsystem::maxSubsystemTimePerFrameMs = 7;
        KSSubsystem::subsystemTimingDumpRequested = false;
    }
    void timingOn()
    {
        KSSubsystem::subsystemTimingHookTarget = &published();
        KSSubsystem::subsystemTimingHook = collect;
    }
    KSSharedPtr<Recorder> add(const std::string& name, double costMs,
                              KSSubsystemMgr::GroupType g = KSSubsystemMgr::GENERAL)
    {
        KSSharedPtr<Recorder> r(new Recorder(journal, name));
        r->costMs = costMs;
        mgr.add(name, r, g);
        return r;
    }

    ManualClock clock;
    std::vector<std::string> journal;
    KSSubsystemMgr mgr;
};

TEST_F(TimingTest, OverrunsAreReportedOnlyWhileTimingIsOn)
{
    add("slow", 20);
    add("quick", 1);
    {
        LogRecorder log;
        mgr.update(0.1);
        EXPECT_TRUE(log.matching("overrun").empty());
    }
    timingOn();
    LogRecorder log;
    mgr.update(0.1);
    EXPECT_THAT(log.matching("overrun"), ElementsAre("Subsystem slow total   0.04s overrun  20.00ms"));

    KSSubsystem::maxSubsystemTimePerFrameMs = 20; // 20 ms is not above 20
    LogRecorder quiet;
    mgr.update(0.1);
    EXPECT_TRUE(quiet.matching("overrun").empty());
}

TEST_F(TimingTest, TotalsAddUpFractionsOfAMillisecond)
{
    auto r = add("tiny", 0.25);
    for (int i = 0; i < 400; ++i)
        mgr.update(0.01);
    KSSubsystemGroup* g = mgr.get_group(KSSubsystemMgr::GENERAL);
    EXPECT_NEAR(g->getTimerStats().at("tiny"), 0.1, 1e-9); // 400 x 0.25 ms, not 400 x 0
    EXPECT_NEAR(r->cumulativeUpdateTime(), 100.0, 1e-6);
    EXPECT_NEAR(g->cumulativeUpdateTime(), 100.0, 1e-6);

    KSSharedPtr<Recorder> anonymous(new Recorder(journal, "anonymous"));
    anonymous->costMs = 1;
    g->set_subsystem("", anonymous);
    mgr.update(0.01);
    EXPECT_EQ(g->getTimerStats().count(""), 0u); // no entry for a member without a name

    g->getTimerStats().clear(); // the group's entries are found anew
    mgr.update(0.01);
    EXPECT_NEAR(g->getTimerStats().at("tiny"), 0.00025, 1e-12);

    timingOn();
    mgr.update(0.01);
    mgr.update(0.01);
    mgr.reportTimingStats();
    ASSERT_EQ(published().size(), 2u);
    EXPECT_EQ(published()[0].name, "tiny");
    EXPECT_EQ(published()[0].count, 2);
    EXPECT_NEAR(published()[0].mean, 250.0, 1e-6); // microseconds
    EXPECT_NEAR(published()[1].mean, 1000.0, 1e-6);
}

// With timing off a member that does not run (interval not over, or suspended) costs no
// clock reading, and the totals of those that run stay exact; with timing on every member
// is timed, skipped ones included.
TEST_F(TimingTest, SkippedMembersTakeNoClockReadingWhileTimingIsOff)
{
    static int readings;
    static int64_t nowNs;
    readings = 0;
    nowNs = 0;
    KSSubsystem::setTimingClock([] {
        ++readings;
        return nowNs;
    });
    struct Costly : KSSubsystem
    {
        double ms;
        explicit Costly(double m) : ms(m) {}
        void update(double) override { nowNs += static_cast<int64_t>(ms * 1e6); }
    };
    KSSubsystemGroup* g = mgr.get_group(KSSubsystemMgr::GENERAL);
    g->set_subsystem("every-frame", new Costly(2));
    g->set_subsystem("interval", new Costly(5), 0.5); // runs at every fourth update of 0.125
    g->set_subsystem("resting", new Costly(1));
    g->get_subsystem("resting")->suspend();
    g->set_subsystem("last", new Costly(3));

    for (int i = 0; i < 10; ++i)
        g->update(0.125);
    // One reading to open each update, one after each member that ran.
    EXPECT_EQ(readings, 10 * (1 + 2) + 2);
    const auto& totals = g->getTimerStats();
    EXPECT_NEAR(totals.at("every-frame"), 0.020, 1e-12);
    EXPECT_NEAR(totals.at("interval"), 0.010, 1e-12);
    EXPECT_NEAR(totals.at("last"), 0.030, 1e-12);
    EXPECT_EQ(totals.at("resting"), 0.0);
    EXPECT_NEAR(g->cumulativeUpdateTime(), 60.0, 1e-9);

    g->getTimerStats().clear();
    g->update(0.125);
    EXPECT_EQ(g->getTimerStats().count("resting"), 1u); // a skipped member keeps its entry

    timingOn();
    readings = 0;
    g->update(0.125);
    EXPECT_EQ(readings, 1 + 4);
    KSSubsystem::setTimingClock(nullptr);
}

TEST_F(TimingTest, SweepVisitsGroupsInOrderAndStopsWhenTheHookGoes)
{
    add("sound-a", 0, KSSubsystemMgr::SOUND);
    add("init-a", 0, KSSubsystemMgr::INIT);
    add("fdm-a", 0, KSSubsystemMgr::FDM);
    add("fdm-b", 0, KSSubsystemMgr::FDM);
    timingOn();
    mgr.update(0.1);
    mgr.reportTimingStats();
    std::vector<std::string> names;
    for (const auto& p : published())
        names.push_back(p.name);
    EXPECT_THAT(names, ElementsAre("init-a", "fdm-a", "fdm-b", "sound-a"));

    published().clear();
    KSSubsystem::subsystemTimingHook = [](void*, const std::string& name, SampleStatistic&) {
        published().push_back({name, 0, 0});
        KSSubsystem::subsystemTimingHook = nullptr;
    };
    mgr.reportTimingStats();
    EXPECT_EQ(published().size(), 1u);
}

TEST_F(TimingTest, AReportRequestGivesOneReportPerGroupInThatFrame)
{
    add("alpha", 2);
    add("beta", 3, KSSubsystemMgr::FDM);
    mgr.update(0.1);
    KSSubsystem::subsystemTimingDumpRequested = true;
    LogRecorder log;
    mgr.update(0.1);
    EXPECT_FALSE(KSSubsystem::subsystemTimingDumpRequested);
    mgr.update(0.1); // no second report
    const auto all = log.take();
    std::vector<std::string> lines;
    for (const auto& m : all)
        if (m.cls == KS_EVENT)
            lines.push_back(m.text);
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("SubSystemGroup: "); }),
              6);
    // The general group: its own totals, then its member's report.
    auto it = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("s alpha") != std::string::npos; });
    ASSERT_NE(it, lines.end());
    EXPECT_EQ(*it, "   0.004s alpha");
    EXPECT_EQ(*(it + 1), std::string("SubSystemGroup: ") + typeid(KSSubsystemGroup).name() + "  0.004s");
    EXPECT_EQ(*(it + 2), "SubSystem:   0.004s"); // alpha itself
}

TEST_F(TimingTest, OverrunReportShowsWhatChangedInTheMembersOwnTotals)
{
    // A member that keeps totals of its own (as the event manager does per timer).
    KSSharedPtr<Recorder> r(new Recorder(journal, "gamma"));
    r->set_subsystem_id("gamma.one");
    r->costMs = 20;
    r->onUpdate = [&] { r->getTimerStats()["work"] += r->costMs ? 0.02 : 0.01; };
    mgr.add("gamma.one", r);
    timingOn();
    LogRecorder log;
    mgr.update(0.1);
    mgr.update(0.1);
    r->costMs = 0; // a frame without time: no overrun, and no header below
    mgr.update(0.1);
    r->reportTiming(&r->getTimerStats());
    std::vector<std::string> texts;
    for (const auto& m : log.take())
        if (m.cls == KS_EVENT && m.text.find("overrun") == std::string::npos)
            texts.push_back(m.text);
    EXPECT_THAT(texts, ElementsAre("  +20    one(+20ms).work  total   0.02s ",
                                   "  +20    one(+20ms).work  total   0.04s ",
                                   "  +10    work  total   0.05s "));
}

} // namespace

namespace {

// The default timing clock: never backwards, and on the monotonic clock's scale.
TEST(TimingClockTest, FollowsTheMonotonicClockAndNeverGoesBack)
{
    KSSubsystem::setTimingClock(nullptr);
    const int64_t start = keelson::platform::monotonicNanoseconds();
    int64_t previous = KSSubsystem::timingNow();
    bool ordered = true;
    // Long enough to pass several settings against the monotonic clock.
    while (keelson::platform::monotonicNanoseconds() - start < 30000000) {
        const int64_t now = KSSubsystem::timingNow();
        ordered = ordered && now >= previous;
        previous = now;
    }
    EXPECT_TRUE(ordered);
    // Within a millisecond of the monotonic clock read just before and just after.
    const int64_t before = keelson::platform::monotonicNanoseconds();
    const int64_t ours = KSSubsystem::timingNow();
    const int64_t after = keelson::platform::monotonicNanoseconds();
    EXPECT_GE(ours, before - 1000000);
    EXPECT_LE(ours, after + 1000000);
}

} // namespace
