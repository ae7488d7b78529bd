#include "src/Network/http/property_change_observer.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>

namespace aerovane::http {

KSPropertyNode_ptr PropertyChangeObserver::watch(const std::string& path)
{
    const KSSharedPtr<const Entry> entry = watchEntry(path);
    return entry ? entry->node : KSPropertyNode_ptr();
}

KSSharedPtr<const PropertyChangeObserver::Entry> PropertyChangeObserver::watchEntry(const std::string& path)
{
    KSPropertyNode* node = nullptr;
    try {
        node = avGetNode(path, true);
    } catch (const std::string&) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: can't observer '" << path << "'. Invalid name.");
        return {};
    }
    if (!node)
        return {};
    for (const auto& entry : _entries) {
        if (entry->node.get() == node) {
            entry->changed = true;
            return entry;
        }
    }
    KSSharedPtr<Entry> entry(new Entry);
    entry->node = node;
    _entries.push_back(entry);
    return entry;
}

bool PropertyChangeObserver::hasChanged(const KSPropertyNode* node) const
{
    for (const auto& entry : _entries)
        if (entry->node.get() == node)
            return entry->changed;
    return false;
}

void PropertyChangeObserver::detectChanges()
{
    std::erase_if(_entries, [this](const auto& entry) {
        // The entry's own handle is one reference; without another the node left the tree
        // and no websocket watches it.
        if (entry->node.getNumRefs() <= 1)
            return true;
        if (!entry->changed) {
            const char* text = entry->node->getStringValue();
            if (entry->lastValue != text) {
                entry->changed = true;
                entry->lastValue = text;
            }
        }
        return false;
    });
}

void PropertyChangeObserver::clearChanges()
{
    for (const auto& entry : _entries)
        entry->changed = false;
}

} // namespace aerovane::http
