#pragma once
// The websocket a browser page opens on "/PropertyListener": it sends one JSON object per
// text frame to read nodes ("get"), write them ("set"), run a command ("exec") and subscribe
// to nodes ("addListener", "removeListener") whose changes are then pushed to it, at most
// once per "/sim/http/property-websocket/update-interval-secs" (0.05 s by default) of
// simulator time. Every answer and report is the compact JSON form of one node at depth 0
// with "ts" set to "/sim/time/elapsed-sec".
//
// Rules kept here: subscribing to a missing node creates nothing; a socket watches at most
// kMaxWatched paths; a change seen in a poll that the interval skips is kept until the next
// report; "get" answers every existing node; "set" checks every path and value (numbers
// must be finite) before it writes and writes all or nothing; "exec" refuses commands that run script code while
// "/sim/secure-flag" is true, and any command from a client not on loopback unless
// "/sim/allow-remote-commands" is true. Bad messages are dropped with a log line.
//
// Threads: main thread only, inside the server's update.

#include "src/Network/http/property_change_observer.hpp"
#include "src/Network/http/uri_handler.hpp"

#include <string>
#include <vector>

struct cJSON;

namespace aerovane::http {

class PropertyChangeWebsocket : public Websocket
{
public:
    static constexpr std::size_t kMaxWatched = 1000;

    explicit PropertyChangeWebsocket(PropertyChangeObserver* observer);
    ~PropertyChangeWebsocket() override;

    void close() override;
    void handleRequest(const HTTPRequest& request, WebsocketWriter& writer) override;
    void poll(WebsocketWriter& writer) override;

    /// The serial number in the log lines: 1 for the first socket of the process.
    int id() const { return _id; }
    std::size_t watchedCount() const { return _watched.size(); }

private:
    struct Watched
    {
        KSPropertyNode_ptr node;
        KSSharedPtr<const PropertyChangeObserver::Entry> entry; // the observer's, for its mark
        bool pending = false; // changed since the last report
    };

    void applyListenerCommand(const std::string& command, const std::string& path);
    void handleGet(const std::vector<std::string>& paths, WebsocketWriter& writer);
    void handleSet(const cJSON* json, const std::vector<std::string>& paths);
    void handleExec(const cJSON* json, const HTTPRequest& request);

    int _id;
    PropertyChangeObserver* _observer;
    std::vector<Watched> _watched;
    double _updateInterval;
    double _lastUpdate = -1000;
};

} // namespace aerovane::http
