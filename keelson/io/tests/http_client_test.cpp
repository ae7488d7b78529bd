// The HTTP client against a local server: responses of every kind reach onDone with their
// status and body, refused schemes and transport failures reach onFail, bodies go as POST.

#include "keelson/io/http_client.hpp"

#include "test_server.hpp"

#include "keelson/props/props.hpp"

#include <gtest/gtest.h>

namespace {

class Recorder : public HTTP::MemoryRequest
{
public:
    using MemoryRequest::MemoryRequest;
    int done = 0;
    int failed = 0;

protected:
    void onDone() override { ++done; }
    void onFail() override { ++failed; }
};

class HttpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server = new kstest::LocalHttpServer(KS_TEST_DIR "/http_test_server.py"); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->running()) << "python3 test server did not start"; }

    KSSharedPtr<Recorder> fetch(const std::string& path)
    {
        KSSharedPtr<Recorder> r(new Recorder(server->url(path)));
        client.makeRequest(r);
        client.waitFor(r);
        return r;
    }

    static kstest::LocalHttpServer* server;
    HTTP::Client client;
};

kstest::LocalHttpServer* HttpClientTest::server = nullptr;

TEST_F(HttpClientTest, ResponsesOfEveryStatusAreDone)
{
    struct Case {
        const char* path;
        int code;
        const char* bodyPart;
    } cases[] = {
        {"/props.xml", 200, "<station>KSFO</station>"},
        {"/text", 200, "not a property list"},
        {"/missing", 404, "not found"},
        {"/redirect-props", 200, "KSFO"},
    };
    for (const Case& c : cases) {
        KSSharedPtr<Recorder> r = fetch(c.path);
        EXPECT_EQ(r->done, 1) << c.path;
        EXPECT_EQ(r->failed, 0) << c.path;
        EXPECT_EQ(r->readyState(), HTTP::Request::DONE) << c.path;
        EXPECT_EQ(r->responseCode(), c.code) << c.path;
        EXPECT_NE(r->responseBody().find(c.bodyPart), std::string::npos) << c.path;
    }
    EXPECT_EQ(client.activeRequests(), 0u);
}

TEST_F(HttpClientTest, RequestHeadersGoOutAndTheReasonComesBack)
{
    KSSharedPtr<Recorder> r(new Recorder(server->url("/echo-time")));
    EXPECT_TRUE(r->setRequestHeader("X-TIME", "2026-12-27 03:30:00"));
    // A line break would start a header of the caller's choosing: refused.
    EXPECT_FALSE(r->setRequestHeader("X-TIME", "now\r\nX-Other: 1"));
    EXPECT_FALSE(r->setRequestHeader("Bad\nName", "x"));
    EXPECT_FALSE(r->setRequestHeader("", "x"));
    EXPECT_EQ(r->requestHeaders().size(), 1u);
    client.makeRequest(r);
    ASSERT_TRUE(client.waitFor(r));
    EXPECT_EQ(r->responseBody(), "X-TIME=2026-12-27 03:30:00");
    EXPECT_EQ(r->responseReason(), "OK");
    EXPECT_EQ(fetch("/missing")->responseReason(), "Not Found");
}

TEST_F(HttpClientTest, PropertyBodyIsPostedAsXml)
{
    KSSharedPtr<KSPropertyNode> body(new KSPropertyNode());
    body->setStringValue("query/airport", "EDDF");
    KSSharedPtr<Recorder> r(new Recorder(server->url("/echo")));
    r->setBodyData(body.get());
    EXPECT_EQ(r->method(), "POST");
    client.makeRequest(r);
    ASSERT_TRUE(client.waitFor(r));
    EXPECT_EQ(r->responseCode(), 200);
    EXPECT_NE(r->responseBody().find("<method>POST</method>"), std::string::npos);
    EXPECT_NE(r->responseBody().find("<content-type>application/xml</content-type>"), std::string::npos);
    EXPECT_NE(r->responseBody().find("EDDF&lt;/airport&gt;"), std::string::npos) << r->responseBody();
}

TEST_F(HttpClientTest, OtherSchemesAndRedirectsToThemFail)
{
    for (const std::string& url : {std::string("file:///etc/hostname"), std::string("ftp://127.0.0.1/x"),
                                  std::string("no scheme"), server->url("/redirect-file")}) {
        KSSharedPtr<Recorder> r(new Recorder(url));
        client.makeRequest(r);
        EXPECT_FALSE(client.waitFor(r)) << url;
        EXPECT_EQ(r->failed, 1) << url;
        EXPECT_EQ(r->done, 0) << url;
        EXPECT_TRUE(r->responseBody().empty()) << url;
    }
}

TEST_F(HttpClientTest, RefusedConnectionFailsAndCancelFinishesOnce)
{
    // Port 1 on the loopback has no listener here.
    KSSharedPtr<Recorder> refused(new Recorder("http://127.0.0.1:1/"));
    client.makeRequest(refused);
    EXPECT_FALSE(client.waitFor(refused));
    EXPECT_EQ(refused->failed, 1);
    EXPECT_EQ(refused->readyState(), HTTP::Request::FAILED);

    KSSharedPtr<Recorder> cancelled(new Recorder(server->url("/props.xml")));
    client.makeRequest(cancelled);
    client.cancel(cancelled);
    client.update();
    client.cancel(cancelled);
    EXPECT_EQ(cancelled->failed, 1);
    EXPECT_EQ(cancelled->done, 0);
    EXPECT_EQ(cancelled->readyState(), HTTP::Request::CANCELLED);
}

TEST(HttpClientLifetime, DestroyingTheClientCancelsWhatRuns)
{
    KSSharedPtr<Recorder> r(new Recorder("http://127.0.0.1:1/"));
    {
        HTTP::Client client;
        client.makeRequest(r);
    }
    EXPECT_EQ(r->failed, 1);
    EXPECT_EQ(r->readyState(), HTTP::Request::CANCELLED);
}

} // namespace
