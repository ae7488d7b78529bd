// Sockets and addresses: numeric and named hosts, the resolver thread's queued lookups and
// their retry, binds that must not fall back to another address, the poll-based select,
// the would-block test and a multicast group joined inside a network namespace.

#include "net_test_util.hpp"

#include "keelson/io/socket.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using keelson::IPAddress;
using keelson::Resolver;
using keelson::Socket;

// Checks addresses, the resolver and sockets against the real system, with loopback as the
// network, so answers come from the host's own name lookup and kernel. The tests lean on state
// outside their own objects: the resolver's cached answers and clock, the last socket error, and
// log text caught by a LogCapture that must exist before the call it observes. The final test
// starts this same program again in a separate network namespace and judges the child by its
// output.
TEST(IPAddress, HostsAndRecords)
{
    struct Case {
        const char* host;
        const char* text; // null: no record
    } cases[] = {
        {"", "0.0.0.0"},
        {"<broadcast>", "255.255.255.255"},
        {"10.1.2.3", "10.1.2.3"},
        {"localhost", "127.0.0.1"},
        {"no-such-host.invalid", nullptr},
    };
    for (const Case& c : cases) {
        IPAddress a(c.host, 5600);
        // An address without a record drops the port it was built with: 5600 reads back as 0. The
        // message check spells out one host, so another row with a null text would need its own
        // wording.
        if (!c.text) {
            EXPECT_FALSE(a.isValid()) << c.host;
            EXPECT_EQ(a.getHost(), nullptr);
            EXPECT_EQ(a.getPort(), 0);
            EXPECT_NE(a.lookupError().find("getaddrinfo failed for 'no-such-host.invalid' : "), std::string::npos);
            continue;
        }
        ASSERT_TRUE(a.isValid()) << c.host;
        EXPECT_STREQ(a.getHost(), c.text);
        EXPECT_EQ(a.getPort(), 5600);
        IPAddress copy = a;
        copy.setPort(7);
        EXPECT_EQ(copy.getPort(), 7);
        EXPECT_EQ(a.getPort(), 5600);
    }
    IPAddress none;
    EXPECT_FALSE(none.isValid());
    // Without a record there is nowhere to keep a port, so 9 is lost. The getAddr call below is
    // made for its side effect: it gives the object a record, which then reads as 0.0.0.0.
    none.setPort(9);
    EXPECT_EQ(none.getPort(), 0);
    none.getAddr();
    EXPECT_STREQ(none.getHost(), "0.0.0.0");
}

TEST(IPAddress, GetHostIsPerThread)
{
    IPAddress a("10.1.2.3", 1);
    IPAddress b("10.9.8.7", 1);
    std::atomic<bool> differs{false};
    // The two threads ask for different hosts at the same time, so text kept in one shared buffer
    // would show up as the other thread's address.
    auto run = [&](const IPAddress& x, const char* want) {
        for (int i = 0; i < 2000; ++i)
            if (std::string(x.getHost()) != want)
                differs = true;
    };
    std::thread t1(run, std::cref(a), "10.1.2.3");
    std::thread t2(run, std::cref(b), "10.9.8.7");
    t1.join();
    t2.join();
    EXPECT_FALSE(differs);
}

TEST(Resolver, QueuedLookupsAnswerLaterAndFailuresAreRetried)
{
    // Names no other test asks for: the resolver's answers are kept for the whole process. (Host
    // names are matched without regard to case, so this one is localhost.)
    const std::string kKnown = "LocalHost";
    const std::string kUnknown = "resolver-retry-test.invalid";
    std::atomic<int64_t> now{1000};
    Resolver::instance().setClock([&] { return now.load(); });
    // The clock lambda refers to the local counter, and the resolver outlives this test. A
    // destructor puts the real millisecond clock back even when an ASSERT returns early; being
    // declared after the counter, it runs while that still exists.
    struct RealClockAfter {
        ~RealClockAfter()
        {
            Resolver::instance().setClock([] { return keelson::platform::monotonicNanoseconds() / 1000000; });
        }
    } realClockAfter;

    IPAddress found;
    // False means no answer yet, and the call itself queues the name. The same call returns true
    // once the thread has answered.
    EXPECT_FALSE(IPAddress::tryLookup(kKnown, found));
    ASSERT_TRUE(Resolver::instance().waitForAnswer(kKnown, 10000));
    ASSERT_TRUE(IPAddress::tryLookup(kKnown, found));
    ASSERT_TRUE(found.isValid());
    EXPECT_STREQ(found.getHost(), "127.0.0.1");

    // A numeric address is answered without the thread.
    IPAddress numeric;
    ASSERT_TRUE(IPAddress::tryLookup("10.1.2.3", numeric));
    EXPECT_STREQ(numeric.getHost(), "10.1.2.3");

    // Starts out valid, so the later isValid check proves the failed answer replaced it. True from
    // tryLookup means answered, not resolved.
    IPAddress unknown("10.0.0.1", 1);
    EXPECT_FALSE(IPAddress::tryLookup(kUnknown, unknown));
    ASSERT_TRUE(Resolver::instance().waitForAnswer(kUnknown, 10000));
    ASSERT_TRUE(IPAddress::tryLookup(kUnknown, unknown));
    EXPECT_FALSE(unknown.isValid());

    // The failure stands for the retry interval, then the name is asked again.
    now += Resolver::kRetryFailedMs - 1;
    // The failure was recorded at 1000, so its age here is one millisecond short of the interval.
    // One more makes it equal, which already counts as expired: the next call returns false and
    // queues a new lookup.
    EXPECT_TRUE(IPAddress::tryLookup(kUnknown, unknown));
    now += 1;
    EXPECT_FALSE(IPAddress::tryLookup(kUnknown, unknown));
    ASSERT_TRUE(Resolver::instance().waitForAnswer(kUnknown, 10000));
    EXPECT_TRUE(IPAddress::tryLookup(kUnknown, unknown));
    EXPECT_FALSE(unknown.isValid());
    // A success stays cached whatever the time.
    now += 10 * Resolver::kRetryFailedMs;
    EXPECT_TRUE(IPAddress::tryLookup(kKnown, found));
}

TEST(Socket, UnresolvableHostsFailBindAndConnect)
{
    LogCapture log;
    Socket s;
    ASSERT_TRUE(s.open(false));
    EXPECT_LT(s.bind("no-such-host.invalid", 0), 0);
    EXPECT_EQ(log.starting("bind(no-such-host.invalid:0) failed: getaddrinfo failed for 'no-such-host.invalid' : ").empty(), false);
    EXPECT_LT(s.connect("no-such-host.invalid", 5000), 0);
    // Nothing was bound: the socket still has no port.
    EXPECT_EQ(s.getLocalPort(), 0);

    Socket busy;
    ASSERT_TRUE(busy.open(true));
    auto listener = tcpListener();
    ASSERT_TRUE(listener);
    // Both sockets are TCP because UDP has separate port numbers and would not collide. Here the
    // address resolves and the system refuses it, so the log carries an errno instead of a lookup
    // error.
    EXPECT_LT(busy.bind("127.0.0.1", listener->getLocalPort()), 0);
    EXPECT_NE(log.starting("bind(127.0.0.1:" + std::to_string(listener->getLocalPort()) + ") failed. Errno "), "");

    Socket closed;
    EXPECT_EQ(closed.close(), -1);
    EXPECT_FALSE(closed.isOpen());
}

TEST(Socket, SelectCompactsTheReadyOnes)
{
    EXPECT_EQ(Socket::select(nullptr, nullptr, 0), 0);
    Socket* none[] = {nullptr};
    EXPECT_EQ(Socket::select(none, none, 0), 0);

    auto a = udpReceiver();
    auto b = udpReceiver();
    ASSERT_TRUE(a && b);
    Socket* reads[] = {a.get(), b.get(), nullptr};
    // A timeout gives -2, unlike the 0 for having no sockets at all, and empties the array. That
    // is why a fresh one is built below.
    EXPECT_EQ(Socket::select(reads, nullptr, 0), -2);
    EXPECT_EQ(reads[0], nullptr);

    Socket sender;
    ASSERT_TRUE(sender.open(false));
    IPAddress to("127.0.0.1", b->getLocalPort());
    ASSERT_EQ(sender.sendto("x", 1, 0, &to), 1);
    // A zero timeout makes select look just once, so the datagram must have arrived beforehand.
    ASSERT_TRUE(waitReadable(b->getHandle()));
    Socket* reads2[] = {a.get(), b.get(), nullptr};
    Socket* writes[] = {&sender, nullptr};
    // The result counts both arrays: b is readable and sender writable, giving 2. Ready sockets
    // move to the front with a null after them, so {a, b, null} becomes {b, null}.
    EXPECT_EQ(Socket::select(reads2, writes, 0), 2);
    EXPECT_EQ(reads2[0], b.get());
    EXPECT_EQ(reads2[1], nullptr);
    EXPECT_EQ(writes[0], &sender);
    EXPECT_EQ(writes[1], nullptr);

    IPAddress from;
    char byte = 0;
    EXPECT_EQ(b->recvfrom(&byte, 1, 0, &from), 1);
    EXPECT_STREQ(from.getHost(), "127.0.0.1");
    EXPECT_EQ(from.getPort(), sender.getLocalPort());
}

TEST(Socket, WouldBlockIsTestedOnceAndCleared)
{
    LogCapture log;
    auto s = udpReceiver();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->setBlocking(false), 0);
    char byte;
    EXPECT_LT(s->recv(&byte, 1), 0);
    // The test consumes the error, so it must directly follow the failed recv. Asking again finds
    // 0, returns false and logs a message.
    EXPECT_TRUE(Socket::isNonBlockingError());
    EXPECT_EQ(Socket::errorNumber(), 0);
    EXPECT_FALSE(Socket::isNonBlockingError());
    EXPECT_NE(log.starting("isNonBlockingError: WSAGetLastError():"), "");
}

TEST(Socket, ConnectWithoutARecordFails)
{
    Socket s;
    ASSERT_TRUE(s.open(false));
    IPAddress missing("no-such-host.invalid", 9);
    EXPECT_LT(s.connect(&missing), 0);
    EXPECT_LT(s.connect(nullptr), 0);
}

// Run inside a network namespace of its own (see below): the group is joined on the
// namespace's loopback and a datagram sent to the group arrives; a connect to the broadcast
// address (refused by the system unless broadcasting is allowed) works.
TEST(Multicast, BindJoinsTheGroup)
{
    const char* inside = std::getenv("KS_IN_NETNS");
    if (!inside) {
        // Resolved before the shell starts, since inside it this link would name the shell.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        auto child = keelson::platform::ChildProcess::start(
            {"unshare", "-rn", "sh", "-c",
             "ip link set lo up && ip route add 224.0.0.0/4 dev lo && ip route add default dev lo && KS_IN_NETNS=1 exec \"$0\" "
             "--gtest_filter=Multicast.BindJoinsTheGroup 2>&1",
             self},
            true);
        ASSERT_TRUE(child);
        std::string out, line;
        while (child->readLine(line))
            out += line + "\n";
        const int status = child->wait();
        // Without the RUN line the setup failed before the test began, which is a skip. Once it
        // has begun, a failure counts.
        if (out.find("[ RUN      ] Multicast.BindJoinsTheGroup") == std::string::npos)
            GTEST_SKIP() << "network namespaces are not available here: " << out;
        EXPECT_EQ(status, 0) << out;
        // An exit status of 0 would also result if the child had skipped the test.
        EXPECT_NE(out.find("[       OK ] Multicast.BindJoinsTheGroup"), std::string::npos) << out;
        return;
    }
    Socket receiver;
    ASSERT_TRUE(receiver.open(false));
    ASSERT_EQ(receiver.bind("239.1.2.3", 0), 0);
    std::ifstream igmp("/proc/net/igmp");
    std::stringstream groups;
    groups << igmp.rdbuf();
    EXPECT_NE(groups.str().find("030201EF"), std::string::npos) << groups.str();

    Socket sender;
    ASSERT_TRUE(sender.open(false));
    IPAddress group("239.1.2.3", receiver.getLocalPort());
    ASSERT_EQ(sender.sendto("hello", 5, 0, &group), 5);
    ASSERT_TRUE(waitReadable(receiver.getHandle()));
    char text[8] = {};
    EXPECT_EQ(receiver.recv(text, 8), 5);
    EXPECT_STREQ(text, "hello");

    Socket broadcaster;
    ASSERT_TRUE(broadcaster.open(false));
    IPAddress broadcast("<broadcast>", 9);
    EXPECT_EQ(broadcaster.connect(&broadcast), 0);
}
