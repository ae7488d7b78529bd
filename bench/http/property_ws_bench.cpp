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
#include "bench/common/shared_runs.hpp"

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

// Both sides of a listener frame, made once and kept for the program's run: the websockets
// and the reference's nodes watch the same 5000 nodes and store to the same 500 of them, each
// side counting its own values, so that each side's store differs from the text the side
// read last (whatever the other side stored in between) and every frame of either side
// reports the 500 nodes that changed, in texts of the same lengths.
struct ListenerSides
{
    ListenerSides()
    {
        fillTree();
        avSetDouble("/sim/http/property-websocket/update-interval-secs", 0);
        for (int s = 0; s < kSockets; ++s) {
            sockets.push_back(std::make_unique<PropertyChangeWebsocket>(&observer));
            HTTPRequest request;
            std::string watched;
            for (int n = 0; n < kNodesPerSocket; ++n)
                watched += (n ? ",\"" : "\"") + nodePath(s, n) + "\"";
            request.content = R"({"command":"addListener","nodes":[)" + watched + "]}";
            sockets.back()->handleRequest(request, oursWriter);
        }
        for (int s = 0; s < kSockets; ++s)
            for (int n = 0; n < kNodesPerSocket; ++n)
                nodes.emplace_back(avGetNode(nodePath(s, n)));
        last.resize(nodes.size());
        for (int s = 0; s < kSockets; ++s)
            for (int n = 0; n < kNodesPerSocket; n += 10)
                changing.push_back(avGetNode(nodePath(s, n)));
        // A new subscription reports every node in its first two frames (the frame of the
        // watch, and the next, its last text being empty then): both are taken before any
        // pass, as the reference takes its first texts, so that every timed frame on both
        // sides reports the 500 nodes that changed.
        for (int frame = 0; frame < 2; ++frame) {
            observer.detectChanges();
            for (auto& socket : sockets)
                socket->poll(oursWriter);
            observer.clearChanges();
        }
        referenceReads();
    }
    ~ListenerSides()
    {
        for (auto& socket : sockets)
            socket->close();
    }

    // One frame of ours: the stores, then detect, poll every socket, clear.
    void oursFrame()
    {
        oursValue += 1;
        for (KSPropertyNode* node : changing)
            node->setDoubleValue(oursValue);
        observer.detectChanges();
        for (auto& socket : sockets)
            socket->poll(oursWriter);
        observer.clearChanges();
    }

    // The floor: the same stores, then the 5000 text reads and compares, and the same reports
    // built and "sent" without sockets.
    void referenceFrame()
    {
        referenceValue += 1;
        for (KSPropertyNode* node : changing)
            node->setDoubleValue(referenceValue);
        referenceReads();
    }
    void referenceReads()
    {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const char* text = nodes[i]->getStringValue();
            if (last[i] != text) {
                last[i] = text;
                referenceWriter.writeText(nodeToJsonString(false, nodes[i].get(), 0, 0));
            }
        }
    }

    PropertyChangeObserver observer;
    std::vector<std::unique_ptr<PropertyChangeWebsocket>> sockets;
    NullWriter oursWriter;
    std::vector<KSPropertyNode_ptr> nodes;
    std::vector<std::string> last;
    NullWriter referenceWriter;
    std::vector<KSPropertyNode*> changing;
    double oursValue = 0, referenceValue = 0;
};

std::unique_ptr<ListenerSides> listenerSides;

ListenerSides& sides()
{
    if (!listenerSides)
        listenerSides = std::make_unique<ListenerSides>();
    return *listenerSides;
}

// The listener row reads both sides from one loop (PairedRuns): each repetition runs a pass
// of kFrames frames of each side, one right after the other, which of them first taking
// turns, each in the processor time of the thread and reported as its time a frame, and the
// row is the median of the repetitions' own ratios. A frame is 0.4 ms, and a core of this
// machine runs at one of two speeds for stretches longer than a short repetition: in five of
// their own a side, shuffled, the row read 1.10, 1.10, 1.11 and 1.15 in four quiet runs of
// make bench and 1.01-1.09 in runs of the program here.
constexpr int kFrames = 10;

// The bytes the last pass of each side reported a frame, for its counter.
double oursBytesPerFrame = 0, referenceBytesPerFrame = 0;

template <class Frame>
double framesSeconds(NullWriter& writer, double& bytesPerFrame, Frame frame)
{
    const std::size_t before = writer.bytes;
    const double seconds = keelson::bench::threadSeconds([&] {
        for (int i = 0; i < kFrames; ++i)
            frame();
    });
    benchmark::DoNotOptimize(writer.bytes);
    bytesPerFrame = double(writer.bytes - before) / kFrames;
    return seconds / kFrames;
}

double oursFramesSeconds(std::string&)
{
    ListenerSides& s = sides();
    return framesSeconds(s.oursWriter, oursBytesPerFrame, [&] { s.oursFrame(); });
}

double referenceFramesSeconds(std::string&)
{
    ListenerSides& s = sides();
    return framesSeconds(s.referenceWriter, referenceBytesPerFrame, [&] { s.referenceFrame(); });
}

keelson::bench::PairedRuns& listenerRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

void BM_ListenerFrame_50x100_Ours(benchmark::State& state)
{
    listenerRuns().run(state, true, oursFramesSeconds, referenceFramesSeconds);
    state.counters["bytes_per_frame"] = oursBytesPerFrame;
}

void BM_ListenerFrame_50x100_ReadsOnly(benchmark::State& state)
{
    listenerRuns().run(state, false, oursFramesSeconds, referenceFramesSeconds);
    state.counters["bytes_per_frame"] = referenceBytesPerFrame;
}

// Fifteen pairs of passes of 4 ms a side, where five short repetitions took 100 ms a side.
BENCHMARK(BM_ListenerFrame_50x100_Ours)->Iterations(1)->Repetitions(15)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListenerFrame_50x100_ReadsOnly)
    ->Iterations(1)
    ->Repetitions(15)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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
         "httpd: a frame of 50 listener sockets x 100 nodes", "the same reads, compares and reports without sockets", 1.2,
         {}, true},
        {"BM_Stores_1M_MirrorOpen", "BM_Stores_1M_Plain", "10^6 stores to a double, whole-tree mirror open",
         "the same stores without it", 1.5},
    });
    benchmark::Shutdown();
    listenerSides.reset(); // its websockets close while the tree is there
    theGlobalState = nullptr;
    return 0;
}
