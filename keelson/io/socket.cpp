/*
 * Turns host names into IPv4 addresses and passes socket operations on to the platform layer. An
 * address built from a name resolves on the calling thread, while tryLookup leaves the name in the
 * resolver's cache for the background thread to answer. A cache entry with a null address is a
 * request still to be done, so one map serves as both cache and queue under one mutex. Answers are
 * filled in before they are stored and not changed afterwards, so callers copy them without the
 * lock. A Socket owns its handle, and a negative handle means closed.
 */
#include "keelson/io/socket.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"

#include <cstdio>
#include <vector>

namespace kp = keelson::platform;

namespace keelson {

namespace {

constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr size_t kIPv4RecordLength = 16;

} // namespace

// ---- IPAddress -----------------------------------------------------------------------------

IPAddress::IPAddress(const std::string& host, int port) : _record(std::make_unique<kp::NetAddress>(0, port))
{
    if (host.empty())
        return;
    if (host == "<broadcast>") {
        _record->setIP(kBroadcast);
        return;
    }
    uint32_t ip = 0;
    if (kp::parseIPv4(host, ip)) {
        _record->setIP(ip);
        return;
    }
    std::string error;
    const std::shared_ptr<const IPAddress> found = Resolver::instance().lookupBlocking(host, error);
    if (found && found->_record) {
        *_record = *found->_record;
        // The cached record was made with port 0, so the caller's port is put in after the copy.
        _record->setPort(port);
        return;
    }
    _record.reset();
    // A non-null answer without a record is a failure cached by the resolver thread and carries
    // its own message; a null one left its message in `error`.
    _error = found ? found->_error : error;
}

IPAddress::IPAddress(const IPAddress& other)
    : _record(other._record ? std::make_unique<kp::NetAddress>(*other._record) : nullptr), _error(other._error)
{
}

IPAddress& IPAddress::operator=(const IPAddress& other)
{
    if (this != &other) {
        _record = other._record ? std::make_unique<kp::NetAddress>(*other._record) : nullptr;
        _error = other._error;
    }
    return *this;
}

const char* IPAddress::getHost() const
{
    if (!_record)
        return nullptr;
    thread_local char text[16];
    const uint32_t ip = _record->getIP();
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return text;
}

int IPAddress::getPort() const { return _record ? _record->getPort() : 0; }

void IPAddress::setPort(int port)
{
    if (_record)
        _record->setPort(port);
}

kp::NetAddress& IPAddress::getAddr()
{
    // Creating the record also makes the address valid, which is how accept and recvfrom can fill
    // a default-constructed one.
    if (!_record)
        _record = std::make_unique<kp::NetAddress>(0, 0);
    return *_record;
}

bool IPAddress::tryLookup(const std::string& host, IPAddress& address)
{
    // A numeric address needs no lookup, so it is answered at once.
    uint32_t ip = 0;
    if (kp::parseIPv4(host, ip)) {
        // Starting afresh drops an earlier record and error message, and sets the port to 0, so a
        // caller sets the port after the lookup.
        address = IPAddress();
        address.getAddr().setIP(ip);
        return true;
    }
    const std::shared_ptr<const IPAddress> found = Resolver::instance().lookupOrQueue(host);
    if (!found)
        return false;
    // A failed answer is copied too, so true means "answered" and the caller still has to check
    // isValid().
    address = *found;
    return true;
}

// ---- Resolver ------------------------------------------------------------------------------

Resolver::Resolver() : _clock([] { return kp::monotonicNanoseconds() / 1000000; }) {}

Resolver& Resolver::instance()
{
    // Made once, also when two threads ask first at the same moment; the static's
    // destruction at exit stops and joins the thread.
    static Resolver& resolver = [] () -> Resolver& {
        static Resolver r;
        // Started only after the constructor has finished, so the thread finds the mutex, cache
        // and clock ready.
        r.start();
        return r;
    }();
    return resolver;
}

Resolver::~Resolver()
{
    {
        // Set under the mutex so that run() either sees the flag in its loop test or is already
        // waiting when the signal comes.
        std::lock_guard lock(_mutex);
        _done = true;
    }
    _wake.signal();
    // Joined here, while the members the thread uses still exist. A lookup in progress has to
    // return first.
    join();
}

// Callers hold _mutex, because setClock replaces the function under it. Locking here would
// deadlock, and so would a clock that calls back into a locking method.
int64_t Resolver::nowMs() const { return _clock(); }

void Resolver::setClock(std::function<int64_t()> clockMs)
{
    std::lock_guard lock(_mutex);
    _clock = std::move(clockMs);
}

// Uses no resolver state, so both lookup paths call it without the lock. The first entry of the
// expected length wins, and later ones are ignored.
bool Resolver::resolveHost(const std::string& host, IPAddress& address)
{
    std::vector<kp::LookupEntry> results;
    std::string error;
    if (kp::lookupIPv4(host, results, error) != 0) {
        address._error = "getaddrinfo failed for '" + host + "' : " + error;
        KS_LOG(KS_IO, KS_WARN, address._error);
        return false;
    }
    for (const kp::LookupEntry& e : results) {
        if (e.recordLength != kIPv4RecordLength) {
            KS_LOG(KS_IO, KS_ALERT, "mismatch in socket address sizes: got " << e.recordLength << ", expected " << kIPv4RecordLength);
            continue;
        }
        address.getAddr().setIP(e.ip);
        address._error.clear();
        return true;
    }
    address._error = "getaddrinfo found no IPv4 address for '" + host + "'";
    return false;
}

std::shared_ptr<const IPAddress> Resolver::lookupBlocking(const std::string& host, std::string& error)
{
    {
        std::lock_guard lock(_mutex);
        auto it = _cache.find(host);
        // A pending name is resolved here too rather than answered with nothing; a failed
        // answer stands until its retry time.
        if (it != _cache.end() && it->second.address &&
            (it->second.address->isValid() || nowMs() - it->second.answeredAtMs < kRetryFailedMs))
            return it->second.address;
    }
    auto address = std::make_shared<IPAddress>();
    // A failure is not stored, so an entry pending for the resolver thread stays pending.
    if (!resolveHost(host, *address)) {
        error = address->_error;
        return nullptr;
    }
    std::lock_guard lock(_mutex);
    // This also fills a pending entry, which the resolver thread then skips unless it has already
    // begun on it. Two threads may resolve the same name at once; the later answer replaces the
    // earlier.
    _cache[host] = Entry{address, nowMs()};
    _answered.notify_all();
    return address;
}

std::shared_ptr<const IPAddress> Resolver::lookupOrQueue(const std::string& host)
{
    std::lock_guard lock(_mutex);
    auto it = _cache.find(host);
    if (it != _cache.end()) {
        Entry& e = it->second;
        // A pending entry returns its null address here, without a second signal: run() rescans
        // the cache before it waits.
        if (!e.address || e.address->isValid() || nowMs() - e.answeredAtMs < kRetryFailedMs)
            return e.address;
        e.address.reset(); // a failed answer has aged: ask again
    } else {
        _cache.emplace(host, Entry{});
    }
    _wake.signal();
    return nullptr;
}

// Queues nothing itself, so a name that nobody asked for runs into the time-out. An answer already
// cached returns at once, and a failed one counts as an answer.
bool Resolver::waitForAnswer(const std::string& host, int timeoutMs)
{
    std::unique_lock lock(_mutex);
    return _answered.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = _cache.find(host);
        return it != _cache.end() && it->second.address;
    });
}

void Resolver::run()
{
    std::unique_lock lock(_mutex);
    while (!_done) {
        // The scan restarts from the beginning each time because the cache may have changed while
        // unlocked. Names are therefore answered in map order, not in order of request.
        auto pending = _cache.begin();
        while (pending != _cache.end() && pending->second.address)
            ++pending;
        if (pending == _cache.end()) {
            _wake.wait(_mutex); // releases and retakes the mutex the lock holds
            continue;
        }
        const std::string host = pending->first;
        // Unlocked during the lookup, so that lookupOrQueue on the frame loop does not wait for
        // the network.
        lock.unlock();
        auto address = std::make_shared<IPAddress>();
        // The result is not tested because a failure is stored as well, with its message and the
        // time from which its retry is counted.
        resolveHost(host, *address);
        lock.lock();
        _cache[host] = Entry{address, nowMs()};
        _answered.notify_all();
    }
}

// ---- Socket --------------------------------------------------------------------------------

Socket::~Socket() { close(); }

bool Socket::open(bool stream)
{
    close();
    _handle = kp::socketOpen(stream);
    return _handle >= 0;
}

// The handle is reset so that a second close, or the destructor, cannot close a number the system
// has since given to something else.
int Socket::close()
{
    if (_handle < 0)
        return -1;
    kp::socketClose(_handle);
    _handle = -1;
    return 0;
}

void Socket::setHandle(int handle)
{
    close();
    _handle = handle;
}

int Socket::setBlocking(bool blocking) { return kp::socketSetBlocking(_handle, blocking) ? 0 : -1; }

int Socket::bind(const std::string& host, int port)
{
    IPAddress address(host, port);
    if (!address.isValid()) {
        KS_LOG(KS_IO, KS_ALERT, "bind(" << host << ":" << port << ") failed: " << address.lookupError());
        return -1;
    }
    kp::NetAddress& record = address.getAddr();
    if (record.isMulticast()) {
        // The group's own address is bound, so only datagrams sent to the group arrive.
        if (kp::socketBind(_handle, record) < 0) {
            // Read before logging, whose own calls could change the error number.
            const int e = kp::socketErrorNumber();
            KS_LOG(KS_IO, KS_ALERT, "bind(" << host << ":" << port << ") failed. Errno " << e << " (" << strutils::errorString(e) << ")");
            return -1;
        }
        // If joining fails the negative result is returned, but the socket stays bound.
        const int joined = kp::socketJoinMulticast(_handle, record.getIP());
        if (joined < 0) {
            const int e = kp::socketErrorNumber();
            KS_LOG(KS_IO, KS_ALERT, "setsockopt(IP_ADD_MEMBERSHIP) failed. Errno " << e << " (" << strutils::errorString(e) << ")");
        }
        return joined;
    }
    if (kp::socketBind(_handle, record) < 0) {
        const int e = kp::socketErrorNumber();
        KS_LOG(KS_IO, KS_ALERT, "bind(" << host << ":" << port << ") failed. Errno " << e << " (" << strutils::errorString(e) << ")");
        return -1;
    }
    return 0;
}

int Socket::listen(int backlog) { return kp::socketListen(_handle, backlog); }

int Socket::accept(IPAddress* address)
{
    // The record is created before the call, so a valid address afterwards does not prove that a
    // connection was accepted.
    return kp::socketAcceptFrom(_handle, address ? &address->getAddr() : nullptr);
}

int Socket::connect(const std::string& host, int port)
{
    IPAddress address(host, port);
    return connect(&address);
}

int Socket::connect(IPAddress* address)
{
    if (!address || !address->isValid()) {
        // No system call was made, so an older error is cleared; otherwise isNonBlockingError()
        // could take it for a connect in progress.
        kp::socketClearError();
        return -1;
    }
    const kp::NetAddress& record = address->getAddr();
    if (record.getIP() == kBroadcast && kp::socketSetBroadcast(_handle) < 0)
        throw ks_exception("Socket::setBroadcast failed");
    return kp::socketConnectTo(_handle, record);
}

int Socket::sendNoWait(const void* buffer, int count)
{
    // A negative count is refused before the cast, which would turn -1 into the largest size_t.
    return _handle < 0 || count < 0 ? -1 : kp::socketSendNoWait(_handle, buffer, size_t(count));
}

int Socket::send(const void* buffer, int count, int)
{
    return _handle < 0 || count < 0 ? -1 : kp::socketSend(_handle, buffer, size_t(count));
}

int Socket::recv(void* buffer, int size, int)
{
    return _handle < 0 || size < 0 ? -1 : kp::socketRecv(_handle, buffer, size_t(size));
}

int Socket::sendto(const void* buffer, int count, int, IPAddress* address)
{
    if (!address || !address->isValid())
        return -1;
    return sendto(buffer, count, address->getAddr());
}

int Socket::recvfrom(void* buffer, int size, int, IPAddress* address)
{
    kp::NetAddress from;
    const int n = recvfrom(buffer, size, from);
    // Zero is a valid empty datagram, so its sender is stored too; a failed receive leaves
    // `address` untouched.
    if (n >= 0 && address)
        address->getAddr() = from;
    return n;
}

int Socket::sendto(const void* buffer, int count, const kp::NetAddress& to)
{
    return _handle < 0 || count < 0 ? -1 : kp::socketSendTo(_handle, buffer, size_t(count), to);
}

int Socket::recvfrom(void* buffer, int size, kp::NetAddress& from)
{
    return _handle < 0 || size < 0 ? -1 : kp::socketRecvFrom(_handle, buffer, size_t(size), from);
}

int Socket::errorNumber() { return kp::socketErrorNumber(); }

// Consumes the error: a second call returns false, so a caller that needs the number reads
// errorNumber() first.
bool Socket::isNonBlockingError()
{
    const int e = kp::socketErrorNumber();
    if (e == 0)
        return false;
    kp::socketClearError();
    KS_LOG(KS_IO, KS_WARN, "isNonBlockingError: WSAGetLastError():" << e);
    return kp::socketIsNonBlockingError(e);
}

int Socket::select(Socket** reads, Socket** writes, int timeoutMs)
{
    kp::PollSet set;
    auto addAll = [&set](Socket** list, bool read) {
        for (Socket** s = list; s && *s; ++s)
            set.add((*s)->getHandle(), read, !read);
    };
    addAll(reads, true);
    addAll(writes, false);
    if (set.size() == 0)
        return 0;
    const int result = set.wait(timeoutMs);
    // Slots follow the order of adding, reads before writes, so one counter runs through both
    // lists. Reads {A, B} and writes {A} use slots 0, 1 and 2, and A counts twice if ready in
    // both.
    size_t slot = 0;
    int ready = 0;
    auto compact = [&](Socket** list, bool read) {
        if (!list)
            return;
        // Compacts in place, as `out` never passes `s`: {A, B, C, null} with only C ready becomes
        // {C, null, ...}.
        Socket** out = list;
        for (Socket** s = list; *s; ++s, ++slot) {
            // A failed socket counts as ready so that its owner meets the error on the next call.
            // On time-out or failure nothing is marked and both lists end up empty.
            const bool marked = result > 0 && (read ? set.readable(slot) || set.failed(slot) : set.writable(slot) || set.failed(slot));
            if (marked) {
                *out++ = *s;
                ++ready;
            }
        }
        *out = nullptr;
    };
    compact(reads, true);
    compact(writes, false);
    // Time-out has its own value because 0 already means there was nothing to wait for.
    if (result == 0)
        return -2;
    return result < 0 ? -1 : ready;
}

int Socket::initSockets() { return 0; }

} // namespace keelson
