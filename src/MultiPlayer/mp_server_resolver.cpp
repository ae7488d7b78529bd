/*
 * Works through a DNS lookup as a small state machine: run() does the work of _step, sets the next
 * step and lets schedule() queue the next call. One SRV query fills _servers, then SEND_TXT and
 * WAIT_TXT alternate, with _position moving on by one server each round, until the list is used
 * up. _request holds the one query in progress. Failure can only come from the SRV phase; a server
 * whose TXT answer is late or unusable is passed over.
 */
#include "src/MultiPlayer/mp_server_resolver.hpp"

#include "src/Main/globals.hpp"
#include "src/Network/dns_client_subsystem.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/structure/event_mgr.hpp"

#include <cjson/cJSON.h>

#include <map>
#include <memory>

namespace {

constexpr const char* kTxtAttribute = "aerovane-mpserver";

// A dot or slash has a meaning in property paths, so "a/b.c" becomes "a_b_c" and stays a single
// child of the server's node.
std::string propertyName(std::string name)
{
    for (char& c : name)
        if (c == '.' || c == '/')
            c = '_';
    return name;
}

} // namespace

MPServerResolver::MPServerResolver()
{
    if (theGlobalState)
        _dns = dynamic_cast<AVDNSClient*>(theGlobalState->getSubsystem("dns"));
}

MPServerResolver::~MPServerResolver()
{
    // There may be no request at all: before the first step, and again once the last step has
    // reset it.
    if (_request && !_request->isComplete())
        _request->abandon();
}

void MPServerResolver::schedule()
{
    KSEventMgr* events = theGlobalState ? theGlobalState->getEventManager() : nullptr;
    if (!events)
        return;
    // The callback holds a bare `this`. The branches of run() that end in a hook return without
    // scheduling, so no timer is pending when a hook deletes the resolver.
    events->add("MPServerResolver_update", ksMakeCallback([this] { run(); }), 0, 0, false, false);
}

void MPServerResolver::run()
{
    switch (_step) {
    case SEND_SRV: {
        // Checked once here; the TXT steps use _dns without a test because they are reached only
        // after this one has passed.
        if (!_dns || !_dns->client()) {
            KS_LOG(KS_NETWORK, KS_WARN, "MPServerResolver: DNS subsystem not available.");
            onFailure();
            return;
        }
        _request = new DNS::SRVRequest(_dnsName, _service, _protocol);
        KS_LOG(KS_NETWORK, KS_INFO, "MPServerResolver: sending DNS request for " << _request->getDomain());
        _dns->makeRequest(_request);
        _step = WAIT_SRV;
        schedule();
        return;
    }
    case WAIT_SRV:
        if (_request->isTimeout()) {
            KS_LOG(KS_NETWORK, KS_WARN, "Timeout waiting for DNS response. Query was: " << _request->getDomain());
            onFailure();
            return;
        }
        if (!_request->isComplete()) {
            schedule();
            return;
        }
        readSrvAnswer();
        if (_servers.empty()) {
            KS_LOG(KS_NETWORK, KS_WARN, "MPServerResolver: no multiplayer servers defined via DNS");
            onFailure();
            return;
        }
        _step = SEND_TXT;
        schedule();
        return;
    case SEND_TXT: {
        // Reached again after each server: with two servers, positions 0 and 1 send a query and
        // position 2 ends the run.
        if (_position >= _servers.size()) {
            _step = DONE;
            schedule();
            return;
        }
        const std::string host = _servers[_position]->getStringValue("hostname", "");
        _request = new DNS::TXTRequest(host);
        KS_LOG(KS_NETWORK, KS_INFO, "MPServerResolver: sending DNS request for " << host);
        _dns->makeRequest(_request);
        _step = WAIT_TXT;
        schedule();
        return;
    }
    case WAIT_TXT:
        // A timeout is no failure here: the server keeps what its SRV record gave, and the run
        // moves on to the next one.
        if (_request->isTimeout()) {
            KS_LOG(KS_NETWORK, KS_WARN, "Timeout waiting for DNS response. Query was: " << _request->getDomain());
        } else if (!_request->isComplete()) {
            schedule();
            return;
        } else {
            readTxtAnswer();
        }
        ++_position;
        _step = SEND_TXT;
        schedule();
        return;
    default:
        // The request is released before the hook, since the hook may delete this object and no
        // member may be touched afterwards.
        _request.reset();
        onSuccess();
        return;
    }
}

void MPServerResolver::readSrvAnswer()
{
    KS_LOG(KS_NETWORK, KS_INFO, "MPServerResolver: got DNS response for " << _request->getDomain());
    // The cast holds because SEND_SRV is the step that made this request, and no other replaces it
    // before the answer is read.
    auto* srv = static_cast<DNS::SRVRequest*>(_request.get());
    // Counts online servers only, so the indices have no gaps: ports 5000, 0 and 5001 fill
    // server[0] and server[1].
    int n = 0;
    for (const auto& entry : srv->entries) {
        KS_LOG(KS_NETWORK, KS_DEBUG,
               "MPServerResolver: SRV " << entry->priority << " " << entry->weight << " " << entry->port << " "
                                        << entry->target);
        if (entry->port == 0) {
            KS_LOG(KS_NETWORK, KS_INFO, "MPServerResolver: Skipping offline host " << entry->target);
            continue;
        }
        KSPropertyNode* server = _target->getChild("server", n++, true);
        server->setStringValue("hostname", entry->target);
        server->setIntValue("priority", entry->priority);
        server->setIntValue("weight", entry->weight);
        server->setIntValue("port", entry->port);
    }
    _servers.clear();
    for (const KSPropertyNode_ptr& s : _target->getChildren("server"))
        _servers.push_back(s);
    _position = 0;
}

void MPServerResolver::readTxtAnswer()
{
    KS_LOG(KS_NETWORK, KS_INFO, "MPServerResolver: got DNS response for " << _request->getDomain());
    auto* txt = static_cast<DNS::TXTRequest*>(_request.get());
    auto it = txt->attributes.find(kTxtAttribute);
    if (it == txt->attributes.end() || it->second.empty()) {
        KS_LOG(KS_NETWORK, KS_INFO, "MPServerResolver: TXT record attributes empty");
        return;
    }
    std::vector<unsigned char> bytes;
    keelson::strutils::decodeBase64(it->second, bytes);
    const std::string text(bytes.begin(), bytes.end());
    // The length is passed along, so the text needs no terminator; the unique_ptr frees the parsed
    // tree on each way out.
    std::unique_ptr<cJSON, void (*)(cJSON*)> json(cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete);
    if (!json || !cJSON_IsObject(json.get())) {
        KS_LOG(KS_NETWORK, KS_WARN, "MPServerResolver: Can't parse JSON string '" << text << "'");
        return;
    }
    // By name; the first of a name wins.
    std::map<std::string, std::string> members;
    // Only string members count; in {"name":"x","slots":5} the number is passed over.
    for (const cJSON* m = json->child; m; m = m->next)
        if (m->string && cJSON_IsString(m) && m->valuestring)
            members.emplace(m->string, m->valuestring);
    KSPropertyNode* server = _servers[_position].get();
    for (const auto& [name, value] : members) {
        KS_LOG(KS_NETWORK, KS_DEBUG, "MPServerResolver: TXT record attribute " << name << "=" << value);
        const std::string path = propertyName(name);
        // One name the property tree refuses must not cost the server its other attributes, so
        // each is tried by itself. The catch takes the empty-name string thrown here as well as
        // whatever setStringValue() throws.
        try {
            if (path.empty())
                throw std::string("empty name");
            server->setStringValue(path, value);
        } catch (...) {
            KS_LOG(KS_NETWORK, KS_WARN,
                   "MPServerResolver: TXT record attribute '" << name << "' is no property name; skipped");
        }
    }
}
