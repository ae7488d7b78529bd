#pragma once
// The lowest network layer: keelson::Socket, one IPv4 socket handle, and IPAddress, an
// IPv4 address whose host names are looked up either on the calling thread (blocking, for
// set-up code) or on the process-wide resolver thread (tryLookup, for the frame loop, which
// must never wait for the network). The net channels and the socket I/O channel stand on
// these; every system call goes through keelson/platform.
//
// Errors: operations give the system's result (0 or a count on success, negative on
// failure) and leave the error number for errorNumber(); bind logs its failures. A host
// that does not resolve makes an address without a record, and binding or connecting to it
// fails with the lookup's message instead of reaching some other address.
//
// Threads: a Socket or an IPAddress is used by one thread at a time; the resolver is shared
// by all threads and guards its cache with its own lock.

#include "keelson/platform/socket.hpp"
#include "keelson/threads/thread.hpp"
#include "keelson/threads/wait_condition.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace keelson {

/// An IPv4 socket address: family, port and address, or no record at all.
class IPAddress
{
public:
    IPAddress() = default;
    /// "" is the any address, "<broadcast>" 255.255.255.255; other names are looked up
    /// (blocking) through the resolver's cache. A name that does not resolve leaves the
    /// address without a record (lookupError() says why).
    IPAddress(const std::string& host, int port);
    IPAddress(const IPAddress& other);
    IPAddress& operator=(const IPAddress& other);
    IPAddress(IPAddress&&) noexcept = default;
    IPAddress& operator=(IPAddress&&) noexcept = default;
    ~IPAddress() = default;

    /// Dotted text of the address, in a buffer of the calling thread that the next call on
    /// that thread overwrites; null without a record.
    const char* getHost() const;
    /// Host order; 0 without a record.
    int getPort() const;
    /// Stores the port when there is a record.
    void setPort(int port);
    /// The record, created zeroed (0.0.0.0, port 0) when missing.
    platform::NetAddress& getAddr();
    bool isValid() const { return bool(_record); }
    /// The name lookup's message when the host did not resolve; empty otherwise.
    const std::string& lookupError() const { return _error; }

    /// Queued lookup for the frame loop: false while the resolver thread has not answered
    /// (the first call queues the name); true once it has, with `address` replaced by the
    /// answer (without a record when the name did not resolve). A failed answer is asked
    /// again 30 s after it came. Never waits for the network.
    static bool tryLookup(const std::string& host, IPAddress& address);

private:
    friend class Resolver;
    std::unique_ptr<platform::NetAddress> _record;
    std::string _error;
};

/// The process-wide name resolver: a thread that answers queued lookups, and a cache of
/// every answer. Created on first use; stopped and joined at process exit.
class Resolver : public KSThread
{
public:
    static Resolver& instance();
    ~Resolver() override;

    /// The cached address of a host, resolving it on the calling thread when not cached.
    /// Null while a queued lookup of it is pending, and when it does not resolve (a failure
    /// of this path is not cached); `error` then holds the lookup's message.
    std::shared_ptr<const IPAddress> lookupBlocking(const std::string& host, std::string& error);
    /// The cached answer; null while pending. An unknown host is queued; a failed answer
    /// older than the retry interval is queued again.
    std::shared_ptr<const IPAddress> lookupOrQueue(const std::string& host);
    /// Resolves one name on the calling thread into `address` (logs failures); true on
    /// success.
    static bool resolveHost(const std::string& host, IPAddress& address);

    /// Waits until the resolver has answered `host` or `timeoutMs` have passed; true when
    /// answered. For callers (and tests) that need the answer before going on.
    bool waitForAnswer(const std::string& host, int timeoutMs);
    /// The clock (milliseconds) that ages failed answers; tests drive their own.
    void setClock(std::function<int64_t()> clockMs);
    /// How long a failed answer stands before it is asked again.
    static constexpr int64_t kRetryFailedMs = 30000;

protected:
    void run() override;

private:
    Resolver();
    struct Entry {
        std::shared_ptr<const IPAddress> address; // null while pending
        int64_t answeredAtMs = 0;
    };
    int64_t nowMs() const;

    mutable std::mutex _mutex;
    KSWaitCondition _wake;
    std::condition_variable _answered;
    std::map<std::string, Entry> _cache;
    std::function<int64_t()> _clock;
    bool _done = false;
};

/// One IPv4 socket handle; closed (-1) or open. The destructor closes an open socket.
class Socket
{
public:
    Socket() = default;
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    /// Closes any open socket and opens a TCP (true) or UDP one; a TCP socket may reuse its
    /// address at once. True when a handle was obtained.
    bool open(bool stream);
    /// -1 when nothing is open; otherwise the system's result of closing it.
    int close();
    /// Closes any open socket and adopts the handle.
    void setHandle(int handle);
    int getHandle() const { return _handle; }
    bool isOpen() const { return _handle >= 0; }
    /// 0 on success, -1 on failure.
    int setBlocking(bool blocking);

    /// Binds to the host and port; a multicast group address is bound and the group joined.
    /// 0 on success, negative on failure (logged with its cause).
    int bind(const std::string& host, int port);
    int listen(int backlog);
    /// The accepted connection's handle, -1 when none; the peer is stored in `address`.
    int accept(IPAddress* address);
    /// Connects to the host (blocking lookup) and port; 0 on success, negative on failure
    /// (a non-blocking connect in progress fails with the in-progress error number).
    int connect(const std::string& host, int port);
    /// As above; a record holding 255.255.255.255 first allows broadcasting (throws
    /// ks_exception "Socket::setBroadcast failed" when it cannot). An address without a
    /// record fails.
    int connect(IPAddress* address);

    int send(const void* buffer, int count, int flags = 0);
    /// One send that never waits, also on a blocking socket: the count taken now (possibly
    /// fewer than asked), -1 with a would-block error when none.
    int sendNoWait(const void* buffer, int count);
    int recv(void* buffer, int size, int flags = 0);
    int sendto(const void* buffer, int count, int flags, IPAddress* address);
    int recvfrom(void* buffer, int size, int flags, IPAddress* address);
    /// The datagram forms on the platform's address type, for callers that keep one.
    int sendto(const void* buffer, int count, const platform::NetAddress& to);
    int recvfrom(void* buffer, int size, platform::NetAddress& from);

    /// The local port the socket is bound to, 0 when none.
    int getLocalPort() const { return platform::socketLocalPort(_handle); }

    /// The calling thread's last socket error number.
    static int errorNumber();
    /// Whether the last socket error says "try again" (would block, in progress, already in
    /// progress); a non-zero error is cleared and logged. False when there was none.
    static bool isNonBlockingError();
    /// Waits up to timeoutMs for the sockets of the two null-ended arrays (either may be
    /// null) and compacts each to its ready sockets, null-ended. 0 when both are empty
    /// (without waiting), -2 on time-out, -1 on failure, else the number ready in both.
    static int select(Socket** reads, Socket** writes, int timeoutMs);
    /// The socket library's start-up; nothing is needed on this platform. 0.
    static int initSockets();

private:
    int _handle = -1;
};

} // namespace keelson
