#pragma once
// DNS lookups of NAPTR, SRV and TXT records without blocking, on the udns resolver. Like the
// HTTP client it has no thread of its own: the owner queues requests and calls update(),
// which reads answers and times queries out; answers are written into the requests, whose
// owners poll complete and isTimeout().
//
// Threads: a client and its requests belong to the thread that pumps it; clients may live
// on several threads at once.

#include "keelson/threads/referenced.hpp"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct dns_ctx;
struct dns_query;

namespace DNS {

class Client;

/// Seconds since the epoch; the clock of a client and of the requests it submitted.
using Clock = std::function<int64_t()>;

class Request : public KSReferenced
{
public:
    explicit Request(const std::string& domain);
    virtual ~Request();

    std::string cname;
    std::string qname;
    int32_t ttl = 0;

    const std::string& getDomain() const { return _domain; }
    int getType() const { return _type; }
    bool isComplete() const { return _complete; }
    /// More than the timeout's whole seconds have passed since the query went out (at once
    /// when it could not be sent).
    bool isTimeout() const;
    void setTimeout(int64_t seconds) { _timeout = seconds; }
    int64_t getTimeout() const { return _timeout; }
    /// The owner no longer wants the answer: it is ignored when it comes.
    void abandon() { _abandoned = true; }
    bool isAbandoned() const { return _abandoned; }

    virtual void submit(Client* client) = 0;

    /// Records a submission: the query handle (null when it failed) and the time.
    void submitted(Client* client, dns_query* query);
    /// The resolver called back, with an answer or with none.
    void setComplete()
    {
        _complete = true;
        _query = nullptr;
    }
    dns_query* query() const { return _query; }
    void forgetQuery() { _query = nullptr; }

protected:
    std::string _domain;
    int _type = 255;
    bool _complete = false;
    int64_t _timeout = 5;
    int64_t _start = 0;
    bool _abandoned = false;
    dns_query* _query = nullptr;
    Clock _clock;
};

class NAPTRRecord : public KSReferenced
{
public:
    int order = 0;
    int preference = 0;
    std::string flags, service, regexp, replacement;
};

class NAPTRRequest : public Request
{
public:
    explicit NAPTRRequest(const std::string& domain);
    void submit(Client* client) override;

    std::vector<KSSharedPtr<NAPTRRecord>> entries;
    std::string qflags;
    std::string qservice;
};

class SRVRecord : public KSReferenced
{
public:
    int priority = 0;
    int weight = 0;
    int port = 0;
    std::string target;
};

class SRVRequest : public Request
{
public:
    explicit SRVRequest(const std::string& domain);
    /// Asks for "_service._protocol.domain".
    SRVRequest(const std::string& domain, const std::string& service, const std::string& protocol);
    void submit(Client* client) override;

    std::vector<KSSharedPtr<SRVRecord>> entries;

private:
    std::string _service;
    std::string _protocol;
};

class TXTRequest : public Request
{
public:
    explicit TXTRequest(const std::string& domain);
    void submit(Client* client) override;

    std::vector<std::string> entries;
    std::map<std::string, std::string> attributes;
};

class Client
{
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// Asks this server ("127.0.0.1:5353", "192.0.2.1", "[::1]:5353", "::1") instead of
    /// the system's; set it before requests are queued. False when the address is not a
    /// numeric IPv4 or IPv6 address with an optional port.
    bool setServer(const std::string& address);
    /// Replaces the wall clock (tests drive time with it).
    void setClock(Clock clock);

    /// Queues the request and sends its query.
    void makeRequest(const KSSharedPtr<Request>& request);
    /// Reads the answers waiting and drops requests that are complete or timed out; never
    /// waits (the argument is kept for the callers that pass their frame wait).
    void update(int waitTimeMs = 0);

    size_t pendingRequests() const { return _pending.size(); }
    dns_ctx* context() const { return _ctx; }
    /// The resolver's socket, readable when an answer waits; -1 without a resolver. For
    /// owners that sleep until an answer comes.
    int descriptor() const;
    const Clock& clock() const { return _clock; }

private:
    dns_ctx* _ctx = nullptr;
    std::list<KSSharedPtr<Request>> _pending;
    Clock _clock;
};

} // namespace DNS
