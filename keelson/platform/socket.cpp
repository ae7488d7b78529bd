/*
 * Turns IPv4 socket calls into functions over plain descriptors, with NetAddress carrying address
 * and port in host byte order. toSockaddr converts to network order on the way in, and the calls
 * that report a peer or a lookup result convert back. A server opens, binds, listens and accepts;
 * a client opens and connects; then both send and receive. Non-blocking callers read errno
 * straight after a -1 to tell waiting from failure. For waiting on several sockets, socketPoll
 * copies entries to and from system records, while PollSet hands its own slots to poll().
 */
#include "keelson/platform/socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace keelson::platform {

namespace {

sockaddr_in toSockaddr(uint32_t ip, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(ip);
    return sa;
}

} // namespace

bool NetAddress::set(const std::string& host, int port)
{
    // Validity is dropped first and regained only on success, so bind, connect and send refuse an
    // address that did not resolve.
    _valid = false;
    if (port < 0 || port > 65535)
        return false;
    _port = port;
    if (host.empty() || host == "0.0.0.0") {
        _ip = INADDR_ANY;
        _valid = true;
        return true;
    }
    // A dotted quad is converted directly, which saves a name lookup that may block.
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
        _ip = ntohl(a.s_addr);
        _valid = true;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    // Just the first result is used; the hints ask for AF_INET, which is what makes the cast to
    // sockaddr_in hold.
    _ip = ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(result);
    _valid = true;
    return true;
}

std::string NetAddress::getHost() const
{
    in_addr a{};
    a.s_addr = htonl(_ip);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

int socketOpen(bool stream)
{
    const int fd = ::socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, 0);
    // SO_REUSEADDR lets a restarted server bind its port while old connections linger in
    // TIME_WAIT.
    if (fd >= 0 && stream) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    }
    return fd;
}

void socketClose(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool socketSetBlocking(int fd, bool blocking)
{
    // The current flags are read first so that O_NONBLOCK is the only one changed.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

int socketBind(int fd, const NetAddress& address)
{
    if (!address._valid)
        return -1;
    const sockaddr_in sa = toSockaddr(address._ip, address._port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0 ? 0 : -1;
}

int socketConnect(int fd, const NetAddress& address)
{
    if (!address._valid)
        return -1;
    const sockaddr_in sa = toSockaddr(address._ip, address._port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0)
        return 0;
    // A 0 may therefore mean the handshake is still running; socketHasError() can tell later
    // whether it failed.
    return errno == EINPROGRESS ? 0 : -1;
}

int socketListen(int fd, int backlog) { return ::listen(fd, backlog) == 0 ? 0 : -1; }

int socketAccept(int fd) { return ::accept(fd, nullptr, nullptr); }

int socketSend(int fd, const void* data, size_t length)
{
    // MSG_NOSIGNAL turns a send on a broken connection into an EPIPE error instead of SIGPIPE,
    // whose default action ends the process.
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    return n < 0 ? -1 : int(n);
}

int socketRecv(int fd, void* data, size_t length)
{
    const ssize_t n = ::recv(fd, data, length, 0);
    return n < 0 ? -1 : int(n);
}

int socketRecvFrom(int fd, void* data, size_t length, NetAddress& from)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    const ssize_t n = ::recvfrom(fd, data, length, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0)
        return -1;
    // The sender is stored only after a successful receive; on failure `from` keeps its earlier
    // value.
    from._ip = ntohl(sa.sin_addr.s_addr);
    from._port = ntohs(sa.sin_port);
    from._valid = true;
    return int(n);
}

int socketSendTo(int fd, const void* data, size_t length, const NetAddress& to)
{
    if (!to._valid)
        return -1;
    const sockaddr_in sa = toSockaddr(to._ip, to._port);
    const ssize_t n = ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
    return n < 0 ? -1 : int(n);
}

int socketConnectTo(int fd, const NetAddress& address)
{
    if (!address._valid) {
        // No system call is made here, so errno is set by hand to give the caller a reason.
        errno = EADDRNOTAVAIL;
        return -1;
    }
    const sockaddr_in sa = toSockaddr(address._ip, address._port);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0 ? 0 : -1;
}

int socketAcceptFrom(int fd, NetAddress* peer)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    // On Linux the accepted socket starts in blocking mode, whatever the listener's mode is.
    const int h = ::accept(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    if (h >= 0 && peer) {
        peer->_ip = ntohl(sa.sin_addr.s_addr);
        peer->_port = ntohs(sa.sin_port);
        peer->_valid = true;
    }
    return h;
}

int socketSendNoWait(int fd, const void* data, size_t length)
{
    // MSG_DONTWAIT applies to this one call and leaves the descriptor's own mode alone.
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n < 0 ? -1 : int(n);
}

int socketSetNoDelay(int fd)
{
    const int one = 1;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0 ? 0 : -1;
}

int socketSetBroadcast(int fd)
{
    const int one = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) == 0 ? 0 : -1;
}

int socketJoinMulticast(int fd, uint32_t group)
{
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0 ? 0 : -1;
}

int socketErrorNumber() { return errno; }

void socketClearError() { errno = 0; }

bool socketIsNonBlockingError(int error)
{
    // EALREADY is what a repeated connect() gives while the first attempt is still under way.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == EALREADY;
}

int socketErrorInProgress() { return EINPROGRESS; }

int socketErrorNoEntry() { return ENOENT; }

bool parseIPv4(const std::string& text, uint32_t& ip)
{
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    ip = ntohl(a.s_addr);
    return true;
}

int lookupIPv4(const std::string& host, std::vector<LookupEntry>& results, std::string& error)
{
    results.clear();
    addrinfo hints{};
    // No socket type is set, so the system may list one address once per type; such repeats stay
    // in the results.
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (code != 0) {
        error = ::gai_strerror(code);
        return code;
    }
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        LookupEntry e;
        e.recordLength = a->ai_addrlen;
        // The record is read as sockaddr_in only when its length matches; otherwise the entry
        // keeps address 0 and its recordLength shows the mismatch.
        if (a->ai_addrlen == sizeof(sockaddr_in))
            e.ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        results.push_back(e);
    }
    ::freeaddrinfo(list);
    return 0;
}

int socketLocalPort(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

bool socketWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS; }

bool socketHasError(int fd)
{
    int error = 0;
    socklen_t len = sizeof(error);
    // Reading SO_ERROR also clears it, so a pending error is reported once; a failing query counts
    // as an error too.
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0;
}

int socketPoll(std::vector<PollEntry>& entries, int timeoutMs)
{
    std::vector<pollfd> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        fds[i].fd = entries[i].fd;
        // Error and hang-up bits need no request: poll() reports them even for an entry that wants
        // neither reading nor writing.
        fds[i].events = short((entries[i].wantRead ? POLLIN : 0) | (entries[i].wantWrite ? POLLOUT : 0));
    }
    const int n = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
    for (size_t i = 0; i < entries.size(); ++i) {
        // On time-out or error n is not positive, so each flag becomes false and nothing from an
        // earlier call remains.
        entries[i].readable = n > 0 && (fds[i].revents & POLLIN);
        entries[i].writable = n > 0 && (fds[i].revents & POLLOUT);
        entries[i].failed = n > 0 && (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL));
    }
    return n;
}

} // namespace keelson::platform

namespace keelson::platform {

// The cast in wait() rests on this layout: fd at byte 0, events at 4, revents at 6, 8 bytes in
// all.
static_assert(sizeof(pollfd) == 8 && offsetof(pollfd, events) == 4 && offsetof(pollfd, revents) == 6,
              "PollSet slots are handed to poll() as they stand");

// The header spells these bits as plain numbers to avoid including poll.h; a platform with other
// values stops the build here.
static_assert(PollSet::kIn == POLLIN && PollSet::kOut == POLLOUT && PollSet::kFailed == (POLLERR | POLLHUP | POLLNVAL));

int PollSet::wait(int timeoutMs)
{
    static_assert(sizeof(Slot) == sizeof(pollfd));
    // The kernel writes revents straight into the slots, where readable(), writable() and failed()
    // look afterwards. A slot with a negative descriptor is skipped and reports nothing.
    return ::poll(reinterpret_cast<pollfd*>(_slots.data()), nfds_t(_slots.size()), timeoutMs);
}

} // namespace keelson::platform
