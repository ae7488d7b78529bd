#include "keelson/structure/subsystem.hpp"
#include "keelson/threads/exclusive_thread.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <semaphore>

namespace {

class Blocked : public KSExclusiveThread
{
public:
    std::binary_semaphore gate{0};

protected:
    int process() override
    {
        gate.acquire();
        return 0;
    }
};

// Programs that run subsystems hear the worker threads' hand-shake diagnostics in the log.
TEST(ThreadDiagnostics, ReachTheLogUnderTheScriptClass)
{
    KSSharedPtr<KSSubsystemGroup> keepTheFrameworkLinked(new KSSubsystemGroup);
    kstest::LogRecorder log;
    Blocked worker;
    worker.ensureRunning();
    worker.startJob();
    worker.startJob();
    worker.gate.release();
    worker.awaitCompletion();
    worker.gate.release(); // for the job stop() hands over
    worker.stop();
    bool seen = false;
    for (const auto& m : log.take())
        seen |= m.cls == KS_EMBER && m.priority == KS_ALERT && m.text == "[KSExclusiveThread]  not finished - skipping";
    EXPECT_TRUE(seen);
}

} // namespace
