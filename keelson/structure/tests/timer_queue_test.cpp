/*
 * Steps a KSTimerQueue by hand and checks which timers fire and in what order. schedule() gives
 * each timer a callback that appends its name to fired, which the tests then compare with the
 * expected order. Time is the sum of the steps passed to update(), so nothing waits on a real
 * clock.
 */
#include "keelson/structure/timer_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <queue>
#include <random>

using testing::ElementsAre;

namespace {

class TimerQueueTest : public testing::Test
{
protected:
    KSTimer* schedule(const std::string& name, double interval, double delay, bool repeat)
    {
        auto t = std::make_unique<KSTimer>();
        t->name = name;
        t->interval = interval;
        t->repeat = repeat;
        t->callback = ksMakeCallback([this, name] { fired.push_back(name); });
        // Taken before the move; it dangles once the queue has deleted the timer.
        KSTimer* raw = t.get();
        queue.insert(std::move(t), delay);
        return raw;
    }

    KSTimerQueue queue;
    KSSubsystem::TimerStats stats;
    std::vector<std::string> fired;
};

TEST_F(TimerQueueTest, OneShotFiresWhenTheClockReachesItsTimeAndNeverAgain)
{
    schedule("once", 0.5, 0.5, false);
    for (int i = 0; i < 4; ++i)
        queue.update(0.125, stats); // the fourth update reaches 0.5 exactly
    EXPECT_THAT(fired, ElementsAre("once"));
    EXPECT_TRUE(queue.empty());
    queue.update(10, stats);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(stats.count("once"), 1u);
}

TEST_F(TimerQueueTest, RepeatingTimerShorterThanTheStepRunsOncePerUpdate)
{
    schedule("fast", 1e-6, 0, true);
    for (int i = 0; i < 5; ++i)
        queue.update(0.1, stats);
    EXPECT_EQ(fired.size(), 5u);
    // The clock stays near 0.5 and the timer is due 1e-6 later, so a zero step runs nothing.
    queue.update(0, stats); // next due one interval after the last run
    EXPECT_EQ(fired.size(), 5u);
}

TEST_F(TimerQueueTest, RemovalFromTheMiddleKeepsDueOrder)
{
    // A pseudo-random schedule checked against a standard priority queue.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> due(0, 100);
    std::vector<KSTimer*> timers;
    std::vector<std::pair<double, std::string>> expected;
    for (int i = 0; i < 200; ++i) {
        const double d = due(rng);
        const std::string name = "t" + std::to_string(i);
        timers.push_back(schedule(name, 1, d, false));
        if (i % 3 != 0)
            expected.emplace_back(d, name);
    }
    // Takes out t0, t3 and so on to t198, leaving 133 of 200; each returned owner is a temporary,
    // so the timer dies at once.
    for (int i = 0; i < 200; i += 3)
        ASSERT_NE(queue.remove(timers[i]), nullptr);
    EXPECT_EQ(queue.findByName("t0"), nullptr);
    EXPECT_NE(queue.findByName("t1"), nullptr);
    std::sort(expected.begin(), expected.end());
    queue.update(1000, stats);
    ASSERT_EQ(fired.size(), expected.size());
    for (size_t i = 0; i < fired.size(); ++i)
        EXPECT_EQ(fired[i], expected[i].second) << i;
}

TEST_F(TimerQueueTest, ClearDuringACallbackDeletesTheRunningTimerAfterIt)
{
    auto t = std::make_unique<KSTimer>();
    t->name = "clearer";
    t->repeat = true;
    // The queue sets the running timer aside with repeat off, so this callback outlives its own
    // call and update() deletes it afterwards.
    t->callback = ksMakeCallback([this] { queue.clear(); });
    queue.insert(std::move(t), 0.1);
    // Due in the same update but after the clearer, so it is gone before its turn.
    schedule("other", 1, 0.2, false);
    queue.update(1, stats);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(fired.empty());
}

} // namespace
