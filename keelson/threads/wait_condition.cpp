/*
 * Pairs a flag with a condition variable under an own mutex, so the flag carries a signal to a
 * wait that begins later.
 */
#include "keelson/threads/wait_condition.hpp"

#include <chrono>

void KSWaitCondition::signal()
{
    {
        std::lock_guard lock(_mutex);
        if (_flag)
            return;
        _flag = true;
    }
    _cond.notify_one();
}

void KSWaitCondition::signalAll()
{
    {
        std::lock_guard lock(_mutex);
        if (_flag)
            return;
        _flag = true;
    }
    _cond.notify_all();
}

void KSWaitCondition::wait(std::mutex& callerMutex)
{
    std::unique_lock lock(_mutex);
    callerMutex.unlock();
    _cond.wait(lock, [this] { return _flag; });
    _flag = false;
    // Released before the caller's mutex is retaken, so a thread holding that mutex can still
    // signal without deadlock.
    lock.unlock();
    callerMutex.lock();
}

bool KSWaitCondition::waitFor(std::mutex& callerMutex, int64_t milliseconds)
{
    std::unique_lock lock(_mutex);
    callerMutex.unlock();
    bool signalled = _flag;
    if (!signalled && milliseconds > 0)
        signalled = _cond.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [this] { return _flag; });
    // Already false after a timeout; the lock is held from test to clear.
    _flag = false;
    lock.unlock();
    callerMutex.lock();
    return signalled;
}
