// The probe's ident command as a second process: the file it writes and what sox hears.
#include "keelson/sound/tests/sound_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

#ifdef SOUND_PROBE

// Both tests start the probe as a child process and check three things: its exit status, its
// printed report word for word, and the WAV it wrote, which sox measures for length and peak
// frequency. Each table row carries the expected report with the numbers behind it. Bad arguments
// must end in status 2.
TEST(IdentProbe, WritesAnIdentAnyoneCanPlay)
{
    struct Case {
        const char* text;
        const char* hz;
        const char* report;
        double bytes;
        double tone;
    };
    const Case cases[] = {
        {"VOR", "1020", "bytes: 91260\nseconds: 4.139\ntone: 1050 Hz\n", 91260, 1050.0},
        {"YVR", "1350", "bytes: 95316\nseconds: 4.323\ntone: 1378 Hz\n", 95316, 1378.1},
    };
    for (const Case& c : cases) {
        const KSPath out = soundtest::file(std::string("ident-") + c.text + ".wav");
        int status = -1;
        const std::string report =
            soundtest::run({"env", "ALSOFT_DRIVERS=null", SOUND_PROBE, "ident", c.text, c.hz, "--out", out.utf8Str()},
                           &status);
        EXPECT_EQ(status, 0) << report;
        EXPECT_EQ(report, c.report);
        // One byte is one sample at 22050 Hz, so 91260 bytes last 4.139 s.
        EXPECT_NEAR(soundtest::soxStat(out, "Length (seconds)"), c.bytes / 22050, 1e-3) << c.text;
        EXPECT_NEAR(soundtest::soxPeakFrequency(out), c.tone, 2.0) << c.text;
    }
    // A frequency of zero and a call without frequency or output file are both refused.
    int status = -1;
    soundtest::run({SOUND_PROBE, "ident", "VOR", "0", "--out", soundtest::file("bad.wav").utf8Str()}, &status);
    EXPECT_EQ(status, 2);
    soundtest::run({SOUND_PROBE, "ident", "VOR"}, &status);
    EXPECT_EQ(status, 2);
}

TEST(IdentProbe, WritesAMarkerBeaconAsTheReceiverLoopsIt)
{
    struct Case {
        const char* kind;
        const char* report;
        double tone;
    };
    const Case cases[] = {{"outer", "pattern: 22050 samples\n", 400.9}, {"middle", "pattern: 13926 samples\n", 1378.1},
                          {"inner", "pattern: 22050 samples\n", 3150.0}};
    for (const Case& c : cases) {
        const KSPath out = soundtest::file(std::string("marker-") + c.kind + ".wav");
        int status = -1;
        const std::string report = soundtest::run({SOUND_PROBE, "beacon", c.kind, "3", "--out", out.utf8Str()}, &status);
        EXPECT_EQ(status, 0) << report;
        EXPECT_EQ(report, c.report);
        // The file lasts the three seconds asked for, whatever the pattern's length: 13926 samples
        // are only 0.63 s, so the middle marker's pattern has to repeat.
        EXPECT_NEAR(soundtest::soxStat(out, "Length (seconds)"), 3.0, 1e-3) << c.kind;
        EXPECT_NEAR(soundtest::soxPeakFrequency(out), c.tone, 6.0) << c.kind;
    }
    int status = -1;
    soundtest::run({SOUND_PROBE, "beacon", "fan", "3", "--out", soundtest::file("fan.wav").utf8Str()}, &status);
    EXPECT_EQ(status, 2);
}

#endif
