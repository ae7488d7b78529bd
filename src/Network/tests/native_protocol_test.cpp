// The native protocols: what one tick sends and applies on stream and file channels, short
// records, direction bi, the open rules, the state-record protocol without a flight model,
// and two channels made by the channel manager exchanging flight-dynamics packets over UDP
// on 127.0.0.1.

#include "src/Network/native.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Network/io_manager.hpp"
#include "src/Network/tests/block_channel.hpp"

#include "keelson/io/tests/free_port.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using MemoryChannel = avtest::BlockChannel;

// Tests get an already opened protocol from make, queue bytes on its in-memory channel and drive
// process by hand, so one call stands for one tick.
class NativeProtocolTest : public avtest::GlobalsTest
{
protected:
    // The protocol owns the channel after set_channel, so the raw pointer is taken before the move
    // and may be used only while the returned protocol lives. A failed open is reported but
    // doesn't stop the test.
    template <class P>
    std::unique_ptr<P> make(AVProtocolDirection direction, KSIOChannel::Type type, MemoryChannel** channel)
    {
        auto p = std::make_unique<P>();
        p->set_direction(direction);
        auto c = std::make_unique<MemoryChannel>(type);
        *channel = c.get();
        p->set_channel(std::move(c));
        EXPECT_TRUE(p->open());
        return p;
    }
    // The packet is filled from the property tree, so the elevator property keeps the given value
    // afterwards. The explicit length keeps zero bytes in the string.
    static std::string controlsWithElevator(double elevator)
    {
        avSetDouble("/controls/flight/elevator", elevator);
        AVNetCtrls packet;
        AVProps2NetCtrls(&packet, true, true);
        return std::string(reinterpret_cast<const char*>(packet.bytes), AVNetCtrls::SIZE);
    }
};

// With three packets queued, a socket drains the queue in one tick and the last one wins, giving
// 0.3 at once. A file hands out 0.1, 0.2 and 0.3 on successive ticks. The extra tick at the end of
// each list finds nothing waiting and must keep 0.3.
TEST_F(NativeProtocolTest, StreamsApplyEveryWaitingPacketFilesOnePerTick)
{
    struct Case {
        KSIOChannel::Type type;
        std::vector<double> afterEachTick;
    };
    const Case cases[] = {{KSIOChannel::ksSocketType, {0.3, 0.3}}, {KSIOChannel::ksFileType, {0.1, 0.2, 0.3, 0.3}}};
    for (const Case& c : cases) {
        MemoryChannel* channel = nullptr;
        auto p = make<AVNativeCtrls>(AVProtocolDirection::in, c.type, &channel);
        for (double e : {0.1, 0.2, 0.3})
            channel->blocks.push_back(controlsWithElevator(e));
        // Building the packets left the elevator at 0.3, the value the socket case expects.
        // Without this reset that case would pass even if process applied nothing.
        avSetDouble("/controls/flight/elevator", 0);
        for (double expected : c.afterEachTick) {
            EXPECT_TRUE(p->process());
            EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/elevator"), expected) << c.type;
        }
        EXPECT_TRUE(channel->writes.empty());
    }
}

TEST_F(NativeProtocolTest, ShortRecordsAndDirectionBiApplyNothing)
{
    avSetDouble("/position/latitude-deg", 10);
    AVNetFDM packet;
    AVProps2NetFDM(&packet, true);
    // The packet was filled at latitude 10. Moving the property to 20 makes it visible whether the
    // packet was applied.
    avSetDouble("/position/latitude-deg", 20);

    MemoryChannel* channel = nullptr;
    auto in = make<AVNativeFDM>(AVProtocolDirection::in, KSIOChannel::ksSocketType, &channel);
    // The short block comes first with a whole one right behind it. Although a socket normally
    // drains its queue, the short read ends the tick, so the good packet has to wait for the
    // second process call.
    channel->blocks.emplace_back(reinterpret_cast<const char*>(packet.bytes), 300);
    channel->blocks.emplace_back(reinterpret_cast<const char*>(packet.bytes), AVNetFDM::SIZE);
    EXPECT_TRUE(in->process());
    EXPECT_EQ(avGetDouble("/position/latitude-deg"), 20) << "300 of 408 bytes end the tick";
    EXPECT_TRUE(in->process());
    EXPECT_NEAR(avGetDouble("/position/latitude-deg"), 10, 1e-5) << "the next tick reads the next packet whole";

    // Bi moves nothing in either direction, for each packet protocol.
    std::vector<std::unique_ptr<AVProtocol>> bis;
    // Sized up front because make writes through the addresses of the elements; growing the vector
    // later would leave those pointers dangling.
    std::vector<MemoryChannel*> channels(3);
    bis.push_back(make<AVNativeCtrls>(AVProtocolDirection::bi, KSIOChannel::ksSocketType, &channels[0]));
    bis.push_back(make<AVNativeFDM>(AVProtocolDirection::bi, KSIOChannel::ksSocketType, &channels[1]));
    bis.push_back(make<AVNativeGUI>(AVProtocolDirection::bi, KSIOChannel::ksSocketType, &channels[2]));
    for (size_t i = 0; i < bis.size(); ++i) {
        // 1000 bytes is more than the largest packet (744), so a lack of data can't explain why
        // nothing happens. The read count of 0 shows that the channel isn't even asked.
        channels[i]->blocks.push_back(std::string(1000, 'x'));
        EXPECT_TRUE(bis[i]->process());
        EXPECT_TRUE(channels[i]->writes.empty());
        EXPECT_EQ(channels[i]->reads, 0);
    }
}

TEST_F(NativeProtocolTest, OutSendsOneWholePacketAndReportsWriteFailures)
{
    struct Case {
        std::unique_ptr<AVProtocol> protocol;
        size_t size;
    };
    std::vector<MemoryChannel*> channels(3);
    // The sizes are written as literals instead of the SIZE constants, so a change to a packet's
    // layout fails here even when its constant changes along with it.
    Case cases[] = {{make<AVNativeCtrls>(AVProtocolDirection::out, KSIOChannel::ksSocketType, &channels[0]), 744},
                    {make<AVNativeFDM>(AVProtocolDirection::out, KSIOChannel::ksSocketType, &channels[1]), 408},
                    {make<AVNativeGUI>(AVProtocolDirection::out, KSIOChannel::ksSocketType, &channels[2]), 112}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(cases[i].protocol->process());
        ASSERT_EQ(channels[i]->writes.size(), 1u);
        EXPECT_EQ(channels[i]->writes[0].size(), cases[i].size);
        // The same open protocol is used again, so the only difference from the successful tick is
        // the failing write. The log capture is created anew in each round, so one protocol's
        // message can't satisfy the check for the next.
        channels[i]->failWrites = true;
        avtest::LogCapture log(KS_ALERT);
        EXPECT_FALSE(cases[i].protocol->process());
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Error writing data."));
    }
}

TEST_F(NativeProtocolTest, OpenRules)
{
    MemoryChannel* channel = nullptr;
    auto ctrls = make<AVNativeCtrls>(AVProtocolDirection::out, KSIOChannel::ksSocketType, &channel);
    // This must run before the flight-dynamics protocol is opened below, because that open creates
    // the node.
    EXPECT_FALSE(avHasNode("/position/sea-level-radius-ft")) << "the controls protocol leaves the radius";
    {
        avtest::LogCapture log(KS_ALERT);
        // The first open took place in make. The channel's count staying at 1 shows that the
        // refusal comes before the channel is touched. These checks also have to precede the next
        // make, which points channel at another object.
        EXPECT_FALSE(ctrls->open());
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "is already in use, ignoring"));
        EXPECT_EQ(channel->opens, 1) << "a second open leaves the channel alone";
    }
    auto fdm = make<AVNativeFDM>(AVProtocolDirection::in, KSIOChannel::ksSocketType, &channel);
    EXPECT_EQ(avGetDouble("/position/sea-level-radius-ft"), 20925650.0);
    // A wrong value is planted so that the next check proves the GUI protocol writes the radius
    // itself and doesn't just find the one left by the flight-dynamics protocol.
    avSetDouble("/position/sea-level-radius-ft", 1);
    auto gui = make<AVNativeGUI>(AVProtocolDirection::in, KSIOChannel::ksSocketType, &channel);
    EXPECT_EQ(avGetDouble("/position/sea-level-radius-ft"), 20925650.0);
    EXPECT_TRUE(gui->close());
    EXPECT_FALSE(gui->enabled());

    // Without a flight model the state-record protocol does nothing.
    auto native = make<AVNative>(AVProtocolDirection::out, KSIOChannel::ksSocketType, &channel);
    // Opening succeeded in make, so it is process that declines here, with false and without a
    // write.
    EXPECT_FALSE(native->process());
    EXPECT_TRUE(channel->writes.empty());
}

TEST_F(NativeProtocolTest, ChannelManagerPairFollowsOverLoopbackUdp)
{
    globals->createChannelRequests();
    AVIO io;
    const std::string port = std::to_string(kstest::freeLoopbackPort(false));
    // The receiver is added first. UDP doesn't hold datagrams for a port nobody has bound, so a
    // packet sent before the receiver listens would be lost.
    AVProtocol* in = io.addChannelFromConfig("native-fdm,socket,in,30,127.0.0.1," + port + ",udp");
    AVProtocol* out = io.addChannelFromConfig("native-fdm,socket,out,30,127.0.0.1," + port + ",udp");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(dynamic_cast<AVNativeFDM*>(in), nullptr);
    // The suffix is a number given by the channel manager; the first native-fdm channel gets 1.
    EXPECT_EQ(in->get_name(), "native-fdm-1");
    EXPECT_EQ(avGetDouble("/position/sea-level-radius-ft"), 20925650.0);

    avSetDouble("/position/latitude-deg", 37.5);
    avSetDouble("/position/longitude-deg", -122.25);
    EXPECT_TRUE(out->process());
    // Both channels work on the same property tree, so the sent values are wiped before receiving.
    // Otherwise the final checks would pass without a packet arriving.
    avSetDouble("/position/latitude-deg", 0);
    avSetDouble("/position/longitude-deg", 0);
    EXPECT_TRUE(in->process());
    EXPECT_NEAR(avGetDouble("/position/latitude-deg"), 37.5, 1e-5);
    EXPECT_NEAR(avGetDouble("/position/longitude-deg"), -122.25, 1e-5);
    io.shutdown();
}

} // namespace
