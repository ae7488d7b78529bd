/*
 * Ties an exported object to one peer connection at a time. attachConnection moves it there,
 * registerPath makes its path answer, and libdbus then enters through messageFunction, which wraps
 * the message and calls the derived class's handleMessage. Work put off with queueCall waits for
 * runQueuedCalls. Without a connection, messages to send are dropped silently.
 */
#include "src/Network/Swift/dbus_object.hpp"

#include "keelson/debug/logstream.hpp"

#include <exception>

namespace AVSwiftBus {

namespace {
void unregisterNothing(DBusConnection*, void*) {}
} // namespace

CDBusObject::CDBusObject()
{
    _table.unregister_function = unregisterNothing;
    _table.message_function = messageFunction;
}

CDBusObject::~CDBusObject()
{
    // The disconnect handler captures this, and the registered path leads back here, so both have
    // to go before the object does.
    if (_connection) {
        _connection->removeDisconnectHandler(this);
        unregister();
    }
}

void CDBusObject::unregister()
{
    if (_connection && !_objectPath.empty())
        _connection->unregisterObject(_objectPath);
}

void CDBusObject::attachConnection(const std::shared_ptr<CDBusConnection>& connection)
{
    // Leaving the old connection has to come before the pointer is replaced, because unregister
    // works on the current one. The path is not registered anew here; registerPath must follow.
    if (_connection && _connection != connection) {
        _connection->removeDisconnectHandler(this);
        unregister();
    }
    _connection = connection;
    onConnected();
    _connection->addDisconnectHandler(this, [this] { onDisconnected(); });
}

void CDBusObject::registerPath(const std::string& interfaceName, const std::string& objectPath)
{
    _interfaceName = interfaceName;
    _objectPath = objectPath;
    if (_connection)
        _connection->registerObject(this, interfaceName, objectPath, _table);
}

void CDBusObject::sendMessage(const CDBusMessage& message)
{
    if (_connection)
        _connection->send(message);
}

void CDBusObject::sendSignal(const std::string& name)
{
    if (_connection)
        _connection->send(CDBusMessage::makeSignal(_objectPath, _interfaceName, name));
}

void CDBusObject::replyEmptyIfWanted(bool wantsReply, const std::string& destination, uint32_t serial)
{
    if (wantsReply && _connection)
        _connection->send(CDBusMessage::makeReply(destination, serial));
}

void CDBusObject::replyIntrospection(const CDBusMessage& message)
{
    CDBusMessage reply = CDBusMessage::makeReply(message.sender(), message.serial());
    reply.startWriting();
    reply.append(DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE);
    sendMessage(reply);
}

void CDBusObject::replyError(const CDBusMessage& call, const char* errorName, const std::string& text)
{
    KS_LOG(KS_NETWORK, KS_WARN, "AVSwiftBus: " << call.memberName() << " refused: " << text);
    if (call.expectsReply())
        sendMessage(CDBusMessage::makeError(call, errorName, text));
}

void CDBusObject::queueCall(std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _queue.push_back(std::move(call));
}

void CDBusObject::runQueuedCalls()
{
    std::lock_guard<std::mutex> lock(_mutex);
    while (!_queue.empty()) {
        try {
            _queue.front()();
        } catch (const std::exception& e) {
            KS_LOG(KS_NETWORK, KS_ALERT, "AVSwiftBus: a queued call failed: " << e.what());
        }
        // Popped after the run, and also after a caught exception, so a failing call is not tried
        // again.
        _queue.pop_front();
    }
}

DBusHandlerResult CDBusObject::messageFunction(DBusConnection*, DBusMessage* message, void* data)
{
    // The pointer must have been stored as CDBusObject*, since a cast back from void* makes no
    // adjustment for a derived type.
    auto* self = static_cast<CDBusObject*>(data);
    CDBusMessage wrapped(message);
    try {
        return self->handleMessage(wrapped);
    } catch (const std::exception& e) {
        self->replyError(wrapped, kErrorFailed, e.what());
        // Reported as handled, or libdbus would go on to answer the call with an error of its own.
        return DBUS_HANDLER_RESULT_HANDLED;
    }
}

} // namespace AVSwiftBus
