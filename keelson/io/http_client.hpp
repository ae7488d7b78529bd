#pragma once
// The core HTTP client: runs any number of HTTP::Requests side by side on libcurl's multi
// interface. It has no thread of its own: transfers advance, and requests are finished
// (their hooks and callbacks run), only inside update(), which the owning thread calls
// (each frame with a wait of 0), or inside waitFor(), which completes one request.
//
// Only "http" and "https" addresses are fetched, redirects included. A transfer that stays
// under a low speed (1 KiB/s) for 30 s in a row is ended (setLowSpeedLimit). Peers of https are
// verified against the system's certificate store, or against the CA bundle named by
// "KEELSON_TLS_CERT_PATH" when that is set. reset() and destruction cancel every active
// request (state CANCELLED, code -1).
//
// Threads: one client and its requests belong to the one thread that pumps it; only
// wakeup() may be called from any thread.

#include "keelson/io/http_request.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace HTTP {

class Client
{
public:
    /// Decides whether the client finishes a request itself: given the transfer's libcurl
    /// result and the request, true means the hook took care of it.
    using CompletionHook = std::function<bool(int, Request*)>;

    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// Cancels every active request and starts afresh with the default settings.
    void reset();
    /// A new multi handle with the current limits; only while no transfer is active.
    void recreateMultiHandle();

    /// Queues the request (a finished one must be reset first). A request without a URL or
    /// with one lacking "://" fails here with code 22.
    void makeRequest(const KSSharedPtr<Request>& request);
    KSSharedPtr<MemoryRequest> load(const std::string& url);
    KSSharedPtr<FileRequest> save(const std::string& url, const std::string& path);
    /// Ends an active request as CANCELLED with code -1 and the reason; others untouched.
    void cancelRequest(const KSSharedPtr<Request>& request, const std::string& reason = "cancelled");
    void cancel(const KSSharedPtr<Request>& request) { cancelRequest(request); }
    /// Cancels every active request.
    void cancelAll();

    /// Advances the transfers, waiting up to `waitMs` for network activity when some run
    /// (or until wakeup()), and finishes the requests that ended.
    void update(int waitMs = 0);
    /// Ends the wait of the update() in progress, or makes the next one not wait: for work
    /// that another thread hands to the pumping one. Any thread may call it.
    void wakeup();
    /// Runs update() until the request is finished or `timeoutMs` passed; a request still
    /// running then is cancelled. Whether it ended COMPLETE.
    bool waitFor(const KSSharedPtr<Request>& request, int timeoutMs = 30000);

    void setUserAgent(const std::string& agent);
    const std::string& userAgent() const;
    /// Proxy for transfers queued afterwards; `auth` is "user:password" (never logged).
    void setProxy(const std::string& host, int port, const std::string& auth = std::string());
    const std::string& proxyHost() const;
    const std::string& proxyAuth() const;
    /// Transfers queued afterwards end (failed, code 28) when they stay below
    /// `bytesPerSecond` for `seconds` in a row; 0 for either: no such end.
    void setLowSpeedLimit(int bytesPerSecond, int seconds);
    static constexpr int kDefaultLowSpeedBytes = 1024;
    static constexpr int kDefaultLowSpeedSeconds = 30;
    void setMaxConnections(int count);
    void setMaxHostConnections(int count);
    void setMaxPipelineDepth(int count);

    bool hasActiveRequests() const;
    size_t activeRequests() const;
    uint64_t totalBytesDownloaded() const;
    /// Smoothed download rate over the last few hundred milliseconds: each call at least
    /// 100 ms after the previous sample blends the bytes since then into the rate (weight
    /// elapsed/400); after more than 400 ms without a sample the rate starts again at 0.
    unsigned int transferRateBytesPerSec() const;
    /// Replaces the monotonic clock (milliseconds) the rate is sampled with; tests drive it.
    /// reset() goes back to the system's clock.
    void setRateClock(std::function<int64_t()> clock);
    void setCompletionHook(const CompletionHook& hook);
    void dumpActiveRequests() const;

    /// Whether the client fetches URLs of that (lower-case) scheme.
    static bool isAllowedScheme(const std::string& scheme);

    /// What the client does with one response header line of a request's transfer (status
    /// lines, header lines, the blank line that ends a block); false when the request was
    /// failed by it and its transfer is to stop.
    static bool deliverHeaderLine(Request* request, const std::string& rawLine);

    struct Private;

private:
    void cancelActive(const std::string& reason);
    /// Completes one request whose transfer ended and that is ready now; whether there was one.
    bool completeReady();
    std::unique_ptr<Private> d;
    // Held where the multi handle is made or freed, and by wakeup(), the one call of
    // another thread.
    std::mutex _multiLock;
};

} // namespace HTTP
