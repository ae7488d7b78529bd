// Choosing the scenery server from NAPTR answers, and the worker's lookups against dnsmasq
// on 127.0.0.1 (records given on its command line) and against a resolver that never
// answers, on a driven clock.

#include "keelson/math/random.hpp"
#include "keelson/scene/tsync/server_selection.hpp"
#include "keelson/scene/tsync/sync_clock.hpp"
#include "keelson/io/tests/dnsmasq_server.hpp"
#include "tsync_fixture.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace tsynctest;

// Flags and service stay fixed, so the table below varies only order, preference and regexp.
// Records for another service are tried further down, against dnsmasq.
KSSharedPtr<DNS::NAPTRRecord> naptr(int order, int preference, const std::string& regexp)
{
    KSSharedPtr<DNS::NAPTRRecord> r(new DNS::NAPTRRecord);
    r->order = order;
    r->preference = preference;
    r->flags = "U";
    r->service = "ws20";
    r->regexp = regexp;
    return r;
}

std::string rx(const std::string& url) { return "!^.*$!" + url + "!"; }

// Order is settled before preference. In the first case d has the smallest preference, 5, but its
// order 20 loses to 10; a and b then tie at preference 10 and c at 20 is left out. Broken entries
// let the choice move on to the next preference of the same order, as with c in the second case,
// but never to the next order: in the third case d is usable and the result is still empty.
TEST(TsyncServerChoice, CandidatesAreTheFirstUsablePreferenceOfTheLowestOrder)
{
    LogCapture log;
    struct Case {
        const char* what;
        std::vector<KSSharedPtr<DNS::NAPTRRecord>> answers;
        std::vector<std::string> candidates;
    } cases[] = {
        {"two equal best",
         {naptr(10, 10, rx("http://a/")), naptr(10, 10, rx("http://b/")), naptr(10, 20, rx("http://c/")),
          naptr(20, 5, rx("http://d/"))},
         {"http://a/", "http://b/"}},
        {"best two broken",
         {naptr(10, 10, "!^.*$!http://a/"), naptr(10, 10, "s/x/http://b/!"), naptr(10, 20, rx("http://c/")),
          naptr(20, 5, rx("http://d/"))},
         {"http://c/"}},
        {"lowest order all broken",
         {naptr(10, 10, "!x!http://a/!"), naptr(20, 5, rx("http://d/"))},
         {}},
        {"only http and https",
         {naptr(10, 10, rx("file:///etc/")), naptr(10, 10, rx("ftp://a/")), naptr(10, 10, rx("https://s.test/ws/")),
          naptr(10, 10, rx("http://x y/"))},
         {"https://s.test/ws/"}},
        {"none", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ksServerCandidates(c.answers), c.candidates) << c.what;
    // Both lines come from the second case: one regexp lacks its closing "!", the other does not
    // start with the accepted pattern.
    EXPECT_TRUE(log.has("ignoring unsupported regexp: !^.*$!http://a/"));
    EXPECT_TRUE(log.has("ignoring unsupported regexp: s/x/http://b/!"));
}

// Two candidates split the draw at 0.5, so 0.49 still gives the first and 0.5 already the second.
// A draw of exactly 1 must give the last one, not an index past the end.
TEST(TsyncServerChoice, DrawPicksEveryCandidate)
{
    const std::vector<std::string> two = {"http://a/", "http://b/"};
    EXPECT_EQ(ksPickServer(two, 0.0), "http://a/");
    EXPECT_EQ(ksPickServer(two, 0.49), "http://a/");
    EXPECT_EQ(ksPickServer(two, 0.5), "http://b/");
    EXPECT_EQ(ksPickServer(two, 1.0), "http://b/"); // the generator's draw may reach 1
    // With no candidates, the answer is the empty string, whatever the draw.
    EXPECT_EQ(ksPickServer({}, 0.3), "");
}

/// dnsmasq on 127.0.0.1 and a free port with the given NAPTR records for "ts.test".
class Dnsmasq : public kstest::DnsmasqServer
{
public:
    // The static naptr() below hides the namespace's function of the same name here. It has to be
    // static, because it runs before the base class is constructed.
    explicit Dnsmasq(const std::vector<std::string>& records) : DnsmasqServer(naptr(records)) {}

private:
    // Each record becomes one option: "10,10,U,..." turns into
    // "--naptr-record=ts.test,10,10,U,...". An empty list gives no options, hence a server without
    // NAPTR records.
    static std::vector<std::string> naptr(const std::vector<std::string>& records)
    {
        std::vector<std::string> options;
        for (const std::string& r : records)
            options.push_back("--naptr-record=ts.test," + r);
        return options;
    }
};

// Only a and b may come up: c has the worse preference, d the worse order, and e, though first by
// preference, belongs to another service. Over 200 lookups each is expected 100 times with a
// standard deviation of about 7, so the limits of 70 and 130 leave more than four deviations on
// either side.
TEST(TsyncLookup, EqualBestServersAreChosenAboutEquallyOften)
{
    LogCapture log;
    Dnsmasq dns({"10,10,U,ws20,!^.*$!http://127.0.0.1:1/a/!", "10,10,U,ws20,!^.*$!http://127.0.0.1:1/b/!",
                 "10,20,U,ws20,!^.*$!http://127.0.0.1:1/c/!", "20,5,U,ws20,!^.*$!http://127.0.0.1:1/d/!",
                 "10,1,U,other,!^.*$!http://127.0.0.1:1/e/!"});
    ASSERT_TRUE(dns.ready) << "dnsmasq did not start";
    ksSeedRandom(20261228);
    // The worker is never started; lookupServer() is called straight from the test's thread.
    KSTilepull::WorkerThread worker;
    worker.setDnsDomain("ts.test");
    worker.setDnsServer(dns.address());
    std::map<std::string, int> chosen;
    for (int i = 0; i < 200; ++i)
        ++chosen[worker.lookupServer("ws20")];
    // Two distinct keys also rule out a failed lookup, which would add the empty string as a key.
    // The map cannot be empty after the loop, so begin() may be read for the message.
    ASSERT_EQ(chosen.size(), 2u) << chosen.begin()->first;
    for (const char* url : {"http://127.0.0.1:1/a/", "http://127.0.0.1:1/b/"}) {
        EXPECT_GE(chosen[url], 70) << url;
        EXPECT_LE(chosen[url], 130) << url;
    }
    EXPECT_EQ(worker.lookupServer("ws30"), "");
    EXPECT_TRUE(log.has("Warning: no DNS entry found for 'ts.test' 'ws30'"));
}

/// A resolver that receives and never answers.
struct SilentResolver {
    // The open socket takes the queries in and leaves them unread. A closed port could be reported
    // back as unreachable, which would be an error at once and not a timeout.
    SilentResolver() : socket(udpReceiver()) {}
    std::string address() const { return "127.0.0.1:" + std::to_string(kp::socketLocalPort(socket->getHandle())); }
    std::unique_ptr<keelson::Socket> socket;
};

class TsyncWorkerLookup : public ::testing::Test
{
protected:
    // "automatic" makes the worker find its server through DNS. The resolver set here is the
    // silent one; tests that want answers replace it before start().
    void SetUp() override
    {
        worker.setServers("automatic", "");
        worker.setDnsDomain("ts.test");
        worker.setDnsServer(resolver.address());
        worker.setSceneryDir(scratch.path() + "/scenery");
    }
    LogCapture log;
    ScratchDir scratch;
    SilentResolver resolver;
    std::shared_ptr<KSTilepullManualClock> clock = std::make_shared<KSTilepullManualClock>();
    // Declared last, so that it is built after the clock it takes and destroyed before the
    // resolver, the scratch folder and the log it works with.
    KSTilepull::WorkerThread worker{clock};
};

TEST_F(TsyncWorkerLookup, UnansweredQueryTimesOutOnTheDrivenClockOncePerFiveSeconds)
{
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(clock->awaitSleeper(0));
    EXPECT_EQ(worker.stateSnapshot().lookups, 1);
    EXPECT_FALSE(log.has("Warning: no DNS entry found for 'ts.test' 'ws20'"));
    // The count of sleeps is read before the clock moves. Read afterwards, it might already
    // include the sleep being waited for.
    int64_t n = clock->sleeps();
    // At exactly 5000 ms the query is still open and no warning is logged; the further 1000 ms
    // below bring it to 6000 and end it.
    clock->advance(5000);
    ASSERT_TRUE(clock->awaitSleeper(n));
    EXPECT_FALSE(log.has("Warning: no DNS entry found for 'ts.test' 'ws20'"));
    n = clock->sleeps();
    clock->advance(1000); // past five whole seconds
    ASSERT_TRUE(clock->awaitSleeper(n));
    EXPECT_TRUE(log.has("Warning: no DNS entry found for 'ts.test' 'ws20'"));
    const auto state = worker.stateSnapshot();
    EXPECT_EQ(state.consecutiveErrors, 1);
    EXPECT_FALSE(state.serverKnown);
    EXPECT_EQ(state.lookups, 2); // six seconds after the first: the next one at once
    worker.stop();               // interrupts the wait: no time passes
    EXPECT_FALSE(worker.isRunning());
}

TEST_F(TsyncWorkerLookup, RefusedQueriesAreRepeatedOnlyAfterFiveSeconds)
{
    // Without records dnsmasq refuses at once, so the error comes while the driven clock stands
    // still, unlike the timeout above.
    Dnsmasq dns({});
    ASSERT_TRUE(dns.ready) << "dnsmasq did not start";
    worker.setDnsServer(dns.address());
    ASSERT_TRUE(worker.start());
    // The answer travels over a real socket and no clock step can bring it about, so the loop
    // below polls for the error, for at most 200 rounds.
    ASSERT_TRUE(clock->awaitSleeper(0));
    // Answered (refused) at once, then waiting for the next slot without querying.
    for (int i = 0; i < 200 && worker.stateSnapshot().consecutiveErrors == 0; ++i)
        clock->awaitSleeper(clock->sleeps(), 50);
    EXPECT_EQ(worker.stateSnapshot().consecutiveErrors, 1);
    EXPECT_EQ(worker.stateSnapshot().lookups, 1);
    const int64_t n = clock->sleeps();
    // One millisecond short of the five seconds: the worker wakes, finds the slot not yet due and
    // goes back to sleep without a lookup. The single millisecond that follows makes it 5000 and
    // lets the second lookup out.
    clock->advance(4999);
    ASSERT_TRUE(clock->awaitSleeper(n));
    EXPECT_EQ(worker.stateSnapshot().lookups, 1);
    clock->advance(1);
    for (int i = 0; i < 200 && worker.stateSnapshot().consecutiveErrors < 2; ++i)
        clock->awaitSleeper(clock->sleeps(), 50);
    EXPECT_EQ(worker.stateSnapshot().lookups, 2);
    worker.stop();
}

TEST_F(TsyncWorkerLookup, ChosenServerKeepsItsTrailingSlash)
{
    // The two records differ only in service and URL; the protocol set on the worker decides which
    // one is asked for.
    Dnsmasq dns({"10,10,U,ws20,!^.*$!http://127.0.0.1:9/base/!", "10,10,U,p1+ws20,!^.*$!http://127.0.0.1:9/p/!"});
    ASSERT_TRUE(dns.ready) << "dnsmasq did not start";
    worker.setDnsServer(dns.address());
    // This dnsmasq has records only for the two scenery services, so the Townmesh service is
    // cleared.
    worker.setTownmeshService("");
    ASSERT_TRUE(worker.start());
    // Nothing is ever pushed to this queue here, so the wait serves as a short bounded pause
    // between looks at the state.
    for (int i = 0; i < 200 && !worker.stateSnapshot().serverKnown; ++i)
        worker.pendingRequests().waitNotEmpty(20);
    EXPECT_TRUE(worker.stateSnapshot().serverKnown);
    // Stopped first, so that the server is read when the worker's thread no longer runs.
    worker.stop();
    EXPECT_EQ(worker.sceneryServer(), "http://127.0.0.1:9/base/");
    EXPECT_TRUE(log.has("tilepull scenery provider of the day is 'http://127.0.0.1:9/base/'"));
    // Changed between two runs: the lookup after the restart asks for "p1+ws20" and must replace
    // the server found before.
    worker.setProtocol("p1");
    ASSERT_TRUE(worker.start());
    for (int i = 0; i < 200 && !worker.stateSnapshot().serverKnown; ++i)
        worker.pendingRequests().waitNotEmpty(20);
    worker.stop();
    EXPECT_EQ(worker.sceneryServer(), "http://127.0.0.1:9/p/");
}

} // namespace
