#pragma once
// An event-driven network layer over keelson::Socket: a NetChannel is a non-blocking TCP
// socket with readiness tests and event handlers that subclasses override; a
// NetChannelPoller keeps a list of channels and runs one poll pass over them, calling the
// handlers of the ready ones. The buffered kinds (NetBufferChannel, NetChat) are in
// net_buffer.hpp. Owners (the telnet property server, the external flight model) pump
// their poller from their update on the main loop, with a time-out of 0.
//
// A connection names its host; the name is looked up on the resolver thread and the
// channel connects on the first poll after the answer, so the frame never waits for a
// lookup. Socket failures are reported through handleError with the error number saved at
// the failure, then close the channel; "would block" is not a failure.
//
// Threads: a poller and its channels are used by one thread.

#include "keelson/io/socket.hpp"
#include "keelson/platform/socket.hpp"

#include <string>
#include <vector>

namespace keelson {

class NetChannelPoller;

class NetChannel : public Socket
{
public:
    NetChannel() = default;
    /// Leaves its poller's list; a subclass's close hook is not called from here.
    ~NetChannel() override;

    /// Closes, then opens a non-blocking stream socket; false when none could be made.
    bool open();
    /// Calls handleClose once when open, marks the channel closed and closes the socket.
    void close();
    /// Adopts an accepted connection's handle (non-blocking from here on).
    void setHandle(int handle, bool connected = true);
    /// Marks the channel accepting and listens.
    int listen(int backlog);
    /// Connects once the host's name is known; 0, or -1 when the connection failed at once.
    int connect(const std::string& host, int port);
    /// The count sent (sets write-blocked when short, 0 when the socket took nothing), -1
    /// on a failure (the channel is closed).
    int send(const void* buffer, int count, int flags = 0);
    /// The count received; 0 when nothing waits, or when the peer closed (the channel is
    /// then closed); -1 on a failure (closed).
    int recv(void* buffer, int size, int flags = 0);
    /// Asks the resolver for the connection's host and connects once it has answered; 0,
    /// or -1 when the lookup or the connection failed (the channel is closed).
    int handleResolve();

    /// Whether the poller should wait for input: connected or accepting.
    virtual bool readable();
    /// Whether the poller should wait for output room: a connection in progress, or a
    /// send that was cut short.
    virtual bool writable();
    virtual void handleClose() {}
    virtual void handleRead();
    virtual void handleWrite();
    virtual void handleAccept();
    /// Logs a failure given by its error number.
    virtual void handleError(int error);

    void handleReadEvent();
    void handleWriteEvent();

    bool isClosed() const { return _closed; }
    bool isConnected() const { return _connected; }
    bool isAccepting() const { return _accepting; }
    bool isWriteBlocked() const { return _writeBlocked; }
    bool isResolving() const { return _resolvingHost; }
    /// The next poll deletes the channel.
    void shouldDelete() { _shouldDelete = true; }
    bool isMarkedForDeletion() const { return _shouldDelete; }

private:
    friend class NetChannelPoller;
    void markClosed();

    bool _closed = true;
    bool _connected = false;
    bool _accepting = false;
    bool _writeBlocked = false;
    bool _shouldDelete = false;
    bool _resolvingHost = false;
    std::string _host;
    int _port = 0;
    NetChannelPoller* _poller = nullptr;
};

/// A list of channels and one poll pass over them. The poller does not own its channels,
/// except that it deletes a channel marked for deletion.
class NetChannelPoller
{
public:
    NetChannelPoller() = default;
    ~NetChannelPoller();
    NetChannelPoller(const NetChannelPoller&) = delete;
    NetChannelPoller& operator=(const NetChannelPoller&) = delete;

    /// Appends the channel (a channel added twice is listed twice).
    void addChannel(NetChannel* channel);
    /// Removes the channel's first entry.
    void removeChannel(NetChannel* channel);
    /// One pass: deletes marked channels, lets resolving ones ask for their host, waits up
    /// to timeoutMs for the others and calls the handlers of the ready ones (read events
    /// first, then write events; a channel closed by an earlier handler gets none). False
    /// when no channel is open.
    bool poll(int timeoutMs = 0);

private:
    struct Watched {
        NetChannel* channel;
        bool read;
        bool write;
    };
    std::vector<NetChannel*> _channels;
    std::vector<Watched> _watched; // of the pass under way; emptied slots are null
    platform::PollSet _set;
};

} // namespace keelson
