#include "keelson/threads/exclusive_thread.hpp"
#include "keelson/threads/thread.hpp"
#include "keelson/threads/wait_condition.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

namespace {

class CountingThread : public KSThread
{
public:
    std::atomic<int> runs{0};
    KSThreadId seenId;

protected:
    void run() override
    {
        seenId = ksCurrentThreadId();
        ++runs;
    }
};

TEST(Thread, StartsOnceUntilJoinedAndCanRunAgain)
{
    CountingThread t;
    t.join(); // never started: returns at once
    ASSERT_TRUE(t.start());
    EXPECT_FALSE(t.start());
    t.join();
    EXPECT_EQ(t.runs.load(), 1);
    EXPECT_NE(t.seenId, ksCurrentThreadId());
    ASSERT_TRUE(t.start());
    t.join();
    EXPECT_EQ(t.runs.load(), 2);
}

TEST(WaitCondition, KeepsOneSignalForTheNextWait)
{
    KSWaitCondition cond;
    std::mutex m;
    std::unique_lock lock(m);
    cond.signal();
    cond.wait(m); // the earlier signal is consumed without blocking
    EXPECT_TRUE(lock.owns_lock());

    cond.signal();
    cond.signal(); // several signals count as one
    EXPECT_TRUE(cond.waitFor(m, 0));
    EXPECT_FALSE(cond.waitFor(m, 0)); // nothing left, and a zero time does not wait

    cond.signalAll();
    EXPECT_TRUE(cond.waitFor(m, 0));
}

TEST(WaitCondition, WakesAWaiterOnAnotherThread)
{
    KSWaitCondition cond;
    std::mutex m;
    std::atomic<bool> woke{false};
    class Waiter : public KSThread
    {
    public:
        Waiter(KSWaitCondition& c, std::mutex& mm, std::atomic<bool>& w) : c(c), m(mm), w(w) {}
        KSWaitCondition& c;
        std::mutex& m;
        std::atomic<bool>& w;

    protected:
        void run() override
        {
            std::unique_lock lock(m);
            c.wait(m);
            w = true;
        }
    } waiter(cond, m, woke);
    ASSERT_TRUE(waiter.start());
    cond.signal(); // whether the waiter already waits or not, the signal is not lost
    waiter.join();
    EXPECT_TRUE(woke.load());
}

// A worker whose job blocks until the test lets it go, so the hand-shake states can be
// observed without any clock.
class GatedWorker : public KSExclusiveThread
{
public:
    std::atomic<int> jobs{0};
    std::counting_semaphore<16> gate{0};
    bool gated = false;

protected:
    int process() override
    {
        if (gated)
            gate.acquire();
        ++jobs;
        return 1;
    }
};

std::vector<std::string>& diagnostics()
{
    static std::vector<std::string> seen;
    return seen;
}

class ExclusiveThreadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        diagnostics().clear();
        KSExclusiveThread::setDiagnosticHook([](const char* m) { diagnostics().push_back(m); });
    }
    void TearDown() override { KSExclusiveThread::setDiagnosticHook(nullptr); }
};

TEST_F(ExclusiveThreadTest, RunsOneJobPerRequestAndStopsAfterOneMore)
{
    GatedWorker w;
    w.awaitCompletion(); // nothing outstanding: returns at once
    EXPECT_EQ(w.awaitTime(), 0);

    w.ensureRunning();
    for (int i = 1; i <= 3; ++i) {
        w.startJob();
        w.awaitCompletion();
        EXPECT_EQ(w.jobs.load(), i);
    }
    EXPECT_TRUE(w.isRunning());
    w.clearAwaitTime();
    EXPECT_EQ(w.awaitTime(), 0);

    w.stop(); // the idle worker runs one more job, then leaves its loop
    EXPECT_EQ(w.jobs.load(), 4);
    EXPECT_FALSE(w.isRunning());
    EXPECT_FALSE(w.isStarted());

    w.ensureRunning(); // restartable
    w.startJob();
    w.awaitCompletion();
    EXPECT_EQ(w.jobs.load(), 5);
    w.stop();
    EXPECT_TRUE(diagnostics().empty());
}

TEST_F(ExclusiveThreadTest, RefusesASecondJobWhileOneIsOutstanding)
{
    GatedWorker w;
    w.gated = true;
    w.ensureRunning();
    w.startJob();
    w.startJob(); // the first has not finished
    ASSERT_EQ(diagnostics().size(), 1u);
    EXPECT_EQ(diagnostics()[0], "[KSExclusiveThread]  not finished - skipping");

    w.gate.release();
    w.awaitCompletion();
    EXPECT_EQ(w.jobs.load(), 1);

    w.gate.release(); // for the last job that stop() hands over
    w.stop();
    EXPECT_EQ(w.jobs.load(), 2);
}

TEST_F(ExclusiveThreadTest, StopWithoutWorkerLeavesNoJobBehind)
{
    GatedWorker w;
    w.stop(); // never started
    w.ensureRunning();
    w.startJob(); // accepted: no job was left outstanding by stop()
    w.awaitCompletion();
    EXPECT_EQ(w.jobs.load(), 1);
    w.stop();
    EXPECT_TRUE(diagnostics().empty());
}

} // namespace
