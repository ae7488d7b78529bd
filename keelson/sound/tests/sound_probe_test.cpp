// The probe as a second process: what it reports of a WAV file, the devices of the program's
// own device path on the null and wave-file back-ends, and a placed capture.
#include "sound_test_support.hpp"

#include <gtest/gtest.h>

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

#endif
