#pragma once
// An auto-reset signal: signal() sets a flag and wakes one waiter; wait() returns once the
// flag is set and clears it. A signal given while nobody waits is kept, so none is lost.
// Any thread may signal or wait.

#include <condition_variable>
#include <mutex>

class KSWaitCondition
{
public:
    void signal();
    /// Releases `callerMutex` (locked by the caller) while waiting, and locks it again.
    void wait(std::mutex& callerMutex);

private:
    std::mutex _mutex;
    std::condition_variable _cond;
    bool _flag = false;
};
