#pragma once
// Listeners that funnel the changes of several nodes into one reaction.
//
// MultiChangeListener turns every value store of every node it listens to into one call of
// onAnyValueChanged. AtomicChangeListener turns them into at most one onValuesChanged per
// frame: the first change queues the listener, the main loop's deliverPendingChanges calls
// it once after the subsystems have been updated.
//
// Threads: main thread only; the pending list is not locked.

#include "keelson/props/props_listener.hpp"
#include "keelson/threads/referenced.hpp"

#include <string>
#include <vector>

namespace keelson {

class MultiChangeListener : public KSPropertyChangeListener
{
public:
    MultiChangeListener() = default;
    void valueChanged(KSPropertyNode* node) override { onAnyValueChanged(); }

protected:
    virtual void onAnyValueChanged() {}
};

class AtomicChangeListener : public MultiChangeListener, public virtual KSReferenced
{
public:
    /// Watches the nodes named (relative to `root`, made when missing), in the order given.
    template <typename Range>
    AtomicChangeListener(KSPropertyNode* root, const Range& names)
    {
        for (const auto& name : names)
            _watched.push_back(root->getNode(std::string_view(name), true));
        for (KSPropertyNode* node : _watched)
            node->addChangeListener(this, false);
    }

    bool isDirty() const { return _dirty; }
    bool isValid() const { return _valid; }

    void unregisterProperty(KSPropertyNode* node) override;

    /// Calls onValuesChanged of every listener that changed since the last delivery, in the
    /// order of their first change. Changes made while delivering are kept for the next one.
    static void deliverPendingChanges();
    /// Forgets the pending listeners without calling them.
    static void dropPendingChanges();

protected:
    void onAnyValueChanged() override;
    virtual void onValuesChanged() {}

    /// The watched node at `position` (null once that node went away).
    KSPropertyNode* watched(size_t position) const { return _watched[position]; }
    const std::vector<KSPropertyNode*>& watchedNodes() const { return _watched; }

    template <typename T>
    T getValue(size_t position) const
    {
        return _watched[position] ? _watched[position]->getValue<T>() : T();
    }

private:
    bool _dirty = false;
    bool _valid = true;
    std::vector<KSPropertyNode*> _watched;
};

} // namespace keelson
