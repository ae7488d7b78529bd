#pragma once
// The types through which the "httpd" server hands work to its URI handlers and websockets:
// the request and response records, the handler base with its GET and PUT dispatch and its
// poll, the connection as a handler sees it with per-connection data, and the websocket
// pair. Handlers and websockets never see the HTTP layer underneath.
//
// One handler object serves every request under its path prefix on every connection; state
// of one client lives in ConnectionData on its connection.
//
// Threads: main thread only, inside the server's update.

#include "keelson/threads/referenced.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace aerovane::http {

class HTTPRequest
{
public:
    /// Keys compared exactly (header names are case-sensitive here).
    class StringMap : public std::map<std::string, std::string>
    {
    public:
        /// The value, or the empty text when the key is absent.
        std::string get(const std::string& key) const;
    };

    virtual ~HTTPRequest() = default;

    std::string method;
    /// The request path, percent-decoded once.
    std::string uri;
    std::string httpVersion;
    /// The raw text after "?", empty without one.
    std::string queryString;
    std::string remoteAddress;
    int remotePort = 0;
    std::string localAddress;
    int localPort = 0;
    /// The body; for a websocket message its payload.
    std::string content;
    StringMap parameters;
    StringMap headers;
};

/// "+" becomes a blank; "%" with two hexadecimal digits becomes that byte; anything else,
/// a "%" without two digits after it included, is kept.
std::string urlDecode(std::string_view text);
/// The parameters of a query: pieces between "&" with exactly one "=", both sides decoded;
/// the first occurrence of a name wins; other pieces are ignored.
HTTPRequest::StringMap parseQuery(const std::string& query);

class HTTPResponse
{
public:
    virtual ~HTTPResponse() = default;

    int statusCode = 200;
    /// Sent when the handler's request call returns.
    std::string content;
    /// Sent in ascending order of the names; an entry with an empty value is not sent.
    std::map<std::string, std::string> headers;
};

/// Lets pages of any origin read the answer (the browser front ends are served from
/// elsewhere): the cross-origin headers every JSON handler sends, with the methods it takes.
void allowCrossOrigin(HTTPResponse& response, const char* methods = "OPTIONS, GET, POST");

/// The base of per-connection records; handlers recognise theirs by dynamic type.
class ConnectionData : public KSReferenced
{
public:
    virtual ~ConnectionData() = default;
};

class Connection
{
public:
    virtual ~Connection() = default;
    /// Sends bytes as one chunk of the reply's body (only from a handler's poll: during
    /// the request call the body goes into HTTPResponse::content).
    virtual void write(const char* data, std::size_t length) = 0;
    /// The status of a reply left open by its request call, and added lines of its head:
    /// only before its first write (the head goes out with it), so that a poll can still
    /// answer an error.
    virtual void setStatus(int code) {}
    virtual void addHeader(const std::string& name, const std::string& value) {}

    KSSharedPtr<ConnectionData> getConnectionData(const std::string& key) const;
    void setConnectionData(const std::string& key, const KSSharedPtr<ConnectionData>& data);
    void removeConnectionData(const std::string& key);

private:
    std::map<std::string, KSSharedPtr<ConnectionData>> _data;
};

class URIHandler : public KSReferenced
{
public:
    explicit URIHandler(std::string uri) : _uri(std::move(uri)) {}
    virtual ~URIHandler() = default;

    /// The path prefix the handler was registered at.
    const std::string& getUri() const { return _uri; }

    /// True when the reply is complete; false keeps it open and poll() is called every
    /// server poll until it returns true. The default sends GET and PUT to their own
    /// operations and answers any other method with the response untouched.
    virtual bool handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection);
    virtual bool handleGetRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection)
    {
        return true;
    }
    virtual bool handlePutRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection)
    {
        return true;
    }
    virtual bool poll(Connection& connection) { return false; }

private:
    std::string _uri;
};

/// The sink a websocket sends through; valid only during the call that receives it.
class WebsocketWriter
{
public:
    virtual ~WebsocketWriter() = default;
    /// One frame: 1 text, 2 binary, 8 close, 9 ping, 10 pong.
    virtual int writeFrame(int opcode, const char* data, std::size_t length) = 0;
    int writeText(const std::string& text) { return writeFrame(1, text.data(), text.size()); }
};

/// A server websocket, owned by its connection.
class Websocket
{
public:
    virtual ~Websocket() = default;
    /// Once, when the connection closes.
    virtual void close() = 0;
    /// Each data message, with the handshake's method, uri, query and headers.
    virtual void handleRequest(const HTTPRequest& request, WebsocketWriter& writer) = 0;
    /// Every server poll.
    virtual void poll(WebsocketWriter& writer) = 0;
};

} // namespace aerovane::http
