// The two channels of the emulated panel GPS unit: the binary messages and their layout,
// the replies, the second rate, the receive framing and its bounds, and the text channel's
// records.

#include "src/Network/av400w.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Network/tests/line_channel.hpp"

#include "keelson/io/iochannel.hpp"
#include "keelson/io/ks_serial.hpp"
#include "keelson/io/tests/net_test_util.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/serial_port.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A byte stream in memory: the input is handed out in reads of any size, every write is kept.
class StreamChannel : public KSIOChannel
{
public:
    // The base is told this is a serial channel, the same kind the unit gets when the
    // pseudo-terminal test gives it a real KSSerial.
    StreamChannel() : KSIOChannel(ksSerialType) {}
    bool open(int d) override
    {
        set_dir(d);
        return true;
    }
    bool close() override { return true; }
    int write(const char* b, int n) override
    {
        // Returning 0 is how a failed write shows itself, and nothing is recorded, so a refused
        // message never appears in writes.
        if (failWrites)
            return 0;
        // One call makes one entry. tick() and written() take an id from each entry, which works
        // only while the unit hands over a whole message per call.
        writes.emplace_back(b, size_t(n));
        return n;
    }
    int read(char* b, int n) override
    {
        // Takes the smaller of the request and what is left, so empty input gives 0 and leaves b
        // untouched. Bytes handed out are erased, and what remains in input afterwards is what the
        // unit has not read.
        const int copy = std::min(n, int(input.size()));
        std::memcpy(b, input.data(), size_t(copy));
        input.erase(0, size_t(copy));
        return copy;
    }
    std::vector<std::string> writes;
    std::string input;
    bool failWrites = false;
};

// Takes ints so that values above 127, such as 0xFF, can be listed without a narrowing error; each
// is cut to one char.
std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list)
        out += char(b);
    return out;
}

// An input message: start bytes, id, payload, checksum, the two LF bytes that end it.
std::string incoming(const char id[2], const std::string& payload)
{
    // frameMessage ends a message with CR LF, as the unit sends it, while the unit's input ends
    // with LF LF. Only those last two bytes are exchanged; the checksum stays valid because it
    // covers just the id and the payload.
    std::string m = AVAV400WSimB::frameMessage(id, payload);
    m.pop_back();
    m.pop_back();
    return m + "\n\n";
}

class AV400WTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        // The flight state is read under the globals' root, so the unit comes after them.
        unit = std::make_unique<AVAV400WSimB>();
        auto c = std::make_unique<StreamChannel>();
        // The unit takes ownership in the next statement, so the raw pointer is fetched first. It
        // is valid only as long as the unit keeps this channel.
        channel = c.get();
        unit->set_channel(std::move(c));
        unit->set_direction(AVProtocolDirection::bi);
        // The second-rate test counts on this value: 5 updates a second with a second rate of 1
        // make a cycle of 5 updates.
        unit->set_rate_hz(5);
        ASSERT_TRUE(unit->open());
    }
    // The ids of the messages one update wrote, in order.
    std::vector<std::string> tick()
    {
        // Emptying the list first limits written() to the latest update. It also ends the life of
        // any reference written() returned before, so such a reference must not be used after
        // another tick().
        channel->writes.clear();
        EXPECT_TRUE(unit->process());
        std::vector<std::string> ids;
        for (const std::string& w : channel->writes)
            ids.push_back(w.substr(2, 2));
        return ids;
    }
    const std::string& written(const std::string& id) const
    {
        // A static empty string gives the reference something lasting to point at when no message
        // has the id. Callers then see size 0, which fails their length checks.
        static const std::string none;
        for (const std::string& w : channel->writes)
            if (w.substr(2, 2) == id)
                return w;
        return none;
    }

    std::unique_ptr<AVAV400WSimB> unit;
    StreamChannel* channel = nullptr;
};

TEST_F(AV400WTest, FirstUpdateSendsTheIdentificationThenTheMessagesOfEachUpdate)
{
    avSetDouble("/position/latitude-deg", -1.0);
    avSetDouble("/position/longitude-deg", 2.0);
    avSetDouble("/position/altitude-ft", 150000);
    avSetInt("/sim/time/utc/year", 2026);
    avSetInt("/sim/time/utc/month", 12);
    avSetInt("/sim/time/utc/day", 28);
    avSetInt("/sim/time/utc/hour", 11);
    avSetInt("/sim/time/utc/minute", 42);
    avSetInt("/sim/time/utc/second", 7);
    avSetDouble("/orientation/heading-deg", 90.5);
    avSetDouble("/velocities/vertical-speed-fps", -10);
    avSetDouble("/velocities/speed-north-fps", 100);

    EXPECT_EQ(tick(), (std::vector<std::string>{"Cj", "Wt", "Wm", "Wv"}));
    EXPECT_EQ(tick(), (std::vector<std::string>{"Wt", "Wm", "Wv"})) << "the identification goes once unasked";

    const std::vector<std::pair<std::string, size_t>> lengths = {{"Wt", 48}, {"Wm", 29}, {"Wv", 20}};
    for (const auto& [id, size] : lengths) {
        const std::string& m = written(id);
        ASSERT_EQ(m.size(), size) << id;
        uint8_t sum = 0;
        // The sum is the XOR of the bytes from the id up to the checksum, leaving out the two
        // start bytes. In the 48-byte Wt that is bytes 2 to 44, with the checksum at 45 and CR LF
        // at 46 and 47.
        for (size_t i = 2; i < size - 3; ++i)
            sum ^= uint8_t(m[i]);
        EXPECT_EQ(uint8_t(m[size - 3]), sum) << id << ": checksum";
        EXPECT_EQ(m.substr(0, 2), "@@");
        EXPECT_EQ(m.substr(size - 2), "\r\n");
    }
    const std::string& t = written("Wt");
    // Month, day, year with the high byte first (2026 = 0x07EA), then hour, minute and second.
    EXPECT_EQ(t.substr(4, 7), bytes({12, 28, 0x07, 0xEA, 11, 42, 7}));
    // -1 degree through the single-precision radian factor: one unit short of -3600000.
    EXPECT_EQ(t.substr(15, 4), bytes({0xFF, 0xC9, 0x11, 0x81}));
    // 2 degrees = 7200000 (0x006DDD00) less the same rounding.
    EXPECT_EQ(t.substr(19, 2), bytes({0x00, 0x6D}));
    // The altitude clamps at 99999 ft: 3047969 cm = 0x002E8221, sent twice.
    EXPECT_EQ(t.substr(23, 4), bytes({0x00, 0x2E, 0x82, 0x21}));
    EXPECT_EQ(t.substr(27, 4), t.substr(23, 4));
    EXPECT_EQ(t.substr(33, 2), bytes({0x03, 0x89})) << "905 tenths";
    // -10 ft/s is -3.048 m/s, or -152.4 units, sent as the 16-bit two's complement of -152.
    EXPECT_EQ(t.substr(35, 2), bytes({0xFF, 0x68})) << "-152 units of 0.02 m/s";
    EXPECT_EQ(t.substr(37, 8), bytes({0x00, 0x00, 0x09, 0x00, 0x09, 0x0D, 0x7F, 0xFF}));
    const std::string& m = written("Wm");
    // Before any mode or value has been received, the mode byte reads 0xFF and the two echoed
    // values are zero.
    EXPECT_EQ(m.substr(4, 5), bytes({0xFF, 0, 0, 0, 0}));
    const std::string& v = written("Wv");
    EXPECT_EQ(v.substr(4, 5), bytes({'1', 0x00, 0x00, 0x0B, 0xE8})) << "3048 cm/s north";
    // -10 ft/s is -304.8 cm/s and the fraction is cut towards zero; rounding to the nearest would
    // give -305 and end in 0xCF.
    EXPECT_EQ(v.substr(13, 4), bytes({0xFF, 0xFF, 0xFE, 0xD0})) << "-304 cm/s vertical";

    // The identification layout: 294 bytes, its lines CR LF ended, the checksum over 289.
    channel->input = incoming("Cj", "");
    EXPECT_EQ(tick().front(), "Cj") << "a request read in the first receive step is answered in that update";
    const std::string& id = written("Cj");
    // The length adds up as 41 bytes up to the end of the line closed at 39, eight lines of 28 (26
    // characters and CR LF) up to 264, 26 more bytes up to 290, then the checksum and CR LF.
    ASSERT_EQ(id.size(), 294u);
    EXPECT_EQ(id.substr(2, 4), "Cj\r\n");
    EXPECT_EQ(id.substr(39, 2), "\r\n");
    for (int line = 0; line < 8; ++line)
        EXPECT_EQ(id.substr(41 + 28 * line + 26, 2), "\r\n") << line;
    uint8_t sum = 0;
    for (size_t i = 2; i < 291; ++i)
        sum ^= uint8_t(id[i]);
    EXPECT_EQ(uint8_t(id[291]), sum);
}

TEST_F(AV400WTest, SecondRateMessagesFollowEveryCycleOfUpdates)
{
    ASSERT_TRUE(unit->set_second_rate(1));
    std::vector<int> with;
    for (int n = 1; n <= 15; ++n) {
        const std::vector<std::string> ids = tick();
        // Counted from the back because the first update also carries the identification at its
        // front. Update 5 gives Wt, Wm, Wv, Wh, Wx.
        if (ids.size() >= 2 && ids[ids.size() - 2] == "Wh" && ids.back() == "Wx")
            with.push_back(n);
    }
    EXPECT_EQ(with, (std::vector<int>{5, 10, 15}));
    // The loop ended on update 15, a second-rate update, so its messages are still in the channel
    // for these checks.
    EXPECT_EQ(written("Wh").size(), 99u);
    EXPECT_EQ(written("Wx").size(), 139u);
    EXPECT_EQ(written("Wh").substr(4, 7), bytes({0x0F, 0x3F, 0, 0, 0x20, 0x00, 0x20}));

    // A second rate above the rate would make a cycle of no updates; none is sent at 0.
    EXPECT_FALSE(unit->set_second_rate(6));
    // The refused call leaves the earlier setting in force.
    EXPECT_DOUBLE_EQ(unit->second_rate(), 1.0);
    ASSERT_TRUE(unit->set_second_rate(0));
    // Ten updates span two of the former cycles, so a leftover second-rate message would show up
    // as a count of 5.
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(tick().size(), 3u);
}

TEST_F(AV400WTest, ReceivedMessagesAndTheirFraming)
{
    tick(); // the unasked identification
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> answer; // ids of the next update
    };
    const std::string wa = incoming("WA", bytes({0x05, 0x12, 0x34}));
    std::string badSum = wa;
    // Byte 7 is the checksum: two start bytes, two id bytes and three payload bytes come before
    // it. Flipping one bit leaves the rest of the message well formed.
    badSum[7] ^= 1;
    // The rows run in order on one unit, so each must also hold with whatever the unit kept of the
    // row before. The broken marker is "@A", a start byte followed by a wrong one, and the real
    // message begins right behind it.
    const Case cases[] = {
        {"an SBAS request", wa, {"WA", "Wt", "Wm", "Wv"}},
        {"behind a broken marker", bytes({0x40, 0x41, 0x40, 0x40}).substr(0, 2) + wa, {"WA", "Wt", "Wm", "Wv"}},
        {"a wrong checksum", badSum, {"Wt", "Wm", "Wv"}},
        {"one CR LF does not end it", wa.substr(0, wa.size() - 2) + "\r\n", {"Wt", "Wm", "Wv"}},
        {"garbage and an unknown id", "xyz" + incoming("Zz", "abc"), {"Wt", "Wm", "Wv"}},
        {"a short request", "@@WA\n\n", {"Wt", "Wm", "Wv"}},
    };
    for (const Case& c : cases) {
        channel->input = c.input;
        EXPECT_EQ(tick(), c.answer) << c.what;
        channel->input.clear();
    }
    channel->input = wa;
    tick();
    // The reply returns the last two payload bytes as received and has 0 where the request had
    // 0x05.
    EXPECT_EQ(written("WA"), AVAV400WSimB::frameMessage("WA", bytes({0x00, 0x12, 0x34})));
    ASSERT_EQ(written("WA").size(), 10u);

    // Mode, its default value and the values echoed in the mode message; one receive step
    // reads one message, two per update.
    channel->input = incoming("Wd", bytes({0xAB, 0xCD})) + incoming("AH", bytes({8}));
    tick();
    // The second update makes sure that the Wm checked below was built after both inputs had been
    // read.
    tick();
    EXPECT_EQ(unit->mode_byte(), 8);
    EXPECT_TRUE(avGetBool("/instrumentation/av400w/has-gs"));
    // The five bytes are the mode, the AI value and the Wd value. AI has not been received yet, so
    // its pair is still zero.
    EXPECT_EQ(written("Wm").substr(4, 5), bytes({8, 0, 0, 0xAB, 0xCD})) << "a held value keeps the mode's default out";
    channel->input = incoming("AI", bytes({0x12, 0x34})) + incoming("AH", bytes({7}));
    tick();
    tick();
    EXPECT_FALSE(avGetBool("/instrumentation/av400w/has-gs"));
    // The AI value now fills the middle pair, while 0xAB 0xCD from the earlier Wd outlasts the
    // change of mode. Mode 8 had set has-gs and mode 7 clears it.
    EXPECT_EQ(written("Wm").substr(4, 5), bytes({7, 0x12, 0x34, 0xAB, 0xCD}));
}

TEST_F(AV400WTest, AnOverlongMessageIsDroppedAndTheNextOneRead)
{
    tick();
    avtest::LogCapture log(KS_INFO);
    // A valid start and id with no LF LF after them, so the unit keeps collecting until the 16384
    // limit is passed.
    channel->input = "@@Zz" + std::string(20000, 'x');
    tick();
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "dropped an incomplete input message longer than 16384"));
    channel->input = incoming("WA", bytes({0x05, 0x12, 0x34}));
    EXPECT_EQ(tick().front(), "WA") << "the next message is read whole";

    // The filler has no start marker and the request is only the last 10 of 100010 bytes. The size
    // is chosen against the unit's read limit: too much for the first receive step, yet used up
    // within two updates. A change to that limit needs a new size here.
    channel->input = std::string(100000, 'x') + incoming("WA", bytes({0x05, 0x12, 0x34}));
    EXPECT_EQ(tick().front(), "Wt") << "an endless input is read a bounded step at a time";
    EXPECT_EQ(tick().front(), "WA");
    EXPECT_TRUE(channel->input.empty());
}

TEST_F(AV400WTest, AFailedWriteEndsTheUpdateAndKeepsTheReplyDue)
{
    channel->failWrites = true;
    // Cj is the first message a new unit sends, so the write that fails is its own. It must count
    // as sent only after a successful write, or the next update would start with Wt.
    EXPECT_FALSE(unit->process());
    channel->failWrites = false;
    EXPECT_EQ(tick().front(), "Cj");
}

// Over a pseudo-terminal pair, as a panel GPS program on a serial line sees it: the unit
// opens the terminal side, the test is the program on the other.
TEST_F(AV400WTest, ServesAPeerOverASerialLine)
{
    namespace kp = keelson::platform;
    int master = -1, slave = -1;
    std::string device;
    ASSERT_TRUE(kp::openPseudoTerminal(master, slave, device));
    // A second unit with its own serial channel; the one made by SetUp() is not used in this test.
    AVAV400WSimB serial;
    serial.set_channel(std::make_unique<KSSerial>(device, "9600"));
    serial.set_direction(AVProtocolDirection::bi);
    serial.set_rate_hz(5);
    ASSERT_TRUE(serial.set_second_rate(1));
    ASSERT_TRUE(serial.open());
    // The bytes the peer has, once `count` have come.
    auto receive = [&](size_t count) {
        // A serial line keeps no message boundaries, so reads are joined until enough has come. A
        // block may bring more than count, which the exact size checks then catch. When nothing
        // more is readable or a read fails, the short result fails the same checks.
        std::string got;
        char block[512];
        while (got.size() < count && waitReadable(master)) {
            const int64_t n = kp::readDescriptor(master, block, sizeof block);
            if (n <= 0)
                break;
            got.append(block, size_t(n));
        }
        return got;
    };

    ASSERT_TRUE(serial.process());
    const std::string first = receive(294 + 48 + 29 + 20);
    ASSERT_EQ(first.size(), 391u);
    EXPECT_EQ(first.substr(2, 2), "Cj");
    EXPECT_EQ(first.substr(294 + 2, 2), "Wt");
    EXPECT_EQ(first.substr(294 + 48 + 2, 2), "Wm");
    EXPECT_EQ(first.substr(294 + 48 + 29 + 2, 2), "Wv");

    const std::string request = bytes({0x40, 0x41}) + incoming("WA", bytes({0x05, 0x12, 0x34}));
    ASSERT_EQ(kp::writeDescriptor(master, request.data(), int64_t(request.size())), int64_t(request.size()));
    // The request must have reached the terminal side before the update runs; otherwise the update
    // could find no input and its reply would be missing from the 107 bytes expected next.
    ASSERT_TRUE(waitReadable(slave));
    ASSERT_TRUE(serial.process());
    const std::string second = receive(10 + 48 + 29 + 20);
    ASSERT_EQ(second.size(), 107u);
    EXPECT_EQ(second.substr(0, 10), AVAV400WSimB::frameMessage("WA", bytes({0x00, 0x12, 0x34})));
    // Updates 3 to 5 complete the cycle of 5. Each sends 48 + 29 + 20 = 97 bytes and the fifth
    // adds Wh and Wx, 529 bytes in all, which is more than one 512-byte block.
    for (int n = 3; n <= 5; ++n)
        ASSERT_TRUE(serial.process());
    const std::string more = receive(3 * 97 + 99 + 139);
    ASSERT_EQ(more.size(), 3u * 97 + 99 + 139) << "the second-rate messages on the fifth update";
    EXPECT_EQ(more.substr(3 * 97 + 2, 2), "Wh");
    EXPECT_EQ(more.substr(3 * 97 + 99 + 2, 2), "Wx");
    serial.close();
    // The unit opened the device by name for itself; the two descriptors of the pair belong to the
    // test.
    kp::serialClose(master);
    kp::serialClose(slave);
}

class AV400WTextTest : public avtest::GlobalsTest
{
};

TEST_F(AV400WTextTest, FrameAndRecordsReadBack)
{
    AVAV400WSimA text;
    auto c = std::make_unique<avtest::LineChannel>();
    avtest::LineChannel* lines = c.get();
    text.set_channel(std::move(c));
    text.set_direction(AVProtocolDirection::bi);
    ASSERT_TRUE(text.open());
    avSetDouble("/instrumentation/nav[0]/radials/selected-deg", 123.45);
    avSetDouble("/consumables/fuel/total-fuel-gals", 1500);
    avSetDouble("/engines/engine[0]/fuel-flow-gph", 10.3);
    avSetDouble("/engines/engine[1]/fuel-flow-gph", 2);
    avSetInt("/sim/time/utc/year", 2026);
    avSetInt("/sim/time/utc/month", 1);
    avSetInt("/sim/time/utc/day", 2);
    avSetDouble("/instrumentation/pressure-alt-ft", 123456);
    // In one update, L050 becomes a deflection of -5.0, B100 one of about -3.5, and T sets the to
    // flag. The last two lines are records that must not upset the update.
    lines->lines = {"iL050\r\n", "jB100\r\n", "kT\r\n", "S12345\r\n", "?\r\n"};
    ASSERT_TRUE(text.process());
    ASSERT_EQ(lines->writes.size(), 1u);
    // The fields are cut or clamped to their width: 123.45 degrees gives 1234 tenths, 1500 gallons
    // would be 15000 tenths and stops at 9999, the two fuel flows add up to 12.3 and give 0123,
    // and the altitude stops at 99999. The time was left unset and reads 000000. The literal works
    // because h is no hex digit; a letter from a to f there would become part of the \x02 escape.
    EXPECT_EQ(lines->writes[0], "\x02h1234\r\ni9999\r\nj0123\r\nk20260102000000\r\nl99999\r\n\x03");
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/av400w/cdi-deflection"), -5.0);
    EXPECT_NEAR(avGetDouble("/instrumentation/av400w/gs-deflection"), -3.5002, 1e-4);
    EXPECT_TRUE(avGetBool("/instrumentation/av400w/to-flag"));
    EXPECT_FALSE(avGetBool("/instrumentation/av400w/from-flag"));

    // A dash in place of the side letter sets the deflection to zero instead of keeping the last
    // one, even when no digits follow. X clears both flags.
    lines->lines = {"i-xxx\r\n", "j-\r\n", "kX\r\n"};
    ASSERT_TRUE(text.process());
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/av400w/cdi-deflection"), 0.0);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/av400w/gs-deflection"), 0.0);
    EXPECT_FALSE(avGetBool("/instrumentation/av400w/to-flag"));
    EXPECT_FALSE(avGetBool("/instrumentation/av400w/from-flag"));

    lines->failWrites = true;
    EXPECT_FALSE(text.process());
}

} // namespace
