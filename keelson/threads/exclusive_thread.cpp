#include "keelson/threads/exclusive_thread.hpp"

#include "keelson/platform/clock.hpp"

#include <cstdio>

namespace {
std::atomic<KSExclusiveThread::DiagnosticHook> g_diagnosticHook{nullptr};
}

void KSExclusiveThread::setDiagnosticHook(DiagnosticHook hook) noexcept
{
    g_diagnosticHook.store(hook);
}

void KSExclusiveThread::diagnostic(const char* message)
{
    if (DiagnosticHook hook = g_diagnosticHook.load())
        hook(message);
    else
        std::fprintf(stderr, "%s\n", message);
}

KSExclusiveThread::KSExclusiveThread() = default;

KSExclusiveThread::~KSExclusiveThread() = default;

void KSExclusiveThread::ensureRunning()
{
    if (_started.load())
        return;
    // A worker that left its loop by itself is still joinable: collect it first so that
    // the new start cannot fail.
    if (isStarted())
        join();
    _started.store(true);
    if (!start())
        _started.store(false);
}

void KSExclusiveThread::run()
{
    _running.store(true);
    while (awaitJob()) {
        _processed.store(process() != 0);
        finishJob();
    }
    _running.store(false);
    _started.store(false);
    _stopRequested.store(false);
}

void KSExclusiveThread::startJob()
{
    std::lock_guard lock(_jobMutex);
    if (!_complete.load()) {
        diagnostic("[KSExclusiveThread]  not finished - skipping");
        return;
    }
    if (!_complete.exchange(false))
        diagnostic("[KSExclusiveThread]  concurrent failure (2)");
    if (_jobReady.exchange(true))
        diagnostic("[KSExclusiveThread]  concurrent failure (1)");
    _jobCond.notify_one();
}

bool KSExclusiveThread::awaitJob()
{
    // A handed-over job wins over a stop request, and both are looked at under the job
    // lock: the job that stop() hands over is always run, and none is left outstanding.
    std::unique_lock lock(_jobMutex);
    _jobCond.wait(lock, [this] { return _jobReady.load() || _stopRequested.load(); });
    return _jobReady.load();
}

void KSExclusiveThread::finishJob()
{
    std::lock_guard lock(_completionMutex);
    if (!_jobReady.exchange(false))
        diagnostic("[KSExclusiveThread]  atomic operation on dataReady failed (5)\n");
    if (_complete.exchange(true))
        diagnostic("[KSExclusiveThread]  atomic operation on complete failed (5)\n");
    _completionCond.notify_one();
}

void KSExclusiveThread::awaitCompletion()
{
    _awaitStampNs = keelson::platform::monotonicNanoseconds();
    std::unique_lock lock(_completionMutex);
    _completionCond.wait(lock, [this] { return _complete.load(); });
    if (_processed.exchange(false)) {
        const int64_t us = (keelson::platform::monotonicNanoseconds() - _awaitStampNs) / 1000;
        _awaitTime.store(static_cast<int32_t>(us > INT32_MAX ? INT32_MAX : us));
    }
}

void KSExclusiveThread::stop()
{
    // Without a worker there is nobody to release; handing over a job here would leave
    // it outstanding for the next worker, which would then refuse every new job.
    if (!isStarted())
        return;
    // The last job first: were the request seen first, an idle worker could leave without
    // taking the job, and the job would stay outstanding.
    startJob();
    {
        std::lock_guard lock(_jobMutex);
        _stopRequested.store(true);
        _jobCond.notify_one();
    }
    join();
    _started.store(false);
    _stopRequested.store(false);
}
