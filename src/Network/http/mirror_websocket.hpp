#pragma once
// The websocket on "/PropertyTreeMirror/<path>" that keeps a live copy of one subtree in a
// browser: the first message lists every node of the subtree under "created" (with ids from
// 1 in tree order), later ones carry the deltas: "created" nodes, "removed" ids and
// "changed" [id, value] pairs, batched and sent at most every minSendIntervalMs. Doubles
// count as changed only when they move by 0.0001 or more from the value last sent.
//
// The listener holds a reference to every node it has recorded, and removing a node purges
// the entries of its whole subtree (their ids are sent as removed), so no record outlives
// its node and ids are never reused except by a node re-added at the path of one removed
// since the last message, which takes back its id.
//
// The path names an existing node; the mirror never creates it and waits (silent) until it
// exists. Client messages are not read.
//
// Cost: the listener hears only children coming and going. Values are compared on the
// mirror's own tick: every reported node is marked in the store journal, so the first
// store to it after a tick notes it once and every further store is the tree's plain
// store; when a message is due, the noted nodes are compared with the values last sent.
// A mirror open on the whole tree therefore costs the stores next to nothing.
//
// Threads: main thread only; the listener's calls come inside property changes.

#include "src/Network/http/uri_handler.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/props/store_journal.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct cJSON;

namespace aerovane::http {

class MirrorTreeListener : public KSPropertyChangeListener
{
public:
    MirrorTreeListener() : KSPropertyChangeListener(false) {}

    /// A node's value may have changed: compared with the value last recorded for it.
    void valueChanged(KSPropertyNode* node) override;
    void childAdded(KSPropertyNode* parent, KSPropertyNode* child) override;
    void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) override;

    /// Records the node and every descendant, in tree order, as created.
    void announceSubtree(KSPropertyNode* node);
    bool hasNews() const { return !_created.empty() || !_changed.empty() || !_removedIds.empty(); }
    /// Compares the nodes written since the last call (through valueChanged).
    void collectStores();
    /// Stops following stores (the mirror is closing).
    void stopCollecting() { _stores.reset(); }
    /// The next message (the caller frees it); empties the records.
    cJSON* buildMessage();
    /// Ids held for nodes still present.
    std::size_t size() const { return _ids.size(); }

private:
    struct Value
    {
        int type = 0;
        long long i = 0;
        double d = 0;
        std::string text;
        bool operator==(const Value& other) const;
    };
    struct Record
    {
        KSPropertyNode_ptr node;
        int id = 0;
        Value last;
    };
    static Value snapshot(const KSPropertyNode* node);

    int idFor(KSPropertyNode* node);
    void addCreated(KSPropertyNode* node);
    void addChanged(KSPropertyNode* node);
    void createSubtree(KSPropertyNode* node);
    void purge(KSPropertyNode* node);

    // Created and changed, in the order they happened; the sets keep them unique.
    std::vector<KSPropertyNode_ptr> _created, _changed;
    std::unordered_set<const KSPropertyNode*> _createdSet, _changedSet;
    std::set<int> _removedIds;
    std::unordered_map<const KSPropertyNode*, Record> _ids;
    std::vector<std::pair<std::string, Record>> _recentlyRemoved;
    int _nextId = 1;
    std::unique_ptr<KSPropertyStoreJournal::Reader> _stores = std::make_unique<KSPropertyStoreJournal::Reader>();
};

class MirrorPropertyTreeWebsocket : public Websocket
{
public:
    /// Milliseconds of a monotonic clock; replaceable for tests.
    using Clock = std::function<int64_t()>;

    explicit MirrorPropertyTreeWebsocket(std::string rootPath, int minSendIntervalMs = 100, Clock clock = {});
    ~MirrorPropertyTreeWebsocket() override;

    void close() override;
    void handleRequest(const HTTPRequest& request, WebsocketWriter& writer) override;
    void poll(WebsocketWriter& writer) override;

    const MirrorTreeListener& listener() const { return *_listener; }

private:
    void lookupRoot();

    std::string _rootPath;
    KSPropertyNode_ptr _root;
    std::unique_ptr<MirrorTreeListener> _listener;
    int _minSendIntervalMs;
    Clock _clock;
    int64_t _lastSend = 0;
    bool _attached = false;
};

} // namespace aerovane::http
