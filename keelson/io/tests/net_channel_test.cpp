// Net channels: the poller's pass (deletion, closing, accepting, resolving), buffered sends
// and reads, and items split at a terminator.

#include "net_test_util.hpp"

#include "keelson/io/net_buffer.hpp"
#include "keelson/io/net_channel.hpp"
#include "keelson/misc/strutils.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <vector>

using keelson::NetBuffer;
using keelson::NetBufferChannel;
using keelson::NetChannel;
using keelson::NetChannelPoller;
using keelson::NetChat;

namespace {

// Records its events; optionally closes another channel when it reads.
class Probe : public NetChannel
{
public:
    void handleRead() override
    {
        ++reads;
        char drain[256];
        recv(drain, sizeof(drain));
        if (closeOnRead)
            closeOnRead->close();
    }
    void handleWrite() override { ++writes; }
    void handleAccept() override
    {
        ++accepts;
        const int h = accept(nullptr);
        if (h >= 0)
            accepted.setHandle(h);
    }
    void handleClose() override { ++closes; }
    void handleError(int error) override
    {
        errors.push_back(error);
        NetChannel::handleError(error);
    }
    int reads = 0, writes = 0, accepts = 0, closes = 0;
    std::vector<int> errors;
    NetChannel* closeOnRead = nullptr;
    keelson::Socket accepted;
};

// A listening channel on 127.0.0.1 and a free port.
void listenOn(NetChannel& c)
{
    ASSERT_TRUE(c.open());
    ASSERT_EQ(c.Socket::bind("127.0.0.1", 0), 0);
    ASSERT_EQ(c.listen(8), 0);
}

// A connected channel and the peer's end of it.
struct Pair {
    std::unique_ptr<keelson::Socket> listener = tcpListener();
    std::unique_ptr<keelson::Socket> peer;
    void connect(NetChannel& c)
    {
        ASSERT_TRUE(listener);
        ASSERT_TRUE(c.open());
        ASSERT_EQ(c.connect("127.0.0.1", listener->getLocalPort()), 0);
        ASSERT_TRUE(waitReadable(listener->getHandle()));
        peer = std::make_unique<keelson::Socket>();
        peer->setHandle(listener->accept(nullptr));
        ASSERT_TRUE(peer->isOpen());
    }
};

} // namespace

TEST(NetChannelPoller, PassesOverClosedDeletedAndResolvingChannels)
{
    NetChannelPoller poller;
    EXPECT_FALSE(poller.poll(0));
    Probe closed;
    poller.addChannel(&closed);
    EXPECT_FALSE(poller.poll(0));

    // A marked channel is deleted, and the one after it is still polled in the same pass.
    auto* doomed = new Probe;
    ASSERT_TRUE(doomed->open());
    doomed->shouldDelete();
    poller.addChannel(doomed);
    Probe server;
    listenOn(server);
    poller.addChannel(&server);
    auto client = connectLoopback(server.getLocalPort());
    ASSERT_TRUE(client);
    ASSERT_TRUE(waitReadable(server.getHandle()));
    EXPECT_TRUE(poller.poll(0));
    EXPECT_EQ(server.accepts, 1); // read readiness of a listening channel is an accept
    EXPECT_EQ(server.reads, 0);
    EXPECT_TRUE(server.accepted.isOpen());
}

TEST(NetChannelPoller, UnknownHostIsReportedOnceAndClosesTheChannel)
{
    LogCapture log;
    NetChannelPoller poller;
    Probe c;
    ASSERT_TRUE(c.open());
    poller.addChannel(&c);
    EXPECT_EQ(c.connect("no-such-host.invalid", 80), 0); // queued
    EXPECT_TRUE(c.isResolving());
    ASSERT_TRUE(keelson::Resolver::instance().waitForAnswer("no-such-host.invalid", 10000));
    EXPECT_FALSE(poller.poll(0)); // the resolving channel is not counted as open
    EXPECT_TRUE(c.isClosed());
    EXPECT_EQ(c.closes, 1);
    EXPECT_FALSE(poller.poll(0));
    EXPECT_EQ(log.count("Network: host lookup failed:no-such-host.invalid"), 1);
    // The lookup failure is reported by its own message only.
    EXPECT_EQ(log.starting("Network:" + std::to_string(c.getHandle()) + ": errno"), "");
}

TEST(NetChannelPoller, AHandlerThatClosesAnotherReadyChannelSuppressesItsEvent)
{
    NetChannelPoller poller;
    Probe a, b;
    Pair pa, pb;
    pa.connect(a);
    pb.connect(b);
    poller.addChannel(&a);
    poller.addChannel(&b);
    EXPECT_TRUE(poller.poll(0)); // the write events that complete the connects
    a.closeOnRead = &b;
    ASSERT_TRUE(sendAll(*pa.peer, "x") && sendAll(*pb.peer, "y"));
    ASSERT_TRUE(waitReadable(a.getHandle()) && waitReadable(b.getHandle()));
    EXPECT_TRUE(poller.poll(0));
    EXPECT_EQ(a.reads, 1);
    EXPECT_EQ(b.reads, 0);
    EXPECT_TRUE(b.isClosed());
    EXPECT_EQ(b.closes, 1);
}

TEST(NetChannel, PeerCloseClosesOnceAndFailuresReportTheirOwnError)
{
    NetChannelPoller poller;
    Probe c;
    Pair p;
    p.connect(c);
    poller.addChannel(&c);
    poller.poll(0);
    p.peer->close();
    ASSERT_TRUE(waitReadable(c.getHandle()));
    EXPECT_TRUE(poller.poll(0));
    EXPECT_TRUE(c.isClosed());
    EXPECT_EQ(c.closes, 1);
    EXPECT_FALSE(poller.poll(0));
    EXPECT_EQ(c.closes, 1);

    // A refused connection reports the error number of the failure itself.
    LogCapture log;
    Probe refused;
    poller.addChannel(&refused);
    auto gone = tcpListener();
    const int port = gone->getLocalPort();
    gone.reset();
    ASSERT_TRUE(refused.open());
    refused.connect("127.0.0.1", port);
    // Refused at once, or on the first send after the connect's write event.
    for (int i = 0; i < 100 && !refused.isClosed(); ++i) {
        poller.poll(1000);
        char byte = 0;
        if (!refused.isClosed())
            refused.send(&byte, 1);
    }
    EXPECT_TRUE(refused.isClosed());
    ASSERT_FALSE(refused.errors.empty());
    EXPECT_EQ(refused.errors.back(), ECONNREFUSED);
    EXPECT_NE(log.starting("Network:").find(": errno: " + keelson::strutils::errorString(ECONNREFUSED) + "(" +
                                            std::to_string(ECONNREFUSED) + ")"),
              std::string::npos);
}

TEST(NetChannel, ShortSendSetsWriteBlockedUntilTheNextWriteEvent)
{
    NetChannelPoller poller;
    Probe c;
    Pair p;
    p.connect(c);
    poller.addChannel(&c);
    poller.poll(0);
    const std::string chunk(1000, 'z');
    int sent = 1000;
    for (int i = 0; i < 100000 && sent == 1000; ++i)
        sent = c.send(chunk.data(), 1000);
    ASSERT_LT(sent, 1000);
    EXPECT_GE(sent, 0);
    EXPECT_TRUE(c.isWriteBlocked());
    EXPECT_FALSE(c.isClosed());
    // The peer reads everything; the next write event clears the flag.
    std::vector<char> sink(1 << 20);
    p.peer->setBlocking(false);
    while (p.peer->recv(sink.data(), int(sink.size())) > 0) {
    }
    EXPECT_TRUE(poller.poll(5000));
    EXPECT_FALSE(c.isWriteBlocked());
    EXPECT_GE(c.writes, 1);
}

TEST(NetBufferChannel, BuffersAreBoundedAndWritesGoOutInPieces)
{
    LogCapture log;
    NetBufferChannel small(16, 16);
    ASSERT_TRUE(small.push("1234567"));
    EXPECT_FALSE(small.bufferSend("0123456789", 10));
    EXPECT_EQ(small.outputBuffer().getLength(), 7);
    EXPECT_TRUE(log.has("NetBufferChannel: output buffer overflow!"));
    EXPECT_TRUE(small.bufferSend("012345678", 9));
    EXPECT_EQ(small.outputBuffer().getLength(), 16);
    EXPECT_STREQ(small.outputBuffer().getData(), "1234567012345678");

    NetChannelPoller poller;
    NetBufferChannel c;
    Pair p;
    p.connect(c);
    poller.addChannel(&c);
    const std::string queued(2000, 'q');
    ASSERT_TRUE(c.bufferSend(queued.data(), 2000));
    EXPECT_TRUE(poller.poll(5000));
    EXPECT_EQ(c.outputBuffer().getLength(), 2000 - 512);
    char got[2048];
    ASSERT_TRUE(waitReadable(p.peer->getHandle()));
    EXPECT_EQ(p.peer->recv(got, sizeof(got)), 512);

    // Once drained, close-when-done closes the channel.
    c.closeWhenDone();
    for (int i = 0; i < 10 && !c.isClosed(); ++i)
        poller.poll(5000);
    EXPECT_TRUE(c.isClosed());
}

TEST(NetChannelPoller, OnePassServesThreeHundredReadyChannels)
{
    struct Counter : NetBufferChannel {
        void handleBufferRead(NetBuffer& b) override
        {
            ++seen;
            b.clear();
        }
        int seen = 0;
    };
    auto listener = tcpListener();
    ASSERT_TRUE(listener);
    NetChannelPoller poller;
    std::vector<std::unique_ptr<Counter>> channels;
    std::vector<std::unique_ptr<keelson::Socket>> peers;
    for (int i = 0; i < 300; ++i) {
        channels.push_back(std::make_unique<Counter>());
        ASSERT_TRUE(channels.back()->open());
        ASSERT_EQ(channels.back()->connect("127.0.0.1", listener->getLocalPort()), 0);
        ASSERT_TRUE(waitReadable(listener->getHandle()));
        peers.push_back(std::make_unique<keelson::Socket>());
        peers.back()->setHandle(listener->accept(nullptr));
        poller.addChannel(channels.back().get());
    }
    EXPECT_TRUE(poller.poll(0)); // completes the connects
    for (auto& p : peers)
        ASSERT_TRUE(sendAll(*p, "."));
    for (auto& c : channels)
        ASSERT_TRUE(waitReadable(c->getHandle()));
    EXPECT_TRUE(poller.poll(0));
    int served = 0;
    for (auto& c : channels)
        served += c->seen;
    EXPECT_EQ(served, 300);
}

namespace {

// Feeds bytes to the terminator split as reads would, recording what it is handed.
class Items : public NetChat
{
public:
    explicit Items(const std::string& terminator) { setTerminator(terminator); }
    void feed(const std::string& bytes)
    {
        ASSERT_TRUE(inputBuffer().append(bytes.data(), int(bytes.size())));
        handleBufferRead(inputBuffer());
    }
    std::string held() { return std::string(inputBuffer().bytes(), size_t(inputBuffer().getLength())); }
    std::vector<std::string> items;
    std::string current;
    std::vector<int> collects;

protected:
    void collectIncomingData(const char* bytes, int count) override
    {
        current.append(bytes, size_t(count));
        collects.push_back(count);
    }
    void foundTerminator() override
    {
        items.push_back(current);
        current.clear();
    }
};

} // namespace

TEST(NetChat, ItemsEndAtTheTerminator)
{
    struct Case {
        const char* terminator;
        std::vector<std::string> reads;
        std::vector<std::string> items;
        std::string pending; // collected, no terminator yet
        std::string held;    // a terminator's start kept back
    } cases[] = {
        {"\r\n", {"a\r\nb\r\nc"}, {"a", "b"}, "c", ""},
        {"\r\n", {"abc\r"}, {}, "abc", "\r"},
        {"\r\n", {"abc\r", "\n"}, {"abc"}, "", ""},
        {"\r\n", {"x", "y", "\r", "\n"}, {"xy"}, "", ""},
        {"\n", {std::string("a\0b\nc", 5)}, {std::string("a\0b", 3)}, "c", ""},
        {"END", {"oneEN", "Dtwo", "E"}, {"one"}, "two", "E"},
        {"", {"all of it\r\n"}, {}, "all of it\r\n", ""},
        // Items longer than a search block, a terminator's first byte alone inside one.
        {"\r\n",
         {std::string(40, 'x') + "\r" + std::string(20, 'y') + "\r\nz"},
         {std::string(40, 'x') + "\r" + std::string(20, 'y')},
         "z",
         ""},
        {"\n", {std::string(17, 'a') + "\n" + std::string(33, 'b') + "\n"}, {std::string(17, 'a'), std::string(33, 'b')}, "", ""},
        {"\r\n", {std::string(31, 'c') + "\r", "\n" + std::string(15, 'd') + "\r\n"}, {std::string(31, 'c'), std::string(15, 'd')}, "", ""},
    };
    for (const Case& c : cases) {
        Items chat(c.terminator);
        for (const std::string& r : c.reads)
            chat.feed(r);
        EXPECT_EQ(chat.items, c.items) << c.reads[0];
        EXPECT_EQ(chat.current, c.pending) << c.reads[0];
        EXPECT_EQ(chat.held(), c.held) << c.reads[0];
    }
    // "abc\r" then "\n": the completing read hands over an empty piece.
    Items split("\r\n");
    split.feed("abc\r");
    split.feed("\n");
    EXPECT_EQ(split.collects, (std::vector<int>{3, 0}));

    // One byte per read gives exactly one item.
    Items slow("\r\n");
    for (char ch : std::string("hello\r\n"))
        slow.feed(std::string(1, ch));
    EXPECT_EQ(slow.items, std::vector<std::string>{"hello"});
}

// Streams dense with the terminator's bytes, in runs and apart, across the sixteen-byte
// blocks the search reads and the batches of items it finds ahead, handed over in reads of
// many sizes: the items must be those of a plain left-to-right split of the whole stream
// (terminators never overlap), and what is left must be the tail after the last terminator,
// its longest start of a terminator held back.
TEST(NetChat, ItemsAreThoseOfAPlainSplitWhateverTheBytesAndReads)
{
    const std::string terminators[] = {"\r\n", "\n", "\n\n", "aa", "ab", "END", "aba", std::string("\0\n", 2)};
    const size_t readSizes[] = {1, 2, 15, 16, 17, 31, 33, 100, 5000};
    std::mt19937 random(20270102);
    for (const std::string& terminator : terminators) {
        // An alphabet of the terminator's bytes and two others, so that candidates, runs and
        // near misses come every few bytes.
        std::string alphabet = terminator + "x" + std::string(1, '\0');
        for (int round = 0; round < 12; ++round) {
            std::string stream;
            const size_t length = 40 + random() % 3000;
            while (stream.size() < length)
                stream += random() % 5 == 0 ? terminator : std::string(1, alphabet[random() % alphabet.size()]);
            std::vector<std::string> expected;
            size_t at = 0;
            for (size_t found; (found = stream.find(terminator, at)) != std::string::npos; at = found + terminator.size())
                expected.push_back(stream.substr(at, found - at));
            const std::string rest = stream.substr(at);
            size_t kept = std::min(terminator.size() - 1, rest.size());
            while (kept > 0 && rest.compare(rest.size() - kept, kept, terminator, 0, kept) != 0)
                --kept;
            for (size_t readSize : readSizes) {
                Items chat(terminator);
                for (size_t from = 0; from < stream.size(); from += readSize)
                    chat.feed(stream.substr(from, readSize));
                const std::string what = "terminator of " + std::to_string(terminator.size()) + " bytes \"" + terminator
                                         + "\", round " + std::to_string(round) + ", reads of " + std::to_string(readSize);
                EXPECT_EQ(chat.items, expected) << what;
                EXPECT_EQ(chat.current + chat.held(), rest) << what;
                EXPECT_EQ(chat.held().size(), kept) << what;
            }
        }
    }
}

// Many items in one read, and handlers that set a terminator or close the channel part way
// through: each item must end at the terminator set when it began, however far the walk
// had looked ahead, and nothing after a close may reach the handlers.
TEST(NetChat, AHandlerSeesEveryItemOfABufferAndItsTerminatorChangesAtOnce)
{
    class Switching : public NetChat
    {
    public:
        Switching() : NetChat(8192, 16) { setTerminator("\r\n"); }
        void feed(const std::string& bytes)
        {
            ASSERT_TRUE(inputBuffer().append(bytes.data(), int(bytes.size())));
            handleBufferRead(inputBuffer());
        }
        std::vector<std::string> items;
        std::string current;
        // Items that, once ended, set the terminator after them, or close the channel.
        std::vector<std::pair<std::string, std::string>> switches;
        std::string closer;

    protected:
        void collectIncomingData(const char* bytes, int count) override { current.append(bytes, size_t(count)); }
        void foundTerminator() override
        {
            items.push_back(current);
            current.clear();
            for (const auto& [item, terminator] : switches)
                if (items.back() == item)
                    setTerminator(terminator);
            if (!closer.empty() && items.back() == closer)
                inputBuffer().clear(); // as a close empties it
        }
    };
    const auto numbered = [](int from, int to, const std::string& terminator) {
        std::string text;
        for (int i = from; i < to; ++i)
            text += "item " + std::to_string(i) + terminator;
        return text;
    };
    const auto names = [](int from, int to) {
        std::vector<std::string> v;
        for (int i = from; i < to; ++i)
            v.push_back("item " + std::to_string(i));
        return v;
    };
    const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::pair<std::string, std::string>> switches;
        std::string closer;
        std::vector<std::string> items;
        std::string pending;
    } cases[] = {
        {"300 items in one read", numbered(0, 300, "\r\n") + "tail", {}, "", names(0, 300), "tail"},
        // "\r\n" up to item 5, then "##EOF##" whose block holds what were line ends.
        {"a longer terminator set at item 5",
         numbered(0, 6, "\r\n") + "a\r\nb\r\n##EOF##" + numbered(6, 8, "##EOF##"),
         {{"item 5", "##EOF##"}},
         "",
         join(names(0, 6), join({"a\r\nb\r\n"}, names(6, 8))),
         ""},
        // The same length, different bytes: "\r\n" is data after item 40.
        {"a terminator of the same length set at item 40, past a search's look-ahead",
         numbered(0, 41, "\r\n") + "x\r\ny;;" + numbered(41, 45, ";;"),
         {{"item 40", ";;"}},
         "",
         join(names(0, 41), join({"x\r\ny"}, names(41, 45))),
         ""},
        {"set and set back in one read",
         numbered(0, 3, "\r\n") + "one|" + numbered(3, 5, "\r\n"),
         {{"item 2", "|"}, {"one", "\r\n"}},
         "",
         join(names(0, 3), join({"one"}, names(3, 5))),
         ""},
        {"no terminator after item 1: the rest is data",
         numbered(0, 4, "\r\n"),
         {{"item 1", ""}},
         "",
         names(0, 2),
         "item 2\r\nitem 3\r\n"},
        {"closed at item 7", numbered(0, 50, "\r\n"), {}, "item 7", names(0, 8), ""},
    };
    for (const Case& c : cases) {
        Switching chat;
        chat.switches = c.switches;
        chat.closer = c.closer;
        chat.feed(c.bytes);
        EXPECT_EQ(chat.items, c.items) << c.what;
        EXPECT_EQ(chat.current, c.pending) << c.what;
    }
}

TEST(NetChat, ItemsArriveOverASocket)
{
    struct Lines : NetChat {
        void collectIncomingData(const char* b, int n) override { current.append(b, size_t(n)); }
        void foundTerminator() override
        {
            items.push_back(current);
            current.clear();
        }
        std::string current;
        std::vector<std::string> items;
    };
    NetChannelPoller poller;
    Lines chat;
    chat.setTerminator("\r\n");
    Pair p;
    p.connect(chat);
    poller.addChannel(&chat);
    ASSERT_TRUE(sendAll(*p.peer, "GET /a\r\nGET /b\r\npartial"));
    for (int i = 0; i < 100 && chat.items.size() < 2; ++i)
        poller.poll(5000);
    EXPECT_EQ(chat.items, (std::vector<std::string>{"GET /a", "GET /b"}));
    EXPECT_EQ(chat.current, "partial");
}

// A sender faster than the buffer is taken in more than one buffer per ready event, but
// only in bounded bites, so one flooding peer leaves the rest of the pass its turn.
TEST(NetChat, AReadEventTakesSeveralBuffersUpToABound)
{
    struct Lines : NetChat {
        Lines() : NetChat(16, 16) { setTerminator("\n"); }
        void foundTerminator() override { ++items; }
        int items = 0;
    };
    NetChannelPoller poller;
    Lines chat;
    Pair p;
    p.connect(chat);
    poller.addChannel(&chat);
    EXPECT_TRUE(poller.poll(0)); // completes the connect
    std::string twenty;
    for (int i = 0; i < 20; ++i)
        twenty += "line\n";
    ASSERT_TRUE(sendAll(*p.peer, twenty));
    ASSERT_TRUE(waitReadable(chat.getHandle()));
    EXPECT_TRUE(poller.poll(5000));
    EXPECT_EQ(chat.items, 20) << "100 bytes through a 16-byte buffer in one pass";

    std::string flood;
    for (int i = 0; i < 200; ++i)
        flood += "line\n";
    ASSERT_TRUE(sendAll(*p.peer, flood));
    ASSERT_TRUE(waitReadable(chat.getHandle()));
    EXPECT_TRUE(poller.poll(5000));
    EXPECT_GT(chat.items, 20);
    EXPECT_LE(chat.items, 20 + 16 * 16 / 5) << "at most 16 buffers in one pass";
    for (int i = 0; i < 100 && chat.items < 220; ++i)
        poller.poll(5000);
    EXPECT_EQ(chat.items, 220);
}
