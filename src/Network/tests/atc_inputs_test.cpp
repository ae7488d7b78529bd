// The input side of a cockpit board: scaling with dead band and hysteresis, the resolver
// tracker, radio-switch bit fields, matrix switches and their filter, the pedal and
// flight-control switches, images that never came, and the entries it refuses.

#include "src/Network/atc_inputs.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Network/tests/atc_fake_board.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/props/props_listener.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives one board by hand: a test calls configure() for the entries, sets raw images through b0,
// calls cycle() and reads the properties the entries wrote. Configuration, targets and the ignore
// switches are all nodes of the one property tree that the base fixture sets up.
class ATCInputTest : public avtest::GlobalsTest
{
protected:
    // Configuration entries of board 0, as a property list's body.
    void configure(const std::string& body)
    {
        const std::string text = "<PropertyList>" + body + "</PropertyList>";
        // The entries must be in the tree before the board is made and opened. Reading adds to
        // what the node already holds, so a test that configures twice has to remove the old node
        // first.
        readProperties(text.c_str(), int(text.size()), avGetNode("/input/atc-board[0]", true));
        board = std::make_unique<AVATCInput>(0, KSPath("input0.xml"));
        // A fatal assertion in a helper returns from the helper alone; the calling test carries on
        // after it.
        ASSERT_TRUE(board->open());
    }
    // One cycle: the images from the fake board, then the entries.
    void cycle()
    {
        // Reading comes first so that a sample set by the test takes effect in the same cycle.
        // Undelivered images are not an error here: process() must still return true.
        board->readImages(device);
        ASSERT_TRUE(board->process());
    }

    avtest::FakeBoards device;
    // Refers into device, so it has to be declared after it. Index 0 matches the board number that
    // configure() passes.
    avtest::FakeBoards::Board& b0 = device.boards[0];
    std::unique_ptr<AVATCInput> board;
};

// One flight channel on sample 3. The settings are pasted in as further elements, and an empty
// string leaves the channel with its defaults.
std::string analog(const std::string& settings)
{
    return "<analog-in><channel n=\"3\"><type>flight</type><prop>/controls/flight/aileron</prop>" + settings +
           "</channel></analog-in>";
}

TEST_F(ATCInputTest, FlightChannelsScaleAroundTheirCentreWithADeadBand)
{
    struct Case {
        const char* settings;
        int reading;
        double expected;
    };
    // With centre 512 and dead band 10 each side has its own travel: 501 is 1 below the band's
    // edge 502, giving -1/502, and 523 is 1 above 522 with 1023 - 522 = 501 left, giving 1/501.
    // Without a centre the span runs from min to max: (150 - 100) / 200 = 0.25, and 50 is held at
    // 0. In the last row 1 * 4 is held at 1.
    const Case cases[] = {
        {"<center>512</center><deadband>10</deadband>", 502, 0.0},
        {"<center>512</center><deadband>10</deadband>", 512, 0.0},
        {"<center>512</center><deadband>10</deadband>", 522, 0.0},
        {"<center>512</center><deadband>10</deadband>", 501, -1.0 / 502},
        {"<center>512</center><deadband>10</deadband>", 523, 1.0 / 501},
        {"<center>512</center><deadband>10</deadband>", 0, -1.0},
        {"<center>512</center><deadband>10</deadband>", 1023, 1.0},
        {"<center>512</center>", 0, -1.0},
        // One-sided levers go from 0 to 1.
        {"", 0, 0.0},
        {"", 1023, 1.0},
        {"<min>100</min><max>300</max>", 150, 0.25},
        {"<min>100</min><max>300</max>", 50, 0.0},
        // Factor and offset apply after scaling, and the result stays in range.
        {"<center>512</center><factor>0.5</factor><offset>0.25</offset>", 1023, 0.75},
        {"<center>512</center><factor>4</factor>", 1023, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " reading " + std::to_string(c.reading));
        // The cases share one tree. Without this a centre or dead band from the case before would
        // still be there for a case that does not set it, such as the one-sided levers.
        avGetNode("/input", true)->removeChildren("atc-board");
        configure(analog(c.settings));
        b0.sample(3, c.reading);
        cycle();
        // Scaled in double precision, then held in single precision.
        EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/aileron"), double(float(c.expected)));
    }
}

TEST_F(ATCInputTest, HysteresisKeepsSmallMovesAndTakesLargerOnes)
{
    // A travel of 0 to 1000 makes the expected value simply the accepted reading divided by 1000.
    configure(analog("<min>0</min><max>1000</max><hysteresis>5</hysteresis>"));
    // The index in the path is the channel's n. The node has to exist before the first cycle, and
    // the check below stops the test here rather than at a null pointer at its end.
    const KSPropertyNode* last = avGetNode("/input/atc-board[0]/analog-in/channel[3]/last-raw-value");
    ASSERT_TRUE(last);
    struct Step {
        int reading;
        double expected;
    };
    // From 0, 500 is taken; 504 (a move of 4) keeps 500; 505 (a move of 5) is taken.
    for (const Step& s : {Step{500, 0.5}, Step{504, 0.5}, Step{505, 0.505}, Step{501, 0.505}, Step{499, 0.499}}) {
        b0.sample(3, s.reading);
        cycle();
        EXPECT_FLOAT_EQ(float(avGetDouble("/controls/flight/aileron")), float(s.expected)) << s.reading;
    }
    // Moves are measured from the last accepted reading, not from the last one seen. 501 is 4 away
    // from the accepted 505 and is dropped; 499 is 6 away and is taken, although it is just 2 away
    // from 501.
    EXPECT_EQ(last->getIntValue(), 499);
}

TEST(ATCResolverStep, AJumpAcrossTheWrapIsASmallStep)
{
    // The first reading starts the tracker at itself.
    AVATCResolverState s{1010, 1010, 1010};
    // From 1010 to 5 the raw difference is -1005, yet the knob has moved a little forward across
    // the wrap. The expected step is 0, not a large turn backwards.
    const int readings[] = {1010, 5, 40, 70, 100, 130};
    const int steps[] = {0, 0, 6, 0, 6, 30};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(avATCResolverStep(readings[i], s), steps[i]) << "reading " << readings[i];
    // The tracker's memory after the last call: the newest reading, 130, is in both r0 and r1, and
    // the one before it, 100, is in r2.
    EXPECT_EQ(s.r0, 130);
    EXPECT_EQ(s.r1, 130);
    EXPECT_EQ(s.r2, 100);

    // Turning the other way across the wrap: down through 0 counts negative steps.
    AVATCResolverState back{40, 40, 40};
    // Just the sign of the total is checked here, so this half pins the direction across the wrap
    // and not the size of single steps.
    int sum = 0;
    for (int r : {40, 10, 1015, 990, 960})
        sum += avATCResolverStep(r, back);
    EXPECT_LT(sum, 0);
}

TEST_F(ATCInputTest, ResolverKnobsTurnTheirTargetAndWrapAHeading)
{
    // The start values are chosen for the wrap: 355 passes 360 during the turn, and 1e30 is so
    // large that taking 360 away would not change a double at all, so a loop of subtractions would
    // not end.
    avSetDouble("/autopilot/settings/heading-bug-deg", 355);
    avSetDouble("/autopilot/settings/target-speed-kt", 1e30);
    configure("<analog-in><channel n=\"7\"><type>avionics-resolver</type>"
              "<prop>/autopilot/settings/heading-bug-deg</prop><compass-heading>true</compass-heading>"
              "</channel><channel n=\"8\"><type>avionics-resolver</type><prop>/autopilot/settings/target-speed-kt</prop>"
              "<compass-heading>true</compass-heading></channel>"
              "<channel n=\"9\"><type>avionics-resolver</type><prop>/autopilot/settings/vertical-speed-fpm</prop>"
              "<factor>100</factor><max-clamp>500</max-clamp></channel></analog-in>");
    // Steps 0, 0, 6, 0, 6, 30 averaged: 0, 0, 3, 1.5, 3.75, 16.875.
    for (int r : {1010, 5, 40, 70, 100, 130}) {
        b0.sample(7, r);
        b0.sample(8, r);
        b0.sample(9, r);
        cycle();
    }
    // Each average is half the sum of the previous average and the new step, for example (3.75 +
    // 30) / 2 = 16.875. The averages add up to 25.125, so the heading ends at 380.125 - 360 =
    // 20.125.
    EXPECT_NEAR(avGetDouble("/autopilot/settings/heading-bug-deg"), 355 + 25.125 - 360, 1e-3);
    EXPECT_NEAR(avGetDouble("/input/atc-board[0]/analog-in/channel[7]/diff-average"), 16.875, 1e-9);
    EXPECT_TRUE(avGetBool("/input/atc-board[0]/analog-in/channel[7]/is-inited"));
    // The tracker's state is kept in the channel's own nodes; raw[2] holds the same 100 that r2
    // ends with in the step test above.
    EXPECT_EQ(avGetInt("/input/atc-board[0]/analog-in/channel[7]/raw[2]"), 100);
    // A huge heading is wrapped at once rather than by 360 at a time.
    const double wrapped = avGetDouble("/autopilot/settings/target-speed-kt");
    EXPECT_GE(wrapped, 0);
    EXPECT_LT(wrapped, 360);
    // The factor of 100 turns the averages into 300, 150, 375 and 1687.5. The sum passes 500 at
    // the third of these, and the clamp holds it there.
    EXPECT_DOUBLE_EQ(avGetDouble("/autopilot/settings/vertical-speed-fpm"), 500);
}

TEST_F(ATCInputTest, RadioSwitchesAreBitFieldsOfTheirByte)
{
    // The shift is applied before the mask: 0xB0 shifted right by 4 is 1011 binary, and mask 3
    // leaves 3. Bit 0 of the same byte is 0, so the inverted entry reads 1.
    configure("<radio-switches>"
              "<switch><byte>3</byte><right-shift>4</right-shift><mask>3</mask><prop>/r/field</prop></switch>"
              "<switch><byte>3</byte><mask>1</mask><invert>true</invert><prop>/r/inverted</prop></switch>"
              "<switch><byte>31</byte><factor>25</factor><offset>108</offset><prop>/r/a</prop><prop>/r/b</prop></switch>"
              "<other><byte>2</byte><prop>/r/other</prop></other>"
              "</radio-switches>");
    b0.radioSwitches[3] = 0xB0;  // 1011 0000
    b0.radioSwitches[31] = 2;
    cycle();
    EXPECT_EQ(avGetInt("/r/field"), 3);
    EXPECT_EQ(avGetInt("/r/inverted"), 1);
    // 2 * 25 + 108 = 158: the factor comes before the offset, and an entry with several targets
    // writes the same value to each.
    EXPECT_EQ(avGetInt("/r/a"), 158);
    EXPECT_EQ(avGetInt("/r/b"), 158);
    // An element with another name than switch is passed over, so its target node is not even
    // created.
    EXPECT_FALSE(avHasNode("/r/other"));
}

TEST_F(ATCInputTest, MatrixSwitchesReadCellsCombinationsAndSums)
{
    // The two halves of the image are laid out differently. In bytes 0 to 7 the byte number is the
    // column and the bit the row; in bytes 8 to 15 the byte number less 8 is the row and the bit
    // the column less 8. So byte 2, bit 5 is row 5, column 2, while byte 14, bit 3 is row 6,
    // column 11.
    uint8_t image[kATCSwitchBytes] = {};
    image[2] = 1 << 5;   // row 5, column 2
    image[8 + 6] = 1 << 3;  // row 6, column 11
    uint8_t m[8][16];
    avATCDecodeSwitchMatrix(image, m);
    int on = 0;
    for (auto& row : m)
        for (uint8_t cell : row)
            on += cell;
    // Counting the cells as well shows that a set bit lights its own cell and no other.
    EXPECT_EQ(on, 2);
    EXPECT_EQ(m[5][2], 1);
    EXPECT_EQ(m[6][11], 1);

    configure("<switches>"
              "<switch><type>avionics</type><row>5</row><col>2</col><prop>/s/cell</prop></switch>"
              "<switch><type>flight</type><row>5</row><col>3</col><invert>true</invert><factor>2</factor>"
              "<prop>/s/inverted</prop></switch>"
              // The position without a value keeps the previous one's (0 at the start).
              "<combo-switch><type>engine</type><position><row>0</row><col>0</col></position>"
              "<position><col>2</col><row>5</row><value>3</value></position><prop>/s/combo</prop></combo-switch>"
              "<additive-switch><type>avionics</type><position><row>5</row><col>2</col><value>1</value></position>"
              "<position><row>6</row><col>11</col><value>4</value></position>"
              "<position><row>7</row></position><prop>/s/sum</prop></additive-switch>"
              "<switch><type>radio</type><row>5</row><col>2</col><prop>/s/never</prop></switch>"
              "</switches>");
    std::memcpy(b0.switches, image, sizeof image);
    // A start value that neither state of the switch could write, so a write by the entry of type
    // radio would show.
    avSetDouble("/s/never", -1);
    cycle();
    EXPECT_DOUBLE_EQ(avGetDouble("/s/cell"), 1);
    // Row 5, column 3 is off; inversion makes it 1 and the factor then 2.
    EXPECT_DOUBLE_EQ(avGetDouble("/s/inverted"), 2);
    EXPECT_DOUBLE_EQ(avGetDouble("/s/combo"), 3);
    // The lit positions add up: 1 + 4. The third position gives just a row, which does not get the
    // entry refused, and its cell is off and adds nothing.
    EXPECT_DOUBLE_EQ(avGetDouble("/s/sum"), 5);
    EXPECT_DOUBLE_EQ(avGetDouble("/s/never"), -1);

    // The combination's first position is taken first, and it has no value: 0.
    b0.switches[0] = 1;  // row 0, column 0
    // The bit for row 5, column 2 is still set from the first image, so both positions of the
    // combination are on and their order decides.
    cycle();
    EXPECT_DOUBLE_EQ(avGetDouble("/s/combo"), 0);
}

TEST_F(ATCInputTest, AFilteredSwitchWaitsForThreeEqualCycles)
{
    configure("<switches><switch><type>avionics</type><row>1</row><col>1</col><steady-state-filter>3</steady-state-filter>"
              "<prop>/s/filtered</prop></switch></switches>");
    // Differs from both switch states, so the checks tell "not written yet" from a written 0.
    avSetDouble("/s/filtered", -1);
    b0.switches[1] = 1 << 1;
    // The change itself, then three cycles equal to the one before: written on the third.
    for (int i = 0; i < 3; ++i) {
        cycle();
        EXPECT_DOUBLE_EQ(avGetDouble("/s/filtered"), -1) << "cycle " << i;
    }
    cycle();
    EXPECT_DOUBLE_EQ(avGetDouble("/s/filtered"), 1);
    // A bounce starts the count again.
    b0.switches[1] = 0;
    // This cycle sees the switch off, so going back on in the next one is a second change.
    cycle();
    b0.switches[1] = 1 << 1;
    // Cleared again because the first half left a 1 here, which a write that came too early would
    // merely repeat.
    avSetDouble("/s/filtered", -1);
    cycle();
    cycle();
    EXPECT_DOUBLE_EQ(avGetDouble("/s/filtered"), -1);
    // The cycle that sees the change back counts 0 and the equal one after it counts 1, still
    // short of 3.
    EXPECT_EQ(avGetInt("/input/atc-board[0]/switches/switch/filter-count"), 1);
}

TEST_F(ATCInputTest, PedalAndFlightControlSwitchesHoldTheirChannels)
{
    // Channel 0 has two types, so both ignore switches apply to it; channel 1 is flight alone and
    // channel 2 is neither.
    configure("<analog-in><channel n=\"0\"><type>flight</type><type>pedals</type><prop>/controls/flight/rudder</prop>"
              "<center>512</center></channel>"
              "<channel n=\"1\"><type>flight</type><prop>/controls/flight/elevator</prop><center>512</center></channel>"
              "<channel n=\"2\"><type>avionics-simple</type><prop>/instrumentation/dimmer</prop></channel>"
              "</analog-in>");
    b0.sample(0, 1023);
    b0.sample(1, 1023);
    b0.sample(2, 1023);
    avSetDouble("/controls/flight/rudder", 0.2);
    avSetBool("/input/atcsim/ignore-pedal-controls", true);
    cycle();
    EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/rudder"), 0.2);
    // The pedal switch holds just the channel that also has the type pedals; the other flight
    // channel is still written.
    EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/elevator"), 1);

    avSetBool("/input/atcsim/ignore-pedal-controls", false);
    avSetBool("/input/atcsim/ignore-flight-controls", true);
    avSetDouble("/controls/flight/elevator", 0.3);
    cycle();
    // The pedal switch is off again, but the rudder is a flight channel too and stays held by the
    // other switch.
    EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/rudder"), 0.2);
    EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/elevator"), 0.3);
    // Channels of type avionics-simple go on being written while flight controls are ignored.
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/dimmer"), 1);

    avSetBool("/input/atcsim/ignore-flight-controls", false);
    cycle();
    // The reading has been 1023 all along. A held channel takes it up once released, without
    // needing the control to move.
    EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/rudder"), 1);
}

TEST_F(ATCInputTest, ControlsKeepTheirValuesUntilTheFirstImageArrives)
{
    configure("<analog-in><channel n=\"1\"><type>flight</type><prop>/controls/flight/elevator</prop>"
              "<center>512</center></channel></analog-in>"
              "<switches><switch><type>avionics</type><row>0</row><col>0</col><invert>true</invert>"
              "<prop>/s/cell</prop></switch></switches>"
              "<radio-switches><switch><byte>0</byte><offset>7</offset><prop>/r/byte</prop></switch></radio-switches>");
    // These start values differ from what an image of zeros would give: -1 for the elevator, 1 for
    // the inverted cell and 0 + 7 = 7 for the radio byte.
    avSetDouble("/controls/flight/elevator", 0.3);
    avSetDouble("/s/cell", 0.5);
    avSetInt("/r/byte", 3);
    b0.deliverImages = false;
    for (int i = 0; i < 3; ++i)
        cycle();
    // An all-zero image with a centre would have pushed the elevator to full deflection.
    EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/elevator"), 0.3);
    EXPECT_DOUBLE_EQ(avGetDouble("/s/cell"), 0.5);
    EXPECT_EQ(avGetInt("/r/byte"), 3);
    b0.deliverImages = true;
    // The centre position, so the elevator must go to 0 on the first delivered image; the other
    // two entries then read real zeros.
    b0.sample(1, 512);
    cycle();
    EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/elevator"), 0);
    EXPECT_DOUBLE_EQ(avGetDouble("/s/cell"), 1);
    EXPECT_EQ(avGetInt("/r/byte"), 7);
}

TEST_F(ATCInputTest, EntriesThatCannotWorkAreRefusedWhenRead)
{
    // The capture has to exist before configure(), because the messages come while the entries are
    // read and not during the cycle.
    avtest::LogCapture log(KS_ALERT);
    // Each bad entry breaks one rule. Equal min and max leave no span to divide by, and centre 10
    // with dead band 10 puts the lower edge at 0, which leaves no travel below it. A missing byte,
    // row or column is reported as -1. Byte 31, row 7 and column 15 are the last that fit.
    configure("<analog-in>"
              "<channel n=\"32\"><type>flight</type><prop>/bad/channel</prop></channel>"
              "<channel n=\"4\"><type>flight</type><min>500</min><max>500</max><prop>/bad/range</prop></channel>"
              "<channel n=\"5\"><type>flight</type><center>10</center><deadband>10</deadband><prop>/bad/side</prop></channel>"
              "<channel n=\"6\"><type>flight</type><prop>/good/analog</prop></channel>"
              "<lever><type>flight</type><prop>/bad/name</prop></lever>"
              "</analog-in>"
              "<radio-switches>"
              "<switch><prop>/bad/nobyte</prop></switch>"
              "<switch><byte>32</byte><prop>/bad/byte</prop></switch>"
              "<switch><byte>1</byte><right-shift>40</right-shift><prop>/bad/shift</prop></switch>"
              "<switch><byte>1</byte><prop>/good/radio</prop></switch>"
              "</radio-switches>"
              "<switches>"
              "<switch><type>avionics</type><col>1</col><prop>/bad/norow</prop></switch>"
              "<switch><type>avionics</type><row>8</row><col>1</col><prop>/bad/row</prop></switch>"
              "<switch><type>avionics</type><row>0</row><col>16</col><prop>/bad/col</prop></switch>"
              "<combo-switch><type>avionics</type><position><row>1</row></position><prop>/bad/position</prop></combo-switch>"
              "<switch><type>avionics</type><row>7</row><col>15</col><prop>/good/switch</prop></switch>"
              "</switches>");
    cycle();
    const auto messages = log.take();
    // One entry survives from each of the three groups.
    EXPECT_EQ(board->entryCount(), 3);
    for (const char* why : {"channel 32 is outside 0-31", "leaves no travel", "byte -1 is missing or outside 0-31",
                            "byte 32 is missing", "right-shift 40 is outside", "row -1, col 1 is missing",
                            "row 8, col 1", "row 0, col 16", "position 0 at row 1, col -1"})
        EXPECT_TRUE(avtest::LogCapture::contains(messages, why)) << why;
    // A refusal comes before the targets are looked up, so not even an empty node may be left
    // behind.
    for (const char* path : {"/bad/channel", "/bad/range", "/bad/side", "/bad/name", "/bad/nobyte", "/bad/byte",
                             "/bad/shift", "/bad/norow", "/bad/row", "/bad/col", "/bad/position"})
        EXPECT_FALSE(avHasNode(path)) << path;
    for (const char* path : {"/good/analog", "/good/radio", "/good/switch"})
        EXPECT_TRUE(avHasNode(path)) << path;
}

TEST_F(ATCInputTest, OpenTwiceAndProcessBeforeOpenAreRefused)
{
    avtest::LogCapture log(KS_ALERT);
    // A board of its own with number 1 and no configuration; the fixture's board stays null in
    // this test. The number appears in both messages and in the file path.
    AVATCInput closed(1, KSPath());
    EXPECT_FALSE(closed.process());
    EXPECT_TRUE(closed.open());
    EXPECT_FALSE(closed.open());
    EXPECT_EQ(closed.analogInFile(), "/proc/atcflightsim/board1/analog_in");
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "This board has not been opened for input! 1"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "This board is already open for input! 1"));
}

} // namespace

// A board of every kind of entry, mixed, some sharing a target, over cycles that move the
// images and the pedal and flight-control switches: each cycle's values, and the order in
// which the shared target heard its writes, stay exactly what they were.
class WriteOrder : public KSPropertyChangeListener
{
public:
    // Called for writes that repeat the old value too, which is why the expected text can hold the
    // same number twice in a row.
    void valueChanged(KSPropertyNode* node) override
    {
        // Nine significant digits tell any two single-precision values apart, and such a number
        // fits easily into the buffer.
        char text[32];
        std::snprintf(text, sizeof text, " %.9g", node->getDoubleValue());
        heard += text;
    }
    std::string heard;
};

TEST_F(ATCInputTest, AMixedBoardWritesTheSameValuesInTheSameOrder)
{
    // Four entries write /m/shared: channels 0 and 3, the engine switch and the last switch, so
    // the last one decides what a cycle leaves there. Types dial and lamp are not acted on, so a6
    // and s3 stay 0; channel 7 and radio byte 4 have no target. The combination's second position
    // gives no row and takes row 2 from the first.
    configure("<analog-in>"
              "<channel n=\"0\"><type>flight</type><center>500</center><deadband>8</deadband><hysteresis>3</hysteresis>"
              "<prop>/m/shared</prop><prop>/m/a0</prop></channel>"
              "<channel n=\"1\"><type>flight</type><type>pedals</type><min>20</min><max>900</max><factor>1.5</factor>"
              "<offset>-0.25</offset><prop>/m/a1</prop></channel>"
              "<channel n=\"2\"><type>avionics-simple</type><center>300</center><prop>/m/a2</prop></channel>"
              "<channel n=\"3\"><type>avionics-simple</type><min>100</min><max>800</max><prop>/m/shared</prop></channel>"
              "<channel n=\"4\"><type>avionics-resolver</type><factor>2</factor><compass-heading>true</compass-heading>"
              "<prop>/m/heading</prop></channel>"
              "<channel n=\"5\"><type>flight</type><center>512</center><prop>/m/a5</prop></channel>"
              "<channel n=\"6\"><type>dial</type><prop>/m/a6</prop></channel>"
              "<channel n=\"7\"><type>avionics-simple</type></channel>"
              "<channel n=\"8\"><type>flight</type><prop>/m/a8</prop></channel>"
              "</analog-in>"
              "<radio-switches>"
              "<switch><byte>0</byte><right-shift>2</right-shift><mask>7</mask><prop>/m/r0</prop></switch>"
              "<switch><byte>1</byte><mask>1</mask><invert>true</invert><factor>5</factor><offset>-2</offset>"
              "<prop>/m/r1</prop><prop>/m/r1b</prop></switch>"
              "<switch><byte>2</byte><factor>100000000</factor><prop>/m/r2</prop></switch>"
              "<switch><byte>3</byte><offset>-2147483000</offset><factor>-10</factor><prop>/m/r3</prop></switch>"
              "<switch><byte>4</byte></switch>"
              "<switch><byte>5</byte><right-shift>4</right-shift><mask>15</mask><prop>/m/r5</prop></switch>"
              "</radio-switches>"
              "<switches>"
              "<switch><type>flight</type><row>0</row><col>0</col><prop>/m/s0</prop></switch>"
              "<switch><type>avionics</type><row>3</row><col>9</col><invert>true</invert><factor>2.5</factor>"
              "<prop>/m/s1</prop></switch>"
              "<switch><type>engine</type><row>7</row><col>15</col><prop>/m/s2</prop><prop>/m/shared</prop></switch>"
              "<switch><type>lamp</type><row>1</row><col>1</col><prop>/m/s3</prop></switch>"
              "<combo-switch><type>avionics</type><position><row>2</row><col>4</col><value>1</value></position>"
              "<position><col>12</col><value>2</value></position><factor>3</factor><prop>/m/combo</prop></combo-switch>"
              "<additive-switch><type>flight</type><position><row>0</row><col>0</col><value>1</value></position>"
              "<position><row>3</row><col>9</col><value>4</value></position><prop>/m/sum</prop></additive-switch>"
              "<switch><type>avionics</type><row>5</row><col>6</col><steady-state-filter>2</steady-state-filter>"
              "<prop>/m/filtered</prop></switch>"
              "<switch><type>avionics</type><row>6</row><col>10</col><prop>/m/shared</prop></switch>"
              "</switches>");
    const char* targets[] = {"/m/shared", "/m/a0", "/m/a1", "/m/a2", "/m/heading", "/m/a5", "/m/a6", "/m/a8",
                             "/m/r0", "/m/r1", "/m/r1b", "/m/r2", "/m/r3", "/m/r5", "/m/s0", "/m/s1", "/m/s2",
                             "/m/s3", "/m/combo", "/m/sum", "/m/filtered"};
    WriteOrder order;
    // Attached after configure(), so it hears the writes of the cycles alone.
    avGetNode("/m/shared", true)->addChangeListener(&order);
    struct Cycle {
        int readings[9];
        uint8_t radios[6];
        uint8_t switches[16];
        bool ignorePedals, ignoreFlight;
    };
    // Readings are in channel order. The cycles step around dead band and hysteresis (510 then
    // 512), past the ends of a travel (1000 and 99 for 100 to 800), and turn channel 4 across its
    // wrap (130, 1010, 5). The third ignores the pedals and the fourth the flight controls, and
    // the fifth releases both.
    const Cycle cycles[] = {
        {{500, 10, 0, 450, 100, 1023, 7, 9, 600},
         {0x1C, 0, 3, 1, 0, 0xA5},
         {0x01, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0x02, 0, 0x40, 0x04, 0x80},
         false,
         false},
        {{510, 455, 301, 1000, 130, 0, 7, 9, 601},
         {0xFF, 1, 255, 255, 9, 0x5A},
         {0x00, 0x02, 0, 0, 0, 0, 0x20, 0, 0, 0, 0x10, 0, 0, 0x40, 0, 0x80},
         false,
         false},
        {{512, 900, 1023, 99, 1010, 511, 7, 9, 0},
         {0x03, 2, 0, 128, 9, 0x0F},
         {0x01, 0x02, 0, 0, 0x04, 0, 0x20, 0, 0, 0, 0x10, 0x02, 0, 0x40, 0x04, 0},
         true,
         false},
        {{490, 20, 299, 800, 5, 513, 7, 9, 1023},
         {0x1C, 0, 3, 1, 0, 0xA5},
         {0x01, 0x02, 0, 0, 0x04, 0, 0x20, 0, 0, 0, 0x10, 0x02, 0, 0x40, 0x04, 0},
         false,
         true},
        {{489, 21, 300, 801, 40, 1023, 7, 9, 1},
         {0x00, 0, 1, 0, 0, 0xF0},
         {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0},
         false,
         false},
    };
    std::string values;
    for (const Cycle& c : cycles) {
        for (int ch = 0; ch < 9; ++ch)
            b0.sample(ch, c.readings[ch]);
        std::memcpy(b0.radioSwitches, c.radios, sizeof c.radios);
        std::memcpy(b0.switches, c.switches, sizeof c.switches);
        avSetBool("/input/atcsim/ignore-pedal-controls", c.ignorePedals);
        avSetBool("/input/atcsim/ignore-flight-controls", c.ignoreFlight);
        cycle();
        for (const char* path : targets) {
            char text[64];
            // Skips the "/m/" in front of each target, so a line shows short names.
            std::snprintf(text, sizeof text, "%s=%.9g ", path + 3, avGetDouble(path));
            values += text;
        }
        values += "\n";
    }
    avGetNode("/m/shared")->removeChangeListener(&order);
    const char* expected =
        "shared=1 a0=0 a1=0 a2=-1 heading=0 a5=1 a6=0 a8=0.586510241 r0=7 r1=3 r1b=3 r2=300000000 r3=-2.14748301e+09 r5=10 s0=1 s1=0 s2=1 s3=0 combo=3 sum=5 filtered=0 \n"
        "shared=0 a0=0.00388349523 a1=0.491477251 a2=0.0013831259 heading=0 a5=-1 a6=0 a8=0.587487757 r0=7 r1=-2 r1b=-2 r2=2.14748365e+09 r3=-2.14748365e+09 r5=5 s0=0 s1=2.5 s2=1 s3=0 combo=6 sum=0 filtered=0 \n"
        "shared=1 a0=0.00388349523 a1=0.491477251 a2=1 heading=0 a5=-0.001953125 a6=0 a8=0 r0=0 r1=3 r1b=3 r2=0 r3=-2.14748365e+09 r5=0 s0=1 s1=0 s2=0 s3=0 combo=3 sum=5 filtered=0 \n"
        "shared=1 a0=0.00388349523 a1=0.491477251 a2=-0.00333333341 heading=354 a5=-0.001953125 a6=0 a8=0 r0=7 r1=3 r1b=3 r2=300000000 r3=-2.14748301e+09 r5=10 s0=1 s1=0 s2=0 s3=0 combo=3 sum=5 filtered=1 \n"
        "shared=0 a0=-0.00609756075 a1=0 a2=0 heading=357 a5=1 a6=0 a8=0.000977517106 r0=0 r1=3 r1b=3 r2=100000000 r3=-2.147483e+09 r5=15 s0=0 s1=2.5 s2=0 s3=0 combo=0 sum=0 filtered=1 \n";
    EXPECT_EQ(values, expected);
    // Analog channels write before switches, each in configuration order, so the first cycle gives
    // 0, 0.5, 1, 1. The fourth gives just two values, 1 from channel 3 and 1 from the last switch:
    // ignoring the flight controls holds the engine switch as well as channel 0.
    EXPECT_EQ(order.heard, " 0 0.5 1 1 0.00388349523 1 1 0 0.00388349523 0 0 1 1 1 -0.00609756075 1 0 0");
}
