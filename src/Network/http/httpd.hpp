#pragma once
// The "httpd" subsystem: the simulator's HTTP and websocket server for browser front ends on
// this machine. It serves the data folder as static files (with the rewrites "/av-root/",
// "/av-home/" and "/aircraft-dir/"), hands paths below the configured prefixes to URI
// handlers (the JSON property handler at "uri-handler/json", the navigation database at
// "uri-handler/navdb", the aircraft packages at "uri-handler/pkg"), and opens websockets by
// path.
// The settings live under "/sim/http"; the server exists only when
// "options/listening-port" is not empty.
//
// Safety: it binds 127.0.0.1 unless the port text names an address. Every request and
// websocket handshake whose Host is not a name of this server ("localhost", a loopback
// address, the listening address or the address the client reached, each with the server's
// port, or a name listed in "options/allowed-hosts") is refused with 403 before any handler
// or file sees it: a page of a name re-pointed at this machine cannot reach the server. A
// request that writes (any method but GET, HEAD and OPTIONS) and a websocket handshake are
// refused with 403 when they carry an Origin other than the server's own or one listed in
// "options/allowed-origins"; the cross-origin headers of a reply name only those listed
// origins; directory listing is off unless "options/enable-directory-listing" is set.
//
// Everything runs in update(): the watched properties are compared, the HTTP layer is
// polled once without waiting (every handler and websocket call happens there), and the
// change marks are cleared.
//
// Logs go to the network class; the lines of each request are debug ones, so that serving
// costs no log entry per request.
//
// Threads: main thread only.

#include "src/Network/http/mirror_websocket.hpp"
#include "src/Network/http/property_change_observer.hpp"
#include "src/Network/http/uri_handler.hpp"

#include "keelson/io/http_server.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>
#include <string>
#include <vector>

namespace aerovane::http {

/// The server as the rest of the simulator knows it.
class AVHttpd : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "httpd"; }
};

class KeelsonHttpd : public AVHttpd, private KSHttpHandler
{
public:
    /// On the configuration node "/sim/http" (made when missing).
    KeelsonHttpd();
    explicit KeelsonHttpd(KSPropertyNode* configuration);
    ~KeelsonHttpd() override;

    /// A server on the node, or null when the node is missing or its listening port empty.
    static KSSharedPtr<KeelsonHttpd> create(KSPropertyNode* configuration);

    /// Makes the handlers and starts listening; "running" tells whether it listens.
    void init() override;
    void bind() override {}
    /// Stops: closes every connection, drops the handlers and the observer's entries.
    void unbind() override;
    void update(double dt) override;

    /// The first handler whose prefix starts the path, or null.
    KSSharedPtr<URIHandler> findUriHandler(const std::string& path) const;
    /// The websocket for a path ("/PropertyListener...", "/PropertyTreeMirror/<path>"), or null.
    std::unique_ptr<Websocket> createWebsocket(const std::string& path);
    PropertyChangeObserver& observer() { return _observer; }
    /// The clock the tree mirrors opened from now on pace their messages by (a monotonic
    /// one unless replaced; tests drive their own).
    void setMirrorClock(MirrorPropertyTreeWebsocket::Clock clock) { _mirrorClock = std::move(clock); }

    /// The listening layer; null before init, after unbind or when listening failed.
    KSHttpServer* server() const { return _server.get(); }

private:
    // KSHttpHandler
    Result request(KSHttpConnection& connection) override;
    Result poll(KSHttpConnection& connection) override;
    bool websocketOpen(KSHttpConnection& connection) override;
    Result websocketMessage(KSHttpConnection& connection, int opcode, const std::string& payload) override;
    void websocketPoll(KSHttpConnection& connection) override;
    void close(KSHttpConnection& connection) override;

    void addHandlers();
    KSHttpServerOptions readOptions() const;
    /// No Host (not a browser), or one that names this server (see the top of the file).
    bool hostAllowed(const KSHttpConnection& connection) const;
    /// hostAllowed, logging a refusal.
    bool refuseForeignHost(KSHttpConnection& connection);
    /// No Origin, the server's own origin, or one of "options/allowed-origins".
    bool originAllowed(const KSHttpConnection& connection) const;
    bool originListed(const std::string& origin) const;

    KSPropertyNode_ptr _configuration;
    std::unique_ptr<KSHttpServer> _server;
    std::vector<KSSharedPtr<URIHandler>> _handlers;
    std::vector<std::string> _allowedOrigins;
    std::vector<std::string> _allowedHosts; // in lower case
    PropertyChangeObserver _observer;
    MirrorPropertyTreeWebsocket::Clock _mirrorClock;
};

} // namespace aerovane::http
