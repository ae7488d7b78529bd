// The sound manager on OpenAL Soft's null back-end and on its loopback device: the device and
// its texts, the source pool, the buffer cache, the listener, and files that cannot be had.
#include "keelson/sound/sound_mgr.hpp"

#include "sound_test_support.hpp"

#include <al.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using soundtest::LogCapture;

namespace {

// Checks a KSSoundMgr that SetUp() has just opened, so each test starts with a full source pool
// and with no groups or buffers of its own. The tests act through the manager's public calls and
// compare its getters with the samples' own state, with OpenAL's listener state and with the log.
// A LogCapture collects only until its first count(), which detaches the sink, so whatever is to
// be counted must happen before that call. Buffer, source and listener checks need the open
// device, while groups are shown to survive stop().
class SoundMgrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called for its side effect: the first call sets the environment variables that choose
        // the back-end, and they have to be in place before init() opens a device.
        soundtest::workDir();
        mgr.init();
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
        // a device.
        ASSERT_TRUE(mgr.has_device());
    }

    KSSoundMgr mgr;
};

/// The playback devices openal-info lists under the tests' settings.
std::vector<std::string> openalInfoDevices()
{
    std::istringstream out(soundtest::run({"openal-info"}));
    std::vector<std::string> devices;
    std::string line;
    bool inList = false;
    // Names are the lines indented by four spaces right after the heading, stored without the
    // indent. The first line that breaks the pattern ends the list, which keeps indented lines of
    // later sections out.
    while (std::getline(out, line)) {
        if (line == "Available playback devices:") {
            inList = true;
        } else if (inList && line.rfind("    ", 0) == 0) {
            devices.push_back(line.substr(4));
        } else if (inList) {
            break;
        }
    }
    return devices;
}

} // namespace

TEST_F(SoundMgrTest, OpensTheDeviceOpenALOffersAndNamesItsImplementation)
{
    EXPECT_EQ(mgr.get_vendor(), "OpenAL Community");
    EXPECT_EQ(mgr.get_renderer(), "OpenAL Soft");
    EXPECT_TRUE(mgr.has_doppler_workaround());
    EXPECT_FLOAT_EQ(mgr.get_doppler_factor(), 100.0f);
    const std::vector<std::string> devices = mgr.get_available_devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices, openalInfoDevices());

    {
        // The capture starts after the init() of SetUp(), so the one message counted comes from
        // the repeated call.
        LogCapture log;
        mgr.init();
        EXPECT_EQ(log.count("Oops, OpenAL sound manager is already initialized."), 1u);
    }
    KSSampleGroup* avionics = mgr.find("avionics", true);
    EXPECT_EQ(mgr.find("avionics", true), avionics);
    mgr.stop();
    EXPECT_FALSE(mgr.has_device());
    EXPECT_EQ(mgr.get_vendor(), "unknown");
    EXPECT_EQ(mgr.get_renderer(), "unknown");
    // Looked up without the create flag: the same pointer shows that stop() closes the device but
    // keeps the groups.
    EXPECT_EQ(mgr.find("avionics"), avionics);

    // A name no device answers to falls back to the default one; an empty name opens it
    // without the alert.
    const struct { const char* name; size_t alerts; } cases[] = {{"no such device", 1}, {"", 0}};
    for (const auto& c : cases) {
        LogCapture log;
        mgr.set_device_name(c.name);
        mgr.init();
        EXPECT_TRUE(mgr.has_device()) << c.name;
        EXPECT_EQ(log.count("Error: Audio device not available, trying default."), c.alerts) << c.name;
        // The device must be closed before the next pass, or init() would only report that the
        // manager is already initialized and never try the new name.
        mgr.stop();
    }
}

TEST_F(SoundMgrTest, HandsOutAtMost128SourcesLastReleasedFirst)
{
    EXPECT_EQ(mgr.free_source_count(), 128u);
    std::vector<uint32_t> taken;
    for (int i = 0; i < 128; ++i) {
        taken.push_back(mgr.acquire_source());
        EXPECT_NE(taken.back(), KS_NO_SOURCE);
    }
    {
        // The sink listens from KS_BULK up, because the default minimum of KS_WARN would drop a
        // message of lower priority.
        LogCapture log(KS_BULK);
        EXPECT_EQ(mgr.acquire_source(), KS_NO_SOURCE);
        EXPECT_EQ(log.count("Sound manager: No more free sources available!\n"), 1u);
    }
    // The pool is empty here, so the released id is the only one the next call can hand out.
    mgr.release_source(taken[17]);
    EXPECT_EQ(mgr.acquire_source(), taken[17]);
    mgr.release_source(0xBADu);  // not handed out: nothing changes
    // Had the unknown id been taken into the pool, this would read 1.
    EXPECT_EQ(mgr.free_source_count(), 0u);
    EXPECT_EQ(mgr.used_source_count(), 128u);
    // The list still holds each id once, since the source acquired again is the one already stored
    // at index 17.
    for (uint32_t id : taken)
        mgr.release_source(id);
    EXPECT_EQ(mgr.free_source_count(), 128u);
}

TEST_F(SoundMgrTest, SamplesOfOneFileShareOneBuffer)
{
    const KSPath wav = soundtest::makeSine("shared.wav", {"-c", "1", "-b", "16"});
    KSSoundSample_ptr a = new KSSoundSample(wav.file(), wav.dirPath());
    KSSoundSample_ptr b = new KSSoundSample(wav.file(), wav.dirPath());
    // The two samples are separate objects with the same path, and uses are counted by name: the
    // first call makes the count 1, the second returns the same id and makes it 2.
    const uint32_t id = mgr.acquire_buffer(a.get());
    EXPECT_EQ(mgr.acquire_buffer(b.get()), id);
    EXPECT_EQ(mgr.buffer_use_count(a->get_name()), 2u);
    // These follow from the file: one channel of 16 bits gives format 17, and one second at 22050
    // Hz gives 22050 frames.
    EXPECT_EQ(a->get_format(), 17u);
    EXPECT_EQ(a->get_frequency(), 22050u);
    EXPECT_EQ(a->get_no_samples(), 22050u);
    // The count falls from 2 to 1: this sample loses its buffer, but the id stays valid for the
    // other one. The next release takes the last use and the buffer goes with it.
    mgr.release_buffer(a.get());
    EXPECT_FALSE(a->has_buffer());
    EXPECT_TRUE(mgr.is_buffer(id));
    mgr.release_buffer(b.get());
    EXPECT_FALSE(mgr.is_buffer(id));
    EXPECT_EQ(mgr.buffer_use_count(a->get_name()), 0u);
}

TEST_F(SoundMgrTest, ListenerVolumeAndDopplerFollowTheSetters)
{
    // Volume is held to 0 to 1, so 1.5 is stored as 1 and -0.2 as 0.
    const struct { float in; float stored; } volumes[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.4f, 0.4f}};
    for (const auto& v : volumes) {
        mgr.set_volume(v.in);
        EXPECT_FLOAT_EQ(mgr.get_volume(), v.stored);
    }
    mgr.activate();
    // Speeds in metres per second, handed in as feet per second north.
    const struct { double speed; float factor; } dopplers[] = {{680.6, 50.0f}, {300.0, 100.0f}, {0.0, 100.0f}};
    for (const auto& d : dopplers) {
        // Dividing by 0.3048 turns metres into feet: 680.6 m/s goes in as about 2232.9 ft/s and
        // halves the factor of 100, while 300 m/s leaves it whole.
        mgr.set_velocity(KSVec3<double>(d.speed / 0.3048, 0, 0));
        mgr.update(0.01);
        EXPECT_NEAR(mgr.get_doppler_factor(), d.factor, 1e-3) << d.speed;
    }
    // A zero velocity leaves the last factor.
    mgr.set_velocity(KSVec3<double>(680.6 / 0.3048, 0, 0));
    // Brings the factor to 50 first. After the loop it stands at 100, where keeping it and
    // resetting it would look the same.
    mgr.update(0.01);
    mgr.set_velocity(KSVec3<double>());
    mgr.update(0.01);
    EXPECT_NEAR(mgr.get_doppler_factor(), 50.0f, 1e-3);
}

TEST_F(SoundMgrTest, ListenerOrientationIsNeverNaN)
{
    auto orientation = [] {
        std::vector<float> v(6);
        alGetListenerfv(AL_ORIENTATION, v.data());
        return v;
    };
    // OpenAL gives the look direction in the first three floats and the up vector in the last
    // three.
    const std::vector<float> identity = {0, 0, -1, 0, 1, 0};
    EXPECT_EQ(orientation(), identity);
    mgr.activate();
    mgr.set_volume(1);
    mgr.update(0.01);
    EXPECT_EQ(orientation(), identity);
    EXPECT_EQ(mgr.get_direction(), KSVec3<float>(0, 0, -1));
    // A quarter turn about the earth's z axis: looking along -z still, up turned to -x.
    mgr.set_orientation(KSQuat<double>(0, 0, std::sqrt(0.5), std::sqrt(0.5)));
    mgr.update(0.01);
    for (float c : orientation())
        EXPECT_FALSE(std::isnan(c));
    // Index 3 is the x of the up vector. The comparison is approximate because the square roots in
    // the quaternion are rounded.
    EXPECT_NEAR(orientation()[3], -1.0f, 1e-6);
}

TEST_F(SoundMgrTest, AFileThatCannotBeLoadedIsTriedOnceAndCountsAsStopped)
{
    const KSPath broken = soundtest::file("broken.wav");
    soundtest::writeBytes(broken, "RIFF\x10\0\0\0WAVEjunk");
    mgr.activate();
    mgr.set_volume(1);
    for (const KSPath& path : {broken, soundtest::file("absent.wav")}) {
        SCOPED_TRACE(path.utf8Str());
        KSSampleGroup* group = mgr.find("failing", true);
        KSSoundSample_ptr sample = new KSSoundSample(path.file(), path.dirPath());
        // An absent file resolves to no name: the owner adds it under a name of its own.
        group->add(sample, "sound");
        LogCapture log;
        // A looped request would stand from frame to frame, so a failure that was not remembered
        // would bring a new load attempt in each of the five updates.
        group->play_looped("sound");
        for (int frame = 0; frame < 5; ++frame)
            mgr.update(0.01);
        EXPECT_FALSE(group->is_playing("sound"));
        EXPECT_FALSE(sample->has_source());
        EXPECT_EQ(sample->get_buffer(), KS_FAILED_BUFFER);
        // A source kept by the failed sample would leave 127.
        EXPECT_EQ(mgr.free_source_count(), 128u);
        group->play_looped("sound");
        mgr.update(0.01);
        EXPECT_FALSE(group->is_playing("sound"));
        // Counted last so that one capture spans both play requests: the second must not read the
        // file again either.
        EXPECT_EQ(log.count("loadWAVFromFile:"), 1u);
        // Removing the group lets the next path start with a new one under the same name.
        mgr.remove("failing");
    }
}

TEST_F(SoundMgrTest, ASampleMarkedFailedHoldsNoUseOfALaterBufferOfItsName)
{
    // The file is damaged when the first sample asks for it and mended before the second.
    const KSPath wav = soundtest::file("mended.wav");
    soundtest::writeBytes(wav, "RIFF\x10\0\0\0WAVEjunk");
    KSSoundSample_ptr early = new KSSoundSample(wav.file(), wav.dirPath());
    EXPECT_EQ(mgr.acquire_buffer(early.get()), KS_FAILED_BUFFER);
    // Good data goes in under the same path, so both samples have the same name while the first
    // stays marked as failed.
    soundtest::writeBytes(wav, soundtest::readBytes(soundtest::makeSine("good.wav", {"-c", "1", "-b", "16"})));
    KSSoundSample_ptr late = new KSSoundSample(wav.file(), wav.dirPath());
    const uint32_t id = mgr.acquire_buffer(late.get());
    ASSERT_NE(id, KS_FAILED_BUFFER);
    // The early sample never gained a use. Were its discard to release by name alone, the count
    // would drop from 1 to 0 and the late sample would lose its buffer.
    mgr.sample_discard(early.get());
    EXPECT_TRUE(mgr.is_buffer(id));
    EXPECT_EQ(mgr.buffer_use_count(late->get_name()), 1u);
}
