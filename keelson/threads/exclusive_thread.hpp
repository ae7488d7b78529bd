#pragma once
// A worker thread that performs one job at a time on request. A controlling thread hands
// it a job with startJob() at one moment and collects the result later with
// awaitCompletion(); the worker runs process() once per job. The interpreter's background
// garbage collector is one.
//
// Threads: one controlling thread calls ensureRunning(), startJob(), awaitCompletion(),
// clearAwaitTime() and stop(); the worker alone runs run(), awaitJob(), finishJob() and
// process(). isRunning() and awaitTime() may be read anywhere.

#include "keelson/threads/thread.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class KSExclusiveThread : public KSThread
{
public:
    /// Receives the hand-shake diagnostics ("[KSExclusiveThread]  ..."). This layer sits
    /// below the log, so the log routes them here when it starts; until then (or with no
    /// hook) they go to standard error.
    using DiagnosticHook = void (*)(const char* message);
    static void setDiagnosticHook(DiagnosticHook hook) noexcept;

    KSExclusiveThread();
    /// The worker must have been stopped (stop()) before the object goes.
    ~KSExclusiveThread() override;

    /// Starts the worker unless it was started before (and has not stopped since).
    void ensureRunning();
    /// The worker loop is executing.
    bool isRunning() const noexcept { return _running.load(); }

    /// Hands the worker one job; logs and does nothing while the previous job is outstanding.
    void startJob();
    /// Blocks until no job is outstanding. After a job that reported work, records the
    /// time waited in awaitTime().
    virtual void awaitCompletion();
    /// Microseconds the last awaitCompletion() waited for a job that did work.
    int32_t awaitTime() const noexcept { return _awaitTime.load(); }
    void clearAwaitTime() noexcept { _awaitTime.store(0); }

    /// Ends the worker loop and joins the thread. An idle worker runs process() once more
    /// before it sees the request; a busy one finishes its job and ends. The object may be
    /// started again afterwards.
    void stop();

protected:
    /// The worker loop: waits for a job, runs process(), reports completion, until stopped.
    void run() override;
    /// One job; non-zero means that work was done.
    virtual int process() = 0;

    /// Worker side: waits until a job has been handed over (true) or, with none pending,
    /// a stop has been requested (false).
    bool awaitJob();
    /// Worker side: marks the job complete and wakes a waiting controller.
    void finishJob();

private:
    static void diagnostic(const char* message);

    std::mutex _jobMutex;
    std::condition_variable _jobCond;
    int64_t _awaitStampNs = 0;
    std::mutex _completionMutex;
    std::condition_variable _completionCond;

    std::atomic<bool> _started{false};
    std::atomic<bool> _stopRequested{false};
    std::atomic<bool> _jobReady{false};
    std::atomic<bool> _complete{true};
    std::atomic<bool> _processed{false};
    std::atomic<bool> _running{false};
    std::atomic<int32_t> _awaitTime{0};
};
