// The property-change websocket on 127.0.0.1 against a websocket client of the test's own
// (Beast, on an io_context of its own, pumped with the server): subscriptions and their
// rate limit, get/set/exec and the bad input they must survive. The test drives the frames
// and the simulator clock.

#include "src/Network/http/tests/httpd_fixture.hpp"

#include "keelson/structure/command_mgr.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cjson/cJSON.h>

#include <deque>
#include <memory>

namespace aerovane::http {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// A websocket client whose every operation runs on its own io_context; the test pumps it
// together with the server, so nothing blocks and nothing sleeps.
class TestSocket
{
public:
    explicit TestSocket(std::function<void()> frame) : _frame(std::move(frame)), _ws(_io) {}

    /// The handshake's HTTP status (101 when it opened).
    int open(int port, const std::string& path, const std::string& origin = {})
    {
        _ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        _ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            if (!origin.empty())
                req.set(beast::http::field::origin, origin);
        }));
        bool done = false;
        _ws.async_handshake(_response, "127.0.0.1:" + std::to_string(port), path,
                            [&](beast::error_code ec) { done = true; _opened = !ec; });
        pumpUntil([&] { return done; });
        if (_opened)
            read();
        return _response.result_int();
    }

    void send(const std::string& text)
    {
        _outbox.push_back(text);
        if (_outbox.size() == 1)
            writeNext();
    }

    /// Pumps until `ready` holds (bounded); false when it never did.
    bool pumpUntil(const std::function<bool()>& ready, int rounds = 4000)
    {
        for (int i = 0; i < rounds && !ready(); ++i) {
            _frame();
            _io.poll();
            _io.restart();
        }
        return ready();
    }

    /// Pumps until everything sent has left the client.
    void flush() { pumpUntil([this] { return _outbox.empty(); }); }

    std::deque<std::string> received;
    bool closed = false;
    const websocket::response_type& response() const { return _response; }

private:
    void read()
    {
        _ws.async_read(_buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                closed = true;
                return;
            }
            received.push_back(beast::buffers_to_string(_buffer.data()));
            _buffer.consume(_buffer.size());
            read();
        });
    }

    void writeNext()
    {
        _ws.text(true);
        _ws.async_write(boost::asio::buffer(_outbox.front()), [this](beast::error_code ec, std::size_t) {
            _outbox.pop_front();
            if (ec) {
                closed = true;
                _outbox.clear();
            } else if (!_outbox.empty()) {
                writeNext();
            }
        });
    }

    std::function<void()> _frame;
    boost::asio::io_context _io;
    websocket::stream<tcp::socket> _ws;
    websocket::response_type _response;
    beast::flat_buffer _buffer;
    std::deque<std::string> _outbox;
    bool _opened = false;
};

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
JsonPtr parse(const std::string& text) { return JsonPtr(cJSON_Parse(text.c_str()), cJSON_Delete); }
std::string pathOf(const std::string& text)
{
    JsonPtr json = parse(text);
    const cJSON* path = json ? cJSON_GetObjectItem(json.get(), "path") : nullptr;
    return cJSON_IsString(path) ? path->valuestring : "";
}

class PropertyWebsocketTest : public HttpdFixture
{
protected:
    void configure() override
    {
        avSetString("/sim/http/uri-handler/json", "/json/");
        avSetDouble("/sim/time/elapsed-sec", 0);
    }

    void TearDown() override
    {
        sockets.clear();
        HttpdFixture::TearDown();
    }

    TestSocket& connect(const std::string& path = "/PropertyListener")
    {
        sockets.push_back(std::make_unique<TestSocket>([this] { frame(); }));
        EXPECT_EQ(sockets.back()->open(port, path), 101);
        return *sockets.back();
    }

    // Sends a message and waits, without advancing the clock, until the server has answered
    // a "get" of /sim/time/elapsed-sec sent after it: everything the message caused has
    // arrived before that answer. The marker answer is taken off the queue.
    void exchange(TestSocket& socket, const std::string& message)
    {
        if (!message.empty())
            socket.send(message);
        socket.send(R"({"command":"get","node":"/sim/time/elapsed-sec"})");
        ASSERT_TRUE(socket.pumpUntil([&] {
            return !socket.received.empty() && pathOf(socket.received.back()) == "/sim/time/elapsed-sec";
        }));
        socket.received.pop_back();
    }

    std::vector<std::unique_ptr<TestSocket>> sockets;
};

TEST_F(PropertyWebsocketTest, HandshakeAnswersTheSampleKeyAndRefusesForeignOrigins)
{
    httptest::RawClient raw(port);
    raw.send("GET /PropertyListener HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
             + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const std::string head = raw.read([this] { frame(); }, "\r\n\r\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
    EXPECT_EQ(httptest::headerOf(head, "Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    TestSocket foreign([this] { frame(); });
    EXPECT_EQ(foreign.open(port, "/PropertyListener", "http://evil.example"), 403);
    TestSocket own([this] { frame(); });
    EXPECT_EQ(own.open(port, "/PropertyListener", "http://127.0.0.1:" + std::to_string(port)), 101);
}

TEST_F(PropertyWebsocketTest, ListenersGetCompactReportsAtMostOncePerIntervalAndNoChangeIsLost)
{
    avSetInt("/a", 0);
    avSetString("/once", "before");
    avtest::LogCapture log(KS_INFO);
    TestSocket& first = connect();
    TestSocket& second = connect();
    exchange(first, R"({"command":"addListener","node":"/a"})");
    first.received.clear(); // the subscription's first report
    sockets.erase(sockets.begin() + 1); // the second closes
    (void)second;

    // One second of 60 Hz frames, /a changed in every one.
    double lastTs = -1;
    int reports = 0;
    for (int i = 1; i <= 60; ++i) {
        avSetDouble("/sim/time/elapsed-sec", i / 60.0);
        avSetInt("/a", i);
        frame();
    }
    exchange(first, "");
    for (const std::string& text : first.received) {
        EXPECT_EQ(text.find_first_of("\n "), std::string::npos) << text; // compact
        JsonPtr json = parse(text);
        ASSERT_TRUE(json) << text;
        EXPECT_STREQ(cJSON_GetObjectItem(json.get(), "path")->valuestring, "/a");
        const double ts = cJSON_GetObjectItem(json.get(), "ts")->valuedouble;
        if (lastTs >= 0) {
            EXPECT_GE(ts - lastTs, 0.05 - 1e-9);
        }
        lastTs = ts;
        ++reports;
    }
    EXPECT_GE(reports, 12);
    EXPECT_LE(reports, 20);
    // The changes after the last report are pending; the next report brings the last value.
    avSetDouble("/sim/time/elapsed-sec", 1.5);
    frame();
    exchange(first, "");
    EXPECT_EQ(cJSON_GetObjectItem(parse(first.received.back()).get(), "value")->valueint, 60);

    // A change in a frame whose report the interval skips still arrives later.
    exchange(first, R"({"command":"addListener","node":"/once"})");
    first.received.clear();
    avSetDouble("/sim/time/elapsed-sec", 2.0);
    frame(); // reports (more than the interval since the last one)
    avSetDouble("/sim/time/elapsed-sec", 2.0 + 1 / 60.0);
    avSetString("/once", "after");
    frame(); // skipped by the interval
    avSetDouble("/sim/time/elapsed-sec", 2.1);
    frame();
    exchange(first, "");
    ASSERT_FALSE(first.received.empty());
    EXPECT_EQ(pathOf(first.received.back()), "/once");
    EXPECT_STREQ(cJSON_GetObjectItem(parse(first.received.back()).get(), "value")->valuestring, "after");

    // Sockets are numbered in the order they open, whatever happened to the others.
    sockets.clear();
    for (int i = 0; i < 4000 && httpd->server()->connectionCount() > 0; ++i)
        frame();
    std::vector<int> closed;
    const auto messages = log.take();
    for (const avtest::LoggedMessage& m : messages)
        if (m.text.rfind("closing PropertyChangeWebsocket #", 0) == 0)
            closed.push_back(std::atoi(m.text.c_str() + m.text.find('#') + 1));
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0], closed[1] + 1); // the second closed first
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_EQ(closed[1], 1); // alone in its process (as ctest runs it): the first is #1
    }
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "httpd: addListener '/a' success"));
}

TEST_F(PropertyWebsocketTest, ListenerCommandsCreateNothingAndAreBounded)
{
    TestSocket& socket = connect();
    avtest::LogCapture log;
    exchange(socket, R"({"command":"addListener","node":"/missing/node"})");
    EXPECT_FALSE(avGetNode("/missing"));
    avSetInt("/a", 1);
    exchange(socket, R"({"command":"addListener","nodes":["/a"," /a ","a[0]"]})");
    exchange(socket, R"({"command":"removeListener","node":"/never"})");
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "addListener '/missing/node' ignored (not found)"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "addListener '/a' ignored (duplicate)"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "removeListener '/never' ignored (not found)"));

    // A flood of subscriptions stops at the bound.
    std::string many = R"({"command":"addListener","nodes":[)";
    for (int i = 0; i < 1100; ++i) {
        avSetInt("/many/n[" + std::to_string(i) + "]", i);
        many += (i ? ",\"" : "\"") + std::string("/many/n[") + std::to_string(i) + "]\"";
    }
    many += "]}";
    avtest::LogCapture quiet(KS_ALERT);
    exchange(socket, many);
    socket.received.clear();
    avSetDouble("/sim/time/elapsed-sec", 1);
    frame();
    exchange(socket, "");
    EXPECT_EQ(socket.received.size(), 1000u); // /a and 999 of the flood, first reports all
    quiet.take();
}

TEST_F(PropertyWebsocketTest, GetSetAndExecActOnWholeRequestsOnly)
{
    avSetString("/a", "1");
    avSetString("/b", "2");
    avSetBool("/sim/secure-flag", true);
    static std::string printed;
    printed.clear();
    KSCommandMgr::instance()->addCommand("probe-print", [](const KSPropertyNode* arg, KSPropertyNode*) {
        printed = "k=" + std::string(arg->getStringValue("k", ""));
        return true;
    });
    static bool scriptRan = false;
    KSCommandMgr::instance()->addCommand("ember", [](const KSPropertyNode*, KSPropertyNode*) { return scriptRan = true; });

    TestSocket& socket = connect();
    avtest::LogCapture log;
    exchange(socket, R"({"command":"get","nodes":["/a","/missing","/b"]})");
    ASSERT_EQ(socket.received.size(), 2u);
    EXPECT_EQ(pathOf(socket.received[0]), "/a");
    EXPECT_EQ(pathOf(socket.received[1]), "/b");
    socket.received.clear();

    exchange(socket, R"({"command":"set","node":"/a","value":"x"})");
    EXPECT_EQ(avGetString("/a"), "x");
    struct Case { const char* message; const char* logged; };
    const Case refused[] = {
        {R"({"command":"set","nodes":["/a","/b"],"values":["p","q","r"]})", "mismatched nodes/values sizes:2"},
        {R"({"command":"set","nodes":["/a","/b"],"value":"p"})", "needs exactly one node, got 2"},
        {R"({"command":"set","value":"p"})", "needs exactly one node, got 0"},
        {R"({"command":"set","nodes":["/a","/nope"],"values":["p","q"]})", "set '/nope' not found"},
        {R"({"command":"set","nodes":["/a","/b"],"values":["p",1e999]})", "a value is not a finite number"},
        {R"({"command":"exec","avcommand":"ember"})", "refused: the simulator runs in secure mode"},
        {R"({"command":"exec"})", "exec: no avcommand name"},
        {R"({"command":"exec","avcommand":"probe-print","children":[{"name":"/abs","value":1}]})", "exec 'probe-print'"},
        {R"(not json at all)", "not a JSON object"},
        {R"([1,2])", "not a JSON object"},
        {R"({"command":"frobnicate","node":"/a"})", "unknown command 'frobnicate'"},
    };
    for (const Case& c : refused)
        exchange(socket, c.message);
    const auto messages = log.take();
    for (const Case& c : refused)
        EXPECT_TRUE(avtest::LogCapture::contains(messages, c.logged)) << c.message;
    EXPECT_EQ(avGetString("/a"), "x");
    EXPECT_EQ(avGetString("/b"), "2");
    EXPECT_FALSE(avGetNode("/abs"));
    EXPECT_FALSE(scriptRan);
    EXPECT_TRUE(printed.empty());

    exchange(socket, R"({"command":"set","nodes":["/a","/b"],"values":["p","q"]})");
    EXPECT_EQ(avGetString("/a"), "p");
    EXPECT_EQ(avGetString("/b"), "q");
    exchange(socket, R"({"command":"exec","avcommand":"probe-print","children":[{"name":"k","value":3}]})");
    EXPECT_EQ(printed, "k=3");
    EXPECT_TRUE(socket.received.empty()); // set and exec answer nothing
    KSCommandMgr::instance()->removeCommand("probe-print");
    KSCommandMgr::instance()->removeCommand("ember");
}

TEST_F(PropertyWebsocketTest, OversizedMessagesCloseOnlyTheirSocket)
{
    avSetString("/a", "1");
    TestSocket& big = connect();
    TestSocket& other = connect();
    avtest::LogCapture quiet(KS_ALERT);
    big.send(std::string(1024 * 1024 + 1, 'x'));
    EXPECT_TRUE(big.pumpUntil([&] { return big.closed; }));
    exchange(other, R"({"command":"get","node":"/a"})");
    EXPECT_EQ(other.received.size(), 1u);
}

// The tree mirror through the server: the whole of /sim listed once in tree order, then only
// what moved, paced by the mirror clock the test drives.
TEST_F(PropertyWebsocketTest, TreeMirrorListsTheSubtreeThenSendsOnlyItsDeltas)
{
    int64_t nowMs = 1000;
    httpd->setMirrorClock([&nowMs] { return nowMs; });
    avSetDouble("/sim/mirror/speed", 1.0);
    avSetString("/sim/mirror/leaf", "x");
    std::vector<std::string> paths;
    const std::function<void(KSPropertyNode*)> walk = [&](KSPropertyNode* node) {
        paths.push_back(node->getPath(true));
        for (int i = 0; i < node->nChildren(); ++i)
            walk(node->getChild(i));
    };
    walk(avGetNode("/sim"));

    TestSocket& socket = connect("/PropertyTreeMirror/sim");
    for (int i = 0; i < 20; ++i)
        frame(); // nothing before the interval has passed
    EXPECT_TRUE(socket.received.empty());
    // The next message after the clock moves on, or "" when none came.
    auto next = [&] {
        nowMs += 100;
        if (!socket.pumpUntil([&] { return !socket.received.empty(); }, 200))
            return std::string();
        std::string message = socket.received.front();
        socket.received.pop_front();
        return message;
    };

    JsonPtr first = parse(next());
    ASSERT_TRUE(first);
    const cJSON* created = cJSON_GetObjectItem(first.get(), "created");
    ASSERT_EQ(cJSON_GetArraySize(created), int(paths.size()));
    int speedId = 0, leafId = 0;
    for (int i = 0; i < int(paths.size()); ++i) {
        const cJSON* item = cJSON_GetArrayItem(created, i);
        EXPECT_EQ(cJSON_GetObjectItem(item, "path")->valuestring, paths[i]);
        EXPECT_EQ(cJSON_GetObjectItem(item, "id")->valueint, i + 1);
        if (paths[i] == "/sim/mirror/speed")
            speedId = i + 1;
        if (paths[i] == "/sim/mirror/leaf")
            leafId = i + 1;
    }
    ASSERT_NE(speedId, 0);

    avSetDouble("/sim/mirror/speed", 1.00005);
    EXPECT_EQ(next(), ""); // below the threshold
    avSetDouble("/sim/mirror/speed", 1.0002);
    EXPECT_EQ(next(), R"({"changed":[[)" + std::to_string(speedId) + ",1.0002]]}");
    avGetNode("/sim/mirror")->removeChild("leaf");
    EXPECT_EQ(next(), R"({"removed":[)" + std::to_string(leafId) + "]}");

    // Client messages are not answered, and closing leaves the tree unwatched.
    socket.send("anything");
    socket.flush();
    EXPECT_EQ(next(), "");
    sockets.clear();
    for (int i = 0; i < 20; ++i)
        frame();
    EXPECT_EQ(avGetNode("/sim")->nListeners(), 0);
}

} // namespace
} // namespace aerovane::http
