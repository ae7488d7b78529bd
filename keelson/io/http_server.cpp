#include "keelson/io/http_server.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/io/net_port.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/filesystem.hpp"

// Boost 1.74's coroutine support uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Static files above this size go out in pieces of it as the socket drains.
constexpr std::size_t kFilePiece = 256 * 1024;

// Static files up to this size are kept in memory, up to the total below. A kept file is
// served while its status (device, inode, size, change times) stays what it was when read;
// the path is resolved again after kResolveAgainMs, so that links moved meanwhile count.
// A file modified less than kSettleNs before it is read is not kept: file times come from
// a coarse clock, and a second write within the same tick would leave them unchanged.
constexpr std::size_t kCachedFileBytes = 64 * 1024;
constexpr std::size_t kFileCacheBytes = 16 * 1024 * 1024;
constexpr int64_t kResolveAgainMs = 1000;
constexpr int64_t kSettleNs = 100 * 1000000;

bool sameFile(const keelson::platform::FileStatus& a, const keelson::platform::FileStatus& b)
{
    return a.isRegularFile && b.isRegularFile && a.device == b.device && a.inode == b.inode && a.size == b.size
           && a.modificationNanoseconds == b.modificationNanoseconds && a.changeNanoseconds == b.changeNanoseconds;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool hasDotDotSegment(const std::string& path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool isWithin(const std::string& path, const std::string& root)
{
    if (path == root)
        return true;
    const std::string prefix = root.back() == '/' ? root : root + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

std::string htmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string percentEncode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/')
            out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

const std::string& nowDate()
{
    return KSHttpServer::httpDateNow();
}

// Appends what Beast's serializer makes of a message: its head only, or all of it.
template <class Body>
void appendMessage(std::string& out, http::response<Body>& message, bool headOnly)
{
    http::response_serializer<Body> serializer{message};
    serializer.split(headOnly);
    error_code ec;
    while (!ec && !(headOnly ? serializer.is_header_done() : serializer.is_done())) {
        serializer.next(ec, [&](error_code&, const auto& buffers) {
            std::size_t taken = 0;
            for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
                const net::const_buffer piece(*it);
                out.append(static_cast<const char*>(piece.data()), piece.size());
                taken += piece.size();
            }
            serializer.consume(taken);
        });
    }
}

bool parseListening(const std::string& text, net::ip::address& address, unsigned short& port, std::string& error)
{
    std::string host = "127.0.0.1";
    std::string portText = text;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host == "localhost")
            host = "127.0.0.1";
    }
    const std::optional<int> number = keelson::readPort(portText, keelson::PortUse::AnyFree);
    if (!number) {
        error = "invalid listening port '" + text + "'";
        return false;
    }
    error_code ec;
    address = net::ip::make_address(host, ec);
    if (ec) {
        error = "invalid listening address '" + host + "'";
        return false;
    }
    port = static_cast<unsigned short>(*number);
    return true;
}

// The layer under a websocket stream. Reads go to the socket as they are. A write counts as
// done at once: its bytes are gathered and leave in one non-blocking gathered send when the
// frame is complete (the stream hands a frame over in pieces of 64 KB), so a frame of any
// size costs one system call while the socket keeps up. Inside a hold (a handler's pass over
// its connection), small frames are copied and gathered further, and the whole pass leaves
// in one send when the hold ends or the gathered copies pass kHeldLimit; the hold's frames
// of a segment or two are corked into full segments (cork). What the socket
// does not take yet is kept (copied) and sent as it drains, in order, before anything
// written later. The caller's payload is never copied while the socket keeps up, except the
// small frames of a hold.
class FrameSink
{
public:
    using executor_type = tcp::socket::executor_type;

    // Frames whose payload is up to this size are copied when gathered; the pieces of a
    // larger payload are referred to and must stay valid until the frame ends (endFrame).
    static constexpr std::size_t kCopyLimit = 4096;
    // Copied bytes a hold gathers before they are sent.
    static constexpr std::size_t kHeldLimit = 64 * 1024;
    // Referred frames up to this size are sent corked from a hold's second one on (cork).
    static constexpr std::size_t kCorkLimit = 128 * 1024;

    /// `owner` is kept alive while kept bytes are on their way.
    FrameSink(tcp::socket socket, std::weak_ptr<void> owner) : _socket(std::move(socket)), _owner(std::move(owner))
    {
        error_code ec;
        _socket.non_blocking(true, ec);
    }

    executor_type get_executor() { return _socket.get_executor(); }
    tcp::socket& next_layer() { return _socket; }
    bool draining() const { return _draining || !_pending.empty() || !_pieces.empty(); }
    /// The error that ended the connection's writes, if one did.
    error_code failure() const { return _failed; }

    /// Between these, writes are one frame whose payload is the caller's `payload`, valid
    /// until endFrame, which sends the frame unless a hold keeps its copies. A payload above
    /// kCopyLimit is referred to wherever the stream's pieces cut it (the last piece of a
    /// frame just over 64 KB is a few bytes), so that it joins into one run; the header,
    /// the stream's own bytes, is copied.
    void beginFrame(const char* payload, std::size_t length)
    {
        _inFrame = true;
        _frameLength = length;
        if (length > kCopyLimit) {
            _payloadBegin = reinterpret_cast<std::uintptr_t>(payload);
            _payloadEnd = _payloadBegin + length;
        }
    }
    void endFrame()
    {
        _inFrame = false;
        _payloadBegin = _payloadEnd = 0;
        if (_holds > 0 && _referred && _frameLength <= kCorkLimit && ++_corkable == 2)
            cork(true);
        if (_holds == 0 || _referred || _copied.size() >= kHeldLimit)
            flush();
    }
    /// Frames written until the matching release() leave together.
    void hold() { ++_holds; }
    void release()
    {
        if (_holds > 0 && --_holds == 0) {
            flush();
            _corkable = 0;
            if (_corked)
                cork(false);
        }
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec)
    {
        return _socket.read_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers)
    {
        return _socket.read_some(buffers);
    }
    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler)
    {
        _socket.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, error_code& ec)
    {
        return take(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers)
    {
        error_code ec;
        const std::size_t n = take(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }
    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler)
    {
        error_code ec;
        const std::size_t n = take(buffers, ec);
        net::post(_socket.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), ec, n));
    }

    /// Runs `then` once every kept byte has left (at once when none is kept), or with the
    /// error that ended the connection.
    template <class Handler>
    void whenDrained(Handler&& then)
    {
        flush();
        if (!draining() || _failed) {
            net::post(_socket.get_executor(), beast::bind_front_handler(std::forward<Handler>(then), _failed));
            return;
        }
        _drained = std::make_unique<Waiter<std::decay_t<Handler>>>(std::forward<Handler>(then));
    }

private:
    struct WaiterBase
    {
        virtual ~WaiterBase() = default;
        virtual void run(error_code ec) = 0;
    };
    template <class Handler>
    struct Waiter final : WaiterBase
    {
        explicit Waiter(Handler&& h) : handler(std::move(h)) {}
        void run(error_code ec) override { handler(ec); }
        Handler handler;
    };

    // A gathered run: bytes of _copied from `offset`, or the caller's bytes at `data`.
    struct Piece
    {
        const char* data;
        std::size_t offset;
        std::size_t size;
    };

    template <class Buffers>
    std::size_t take(const Buffers& buffers, error_code& ec)
    {
        ec = {};
        if (_failed) {
            ec = _failed;
            return 0;
        }
        // Outside a frame the buffers are valid for this call only (the stream's own
        // writes: the handshake's answer, a close, a pong): they are copied when gathered.
        const bool gather = _inFrame || _holds > 0;
        std::size_t total = 0;
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
            const net::const_buffer piece(*it);
            if (piece.size() == 0)
                continue;
            total += piece.size();
            const char* data = static_cast<const char*>(piece.data());
            add(data, piece.size(), !inPayload(data, piece.size()));
        }
        if (!gather) {
            flush();
            if (_failed) {
                ec = _failed;
                return 0;
            }
        }
        return total;
    }

    // Whether the bytes lie within the payload of the frame under way that is referred to.
    bool inPayload(const char* data, std::size_t size) const
    {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
        return at >= _payloadBegin && at + size <= _payloadEnd;
    }

    // Appends to the gathered runs, joining a run that continues the last one.
    void add(const char* data, std::size_t size, bool copy)
    {
        if (copy) {
            if (!_pieces.empty() && !_pieces.back().data && _pieces.back().offset + _pieces.back().size == _copied.size())
                _pieces.back().size += size;
            else
                _pieces.push_back({nullptr, _copied.size(), size});
            _copied.append(data, size);
            return;
        }
        _referred = true;
        if (!_pieces.empty() && _pieces.back().data && _pieces.back().data + _pieces.back().size == data)
            _pieces.back().size += size;
        else
            _pieces.push_back({data, 0, size});
    }

    // Sends the gathered runs in one call as far as the socket takes them (unless earlier
    // bytes are still on their way) and keeps the rest.
    void flush()
    {
        if (_pieces.empty())
            return;
        if (_failed) { // nothing more leaves a failed socket
            clearGathered();
            wakeWaiter();
            return;
        }
        std::size_t sent = 0;
        if (!_draining && _pending.empty()) {
            // The system takes at most 64 runs a call; more are rare (a hold of large
            // frames) and wait as kept bytes.
            _iov.clear();
            for (std::size_t i = 0; i < _pieces.size() && i < 64; ++i)
                _iov.emplace_back(_pieces[i].data ? _pieces[i].data : _copied.data() + _pieces[i].offset, _pieces[i].size);
            error_code ec;
            sent = _socket.write_some(_iov, ec);
            if (ec == net::error::would_block || ec == net::error::try_again) {
                sent = 0;
            } else if (ec) {
                _failed = ec;
                clearGathered();
                wakeWaiter();
                return;
            }
        }
        std::size_t skip = sent;
        for (const Piece& p : _pieces) {
            if (skip >= p.size) {
                skip -= p.size;
                continue;
            }
            const char* bytes = p.data ? p.data : _copied.data() + p.offset;
            _pending.append(bytes + skip, p.size - skip);
            skip = 0;
        }
        clearGathered();
        drain();
        wakeWaiter();
    }

    // A referred frame's last bytes fill a partial segment, which leaves on its own as the
    // send ends: the 64 KB frame leaves as a full segment and one of 63 bytes, and a peer
    // takes in both. From a hold's second such frame of up to kCorkLimit on, the socket is
    // corked, so that each tail waits for the next frame to fill its segment, and the hold's
    // end uncorks it, which sends the last. A hold of one frame, the usual pass, never
    // corks: the two calls would cost more than its one tail. Nor do larger frames, whose
    // tail is a small part of their segments (frames of 256 KB and 1 MB read no faster corked).
    void cork(bool on)
    {
        _corked = on;
#ifdef TCP_CORK
        error_code ignored; // the segments differ, never the bytes
        _socket.set_option(CorkOption(on), ignored);
#endif
    }

#ifdef TCP_CORK
    struct CorkOption
    {
        explicit CorkOption(bool on) : value(on) {}
        template <class Protocol> int level(const Protocol&) const { return IPPROTO_TCP; }
        template <class Protocol> int name(const Protocol&) const { return TCP_CORK; }
        template <class Protocol> const void* data(const Protocol&) const { return &value; }
        template <class Protocol> std::size_t size(const Protocol&) const { return sizeof value; }
        int value;
    };
#endif

    // A close waiting for kept bytes while a hold gathered more goes once all have left, or
    // the socket failed.
    void wakeWaiter()
    {
        if (_drained && (!draining() || _failed))
            net::post(_socket.get_executor(), [w = std::move(_drained), ec = _failed] { w->run(ec); });
    }

    void clearGathered()
    {
        _pieces.clear();
        _copied.clear();
        _referred = false;
    }

    void drain()
    {
        if (_draining || _pending.empty() || _failed)
            return;
        _draining = true;
        _inFlight.swap(_pending);
        _pending.clear();
        net::async_write(_socket, net::buffer(_inFlight), [this, keep = _owner.lock()](error_code ec, std::size_t) {
            _draining = false;
            _inFlight.clear();
            if (ec && !_failed)
                _failed = ec;
            if (!_failed && !_pending.empty())
                return drain();
            if (_drained && _pieces.empty())
                std::exchange(_drained, nullptr)->run(_failed);
        });
    }

    tcp::socket _socket;
    std::weak_ptr<void> _owner;
    std::vector<Piece> _pieces;
    std::string _copied;
    std::vector<net::const_buffer> _iov;
    bool _referred = false;
    bool _inFrame = false;
    std::uintptr_t _payloadBegin = 0, _payloadEnd = 0;  // the referred payload, empty if none
    int _holds = 0;
    std::string _pending, _inFlight;
    bool _draining = false;
    std::size_t _frameLength = 0;
    int _corkable = 0; // frames of up to kCorkLimit the current hold has referred to
    bool _corked = false;
    error_code _failed;
    std::unique_ptr<WaiterBase> _drained;
};

// Beast closes a websocket through this: the kept bytes (the close frame among them) leave
// first, then the socket is torn down as a plain TCP one.
template <class Handler>
void async_teardown(beast::role_type role, FrameSink& sink, Handler&& handler)
{
    sink.whenDrained([&sink, role, handler = std::forward<Handler>(handler)](error_code ec) mutable {
        if (ec)
            return handler(ec);
        websocket::async_teardown(role, sink.next_layer(), std::move(handler));
    });
}

} // namespace

// --- connection ---------------------------------------------------------------------------

std::string KSHttpConnection::header(std::string_view name) const
{
    for (const Header& h : _headers)
        if (beast::iequals(h.name, beast::string_view(name.data(), name.size())))
            return h.value;
    return {};
}

namespace {

class Conn;

} // namespace

class KSHttpServer::Impl
{
public:
    Impl(KSHttpHandler& h, KSHttpServerOptions o) : handler(h), options(std::move(o)) {}

    KSHttpHandler& handler;
    KSHttpServerOptions options;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    bool accepting = false;
    bool acceptFailing = false;
    std::vector<std::shared_ptr<Conn>> connections;
    std::function<int64_t()> clock = [] { return keelson::platform::monotonicNanoseconds() / 1000000; };
    std::unique_ptr<ks_ofstream> accessLog;
    std::string address;
    int port = 0;

    // The document root and the rewrite targets with their links resolved, found once: a
    // request then resolves only the part of its path below them.
    std::map<std::string, std::string> canonicalFolders;

    // Small static files by request path (see kCachedFileBytes).
    struct CachedFile
    {
        std::string file; // resolved, inside the root it was served from
        keelson::platform::FileStatus status;
        std::string contentType, lastModified, content;
        int64_t resolvedAtMs = 0;
    };
    std::unordered_map<std::string, CachedFile> fileCache;
    std::size_t fileCacheBytes = 0;

    /// The kept copy for a request path while it is current; null otherwise (and dropped).
    const CachedFile* cachedFile(const std::string& path)
    {
        const auto it = fileCache.find(path);
        if (it == fileCache.end())
            return nullptr;
        const auto status = keelson::platform::fileStatus(it->second.file);
        if (clock() - it->second.resolvedAtMs > kResolveAgainMs || !status || !sameFile(*status, it->second.status)) {
            fileCacheBytes -= it->second.content.size();
            fileCache.erase(it);
            return nullptr;
        }
        return &it->second;
    }

    const CachedFile* keepFile(const std::string& path, CachedFile entry)
    {
        if (fileCacheBytes + entry.content.size() > kFileCacheBytes) {
            fileCache.clear(); // a simple bound: the files in use come back at their next request
            fileCacheBytes = 0;
        }
        fileCacheBytes += entry.content.size();
        auto& kept = fileCache[path];
        fileCacheBytes -= kept.content.size();
        kept = std::move(entry);
        return &kept;
    }

    std::optional<std::string> canonicalFolder(const std::string& folder)
    {
        if (auto it = canonicalFolders.find(folder); it != canonicalFolders.end())
            return it->second;
        auto resolved = keelson::platform::resolvePath(folder);
        if (resolved && KSPath(*resolved).isDir())
            canonicalFolders.emplace(folder, *resolved); // a folder made later is found then
        return resolved;
    }

    void accept();
    std::size_t liveConnections() const;
    std::size_t liveWebsockets() const;
    /// Closes the connection that has waited longest for a request head; false when none waits.
    bool freeASlot();
    void logAccess(const Conn& conn, int status, std::size_t bytes);
};

namespace {

class Conn final : public KSHttpConnection, public std::enable_shared_from_this<Conn>
{
public:
    enum class State { Reading, Dispatching, Pending, Websocket, Closed };

    Conn(KSHttpServer::Impl& server, tcp::socket socket) : _server(server), _socket(std::move(socket))
    {
        error_code ec;
        const tcp::endpoint remote = _socket.remote_endpoint(ec);
        if (!ec) {
            _remoteAddress = remote.address().to_string();
            _remotePort = remote.port();
        }
        const tcp::endpoint local = _socket.local_endpoint(ec);
        if (!ec) {
            _localAddress = local.address().to_string();
            _localPort = local.port();
        }
        touch();
    }

    State state() const { return _state; }
    int64_t idleSince() const { return _lastActivity; }
    /// Waiting for a request head (idle between requests, or with a head not yet whole).
    bool waitingForHead() const { return _state == State::Reading && _waitingForHead; }
    int64_t waitingSince() const { return _waitingSince; }
    /// A head that has taken longer than the head time-out to arrive.
    bool headOverdue(int64_t now) const
    {
        return waitingForHead() && _headStarted && now - _headSince > _server.options.headTimeoutMs;
    }

    void begin() { readRequest(true); }

    /// Answers at once and closes: the connection limit.
    void refuse(http::status status)
    {
        _keepAlive = false;
        errorReply(status);
    }

    // --- KSHttpConnection -------------------------------------------------------------
    void sendStatus(int code) override
    {
        if (!_headSent)
            _head.result(code);
    }

    void sendHeader(const std::string& name, const std::string& value) override
    {
        if (_headSent || name.empty())
            return;
        if (beast::iequals(name, "Connection") || beast::iequals(name, "Transfer-Encoding")
            || beast::iequals(name, "Content-Length"))
            return;
        // Beast refuses control characters in a field only when writing; drop them here so
        // that a value from outside cannot split the head.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            return;
        _head.insert(name, value);
    }

    void sendData(const char* data, std::size_t length) override
    {
        if (_state != State::Dispatching && _state != State::Pending)
            return;
        if (!_headSent)
            sendHead();
        if (length == 0)
            return;
        _replyBytes += length;
        if (_chunked)
            queueBuffers(http::make_chunk(net::const_buffer(data, length)));
        else
            _out.append(data, length);
    }

    void websocketWrite(int opcode, const char* data, std::size_t length) override
    {
        if (_state != State::Websocket || !_ws || _wsClosing)
            return;
        if (!_ws->is_open()) {
            // The handshake is still on its way: the frame waits for it.
            _wsEarly.emplace_back(opcode, std::string(data, length));
            return;
        }
        wsSend(opcode, data, length);
    }

    // --- driven by the server -----------------------------------------------------------
    void pollHandler()
    {
        if (_state == State::Pending) {
            const KSHttpHandler::Result result = run([&] { return _server.handler.poll(*this); });
            if (_state == State::Pending && result != KSHttpHandler::More)
                finishReply();
            else
                flush();
        } else if (_state == State::Websocket) {
            // The frames of one pass leave together.
            wsHold();
            run([&] {
                _server.handler.websocketPoll(*this);
                return KSHttpHandler::More;
            });
            wsRelease();
        }
    }

    void close()
    {
        if (_state == State::Closed)
            return;
        _state = State::Closed;
        error_code ec;
        socket().shutdown(tcp::socket::shutdown_both, ec);
        socket().close(ec);
        try {
            _server.handler.close(*this);
        } catch (...) {
            KS_LOG(KS_NETWORK, KS_ALERT, "http server: a connection's close handler failed");
        }
        _userData.reset();
        _file.reset();
    }

private:
    tcp::socket& socket() { return _ws ? _ws->next_layer().next_layer() : _socket; }
    void touch() { _lastActivity = _server.clock(); }

    // The start of a completion: false when the connection is gone or the operation failed
    // (which closes it); else the connection was active now.
    bool resumed(error_code ec)
    {
        if (_state == State::Closed)
            return false;
        if (ec) {
            close();
            return false;
        }
        touch();
        return true;
    }

    // Runs a handler call; anything it throws ends the reply, never the server's poll.
    template <class F>
    KSHttpHandler::Result run(F&& call)
    {
        try {
            return call();
        } catch (const std::exception& e) {
            KS_LOG(KS_NETWORK, KS_ALERT, "http server: handler failed for " << _path << ": " << e.what());
        } catch (const std::string& e) {
            KS_LOG(KS_NETWORK, KS_ALERT, "http server: handler failed for " << _path << ": " << e);
        } catch (...) {
            KS_LOG(KS_NETWORK, KS_ALERT, "http server: handler failed for " << _path);
        }
        if (_state == State::Websocket) {
            websocketWrite(8, "", 0);
            return KSHttpHandler::NotHandled;
        }
        _keepAlive = false;
        if (!_headSent) {
            errorReply(http::status::internal_server_error);
        } else {
            // Half a body was sent: the client must not take it for a whole one.
            _aborted = true;
        }
        return KSHttpHandler::Finished;
    }

    // --- reading --------------------------------------------------------------------------
    // A new connection's head is timed from the start; a kept-alive one waits idle for the
    // next request, whose head is timed from its first byte.
    void readRequest(bool fresh)
    {
        _state = State::Reading;
        _waitingForHead = true;
        _headStarted = false;
        _waitingSince = _server.clock();
        _parser.emplace();
        _parser->header_limit(static_cast<std::uint32_t>(_server.options.maxHeaderBytes));
        _parser->body_limit(_server.options.maxBodyBytes);
        if (fresh || _buffer.size() > 0)
            return readHead();
        _socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
            if (self->resumed(ec))
                self->readHead();
        });
    }

    void readHead()
    {
        _headStarted = true;
        _headSince = _server.clock();
        http::async_read_header(_socket, _buffer, *_parser,
                                [self = shared_from_this()](error_code ec, std::size_t) { self->onHead(ec); });
    }

    void onHead(error_code ec)
    {
        if (_state == State::Closed)
            return;
        _waitingForHead = false;
        touch();
        if (ec)
            return readFailed(ec);
        const auto length = _parser->content_length();
        if (length && *length > _server.options.maxBodyBytes)
            return readFailed(http::error::body_limit);
        const auto& req = _parser->get();
        if (req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue")) {
            queue("HTTP/1.1 100 Continue\r\n\r\n");
            flush();
        }
        if (_parser->is_done())
            return onRequest({}); // no body: the request is whole already
        http::async_read(_socket, _buffer, *_parser,
                         [self = shared_from_this()](error_code e, std::size_t) { self->onRequest(e); });
    }

    void readFailed(error_code ec)
    {
        if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::operation_aborted
            || ec == net::error::connection_reset) {
            close();
            return;
        }
        _keepAlive = false;
        _headSent = false;
        _head = {};
        if (ec == http::error::header_limit)
            errorReply(http::status::request_header_fields_too_large);
        else if (ec == http::error::body_limit)
            errorReply(http::status::payload_too_large);
        else if (ec.category() == http::make_error_code(http::error::bad_method).category())
            errorReply(http::status::bad_request);
        else
            close();
    }

    void onRequest(error_code ec)
    {
        if (_state == State::Closed)
            return;
        touch();
        if (ec)
            return readFailed(ec);
        http::request<http::string_body> req = _parser->release();
        _method = std::string(req.method_string());
        const std::string target(req.target());
        const std::size_t question = target.find('?');
        _rawPath = target.substr(0, question);
        _query = question == std::string::npos ? std::string() : target.substr(question + 1);
        _path = KSHttpServer::decodePath(_rawPath);
        _version = req.version() == 10 ? "1.0" : "1.1";
        _headers.clear();
        for (const auto& field : req)
            _headers.push_back({std::string(field.name_string()), std::string(field.value())});
        _body = std::move(req.body());
        _keepAlive = req.keep_alive();
        _isHead = req.method() == http::verb::head;
        _headSent = false;
        _closeAfterWrite = false;
        _aborted = false;
        _replyBytes = 0;
        _head = {};
        _head.version(req.version() == 10 ? 10 : 11);
        _chunked = req.version() >= 11;

        if (_rawPath.empty() || _rawPath[0] != '/' || _path.find('\0') != std::string::npos) {
            _keepAlive = false;
            return errorReply(http::status::bad_request);
        }
        if (websocket::is_upgrade(req))
            return upgrade(std::move(req));

        _state = State::Dispatching;
        const KSHttpHandler::Result result = run([&] { return _server.handler.request(*this); });
        if (_state != State::Dispatching)
            return;
        if (result == KSHttpHandler::NotHandled && !_headSent)
            return serveStatic();
        if (result == KSHttpHandler::More) {
            _state = State::Pending;
            flush();
        } else {
            finishReply();
        }
    }

    // --- replies --------------------------------------------------------------------------
    void sendHead()
    {
        _headSent = true;
        if (!_chunked)
            _keepAlive = false;
        _head.keep_alive(_keepAlive);
        if (_chunked)
            _head.chunked(true);
        _replyStatus = _head.result_int();
        appendMessage(_out, _head, true);
    }

    void finishReply()
    {
        if (!_headSent)
            sendHead();
        if (_chunked && !_aborted)
            queueBuffers(http::make_chunk_last());
        endOfReply();
    }

    // The reply is complete in the queue: log it, then read the next request or close.
    void endOfReply()
    {
        _server.logAccess(*this, _replyStatus, _replyBytes);
        if (_userData) {
            _userData.reset();
        }
        if (!_keepAlive) {
            _state = State::Reading; // nothing more is read: the socket closes once drained
            _closeAfterWrite = true;
            flush();
            return;
        }
        flush();
        readRequest(false);
    }

    void simpleReply(http::status status, const std::string& type, std::string body,
                     const std::vector<std::pair<std::string, std::string>>& extra = {})
    {
        http::response<http::string_body> res{status, _head.version() == 10 ? 10 : 11};
        res.set(http::field::server, _server.options.serverName);
        res.set(http::field::date, nowDate());
        res.set(http::field::content_type, type);
        for (const auto& [name, value] : extra)
            res.set(name, value);
        res.body() = std::move(body);
        res.prepare_payload();
        if (_head.version() == 10)
            _keepAlive = false;
        res.keep_alive(_keepAlive);
        _headSent = true;
        _replyStatus = res.result_int();
        _replyBytes = res.body().size();
        if (_isHead) {
            appendMessage(_out, res, true);
        } else {
            appendMessage(_out, res, false);
        }
        endOfReply();
    }

    void errorReply(http::status status, const std::vector<std::pair<std::string, std::string>>& extra = {})
    {
        const std::string text = std::to_string(static_cast<int>(status)) + " " + std::string(http::obsolete_reason(status)) + "\n";
        simpleReply(status, "text/plain; charset=utf-8", text, extra);
    }

    // --- static files ---------------------------------------------------------------------
    void serveStatic()
    {
        if (_method != "GET" && _method != "HEAD")
            return errorReply(http::status::method_not_allowed, {{"Allow", "GET, HEAD"}});
        if (hasDotDotSegment(_path))
            return errorReply(http::status::not_found);
        if (const auto* kept = _server.cachedFile(_path))
            return replyWithFile(kept->contentType, kept->lastModified, kept->content.size(), &kept->content);
        std::string base = _server.options.documentRoot;
        std::string rest = _path;
        for (const auto& [prefix, folder] : _server.options.rewrites) {
            if (!prefix.empty() && _path.compare(0, prefix.size(), prefix) == 0) {
                base = folder;
                rest = _path.substr(prefix.size());
                break;
            }
        }
        if (base.empty())
            return errorReply(http::status::not_found);
        const auto root = _server.canonicalFolder(base);
        const auto file = keelson::platform::resolvePath(root.value_or(base) + "/" + rest);
        if (!root || !file || !isWithin(*file, *root))
            return errorReply(http::status::not_found);
        KSPath path(*file);
        if (path.isDir()) {
            if (_path.back() != '/')
                return simpleReply(http::status::moved_permanently, "text/plain; charset=utf-8", "",
                                   {{"Location", _rawPath + "/" + (_query.empty() ? "" : "?" + _query)}});
            for (const std::string& index : _server.options.indexFiles) {
                const auto candidate = keelson::platform::resolvePath(*file + "/" + index);
                if (candidate && isWithin(*candidate, *root) && KSPath(*candidate).isFile())
                    return serveFile(KSPath(*candidate), true);
            }
            if (!_server.options.directoryListing)
                return errorReply(http::status::forbidden);
            return serveListing(path);
        }
        if (!path.isFile())
            return errorReply(http::status::not_found);
        serveFile(path, true);
    }

    void serveListing(const KSPath& folder)
    {
        std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Index of "
                           + htmlEscape(_path) + "</title></head><body><h1>Index of " + htmlEscape(_path)
                           + "</h1><ul>\n<li><a href=\"../\">../</a></li>\n";
        for (const KSPath& entry : keelson::Dir(folder).children(keelson::Dir::FilterFiles | keelson::Dir::FilterDirs
                                                                 | keelson::Dir::FilterNoDots)) {
            const std::string name = entry.file() + (entry.isDir() ? "/" : "");
            html += "<li><a href=\"" + htmlEscape(percentEncode(name)) + "\">" + htmlEscape(name) + "</a></li>\n";
        }
        html += "</ul></body></html>\n";
        simpleReply(http::status::ok, "text/html; charset=utf-8", std::move(html));
    }

    // `keep`: the file was resolved for this request path just now and may be kept.
    void serveFile(const KSPath& path, bool keep)
    {
        const auto before = keelson::platform::fileStatus(path.utf8Str());
        auto in = std::make_unique<ks_ifstream>(path, std::ios::in | std::ios::binary);
        if (!in->is_open() || !before)
            return errorReply(http::status::forbidden);
        const int64_t size = before->size;
        const std::string type = KSHttpServer::mimeType(path.file(), _server.options.extraMimeTypes);
        const std::string lastModified = KSHttpServer::httpDate(before->modificationTime);
        const bool settled =
            before->modificationNanoseconds < keelson::platform::wallClockNanoseconds() - kSettleNs;
        if (keep && settled && before->isRegularFile && std::size_t(size) <= kCachedFileBytes) {
            KSHttpServer::Impl::CachedFile entry{path.utf8Str(), *before, type, lastModified,
                                                 std::string(std::size_t(size), '\0'), _server.clock()};
            in->read(entry.content.data(), std::streamsize(size));
            const auto after = keelson::platform::fileStatus(path.utf8Str());
            // Kept only when nothing changed the file while it was read.
            if (in->gcount() == std::streamsize(size) && after && sameFile(*before, *after)) {
                const auto* kept = _server.keepFile(_path, std::move(entry));
                return replyWithFile(kept->contentType, kept->lastModified, kept->content.size(), &kept->content);
            }
            in->clear();
            in->seekg(0);
        }
        replyWithFile(type, lastModified, std::size_t(size), nullptr);
        if (!_isHead && size > 0) {
            _file = std::move(in);
            _fileRemaining = size;
            refillFile();
        }
        endOfReply();
    }

    // The head of a file's answer, then its bytes when they are at hand (the reply is then
    // complete); without them the caller streams the file.
    void replyWithFile(const std::string& type, const std::string& lastModified, std::size_t size,
                       const std::string* content)
    {
        http::response<http::empty_body> res{http::status::ok, _head.version() == 10 ? 10 : 11};
        res.set(http::field::server, _server.options.serverName);
        res.set(http::field::date, nowDate());
        res.set(http::field::last_modified, lastModified);
        res.set(http::field::content_type, type);
        res.content_length(static_cast<uint64_t>(size));
        if (_head.version() == 10)
            _keepAlive = false;
        res.keep_alive(_keepAlive);
        _headSent = true;
        _replyStatus = 200;
        _replyBytes = _isHead ? 0 : size;
        appendMessage(_out, res, true);
        if (!content)
            return;
        if (!_isHead)
            _out += *content;
        endOfReply();
    }

    void refillFile()
    {
        if (!_file || _out.size() >= kFilePiece)
            return;
        const std::size_t piece = std::size_t(std::min<int64_t>(_fileRemaining, int64_t(kFilePiece)));
        const std::size_t old = _out.size();
        _out.resize(old + piece);
        _file->read(_out.data() + old, std::streamsize(piece));
        const std::size_t got = std::size_t(_file->gcount());
        _out.resize(old + got);
        _fileRemaining -= int64_t(got);
        if (got < piece) {
            // The file shrank under us: the promised length cannot be met, so the
            // connection ends rather than desynchronise the client.
            _keepAlive = false;
            _closeAfterWrite = true;
            _file.reset();
        } else if (_fileRemaining <= 0) {
            _file.reset();
        }
    }

    // --- writing --------------------------------------------------------------------------
    // Bytes wait in the queue until the step that made them is over, so that a reply's head
    // and body leave in one write (and Nagle's algorithm never holds back the second).
    void queue(const std::string& bytes) { _out += bytes; }
    template <class Buffers>
    void queueBuffers(const Buffers& buffers)
    {
        _out.reserve(_out.size() + net::buffer_size(buffers));
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
            const net::const_buffer piece(*it);
            _out.append(static_cast<const char*>(piece.data()), piece.size());
        }
    }

    // The bytes go to the non-blocking socket at once; only what it does not take yet waits
    // for an asynchronous write (a slow client, a large file).
    void flush()
    {
        while (_state != State::Closed && !_writing) {
            refillFile();
            if (_out.empty()) {
                if (_closeAfterWrite && !_file)
                    close();
                return;
            }
            error_code ec;
            std::size_t sent = _socket.write_some(net::buffer(_out), ec);
            if (ec == net::error::would_block || ec == net::error::try_again) {
                sent = 0;
            } else if (ec) {
                close();
                return;
            }
            if (sent == _out.size()) {
                _out.clear();
                continue;
            }
            _inFlight.swap(_out);
            _out.clear();
            _writing = true;
            net::async_write(_socket, net::buffer(_inFlight.data() + sent, _inFlight.size() - sent),
                             [self = shared_from_this()](error_code e, std::size_t) { self->onWritten(e); });
        }
    }

    void onWritten(error_code ec)
    {
        _writing = false;
        _inFlight.clear();
        if (resumed(ec))
            flush();
    }

    // --- websockets -----------------------------------------------------------------------
    void upgrade(http::request<http::string_body> req)
    {
        const std::size_t kept = std::min(_server.options.slotsKeptForRequests,
                                          _server.options.maxConnections > 0 ? _server.options.maxConnections - 1 : 0);
        if (_server.liveWebsockets() + kept >= _server.options.maxConnections) {
            KS_LOG(KS_NETWORK, KS_WARN, "http server: " << _server.liveWebsockets()
                   << " websockets open, refusing one more");
            _keepAlive = false;
            return errorReply(http::status::service_unavailable);
        }
        _websocket = true;
        const bool accepted = run([&] {
                                  return _server.handler.websocketOpen(*this) ? KSHttpHandler::More
                                                                              : KSHttpHandler::NotHandled;
                              }) == KSHttpHandler::More;
        if (_state == State::Closed)
            return;
        if (!accepted) {
            _websocket = false;
            _keepAlive = false;
            if (!_headSent)
                errorReply(http::status::forbidden);
            return;
        }
        _state = State::Websocket;
        _ws = std::make_unique<websocket::stream<FrameSink>>(std::move(_socket), weak_from_this());
        _ws->read_message_max(_server.options.maxWebsocketMessageBytes);
        // One frame per message: the server does not mask, so the payload goes out as it
        // lies in one write instead of in pieces of the stream's write buffer.
        _ws->auto_fragment(false);
        _ws->set_option(websocket::stream_base::decorator([name = _server.options.serverName](websocket::response_type& res) {
            res.set(http::field::server, name);
        }));
        _wsRequest = std::move(req);
        _ws->async_accept(_wsRequest, [self = shared_from_this()](error_code e) { self->onAccepted(e); });
    }

    void onAccepted(error_code ec)
    {
        if (!resumed(ec))
            return;
        wsRead();
        wsFlushEarly();
    }

    void wsRead()
    {
        _ws->async_read(_wsBuffer, [self = shared_from_this()](error_code ec, std::size_t) { self->onMessage(ec); });
    }

    void onMessage(error_code ec)
    {
        if (!resumed(ec))
            return;
        const std::string payload = beast::buffers_to_string(_wsBuffer.data());
        _wsBuffer.consume(_wsBuffer.size());
        const int opcode = _ws->got_text() ? 1 : 2;
        wsHold();
        const KSHttpHandler::Result result = run([&] { return _server.handler.websocketMessage(*this, opcode, payload); });
        wsRelease();
        if (_state == State::Closed)
            return;
        if (result == KSHttpHandler::NotHandled)
            websocketWrite(8, "", 0);
        else
            wsRead();
    }

    void wsFlushEarly()
    {
        wsHold();
        while (!_wsEarly.empty() && _state == State::Websocket && !_wsClosing) {
            auto [opcode, payload] = std::move(_wsEarly.front());
            _wsEarly.pop_front();
            wsSend(opcode, payload.data(), payload.size());
        }
        _wsEarly.clear();
        wsRelease();
    }

    void wsHold()
    {
        if (_ws)
            _ws->next_layer().hold();
    }
    // Sends what the hold gathered; a connection whose socket failed is closed.
    void wsRelease()
    {
        if (!_ws)
            return;
        _ws->next_layer().release();
        if (_ws->next_layer().failure() && _state != State::Closed)
            close();
    }

    // One frame, handed to the stream at once: its bytes are on the socket, gathered by the
    // pass's hold or kept by the layer below in order, so nothing waits here.
    void wsSend(int opcode, const char* data, std::size_t length)
    {
        error_code ec;
        switch (opcode) {
        case 8:
            _wsClosing = true;
            _ws->async_close(websocket::close_code::normal, [self = shared_from_this()](error_code e) { self->resumed(e); });
            return;
        case 9: _ws->ping({}, ec); break;
        case 10: _ws->pong({}, ec); break;
        default:
            _ws->text(opcode == 1);
            _ws->binary(opcode != 1);
            // The payload stays the caller's until the frame ends.
            _ws->next_layer().beginFrame(data, length);
            _ws->write(net::const_buffer(data, length), ec);
            _ws->next_layer().endFrame();
        }
        if (ec || _ws->next_layer().failure())
            close();
    }

    KSHttpServer::Impl& _server;
    tcp::socket _socket;
    State _state = State::Reading;
    int64_t _lastActivity = 0;
    bool _waitingForHead = false;
    bool _headStarted = false;
    int64_t _waitingSince = 0;
    int64_t _headSince = 0;
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
    std::string _rawPath;

    http::response<http::empty_body> _head;
    bool _headSent = false;
    bool _chunked = true;
    bool _keepAlive = true;
    bool _isHead = false;
    int _replyStatus = 200;
    std::size_t _replyBytes = 0;

    std::string _out, _inFlight;
    bool _writing = false;
    bool _closeAfterWrite = false;
    bool _aborted = false;
    std::unique_ptr<ks_ifstream> _file;
    int64_t _fileRemaining = 0;

    std::unique_ptr<websocket::stream<FrameSink>> _ws;
    http::request<http::string_body> _wsRequest;
    beast::flat_buffer _wsBuffer;
    std::deque<std::pair<int, std::string>> _wsEarly;
    bool _wsClosing = false;

    friend class KSHttpServer::Impl;
};

} // namespace

// --- server -------------------------------------------------------------------------------

void KSHttpServer::Impl::accept()
{
    accepting = true;
    acceptor.async_accept(ioc, [this](error_code ec, tcp::socket socket) {
        accepting = false;
        if (ec) {
            // Out of descriptors, say: told once until an accept works again.
            if (ec != net::error::operation_aborted && !acceptFailing)
                KS_LOG(KS_NETWORK, KS_WARN, "http server: accept failed: " << ec.message());
            acceptFailing = true;
            return; // poll() arms the next accept
        }
        acceptFailing = false;
        const bool full = liveConnections() >= options.maxConnections && !freeASlot();
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored); // replies leave whole, see Conn::queue
        socket.non_blocking(true, ignored);               // written at once, see Conn::flush
        auto conn = std::make_shared<Conn>(*this, std::move(socket));
        connections.push_back(conn);
        if (full) {
            KS_LOG(KS_NETWORK, KS_WARN, "http server: " << options.maxConnections << " connections open, refusing one more");
            conn->refuse(http::status::service_unavailable);
        } else {
            conn->begin();
        }
        accept();
    });
}

std::size_t KSHttpServer::Impl::liveConnections() const
{
    return std::size_t(std::count_if(connections.begin(), connections.end(),
                                     [](const auto& c) { return c->state() != Conn::State::Closed; }));
}

std::size_t KSHttpServer::Impl::liveWebsockets() const
{
    return std::size_t(std::count_if(connections.begin(), connections.end(),
                                     [](const auto& c) { return c->state() == Conn::State::Websocket; }));
}

bool KSHttpServer::Impl::freeASlot()
{
    std::shared_ptr<Conn> longest;
    for (const auto& conn : connections)
        if (conn->waitingForHead() && (!longest || conn->waitingSince() < longest->waitingSince()))
            longest = conn;
    if (!longest)
        return false;
    KS_LOG(KS_NETWORK, KS_DEBUG, "http server: " << options.maxConnections
           << " connections open, dropping the one that has waited longest for a request");
    longest->close();
    return true;
}

void KSHttpServer::Impl::logAccess(const Conn& conn, int status, std::size_t bytes)
{
    if (!accessLog)
        return;
    *accessLog << conn.remoteAddress() << " - - [" << nowDate() << "] \"" << conn.method() << ' '
               << conn.path() << (conn.query().empty() ? "" : "?") << conn.query() << " HTTP/"
               << conn.httpVersion() << "\" " << status << ' ' << bytes << '\n';
    accessLog->flush();
}

KSHttpServer::KSHttpServer(KSHttpHandler& handler, KSHttpServerOptions options)
    : _impl(std::make_unique<Impl>(handler, std::move(options)))
{
}

KSHttpServer::~KSHttpServer()
{
    error_code ec;
    _impl->acceptor.close(ec);
    for (const auto& conn : _impl->connections)
        conn->close();
    _impl->connections.clear();
    // Handlers of the closed sockets finish as aborted and release their connections.
    _impl->ioc.restart();
    _impl->ioc.poll();
}

bool KSHttpServer::start(std::string* error)
{
    std::string why;
    net::ip::address address;
    unsigned short port = 0;
    if (!parseListening(_impl->options.listeningPort, address, port, why)) {
        if (error)
            *error = why;
        return false;
    }
    error_code ec;
    tcp::acceptor& acceptor = _impl->acceptor;
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        if (error)
            *error = "cannot listen on " + _impl->options.listeningPort + ": " + ec.message();
        error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    const tcp::endpoint bound = acceptor.local_endpoint(ec);
    _impl->address = bound.address().to_string();
    _impl->port = bound.port();
    if (!_impl->options.accessLogFile.empty()) {
        _impl->accessLog = std::make_unique<ks_ofstream>(KSPath(_impl->options.accessLogFile),
                                                         std::ios::out | std::ios::app);
        if (!_impl->accessLog->is_open()) {
            KS_LOG(KS_NETWORK, KS_WARN, "http server: cannot open access log " << _impl->options.accessLogFile);
            _impl->accessLog.reset();
        }
    }
    _impl->accept();
    return true;
}

bool KSHttpServer::listening() const { return _impl->acceptor.is_open(); }
std::string KSHttpServer::address() const { return _impl->address; }
int KSHttpServer::port() const { return _impl->port; }

bool KSHttpServer::reachableFromOtherMachines() const
{
    error_code ec;
    const auto address = net::ip::make_address(_impl->address, ec);
    return !ec && !address.is_loopback();
}

void KSHttpServer::poll(int waitMs)
{
    Impl& impl = *_impl;
    if (impl.acceptor.is_open() && !impl.accepting)
        impl.accept();
    impl.ioc.restart();
    if (waitMs > 0)
        impl.ioc.run_one_for(std::chrono::milliseconds(waitMs));
    impl.ioc.poll();

    // Replies left open and websockets, then the idle ones, on a copy: a call may close.
    const std::vector<std::shared_ptr<Conn>> current = impl.connections;
    for (const auto& conn : current)
        conn->pollHandler();
    const int64_t now = impl.clock();
    for (const auto& conn : current)
        if (conn->state() == Conn::State::Reading
            && (now - conn->idleSince() > impl.options.idleTimeoutMs || conn->headOverdue(now)))
            conn->close();
    impl.ioc.poll();
    std::erase_if(impl.connections, [](const auto& c) { return c->state() == Conn::State::Closed; });
}

std::size_t KSHttpServer::connectionCount() const { return _impl->liveConnections(); }
void KSHttpServer::setClock(std::function<int64_t()> clock) { _impl->clock = std::move(clock); }
const KSHttpServerOptions& KSHttpServer::options() const { return _impl->options; }

std::string KSHttpServer::httpDate(int64_t secondsSince1970)
{
    using namespace std::chrono;
    static const char* const dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const sys_seconds time{seconds{secondsSince1970}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", dayNames[weekday{day}.c_encoding()],
                  unsigned(date.day()), monthNames[unsigned(date.month()) - 1], int(date.year()),
                  int(clock.hours().count()), int(clock.minutes().count()), int(clock.seconds().count()));
    return text;
}

const std::string& KSHttpServer::httpDateNow()
{
    thread_local int64_t second = -1;
    thread_local std::string text;
    const int64_t now = keelson::platform::wallClockNanoseconds() / 1000000000;
    if (now != second) {
        second = now;
        text = KSHttpServer::httpDate(now);
    }
    return text;
}

std::string KSHttpServer::mimeType(const std::string& fileName, const std::map<std::string, std::string>& extra)
{
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".css", "text/css"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".json", "application/json"}, {".xml", "text/xml"}, {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
        {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".webp", "image/webp"},
        {".wav", "audio/wav"}, {".ogg", "audio/ogg"}, {".mp3", "audio/mpeg"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
        {".pdf", "application/pdf"}, {".zip", "application/zip"}, {".gz", "application/gzip"},
        {".kml", "application/vnd.google-earth.kml+xml"}, {".geojson", "application/geo+json"},
    };
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return "application/octet-stream";
    std::string extension = fileName.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (auto it = extra.find(extension); it != extra.end())
        return it->second;
    if (auto it = types.find(extension); it != types.end())
        return it->second;
    return "application/octet-stream";
}

bool KSHttpServer::isLoopbackAddress(const std::string& text)
{
    error_code ec;
    const net::ip::address address = net::ip::make_address(text, ec);
    if (ec)
        return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
}

std::string KSHttpServer::decodePath(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}
