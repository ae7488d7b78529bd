// The pilot-client bridge against bare libdbus in the same run:
//   - setPlanesPositions for 500 callsigns with its eight arrays, decoded by the traffic
//     object and applied to 500 remote aircraft, against a bare libdbus iterator loop
//     reading the same message (the floor: the decoding alone);
//   - the round trip of getVersionNumber from a libdbus client on 127.0.0.1, with the
//     bridge stepped in a tight loop, against a bare libdbus peer server answering the same
//     method from a filter, pumped in the same loop.

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/option_services.hpp"
#include "src/Network/Swift/plugin.hpp"

#include "bench/common/ratio_reporter.hpp"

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

void BM_Swift_SetPlanesPositions(benchmark::State& state)
{
    OpenTraffic traffic;
    traffic.initialize();
    for (int i = 0; i < kPlanes; ++i)
        traffic.manager()->addPlane("CS" + std::to_string(i), "x/Aircraft/petrel/Models/petrel.xml");
    DBusMessage* raw = positionsMessage();
    for (auto _ : state) {
        CDBusMessage message(raw);
        traffic.handleMessage(message);
        traffic.runQueuedCalls();
    }
    dbus_message_unref(raw);
}

void BM_Swift_BareIteratorLoop(benchmark::State& state)
{
    DBusMessage* raw = positionsMessage();
    for (auto _ : state) {
        DBusMessageIter it, a;
        dbus_message_iter_init(raw, &it);
        std::vector<std::string> names;
        dbus_message_iter_recurse(&it, &a);
        for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRING; dbus_message_iter_next(&a)) {
            const char* p = nullptr;
            dbus_message_iter_get_basic(&a, &p);
            names.emplace_back(p);
        }
        dbus_message_iter_next(&it);
        std::vector<std::vector<double>> lists(7);
        for (auto& l : lists) {
            dbus_message_iter_recurse(&it, &a);
            const double* block = nullptr;
            int n = 0;
            dbus_message_iter_get_fixed_array(&a, &block, &n);
            l.assign(block, block + n);
            dbus_message_iter_next(&it);
        }
        std::vector<bool> flags;
        dbus_message_iter_recurse(&it, &a);
        for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_BOOLEAN; dbus_message_iter_next(&a)) {
            dbus_bool_t b = FALSE;
            dbus_message_iter_get_basic(&a, &b);
            flags.push_back(b);
        }
        benchmark::DoNotOptimize(names.data());
        benchmark::DoNotOptimize(lists.data());
    }
    dbus_message_unref(raw);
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
    for (auto _ : state)
        benchmark::DoNotOptimize(roundTrip(client, [&] { host.step(); }));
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
    static DBusHandlerResult answer(DBusConnection* c, DBusMessage* m, void*)
    {
        if (!dbus_message_is_method_call(m, "org.vanesim.avswiftbus.service", "getVersionNumber"))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        DBusMessage* r = dbus_message_new_method_return(m);
        dbus_int32_t one = 1;
        dbus_message_append_args(r, DBUS_TYPE_INT32, &one, DBUS_TYPE_INVALID);
        dbus_connection_send(c, r, nullptr);
        dbus_message_unref(r);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    static void accepted(DBusServer*, DBusConnection* c, void* d)
    {
        auto* self = static_cast<BareServer*>(d);
        self->peer = dbus_connection_ref(c);
        dbus_connection_add_filter(c, answer, nullptr, nullptr);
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

void BM_Swift_BareServerRoundTrip(benchmark::State& state)
{
    BareServer server;
    DBusConnection* client = openClient(server.address());
    if (!client) {
        state.SkipWithError("no client connection");
        return;
    }
    roundTrip(client, [&] { server.step(); });
    for (auto _ : state)
        benchmark::DoNotOptimize(roundTrip(client, [&] { server.step(); }));
    dbus_connection_close(client);
    dbus_connection_unref(client);
}

BENCHMARK(BM_Swift_SetPlanesPositions)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Swift_BareIteratorLoop)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Swift_RoundTrip)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Swift_BareServerRoundTrip)->Repetitions(5)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    World world;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Swift_SetPlanesPositions", "BM_Swift_BareIteratorLoop",
          "setPlanesPositions of 500 aircraft, decoded and applied", "a bare libdbus iterator loop reading it", 1.2},
         {"BM_Swift_RoundTrip", "BM_Swift_BareServerRoundTrip", "getVersionNumber round trip through the bridge",
          "a bare libdbus peer server", 1.1}});
}
