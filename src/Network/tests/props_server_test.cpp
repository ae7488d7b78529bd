// The telnet property server with clients on 127.0.0.1: the commands and their replies,
// subscriptions and their publication, script blocks and the secure mode, the limits that
// keep one client from harming another (long lines, large replies, hang-ups, a removed
// directory). The server works only when the test calls process(); clients wait on their
// socket, never on a clock.

#include "src/Network/props.hpp"

#include "src/Network/io_manager.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/secret_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/platform/socket.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace kp = keelson::platform;

class Client
{
public:
    Client(AVProps& server) : _server(server)
    {
        _fd = kp::socketOpen(true);
        kp::NetAddress a;
        a.set("127.0.0.1", server.boundPort());
        connected = kp::socketConnect(_fd, a) == 0;
        kp::socketSetBlocking(_fd, false);
    }
    ~Client() { hangUp(); }
    void hangUp()
    {
        if (_fd >= 0)
            kp::socketClose(_fd);
        _fd = -1;
    }
    void send(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            const int n = kp::socketSend(_fd, text.data() + done, text.size() - done);
            if (n > 0)
                done += size_t(n);
            else
                _server.process();
        }
    }
    /// Passes of the server until the reply ends with `end` (or nothing more comes).
    std::string until(const std::string& end, int passes = 2000)
    {
        for (int i = 0; i < passes; ++i) {
            _server.process();
            std::vector<kp::PollEntry> e(1);
            e[0].fd = _fd;
            e[0].wantRead = true;
            kp::socketPoll(e, 5);
            char buf[65536];
            for (int n; (n = kp::socketRecv(_fd, buf, sizeof buf)) > 0;)
                _got.append(buf, size_t(n));
            if (_got.size() >= end.size() && _got.compare(_got.size() - end.size(), end.size(), end) == 0)
                break;
        }
        std::string out;
        out.swap(_got);
        return out;
    }
    /// What one pass of the server sent: the pass, then whatever has arrived (waiting for
    /// the first bytes a bounded time, so that a reply left for a later pass fails).
    std::string afterOnePass()
    {
        _server.process();
        std::vector<kp::PollEntry> e(1);
        e[0].fd = _fd;
        e[0].wantRead = true;
        kp::socketPoll(e, 1000);
        std::string got;
        char buf[65536];
        for (int n; (n = kp::socketRecv(_fd, buf, sizeof buf)) > 0;)
            got.append(buf, size_t(n));
        return got;
    }
    /// One line and the reply up to the next prompt.
    std::string ask(const std::string& line, const std::string& end = "> ")
    {
        send(line + "\r\n");
        return until(end);
    }
    bool connected = false;

private:
    AVProps& _server;
    int _fd = -1;
    std::string _got;
};

class PropsServerTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        server = std::make_unique<AVProps>(std::vector<std::string> {"telnet", "0"});
        ASSERT_TRUE(server->open());
        props()->setBoolValue("/sim/secure-flag", true);
        props()->setStringValue("/sim/aircraft", "petrel");
    }
    void TearDown() override
    {
        server.reset();
        avtest::GlobalsTest::TearDown();
    }
    std::unique_ptr<AVProps> server;
};

TEST_F(PropsServerTest, CommandsAndTheirReplies)
{
    Client c(*server);
    ASSERT_TRUE(c.connected);
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"", "/> "},
        {"cd sim", "/sim[0]> "},
        {"pwd", "/sim[0]\r\n/sim[0]> "},
        {"get aircraft", "aircraft = 'petrel' (string)\r\n/sim[0]> "},
        {"cd /", "/> "},
        {"cd ..", "-ERR \"attempt to move past root with '..'\"\r\n/> "},
        {"get no/such", "no/such = '' (unknown)\r\n/> "},
        {"set a/b hello world", "a/b = 'hello world' (string)\r\n/> "},
        {"setb x 1", "x True  (bool)\r\n/> "},
        {"setb y maybe", "y (unknown)\r\n/> "},
        {"seti n 5 6", "n 5 (unknown)\r\n/> "},
        {"seti n 5", "n 5 (int)\r\n/> "},
        {"setd d 2.5", "d 2.5 (double)\r\n/> "},
        {"del /a b", "Delete /ab\r\n/> "},
        {"get a/b", "a/b = '' (unknown)\r\n/> "},
        {"cd nowhere", "-ERR \"node 'nowhere' not found\"\r\n/> "},
        {"run", "no command specified\r\n/> "},
        {"run no-such-command", "*failed*\r\n/> "},
        {"subscribe", "Error:Wrong argument count for:subscribe\r\n/> "},
    };
    for (const auto& k : cases)
        EXPECT_EQ(c.ask(k.line), k.reply) << k.line;

    const std::string help = c.ask("help");
    EXPECT_EQ(help.size(), 1088u + 3u);
    EXPECT_EQ(help.rfind("Valid commands are:\r\n\r\ncd <dir>", 0), 0u);
    EXPECT_NE(help.find("subscribe <var>\t   subscribe to property changes \r\n"), std::string::npos);
    EXPECT_EQ(c.ask("bogus"), help);

    const std::string listed = c.ask("ls");
    for (const char* line : {"\r\nsim/\r\n", "\r\nx =\t'true'\t(bool)\r\n", "\r\nn =\t'5'\t(int)\r\n",
                             "\r\nd =\t'2.5'\t(double)\r\n", "\r\na =\t''\t(none)\r\n"})
        EXPECT_NE(("\r\n" + listed).find(line), std::string::npos) << line;
    EXPECT_EQ(listed.find("[0]"), std::string::npos);
    c.ask("set list/item[2] two");
    c.ask("set list/item zero");
    EXPECT_EQ(c.ask("ls list"), "item[2] =\t'two'\t(string)\r\nitem =\t'zero'\t(string)\r\n/> ");
    // Data mode: bare values, no prompt.
    c.send("data\r\nget sim/aircraft\r\nget no/such\r\nrun\r\nprompt\r\n");
    EXPECT_EQ(c.until("> "), "petrel\r\n\r\n/> ");
    const std::string dumped = c.ask("dump sim", "\r\n/> ");
    EXPECT_NE(dumped.find("<?xml version=\"1.0\"?>"), std::string::npos);
}

TEST_F(PropsServerTest, CommandsRunThroughTheCommandManager)
{
    KSCommandMgr::instance()->addCommand("props-test-command", [](const KSPropertyNode* arg, KSPropertyNode*) {
        return std::string(arg->getStringValue("a/b", "")) == "1" && std::string(arg->getStringValue("c", "x")).empty();
    });
    Client c(*server);
    EXPECT_EQ(c.ask("run props-test-command a/b=1 c= bad"), "<completed>\r\n/> ");
    EXPECT_EQ(c.ask("run props-test-command a/b=2"), "*failed*\r\n/> ");
    KSCommandMgr::instance()->removeCommand("props-test-command");
    // "ember" runs script code: refused in secure mode, like an Ember block.
    EXPECT_EQ(c.ask("run ember script=1"), "Simulator running in secure mode, Ember execution blocked.\r\n/> ");
    // So does "dialog-new": a description carries open, close and binding scripts.
    EXPECT_EQ(c.ask("run dialog-new name=x"), "Simulator running in secure mode, Ember execution blocked.\r\n/> ");
    // And "reload-quick-gui": the root QML's scripts run any command.
    EXPECT_EQ(c.ask("run reload-quick-gui"), "Simulator running in secure mode, Ember execution blocked.\r\n/> ");
}

TEST_F(PropsServerTest, SubscriptionsPublishTheLatestValueOnce)
{
    Client a(*server), b(*server);
    EXPECT_EQ(a.ask("subscribe /a/b"), "subscribe /a/b\r\n/> ");
    EXPECT_EQ(b.ask("cd sim"), "/sim[0]> ");
    props()->setStringValue("/a/b", "first");
    props()->setStringValue("/a/b", "latest");
    EXPECT_EQ(a.until("\r\n"), "/a/b=latest\r\n");
    // Two clients keep their own folders; b heard nothing.
    EXPECT_EQ(b.ask("pwd"), "/sim[0]\r\n/sim[0]> ");
    EXPECT_EQ(a.ask("pwd"), "/\r\n/> ");
    EXPECT_EQ(a.ask("unsubscribe /a/b"), "/> ");
    props()->setStringValue("/a/b", "unheard");
    EXPECT_EQ(a.until("\r\n", 20), "");
    a.send("quit\r\n");
    EXPECT_EQ(a.until("never", 20), "");
    EXPECT_EQ(b.ask("pwd"), "/sim[0]\r\n/sim[0]> ");
    server->process();
    EXPECT_EQ(server->clientCount(), 1u);
}

TEST_F(PropsServerTest, RepliesAndPublicationsLeaveInThePassThatMadeThem)
{
    // On loopback a line is at the server once its send returns: the pass that reads it
    // answers it, and the pass after a change publishes it.
    Client c(*server);
    server->process(); // the connection is taken
    c.send("subscribe /p/q\r\n");
    EXPECT_EQ(c.afterOnePass(), "subscribe /p/q\r\n/> ");
    props()->setDoubleValue("/p/q", 2.5);
    EXPECT_EQ(c.afterOnePass(), "/p/q=2.5\r\n");
    c.send("get /p/q\r\n");
    EXPECT_EQ(c.afterOnePass().rfind("/p/q = '2.5'", 0), 0u);
}

TEST_F(PropsServerTest, ANodeRemovedBeforeItsPublicationIsNotPublished)
{
    // All lines in one pass: the children change and go before the publication, which then
    // holds them but must not read them as part of the tree. A sibling that stays is told.
    Client c(*server);
    c.send("subscribe /a\r\nset /a/b 5\r\nset /a/c/d 6\r\nset /a/e 7\r\ndel a b\r\ndel a c\r\nget a/e\r\n");
    EXPECT_EQ(c.until("/a/e=7\r\n"), "subscribe /a\r\n/> /a/b = '5' (string)\r\n/> /a/c/d = '6' (string)\r\n/> "
                                     "/a/e = '7' (string)\r\n/> Delete ab\r\n/> Delete ac\r\n/> "
                                     "a/e = '7' (string)\r\n/> /a/e=7\r\n");
    // A new child of the same name is a node of its own, heard as usual.
    c.send("set /a/b 8\r\n");
    EXPECT_EQ(c.until("/a/b=8\r\n"), "/a/b = '8' (string)\r\n/> /a/b=8\r\n");
}

TEST_F(PropsServerTest, SecretsNeverLeaveInTheClear)
{
    // The proxy's login is written through the server like any value, but no reply, listing,
    // dump or subscription shows it.
    props()->setStringValue("/sim/presets/proxy/host", "proxy.local");
    for (const char* p : {"/sim/presets/proxy/host", "/sim/presets/proxy/authentication"})
        props()->getNode(p, true)->setAttribute(KSPropertyNode::ARCHIVE, true);
    Client c(*server);
    std::string seen = c.ask("subscribe /sim/presets/proxy/authentication");
    // The subscription's line follows the reply and its prompt.
    seen += c.ask("set /sim/presets/proxy/authentication pilot:hunter2", "=***\r\n");
    EXPECT_EQ(std::string(props()->getStringValue("/sim/presets/proxy/authentication")), "pilot:hunter2");
    seen += c.ask("get /sim/presets/proxy/authentication");
    seen += c.ask("ls /sim/presets/proxy");
    seen += c.ask("dump /sim/presets");
    // The voice radio's password likewise, in a dump of its own.
    props()->setStringValue("/sim/avcom/register/password", "hunter2");
    props()->getNode("/sim/avcom/register/password")->setAttribute(KSPropertyNode::ARCHIVE, true);
    const std::string radio = c.ask("dump /sim/avcom", "\r\n/> ");
    EXPECT_NE(radio.find("<password type=\"string\">***</password>"), std::string::npos) << radio;
    seen += radio;
    // A link to a secret shows no more of it than the secret itself.
    KSPropertyNode* link = props()->getNode("/links/proxy", true);
    link->alias("/sim/presets/proxy/authentication");
    link->setAttribute(KSPropertyNode::ARCHIVE, true);
    seen += c.ask("dump /links", "\r\n/> ");
    seen += c.ask("get /links/proxy");
    seen += c.ask("data", "");
    seen += c.ask("get /sim/presets/proxy/authentication", "***\r\n");
    EXPECT_EQ(seen.find("hunter2"), std::string::npos) << seen;
    for (const char* shown : {"authentication = '***' (string)", "/sim/presets/proxy/authentication=***",
                              "authentication =\t'***'\t(string)", "<authentication type=\"string\">***</authentication>",
                              "<host type=\"string\">proxy.local</host>", "<proxy type=\"string\">***</proxy>",
                              "/links/proxy = '***' (string)"})
        EXPECT_NE(seen.find(shown), std::string::npos) << shown << " in\n" << seen;
}

TEST_F(PropsServerTest, ADumpIsWhatItsMaskedCopyWritesWhateverItHoldsThatIsNotWritten)
{
    // Subtrees with links and secrets, archived or not: each dump reads as the copy with the
    // secrets masked would write, and no secret shows.
    props()->setStringValue("/sim/presets/proxy/authentication", "pilot:hunter2");
    props()->setDoubleValue("/d/plain/x", 1.5);
    props()->setStringValue("/d/plain/_attr_/unit", "m");
    props()->setIntValue("/d/plain/y", 2);
    for (const char* p : {"/d/plain/x", "/d/plain/y", "/d/plain/_attr_/unit"})
        props()->getNode(p)->setAttribute(KSPropertyNode::ARCHIVE, true);
    props()->getNode("/d/hidden/link", true)->alias("/sim/presets/proxy/authentication");
    props()->getNode("/d/hidden/other", true)->alias("/d/plain/y");
    props()->getNode("/d/shown/link", true)->alias("/d/plain/x");
    props()->getNode("/d/shown/link")->setAttribute(KSPropertyNode::ARCHIVE, true);
    props()->getNode("/d/secret/link", true)->alias("/sim/presets/proxy/authentication");
    props()->getNode("/d/secret/link")->setAttribute(KSPropertyNode::ARCHIVE, true);
    props()->setStringValue("/d/plain/_attr_/via", "");
    props()->getNode("/d/plain/_attr_/via")->setAttribute(KSPropertyNode::ARCHIVE, true);
    Client c(*server);
    c.ask("data", "");
    for (const char* path : {"/d/plain", "/d/hidden", "/d/shown", "/d/secret", "/d", "/sim/presets"}) {
        SCOPED_TRACE(path);
        const KSPropertyNode_ptr shown = new KSPropertyNode;
        aerovane::copyPropertiesShown(props()->getNode(path), shown.get());
        std::ostringstream expected;
        writeProperties(expected, shown.get(), false, KSPropertyNode::ARCHIVE);
        const std::string dumped = c.ask(std::string("dump ") + path, "</PropertyList>\n\r\n");
        EXPECT_EQ(dumped, expected.str() + "\r\n");
        EXPECT_EQ(dumped.find("hunter2"), std::string::npos) << dumped;
    }
}

TEST_F(PropsServerTest, EmberBlocksNeedTheirPermission)
{
    Client c(*server);
    c.send("ember\r\nvar x = 1;\r\n##EOF##\r\n");
    EXPECT_EQ(c.until("> "), "Simulator running in secure mode, Ember execution blocked.\r\n/> ");
    // Another marker; a marker named "EOF" in capitals is no marker choice.
    c.send("ember eof END\r\nreturn 1;\r\nEND\r\n");
    EXPECT_EQ(c.until("> "), "Simulator running in secure mode, Ember execution blocked.\r\n/> ");
    // No script subsystem here: with the permission the block is run by nobody and the
    // prompt follows.
    props()->setBoolValue("/sim/secure-flag", false);
    c.send("ember\r\nreturn 1;\r\n##EOF##\r\n");
    EXPECT_EQ(c.until("> "), "/> ");
}

TEST_F(PropsServerTest, BadInputHarmsNoOtherClient)
{
    Client a(*server), b(*server);
    // A line over 8192 bytes is refused; the client goes on.
    EXPECT_EQ(a.ask("get " + std::string(9000, 'x')), "-ERR \"line longer than 8192 bytes refused\"\r\n/> ");
    EXPECT_EQ(a.ask("pwd"), "/\r\n/> ");
    // Binary bytes make an unknown command: the help text.
    EXPECT_NE(a.ask(std::string("\x01\xff\x7f zz", 6)).find("Valid commands are:"), std::string::npos);
    // The current folder removed under the client: -ERR, back at the root.
    EXPECT_EQ(b.ask("cd sim"), "/sim[0]> ");
    EXPECT_EQ(a.ask("del / sim"), "Delete /sim\r\n/> ");
    const std::string listed = b.ask("ls");
    EXPECT_EQ(listed.rfind("-ERR \"current directory /sim[0] no longer exists; back at /\"\r\n", 0), 0u) << listed;
    EXPECT_EQ(listed.substr(listed.size() - 3), "/> ");
    // A client that hangs up is gone at the next pass.
    a.hangUp();
    for (int i = 0; i < 5 && server->clientCount() > 1; ++i)
        server->process();
    EXPECT_EQ(server->clientCount(), 1u);
    EXPECT_EQ(b.ask("pwd"), "/\r\n/> ");
}

// A command that runs the main loop while it works, as the launcher opened in a flight
// does: its window pumps every subsystem, this server included, until it is closed.
class LoopingCommand
{
public:
    explicit LoopingCommand(std::function<void()> whileOpen) : _whileOpen(std::move(whileOpen))
    {
        KSCommandMgr::instance()->addCommand("props-test-loop", this, &LoopingCommand::run);
    }
    ~LoopingCommand() { KSCommandMgr::instance()->removeCommand("props-test-loop"); }
    int runs = 0;

private:
    bool run(const KSPropertyNode*, KSPropertyNode*)
    {
        if (++runs > 1)
            return false; // started again from inside itself
        _whileOpen();
        return true;
    }
    std::function<void()> _whileOpen;
};

TEST_F(PropsServerTest, AClientThatHangsUpDuringItsCommandGoesAfterTheCommand)
{
    Client a(*server), b(*server);
    EXPECT_EQ(b.ask("cd sim"), "/sim[0]> ");
    LoopingCommand loop([&] {
        a.hangUp();
        for (int i = 0; i < 50; ++i)
            server->process();
        // The others are served meanwhile.
        EXPECT_EQ(b.ask("pwd"), "/sim[0]\r\n/sim[0]> ");
    });
    a.send("run props-test-loop\r\n");
    for (int i = 0; i < 50 && loop.runs == 0; ++i)
        server->process();
    EXPECT_EQ(loop.runs, 1);
    for (int i = 0; i < 5 && server->clientCount() > 1; ++i)
        server->process();
    EXPECT_EQ(server->clientCount(), 1u);
    EXPECT_EQ(b.ask("pwd"), "/sim[0]\r\n/sim[0]> ");
}

TEST_F(PropsServerTest, LinesSentDuringACommandRunAfterIt)
{
    Client c(*server);
    LoopingCommand loop([&] {
        c.send("get /sim/aircraft\r\n");
        for (int i = 0; i < 50; ++i)
            server->process();
    });
    c.send("run props-test-loop\r\n");
    EXPECT_EQ(c.until("(string)\r\n/> "), "<completed>\r\n/> /sim/aircraft = 'petrel' (string)\r\n/> ");
    EXPECT_EQ(loop.runs, 1);
}

TEST_F(PropsServerTest, LargeDumpArrivesWhole)
{
    KSPropertyNode* big = props()->getNode("/big", true);
    for (int i = 0; i < 50000; ++i)
    {
        KSPropertyNode* n = big->getNode("n" + std::to_string(i / 100), true)->getChild("value", i % 100, true);
        n->setDoubleValue(i * 0.5);
        n->setAttribute(KSPropertyNode::ARCHIVE, true); // "dump" writes the archived nodes
    }
    std::ostringstream expected;
    writeProperties(expected, big, false, KSPropertyNode::ARCHIVE);
    ASSERT_GT(expected.str().size(), 16384u);
    Client c(*server);
    const std::string got = c.ask("dump /big", "\r\n/> ");
    EXPECT_EQ(got, expected.str() + "\r\n/> ");
}

TEST_F(PropsServerTest, ListensOnLoopbackAndCountsItsFields)
{
    EXPECT_THROW(AVProps({"telnet"}), AVProtocolConfigError);
    EXPECT_THROW(AVProps({"telnet", "1", "2"}), AVProtocolConfigError);
    AVProps seven({"props", "socket", "bi", "20", "", "0", "tcp"});
    EXPECT_EQ(seven.rate_hz(), 20);
    ASSERT_TRUE(seven.open());
    EXPECT_FALSE(seven.open()); // already in use
    // Bound to 127.0.0.1 only: 127.0.0.2 reaches nothing.
    const int fd = kp::socketOpen(true);
    kp::NetAddress other;
    other.set("127.0.0.2", seven.boundPort());
    EXPECT_NE(kp::socketConnect(fd, other), 0);
    kp::socketClose(fd);
}

TEST_F(PropsServerTest, TheChannelManagerMakesTheServer)
{
    AVIO io;
    AVProtocol* made = io.addChannelFromConfig("telnet,0");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<AVProps*>(made), nullptr);
    EXPECT_EQ(made->rate_hz(), 5);
    avtest::LogCapture log(KS_ALERT);
    EXPECT_EQ(io.addChannelFromConfig("props,1,2"), nullptr);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "AVProps: incorrect number of configuration arguments"));
    io.shutdown();
}

} // namespace
