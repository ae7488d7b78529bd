#pragma once
// The server's single record of the properties that property-change websockets watch. The
// server lets it compare every watched node's text once per frame before it polls its
// connections and clears the marks right after, so each node is read once per frame however
// many websockets watch it; the websockets keep the entries they watch and read their marks
// directly, so a frame's question costs no look-up.
//
// Threads: main thread only, inside the server's update.

#include "keelson/props/props.hpp"

#include <string>
#include <vector>

namespace aerovane::http {

class PropertyChangeObserver
{
public:
    struct Entry : public KSReferenced
    {
        KSPropertyNode_ptr node;
        std::string lastValue;
        bool changed = true;
    };

    virtual ~PropertyChangeObserver() = default;

    /// The node at `path` below the property root, made when missing; a new entry starts
    /// marked changed with an empty last value, an existing one (the same node, however
    /// its path is spelt) is marked again. An empty handle (and a warning) for a path the
    /// tree refuses.
    KSPropertyNode_ptr watch(const std::string& path);
    /// As watch(), giving the entry: its `changed` is the node's mark for this frame. Null
    /// for a refused path.
    KSSharedPtr<const Entry> watchEntry(const std::string& path);
    /// The node's mark, found by a walk of the entries (for callers without the entry).
    bool hasChanged(const KSPropertyNode* node) const;
    /// Marks the entries whose text changed; drops those whose node nobody else holds.
    void detectChanges();
    void clearChanges();
    /// Forgets every entry (the server stops).
    void clear()
    {
        clearChanges(); // an entry still held elsewhere is never marked again
        _entries.clear();
    }
    std::size_t size() const { return _entries.size(); }

private:
    std::vector<KSSharedPtr<Entry>> _entries;
};

} // namespace aerovane::http
