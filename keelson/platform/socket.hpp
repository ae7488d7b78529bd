#pragma once
// The system's sockets: TCP and UDP over IPv4, bind, connect, send and receive (with the
// sender's address), non-blocking mode and a poll over several sockets. Everything above
// (keelson/io/socket.hpp) works through these calls only. A socket is a plain handle;
// -1 means none.
//
// Threads: a socket is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace keelson::platform {

/// An IPv4 address and port.
class NetAddress
{
public:
    NetAddress() = default;
    /// Resolves `host` ("" or "0.0.0.0": any local address); false when it cannot.
    bool set(const std::string& host, int port);
    std::string getHost() const;
    int getPort() const { return _port; }
    uint32_t getIP() const { return _ip; } // host order
    bool sameHost(const NetAddress& other) const { return _ip == other._ip; }
    bool isValid() const { return _valid; }

private:
    friend int socketBind(int, const NetAddress&);
    friend int socketConnect(int, const NetAddress&);
    friend int socketRecvFrom(int, void*, size_t, NetAddress&);
    friend int socketSendTo(int, const void*, size_t, const NetAddress&);
    uint32_t _ip = 0;
    int _port = 0;
    bool _valid = false;
};

/// A new TCP (stream) or UDP socket; -1 on failure.
int socketOpen(bool stream);
void socketClose(int fd);
bool socketSetBlocking(int fd, bool blocking);
/// 0 on success, -1 on failure. A non-blocking connect in progress counts as success.
int socketBind(int fd, const NetAddress& address);
int socketConnect(int fd, const NetAddress& address);
int socketListen(int fd, int backlog);
/// A new socket for a waiting connection; -1 when none.
int socketAccept(int fd);
/// Bytes sent or received; -1 when nothing could be (also: nothing waiting); 0 from a
/// stream whose peer closed it.
int socketSend(int fd, const void* data, size_t length);
int socketRecv(int fd, void* data, size_t length);
int socketRecvFrom(int fd, void* data, size_t length, NetAddress& from);
int socketSendTo(int fd, const void* data, size_t length, const NetAddress& to);
/// The local port a socket is bound to, 0 when none.
int socketLocalPort(int fd);
/// Whether the last failed call would have blocked (non-blocking socket).
bool socketWouldBlock();
/// True when the socket has an error pending (a failed non-blocking connect).
bool socketHasError(int fd);

struct PollEntry {
    int fd = -1;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false;
    bool writable = false;
    bool failed = false; // error or hang-up
};
/// Waits up to timeoutMs (0: do not wait) for the entries; the number ready, -1 on error.
int socketPoll(std::vector<PollEntry>& entries, int timeoutMs);

} // namespace keelson::platform
