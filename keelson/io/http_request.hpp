#pragma once
// One HTTP request: URL, method, request headers and optional body going out; status line,
// headers and body coming back, with a ready state and three lists of completion callbacks.
// A request is reference counted: the owner hands one to an HTTP::Client, which keeps a
// reference while the transfer runs and ends it by exactly one of responseComplete (a
// response arrived, whatever its HTTP status) or setFailure (transport error, refused URL,
// cancel). Subclasses decide where the body goes (memory, a file, ...).
//
// Threads: a request is made, queued and finished on the thread that pumps its client.

#include "keelson/misc/path.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

class KSPropertyNode;

namespace HTTP {

class Client;

class Request : public KSReferenced
{
public:
    enum ReadyState : int32_t {
        IDLE = 0,
        STARTED = 1,
        GOT_STATUS = 2,
        GOT_HEADERS = 3,
        RECEIVING = 4,
        COMPLETE = 5,
        FAILED = 6,
        CANCELLED = 7,
    };
    enum HTTPVersion : int32_t { VERSION_UNKNOWN = 0, VERSION_0_X = 1, VERSION_1_0 = 2, VERSION_1_1 = 3 };

    using Callback = std::function<void(Request*)>;
    using StringMap = std::map<std::string, std::string>;

    explicit Request(const std::string& url, const std::string& method = "GET");
    virtual ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    virtual void setUrl(const std::string& url) { _url = url; }
    virtual std::string method() const { return _method; }
    virtual std::string url() const { return _url; }

    // Parts of url(), computed on every call. A port missing from the URL is the scheme's
    // default: 443 for "https", 80 otherwise.
    virtual std::string scheme() const;
    virtual std::string path() const;
    virtual std::string host() const;
    virtual std::string hostAndPort() const;
    virtual unsigned short port() const;
    virtual std::string query() const;
    /// The scheme of `url` in lower case when it is followed by "://", else empty.
    static std::string schemeOf(const std::string& url);

    virtual int responseCode() const { return _responseCode; }
    virtual std::string responseReason() const { return _responseReason; }
    /// The content length when the response gave one, else the body bytes received.
    virtual unsigned int responseLength() const;
    int responseVersion() const { return _responseVersion; }
    const StringMap& responseHeaderMap() const { return _responseHeaders; }
    /// The content type without parameters; "application/octet-stream" when none was given.
    std::string responseMime() const;

    /// Headers sent with the request, in name order.
    StringMap& requestHeaderMap() { return _requestHeaders; }
    const StringMap& requestHeaders() const { return _requestHeaders; }
    /// Sets one request header. A name or value holding a line break (which would start a
    /// header of the caller's choosing) or a name holding ":" is refused: false, no change.
    bool setRequestHeader(const std::string& name, const std::string& value);

    /// The body and its content type; non-empty data turns a "GET" into a "POST".
    void setBodyData(const std::string& data, const std::string& type);
    /// The node's children as a property-list document, type "application/xml".
    void setBodyData(const KSPropertyNode* node);
    virtual bool hasBodyData() const { return !_bodyType.empty(); }
    virtual std::string bodyType() const { return _bodyType; }
    virtual size_t bodyLength() const { return _bodyData.size(); }
    /// Copies up to `max` body bytes from `offset`; the count copied.
    virtual size_t getBodyData(char* dest, size_t offset, size_t max) const;
    const std::string& bodyData() const { return _bodyData; }
    const std::string& bodyContentType() const { return _bodyType; }

    Request* done(const Callback& cb);
    Request* fail(const Callback& cb);
    Request* always(const Callback& cb);

    ReadyState readyState() const { return _state; }
    bool isFinished() const { return _state == COMPLETE || _state == FAILED || _state == CANCELLED; }
    bool isComplete() const { return isFinished(); }
    /// The reason of a failure (the failure's text), empty while none was recorded.
    const std::string& failureReason() const { return _failureReason; }
    bool mustCloseConnection() const { return _closeAfterComplete || _responseVersion != VERSION_1_1; }
    bool allowsPipelining() const { return _responseVersion == VERSION_1_1 && !_connectionCloseHeader; }

    /// Records a failure: code ≥ 0 ends FAILED, a negative code (a cancel) CANCELLED.
    void setFailure(int code, const std::string& reason);
    void setReadyState(ReadyState state);
    /// Back to IDLE so that the request can be queued again.
    virtual void resetState();

    // Called by the client, in the order of one exchange.
    virtual void requestStart();
    /// A status line; throws ks_io_exception ("bad HTTP response:") on fewer than two words.
    virtual void responseStart(const std::string& line);
    virtual void responseHeader(std::string key, std::string value);
    virtual void responseHeadersComplete();
    virtual void responseComplete();
    void receiveBodyBytes(const char* data, size_t length);
    /// Asked once the transfer ended well, and at every update of the client after that
    /// until it says true: whether the response may be completed now. A request that still
    /// works on the body beside the pumping thread (a parse) says false meanwhile, and the
    /// client goes on with its other transfers.
    virtual bool readyToComplete() { return true; }

protected:
    virtual void gotBodyData(const char* data, size_t length);
    virtual void onDone() {}
    virtual void onFail();
    virtual void onAlways() {}

private:
    friend class Client;
    void runFinal(ReadyState state);

    Client* _client = nullptr;
    std::string _method;
    std::string _url;
    StringMap _requestHeaders;
    std::string _bodyData;
    std::string _bodyType;
    int _responseVersion = VERSION_UNKNOWN;
    int _responseCode = 0;
    std::string _responseReason;
    std::string _failureReason;
    StringMap _responseHeaders;
    unsigned int _contentLength = 0;
    unsigned int _receivedBodyBytes = 0;
    std::vector<Callback> _doneCallbacks;
    std::vector<Callback> _failCallbacks;
    std::vector<Callback> _alwaysCallbacks;
    ReadyState _state = IDLE;
    bool _closeAfterComplete = false;
    bool _connectionCloseHeader = false;
};

/// A GET whose response body is kept in memory, up to a limit (256 MiB unless set):
/// a longer body fails the request.
class MemoryRequest : public Request
{
public:
    explicit MemoryRequest(const std::string& url) : Request(url, "GET") {}
    const std::string& responseBody() const { return _responseBody; }
    void setMaxBodyBytes(size_t limit) { _maxBodyBytes = limit; }
    static constexpr size_t kDefaultMaxBodyBytes = 256u << 20;

protected:
    void responseHeadersComplete() override;
    void gotBodyData(const char* data, size_t length) override;

private:
    std::string _responseBody;
    size_t _maxBodyBytes = kDefaultMaxBodyBytes;
};

/// A GET whose 200 response body is written to a file. The body goes to a temporary name
/// beside the target ("<name>.part") that replaces the target only when the request
/// completes; a failed request leaves no file behind. Header blocks of redirects are
/// passed over.
class FileRequest : public Request
{
public:
    FileRequest(const std::string& url, const std::string& path);
    const KSPath& filePath() const { return _filePath; }

protected:
    void responseHeadersComplete() override;
    void gotBodyData(const char* data, size_t length) override;
    void onAlways() override;

private:
    KSPath _filePath;
    std::string _partPath;
    std::ofstream _file;
};

/// The URL as logs and crash reports may show it: user name, password, query and fragment
/// left out (they may carry credentials or access tokens). Text that is no URL gives
/// "<unparsable url>".
std::string urlForLog(const std::string& url);

} // namespace HTTP
