// The manager "mp" on 127.0.0.1: what it sends (checked by a Python listener against
// GeographicLib), two managers that see each other's aircraft and chat, crafted datagrams
// from Python, the settings init reads, the commands, peers and the recorder's queues.
// Frames and the clock are driven by the tests; nothing sleeps.

#include "src/MultiPlayer/multiplaymgr.hpp"
#include "keelson/io/tests/free_port.hpp"

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/socket.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace kp = keelson::platform;

// KS_TEST_DIR comes from the build, so the script is found whatever directory the test runs in.
const std::string kPeer = std::string(KS_TEST_DIR) + "/mp_peer.py";

// A Python peer; its output lines are read as they come.
struct Peer {
    explicit Peer(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"python3", kPeer});
        process = kp::ChildProcess::start(args, true);
    }
    // Waits for the next output line. A peer that did not start, or that ended without another
    // line, gives the text "(no output)", so the caller's comparison fails with a readable value
    // instead of dereferencing null.
    std::string line()
    {
        std::string l;
        if (!process || !process->readLine(l))
            return "(no output)";
        return l;
    }
    std::unique_ptr<kp::ChildProcess> process;
};

// Has a peer send one datagram per entry of `kinds` to the local `port`, with `from` as the source
// address. An entry is a kind, then optionally a callsign and a text, split by colons. It waits
// for "sent" before returning, so the datagrams are on their way before the caller runs its next
// frame. A failed ASSERT leaves only this helper; the calling test goes on.
void sendFrom(int port, const std::string& from, const std::vector<std::string>& kinds)
{
    std::vector<std::string> args = {"send", std::to_string(port), from};
    args.insert(args.end(), kinds.begin(), kinds.end());
    Peer p(args);
    ASSERT_EQ(p.line(), "sent");
}

class MultiplayerTest : public avtest::GlobalsTest
{
protected:
    // The base class sets up the globals first, because the AI manager is added to them. The
    // fixture keeps its own reference as well, since frames() updates the AI manager directly and
    // not through the subsystem manager.
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        ai = new AVAIManager;
        globals->addSubsystem("ai-model", ai.get(), KSSubsystemMgr::POST_FDM);
    }
    // The fixture lets go of its managers before the base class takes down the globals whose
    // property tree they were built on. The order matters.
    void TearDown() override
    {
        managers.clear();
        avtest::GlobalsTest::TearDown();
    }

    /// A manager on `root` (the global root when null) whose clock reads `now`.
    AVMultiplayMgr* manager(KSPropertyNode* root, const std::string& callsign, int txport, int rxport)
    {
        // The settings go to the resolved root, while the constructor below gets `root` unchanged,
        // so a null reaches it and the manager's own default is tested too. init() is left to the
        // test, which can still change a setting before calling it, such as the send rate or the
        // hosts.
        KSPropertyNode* r = root ? root : props();
        r->setStringValue("/sim/multiplay/callsign", callsign);
        r->setStringValue("/sim/multiplay/txhost", "127.0.0.1");
        r->setIntValue("/sim/multiplay/txport", txport);
        r->setIntValue("/sim/multiplay/rxport", rxport);
        r->setIntValue("/sim/multiplay/protocol-version", 2);
        r->setBoolValue("/sim/crashed", false);
        r->setDoubleValue("/sim/speed-up", 1);
        r->setStringValue("/sim/model/path", "Aircraft/petrel/Models/petrel.xml");
        KSSharedPtr<AVMultiplayMgr> m(new AVMultiplayMgr(root));
        // The lambda reads the fixture's `now` at each call, so a test ages peers and queued
        // messages by assigning to it. It captures `this`, so the manager must not use its clock
        // after the fixture is gone.
        m->setStampClock([this] { return now; });
        // This reference keeps the manager alive until TearDown, which is why a raw pointer can be
        // returned.
        managers.push_back(m);
        return m.get();
    }
    // Takes the altitude in metres and stores feet, the unit of the property: 545.4 m becomes
    // about 1789.37 ft.
    static void place(KSPropertyNode* root, double lat, double lon, double altM)
    {
        root->setDoubleValue("/position/latitude-deg", lat);
        root->setDoubleValue("/position/longitude-deg", lon);
        root->setDoubleValue("/position/altitude-ft", altM / 0.3048);
    }
    // Runs n rounds: the managers in the order given, then the AI manager, so that what a manager
    // received shows in the AI nodes within the same round. With {a, b}, b runs after a has had
    // its chance to send. `dt` is frame time only; neither `now` nor the mp-clock-sec properties
    // move here.
    void frames(std::initializer_list<AVMultiplayMgr*> ms, int n = 1, double dt = 0.1)
    {
        for (int i = 0; i < n; ++i) {
            for (AVMultiplayMgr* m : ms)
                m->update(dt);
            ai->update(dt);
        }
    }
    // Reads a value below the AI node of slot n as text, so an int of 42 compares as "42". A
    // missing node gives "(none)", which differs from an empty value.
    std::string peerValue(int n, const std::string& path)
    {
        return props()->getStringValue("/ai/models/multiplayer[" + std::to_string(n) + "]/" + path, "(none)");
    }

    KSSharedPtr<AVAIManager> ai;
    std::vector<KSSharedPtr<AVMultiplayMgr>> managers;
    // Seconds, as the stamp clock returns them. It stands still unless a test sets it, so no peer
    // expires however many frames are run.
    int64_t now = 100;
};

// Twenty frames of 0.1 s make two seconds, and at 10 Hz each frame is due one message, so the
// listener must count exactly 20.
TEST_F(MultiplayerTest, SendsTwentyMessagesInTwoSecondsAtTenHertz)
{
    // The listener binds its port first and names it: a port picked here and bound by the
    // slower-starting peer later could be taken by a test beside this one in between.
    Peer listener({"listen", "20", "48.1173", "11.516667", "545.4", "ALPHA"});
    const std::string ready = listener.line();
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    // Skips the six characters of "ready ", so "ready 5123" gives port 5123.
    const int txport = std::stoi(ready.substr(6));
    place(props(), 48.1173, 11.516667, 545.4);
    // A table property is sent only if it exists locally. This one adds the 8 bytes to the packet
    // length checked below.
    props()->setIntValue("/sim/multiplay/generic/int[0]", 7);
    AVMultiplayMgr* mp = manager(nullptr, "ALPHA", txport, kstest::freeLoopbackPort(false));
    // The rate has to be in place before init(), which turns it into the send interval.
    props()->setIntValue("/sim/multiplay/tx-rate-hz", 10);
    mp->init();
    ASSERT_TRUE(mp->isInitialised());
    EXPECT_TRUE(props()->getBoolValue("/sim/multiplay/online"));
    frames({mp}, 20);
    // The listener prints this line after it has checked the messages against the position and
    // callsign it was started with, so the read also waits for the peer to finish.
    EXPECT_EQ(listener.line(), "ok 20");
    // The two table properties that exist locally: the protocol version as a short word and
    // the generic int as a full one, 232 + 4 + 8 bytes.
    EXPECT_EQ(props()->getIntValue("/sim/multiplay/last-xmit-packet-len"), 244);
    mp->shutdown();
    EXPECT_FALSE(props()->getBoolValue("/sim/multiplay/online"));
}

// Both managers live in one process, so ALPHA gets a property tree of its own while BRAVO uses the
// global one. The ports are crossed: each sends to the port on which the other receives.
TEST_F(MultiplayerTest, TwoCopiesSeeEachOtherChatAndExpire)
{
    const int portA = kstest::freeLoopbackPort(false), portB = kstest::freeLoopbackPort(false);
    KSPropertyNode_ptr rootA(new KSPropertyNode);
    place(rootA.get(), 48.1173, 11.516667, 545.4);
    rootA->setDoubleValue("/orientation/heading-deg", 135);
    rootA->setDoubleValue("/orientation/pitch-deg", 4);
    rootA->setDoubleValue("/orientation/roll-deg", -12);
    rootA->setIntValue("/sim/multiplay/generic/int[3]", 42);
    rootA->setStringValue("/sim/multiplay/generic/string[1]", "from alpha");
    // 300 kt as a forward body speed in ft/s: 300 * 1852 / 3600 is 154.33 m/s, and divided by
    // 0.3048 that is about 506.34 ft/s. No other body component is set, so the airspeed shown for
    // the peer must come back as 300.
    rootA->setDoubleValue("/velocities/uBody-fps", 300 * 1852 / 3600.0 / 0.3048);
    place(props(), 47.0, 8.0, 400);
    AVMultiplayMgr* a = manager(rootA.get(), "ALPHA", portB, portA);
    // Without an AI manager ALPHA keeps BRAVO as a bare peer. Otherwise BRAVO would also get a
    // node in the shared AI manager, and the checks for slot 0 and for a single multiplayer child
    // would no longer hold.
    a->setAIManagerLookup([] { return nullptr; });
    AVMultiplayMgr* b = manager(nullptr, "BRAVO", portA, portB);
    a->init();
    b->init();
    ASSERT_TRUE(a->isInitialised() && b->isInitialised());

    frames({a, b}, 5);
    EXPECT_EQ(peerValue(0, "callsign"), "ALPHA");
    // The callsign entry holds the slot number. The default of -1 keeps a missing entry from
    // passing as slot 0.
    EXPECT_EQ(props()->getIntValue("/ai/models/callsigns/ALPHA", -1), 0);
    EXPECT_TRUE(props()->getBoolValue("/ai/models/multiplayer[0]/valid"));
    EXPECT_NEAR(props()->getDoubleValue("/ai/models/multiplayer[0]/position/latitude-deg"), 48.1173, 1e-7);
    EXPECT_NEAR(props()->getDoubleValue("/ai/models/multiplayer[0]/position/longitude-deg"), 11.516667, 1e-7);
    EXPECT_NEAR(props()->getDoubleValue("/ai/models/multiplayer[0]/position/altitude-ft") * 0.3048, 545.4, 1e-3);
    // Its speed from its body velocity, and its climb over the samples kept: what traffic
    // displays and collision avoidance read.
    EXPECT_NEAR(props()->getDoubleValue("/ai/models/multiplayer[0]/velocities/true-airspeed-kt"), 300, 0.01);
    EXPECT_NEAR(props()->getDoubleValue("/ai/models/multiplayer[0]/velocities/vertical-speed-fps"), 0, 1e-6);
    // Both clocks run; the shown climb settles over about a second of frames.
    for (int i = 1; i <= 40; ++i) {
        // Each round moves both clocks by 0.1 s, the same step as the frame's dt, and raises ALPHA
        // by 0.3048 m, which is one foot. One foot per 0.1 s is the 10 ft/s expected below,
        // reached after 4 s of climb.
        rootA->setDoubleValue("/sim/time/mp-clock-sec", 0.1 * i);
        props()->setDoubleValue("/sim/time/mp-clock-sec", 0.1 * i);
        place(rootA.get(), 48.1173, 11.516667, 545.4 + 0.3048 * i);  // 10 ft/s
        frames({a, b});
    }
    EXPECT_NEAR(props()->getDoubleValue("/ai/models/multiplayer[0]/velocities/vertical-speed-fps"), 10, 0.5);
    place(rootA.get(), 48.1173, 11.516667, 545.4);
    frames({a, b}, 20);
    EXPECT_EQ(peerValue(0, "sim/multiplay/generic/int[3]"), "42");
    EXPECT_EQ(peerValue(0, "sim/multiplay/generic/string[1]"), "from alpha");
    EXPECT_EQ(b->peerCount(), 1u);
    EXPECT_EQ(a->peerCount(), 1u); // BRAVO, kept without an AI node
    // Only ALPHA has an AI node here, since BRAVO is known to the other manager alone.
    EXPECT_EQ(props()->getNode("/ai/models")->getChildren("multiplayer").size(), 1u);
    // Its attitude in the local frame, and the model entry that draws it there.
    EXPECT_NEAR(props()->getDoubleValue("/ai/models/multiplayer[0]/orientation/true-heading-deg"), 135, 0.01);
    EXPECT_NEAR(props()->getDoubleValue("/ai/models/multiplayer[0]/orientation/pitch-deg"), 4, 0.01);
    EXPECT_NEAR(props()->getDoubleValue("/ai/models/multiplayer[0]/orientation/roll-deg"), -12, 0.01);
    KSPropertyNode* entry = b->peerModelEntry("ALPHA");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getParent(), props()->getNode("/models"));
    EXPECT_TRUE(entry->hasValue("load"));
    // The model entry holds no coordinates, only the full paths of the properties to follow. Each
    // one must therefore name the peer's own node, so that the drawn model moves with the AI
    // object.
    for (const auto& [prop, value] : {std::pair<const char*, const char*>{"latitude-deg-prop", "position/latitude-deg"},
                                      {"longitude-deg-prop", "position/longitude-deg"},
                                      {"elevation-ft-prop", "position/altitude-ft"},
                                      {"heading-deg-prop", "orientation/true-heading-deg"},
                                      {"pitch-deg-prop", "orientation/pitch-deg"},
                                      {"roll-deg-prop", "orientation/roll-deg"}})
        EXPECT_EQ(std::string(entry->getStringValue(prop)), props()->getNode("/ai/models/multiplayer[0]")->getPath() + "/" + value)
            << prop;

    {
        avtest::LogCapture log(KS_WARN);
        // The chat goes out from this call: ALPHA gets no frame here, and BRAVO alone is updated
        // to receive it.
        a->sendChatMessage("hello from alpha");
        frames({b});
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Chat [ALPHA] hello from alpha"));
    }

    // Last stamped at 100: alive at 110, gone at 111; its callsign entry stays.
    a->shutdown();
    // With ALPHA shut down, nothing stamps the peer again. An age of 110 - 100 = 10 s is still
    // within the limit; 11 s is past it.
    now = 110;
    frames({b});
    EXPECT_EQ(b->peerCount(), 1u);
    EXPECT_EQ(peerValue(0, "callsign"), "ALPHA");
    now = 111;
    frames({b});
    EXPECT_EQ(b->peerCount(), 0u);
    EXPECT_EQ(b->peerModelEntry("ALPHA"), nullptr);
    EXPECT_TRUE(props()->getNode("/models")->getChildren("model").empty()) << "the model goes with the peer";
    // The slot is freed; its subtree stays for the next peer.
    EXPECT_FALSE(props()->getBoolValue("/ai/models/multiplayer[0]/valid", true));
    EXPECT_EQ(props()->getIntValue("/ai/models/multiplayer[0]/id", 0), -1);
    EXPECT_EQ(props()->getIntValue("/ai/models/callsigns/ALPHA", -1), 0);
}

// All datagrams go to one manager, so peers from earlier blocks remain and the count at the end
// covers the whole test. Each block uses its own callsigns to keep its result apart from the
// others.
TEST_F(MultiplayerTest, CraftedDatagramsAreRefusedOneByOne)
{
    const int rx = kstest::freeLoopbackPort(false);
    AVMultiplayMgr* mp = manager(nullptr, "BRAVO", kstest::freeLoopbackPort(false), rx);
    mp->init();
    ASSERT_TRUE(mp->isInitialised());
    auto has = [](const std::vector<avtest::LoggedMessage>& log, const std::string& text) {
        return avtest::LogCapture::contains(log, text);
    };
    {
        avtest::LogCapture log(KS_DEBUG);
        // The short message comes first on purpose. EXACT must turn up after the same single
        // frame, which shows that a message with too little data is skipped without ending the
        // frame's reading, unlike the bad magic number further down.
        sendFrom(rx, "127.0.0.1", {"short", "exact:EXACT"});
        frames({mp});
        EXPECT_TRUE(has(log.take(), "Position message received with insufficient data"));
        ASSERT_NE(mp->findPeer("EXACT"), nullptr);
        // The samples are ordered by time, so rbegin() is the newest. This message ends where the
        // property data would begin, which is valid and gives an empty list.
        EXPECT_TRUE(mp->findPeer("EXACT")->samples().rbegin()->second->properties.empty());
        EXPECT_EQ(mp->findPeer("SHORT"), nullptr);
    }
    {
        avtest::LogCapture log(KS_DEBUG);
        sendFrom(rx, "127.0.0.1", {"nan:NAN"});
        frames({mp});
        EXPECT_TRUE(has(log.take(), "Position message with invalid data (NaN) received from NAN"));
        // The message is rejected before a peer is made for it, so a NaN position leaves no entry
        // behind.
        EXPECT_EQ(mp->findPeer("NAN"), nullptr);
    }
    {
        // A bad message ends the frame's reading; the next datagram waits for the next frame.
        avtest::LogCapture log(KS_INFO);
        sendFrom(rx, "127.0.0.1", {"badmagic", "exact:NEXT"});
        frames({mp});
        EXPECT_TRUE(has(log.take(), "AVMultiplayMgr::MP_ProcessData - message has invalid magic number!"));
        EXPECT_EQ(mp->findPeer("NEXT"), nullptr);
        frames({mp});
        EXPECT_NE(mp->findPeer("NEXT"), nullptr);
    }
    {
        sendFrom(rx, "127.0.0.1", {"text-past-end:TEXT"});
        frames({mp});
        ASSERT_NE(mp->findPeer("TEXT"), nullptr);
        const auto& values = mp->findPeer("TEXT")->samples().rbegin()->second->properties;
        // The text property whose data runs past the end is left out, while the float that could
        // be read is kept with its sample.
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].floatValue, 1.25f);
    }
    {
        avtest::LogCapture log(KS_INFO);
        sendFrom(rx, "127.0.0.2", {"exact:EVIL", "chat:EVIL:hi"});
        frames({mp});
        EXPECT_EQ(mp->findPeer("EVIL"), nullptr);
        const auto taken = log.take();
        EXPECT_TRUE(has(taken, "dropped: it is not the multiplayer server 127.0.0.1"));
        EXPECT_FALSE(has(taken, "Chat [EVIL]"));
    }
    // EXACT, NEXT and TEXT; none of the refused messages left a peer.
    EXPECT_EQ(mp->peerCount(), 3u);
}

TEST_F(MultiplayerTest, ABroadcastOrMulticastTargetHearsThePeersOfItsNetwork)
{
    using kp::LocalNetwork;
    const std::vector<LocalNetwork> local = {{0x7F000001u, 0xFF000000u}, {0xC0A80107u, 0xFFFFFF00u}};  // lo, 192.168.1.7/24
    const struct {
        uint32_t target, from;
        bool taken;
    } cases[] = {
        {0xC0A80101u, 0xC0A80101u, true},   // the server itself
        {0xC0A80101u, 0xC0A80102u, false},  // another host than the server
        {0xC0A801FFu, 0xC0A80102u, true},   // the network's broadcast: a host of it
        {0xC0A801FFu, 0xC0A80202u, false},  //   not one of another network
        {0x7FFFFFFFu, 0x7F000002u, true},   // the loopback network's broadcast
        {0x7FFFFFFFu, 0xC0A80102u, false},
        {0xFFFFFFFFu, 0xC0A80163u, true},   // the limited broadcast: any local network
        {0xFFFFFFFFu, 0x08080808u, false},
        {0xEF010203u, 0xC0A80105u, true},   // a multicast group: any local network
        {0xEF010203u, 0x08080808u, false},
        {0xC0A80200u, 0xC0A80201u, false},  // an address ending in 0 or 255 of no local network
    };
    for (const auto& c : cases)
        EXPECT_EQ(AVMultiplayMgr::acceptsSender(c.target, c.from, local), c.taken) << std::hex << c.target << " " << c.from;

    // On loopback: sending to the loopback network's broadcast, peers of 127/8 are heard.
    const int rx = kstest::freeLoopbackPort(false);
    AVMultiplayMgr* mp = manager(nullptr, "BRAVO", kstest::freeLoopbackPort(false), rx);
    // These replace the hosts written by manager() and must be set before init() reads them.
    props()->setStringValue("/sim/multiplay/txhost", "127.255.255.255");
    props()->setStringValue("/sim/multiplay/rxhost", "127.0.0.1");
    mp->init();
    ASSERT_TRUE(mp->isInitialised());
    // The same source address is refused in the test before, where the target is 127.0.0.1. Here
    // the target is the broadcast address of 127/8, so a host of that network is heard.
    sendFrom(rx, "127.0.0.2", {"exact:WIDE"});
    frames({mp});
    EXPECT_NE(mp->findPeer("WIDE"), nullptr);
}

TEST_F(MultiplayerTest, InitReadsItsSettings)
{
    const int tx = kstest::freeLoopbackPort(false), rx = kstest::freeLoopbackPort(false);
    // Each row gives the settings and then what init() makes of them. A failed init leaves
    // boundPort at 0. An rxport of 0 means receiving on the txport. The interval is 1 / rate, so
    // 20 Hz gives 0.05 s; a rate of 0 or below falls back to 0.1 s.
    const struct Case {
        const char* name;
        std::string txhost;
        int txport, rxport;
        double rate;
        const char* callsign;
        bool initialised;
        int boundPort;
        double interval;
        const char* log;
    } cases[] = {
        {"no server", "0", tx, rx, 10, "A", false, 0, 0.1, "multiplayer mode disabled (no MP server specificed)."},
        {"no host", "", tx, rx, 10, "A", false, 0, 0.1, "(no MP server specificed)"},
        {"any address", "0.0.0.0", tx, rx, 10, "A", false, 0, 0.1, "resolving MP server address '0.0.0.0' failed."},
        {"server port out of range", "127.0.0.1", 70000, rx, 10, "A", false, 0, 0.1, "not a port from 1 to 65535"},
        {"receive on the txport", "127.0.0.1", tx, 0, 10, "A", true, tx, 0.1, "AVMultiplayMgr::init-rxport= "},
        {"high receive port", "127.0.0.1", tx, rx, 20, "A", true, rx, 0.05, "Multiplayer mode active"},
        {"rate 0", "127.0.0.1", tx, rx, 0, "A", true, rx, 0.1, "init-callsign= A"},
        {"rate -5", "127.0.0.1", tx, rx, -5, "", true, rx, 0.1, "init-callsign= JohnDoe"},
    };
    // This makes sure the rows test such a port at all: read as a signed 16-bit number, 40000
    // would turn into -25536.
    ASSERT_GE(rx, 32768); // ports of the upper half read as they stand
    for (const Case& c : cases) {
        props()->setStringValue("/sim/multiplay/txhost", c.txhost);
        props()->setIntValue("/sim/multiplay/txport", c.txport);
        props()->setIntValue("/sim/multiplay/rxport", c.rxport);
        props()->setDoubleValue("/sim/multiplay/tx-rate-hz", c.rate);
        props()->setStringValue("/sim/multiplay/callsign", c.callsign);
        // A new manager for each row, so no state carries over from the row before.
        KSSharedPtr<AVMultiplayMgr> m(new AVMultiplayMgr);
        avtest::LogCapture log(KS_INFO);
        m->init();
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.log)) << c.name;
        EXPECT_EQ(m->isInitialised(), c.initialised) << c.name;
        EXPECT_EQ(m->receivePort(), c.boundPort) << c.name;
        EXPECT_DOUBLE_EQ(m->sendInterval(), c.interval) << c.name;
        // Frees the receive port, which the next row may want to bind again.
        m->shutdown();
    }
}

TEST_F(MultiplayerTest, Commands)
{
    // Runs a command as a binding would, with its arguments as string children of a property node,
    // and returns the command's own result.
    auto run = [](const std::string& name, std::vector<std::pair<std::string, std::string>> args) {
        KSPropertyNode_ptr arg(new KSPropertyNode);
        for (const auto& [k, v] : args)
            arg->setStringValue(k, v);
        return KSCommandMgr::instance()->execute(name, arg.get(), nullptr);
    };
    const int rx = kstest::freeLoopbackPort(false), tx = kstest::freeLoopbackPort(false);
    AVMultiplayMgr* mp = manager(nullptr, "ALPHA", 5000, 0);
    {
        // Not yet a subsystem of the simulator.
        avtest::LogCapture log(KS_WARN);
        EXPECT_FALSE(run("multiplayer-connect", {{"servername", "127.0.0.1"}}));
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Multiplayer subsystem not available."));
    }
    // The commands look the manager up under this name, so from here on they reach it.
    globals->addSubsystem("mp", mp, KSSubsystemMgr::POST_FDM);
    {
        avtest::LogCapture log(KS_WARN);
        EXPECT_FALSE(run("multiplayer-connect", {}));
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "do_multiplayer.connect: no server name given"));
    }
    // Only the first word of the server name is kept. The command stores host and ports in the
    // properties and then brings the manager up itself; init() has not been called in this test.
    EXPECT_TRUE(run("multiplayer-connect", {{"servername", "127.0.0.1 second-word"},
                                            {"rxport", std::to_string(rx)}, {"txport", std::to_string(tx)}}));
    EXPECT_EQ(std::string(props()->getStringValue("/sim/multiplay/txhost")), "127.0.0.1");
    EXPECT_EQ(props()->getIntValue("/sim/multiplay/rxport"), rx);
    EXPECT_EQ(props()->getIntValue("/sim/multiplay/txport"), tx);
    EXPECT_TRUE(mp->isInitialised());
    EXPECT_EQ(mp->receivePort(), rx);
    // Ports out of range are not written.
    EXPECT_TRUE(run("multiplayer-connect", {{"servername", "127.0.0.1"}, {"rxport", "70000"}, {"txport", "-3"}}));
    EXPECT_EQ(props()->getIntValue("/sim/multiplay/rxport"), rx);
    EXPECT_EQ(props()->getIntValue("/sim/multiplay/txport"), tx);
    {
        avtest::LogCapture log(KS_INFO);
        // The command returns true although no connection results: a server name of "0" switches
        // multiplayer off. Success here means that the request was carried out, not that the
        // manager is running.
        EXPECT_TRUE(run("multiplayer-connect", {{"servername", "0"}}));
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "(no MP server specificed)"));
        EXPECT_FALSE(mp->isInitialised());
    }
    // No ports are given, so the ones stored by the earlier connect are used again.
    EXPECT_TRUE(run("multiplayer-connect", {{"servername", "127.0.0.1"}}));
    EXPECT_TRUE(mp->isInitialised());
    EXPECT_TRUE(run("multiplayer-disconnect", {}));
    // Disconnecting empties the host. The default "x" tells an empty value from a missing node.
    EXPECT_EQ(std::string(props()->getStringValue("/sim/multiplay/txhost", "x")), "");
    EXPECT_FALSE(mp->isInitialised());
    {
        // No "dns" subsystem: the resolver fails at once.
        avtest::LogCapture log(KS_WARN);
        // The command only starts the request, so it returns true even though the resolver fails.
        // The outcome is read from the two flags below.
        EXPECT_TRUE(run("multiplayer-refreshserverlist", {}));
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "MPServerResolver: DNS subsystem not available."));
        EXPECT_TRUE(props()->getBoolValue("/sim/multiplay/get-servers-failure"));
        EXPECT_FALSE(props()->getBoolValue("/sim/multiplay/got-servers"));
    }
}

TEST_F(MultiplayerTest, PeersGetTheirSubtreeViewsAndLimits)
{
    // A leading digit and any character a node name cannot hold become an underscore, while dots
    // and hyphens inside the name stay. An empty callsign becomes "_", so the result is never
    // empty.
    const struct {
        const char* callsign;
        const char* node;
    } names[] = {{"1abc", "_abc"}, {"J.Doe-2", "J.Doe-2"}, {"A B", "A_B"}, {"", "_"}, {"x/y[0]", "x_y_0_"}};
    for (const auto& n : names)
        EXPECT_EQ(AVMultiplayMgr::callsignToNodeName(n.callsign), n.node) << n.callsign;

    avtest::writeFile(data / "Aircraft/testjet/Models/testjet.xml", "<?xml version=\"1.0\"?><PropertyList/>\n");
    // A file that does not parse sits beside the good one; the peer must still get its settings
    // from testjet-set.xml.
    avtest::writeFile(data / "Aircraft/testjet/broken-set.xml", "<PropertyList><sim>");
    avtest::writeFile(data / "Aircraft/testjet/testjet-set.xml",
                      "<?xml version=\"1.0\"?><PropertyList><sim>"
                      "<model><path>Aircraft/testjet/Models/testjet.xml</path></model>"
                      "<chase-distance-m>15</chase-distance-m>"
                      "<view n=\"1\"><config><target-y-offset-m>1.5</target-y-offset-m></config></view>"
                      "<view n=\"4\"><config><x-offset-m>2</x-offset-m></config></view>"
                      "</sim></PropertyList>\n");
    globals->setDataRoot(data);
    // This manager is never initialised. Peers can be made without a socket.
    AVMultiplayMgr* mp = manager(nullptr, "ME", 5000, 0);
    {
        avtest::LogCapture log(KS_ALERT);
        AVAIMultiplayer* jet = mp->createPeer("JET", "Aircraft/testjet/Models/testjet.xml", 3);
        ASSERT_NE(jet, nullptr);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "is positive; correcting to: -15"));
        EXPECT_EQ(jet->getFallbackModelIndex(), 3);
        // A known callsign returns the existing peer, whatever model is passed the second time.
        EXPECT_EQ(mp->createPeer("JET", "other", 0), jet);
        // Drawn with its own model, which this installation has.
        ASSERT_NE(mp->peerModelEntry("JET"), nullptr);
        EXPECT_EQ(std::string(mp->peerModelEntry("JET")->getStringValue("path")), "Aircraft/testjet/Models/testjet.xml");
    }
    KSPropertyNode* jetNode = props()->getNode("/ai/models/multiplayer[0]");
    ASSERT_NE(jetNode, nullptr);
    EXPECT_DOUBLE_EQ(jetNode->getDoubleValue("set/sim/chase-distance-m"), -15);
    // These views take the chase distance as their z-offset and the target offset of 1.5 from view
    // 1, which is the only one the set file gives it for. View 4 is left out of the loop because
    // it has its own x-offset, checked below.
    for (int i : {1, 2, 3, 5, 7}) {
        EXPECT_DOUBLE_EQ(jetNode->getDoubleValue("set/sim/view[" + std::to_string(i) + "]/config/z-offset-m", 0), -15) << i;
        EXPECT_DOUBLE_EQ(jetNode->getDoubleValue("set/sim/view[" + std::to_string(i) + "]/config/target-y-offset-m", 0), 1.5) << i;
    }
    EXPECT_DOUBLE_EQ(jetNode->getDoubleValue("set/sim/view[4]/config/x-offset-m"), 2);
    EXPECT_NE(jetNode->getNode("sim/multiplay/generic/bool[91]"), nullptr); // every table path

    const struct {
        const char* callsign;
        const char* model;
        const char* kept;
        bool refusedLog;
    } models[] = {
        {"UP", "Aircraft/../../../etc/passwd.xml", "", true},
        {"ABS", "/etc/hosts", "", true},
        {"WIN", "C:\\x\\y.xml", "", true},
        {"DOTS", "Aircraft/a..b/Models/m.xml", "Aircraft/a..b/Models/m.xml", false},
        {"NONE", "Models/other.xml", "Models/other.xml", false},
    };
    // A refused model still gives a peer, only with an empty path. The '..' test looks at whole
    // path parts, so the directory "a..b" passes.
    for (const auto& m : models) {
        avtest::LogCapture log(KS_WARN);
        AVAIMultiplayer* peer = mp->createPeer(m.callsign, m.model, 0);
        ASSERT_NE(peer, nullptr) << m.callsign;
        EXPECT_EQ(peer->getPath(), m.kept) << m.callsign;
        EXPECT_EQ(avtest::LogCapture::contains(log.take(), "refused (absolute or with a '..' part)"), m.refusedLog)
            << m.callsign;
        // Every peer takes a slot of its own, so its index is looked up through the callsign entry
        // instead of being counted here.
        const int index = props()->getIntValue(std::string("/ai/models/callsigns/") + m.callsign, -1);
        ASSERT_GE(index, 0) << m.callsign;
        // None of these models has a set file to read, so the chase view falls back to a distance
        // of -25.
        EXPECT_DOUBLE_EQ(props()->getDoubleValue("/ai/models/multiplayer[" + std::to_string(index) +
                                                 "]/set/sim/view[7]/config/z-offset-m"),
                         -25);
        // A model this installation lacks, or a refused one: the generic model.
        ASSERT_NE(mp->peerModelEntry(m.callsign), nullptr) << m.callsign;
        EXPECT_FALSE(mp->peerModelEntry(m.callsign)->hasValue("path")) << m.callsign;
    }

    // The 257th callsign is dropped with one warning.
    AVMultiplayMgr* many = manager(nullptr, "ME", 5000, 0);
    // Without AI nodes, filling the table does not build 256 property subtrees.
    many->setAIManagerLookup([] { return nullptr; });
    for (int i = 0; i < 256; ++i)
        ASSERT_NE(many->createPeer("P" + std::to_string(i), "", 0), nullptr);
    avtest::LogCapture log(KS_WARN);
    EXPECT_EQ(many->createPeer("LATE", "", 0), nullptr);
    EXPECT_EQ(many->createPeer("LATER", "", 0), nullptr);
    EXPECT_EQ(many->peerCount(), 256u);
    int warnings = 0;
    // Each comparison adds 0 or 1. Two callsigns were turned away, so a sum of 1 shows that the
    // second one was dropped silently.
    for (const auto& m : log.take())
        warnings += m.text.find("further callsigns are dropped") != std::string::npos;
    EXPECT_EQ(warnings, 1);
}

TEST_F(MultiplayerTest, RecordQueueAndReplay)
{
    const int rx = kstest::freeLoopbackPort(false);
    AVMultiplayMgr* mp = manager(nullptr, "ME", kstest::freeLoopbackPort(false), rx);
    mp->init();
    ASSERT_TRUE(mp->isInitialised());
    // OLD is received at 0 and the clock then jumps to 11. That is past the 10 s limit for the
    // recorder's queue and for a silent peer alike, so both lose OLD.
    now = 0;
    sendFrom(rx, "127.0.0.1", {"exact:OLD", "chat:OLD:old words"});
    frames({mp});
    now = 11;
    sendFrom(rx, "127.0.0.1", {"exact:NEW"});
    frames({mp});
    // Without a recorder, only the last 10 s wait.
    AVMultiplayMgr::Message recorded = mp->popRecordedMessage();
    ASSERT_TRUE(recorded);
    // The callsign starts at byte 24 of the message and ends with a zero, so it reads as a C
    // string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(recorded->data() + 24)), "NEW");
    // Both messages from OLD are gone, so NEW was the only one left in the queue.
    EXPECT_FALSE(mp->popRecordedMessage());

    EXPECT_EQ(mp->findPeer("OLD"), nullptr); // silent for 11 s

    // During replay recorded messages come back and recorded chat is skipped; live position
    // messages are dropped while live chat is still logged.
    mp->clearMotionInfo();
    ASSERT_NE(mp->findPeer("NEW"), nullptr);
    // The peer itself stays and only its samples are cleared, so the single sample counted after
    // the replay must come from the recorded message.
    EXPECT_TRUE(mp->findPeer("NEW")->samples().empty());
    props()->setIntValue("/sim/replay/replay-state", 1);
    // The text starts at byte 32, which leaves 256 bytes for it. The zero fill ends the string
    // copied in below.
    std::vector<uint8_t> chat(288, 0);
    mp::fillMessageHeader(chat.data(), mp::CHAT_MSG_ID, 0, 100, "TAPE");
    for (size_t at : {0, 4, 8, 12, 20}) { // the recorder keeps headers in host order
        uint32_t w;
        std::memcpy(&w, chat.data() + at, 4);
        // The header was filled in network order. Swapping a word twice restores it, so applying
        // toBig32 again gives host order; on a big-endian machine it changes nothing. The word at
        // 16 is not among those converted.
        w = mp::toBig32(w);
        std::memcpy(chat.data() + at, &w, 4);
    }
    std::memcpy(chat.data() + 32, "from the tape", 13);
    // The chat is queued ahead of the position message, so the sample found below also shows that
    // a skipped chat does not hold up what follows it.
    mp->pushReplayMessage(std::make_shared<std::vector<uint8_t>>(chat));
    mp->pushReplayMessage(recorded);
    avtest::LogCapture log(KS_WARN);
    sendFrom(rx, "127.0.0.1", {"exact:LIVE", "chat:LIVE:live words"});
    frames({mp});
    const auto taken = log.take();
    EXPECT_EQ(mp->findPeer("NEW")->samples().size(), 1u);
    EXPECT_EQ(mp->findPeer("LIVE"), nullptr);
    EXPECT_TRUE(avtest::LogCapture::contains(taken, "Chat [LIVE] live words"));
    EXPECT_FALSE(avtest::LogCapture::contains(taken, "from the tape"));
}

TEST_F(MultiplayerTest, RegisteredAsMp)
{
    // Made by name through the subsystem registry and not by its constructor, so this fails if the
    // class is not registered under "mp".
    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("mp");
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<AVMultiplayMgr*>(made.get()), nullptr);
}

} // namespace
