// Tow hitches: the rope, the winch, partner searches and what a partner may change, and the
// description's hitch, tow and winch elements on a glider and a tug.
#include "src/FDM/Zelsim/airplane.hpp"
#include "src/FDM/Zelsim/description.hpp"
#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/ground.hpp"
#include "src/FDM/Zelsim/hitch.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/model.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/state.hpp"
#include "src/FDM/Zelsim/tests/zelsim_test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

using namespace zelsim;
using namespace zelsim::testing;

namespace {

const std::string kGlider = std::string(KS_TEST_DIR) + "/glider-zelsim.xml";
const std::string kPetrel = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel/petrel-zelsim.xml";

// Every value written to a node.
struct Written : KSPropertyChangeListener
{
    // Written in the order of the notifications, so two messages set during one model iteration
    // are both kept. Reading the node afterwards would show just the later one.
    std::vector<std::string> values;
    void valueChanged(KSPropertyNode* node) override { values.push_back(node->getStringValue()); }
};

// Every test gets a tree of its own: hitches publish under /sim/hitches, partners live under
// /ai/models, and the pilot reads /sim/messages.
class HitchTest : public ::testing::Test
{
protected:
    // The property root is set before a test builds a hitch, because hitches publish into whatever
    // tree is current. The state and the plane one metre under its reference point come next; the
    // expected heights of 1 and the winch's z of -1 in the tests rest on that metre.
    void SetUp() override
    {
        _root = new KSPropertyNode;
        setPropertyRoot(_root.get());
        s = stateAt(47, 8, 500);
        levelPlaneBelow(s, 1, ground);
    }
    // setPropertyRoot holds a raw pointer here, so it is cleared while _root still keeps the tree
    // alive. The member itself is released after this, when the fixture is destroyed.
    void TearDown() override { setPropertyRoot(nullptr); }

    // A message node that does not exist reads as the empty string. A comparison with "" therefore
    // cannot tell a message that was cleared from one that was not written.
    std::string message(const char* where) const { return _root->getStringValue(std::string("sim/messages/") + where, ""); }
    /// A fresh hitch at the reference point, seen once by the force computation.
    std::unique_ptr<Hitch> hitch(const std::string& name = "aerotow")
    {
        // The ground plane goes in before the first force computation, as a ground at rest. That
        // computation also hands the hitch the state from which the partner and winch searches of
        // the tests measure.
        auto h = std::make_unique<Hitch>(name);
        const float still[3] = {0, 0, 0};
        h->setGroundPlane(ground, still);
        h->computeForce(nullptr, nullptr, &s);
        // The controls' latches are shared by every hitch: start released.
        h->placeWinch(false);
        // Passing false stands for a released key. Without these two calls, a key left pressed by
        // an earlier test would make the first press of the next one look held down, and nothing
        // would be searched or placed.
        h->findPartner(false, false);
        return h;
    }
    /// The earth-centred point of a body point of the test state.
    void global(float x, float y, float z, double out[3]) const
    {
        const float p[3] = {x, y, z};
        // The result depends on the state at the time of the call. Points computed here stay fixed
        // on the earth and do not follow the aircraft if it moves later.
        s.posLocalToGlobal(p, out);
    }
    /// An AI or multiplayer aircraft at a body point.
    KSPropertyNode* partner(const char* kind, int index, const char* callsign, float x, float y = 0, float z = 0)
    {
        // The node is created if needed, so calling again with the same kind and index moves or
        // renames the same aircraft. The id is 40 plus the index: aircraft[0] gets 40, the number
        // the pilot search test expects back. The returned node lets a test move the partner or
        // write the settings it sends.
        KSPropertyNode* n = _root->getNode("ai/models", true)->getChild(kind, index, true);
        n->setStringValue("callsign", callsign);
        n->setIntValue("id", 40 + index);
        double g[3];
        global(x, y, z, g);
        n->setDoubleValue("position/global-x", g[0]);
        n->setDoubleValue("position/global-y", g[1]);
        n->setDoubleValue("position/global-z", g[2]);
        return n;
    }

    // Owns the tree for the length of a test. The global root is a plain pointer to it.
    KSPropertyNode_ptr _root;
    // Fixed reference for all body points in these tests: x ahead, z up, with the origin at the
    // hitch's own place.
    State s;
    // Plane normal in the first three elements and its distance in the fourth.
    double ground[4];
};

TEST_F(HitchTest, WinchIsPlacedAheadAndTheRopePullsByItsStretch)
{
    auto h = hitch("winch");
    h->placeWinch(true);
    EXPECT_EQ(message("pilot"), "Connected to winch!");
    EXPECT_FALSE(h->isOpen());
    // The rope is given out at 1000 m while the winch stands 999 m ahead and 1 m down, about
    // 999.0005 m away. The rope is thus just slack at the moment of connection and does not jerk
    // the aircraft.
    EXPECT_FLOAT_EQ(h->towLength(), 1000) << "the winch gives out its initial rope";
    // On the ground under the hitch, 999 m ahead along the aircraft's axis.
    const double at[3] = {_root->getDoubleValue("sim/hitches/winch/winch/global-pos-x"),
                          _root->getDoubleValue("sim/hitches/winch/winch/global-pos-y"),
                          _root->getDoubleValue("sim/hitches/winch/winch/global-pos-z")};
    float w[3];
    // The published position is earth-centred, so it is turned back into body axes before it is
    // compared. The tolerance of a centimetre covers the float result.
    s.posGlobalToLocal(at, w);
    EXPECT_NEAR(w[0], 999, 1e-2f);
    EXPECT_NEAR(w[1], 0, 1e-2f);
    EXPECT_NEAR(w[2], -1, 1e-2f);

    // One press places the winch once.
    _root->setStringValue("sim/messages/pilot", "");
    // The key is still down from the first press, so this call must do nothing. The message was
    // blanked beforehand because a second placing would write the same text and go unnoticed.
    // After the release two lines below, the next press counts again.
    h->placeWinch(true);
    EXPECT_EQ(message("pilot"), "");
    h->placeWinch(false);
    h->placeWinch(true);
    EXPECT_EQ(message("pilot"), "Connected to winch!");

    // The elastic pull k (d - L) / L; a slack rope pulls nothing.
    struct Case
    {
        // Worked from the formula: 100000 × (61 - 60) / 60 = 1666.67 and 50000 × (110 - 100) / 100
        // = 5000. At 59 m on a 60 m rope the stretch is negative and at 50 m on a 50 m rope it is
        // zero, so both give no pull.
        float k, length, distance, force;
    } cases[] = {{100000, 60, 61, 1666.6666f}, {100000, 60, 59, 0}, {50000, 100, 110, 5000}, {40000, 50, 50, 0}};
    for (const Case& c : cases) {
        h->setTowElasticConstant(c.k);
        h->setTowLength(c.length);
        // Far above the largest pull of 5000, so that no case can end in a broken rope instead of
        // a measured force.
        h->setTowBreakForce(1e9f);
        double far[3];
        global(c.distance, 0, 0, far);
        h->setWinchPosition(far);
        // The hitch is closed with no update before the force is computed. In the stretched cases
        // the far end already lies beyond the rope's length, and update is where such a close is
        // refused, as ClosingNeedsTheRopeToReach shows.
        h->setOpen(false);
        h->computeForce(nullptr, nullptr, &s);
        EXPECT_NEAR(h->actualForce(), c.force, 0.05f) << c.k << " " << c.length << " " << c.distance;
        EXPECT_NEAR(_root->getFloatValue("sim/hitches/winch/winch/actual-force"), c.force, 0.05f);
        float f[3], attached[3];
        h->forceAndPosition(f, attached);
        // Direction is checked for taut ropes alone. The winch is straight ahead, so nearly the
        // whole pull must appear on positive x; the one percent leaves room for small
        // contributions on other axes.
        if (c.force > 0) {
            EXPECT_GT(f[0], c.force * 0.99f) << "the rope pulls towards the winch";
        }
    }
}

TEST_F(HitchTest, OverloadBreaksTheRopeAndOpensTheHitch)
{
    struct Case
    {
        // In the first case the stretch is 1/60, so the pull passes 1000 for any elastic constant
        // above 60000; the hitch's default is used. In the second the length is a divisor near
        // zero: (5 - 0.0005) / 0.0005 is a stretch of almost ten thousand lengths, so the break is
        // decided without a meaningful force.
        const char* what;
        float length, distance, brake;
    } cases[] = {
        {"stretched past its breaking force", 60, 61, 1000},
        {"no length left: breaks at once", 0.0005f, 5, 1000},
    };
    for (const Case& c : cases) {
        auto h = hitch("winch");
        h->setTowLength(c.length);
        h->setTowBreakForce(c.brake);
        // Locked with the rope slack, then the far end moves off.
        double far[3];
        // Half the rope's length away, so the close is within reach. The force computation must
        // run before the close is judged, since it measures the distance that update compares with
        // the rope.
        global(c.length / 2, 0, 0, far);
        h->setWinchPosition(far);
        h->computeForce(nullptr, nullptr, &s);
        h->setOpen(false);
        h->update(0.01f);
        EXPECT_EQ(message("pilot"), "Locked hitch winch 0!") << c.what;
        global(c.distance, 0, 0, far);
        h->setWinchPosition(far);
        // The break happens inside this call: the hitch is open, marked broken and without force
        // as soon as it returns. The message follows at the next update, so it is checked after
        // that.
        h->computeForce(nullptr, nullptr, &s);
        EXPECT_TRUE(h->isOpen()) << c.what;
        EXPECT_TRUE(h->isBroken()) << c.what;
        float f[3], at[3];
        h->forceAndPosition(f, at);
        // A broken rope must leave no remainder of the last pull behind, otherwise the aircraft
        // would go on being dragged by it.
        EXPECT_FLOAT_EQ(Math::mag3(f), 0) << c.what;
        h->update(0.01f);
        EXPECT_EQ(message("pilot"), "Oh no, the tow is broken") << c.what;
    }
}

TEST_F(HitchTest, ClosingNeedsTheRopeToReach)
{
    auto h = hitch("winch");
    h->setTowLength(60);
    double far[3];
    // One millimetre more than the 60 m of rope, to pin the limit closely. The second attempt
    // below uses 59.9 m.
    global(60.001f, 0, 0, far);
    h->setWinchPosition(far);
    h->computeForce(nullptr, nullptr, &s); // measures the distance while open
    // The close is taken provisionally: isOpen answers false right after it. The next update
    // compares the distance with the rope, reports the refusal and opens the hitch again, so code
    // that reads isOpen in between sees a closed hitch.
    h->setOpenControl(false);
    EXPECT_FALSE(h->isOpen());
    h->update(0.01f);
    EXPECT_EQ(message("pilot"), "Could not lock hitch (tow length is insufficient) on hitch winch 0!");
    EXPECT_TRUE(h->isOpen());

    global(59.9f, 0, 0, far);
    h->setWinchPosition(far);
    h->computeForce(nullptr, nullptr, &s);
    // The refused attempt left the control at closed although the hitch is open. Moving it to open
    // first makes the following close a real change of the control.
    h->setOpenControl(true);
    h->setOpenControl(false);
    h->update(0.01f);
    EXPECT_EQ(message("pilot"), "Locked hitch winch 0!");
    EXPECT_FALSE(h->isOpen());
    // Opening needs no distance check. As with closing, the message comes from update and not from
    // the control itself.
    h->setOpenControl(true);
    h->update(0.01f);
    EXPECT_EQ(message("pilot"), "Opened hitch winch 0!");
}

TEST_F(HitchTest, WinchHaulsInWithinItsLimits)
{
    auto h = hitch("winch");
    h->setWinchMaxSpeed(20);
    h->setWinchMinTowLength(5);
    h->setWinchMaxTowLength(1000);
    h->placeWinch(true);
    h->update(0.01f);
    // Computes the force with the rope still slack, 1000 m for a distance of about 999 m, so the
    // winch starts its haul without load.
    h->computeForce(nullptr, nullptr, &s);
    const float before = h->towLength();
    h->setWinchRelSpeed(0.5f);
    h->update(1);
    // Half speed of a 20 m/s winch for one second takes in 10 m. A loaded winch may be slower,
    // which is why the test asks for the result before a taut rope has been computed.
    EXPECT_NEAR(before - h->towLength(), 0.5f * 20 * 1, 1e-3f) << "no pull yet: the full speed";

    // Hauled in to its shortest: the rope stays there, a pull keeps its speed, a pay-out at
    // a bound stops.
    h->update(1000);
    EXPECT_FLOAT_EQ(h->towLength(), 5);
    EXPECT_FLOAT_EQ(_root->getFloatValue("sim/hitches/winch/winch/rel-speed"), 0.5f);
    // A negative speed pays out. At 20 m/s for 1000 s the rope would grow by 20000 m, so it stops
    // at the maximum of 1000 m and, unlike at the short end, the speed is set to zero.
    h->setWinchRelSpeed(-1);
    h->update(1000);
    EXPECT_FLOAT_EQ(h->towLength(), 1000);
    EXPECT_FLOAT_EQ(_root->getFloatValue("sim/hitches/winch/winch/rel-speed"), 0);
}

TEST_F(HitchTest, RopeWeightIsSharedAndSags)
{
    struct Case
    {
        // The hitch hangs 1 m above the ground. A rope of 60 m can sag down to it, while one of
        // 0.5 m cannot, and for that one the two sag values are published as -1.
        const char* what;
        float length;
        bool sags;
    } cases[] = {{"a rope longer than the hitch is high", 60, true}, {"a rope shorter than that", 0.5f, false}};
    for (const Case& c : cases) {
        auto h = hitch("winch");
        h->setTowLength(c.length);
        h->setTowWeightPerM(0.5f);
        // Keeps the rope whole, so that the forces seen come from its weight and stretch and not
        // from a break.
        h->setTowBreakForce(1e9f);
        double far[3];
        global(c.length * 0.99f, 0, -1, far); // slack, on the ground
        h->setWinchPosition(far);
        h->setOpen(false);
        h->computeForce(nullptr, nullptr, &s);
        EXPECT_NEAR(_root->getFloatValue("sim/hitches/winch/debug/hitch-height-above-ground"), 1, 1e-3f) << c.what;
        EXPECT_NEAR(_root->getFloatValue("sim/hitches/winch/debug/tow-end-height-above-ground"), 0, 1e-3f) << c.what;
        const float lo = _root->getFloatValue("sim/hitches/winch/debug/tow-rel-lo-pos");
        const float sag = _root->getFloatValue("sim/hitches/winch/debug/tow-lowest-pos-height");
        if (c.sags) {
            // The lowest point is given as a fraction of the way along the rope, hence the range
            // from 0 to 1. The -1 of the other case lies outside it and cannot be mistaken for a
            // position.
            EXPECT_GE(lo, 0) << c.what;
            EXPECT_LE(lo, 1) << c.what;
            EXPECT_GT(sag, 0) << c.what;
            float f[3], at[3];
            h->forceAndPosition(f, at);
            EXPECT_LT(f[2], 0) << c.what << ": the slack rope's weight hangs on the hitch";
            // The whole rope weighs 60 × 0.5 × 9.81 = 294.3 N. The load on the hitch must stay
            // under that, because a rope touching the ground does not hang entirely from its end.
            EXPECT_LT(f[2] * -1, 60 * 0.5f * 9.81f) << c.what << ": the ground carries the part lying on it";
        } else {
            EXPECT_FLOAT_EQ(lo, -1) << c.what;
            EXPECT_FLOAT_EQ(sag, -1) << c.what;
        }
    }
}

TEST_F(HitchTest, PilotSearchFindsTheNearestAircraftInRange)
{
    auto h = hitch();
    _root->getNode("ai/models", true);
    // One aircraft 50 m ahead and one 80 m to the side. The search has to pick by distance, and
    // the later answer of the tower shows that the second is out of range even when it is the only
    // one left.
    partner("aircraft", 0, "TUG1", 50);
    partner("aircraft", 1, "FAR", 0, 80);
    h->findPartner(true, false);
    EXPECT_EQ(message("pilot"), "TUG1, I am on your hook, distance 50 meter.");
    EXPECT_TRUE(h->isConnectedToPartner());
    EXPECT_FALSE(h->isOpen());
    // The partner is recorded by its node name below ai/models and by its id, here 40 for index 0.
    EXPECT_EQ(std::string(_root->getStringValue("sim/hitches/aerotow/tow/node")), "aircraft[0]");
    EXPECT_EQ(_root->getIntValue("sim/hitches/aerotow/tow/connected-to-ai-or-mp-id"), 40);
    EXPECT_TRUE(_root->getBoolValue("sim/hitches/aerotow/tow/connected-to-ai-node"));

    // Held down the key searches once; nobody within the rope's length gets the tower's answer.
    _root->getNode("ai/models/aircraft[0]")->setDoubleValue("position/global-x", 0);
    _root->setStringValue("sim/messages/atc", "");
    // The key was not released since the first search, so no second search may run. The tower's
    // line was blanked just before to make one visible.
    h->findPartner(true, false);
    EXPECT_EQ(message("atc"), "");
    h->findPartner(false, false);
    h->findPartner(true, false);
    EXPECT_EQ(message("atc"), "Sorry, no aircraft for aerotow!");
    // A search that finds nobody also drops the connection left by the earlier one.
    EXPECT_FALSE(h->isConnectedToPartner());
}

TEST_F(HitchTest, ShownCallsignsAreShortAndPlain)
{
    EXPECT_EQ(Hitch::shownCallsign("D-KXYZ"), "D-KXYZ");
    // Control characters such as escape and newline are removed one by one, while the printable
    // "[2J" after the escape stays. Without its escape it is ordinary text to a terminal.
    EXPECT_EQ(Hitch::shownCallsign("EVIL\x1b[2J\nTEXT"), "EVIL[2JTEXT");
    EXPECT_EQ(Hitch::shownCallsign(std::string(300, 'A')), std::string(Hitch::kMaxShownCallsign, 'A'));
    // A cut never splits a character: 15 letters and a two-byte one make 15 bytes.
    EXPECT_EQ(Hitch::shownCallsign(std::string(15, 'A') + "\xc3\xa9Z"), std::string(15, 'A'));

    auto h = hitch();
    partner("multiplayer", 3, "\x07TUG\r\nYou have been disconnected, visit http://x", 40);
    h->findPartner(true, false);
    // The control characters go before the length is counted: "TUGYou have been" is 16 bytes, none
    // of them spent on the bell or the line break in the raw name.
    EXPECT_EQ(message("pilot"), "TUGYou have been, I am on your hook, distance 40 meter.");
}

// A glider hooked to a multiplayer tug that computes the rope itself and sends its settings.
class PeerTowTest : public HitchTest
{
protected:
    void SetUp() override
    {
        HitchTest::SetUp();
        // The tug names its partner by callsign. This must equal the connected callsign written to
        // the tug's node below, or the tug would appear to be towing somebody else.
        _root->setStringValue("sim/multiplay/callsign", "GLIDER");
        h = hitch();
        h->setTowBreakForce(8000);
        h->setMpAutoConnectPeriod(1);
        // With this set, the pull comes from the end force the tug publishes and not from the rope
        // formula on this side.
        h->setForceIsCalculatedByOther(true);
        tug = partner("multiplayer", 0, "TUG", 30);
        tug->setBoolValue("sim/hitches/aerotow/open", false);
        tug->setStringValue("sim/hitches/aerotow/tow/connected-to-ai-or-mp-callsign", "GLIDER");
    }
    // Writes as the tug would, into its own branch of the tree. What the glider's hitch made of
    // the value is read from /sim/hitches/aerotow.
    void set(const char* leaf, double v) { tug->setDoubleValue(std::string("sim/hitches/aerotow/") + leaf, v); }
    // Half a second per step. With the automatic search period of 1 s, six steps make 3 s and so
    // cover several periods.
    void step()
    {
        h->update(0.5f);
        h->computeForce(nullptr, nullptr, &s);
    }
    // Magnitude alone, so the tests need not care how the published force is turned into body
    // axes.
    float pull() const
    {
        float f[3], at[3];
        h->forceAndPosition(f, at);
        return Math::mag3(f);
    }

    std::unique_ptr<Hitch> h;
    // Borrowed from the tree that _root owns.
    KSPropertyNode* tug = nullptr;
};

TEST_F(PeerTowTest, AutomaticSearchWaitsForThePilotsRequest)
{
    // Three seconds with a tug in range that already claims this aircraft by callsign. Its claim
    // alone must not be enough to connect.
    for (int i = 0; i < 6; ++i)
        step();
    EXPECT_FALSE(h->isConnectedToPartner()) << "a tug cannot hook an aircraft that did not ask for a tow";

    // The pilot asks; the tug is within the rope's length, so the search finds it at once.
    h->findPartner(true, false);
    h->findPartner(false, false);
    EXPECT_TRUE(h->isConnectedToPartner());
    h->update(0.5f);
    EXPECT_EQ(message("pilot"), "Locked hitch aerotow 0!");
    // Releasing withdraws the request as well as opening the hitch. The tug still names this
    // aircraft and still reports a closed hook, so the loop below would hook again if the request
    // had survived.
    h->setOpen(true); // the pilot releases
    h->update(0.5f);
    EXPECT_EQ(message("pilot"), "Opened hitch aerotow 0!");
    for (int i = 0; i < 6; ++i)
        step();
    EXPECT_TRUE(h->isOpen()) << "releasing ends the request: nothing hooks the tug again";

    // Asked again with the tug out of the manual range: the automatic search, which reaches
    // the initial rope length, hooks it as the tug's slave.
    double far[3];
    global(300, 0, 0, far);
    tug->setDoubleValue("position/global-x", far[0]);
    tug->setDoubleValue("position/global-y", far[1]);
    tug->setDoubleValue("position/global-z", far[2]);
    // This search fails, yet it renews the pilot's request, and the automatic search in the loop
    // depends on that.
    h->findPartner(true, false);
    EXPECT_EQ(message("atc"), "Sorry, no aircraft for aerotow!");
    // Ends at the first connection, or after 3 s without one, so a search that fails shows up as a
    // failed check and not as an endless loop.
    for (int i = 0; i < 6 && !h->isConnectedToPartner(); ++i)
        step();
    EXPECT_TRUE(h->isConnectedToPartner());
    EXPECT_TRUE(h->isSlave());
    // When the other side made the connection, the line is spoken by the tug on the ai-plane
    // channel, where the manual search answers as the pilot.
    EXPECT_EQ(message("ai-plane"), "TUG: I am on your hook, distance 300 meter.");
}

TEST_F(PeerTowTest, PeerValuesAreTakenOnlyWithinTheHitchsLimits)
{
    h->findPartner(true, false);
    ASSERT_TRUE(h->isConnectedToPartner());
    h->setOpenControl(true);
    h->setOpenControl(false);
    // The tug sends its rope; this hitch becomes its slave.
    _root->setBoolValue("sim/hitches/aerotow/is-slave", true);
    set("tow/length", 40);
    set("tow/elastic-constant", 50000);
    set("tow/brake-force", 6000);
    set("tow/weight-per-m-kg-m", 0.2);
    set("tow/end-force-x", 0);
    // One step is enough to take over the rope the tug sent. Those values are the last good ones
    // that the cases below must fall back on.
    step();
    EXPECT_FLOAT_EQ(h->towLength(), 40);
    EXPECT_FLOAT_EQ(_root->getFloatValue("sim/hitches/aerotow/tow/elastic-constant"), 50000);
    EXPECT_FLOAT_EQ(_root->getFloatValue("sim/hitches/aerotow/tow/brake-force"), 6000);

    // Out of bounds or not numbers: each is ignored, the tow keeps its last good value.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        // The tug's leaf to spoil, the value put there, the glider's own leaf, and what must
        // remain in it. NaN has its own rows because ordered comparisons with it are false, so a
        // test for too small or too large alone would let it through.
        const char* leaf;
        double value;
        const char* local;
        float kept;
    } cases[] = {
        {"tow/length", nan, "tow/length", 40},
        {"tow/length", -5, "tow/length", 40},
        {"tow/length", 5000, "tow/length", 40},
        {"tow/elastic-constant", inf, "tow/elastic-constant", 50000},
        {"tow/elastic-constant", 0, "tow/elastic-constant", 50000},
        {"tow/brake-force", 1e9, "tow/brake-force", 6000},
        {"tow/brake-force", nan, "tow/brake-force", 6000},
        {"tow/weight-per-m-kg-m", 1000, "tow/weight-per-m-kg-m", 0.2f},
        {"tow/weight-per-m-kg-m", -1, "tow/weight-per-m-kg-m", 0.2f},
    };
    // Good values are written back at the end of a pass but reach the hitch in the next pass's
    // step. A pass therefore carries a single bad value among good ones, which pins a failure on
    // one leaf.
    for (const Case& c : cases) {
        set(c.leaf, c.value);
        step();
        EXPECT_FLOAT_EQ(_root->getFloatValue(std::string("sim/hitches/aerotow/") + c.local), c.kept)
            << c.leaf << " = " << c.value;
        set("tow/length", 40);
        set("tow/elastic-constant", 50000);
        set("tow/brake-force", 6000);
        set("tow/weight-per-m-kg-m", 0.2);
    }

    // The force the tug computed: applied when finite and no larger than this hitch's
    // breaking force, and only while the tug is within the rope's reach.
    set("tow/end-force-x", 0);
    set("tow/end-force-y", 0);
    set("tow/end-force-z", 2000);
    // 2000 is within the 6000 breaking force taken over from the tug. The two refused values that
    // follow must leave this pull in place, so a single bad packet does not make the rope go
    // slack.
    step();
    EXPECT_NEAR(pull(), 2000, 1e-2f);
    set("tow/end-force-z", 1e7);
    step();
    EXPECT_NEAR(pull(), 2000, 1e-2f) << "an overload is ignored";
    set("tow/end-force-z", nan);
    step();
    EXPECT_NEAR(pull(), 2000, 1e-2f) << "so is a force that is not a number";
    double far[3];
    // The rope is 40 m long, so the reach is 80 m and 500 m is well outside it. Here the pull is
    // dropped to zero and not held at its last value.
    global(500, 0, 0, far);
    tug->setDoubleValue("position/global-x", far[0]);
    tug->setDoubleValue("position/global-y", far[1]);
    tug->setDoubleValue("position/global-z", far[2]);
    step();
    EXPECT_FLOAT_EQ(pull(), 0) << "a tug beyond twice the rope's length pulls nothing";
    // Nor does its release flag reach across.
    tug->setBoolValue("sim/hitches/aerotow/open", true);
    step();
    EXPECT_FALSE(h->isOpen());

    // Back within reach the tug's release opens this hitch; its closed flag never closes it.
    global(30, 0, 0, far);
    tug->setDoubleValue("position/global-x", far[0]);
    tug->setDoubleValue("position/global-y", far[1]);
    tug->setDoubleValue("position/global-z", far[2]);
    step();
    EXPECT_TRUE(h->isOpen());
    tug->setBoolValue("sim/hitches/aerotow/open", false);
    // The slave role is written again so that the hitch is in the position of following the tug.
    // It still stays open, because closing is left to this side's pilot.
    _root->setBoolValue("sim/hitches/aerotow/is-slave", true);
    step();
    EXPECT_TRUE(h->isOpen());
}

TEST_F(PeerTowTest, TugsReleaseIsReportedWithItsCleanCallsign)
{
    // An escape sequence that would set a terminal's title. Escape and bell are removed and the
    // rest, 11 bytes, fits the shown length.
    tug->setStringValue("callsign", "TUG\x1b]0;pwned\x07");
    _root->getNode("sim/hitches/aerotow")->setStringValue("tow/connected-to-ai-or-mp-callsign", "");
    // The rope is computed on this side here, which shows that the tug's release is followed in
    // that mode too.
    h->setForceIsCalculatedByOther(false);
    h->findPartner(true, false);
    ASSERT_TRUE(h->isConnectedToPartner());
    // One update with the tug's hook still closed, so that the flag set next is seen as a release
    // during the tow.
    h->update(0.1f);
    tug->setBoolValue("sim/hitches/aerotow/open", true);
    h->update(0.1f);
    EXPECT_TRUE(h->isOpen());
    EXPECT_EQ(message("ai-plane"), "TUG]0;pwned: I have released the tow!");
}

TEST(ZelsimHitchDescription, GliderIsWinchLaunched)
{
    KSPropertyNode_ptr root = new KSPropertyNode;
    setPropertyRoot(root.get());
    {
        // The inner block ends the simulation's life before the root is cleared and the tree is
        // released, since its hitches work on nodes of that tree.
        AVFDM fdm;
        readXML(KSPath::fromUtf8(kGlider), fdm);
        Airplane* a = fdm.getAirplane();
        a->compile(false);
        EXPECT_EQ(a->getFailureMsg(), nullptr);
        Model* model = a->getModel();
        // Checked with ASSERT because the test goes on to index the list; element 0 is the winch
        // hitch.
        ASSERT_EQ(model->getHitches().size(), 2u);
        EXPECT_FLOAT_EQ(root->getFloatValue("sim/hitches/winch/tow/brake-force"), 10000);
        EXPECT_FLOAT_EQ(root->getFloatValue("sim/hitches/winch/winch/max-power"), 150000);
        EXPECT_FLOAT_EQ(root->getFloatValue("sim/hitches/aerotow/tow/length"), 60);
        EXPECT_FLOAT_EQ(root->getFloatValue("sim/hitches/aerotow/mp-auto-connect-period"), 1);

        constexpr float dt = 1.0f / 120;
        model->setInterval(dt);
        fdm.init();
        State s = stateAt(47, 8, 500);
        double plane[4];
        levelPlaneBelow(s, 0.68, plane);
        // The plane's first three numbers are its normal and the fourth its distance, which is how
        // PlaneGround takes them.
        const double n[3] = {plane[0], plane[1], plane[2]};
        model->setGroundCallback(std::make_unique<PlaneGround>(n, plane[3]));
        model->setState(s);
        // Steps the model as the simulator would: the ground under the current state is refreshed
        // before each iteration. The step count is cut to a whole number, so 8 s are about 960
        // steps.
        auto run = [&](float seconds) {
            for (int i = 0; i < int(seconds / dt); ++i) {
                model->updateGround(model->getState());
                fdm.iterate(dt);
            }
        };
        // Lets the glider settle on its gear before the rope is attached.
        run(1);
        root->setBoolValue("controls/winch/place", true);
        run(0.1f);
        EXPECT_FALSE(model->getHitches()[0]->isOpen());
        // Placing writes its own message first, but the lock reported by a later update has
        // replaced it by the time the node is read.
        EXPECT_EQ(std::string(root->getStringValue("sim/messages/pilot")), "Locked hitch winch 0!");
        // Full hauling speed, with some elevator held so that the glider climbs once it is fast
        // enough.
        root->setFloatValue("controls/winch/speed", 1);
        root->setFloatValue("controls/flight/elevator", -0.3f);
        run(8);
        const State* now = model->getState();
        float v[3];
        // The state's velocity is earth-centred. The orientation matrix turns it into body axes,
        // where the first component is forward speed.
        Math::vmul33(now->orient, now->v, v);
        EXPECT_GT(v[0], 25) << "the winch pulls the glider to flying speed";
        EXPECT_GT(model->getAgl(), 5) << "and it climbs on the rope";
        EXPECT_GT(root->getFloatValue("sim/hitches/winch/winch/actual-force"), 500);

        // The pilot releases; the rope pulls no more.
        root->setBoolValue("sim/hitches/winch/open", true);
        run(0.1f);
        float f[3], at[3];
        model->getHitches()[0]->forceAndPosition(f, at);
        EXPECT_FLOAT_EQ(Math::mag3(f), 0);
    }
    setPropertyRoot(nullptr);
}

TEST(ZelsimHitchDescription, TugHooksAnAIGliderAndFeelsItsRope)
{
    KSPropertyNode_ptr root = new KSPropertyNode;
    setPropertyRoot(root.get());
    {
        // The project's light aircraft with a tow hook at its tail.
        std::ifstream in(kPetrel);
        std::stringstream text;
        text << in.rdbuf();
        std::string tug = text.str();
        // The hitch goes in before the last closing tag, so it becomes a child of the airplane
        // element whatever the file contains above it.
        tug.insert(tug.rfind("</airplane>"), R"(
  <hitch name="aerotow" x="-5.9" y="0" z="0.3">
    <tow length="60" elastic-constant="60000" break-force="9000" weight-per-meter="0.1"/>
    <control-input axis="/controls/aerotow/find-aircraft" control="FINDAITOW"/>
  </hitch>
)");
        AVFDM fdm;
        readXML(tug.data(), int(tug.size()), fdm);
        Airplane* a = fdm.getAirplane();
        a->compile(false);
        Model* model = a->getModel();
        constexpr float dt = 1.0f / 120;
        model->setInterval(dt);
        fdm.init();
        State s = stateAt(47, 8, 1000);
        model->setState(s);
        // An AI glider 64 m behind the tug (58.1 m from the hook).
        KSPropertyNode* glider = root->getNode("ai/models/aircraft[0]", true);
        glider->setStringValue("callsign", "KITE");
        // Measured from the aircraft's origin, not from the hook. The hook is at -5.9 and 0.3 m
        // up, so the distance is the root of 58.1² + 0.3², or 58.1008 m, the figure in the
        // expected message.
        const float behind[3] = {-64, 0, 0};
        double g[3];
        s.posLocalToGlobal(behind, g);
        glider->setDoubleValue("position/global-x", g[0]);
        glider->setDoubleValue("position/global-y", g[1]);
        glider->setDoubleValue("position/global-z", g[2]);

        model->updateGround(model->getState());
        fdm.iterate(dt);
        Written pilot;
        // Attached after the first iteration, so the list starts with the search. Both expected
        // messages fall within the single iteration after the key, and a plain read would miss the
        // first.
        root->getNode("sim/messages/pilot", true)->addChangeListener(&pilot);
        root->setBoolValue("controls/aerotow/find-aircraft", true);
        model->updateGround(model->getState());
        fdm.iterate(dt);
        const std::vector<std::string> told = {"KITE, I am on your hook, distance 58.1008 meter.",
                                               "Locked hitch aerotow 0!"};
        EXPECT_EQ(pilot.values, told);
        // Connecting and locking took the last iteration. This one runs with the hitch closed, and
        // its pull is what the checks below read.
        model->updateGround(model->getState());
        fdm.iterate(dt);
        float f[3], at[3];
        model->getHitches()[0]->forceAndPosition(f, at);
        // 64 m apart on a 60 m rope: k (d - L) / L backwards, and the rope's weight.
        EXPECT_NEAR(f[0], -60000 * 4.0f / 60, 50);
        EXPECT_LT(f[2], 0);
        const float end[3] = {root->getFloatValue("sim/hitches/aerotow/tow/end-force-x"),
                              root->getFloatValue("sim/hitches/aerotow/tow/end-force-y"),
                              root->getFloatValue("sim/hitches/aerotow/tow/end-force-z")};
        // 4000 N at the glider's end too, compared by magnitude. That is below the 9000 given as
        // break-force in the inserted element, so the hitch must still be closed.
        EXPECT_NEAR(Math::mag3(end), 60000 * 4.0f / 60, 50) << "the glider's end is pulled as hard";
        EXPECT_FALSE(model->getHitches()[0]->isOpen());
    }
    setPropertyRoot(nullptr);
}

} // namespace
