// Downloads from nginx (one worker, 127.0.0.1, started here) with 5 requests in flight:
// 1 GiB in 16 files, and 10k files of 4 KB, through HTTP::Client against
// `curl --parallel --parallel-max 5` fetching the same URLs (the same libcurl: the floor).
// 10k SRV queries to dnsmasq through DNS::Client against the same queries in a bare udns
// loop, 100 in flight.

#include "keelson/io/dns_client.hpp"
#include "keelson/io/tests/free_port.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/net_address.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/platform/socket.hpp"

#include "bench/common/nginx_server.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/common/thread_affinity.hpp"

#include <benchmark/benchmark.h>
#include <udns.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kp = keelson::platform;

namespace {

struct Setup {
    keelson::Dir folder;
    std::string root;
    int httpPort = 0;
    int dnsPort = 0;
    std::unique_ptr<kp::ChildProcess> nginx;
    std::unique_ptr<kp::ChildProcess> dnsmasq;
    std::vector<std::string> bigUrls, smallUrls;
};
Setup* setup = nullptr;

// A request that only counts its body.
class Sink : public HTTP::Request
{
public:
    explicit Sink(const std::string& url) : Request(url) {}
    uint64_t bytes = 0;

protected:
    void gotBodyData(const char*, size_t length) override { bytes += length; }
};

// Downloads every URL through one HTTP::Client, 5 in flight; the bytes received, or a
// failure in `error`.
uint64_t fetchAll(const std::vector<std::string>& urls, std::string& error)
{
    HTTP::Client client;
    client.setMaxConnections(5);
    client.setMaxHostConnections(5);
    size_t next = 0, done = 0, failed = 0;
    uint64_t bytes = 0;
    while (done < urls.size()) {
        while (next < urls.size() && next - done < 5) {
            KSSharedPtr<Sink> r(new Sink(urls[next++]));
            r->always([&](HTTP::Request* q) {
                ++done;
                failed += q->readyState() != HTTP::Request::COMPLETE || q->responseCode() != 200;
                bytes += static_cast<Sink*>(q)->bytes;
            });
            client.makeRequest(r);
        }
        client.update(10);
    }
    if (failed)
        error = "downloads failed";
    return bytes;
}

// The same URLs through curl, one process a run. curl 7.88 draws its progress meter for
// --parallel in spite of -s; --no-progress-meter leaves it the same work as ours.
void curlAll(const std::string& config, std::string& error)
{
    if (kp::runProgram({"curl", "-s", "--no-progress-meter", "--fail", "--parallel", "--parallel-max", "5", "-K",
                        config}) != 0)
        error = "curl failed";
}

// Both sides of each HTTP row are read from one loop (PairedRuns): each repetition runs our
// downloads and curl's, one right after the other, which of them first taking turns from one
// repetition to the next, and the row is the median of the repetitions' own ratios. A run of
// the 1 GiB goes one of two ways, for either side: nginx's sendfile puts the data on the
// loopback and the client only copies it in (ours some 190 ms, 135 of them on its thread),
// or the client falls behind, the window shuts, and the kernel sends nginx's queued data from
// the client's own acknowledgements, on the client's processor (ours 245 ms, 235 of them on
// its thread, while nginx's worker runs a fifth of its usual time). Which way a run goes
// changes from one run to the next, the second more often on a busy machine. Read apart, in
// three shuffled repetitions of each side, two of our three runs went the second way and
// none of curl's, and the row read 1.01 where six other runs of the program read 0.70-0.83.
constexpr int kHttpPairs = 11;

struct HttpRow {
    keelson::bench::PairedRuns runs;
    uint64_t bytes = 0; // what our side received in its last run
};

HttpRow& bigRow()
{
    static HttpRow row;
    return row;
}

HttpRow& smallRow()
{
    static HttpRow row;
    return row;
}

void httpSide(benchmark::State& state, bool ours, HttpRow& row, const std::vector<std::string>& urls,
              const std::string& config)
{
    row.runs.run(
        state, ours,
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            row.bytes = fetchAll(urls, error);
            return keelson::bench::secondsSince(start);
        },
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            curlAll(config, error);
            return keelson::bench::secondsSince(start);
        });
    if (ours)
        state.SetBytesProcessed(int64_t(row.bytes) * int64_t(state.iterations()));
}

void BM_Http_Big_Ours(benchmark::State& s) { httpSide(s, true, bigRow(), setup->bigUrls, setup->root + "/big.curl"); }
void BM_Http_Big_Curl(benchmark::State& s) { httpSide(s, false, bigRow(), setup->bigUrls, setup->root + "/big.curl"); }
void BM_Http_Small_Ours(benchmark::State& s)
{
    httpSide(s, true, smallRow(), setup->smallUrls, setup->root + "/small.curl");
}
void BM_Http_Small_Curl(benchmark::State& s)
{
    httpSide(s, false, smallRow(), setup->smallUrls, setup->root + "/small.curl");
}

constexpr int kQueries = 10000;
constexpr int kInFlight = 100;

// 10k SRV queries through DNS::Client, 100 in flight; false when any timed out.
bool srvQueriesOurs()
{
    DNS::Client client;
    client.setServer("127.0.0.1:" + std::to_string(setup->dnsPort));
    int sent = 0, answered = 0, lost = 0;
    std::vector<KSSharedPtr<DNS::SRVRequest>> flight;
    while (answered + lost < kQueries) {
        while (sent < kQueries && int(flight.size()) < kInFlight) {
            flight.emplace_back(new DNS::SRVRequest("_x._tcp.ex.test"));
            client.makeRequest(flight.back());
            ++sent;
        }
        client.update(0);
        for (size_t i = 0; i < flight.size();) {
            if (flight[i]->isComplete() || flight[i]->isTimeout()) {
                (flight[i]->isComplete() ? answered : lost)++;
                flight[i] = flight.back();
                flight.pop_back();
            } else {
                ++i;
            }
        }
    }
    return lost == 0;
}

void srvDone(dns_ctx*, dns_rr_srv* result, void* data)
{
    ++*static_cast<int*>(data);
    std::free(result);
}

// The same queries in a bare udns loop on a context of its own, copied from the default one.
void srvQueriesUdns(const kp::SocketAddress& server)
{
    dns_ctx* ctx = dns_new(nullptr);
    dns_init(ctx, 0);
    dns_add_serv(ctx, nullptr);
    dns_add_serv_s(ctx, server.get());
    dns_open(ctx);
    int sent = 0, answered = 0;
    while (answered < kQueries) {
        while (sent < kQueries && sent - answered < kInFlight) {
            dns_submit_srv(ctx, "ex.test", "x", "tcp", 0, srvDone, &answered);
            ++sent;
        }
        const time_t now = time_t(kp::monotonicNanoseconds() / 1000000000);
        dns_timeouts(ctx, -1, now);
        dns_ioevent(ctx, now);
    }
    dns_free(ctx);
}

// Both sides of the SRV row are read from one loop (PairedRuns): each iteration runs our
// queries and udns's, one right after the other, which of them first taking turns from one
// loop to the next. Both sides wait on the one dnsmasq, whose answers set the pace (some
// 6 us a query), and a run is some 60 ms: run apart, in shuffled repetitions of their own,
// a slow stretch of the machine took two of one side's three runs and none of the other's,
// and the row read 1.10 in one run and 0.97 in the next. Both loops spin, and dnsmasq and
// the loop each keep a processor of their own (the last two the program may use), the same
// for both sides: left free, the scheduler at times put dnsmasq beside the spinning loop,
// and that run took two or three times as long.
keelson::bench::PairedRuns& srvRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

double srvOursSeconds(std::string& error)
{
    const auto start = std::chrono::steady_clock::now();
    const bool allAnswered = srvQueriesOurs();
    const double seconds = keelson::bench::secondsSince(start);
    if (!allAnswered)
        error = "queries timed out";
    return seconds;
}

double srvUdnsSeconds(std::string&)
{
    kp::SocketAddress server;
    kp::parseNumericSocketAddress("127.0.0.1:" + std::to_string(setup->dnsPort), 53, server);
    dns_init(nullptr, 0); // the default context the new ones copy
    const auto start = std::chrono::steady_clock::now();
    srvQueriesUdns(server);
    return keelson::bench::secondsSince(start);
}

void srvSide(benchmark::State& state, bool ours)
{
    std::optional<keelson::bench::PinThread> pin;
    if (const auto cpus = keelson::bench::lastTwoProcessors())
        pin.emplace(cpus->first);
    srvRuns().run(state, ours, srvOursSeconds, srvUdnsSeconds);
}

void BM_Dns_Srv_Ours(benchmark::State& state) { srvSide(state, true); }
void BM_Dns_Srv_Udns(benchmark::State& state) { srvSide(state, false); }

BENCHMARK(BM_Http_Big_Ours)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kHttpPairs)->UseManualTime();
BENCHMARK(BM_Http_Big_Curl)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kHttpPairs)->UseManualTime();
BENCHMARK(BM_Http_Small_Ours)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kHttpPairs)->UseManualTime();
BENCHMARK(BM_Http_Small_Curl)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kHttpPairs)->UseManualTime();
BENCHMARK(BM_Dns_Srv_Ours)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_Dns_Srv_Udns)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseManualTime();

bool start(Setup& s)
{
    const std::string www = s.root + "/www";
    keelson::Dir(KSPath(www + "/big")).create();
    keelson::Dir(KSPath(www + "/small")).create();
    keelson::Dir(KSPath(s.root + "/tmp")).create();
    s.httpPort = kstest::freeLoopbackPort(true);
    const std::string base = "http://127.0.0.1:" + std::to_string(s.httpPort);
    std::ofstream big(s.root + "/big.curl"), small(s.root + "/small.curl");
    const std::string block(1 << 20, 'b');
    for (int i = 0; i < 16; ++i) {
        const std::string name = "/big/b" + std::to_string(i);
        std::ofstream out(www + name, std::ios::binary);
        for (int m = 0; m < 64; ++m)
            out << block;
        s.bigUrls.push_back(base + name);
        big << "url = \"" << base << name << "\"\noutput = \"/dev/null\"\n";
    }
    const std::string four(4000, 's');
    for (int i = 0; i < 10000; ++i) {
        const std::string name = "/small/s" + std::to_string(i);
        std::ofstream(www + name, std::ios::binary) << four;
        s.smallUrls.push_back(base + name);
        small << "url = \"" << base << name << "\"\noutput = \"/dev/null\"\n";
    }
    big.close();
    small.close();
    s.nginx = keelson::bench::startNginx(s.root, www, s.httpPort);
    if (!s.nginx) {
        std::fprintf(stderr, "http-bench: nginx did not start\n");
        return false;
    }
    s.dnsPort = kstest::freeLoopbackPort(false);
    std::optional<keelson::bench::PinThread> pin; // dnsmasq takes the starting thread's processors
    if (const auto cpus = keelson::bench::lastTwoProcessors())
        pin.emplace(cpus->second);
    s.dnsmasq = kp::ChildProcess::start({"dnsmasq", "-k", "--conf-file=/dev/null", "--port=" + std::to_string(s.dnsPort),
                                         "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                                         "--srv-host=_x._tcp.ex.test,a.test,80,10,5"});
    pin.reset();
    // The first answer says it is up.
    for (int i = 0; i < 500; ++i) {
        DNS::Client c;
        c.setServer("127.0.0.1:" + std::to_string(s.dnsPort));
        KSSharedPtr<DNS::SRVRequest> r(new DNS::SRVRequest("_x._tcp.ex.test"));
        c.makeRequest(r);
        for (int j = 0; j < 20 && !r->isComplete(); ++j) {
            c.update(0);
            kp::sleepMilliseconds(5);
        }
        if (r->isComplete() && !r->entries.empty())
            return true;
    }
    std::fprintf(stderr, "http-bench: dnsmasq did not answer\n");
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Setup s;
    s.folder = keelson::Dir::tempDir("http-bench-");
    if (s.folder.isNull())
        return 1;
    s.folder.setRemoveOnDestroy();
    s.root = s.folder.path().utf8Str();
    setup = &s;
    if (!start(s))
        return 1;

    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_Http_Big_Ours", "BM_Http_Big_Curl", "HTTP 1 GiB in 16 files from nginx, 5 in flight",
         "curl --parallel --parallel-max 5", 1.05, {}, true},
        {"BM_Http_Small_Ours", "BM_Http_Small_Curl", "HTTP 10k files of 4 KB from nginx, 5 in flight",
         "curl --parallel --parallel-max 5", 1.05, {}, true},
        {"BM_Dns_Srv_Ours", "BM_Dns_Srv_Udns", "DNS 10k SRV queries to dnsmasq, 100 in flight", "bare udns loop", 1.1},
    });
    benchmark::Shutdown();
    return 0;
}
