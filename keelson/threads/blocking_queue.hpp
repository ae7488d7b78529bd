#pragma once
// Queues shared between threads. KSBlockingQueue: many producers push, pop() waits while the
// queue is empty. Every operation takes the queue's own lock.

#include "keelson/threads/wait_condition.hpp"

#include <cstddef>
#include <deque>
#include <mutex>

template <typename T>
class KSQueue
{
public:
    virtual ~KSQueue() = default;
    virtual bool empty() = 0;
    virtual void push(const T& item) = 0;
    /// A copy of the oldest element; the queue must not be empty.
    virtual T front() = 0;
    virtual T pop() = 0;
    virtual size_t size() = 0;
};

template <typename T>
class KSBlockingQueue : public KSQueue<T>
{
public:
    bool empty() override
    {
        std::lock_guard lock(_mutex);
        return _items.empty();
    }

    void push(const T& item) override
    {
        std::lock_guard lock(_mutex);
        _items.push_back(item);
        _notEmpty.signal();
    }

    T front() override
    {
        std::lock_guard lock(_mutex);
        return _items.front();
    }

    /// Waits while the queue is empty, then removes and returns the oldest element.
    T pop() override
    {
        std::unique_lock lock(_mutex);
        while (_items.empty())
            _notEmpty.wait(_mutex);
        T item = std::move(_items.front());
        _items.pop_front();
        return item;
    }

    size_t size() override
    {
        std::lock_guard lock(_mutex);
        return _items.size();
    }

private:
    std::mutex _mutex;
    KSWaitCondition _notEmpty;
    std::deque<T> _items;
};
