#pragma once
// CDBusObject: the base of the bridge's exported objects. It is attached to the current
// peer connection, registers its object path there, hears of the peer's disconnection, and
// keeps a queue of work that its message handler defers to the object's per-frame step.
// Its path registration ends with the object (or when it moves to another connection), so
// no message can reach an object that is gone. A message handler that throws is answered
// with an error reply; the exception never crosses libdbus.
//
// Threads: the bridge's thread (the main loop). A queued call must not queue another call
// on the same object: the queue's mutex is held while the calls run.

#include "src/Network/Swift/dbus_connection.hpp"
#include "src/Network/Swift/dbus_message.hpp"

#include <dbus/dbus.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace AVSwiftBus {

class CDBusObject
{
public:
    CDBusObject();
    virtual ~CDBusObject();
    CDBusObject(const CDBusObject&) = delete;
    CDBusObject& operator=(const CDBusObject&) = delete;

    void attachConnection(const std::shared_ptr<CDBusConnection>& connection);
    void registerPath(const std::string& interfaceName, const std::string& objectPath);
    void sendMessage(const CDBusMessage& message);
    void sendSignal(const std::string& name);
    void replyEmptyIfWanted(bool wantsReply, const std::string& destination, uint32_t serial);
    void queueCall(std::function<void()> call);
    /// Runs the queued calls in arrival order; a call that throws is logged and the others
    /// still run.
    void runQueuedCalls();
    size_t queuedCallCount() const { return _queue.size(); }

protected:
    virtual void onConnected() {}
    virtual DBusHandlerResult handleMessage(CDBusMessage& message) = 0;
    virtual void onDisconnected() {}

    const std::string& interfaceName() const { return _interfaceName; }
    const std::string& objectPath() const { return _objectPath; }
    /// Answers Introspect with the document type declaration alone.
    void replyIntrospection(const CDBusMessage& message);
    /// An error reply to a call that asked for one.
    void replyError(const CDBusMessage& call, const char* errorName, const std::string& text);

private:
    static DBusHandlerResult messageFunction(DBusConnection* connection, DBusMessage* message, void* data);
    void unregister();

    std::shared_ptr<CDBusConnection> _connection;
    std::string _interfaceName;
    std::string _objectPath;
    std::mutex _mutex;
    std::deque<std::function<void()>> _queue;
    DBusObjectPathVTable _table{};
};

/// The D-Bus error names the bridge answers bad calls with.
inline constexpr const char* kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr const char* kErrorFailed = "org.freedesktop.DBus.Error.Failed";

} // namespace AVSwiftBus
