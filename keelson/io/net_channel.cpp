/*
 * Turns the readiness found by one poll pass into handler calls on non-blocking sockets. A
 * channel's flags carry its state from pass to pass: connects, short sends and closes change them,
 * and the next pass reads them through readable and writable to choose what to wait for. A
 * connection may take several passes, first until the resolver answers, then until the socket
 * reports an event. Failed socket calls go to handleError and then close, so a handler may find
 * its channel closed when a call returns.
 */
#include "keelson/io/net_channel.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <algorithm>
#include <memory>

namespace kp = keelson::platform;

namespace keelson {

NetChannel::~NetChannel()
{
    // The base close is called directly because the subclass part is already gone, so handleClose
    // could not reach its override. removeChannel also empties the channel's slots in a running
    // pass.
    markClosed();
    Socket::close();
    if (_poller) {
        NetChannelPoller* poller = _poller;
        _poller = nullptr;
        poller->removeChannel(this);
    }
}

void NetChannel::markClosed()
{
    _closed = true;
    _connected = false;
    _accepting = false;
    _writeBlocked = false;
    _resolvingHost = false;
}

bool NetChannel::open()
{
    close();
    if (!Socket::open(true))
        return false;
    // Cleared only once a socket exists, so after a failed open the poller still skips the
    // channel.
    _closed = false;
    setBlocking(false);
    return true;
}

void NetChannel::close()
{
    if (!_closed) {
        // The hook runs while the flags and the handle still stand. An override must not call
        // close, which would enter the hook again because _closed is still false.
        handleClose();
        markClosed();
    }
    Socket::close();
}

void NetChannel::setHandle(int handle, bool connected)
{
    close();
    Socket::setHandle(handle);
    setBlocking(false);
    _connected = connected;
    _closed = false;
}

int NetChannel::listen(int backlog)
{
    _accepting = true;
    return Socket::listen(backlog);
}

int NetChannel::connect(const std::string& host, int port)
{
    _host = host;
    _port = port;
    // Stays set while the answer is pending, which makes each poll pass call handleResolve again.
    _resolvingHost = true;
    return handleResolve();
}

int NetChannel::handleResolve()
{
    IPAddress address;
    if (!IPAddress::tryLookup(_host, address))
        return 0;
    _resolvingHost = false;
    if (!address.isValid()) {
        KS_LOG(KS_IO, KS_WARN, "Network: host lookup failed:" << _host);
        handleError(kp::socketErrorNoEntry());
        close();
        return -1;
    }
    address.setPort(_port);
    if (Socket::connect(&address) == 0) {
        _connected = true;
        return 0;
    }
    // Saved before any further call can overwrite it.
    const int error = errorNumber();
    // Connection in progress: _connected stays false, so writable() asks for output room and the
    // next event marks the channel connected.
    if (isNonBlockingError())
        return 0;
    handleError(error);
    close();
    return -1;
}

int NetChannel::send(const void* buffer, int count, int flags)
{
    const int sent = Socket::send(buffer, count, flags);
    if (sent >= 0) {
        // If 300 of 512 bytes are taken, this gives 300 and sets the flag, so the poller waits for
        // room; a full send clears it.
        _writeBlocked = sent < count;
        return sent;
    }
    const int error = errorNumber();
    if (isNonBlockingError()) {
        _writeBlocked = true;
        return 0;
    }
    handleError(error);
    close();
    return -1;
}

int NetChannel::recv(void* buffer, int size, int flags)
{
    // A zero-size read would return 0 and be mistaken below for the peer closing.
    if (size <= 0)
        return 0;
    const int got = Socket::recv(buffer, size, flags);
    if (got > 0)
        return got;
    if (got == 0) {
        close();
        return 0;
    }
    const int error = errorNumber();
    if (isNonBlockingError())
        return 0;
    handleError(error);
    close();
    return -1;
}

bool NetChannel::readable() { return _connected || _accepting; }

bool NetChannel::writable() { return !_connected || _writeBlocked; }

void NetChannel::handleRead() { KS_LOG(KS_IO, KS_WARN, "Network:" << getHandle() << ": unhandled read"); }

void NetChannel::handleWrite() { KS_LOG(KS_IO, KS_WARN, "Network:" << getHandle() << ": unhandled write"); }

void NetChannel::handleAccept() { KS_LOG(KS_IO, KS_WARN, "Network:" << getHandle() << ": unhandled accept"); }

void NetChannel::handleError(int error)
{
    if (error == kp::socketErrorInProgress()) {
        KS_LOG(KS_IO, KS_WARN, "Got EINPROGRESS at NetChannel::handleError: suggests broken logic somewhere else");
        return;
    }
    // handleResolve has already logged this one with the host name.
    if (error == kp::socketErrorNoEntry())
        return;
    KS_LOG(KS_IO, KS_WARN, "Network:" << getHandle() << ": errno: " << strutils::errorString(error) << "(" << error << ")");
}

void NetChannel::handleReadEvent()
{
    if (_accepting) {
        _connected = true;
        handleAccept();
    } else {
        _connected = true;
        handleRead();
    }
}

void NetChannel::handleWriteEvent()
{
    _connected = true;
    // Cleared before the handler, so that a short send inside it can set the flag again.
    _writeBlocked = false;
    handleWrite();
}

// ---- NetChannelPoller ----------------------------------------------------------------------

NetChannelPoller::~NetChannelPoller()
{
    // Channels may outlive the poller; their destructors must not call back into it.
    for (NetChannel* c : _channels)
        c->_poller = nullptr;
}

void NetChannelPoller::addChannel(NetChannel* channel)
{
    channel->_poller = this;
    _channels.push_back(channel);
}

void NetChannelPoller::removeChannel(NetChannel* channel)
{
    auto it = std::find(_channels.begin(), _channels.end(), channel);
    if (it != _channels.end())
        _channels.erase(it);
    // A channel listed twice keeps its poller until the last entry goes.
    if (std::find(_channels.begin(), _channels.end(), channel) == _channels.end()) {
        channel->_poller = nullptr;
        // A channel that goes while the pass is under way gets no further events.
        for (Watched& w : _watched)
            if (w.channel == channel)
                w.channel = nullptr;
    }
}

bool NetChannelPoller::poll(int timeoutMs)
{
    if (_channels.empty())
        return false;
    _watched.clear();
    _set.clear();
    int open = 0;
    for (size_t i = 0; i < _channels.size();) {
        NetChannel* c = _channels[i];
        if (c->_shouldDelete) {
            // The index stays put, since the next channel slides into this place. Only the last
            // entry of a channel deletes it.
            _channels.erase(_channels.begin() + ptrdiff_t(i));
            if (std::find(_channels.begin(), _channels.end(), c) == _channels.end()) {
                c->_poller = nullptr;
                std::unique_ptr<NetChannel> doomed(c); // the poller owns what is marked for deletion
            }
            continue;
        }
        ++i;
        if (c->_closed)
            continue;
        if (c->_resolvingHost) {
            c->handleResolve();
            continue;
        }
        ++open;
        const bool r = c->readable();
        const bool w = c->writable();
        if (r || w) {
            // Both lists grow together, so index i means the same channel in each.
            _set.add(c->getHandle(), r, w);
            _watched.push_back({c, r, w});
        }
    }
    if (open == 0)
        return false;
    if (_watched.empty())
        return true;
    if (_set.wait(timeoutMs) <= 0) {
        _watched.clear();
        return true;
    }
    // Read events first, then write events; a handler may close or delete another channel.
    for (size_t i = 0; i < _watched.size(); ++i) {
        NetChannel* c = _watched[i].channel;
        if (c && _watched[i].read && _set.readableOrFailed(i) && !c->_closed)
            c->handleReadEvent();
    }
    for (size_t i = 0; i < _watched.size(); ++i) {
        NetChannel* c = _watched[i].channel;
        // A failure goes to the read handler if reading was watched, otherwise here, as with a
        // connection attempt that fails.
        if (c && _watched[i].write && (_set.writable(i) || (_set.failed(i) && !_watched[i].read)) && !c->_closed)
            c->handleWriteEvent();
    }
    _watched.clear();
    return true;
}

} // namespace keelson
