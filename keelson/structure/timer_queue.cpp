#include "keelson/structure/timer_queue.hpp"

#include <algorithm>

KSTimerQueue::~KSTimerQueue() = default;

void KSTimerQueue::insert(std::unique_ptr<KSTimer> timer, double delay)
{
    _entries.push_back({-(_clock + delay), std::move(timer)});
    const int i = static_cast<int>(_entries.size()) - 1;
    siftUp(i);
}

// Both sifts carry the moving entry in hand and write it once where it stops, instead of
// swapping at every level; the positions are those of the swapping form.
void KSTimerQueue::siftUp(int i)
{
    Entry moving = std::move(_entries[i]);
    while (i > 0 && moving.priority > _entries[parent(i)].priority) {
        _entries[i] = std::move(_entries[parent(i)]);
        i = parent(i);
    }
    _entries[i] = std::move(moving);
    siftDown(i);
}

void KSTimerQueue::siftDown(int i)
{
    const int n = static_cast<int>(_entries.size());
    if (2 * i + 1 >= n)
        return;
    Entry moving = std::move(_entries[i]);
    for (;;) {
        const int left = 2 * i + 1, right = left + 1;
        if (left >= n)
            break;
        const int child = (right < n && _entries[right].priority > _entries[left].priority) ? right : left;
        if (moving.priority >= _entries[child].priority)
            break;
        _entries[i] = std::move(_entries[child]);
        i = child;
    }
    _entries[i] = std::move(moving);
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

void KSTimerQueue::update(double dt, KSSubsystem::TimerStats& stats, const uint64_t* statsEpoch)
{
    _clock += dt;
    while (!_entries.empty() && -_entries[0].priority <= _clock) {
        KSTimer* t = _entries[0].timer.get();
        std::unique_ptr<KSTimer> owned;
        if (t->repeat) {
            // Next due one interval after now, so it runs at most once per update however
            // short its interval. Rescheduled in place: one sift instead of two.
            _entries[0].priority = -(_clock + t->interval);
            siftDown(0);
        } else {
            owned = removeAt(0);
        }

        const int64_t start = KSSubsystem::timingNow();
        t->running = true;
        (*t->callback)();
        t->running = false;
        const double seconds = static_cast<double>(KSSubsystem::timingNow() - start) / 1e9;
        if (!statsEpoch || !t->_statsEntry || t->_statsEpoch != *statsEpoch) {
            t->_statsEntry = &stats[t->name];
            t->_statsEpoch = statsEpoch ? *statsEpoch : 0;
        }
        *t->_statsEntry += seconds;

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
