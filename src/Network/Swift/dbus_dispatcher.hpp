#pragma once
// The event side of the bridge's D-Bus layer: CDBusDispatcher maps libdbus's socket watches
// and timeouts onto a libevent base and, once per frame, runs one pass of it without
// waiting and then drains every connection on its list. Nothing here starts a thread or
// blocks; every libdbus callback runs inside pollOnce (or while a server or connection is
// being set up or torn down).
//
// Threads: the bridge's thread (the main loop).

#include <dbus/dbus.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

struct event_base;
struct event;

namespace AVSwiftBus {

/// Anything with incoming work to drain once per poll.
class IDispatchable
{
public:
    virtual ~IDispatchable() = default;
    virtual void dispatch() = 0;
};

class CDBusDispatcher
{
public:
    /// The callables libdbus is handed (by address) for a connection's or server's watches
    /// and timeouts.
    template <class T>
    struct Functions {
        std::function<dbus_bool_t(T*)> add;
        std::function<void(T*)> remove;
        std::function<void(T*)> toggled;
    };

    CDBusDispatcher();
    virtual ~CDBusDispatcher();
    CDBusDispatcher(const CDBusDispatcher&) = delete;
    CDBusDispatcher& operator=(const CDBusDispatcher&) = delete;

    dbus_bool_t addWatch(DBusWatch* watch);
    void removeWatch(DBusWatch* watch);
    void toggleWatch(DBusWatch* watch);
    dbus_bool_t addTimeout(DBusTimeout* timeout);
    void removeTimeout(DBusTimeout* timeout);
    void toggleTimeout(DBusTimeout* timeout);

    /// One pass of the events without waiting, then the drain of every dispatchable.
    void pollOnce();
    /// Runs until no event is left (for tools; the bridge never blocks).
    void runBlocking();
    void addDispatchable(IDispatchable* item);
    void removeDispatchable(IDispatchable* item);

    Functions<DBusWatch>* watchFunctions() { return &_watchFunctions; }
    Functions<DBusTimeout>* timeoutFunctions() { return &_timeoutFunctions; }
    size_t watchCount() const { return _watches.size(); }
    size_t timeoutCount() const { return _timeouts.size(); }

private:
    struct EventFree {
        void operator()(event* e) const;
    };
    struct WatchEvent {
        event_base* base = nullptr;
        std::unique_ptr<event, EventFree> ev;
        DBusWatch* watch = nullptr;
    };
    struct TimeoutEvent {
        event_base* base = nullptr;
        std::unique_ptr<event, EventFree> ev;
        DBusTimeout* timeout = nullptr;
    };
    struct BaseFree {
        void operator()(event_base* b) const;
    };

    Functions<DBusWatch> _watchFunctions;
    Functions<DBusTimeout> _timeoutFunctions;
    std::unordered_multimap<int, std::unique_ptr<WatchEvent>> _watches;
    std::vector<std::unique_ptr<TimeoutEvent>> _timeouts;
    std::unique_ptr<event_base, BaseFree> _base;
    std::vector<IDispatchable*> _dispatchList;
};

/// The six C callbacks that forward libdbus's watch and timeout calls to a bundle of
/// callables (the data pointer).
namespace dispatch_callbacks {
dbus_bool_t addWatch(DBusWatch* watch, void* data);
void removeWatch(DBusWatch* watch, void* data);
void toggleWatch(DBusWatch* watch, void* data);
dbus_bool_t addTimeout(DBusTimeout* timeout, void* data);
void removeTimeout(DBusTimeout* timeout, void* data);
void toggleTimeout(DBusTimeout* timeout, void* data);
} // namespace dispatch_callbacks

} // namespace AVSwiftBus
