/*
 * Wraps libdbus connections and a listening server for the bridge. A peer accepted by the server
 * reaches onNewConnection, which wraps it and passes it to the connection handler; whoever keeps
 * that pointer keeps the peer connected. Bytes move when the dispatcher's watches fire, while
 * messages are handled later, in dispatch(), where the two filters see them before the registered
 * objects do. Attach a dispatcher only after the connection or server exists, and keep it alive
 * longer than either, since both hold a plain pointer to it.
 */
#include "src/Network/Swift/dbus_connection.hpp"

#include "keelson/debug/logstream.hpp"

namespace AVSwiftBus {

// A null error or null field becomes an empty string, because std::string cannot be built from a
// null pointer.
CDBusError::CDBusError(const DBusError* error)
    : kind(0), name(error && error->name ? error->name : ""), message(error && error->message ? error->message : "")
{
}

CDBusConnection::CDBusConnection(DBusConnection* connection) : _connection(dbus_connection_ref(connection))
{
    dbus_connection_set_exit_on_disconnect(_connection, FALSE);
    // Filters run in the order they were added and ahead of object paths. libdbus identifies each
    // by function and data together, so the destructor must pass the same pair to remove it.
    _filterInstalled = dbus_connection_add_filter(_connection, disconnectFilter, this, nullptr) &&
                       dbus_connection_add_filter(_connection, helloFilter, this, nullptr);
}

CDBusConnection::CDBusConnection() { dbus_threads_init_default(); }

CDBusConnection::~CDBusConnection()
{
    if (_connection) {
        // Closing queues the local "Disconnected" signal and the drain delivers it, so disconnect
        // handlers still run during destruction. That is why the filters come off only afterwards.
        dbus_connection_close(_connection);
        drain();
        if (_filterInstalled) {
            dbus_connection_remove_filter(_connection, disconnectFilter, this);
            dbus_connection_remove_filter(_connection, helloFilter, this);
        }
        // libdbus must not call into a dispatcher that may go before the last reference.
        dbus_connection_set_watch_functions(_connection, nullptr, nullptr, nullptr, nullptr, nullptr);
        // When functions are replaced, libdbus first gives what it still holds to the old remove
        // functions, so the dispatcher must still exist here.
        dbus_connection_set_timeout_functions(_connection, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (_dispatcher)
        _dispatcher->removeDispatchable(this);
    if (_connection)
        dbus_connection_unref(_connection);
}

// Uses the session bus whatever the argument. On failure the previous connection stays in place
// and lastError() tells why.
bool CDBusConnection::connectToBus(BusType)
{
    DBusError error;
    dbus_error_init(&error);
    // A private connection belongs to this object alone and may be closed; libdbus forbids closing
    // a shared one.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (dbus_error_is_set(&error)) {
        // Copy first: dbus_error_free releases the strings the error points to.
        _lastError = CDBusError(&error);
        dbus_error_free(&error);
        return false;
    }
    if (_connection) {
        dbus_connection_close(_connection);
        dbus_connection_unref(_connection);
    }
    _connection = bus;
    // libdbus turns exit-on-disconnect on for bus connections, so without this line losing the bus
    // would end the process.
    dbus_connection_set_exit_on_disconnect(_connection, FALSE);
    return true;
}

void CDBusConnection::requestBusName(const std::string& name)
{
    // Blocks until the bus answers. With flags 0, the connection queues for a name that already
    // has an owner.
    if (_connection)
        dbus_bus_request_name(_connection, name.c_str(), 0, nullptr);
}

bool CDBusConnection::isConnected() const { return _connection && dbus_connection_get_is_connected(_connection); }

void CDBusConnection::close()
{
    if (_connection)
        dbus_connection_close(_connection);
}

void CDBusConnection::attachDispatcher(CDBusDispatcher* dispatcher)
{
    _dispatcher = dispatcher;
    dispatcher->addDispatchable(this);
    // Without a connection only the list entry is made and no watches are installed.
    if (!_connection)
        return;
    dbus_connection_set_watch_functions(_connection, dispatch_callbacks::addWatch, dispatch_callbacks::removeWatch,
                                        dispatch_callbacks::toggleWatch, dispatcher->watchFunctions(), nullptr);
    dbus_connection_set_timeout_functions(_connection, dispatch_callbacks::addTimeout,
                                          dispatch_callbacks::removeTimeout, dispatch_callbacks::toggleTimeout,
                                          dispatcher->timeoutFunctions(), nullptr);
}

// Routing is by path alone; the interface name is not used here. The object is stored as a raw
// pointer, so its path must be unregistered before it is destroyed. False also when the path is
// already taken.
bool CDBusConnection::registerObject(CDBusObject* object, const std::string&, const std::string& objectPath,
                                     const DBusObjectPathVTable& table)
{
    if (!_connection)
        return false;
    return dbus_connection_try_register_object_path(_connection, objectPath.c_str(), &table, object, nullptr);
}

void CDBusConnection::unregisterObject(const std::string& objectPath)
{
    if (_connection && !objectPath.empty())
        dbus_connection_unregister_object_path(_connection, objectPath.c_str());
}

void CDBusConnection::send(const CDBusMessage& message)
{
    if (!isConnected() || !message.handle())
        return;
    // libdbus takes its own reference to the message, so the caller may release its one right
    // after.
    dbus_connection_send(_connection, message.handle(), nullptr);
}

void CDBusConnection::addDisconnectHandler(CDBusObject* object, std::function<void()> handler)
{
    // One handler per object: a second call for the same object replaces the first.
    _disconnectHandlers[object] = std::move(handler);
}

void CDBusConnection::removeDisconnectHandler(CDBusObject* object) { _disconnectHandlers.erase(object); }

void CDBusConnection::drain()
{
    if (!_connection)
        return;
    // The extra reference keeps the connection allocated until the loop ends, even if a message
    // handler gives up the other ones.
    DBusConnection* held = dbus_connection_ref(_connection);
    // Each dispatch call handles at most one message. With two queued, the first call returns
    // DATA_REMAINS and the second COMPLETE, which ends the loop; a shortage of memory ends it too.
    if (dbus_connection_get_dispatch_status(held) == DBUS_DISPATCH_DATA_REMAINS)
        while (dbus_connection_dispatch(held) == DBUS_DISPATCH_DATA_REMAINS) {
        }
    dbus_connection_unref(held);
}

void CDBusConnection::dispatch() { drain(); }

DBusHandlerResult CDBusConnection::disconnectFilter(DBusConnection*, DBusMessage* message, void* data)
{
    if (!dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    auto* self = static_cast<CDBusConnection*>(data);
    // A handler may remove handlers (an object going away): call a copy.
    const auto handlers = self->_disconnectHandlers;
    // The lookup in the live map skips objects removed meanwhile: if A's handler removes B, B's
    // copied handler is not called.
    for (const auto& [object, handler] : handlers)
        if (self->_disconnectHandlers.count(object))
            handler();
    return DBUS_HANDLER_RESULT_HANDLED;
}

// As a filter it answers "Hello" whatever object path it was sent to, with no object registered
// for it. Other messages pass on untouched.
DBusHandlerResult CDBusConnection::helloFilter(DBusConnection* connection, DBusMessage* message, void*)
{
    if (!dbus_message_is_method_call(message, DBUS_INTERFACE_DBUS, "Hello"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // The counter is shared by all connections, so names do not repeat within a run: the first
    // Hello gets ":1.1", the next ":1.2".
    static unsigned peers = 0;
    const std::string name = ":1." + std::to_string(++peers);
    DBusMessage* reply = dbus_message_new_method_return(message);
    const char* p = name.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
    dbus_connection_send(connection, reply, nullptr);
    // The send queue holds its own reference; this gives up the one from creation.
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

CDBusServer::CDBusServer() { dbus_threads_init_default(); }

CDBusServer::~CDBusServer()
{
    if (_server) {
        // libdbus requires a server to be disconnected before its last reference goes.
        dbus_server_disconnect(_server);
        dbus_server_set_watch_functions(_server, nullptr, nullptr, nullptr, nullptr, nullptr);
        dbus_server_set_timeout_functions(_server, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    _handler = nullptr;
    if (_server)
        dbus_server_unref(_server);
}

bool CDBusServer::listen(const std::string& address)
{
    DBusError error;
    dbus_error_init(&error);
    DBusServer* server = dbus_server_listen(address.c_str(), &error);
    if (!server) {
        KS_LOG(KS_NETWORK, KS_WARN, "D-Bus server cannot listen on '" << address << "': " << (error.message ? error.message : ""));
        dbus_error_free(&error);
        return false;
    }
    // The old server is given up only once the new one listens, so a failed call leaves it
    // running. The new one has no watches until attachDispatcher is called again.
    if (_server) {
        dbus_server_disconnect(_server);
        dbus_server_unref(_server);
    }
    _server = server;
    dbus_server_set_new_connection_function(_server, onNewConnection, this, nullptr);
    return true;
}

// The server does not join the dispatcher's list: accepting peers runs entirely from its watches.
void CDBusServer::attachDispatcher(CDBusDispatcher* dispatcher)
{
    _dispatcher = dispatcher;
    if (!_server)
        return;
    dbus_server_set_watch_functions(_server, dispatch_callbacks::addWatch, dispatch_callbacks::removeWatch,
                                    dispatch_callbacks::toggleWatch, dispatcher->watchFunctions(), nullptr);
    dbus_server_set_timeout_functions(_server, dispatch_callbacks::addTimeout, dispatch_callbacks::removeTimeout,
                                      dispatch_callbacks::toggleTimeout, dispatcher->timeoutFunctions(), nullptr);
}

bool CDBusServer::isListening() const { return _server && dbus_server_get_is_connected(_server); }

void CDBusServer::close()
{
    if (_server)
        dbus_server_disconnect(_server);
}

std::string CDBusServer::address() const
{
    if (!isListening())
        return {};
    // The returned string is allocated by libdbus, so it is copied and then released with
    // dbus_free, which accepts null.
    char* a = dbus_server_get_address(_server);
    std::string text = a ? a : "";
    dbus_free(a);
    return text;
}

void CDBusServer::onNewConnection(DBusServer*, DBusConnection* connection, void* data)
{
    auto* self = static_cast<CDBusServer*>(data);
    // The wrapper takes its own reference, since libdbus drops its one after this callback. If the
    // handler does not keep the pointer, the wrapper is destroyed on return and the peer is
    // disconnected.
    auto shared = std::make_shared<CDBusConnection>(connection);
    if (self->_handler)
        self->_handler(shared);
}

} // namespace AVSwiftBus
