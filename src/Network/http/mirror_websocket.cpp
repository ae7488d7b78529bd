#include "src/Network/http/mirror_websocket.hpp"

#include "src/Main/av_props.hpp"
#include "src/Network/http/json_props.hpp"

#include "keelson/platform/clock.hpp"

#include <cjson/cJSON.h>

#include <cmath>

namespace aerovane::http {

// --- the listener ----------------------------------------------------------------------------

MirrorTreeListener::Value MirrorTreeListener::snapshot(const KSPropertyNode* node)
{
    Value v;
    v.type = node->getType();
    switch (v.type) {
    case KSPropertyNode::NONE: break;
    case KSPropertyNode::BOOL: v.i = node->getBoolValue(); break;
    case KSPropertyNode::INT: v.i = node->getIntValue(); break;
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE: v.d = node->getDoubleValue(); break;
    default: v.text = node->getStringValue(); // texts, and the other types by their text
    }
    return v;
}

bool MirrorTreeListener::Value::operator==(const Value& other) const
{
    if (type != other.type)
        return false;
    switch (type) {
    case KSPropertyNode::NONE: return true;
    case KSPropertyNode::BOOL:
    case KSPropertyNode::INT: return i == other.i;
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE: return std::fabs(d - other.d) < 0.0001 || (std::isnan(d) && std::isnan(other.d));
    default: return text == other.text;
    }
}

void MirrorTreeListener::addCreated(KSPropertyNode* node)
{
    if (_createdSet.insert(node).second)
        _created.emplace_back(node);
}

void MirrorTreeListener::addChanged(KSPropertyNode* node)
{
    if (_changedSet.insert(node).second)
        _changed.emplace_back(node);
}

int MirrorTreeListener::idFor(KSPropertyNode* node)
{
    if (auto it = _ids.find(node); it != _ids.end())
        return it->second.id;
    Record& record = _ids[node];
    record.node = node;
    record.id = _nextId++;
    record.last = snapshot(node);
    node->watchNextStore();
    return record.id;
}

void MirrorTreeListener::announceSubtree(KSPropertyNode* node)
{
    valueChanged(node);
    for (int i = 0; i < node->nChildren(); ++i)
        announceSubtree(node->getChild(i));
}

void MirrorTreeListener::valueChanged(KSPropertyNode* node)
{
    auto it = _ids.find(node);
    if (it == _ids.end()) {
        addCreated(node);
        return;
    }
    Value now = snapshot(node);
    if (now == it->second.last)
        return;
    it->second.last = std::move(now);
    addChanged(node);
}

void MirrorTreeListener::collectStores()
{
    if (!_stores)
        return;
    _stores->read([this](KSPropertyNode* node) {
        // Nodes of other mirrors and nodes not reported yet (listed with their value when
        // they are) are left alone.
        auto it = _ids.find(node);
        if (it == _ids.end())
            return;
        node->watchNextStore();
        valueChanged(node);
    });
}

void MirrorTreeListener::createSubtree(KSPropertyNode* node)
{
    addCreated(node);
    for (int i = 0; i < node->nChildren(); ++i)
        createSubtree(node->getChild(i));
}

void MirrorTreeListener::childAdded(KSPropertyNode*, KSPropertyNode* child)
{
    const std::string path = child->getPath(false);
    for (auto it = _recentlyRemoved.begin(); it != _recentlyRemoved.end(); ++it) {
        if (path.empty() || it->first != path)
            continue;
        // Back at the path it left since the last message: it keeps its id.
        Record record = std::move(it->second);
        _recentlyRemoved.erase(it);
        _removedIds.erase(record.id);
        record.node = child;
        child->watchNextStore();
        const Value now = snapshot(child);
        const bool changed = !(now == record.last);
        record.last = now;
        _ids[child] = std::move(record);
        if (changed)
            addChanged(child);
        for (int i = 0; i < child->nChildren(); ++i)
            createSubtree(child->getChild(i)); // its former children were purged with it
        return;
    }
    createSubtree(child);
}

void MirrorTreeListener::purge(KSPropertyNode* node)
{
    for (int i = 0; i < node->nChildren(); ++i)
        purge(node->getChild(i));
    if (_createdSet.erase(node))
        std::erase_if(_created, [node](const KSPropertyNode_ptr& n) { return n.get() == node; });
    if (_changedSet.erase(node))
        std::erase_if(_changed, [node](const KSPropertyNode_ptr& n) { return n.get() == node; });
    if (auto it = _ids.find(node); it != _ids.end()) {
        _removedIds.insert(it->second.id);
        _ids.erase(it);
    }
}

void MirrorTreeListener::childRemoved(KSPropertyNode*, KSPropertyNode* child)
{
    KSPropertyNode_ptr hold(child);
    auto it = _ids.find(child);
    if (it != _ids.end())
        _recentlyRemoved.emplace_back(child->getPath(false), it->second);
    purge(child);
}

cJSON* MirrorTreeListener::buildMessage()
{
    cJSON* message = cJSON_CreateObject();
    if (!_created.empty()) {
        cJSON* created = cJSON_AddArrayToObject(message, "created");
        for (const KSPropertyNode_ptr& node : _created) {
            if (_changedSet.erase(node.get()))
                std::erase_if(_changed, [&node](const KSPropertyNode_ptr& n) { return n == node; });
            cJSON* item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "path", node->getPath(true).c_str());
            cJSON_AddStringToObject(item, "type", jsonTypeName(node->getType()));
            cJSON_AddNumberToObject(item, "index", node->getIndex());
            cJSON_AddNumberToObject(item, "position", node->getParent() ? node->getPosition() : 0);
            cJSON_AddNumberToObject(item, "id", idFor(node.get()));
            if (node->getType() != KSPropertyNode::NONE)
                cJSON_AddItemToObject(item, "value", nodeValueToJson(node.get()));
            cJSON_AddItemToArray(created, item);
        }
        _created.clear();
        _createdSet.clear();
    }
    if (!_removedIds.empty()) {
        cJSON* removed = cJSON_AddArrayToObject(message, "removed");
        for (int id : _removedIds)
            cJSON_AddItemToArray(removed, cJSON_CreateNumber(id));
        _removedIds.clear();
    }
    if (!_changed.empty()) {
        cJSON* changed = cJSON_AddArrayToObject(message, "changed");
        for (const KSPropertyNode_ptr& node : _changed) {
            cJSON* pair = cJSON_CreateArray();
            cJSON_AddItemToArray(pair, cJSON_CreateNumber(idFor(node.get())));
            cJSON_AddItemToArray(pair, nodeValueToJson(node.get()));
            cJSON_AddItemToArray(changed, pair);
        }
        _changed.clear();
        _changedSet.clear();
    }
    _recentlyRemoved.clear();
    return message;
}

// --- the websocket ---------------------------------------------------------------------------

MirrorPropertyTreeWebsocket::MirrorPropertyTreeWebsocket(std::string rootPath, int minSendIntervalMs, Clock clock)
    : _rootPath(std::move(rootPath)),
      _listener(std::make_unique<MirrorTreeListener>()),
      _minSendIntervalMs(minSendIntervalMs),
      _clock(clock ? std::move(clock) : Clock([] { return keelson::platform::monotonicNanoseconds() / 1000000; }))
{
    lookupRoot();
}

MirrorPropertyTreeWebsocket::~MirrorPropertyTreeWebsocket()
{
    close();
    _listener.reset();
}

void MirrorPropertyTreeWebsocket::lookupRoot()
{
    KSPropertyNode* node = nullptr;
    try {
        node = avGetNode("/" + _rootPath, false);
    } catch (const std::string&) {
        return; // a path the tree refuses never names a node
    }
    if (!node)
        return;
    _root = node;
    _root->addChangeListener(_listener.get());
    _attached = true;
    _listener->announceSubtree(_root.get());
    _lastSend = _clock();
}

void MirrorPropertyTreeWebsocket::close()
{
    if (_root && _listener && _attached)
        _root->removeChangeListener(_listener.get());
    if (_listener)
        _listener->stopCollecting();
    _attached = false;
}

void MirrorPropertyTreeWebsocket::handleRequest(const HTTPRequest&, WebsocketWriter&)
{
    if (!_root)
        lookupRoot();
}

void MirrorPropertyTreeWebsocket::poll(WebsocketWriter& writer)
{
    if (!_root)
        lookupRoot();
    if (!_root)
        return;
    const int64_t now = _clock();
    if (now - _lastSend < _minSendIntervalMs)
        return;
    _listener->collectStores();
    if (!_listener->hasNews())
        return;
    _lastSend = now;
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> message(_listener->buildMessage(), cJSON_Delete);
    char* text = cJSON_PrintUnformatted(message.get());
    if (text) {
        writer.writeText(text);
        cJSON_free(text);
    }
}

} // namespace aerovane::http
