#include "src/Network/http/property_change_observer.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>

namespace aerovane::http {

KSPropertyNode_ptr PropertyChangeObserver::watch(const std::string& path)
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
    _changed.insert(node);
    for (const auto& entry : _entries) {
        if (entry->node.get() == node) {
            entry->changed = true;
            return entry->node;
        }
    }
    KSSharedPtr<Entry> entry(new Entry);
    entry->node = node;
    _entries.push_back(entry);
    return entry->node;
}

bool PropertyChangeObserver::hasChanged(const KSPropertyNode* node) const
{
    return _changed.count(node) != 0;
}

void PropertyChangeObserver::detectChanges()
{
    std::erase_if(_entries, [this](const auto& entry) {
        // The entry's own handle is one reference; without another the node left the tree
        // and no websocket watches it.
        if (entry->node.getNumRefs() <= 1) {
            _changed.erase(entry->node.get());
            return true;
        }
        if (!entry->changed) {
            const char* text = entry->node->getStringValue();
            if (entry->lastValue != text) {
                entry->changed = true;
                entry->lastValue = text;
                _changed.insert(entry->node.get());
            }
        }
        return false;
    });
}

void PropertyChangeObserver::clearChanges()
{
    for (const auto& entry : _entries)
        entry->changed = false;
    _changed.clear();
}

} // namespace aerovane::http
