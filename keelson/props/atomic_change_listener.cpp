#include "keelson/props/atomic_change_listener.hpp"

#include <algorithm>

namespace keelson {

namespace {

std::vector<KSSharedPtr<AtomicChangeListener>>& pendingList()
{
    static std::vector<KSSharedPtr<AtomicChangeListener>> pending;
    return pending;
}

} // namespace

void AtomicChangeListener::onAnyValueChanged()
{
    if (_dirty)
        return;
    _dirty = true;
    if (_valid)
        pendingList().push_back(KSSharedPtr<AtomicChangeListener>(this));
}

void AtomicChangeListener::unregisterProperty(KSPropertyNode* node)
{
    _valid = false;
    auto it = std::find(_watched.begin(), _watched.end(), node);
    if (it != _watched.end())
        *it = nullptr;
    MultiChangeListener::unregisterProperty(node);
}

void AtomicChangeListener::deliverPendingChanges()
{
    // Deliver from a list of our own: a store made by onValuesChanged queues into the fresh
    // pending list (for the next delivery) instead of growing the one being walked.
    std::vector<KSSharedPtr<AtomicChangeListener>> delivering;
    delivering.swap(pendingList());
    for (const auto& listener : delivering) {
        listener->onValuesChanged();
        listener->_dirty = false;
    }
}

void AtomicChangeListener::dropPendingChanges()
{
    std::vector<KSSharedPtr<AtomicChangeListener>> dropped;
    dropped.swap(pendingList());
}

} // namespace keelson
