#pragma once
// Sockets for the simulator's network links, over the platform's socket calls:
//   - Socket: a plain TCP or UDP socket (open, non-blocking, bind, connect, send, receive);
//   - KSSocket: a socket as an I/O channel ("udp" or "tcp", host and port), for links that
//     read and write records;
//   - NetBufferChannel and NetChannelPoller: a poll-driven TCP client with fixed input and
//     output buffers, for one-shot request/reply exchanges.
// Binding with an empty host takes every local address; callers that listen for outside
// data bind to a named address (127.0.0.1 by default) instead.
//
// Threads: each object is used by one thread at a time.

#include "keelson/io/iochannel.hpp"
#include "keelson/platform/socket.hpp"

#include <string>
#include <vector>

class Socket
{
public:
    Socket() = default;
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    /// A TCP (true) or UDP (false) socket, closing a previous one; false on failure.
    bool open(bool stream);
    void setBlocking(bool blocking);
    /// -1 on failure.
    int bind(const std::string& host, int port);
    int connect(const std::string& host, int port);
    /// Bytes written or read; -1 when nothing could be (non-blocking: nothing waiting).
    int send(const void* buffer, int length, int flags = 0);
    int recv(void* buffer, int length, int flags = 0);
    /// As recv, and the sender's address.
    int recvfrom(void* buffer, int length, keelson::platform::NetAddress& from);
    int sendto(const void* buffer, int length, const keelson::platform::NetAddress& to);
    void close();

    int getHandle() const { return _fd; }
    bool isOpen() const { return _fd >= 0; }
    int getLocalPort() const { return keelson::platform::socketLocalPort(_fd); }

private:
    int _fd = -1;
};

/// A socket as an I/O channel: style "udp" or "tcp".
class KSSocket : public KSIOChannel
{
public:
    enum Direction { KS_IO_IN = 1, KS_IO_OUT = 2, KS_IO_BI = 3 };

    KSSocket(const std::string& host, const std::string& port, const std::string& style);
    ~KSSocket() override;

    /// Output: a client socket connected to host and port (non-blocking for "udp"); the
    /// kernel then takes datagrams only from that peer. False on failure (logged).
    bool open(int direction) override;
    /// One datagram (or what a stream has) of up to `length` bytes; 0 when none waits.
    int read(char* buffer, int length) override;
    int write(const char* buffer, int length) override;
    bool close() override;
    int getLocalPort() const { return _socket.getLocalPort(); }

private:
    std::string _host;
    int _port;
    bool _udp;
    Socket _socket;
};

class NetChannelPoller;

/// A non-blocking TCP client with an input buffer filled as data arrives and an output
/// buffer sent as the socket takes it.
class NetBufferChannel
{
public:
    NetBufferChannel(size_t inputSize, size_t outputSize);
    virtual ~NetBufferChannel();
    NetBufferChannel(const NetBufferChannel&) = delete;
    NetBufferChannel& operator=(const NetBufferChannel&) = delete;

    /// Opens a non-blocking TCP socket; false on failure.
    bool open();
    /// Starts connecting; false when the address cannot be used.
    bool connect(const std::string& host, int port);
    /// Queues bytes for sending; false when they do not fit.
    bool bufferSend(const char* data, size_t length);
    void close();
    bool isClosed() const { return !_socket.isOpen(); }

    /// The input buffer.
    const std::string& input() const { return _in; }
    void clearInput() { _in.clear(); }

protected:
    /// Called after data arrived in the input buffer.
    virtual void handleBufferRead(std::string& buffer) { buffer.clear(); }
    virtual void handleClose() { close(); }

private:
    friend class NetChannelPoller;
    void handleReadable();
    void handleWritable();

    Socket _socket;
    size_t _inputSize;
    size_t _outputSize;
    std::string _in;
    std::string _out;
    bool _connected = false;
};

/// One poll pass over its channels, calling their read, write and close handlers.
class NetChannelPoller
{
public:
    void addChannel(NetBufferChannel* channel) { _channels.push_back(channel); }
    void removeChannel(NetBufferChannel* channel);
    /// Waits up to timeoutMs; false when there was nothing to poll.
    bool poll(int timeoutMs);

private:
    std::vector<NetBufferChannel*> _channels;
};
