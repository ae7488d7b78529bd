// The server lookup against dnsmasq on 127.0.0.1 and a free port (SRV and TXT records given
// on its command line), against a server that never answers, and without a DNS subsystem.
// One event-manager update is one frame; each waits only for the DNS socket to be readable.

#include "src/MultiPlayer/mp_server_resolver.hpp"
#include "keelson/io/tests/dnsmasq_server.hpp"

#include "src/Main/tests/test_support.hpp"
#include "src/Network/dns_client_subsystem.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/socket.hpp"
#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>
#include <udns.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace kp = keelson::platform;

// Encodes standard base64, three input bytes to four characters, for the TXT record values. A last
// group of one or two bytes is filled with zero bits and padded with '=': "a" is 0x61, so v is
// 0x610000, the first two indices are 24 and 16, and the result is "YQ==".
std::string base64(const std::string& in)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // The cast to uint8_t matters: a plain char above 0x7F may be negative, and its sign bits
        // would spill over the other bytes of the group.
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size())
            v |= uint8_t(in[i + 1]) << 8;
        if (i + 2 < in.size())
            v |= uint8_t(in[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? abc[v & 63] : '=';
    }
    return out;
}

using Dnsmasq = kstest::DnsmasqServer;

// Counts the two callbacks instead of acting on them. While both counts are 0 the run has not
// ended, which is what runToEnd loops on.
class Resolver : public MPServerResolver
{
public:
    void onSuccess() override { ++successes; }
    void onFailure() override { ++failures; }
    int successes = 0;
    int failures = 0;
};

class ResolverTest : public avtest::GlobalsTest
{
protected:
    // The base SetUp comes first because the event manager and the property tree are reached
    // through globals. Frames in these tests pass 0 to update, so the elapsed real time comes from
    // this property.
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        events = globals->getEventManager();
        events->init();
        realtime = props()->getNode("/sim/time/delta-realtime-sec", true);
        realtime->setDoubleValue(0.01);
        events->setRealtimeProperty(realtime.get());
    }
    // Returns void because ASSERT_TRUE can only be used in such a function. The clock lambda reads
    // the fixture's member at each call, so a test moves DNS time forward simply by adding to
    // `clock`.
    void addDns(const std::string& server)
    {
        dns = new AVDNSClient;
        globals->addSubsystem("dns", dns.get(), KSSubsystemMgr::GENERAL);
        dns->init();
        ASSERT_TRUE(dns->client()->setServer(server));
        dns->client()->setClock([this] { return clock; });
    }
    // Lets every pending query's answer arrive before the frame looks at it.
    void answerPending()
    {
        // The limit of 50 rounds ends the wait when a server never answers. The update after each
        // poll is what takes in the arrived answers and lets the pending count fall.
        for (int i = 0; i < 50 && dns->client()->pendingRequests() > 0; ++i) {
            std::vector<kp::PollEntry> entries(1);
            entries[0].fd = dns_sock(dns->client()->context());
            entries[0].wantRead = true;
            kp::socketPoll(entries, 200);
            dns->update(0);
        }
    }
    /// Frames until the run ends; the number of calls of run (the first one included).
    int runToEnd(Resolver& r, bool waitForAnswers)
    {
        // Starts at 1 for the direct call of run below; each later call comes from the event
        // manager, one per frame.
        int calls = 1;
        r.run();
        // A run that never calls back stops at 100 calls, so the test fails on its counts instead
        // of hanging.
        while (r.successes + r.failures == 0 && calls < 100) {
            if (waitForAnswers)
                answerPending();
            else
                dns->update(0);
            // Comes after the DNS work, so the resolver's step in this frame already sees the
            // answers taken in above.
            events->update(0);
            ++calls;
        }
        return calls;
    }
    std::string listed(int n, const std::string& path)
    {
        return props()->getStringValue("/sim/multiplay/server-list/server[" + std::to_string(n) + "]/" + path, "(none)");
    }

    KSEventMgr* events = nullptr;
    KSPropertyNode_ptr realtime;
    KSSharedPtr<AVDNSClient> dns;
    // In seconds, and standing still unless a test changes it, so timeouts do not depend on how
    // fast the machine is.
    int64_t clock = 1000;
};

TEST_F(ResolverTest, ServersAndTheirDescriptionsFromSrvAndTxtRecords)
{
    const std::string domain = "mp.vanesim.test";
    // The SRV fields after the target are port, priority and weight. Port 0 marks mp2 as offline.
    // The TXT values are base64 of JSON, chosen to cover a number instead of a string, characters
    // a property name cannot hold, a name that stays unusable, and a key given twice.
    Dnsmasq server({
        "--srv-host=_avms._udp." + domain + ",mp1.vanesim.test,5000,10,60",
        "--srv-host=_avms._udp." + domain + ",mp2.vanesim.test,0,10,50",
        "--srv-host=_avms._udp." + domain + ",mp3.vanesim.test,5002,20,10",
        "--txt-record=mp1.vanesim.test,aerovane-mpserver=" + base64(R"({"a.b":"x","n":1})"),
        "--txt-record=mp3.vanesim.test,aerovane-mpserver=" +
            base64(R"({"c/d":"y","bad name":"v","a.b":"first","a.b":"second"})"),
    });
    ASSERT_TRUE(server.ready) << "dnsmasq did not start";
    addDns("127.0.0.1:" + std::to_string(server.port));

    Resolver r;
    // Domain, service and protocol are set apart and without underscores; together they must match
    // the record name _avms._udp.mp.vanesim.test served above.
    r.setDnsName(domain);
    r.setService("avms");
    r.setProtocol("udp");
    r.setTarget(props()->getNode("/sim/multiplay/server-list", true));
    avtest::LogCapture log(KS_DEBUG);
    // Steps 0, 1, 2, 3, 2, 3, 2, 4: one per frame.
    EXPECT_EQ(runToEnd(r, true), 8);
    EXPECT_EQ(r.successes, 1);
    EXPECT_EQ(r.failures, 0);
    const auto taken = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(taken, "MPServerResolver: Skipping offline host mp2.vanesim.test"));
    EXPECT_TRUE(avtest::LogCapture::contains(taken, "is no property name; skipped"));

    EXPECT_EQ(listed(0, "hostname"), "mp1.vanesim.test");
    EXPECT_EQ(listed(0, "priority"), "10");
    EXPECT_EQ(listed(0, "weight"), "60");
    EXPECT_EQ(listed(0, "port"), "5000");
    EXPECT_EQ(listed(0, "a_b"), "x");
    // The value of "n" is the number 1, not a string, and so leaves no property.
    EXPECT_EQ(listed(0, "n"), "(none)");
    EXPECT_EQ(listed(1, "hostname"), "mp3.vanesim.test");
    EXPECT_EQ(listed(1, "port"), "5002");
    EXPECT_EQ(listed(1, "c_d"), "y");
    // Of two values for the same key, the first one stays.
    EXPECT_EQ(listed(1, "a_b"), "first");
    // The offline mp2 leaves no gap: mp3 moves up to index 1 and nothing is at index 2.
    EXPECT_EQ(listed(2, "hostname"), "(none)");

}

TEST_F(ResolverTest, FailsWithoutServersOrAnswers)
{
    {
        // No DNS subsystem: the first call fails and schedules nothing.
        Resolver r;
        // This part has to run before addDns, which would give the resolver its DNS subsystem. The
        // block also ends this log capture before the second one begins.
        avtest::LogCapture log(KS_WARN);
        r.run();
        EXPECT_EQ(r.failures, 1);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "MPServerResolver: DNS subsystem not available."));
        EXPECT_EQ(events->realQueue().size(), 0);
    }
    // A server that never answers: the SRV query times out after more than 5 s.
    const int fd = kp::socketOpen(false);
    kp::NetAddress a;
    // Port 0 lets the system pick a free port, which socketLocalPort reads back below.
    a.set("127.0.0.1", 0);
    ASSERT_EQ(kp::socketBind(fd, a), 0);
    addDns("127.0.0.1:" + std::to_string(kp::socketLocalPort(fd)));
    Resolver r;
    r.setDnsName("none.vanesim.test");
    r.setService("avms");
    r.setProtocol("udp");
    r.setTarget(props()->getNode("/sim/multiplay/server-list", true));
    avtest::LogCapture log(KS_WARN);
    r.run();
    // The clock stays at 1000 here, so frames alone must not bring on the timeout.
    for (int i = 0; i < 5; ++i) {
        dns->update(0);
        events->update(0);
    }
    EXPECT_EQ(r.failures, 0);
    // From 1000 to 1006 is 6 s, just past the 5 s limit. One event update without a DNS update
    // then has to be enough for the resolver to notice it.
    clock += 6;
    events->update(0);
    EXPECT_EQ(r.failures, 1);
    EXPECT_EQ(r.successes, 0);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Timeout waiting for DNS response. Query was: "));
    kp::socketClose(fd);
}

// The SRV query is answered here, but its only server has port 0. An answer with nothing usable in
// it must end in onFailure, not in a success with an empty list.
TEST_F(ResolverTest, NoOnlineServerFails)
{
    Dnsmasq server({"--srv-host=_avms._udp.off.vanesim.test,mp2.vanesim.test,0,10,50"});
    ASSERT_TRUE(server.ready) << "dnsmasq did not start";
    addDns("127.0.0.1:" + std::to_string(server.port));
    Resolver r;
    r.setDnsName("off.vanesim.test");
    r.setService("avms");
    r.setProtocol("udp");
    r.setTarget(props()->getNode("/sim/multiplay/server-list", true));
    avtest::LogCapture log(KS_WARN);
    runToEnd(r, true);
    EXPECT_EQ(r.failures, 1);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "MPServerResolver: no multiplayer servers defined via DNS"));
}

} // namespace
