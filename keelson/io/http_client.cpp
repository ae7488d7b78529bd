/*
 * Runs HTTP requests over one libcurl multi handle, driven by the thread that calls update().
 * makeRequest() builds an easy handle for a request and enters it in `active`; update() then polls
 * and lets libcurl move bytes, and the callbacks below pass header lines and body data to the
 * request. An ended transfer leaves `active`, and its request is failed, completed, or parked in
 * `completing` until it is ready. Settings and counters live in Private, which reset() replaces as
 * a whole. wakeup() may come from another thread, so the multi handle is freed or replaced under
 * _multiLock.
 */
#include "keelson/io/http_client.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/timing/timestamp.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace HTTP {

namespace {

// Built on first use, so a Client constructed during static initialisation finds it ready whatever
// the order of the source files.
std::mutex& globalMutex()
{
    static std::mutex m;
    return m;
}
// Read and set under globalMutex(): curl_global_init() is to run once per process, not once per
// client.
bool curlInitialised = false;

constexpr size_t kMaxHeaderBytes = 64 * 1024;

// Drops credentials from a trace line of outgoing headers.
std::string maskCredentials(const std::string& text)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The slice keeps its line feed, and a last line without one runs to the end of the text,
        // so joining the slices gives back the same lines.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        const std::string lower = keelson::strutils::lowercase(line);
        // 20 and 14 are the lengths of the two names with their colon. The test runs on a
        // lower-case copy because header names ignore case; the output keeps the original
        // spelling, so "Authorization: Basic xyz" becomes "Authorization: <hidden>".
        if (lower.compare(0, 20, "proxy-authorization:") == 0 || lower.compare(0, 14, "authorization:") == 0)
            line = line.substr(0, line.find(':') + 1) + " <hidden>\n";
        out += line;
        pos = end;
    }
    return out;
}

// libcurl's debug callback. Body and TLS data are passed over, leaving libcurl's own messages and
// the headers. The data has no terminating zero, hence the explicit size, and libcurl requires a
// return of 0.
int traceCallback(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    std::string text(data, size);
    if (type == CURLINFO_HEADER_OUT)
        text = maskCredentials(text);
    KS_LOG(KS_TILEPULL, KS_DEBUG, keelson::strutils::stripTrailingNewlines(text));
    return 0;
}

} // namespace

// What the callbacks of one easy handle work on. libcurl holds its address, so it lives on the
// heap and must not move while the handle is in use. `owner` and `request` are not owned: the key
// of the `active` entry keeps the request alive. The handle must be out of the multi handle before
// this is destroyed, as update() and cancelRequest() see to.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    size_t uploadOffset = 0;
    size_t headerBytes = 0;
    Client::Private* owner = nullptr;
    Request* request = nullptr;
    ~Transfer();
};

// The client's whole state. makeRequest() copies the user agent, proxy, speed limit and CA path
// into each new handle, so changing them affects later requests, not running ones.
struct Client::Private {
    CURLM* multi = nullptr;
    std::map<KSSharedPtr<Request>, std::unique_ptr<Transfer>> active;
    // Transfers that ended well, their requests not yet ready to complete (in that order).
    std::vector<KSSharedPtr<Request>> completing;
    std::string userAgent = "Keelson-\"keelson-development\"";
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyAuth;
    int maxConnections = 4;
    int maxHostConnections = 4;
    int maxPipelineDepth = 5;
    long lowSpeedBytes = Client::kDefaultLowSpeedBytes;
    long lowSpeedSeconds = Client::kDefaultLowSpeedSeconds;
    // Milliseconds, from a clock that does not jump with the time of day: 2,500,000,000 ns gives
    // 2500.
    std::function<int64_t()> clock = [] { return keelson::platform::monotonicNanoseconds() / 1000000; };
    // State of transferRateBytesPerSec(): when the current sample began, the body bytes received
    // since, and the last rate worked out.
    int64_t sampleMs = 0;
    unsigned int bytesSinceSample = 0;
    unsigned int lastRate = 0;
    uint64_t totalBytes = 0;
    KSPath caPath;
    CompletionHook hook;

    // Reads the limits from the fields, so a handle made anew by recreateMultiHandle() keeps what
    // the setters stored.
    void createMulti()
    {
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, 1L);
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(maxConnections));
        curl_multi_setopt(multi, CURLMOPT_MAX_PIPELINE_LENGTH, static_cast<long>(maxPipelineDepth));
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(maxHostConnections));
    }
};

namespace {

// Called by libcurl for each header line. Returning anything but `bytes` makes libcurl end the
// transfer, which is how both the size cap and a refused line stop it. The failure is set on the
// request before that, so update() finds it finished and does not put libcurl's general write
// error in its place.
size_t headerCallback(char* data, size_t size, size_t count, void* user)
{
    const size_t bytes = size * count;
    Transfer* t = static_cast<Transfer*>(user);
    Request* r = t->request;
    // The cap counts the lines of one header block; a new block starts at a status line.
    const int code = r->responseCode();
    // Tested before the line is delivered, while state and code still describe the previous
    // response. After a 302 whose headers are complete, the next line therefore starts again from
    // 0, and the hops of a redirect do not add up towards the cap.
    if (r->readyState() == Request::STARTED ||
        (r->readyState() >= Request::GOT_HEADERS && ((code >= 300 && code < 400) || code == 401 || code == 407)))
        t->headerBytes = 0;
    t->headerBytes += bytes;
    // Exactly 65536 bytes still pass; one more ends the transfer.
    if (t->headerBytes > kMaxHeaderBytes) {
        r->setFailure(CURLE_WRITE_ERROR, "response headers exceed " + std::to_string(kMaxHeaderBytes) + " bytes");
        return 0;
    }
    return Client::deliverHeaderLine(r, std::string(data, bytes)) ? bytes : 0;
}

size_t bodyCallback(char* data, size_t size, size_t count, void* user)
{
    const size_t bytes = size * count;
    Transfer* t = static_cast<Transfer*>(user);
    // Returning 0 for a chunk that holds data makes libcurl abort, so a request that has already
    // ended receives nothing more.
    if (t->request->isFinished())
        return 0;
    t->request->receiveBodyBytes(data, bytes);
    t->owner->bytesSinceSample += static_cast<unsigned int>(bytes);
    t->owner->totalBytes += bytes;
    // Asked again because taking the bytes can itself end the request, for example at a size
    // limit. The chunk is in the counters by then, since it did come over the network.
    if (t->request->isFinished())
        return 0;
    return bytes;
}

// Hands libcurl the next piece of the body. uploadOffset remembers how far earlier calls got, and
// a return of 0 tells libcurl that the body has ended.
size_t uploadCallback(char* dest, size_t size, size_t count, void* user)
{
    Transfer* t = static_cast<Transfer*>(user);
    const size_t n = t->request->getBodyData(dest, t->uploadOffset, size * count);
    t->uploadOffset += n;
    return n;
}

} // namespace

// Sorts one raw header line by the request's state: status line, blank line ending the block, or a
// named header. False tells headerCallback() to stop the transfer. Exceptions are turned into a
// failure here because they must not pass through libcurl's C code.
bool Client::deliverHeaderLine(Request* r, const std::string& rawLine)
{
    try {
        const std::string line = keelson::strutils::simplify(rawLine);
        const int state = r->readyState();
        const int code = r->responseCode();
        // A new status line: the first, one after a 100 response, or the next response of a
        // redirect or of an authentication round (401, 407) that libcurl follows.
        const bool followed = (code >= 300 && code < 400) || code == 401 || code == 407;
        if ((state >= Request::GOT_HEADERS && followed) || state == Request::STARTED) {
            r->responseStart(line);
        } else if (line.empty()) {
            // A 100 response is only an interim one: going back to STARTED makes the next line
            // count as the status line of the real response.
            if (code == 100)
                r->setReadyState(Request::STARTED);
            else
                r->responseHeadersComplete();
        } else if (code == 100) {
            // headers of an interim response
        } else if (line.find(':') == std::string::npos) {
            KS_LOG(KS_IO, KS_WARN, "malformed HTTP response header:" << line);
        } else {
            // The line is simplified: white space is single spaces between words, so the name
            // before the first colon loses at most one space at its end, and the value after
            // it at most one at its start (what simplifying and stripping each would take).
            const size_t colon = line.find(':');
            // For "Content-Type : text/html" the colon is at 13 with a space at 12, so the name is
            // the first 12 characters and the value begins at 15. For "Server:" the value begins
            // at 7, the length of the line, where substr() still gives an empty string.
            const size_t nameEnd = colon > 0 && line[colon - 1] == ' ' ? colon - 1 : colon;
            const size_t valueBegin = colon + 1 < line.size() && line[colon + 1] == ' ' ? colon + 2 : colon + 1;
            std::string name = line.substr(0, nameEnd);
            keelson::strutils::lowercaseInPlace(name);
            r->responseHeader(std::move(name), line.substr(valueBegin));
        }
    } catch (const ks_exception& e) {
        r->setFailure(CURLE_WEIRD_SERVER_REPLY, e.getFormattedMessage());
        return false;
    } catch (const std::exception& e) {
        r->setFailure(CURLE_WEIRD_SERVER_REPLY, e.what());
        return false;
    }
    // A request its subclass failed while its headers arrived takes no more data.
    if (r->isFinished() && r->readyState() != Request::COMPLETE)
        return (r->responseCode() >= 300 && r->responseCode() < 400) || r->responseCode() == 401 ||
               r->responseCode() == 407;
    return true;
}

// An exact comparison: "HTTPS" is refused unless the caller lowers its case first.
bool Client::isAllowedScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

Client::Client()
{
    // Held over the check and the call, so two clients constructed at once on different threads
    // cannot both initialise libcurl.
    std::lock_guard<std::mutex> lock(globalMutex());
    if (!curlInitialised) {
        curl_global_init(CURL_GLOBAL_ALL);
        curlInitialised = true;
    }
    // `d` is still null here, so this cancels and frees nothing and only builds the first state.
    reset();
}

Client::~Client()
{
    if (d) {
        // Must come before the cleanup: cancelling takes each easy handle out of the multi handle,
        // which therefore has to exist still.
        cancelActive("HTTP client destroyed");
        std::lock_guard lock(_multiLock);
        curl_multi_cleanup(d->multi);
        d->multi = nullptr;
    }
}

void Client::cancelActive(const std::string& reason)
{
    // A copy, because cancelRequest() erases from both containers and would invalidate an iterator
    // over either. It also keeps the requests alive until the last one has been told.
    std::vector<KSSharedPtr<Request>> running = d->completing;
    for (auto& entry : d->active)
        running.push_back(entry.first);
    for (const KSSharedPtr<Request>& r : running)
        cancelRequest(r, reason);
}

// Ends what is running, then starts from a new Private: proxy, limits, user agent, hook, clock and
// byte counts all return to their defaults, so a caller must set them again. The cancelling comes
// first because each Transfer points at the old Private.
void Client::reset()
{
    if (d)
        cancelActive("HTTP client reset");
    std::lock_guard lock(_multiLock);
    if (d)
        curl_multi_cleanup(d->multi);
    d = std::make_unique<Private>();
    d->sampleMs = d->clock();
    d->caPath = KSPath::fromEnv("KEELSON_TLS_CERT_PATH");
    d->createMulti();
}

void Client::recreateMultiHandle()
{
    std::lock_guard lock(_multiLock);
    curl_multi_cleanup(d->multi);
    d->createMulti();
}

// Makes a poll in update() return early. libcurl remembers a wake-up sent while no poll is running
// and ends the next poll with it, so a signal sent just before the wait is not lost.
void Client::wakeup()
{
    // The owner's thread replaces the multi handle only under the lock.
    std::lock_guard lock(_multiLock);
    if (d && d->multi)
        curl_multi_wakeup(d->multi);
}

Transfer::~Transfer()
{
    // Every transfer has a handle of its own, freed at its end and never reset for another:
    // the libcurl of this platform keeps, across curl_easy_reset, a pointer to the last
    // header it stored, into memory the next transfer frees, and an answer whose first
    // header line is a continuation line then makes it read freed memory.
    if (easy)
        curl_easy_cleanup(easy);
    // libcurl uses this list without copying it, so it is freed after the handle.
    if (headers)
        curl_slist_free_all(headers);
}

// Starts a request. Problems are reported through the request's setFailure(), not by a return
// value; a null, finished or already active request is ignored. Until the entry in `active` is
// made, `transfer` owns the handle, so every early return frees it.
void Client::makeRequest(const KSSharedPtr<Request>& request)
{
    if (!request || request->isFinished() || d->active.count(request))
        return;
    const std::string url = request->url();
    if (url.empty()) {
        request->setFailure(22, "no URL specified on request");
        return;
    }
    // Only the separator is looked for here. Which schemes may be used is left to the protocol
    // lists given to libcurl below.
    if (url.find("://") == std::string::npos) {
        request->setFailure(22, "malformed URL: '" + url + "'");
        return;
    }
    request->_client = this;
    auto transfer = std::make_unique<Transfer>();
    transfer->owner = d.get();
    transfer->request = request.get();
    CURL* easy = curl_easy_init();
    if (!easy) {
        request->setFailure(CURLE_OUT_OF_MEMORY, "no transfer handle");
        return;
    }
    transfer->easy = easy;
    Transfer* t = transfer.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    // Keeps libcurl from using signals for its timeouts, which is needed in a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, bodyCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    // The receive buffer is made again for each transfer: one of 512 KB came as fresh pages
    // each time, a fault for every 4 KB received on the pumping thread; one of 64 KB is
    // reused from the heap and still takes in a small file's answer in one read.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 65536L);
    // A peer that keeps the transfer open but sends next to nothing ends it.
    if (d->lowSpeedBytes > 0 && d->lowSpeedSeconds > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, d->lowSpeedBytes);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, d->lowSpeedSeconds);
    }
    curl_easy_setopt(easy, CURLOPT_USERAGENT, d->userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Decided when the transfer is set up: raising the log level later traces the requests made
    // after that, not those already running.
    if (ksLogStream().wouldLog(KS_TILEPULL, KS_DEBUG)) {
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, traceCallback);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have a list of their own, so a server cannot send a followed transfer on to a
    // scheme such as file or ftp.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!d->caPath.utf8Str().empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, d->caPath.c_str());
    if (!d->proxyHost.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, d->proxyHost.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(d->proxyPort));
        if (!d->proxyAuth.empty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
            curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, d->proxyAuth.c_str());
        }
    } else {
        // An empty string, unlike leaving the option unset, also stops libcurl from taking a proxy
        // from environment variables such as http_proxy.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }

    const std::string method = keelson::strutils::lowercase(request->method());
    if (method == "get") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "put") {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    } else if (method == "post") {
        if (request->hasBodyData() && !request->bodyData().empty()) {
            // The body set by setBodyData is the POST body; the URL stays as given.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->bodyLength()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request->bodyData().c_str());
        } else {
            const std::string q = request->query();
            const std::string form = q.empty() ? std::string() : q.substr(1);
            // The size has to be set before COPYPOSTFIELDS, which copies that many bytes at once.
            // A query of "?a=1&b=2" becomes the 7-byte body "a=1&b=2", and the URL is then cut at
            // its question mark so that the fields are not sent twice.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, form.c_str());
            curl_easy_setopt(easy, CURLOPT_URL, url.substr(0, url.find('?')).c_str());
        }
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->method().c_str());
    }
    if (request->hasBodyData()) {
        if (method != "post") {
            // UPLOAD makes libcurl fetch the body through uploadCallback(). For methods other than
            // PUT, the CUSTOMREQUEST set above still supplies the name that is sent.
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request->bodyLength()));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, uploadCallback);
            curl_easy_setopt(easy, CURLOPT_READDATA, t);
        }
        t->headers = curl_slist_append(t->headers, ("Content-Type:" + request->bodyType()).c_str());
    }
    for (const auto& [name, value] : request->requestHeaders())
        t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    if (t->headers)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
    if (curl_multi_add_handle(d->multi, easy) != CURLM_OK) {
        // Never left in the active map: it would wait for ever.
        request->setFailure(CURLE_FAILED_INIT, "transfer not started");
        return;
    }
    // Entered before requestStart() runs, so the request already counts as active and can be
    // cancelled from there. No data can arrive yet: bytes move only inside update().
    d->active.emplace(request, std::move(transfer));
    request->requestStart();
}

// The request is returned even when it could not be started, so the caller has to look at its
// state.
KSSharedPtr<MemoryRequest> Client::load(const std::string& url)
{
    KSSharedPtr<MemoryRequest> r(new MemoryRequest(url));
    makeRequest(r);
    return r;
}

KSSharedPtr<FileRequest> Client::save(const std::string& url, const std::string& path)
{
    KSSharedPtr<FileRequest> r(new FileRequest(url, path));
    makeRequest(r);
    return r;
}

// Completes the first parked request that is ready, passing over those that are not, and returns
// true when it took one out of the list.
bool Client::completeReady()
{
    // One completion per update: its work (a catalogue applied, say) then never piles up in
    // one frame, and the transfers advance in between.
    for (size_t i = 0; i < d->completing.size(); ++i) {
        KSSharedPtr<Request> request = d->completing[i];
        if (!request->isFinished() && !request->readyToComplete())
            continue;
        // Taken out before responseComplete(), so whatever that call does to the client finds the
        // list consistent; the local pointer keeps the request alive.
        d->completing.erase(d->completing.begin() + static_cast<std::ptrdiff_t>(i));
        if (request->isFinished())
            return true; // cancelled meanwhile
        request->responseComplete();
        return true;
    }
    return false;
}

// One round of work: waits up to waitMs for network activity or a wake-up, moves the data, then
// settles the transfers that ended. Nothing progresses between calls, so the owner has to keep
// calling it while hasActiveRequests() is true.
void Client::update(int waitMs)
{
    // A request finishing its work beside this thread is looked at again soon.
    if (!d->completing.empty())
        waitMs = std::min(waitMs, 1);
    int numfds = 0;
    if (d->active.empty()) {
        // Without a transfer the poll waits on nothing but wakeup(), which is what ends the
        // wait of a thread whose other work comes from elsewhere (files being written).
        if (!completeReady() && waitMs > 0) {
            curl_multi_poll(d->multi, nullptr, 0, waitMs, &numfds);
            completeReady();
        }
        return;
    }
    // A poll, not a wait: wakeup() from another thread (work handed back to this one) ends it.
    CURLMcode mc = curl_multi_poll(d->multi, nullptr, 0, std::max(0, waitMs), &numfds);
    if (mc != CURLM_OK) {
        KS_LOG(KS_IO, KS_WARN, "curl_multi_poll failed:" << curl_multi_strerror(mc));
        return;
    }
    int running = 0;
    mc = curl_multi_perform(d->multi, &running);
    if (mc == CURLM_CALL_MULTI_PERFORM)
        curl_multi_perform(d->multi, &running);
    else if (mc != CURLM_OK) {
        KS_LOG(KS_IO, KS_WARN, "curl_multi_perform failed:" << curl_multi_strerror(mc));
        return;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(d->multi, &queued)) {
        if (message->msg != CURLMSG_DONE) {
            KS_LOG(KS_IO, KS_ALERT, "unknown CurlMSG:" << static_cast<int>(message->msg));
            continue;
        }
        Transfer* t = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        if (!t)
            continue;
        KSSharedPtr<Request> request(t->request);
        // Copied out now because the message is no longer valid once its handle has left the multi
        // handle. Reference and result are both taken before the transfer is destroyed.
        const CURLcode result = message->data.result;
        auto it = d->active.find(request);
        if (it == d->active.end())
            continue;
        std::unique_ptr<Transfer> owned = std::move(it->second);
        d->active.erase(it);
        curl_multi_remove_handle(d->multi, owned->easy);
        owned.reset();
        // The hook comes first and also sees requests that have already ended. When it returns
        // true, the normal handling below is skipped for this request.
        if (d->hook && d->hook(result, request.get()))
            continue;
        if (request->isFinished())
            continue; // its subclass already ended it (an error status, a size limit)
        if (result != CURLE_OK) {
            KS_LOG(KS_IO, KS_WARN, "CURL Result:" << result << " " << curl_easy_strerror(result));
            request->setFailure(result, curl_easy_strerror(result));
        } else if (!request->readyToComplete()) {
            // The network part is over but the request still has work to finish, so it waits here
            // for completeReady().
            d->completing.push_back(request);
        } else {
            request->responseComplete();
        }
    }
    completeReady();
}

// Pumps update() until the request ends or the time is up, when it is cancelled. Other requests
// advance meanwhile. True means COMPLETE; a null, failed or cancelled request gives false.
bool Client::waitFor(const KSSharedPtr<Request>& request, int timeoutMs)
{
    KSTimeStamp start;
    start.stamp();
    while (request && !request->isFinished()) {
        const int elapsed = start.elapsedMSec();
        if (elapsed >= timeoutMs) {
            cancelRequest(request, "timed out");
            break;
        }
        // A request in neither container would never finish by pumping, so waiting on for it would
        // only use up the timeout.
        if (!d->active.count(request) &&
            std::find(d->completing.begin(), d->completing.end(), request) == d->completing.end())
            break;
        // Waits in slices of at most 100 ms, the last one cut to fit: with a timeout of 250 and
        // 180 elapsed, it is 70.
        update(std::min(100, timeoutMs - elapsed));
    }
    return request && request->readyState() == Request::COMPLETE;
}

// Fails a parked or running request with code -1; one the client does not hold is left untouched.
// The failure comes last, when the client has let go of the request.
void Client::cancelRequest(const KSSharedPtr<Request>& request, const std::string& reason)
{
    if (const auto c = std::find(d->completing.begin(), d->completing.end(), request); c != d->completing.end()) {
        // `request` may refer to the very element that is erased next, so a reference of our own
        // is taken first.
        KSSharedPtr<Request> keep = request;
        d->completing.erase(c);
        keep->setFailure(-1, reason);
        return;
    }
    auto it = d->active.find(request);
    if (it == d->active.end())
        return;
    KSSharedPtr<Request> keep = request;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    d->active.erase(it);
    const CURLMcode mc = curl_multi_remove_handle(d->multi, transfer->easy);
    if (mc != CURLM_OK)
        KS_LOG(KS_IO, KS_WARN, "curl_multi_remove_handle failed:" << mc);
    curl_easy_setopt(transfer->easy, CURLOPT_PRIVATE, nullptr);
    transfer.reset();
    keep->setFailure(-1, reason);
}

void Client::cancelAll() { cancelActive("cancelled"); }

void Client::setUserAgent(const std::string& agent) { d->userAgent = agent; }
const std::string& Client::userAgent() const { return d->userAgent; }

// An empty host means no proxy, and `auth` is then not used.
void Client::setProxy(const std::string& host, int port, const std::string& auth)
{
    d->proxyHost = host;
    d->proxyPort = port;
    d->proxyAuth = auth;
}
const std::string& Client::proxyHost() const { return d->proxyHost; }
const std::string& Client::proxyAuth() const { return d->proxyAuth; }

// Negative values become 0, and a 0 in either one turns the check off for requests made
// afterwards.
void Client::setLowSpeedLimit(int bytesPerSecond, int seconds)
{
    d->lowSpeedBytes = std::max(bytesPerSecond, 0);
    d->lowSpeedSeconds = std::max(seconds, 0);
}

// Applied to the present multi handle and also stored, for the next one createMulti() makes.
void Client::setMaxConnections(int count)
{
    d->maxConnections = count;
    curl_multi_setopt(d->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(count));
}
void Client::setMaxHostConnections(int count)
{
    d->maxHostConnections = count;
    curl_multi_setopt(d->multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(count));
}
void Client::setMaxPipelineDepth(int count)
{
    d->maxPipelineDepth = count;
    curl_multi_setopt(d->multi, CURLMOPT_MAX_PIPELINE_LENGTH, static_cast<long>(count));
}

// Parked requests count too, so an owner that pumps while this is true also sees them completed.
bool Client::hasActiveRequests() const { return !d->active.empty() || !d->completing.empty(); }
size_t Client::activeRequests() const { return d->active.size() + d->completing.size(); }
uint64_t Client::totalBytesDownloaded() const { return d->totalBytes; }

// A smoothed rate that each call may update, so it depends on how often it is asked. Within 100 ms
// the last rate is repeated and bytes go on adding up; after more than 400 ms, or if the clock
// went back, the sample starts again and the rate is 0.
unsigned int Client::transferRateBytesPerSec() const
{
    const int64_t now = d->clock();
    const int64_t e = now - d->sampleMs;
    if (e > 400 || e < 0) {
        d->sampleMs = now;
        d->bytesSinceSample = 0;
        d->lastRate = 0;
        return 0;
    }
    if (e < 100)
        return d->lastRate;
    const uint64_t instant = static_cast<uint64_t>(d->bytesSinceSample) * 1000 / e;
    // The new measurement weighs as much as its share of 400 ms. With a last rate of 1000 and 1000
    // bytes in 200 ms, `instant` is 5000 and the result (200 * 1000 + 200 * 5000) / 400 = 3000.
    const unsigned int rate =
        static_cast<unsigned int>(((400 - e) * static_cast<int64_t>(d->lastRate) + e * static_cast<int64_t>(instant)) / 400);
    d->sampleMs = now;
    d->bytesSinceSample = 0;
    d->lastRate = rate;
    return rate;
}

void Client::setRateClock(std::function<int64_t()> clock)
{
    d->clock = std::move(clock);
    // The old start time came from another clock, so the sample begins anew with this one.
    d->sampleMs = d->clock();
    d->bytesSinceSample = 0;
    d->lastRate = 0;
}

void Client::setCompletionHook(const CompletionHook& hook) { d->hook = hook; }

// Logs the requests with a running transfer; those parked in `completing` are not listed.
void Client::dumpActiveRequests() const
{
    KS_LOG(KS_IO, KS_INFO, "== HTTP request dump");
    for (const auto& entry : d->active)
        KS_LOG(KS_IO, KS_INFO, "\t" << urlForLog(entry.first->url()));
    KS_LOG(KS_IO, KS_INFO, "==");
}

} // namespace HTTP
