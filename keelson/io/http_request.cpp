/*
 * Carries one HTTP exchange through its states and tells its listeners how it ended. The client is
 * expected to call requestStart, responseStart, responseHeader for the headers,
 * responseHeadersComplete, receiveBodyBytes for the body pieces, and then responseComplete or
 * setFailure. Both ends pass through setReadyState into runFinal, which runs the subclass hooks
 * before the registered callbacks. MemoryRequest gathers the body in memory up to a limit, while
 * FileRequest streams it to a ".part" file that takes the target's name only after a complete
 * transfer. resetState returns the request to IDLE for another attempt.
 */
#include "keelson/io/http_request.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/props/props_io.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string_view>

namespace HTTP {

namespace {

// The number a text starts with, read as strutils::toInt reads it (a std::istringstream's
// int32_t): white space first skipped, then an optional sign and the digits that follow; 0
// without a digit, the nearest limit of int32_t when out of its range. Every answer's status
// code and length are read here, where the stream cost more than the rest of their lines.
int32_t leadingDecimal(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Held at 2^32 once past it: beyond either limit all the same.
    constexpr int64_t kBeyond = int64_t(1) << 32;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), kBeyond);
    return int32_t(std::clamp<int64_t>(negative ? -magnitude : magnitude, INT32_MIN, INT32_MAX));
}

} // namespace

Request::Request(const std::string& url, const std::string& method) : _method(method), _url(url) {}

Request::~Request() = default;

// Gives the scheme in lower case, unlike scheme(), which keeps the URL's own spelling. A character
// that cannot stand in a scheme gives an empty result, so a "://" found later, inside a path or
// query, is not taken for the end of one.
std::string Request::schemeOf(const std::string& url)
{
    const size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0)
        return {};
    std::string s = url.substr(0, colon);
    for (char& c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string Request::scheme() const
{
    const std::string u = url();
    const size_t colon = u.find(':');
    if (colon == std::string::npos || colon == 0)
        return {};
    return u.substr(0, colon);
}

std::string Request::hostAndPort() const
{
    const std::string u = url();
    const size_t sep = u.find("://");
    if (sep == std::string::npos)
        return {};
    const size_t start = sep + 3;
    // The search begins after the separator, whose own slashes would otherwise end the host at
    // once. Without a later slash the rest of the URL is taken.
    const size_t slash = u.find('/', start);
    return slash == std::string::npos ? u.substr(start) : u.substr(start, slash - start);
}

std::string Request::host() const
{
    const std::string hp = hostAndPort();
    return hp.substr(0, hp.find(':'));
}

// A number after the host's colon wins; without a colon the scheme decides between 443 and 80.
unsigned short Request::port() const
{
    const std::string hp = hostAndPort();
    const size_t colon = hp.find(':');
    if (colon != std::string::npos)
        return static_cast<unsigned short>(keelson::strutils::toInt(hp.substr(colon + 1)));
    return scheme() == "https" ? 443 : 80;
}

// Empty without "://", but "/" when nothing follows the host, so a well-formed URL always yields a
// path that can be requested. The query is cut off here and returned by query(), which keeps its
// leading '?'.
std::string Request::path() const
{
    const std::string u = url();
    const size_t sep = u.find("://");
    if (sep == std::string::npos)
        return {};
    const size_t slash = u.find('/', sep + 3);
    if (slash == std::string::npos)
        return "/";
    const size_t q = u.find('?', slash);
    return q == std::string::npos ? u.substr(slash) : u.substr(slash, q - slash);
}

std::string Request::query() const
{
    const std::string u = url();
    const size_t q = u.find('?');
    return q == std::string::npos ? std::string() : u.substr(q);
}

// A declared length of 0 counts as none declared: the result is then the number of bytes received
// so far, which is still 0 when the first headers complete and grows with the body.
unsigned int Request::responseLength() const { return _contentLength ? _contentLength : _receivedBodyBytes; }

std::string Request::responseMime() const
{
    const auto it = _responseHeaders.find("content-type");
    if (it == _responseHeaders.end() || it->second.empty())
        return "application/octet-stream";
    // Parameters are dropped: "text/html; charset=utf-8" gives "text/html". Without a ';' find
    // returns npos and the whole value is kept.
    return it->second.substr(0, it->second.find(';'));
}

bool Request::setRequestHeader(const std::string& name, const std::string& value)
{
    // A line break in either part would end the header early and start another line, and a colon
    // in the name would move the point where name and value are split. Such a header is refused
    // and the stored ones stay as they were.
    auto breaksLine = [](const std::string& t) { return t.find_first_of("\r\n") != std::string::npos; };
    if (name.empty() || breaksLine(name) || breaksLine(value) || name.find(':') != std::string::npos)
        return false;
    _requestHeaders[name] = value;
    return true;
}

void Request::setBodyData(const std::string& data, const std::string& type)
{
    _bodyData = data;
    _bodyType = type;
    // Only a GET with something to send becomes a POST. An empty body leaves the method alone, and
    // so does a method chosen explicitly, such as PUT.
    if (!data.empty() && _method == "GET")
        _method = "POST";
}

void Request::setBodyData(const KSPropertyNode* node)
{
    if (!node) {
        _bodyData.clear();
        _bodyType = "text/plain";
        return;
    }
    std::ostringstream document;
    try {
        writeProperties(document, node, true);
    } catch (const ks_exception& e) {
        KS_LOG(KS_IO, KS_WARN, "HTTP request body not written: " << e.getFormattedMessage());
    }
    setBodyData(document.str(), "application/xml");
}

size_t Request::getBodyData(char* dest, size_t offset, size_t max) const
{
    // Returning 0 at or past the end tells a reader working through the body by offset that it is
    // finished, and keeps the subtraction below from wrapping. With a 10-byte body, offset 8 and
    // max 4, 2 bytes are copied.
    if (offset >= _bodyData.size())
        return 0;
    const size_t n = std::min(max, _bodyData.size() - offset);
    std::memcpy(dest, _bodyData.data() + offset, n);
    return n;
}

// Registration works at any time before or after completion: a request already COMPLETE calls back
// at once, inside this call, and the callback is not stored. fail() and always() follow the same
// pattern for their own states.
Request* Request::done(const Callback& cb)
{
    if (_state == COMPLETE) {
        if (cb)
            cb(this);
    } else {
        _doneCallbacks.push_back(cb);
    }
    return this;
}

Request* Request::fail(const Callback& cb)
{
    if (_state == FAILED) {
        if (cb)
            cb(this);
    } else {
        _failCallbacks.push_back(cb);
    }
    return this;
}

Request* Request::always(const Callback& cb)
{
    if (isFinished()) {
        if (cb)
            cb(this);
    } else {
        _alwaysCallbacks.push_back(cb);
    }
    return this;
}

void Request::requestStart() { setReadyState(STARTED); }

void Request::responseStart(const std::string& line)
{
    // At most three words; the third keeps the rest of the line. Each status line of every
    // answer passes here, so the words are read in place.
    std::string_view words[3];
    size_t count = 0;
    const std::string_view text(line);
    size_t pos = 0;
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (count < 3) {
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
        if (pos >= text.size())
            break;
        if (count == 2) {
            words[count++] = text.substr(pos);
            break;
        }
        size_t end = pos;
        while (end < text.size() && !isSpace(text[end]))
            ++end;
        words[count++] = text.substr(pos, end - pos);
        pos = end;
    }
    // The reason is optional: "HTTP/1.1 200" passes with two words and leaves an empty reason,
    // while "HTTP/1.1 404 Not Found" gives "Not Found" as the third. A shorter line throws before
    // any field has changed.
    if (count < 2)
        throw ks_io_exception("bad HTTP response:" + line);
    const std::string_view v = words[0];
    if (v == "HTTP/1.1")
        _responseVersion = VERSION_1_1;
    else if (v == "HTTP/1.0")
        _responseVersion = VERSION_1_0;
    else if (v.substr(0, 7) == "HTTP/0.")
        _responseVersion = VERSION_0_X;
    else
        _responseVersion = VERSION_UNKNOWN;
    _responseCode = leadingDecimal(words[1]);
    _responseReason.assign(words[2]);
    _state = GOT_STATUS;
}

void Request::responseHeader(std::string key, std::string value)
{
    // Names are compared as lower-case text, so the caller must pass them in that form;
    // responseMime looks them up the same way.
    if (key == "connection") {
        const bool close = value.find("close") != std::string::npos;
        _closeAfterComplete = close;
        _connectionCloseHeader = close;
    } else if (key == "content-length") {
        _contentLength = static_cast<unsigned int>(leadingDecimal(value));
    }
    // Key and value are moved from here, so this must stay after the comparisons and the parsing
    // above. A repeated name keeps only its last value.
    _responseHeaders.insert_or_assign(std::move(key), std::move(value));
}

void Request::responseHeadersComplete() { _state = GOT_HEADERS; }

void Request::receiveBodyBytes(const char* data, size_t length)
{
    // Counted before the virtual call, so responseLength stays right for subclasses that override
    // gotBodyData without calling the base.
    _receivedBodyBytes += static_cast<unsigned int>(length);
    gotBodyData(data, length);
}

void Request::gotBodyData(const char*, size_t) { _state = RECEIVING; }

void Request::responseComplete()
{
    // A request can fail while its transfer is still running, as MemoryRequest does past its
    // limit. The end of that transfer must not turn the failure into COMPLETE or run the final
    // callbacks a second time.
    if (isFinished())
        return;
    setReadyState(COMPLETE);
}

// A negative code means cancellation: no warning is logged and the state becomes CANCELLED instead
// of FAILED. The code replaces the HTTP status, so responseCode() may hold a value no server sent.
// On a finished request the code and reasons change but no callback runs again.
void Request::setFailure(int code, const std::string& reason)
{
    if (code >= 0)
        KS_LOG(KS_IO, KS_WARN, "HTTP request: set failure:" << code << " reason " << reason);
    _responseCode = code;
    _responseReason = reason;
    _failureReason = reason;
    if (!isFinished())
        setReadyState(code < 0 ? CANCELLED : FAILED);
}

void Request::setReadyState(ReadyState state)
{
    // The state is stored before the hooks run because they read it: onFail logs only for FAILED,
    // and FileRequest::onAlways keeps its file only for COMPLETE.
    _state = state;
    if (state == COMPLETE || state == FAILED || state == CANCELLED)
        runFinal(state);
}

// Hooks come before callbacks, so by the time a done callback runs, FileRequest has already closed
// and renamed its file. Cancellation takes the failure branch, so fail callbacks must expect
// CANCELLED as well. The always callbacks come last on both paths.
void Request::runFinal(ReadyState state)
{
    // Copies: a callback may register further callbacks.
    if (state == COMPLETE) {
        onDone();
        onAlways();
        for (const Callback& cb : std::vector<Callback>(_doneCallbacks))
            if (cb)
                cb(this);
    } else {
        onFail();
        onAlways();
        for (const Callback& cb : std::vector<Callback>(_failCallbacks))
            if (cb)
                cb(this);
    }
    for (const Callback& cb : std::vector<Callback>(_alwaysCallbacks))
        if (cb)
            cb(this);
}

void Request::onFail()
{
    if (_state == FAILED)
        KS_LOG(KS_IO, KS_INFO, "request failed:" << urlForLog(url()) << " : " << _responseCode << "/" << _responseReason);
}

// Callbacks, request headers and body are left in place, so another attempt sends the same request
// and reports to the same listeners. Leaving the finished state is what lets that attempt's
// outcome run them again.
void Request::resetState()
{
    _state = IDLE;
    _closeAfterComplete = false;
    _connectionCloseHeader = false;
    _responseCode = 0;
    _contentLength = 0;
    _receivedBodyBytes = 0;
    _failureReason.clear();
}

// ---- MemoryRequest ---------------------------------------------------------------------

void MemoryRequest::responseHeadersComplete()
{
    // The base goes first because it sets GOT_HEADERS; called after setFailure it would overwrite
    // FAILED.
    Request::responseHeadersComplete();
    if (responseCode() >= 300 && responseCode() < 400)
        _responseBody.clear();
    const unsigned int length = responseLength();
    // Checked before the reserve, so an oversized declared length allocates nothing. When no
    // length was declared, the limit is enforced piece by piece in gotBodyData.
    if (length > _maxBodyBytes) {
        setFailure(27, "response body too large: " + std::to_string(length) + " bytes");
        return;
    }
    if (length)
        _responseBody.reserve(length);
}

void MemoryRequest::gotBodyData(const char* data, size_t length)
{
    // Pieces may still arrive after the limit was passed; without this test each would log and set
    // the failure anew.
    if (isFinished())
        return;
    // A body of exactly the limit is accepted: with a limit of 1000 and 900 bytes held, 100 more
    // fit and 101 fail. Nothing of the piece that goes over is appended.
    if (_responseBody.size() + length > _maxBodyBytes) {
        setFailure(27, "response body exceeds " + std::to_string(_maxBodyBytes) + " bytes");
        return;
    }
    _responseBody.append(data, length);
}

// ---- FileRequest -----------------------------------------------------------------------

FileRequest::FileRequest(const std::string& url, const std::string& path)
    : Request(url, "GET"), _filePath(path), _partPath(path.empty() ? std::string() : path + ".part")
{
}

void FileRequest::responseHeadersComplete()
{
    Request::responseHeadersComplete();
    const int code = responseCode();
    if (code >= 300 && code < 400)
        return; // a redirect the client follows: the next block decides
    // Every other status fails the request, 204 and 206 included, before a file is opened, so an
    // error page never reaches the disk.
    if (code != 200) {
        setFailure(code, responseReason());
        return;
    }
    if (_filePath.utf8Str().empty())
        return;
    // The folder must exist first, since opening a stream does not create one. Truncating then
    // discards what an earlier attempt left in the ".part" file.
    _filePath.createDir(0755);
    _file.open(_partPath, std::ios::binary | std::ios::trunc | std::ios::out);
    if (!_file)
        KS_LOG(KS_IO, KS_WARN, "HTTP::FileRequest: failed to open file '" << _filePath << "'");
}

void FileRequest::gotBodyData(const char* data, size_t length)
{
    if (!_file.is_open() || !_file.good()) {
        KS_LOG(KS_IO, KS_DEBUG, "HTTP::FileRequest: received data for closed file '" << _filePath << "'");
        return;
    }
    _file.write(data, static_cast<std::streamsize>(length));
}

void FileRequest::onAlways()
{
    // No stream was opened in this attempt, for instance after a status other than 200, but an
    // earlier one may have left a ".part" file behind.
    if (!_file.is_open()) {
        if (!_partPath.empty() && keelson::platform::pathExists(_partPath))
            keelson::platform::removeFile(_partPath);
        return;
    }
    _file.close();
    // Read after close, which flushes the buffered bytes: a full disk may show only then. The flag
    // also keeps the errors of earlier writes.
    const bool written = !_file.fail();
    if (readyState() == COMPLETE && written) {
        if (keelson::platform::renamePath(_partPath, _filePath.utf8Str()) != 0) {
            KS_LOG(KS_IO, KS_WARN, "HTTP::FileRequest: failed to rename '" << _partPath << "' to '" << _filePath << "'");
            keelson::platform::removeFile(_partPath);
        }
    } else {
        keelson::platform::removeFile(_partPath);
    }
}

std::string urlForLog(const std::string& url)
{
    if (url.empty())
        return {};
    CURLU* handle = curl_url();
    if (!handle)
        return "<unparsable url>";
    std::string shown = "<unparsable url>";
    // The flag lets libcurl parse schemes it has no support for, so their URLs can still be
    // logged.
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        // Setting a part to null removes it. These parts may carry credentials or tokens: after
        // the scheme, "u:p@host/a?k=1#f" is logged as "host/a".
        for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
            curl_url_set(handle, part, nullptr, 0);
        char* text = nullptr;
        if (curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
            shown = text;
            // The text was allocated by libcurl and must be released with curl_free, after it was
            // copied into the result.
            curl_free(text);
        }
    }
    curl_url_cleanup(handle);
    return shown;
}

} // namespace HTTP
