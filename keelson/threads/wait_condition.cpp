#include "keelson/threads/wait_condition.hpp"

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

void KSWaitCondition::wait(std::mutex& callerMutex)
{
    std::unique_lock lock(_mutex);
    callerMutex.unlock();
    _cond.wait(lock, [this] { return _flag; });
    _flag = false;
    lock.unlock();
    callerMutex.lock();
}
