// The receivers' ident tones once the sound library is linked: the Morse generator's sample
// of the ident, and none for what no tone can be made of.
#include "src/Instrumentation/radios/ident_tone.hpp"
#include "src/Sound/beacon.hpp"

#include <gtest/gtest.h>

#include <limits>

TEST(RadioIdentTones, AreTheMorseGeneratorsSamples)
{
    KSSharedPtr<KSSoundSample> tone = avradio::makeIdentTone("YVR", 1020);
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->get_size(), AVMorse::instance()->make_ident_data("YVR", 1020).size());

    for (double hz : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(avradio::makeIdentTone("YVR", hz)) << hz;
    EXPECT_FALSE(avradio::makeIdentTone("", 1020));
}
