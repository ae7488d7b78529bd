/*
 * Turns raw query text into decoded parameters, routes requests by method and keeps the records of
 * a connection. parseQuery splits first and decodes afterwards, so an escaped "&" or "=" inside a
 * value is never taken for a separator. Lookups in the string map and in the connection data
 * answer a missing key with an empty result and insert nothing.
 */
#include "src/Network/http/uri_handler.hpp"

#include "keelson/io/http_server.hpp"

#include <algorithm>
#include <vector>

namespace aerovane::http {

namespace {

// Yields one piece more than there are separators, so empty text gives one empty piece and "a==b"
// gives "a", "" and "b". The pieces are views into the caller's text, which must outlive them.
std::vector<std::string_view> splitAt(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return pieces;
        start = end + 1;
    }
}

} // namespace

std::string HTTPRequest::StringMap::get(const std::string& key) const
{
    const auto it = find(key);
    return it == end() ? std::string() : it->second;
}

std::string urlDecode(std::string_view text)
{
    // A "+" made a blank first is never read again as part of an escape, so this is the
    // path decoding with blanks for plus signs.
    std::string plain(text);
    // The blanks must be made before decoding: "%2B" is still an escape here and ends as a real
    // plus sign, while "a+b" becomes "a b".
    std::replace(plain.begin(), plain.end(), '+', ' ');
    return KSHttpServer::decodePath(plain);
}

void allowCrossOrigin(HTTPResponse& response, const char* methods)
{
    response.headers["Access-Control-Allow-Origin"] = "*";
    response.headers["Access-Control-Allow-Methods"] = methods;
    response.headers["Access-Control-Allow-Headers"] = "Origin, Accept, Content-Type, X-Requested-With, X-CSRF-Token";
}

HTTPRequest::StringMap parseQuery(const std::string& query)
{
    HTTPRequest::StringMap parameters;
    if (query.empty())
        return parameters;
    for (std::string_view piece : splitAt(query, '&')) {
        const std::vector<std::string_view> parts = splitAt(piece, '=');
        // "k=" has two parts and is kept with an empty value. emplace leaves an existing key
        // alone, which makes "a=1&a=2" give "1".
        if (parts.size() == 2)
            parameters.emplace(urlDecode(parts[0]), urlDecode(parts[1])); // the first one stays
    }
    return parameters;
}

KSSharedPtr<ConnectionData> Connection::getConnectionData(const std::string& key) const
{
    const auto it = _data.find(key);
    return it == _data.end() ? KSSharedPtr<ConnectionData>() : it->second;
}

void Connection::setConnectionData(const std::string& key, const KSSharedPtr<ConnectionData>& data)
{
    // Replaces the record already under the key, whose reference is then released.
    _data[key] = data;
}

void Connection::removeConnectionData(const std::string& key) { _data.erase(key); }

bool URIHandler::handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection)
{
    if (request.method == "GET")
        return handleGetRequest(request, response, connection);
    if (request.method == "PUT")
        return handlePutRequest(request, response, connection);
    return true;
}

} // namespace aerovane::http
