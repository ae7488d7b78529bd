/*
 * Guards one deque with a mutex and a wait condition. Producers change it under the lock and
 * signal after releasing it; waiting consumers test for emptiness again after each wake-up, since
 * signalAll() may wake several threads for one request.
 */
#include "keelson/scene/tsync/sync_request.hpp"

#include <chrono>

void RequestDeque::pushFront(const SyncRequest& request)
{
    {
        std::lock_guard lock(_mutex);
        _queue.push_front(request);
    }
    _arrived.signalAll();
}

void RequestDeque::pushBack(const SyncRequest& request)
{
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(request);
    }
    _arrived.signalAll();
}

SyncRequest RequestDeque::popFront()
{
    std::lock_guard lock(_mutex);
    while (_queue.empty())
        _arrived.wait(_mutex);
    SyncRequest front = std::move(_queue.front());
    _queue.pop_front();
    return front;
}

std::optional<SyncRequest> RequestDeque::tryPopFront()
{
    std::lock_guard lock(_mutex);
    if (_queue.empty())
        return std::nullopt;
    SyncRequest front = std::move(_queue.front());
    _queue.pop_front();
    return front;
}

bool RequestDeque::waitNotEmpty(int64_t milliseconds)
{
    // The end is fixed once, so wake-ups that find the queue empty again do not lengthen the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::lock_guard lock(_mutex);
    while (_queue.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        _arrived.waitFor(_mutex, left);
    }
    // Nothing is reserved: another consumer may take the request before the caller does, so
    // tryPopFront() can still come back empty.
    return true;
}

size_t RequestDeque::size() const
{
    std::lock_guard lock(_mutex);
    return _queue.size();
}

void RequestDeque::clear()
{
    std::lock_guard lock(_mutex);
    _queue.clear();
}

std::deque<SyncRequest> RequestDeque::copy() const
{
    std::lock_guard lock(_mutex);
    return _queue;
}
