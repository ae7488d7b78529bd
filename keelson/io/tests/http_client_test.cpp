// The HTTP client against a local server: responses of every kind reach onDone with their
// status and body, refused schemes and transport failures reach onFail, bodies go as POST.

#include "keelson/io/http_client.hpp"

#include "log_recorder.hpp"
#include "test_server.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/sha1.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/props/props.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

class Recorder : public HTTP::MemoryRequest
{
public:
    using MemoryRequest::MemoryRequest;
    int doneCalls = 0;
    int failCalls = 0;
    std::string order;

protected:
    void onDone() override
    {
        ++doneCalls;
        order += "onDone,";
    }
    void onFail() override
    {
        ++failCalls;
        order += "onFail,";
    }
    void onAlways() override { order += "onAlways,"; }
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
        EXPECT_EQ(r->doneCalls, 1) << c.path;
        EXPECT_EQ(r->failCalls, 0) << c.path;
        EXPECT_EQ(r->readyState(), HTTP::Request::COMPLETE) << c.path;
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

// One request after another on one client: the transfer handle an ended request leaves is
// taken by the next, and none of its method, body, headers or upload reaches that one.
TEST_F(HttpClientTest, AnEndedRequestLeavesNothingOfItsOwnToTheNext)
{
    for (int round = 0; round < 2; ++round) {
        KSSharedPtr<Recorder> withHeader(new Recorder(server->url("/echo-time")));
        ASSERT_TRUE(withHeader->setRequestHeader("X-TIME", "first"));
        client.makeRequest(withHeader);
        ASSERT_TRUE(client.waitFor(withHeader));
        EXPECT_EQ(withHeader->responseBody(), "X-TIME=first");
        EXPECT_EQ(fetch("/echo-time")->responseBody(), "X-TIME=") << "a header of the last request was sent";

        KSSharedPtr<Recorder> posted(new Recorder(server->url("/echo")));
        posted->setBodyData("a=1", "text/plain");
        client.makeRequest(posted);
        ASSERT_TRUE(client.waitFor(posted));
        EXPECT_NE(posted->responseBody().find("<body>a=1</body>"), std::string::npos) << posted->responseBody();
        EXPECT_EQ(fetch("/echo-time")->responseBody(), "X-TIME=") << "the last request's POST was made again";

        struct PutRequest : HTTP::MemoryRequest {
            using MemoryRequest::MemoryRequest;
            std::string method() const override { return "PUT"; }
        };
        KSSharedPtr<PutRequest> put(new PutRequest(server->url("/put")));
        put->setBodyData("0123456789", "application/octet-stream");
        client.makeRequest(put);
        ASSERT_TRUE(client.waitFor(put));
        EXPECT_EQ(put->responseBody().substr(41), "10 Content-Type");
        KSSharedPtr<Recorder> text = fetch("/text");
        EXPECT_EQ(text->responseCode(), 200);
        EXPECT_EQ(text->responseBody(), "this is not a property list") << "the last request's upload was made again";

        // A transfer cancelled half way leaves its handle as well.
        KSSharedPtr<Recorder> stalled(new Recorder(server->url("/stall")));
        client.makeRequest(stalled);
        client.update(10);
        client.cancel(stalled);
        EXPECT_EQ(stalled->readyState(), HTTP::Request::CANCELLED);
        EXPECT_EQ(fetch("/props.xml")->responseCode(), 200);
    }
}

// An answer whose first header line continues a header that is not there, after answers
// that had headers: it ends as any answer does, and the client goes on serving requests.
// (A transfer handle reset for another request kept a pointer to its last transfer's last
// header, which the next transfer freed; such a line made libcurl read it.)
TEST_F(HttpClientTest, AnAnswerBeginningWithAContinuationLineEndsLikeAnyOther)
{
    for (int round = 0; round < 3; ++round) {
        KSSharedPtr<Recorder> before = fetch("/continue");
        EXPECT_EQ(before->responseHeaderMap().at("x-foo"), "bar");
        KSSharedPtr<Recorder> folded = fetch("/foldedfirst");
        EXPECT_TRUE(folded->isFinished()) << round;
        EXPECT_EQ(folded->doneCalls + folded->failCalls, 1) << round;
    }
    KSSharedPtr<Recorder> after = fetch("/continue");
    EXPECT_EQ(after->responseCode(), 200);
    EXPECT_EQ(after->responseBody(), "ok");
    EXPECT_FALSE(client.hasActiveRequests());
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
        EXPECT_EQ(r->failCalls, 1) << url;
        EXPECT_EQ(r->doneCalls, 0) << url;
        EXPECT_TRUE(r->responseBody().empty()) << url;
    }
}

TEST_F(HttpClientTest, RefusedConnectionFailsAndCancelFinishesOnce)
{
    // Port 1 on the loopback has no listener here.
    KSSharedPtr<Recorder> refused(new Recorder("http://127.0.0.1:1/"));
    client.makeRequest(refused);
    EXPECT_FALSE(client.waitFor(refused));
    EXPECT_EQ(refused->failCalls, 1);
    EXPECT_EQ(refused->readyState(), HTTP::Request::FAILED);

    KSSharedPtr<Recorder> cancelled(new Recorder(server->url("/props.xml")));
    client.makeRequest(cancelled);
    client.cancel(cancelled);
    client.update();
    client.cancel(cancelled);
    EXPECT_EQ(cancelled->failCalls, 1);
    EXPECT_EQ(cancelled->doneCalls, 0);
    EXPECT_EQ(cancelled->readyState(), HTTP::Request::CANCELLED);
}

TEST(HttpClientLifetime, DestroyingTheClientCancelsWhatRuns)
{
    KSSharedPtr<Recorder> r(new Recorder("http://127.0.0.1:1/"));
    {
        HTTP::Client client;
        client.makeRequest(r);
    }
    EXPECT_EQ(r->failCalls, 1);
    EXPECT_EQ(r->readyState(), HTTP::Request::CANCELLED);
}

} // namespace

namespace {

using HTTP::Request;

// Records the order in which hooks and callbacks run.
KSSharedPtr<Recorder> withCallbacks(KSSharedPtr<Recorder> r)
{
    Recorder* raw = r.get();
    r->done([raw](Request*) { raw->order += "done,"; });
    r->fail([raw](Request*) { raw->order += "fail,"; });
    r->always([raw](Request*) { raw->order += "always,"; });
    return r;
}

// Delivers every queued log entry (changing the levels drains the log thread).
void flushLog()
{
    logstream& s = ksLogStream();
    s.setLogLevels(s.getLogClasses(), s.getLogPriority());
}

bool anyContains(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

TEST_F(HttpClientTest, ScriptedResponsesParse)
{
    ksShutdownLogging();
    auto* log = new LogRecorder;
    ksLogStream().addCallback(log);
    ksLogStream().setLogLevels(KS_ALL, KS_DEBUG);

    KSSharedPtr<Recorder> cont = fetch("/continue");
    EXPECT_EQ(cont->readyState(), Request::COMPLETE);
    EXPECT_EQ(cont->responseCode(), 200);
    EXPECT_EQ(cont->responseVersion(), Request::VERSION_1_1);
    EXPECT_EQ(cont->responseHeaderMap().at("x-foo"), "bar");
    EXPECT_EQ(cont->responseHeaderMap().count("x-interim"), 0u); // the 100 block is skipped
    EXPECT_TRUE(cont->mustCloseConnection());
    EXPECT_EQ(cont->responseBody(), "ok");

    KSSharedPtr<Recorder> moved = fetch("/moved");
    EXPECT_EQ(moved->responseCode(), 200);
    EXPECT_EQ(moved->responseHeaderMap().at("x-first"), "a");
    EXPECT_EQ(moved->responseHeaderMap().at("x-second"), "b");
    EXPECT_EQ(moved->responseBody(), "final");

    KSSharedPtr<Recorder> missing = fetch("/notfound");
    EXPECT_EQ(missing->readyState(), Request::COMPLETE);
    EXPECT_EQ(missing->responseVersion(), Request::VERSION_1_1);
    EXPECT_EQ(missing->responseCode(), 404);
    EXPECT_EQ(missing->responseReason(), "Not Found");

    // libcurl itself refuses a header line without a colon on the wire; the line handling
    // still drops one that reaches it.
    KSSharedPtr<Recorder> direct(new Recorder("http://h/"));
    direct->requestStart();
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "no colon here\r\n", "X-A: 1\r\n", "\r\n"})
        EXPECT_TRUE(HTTP::Client::deliverHeaderLine(direct.get(), line)) << line;
    EXPECT_EQ(direct->readyState(), Request::GOT_HEADERS);
    EXPECT_EQ(direct->responseHeaderMap().size(), 1u);
    KSSharedPtr<Recorder> bad(new Recorder("http://h/"));
    bad->requestStart();
    EXPECT_FALSE(HTTP::Client::deliverHeaderLine(bad.get(), "x\r\n"));
    EXPECT_EQ(bad->readyState(), Request::FAILED);
    EXPECT_EQ(bad->responseReason(), "bad HTTP response:x");
    flushLog();
    EXPECT_TRUE(anyContains(log->messages(), "malformed HTTP response header:no colon here"));
    ksShutdownLogging();
}

TEST_F(HttpClientTest, BadResponsesFailWithAReason)
{
    struct Case {
        const char* path;
        size_t limit;
        const char* reason;
    } cases[] = {
        {"/flood", HTTP::MemoryRequest::kDefaultMaxBodyBytes, "response headers exceed 65536 bytes"},
        // libcurl takes a reply without a status line for HTTP/0.9, which it refuses.
        {"/badstatus", HTTP::MemoryRequest::kDefaultMaxBodyBytes, "Unsupported protocol"},
        {"/endless", 1000, "response body exceeds 1000 bytes"},
        {"/nocolon", HTTP::MemoryRequest::kDefaultMaxBodyBytes, "Weird server reply"},
    };
    for (const Case& c : cases) {
        KSSharedPtr<Recorder> r(new Recorder(server->url(c.path)));
        r->setMaxBodyBytes(c.limit);
        client.makeRequest(r);
        EXPECT_FALSE(client.waitFor(r)) << c.path;
        EXPECT_EQ(r->readyState(), Request::FAILED) << c.path;
        EXPECT_NE(r->failureReason().find(c.reason), std::string::npos) << c.path << ": " << r->failureReason();
        EXPECT_LE(r->responseBody().size(), c.limit) << c.path;
    }
    EXPECT_FALSE(client.hasActiveRequests());
}

// A peer that keeps the transfer open but sends next to nothing is ended by the low-speed
// limit (here 1000 bytes a second over one second), not by a wait of the caller's.
TEST_F(HttpClientTest, ATransferBelowTheLowSpeedEnds)
{
    client.setLowSpeedLimit(1000, 1);
    KSSharedPtr<Recorder> r(new Recorder(server->url("/stall")));
    client.makeRequest(r);
    EXPECT_FALSE(client.waitFor(r, 30000));
    EXPECT_EQ(r->readyState(), Request::FAILED);
    EXPECT_EQ(r->responseCode(), 28) << r->failureReason();
    EXPECT_EQ(r->responseBody(), "few");
}

// A thread that hands the pumping one work wakes it: an update waiting on a transfer that
// sends nothing more returns at once after a wakeup(), whether that came during its wait or
// before it (a wakeup is never lost), instead of after its whole wait.
TEST_F(HttpClientTest, AWakeupFromAnotherThreadEndsTheWaitOfAnUpdate)
{
    client.setLowSpeedLimit(0, 0); // no speed check of libcurl's own ends the wait instead
    KSSharedPtr<Recorder> r(new Recorder(server->url("/stall")));
    client.makeRequest(r);
    const int64_t received = keelson::platform::monotonicNanoseconds() + 30'000'000'000LL;
    while (r->responseBody() != "few" && keelson::platform::monotonicNanoseconds() < received)
        client.update(100);
    ASSERT_EQ(r->responseBody(), "few");

    constexpr int kLongWaitMs = 120000;
    const auto updateReturnsAtOnce = [&] {
        const int64_t start = keelson::platform::monotonicNanoseconds();
        client.update(kLongWaitMs);
        return keelson::platform::monotonicNanoseconds() - start < kLongWaitMs / 4 * 1'000'000LL;
    };
    // Both while a transfer stalls and once the client has none: a thread whose work comes
    // from elsewhere (files written beside it) waits in an idle client's update too.
    const auto wakeupsEndTheWait = [&](const std::string& state) {
        std::thread([&] { client.wakeup(); }).join();
        EXPECT_TRUE(updateReturnsAtOnce()) << "a wakeup before the update was lost, " << state;
        std::mutex m;
        std::condition_variable cv;
        bool started = false;
        std::thread waker([&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return started; });
            client.wakeup();
        });
        {
            std::lock_guard lock(m);
            started = true;
        }
        cv.notify_one();
        EXPECT_TRUE(updateReturnsAtOnce()) << "a wakeup during the update did not end its wait, " << state;
        waker.join();
    };
    wakeupsEndTheWait("with a transfer");
    EXPECT_FALSE(r->isFinished());
    client.cancel(r);
    EXPECT_EQ(r->readyState(), Request::CANCELLED);
    ASSERT_FALSE(client.hasActiveRequests());
    wakeupsEndTheWait("without a transfer");
}

TEST_F(HttpClientTest, PutSendsTheBodyByteExactWithItsTypeFirst)
{
    std::string body(1 << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7919) >> 3);
    KSSHA1Context ctx;
    sha1Init(&ctx);
    sha1Write(&ctx, body.data(), body.size());
    const std::string sum = keelson::strutils::encodeHex(sha1Result(&ctx), 20);

    struct PutRequest : HTTP::MemoryRequest {
        using MemoryRequest::MemoryRequest;
        std::string method() const override { return "PUT"; }
    };
    KSSharedPtr<PutRequest> p(new PutRequest(server->url("/put")));
    p->setBodyData(body, "application/octet-stream");
    client.makeRequest(p);
    ASSERT_TRUE(client.waitFor(p));
    EXPECT_EQ(p->responseBody(), sum + " 1048576 Content-Type");
}

TEST_F(HttpClientTest, RefusedUrlsAndCancelsRunHooksAndCallbacksInOrder)
{
    KSSharedPtr<Recorder> bad = withCallbacks(KSSharedPtr<Recorder>(new Recorder("foo")));
    client.makeRequest(bad);
    EXPECT_EQ(bad->readyState(), Request::FAILED); // inside makeRequest
    EXPECT_EQ(bad->responseCode(), 22);
    EXPECT_EQ(bad->responseReason(), "malformed URL: 'foo'");
    EXPECT_EQ(bad->order, "onFail,onAlways,fail,always,");

    KSSharedPtr<Recorder> ok = withCallbacks(KSSharedPtr<Recorder>(new Recorder(server->url("/text"))));
    client.makeRequest(ok);
    ASSERT_TRUE(client.waitFor(ok));
    EXPECT_EQ(ok->order, "onDone,onAlways,done,always,");
    // Registered after the end: runs at once.
    int late = 0;
    ok->done([&](Request*) { ++late; })->always([&](Request*) { ++late; })->fail([&](Request*) { ++late; });
    EXPECT_EQ(late, 2);

    KSSharedPtr<Recorder> cancelled = withCallbacks(KSSharedPtr<Recorder>(new Recorder(server->url("/text"))));
    client.makeRequest(cancelled);
    client.cancelRequest(cancelled, "user");
    EXPECT_EQ(cancelled->readyState(), Request::CANCELLED);
    EXPECT_EQ(cancelled->responseCode(), -1);
    EXPECT_EQ(cancelled->order, "onFail,onAlways,fail,always,");

    // A finished request is queued again only after resetState.
    client.makeRequest(ok);
    EXPECT_FALSE(client.hasActiveRequests());
    ok->resetState();
    client.makeRequest(ok);
    EXPECT_TRUE(client.hasActiveRequests());
    EXPECT_TRUE(client.waitFor(ok));
}

// A request that works on its response beside the pumping thread: not ready to complete
// until it has been asked `asksBeforeReady` times.
class Deferred : public Recorder
{
public:
    Deferred(const std::string& url, int asksBeforeReady) : Recorder(url), _left(asksBeforeReady) {}
    int asks = 0;

protected:
    bool readyToComplete() override
    {
        ++asks;
        return _left-- <= 0;
    }

private:
    int _left;
};

TEST_F(HttpClientTest, ARequestNotReadyToCompleteWaitsWhileTheOthersGoOn)
{
    KSSharedPtr<Deferred> slow(new Deferred(server->url("/props.xml"), 1000000));
    client.makeRequest(slow);
    int pumps = 0;
    while (slow->asks == 0 && pumps++ < 5000)
        client.update(10);
    ASSERT_GT(slow->asks, 0) << "the transfer never ended";
    EXPECT_FALSE(slow->isFinished());
    EXPECT_TRUE(client.hasActiveRequests());
    EXPECT_EQ(client.activeRequests(), 1u);

    // Another request is fetched and completed meanwhile.
    EXPECT_EQ(fetch("/props.xml")->doneCalls, 1);
    EXPECT_FALSE(slow->isFinished());

    // A waiting request cancels like a running one, once.
    client.cancelRequest(slow, "given up");
    EXPECT_EQ(slow->readyState(), HTTP::Request::CANCELLED);
    EXPECT_EQ(slow->responseCode(), -1);
    EXPECT_EQ(slow->order, "onFail,onAlways,");
    const int asked = slow->asks;
    client.update(0);
    EXPECT_EQ(slow->asks, asked);
    EXPECT_FALSE(client.hasActiveRequests());

    // One ready after a few asks completes once, with its body, also through waitFor.
    KSSharedPtr<Deferred> soon(new Deferred(server->url("/props.xml"), 3));
    client.makeRequest(soon);
    EXPECT_TRUE(client.waitFor(soon));
    EXPECT_EQ(soon->asks, 4);
    EXPECT_EQ(soon->order, "onDone,onAlways,");
    EXPECT_NE(soon->responseBody().find("<station>KSFO</station>"), std::string::npos);
    EXPECT_FALSE(client.hasActiveRequests());
}

TEST_F(HttpClientTest, ResetCancelsActiveRequests)
{
    KSSharedPtr<Recorder> r(new Recorder(server->url("/text")));
    client.makeRequest(r);
    client.reset();
    EXPECT_EQ(r->readyState(), Request::CANCELLED);
    EXPECT_FALSE(client.hasActiveRequests());
    EXPECT_EQ(client.userAgent(), "Keelson-\"keelson-development\"");
    EXPECT_EQ(client.userAgent().size(), 29u);
}

TEST_F(HttpClientTest, ProxyGetsTheAbsoluteUrlAndCredentialsThatNeverReachTheLog)
{
    ksShutdownLogging();
    auto* log = new LogRecorder;
    ksLogStream().addCallback(log);
    ksLogStream().setLogLevels(KS_ALL, KS_BULK);

    client.setProxy("127.0.0.1", server->port(), "Aladdin:open sesame");
    const std::string target = "http://127.0.0.1:" + std::to_string(server->port()) + "/x";
    KSSharedPtr<Recorder> r(new Recorder(target));
    client.makeRequest(r);
    ASSERT_TRUE(client.waitFor(r)) << r->failureReason();
    EXPECT_EQ(r->responseCode(), 200);
    EXPECT_EQ(r->responseBody(), "GET " + target + " HTTP/1.1\nBasic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

    flushLog();
    const std::vector<std::string> lines = log->messages();
    EXPECT_TRUE(anyContains(lines, "Proxy-Authorization: <hidden>"));
    EXPECT_FALSE(anyContains(lines, "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));
    EXPECT_FALSE(anyContains(lines, "open sesame"));
    ksShutdownLogging();
}

class FileServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("ks-http-files-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "served");
        std::ofstream out(folder / "served" / "data.bin", std::ios::binary);
        for (int i = 0; i < 300000; ++i)
            out.put(static_cast<char>(i * 31 + (i >> 8)));
        out.close();
        server = std::make_unique<kstest::PythonFileServer>((folder / "served").string());
        ASSERT_TRUE(server->running());
    }
    void TearDown() override
    {
        server.reset();
        std::filesystem::remove_all(folder);
    }
    static std::string slurp(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path folder;
    std::unique_ptr<kstest::PythonFileServer> server;
    HTTP::Client client;
};

TEST_F(FileServerTest, FileRequestWritesTheServedFileOrNothing)
{
    const std::filesystem::path target = folder / "out" / "sub" / "data.bin";
    KSSharedPtr<HTTP::FileRequest> r = client.save(server->url("/data.bin"), target.string());
    ASSERT_TRUE(client.waitFor(r)) << r->failureReason();
    EXPECT_EQ(r->responseVersion(), Request::VERSION_1_0);
    EXPECT_TRUE(r->mustCloseConnection());
    EXPECT_FALSE(r->allowsPipelining());
    const std::string got = slurp(target), want = slurp(folder / "served" / "data.bin");
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));

    const std::filesystem::path none = folder / "out" / "missing.bin";
    KSSharedPtr<HTTP::FileRequest> missing = client.save(server->url("/missing.bin"), none.string());
    EXPECT_FALSE(client.waitFor(missing));
    EXPECT_EQ(missing->readyState(), Request::FAILED);
    EXPECT_EQ(missing->responseCode(), 404);
    EXPECT_FALSE(std::filesystem::exists(none));
    EXPECT_FALSE(std::filesystem::exists(none.string() + ".part"));

    KSSharedPtr<HTTP::MemoryRequest> memory = client.load(server->url("/missing.bin"));
    EXPECT_TRUE(client.waitFor(memory));
    EXPECT_EQ(memory->readyState(), Request::COMPLETE);
    EXPECT_EQ(memory->responseCode(), 404);
}

TEST(HttpRequestParts, UrlPartsAndStatusLines)
{
    struct UrlCase {
        const char* url;
        const char* scheme;
        const char* hostAndPort;
        const char* host;
        unsigned short port;
        const char* path;
        const char* query;
    } urls[] = {
        {"http://example.org", "http", "example.org", "example.org", 80, "/", ""},
        {"http://h:8080/a/b?x=1&y=2", "http", "h:8080", "h", 8080, "/a/b", "?x=1&y=2"},
        {"https://h/p", "https", "h", "h", 443, "/p", ""},
        {"foo", "", "", "", 80, "", ""},
    };
    for (const UrlCase& c : urls) {
        Request r(c.url);
        EXPECT_EQ(r.scheme(), c.scheme) << c.url;
        EXPECT_EQ(r.hostAndPort(), c.hostAndPort) << c.url;
        EXPECT_EQ(r.host(), c.host) << c.url;
        EXPECT_EQ(r.port(), c.port) << c.url;
        EXPECT_EQ(r.path(), c.path) << c.url;
        EXPECT_EQ(r.query(), c.query) << c.url;
    }

    struct StatusCase {
        const char* line;
        int version;
        int code;
        const char* reason;
    } lines[] = {
        {"HTTP/1.1 404 Not Found", Request::VERSION_1_1, 404, "Not Found"},
        {"HTTP/1.0 200 OK", Request::VERSION_1_0, 200, "OK"},
        {"HTTP/2 204", Request::VERSION_UNKNOWN, 204, ""},
        {"HTTP/0.9 200 x", Request::VERSION_0_X, 200, "x"},
    };
    for (const StatusCase& c : lines) {
        Request r("http://h/");
        r.responseStart(c.line);
        EXPECT_EQ(r.responseVersion(), c.version) << c.line;
        EXPECT_EQ(r.responseCode(), c.code) << c.line;
        EXPECT_EQ(r.responseReason(), c.reason) << c.line;
        EXPECT_EQ(r.readyState(), Request::GOT_STATUS) << c.line;
    }
    Request bad("http://h/");
    EXPECT_THROW(bad.responseStart("HTTP/1.1"), ks_io_exception);

    Request h("http://h/");
    h.responseHeader("connection", "keep-alive, close");
    EXPECT_TRUE(h.mustCloseConnection());
    h.responseHeader("content-type", "text/html ; charset=utf-8");
    EXPECT_EQ(h.responseMime(), "text/html ");
    EXPECT_EQ(Request("http://h/").responseMime(), "application/octet-stream");

    Request get("http://h/");
    get.setBodyData("", "text/plain");
    EXPECT_EQ(get.method(), "GET");
    get.setBodyData("x=1", "text/plain");
    EXPECT_EQ(get.method(), "POST");
    Request lower("http://h/", "get");
    lower.setBodyData("x=1", "text/plain");
    EXPECT_EQ(lower.method(), "get");
}

// A status code and a length are read as strutils::toInt reads a number (a stream's int32_t):
// a sign, the digits that follow, 0 without one, the nearest limit beyond the range.
TEST(HttpRequestParts, StatusCodesAndLengthsAreReadAsToIntReadsNumbers)
{
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"200", 200},
        {"+204", 204},
        {"-5", -5},
        {"007", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"--1", 0},
        {"0x1f", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
        {"4294967296", INT32_MAX},
        {"18446744073709551617", INT32_MAX},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(keelson::strutils::toInt(c.text), c.value) << c.text; // the reading both follow
        Request status("http://h/");
        status.responseStart(std::string("HTTP/1.1 ") + c.text + " Reason");
        EXPECT_EQ(status.responseCode(), c.value) << c.text;
    }
    // A header's value may start with white space of any kind and go on after the digits.
    for (const char* text : {"51200", " \t\v\f\r\n51200", "51200 bytes", "+51200", "-1", "4294967295", "x", ""}) {
        Request length("http://h/");
        length.responseHeader("content-length", text);
        EXPECT_EQ(length.responseLength(), static_cast<unsigned int>(keelson::strutils::toInt(text))) << text;
    }
}

// A header line's name is lower case and both name and value lose the white space around them
// and keep one space inside, whatever the spacing the server sent.
TEST(HttpRequestParts, HeaderLinesGiveTheirNameAndValueWhateverTheirSpacing)
{
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {"Content-Type: text/html\r\n", "content-type", "text/html"},
        {"X-A :  b   c \r\n", "x-a", "b c"},
        {"\tX  Two\t:\t e \r\n", "x two", "e"},
        {"X-B:\r\n", "x-b", ""},
        {"X-C:  \r\n", "x-c", ""},
        {"X-D:v\r\n", "x-d", "v"},
        {"X-E: a:b : c\r\n", "x-e", "a:b : c"},
        {"X-F\v:\fw\r\n", "x-f", "w"},
        {": only a value\r\n", "", "only a value"},
        {"X-G : \r\n", "x-g", ""},
    };
    for (const Case& c : cases) {
        KSSharedPtr<Recorder> r(new Recorder("http://h/"));
        r->requestStart();
        ASSERT_TRUE(HTTP::Client::deliverHeaderLine(r.get(), "HTTP/1.1 200 OK\r\n"));
        ASSERT_TRUE(HTTP::Client::deliverHeaderLine(r.get(), c.line)) << c.line;
        ASSERT_EQ(r->responseHeaderMap().size(), 1u) << c.line;
        EXPECT_EQ(r->responseHeaderMap().begin()->first, c.name) << c.line;
        EXPECT_EQ(r->responseHeaderMap().begin()->second, c.value) << c.line;
    }
    // A name sent twice keeps the last value.
    KSSharedPtr<Recorder> twice(new Recorder("http://h/"));
    twice->requestStart();
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "X-Same: 1\r\n", "x-same: 2\r\n", "\r\n"})
        ASSERT_TRUE(HTTP::Client::deliverHeaderLine(twice.get(), line)) << line;
    EXPECT_EQ(twice->responseHeaderMap().at("x-same"), "2");
}

// What a log line or a crash report may show of an address: no credentials, no tokens.
TEST(UrlForLogTest, CredentialsQueriesAndFragmentsAreLeftOut)
{
    struct Case {
        const char* url;
        const char* shown;
    } const cases[] = {
        {"https://ann:secret@cat.example.org:8443/a/catalog.xml?token=abc&x=1#top", "https://cat.example.org:8443/a/catalog.xml"},
        {"http://ann@127.0.0.1/c.xml", "http://127.0.0.1/c.xml"},
        {"http://127.0.0.1:8080/c.xml", "http://127.0.0.1:8080/c.xml"},
        {"ftp://u:p@host/c.xml", "ftp://host/c.xml"},
        {"not a url", "<unparsable url>"},
        {"", ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(HTTP::urlForLog(k.url), k.shown) << k.url;
}

} // namespace
