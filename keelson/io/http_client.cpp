#include "keelson/io/http_client.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/timestamp.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace HTTP {

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

struct Client::Transfer {
    KSSharedPtr<Request> request;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (headers)
            curl_slist_free_all(headers);
    }
};

size_t Client::readHeader(char* data, size_t size, size_t count, void* user)
{
    static_cast<Request*>(user)->receiveHeaderLine(data, size * count);
    return size * count;
}

size_t Client::writeBody(char* data, size_t size, size_t count, void* user)
{
    static_cast<Request*>(user)->receive(data, size * count);
    return size * count;
}

bool Client::isAllowedScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

Client::Client()
{
    globalInit();
    _multi = curl_multi_init();
}

Client::~Client()
{
    cancelAll();
    curl_multi_cleanup(static_cast<CURLM*>(_multi));
}

void Client::cancelAll()
{
    std::vector<KSSharedPtr<Request>> running;
    for (auto& entry : _active)
        running.push_back(entry.second->request);
    for (const KSSharedPtr<Request>& r : running)
        cancel(r);
}

void Client::makeRequest(const KSSharedPtr<Request>& request)
{
    if (!request || request->readyState() != Request::UNSENT)
        return;
    if (!isAllowedScheme(request->scheme())) {
        request->fail(Request::FAILED, "only http and https addresses are fetched");
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->request = request;
    CURL* easy = curl_easy_init();
    if (!easy) {
        request->fail(Request::FAILED, "no transfer handle");
        return;
    }
    transfer->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, request->url().c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, _proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, _userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, request.get());
    if (request->method() == "POST" || !request->bodyData().empty()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->bodyData().size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->bodyData().data());
    }
    if (request->method() != "GET" && request->method() != "POST")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->method().c_str());
    if (!request->bodyContentType().empty()) {
        const std::string header = "Content-Type: " + request->bodyContentType();
        transfer->headers = curl_slist_append(transfer->headers, header.c_str());
    }
    for (const auto& [name, value] : request->requestHeaders()) {
        const std::string header = name + ": " + value;
        transfer->headers = curl_slist_append(transfer->headers, header.c_str());
    }
    if (transfer->headers)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    if (curl_multi_add_handle(static_cast<CURLM*>(_multi), easy) != CURLM_OK) {
        request->fail(Request::FAILED, "transfer not started");
        return;
    }
    request->_state = Request::OPENED;
    _active.emplace(easy, std::move(transfer));
}

void Client::update(int waitMs)
{
    CURLM* multi = static_cast<CURLM*>(_multi);
    if (_active.empty())
        return;
    int running = 0;
    curl_multi_perform(multi, &running);
    if (waitMs > 0 && running > 0) {
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
        curl_multi_perform(multi, &running);
    }
    finishTransfers();
}

void Client::finishTransfers()
{
    CURLM* multi = static_cast<CURLM*>(_multi);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        auto it = _active.find(message->easy_handle);
        if (it == _active.end())
            continue;
        const CURLcode result = message->data.result;
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        _active.erase(it);
        curl_multi_remove_handle(multi, transfer->easy);
        if (result == CURLE_OK) {
            long code = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
            transfer->request->finish(static_cast<int>(code));
        } else {
            transfer->request->fail(Request::FAILED, curl_easy_strerror(result));
        }
    }
}

bool Client::waitFor(const KSSharedPtr<Request>& request, int timeoutMs)
{
    KSTimeStamp start;
    start.stamp();
    while (request && !request->isComplete()) {
        const int elapsed = start.elapsedMSec();
        if (elapsed >= timeoutMs) {
            cancel(request);
            break;
        }
        update(std::min(100, timeoutMs - elapsed));
    }
    return request && request->readyState() == Request::DONE;
}

void Client::cancel(const KSSharedPtr<Request>& request)
{
    for (auto it = _active.begin(); it != _active.end(); ++it) {
        if (it->second->request != request)
            continue;
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        _active.erase(it);
        curl_multi_remove_handle(static_cast<CURLM*>(_multi), transfer->easy);
        transfer->request->fail(Request::CANCELLED, "cancelled");
        return;
    }
    if (request && !request->isComplete())
        request->fail(Request::CANCELLED, "cancelled");
}

} // namespace HTTP
