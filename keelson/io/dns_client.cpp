/*
 * Turns NAPTR, SRV and TXT lookups into udns queries, and udns's callbacks into records stored on
 * the request. A submitted request goes on the client's pending list, and that reference keeps it
 * alive while udns holds a raw pointer to it. Each update() lets udns handle timeouts and input,
 * during which callbacks may fill requests and mark them complete, then sweeps the list. Each
 * client has its own context, copied from udns's process-wide default one, which the first live
 * client initialises and the last one closes under a shared mutex.
 */
#include "keelson/io/dns_client.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/net_address.hpp"

#include <udns.h>


#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace DNS {

namespace {

// The live-client count and udns's default context are shared by clients on all threads.
std::mutex& sharedMutex()
{
    static std::mutex m;
    return m;
}
int liveClients = 0;

int64_t wallSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <class Result>
void copyCommon(Request* r, const Result* result, const char* cname, const char* qname, unsigned ttl)
{
    (void)result;
    // The names may be null, which a std::string can't be assigned from, so null is stored as
    // empty.
    r->cname = cname ? cname : "";
    r->qname = qname ? qname : "";
    r->ttl = static_cast<int32_t>(ttl);
}

// Takes the query out of the resolver; the query's memory is ours to free then.
void cancelQuery(dns_ctx* ctx, Request* r)
{
    // Cancelling detaches the query without running its callback, so the request stays incomplete.
    // The handle must be forgotten after the free, or a later cancel would use freed memory.
    dns_query* q = r->query();
    dns_cancel(ctx, q);
    free(q);
    r->forgetQuery();
}

} // namespace

// ---- requests --------------------------------------------------------------------------

Request::Request(const std::string& domain) : _domain(domain) {}
Request::~Request() = default;

bool Request::isTimeout() const
{
    const int64_t now = _clock ? _clock() : wallSeconds();
    // Strictly less, in whole seconds: with a timeout of 5 and a start of 100, 105 is still in
    // time and 106 is late.
    return _timeout < now - _start;
}

void Request::submitted(Client* client, dns_query* query)
{
    // The request takes its own copy of the clock, so _start and later isTimeout() calls read the
    // same time source.
    _clock = client->clock();
    _query = query;
    if (!query) {
        KS_LOG(KS_IO, KS_ALERT, "Can't submit dns request for " << _domain);
        // A start of 0 makes the elapsed time the whole clock value, which on the wall clock is
        // far beyond an ordinary timeout.
        _start = 0;
        return;
    }
    _start = _clock ? _clock() : wallSeconds();
}

NAPTRRequest::NAPTRRequest(const std::string& domain) : Request(domain) { _type = DNS_T_NAPTR; }
SRVRequest::SRVRequest(const std::string& domain) : Request(domain) { _type = DNS_T_SRV; }
SRVRequest::SRVRequest(const std::string& domain, const std::string& service, const std::string& protocol)
    : Request(domain), _service(service), _protocol(protocol)
{
    _type = DNS_T_SRV;
}
TXTRequest::TXTRequest(const std::string& domain) : Request(domain) { _type = DNS_T_TXT; }

namespace {

void naptrCallback(dns_ctx*, dns_rr_naptr* result, void* data)
{
    auto* r = static_cast<NAPTRRequest*>(data);
    // An abandoned request skips only the copying: the result is still freed and the request still
    // completed, so that update() drops it.
    if (result && !r->isAbandoned()) {
        copyCommon(r, result, result->dnsnaptr_cname, result->dnsnaptr_qname, result->dnsnaptr_ttl);
        for (int i = 0; i < result->dnsnaptr_nrr; ++i) {
            const dns_naptr& n = result->dnsnaptr_naptr[i];
            const std::string flags = n.flags ? n.flags : "", service = n.service ? n.service : "";
            // An empty filter accepts every record; a set one must match exactly, including case.
            if (!r->qservice.empty() && r->qservice != service)
                continue;
            if (!r->qflags.empty() && r->qflags != flags)
                continue;
            KSSharedPtr<NAPTRRecord> rec(new NAPTRRecord);
            rec->order = n.order;
            rec->preference = n.preference;
            rec->flags = flags;
            rec->service = service;
            rec->regexp = n.regexp ? n.regexp : "";
            rec->replacement = n.replacement ? n.replacement : "";
            r->entries.push_back(rec);
        }
        // Lowest order first, then lowest preference: (20,1), (10,9), (10,5) become (10,5),
        // (10,9), (20,1).
        std::sort(r->entries.begin(), r->entries.end(), [](const auto& a, const auto& b) {
            return a->order != b->order ? a->order < b->order : a->preference < b->preference;
        });
    }
    // udns hands the result block over to the callback, records and strings included, so it is
    // freed only after everything has been copied. It is null when the lookup failed, which free()
    // accepts.
    free(result);
    r->setComplete();
}

void srvCallback(dns_ctx*, dns_rr_srv* result, void* data)
{
    auto* r = static_cast<SRVRequest*>(data);
    if (result && !r->isAbandoned()) {
        copyCommon(r, result, result->dnssrv_cname, result->dnssrv_qname, result->dnssrv_ttl);
        for (int i = 0; i < result->dnssrv_nrr; ++i) {
            const dns_srv& s = result->dnssrv_srv[i];
            KSSharedPtr<SRVRecord> rec(new SRVRecord);
            rec->priority = s.priority;
            rec->weight = s.weight;
            rec->port = s.port;
            rec->target = s.name ? s.name : "";
            r->entries.push_back(rec);
        }
        // Lowest priority first and, within one priority, the heaviest weight first: (10,5),
        // (5,1), (10,60) become (5,1), (10,60), (10,5). The order is fixed, with no weighted
        // random choice.
        std::sort(r->entries.begin(), r->entries.end(), [](const auto& a, const auto& b) {
            return a->priority != b->priority ? a->priority < b->priority : a->weight > b->weight;
        });
    }
    free(result);
    r->setComplete();
}

void txtCallback(dns_ctx*, dns_rr_txt* result, void* data)
{
    auto* r = static_cast<TXTRequest*>(data);
    if (result && !r->isAbandoned()) {
        copyCommon(r, result, result->dnstxt_cname, result->dnstxt_qname, result->dnstxt_ttl);
        for (int i = 0; i < result->dnstxt_nrr; ++i) {
            const dns_txt& t = result->dnstxt_txt[i];
            if (!t.txt)
                continue;
            const char* text = reinterpret_cast<const char*>(t.txt);
            // The text ends at its length or at the first zero byte, whichever comes first.
            const std::string entry(text, strnlen(text, static_cast<size_t>(t.len)));
            r->entries.push_back(entry);
            // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". Text without one
            // appears in entries alone, and a repeated key keeps the last value.
            const size_t eq = entry.find('=');
            if (eq != std::string::npos)
                r->attributes[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    free(result);
    r->setComplete();
}

} // namespace

void NAPTRRequest::submit(Client* client)
{
    submitted(client, dns_submit_naptr(client->context(), _domain.c_str(), 0, naptrCallback, this));
}

void SRVRequest::submit(Client* client)
{
    const bool named = !_service.empty();
    // With a service, "sip" and "udp" on example.org ask for _sip._udp.example.org. Without one
    // both arguments are null and the domain is queried as it stands.
    submitted(client, dns_submit_srv(client->context(), _domain.c_str(), named ? _service.c_str() : nullptr,
                                     named ? _protocol.c_str() : nullptr, 0, srvCallback, this));
}

void TXTRequest::submit(Client* client)
{
    submitted(client, dns_submit_txt(client->context(), _domain.c_str(), DNS_C_IN, 0, txtCallback, this));
}

// ---- client ----------------------------------------------------------------------------

Client::Client()
{
    {
        std::lock_guard<std::mutex> lock(sharedMutex());
        // The default context must be initialised before dns_new() copies it, so both happen under
        // the same lock.
        if (liveClients++ == 0 && dns_init(&dns_defctx, 0) < 0)
            KS_LOG(KS_IO, KS_ALERT, "Can't init udns library");
        _ctx = dns_new(&dns_defctx);
    }
    if (!_ctx || dns_init(_ctx, 0) < 0)
        KS_LOG(KS_IO, KS_ALERT, "Can't create udns context");
    if (_ctx && dns_open(_ctx) < 0)
        KS_LOG(KS_IO, KS_ALERT, "Can't open udns context");
}

Client::~Client()
{
    // Answers that never came: the requests stay with their owners, not complete.
    for (const KSSharedPtr<Request>& r : _pending)
        if (r->query() && _ctx)
            cancelQuery(_ctx, r.get());
    _pending.clear();
    if (_ctx) {
        // Closing drops the context's remaining queries, so the pending ones are cancelled first,
        // while their handles are still valid.
        dns_close(_ctx);
        dns_free(_ctx);
    }
    std::lock_guard<std::mutex> lock(sharedMutex());
    if (--liveClients == 0)
        dns_close(&dns_defctx);
}

bool Client::setServer(const std::string& address)
{
    keelson::platform::SocketAddress server;
    if (!keelson::platform::parseNumericSocketAddress(address, 53, server))
        return false;
    if (!_ctx)
        return false;
    // The server list can only be changed while the context is closed. The null server then
    // empties the list, so the new address replaces the system's servers instead of joining them.
    dns_close(_ctx);
    dns_add_serv(_ctx, nullptr);
    if (dns_add_serv_s(_ctx, server.get()) < 0)
        return false;
    if (dns_open(_ctx) < 0) {
        KS_LOG(KS_IO, KS_ALERT, "Can't open udns context");
        return false;
    }
    return true;
}

int Client::descriptor() const { return _ctx ? dns_sock(_ctx) : -1; }

// Requests already submitted keep the clock they copied; a change reaches update() and later
// submissions.
void Client::setClock(Clock clock) { _clock = std::move(clock); }

void Client::makeRequest(const KSSharedPtr<Request>& request)
{
    if (!request)
        return;
    if (!_ctx) {
        request->submitted(this, nullptr);
        return; // never sent: timed out at once, not kept
    }
    request->submit(this);
    // A query that could not be sent is timed out at once; the owner sees that, and the
    // client does not keep it.
    if (request->query() || request->isComplete())
        _pending.push_back(request);
}

void Client::update(int)
{
    if (!_ctx)
        return;
    const int64_t now = _clock ? _clock() : wallSeconds();
    // With a maximum wait of -1, a negative return means udns has no active query. The pending
    // list is checked too, since requests completed by a callback still have to be swept out.
    if (dns_timeouts(_ctx, -1, static_cast<time_t>(now)) < 0 && _pending.empty())
        return;
    dns_ioevent(_ctx, static_cast<time_t>(now));
    for (auto it = _pending.begin(); it != _pending.end();) {
        const KSSharedPtr<Request>& r = *it;
        // Completion is tested before lateness, so an answer read in this same pass counts even if
        // the time limit has just passed.
        if (r->isComplete()) {
            it = _pending.erase(it);
        } else if (r->isTimeout()) {
            // The query is cancelled before the erase, which may release the last reference to the
            // request that udns's callback would write to.
            if (r->query())
                cancelQuery(_ctx, r.get());
            it = _pending.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace DNS
