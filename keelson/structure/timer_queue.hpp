#pragma once
// Named timers and the queue that runs them when due. A queue keeps its own clock (the sum
// of the time steps it was given) and a binary max-heap of its timers on minus their due
// time, so the earliest due timer is at the top. The event manager (event_mgr.hpp) keeps
// one queue driven by simulation time and one driven by real time.
//
// Threads: main thread only. Callbacks may add and remove timers, their own included.

#include "keelson/structure/subsystem.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/// The action of a timer.
class KSCallback
{
public:
    virtual ~KSCallback() = default;
    virtual std::unique_ptr<KSCallback> clone() const = 0;
    virtual void operator()() = 0;
};

/// A callback around any copyable callable.
template <typename F>
class KSFunctionCallback : public KSCallback
{
public:
    explicit KSFunctionCallback(F f) : _f(std::move(f)) {}
    std::unique_ptr<KSCallback> clone() const override { return std::make_unique<KSFunctionCallback>(_f); }
    void operator()() override { _f(); }

private:
    F _f;
};

template <typename F>
std::unique_ptr<KSCallback> ksMakeCallback(F f)
{
    return std::make_unique<KSFunctionCallback<F>>(std::move(f));
}

/// A callback calling a member function of an object it does not own.
template <typename T>
std::unique_ptr<KSCallback> ksMakeCallback(T* object, void (T::*method)())
{
    return ksMakeCallback([object, method] { (object->*method)(); });
}

class KSTimer
{
public:
    std::string name;
    double interval = 1e-6; // seconds
    std::unique_ptr<KSCallback> callback;
    bool repeat = false;
    bool running = false; // while its callback executes

private:
    friend class KSTimerQueue;
    double* _statsEntry = nullptr; // the statistics entry of `name`, valid in _statsEpoch
    uint64_t _statsEpoch = 0;
};

class KSTimerQueue
{
public:
    KSTimerQueue() = default;
    KSTimerQueue(const KSTimerQueue&) = delete;
    KSTimerQueue& operator=(const KSTimerQueue&) = delete;
    ~KSTimerQueue();

    /// Schedules the timer `delay` seconds after the queue's clock.
    void insert(std::unique_ptr<KSTimer> timer, double delay);
    /// Takes the timer out of the queue and hands it back; null when it is not queued.
    std::unique_ptr<KSTimer> remove(KSTimer* timer);
    /// The first timer in array order with that name, or null.
    KSTimer* findByName(const std::string& name) const;

    /// Advances the clock by dt and runs every timer due by then, each at most once; the
    /// run time of each callback is added (seconds) to `stats` under the timer's name.
    /// Timers keep their entry of `stats` while `*statsEpoch` stays the same (read after
    /// each callback, which may change it); without an epoch they look it up every time.
    void update(double dt, KSSubsystem::TimerStats& stats, const uint64_t* statsEpoch = nullptr);
    /// Deletes every timer. A timer whose callback is running is deleted when it returns.
    void clear();

    double clock() const { return _clock; }
    bool empty() const { return _entries.empty(); }
    int size() const { return static_cast<int>(_entries.size()); }
    /// The timer at an array position (0 is the next due), for listing.
    const KSTimer* timerAt(int i) const { return _entries[i].timer.get(); }
    /// When the next timer is due on the queue's clock.
    double nextDue() const { return empty() ? 0 : -_entries[0].priority; }

private:
    struct Entry
    {
        double priority; // minus the due time
        std::unique_ptr<KSTimer> timer;
    };
    static int parent(int i) { return (i + 1) / 2 - 1; }
    void siftUp(int i);
    void siftDown(int i);
    std::unique_ptr<KSTimer> removeAt(int i);

    friend class KSEventMgr;
    /// Holds a running timer taken out of the queue by removal or clearing, until its
    /// callback returns.
    void adoptRunning(std::unique_ptr<KSTimer> timer);

    double _clock = 0;
    std::vector<Entry> _entries;
    std::vector<std::unique_ptr<KSTimer>> _released;
};
