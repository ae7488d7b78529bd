// The output side of a cockpit board: the radio display bytes of every unit with and
// without power, the analog meter values, the lamps, and the entries it refuses.

#include "src/Network/atc_outputs.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Network/tests/atc_fake_board.hpp"

#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Feeds AVATCOutput with simulator properties and checks the raw bytes, lamp states and log
// messages it makes from them. A test sets properties, opens a board through open(), calls
// process() and reads the images the board holds; one test also sends them to fake boards. Board
// entries go in through configure() before the board is opened. SetUp() switches the radios on, so
// a row of the display table sets only what it changes. All of this passes through one global
// property tree, which is why the display test builds new globals for each row.
class ATCOutputTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        // powerAll() writes into the global property tree, so the base fixture is set up before
        // it.
        avtest::GlobalsTest::SetUp();
        powerAll();
    }
    // Puts the entries straight into the node of board 0, creating it if needed. The tests call
    // this before open(), so the entries are in place when the board opens.
    void configure(const std::string& body)
    {
        const std::string text = "<PropertyList>" + body + "</PropertyList>";
        readProperties(text.c_str(), int(text.size()), avGetNode("/output/atc-board[0]", true));
    }
    void open()
    {
        board = std::make_unique<AVATCOutput>(0, KSPath("output0.xml"));
        // ASSERT_TRUE works here because the helper returns void. A failure leaves only the
        // helper: the calling test goes on with a board that did not open.
        ASSERT_TRUE(board->open());
    }
    // Every unit powered and serviceable, the transponder on.
    static void powerAll()
    {
        // 28 counts as power, while the DME row with 0.5 shows a unit without it. No comm output
        // is set here, yet the COM rows expect figures, and the row that turns off the NAV1 button
        // blanks the COM1 bytes as well.
        for (const char* unit : {"dme", "nav[0]", "nav[1]", "adf", "transponder"})
            avSetDouble(std::string("/systems/electrical/outputs/") + unit, 28);
        for (const char* path : {"/instrumentation/dme/serviceable", "/instrumentation/dme/in-range",
                                 "/instrumentation/comm[0]/serviceable", "/instrumentation/comm[1]/serviceable",
                                 "/instrumentation/nav[0]/serviceable", "/instrumentation/nav[1]/serviceable",
                                 "/instrumentation/nav[0]/power-btn", "/instrumentation/nav[1]/power-btn",
                                 "/instrumentation/adf/serviceable", "/instrumentation/kr-87/inputs/power-btn",
                                 "/instrumentation/transponder/inputs/serviceable"})
            avSetBool(path, true);
        // Knob position 1 shows the code but no flight level, so the row that wants a level turns
        // the knob itself.
        avSetInt("/instrumentation/transponder/inputs/func-knob", 1);
    }
    // Copies part of the display image as ints, so a failed comparison prints numbers instead of
    // characters. The caller keeps from + count within kATCRadioDisplayBytes.
    std::vector<int> bytes(int from, int count) const
    {
        const uint8_t* image = board->radioDisplayImage();
        return std::vector<int>(image + from, image + from + count);
    }

    std::unique_ptr<AVATCOutput> board;
};

TEST_F(ATCOutputTest, TheRadioDisplayShowsEachUnit)
{
    // A row changes something from the powered state and lists the bytes it expects, beginning at
    // offset from in the radio display image. Bytes outside that range are not compared.
    struct Case {
        const char* what;
        std::function<void()> set;
        int from;
        std::vector<int> expected;
    };
    // Figures are packed two decimal digits to a byte, lowest pair first, with 0xF for a blank
    // digit: standby 121.50 gives 0x50, 0x21, 0xF1. A selected frequency has 0 in the top digit
    // instead: 118.00 gives 0x00, 0x18, 0x01. The third decimal is dropped, so 136.975 shows as
    // 136.97.
    const Case cases[] = {
        {"COM1 standby 121.5", [] { avSetDouble("/instrumentation/comm[0]/frequencies/standby-mhz", 121.5); }, 6,
         {0x50, 0x21, 0xF1}},
        {"COM1 selected 118.0", [] { avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 118.0); }, 9,
         {0x00, 0x18, 0x01}},
        {"COM2 standby 136.975", [] { avSetDouble("/instrumentation/comm[1]/frequencies/standby-mhz", 136.975); }, 18,
         {0x97, 0x36, 0xF1}},
        {"COM frequency above 999.99 shows 0",
         [] { avSetDouble("/instrumentation/comm[0]/frequencies/standby-mhz", 1234.5); }, 6, {0x00, 0x0F, 0xF0}},
        {"NAV1 standby 110.5", [] { avSetDouble("/instrumentation/nav[0]/frequencies/standby-mhz", 110.5); }, 12,
         {0x50, 0x10, 0xF1}},
        {"NAV2 selected 117.95", [] { avSetDouble("/instrumentation/nav[1]/frequencies/selected-mhz", 117.95); }, 27,
         {0x95, 0x17, 0x01}},
        {"DME out of range", [] { avSetBool("/instrumentation/dme/in-range", false); }, 0,
         {0xBB, 0xFB, 0xBB, 0xFB, 0xBB, 0x0B}},
        {"DME time 5.4 min, 120 kt, 5.4 NM",
         [] {
             // Time and speed are whole numbers and distance is in tenths: 5.4 min gives 5 (0x05,
             // 0xF0), 120 kt gives 0x20, 0xF1, and 5.4 NM gives 054 (0x54, 0x00). In the next row
             // 250 NM is held at 99.0, which is 0x90, 0x09.
             avSetDouble("/instrumentation/dme/indicated-time-min", 5.4);
             avSetDouble("/instrumentation/dme/indicated-ground-speed-kt", 120);
             avSetDouble("/instrumentation/dme/indicated-distance-nm", 5.4);
         },
         0, {0x05, 0xF0, 0x20, 0xF1, 0x54, 0x00}},
        {"DME beyond its digits", [] { avSetDouble("/instrumentation/dme/indicated-distance-nm", 250); }, 4,
         {0x90, 0x09}},
        {"DME without power", [] { avSetDouble("/systems/electrical/outputs/dme", 0.5); }, 0,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"ADF standby 350", [] { avSetDouble("/instrumentation/kr-87/outputs/standby-khz", 350); }, 30,
         {0x0F, 0x35, 0xFF}},
        {"ADF standby 1350", [] { avSetDouble("/instrumentation/kr-87/outputs/standby-khz", 1350); }, 30,
         {0x0F, 0x35, 0xF1}},
        {"ADF selected 2500 is held at 1799",
         [] { avSetDouble("/instrumentation/kr-87/outputs/selected-khz", 2500); }, 33, {0x99, 0x17, 0xFF}},
        {"ADF selected 415", [] { avSetDouble("/instrumentation/kr-87/outputs/selected-khz", 415); }, 33,
         {0x15, 0xF4, 0xFF}},
        {"ADF flight timer 3725 s",
         [] {
             // With stby at 1 a timer takes the place of the standby frequency in bytes 30 to 32.
             // 3725 s is 1 h 2 min 5 s and shows as 1:02, the minutes byte before the hours byte.
             avSetInt("/instrumentation/kr-87/modes/stby", 1);
             avSetDouble("/instrumentation/kr-87/outputs/flight-timer", 3725);
         },
         30, {0x02, 0x01, 0xFF}},
        {"ADF elapsed timer 125 s",
         [] {
             // Below an hour the figures are minutes and seconds: 125 s is 2:05, giving 0x05,
             // 0x02. Setting modes/timer picks the elapsed timer instead of the flight timer.
             avSetInt("/instrumentation/kr-87/modes/stby", 1);
             avSetInt("/instrumentation/kr-87/modes/timer", 1);
             avSetDouble("/instrumentation/kr-87/outputs/elapsed-timer", 125);
         },
         30, {0x05, 0x02, 0xFF, 0x00, 0xF0, 0x0F}},
        {"ADF timer that is not a number",
         [] {
             // NaN fails every ordered comparison, so a clamp made of < and > would let it
             // through. The row expects 0:00.
             avSetInt("/instrumentation/kr-87/modes/stby", 1);
             avSetDouble("/instrumentation/kr-87/outputs/flight-timer", std::numeric_limits<double>::quiet_NaN());
         },
         30, {0x00, 0x00, 0xFF}},
        {"ADF without its power button", [] { avSetBool("/instrumentation/kr-87/inputs/power-btn", false); }, 30,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"transponder knob 1: the code, no level",
         [] {
             // The level is set although it must not show: the last two bytes are blank because of
             // the knob, not for want of a value.
             avSetInt("/instrumentation/transponder/outputs/id-code", 7700);
             avSetInt("/instrumentation/transponder/outputs/flight-level", 85);
         },
         36, {0x00, 0x77, 0xFF, 0xFF, 0xFF}},
        {"transponder knob 5: code and level",
         [] {
             // The code fills its two bytes, 1234 giving 0x34, 0x12. The level sits one digit
             // higher with a blank below it: 085 and F give 0x5F, 0x08.
             avSetInt("/instrumentation/transponder/inputs/func-knob", 5);
             avSetInt("/instrumentation/transponder/outputs/id-code", 1234);
             avSetInt("/instrumentation/transponder/outputs/flight-level", 85);
         },
         36, {0x34, 0x12, 0xFF, 0x5F, 0x08}},
        {"transponder knob 2: the test pattern",
         [] { avSetInt("/instrumentation/transponder/inputs/func-knob", 2); }, 36, {0x88, 0x88, 0xFF, 0x8F, 0x88}},
        {"transponder knob 0: off", [] { avSetInt("/instrumentation/transponder/inputs/func-knob", 0); }, 36,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"transponder code above 9999 shows blank",
         [] { avSetInt("/instrumentation/transponder/outputs/id-code", 12345); }, 36, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"NAV1 without its power button",
         [] { avSetBool("/instrumentation/nav[0]/power-btn", false); }, 6,
         std::vector<int>(12, 0xFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Values set by one row must not reach the next. The old globals go before the new ones
        // are made, and theGlobalState has to point at the new object before powerAll() writes
        // properties.
        globals.reset();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        powerAll();
        // Runs after powerAll(), because several rows undo part of what it sets.
        c.set();
        open();
        ASSERT_TRUE(board->process());
        EXPECT_EQ(bytes(c.from, int(c.expected.size())), c.expected);
        // The board goes while the globals it worked on still exist; the next row begins by
        // destroying them.
        board.reset();
    }
}

TEST_F(ATCOutputTest, MetersFollowTheirSourceWithinTenBits)
{
    // Channel 0 leaves out value-lo and meter-lo, which then count as 0. Channel 5 runs backwards:
    // its source falling from 100 to 0 moves the meter from 100 up to 900. The gauge element is
    // not an analog-out, so channel 6 stays at 0.
    configure("<analog-outputs>"
              "<analog-out n=\"0\"><prop>/engines/engine/rpm</prop><value-hi>100</value-hi><meter-hi>1023</meter-hi></analog-out>"
              "<analog-out n=\"5\"><prop>/engines/engine/oil</prop><value-lo>100</value-lo><value-hi>0</value-hi>"
              "<meter-lo>100</meter-lo><meter-hi>900</meter-hi></analog-out>"
              "<gauge n=\"6\"><prop>/engines/engine/rpm</prop></gauge>"
              "</analog-outputs>");
    open();
    struct Case {
        double rpm, oil;
        int meter0, meter5;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // On channel 0, 50 of 100 is 511.5 of 1023, cut to 511; 200 and -5 stop at the ends, and NaN
    // gives 0. On channel 5, 75 lies a quarter of the way from 100 to 0, so the meter is 100 +
    // 0.25 * 800 = 300.
    for (const Case& c : {Case{50, 100, 511, 100}, Case{200, 0, 1023, 900}, Case{-5, 75, 0, 300}, Case{nan, 50, 0, 500}}) {
        SCOPED_TRACE(c.rpm);
        avSetDouble("/engines/engine/rpm", c.rpm);
        avSetDouble("/engines/engine/oil", c.oil);
        ASSERT_TRUE(board->process());
        const uint8_t* out = board->analogOutImage();
        // A channel takes two bytes, so channel n begins at byte 2 * n: channel 5 at 10 and
        // channel 6 at 12.
        EXPECT_EQ(out[0] * 256 + out[1], c.meter0);
        EXPECT_EQ(out[10] * 256 + out[11], c.meter5);
        EXPECT_EQ(out[12] * 256 + out[13], 0);
    }
    // 511 goes to the board high byte first.
    avSetDouble("/engines/engine/rpm", 50);
    // The last row left the source at NaN, so the image is made again before it is sent. 511 is
    // 0x01FF.
    ASSERT_TRUE(board->process());
    avtest::FakeBoards device;
    board->writeImages(device);
    const auto& analogOut = device.boards[0].written[AVATCImage::analogOut];
    ASSERT_EQ(analogOut.size(), size_t(kATCAnalogOutBytes));
    EXPECT_EQ(analogOut[0], 0x01);
    EXPECT_EQ(analogOut[1], 0xFF);
    EXPECT_EQ(device.boards[0].written[AVATCImage::radioDisplay].size(), size_t(kATCRadioDisplayBytes));
}

TEST_F(ATCOutputTest, LampsReadTheirProperties)
{
    // The lamp that names no property gets no place in the result: three elements make two lamps,
    // in the order they are listed.
    configure("<lamps><lamp><prop>/lamps/gear</prop></lamp><lamp><prop>/lamps/stall</prop></lamp>"
              "<lamp><name>no source</name></lamp></lamps>");
    avSetBool("/lamps/stall", true);
    open();
    ASSERT_TRUE(board->process());
    EXPECT_EQ(board->lamps(), (std::vector<bool>{false, true}));
    // Nothing in the test sets this property; the board makes the node itself, and a new node
    // reads as false.
    EXPECT_TRUE(avHasNode("/lamps/gear"));
}

TEST_F(ATCOutputTest, MetersThatCannotWorkAreRefused)
{
    avtest::LogCapture log(KS_ALERT);
    // Only channel 2 can be used. For channel 0 the span value-hi - value-lo, by which a scale
    // would divide, is 0, and 32 is one past the last channel.
    configure("<analog-outputs>"
              "<analog-out n=\"0\"><prop>/a</prop><value-lo>5</value-lo><value-hi>5</value-hi></analog-out>"
              "<analog-out n=\"1\"><value-hi>5</value-hi></analog-out>"
              "<analog-out n=\"32\"><prop>/b</prop><value-hi>5</value-hi></analog-out>"
              "<analog-out n=\"2\"><prop>/c</prop><value-hi>5</value-hi><meter-hi>1023</meter-hi></analog-out>"
              "</analog-outputs>");
    avSetDouble("/a", 5);
    open();
    EXPECT_EQ(board->analogOutCount(), 1);
    const auto messages = log.take();
    for (const char* why : {"value-lo and value-hi must differ", "it names no \"prop\"", "channel 32 is outside 0-31"})
        EXPECT_TRUE(avtest::LogCapture::contains(messages, why)) << why;
    ASSERT_TRUE(board->process());
    EXPECT_EQ(board->analogOutImage()[0], 0);
    EXPECT_EQ(board->analogOutImage()[1], 0);

    // A board with an empty path and no entries still opens. Calling process() before that, or
    // open() a second time, returns false and logs a message with the board's number.
    AVATCOutput closed(1, KSPath());
    avtest::LogCapture second(KS_ALERT);
    EXPECT_FALSE(closed.process());
    EXPECT_TRUE(closed.open());
    EXPECT_TRUE(closed.isOpen());
    EXPECT_FALSE(closed.open());
    const auto more = second.take();
    EXPECT_TRUE(avtest::LogCapture::contains(more, "This board has not been opened for output! 1"));
    EXPECT_TRUE(avtest::LogCapture::contains(more, "This board is already open for output! 1"));
}

} // namespace
