// The 8.33 kHz channel plan: channel names, numbers, carriers and widths as the ICAO plan
// gives them, the crew's off-plan settings snapped to a channel, and the channel number set
// directly.
#include "src/Instrumentation/comm/eight_point_three.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Instrumentation::EightPointThreeFrequencyFormatter;

// Holds a bare property node with a formatter attached to it by property names. The tests write
// one property and read the others back with no update call between, so the formatter must react
// to the write itself.
class EightPointThreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = new KSPropertyNode;
        formatter = std::make_unique<EightPointThreeFrequencyFormatter>(
            root.get(), "selected-mhz", "selected-mhz-fmt", "selected-channel-width-khz",
            "selected-real-frequency-mhz", "selected-channel");
    }
    double d(const char* name) const { return root->getDoubleValue(name); }

    // Declared before the formatter so that it is destroyed after it; the formatter was given the
    // raw node pointer.
    KSPropertyNode_ptr root;
    std::unique_ptr<EightPointThreeFrequencyFormatter> formatter;
};

// Each 25 kHz step carries four channels, named +0, +5, +10 and +15 kHz, with carriers at +0, +0,
// +8.33 and +16.67 kHz. For 121.52, the 3.5 MHz above 118 make 140 steps or 560 channels, and the
// snapped name .515 adds 3: channel 563 on 121.51667.
TEST_F(EightPointThreeTest, FrequenciesGiveTheirChannelsOnThePlan)
{
    struct Case {
        double set;
        double name;
        const char* text;
        int channel;
        double real;
        double width;
    } cases[] = {
        {118.000, 118.000, "118.000", 0, 118.00000, 25},
        {118.005, 118.005, "118.005", 1, 118.00000, 8.33},
        {118.010, 118.010, "118.010", 2, 118.00833, 8.33},
        {118.015, 118.015, "118.015", 3, 118.01667, 8.33},
        {118.025, 118.025, "118.025", 4, 118.02500, 25},
        {118.020, 118.015, "118.015", 3, 118.01667, 8.33},   // no channel is named .x20
        {121.52, 121.515, "121.515", 563, 121.51667, 8.33},
        {121.5, 121.500, "121.500", 560, 121.50000, 25},
        {140.0, 136.990, "136.990", 3039, 136.99167, 8.33},  // above the band
        {100.0, 118.000, "118.000", 0, 118.00000, 25},       // below it
        {NAN, 118.000, "118.000", 0, 118.00000, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        root->setDoubleValue("selected-mhz", c.set);
        EXPECT_DOUBLE_EQ(d("selected-mhz"), c.name);
        EXPECT_DOUBLE_EQ(formatter->currentFrequency(), c.name);
        EXPECT_EQ(std::string(root->getStringValue("selected-mhz-fmt")), c.text);
        EXPECT_EQ(root->getIntValue("selected-channel"), c.channel);
        // The table gives the carriers to five decimals, hence a tolerance of half the last digit.
        EXPECT_NEAR(d("selected-real-frequency-mhz"), c.real, 5e-6);
        EXPECT_DOUBLE_EQ(d("selected-channel-width-khz"), c.width);
    }
}

// Channel numbers wrap where frequencies stop at the band's ends. The 19 MHz from 118 hold 760
// steps of four channels, 3040 in all, so 3040 becomes 0, -1 becomes 3039 and 3041 becomes 1.
TEST_F(EightPointThreeTest, ChannelNumbersWrapAndSetTheFrequency)
{
    struct Case {
        int channel;
        double name;
        int kept;
    } cases[] = {{1, 118.005, 1}, {3, 118.015, 3}, {563, 121.515, 563}, {3039, 136.990, 3039},
                 {3040, 118.000, 0}, {-1, 136.990, 3039}, {3041, 118.005, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        root->setIntValue("selected-channel", c.channel);
        EXPECT_DOUBLE_EQ(d("selected-mhz"), c.name);
        EXPECT_EQ(root->getIntValue("selected-channel"), c.kept);
    }
}

TEST(EightPointThree, EveryChannelNameLeadsBackToItsChannelAndNoNameEndsInX20X45X70X95)
{
    for (int channel = 0; channel < EightPointThreeFrequencyFormatter::kChannels; ++channel) {
        const uint32_t khz = EightPointThreeFrequencyFormatter::nameKhzForChannel(channel);
        // One remainder covers all four endings, since 20, 45, 70 and 95 are each 20 above a
        // multiple of 25.
        ASSERT_NE(khz % 25, 20u) << channel;
        // Most of these quotients are inexact in binary, so the lookup has to tolerate a value
        // slightly off the name.
        const auto back = EightPointThreeFrequencyFormatter::channelForFrequency(khz / 1000.0);
        ASSERT_EQ(back.number, channel);
        ASSERT_EQ(back.nameKhz, khz);
        ASSERT_EQ(back.widthKhz, channel % 4 == 0 ? 25.0 : 8.33);
    }
}

} // namespace
