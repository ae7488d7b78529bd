// The telnet property server with one client on 127.0.0.1, against the work under it in the
// same run:
//   - "dump /" of a tree of 50,000 archived nodes (about 3 MB of XML) until the client has
//     the whole reply, against writeProperties of the same tree into a memory stream;
//   - 1000 subscribed nodes that change every frame, published and received, against
//     setting the same values, formatting the same "path=value" lines in a bare loop and
//     sending them through a plain loopback socket to a reader that counts the same line
//     ends; the bare loop without the socket stays as a row without a goal.

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Network/props.hpp"

#include "bench/common/ratio_reporter.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/heap_policy.hpp"
#include "keelson/platform/socket.hpp"
#include "keelson/props/props_io.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace kp = keelson::platform;

constexpr int kDumpNodes = 50000;
constexpr int kSubscribed = 1000;

struct Setup {
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    std::unique_ptr<AVProps> server;
    std::vector<KSPropertyNode*> subscribed;
    int fd = -1;
    // A plain connected pair on 127.0.0.1 for the reference: the bare loop writes into
    // `plainOut`, the same reader loop takes the lines from `plainIn`.
    int plainListener = -1, plainOut = -1, plainIn = -1;
    std::string got;

    Setup()
    {
        theGlobalState = globals.get();
        KSPropertyNode* root = avGetNode("/", true);
        for (int i = 0; i < kDumpNodes; ++i) {
            KSPropertyNode* n = root->getNode("/big/n" + std::to_string(i / 100), true)->getChild("value", i % 100, true);
            n->setDoubleValue(i * 0.5);
            n->setAttribute(KSPropertyNode::ARCHIVE, true);
        }
        for (int i = 0; i < kSubscribed; ++i)
            subscribed.push_back(root->getNode("/sub/n" + std::to_string(i), true));
        server = std::make_unique<AVProps>(std::vector<std::string>{"telnet", "0"});
        server->open();
        fd = kp::socketOpen(true);
        kp::NetAddress a;
        a.set("127.0.0.1", server->boundPort());
        kp::socketConnect(fd, a);
        kp::socketSetBlocking(fd, false);
        // Data mode: bare replies without the prompt, as a program would use it.
        ask("data\r\n", 0);
        std::string lines;
        for (int i = 0; i < kSubscribed; ++i)
            lines += "subscribe /sub/n" + std::to_string(i) + "\r\n";
        ask(lines, kSubscribed);

        plainListener = kp::socketOpen(true);
        kp::socketBind(plainListener, kp::NetAddress(0x7F000001u, 0));
        kp::socketListen(plainListener, 1);
        plainOut = kp::socketOpen(true);
        kp::socketConnect(plainOut, kp::NetAddress(0x7F000001u, kp::socketLocalPort(plainListener)));
        plainIn = kp::socketAccept(plainListener);
        kp::socketSetBlocking(plainIn, false);
    }
    ~Setup()
    {
        for (int s : {plainIn, plainOut, plainListener})
            kp::socketClose(s);
        kp::socketClose(fd);
        server.reset();
        globals.reset();
        theGlobalState = nullptr;
    }
    void send(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            const int n = kp::socketSend(fd, text.data() + done, text.size() - done);
            if (n > 0)
                done += size_t(n);
            else
                server->process();
        }
    }
    // Passes of the server until `lines` line ends have come back.
    size_t ask(const std::string& text, int lines)
    {
        send(text);
        return receiveLines(lines);
    }
    size_t receiveLines(int lines) { return receiveLinesFrom(fd, lines, true); }
    // The client's reader: takes what `from` holds until `lines` line ends have come, with
    // a pass of the server before each look when `serve`.
    size_t receiveLinesFrom(int from, int lines, bool serve)
    {
        size_t bytes = 0;
        int seen = 0;
        char buf[1 << 16];
        for (int pass = 0; pass < 1000000 && seen < lines; ++pass) {
            if (serve)
                server->process();
            for (int n; (n = kp::socketRecv(from, buf, sizeof buf)) > 0;) {
                bytes += size_t(n);
                for (int i = 0; i < n; ++i)
                    seen += buf[i] == '\n';
            }
        }
        return bytes;
    }
    // Passes of the server until a few in a row bring nothing: whatever an earlier
    // benchmark left to publish (its stores to the subscribed nodes) is taken, so that the
    // benchmarks may run in any order.
    void settle()
    {
        char buf[1 << 16];
        for (int quiet = 0, pass = 0; quiet < 3 && pass < 1000; ++pass) {
            server->process();
            bool got = false;
            for (int n; (n = kp::socketRecv(fd, buf, sizeof buf)) > 0;)
                got = true;
            quiet = got ? 0 : quiet + 1;
        }
    }
    // Passes until the reply ends with `end`.
    size_t receiveUntil(const std::string& end)
    {
        got.clear();
        char buf[1 << 16];
        for (int pass = 0; pass < 1000000; ++pass) {
            server->process();
            for (int n; (n = kp::socketRecv(fd, buf, sizeof buf)) > 0;)
                got.append(buf, size_t(n));
            if (got.size() >= end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0)
                break;
        }
        return got.size();
    }
};

Setup* setup = nullptr;
// The frame number behind the stored values, one count for the benchmarks that store, so
// that every store changes its node whatever ran before.
int frame = 0;

void BM_Telnet_Dump(benchmark::State& state)
{
    setup->settle();
    size_t bytes = 0;
    for (auto _ : state) {
        setup->send("dump /big\r\n");
        bytes = setup->receiveUntil("</PropertyList>\n\r\n");
    }
    state.counters["bytes"] = double(bytes);
}

void BM_Telnet_WritePropertiesToMemory(benchmark::State& state)
{
    KSPropertyNode* big = avGetNode("/big", false);
    size_t bytes = 0;
    for (auto _ : state) {
        // The text is taken out of the stream as the server takes it, not copied: a copy is
        // a fresh buffer of megabytes, whose pages come from the system or not by what the
        // program freed before.
        std::ostringstream xml;
        writeProperties(xml, big, false, KSPropertyNode::ARCHIVE);
        const std::string text = std::move(xml).str();
        bytes = text.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}

void BM_Telnet_PublishSubscribed(benchmark::State& state)
{
    setup->settle();
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < kSubscribed; ++i)
            setup->subscribed[size_t(i)]->setDoubleValue(frame + i * 0.25);
        benchmark::DoNotOptimize(setup->receiveLines(kSubscribed));
    }
}

void BM_Telnet_FormatLines(benchmark::State& state)
{
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < kSubscribed; ++i)
            setup->subscribed[size_t(i)]->setDoubleValue(frame + i * 0.25);
        std::string text;
        for (KSPropertyNode* node : setup->subscribed)
            text += node->getPath(true) + "=" + std::string(node->getStringValue()) + "\r\n";
        benchmark::DoNotOptimize(text.data());
    }
}

// The same lines as the bare loop makes, written to a plain socket and read by the same
// reader: the work of the publication less the server's own bookkeeping.
void BM_Telnet_FormatAndSendLines(benchmark::State& state)
{
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < kSubscribed; ++i)
            setup->subscribed[size_t(i)]->setDoubleValue(frame + i * 0.25);
        std::string text;
        for (KSPropertyNode* node : setup->subscribed)
            text += node->getPath(true) + "=" + std::string(node->getStringValue()) + "\r\n";
        for (size_t done = 0; done < text.size();) {
            const int n = kp::socketSend(setup->plainOut, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        benchmark::DoNotOptimize(setup->receiveLinesFrom(setup->plainIn, kSubscribed, false));
    }
}

// A dump is about 12 ms: each side runs 25 times for a 25th of the time (one dump a run),
// shuffled with the other side's runs. Five runs of the whole time were each a tenth of a
// second or more, so a slow spell of the machine fell on whole runs, and unevenly: four of
// the dump's five and two of the writer's in one quiet run, which read 1.59 against 1.10 in
// the next. Five runs of a fifth were too few for single dumps: one spell took four runs of
// a side. 25 single runs of each take less time than the five long ones did, and a spell
// over a few of them leaves both medians where they were.
void dumpRuns(benchmark::internal::Benchmark* b)
{
    constexpr int kRuns = 25;
    b->Unit(benchmark::kMillisecond)->Repetitions(kRuns)->MinTime(keelson::bench::benchMinTime() / kRuns);
}
BENCHMARK(BM_Telnet_Dump)->Apply(dumpRuns);
BENCHMARK(BM_Telnet_WritePropertiesToMemory)->Apply(dumpRuns);
// A frame is a fifth of a millisecond: five short runs of each, shuffled with the others.
BENCHMARK(BM_Telnet_PublishSubscribed)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Telnet_FormatLines)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Telnet_FormatAndSendLines)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // The server runs in the simulator's process, under its heap policy; left to its own
    // history, the allocator gave the reference's buffer of megabytes fresh pages at every
    // write (1,600 page faults each) and the dump's none, or not, from one run to the next.
    keelson::platform::applyHeapPolicy();
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    Setup made;
    setup = &made;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Telnet_Dump", "BM_Telnet_WritePropertiesToMemory", "telnet \"dump\" of 50,000 nodes to a loopback client",
          "writeProperties of the same tree into memory", 1.2},
         {"BM_Telnet_PublishSubscribed", "BM_Telnet_FormatAndSendLines",
          "publishing 1000 subscribed nodes changed every frame",
          "the same lines formatted in a bare loop and sent through a plain socket", 1.2},
         {"BM_Telnet_PublishSubscribed", "BM_Telnet_FormatLines", "publishing 1000 subscribed nodes changed every frame",
          "formatting the same lines in a bare loop", 0}});
}
