// The motion platforms: the packets of PVE, RUL and RAY for given attitudes, the angle
// wrapping, RAY's saturation and its use of the normal gravity at the aircraft, refusal
// of input on every update, and direction bi.

#include "src/Network/pve.hpp"
#include "src/Network/ray.hpp"
#include "src/Network/rul.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Network/device_protocols.hpp"
#include "src/Network/tests/block_channel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// The loop variable is unsigned so that a byte such as FC prints as two digits and not as a
// sign-extended int. The buffer holds the longest piece exactly: a space, two digits and the
// terminating zero.
std::string hex(const std::string& bytes)
{
    std::string text;
    char two[4];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, text.empty() ? "%02X" : " %02X", b);
        text += two;
    }
    return text;
}

class MotionPlatformTest : public avtest::GlobalsTest
{
protected:
    // Each call leaves the member channel pointing at the channel of the protocol just made. A
    // test with several protocols has to save that pointer after each call and put the right one
    // back before it calls sent.
    template <class P>
    std::unique_ptr<P> make(AVProtocolDirection direction = AVProtocolDirection::out)
    {
        auto p = std::make_unique<P>();
        auto c = std::make_unique<avtest::BlockChannel>();
        channel = c.get();
        p->set_channel(std::move(c));
        p->set_direction(direction);
        EXPECT_TRUE(p->open());
        return p;
    }
    static void attitude(double roll, double pitch, double heading = 0)
    {
        avSetDouble("/orientation/roll-deg", roll);
        avSetDouble("/orientation/pitch-deg", pitch);
        avSetDouble("/orientation/heading-deg", heading);
    }
    // Runs one update and returns its packet. Anything but exactly one write gives an empty
    // string, which then fails the caller's comparison. The protocol passed in must be the one
    // that writes to the current channel.
    std::string sent(AVProtocol& p)
    {
        channel->writes.clear();
        EXPECT_TRUE(p.process());
        return channel->writes.size() == 1 ? channel->writes[0] : std::string();
    }
    // A RAY packet is six groups of three bytes: the channel number, then the value with its low
    // byte first. Channel 5 therefore lies in bytes 16 and 17, and 0F 80 reads as 0x800F. The
    // casts to uint8_t stop a byte above 7F from being sign-extended into the high half.
    static uint16_t word(const std::string& ray, int channel)
    {
        return uint16_t(uint8_t(ray[size_t(3 * channel + 1)]) | uint8_t(ray[size_t(3 * channel + 2)]) << 8);
    }

    avtest::BlockChannel* channel = nullptr;
};

TEST_F(MotionPlatformTest, PveAndRulPackets)
{
    struct Case {
        bool pve;
        double roll, pitch, wBody;
        const char* bytes;
    };
    // PVE sends high byte first, with 32768 for 180 degrees and 128 for one foot per second: roll
    // 10 is 1820 (07 1C), pitch -5 is -910 (FC 72), and -1.5 fps is -192 (FF 40). RUL has one byte
    // per angle with 80 for level, so 90 degrees is C0. The row with 3610 and -7205 degrees must
    // give the same bytes as the first one, since whole turns drop out.
    const Case cases[] = {
        {true, 10, -5, 2, "70 07 1C FC 72 01 00 0A"},
        {true, 190, 0, 0, "70 87 1D 00 00 00 00 0A"},  // the roll of -170 degrees
        {true, -180, 0, 0, "70 80 00 00 00 00 00 0A"}, // -180 is sent as +180
        {true, 0, 0, -1.5, "70 00 00 00 00 FF 40 0A"},
        {true, 3600.0 + 10, -5 - 7200.0, 2, "70 07 1C FC 72 01 00 0A"},
        {false, 0, 90, 0, "70 80 C0 0A"},
        {false, -180, 0, 0, "70 01 80 0A"},
        {false, 180, -190, 0, "70 00 F8 0A"}, // +180 exactly wraps to 0; -190 is +170
    };
    auto pve = make<AVPVE>();
    avtest::BlockChannel* pveChannel = channel;
    auto rul = make<AVRUL>();
    avtest::BlockChannel* rulChannel = channel;
    for (const Case& c : cases) {
        attitude(c.roll, c.pitch);
        avSetDouble("/velocities/wBody-fps", c.wBody);
        channel = c.pve ? pveChannel : rulChannel;
        // The cast gives both branches of the conditional the common base type, without which it
        // would not compile.
        EXPECT_EQ(hex(sent(c.pve ? static_cast<AVProtocol&>(*pve) : *rul)), c.bytes)
            << (c.pve ? "PVE" : "RUL") << " roll " << c.roll << " pitch " << c.pitch;
    }

    // With debug on, each packet's numbers are traced.
    attitude(10, -5);
    avSetDouble("/velocities/wBody-fps", 2);
    // The capture is opened at debug level because the two traces are looked for there. They show
    // the numbers before packing: 1820, -910 and 256 for PVE, and the two angle bytes 135 and 124
    // for RUL.
    avtest::LogCapture log(KS_DEBUG);
    channel = pveChannel;
    sent(*pve);
    channel = rulChannel;
    sent(*rul);
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "roll=1820 pitch=-910 heave=256"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "p 135 124"));
}

TEST_F(MotionPlatformTest, RayAtRestCentresAndLargeValuesSaturate)
{
    auto ray = make<AVRAY>();
    attitude(0, 0);
    const std::string rest = sent(*ray);
    ASSERT_EQ(rest.size(), 18u);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(uint8_t(rest[size_t(3 * k)]), k);
    // FF 7F is 32767, the middle of the range. Channels 2 and 5 are not compared here; the gravity
    // test below works channel 5 out.
    for (int k : {0, 1, 3, 4})
        EXPECT_EQ(hex(rest.substr(size_t(3 * k + 1), 2)), "FF 7F") << "channel " << k;

    struct Case {
        double roll, yAccel;
        int channel;
        uint16_t word;
    };
    // Beyond a quarter turn of value / scale (roll 45 degrees, lateral 1.57 * 0.3 / 0.3).
    const Case cases[] = {{60, 0, 0, 0}, {-60, 0, 0, 65535}, {0, 10, 3, 0}, {0, -10, 3, 65535}};
    for (const Case& c : cases) {
        // RAY's filters remember earlier updates, so each row needs a new protocol to start from
        // the same state. The signs are reversed on the way: a positive roll or lateral value
        // drives the word to 0, a negative one to 65535.
        auto fresh = make<AVRAY>();
        attitude(c.roll, 0);
        avSetDouble("/accelerations/pilot/y-accel-fps_sec", c.yAccel);
        EXPECT_EQ(word(sent(*fresh), c.channel), c.word) << "roll " << c.roll << " lateral " << c.yAccel;
    }
}

TEST_F(MotionPlatformTest, RayHeaveUsesTheNormalGravityAtTheAircraft)
{
    struct Case {
        double latitude;
        double gravity;
    };
    const Case cases[] = {{0, 9.7803253359}, {45, 9.8061978}};
    for (const Case& c : cases) {
        // A new protocol again, because the expected value holds for the first update alone.
        auto ray = make<AVRAY>();
        attitude(0, 0);
        avSetDouble("/position/latitude-deg", c.latitude);
        avSetDouble("/position/altitude-ft", 0);
        // One update: both heave stages take 1/40 of the gap between 3 and the gravity.
        const double heave = (3 - c.gravity) * 0.025 * 0.025;
        // At latitude 0 the heave is (3 - 9.7803) * 0.000625 = -0.004238; divided by -0.15 its
        // sine is 0.02825, and the word is 33692. At 45 degrees it is 33696. The two differ by
        // more than the tolerance of 1, so a gravity that ignored the latitude would fail one of
        // the rows.
        const double expected = std::trunc((std::sin(heave / -0.15) + 1) * 32767);
        EXPECT_NEAR(word(sent(*ray), 5), expected, 1) << c.latitude;
    }
}

// The packets of a run of flight states, fed to one protocol of each kind in turn: the
// bytes stay exactly what they were (RAY's filters carry their state from one to the next).
TEST_F(MotionPlatformTest, PacketsOfAFlightStayByteForByte)
{
    struct State {
        double roll, pitch, heading, wBody, x, y, z, latitude, altitude;
    };
    // The order of the rows is part of the test: moving or dropping one changes the RAY packets
    // after it. Besides ordinary attitudes the rows hold angles just inside and exactly at 180
    // degrees, angles of many turns, and heave speeds too large for the packet.
    const State states[] = {
        {0, 0, 0, 0, 0, 0, -32.2, 0, 0},
        {12.5, -3.25, 271.5, 4.75, 1.5, -2.25, -30, 37.5, 1200},
        {179.99, 89.5, 359.9, -12.125, -8, 6, -40, -45, 35000},
        {-179.99, -89.5, 0.1, 300, 40, -40, 25, 89.9, -100},
        {180, -180, 180, -300, 0.5, 0.25, -3.5, 10, 500},
        {-180, 180, -180, 1e12, -0.5, 3, -9, 10, 500},
        {1e6 + 0.5, -7e5 - 0.25, 1e5, -1e12, 2, 2, -64, 52, 3000},
        {45, 30, 90, 1, 100, -100, -100, 0, 0},
        {-45, -30, 270, -1, -100, 100, 5, 0, 0},
        {0.001, -0.001, 3.5, 0.5, 0, 0, -32.2, 30, 100},
    };
    auto pve = make<AVPVE>();
    avtest::BlockChannel* pveChannel = channel;
    auto rul = make<AVRUL>();
    avtest::BlockChannel* rulChannel = channel;
    auto ray = make<AVRAY>();
    avtest::BlockChannel* rayChannel = channel;
    std::string packets;
    for (const State& s : states) {
        attitude(s.roll, s.pitch, s.heading);
        avSetDouble("/velocities/wBody-fps", s.wBody);
        avSetDouble("/accelerations/pilot/x-accel-fps_sec", s.x);
        avSetDouble("/accelerations/pilot/y-accel-fps_sec", s.y);
        avSetDouble("/accelerations/pilot/z-accel-fps_sec", s.z);
        avSetDouble("/position/latitude-deg", s.latitude);
        avSetDouble("/position/altitude-ft", s.altitude);
        // The order PVE, RUL, RAY fixes the order of the lines in the expected text. The first
        // pair spells out its type so that the list's type can be deduced.
        for (auto [protocol, to] : {std::pair<AVProtocol*, avtest::BlockChannel*>{pve.get(), pveChannel},
                                    {rul.get(), rulChannel}, {ray.get(), rayChannel}}) {
            channel = to;
            packets += hex(sent(*protocol)) + "\n";
        }
    }
    // Three lines belong to each state. The heave word of PVE shows what happens out of range: 300
    // fps is 38400 and goes out as 96 00, -300 as 6A 00, the low 16 bits of -38400, while 1e12 and
    // -1e12 end at FF FF and 00 00.
    const char* expected =
        "70 00 00 00 00 00 00 0A\n"
        "70 80 80 0A\n"
        "00 FF 7F 01 FF 7F 02 FF 7F 03 FF 7F 04 FF 7F 05 0F 80\n"
        "70 08 E3 FD B1 02 60 0A\n"
        "70 89 7E 0A\n"
        "00 09 4B 01 08 8E 02 FF FF 03 FF FF 04 FC 00 05 8C 80\n"
        "70 7F FE 3F A4 F9 F0 0A\n"
        "70 FF BF 0A\n"
        "00 00 00 01 00 00 02 7D 7C 03 00 00 04 FF FF 05 D2 7F\n"
        "70 80 02 C0 5C 96 00 0A\n"
        "70 01 41 0A\n"
        "00 00 00 01 FF FF 02 A1 7B 03 FF FF 04 00 00 05 C6 82\n"
        "70 80 00 80 00 6A 00 0A\n"
        "70 00 01 0A\n"
        "00 00 00 01 00 00 02 FF FF 03 00 00 04 9E 51 05 31 89\n"
        "70 80 00 80 00 FF FF 0A\n"
        "70 01 00 0A\n"
        "00 00 00 01 00 00 02 FF FF 03 00 00 04 28 8C 05 D9 92\n"
        "70 C7 78 8E 0C 00 00 0A\n"
        "70 48 0E 0A\n"
        "00 FF FF 01 00 00 02 AF 24 03 00 00 04 00 00 05 02 97\n"
        "70 20 00 15 55 00 80 0A\n"
        "70 A0 95 0A\n"
        "00 55 11 01 09 1E 02 FF FF 03 FF FF 04 00 00 05 4D 90\n"
        "70 E0 00 EA AB FF 80 0A\n"
        "70 60 6B 0A\n"
        "00 FF FF 01 E9 FF 02 00 00 03 00 00 04 FF FF 05 79 8D\n"
        "70 00 00 00 00 00 40 0A\n"
        "70 80 80 0A\n"
        "00 D2 93 01 28 BB 02 00 00 03 00 00 04 00 00 05 D7 8A\n";
    EXPECT_EQ(packets, expected);
}

TEST_F(MotionPlatformTest, InputIsRefusedOnEveryUpdateBiDoesNothing)
{
    struct Case {
        std::unique_ptr<AVProtocol> protocol;
        const char* refusal;
        const char* parseRefusal;
    };
    Case cases[] = {{std::make_unique<AVPVE>(), "in direction not supported for PVE.", "PVE input not supported"},
                    {std::make_unique<AVRUL>(), "in direction not supported for RUL.", "RUL input not supported"},
                    {std::make_unique<AVRAY>(), "in direction not supported for RAY.", "RAY input not supported"}};
    for (Case& c : cases) {
        auto ch = std::make_unique<avtest::BlockChannel>();
        avtest::BlockChannel* raw = ch.get();
        c.protocol->set_channel(std::move(ch));
        c.protocol->set_direction(AVProtocolDirection::in);
        ASSERT_TRUE(c.protocol->open());
        // Two updates, each with its own capture, show that the refusal is logged again and not
        // just the first time.
        for (int i = 0; i < 2; ++i) {
            avtest::LogCapture log(KS_ALERT);
            EXPECT_FALSE(c.protocol->process());
            EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.refusal));
        }
        {
            avtest::LogCapture log(KS_ALERT);
            // Called directly, parse_message refuses with a message of its own, which differs from
            // the one process logs.
            EXPECT_FALSE(c.protocol->parse_message());
            EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.parseRefusal));
        }
        // The direction is changed on the open protocol. Bi counts as success although nothing is
        // written, unlike the refused input above.
        c.protocol->set_direction(AVProtocolDirection::bi);
        EXPECT_TRUE(c.protocol->process());
        EXPECT_TRUE(raw->writes.empty());
    }
}

TEST_F(MotionPlatformTest, NotFiniteStatesSendNothingAndWriteFailuresAreReported)
{
    auto pve = make<AVPVE>();
    avtest::BlockChannel* pveChannel = channel;
    auto ray = make<AVRAY>();
    avtest::BlockChannel* rayChannel = channel;
    // A state that is not finite is skipped rather than treated as an error: process still returns
    // true.
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        attitude(bad, 0);
        EXPECT_TRUE(pve->process());
        EXPECT_TRUE(ray->process());
    }
    EXPECT_TRUE(pveChannel->writes.empty());
    EXPECT_TRUE(rayChannel->writes.empty());
    attitude(0, 0);
    EXPECT_TRUE(ray->process());
    ASSERT_EQ(rayChannel->writes.size(), 1u);
    // A NaN taken into a filter would stay there, since each later value is computed from the one
    // before; the exact centre after three bad updates rules that out.
    EXPECT_EQ(word(rayChannel->writes[0], 0), 32767) << "the filters kept no trace of the bad states";

    // The attitude is level again by now, so the update gets as far as the failing write instead
    // of being skipped.
    pveChannel->failWrites = true;
    avtest::LogCapture log(KS_ALERT);
    EXPECT_FALSE(pve->process());
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Error writing data."));
}

TEST_F(MotionPlatformTest, TheChannelManagerMakesEveryDeviceProtocolByName)
{
    for (const char* name : {"joyclient", "jsclient", "opengc", "pve", "ray", "rul", "AV400", "AV400Sim", "AV400WSimA", "AV400WSimB"})
        EXPECT_NE(avMakeDeviceProtocol(name), nullptr) << name;
    // The cast checks which class stands behind the name. The temporary owner lives to the end of
    // the statement, so the object still exists while it is examined.
    EXPECT_NE(dynamic_cast<AVRAY*>(avMakeDeviceProtocol("ray").get()), nullptr);
    // Names have to match whole: this one is the beginning of two known names and pv is the
    // beginning of pve, yet both give null.
    EXPECT_EQ(avMakeDeviceProtocol("AV400WSim"), nullptr);
    EXPECT_EQ(avMakeDeviceProtocol("pv"), nullptr);
}

} // namespace
