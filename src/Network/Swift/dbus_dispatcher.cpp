/*
 * Runs libdbus's input, output and timers on a libevent loop. libdbus announces watches and
 * timeouts through the dispatch_callbacks functions, whose data pointer leads to the function sets
 * built in the constructor and so to the dispatcher's methods. Each enabled watch or timeout
 * becomes one libevent event owned by an entry here. pollOnce first lets ready events move bytes,
 * then has each listed item dispatch the messages that arrived.
 */
#include "src/Network/Swift/dbus_dispatcher.hpp"

#include <event2/event.h>

#include <algorithm>

namespace AVSwiftBus {

// event_free also cancels a pending event, so erasing an entry is enough to stop its callback.
void CDBusDispatcher::EventFree::operator()(event* e) const { event_free(e); }
void CDBusDispatcher::BaseFree::operator()(event_base* b) const { event_base_free(b); }

CDBusDispatcher::CDBusDispatcher() : _base(event_base_new())
{
    // The lambdas capture this, so the dispatcher must stay at one address while libdbus may call
    // them.
    _watchFunctions = {[this](DBusWatch* w) { return addWatch(w); }, [this](DBusWatch* w) { removeWatch(w); },
                       [this](DBusWatch* w) { toggleWatch(w); }};
    _timeoutFunctions = {[this](DBusTimeout* t) { return addTimeout(t); },
                         [this](DBusTimeout* t) { removeTimeout(t); }, [this](DBusTimeout* t) { toggleTimeout(t); }};
}

CDBusDispatcher::~CDBusDispatcher()
{
    // The events go before the base they belong to.
    _watches.clear();
    _timeouts.clear();
    _base.reset();
}

namespace {

void watchReady(evutil_socket_t, short what, void* data)
{
    auto* watch = static_cast<DBusWatch*>(data);
    unsigned flags = 0;
    if (what & EV_READ)
        flags |= DBUS_WATCH_READABLE;
    if (what & EV_WRITE)
        flags |= DBUS_WATCH_WRITABLE;
    // Only reads, writes or accepts; incoming messages wait for the dispatch step. libdbus may
    // remove the watch during this call, so nothing touches it afterwards.
    dbus_watch_handle(watch, flags);
}

void timeoutExpired(evutil_socket_t, short, void* data) { dbus_timeout_handle(static_cast<DBusTimeout*>(data)); }

} // namespace

dbus_bool_t CDBusDispatcher::addWatch(DBusWatch* watch)
{
    // A disabled watch is not an error: libdbus would take FALSE as out of memory. It calls
    // toggleWatch once the watch is enabled.
    if (!dbus_watch_get_enabled(watch) || !_base)
        return TRUE;
    const int fd = dbus_watch_get_unix_fd(watch);
    const unsigned flags = dbus_watch_get_flags(watch);
    // Without EV_PERSIST the event would fire once and then go silent.
    short what = EV_PERSIST;
    if (flags & DBUS_WATCH_READABLE)
        what |= EV_READ;
    if (flags & DBUS_WATCH_WRITABLE)
        what |= EV_WRITE;
    auto entry = std::make_unique<WatchEvent>();
    entry->base = _base.get();
    entry->watch = watch;
    entry->ev.reset(event_new(_base.get(), fd, what, watchReady, watch));
    if (!entry->ev)
        return TRUE;
    event_add(entry->ev.get(), nullptr);
    _watches.emplace(fd, std::move(entry));
    return TRUE;
}

void CDBusDispatcher::removeWatch(DBusWatch* watch)
{
    // Compares the watch, not the descriptor, because libdbus can have separate read and write
    // watches on one descriptor.
    for (auto it = _watches.begin(); it != _watches.end();)
        it = it->second->watch == watch ? _watches.erase(it) : std::next(it);
}

// Disabling destroys the event and enabling builds a new one, with flags read afresh from the
// watch.
void CDBusDispatcher::toggleWatch(DBusWatch* watch)
{
    if (dbus_watch_get_enabled(watch))
        addWatch(watch);
    else
        removeWatch(watch);
}

dbus_bool_t CDBusDispatcher::addTimeout(DBusTimeout* timeout)
{
    if (!dbus_timeout_get_enabled(timeout) || !_base)
        return TRUE;
    const int interval = dbus_timeout_get_interval(timeout);
    auto entry = std::make_unique<TimeoutEvent>();
    entry->base = _base.get();
    entry->timeout = timeout;
    // Descriptor -1 makes a pure timer.
    entry->ev.reset(event_new(_base.get(), -1, 0, timeoutExpired, timeout));
    if (!entry->ev)
        return TRUE;
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 µs, keeping the
    // second field below one million.
    timeval delay{interval / 1000, (interval % 1000) * 1000};
    event_add(entry->ev.get(), &delay);
    _timeouts.push_back(std::move(entry));
    return TRUE;
}

void CDBusDispatcher::removeTimeout(DBusTimeout* timeout)
{
    // remove_if moves the kept entries forward; erase then destroys the rest, which cancels their
    // timers.
    _timeouts.erase(std::remove_if(_timeouts.begin(), _timeouts.end(),
                                   [timeout](const std::unique_ptr<TimeoutEvent>& e) { return e->timeout == timeout; }),
                    _timeouts.end());
}

void CDBusDispatcher::toggleTimeout(DBusTimeout* timeout)
{
    if (dbus_timeout_get_enabled(timeout))
        addTimeout(timeout);
    else
        removeTimeout(timeout);
}

void CDBusDispatcher::pollOnce()
{
    // Handles what is ready now and returns without waiting, so the caller's loop is not held up.
    // It comes first so that messages just read are dispatched in this same poll.
    if (_base)
        event_base_loop(_base.get(), EVLOOP_NONBLOCK);
    // A drain may remove an entry of the list (a connection going away): walk a copy.
    const std::vector<IDispatchable*> items = _dispatchList;
    // An item removed by an earlier one may already be destroyed, so its pointer is only compared,
    // not followed. Items added during the walk wait for the next poll.
    for (IDispatchable* item : items)
        if (std::find(_dispatchList.begin(), _dispatchList.end(), item) != _dispatchList.end())
            item->dispatch();
}

// Returns when no event is pending any more. It runs event callbacks only and does not walk the
// dispatch list.
void CDBusDispatcher::runBlocking()
{
    if (_base)
        event_base_dispatch(_base.get());
}

void CDBusDispatcher::addDispatchable(IDispatchable* item) { _dispatchList.push_back(item); }

// An item that is not listed is ignored.
void CDBusDispatcher::removeDispatchable(IDispatchable* item)
{
    auto it = std::find(_dispatchList.begin(), _dispatchList.end(), item);
    if (it != _dispatchList.end())
        _dispatchList.erase(it);
}

namespace dispatch_callbacks {

// The cast is unchecked: data must be the watch function set, as attachDispatcher passes it.
dbus_bool_t addWatch(DBusWatch* watch, void* data)
{
    return static_cast<CDBusDispatcher::Functions<DBusWatch>*>(data)->add(watch);
}
void removeWatch(DBusWatch* watch, void* data) { static_cast<CDBusDispatcher::Functions<DBusWatch>*>(data)->remove(watch); }
void toggleWatch(DBusWatch* watch, void* data) { static_cast<CDBusDispatcher::Functions<DBusWatch>*>(data)->toggled(watch); }
// The timeout callbacks likewise need the timeout set; swapping the two would call through the
// wrong type.
dbus_bool_t addTimeout(DBusTimeout* timeout, void* data)
{
    return static_cast<CDBusDispatcher::Functions<DBusTimeout>*>(data)->add(timeout);
}
void removeTimeout(DBusTimeout* timeout, void* data)
{
    static_cast<CDBusDispatcher::Functions<DBusTimeout>*>(data)->remove(timeout);
}
void toggleTimeout(DBusTimeout* timeout, void* data)
{
    static_cast<CDBusDispatcher::Functions<DBusTimeout>*>(data)->toggled(timeout);
}

} // namespace dispatch_callbacks

} // namespace AVSwiftBus
