// The pilot-client bridge with a libdbus client of the test on 127.0.0.1: start-up and its
// listen address, the service object's getters and setters, the traffic object's remote
// aircraft and signals, the calls it refuses, and peers that go or are replaced. The bridge
// works only when the test steps it; the client waits on its socket, never on a clock.

#include "src/Network/Swift/plugin.hpp"
#include "src/Network/Swift/swift_connection.hpp"

#include "src/Main/av_props.hpp"
#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/tests/program_environment.hpp"

#include "keelson/io/tests/free_port.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace AVSwiftBus;

// The interface names are written out rather than taken from the bridge, so a changed name on the
// bridge's side makes these tests fail.
const std::string kService = "org.vanesim.avswiftbus.service";
const std::string kTraffic = "org.vanesim.avswiftbus.traffic";

// A peer of the bridge: sends calls and gathers replies and signals while stepping the host.
class Client
{
public:
    Client(CBridgeHost& host, const std::string& address) : _host(host)
    {
        DBusError error;
        dbus_error_init(&error);
        // A private connection, because libdbus may share an ordinary one between callers with the
        // same address, and some tests need two distinct peers in one process.
        _c = dbus_connection_open_private(address.c_str(), &error);
        dbus_error_free(&error);
        // Keeps libdbus from ending the test process when the bridge closes the connection, which
        // one test provokes.
        if (_c)
            dbus_connection_set_exit_on_disconnect(_c, FALSE);
    }
    ~Client()
    {
        // Every message popped from the connection is held by exactly one of the two lists, so
        // each is released once.
        hangUp();
        for (DBusMessage* m : _owned)
            dbus_message_unref(m);
        for (DBusMessage* m : _got)
            dbus_message_unref(m);
    }
    void hangUp()
    {
        if (_c) {
            // libdbus wants a private connection closed before its last reference is dropped.
            // Setting the pointer to null afterwards lets the destructor call this again without
            // harm.
            dbus_connection_close(_c);
            dbus_connection_unref(_c);
        }
        _c = nullptr;
    }
    bool connected() const { return _c != nullptr; }

    using Writer = std::function<void(DBusMessageIter&)>;
    uint32_t send(const std::string& path, const std::string& interface, const std::string& member,
                  const Writer& write = {})
    {
        // The destination is null because the two ends talk directly, with no bus daemon to route
        // by name.
        DBusMessage* m = dbus_message_new_method_call(nullptr, path.c_str(), interface.c_str(), member.c_str());
        if (write) {
            DBusMessageIter it;
            dbus_message_iter_init_append(m, &it);
            write(it);
        }
        dbus_uint32_t serial = 0;
        // Queues the message and gives it the serial by which reply() finds the answer. The
        // connection keeps its own reference, so ours can go at once; the bytes may leave only in
        // a later pump.
        dbus_connection_send(_c, m, &serial);
        dbus_message_unref(m);
        return serial;
    }
    /// Steps the host until the reply to `serial` has come; null when none came.
    DBusMessage* reply(uint32_t serial)
    {
        // The search comes before the pump, so a reply that arrived during earlier steps is found
        // without waiting. With up to 2 ms in each pump, 400 rounds bound the client's waiting at
        // about 0.8 s.
        for (int i = 0; i < 400; ++i) {
            for (size_t k = 0; k < _got.size(); ++k)
                if (dbus_message_get_reply_serial(_got[k]) == serial) {
                    DBusMessage* m = _got[k];
                    // Moving the message to _owned keeps the returned pointer valid for the
                    // Client's whole life, and a later search no longer meets it.
                    _got.erase(_got.begin() + long(k));
                    _owned.push_back(m);
                    return m;
                }
            pump();
        }
        return nullptr;
    }
    DBusMessage* call(const std::string& path, const std::string& interface, const std::string& member,
                      const Writer& write = {})
    {
        return reply(send(path, interface, member, write));
    }
    /// The signals of that name received so far (stepping a little first).
    std::vector<DBusMessage*> signals(const std::string& name, int steps = 20)
    {
        // Pumps a fixed number of rounds rather than until something arrives, so a test can also
        // count signals over a known number of host steps.
        for (int i = 0; i < steps; ++i)
            pump();
        // The signals stay in _got, so a second call returns the earlier ones again; a test that
        // counts calls clearSignals first.
        std::vector<DBusMessage*> out;
        for (DBusMessage* m : _got)
            if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_SIGNAL && name == dbus_message_get_member(m))
                out.push_back(m);
        return out;
    }
    void clearSignals()
    {
        // Sets aside everything received, replies included, so a reply not yet fetched can no
        // longer be found. Pointers handed out before stay valid.
        for (DBusMessage* m : _got)
            _owned.push_back(m);
        _got.clear();
    }
    bool isConnected()
    {
        // A close by the bridge is noticed only when the socket is read, hence the pump before the
        // question.
        pump();
        return _c && dbus_connection_get_is_connected(_c);
    }
    void pump()
    {
        // One host step, then one turn of the client's socket. A call usually needs several
        // rounds: the client's bytes go out in one, the host reads them in a later one, and the
        // answer comes back after that.
        _host.step();
        if (!_c)
            return;
        // Sends what is queued and waits at most 2 ms for input, so an idle round costs little.
        dbus_connection_read_write(_c, 2);
        // Popping hands over a reference, which the destructor releases.
        while (DBusMessage* m = dbus_connection_pop_message(_c))
            _got.push_back(m);
    }
private:
    // Messages already returned by reply() or set aside by clearSignals(), kept only so that their
    // pointers stay valid.
    std::vector<DBusMessage*> _owned;
    CBridgeHost& _host;
    DBusConnection* _c = nullptr;
    // Messages received and not yet fetched, in order of arrival; reply() and signals() search
    // here.
    std::vector<DBusMessage*> _got;
};

// The first argument of a reply, for the types the bridge answers with.
int32_t int32Of(DBusMessage* m)
{
    // Stays -1 when the first argument is no 32-bit integer, such as the text of an error reply;
    // no test expects -1, so the comparison then fails.
    dbus_int32_t v = -1;
    dbus_message_get_args(m, nullptr, DBUS_TYPE_INT32, &v, DBUS_TYPE_INVALID);
    return v;
}
std::string stringOf(DBusMessage* m, int index = 0)
{
    DBusMessageIter it;
    // A missing reply and one without arguments both give a text that no test expects, so the
    // failure message shows what came instead.
    if (!m || !dbus_message_iter_init(m, &it))
        return "<none>";
    for (int i = 0; i < index; ++i)
        dbus_message_iter_next(&it);
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
        return "<not a string>";
    const char* s = nullptr;
    dbus_message_iter_get_basic(&it, &s);
    // The pointer belongs to the message; the conversion to std::string makes a copy.
    return s;
}
double doubleAt(DBusMessage* m, int index)
{
    DBusMessageIter it;
    dbus_message_iter_init(m, &it);
    for (int i = 0; i < index; ++i)
        dbus_message_iter_next(&it);
    // Any other type at this position gives -1. Unlike stringOf, this needs a message that is not
    // null.
    double v = -1;
    if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_DOUBLE)
        dbus_message_iter_get_basic(&it, &v);
    return v;
}
std::vector<double> doublesOf(DBusMessage* m)
{
    DBusMessageIter it, a;
    dbus_message_iter_init(m, &it);
    std::vector<double> out;
    // Anything but an array gives an empty list, which differs from the two values the engine test
    // expects.
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
        return out;
    dbus_message_iter_recurse(&it, &a);
    // Past the last element the type is DBUS_TYPE_INVALID, which ends the loop.
    for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_DOUBLE; dbus_message_iter_next(&a)) {
        double v;
        dbus_message_iter_get_basic(&a, &v);
        out.push_back(v);
    }
    return out;
}
// A missing reply counts as no error. EXPECT_TRUE therefore also catches silence, but a test that
// expects success must check for null itself.
bool isError(DBusMessage* m) { return m && dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_ERROR; }

Client::Writer ints(int v)
{
    // Captures by value, because the Writer runs later, inside send().
    return [v](DBusMessageIter& it) {
        dbus_int32_t i = v;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &i);
    };
}
Client::Writer strings(std::vector<std::string> values)
{
    // Appends each text as an argument of its own, not as one array. The list is copied into the
    // lambda because the test tables keep Writers long after the call that made them.
    return [values](DBusMessageIter& it) {
        for (const std::string& s : values) {
            const char* p = s.c_str();
            // libdbus takes the address of the value, so for a string it wants a pointer to the
            // char pointer.
            dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &p);
        }
    };
}
// setPlanesPositions with one callsign list and seven lists of doubles (and the flags).
Client::Writer positions(std::vector<std::string> callsigns, std::vector<std::vector<double>> lists)
{
    return [callsigns, lists](DBusMessageIter& it) {
        DBusMessageIter a;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &a);
        for (const std::string& s : callsigns) {
            const char* p = s.c_str();
            dbus_message_iter_append_basic(&a, DBUS_TYPE_STRING, &p);
        }
        dbus_message_iter_close_container(&it, &a);
        // Latitude, longitude and altitude come first and heading is sixth. The lists need not
        // match the callsigns in number or length, which is how the refused calls are built.
        for (const std::vector<double>& l : lists) {
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "d", &a);
            const double* block = l.data();
            dbus_message_iter_append_fixed_array(&a, DBUS_TYPE_DOUBLE, &block, int(l.size()));
            dbus_message_iter_close_container(&it, &a);
        }
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "b", &a);
        // One flag for each callsign, all false, so a refusal never comes from the length of the
        // flags.
        for (size_t i = 0; i < callsigns.size(); ++i) {
            dbus_bool_t f = FALSE;
            dbus_message_iter_append_basic(&a, DBUS_TYPE_BOOLEAN, &f);
        }
        dbus_message_iter_close_container(&it, &a);
    };
}

// setPlanesPositions for "ABC" whose argument `at` (0 the callsigns, 1 to 7 the value lists,
// 8 the flags) is a list of 32-bit numbers instead.
Client::Writer positionsWithNumbersAt(int at)
{
    return [at](DBusMessageIter& it) {
        for (int i = 0; i < 9; ++i) {
            DBusMessageIter a;
            // The test for `at` comes first, so it overrides the normal type. With at = 8 the
            // arguments are one string array, seven double arrays and an integer array; every list
            // has one entry, so only the type is wrong.
            const char* type = i == at ? "i" : i == 0 ? "s" : i == 8 ? "b" : "d";
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, type, &a);
            if (i == at) {
                const dbus_int32_t n = 1;
                dbus_message_iter_append_basic(&a, DBUS_TYPE_INT32, &n);
            } else if (i == 0) {
                const char* p = "ABC";
                dbus_message_iter_append_basic(&a, DBUS_TYPE_STRING, &p);
            } else if (i == 8) {
                const dbus_bool_t f = FALSE;
                dbus_message_iter_append_basic(&a, DBUS_TYPE_BOOLEAN, &f);
            } else {
                const double v = 1;
                dbus_message_iter_append_basic(&a, DBUS_TYPE_DOUBLE, &v);
            }
            dbus_message_iter_close_container(&it, &a);
        }
    };
}

// The peers authenticate with D-Bus's cookie keyring, which lives in the home folder: HOME
// points into the test's own folder, so the tests neither write into the user's home nor share
// one keyring (and its lock) with the tests running beside them.
class BridgeTest : public avtest::ProgramEnvironmentTest
{
protected:
    void SetUp() override
    {
        avtest::ProgramEnvironmentTest::SetUp();
        port = std::to_string(kstest::freeLoopbackPort(true));
        // The port and the aircraft name are set before the host is made, since the host starts
        // listening as it is constructed.
        avSetString("/sim/swift/port", port);
        avSetString("/sim/aircraft", "petrel");
        // Registered before the host exists, because the remote aircraft become objects of this
        // manager. The raw pointer is only for looking at its list; TearDown does not delete it.
        ai = new AVAIManager;
        globals->addSubsystem("ai-model", ai, KSSubsystemMgr::POST_FDM, 0);
        host = std::make_unique<CBridgeHost>();
    }
    void TearDown() override
    {
        // The host goes first, while the AI manager and the properties it works with are still
        // there.
        host.reset();
        avtest::ProgramEnvironmentTest::TearDown();
    }
    std::string address() const { return "tcp:host=127.0.0.1,port=" + port; }

    std::string port;
    AVAIManager* ai = nullptr;
    std::unique_ptr<CBridgeHost> host;
};

TEST_F(BridgeTest, ServiceReadsAndSetsTheUsersAircraft)
{
    // Without a listening host every later call would wait in vain, so the test stops here.
    ASSERT_TRUE(host->isListening());
    Client c(*host, address());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(int32Of(c.call("/avswiftbus/service", kService, "getVersionNumber")), 1);
    EXPECT_EQ(stringOf(c.call("/avswiftbus/service", kService, "getAircraftModelString")), "AV petrel");
    EXPECT_EQ(stringOf(c.call("/avswiftbus/service", kService, "getAircraftModelFilename")), "petrel-set.xml");
    EXPECT_EQ(stringOf(c.call("/avswiftbus/service", "org.freedesktop.DBus.Introspectable", "Introspect")),
              DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE);

    // Radios and transponder: each setter then its getter or node.
    struct Case {
        const char* setter;
        int value;
        const char* getter;
        int readBack;
    };
    // 118705 and 128010 become 118.705 and 128.01 in the node, which a double can't hold exactly,
    // so reading them back checks the rounding too. The transponder rows pass through as plain
    // integers.
    const Case cases[] = {
        {"setCom1ActiveKhz", 121500, "getCom1ActiveKhz", 121500},
        {"setCom1ActiveKhz", 128010, "getCom1ActiveKhz", 128010},
        {"setCom2StandbyKhz", 118705, "getCom2StandbyKhz", 118705},
        {"setTransponderCode", 7000, "getTransponderCode", 7000},
        {"setTransponderMode", 4, "getTransponderMode", 4},
    };
    for (const Case& k : cases) {
        // Waits for the setter's empty reply before asking the getter, so the write is queued
        // ahead of the read.
        c.call("/avswiftbus/service", kService, k.setter, ints(k.value));
        EXPECT_EQ(int32Of(c.call("/avswiftbus/service", kService, k.getter)), k.readBack) << k.setter << " " << k.value;
    }
    EXPECT_EQ(avGetInt("/instrumentation/transponder/id-code"), 7000);
    // The node holds 7000 at this point, so the 0 proves that the call did write.
    c.call("/avswiftbus/service", kService, "setTransponderCode");
    EXPECT_EQ(avGetInt("/instrumentation/transponder/id-code"), 0) << "a setter without argument writes 0";

    // A known text, so that an unchanged node can be told from an emptied one.
    avSetString("/sim/messages/copilot", "before");
    c.call("/avswiftbus/service", kService, "addTextMessage", strings({""}));
    EXPECT_EQ(avGetString("/sim/messages/copilot"), "before");
    c.call("/avswiftbus/service", kService, "addTextMessage", strings({"hello"}));
    EXPECT_EQ(avGetString("/sim/messages/copilot"), "hello");

    // Two different values, so swapped engines would be noticed.
    avSetDouble("/engines/engine[0]/n1", 85.5);
    avSetDouble("/engines/engine[1]/n1", 86.5);
    EXPECT_EQ(doublesOf(c.call("/avswiftbus/service", kService, "getEngineN1Percentage")), (std::vector<double>{85.5, 86.5}));

    // The name is in neither table of the service, so the error comes from libdbus.
    DBusMessage* unknown = c.call("/avswiftbus/service", kService, "noSuchMethod");
    ASSERT_TRUE(isError(unknown));
    EXPECT_STREQ(dbus_message_get_error_name(unknown), DBUS_ERROR_UNKNOWN_METHOD);
}

TEST_F(BridgeTest, TrafficAddsMovesAndAnswersForRemoteAircraft)
{
    Client c(*host, address());
    const std::string t = "/avswiftbus/traffic";
    DBusMessage* init = c.call(t, kTraffic, "initialize");
    dbus_bool_t ok = FALSE;
    ASSERT_TRUE(dbus_message_get_args(init, nullptr, DBUS_TYPE_BOOLEAN, &ok, DBUS_TYPE_INVALID));
    EXPECT_TRUE(ok);

    // Drops what came before, so the count below covers this one addPlane.
    c.clearSignals();
    c.call(t, kTraffic, "addPlane", strings({"ABC", "x/Aircraft/petrel/Models/petrel.xml", "", "", ""}));
    const std::vector<DBusMessage*> added = c.signals("remoteAircraftAdded");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(stringOf(added[0]), "ABC");
    // The stored path starts at "/Aircraft/"; the "x" before it is cut off.
    EXPECT_EQ(avGetString("/ai/models/swift[0]/sim/model/path"), "/Aircraft/petrel/Models/petrel.xml");
    ASSERT_EQ(ai->get_ai_list().size(), 1u);
    // Kept as a raw pointer across the replacement. It is still good at the next check because a
    // marked object stays in the AI list until that manager updates.
    AVAIBase* first = ai->get_ai_list()[0].get();

    // Adding the callsign again replaces its aircraft.
    c.call(t, kTraffic, "addPlane", strings({"ABC", "x/Aircraft/petrel/Models/petrel.xml", "", "", ""}));
    EXPECT_TRUE(first->isMarkedForRemoval());
    // The table already holds only the new aircraft, while the AI list drops the old one in the
    // update that follows.
    EXPECT_EQ(host->traffic()->manager()->size(), 1u);
    ai->update(0);
    ASSERT_EQ(ai->get_ai_list().size(), 1u);

    c.call(t, kTraffic, "setPlanesPositions", positions({"ABC"}, {{37.5}, {-122.25}, {1000}, {2}, {3}, {90}, {120}}));
    // The replacement has index 1, since it was added while the first aircraft still stood at
    // index 0.
    const std::string node = "/ai/models/swift[1]/";
    EXPECT_DOUBLE_EQ(avGetDouble(node + "position/altitude-ft"), 1000);
    EXPECT_DOUBLE_EQ(avGetDouble(node + "position/latitude-deg"), 37.5);
    EXPECT_EQ(avGetDouble(node + "orientation/true-heading-deg"), 90);

    // An unknown callsign is no error here: the reply repeats the callsign and carries NaN as the
    // elevation.
    DBusMessage* unknown = c.call(t, kTraffic, "getElevationAtPosition", [](DBusMessageIter& it) {
        const char* cs = "NOBODY";
        double v = 1;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &cs);
        for (int i = 0; i < 3; ++i)
            dbus_message_iter_append_basic(&it, DBUS_TYPE_DOUBLE, &v);
    });
    EXPECT_EQ(stringOf(unknown), "NOBODY");
    // NaN is unequal even to itself, so the check needs isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(doubleAt(unknown, 1)));

    // simFrame goes out on every second step.
    c.clearSignals();
    // 40 rounds make 40 host steps and so 20 signals; 19 is accepted because the last one may
    // still be on its way.
    const int frames = int(c.signals("simFrame", 40).size());
    EXPECT_GE(frames, 19);
    EXPECT_LE(frames, 20);
}

TEST_F(BridgeTest, RefusedCallsAnswerAnErrorAndChangeNothing)
{
    Client c(*host, address());
    const std::string t = "/avswiftbus/traffic";
    // Before initialize the six calls that need the aircraft table are refused.
    const std::vector<std::pair<const char*, Client::Writer>> needManager = {
        {"addPlane", strings({"ABC", "x/Aircraft/petrel/Models/petrel.xml", "", "", ""})},
        {"removePlane", strings({"ABC"})},
        {"removeAllPlanes", {}},
        {"setPlanesPositions", positions({"ABC"}, {{1}, {1}, {1}, {1}, {1}, {1}, {1}})},
        {"getRemoteAircraftData", {}},
        {"getElevationAtPosition", strings({"ABC"})},
    };
    // These replies must be errors of any kind; the error's name is checked only for the calls
    // refused later, once the manager exists.
    for (const auto& [member, args] : needManager)
        EXPECT_TRUE(isError(c.call(t, kTraffic, member, args))) << member;
    EXPECT_TRUE(ai->get_ai_list().empty());

    c.call(t, kTraffic, "initialize");
    c.call(t, kTraffic, "addPlane", strings({"ABC", "x/Aircraft/petrel/Models/petrel.xml", "", "", ""}));
    // Each row breaks one rule and keeps the others, so the refusal can be traced: the path with
    // ".." does end in ".xml", and the path ending in ".ac" has no "..". The short altitude list
    // has one entry for two callsigns.
    const struct {
        const char* what;
        const char* member;
        Client::Writer args;
    } refused[] = {
        {"a model path with ..", "addPlane", strings({"EVIL", "x/Aircraft/../../etc/passwd.xml", "", "", ""})},
        {"a model path not ending .xml", "addPlane", strings({"EVIL", "x/Aircraft/petrel/Models/petrel.ac", "", "", ""})},
        {"a short altitude list", "setPlanesPositions",
         positions({"ABC", "ABC"}, {{1, 2}, {1, 2}, {1}, {1, 2}, {1, 2}, {1, 2}, {1, 2}})},
        {"callsigns without lists", "setPlanesPositions", positions({"ABC"}, {})},
        {"a latitude that is no number", "setPlanesPositions",
         positions({"ABC"}, {{std::nan("")}, {1}, {1}, {1}, {1}, {1}, {1}})},
        // An argument of another type: read as empty, it would be answered as done.
        {"callsigns that are numbers", "setPlanesPositions", positionsWithNumbersAt(0)},
        {"latitudes that are whole numbers", "setPlanesPositions", positionsWithNumbersAt(1)},
        {"on-ground flags that are numbers", "setPlanesPositions", positionsWithNumbersAt(8)},
    };
    for (const auto& r : refused) {
        DBusMessage* m = c.call(t, kTraffic, r.member, r.args);
        ASSERT_TRUE(isError(m)) << r.what;
        // The name separates a refused argument from other errors, such as an unknown method.
        EXPECT_STREQ(dbus_message_get_error_name(m), DBUS_ERROR_INVALID_ARGS) << r.what;
        const char* text = nullptr;
        dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        EXPECT_TRUE(text && *text) << r.what << ": the error says why";
    }
    // One object means that the "ABC" added above is still there and neither "EVIL" call left
    // anything behind.
    EXPECT_EQ(ai->get_ai_list().size(), 1u);
    EXPECT_EQ(host->traffic()->manager()->size(), 1u);
    // The refused calls that carry a longitude list give it 1 or 2, so a 0 shows that not even the
    // well-formed part of a call was applied.
    EXPECT_EQ(avGetDouble("/ai/models/swift[0]/position/longitude-deg"), 0) << "no position was applied";
}

TEST_F(BridgeTest, PeersThatGoOrAreReplaced)
{
    auto a = std::make_unique<Client>(*host, address());
    const std::string t = "/avswiftbus/traffic";
    a->call(t, kTraffic, "initialize");
    a->call(t, kTraffic, "addPlane", strings({"ABC", "x/Aircraft/petrel/Models/petrel.xml", "", "", ""}));
    a->call(t, kTraffic, "addPlane", strings({"DEF", "x/Aircraft/petrel/Models/petrel.xml", "", "", ""}));
    ASSERT_EQ(ai->get_ai_list().size(), 2u);

    // The peer goes: every remote aircraft is marked for removal; a new peer adds aircraft
    // without initialize.
    a->hangUp();
    // The host is stepped directly, as the client has no connection left. It learns of the hang-up
    // from its own socket, which may take some steps.
    for (int i = 0; i < 50; ++i)
        host->step();
    for (const auto& o : ai->get_ai_list())
        EXPECT_TRUE(o->isMarkedForRemoval());
    // Marked objects leave the list only in this update, so the list is checked for emptiness
    // after it.
    ai->update(0);
    EXPECT_TRUE(ai->get_ai_list().empty());

    Client b(*host, address());
    DBusMessage* m = b.call(t, kTraffic, "addPlane", strings({"GHI", "x/Aircraft/petrel/Models/petrel.xml", "", "", ""}));
    // Needed before the next line, since isError also returns false when no reply came.
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(isError(m));
    EXPECT_EQ(ai->get_ai_list().size(), 1u);

    // A second peer takes over both objects; the first one's connection is closed.
    Client c(*host, address());
    EXPECT_EQ(int32Of(c.call("/avswiftbus/service", kService, "getVersionNumber")), 1);
    bool closed = false;
    // Each round steps the host and reads b's socket; the loop ends as soon as the close arrives.
    for (int i = 0; i < 100 && !closed; ++i)
        closed = !b.isConnected();
    EXPECT_TRUE(closed);
}

TEST(BridgeListenAddress, OnlyOneHostAndOnePort)
{
    struct Case {
        const char* host;
        const char* port;
        bool allowRemote;
        const char* address; // empty: refused
    };
    const Case cases[] = {
        {"127.0.0.1", "45003", false, "tcp:host=127.0.0.1,port=45003"},
        {"localhost", "45003", false, "tcp:host=localhost,port=45003"},
        {"127.0.0.1", "abc", false, ""},
        {"127.0.0.1", "45003,family=ipv6", false, ""},
        {"127.0.0.1;tcp:host=0.0.0.0", "45003", false, ""},
        {"127.0.0.1,port=1", "45003", false, ""},
        {"0.0.0.0", "45003", false, ""},
        {"0.0.0.0", "45003", true, "tcp:host=0.0.0.0,port=45003"},
        {"192.168.1.300", "45003", true, ""},
        {"127.0.0.1", "70000", false, ""},
        {"", "45003", false, ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(avSwiftListenAddress(c.host, c.port, c.allowRemote, why), c.address) << c.host << " " << c.port;
        // A reason is given exactly when the address is refused: the right side is true for a
        // non-empty expected address.
        EXPECT_EQ(why.empty(), *c.address != 0) << c.host << " " << c.port;
    }
}

// Has neither a host nor an AI manager of its own, because SwiftConnection makes the host itself.
class SwiftSubsystemTest : public avtest::ProgramEnvironmentTest
{
};

TEST_F(SwiftSubsystemTest, StartReportsTheServerAndStopEndsIt)
{
    SwiftConnection swift;
    EXPECT_TRUE(avGetBool("/sim/swift/available"));
    KSCommandMgr* commands = KSCommandMgr::instance();

    // A port that is no number makes the listen fail without needing an occupied port.
    avSetString("/sim/swift/port", "abc");
    avtest::LogCapture log(KS_INFO);
    // The command returns true even though the listen fails; the property and the message report
    // the failure. The temporary node lives until the end of the full expression, long enough for
    // the call.
    EXPECT_TRUE(commands->execute("swiftStart", KSPropertyNode_ptr(new KSPropertyNode).get(), nullptr));
    EXPECT_EQ(avGetString("/sim/messages/copilot"), "AVSwiftBus startup failed!");
    EXPECT_FALSE(avGetBool("/sim/swift/serverRunning")) << "a failed listen is no running server";
    EXPECT_FALSE(avtest::LogCapture::contains(log.take(), "AVSwiftBus started"));

    const std::string port = std::to_string(kstest::freeLoopbackPort(true));
    avSetString("/sim/swift/port", port);
    avtest::LogCapture started(KS_INFO);
    // Starts again without a stop in between, so the host left by the failed start is replaced.
    EXPECT_TRUE(commands->execute("swiftStart", KSPropertyNode_ptr(new KSPropertyNode).get(), nullptr));
    EXPECT_TRUE(avGetBool("/sim/swift/serverRunning"));
    EXPECT_TRUE(avtest::LogCapture::contains(started.take(), "AVSwiftBus started"));
    ASSERT_NE(swift.host(), nullptr);
    // rfind with position 0 can match only at the very start, so this is a prefix test; the
    // address may go on after the port.
    EXPECT_EQ(swift.host()->address().rfind("tcp:host=127.0.0.1,port=" + port, 0), 0u) << swift.host()->address();
    // One frame with a listening host and no client connected.
    swift.update(0.1);

    EXPECT_TRUE(commands->execute("swiftStop", KSPropertyNode_ptr(new KSPropertyNode).get(), nullptr));
    EXPECT_FALSE(avGetBool("/sim/swift/serverRunning"));
    EXPECT_EQ(swift.host(), nullptr);
    // Nothing listens any more.
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* late = dbus_connection_open_private(("tcp:host=127.0.0.1,port=" + port).c_str(), &error);
    EXPECT_EQ(late, nullptr);
    dbus_error_free(&error);
    // Only runs if the check above has failed, to close the connection that should not have
    // opened.
    if (late) {
        dbus_connection_close(late);
        dbus_connection_unref(late);
    }

    // Goes through shutdown and init, so the property turns false and then true again.
    swift.reinit();
    EXPECT_TRUE(avGetBool("/sim/swift/available"));
}

} // namespace
