// The pilot-client bridge against bare libdbus in the same run:
//   - setPlanesPositions for 500 callsigns with its eight arrays, decoded by the traffic
//     object and applied to 500 remote aircraft, against a bare libdbus iterator loop
//     reading the same message whose positions are then handed straight to the aircraft
//     table (the same work without the bridge), and against the bare loop alone (the
//     decoding alone, a row without goal: placing 500 models is most of the work);
//   - the round trip of getVersionNumber from a libdbus client on 127.0.0.1, with the
//     bridge stepped in a tight loop, against a bare libdbus peer server answering the same
//     method from a filter, pumped in the same loop. The bridge sends its frame signal at
//     every second step (once a frame in the simulator; here every second round trip, as a
//     step answers the call it reads, and each is read by the client too): the reference
//     with a goal sends the same signal after every second answer; the one without it
//     answers alone (a row without goal).

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/option_services.hpp"
#include "src/Network/Swift/plugin.hpp"
#include "src/Network/Swift/remote_aircraft_manager.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <benchmark/benchmark.h>

#include <dbus/dbus.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace AVSwiftBus;

constexpr int kPlanes = 500;
const char* const kTrafficInterface = "org.vanesim.avswiftbus.traffic";

// The traffic object's handler, reachable from here.
class OpenTraffic : public CTraffic
{
public:
    using CTraffic::handleMessage;
};

DBusMessage* positionsMessage()
{
    DBusMessage* m = dbus_message_new_method_call(nullptr, "/avswiftbus/traffic", "org.vanesim.avswiftbus.traffic",
                                                  "setPlanesPositions");
    dbus_message_set_no_reply(m, TRUE);
    DBusMessageIter it, a;
    dbus_message_iter_init_append(m, &it);
    std::vector<std::string> names;
    for (int i = 0; i < kPlanes; ++i)
        names.push_back("CS" + std::to_string(i));
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &a);
    for (const std::string& n : names) {
        const char* p = n.c_str();
        dbus_message_iter_append_basic(&a, DBUS_TYPE_STRING, &p);
    }
    dbus_message_iter_close_container(&it, &a);
    for (int list = 0; list < 7; ++list) {
        std::vector<double> values;
        for (int i = 0; i < kPlanes; ++i)
            values.push_back(list == 0 ? 37 + i * 1e-3 : list == 1 ? -122 + i * 1e-3 : 1000 + i);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "d", &a);
        const double* block = values.data();
        dbus_message_iter_append_fixed_array(&a, DBUS_TYPE_DOUBLE, &block, kPlanes);
        dbus_message_iter_close_container(&it, &a);
    }
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "b", &a);
    for (int i = 0; i < kPlanes; ++i) {
        dbus_bool_t f = FALSE;
        dbus_message_iter_append_basic(&a, DBUS_TYPE_BOOLEAN, &f);
    }
    dbus_message_iter_close_container(&it, &a);
    return m;
}

struct World {
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    World()
    {
        theGlobalState = globals.get();
        globals->addSubsystem("ai-model", new AVAIManager, KSSubsystemMgr::POST_FDM, 0);
    }
    ~World()
    {
        globals.reset();
        theGlobalState = nullptr;
    }
};

// The 500 aircraft of each side's traffic object, added once for the whole program: adding
// them is most of a repetition's time, and each repetition's fresh set would stay in the AI
// manager (which no frame updates here) beside the ones before.
std::unique_ptr<OpenTraffic> fleets[2];

OpenTraffic& fleet(int side)
{
    if (!fleets[side]) {
        fleets[side] = std::make_unique<OpenTraffic>();
        fleets[side]->initialize();
        for (int i = 0; i < kPlanes; ++i)
            fleets[side]->manager()->addPlane("CS" + std::to_string(i), "x/Aircraft/petrel/Models/petrel.xml");
    }
    return *fleets[side];
}

// The seconds a call of `run` takes over a pass of kPositionCalls calls, in the processor
// time of the thread (each side decodes and applies on it).
constexpr int kPositionCalls = 200;

template <class Run>
double secondsACall(Run run)
{
    return keelson::bench::threadSeconds([&] {
               for (int i = 0; i < kPositionCalls; ++i)
                   run();
           }) /
           kPositionCalls;
}

double bridgePositionsSeconds(std::string&)
{
    OpenTraffic& traffic = fleet(1);
    DBusMessage* raw = positionsMessage();
    const double seconds = secondsACall([&] {
        CDBusMessage message(raw);
        traffic.handleMessage(message);
        traffic.runQueuedCalls();
    });
    dbus_message_unref(raw);
    return seconds;
}

double bareAppliedSeconds(std::string&);

// The positions row reads both sides from one loop (PairedRuns): each of fifteen repetitions
// runs a pass of kPositionCalls messages through the bridge and one through the bare loop,
// one right after the other, which first taking turns, each reported as its time a message;
// the row is the median of the repetitions' own ratios. Read apart, nine short runs a side in
// stretches of their own, the row read 0.974-1.083 over the quiet runs 76-82 (the bare loop
// 79.5-89.6 us a message from one run to the next, the bridge 81.6-91.1).
keelson::bench::PairedRuns& positionRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void BM_Swift_SetPlanesPositions(benchmark::State& state)
{
    positionRuns().run(state, true, bridgePositionsSeconds, bareAppliedSeconds);
}

// What the bare loop reads from the message.
struct Decoded {
    std::vector<std::string> names;
    std::vector<std::vector<double>> lists = std::vector<std::vector<double>>(7);
    std::vector<bool> flags;
};

// `flagsAsBlock` reads the flags in one block, as the numbers (and the bridge) are read,
// rather than one by one as the first bare loop did.
void bareDecode(DBusMessage* raw, Decoded& d, bool flagsAsBlock)
{
    DBusMessageIter it, a;
    dbus_message_iter_init(raw, &it);
    d.names.clear();
    dbus_message_iter_recurse(&it, &a);
    for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRING; dbus_message_iter_next(&a)) {
        const char* p = nullptr;
        dbus_message_iter_get_basic(&a, &p);
        d.names.emplace_back(p);
    }
    dbus_message_iter_next(&it);
    for (auto& l : d.lists) {
        dbus_message_iter_recurse(&it, &a);
        const double* block = nullptr;
        int n = 0;
        dbus_message_iter_get_fixed_array(&a, &block, &n);
        l.assign(block, block + n);
        dbus_message_iter_next(&it);
    }
    d.flags.clear();
    dbus_message_iter_recurse(&it, &a);
    if (flagsAsBlock) {
        const dbus_bool_t* block = nullptr;
        int n = 0;
        dbus_message_iter_get_fixed_array(&a, &block, &n);
        d.flags.assign(block, block + n);
        return;
    }
    for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_BOOLEAN; dbus_message_iter_next(&a)) {
        dbus_bool_t b = FALSE;
        dbus_message_iter_get_basic(&a, &b);
        d.flags.push_back(b);
    }
}

void BM_Swift_BareIteratorLoop(benchmark::State& state)
{
    DBusMessage* raw = positionsMessage();
    for (auto _ : state) {
        Decoded d;
        bareDecode(raw, d, false);
        benchmark::DoNotOptimize(d.names.data());
        benchmark::DoNotOptimize(d.lists.data());
    }
    dbus_message_unref(raw);
}

// The same work without the bridge: the bare loop's reading, then the positions handed
// straight to the aircraft table of the same 500 aircraft, as the bridge's queued call does.
double bareAppliedSeconds(std::string&)
{
    OpenTraffic& traffic = fleet(0);
    DBusMessage* raw = positionsMessage();
    constexpr double kDegToRad = 0.017453292519943295;
    const double seconds = secondsACall([&] {
        Decoded d;
        bareDecode(raw, d, true);
        const auto& l = d.lists;
        std::vector<KSGeod> positions;
        std::vector<AVSwiftOrientation> orientations;
        positions.reserve(d.names.size());
        orientations.reserve(d.names.size());
        for (std::size_t i = 0; i < d.names.size(); ++i) {
            positions.push_back(KSGeod::fromRadM(l[1][i] * kDegToRad, l[0][i] * kDegToRad, l[2][i] * 0.3048));
            orientations.push_back({l[3][i], l[4][i], l[5][i]});
        }
        traffic.manager()->setPlanesPositions(d.names, positions, orientations, l[6], d.flags);
    });
    dbus_message_unref(raw);
    return seconds;
}

void BM_Swift_BareLoopApplied(benchmark::State& state)
{
    positionRuns().run(state, false, bridgePositionsSeconds, bareAppliedSeconds);
}

DBusConnection* openClient(const std::string& address)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
    dbus_error_free(&error);
    return c;
}

// Sends getVersionNumber and pumps `step` and the client until the reply is there.
template <class Step>
bool roundTrip(DBusConnection* client, Step&& step)
{
    DBusMessage* m = dbus_message_new_method_call(nullptr, "/avswiftbus/service", "org.vanesim.avswiftbus.service",
                                                  "getVersionNumber");
    dbus_uint32_t serial = 0;
    dbus_connection_send(client, m, &serial);
    dbus_message_unref(m);
    for (int i = 0; i < 1000000; ++i) {
        step();
        dbus_connection_read_write(client, 0);
        while (DBusMessage* r = dbus_connection_pop_message(client)) {
            const bool done = dbus_message_get_reply_serial(r) == serial;
            dbus_message_unref(r);
            if (done)
                return true;
        }
    }
    return false;
}

void BM_Swift_RoundTrip(benchmark::State& state)
{
    avSetString("/sim/swift/port", "0");
    CBridgeHost host;
    DBusConnection* client = openClient(host.address());
    if (!client) {
        state.SkipWithError("no client connection");
        return;
    }
    roundTrip(client, [&] { host.step(); });
    long steps = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(roundTrip(client, [&] { host.step(); ++steps; }));
    state.counters["steps_per_trip"] = double(steps) / double(state.iterations());
    dbus_connection_close(client);
    dbus_connection_unref(client);
    for (int i = 0; i < 10; ++i)
        host.step();
}

// A bare peer server: its listening watches polled by hand, its one connection read,
// written and dispatched by libdbus itself, a filter answering the method at once.
struct BareServer {
    DBusServer* server = nullptr;
    DBusConnection* peer = nullptr;
    std::vector<DBusWatch*> watches;

    static dbus_bool_t add(DBusWatch* w, void* d)
    {
        static_cast<BareServer*>(d)->watches.push_back(w);
        return TRUE;
    }
    static void remove(DBusWatch* w, void* d)
    {
        auto& v = static_cast<BareServer*>(d)->watches;
        v.erase(std::remove(v.begin(), v.end(), w), v.end());
    }
    static void toggled(DBusWatch*, void*) {}
    // With `frameSignals`, every second answer is followed by the frame signal the bridge
    // sends at every second step: the bridge answers a call in the step that reads it (the
    // benchmarks count one step a round trip), so both send the same messages.
    bool frameSignals = false;
    bool frameSignalDue = false;

    static DBusHandlerResult answer(DBusConnection* c, DBusMessage* m, void* d)
    {
        if (!dbus_message_is_method_call(m, "org.vanesim.avswiftbus.service", "getVersionNumber"))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        DBusMessage* r = dbus_message_new_method_return(m);
        dbus_int32_t one = 1;
        dbus_message_append_args(r, DBUS_TYPE_INT32, &one, DBUS_TYPE_INVALID);
        dbus_connection_send(c, r, nullptr);
        dbus_message_unref(r);
        auto* self = static_cast<BareServer*>(d);
        if (self->frameSignals) {
            if (self->frameSignalDue) {
                DBusMessage* signal = dbus_message_new_signal("/avswiftbus/traffic", kTrafficInterface, "simFrame");
                dbus_connection_send(c, signal, nullptr);
                dbus_message_unref(signal);
            }
            self->frameSignalDue = !self->frameSignalDue;
        }
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    static void accepted(DBusServer*, DBusConnection* c, void* d)
    {
        auto* self = static_cast<BareServer*>(d);
        self->peer = dbus_connection_ref(c);
        dbus_connection_add_filter(c, answer, self, nullptr);
    }
    BareServer()
    {
        server = dbus_server_listen("tcp:host=127.0.0.1,port=0", nullptr);
        dbus_server_set_new_connection_function(server, accepted, this, nullptr);
        dbus_server_set_watch_functions(server, add, remove, toggled, this, nullptr);
    }
    ~BareServer()
    {
        if (peer) {
            dbus_connection_close(peer);
            dbus_connection_unref(peer);
        }
        dbus_server_disconnect(server);
        dbus_server_unref(server);
    }
    std::string address() const
    {
        char* a = dbus_server_get_address(server);
        std::string s = a;
        dbus_free(a);
        return s;
    }
    void step()
    {
        for (DBusWatch* w : std::vector<DBusWatch*>(watches)) {
            if (!dbus_watch_get_enabled(w))
                continue;
            pollfd p{dbus_watch_get_unix_fd(w), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0)
                dbus_watch_handle(w, DBUS_WATCH_READABLE);
        }
        if (peer)
            dbus_connection_read_write_dispatch(peer, 0);
    }
};

void bareServerRoundTrips(benchmark::State& state, bool frameSignals)
{
    BareServer server;
    server.frameSignals = frameSignals;
    DBusConnection* client = openClient(server.address());
    if (!client) {
        state.SkipWithError("no client connection");
        return;
    }
    roundTrip(client, [&] { server.step(); });
    long steps = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(roundTrip(client, [&] { server.step(); ++steps; }));
    state.counters["steps_per_trip"] = double(steps) / double(state.iterations());
    dbus_connection_close(client);
    dbus_connection_unref(client);
}

// The bare peer server answering the method and sending the bridge's frame signals (the same
// messages), and answering alone (kept without a goal).
void BM_Swift_BareServerRoundTrip(benchmark::State& state) { bareServerRoundTrips(state, false); }
void BM_Swift_BareServerWithFrameSignals(benchmark::State& state) { bareServerRoundTrips(state, true); }

// Nine short runs a side, shuffled among the others', in less time than five whole ones took.
void shortRuns(benchmark::internal::Benchmark* b)
{
    b->Repetitions(9)->MinTime(keelson::bench::benchMinTime() / 3)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_Swift_SetPlanesPositions)->Iterations(1)->Repetitions(15)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Swift_BareIteratorLoop)->Apply(shortRuns);
BENCHMARK(BM_Swift_BareLoopApplied)->Iterations(1)->Repetitions(15)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Swift_RoundTrip)->Apply(shortRuns);
BENCHMARK(BM_Swift_BareServerRoundTrip)->Apply(shortRuns);
BENCHMARK(BM_Swift_BareServerWithFrameSignals)->Apply(shortRuns);

} // namespace

int main(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    World world;
    const int status = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Swift_SetPlanesPositions", "BM_Swift_BareLoopApplied",
          "setPlanesPositions of 500 aircraft, decoded and applied",
          "a bare libdbus iterator loop reading it, applied straight to the aircraft table", 1.2, {}, true},
         // The reading alone, against the bridge's reading and applying: kept without a goal.
         {"BM_Swift_SetPlanesPositions", "BM_Swift_BareIteratorLoop",
          "setPlanesPositions of 500 aircraft, decoded and applied", "a bare libdbus iterator loop reading it"},
         {"BM_Swift_RoundTrip", "BM_Swift_BareServerWithFrameSignals", "getVersionNumber round trip through the bridge",
          "a bare libdbus peer server sending the same frame signals", 1.1},
         // The bare server without the bridge's frame signal: kept without a goal.
         {"BM_Swift_RoundTrip", "BM_Swift_BareServerRoundTrip", "getVersionNumber round trip through the bridge",
          "a bare libdbus peer server"}});
    for (auto& f : fleets)
        f.reset();
    return status;
}
