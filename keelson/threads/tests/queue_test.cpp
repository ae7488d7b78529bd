/*
 * Tests the blocking queue with several real producer threads and with a batch that is partly
 * handed back, then the restart of a thread and the stored signal of a wait condition. Producers
 * tag what they push with their id and a running number. The single consumer checks the numbers
 * per id, because elements of different producers may interleave freely.
 */
#include "keelson/threads/blocking_queue.hpp"
#include "keelson/threads/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

class Producer : public KSThread
{
public:
    Producer(KSBlockingQueue<std::pair<int, int>>& queue, int id, int count)
        : _queue(queue), _id(id), _count(count)
    {
    }

protected:
    void run() override
    {
        for (int i = 0; i < _count; ++i)
            _queue.push({_id, i});
    }

private:
    // Held by reference, so the queue must outlive the thread; the test declares it before the
    // producers.
    KSBlockingQueue<std::pair<int, int>>& _queue;
    int _id;
    int _count;
};

TEST(BlockingQueue, ManyProducersOneConsumerKeepEachOrder)
{
    constexpr int kThreads = 4, kEach = 5000;
    KSBlockingQueue<std::pair<int, int>> queue;
    std::vector<std::unique_ptr<Producer>> producers;
    for (int id = 0; id < kThreads; ++id) {
        producers.push_back(std::make_unique<Producer>(queue, id, kEach));
        ASSERT_TRUE(producers.back()->start());
        EXPECT_FALSE(producers.back()->start()); // already started
    }
    std::vector<int> next(kThreads, 0);
    // Pops exactly what is pushed, 4 * 5000 = 20000 elements: one pop more would wait forever, one
    // fewer would leave an element behind.
    for (int n = 0; n < kThreads * kEach; ++n) {
        auto [id, i] = queue.pop(); // waits while the producers are behind
        ASSERT_EQ(i, next[id]) << "thread " << id;
        ++next[id];
    }
    for (auto& p : producers)
        p->join();
    EXPECT_TRUE(queue.empty());
}

TEST(BlockingQueue, BatchPopCanGiveBackWhatItDidNotUse)
{
    KSBlockingQueue<int> queue;
    for (int i = 1; i <= 5; ++i)
        queue.push(i);
    std::deque<int> batch;
    queue.popAll(batch);
    EXPECT_TRUE(queue.empty());
    ASSERT_EQ(batch.size(), 5u);
    batch.pop_front();
    batch.pop_front();
    queue.push(6); // arrived while the batch was being worked on
    // The batch still holds 3, 4, 5 and goes in front of the 6 already queued, so the older
    // elements come out first.
    queue.unpopFront(std::move(batch));
    std::vector<int> rest;
    while (!queue.empty())
        rest.push_back(queue.pop());
    EXPECT_EQ(rest, (std::vector<int>{3, 4, 5, 6}));
}

TEST(Thread, CanBeStartedAgainAfterJoin)
{
    struct Counter : KSThread
    {
        std::atomic<int> runs{0};
        void run() override { ++runs; }
    } counter;
    counter.join(); // not started: nothing happens
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(counter.start());
        counter.join();
    }
    EXPECT_EQ(counter.runs, 3);
}

TEST(WaitCondition, SignalGivenBeforeWaitIsKept)
{
    KSWaitCondition condition;
    std::mutex mutex;
    condition.signal();
    std::lock_guard lock(mutex);
    condition.wait(mutex); // returns at once: the flag was kept
    SUCCEED();
}

} // namespace
