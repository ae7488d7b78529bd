// The property websockets' cost per frame, against the floors they are built on: a frame of
// 50 listener sockets watching 100 nodes each against the same 5000 text reads and
// compares without sockets, and 10^6 stores to a double with a whole-tree mirror open
// (and the mirror's message that reports them) against the same stores without it.

#include "src/Network/http/json_props.hpp"
#include "src/Network/http/mirror_websocket.hpp"
#include "src/Network/http/property_change_observer.hpp"
#include "src/Network/http/property_change_websocket.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace aerovane::http;

class NullWriter : public WebsocketWriter
{
public:
    int writeFrame(int, const char*, std::size_t length) override
    {
        bytes += length;
        return int(length);
    }
    std::size_t bytes = 0;
};

constexpr int kSockets = 50;
constexpr int kNodesPerSocket = 100;

std::string nodePath(int socket, int node)
{
    return "/bench/s[" + std::to_string(socket) + "]/n[" + std::to_string(node) + "]";
}

void fillTree()
{
    for (int s = 0; s < kSockets; ++s)
        for (int n = 0; n < kNodesPerSocket; ++n)
            avSetDouble(nodePath(s, n), s + n * 0.5);
}

// One frame: detect, poll every socket, clear; one node in ten changes each frame.
void BM_ListenerFrame_50x100_Ours(benchmark::State& state)
{
    fillTree();
    avSetDouble("/sim/http/property-websocket/update-interval-secs", 0);
    PropertyChangeObserver observer;
    std::vector<std::unique_ptr<PropertyChangeWebsocket>> sockets;
    NullWriter writer;
    for (int s = 0; s < kSockets; ++s) {
        sockets.push_back(std::make_unique<PropertyChangeWebsocket>(&observer));
        HTTPRequest request;
        std::string nodes;
        for (int n = 0; n < kNodesPerSocket; ++n)
            nodes += (n ? ",\"" : "\"") + nodePath(s, n) + "\"";
        request.content = R"({"command":"addListener","nodes":[)" + nodes + "]}";
        sockets.back()->handleRequest(request, writer);
    }
    std::vector<KSPropertyNode*> changing;
    for (int s = 0; s < kSockets; ++s)
        for (int n = 0; n < kNodesPerSocket; n += 10)
            changing.push_back(avGetNode(nodePath(s, n)));
    // A new subscription reports every node in its first two frames (the frame of the
    // watch, and the next, its last text being empty then): both are taken before the clock
    // runs, as the reference takes its first texts, so that every timed frame on both sides
    // reports the 500 nodes that changed.
    for (int frame = 0; frame < 2; ++frame) {
        observer.detectChanges();
        for (auto& socket : sockets)
            socket->poll(writer);
        observer.clearChanges();
    }
    const std::size_t listed = writer.bytes;
    double value = 0;
    for (auto _ : state) {
        value += 1;
        for (KSPropertyNode* node : changing)
            node->setDoubleValue(value);
        observer.detectChanges();
        for (auto& socket : sockets)
            socket->poll(writer);
        observer.clearChanges();
    }
    benchmark::DoNotOptimize(writer.bytes);
    state.counters["bytes_per_frame"] = double(writer.bytes - listed) / double(state.iterations());
    for (auto& socket : sockets)
        socket->close();
}
BENCHMARK(BM_ListenerFrame_50x100_Ours)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

// The floor: the same stores, then the 5000 text reads and compares, and the same reports
// built and "sent" without sockets.
void BM_ListenerFrame_50x100_ReadsOnly(benchmark::State& state)
{
    fillTree();
    std::vector<KSPropertyNode_ptr> nodes;
    std::vector<std::string> last;
    for (int s = 0; s < kSockets; ++s)
        for (int n = 0; n < kNodesPerSocket; ++n)
            nodes.emplace_back(avGetNode(nodePath(s, n)));
    last.resize(nodes.size());
    std::vector<KSPropertyNode*> changing;
    for (int s = 0; s < kSockets; ++s)
        for (int n = 0; n < kNodesPerSocket; n += 10)
            changing.push_back(avGetNode(nodePath(s, n)));
    NullWriter writer;
    const auto frame = [&] {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const char* text = nodes[i]->getStringValue();
            if (last[i] != text) {
                last[i] = text;
                writer.writeText(nodeToJsonString(false, nodes[i].get(), 0, 0));
            }
        }
    };
    frame(); // the first texts, every node reported, before the clock
    const std::size_t listed = writer.bytes;
    double value = 0;
    for (auto _ : state) {
        value += 1;
        for (KSPropertyNode* node : changing)
            node->setDoubleValue(value);
        frame();
    }
    benchmark::DoNotOptimize(writer.bytes);
    state.counters["bytes_per_frame"] = double(writer.bytes - listed) / double(state.iterations());
}
BENCHMARK(BM_ListenerFrame_50x100_ReadsOnly)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

void stores(benchmark::State& state, bool mirrored)
{
    fillTree();
    std::unique_ptr<MirrorPropertyTreeWebsocket> mirror;
    NullWriter writer;
    if (mirrored) {
        mirror = std::make_unique<MirrorPropertyTreeWebsocket>("", 0);
        mirror->poll(writer); // the first listing
    }
    KSPropertyNode* node = avGetNode(nodePath(7, 7));
    double offset = 0;
    for (auto _ : state) {
        offset += 1;
        for (int i = 0; i < 1000000; ++i)
            node->setDoubleValue(offset + i * 0.001);
        // The mirror's tick that reports them (its interval is 0 here) is in the time.
        if (mirror)
            mirror->poll(writer);
    }
    benchmark::DoNotOptimize(writer.bytes);
    if (mirror)
        mirror->close();
}
void BM_Stores_1M_MirrorOpen(benchmark::State& state) { stores(state, true); }
void BM_Stores_1M_Plain(benchmark::State& state) { stores(state, false); }
BENCHMARK(BM_Stores_1M_MirrorOpen)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Stores_1M_Plain)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    auto globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_ListenerFrame_50x100_Ours", "BM_ListenerFrame_50x100_ReadsOnly",
         "httpd: a frame of 50 listener sockets x 100 nodes", "the same reads, compares and reports without sockets", 1.2},
        {"BM_Stores_1M_MirrorOpen", "BM_Stores_1M_Plain", "10^6 stores to a double, whole-tree mirror open",
         "the same stores without it", 1.5},
    });
    benchmark::Shutdown();
    theGlobalState = nullptr;
    return 0;
}
