#pragma once
// The core HTTP client: runs any number of HTTP::Requests side by side on libcurl's multi
// interface. Nothing happens behind the owner's back: transfers advance, and requests are
// finished (their onDone/onFail run), only inside update(), which the owner calls once per
// frame, or inside waitFor(), which completes one request synchronously.
//
// Only "http" and "https" addresses are fetched, redirects included; a request for any
// other scheme fails at once. Peers of https are verified against the system's
// certificate store. No proxy is used unless one is set.
//
// Threads: one client and its requests belong to one thread (the main thread).

#include "keelson/io/http_request.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace HTTP {

class Client
{
public:
    Client();
    /// Cancels every request still running (each gets onFail, state CANCELLED).
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// Queues the request and keeps it alive until it is finished. A request whose scheme
    /// is neither http nor https is failed here (onFail before the call returns).
    void makeRequest(const KSSharedPtr<Request>& request);
    /// Advances the transfers and finishes the requests that ended. With `waitMs` above 0
    /// it first waits up to that long for network activity.
    void update(int waitMs = 0);
    /// Runs update() until the request is finished or `timeoutMs` passed; a request still
    /// running then is cancelled. Whether it finished with onDone.
    bool waitFor(const KSSharedPtr<Request>& request, int timeoutMs = 30000);
    /// Cancels a queued or running request (onFail, state CANCELLED).
    void cancel(const KSSharedPtr<Request>& request);
    /// Cancels every running request.
    void cancelAll();

    size_t activeRequests() const { return _active.size(); }
    /// "host:port" of an HTTP proxy; empty for none.
    void setProxy(const std::string& hostAndPort) { _proxy = hostAndPort; }
    void setUserAgent(const std::string& agent) { _userAgent = agent; }

    /// Whether the client fetches URLs of that (lower-case) scheme.
    static bool isAllowedScheme(const std::string& scheme);

private:
    struct Transfer;
    void finishTransfers();
    static size_t writeBody(char* data, size_t size, size_t count, void* user);
    static size_t readHeader(char* data, size_t size, size_t count, void* user);

    void* _multi = nullptr; // CURLM
    std::map<void*, std::unique_ptr<Transfer>> _active; // by CURL easy handle
    std::string _proxy;
    std::string _userAgent = "Vanesim";
};

} // namespace HTTP
