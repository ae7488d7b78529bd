// The xmlhttprequest command and RemoteXMLRequest against a local HTTP server on
// 127.0.0.1: the target fills from a 200 property list; error statuses, bodies that are no
// property list and network failures are reported through the flag properties; a body
// goes as a POST of "application/xml"; only http and https addresses are fetched.

#include "command_test_support.hpp"

#include "src/Main/tests/test_http_service.hpp"

#include "keelson/io/tests/test_server.hpp"
#include "keelson/props/props_listener.hpp"

namespace {

using avtest::LogCapture;

// Each test queues a request through the command, pumps the HTTP client until it is idle, then
// reads the outcome back from the property tree. The Python server is started once and shared by
// the whole suite, while SetUp registers a new HTTP service for each test. Requests make progress
// only inside finishRequests(), so listeners and log captures have to be in place before it runs,
// and results are read after it.
class XmlRequestTest : public avtest::CommandsTest
{
protected:
    static void SetUpTestSuite()
    {
        server = new kstest::LocalHttpServer(KS_TEST_DIR "/../../../keelson/io/tests/http_test_server.py");
    }
    static void TearDownTestSuite()
    {
        delete server;
        // The pointer is static and outlives the suite, so it is cleared rather than left
        // dangling.
        server = nullptr;
    }
    void SetUp() override
    {
        CommandsTest::SetUp();
        // A fatal failure here returns from SetUp before http is assigned, and GoogleTest then
        // skips the test body, so no test runs with a null http.
        ASSERT_TRUE(server->running()) << "python3 test server did not start";
        http = new TestHTTPService();
        globals->addSubsystem("http", http, KSSubsystemMgr::GENERAL);
    }

    // Runs the client until nothing is left; it waits on the sockets, not on a clock.
    void finishRequests()
    {
        // The cap on rounds turns a request that never ends into a failed expectation below
        // instead of an endless loop.
        for (int i = 0; i < 600 && http->client()->activeRequests() > 0; ++i)
            http->client()->update(100);
        EXPECT_EQ(http->client()->activeRequests(), 0u);
    }

    bool request(const std::string& path, avtest::Args more = {})
    {
        // Entries in `more` go in first, so one named like a property set below, such as "url", is
        // overwritten.
        KSPropertyNode_ptr args = avtest::makeArgs(more);
        args->setStringValue("url", server->url(path));
        args->setStringValue("targetnode", "/remote");
        args->setStringValue("complete", "/req/complete");
        args->setStringValue("status", "/req/status");
        args->setStringValue("failure", "/req/failure");
        return run("xmlhttprequest", args);
    }

    static kstest::LocalHttpServer* server;
    TestHTTPService* http = nullptr;
};

kstest::LocalHttpServer* XmlRequestTest::server = nullptr;

TEST_F(XmlRequestTest, PropertyListFillsTheTarget)
{
    ASSERT_TRUE(request("/props.xml"));
    EXPECT_FALSE(props()->getBoolValue("/req/complete"));  // nothing happens before the update
    finishRequests();
    EXPECT_STREQ(props()->getStringValue("/remote/station"), "KSFO");
    EXPECT_DOUBLE_EQ(props()->getDoubleValue("/remote/wind"), 12.5);
    EXPECT_EQ(props()->getIntValue("/remote/layer[1]/base-ft"), 3500);
    EXPECT_TRUE(props()->getBoolValue("/req/complete"));
    EXPECT_EQ(props()->getIntValue("/req/status"), 200);
    EXPECT_FALSE(props()->getBoolValue("/req/failure"));
}

TEST_F(XmlRequestTest, ErrorStatusAndUnreadableBodyReportFailure)
{
    // The first case fails by its status and must not log a parse error; the second has a body
    // that is parsed and rejected, and must log one.
    struct Case {
        const char* path;
        int status;
        bool parseMessage;
    } cases[] = {
        {"/missing", 404, false},
        {"/text", 406, true},
    };
    for (const Case& c : cases) {
        // Without this, the complete and failure flags left by "/missing" would satisfy the same
        // checks for "/text".
        props()->removeChildren("req");
        props()->removeChildren("remote");
        // A value already under the target shows that a failed request neither clears nor replaces
        // what is there.
        props()->setStringValue("/remote/kept", "as before");
        LogCapture log(KS_WARN);
        ASSERT_TRUE(request(c.path)) << c.path;
        finishRequests();
        EXPECT_TRUE(props()->getBoolValue("/req/complete")) << c.path;
        EXPECT_EQ(props()->getIntValue("/req/status"), c.status) << c.path;
        EXPECT_TRUE(props()->getBoolValue("/req/failure")) << c.path;
        EXPECT_STREQ(props()->getStringValue("/remote/kept"), "as before") << c.path;
        EXPECT_FALSE(props()->hasValue("/remote/station")) << c.path;
        EXPECT_EQ(LogCapture::contains(log.take(), "parsing XML from remote, failed: "), c.parseMessage) << c.path;
    }
}

TEST_F(XmlRequestTest, CompleteIsWrittenBeforeTheStatus)
{
    class StatusAtComplete : public KSPropertyChangeListener
    {
    public:
        void valueChanged(KSPropertyNode*) override
        {
            // The lookup does not create the node, so `seen` tells the cases apart: -1 if the
            // listener never fired or the status node was absent, 0 if the node was there but
            // unwritten, 404 if the status had been written first.
            if (const KSPropertyNode* s = theGlobalState->getPropRoot()->getNode("/req/status"))
                seen = s->getIntValue();
        }
        int seen = -1;
    } listener;
    props()->getNode("/req/complete", true)->addChangeListener(&listener);
    ASSERT_TRUE(request("/missing"));
    finishRequests();
    EXPECT_EQ(listener.seen, 0);
    EXPECT_EQ(props()->getIntValue("/req/status"), 404);
    props()->getNode("/req/complete")->removeChangeListener(&listener);
}

TEST_F(XmlRequestTest, BodyIsPostedAsXmlAndTheDataChildIsTheDefaultTarget)
{
    // No targetnode is given, so the reply is read from the "data" child of these arguments;
    // holding them in `args` keeps that child reachable after the command returns.
    KSPropertyNode_ptr args = avtest::makeArgs({{"body/query/airport", "EDDF"}, {"body/query/kind", "metar"}});
    args->setStringValue("url", server->url("/search"));
    ASSERT_TRUE(run("xmlhttprequest", args));
    finishRequests();
    EXPECT_STREQ(args->getStringValue("data/method"), "POST");
    EXPECT_STREQ(args->getStringValue("data/path"), "/search");
    EXPECT_STREQ(args->getStringValue("data/content-type"), "application/xml");
    const std::string body = args->getStringValue("data/body");
    EXPECT_NE(body.find("<PropertyList>"), std::string::npos) << body;
    // Matching from the closing bracket of the start tag leaves room for attributes on the
    // element.
    EXPECT_NE(body.find(">EDDF</airport>"), std::string::npos) << body;
    EXPECT_NE(body.find(">metar</kind>"), std::string::npos) << body;
}

TEST_F(XmlRequestTest, NetworkFailureSetsOnlyTheFailureFlag)
{
    // The address is written out instead of taken from the test server, so that the connection
    // itself fails and no HTTP status ever arrives.
    KSPropertyNode_ptr args = avtest::makeArgs({{"url", "http://127.0.0.1:1/none"},
                                                {"complete", "/req/complete"},
                                                {"status", "/req/status"},
                                                {"failure", "/req/failure"}});
    LogCapture log(KS_INFO);
    ASSERT_TRUE(run("xmlhttprequest", args));
    finishRequests();
    EXPECT_TRUE(props()->getBoolValue("/req/failure"));
    // hasValue() is needed here, since getBoolValue() would also give false for a flag that was
    // written as false.
    EXPECT_FALSE(props()->hasValue("/req/complete"));
    EXPECT_FALSE(props()->hasValue("/req/status"));
    EXPECT_TRUE(LogCapture::contains(log.take(), "network level failure in RemoteXMLRequest"));
}

TEST_F(XmlRequestTest, OnlyHttpAddressesAreQueued)
{
    LogCapture log(KS_ALERT);
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "/etc/passwd"}) {
        EXPECT_FALSE(run("xmlhttprequest", {{"url", url}, {"targetnode", "/stolen"}})) << url;
        // The client is not pumped in this loop, so a count of zero means the address was refused
        // before anything was queued.
        EXPECT_EQ(http->client()->activeRequests(), 0u) << url;
    }
    EXPECT_TRUE(LogCapture::contains(log.take(), "xmlhttprequest: only http and https addresses are fetched"));
    EXPECT_EQ(props()->getNode("/stolen"), nullptr);
    EXPECT_FALSE(run("xmlhttprequest", {}));

    // A redirect to another scheme is not followed either.
    ASSERT_TRUE(request("/redirect-file"));
    // The first address is plain http and is accepted; the refusal shows only once the redirect is
    // handled, and leaves the same flags as a network failure.
    finishRequests();
    EXPECT_TRUE(props()->getBoolValue("/req/failure"));
    EXPECT_FALSE(props()->hasValue("/req/complete"));
}

TEST_F(XmlRequestTest, WithoutTheHttpClientNothingIsCreated)
{
    // This takes out the service SetUp registered; the fixture's http pointer is not used after
    // this point.
    globals->getSubsystemMgr()->remove("http");
    LogCapture log(KS_ALERT);
    EXPECT_FALSE(run("xmlhttprequest", {{"url", "http://127.0.0.1/"}, {"targetnode", "/made"}}));
    EXPECT_TRUE(LogCapture::contains(log.take(), "xmlhttprequest: HTTP client not running"));
    // A null node shows that the command gave up before creating its target.
    EXPECT_EQ(props()->getNode("/made"), nullptr);
}

} // namespace
