// The remote joysticks: packets from a Python sender over UDP on 127.0.0.1 steer the
// controls (joyclient) and the mapped properties (jsclient); a live link is drained every
// update while a file gives one packet per update; short and oversized packets are
// dropped; output is refused.

#include "src/Network/jsclient.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Network/io_manager.hpp"
#include "src/Network/tests/block_channel.hpp"

#include "keelson/io/ks_file.hpp"
#include "keelson/io/tests/free_port.hpp"
#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace kp = keelson::platform;

const std::string kPeer = std::string(KS_TEST_DIR) + "/device_peer.py";

// Runs the Python sender to the end; true when it sent everything.
bool peerSends(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"python3", kPeer};
    argv.insert(argv.end(), args.begin(), args.end());
    auto peer = kp::ChildProcess::start(argv, true);
    std::string line;
    // The checks run from left to right, so a sender that could not be started gives false before
    // readLine or wait is called through the null pointer. Waiting for the exit also means that
    // the update after this call does not race with the sending.
    return peer && peer->readLine(line) && line == "sent" && peer->wait() == 0;
}

// Lays each word out least significant byte first, whatever the host's order: 2200 (0x898) becomes
// 98 08 00 00. The shift works on the unsigned value, so a negative word yields its two's
// complement bytes.
std::string packet(std::initializer_list<int32_t> words)
{
    std::string bytes;
    for (int32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(char(uint32_t(w) >> (8 * i)));
    return bytes;
}

class JoystickTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first because the next line already uses globals.
        avtest::GlobalsTest::SetUp();
        globals->createChannelRequests();
        port = std::to_string(kstest::freeLoopbackPort(false));
    }
    // The tests assert that the returned pointer is not null before they use it, and they do not
    // delete it.
    AVProtocol* udpIn(const std::string& protocol)
    {
        return io.addChannelFromConfig(protocol + ",socket,in,30,127.0.0.1," + port + ",udp");
    }
    // The stream is a temporary, so the bytes are flushed and the file is closed at the end of
    // that statement, before KSFile opens it. Binary mode keeps a 0x0A byte from being translated.
    // The check on open is an EXPECT because gtest's ASSERT macros do not compile in a function
    // that returns a value.
    std::unique_ptr<AVProtocol> fromFile(std::unique_ptr<AVProtocol> p, const std::string& bytes)
    {
        const std::string path = (root / "packets.bin").utf8Str();
        std::ofstream(path, std::ios::binary) << bytes;
        p->set_direction(AVProtocolDirection::in);
        p->set_channel(std::make_unique<KSFile>(KSPath(path)));
        EXPECT_TRUE(p->open());
        return p;
    }
    static double aileron() { return avGetDouble("/controls/flight/aileron"); }
    static double elevator() { return avGetDouble("/controls/flight/elevator"); }

    AVIO io;
    std::string port;
};

TEST_F(JoystickTest, JoyclientPacketsFromAPeerSteerAileronAndElevator)
{
    struct Case {
        int x, y;
        double aileron, elevator;
    };
    // 2048 is centre; 2100 is 0.0254 off it, inside the dead zone; the Y axis is reversed.
    const Case cases[] = {{2048, 2048, 0, 0},    {2100, 2048, 0, 0}, {2200, 2048, 0.07421875, 0},
                          {2048, 4096, 0, -1.0}, {2048, 0, 0, 1.0},  {4096, 2048, 1.0, 0}};
    AVProtocol* joy = udpIn("joyclient");
    ASSERT_NE(joy, nullptr);
    for (const Case& c : cases) {
        // No row expects 0.5, so a 0 read back shows that the packet wrote the centre, and did not
        // merely leave the control alone inside the dead zone.
        avSetDouble("/controls/flight/aileron", 0.5);
        avSetDouble("/controls/flight/elevator", 0.5);
        ASSERT_TRUE(peerSends({"joy", port, std::to_string(c.x), std::to_string(c.y)}));
        EXPECT_TRUE(joy->process());
        // The results are exact in binary: 2200 gives (2200 - 2048) / 2048 = 152 / 2048 =
        // 0.07421875.
        EXPECT_DOUBLE_EQ(aileron(), c.aileron) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(elevator(), c.elevator) << c.x << "," << c.y;
    }
}

TEST_F(JoystickTest, JsclientWritesMappedAxesInSinglePrecision)
{
    // Axis 1 is left without a property here, so its value in the packet below has nowhere to go.
    avSetString("/jsclient/axis[0]", "/input/roll");
    avSetString("/jsclient/axis[2]", "/input/pitch");
    avSetString("/jsclient/axis[3]", "/input/yaw");
    AVProtocol* js = udpIn("jsclient");
    ASSERT_NE(js, nullptr);
    // The mapping is read when the protocol is made.
    avSetString("/jsclient/axis[1]", "/input/late");

    // Raw values are fractions of 2^31: 1073741824 is 2^30 and gives 0.5, -2147483648 gives -1,
    // and 50000000 gives about 0.023. The 99 belongs to the unmapped axis 1.
    ASSERT_TRUE(peerSends({"js", port, "1073741824", "99", "-2147483648", "50000000"}));
    EXPECT_TRUE(js->process());
    EXPECT_FLOAT_EQ(avGetFloat("/input/roll"), 0.5f);
    EXPECT_EQ(avGetFloat("/input/pitch"), -1.0f) << "the most negative raw value, unclamped";
    // The default of 9 tells a written 0 from a property that was never made.
    EXPECT_EQ(avGetFloat("/input/yaw", 9.0f), 0.0f) << "0.023 is inside the dead zone";
    EXPECT_FALSE(avHasNode("/input/late")) << "an axis mapped after start writes nothing";
    // Roll, pitch and yaw are the three children; the 99 on axis 1 made no node.
    EXPECT_EQ(avGetNode("/input")->nChildren(), 3);
}

TEST_F(JoystickTest, LiveLinksAreDrainedFilesGiveOnePacketPerUpdate)
{
    AVProtocol* joy = udpIn("joyclient");
    ASSERT_NE(joy, nullptr);
    // The x values differ from packet to packet, so stopping early would show: ending at 2300
    // would leave 0.123 and not the 0.5 of 3072.
    ASSERT_TRUE(peerSends({"joy", port, "2200", "2048", "2300", "2048", "2400", "2048", "2500", "2048", "3072",
                           "2048"}));
    EXPECT_TRUE(joy->process());
    EXPECT_DOUBLE_EQ(aileron(), 0.5) << "all five packets in one update, the newest wins";
    // Clearing the control makes a packet still waiting in the socket visible, since reading it
    // would move the aileron off 0.
    avSetDouble("/controls/flight/aileron", 0);
    EXPECT_TRUE(joy->process());
    EXPECT_DOUBLE_EQ(aileron(), 0) << "the socket was drained";

    auto file = fromFile(std::make_unique<AVJoyClient>(),
                         packet({2200, 2048}) + packet({3072, 2048}) + packet({4096, 2048}));
    // Three packets serve four updates. The fourth finds the end of the file, still succeeds and
    // leaves the aileron at 1.0.
    for (double expected : {0.07421875, 0.5, 1.0, 1.0}) {
        EXPECT_TRUE(file->process());
        EXPECT_DOUBLE_EQ(aileron(), expected);
    }
}

TEST_F(JoystickTest, ShortAndOversizedPacketsAreDroppedWhole)
{
    AVProtocol* joy = udpIn("joyclient");
    ASSERT_NE(joy, nullptr);
    avtest::LogCapture log(KS_DEBUG);
    // A 4-byte and a 12-byte datagram, each beginning like a packet of full aileron, then
    // a whole packet of half aileron. A bad read ends the update's reading.
    ASSERT_TRUE(peerSends({"raw", port, "00100000", "001000000008000000000000", "000C000000080000"}));
    // One update is spent on each datagram. The 12-byte one starts with 4096 and 2048, so using
    // just its first 8 bytes would give 1.0 in the second round.
    for (double expected : {0.0, 0.0, 0.5}) {
        EXPECT_TRUE(joy->process());
        EXPECT_DOUBLE_EQ(aileron(), expected);
    }
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "dropped a packet of 4 bytes (8 expected)"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "dropped a packet of 12 bytes (8 expected)"));

    // A file that ends in a part of a packet: the part is discarded, nothing else moves.
    auto file = fromFile(std::make_unique<AVJoyClient>(), packet({2200, 2048}) + packet({4096}).substr(0, 3));
    EXPECT_TRUE(file->process());
    EXPECT_DOUBLE_EQ(aileron(), 0.07421875);
    // The three bytes left over are the start of 4096; completed with a zero byte they would have
    // moved the aileron to 1.0.
    EXPECT_TRUE(file->process());
    EXPECT_DOUBLE_EQ(aileron(), 0.07421875);
}

TEST_F(JoystickTest, OutputIsRefusedOnEveryUpdateAndBiReadsNothing)
{
    struct Case {
        std::unique_ptr<AVProtocol> protocol;
        const char* message;
    };
    Case cases[] = {{std::make_unique<AVJoyClient>(), "joyclient protocol is read only"},
                    {std::make_unique<AVJsClient>(), "JsClient protocol is read only"}};
    for (Case& c : cases) {
        auto channel = std::make_unique<avtest::BlockChannel>();
        // The bare pointer is taken before the channel moves into the protocol, and it is used
        // only until the protocol is closed.
        avtest::BlockChannel* ch = channel.get();
        c.protocol->set_channel(std::move(channel));
        c.protocol->set_direction(AVProtocolDirection::out);
        ASSERT_TRUE(c.protocol->open());
        // The second round, with a log capture of its own, shows that the refusal is repeated and
        // not just reported once.
        for (int i = 0; i < 2; ++i) {
            avtest::LogCapture log(KS_ALERT);
            EXPECT_FALSE(c.protocol->process());
            EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.message));
        }
        c.protocol->set_direction(AVProtocolDirection::bi);
        // A block is waiting, so the zero read count below means that the protocol did not ask for
        // it, not that there was nothing to fetch.
        ch->blocks.push_back(packet({4096, 4096, 0, 0, 0, 0}));
        EXPECT_TRUE(c.protocol->process());
        EXPECT_EQ(ch->reads, 0);
        EXPECT_TRUE(c.protocol->close());
        EXPECT_FALSE(c.protocol->enabled());
    }
}

TEST_F(JoystickTest, AMappingTheTreeRefusesUnmapsOnlyThatAxis)
{
    avSetString("/jsclient/axis[0]", "/..");
    avSetString("/jsclient/axis[1]", "/input/pitch");
    AVJsClient js;
    auto channel = std::make_unique<avtest::BlockChannel>();
    // Both packets are taken in one update: the first would leave pitch at 0.5, the second brings
    // it to -1. In single precision -2147483647 / 2^31 rounds to exactly -1.
    channel->blocks.push_back(packet({1073741824, 1073741824, 0, 0, 0, 0}));
    channel->blocks.push_back(packet({0, -2147483647, 0, 0, 0, 0}));
    js.set_channel(std::move(channel));
    js.set_direction(AVProtocolDirection::in);
    ASSERT_TRUE(js.open());
    // The capture starts after open, so the refusal it finds was logged while the packets were
    // being applied.
    avtest::LogCapture log(KS_ALERT);
    EXPECT_TRUE(js.process());
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "jsclient axis[0]: property /.. refused"));
    EXPECT_TRUE(js.axisProperty(0).empty());
    EXPECT_EQ(avGetFloat("/input/pitch"), -1.0f);
}

} // namespace
