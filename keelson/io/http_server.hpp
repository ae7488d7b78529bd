#pragma once
// The embedded HTTP/1.1 and websocket server: one listening socket, keep-alive connections,
// chunked replies, websocket connections (RFC 6455), and static files served from a document
// root with prefix rewrites, index files, an optional directory listing and idle time-outs.
// Boost.Beast parses and writes the protocol; Boost.Asio carries the sockets. This layer
// only decides what is answered.
//
// It has no thread of its own. Everything happens inside poll(), which the owner calls once
// per frame: it runs what the sockets have ready without waiting, and every call of the
// Handler (a request, a poll of a pending reply, a websocket message, a close) comes from
// there. A request is handed over whole (head and body); its path is percent-decoded once.
//
// Safety: the server binds 127.0.0.1 unless the listening text names an address; static
// paths never leave the document root or a rewrite target (".." segments, links that lead
// out); heads over 16 KiB get 431, bodies over 16 MiB get 413; a malformed request gets 400
// and the connection is closed; a connection that stays idle past the idle time-out is
// dropped, and one whose request head has not arrived whole within the head time-out (from
// the connection's start, or from the first byte of a later request) as well. Connections
// past the 128th take the slot of the one that has waited longest for a head (idle or
// slow); only when every slot is busy do they get 503. Websockets never take the last few
// slots, so that plain requests are still answered with every websocket open.
//
// Threads: one server and its connections belong to the thread that calls poll().

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class KSHttpServer;

/// The settings of one server; read once by start().
struct KSHttpServerOptions
{
    /// "PORT" binds 127.0.0.1; "ADDRESS:PORT" (or "[V6]:PORT") binds that address. Port 0
    /// takes a free port (KSHttpServer::port() tells which).
    std::string listeningPort = "8080";
    /// Absolute folder of the static files; empty serves none.
    std::string documentRoot;
    /// Path prefix to absolute folder, tried in order before the document root.
    std::vector<std::pair<std::string, std::string>> rewrites;
    std::vector<std::string> indexFiles{"index.html"};
    bool directoryListing = false;
    int idleTimeoutMs = 30000;
    /// A request head not whole this long after the connection opened (or after the first
    /// byte of a later request on it) drops the connection.
    int headTimeoutMs = 5000;
    /// File extension with its dot, in lower case (".ac"), to content type.
    std::map<std::string, std::string> extraMimeTypes;
    /// One line per answered request is appended here when not empty.
    std::string accessLogFile;
    /// The "Server" header of the static answers and error pages.
    std::string serverName = "keelson-http";
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxBodyBytes = 16 * 1024 * 1024;
    /// A longer websocket message closes its connection (close code 1009).
    std::size_t maxWebsocketMessageBytes = 1024 * 1024;
    std::size_t maxConnections = 128;
    /// Slots websockets never take (at least one slot stays theirs).
    std::size_t slotsKeptForRequests = 8;
};

/// Per-connection state of the owner, kept in the connection's slot.
class KSHttpConnectionData
{
public:
    virtual ~KSHttpConnectionData() = default;
};

/// One client connection as the Handler sees it, valid during the Handler's call.
class KSHttpConnection
{
public:
    struct Header
    {
        std::string name;
        std::string value;
    };

    // --- the current request (for a websocket: its opening handshake) -----------------
    const std::string& method() const { return _method; }
    /// The request target's path, percent-decoded once ("+" kept).
    const std::string& path() const { return _path; }
    /// The raw query text after "?", empty without one.
    const std::string& query() const { return _query; }
    /// "1.1" or "1.0".
    const std::string& httpVersion() const { return _version; }
    /// As sent, in order; names keep their letter case.
    const std::vector<Header>& headers() const { return _headers; }
    /// The first header of that name, letter case ignored; empty when absent.
    std::string header(std::string_view name) const;
    const std::string& body() const { return _body; }
    const std::string& remoteAddress() const { return _remoteAddress; }
    int remotePort() const { return _remotePort; }
    const std::string& localAddress() const { return _localAddress; }
    int localPort() const { return _localPort; }
    bool isWebsocket() const { return _websocket; }

    // --- the reply -----------------------------------------------------------------------
    /// The status of the reply (200 unless set); only before the first sendData().
    virtual void sendStatus(int code) = 0;
    /// Adds a header line; only before the first sendData(). "Connection",
    /// "Transfer-Encoding" and "Content-Length" are the server's and are ignored.
    virtual void sendHeader(const std::string& name, const std::string& value) = 0;
    /// The first call ends the head; each call sends one chunk of the body (HTTP/1.0
    /// clients get the bytes as they are and the connection closes at the end). Zero bytes
    /// send nothing: the body ends only when the reply is finished.
    virtual void sendData(const char* data, std::size_t length) = 0;
    /// One websocket frame: 1 text, 2 binary, 8 close, 9 ping, 10 pong.
    virtual void websocketWrite(int opcode, const char* data, std::size_t length) = 0;

    /// The owner's slot; an HTTP connection's slot is emptied when a request ends.
    KSHttpConnectionData* userData() const { return _userData.get(); }
    void setUserData(std::unique_ptr<KSHttpConnectionData> data) { _userData = std::move(data); }

protected:
    KSHttpConnection() = default;
    virtual ~KSHttpConnection() = default;

    std::string _method, _path, _query, _version, _body;
    std::vector<Header> _headers;
    std::string _remoteAddress, _localAddress;
    int _remotePort = 0, _localPort = 0;
    bool _websocket = false;
    std::unique_ptr<KSHttpConnectionData> _userData;
};

/// What the owner answers. Every call comes from KSHttpServer::poll().
class KSHttpHandler
{
public:
    enum Result { NotHandled = 0, Finished = 1, More = 2 };

    virtual ~KSHttpHandler() = default;
    /// A whole request. NotHandled: the server serves the path as a static file (only when
    /// nothing was sent yet); Finished: the reply is complete; More: poll() is called at
    /// every server poll until it returns Finished.
    virtual Result request(KSHttpConnection& connection) = 0;
    /// A reply left open by More; the default finishes it.
    virtual Result poll(KSHttpConnection& connection) { return Finished; }
    /// A websocket handshake; false refuses it with 403. Accepted ones are polled at every
    /// server poll through websocketPoll().
    virtual bool websocketOpen(KSHttpConnection& connection) { return false; }
    /// One data message (opcode 1 text or 2 binary); control frames never arrive here.
    /// NotHandled closes the connection.
    virtual Result websocketMessage(KSHttpConnection& connection, int opcode, const std::string& payload)
    {
        return More;
    }
    virtual void websocketPoll(KSHttpConnection& connection) {}
    /// The connection is going; the slot is released after this call.
    virtual void close(KSHttpConnection& connection) {}
};

class KSHttpServer
{
public:
    KSHttpServer(KSHttpHandler& handler, KSHttpServerOptions options);
    /// Closes every connection (a close call each) and the listening socket.
    ~KSHttpServer();
    KSHttpServer(const KSHttpServer&) = delete;
    KSHttpServer& operator=(const KSHttpServer&) = delete;

    /// Binds and listens; false with the reason in `error` (a port in use, a bad address).
    bool start(std::string* error = nullptr);
    bool listening() const;
    /// The bound address and port; empty and 0 before start().
    std::string address() const;
    int port() const;
    /// Whether the bound address is reachable from other machines (not a loopback one).
    bool reachableFromOtherMachines() const;

    /// Runs what is ready and returns without waiting; with `waitMs` above 0 it first waits
    /// up to that long for one event (tests that drive a peer use this).
    void poll(int waitMs = 0);
    std::size_t connectionCount() const;

    /// The milliseconds clock of the idle time-outs (monotonic by default); tests drive it.
    void setClock(std::function<int64_t()> clock);
    const KSHttpServerOptions& options() const;

    /// RFC 9110's IMF-fixdate of a time in seconds since 1970, with the fixed English day
    /// and month names whatever the locale: "Sun, 06 Nov 1994 08:49:37 GMT".
    static std::string httpDate(int64_t secondsSince1970);
    /// httpDate() of the wall clock's current second, made once a second per thread.
    static const std::string& httpDateNow();
    /// The content type of a file name by its extension (lower-cased), "extra" first.
    static std::string mimeType(const std::string& fileName,
                                const std::map<std::string, std::string>& extra = {});
    /// Whether the text is a literal loopback address (127.0.0.0/8, ::1, or IPv4 loopback
    /// mapped into IPv6); names are never looked up.
    static bool isLoopbackAddress(const std::string& text);
    /// Percent-decoding of a path: "%" with two hexadecimal digits becomes that byte,
    /// anything else (a lone "%", "+") is kept.
    static std::string decodePath(std::string_view text);

    class Impl;

private:
    std::unique_ptr<Impl> _impl;
};
