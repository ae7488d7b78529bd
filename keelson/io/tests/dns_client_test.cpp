// The DNS client against dnsmasq on 127.0.0.1 (records given on its command line), against
// a server that never answers, and against dig's reading of the same answers.

#include "keelson/io/dns_client.hpp"
#include "keelson/io/tests/dnsmasq_server.hpp"
#include "keelson/platform/net_address.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/socket.hpp"

#include <gtest/gtest.h>
#include <udns.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace kp = keelson::platform;

/// The server of these tests, with dig's reading of its answers beside it.
class Dnsmasq : public kstest::DnsmasqServer
{
public:
    // Each --srv-host gives target, port, priority and weight; each --naptr-record gives order,
    // preference, flags, service, regexp and replacement. They are listed out of sorted order, so
    // the expected order cannot come from simply keeping this one.
    Dnsmasq()
        : DnsmasqServer({"--srv-host=_x._tcp.ex.test,a.test,80,10,5", "--srv-host=_x._tcp.ex.test,b.test,81,0,1",
                         "--srv-host=_x._tcp.ex.test,c.test,82,10,60",
                         "--naptr-record=n.test,20,5,U,E2U+sip,,a.test", "--naptr-record=n.test,10,60,U,E2U+sip,,b.test",
                         "--naptr-record=n.test,10,50,S,E2U+web,,c.test", "--txt-record=t.test,k=v=w",
                         "--txt-record=t.test,x", "--txt-record=t.test,e="})
    {
    }
    std::string server() const { return address(); }
    // Returns dig's short output, one record per line, sorted as text because the server may
    // rotate its answers. If dig cannot be started the result is empty and the comparison fails.
    std::string dig(const std::string& type, const std::string& name) const
    {
        auto p = kp::ChildProcess::start(
            {"dig", "@127.0.0.1", "-p", std::to_string(port), "+short", type, name}, true);
        std::vector<std::string> lines;
        std::string line, all;
        while (p && p->readLine(line))
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        for (const std::string& l : lines)
            all += l + "\n";
        return all;
    }
};

// Drives one request until it completes or times out. The limit of 50 rounds keeps a lost answer
// from hanging the test, so callers check isComplete() or the entries afterwards.
template <class R>
void run(DNS::Client& client, const KSSharedPtr<R>& r)
{
    client.makeRequest(r);
    // Waits for the resolver's socket to become readable, then lets update read it.
    for (int i = 0; i < 50 && !r->isComplete() && !r->isTimeout(); ++i) {
        std::vector<kp::PollEntry> entries(1);
        entries[0].fd = dns_sock(client.context());
        entries[0].wantRead = true;
        kp::socketPoll(entries, 200);
        client.update(0);
    }
}

// One server process serves the whole suite, while googletest builds a new fixture, and so a new
// client, for each test.
class DnsClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server = new Dnsmasq; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test queries a server that is not
        // running.
        ASSERT_TRUE(server->ready) << "dnsmasq did not start";
        ASSERT_TRUE(client.setServer(server->server()));
    }
    static Dnsmasq* server;
    DNS::Client client;
};
Dnsmasq* DnsClientTest::server = nullptr;

TEST_F(DnsClientTest, SrvRecordsComeByPriorityThenHigherWeight)
{
    // Service "x" and protocol "tcp" are expected to form the query name "_x._tcp.ex.test",
    // checked below through qname.
    KSSharedPtr<DNS::SRVRequest> r(new DNS::SRVRequest("ex.test", "x", "tcp"));
    run(client, r);
    ASSERT_TRUE(r->isComplete());
    std::vector<std::pair<int, int>> got;
    std::string asDig;
    for (const auto& e : r->entries) {
        got.emplace_back(e->priority, e->weight);
        // Built in dig's short form, with the final dot of a full name: "0 1 81 b.test."
        asDig += std::to_string(e->priority) + " " + std::to_string(e->weight) + " " + std::to_string(e->port) +
                 " " + e->target + ".\n";
    }
    // Priority 0 comes first although its weight is only 1; within priority 10, weight 60 precedes
    // 5.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>> {{0, 1}, {10, 60}, {10, 5}}));
    // The same records as dig reads them (dig's order is the server's; compare sorted).
    std::vector<std::string> lines;
    // Splits at newlines: the first line, "0 1 81 b.test.", has 14 characters, so `e` is 14 and
    // the next search starts at 15.
    for (size_t s = 0, e; (e = asDig.find('\n', s)) != std::string::npos; s = e + 1)
        lines.push_back(asDig.substr(s, e - s));
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const auto& l : lines)
        sorted += l + "\n";
    EXPECT_EQ(sorted, server->dig("SRV", "_x._tcp.ex.test"));
    EXPECT_EQ(r->qname, "_x._tcp.ex.test");

    // With no service the domain itself is asked.
    KSSharedPtr<DNS::SRVRequest> bare(new DNS::SRVRequest("_x._tcp.ex.test"));
    run(client, bare);
    EXPECT_EQ(bare->entries.size(), 3u);
}

TEST_F(DnsClientTest, NaptrRecordsComeByOrderThenPreferenceAndFilter)
{
    KSSharedPtr<DNS::NAPTRRequest> r(new DNS::NAPTRRequest("n.test"));
    run(client, r);
    ASSERT_TRUE(r->isComplete());
    std::vector<std::pair<int, int>> got;
    for (const auto& e : r->entries)
        got.emplace_back(e->order, e->preference);
    // Order decides before preference: 20/5 comes last despite having the lowest preference.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>> {{10, 50}, {10, 60}, {20, 5}}));
    EXPECT_EQ(server->dig("NAPTR", "n.test"),
              "10 50 \"S\" \"E2U+web\" \"\" c.test.\n10 60 \"U\" \"E2U+sip\" \"\" b.test.\n"
              "20 5 \"U\" \"E2U+sip\" \"\" a.test.\n");

    KSSharedPtr<DNS::NAPTRRequest> u(new DNS::NAPTRRequest("n.test"));
    // The filters are set before the request is made. They leave out the "S" web record and keep
    // the two "U" sip ones, of which b.test leads with order 10 against 20.
    u->qflags = "U";
    u->qservice = "E2U+sip";
    run(client, u);
    ASSERT_EQ(u->entries.size(), 2u);
    EXPECT_EQ(u->entries[0]->replacement, "b.test");
}

TEST_F(DnsClientTest, TxtEntriesAndAttributes)
{
    KSSharedPtr<DNS::TXTRequest> r(new DNS::TXTRequest("t.test"));
    run(client, r);
    ASSERT_TRUE(r->isComplete());
    std::vector<std::string> entries = r->entries;
    // Sorted because the order of TXT records in an answer is not fixed.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string> {"e=", "k=v=w", "x"}));
    // Only the first "=" splits, so "k=v=w" gives k the value "v=w". "e=" gives an empty value,
    // and "x", having no "=", is an entry but not an attribute.
    EXPECT_EQ(r->attributes, (std::map<std::string, std::string> {{"e", ""}, {"k", "v=w"}}));
    EXPECT_EQ(server->dig("TXT", "t.test"), "\"e=\"\n\"k=v=w\"\n\"x\"\n");

    // No such name: complete with nothing.
    KSSharedPtr<DNS::TXTRequest> none(new DNS::TXTRequest("missing.test"));
    run(client, none);
    // A missing name is an answer, not a time-out: the request completes with no entries and
    // leaves the pending count.
    EXPECT_TRUE(none->isComplete());
    EXPECT_TRUE(none->entries.empty());
    EXPECT_EQ(client.pendingRequests(), 0u);
}

TEST(DnsClientTimeout, SilentServerTimesOutAfterFiveWholeSeconds)
{
    // Bound and never read: queries go unanswered.
    const int fd = kp::socketOpen(false);
    kp::NetAddress a;
    // Port 0 lets the system choose a free port, which socketLocalPort reads back below. The
    // socket stays open until the end so that queries are swallowed rather than refused.
    a.set("127.0.0.1", 0);
    ASSERT_EQ(kp::socketBind(fd, a), 0);
    int64_t now = 1000000;
    DNS::Client client;
    // Installed before the request is made, so that its age is counted from 1000000. The lambda
    // refers to `now`, which is declared before the client and so outlives it.
    client.setClock([&] { return now; });
    ASSERT_TRUE(client.setServer("127.0.0.1:" + std::to_string(kp::socketLocalPort(fd))));
    KSSharedPtr<DNS::SRVRequest> r(new DNS::SRVRequest("ex.test", "x", "tcp"));
    client.makeRequest(r);
    // Ages 0 to 5 are still in time; only 1000006, an age of 6, is past the limit. No real waiting
    // is needed.
    for (int s = 0; s <= 5; ++s) {
        now = 1000000 + s;
        EXPECT_FALSE(r->isTimeout()) << s;
    }
    now = 1000006;
    EXPECT_TRUE(r->isTimeout());
    // The time-out already shows before this call; update then drops the request from the pending
    // ones without marking it complete.
    client.update(0);
    EXPECT_FALSE(r->isComplete());
    EXPECT_EQ(client.pendingRequests(), 0u);
    kp::socketClose(fd);

    EXPECT_FALSE(client.setServer("not an address"));
    // 99999 is above 65535, the highest port number.
    EXPECT_FALSE(client.setServer("127.0.0.1:99999"));
}

// Server addresses: IPv4 and IPv6, with and without a port (an IPv6 port in brackets).
TEST(DnsClientServer, NumericAddressesWithPorts)
{
    // Without a port the default 53 passed below applies, and the colons of a bare "::1" are not
    // read as a port separator. Port 0, an empty port, an unclosed bracket, a missing colon after
    // the bracket and a host name are refused.
    struct Case {
        const char* text;
        bool ok;
        bool ipv6;
        int port;
    } cases[] = {
        {"127.0.0.1", true, false, 53},     {"127.0.0.1:5353", true, false, 5353}, {"::1", true, true, 53},
        {"[::1]", true, true, 53},          {"[::1]:5353", true, true, 5353},     {"[2001:db8::2]:1", true, true, 1},
        {"[::1]:0", false, false, 0},       {"[::1", false, false, 0},             {"[::1]5353", false, false, 0},
        {"127.0.0.1:", false, false, 0},    {"host.example:53", false, false, 0},  {"", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kp::SocketAddress a;
        ASSERT_EQ(kp::parseNumericSocketAddress(c.text, 53, a), c.ok);
        // For refused texts the ipv6 and port columns are only fillers and are not compared.
        if (!c.ok)
            continue;
        EXPECT_EQ(a.ipv6, c.ipv6);
        EXPECT_EQ(a.port, c.port);
    }
}

} // namespace
