#include "src/Network/http/property_change_observer.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>

namespace aerovane::http {

KSPropertyNode_ptr PropertyChangeObserver::watch(const std::string& path)
{
    for (const auto& entry : _entries) {
        if (entry->node->getPath(true) == path) {
            entry->changed = true;
            return entry->node;
        }
    }
    try {
        KSSharedPtr<Entry> entry(new Entry);
        entry->node = avGetNode(path, true);
        if (!entry->node)
            return {};
        _entries.push_back(entry);
        return entry->node;
    } catch (const std::string&) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: can't observer '" << path << "'. Invalid name.");
        return {};
    }
}

bool PropertyChangeObserver::hasChanged(const KSPropertyNode* node) const
{
    return std::any_of(_entries.begin(), _entries.end(),
                       [node](const auto& entry) { return entry->node.get() == node && entry->changed; });
}

void PropertyChangeObserver::detectChanges()
{
    std::erase_if(_entries, [](const auto& entry) {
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
