#pragma once
// A thread object: derive, implement run(), then start() and join(). The object may be
// started again after join(). start() and join() belong to the thread that owns the object.

#include <thread>

/// Identifies a thread; compare with ksCurrentThreadId() to learn whether code runs on it.
using KSThreadId = std::thread::id;

/// The identifier of the calling thread. Any thread.
KSThreadId ksCurrentThreadId() noexcept;

class KSThread
{
public:
    KSThread() = default;
    KSThread(const KSThread&) = delete;
    KSThread& operator=(const KSThread&) = delete;
    /// Detaches a thread that is still running; stop and join it before if it uses the object.
    virtual ~KSThread();

    /// Starts run() on a new thread; false when already started or the thread cannot be made.
    bool start();
    /// Waits for run() to end; does nothing when not started.
    void join();
    bool isStarted() const { return _thread.joinable(); }

protected:
    /// The body of the thread.
    virtual void run() = 0;

private:
    std::thread _thread;
};
