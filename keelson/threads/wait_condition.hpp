#pragma once
// An auto-reset signal: signal() sets a flag and wakes one waiter; wait() returns once the
// flag is set and clears it. A signal given while nobody waits is kept, so none is lost;
// several signals before a wait count as one. Any thread may signal or wait.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class KSWaitCondition
{
public:
    /// Sets the flag; wakes one waiter when it was clear.
    void signal();
    /// Sets the flag; wakes every waiter when it was clear (the first to wake consumes it).
    void signalAll();
    /// Releases `callerMutex` (locked by the caller) while waiting, and locks it again.
    /// The own lock is never held while the caller's lock is taken back.
    void wait(std::mutex& callerMutex);
    /// As wait(), but gives up after `milliseconds` (a time of 0 or less does not wait).
    /// True when the signal arrived; the flag is clear afterwards in either case.
    bool waitFor(std::mutex& callerMutex, int64_t milliseconds);

private:
    std::mutex _mutex;
    std::condition_variable _cond;
    bool _flag = false;
};
