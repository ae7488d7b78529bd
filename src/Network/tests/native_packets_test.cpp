#include "src/Network/native_packets.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class NativePacketsTest : public avtest::GlobalsTest
{
};

uint32_t bigEndianAt(const uint8_t* b, size_t off)
{
    return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 | b[off + 3];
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
    EXPECT_EQ(bigEndianAt(packet.bytes, 80), 1u) << "flap power without the electrical node";
    EXPECT_EQ(bigEndianAt(packet.bytes, 640), 1u) << "freeze master";
    avSetDouble("/systems/electrical/outputs/flaps", 0.5);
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

    props()->removeChildren("position");
    AVNetFDM copy = packet;
    AVNetFDM2Props(&copy, true);
    EXPECT_NEAR(avGetDouble("/position/latitude-deg"), 37.5, 1e-4);
    EXPECT_NEAR(avGetDouble("/position/longitude-deg"), -122.25, 1e-4);
    EXPECT_NEAR(avGetDouble("/position/altitude-ft"), 3000, 1e-6);

    // Another version changes nothing and says so.
    avtest::LogCapture log(KS_ALERT);
    packet.bytes[3] = 23;
    avSetDouble("/position/latitude-deg", 1);
    AVNetFDM2Props(&packet, true);
    EXPECT_EQ(avGetDouble("/position/latitude-deg"), 1);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Error: version mismatch in AVNetFDM2Props()"));

    // A peer that keeps sending them is told of once, then counted: 99 more give the counts 10
    // and 100, not 99 more messages.
    {
        avtest::LogCapture repeated(KS_ALERT);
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
    for (size_t offset : {size_t(8), size_t(16), size_t(24), size_t(36)}) {
        AVNetFDM bad = copy;
        const bool isDouble = offset < 32;
        for (size_t i = 0; i < (isDouble ? 8u : 4u); ++i)
            bad.bytes[offset + i] = i == 0 ? 0x7f : 0xff;  // a NaN, big-endian
        avSetDouble("/position/latitude-deg", 1);
        AVNetFDM2Props(&bad, true);
        EXPECT_EQ(avGetDouble("/position/latitude-deg"), 1) << offset;
    }
    const std::vector<avtest::LoggedMessage> messages = dropped.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("position or attitude that is not finite is dropped"), std::string::npos);

    // Counts beyond the arrays stay inside them.
    AVNetFDM big = copy;
    AVProps2NetFDM(&big, true);
    big.bytes[120] = 0x7f; // engine count 2^31 and more
    big.bytes[284] = 0x7f;
    big.bytes[304] = 0x7f;
    AVNetFDM2Props(&big, true);
    EXPECT_FALSE(avHasNode("/engines/engine[4]"));
}

TEST_F(NativePacketsTest, WritersFillEveryByte)
{
    // A byte a writer leaves alone would differ between a buffer of zeros and one of 0xAB.
    for (bool network : {true, false}) {
        AVNetCtrls a, b;
        std::memset(b.bytes, 0xAB, sizeof b.bytes);
        AVProps2NetCtrls(&a, true, network);
        AVProps2NetCtrls(&b, true, network);
        EXPECT_EQ(std::memcmp(a.bytes, b.bytes, sizeof a.bytes), 0);
        AVNetFDM c, d;
        std::memset(d.bytes, 0xAB, sizeof d.bytes);
        AVProps2NetFDM(&c, network);
        AVProps2NetFDM(&d, network);
        EXPECT_EQ(std::memcmp(c.bytes, d.bytes, sizeof c.bytes), 0);
    }
}

} // namespace
