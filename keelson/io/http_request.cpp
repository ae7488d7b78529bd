#include "keelson/io/http_request.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

#include <cctype>
#include <sstream>

namespace HTTP {

Request::Request(const std::string& url, const std::string& method) : _url(url), _method(method) {}

Request::~Request() = default;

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

void Request::setBodyData(const std::string& data, const std::string& contentType)
{
    _body = data;
    _bodyType = contentType;
    if (_method == "GET")
        _method = "POST";
}

void Request::setBodyData(const KSPropertyNode* node)
{
    std::ostringstream document;
    if (node) {
        try {
            writeProperties(document, node, true);
        } catch (const ks_exception& e) {
            KS_LOG(KS_IO, KS_WARN, "HTTP request body not written: " << e.getFormattedMessage());
        }
    }
    setBodyData(document.str(), "application/xml");
}

void Request::receive(const char* data, size_t length)
{
    if (_state < LOADING)
        _state = LOADING;
    gotBodyData(data, length);
}

bool Request::setRequestHeader(const std::string& name, const std::string& value)
{
    auto breaksLine = [](const std::string& t) { return t.find_first_of("\r\n") != std::string::npos; };
    if (name.empty() || breaksLine(name) || breaksLine(value) || name.find(':') != std::string::npos)
        return false;
    _headers[name] = value;
    return true;
}

void Request::receiveHeaderLine(const char* data, size_t length)
{
    // A status line ("HTTP/1.1 404 Not Found"); after a redirect the last one counts.
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.compare(0, 5, "HTTP/") != 0)
        return;
    const size_t code = line.find(' ');
    const size_t reason = code == std::string::npos ? std::string::npos : line.find(' ', code + 1);
    _responseReason = reason == std::string::npos ? std::string() : line.substr(reason + 1);
}

void Request::finish(int responseCode)
{
    if (isComplete())
        return;
    _responseCode = responseCode;
    _state = DONE;
    onDone();
}

void Request::fail(ReadyState state, const std::string& reason)
{
    if (isComplete())
        return;
    _responseCode = 0;
    _failureReason = reason;
    _state = state;
    onFail();
}

} // namespace HTTP
