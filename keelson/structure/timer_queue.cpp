#include "keelson/structure/timer_queue.hpp"

#include <algorithm>

KSTimerQueue::~KSTimerQueue() = default;

void KSTimerQueue::insert(std::unique_ptr<KSTimer> timer, double delay)
{
    _entries.push_back({-(_clock + delay), std::move(timer)});
    const int i = static_cast<int>(_entries.size()) - 1;
    siftUp(i);
}

void KSTimerQueue::siftUp(int i)
{
    while (i > 0 && _entries[i].priority > _entries[parent(i)].priority) {
        std::swap(_entries[i], _entries[parent(i)]);
        i = parent(i);
    }
    siftDown(i);
}

void KSTimerQueue::siftDown(int i)
{
    const int n = static_cast<int>(_entries.size());
    for (;;) {
        const int left = 2 * i + 1, right = left + 1;
        if (left >= n)
            return;
        const int child = (right < n && _entries[right].priority > _entries[left].priority) ? right : left;
        if (_entries[i].priority >= _entries[child].priority)
            return;
        std::swap(_entries[i], _entries[child]);
        i = child;
    }
}

std::unique_ptr<KSTimer> KSTimerQueue::removeAt(int i)
{
    std::unique_ptr<KSTimer> out = std::move(_entries[i].timer);
    const int last = static_cast<int>(_entries.size()) - 1;
    if (i != last)
        _entries[i] = std::move(_entries[last]);
    _entries.pop_back();
    if (i < static_cast<int>(_entries.size())) {
        if (i > 0 && _entries[i].priority > _entries[parent(i)].priority)
            siftUp(i);
        else
            siftDown(i);
    }
    return out;
}

std::unique_ptr<KSTimer> KSTimerQueue::remove(KSTimer* timer)
{
    for (int i = 0; i < static_cast<int>(_entries.size()); ++i)
        if (_entries[i].timer.get() == timer)
            return removeAt(i);
    return nullptr;
}

KSTimer* KSTimerQueue::findByName(const std::string& name) const
{
    for (const auto& e : _entries)
        if (e.timer->name == name)
            return e.timer.get();
    return nullptr;
}

void KSTimerQueue::adoptRunning(std::unique_ptr<KSTimer> timer)
{
    timer->repeat = false;
    _released.push_back(std::move(timer));
}

void KSTimerQueue::clear()
{
    auto entries = std::move(_entries);
    _entries.clear();
    for (auto& e : entries)
        if (e.timer->running)
            adoptRunning(std::move(e.timer));
    // The rest go with `entries`; a callback's destructor may schedule anew meanwhile.
}

void KSTimerQueue::update(double dt, KSSubsystem::TimerStats& stats)
{
    _clock += dt;
    while (!_entries.empty() && -_entries[0].priority <= _clock) {
        std::unique_ptr<KSTimer> owned = removeAt(0);
        KSTimer* t = owned.get();
        // A repeating timer is next due one interval after now, so it runs at most once
        // per update however short its interval.
        if (t->repeat)
            insert(std::move(owned), t->interval);

        const int64_t start = KSSubsystem::timingNow();
        t->running = true;
        (*t->callback)();
        t->running = false;
        stats[t->name] += static_cast<double>(KSSubsystem::timingNow() - start) / 1e9;

        if (!t->repeat) {
            // Either still ours, or handed to _released by a removal during the callback.
            if (!owned) {
                auto it = std::find_if(_released.begin(), _released.end(),
                                       [t](const auto& p) { return p.get() == t; });
                if (it != _released.end()) {
                    owned = std::move(*it);
                    _released.erase(it);
                } else if (auto queued = remove(t)) {
                    owned = std::move(queued);
                }
            }
            owned.reset();
        }
    }
}
