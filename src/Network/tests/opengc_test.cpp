// The glass-cockpit packet: its fields read back by a Python display with struct from a
// UDP datagram on 127.0.0.1, the zeroing of everything no value goes to (also when the
// protocol's memory held other bytes), the nodes made at configuration, and input that is
// consumed without changing anything.

#include "src/Network/opengc.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Network/io_manager.hpp"
#include "src/Network/tests/block_channel.hpp"

#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <utility>

namespace {

namespace kp = keelson::platform;

// The byte ranges of the packet that no value goes to.
constexpr std::pair<size_t, size_t> kUnfilled[] = {{4, 16},    {72, 80},   {200, 208}, {232, 240}, {306, 344},
                                                   {504, 536}, {600, 632}, {664, 768}, {848, 856}, {864, 880}};

// Fixture for the tests below. The request list for channels is created in globals before a test
// makes an AVIO or an AVOpenGC.
class OpenGCTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        globals->createChannelRequests();
    }
    // Copies the eight bytes out with memcpy because a packet is a plain byte buffer: a cast to
    // double* would break the aliasing rules and could read at an unaligned address. The value is
    // taken in the byte order of this machine.
    static double field(const uint8_t* packet, size_t offset)
    {
        double v;
        std::memcpy(&v, packet + offset, sizeof v);
        return v;
    }
};

TEST_F(OpenGCTest, ADisplayReadsTheFieldsOfTheDatagram)
{
    auto peer = kp::ChildProcess::start({"python3", std::string(KS_TEST_DIR) + "/device_peer.py", "opengc"}, true);
    ASSERT_TRUE(peer);
    std::string line;
    // The peer reports "ready <port>" before anything is sent. A UDP datagram sent to a port
    // nobody has bound yet would be lost, and the loop further down would find no fields.
    ASSERT_TRUE(peer->readLine(line));
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    // "ready " is six characters long, so the rest of the line is the port number.
    const std::string port = line.substr(6);

    AVIO io;
    AVProtocol* gc = io.addChannelFromConfig("opengc,socket,out,10,127.0.0.1," + port + ",udp");
    ASSERT_NE(gc, nullptr);
    // Fuel is set in pounds and sent in thousands of pounds: 1000 gives 1.0 and 2500 gives 2.5, so
    // the total is 3.5. Tank 2 is left unset and must read 0.0.
    avSetDouble("/consumables/fuel/tank/level-lb", 1000);
    avSetDouble("/consumables/fuel/tank[1]/level-lb", 2500);
    avSetDouble("/position/latitude-deg", 49.25);
    avSetDouble("/velocities/groundspeed-kt", 100);
    // gear[0] is the nose wheel. The display's main_wow stays 0 with gear[1] alone on the ground,
    // because gear[2] is left unset.
    avSetBool("/gear/gear[0]/wow", true);
    avSetBool("/gear/gear[1]/wow", true); // the other main wheel is in the air
    avSetDouble("/environment/sea-level-pressure-inhg", 29.92);
    EXPECT_TRUE(gc->process());

    // The peer answers with lines of key=value words, ended by "end". A word without "=" is
    // skipped, and a key that never came yields an empty string from the map, which then fails its
    // comparison.
    std::map<std::string, std::string> got;
    while (peer->readLine(line) && line != "end") {
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (size_t eq = word.find('='); eq != std::string::npos)
                got[word.substr(0, eq)] = word.substr(eq + 1);
    }
    // The peer's own exit status counts as well: a script that broke after printing its fields
    // still fails the test.
    EXPECT_EQ(peer->wait(), 0);
    EXPECT_EQ(got["length"], "904");
    EXPECT_EQ(got["version"], "4");
    EXPECT_EQ(got["tank0"], "1.0");
    EXPECT_EQ(got["tank1"], "2.5");
    EXPECT_EQ(got["tank2"], "0.0");
    EXPECT_EQ(got["total"], "3.5");
    for (const char* zero : {"zero848", "zero864", "zero872"})
        EXPECT_EQ(got[zero], "0.0") << zero;
    EXPECT_EQ(got["latitude"], "49.25");
    // 100 kt is 185200 m in 3600 s, or 51.444 m/s; divided by 0.3048 m per foot this is 168.781
    // ft/s.
    EXPECT_NEAR(std::stod(got["groundspeed"]), 168.78098571011957, 1e-9) << "knots sent as feet per second";
    EXPECT_EQ(got["gear3"], "0.0") << "a missing gear reads 0";
    EXPECT_EQ(got["sea_level"], "29.92");
    EXPECT_EQ(got["main_wow"], "0");
    EXPECT_EQ(got["nose_wow"], "1");
    EXPECT_EQ(got["unfilled_nonzero"], "0");
}

TEST_F(OpenGCTest, EveryByteNoValueGoesToIsZeroWhateverTheMemoryHeld)
{
    // The protocol is made in memory full of other bytes, as a heap block may be.
    alignas(AVOpenGC) unsigned char storage[sizeof(AVOpenGC)];
    // The 0xA5 pattern makes a byte that neither the constructor nor fill() writes show up as
    // nonzero. In fresh memory that happened to be zero such a byte would pass unnoticed.
    std::memset(storage, 0xA5, sizeof storage);
    AVOpenGC* gc = new (storage) AVOpenGC;
    // Eight tanks hold 100 to 800 lb, 3600 lb together, which is the 3.6 expected at offset 832.
    for (int i = 0; i < 8; ++i)
        avSetDouble("/consumables/fuel/tank[" + std::to_string(i) + "]/level-lb", 100.0 * (i + 1));
    avSetDouble("/engines/engine[3]/N2", 97.5);
    gc->fill();
    const uint8_t* p = gc->packet();
    // The ranges are half open: {4, 16} covers bytes 4 to 15, and byte 16 already belongs to the
    // latitude.
    for (const auto& [from, to] : kUnfilled)
        for (size_t i = from; i < to; ++i)
            ASSERT_EQ(p[i], 0) << "byte " << i;
    EXPECT_DOUBLE_EQ(field(p, 832), 3.6);
    EXPECT_EQ(field(p, 464), 97.5);
    // An object made by placement new in a local array is not destroyed by the array going out of
    // scope, so its destructor is called by hand.
    gc->~AVOpenGC();
}

TEST_F(OpenGCTest, ConfiguringMakesTheHeldNodesAndInputChangesNothing)
{
    auto gc = std::make_unique<AVOpenGC>();
    // Nothing here sets these paths, so they exist through the construction of the protocol. The
    // default of 9.0 differs from the expected 0.0, so a read that fell back to it would fail.
    for (const char* path : {"/fdm/tessim/aero/beta-rad", "/fdm/tessim/aero/alphadot-rad_sec",
                             "/engines/engine[3]/oil-temp-degF", "/consumables/fuel/tank[7]/level-lb",
                             "/surface-positions/elevator_trim-pos-norm"}) {
        EXPECT_TRUE(avHasNode(path)) << path;
        EXPECT_EQ(avGetDouble(path, 9.0), 0.0) << path;
    }

    // Three latitudes tell the moments apart: 10 when the sender is constructed, 20 when its
    // packet is filled, and 30 just before the input is processed. Input that was applied would
    // turn the 30 back into 20.
    avSetDouble("/position/latitude-deg", 10);
    AVOpenGC other;
    avSetDouble("/position/latitude-deg", 20);
    other.fill();
    const std::string sent(reinterpret_cast<const char*>(other.packet()), AVOpenGC::kPacketSize);

    auto channel = std::make_unique<avtest::BlockChannel>();
    // The protocol takes ownership of the channel below. This raw pointer stays usable for looking
    // at reads and writes as long as gc keeps the channel.
    avtest::BlockChannel* ch = channel.get();
    // Three valid packets, one of 0xA5 bytes and one of 100 bytes make five reads in a single
    // process() call; the short block is the one that ends the loop.
    for (int i = 0; i < 3; ++i)
        ch->blocks.push_back(sent);
    ch->blocks.push_back(std::string(AVOpenGC::kPacketSize, '\xA5'));
    ch->blocks.push_back(sent.substr(0, 100));
    gc->set_channel(std::move(channel));
    gc->set_direction(AVProtocolDirection::in);
    ASSERT_TRUE(gc->open());
    avSetDouble("/position/latitude-deg", 30);
    EXPECT_TRUE(gc->process());
    EXPECT_EQ(ch->reads, 5) << "whole packets are read until a short one";
    EXPECT_EQ(avGetDouble("/position/latitude-deg"), 30);
    EXPECT_TRUE(ch->writes.empty());

    // What was received leaves no trace in the packets sent afterwards.
    gc->set_direction(AVProtocolDirection::out);
    // The same object now sends, without being opened again. Had the 0xA5 packet been left in the
    // bytes that are sent, the unfilled ranges would show it.
    EXPECT_TRUE(gc->process());
    ASSERT_EQ(ch->writes.size(), 1u);
    const std::string& out = ch->writes.front();
    ASSERT_EQ(out.size(), size_t(AVOpenGC::kPacketSize));
    for (const auto& [from, to] : kUnfilled)
        for (size_t i = from; i < to; ++i)
            ASSERT_EQ(out[i], 0) << "byte " << i;
    // The latitude at offset 16 is the current property, not the 20 that was received.
    EXPECT_EQ(field(reinterpret_cast<const uint8_t*>(out.data()), 16), 30.0);

    // A failed write must come back as false from process() and be logged at alert level.
    ch->failWrites = true;
    avtest::LogCapture log(KS_ALERT);
    EXPECT_FALSE(gc->process());
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Error writing data."));
}

} // namespace
