// The probe as a second process: what it reports of a WAV file, the devices of the program's
// own device path on the null and wave-file back-ends, a placed capture, and a sound
// configuration driven by timed property writes.
#include "sound_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#ifdef SOUND_PROBE

namespace {

std::string probe(std::vector<std::string> args, int* status, const std::string& drivers = "null",
                  const std::string& conf = "")
{
    std::vector<std::string> argv = {"env", "ALSOFT_DRIVERS=" + drivers};
    if (!conf.empty())
        argv.push_back("ALSOFT_CONF=" + conf);
    argv.push_back(SOUND_PROBE);
    argv.insert(argv.end(), args.begin(), args.end());
    return soundtest::run(argv, status);
}

} // namespace

TEST(SoundProbe, WavinfoReportsTheDecodedFile)
{
    const KSPath ima = soundtest::makeSine("probe-ima.wav", {"-c", "2", "-e", "ima-adpcm"});
    const KSPath raw = soundtest::file("probe-ima.raw");
    int status = -1;
    const std::string out = probe({"wavinfo", ima.utf8Str(), "--raw", raw.utf8Str()}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("format: 18\n"), std::string::npos) << out;
    EXPECT_NE(out.find("frequency: 22050\n"), std::string::npos) << out;
    EXPECT_NE(out.find("size: 88880\n"), std::string::npos) << out;
    EXPECT_EQ(soundtest::readBytes(raw).size(), 88880u);

    soundtest::writeBytes(soundtest::file("probe-bad.wav"), "RIFX");
    probe({"wavinfo", soundtest::file("probe-bad.wav").utf8Str()}, &status);
    EXPECT_EQ(status, 1);
}

TEST(SoundProbe, DevicesOpensTheNullAndWaveFileBackEnds)
{
    int status = -1;
    std::string out = probe({"devices"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("vendor: OpenAL Community\nrenderer: OpenAL Soft\nsources: 128\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  No Output\n"), std::string::npos) << out;

    const KSPath written = soundtest::file("wave-out.wav");
    const KSPath conf = soundtest::file("wave.conf");
    soundtest::writeBytes(conf, "[wave]\nfile = " + written.utf8Str() + "\n");
    out = probe({"devices"}, &status, "wave", conf.utf8Str());
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("  Wave File Writer\n"), std::string::npos) << out;
    EXPECT_EQ(soundtest::readBytes(written).substr(0, 4), "RIFF");
}

TEST(SoundProbe, PlaceCapturesEachDistance)
{
    const KSPath tone = soundtest::makeSine("probe-tone.wav", {"-c", "1", "-b", "16"});
    const KSPath capture = soundtest::file("probe-capture.wav");
    int status = -1;
    const std::string out = probe({"place", tone.utf8Str(), "--ref", "60", "--max", "6000", "--at",
                                   "60,1000,7000", "--out", capture.utf8Str()},
                                  &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("at 60 m: sounding"), std::string::npos) << out;
    EXPECT_NE(out.find("at 1000 m: sounding"), std::string::npos) << out;
    EXPECT_NE(out.find("at 7000 m: out of range"), std::string::npos) << out;
    // Three seconds of 16-bit stereo at 44100 Hz after the 44-byte header.
    EXPECT_EQ(soundtest::readBytes(capture).size(), 44u + 3 * 44100 * 4);
    probe({"place", tone.utf8Str(), "--ref", "x"}, &status);
    EXPECT_EQ(status, 2);
}

namespace {

/// RMS of a 16-bit stereo capture between two times, full scale 1.
double captureRms(const std::string& bytes, double from, double to)
{
    const size_t header = 44, frame = 4, rate = 44100;
    double sum = 0;
    size_t n = 0;
    for (size_t i = header + size_t(from * rate) * frame; i + 1 < bytes.size() && i < header + size_t(to * rate) * frame;
         i += 2, ++n) {
        const int16_t v = int16_t(uint16_t(uint8_t(bytes[i])) | uint16_t(uint8_t(bytes[i + 1])) << 8);
        sum += double(v) * v;
    }
    return n ? std::sqrt(sum / double(n)) / 32768.0 : 0.0;
}

/// The times of the probe's "T NAME start" lines for one sound.
std::vector<double> starts(const std::string& out, const std::string& name)
{
    std::vector<double> at;
    std::istringstream lines(out);
    double t = 0;
    std::string who, what;
    while (lines >> t >> who >> what)
        if (who == name && what == "start")
            at.push_back(t);
    return at;
}

} // namespace

TEST(SoundProbe, FxDrivesASoundConfigurationByTimedWrites)
{
    // An engine tone whose volume follows the rpm (and a gain), a click on each rising edge
    // of gear-down, and a silent starter that waits two seconds.
    int status = -1;
    soundtest::run({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", soundtest::file("fx-engine.wav").utf8Str(),
                    "synth", "1", "sine", "220", "vol", "0.5"},
                   &status);
    ASSERT_EQ(status, 0);
    soundtest::run({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", soundtest::file("fx-click.wav").utf8Str(),
                    "synth", "0.03", "square", "2000"},
                   &status);
    ASSERT_EQ(status, 0);
    const KSPath config = soundtest::file("fx-test.xml");
    soundtest::writeBytes(config,
                          "<PropertyList><fx>"
                          "<engine><name>engine</name><mode>looped</mode><path>fx-engine.wav</path>"
                          "<property>/engines/engine/rpm</property>"
                          "<volume><property>/engines/engine/rpm</property><factor>0.0005</factor></volume>"
                          "<volume><property>/sim/test/gain</property></volume></engine>"
                          "<gear><name>click</name><path>fx-click.wav</path>"
                          "<property>/controls/gear/gear-down</property></gear>"
                          "<starter><name>starter</name><mode>looped</mode><path>fx-engine.wav</path>"
                          "<property>/controls/engines/starter</property><delay-sec>2</delay-sec>"
                          "<volume><factor>0</factor></volume></starter>"
                          "</fx></PropertyList>");
    const KSPath capture = soundtest::file("fx-capture.wav");
    const std::string out = probe({"fx", config.utf8Str(), "--set", "/sim/test/gain=1@0", "--set",
                                   "/engines/engine/rpm=2000@1", "--set", "/sim/test/gain=0.5@2", "--set",
                                   "/controls/engines/starter=1@0.5", "--set", "/controls/gear/gear-down=1@3.2",
                                   "--set", "/controls/gear/gear-down=0@3.5", "--set",
                                   "/controls/gear/gear-down=1@3.8", "--seconds", "4.5", "--out", capture.utf8Str()},
                                  &status);
    ASSERT_EQ(status, 0) << out;
    const std::string bytes = soundtest::readBytes(capture);
    ASSERT_EQ(bytes.size(), 44u + size_t(4.5 * 60) * 735 * 4);

    // rpm 0 is silent, rpm 2000 sounds, a gain of 0.5 takes 6.02 dB off.
    EXPECT_LT(captureRms(bytes, 0.1, 0.95), 1e-4);
    const double full = captureRms(bytes, 1.2, 1.95), half = captureRms(bytes, 2.2, 2.95);
    EXPECT_GT(full, 0.1);
    EXPECT_NEAR(20 * std::log10(half / full), -6.02, 0.5);

    // Each rising edge of gear-down clicks once.
    const std::vector<double> clicks = starts(out, "click");
    ASSERT_EQ(clicks.size(), 2u) << out;
    EXPECT_NEAR(clicks[0], 3.2, 0.02);
    EXPECT_NEAR(clicks[1], 3.8, 0.02);

    // The starter starts in the frame in which its play timer (counted from 0.5 s) reaches 2 s.
    const std::vector<double> starter = starts(out, "starter");
    ASSERT_EQ(starter.size(), 1u) << out;
    EXPECT_NEAR(starter[0], 2.5 - 1.0 / 60, 1.0 / 60 + 1e-3);

    // Bad writes and files are refused.
    probe({"fx", config.utf8Str(), "--set", "nonsense", "--out", capture.utf8Str()}, &status);
    EXPECT_EQ(status, 2);
    probe({"fx", soundtest::file("no-such.xml").utf8Str(), "--out", capture.utf8Str()}, &status);
    EXPECT_EQ(status, 1);
}

#endif
