#include "src/Network/http/property_change_websocket.hpp"

#include "src/Main/av_props.hpp"
#include "src/Network/http/command_access.hpp"
#include "src/Network/http/json_props.hpp"
#include "src/Main/secret_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace aerovane::http {

namespace {

int nextId = 0;

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The node at a path below the root, never created; null for a missing or invalid path.
KSPropertyNode* findNode(const std::string& path)
{
    try {
        return avGetNode(path, false);
    } catch (const std::string&) {
        return nullptr;
    }
}

double now() { return avGetDouble("/sim/time/elapsed-sec", 0); }

} // namespace

PropertyChangeWebsocket::PropertyChangeWebsocket(PropertyChangeObserver* observer)
    : _id(++nextId),
      _observer(observer),
      _updateInterval(avGetDouble("/sim/http/property-websocket/update-interval-secs", 0.05))
{
}

PropertyChangeWebsocket::~PropertyChangeWebsocket() = default;

void PropertyChangeWebsocket::close()
{
    KS_LOG(KS_NETWORK, KS_INFO, "closing PropertyChangeWebsocket #" << _id);
    _watched.clear();
}

void PropertyChangeWebsocket::handleRequest(const HTTPRequest& request, WebsocketWriter& writer)
{
    if (request.content.empty())
        return;
    JsonPtr json(cJSON_Parse(request.content.c_str()), cJSON_Delete);
    if (!json || !cJSON_IsObject(json.get())) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: PropertyChangeWebsocket #" << _id << ": message is not a JSON object, dropped");
        return;
    }
    const cJSON* commandItem = cJSON_GetObjectItemCaseSensitive(json.get(), "command");
    const std::string command = cJSON_IsString(commandItem) ? commandItem->valuestring : "";

    std::vector<std::string> paths;
    if (const cJSON* node = cJSON_GetObjectItemCaseSensitive(json.get(), "node"); cJSON_IsString(node))
        paths.push_back(keelson::strutils::strip(node->valuestring));
    if (const cJSON* nodes = cJSON_GetObjectItemCaseSensitive(json.get(), "nodes"); cJSON_IsArray(nodes)) {
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, nodes)
            if (cJSON_IsString(item))
                paths.push_back(keelson::strutils::strip(item->valuestring));
    }

    if (command == "get")
        handleGet(paths, writer);
    else if (command == "set")
        handleSet(json.get(), paths);
    else if (command == "exec")
        handleExec(json.get(), request);
    else if (command == "addListener" || command == "removeListener")
        for (const std::string& path : paths)
            applyListenerCommand(command, path);
    else
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: PropertyChangeWebsocket #" << _id << ": unknown command '" << command << "' ignored");
}

void PropertyChangeWebsocket::applyListenerCommand(const std::string& command, const std::string& path)
{
    // Nodes are compared, not texts: "/a", "a" and "/a[0]" are one subscription.
    KSPropertyNode* node = findNode(path);
    const auto it = std::find_if(_watched.begin(), _watched.end(), [node](const Watched& w) { return w.node.get() == node; });
    if (command == "addListener") {
        if (!node) {
            KS_LOG(KS_NETWORK, KS_WARN, "httpd: " << command << " '" << path << "' ignored (not found)");
            return;
        }
        if (it != _watched.end()) {
            KS_LOG(KS_NETWORK, KS_WARN, "httpd: " << command << " '" << path << "' ignored (duplicate)");
            return;
        }
        if (_watched.size() >= kMaxWatched) {
            KS_LOG(KS_NETWORK, KS_WARN, "httpd: " << command << " '" << path << "' ignored (this socket watches "
                   << kMaxWatched << " paths already)");
            return;
        }
        if (KSSharedPtr<const PropertyChangeObserver::Entry> entry = _observer->watchEntry(node->getPath(true)))
            _watched.push_back({entry->node, entry, true});
        KS_LOG(KS_NETWORK, KS_INFO, "httpd: " << command << " '" << path << "' success");
        return;
    }
    if (!node || it == _watched.end()) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: " << command << " '" << path << "' ignored (not found)");
        return;
    }
    _watched.erase(it);
    KS_LOG(KS_NETWORK, KS_INFO, "httpd: " << command << " '" << path << "' success");
}

void PropertyChangeWebsocket::handleGet(const std::vector<std::string>& paths, WebsocketWriter& writer)
{
    const double timestamp = now();
    for (const std::string& path : paths) {
        const KSPropertyNode* node = findNode(path);
        if (!node) {
            KS_LOG(KS_NETWORK, KS_WARN, "httpd: get '" << path << "' not found");
            continue; // the other nodes are still answered
        }
        writer.writeText(nodeToJsonString(false, node, 0, timestamp));
    }
}

void PropertyChangeWebsocket::handleSet(const cJSON* json, const std::vector<std::string>& paths)
{
    std::vector<const cJSON*> values;
    if (const cJSON* value = cJSON_GetObjectItemCaseSensitive(json, "value")) {
        if (paths.size() != 1) {
            KS_LOG(KS_NETWORK, KS_WARN, "httpd: WS set: \"value\" needs exactly one node, got " << paths.size()
                   << "; nothing written");
            return;
        }
        values.push_back(value);
    } else if (const cJSON* array = cJSON_GetObjectItemCaseSensitive(json, "values");
               cJSON_IsArray(array) && std::size_t(cJSON_GetArraySize(array)) == paths.size()) {
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, array)
            values.push_back(item);
    } else {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: WS set: mismatched nodes/values sizes:" << paths.size() << "; nothing written");
        return;
    }
    // Every node and value first: a set writes all of its values or none.
    for (const cJSON* value : values) {
        if (cJSON_IsNumber(value) && !std::isfinite(value->valuedouble)) {
            KS_LOG(KS_NETWORK, KS_WARN, "httpd: WS set: a value is not a finite number; nothing written");
            return;
        }
    }
    std::vector<KSPropertyNode*> nodes;
    for (const std::string& path : paths) {
        KSPropertyNode* node = findNode(path);
        if (!node) {
            KS_LOG(KS_NETWORK, KS_WARN, "httpd: set '" << path << "' not found; nothing written");
            return;
        }
        nodes.push_back(node);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i)
        jsonValueToNode(nodes[i], values[i]);
}

void PropertyChangeWebsocket::handleExec(const cJSON* json, const HTTPRequest& request)
{
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(json, "avcommand");
    if (!cJSON_IsString(name) || !*name->valuestring) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: exec: no avcommand name");
        return;
    }
    const std::string command = name->valuestring;
    if (std::string why; !commandAllowed(command, request.remoteAddress, why)) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: exec '" << command << "' refused: " << why);
        return;
    }
    KSPropertyNode_ptr arg(new KSPropertyNode);
    std::string error;
    if (!checkJsonWrite(json, error)) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: exec '" << command << "': " << error);
        return;
    }
    try {
        jsonChildrenToNode(json, arg.get());
    } catch (const std::string& why) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: exec '" << command << "': " << why);
        return;
    }
    KSCommandMgr::instance()->execute(command, arg.get(), nullptr);
}

void PropertyChangeWebsocket::poll(WebsocketWriter& writer)
{
    // Marks last one frame: take them now, even when this poll reports nothing.
    for (Watched& w : _watched)
        if (w.entry->changed)
            w.pending = true;

    const double time = now();
    if (_updateInterval > 0) {
        if (time - _lastUpdate <= _updateInterval)
            return;
        _lastUpdate = time;
    }
    for (Watched& w : _watched) {
        if (!w.pending)
            continue;
        w.pending = false;
        // Sent from the print buffer: nothing else prints between here and the write.
        const std::string_view json = nodeToJsonView(false, w.node.get(), 0, time);
        KS_LOG(KS_NETWORK, KS_DEBUG, "PropertyChangeWebsocket::poll() new Value for " << w.node->getPath(true) << " '"
               << shownValue(w.node.get()) << "' #" << _id << ": " << json);
        writer.writeFrame(1, json.data(), json.size());
    }
}

} // namespace aerovane::http
