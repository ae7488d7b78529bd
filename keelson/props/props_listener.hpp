#pragma once
// Change listeners. A listener registered on a node hears about the node's value stores and
// about children added to or removed from it, and about every such event anywhere below it:
// each announcement starts where it happened and climbs through every ancestor to the root.
// A listener made to hear the structure only is told of children coming and going but of no
// value store, and it leaves the stores below it on their plain path.
//
// Threads: each node's listener list has its own recursive lock, so a listener may write the
// node it listens to or add and remove listeners while it is being told. Listeners run on the
// thread that made the change (the main thread in practice).

#include "keelson/props/props.hpp"

#include <vector>

class KSPropertyChangeListener
{
public:
    KSPropertyChangeListener() = default;
    /// With `hearsValues` false the listener hears children added and removed only.
    explicit KSPropertyChangeListener(bool hearsValues) : _hearsValues(hearsValues) {}
    KSPropertyChangeListener(const KSPropertyChangeListener&) = delete;
    KSPropertyChangeListener& operator=(const KSPropertyChangeListener&) = delete;
    /// Removes the listener from every node it is still registered with.
    virtual ~KSPropertyChangeListener();

    virtual void valueChanged(KSPropertyNode* node) {}
    virtual void childAdded(KSPropertyNode* parent, KSPropertyNode* child) {}
    virtual void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) {}

    /// Bookkeeping called by the node on registration and removal (and when the node goes away).
    virtual void registerProperty(KSPropertyNode* node);
    virtual void unregisterProperty(KSPropertyNode* node);

    /// The nodes this listener is registered with, one entry per registration.
    const std::vector<KSPropertyNode*>& registeredNodes() const { return _properties; }
    bool hearsValues() const { return _hearsValues; }

private:
    std::vector<KSPropertyNode*> _properties;
    const bool _hearsValues = true;
};

/// A listener that calls a member function of its owner on every value store.
template <typename T>
class KSPropertyChangeCallback : public KSPropertyChangeListener
{
public:
    using method_t = void (T::*)(KSPropertyNode*);

    KSPropertyChangeCallback(T* owner, method_t method, KSPropertyNode* node, bool initial = false)
        : _owner(owner), _method(method), _node(node)
    {
        _node->addChangeListener(this, initial);
    }
    ~KSPropertyChangeCallback() override
    {
        _node->removeChangeListener(this);
    }

    void valueChanged(KSPropertyNode* node) override { (_owner->*_method)(node); }

private:
    T* _owner;
    method_t _method;
    KSPropertyNode_ptr _node;
};
