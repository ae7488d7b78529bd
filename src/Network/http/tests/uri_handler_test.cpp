// The request model: query and path decoding, the parameter rules and the handler base.

#include "src/Network/http/uri_handler.hpp"

#include <gtest/gtest.h>

namespace aerovane::http {
namespace {

// Checks the request types from raw query text up to handler dispatch, with no server running. The
// first test feeds literal queries to parseQuery and compares whole maps, so a surplus parameter
// fails as surely as a missing one. The second sends four methods through a handler that overrides
// only GET, then stores, reads and removes a record on a connection whose write does nothing.
TEST(UriHandlerTest, QueriesDecodeOnceAndTheFirstParameterWins)
{
    struct Case { const char* query; HTTPRequest::StringMap expected; };
    auto map = [](std::initializer_list<std::pair<const std::string, std::string>> entries) {
        HTTPRequest::StringMap m;
        m.insert(entries);
        return m;
    };
    // The case "z=%2541" pins single decoding: "%25" becomes "%", and the "41" after it must stay
    // text, giving "%41" and not "A". "a=1=2" splits into three parts and "flag" into one, so both
    // are dropped.
    const Case cases[] = {
        {"a=1&a=2", map({{"a", "1"}})},
        {"k=", map({{"k", ""}})},
        {"", map({})},
        {"a=1=2&flag", map({})},
        {"v=%41&w=%4&x=a+b&y=%2B&z=%2541", map({{"v", "A"}, {"w", "%4"}, {"x", "a b"}, {"y", "+"}, {"z", "%41"}})},
        {"d=2&i=y", map({{"d", "2"}, {"i", "y"}})},
        {"%6Eame=v&&=e", map({{"name", "v"}, {"", "e"}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseQuery(c.query), c.expected) << c.query;
    EXPECT_EQ(urlDecode("%"), "%");
    EXPECT_EQ(urlDecode("%g1"), "%g1");
}

TEST(UriHandlerTest, StringMapsAreExactAndHandlersDispatchGetAndPut)
{
    HTTPRequest request;
    request.headers["content-type"] = "text/plain";
    EXPECT_EQ(request.headers.get("Content-Type"), "");
    EXPECT_EQ(request.headers.get("content-type"), "text/plain");

    struct GetOnly : URIHandler
    {
        GetOnly() : URIHandler("/g/") {}
        bool handleGetRequest(const HTTPRequest&, HTTPResponse& response, Connection&) override
        {
            response.content = "got";
            return true;
        }
    };
    struct NoConnection : Connection
    {
        void write(const char*, std::size_t) override {}
    } connection;
    KSSharedPtr<URIHandler> handler(new GetOnly);
    EXPECT_EQ(handler->getUri(), "/g/");
    // Lower-case "get" must fall through to the default answer, since methods are compared
    // exactly. The response is made anew in each round so that "got" cannot carry over.
    for (const char* method : {"GET", "POST", "PUT", "get"}) {
        request.method = method;
        HTTPResponse response;
        EXPECT_TRUE(handler->handleRequest(request, response, connection));
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_EQ(response.content, std::string(method) == "GET" ? "got" : "") << method;
    }
    EXPECT_FALSE(handler->poll(connection));

    KSSharedPtr<ConnectionData> data(new ConnectionData);
    connection.setConnectionData("k", data);
    EXPECT_EQ(connection.getConnectionData("k"), data);
    connection.removeConnectionData("k");
    EXPECT_FALSE(connection.getConnectionData("k"));
    // A count of one shows that the connection gave up its reference on removal and the lookups
    // kept none.
    EXPECT_EQ(data.getNumRefs(), 1u);
}

} // namespace
} // namespace aerovane::http
