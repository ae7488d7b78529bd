#pragma once
// CBridgeHost: what exists while the pilot-client bridge runs: the event dispatcher, the
// listening D-Bus server, the current peer connection (a later peer replaces an earlier
// one), and the service and traffic objects registered on it. Construction starts the
// server; step() runs once per frame without waiting; destruction closes the connection,
// removes the remote aircraft and stops the server.
//
// Safety: the server listens only on an address made from a host that is one IPv4 address
// or "localhost" and a port of digits ("/sim/swift/adress", "/sim/swift/port"); any other
// text makes the start fail. A host off loopback is used only with
// --allow-remote-commands ("/sim/allow-remote-commands"), since any peer may set the radios
// and add aircraft. A failure shows "AVSwiftBus startup failed!" in /sim/messages/copilot.
//
// Threads: the main loop.

#include "src/Network/Swift/dbus_connection.hpp"
#include "src/Network/Swift/dbus_dispatcher.hpp"
#include "src/Network/Swift/service.hpp"
#include "src/Network/Swift/traffic.hpp"

#include <memory>
#include <string>

namespace AVSwiftBus {

class CBridgeHost
{
public:
    CBridgeHost();
    ~CBridgeHost();
    CBridgeHost(const CBridgeHost&) = delete;
    CBridgeHost& operator=(const CBridgeHost&) = delete;

    void onNewConnection(std::shared_ptr<CDBusConnection> connection);
    /// One frame of the bridge; the traffic object's frame-signal flag.
    bool step();
    bool isListening() const { return _server && _server->isListening(); }
    /// The address listened on, empty when the start failed.
    std::string address() const { return _server ? _server->address() : std::string(); }
    CService* service() const { return _service.get(); }
    CTraffic* traffic() const { return _traffic.get(); }

private:
    void start();

    CDBusDispatcher _dispatcher;
    std::unique_ptr<CDBusServer> _server;
    std::shared_ptr<CDBusConnection> _connection;
    std::unique_ptr<CService> _service;
    std::unique_ptr<CTraffic> _traffic;
};

/// The listen address for a host and a port text, or empty (with the reason) when the host
/// is not one IPv4 address or "localhost", the port is not a number from 0 to 65535, or
/// the host is off loopback without `allowRemote`.
std::string avSwiftListenAddress(const std::string& host, const std::string& port, bool allowRemote, std::string& why);

} // namespace AVSwiftBus
