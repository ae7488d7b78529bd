#pragma once
// One HTTP request: URL, method, optional body with its content type, and the response as
// it arrives (status code, reason, body bytes). Requests are reference counted: the creator
// hands one to an HTTP::Client, which keeps it alive until it is finished, and finishes it
// by exactly one of onDone() (a response arrived, whatever its status) or onFail() (the
// network failed, the address was refused, or the request was cancelled).
//
// Threads: a request is made, handed over and finished on the thread that owns its client.

#include "keelson/threads/referenced.hpp"

#include <cstddef>
#include <map>
#include <string>

class KSPropertyNode;

namespace HTTP {

class Client;

class Request : public KSReferenced
{
public:
    enum ReadyState {
        UNSENT = 0,
        OPENED = 1,
        STATUS_RECEIVED = 2,
        HEADERS_RECEIVED = 3,
        LOADING = 4,
        DONE = 5,
        FAILED = 6,
        CANCELLED = 7,
    };

    explicit Request(const std::string& url, const std::string& method = "GET");
    virtual ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    const std::string& url() const { return _url; }
    const std::string& method() const { return _method; }
    /// The scheme of the URL in lower case ("http", "https"), empty when it has none.
    std::string scheme() const { return schemeOf(_url); }
    static std::string schemeOf(const std::string& url);

    /// The request carries `data` as its body; a GET becomes a POST.
    void setBodyData(const std::string& data, const std::string& contentType);
    /// The body becomes the node's children written as a property-list document, content
    /// type "application/xml"; a GET becomes a POST.
    void setBodyData(const KSPropertyNode* node);
    const std::string& bodyData() const { return _body; }
    const std::string& bodyContentType() const { return _bodyType; }

    /// Headers sent with the request, by name. A name or value holding a line break (which
    /// would start another header) is refused: false, and nothing changes.
    bool setRequestHeader(const std::string& name, const std::string& value);
    const std::map<std::string, std::string>& requestHeaders() const { return _headers; }

    ReadyState readyState() const { return _state; }
    bool isComplete() const { return _state >= DONE; }
    /// The HTTP status of the response; 0 before one arrived or after a network failure.
    int responseCode() const { return _responseCode; }
    /// The transport's reason for a failure, empty otherwise.
    const std::string& failureReason() const { return _failureReason; }
    /// The reason text of the response's status line ("Not Found"); empty before one arrived.
    const std::string& responseReason() const { return _responseReason; }

protected:
    /// The response is complete (state DONE).
    virtual void onDone() {}
    /// The request failed or was cancelled (state FAILED or CANCELLED).
    virtual void onFail() {}
    /// A piece of the response body.
    virtual void gotBodyData(const char* data, size_t length) {}

private:
    friend class Client;
    void receive(const char* data, size_t length);
    void receiveHeaderLine(const char* data, size_t length);
    void finish(int responseCode);
    void fail(ReadyState state, const std::string& reason);

    std::string _url;
    std::string _method;
    std::string _body;
    std::string _bodyType;
    std::map<std::string, std::string> _headers;
    ReadyState _state = UNSENT;
    int _responseCode = 0;
    std::string _failureReason;
    std::string _responseReason;
};

/// A request whose response body is kept in memory.
class MemoryRequest : public Request
{
public:
    explicit MemoryRequest(const std::string& url) : Request(url, "GET") {}
    const std::string& responseBody() const { return _responseBody; }
    size_t responseLength() const { return _responseBody.size(); }

protected:
    void gotBodyData(const char* data, size_t length) override { _responseBody.append(data, length); }

private:
    std::string _responseBody;
};

} // namespace HTTP
