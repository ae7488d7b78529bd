#pragma once
// Queues shared between threads. KSBlockingQueue: many producers push, pop() waits while the
// queue is empty. Every operation takes the queue's own lock.

#include "keelson/threads/wait_condition.hpp"

#include <cstddef>
#include <deque>
#include <iterator>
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

    void push(const T& item) override { push(T(item)); }

    /// The element is moved in under the lock; the copy (if any) was made before it.
    void push(T&& item)
    {
        std::unique_lock lock(_mutex, std::defer_lock);
        lockBriefly(lock);
        _items.push_back(std::move(item));
        // Only a waiting consumer needs the signal: producers then rarely touch the
        // signal's own lock.
        if (_waiting > 0)
            _notEmpty.signal();
    }

    /// Queues an element that can wait for the consumer's next wake: a waiting consumer is
    /// woken only once the queue holds `wakeAt` elements or more (at least one). The element
    /// keeps its place, so it is taken, in order, with the next element pushed by push().
    void pushWithoutWaking(T&& item, size_t wakeAt)
    {
        std::unique_lock lock(_mutex, std::defer_lock);
        lockBriefly(lock);
        _items.push_back(std::move(item));
        if (_waiting > 0 && _items.size() >= wakeAt)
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
        while (_items.empty()) {
            ++_waiting;
            _notEmpty.wait(_mutex);
            --_waiting;
        }
        T item = std::move(_items.front());
        _items.pop_front();
        return item;
    }

    /// Waits while the queue is empty, then moves every element into `out` (which must be
    /// empty), oldest first. One lock for the whole batch: the consumer of a busy queue then
    /// does not fight its producers for every element.
    void popAll(std::deque<T>& out)
    {
        std::unique_lock lock(_mutex);
        while (_items.empty()) {
            ++_waiting;
            _notEmpty.wait(_mutex);
            --_waiting;
        }
        out.swap(_items);
    }

    /// Puts elements taken by popAll() but not used back at the front, in their order.
    void unpopFront(std::deque<T>&& items)
    {
        if (items.empty())
            return;
        std::lock_guard lock(_mutex);
        _items.insert(_items.begin(), std::make_move_iterator(items.begin()),
                      std::make_move_iterator(items.end()));
        items.clear();
    }

    size_t size() override
    {
        std::lock_guard lock(_mutex);
        return _items.size();
    }

private:
    // The lock is held for a few instructions only: spinning a little before sleeping keeps
    // many producers from queueing up in the kernel.
    static void lockBriefly(std::unique_lock<std::mutex>& lock)
    {
        for (int i = 0; i < 64; ++i)
            if (lock.try_lock())
                return;
        lock.lock();
    }

    std::mutex _mutex;
    KSWaitCondition _notEmpty;
    std::deque<T> _items;
    int _waiting = 0; // consumers inside pop(), under _mutex
};

/// A queue for handing work from any thread to one consumer that polls: every operation
/// takes the queue's lock, and pop() on an empty queue gives an empty (default) value
/// instead of waiting.
template <typename T>
class KSLockedQueue : public KSQueue<T>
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
    }
    /// Pushes and tells whether the queue was empty before, in one locked step.
    bool pushOntoEmpty(const T& item)
    {
        std::lock_guard lock(_mutex);
        const bool wasEmpty = _items.empty();
        _items.push_back(item);
        return wasEmpty;
    }
    /// A copy of the oldest element; an empty value when there is none.
    T front() override
    {
        std::lock_guard lock(_mutex);
        return _items.empty() ? T() : _items.front();
    }
    T pop() override
    {
        std::lock_guard lock(_mutex);
        if (_items.empty())
            return T();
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
    std::deque<T> _items;
};
