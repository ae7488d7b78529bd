/*
 * Runs named timers on two queues, advancing one by the step given to update() and the other by
 * the value of a property. add() fills the queues and removeTask() searches them by name. The two
 * flags gate different calls: add() tests only _shutdown, so timers may be queued before init(),
 * while removeTask() tests _inited and does nothing until then.
 */
#include "keelson/structure/event_mgr.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<KSEventMgr> registerEventMgr(KSSubsystemMgr::DISPLAY);

void dumpQueue(const KSTimerQueue& q)
{
    for (int i = 0; i < q.size(); ++i)
        KS_LOG(KS_GENERAL, KS_INFO, "\ttimer:" << q.timerAt(i)->name << ", interval=" << q.timerAt(i)->interval);
}
} // namespace

// Named by the library's link options, so every program that links the framework keeps the
// "events" registration above even when nothing there refers to the event manager.
extern "C" void ks_link_event_mgr() {}

KSEventMgr::KSEventMgr() = default;

KSEventMgr::~KSEventMgr()
{
    // Set before the queues are cleared, so that a callback whose destruction calls add()
    // schedules nothing.
    _shutdown = true;
    _simQueue.clear();
    _rtQueue.clear();
    _realtimeProp.reset();
}

void KSEventMgr::init()
{
    if (_inited)
        return;
    _inited = true;
    _shutdown = false;
}

void KSEventMgr::shutdown()
{
    _inited = false;
    _shutdown = true;
    _simQueue.clear();
    _rtQueue.clear();
}

void KSEventMgr::unbind()
{
    _realtimeProp.reset();
}

void KSEventMgr::update(double dt)
{
    _simQueue.update(dt, timerStatsForAdding(), &timerStatsEpoch());
    // Read after the sim-time queue has run, so its callbacks can still change this step. Without
    // a property the step is 0.
    const double rt = _realtimeProp ? _realtimeProp->getDoubleValue() : 0.0;
    _rtQueue.update(rt, timerStatsForAdding(), &timerStatsEpoch());
}

void KSEventMgr::add(const std::string& name, std::unique_ptr<KSCallback> callback, double interval,
                     double delay, bool repeat, bool simtime)
{
    if (_shutdown)
        return;
    if (!callback) {
        KS_LOG(KS_GENERAL, KS_DEV_ALERT, "EventMgr: timer " << name << " without a callback not scheduled");
        return;
    }
    // The negated test also replaces NaN, which interval <= 0 would let through.
    if (!(interval > 0))
        interval = 1e-6;
    if (!(delay > 0))
        delay = 1e-6;
    auto timer = std::make_unique<KSTimer>();
    timer->name = name;
    timer->interval = interval;
    timer->callback = std::move(callback);
    timer->repeat = repeat;
    (simtime ? _simQueue : _rtQueue).insert(std::move(timer), delay);
}

void KSEventMgr::removeTask(const std::string& name)
{
    if (!_inited)
        return;
    KSTimerQueue* queue = &_simQueue;
    KSTimer* t = _simQueue.findByName(name);
    if (!t) {
        queue = &_rtQueue;
        t = _rtQueue.findByName(name);
    }
    if (!t) {
        KS_LOG(KS_GENERAL, KS_WARN, "removeTask: no task found with name:" << name);
        return;
    }
    // Ownership leaves the queue here: an idle timer is deleted on return, but a running one must
    // outlive its callback, which may be the caller.
    std::unique_ptr<KSTimer> removed = queue->remove(t);
    // A running timer is deleted by its queue once its callback has returned.
    if (removed->running)
        queue->adoptRunning(std::move(removed));
}

void KSEventMgr::dump()
{
    KS_LOG(KS_GENERAL, KS_INFO, "EventMgr: sim-time queue:");
    dumpQueue(_simQueue);
    KS_LOG(KS_GENERAL, KS_INFO, "EventMgr: real-time queue:");
    dumpQueue(_rtQueue);
}
