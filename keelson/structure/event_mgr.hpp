#pragma once
// The timer subsystem: named callbacks run once after a delay or repeatedly at an interval,
// on one of two clocks. The simulation-time queue advances by the time step the subsystem
// manager passes to update(); the real-time queue by the value of a property the host
// points it at ("/sim/time/delta-realtime-sec" in the simulator). Script timers, periodic
// checks of other subsystems and deferred one-shot actions are scheduled here.
//
// Threads: main thread only. Callbacks may add and remove timers, their own included.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/structure/timer_queue.hpp"

#include <memory>
#include <string>

class KSEventMgr : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "events"; }

    KSEventMgr();
    /// Deletes every remaining timer.
    ~KSEventMgr() override;

    void init() override;
    /// Deletes every timer; until the next init() nothing can be scheduled.
    void shutdown() override;
    /// Releases the real-time property.
    void unbind() override;
    /// Runs the sim-time queue by dt, then the real-time queue by the real-time step.
    void update(double dt) override;

    /// The node whose double value is the real-time step of each update; null for none.
    void setRealtimeProperty(KSPropertyNode* node) { _realtimeProp = node; }

    /// Schedules `callback` under `name`. Interval and delay at or below 0 become 1e-6 s.
    /// After shutdown() nothing is scheduled and the callback is dropped.
    void add(const std::string& name, std::unique_ptr<KSCallback> callback, double interval,
             double delay, bool repeat, bool simtime);

    /// A repeating timer running `f` every `interval` seconds.
    template <typename F>
    void addTask(const std::string& name, F f, double interval, double delay = 0, bool simtime = false)
    {
        add(name, ksMakeCallback(std::move(f)), interval, delay, true, simtime);
    }
    /// A one-shot timer running `f` once after `delay` seconds.
    template <typename F>
    void addEvent(const std::string& name, F f, double delay, bool simtime = false)
    {
        add(name, ksMakeCallback(std::move(f)), delay, delay, false, simtime);
    }

    /// Removes the first timer of that name (sim-time queue first); a timer whose callback
    /// is running ends when it returns. Ignored before init() and after shutdown().
    void removeTask(const std::string& name);
    /// Logs both queues.
    void dump();

    const KSTimerQueue& simQueue() const { return _simQueue; }
    const KSTimerQueue& realQueue() const { return _rtQueue; }

private:
    KSSharedPtr<KSPropertyNode> _realtimeProp;
    KSTimerQueue _rtQueue;
    KSTimerQueue _simQueue;
    bool _inited = false;
    bool _shutdown = false;
};
