#pragma once
// The system's sockets: TCP and UDP over IPv4, bind, connect, send and receive (with the
// sender's address), non-blocking mode and a poll over several sockets. Everything above
// (keelson/io/socket.hpp) works through these calls only. A socket is a plain handle;
// -1 means none. Failed calls leave the system's error number in place: read it with
// socketErrorNumber() before making another call.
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
    /// A numeric address (host order) and port.
    NetAddress(uint32_t ip, int port) : _ip(ip), _port(port), _valid(true) {}
    /// Resolves `host` ("" or "0.0.0.0": any local address); false when it cannot.
    bool set(const std::string& host, int port);
    std::string getHost() const;
    int getPort() const { return _port; }
    uint32_t getIP() const { return _ip; } // host order
    bool sameHost(const NetAddress& other) const { return _ip == other._ip; }
    bool isValid() const { return _valid; }
    void setIP(uint32_t ip)
    {
        _ip = ip;
        _valid = true;
    }
    void setPort(int port) { _port = port; }
    /// 224.0.0.0 to 239.255.255.255.
    bool isMulticast() const { return (_ip >> 28) == 0xE; }

private:
    friend int socketBind(int, const NetAddress&);
    friend int socketConnect(int, const NetAddress&);
    friend int socketRecvFrom(int, void*, size_t, NetAddress&);
    friend int socketSendTo(int, const void*, size_t, const NetAddress&);
    friend int socketConnectTo(int, const NetAddress&);
    friend int socketAcceptFrom(int, NetAddress*);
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
/// As socketConnect, but a non-blocking connect in progress fails with the in-progress
/// error number, so the caller can tell it from a finished connection.
int socketConnectTo(int fd, const NetAddress& address);
/// As socketAccept, with the peer's address stored in `peer` when given.
int socketAcceptFrom(int fd, NetAddress* peer);
/// As socketSend, but never waits, also on a blocking socket: the count the system took
/// now (possibly fewer than asked), -1 with a would-block error when it took none.
int socketSendNoWait(int fd, const void* data, size_t length);
/// Sends a stream's writes at once instead of holding a short one back until what went
/// before is acknowledged (for a peer that answers late, up to its delayed
/// acknowledgement, some 40 ms); 0 or -1.
int socketSetNoDelay(int fd);
/// Allows datagrams to the broadcast address; 0 or -1.
int socketSetBroadcast(int fd);
/// Joins an IPv4 multicast group (host order) on the interface the system chooses; 0 or -1.
int socketJoinMulticast(int fd, uint32_t group);

/// The error number of the calling thread's last failed call, and clearing it.
int socketErrorNumber();
void socketClearError();
/// Whether an error number says "try again later": would block, connection in progress,
/// already in progress.
bool socketIsNonBlockingError(int error);
/// Error numbers the channels test for.
int socketErrorInProgress();
int socketErrorNoEntry();

/// A dotted-quad text ("10.1.2.3") as an address (host order); false for anything else.
bool parseIPv4(const std::string& text, uint32_t& ip);

/// One IPv4 result of a name lookup: the address (host order) and the length of the
/// system's address record, which callers check against the 16 bytes of an IPv4 record.
struct LookupEntry {
    uint32_t ip = 0;
    size_t recordLength = 0;
};
/// Resolves a host name to its IPv4 addresses (blocking). 0 on success; otherwise the
/// lookup's error code, with its text in `error`.
int lookupIPv4(const std::string& host, std::vector<LookupEntry>& results, std::string& error);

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

/// A reusable set of descriptors to wait on, for callers that poll every frame: filling and
/// waiting allocate nothing once the set has grown to its size. Any number of descriptors.
class PollSet
{
public:
    void clear() { _slots.clear(); }
    /// Adds a descriptor and gives its index.
    size_t add(int fd, bool wantRead, bool wantWrite)
    {
        _slots.push_back({fd, short((wantRead ? kIn : 0) | (wantWrite ? kOut : 0)), 0});
        return _slots.size() - 1;
    }
    size_t size() const { return _slots.size(); }
    /// Waits up to timeoutMs (0: do not wait, negative: without end); the number of ready
    /// descriptors, 0 on time-out, -1 on error (error number kept).
    int wait(int timeoutMs);
    bool readable(size_t i) const { return _slots[i].revents & kIn; }
    bool writable(size_t i) const { return _slots[i].revents & kOut; }
    /// Error, hang-up or an invalid descriptor.
    bool failed(size_t i) const { return _slots[i].revents & kFailed; }
    /// Readable or failed: what a reader is woken for.
    bool readableOrFailed(size_t i) const { return _slots[i].revents & (kIn | kFailed); }

    // The system's event bits (checked against its own names where the set is waited on),
    // here so that the tests of a pass over many descriptors stay inline.
    static constexpr short kIn = 0x001, kOut = 0x004, kFailed = 0x008 | 0x010 | 0x020;

private:
    // Laid out as the system's own poll record, so the set is handed over as it stands.
    struct Slot {
        int fd;
        short events;
        short revents;
    };
    std::vector<Slot> _slots;
};

} // namespace keelson::platform
