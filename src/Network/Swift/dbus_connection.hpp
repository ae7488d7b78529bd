#pragma once
// The bridge's D-Bus endpoints: CDBusServer listens on a peer-to-peer address and turns
// every peer that connects into a CDBusConnection; a connection drains its incoming
// messages once per poll and tells the objects registered with it when its peer has gone
// (the local "Disconnected" signal, which reaches no object's message handler). Both hand
// their watches and timeouts to a CDBusDispatcher. A peer connection also answers the
// "Hello" that clients made for a message bus (gdbus) send first, with a unique name of
// its own, so that such clients can call the objects directly. Peers authenticate with
// libdbus's cookie mechanism: only the user running the simulator can connect.
//
// Threads: the bridge's thread (the main loop).

#include "src/Network/Swift/dbus_dispatcher.hpp"
#include "src/Network/Swift/dbus_message.hpp"

#include <dbus/dbus.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace AVSwiftBus {

class CDBusObject;

/// A failed libdbus call.
struct CDBusError {
    int kind = 0;
    std::string name;
    std::string message;
    CDBusError() = default;
    explicit CDBusError(const DBusError* error);
};

class CDBusConnection : public IDispatchable
{
public:
    enum BusType { SessionBus };

    /// A peer connection: takes a reference, keeps libdbus from ending the process when the
    /// peer goes, and installs the disconnection filter.
    explicit CDBusConnection(DBusConnection* connection);
    /// No connection yet (for connectToBus).
    CDBusConnection();
    ~CDBusConnection() override;
    CDBusConnection(const CDBusConnection&) = delete;
    CDBusConnection& operator=(const CDBusConnection&) = delete;

    bool connectToBus(BusType type);
    void requestBusName(const std::string& name);
    bool isConnected() const;
    void close();
    void attachDispatcher(CDBusDispatcher* dispatcher);
    bool registerObject(CDBusObject* object, const std::string& interfaceName, const std::string& objectPath,
                        const DBusObjectPathVTable& table);
    /// Ends the registration of a path, so that no later message reaches its object.
    void unregisterObject(const std::string& objectPath);
    /// Queues the message when connected; dropped silently otherwise.
    void send(const CDBusMessage& message);
    void addDisconnectHandler(CDBusObject* object, std::function<void()> handler);
    void removeDisconnectHandler(CDBusObject* object);
    void dispatch() override;
    CDBusError lastError() const { return _lastError; }
    DBusConnection* handle() const { return _connection; }

private:
    static DBusHandlerResult disconnectFilter(DBusConnection* connection, DBusMessage* message, void* data);
    static DBusHandlerResult helloFilter(DBusConnection* connection, DBusMessage* message, void* data);
    void drain();

    CDBusDispatcher* _dispatcher = nullptr;
    DBusConnection* _connection = nullptr;
    CDBusError _lastError;
    std::unordered_map<CDBusObject*, std::function<void()>> _disconnectHandlers;
    bool _filterInstalled = false;
};

class CDBusServer : public IDispatchable
{
public:
    using ConnectionHandler = std::function<void(std::shared_ptr<CDBusConnection>)>;

    CDBusServer();
    ~CDBusServer() override;
    CDBusServer(const CDBusServer&) = delete;
    CDBusServer& operator=(const CDBusServer&) = delete;

    /// Listens on a D-Bus server address; false (nothing held) when libdbus refuses it.
    bool listen(const std::string& address);
    void attachDispatcher(CDBusDispatcher* dispatcher);
    void setConnectionHandler(ConnectionHandler handler) { _handler = std::move(handler); }
    bool isListening() const;
    void close();
    void dispatch() override {}
    CDBusError lastError() const { return _lastError; }
    /// The address libdbus listens on (with the port it chose), empty when not listening.
    std::string address() const;

private:
    static void onNewConnection(DBusServer* server, DBusConnection* connection, void* data);

    CDBusDispatcher* _dispatcher = nullptr;
    DBusServer* _server = nullptr;
    CDBusError _lastError;
    ConnectionHandler _handler;
};

} // namespace AVSwiftBus
