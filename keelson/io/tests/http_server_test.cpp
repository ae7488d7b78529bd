// The embedded HTTP server against real clients on 127.0.0.1: curl for what browsers and
// scripts send, raw sockets for malformed and slow requests. The server is polled by the
// test; its idle clock is the test's.

#include "http_test_client.hpp"

#include "keelson/io/http_server.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/links.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

#ifdef __linux__
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

using httptest::count;
using httptest::curl;
using httptest::headerOf;
using httptest::statusOf;

namespace {

// Answers /stream/... in three chunks written from its polls, /echo with the body, /fail by
// throwing; everything else is left to the static files. Websockets echo each message.
class TestHandler : public KSHttpHandler
{
public:
    Result request(KSHttpConnection& c) override
    {
        if (c.path().rfind("/stream", 0) == 0) {
            c.sendHeader("Content-Type", "text/plain");
            c.sendData("", 0); // ends the head only
            _left = 3;
            return More;
        }
        if (c.path() == "/echo") {
            c.sendHeader("X-Method", c.method());
            c.sendData(c.body().data(), c.body().size());
            return Finished;
        }
        if (c.path() == "/fail")
            throw std::runtime_error("handler fault");
        if (c.path() == "/hold")
            return More; // busy until `holding` ends
        return NotHandled;
    }
    Result poll(KSHttpConnection& c) override
    {
        if (c.path() == "/hold")
            return holding ? More : Finished;
        const std::string piece = "piece" + std::to_string(_left) + ";";
        c.sendData(piece.data(), piece.size());
        return --_left > 0 ? More : Finished;
    }
    bool websocketOpen(KSHttpConnection& c) override { return c.header("Origin").empty(); }
    Result websocketMessage(KSHttpConnection& c, int opcode, const std::string& payload) override
    {
        if (payload == "flood") {
            // Far more than the socket takes at once, then the close.
            for (const std::string& frame : floodFrames())
                c.websocketWrite(frame.size() > 100 ? 2 : 1, frame.data(), frame.size());
            c.websocketWrite(8, "", 0);
            flooded = true;
            return More;
        }
        if (payload == "burst") {
            burst = true; // written by the next pass
            return More;
        }
        if (payload == "train") {
            train = true; // written by the next pass
            return More;
        }
        if (payload == "sizes") {
            for (const std::string& frame : sizeFrames())
                c.websocketWrite(2, frame.data(), frame.size());
            c.websocketWrite(8, "", 0);
            return More;
        }
        const std::string reply = "echo:" + payload;
        c.websocketWrite(opcode, reply.data(), reply.size());
        return More;
    }
    void websocketPoll(KSHttpConnection& c) override
    {
        if (train) {
            train = false;
            for (const std::string& frame : trainFrames())
                c.websocketWrite(2, frame.data(), frame.size());
            trained = true;
        }
        if (!burst)
            return;
        burst = false;
        // One pass: many small frames (empty ones too) around frames above the size the
        // layer copies, a ping among them, then the close.
        for (const std::string& frame : burstFrames()) {
            if (frame == "ping")
                c.websocketWrite(9, "", 0);
            c.websocketWrite(frame.size() % 2 ? 1 : 2, frame.data(), frame.size());
        }
        c.websocketWrite(8, "", 0);
    }
    void close(KSHttpConnection&) override { ++closes; }

    static std::vector<std::string> floodFrames()
    {
        std::vector<std::string> frames;
        for (int i = 0; i < 6; ++i) {
            frames.push_back(std::string(1 << 20, char('a' + i)));
            frames.push_back("small " + std::to_string(i));
        }
        return frames;
    }

    // A frame at each edge of the header's three length forms (7 bits, 16 bits, 64 bits)
    // and of the size the layer below the stream copies rather than refers to.
    static std::vector<std::string> sizeFrames()
    {
        std::vector<std::string> frames;
        const std::size_t sizes[] = {0, 1, 125, 126, 127, 4095, 4096, 4097, 65535, 65536, 65537, 300000};
        for (std::size_t i = 0; i < std::size(sizes); ++i)
            frames.push_back(std::string(sizes[i], char('a' + i)));
        return frames;
    }

    // One pass of frames above the size the layer copies, some of a segment or two, one
    // copied among them, the pass ending on one of the former: about 30 KB, which the
    // socket sends at once.
    static std::vector<std::string> trainFrames()
    {
        std::vector<std::string> frames;
        const std::size_t sizes[] = {5000, 4097, 6000, 100, 7000, 4500};
        for (std::size_t i = 0; i < std::size(sizes); ++i)
            frames.push_back(std::string(sizes[i], char('A' + i)));
        return frames;
    }

    static std::vector<std::string> burstFrames()
    {
        std::vector<std::string> frames;
        for (int i = 0; i < 3000; ++i) {
            if (i == 1000)
                frames.push_back(std::string(300000, 'L'));
            if (i == 2000)
                frames.push_back(std::string(5000, 'M'));
            if (i == 2500)
                frames.push_back("ping");
            frames.push_back(std::string(std::size_t(i % 300), char('a' + i % 26)) + std::to_string(i).substr(0, i % 300 ? 4 : 0));
        }
        return frames;
    }

    int closes = 0;
    bool holding = true;
    bool burst = false;
    bool train = false;
    bool trained = false;
    std::atomic<bool> flooded{false};

private:
    int _left = 0;
};

class HttpServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tmp = keelson::Dir::tempDir("ks-http-server");
        tmp.setRemoveOnDestroy();
        root = tmp.path() / "www";
        other = tmp.path() / "other";
        httptest::writeFile(root / "index.html", "<h1>front</h1>");
        httptest::writeFile(other / "x.txt", "other folder");
        httptest::writeFile(tmp.path() / "secret.txt", "outside the root");
        options.listeningPort = "0";
        options.documentRoot = root.utf8Str();
        options.rewrites = {{"/other/", other.utf8Str() + "/"}};
    }

    void start()
    {
        server = std::make_unique<KSHttpServer>(handler, options);
        server->setClock([this] { return now; });
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        base = "http://127.0.0.1:" + std::to_string(server->port());
    }

    std::function<void()> poller()
    {
        return [this] { server->poll(5); };
    }

    httptest::CurlResult get(std::vector<std::string> args) { return curl(tmp, std::move(args), poller()); }

    /// Asks for the websocket upgrade of "/ws" on a raw connection; the server's reply head.
    std::string upgradeRaw(httptest::RawClient& raw)
    {
        raw.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        return raw.read(poller(), "\r\n\r\n");
    }

    /// A client's final text frame of `word` (up to 125 bytes), masked with `key`.
    static std::string maskedText(const std::string& word, const unsigned char (&key)[4])
    {
        std::string frame = "\x81";
        frame += char(0x80 | word.size());
        frame.append(reinterpret_cast<const char*>(key), 4);
        for (std::size_t i = 0; i < word.size(); ++i)
            frame += char(word[i] ^ key[i % 4]);
        return frame;
    }

    /// What a websocket client reading until the server closed got: each frame's text flag and
    /// payload, and how its reading ended ("closed" when the server closed it).
    struct ReadFrames {
        std::vector<std::pair<bool, std::string>> frames;
        std::string ending;
    };

    /// Opens "/ws", sends `command` and reads every frame on a thread of its own (after
    /// `beforeReading` returns there) while this thread polls the server; a frame lost on the
    /// way ends the reading with the connection.
    ReadFrames readFramesUntilClosed(const std::string& command, const std::function<void()>& beforeReading = {})
    {
        namespace websocket = boost::beast::websocket;
        ReadFrames got;
        std::atomic<bool> done{false};
        std::thread client([&] {
            try {
                boost::asio::io_context io;
                websocket::stream<boost::asio::ip::tcp::socket> ws(io);
                ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port())});
                ws.handshake("127.0.0.1", "/ws");
                ws.write(boost::asio::buffer(command));
                if (beforeReading)
                    beforeReading();
                for (;;) {
                    boost::beast::flat_buffer buffer;
                    ws.read(buffer);
                    got.frames.emplace_back(ws.got_text(), boost::beast::buffers_to_string(buffer.data()));
                }
            } catch (const boost::system::system_error& e) {
                got.ending = e.code() == websocket::error::closed ? "closed" : e.what();
            }
            done = true;
        });
        for (int i = 0; i < 4000 && !done; ++i)
            server->poll(5);
        if (!done)
            server.reset(); // a lost frame: the client's read ends with the connection
        client.join();
        return got;
    }

    /// The bytes of binary frames as the server sends them: unmasked, the shortest header.
    static std::string binaryFrameBytes(const std::vector<std::string>& frames)
    {
        std::string bytes;
        for (const std::string& frame : frames) {
            const std::size_t n = frame.size();
            bytes += '\x82';
            if (n <= 125) {
                bytes += char(n);
            } else if (n <= 65535) {
                bytes += char(126);
                bytes += char(n >> 8);
                bytes += char(n & 0xff);
            } else {
                bytes += char(127);
                for (int shift = 56; shift >= 0; shift -= 8)
                    bytes += char((uint64_t(n) >> shift) & 0xff);
            }
            bytes += frame;
        }
        return bytes;
    }

    keelson::Dir tmp;
    KSPath root, other;
    KSHttpServerOptions options;
    TestHandler handler;
    std::unique_ptr<KSHttpServer> server;
    std::string base;
    int64_t now = 0;
};

TEST_F(HttpServerTest, StaticFilesComeBackByteIdenticalFromTheRootAndRewriteTargets)
{
    std::string bytes;
    for (int i = 0; i < 700000; ++i) // above one piece of the file writer, all byte values
        bytes += char(i * 7 % 256);
    httptest::writeFile(root / "data" / "blob.bin", bytes);
    start();

    auto blob = get({base + "/data/blob.bin"});
    EXPECT_EQ(statusOf(blob.headers), 200);
    EXPECT_TRUE(blob.body == bytes) << "sizes " << blob.body.size() << " and " << bytes.size();
    EXPECT_EQ(headerOf(blob.headers, "Content-Type"), "application/octet-stream");

    auto rewritten = get({base + "/other/x.txt"});
    EXPECT_EQ(rewritten.body, "other folder");
    auto index = get({base + "/"});
    EXPECT_EQ(index.body, "<h1>front</h1>");
    EXPECT_EQ(headerOf(index.headers, "Content-Type"), "text/html; charset=utf-8");
    auto folder = get({base + "/data"});
    EXPECT_EQ(statusOf(folder.headers), 301);
    EXPECT_EQ(headerOf(folder.headers, "Location"), "/data/");
    auto missing = get({base + "/nothing.html"});
    EXPECT_EQ(statusOf(missing.headers), 404);
}

TEST_F(HttpServerTest, PathsThatLeaveTheRootAreNotFound)
{
    ASSERT_EQ(keelson::platform::makeSymbolicLink((tmp.path() / "secret.txt").utf8Str(), (root / "link.txt").utf8Str()), 0);
    ASSERT_EQ(keelson::platform::makeSymbolicLink(tmp.path().utf8Str(), (root / "up").utf8Str()), 0);
    start();
    for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/%252e%252e/secret.txt",
                             "/data/../../secret.txt", "/link.txt", "/up/secret.txt", "/other/../secret.txt",
                             "/other/%2e%2e/secret.txt", "/..%2fsecret.txt"}) {
        auto reply = get({"--path-as-is", base + path});
        EXPECT_EQ(statusOf(reply.headers), 404) << path;
        EXPECT_EQ(reply.body.find("outside"), std::string::npos) << path;
    }
}

TEST_F(HttpServerTest, StaticFilesChangedOnDiskAreServedAnew)
{
    namespace kp = keelson::platform;
    const auto file = [this](const char* name) { return (root / name).utf8Str(); };
    const auto age = [&](const char* name) { ASSERT_EQ(kp::setModificationTime(file(name), 1000000000), 0); };
    const auto body = [this](const char* name) { return get({base + "/" + name}).body; };
    httptest::writeFile(root / "fresh.txt", "one!");
    httptest::writeFile(root / "old.txt", "old1");
    age("old.txt");
    httptest::writeFile(root / "swap.txt", "swp1");
    age("swap.txt");
    httptest::writeFile(root / "a.txt", "file a");
    httptest::writeFile(root / "b.txt", "file b");
    age("a.txt");
    age("b.txt");
    ASSERT_EQ(kp::makeSymbolicLink("a.txt", file("link.txt")), 0);
    start();

    // Rewritten in place with the same length: at once after writing, and long after.
    EXPECT_EQ(body("fresh.txt"), "one!");
    httptest::writeFile(root / "fresh.txt", "two!");
    EXPECT_EQ(body("fresh.txt"), "two!");
    EXPECT_EQ(body("old.txt"), "old1");
    EXPECT_EQ(body("old.txt"), "old1");
    httptest::writeFile(root / "old.txt", "old2");
    EXPECT_EQ(body("old.txt"), "old2");
    // Replaced by another file of the same length and time.
    EXPECT_EQ(body("swap.txt"), "swp1");
    httptest::writeFile(root / "new.tmp", "swp2");
    ASSERT_EQ(kp::setModificationTime(file("new.tmp"), 1000000000), 0);
    ASSERT_EQ(kp::renamePath(file("new.tmp"), file("swap.txt")), 0);
    EXPECT_EQ(body("swap.txt"), "swp2");
    // Removed.
    ASSERT_EQ(kp::removeFile(file("swap.txt")), 0);
    EXPECT_EQ(statusOf(get({base + "/swap.txt"}).headers), 404);

    // A link moved to another file, then out of the root: seen once the path is resolved
    // again.
    EXPECT_EQ(body("link.txt"), "file a");
    ASSERT_EQ(kp::removeFile(file("link.txt")), 0);
    ASSERT_EQ(kp::makeSymbolicLink("b.txt", file("link.txt")), 0);
    now += 1001;
    EXPECT_EQ(body("link.txt"), "file b");
    ASSERT_EQ(kp::removeFile(file("link.txt")), 0);
    ASSERT_EQ(kp::makeSymbolicLink((tmp.path() / "secret.txt").utf8Str(), file("link.txt")), 0);
    now += 1001;
    EXPECT_EQ(statusOf(get({base + "/link.txt"}).headers), 404);
}

TEST_F(HttpServerTest, DirectoryListingIsOffUnlessAskedForAndEscapesNames)
{
    httptest::writeFile(root / "list" / "<b>.txt", "x");
    start();
    EXPECT_EQ(statusOf(get({base + "/list/"}).headers), 403);

    server.reset();
    options.directoryListing = true;
    start();
    auto listing = get({base + "/list/"});
    EXPECT_EQ(statusOf(listing.headers), 200);
    EXPECT_NE(listing.body.find("&lt;b&gt;.txt"), std::string::npos);
    EXPECT_EQ(listing.body.find("<b>"), std::string::npos);
}

TEST_F(HttpServerTest, TheAccessLogHasALinePerAnsweredRequest)
{
    const KSPath log = tmp.path() / "logs" / "access.log";
    httptest::writeFile(log, "earlier line\n");
    options.accessLogFile = log.utf8Str();
    start();
    get({base + "/index.html?x=1"});
    get({base + "/missing"});
    const std::string text = httptest::readFile(log);
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u); // appended, never truncated
    EXPECT_NE(text.find("\"GET /index.html?x=1 HTTP/1.1\" 200 14\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"GET /missing HTTP/1.1\" 404 "), std::string::npos) << text;
}

TEST_F(HttpServerTest, KeepAliveCarriesTwoRepliesEachEndedByOneLastChunk)
{
    start();
    // curl gives the second address the second -o; the first is the helper's.
    const KSPath second = tmp.path() / "second";
    auto both = get({"--raw", "-w", "%{num_connects}\n", base + "/stream/a", "-o", second.utf8Str(), base + "/stream/b"});
    EXPECT_EQ(both.written, "1\n0\n"); // the second transfer reused the connection
    // The empty write that ended the head sent no chunk; the reply's end sent one last one.
    for (const std::string& body : {both.body, httptest::readFile(second)})
        EXPECT_EQ(body, "7\r\npiece3;\r\n7\r\npiece2;\r\n7\r\npiece1;\r\n0\r\n\r\n");
    EXPECT_EQ(headerOf(both.headers, "Transfer-Encoding"), "chunked");

    // Static files and handler replies share a connection too.
    auto mixed = get({"-w", "%{num_connects}\n", base + "/index.html", "-o", second.utf8Str(), base + "/stream/c"});
    EXPECT_EQ(mixed.written, "1\n0\n");
    EXPECT_EQ(mixed.body, "<h1>front</h1>");
    EXPECT_EQ(httptest::readFile(second), "piece3;piece2;piece1;");
}

TEST_F(HttpServerTest, AnHttp10ClientGetsTheWholeBodyWithoutChunks)
{
    start();
    auto reply = get({"--http1.0", "--raw", base + "/stream/x"});
    EXPECT_EQ(statusOf(reply.headers), 200);
    EXPECT_EQ(reply.body, "piece3;piece2;piece1;");
    EXPECT_EQ(headerOf(reply.headers, "Transfer-Encoding"), "");
    auto file = get({"--http1.0", base + "/index.html"});
    EXPECT_EQ(file.body, "<h1>front</h1>");
}

TEST_F(HttpServerTest, BodiesArriveWholeAndOversizedRequestsAreRefused)
{
    options.maxHeaderBytes = 2048;
    options.maxBodyBytes = 4096;
    start();
    const std::string body(3000, 'b');
    auto echo = get({"-H", "Expect: 100-continue", "--data-binary", body, base + "/echo"});
    EXPECT_EQ(statusOf(echo.headers), 100);
    EXPECT_EQ(echo.body, body);
    EXPECT_NE(echo.headers.find("X-Method: POST"), std::string::npos);

    auto tooBig = get({"--data-binary", std::string(5000, 'b'), base + "/echo"});
    EXPECT_NE(tooBig.headers.find("413"), std::string::npos) << tooBig.headers;
    auto hugeHead = get({"-H", "X-Big: " + std::string(3000, 'h'), base + "/index.html"});
    EXPECT_EQ(statusOf(hugeHead.headers), 431);
}

TEST_F(HttpServerTest, MalformedRequestsGet400AndTheServerGoesOn)
{
    start();
    for (const char* request : {"GARBAGE\r\n\r\n", "GET /x HTTP/9.9\r\n\r\n", "GET noslash HTTP/1.1\r\nHost: a\r\n\r\n",
                                "GET / HTTP/1.1\r\nContent-Length: zz\r\n\r\n"}) {
        httptest::RawClient client(server->port());
        client.send(request);
        const std::string reply = client.read(poller());
        EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << request << " -> " << reply;
        EXPECT_TRUE(client.closed()) << request;
    }
    auto thrown = get({base + "/fail"});
    EXPECT_EQ(statusOf(thrown.headers), 500);
    EXPECT_EQ(get({base + "/index.html"}).body, "<h1>front</h1>");
}

TEST_F(HttpServerTest, IdleAndSlowClientsAreDroppedAfterTheTimeOut)
{
    options.idleTimeoutMs = 1000;
    start();
    httptest::RawClient slow(server->port());
    slow.send("GET /index.html HTTP/1.1\r\nHo"); // never finishes its head
    for (int i = 0; i < 20; ++i)
        server->poll(1);
    EXPECT_EQ(server->connectionCount(), 1u);
    now += 999;
    server->poll();
    EXPECT_EQ(server->connectionCount(), 1u);
    now += 2;
    server->poll();
    EXPECT_EQ(server->connectionCount(), 0u);
    slow.read(poller());
    EXPECT_TRUE(slow.closed());
}

TEST_F(HttpServerTest, AClientThatLeavesMidReplyIsClosedAndTold)
{
    start();
    {
        httptest::RawClient gone(server->port());
        gone.send("GET /stream/x HTTP/1.1\r\nHost: a\r\n\r\n");
        for (int i = 0; i < 50 && server->connectionCount() == 0; ++i)
            server->poll(5);
        ASSERT_EQ(server->connectionCount(), 1u);
    } // the client closes with the reply still open
    for (int i = 0; i < 200 && server->connectionCount() > 0; ++i)
        server->poll(5);
    EXPECT_EQ(server->connectionCount(), 0u);
    EXPECT_EQ(handler.closes, 1);
    EXPECT_EQ(get({base + "/index.html"}).body, "<h1>front</h1>");
}

TEST_F(HttpServerTest, HeadsAreTimedFromTheFirstByteAndKeptAliveConnectionsWaitIdle)
{
    start();
    ASSERT_EQ(options.headTimeoutMs, 5000);
    httptest::RawClient slow(server->port());
    slow.send("GET /index.html HTTP/1.1\r\nHo"); // never finishes its head
    httptest::RawClient kept(server->port());
    kept.send("GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_NE(kept.read(poller(), "<h1>front</h1>").find("<h1>front</h1>"), std::string::npos);
    for (int i = 0; i < 50 && server->connectionCount() < 2; ++i)
        server->poll(5);
    ASSERT_EQ(server->connectionCount(), 2u);

    now = 5000;
    server->poll();
    EXPECT_EQ(server->connectionCount(), 2u);
    now = 5001;
    server->poll();
    EXPECT_EQ(server->connectionCount(), 1u); // the slow head went; the idle one stays
    slow.read(poller());
    EXPECT_TRUE(slow.closed());

    // The kept-alive connection's next head is timed from its first byte.
    kept.send("GET /index.html HTTP/1.1\r\nHo");
    for (int i = 0; i < 20; ++i)
        server->poll(1);
    now = 10001;
    server->poll();
    EXPECT_EQ(server->connectionCount(), 1u);
    now = 10002;
    server->poll();
    EXPECT_EQ(server->connectionCount(), 0u);
}

TEST_F(HttpServerTest, ANewClientTakesTheSlotOfTheLongestWaitingHead)
{
    start();
    // Every slot taken by clients that send nothing or half a head.
    std::vector<std::unique_ptr<httptest::RawClient>> waiting;
    for (std::size_t i = 0; i < options.maxConnections; ++i) {
        waiting.push_back(std::make_unique<httptest::RawClient>(server->port()));
        if (i % 2)
            waiting.back()->send("GET / HTTP/1.1\r\nX-Slow: ");
        ++now; // each waits a little less long than the one before
    }
    for (int i = 0; i < 200 && server->connectionCount() < options.maxConnections; ++i)
        server->poll(5);
    ASSERT_EQ(server->connectionCount(), options.maxConnections);

    auto reply = get({base + "/index.html"});
    EXPECT_EQ(statusOf(reply.headers), 200);
    EXPECT_EQ(reply.body, "<h1>front</h1>");
    EXPECT_LE(server->connectionCount(), options.maxConnections);
    waiting.front()->read(poller());
    EXPECT_TRUE(waiting.front()->closed()); // the first to come was the one to go
}

TEST_F(HttpServerTest, ConnectionsPastTheLimitGet503WhenEverySlotIsBusy)
{
    options.maxConnections = 2;
    start();
    httptest::RawClient first(server->port()), second(server->port());
    for (httptest::RawClient* busy : {&first, &second})
        busy->send("GET /hold HTTP/1.1\r\nHost: a\r\n\r\n");
    for (int i = 0; i < 20 && server->connectionCount() < 2; ++i)
        server->poll(5);
    for (int i = 0; i < 20; ++i)
        server->poll(1); // both requests are in their handler
    ASSERT_EQ(server->connectionCount(), 2u);
    httptest::RawClient third(server->port());
    EXPECT_EQ(third.read(poller()).rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_TRUE(third.closed());
    handler.holding = false;
    EXPECT_NE(first.read(poller(), "0\r\n\r\n").find("200 OK"), std::string::npos);
}

TEST_F(HttpServerTest, WebsocketsLeaveSlotsForPlainRequests)
{
    start();
    const std::string handshake = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::vector<std::unique_ptr<httptest::RawClient>> sockets;
    int opened = 0, refused = 0;
    for (int i = 0; i < 200; ++i) {
        sockets.push_back(std::make_unique<httptest::RawClient>(server->port()));
        sockets.back()->send(handshake);
        const std::string reply = sockets.back()->read(poller(), "\r\n\r\n");
        opened += reply.rfind("HTTP/1.1 101", 0) == 0;
        refused += reply.rfind("HTTP/1.1 503", 0) == 0;
    }
    const int kept = int(options.slotsKeptForRequests);
    EXPECT_EQ(opened, int(options.maxConnections) - kept);
    EXPECT_EQ(refused, 200 - opened);

    auto reply = get({base + "/index.html"});
    EXPECT_EQ(statusOf(reply.headers), 200);
    EXPECT_EQ(reply.body, "<h1>front</h1>");
}

TEST_F(HttpServerTest, ListensOnLoopbackOnlyAndAPortInUseFailsToStart)
{
    start();
    EXPECT_EQ(server->address(), "127.0.0.1");
    EXPECT_FALSE(server->reachableFromOtherMachines());
    std::string sockets;
    httptest::runWhilePolling({"ss", "-ltnH"}, poller(), &sockets);
    const std::string port = ":" + std::to_string(server->port()) + " ";
    int lines = 0;
    for (std::size_t at = sockets.find(port); at != std::string::npos; at = sockets.find(port, at + 1)) {
        ++lines;
        const std::size_t lineStart = sockets.rfind('\n', at) + 1;
        EXPECT_NE(sockets.substr(lineStart, at - lineStart).find("127.0.0.1"), std::string::npos) << sockets;
    }
    EXPECT_EQ(lines, 1) << sockets;

    KSHttpServerOptions taken = options;
    taken.listeningPort = std::to_string(server->port());
    KSHttpServer second(handler, taken);
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
    EXPECT_FALSE(second.listening());

    for (const char* bad : {"", "80x", "99999", "nohost.example:80"}) {
        KSHttpServerOptions wrong = options;
        wrong.listeningPort = bad;
        KSHttpServer refused(handler, wrong);
        EXPECT_FALSE(refused.start(&error)) << bad;
    }
}

TEST_F(HttpServerTest, WebsocketsEchoAndForeignOriginsAreRefused)
{
    namespace websocket = boost::beast::websocket;
    start();
    std::atomic<bool> done{false};
    std::string echoed;
    std::thread client([&] {
        try {
            boost::asio::io_context io;
            websocket::stream<boost::asio::ip::tcp::socket> ws(io);
            ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port())});
            ws.handshake("127.0.0.1", "/ws");
            ws.write(boost::asio::buffer(std::string("hello")));
            boost::beast::flat_buffer buffer;
            ws.read(buffer);
            echoed = boost::beast::buffers_to_string(buffer.data());
            // Large replies one after another, the later one shorter: each arrives whole
            // and holds its own bytes only.
            for (const std::string& big : {std::string(300000, 'a'), std::string(70000, 'b')}) {
                ws.write(boost::asio::buffer(big));
                buffer.clear();
                ws.read(buffer);
                if (boost::beast::buffers_to_string(buffer.data()) != "echo:" + big)
                    echoed += " [a large echo differs]";
            }
            ws.close(websocket::close_code::normal);

        } catch (const std::exception& e) {
            echoed = e.what();
        }
        done = true;
    });
    while (!done)
        server->poll(5);
    client.join();
    EXPECT_EQ(echoed, "echo:hello");

    httptest::RawClient foreign(server->port());
    foreign.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                 "Origin: http://other.example\r\n\r\n");
    EXPECT_EQ(foreign.read(poller()).rfind("HTTP/1.1 403", 0), 0u);
}

TEST_F(HttpServerTest, WebsocketFramesLeaveAsRfc6455BytesInOrderAndTheCloseComesLast)
{
    start();

    // A masked "Hello" from a raw client comes back as one unmasked text frame.
    httptest::RawClient raw(server->port());
    const std::string head = upgradeRaw(raw);
    ASSERT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    raw.send(maskedText("Hello", key));
    const std::string echo = raw.read(poller(), "echo:Hello");
    EXPECT_EQ(echo, std::string("\x81\x0a") + "echo:Hello");

    // Frames written faster than the client reads wait below the stream and still arrive
    // whole and in order, and the close frame only after them.
    const ReadFrames got = readFramesUntilClosed("flood", [this] {
        while (!handler.flooded) {
        }
    });
    EXPECT_EQ(got.ending, "closed");
    const std::vector<std::string> sent = TestHandler::floodFrames();
    ASSERT_EQ(got.frames.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(got.frames[i].second == sent[i]) << "frame " << i << " differs";
}

TEST_F(HttpServerTest, TheFramesOfOnePassArriveWholeInOrderWithTheirKindsAndTheCloseLast)
{
    start();
    const ReadFrames got = readFramesUntilClosed("burst");
    const std::vector<std::pair<bool, std::string>>& received = got.frames;
    EXPECT_EQ(got.ending, "closed");
    const std::vector<std::string> sent = TestHandler::burstFrames();
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(received[i].second == sent[i]) << "frame " << i << " differs";
        EXPECT_EQ(received[i].first, sent[i].size() % 2 == 1) << "frame " << i;
    }
}

TEST_F(HttpServerTest, FramesOfEveryLengthFormLeaveUnmaskedWithTheShortestHeaderInOrder)
{
    start();
    httptest::RawClient raw(server->port());
    ASSERT_EQ(upgradeRaw(raw).rfind("HTTP/1.1 101", 0), 0u);
    const unsigned char key[4] = {9, 8, 7, 6};
    raw.send(maskedText("sizes", key));

    // The bytes each frame must be: FIN and binary, no mask bit, the length in 7 bits up to
    // 125, in 16 bits up to 65535, else in 64 bits, then the payload as it was written.
    const std::string expected = binaryFrameBytes(TestHandler::sizeFrames());
    const std::string got = raw.read(poller(), expected + '\x88', 4000);
    ASSERT_GE(got.size(), expected.size() + 1);
    std::size_t firstDifference = 0;
    while (firstDifference < expected.size() && got[firstDifference] == expected[firstDifference])
        ++firstDifference;
    EXPECT_EQ(firstDifference, expected.size()) << "the bytes differ from byte " << firstDifference;
    EXPECT_EQ(got[expected.size()], '\x88') << "the close comes last";
}

#ifdef __linux__
// The server's end of a raw client's connection, found among the process's sockets.
int serverEndOf(const httptest::RawClient& client)
{
    const boost::asio::ip::tcp::endpoint local = client.localEndpoint(), remote = client.remoteEndpoint();
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in mine{}, peer{};
        socklen_t ml = sizeof mine, pl = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &ml) == 0
            && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0 && mine.sin_family == AF_INET
            && ntohs(mine.sin_port) == remote.port() && ntohs(peer.sin_port) == local.port())
            return fd;
    }
    return -1;
}
#endif

TEST_F(HttpServerTest, APassOfFramesIsAllOnItsWayWhenThePassEnds)
{
#ifndef __linux__
    GTEST_SKIP() << "reads the socket's state with Linux calls";
#else
    start();
    httptest::RawClient raw(server->port());
    ASSERT_EQ(upgradeRaw(raw).rfind("HTTP/1.1 101", 0), 0u);
    const unsigned char key[4] = {4, 3, 2, 1};
    raw.send(maskedText("train", key));
    for (int i = 0; i < 2000 && !handler.trained; ++i)
        server->poll(5);
    ASSERT_TRUE(handler.trained);

    // Frames of a pass may wait in the socket for the next to fill their last segment;
    // the pass's end sends whatever waits, so that nothing depends on a later pass.
    const int fd = serverEndOf(raw);
    ASSERT_GE(fd, 0);
    int corked = -1;
    socklen_t length = sizeof corked;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_CORK, &corked, &length), 0);
    EXPECT_EQ(corked, 0);
    int unsent = -1;
    ASSERT_EQ(::ioctl(fd, SIOCOUTQNSD, &unsent), 0);
    EXPECT_EQ(unsent, 0) << "bytes of the pass wait in the server's socket";

    const std::string expected = binaryFrameBytes(TestHandler::trainFrames());
    const std::string got = raw.read(poller(), expected, 4000);
    EXPECT_TRUE(got == expected) << "the client read " << got.size() << " bytes of " << expected.size();
#endif
}

TEST_F(HttpServerTest, AClientThatLeavesInTheMiddleOfAFrameEndsOnlyItsConnection)
{
    start();
    {
        httptest::RawClient raw(server->port());
        ASSERT_EQ(upgradeRaw(raw).rfind("HTTP/1.1 101", 0), 0u);
        // "flood", masked: megabytes of frames that the socket cannot take at once.
        const unsigned char key[4] = {1, 2, 3, 4};
        raw.send(maskedText("flood", key));
        const std::string start = raw.read(poller(), std::string(1000, 'a'));
        ASSERT_NE(start.find(std::string(1000, 'a')), std::string::npos); // inside the first frame
    } // and gone
    for (int i = 0; i < 2000 && handler.closes == 0; ++i)
        server->poll(5);
    EXPECT_EQ(handler.closes, 1);
    EXPECT_EQ(server->connectionCount(), 0u);
    auto reply = get({base + "/index.html"});
    EXPECT_EQ(statusOf(reply.headers), 200);
}

TEST(HttpServerText, DatesAreImfFixdateInEnglishWhateverTheLocale)
{
    struct Case { int64_t seconds; const char* text; };
    const Case cases[] = {{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                          {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
                          {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
                          {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"}};
    for (const Case& c : cases)
        EXPECT_EQ(KSHttpServer::httpDate(c.seconds), c.text);

    // A German locale, built for this test, must not change the names.
    keelson::Dir tmp = keelson::Dir::tempDir("ks-http-locale");
    tmp.setRemoveOnDestroy();
    const std::string locales = tmp.path().utf8Str();
    if (httptest::runWhilePolling({"localedef", "-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"}, [] {}) != 0)
        GTEST_SKIP() << "localedef cannot build de_DE here";
    setenv("LOCPATH", locales.c_str(), 1);
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));
    char german[64];
    const std::time_t sunday = 784111777;
    std::strftime(german, sizeof german, "%a, %d %b %Y", std::gmtime(&sunday));
    EXPECT_EQ(std::string(german), "So, 06 Nov 1994"); // the locale took effect
    EXPECT_EQ(KSHttpServer::httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

TEST(HttpServerText, PathsArePercentDecodedOnce)
{
    struct Case { const char* raw; const char* decoded; };
    const Case cases[] = {{"/a%2541", "/a%41"}, {"/%41", "/A"}, {"/%4", "/%4"}, {"/%", "/%"},
                          {"/a+b", "/a+b"}, {"/%2e%2E", "/.."}, {"/%zz", "/%zz"}, {"/%2F", "//"}};
    for (const Case& c : cases)
        EXPECT_EQ(KSHttpServer::decodePath(c.raw), c.decoded) << c.raw;
}

} // namespace
