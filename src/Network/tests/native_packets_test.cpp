/*
 * Packs the property tree into the controls, flight-dynamics and GUI packets and applies such
 * packets back to the tree, checking both directions. The usual path is to set properties, call a
 * writer, look at or patch bytes at fixed offsets, change or remove the properties, then call the
 * reader and see what came back. The tree in the fixture is the state that writers and readers
 * share, so a test has to disturb a property between writing and reading for the result to prove
 * anything. Controls and flight dynamics are mostly examined in network order, the GUI packet in
 * host order. The readers differ on a foreign version: the controls reader logs it and still
 * applies the packet, the other two drop it.
 */
#include "src/Network/native_packets.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

class NativePacketsTest : public avtest::GlobalsTest
{
};

// The bytes are widened before the shift; as plain ints a first byte of 80 or more would be
// shifted into the sign bit.
uint32_t bigEndianAt(const uint8_t* b, size_t off)
{
    return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 | b[off + 3];
}

uint64_t bigEndian64At(const uint8_t* b, size_t off)
{
    return uint64_t(bigEndianAt(b, off)) << 32 | bigEndianAt(b, off + 4);
}

// Patches one word of a packet that is already written; 27 is stored as 00 00 00 1B.
void putBigEndian(uint8_t* b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Copies the bytes out instead of casting the pointer, so neither the alignment of the offset nor
// the aliasing rules matter.
template <class T>
T hostAt(const uint8_t* b, size_t off)
{
    T v;
    std::memcpy(&v, b + off, sizeof v);
    return v;
}

TEST_F(NativePacketsTest, ControlsWriterPutsEachPropertyAtItsOffset)
{
    // Property, offset, and the big-endian pattern it must travel as: doubles as 64-bit
    // patterns, flags and counts as 32-bit words.
    struct Case {
        const char* path;
        double value;
        size_t offset;
        bool isDouble;
        uint64_t expected;
    };
    // Indexed entries lie side by side: throttle 1 is at 168, 8 bytes after throttle 0 at 160, and
    // the selector of tank 7 is at 464, 7 * 4 bytes after the first at 436, which directly follows
    // the tank count at 432. A field inserted into the packet shifts the offsets behind it and
    // fails these rows.
    const Case cases[] = {
        {"/controls/flight/aileron", 1.0, 8, true, 0x3FF0000000000000ull},
        {"/controls/flight/spoilers", 0.5, 64, true, std::bit_cast<uint64_t>(0.5)},
        {"/controls/flight/speedbrake", 0.25, 72, true, std::bit_cast<uint64_t>(0.25)},
        {"/controls/engines/engine[1]/throttle", 0.75, 168, true, std::bit_cast<uint64_t>(0.75)},
        {"/controls/engines/engine[3]/propeller-pitch", 0.5, 296, true, std::bit_cast<uint64_t>(0.5)},
        {"/controls/engines/engine[2]/magnetos", 3, 132, false, 3},
        {"/controls/fuel/tank[7]/fuel_selector", 1, 464, false, 1},
        {"/controls/gear/brake-parking", 1.0, 528, true, 0x3FF0000000000000ull},
        {"/environment/magnetic-variation-deg", -2.0, 624, true, std::bit_cast<uint64_t>(-2.0)},
        {"/sim/speed-up", 4, 636, false, 4},
    };
    for (const Case& c : cases)
        avSetDouble(c.path, c.value);
    AVNetCtrls packet;
    // The first flag is honor_freezes, the second asks for network order.
    AVProps2NetCtrls(&packet, true, true);
    EXPECT_EQ(bigEndianAt(packet.bytes, 0), 27u);
    EXPECT_EQ(packet.bytes[3], 0x1B);
    EXPECT_EQ(bigEndianAt(packet.bytes, 88), 4u) << "engine count";
    EXPECT_EQ(bigEndianAt(packet.bytes, 432), 8u) << "tank count";
    for (const Case& c : cases)
        EXPECT_EQ(c.isDouble ? bigEndian64At(packet.bytes, c.offset) : bigEndianAt(packet.bytes, c.offset), c.expected)
            << c.path;
}

TEST_F(NativePacketsTest, ControlsRoundTripAndWhatTheReaderLeavesAlone)
{
    // Four different throttles, so that entries swapped between engines would be noticed.
    for (int i = 0; i < 4; ++i)
        avSetDouble("/controls/engines/engine[" + std::to_string(i) + "]/throttle", 0.1 * (i + 1));
    avSetDouble("/controls/flight/rudder", -0.5);
    avSetDouble("/environment/wind-speed-kt", 12);
    avSetBool("/controls/gear/gear-down", true);
    avSetBool("/controls/engines/engine[0]/faults/serviceable", false);
    AVNetCtrls packet;
    AVProps2NetCtrls(&packet, true, true);
    // Radios travel in host order and are never filled by the writer: the reader takes them as
    // the sender's bytes.
    const double comm = 121.5;
    std::memcpy(packet.bytes + 544, &comm, sizeof comm);

    // From here on the tree is made to disagree with the packet: what was written is removed,
    // zeroed or inverted, so the values checked below can only come from the reader. The freeze
    // switch is turned on after the packet was written, hence the packet says off.
    props()->removeChildren("environment");
    avSetDouble("/controls/flight/rudder", 0);
    avSetBool("/controls/engines/engine[0]/faults/serviceable", true);
    for (int i = 0; i < 4; ++i)
        avSetDouble("/controls/engines/engine[" + std::to_string(i) + "]/throttle", 0);
    avSetBool("/sim/freeze/master", true);
    // The reader gets a copy, because packet itself is patched and read once more further down.
    AVNetCtrls copy = packet;
    AVNetCtrls2Props(&copy, false, true);
    EXPECT_EQ(avGetDouble("/controls/flight/rudder"), -0.5);
    EXPECT_EQ(avGetDouble("/environment/wind-speed-kt"), 12);
    EXPECT_TRUE(avGetBool("/controls/gear/gear-down"));
    EXPECT_FALSE(avGetBool("/controls/engines/engine[0]/faults/serviceable"));
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(avGetDouble("/controls/engines/engine[" + std::to_string(i) + "]/throttle"), 0.1 * (i + 1));
    EXPECT_EQ(avGetDouble("/radios/comm/frequencies/selected-mhz"), 121.5);
    EXPECT_TRUE(avGetBool("/sim/freeze/master")) << "without honor_freezes the freeze switches stay";
    // The freeze switch is still on in the tree, so the 0 at offset 640 comes from the flag and
    // not from the property.
    AVProps2NetCtrls(&copy, false, true);
    EXPECT_EQ(bigEndianAt(copy.bytes, 640), 0u) << "without honor_freezes no freeze flag goes out";

    // Only engine 0's switch entries reach /controls/switches.
    putBigEndian(packet.bytes, 92, 0);
    // Engine 0's entry says off and engine 1's says on. If the second reached the shared switch as
    // well, master-bat would stay true.
    putBigEndian(packet.bytes, 96, 1);
    avSetBool("/controls/switches/master-bat", true);
    copy = packet;
    AVNetCtrls2Props(&copy, true, true);
    EXPECT_FALSE(avGetBool("/controls/switches/master-bat"));
    EXPECT_FALSE(avGetBool("/sim/freeze/master")) << "with honor_freezes the packet's flags are set";
}

TEST_F(NativePacketsTest, ControlsOfAnotherVersionAreLoggedAndApplied)
{
    AVNetCtrls packet;
    avSetDouble("/controls/flight/elevator", 0.3);
    AVProps2NetCtrls(&packet, true, true);
    putBigEndian(packet.bytes, 0, 26);
    // The property is cleared after writing, so finding 0.3 again proves that the packet was
    // applied despite its version 26.
    avSetDouble("/controls/flight/elevator", 0);
    avtest::LogCapture log(KS_ALERT);
    AVNetCtrls2Props(&packet, true, true);
    const std::vector<avtest::LoggedMessage> messages = log.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].text.find("Version mismatch with raw controls packet format."), std::string::npos);
    EXPECT_NE(messages[1].text.find("Aerovane needs version = 27 but is receiving version = 26"), std::string::npos);
    EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/elevator"), 0.3);
}

TEST_F(NativePacketsTest, ReceivedCountsReachOnlyTheCountedEntries)
{
    // The controls and flight-dynamics readers apply the entries a packet counts, and no more
    // than the arrays hold, whatever the count says.
    struct Case {
        uint32_t count;
        int applied;
    };
    // 2 and 0 limit the entries below the four the arrays hold; 200 is cut to 4. 0xFFFFFFFF is -1
    // when taken as signed, and it too must act as 4, not as a negative count that applies
    // nothing.
    for (const Case c : {Case{2, 2}, Case{0, 0}, Case{200, 4}, Case{0xFFFFFFFFu, 4}}) {
        for (int i = 0; i < 4; ++i) {
            const std::string n = std::to_string(i);
            avSetDouble("/controls/engines/engine[" + n + "]/throttle", 0.5);
            avSetDouble("/engines/engine[" + n + "]/rpm", 2000);
        }
        AVNetCtrls ctrls;
        AVProps2NetCtrls(&ctrls, true, true);
        AVNetFDM fdm;
        AVProps2NetFDM(&fdm, true);
        // The counts are replaced after writing, so the entries of all four engines still hold
        // good values that a reader ignoring the count would apply.
        putBigEndian(ctrls.bytes, 88, c.count);
        putBigEndian(fdm.bytes, 120, c.count);
        for (int i = 0; i < 4; ++i) {
            const std::string n = std::to_string(i);
            // A value of -1 marks the entries that the readers leave alone.
            avSetDouble("/controls/engines/engine[" + n + "]/throttle", -1);
            avSetDouble("/engines/engine[" + n + "]/rpm", -1);
        }
        AVNetCtrls2Props(&ctrls, true, true);
        AVNetFDM2Props(&fdm, true);
        for (int i = 0; i < 4; ++i) {
            const std::string n = std::to_string(i);
            const bool applied = i < c.applied;
            EXPECT_EQ(avGetDouble("/controls/engines/engine[" + n + "]/throttle"), applied ? 0.5 : -1)
                << "count " << c.count << " engine " << i;
            EXPECT_EQ(avGetDouble("/engines/engine[" + n + "]/rpm"), applied ? 2000 : -1)
                << "count " << c.count << " engine " << i;
        }
        // A reader running past its array would create a fifth engine in the tree.
        EXPECT_FALSE(avHasNode("/controls/engines/engine[4]"));
        EXPECT_FALSE(avHasNode("/engines/engine[4]"));
    }
}

TEST_F(NativePacketsTest, FlightDynamicsReaderRules)
{
    avSetDouble("/position/altitude-ft", 1000);
    avSetDouble("/environment/ground-elevation-m", 100);
    avSetBool("/engines/engine[0]/running", true);
    AVNetFDM packet;
    AVProps2NetFDM(&packet, true);
    // Height above ground: -9999 means none is given, so it is derived from the ground
    // elevation; -8999 is taken as it stands.
    struct Case {
        float agl;
        double expectedFt;
    };
    // 1000 ft are 304.8 m; less the ground at 100 m that leaves 204.8 m, so 671.9 ft are expected
    // for -9999. With -8999 the number is merely converted, to about -29524 ft.
    const double altitudeM = 1000 * 0.3048;
    for (const Case c : {Case{-9999.0f, (altitudeM - 100) * 3.2808398950131235}, Case{-8999.0f, -8999.0 * 3.2808398950131235}}) {
        AVNetFDM p = packet;
        putBigEndian(p.bytes, 32, std::bit_cast<uint32_t>(c.agl));
        AVNetFDM2Props(&p, true);
        EXPECT_NEAR(avGetDouble("/position/altitude-agl-ft"), c.expectedFt, 1e-6) << c.agl;
    }
    // An unknown engine state leaves running and cranking; both flaps write the one flap
    // property, so the right one stays; time, warp and visibility are not applied.
    AVNetFDM p = packet;
    // The word at 124 is engine 0's state, and 3 is a value the reader does not know. Both
    // switches are set to true below, so clearing either would show.
    putBigEndian(p.bytes, 124, 3);
    // The left flap is at 376 and the right one at 380. They hold different values so that the
    // last one written can be told apart.
    putBigEndian(p.bytes, 376, std::bit_cast<uint32_t>(0.2f));
    putBigEndian(p.bytes, 380, std::bit_cast<uint32_t>(0.4f));
    putBigEndian(p.bytes, 356, 12345);
    putBigEndian(p.bytes, 360, 77);
    putBigEndian(p.bytes, 364, std::bit_cast<uint32_t>(5000.0f));
    avSetBool("/engines/engine[0]/running", true);
    avSetBool("/engines/engine[0]/cranking", true);
    AVNetFDM2Props(&p, true);
    EXPECT_TRUE(avGetBool("/engines/engine[0]/running"));
    EXPECT_TRUE(avGetBool("/engines/engine[0]/cranking"));
    EXPECT_FLOAT_EQ(float(avGetDouble("/surface-positions/flap-pos-norm")), 0.4f);
    EXPECT_EQ(avGetInt("/sim/time/warp"), 0);
    EXPECT_FALSE(avHasNode("/environment/visibility-m"));
}

TEST(NativeGuiPacket, HeadingDeflectionIsFoldedIntoPlusMinus90)
{
    struct Case {
        double reciprocal, target;
        float expected;
    };
    // The difference is first brought into the half circle and then mirrored at 90: 350 - 10 = 340
    // becomes -20, 100 becomes 180 - 100 = 80, and 190 becomes -170 and then -10. Exactly 90
    // stays. The 1500 is not reduced by whole turns, which would leave 60, but gives 0.
    const Case cases[] = {{350, 10, -20}, {100, 0, 80}, {1500, 0, 0}, {0, 100, -80}, {190, 0, -10}, {10, 350, 20}, {90, 0, 90}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(avGuiHeadingDeflection(c.reciprocal, c.target), c.expected) << c.reciprocal << " " << c.target;
    // A NaN compares unequal to everything, so this check would fail if it were passed through.
    EXPECT_EQ(avGuiHeadingDeflection(std::nan(""), 0), 0.0f) << "no number gives no deflection";
}

TEST_F(NativePacketsTest, GuiPacketLayoutAndRoundTrip)
{
    avSetDouble("/position/latitude-deg", 51.5);
    avSetDouble("/position/longitude-deg", -0.5);
    avSetDouble("/position/altitude-ft", 2000);
    avSetDouble("/consumables/fuel/tank[2]/level-gal_us", 12.5);
    avSetDouble("/instrumentation/nav/radials/reciprocal-radial-deg", 350);
    avSetDouble("/instrumentation/nav/radials/target-radial-deg", 10);
    // The distances are in metres in the tree and in nautical miles in the packet: 1852 gives 1
    // and 3704 gives 2, which tells the two sources apart at offset 96.
    avSetDouble("/instrumentation/nav/nav-distance", 1852);
    avSetDouble("/instrumentation/nav/gs-distance", 3704);
    avSetDouble("/instrumentation/nav/gs-needle-deflection", 2.5);
    AVNetGUI packet;
    AVProps2NetGUI(&packet);
    EXPECT_EQ(hostAt<uint32_t>(packet.bytes, 0), 8u) << "host order";
    EXPECT_NEAR(hostAt<double>(packet.bytes, 16), 51.5 * M_PI / 180, 1e-7);
    // The tank count; the levels follow as 4-byte floats from 56, which puts tank 2 at 64.
    EXPECT_EQ(hostAt<uint32_t>(packet.bytes, 52), 4u);
    EXPECT_EQ(hostAt<float>(packet.bytes, 64), 12.5f);
    EXPECT_EQ(hostAt<float>(packet.bytes, 100), -20.0f);
    EXPECT_NEAR(hostAt<float>(packet.bytes, 96), 1.0f, 1e-6) << "the nav distance without a localizer";
    // Without a localizer the glide-slope needle carries -9999 in place of a deflection.
    EXPECT_EQ(hostAt<float>(packet.bytes, 104), -9999.0f);
    avSetBool("/instrumentation/nav/nav-loc", true);
    AVProps2NetGUI(&packet);
    EXPECT_NEAR(hostAt<float>(packet.bytes, 96), 2.0f, 1e-6) << "the glide-slope distance on a localizer";
    // The needle is divided by 5 on the way out, 2.5 / 5 = 0.5. The reader does not multiply it
    // back, so the tree holds 0.5 after the round trip.
    EXPECT_EQ(hostAt<float>(packet.bytes, 104), 0.5f);

    props()->removeChildren("position");
    AVNetGUI copy = packet;
    AVNetNativeGUI2Props(&copy);
    EXPECT_NEAR(avGetDouble("/position/latitude-deg"), 51.5, 1e-5);
    EXPECT_NEAR(avGetDouble("/position/altitude-ft"), 2000, 1e-3);
    EXPECT_EQ(avGetDouble("/instrumentation/nav[0]/heading-needle-deflection"), -20);
    EXPECT_EQ(avGetDouble("/instrumentation/nav[0]/gs-needle-deflection"), 0.5);
    EXPECT_FALSE(avHasNode("/sim/time/cur-time-override")) << "a time of 0 is no override";

    // Another version is logged and changes nothing.
    AVNetGUI old = packet;
    const uint32_t seven = 7;
    // The GUI packet is in host order, so the version is copied in as it lies in memory instead of
    // being put big-endian.
    std::memcpy(old.bytes, &seven, 4);
    avSetDouble("/position/latitude-deg", 1);
    avtest::LogCapture log(KS_ALERT);
    AVNetNativeGUI2Props(&old);
    const std::vector<avtest::LoggedMessage> messages = log.take();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[0].text.find("Error: version mismatch in AVNetNativeGUI2Props()"), std::string::npos);
    EXPECT_NE(messages[1].text.find("\tread 7 need 8"), std::string::npos);
    EXPECT_NE(messages[2].text.find("\tNeed to upgrade net_fdm and recompile."), std::string::npos);
    EXPECT_EQ(avGetDouble("/position/latitude-deg"), 1);
}

TEST_F(NativePacketsTest, ControlsPacketInNetworkOrder)
{
    avSetDouble("/controls/flight/elevator", 1.0);
    avSetBool("/sim/freeze/master", true);
    AVNetCtrls packet;
    AVProps2NetCtrls(&packet, true, true);
    EXPECT_EQ(bigEndianAt(packet.bytes, 0), 27u);
    EXPECT_EQ(packet.bytes[16], 0x3F) << "1.0 travels as 3F F0 00 ...";
    EXPECT_EQ(packet.bytes[17], 0xF0);
    // With no electrical node the flaps count as powered; once the node exists, its 0.5 below
    // counts as no power.
    EXPECT_EQ(bigEndianAt(packet.bytes, 80), 1u) << "flap power without the electrical node";
    EXPECT_EQ(bigEndianAt(packet.bytes, 640), 1u) << "freeze master";
    avSetDouble("/systems/electrical/outputs/flaps", 0.5);
    // The freeze switch is still on; the first flag alone brings offset 640 to 0.
    AVProps2NetCtrls(&packet, false, true);
    EXPECT_EQ(bigEndianAt(packet.bytes, 80), 0u);
    EXPECT_EQ(bigEndianAt(packet.bytes, 640), 0u);
}

TEST_F(NativePacketsTest, FlightDynamicsPacketRoundTripAndVersionCheck)
{
    avSetDouble("/position/latitude-deg", 37.5);
    avSetDouble("/position/longitude-deg", -122.25);
    avSetDouble("/position/altitude-ft", 3000);
    avSetDouble("/surface-positions/flap-pos-norm", 0.4);
    AVNetFDM packet;
    AVProps2NetFDM(&packet, true);
    EXPECT_EQ(bigEndianAt(packet.bytes, 0), 24u);

    // The position is removed so that the three values checked next must come from the packet.
    props()->removeChildren("position");
    AVNetFDM copy = packet;
    AVNetFDM2Props(&copy, true);
    EXPECT_NEAR(avGetDouble("/position/latitude-deg"), 37.5, 1e-4);
    EXPECT_NEAR(avGetDouble("/position/longitude-deg"), -122.25, 1e-4);
    EXPECT_NEAR(avGetDouble("/position/altitude-ft"), 3000, 1e-6);

    // Another version changes nothing and says so.
    avtest::LogCapture log(KS_ALERT);
    // Byte 3 is the low byte of the big-endian version, so this turns 24 into 23.
    packet.bytes[3] = 23;
    avSetDouble("/position/latitude-deg", 1);
    AVNetFDM2Props(&packet, true);
    EXPECT_EQ(avGetDouble("/position/latitude-deg"), 1);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Error: version mismatch in AVNetFDM2Props()"));

    // A peer that keeps sending them is told of once, then counted: 99 more give the counts 10
    // and 100, not 99 more messages.
    {
        avtest::LogCapture repeated(KS_ALERT);
        // The mismatch above was the first, so these calls are numbers 2 to 100; the count is kept
        // between calls.
        for (int i = 0; i < 99; ++i)
            AVNetFDM2Props(&packet, true);
        const std::vector<avtest::LoggedMessage> messages = repeated.take();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_NE(messages[0].text.find("version mismatch in AVNetFDM2Props(): read 23 need 24; the peer needs to upgrade net_fdm and "
                                           "recompile. (10 times so far)"),
                  std::string::npos)
            << messages[0].text;
        EXPECT_NE(messages[1].text.find("(100 times so far)"), std::string::npos) << messages[1].text;
    }

    // A packet whose position or attitude is no number is dropped (said once): the flight stays
    // valid.
    avtest::LogCapture dropped(KS_ALERT);
    // Offsets 8, 16 and 24 hold doubles and 36 a float, hence the different lengths below. 7F
    // followed by FF bytes has all exponent bits set and a fraction that is not zero, which is a
    // NaN in either width.
    for (size_t offset : {size_t(8), size_t(16), size_t(24), size_t(36)}) {
        AVNetFDM bad = copy;
        const bool isDouble = offset < 32;
        for (size_t i = 0; i < (isDouble ? 8u : 4u); ++i)
            bad.bytes[offset + i] = i == 0 ? 0x7f : 0xff;  // a NaN, big-endian
        // The packet would set 37.5 here, so a latitude that stays 1 shows that none of its
        // position was applied, even when the bad field was a different one.
        avSetDouble("/position/latitude-deg", 1);
        AVNetFDM2Props(&bad, true);
        EXPECT_EQ(avGetDouble("/position/latitude-deg"), 1) << offset;
    }
    const std::vector<avtest::LoggedMessage> messages = dropped.take();
    // Four packets were dropped, but just the first drop is logged.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("position or attitude that is not finite is dropped"), std::string::npos);

    // Counts beyond the arrays stay inside them.
    AVNetFDM big = copy;
    AVProps2NetFDM(&big, true);
    big.bytes[120] = 0x7f; // engine count 2^31 and more
    // The counts at 284 and 304 get the same high byte; 0x7F there alone makes a count of at least
    // 2130706432.
    big.bytes[284] = 0x7f;
    big.bytes[304] = 0x7f;
    AVNetFDM2Props(&big, true);
    EXPECT_FALSE(avHasNode("/engines/engine[4]"));
}

TEST_F(NativePacketsTest, WritersFollowNodesThatAreRemovedAndMadeAgain)
{
    // The writers keep the nodes they read; a node removed with its folder and made again
    // must be read anew, not from the removed one.
    struct Case {
        const char* folder;
        const char* path;
        size_t offset;
    };
    const Case cases[] = {{"controls", "/controls/flight/elevator", 16}, {"position", "/position/altitude-ft", 24}};
    for (const Case& c : cases) {
        avSetDouble(c.path, 1.0 / 0.3048);
        AVNetCtrls ctrls;
        AVNetFDM fdm;
        // This first write is needed for the test: it gives the writers the chance to look up the
        // nodes that are then removed.
        AVProps2NetCtrls(&ctrls, true, true);
        AVProps2NetFDM(&fdm, true);
        props()->removeChildren(c.folder);
        avSetDouble(c.path, 2.0 / 0.3048);
        AVProps2NetCtrls(&ctrls, true, true);
        AVProps2NetFDM(&fdm, true);
        const uint8_t* bytes = c.folder[0] == 'c' ? ctrls.bytes : fdm.bytes;
        // The elevator is sent as it stands, while the altitude is converted from feet to metres,
        // so 2 / 0.3048 ft arrives as 2.0. A writer still reading the removed node would send half
        // of that in either case.
        const double expected = c.folder[0] == 'c' ? 2.0 / 0.3048 : 2.0;
        EXPECT_NEAR(std::bit_cast<double>(bigEndian64At(bytes, c.offset)), expected, 1e-9) << c.path;
    }
}

TEST_F(NativePacketsTest, WritersFillEveryByte)
{
    // A byte a writer leaves alone would differ between a buffer of zeros and one of 0xAB.
    for (bool network : {true, false}) {
        // Both buffers are filled from the same unchanged tree, so the sole difference between
        // them is what they held before the write.
        AVNetCtrls a, b;
        std::memset(b.bytes, 0xAB, sizeof b.bytes);
        AVProps2NetCtrls(&a, true, network);
        AVProps2NetCtrls(&b, true, network);
        // The comparison spans the whole packet, which includes fields with no property behind
        // them, such as the radio at 544.
        EXPECT_EQ(std::memcmp(a.bytes, b.bytes, sizeof a.bytes), 0);
        AVNetFDM c, d;
        std::memset(d.bytes, 0xAB, sizeof d.bytes);
        AVProps2NetFDM(&c, network);
        AVProps2NetFDM(&d, network);
        EXPECT_EQ(std::memcmp(c.bytes, d.bytes, sizeof c.bytes), 0);
    }
    // The GUI writer has no byte order to choose, so one comparison outside the loop is enough.
    AVNetGUI e, g;
    std::memset(g.bytes, 0xAB, sizeof g.bytes);
    AVProps2NetGUI(&e);
    AVProps2NetGUI(&g);
    EXPECT_EQ(std::memcmp(e.bytes, g.bytes, sizeof e.bytes), 0);
}

} // namespace
