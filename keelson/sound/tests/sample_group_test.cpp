// Sample groups on OpenAL Soft's loopback device: the test drives the clock, updating the
// manager once a frame and rendering that frame's sound, so what OpenAL plays is captured
// and measured with sox without a sound card or real time passing.
#include "keelson/sound/sample_group.hpp"

#include "keelson/sound/sound_mgr.hpp"
#include "keelson/sound/wav_writer.hpp"

#include "sound_test_support.hpp"

#include <al.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned kRate = 44100;
constexpr unsigned kFramesPerUpdate = 735;  // 1/60 s
const KSGeod kListener = KSGeod::fromRadM(0.1, 0.8, 100.0);

/// The geodetic position straight above the listener at `metres` from it.
KSGeod above(double metres)
{
    return KSGeod::fromRadM(kListener.getLongitudeRad(), kListener.getLatitudeRad(),
                            kListener.getElevationM() + metres);
}

class SampleGroupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        soundtest::workDir();
        mgr.use_loopback(kRate);
        mgr.init();
        ASSERT_TRUE(mgr.has_device());
        mgr.set_volume(1);
        mgr.activate();
        group = mgr.find("test", true);
        group->set_position(above(60));
    }

    /// One frame: the listener placed as the simulator places it every frame, the manager
    /// updated, then that frame's sound rendered and (when capturing) kept.
    void frame(std::vector<int16_t>* capture = nullptr)
    {
        mgr.set_position(KSVec3<double>::fromGeod(kListener), kListener);
        mgr.update(1.0 / 60);
        std::vector<int16_t> out(2 * kFramesPerUpdate);
        mgr.render(out.data(), kFramesPerUpdate);
        if (capture)
            capture->insert(capture->end(), out.begin(), out.end());
    }
    void frames(int n, std::vector<int16_t>* capture = nullptr)
    {
        for (int i = 0; i < n; ++i)
            frame(capture);
    }

    /// One second captured and written as a WAV file for sox.
    KSPath capture(const std::string& name)
    {
        std::vector<int16_t> samples;
        frames(60, &samples);
        const KSPath path = soundtest::file(name);
        EXPECT_TRUE(ksWriteWav(path, samples, 2, kRate));
        return path;
    }

    /// A sample of a 440 Hz tone made by sox.
    KSSoundSample_ptr tone(const std::string& name = "tone.wav", const std::string& seconds = "1")
    {
        const KSPath wav = soundtest::makeSine(name, {"-c", "1", "-b", "16"}, seconds);
        KSSoundSample_ptr s = new KSSoundSample(wav.file(), wav.dirPath());
        s->set_reference_dist(60);
        s->set_max_dist(6000);
        s->set_volume(0.5f);
        return s;
    }

    KSSoundMgr mgr;
    KSSampleGroup* group = nullptr;
};

double alGain(uint32_t source)
{
    ALfloat gain = -1;
    alGetSourcef(source, AL_GAIN, &gain);
    return gain;
}

} // namespace

TEST_F(SampleGroupTest, DistanceAttenuatesAsOpenALsClampedInverseModel)
{
    ASSERT_TRUE(group->add(tone(), "engine"));
    ASSERT_TRUE(group->play_looped("engine"));
    frames(5);  // started, and past the first gain ramp
    const KSPath near = capture("near.wav");
    group->set_position(above(1000));
    frames(5);
    const KSPath far = capture("far.wav");

    const double nearRms = soundtest::soxStat(near, "RMS     amplitude");
    const double farRms = soundtest::soxStat(far, "RMS     amplitude");
    ASSERT_GT(nearRms, 0.01);
    // Gain 60 / (60 + 0.3 * 940) at 1000 m with a reference distance of 60 m: -15.12 dB.
    const double expected = 20 * std::log10(60.0 / (60.0 + 0.3 * 940.0));
    EXPECT_NEAR(20 * std::log10(farRms / nearRms), expected, 0.5);
    EXPECT_NEAR(soundtest::soxPeakFrequency(near), 440.0, 11.0);
    EXPECT_NEAR(soundtest::soxPeakFrequency(far), 440.0, 11.0);
}

TEST_F(SampleGroupTest, OutOfRangeLoopsFreeTheirSourceAndComeBackOneShotsDoNot)
{
    group->add(tone("loop.wav"), "loop");
    group->add(tone("once.wav", "5"), "once");
    group->play_looped("loop");
    group->play_once("once");
    frames(2);
    EXPECT_EQ(mgr.used_source_count(), 2u);

    group->set_position(above(7000));
    frames(2);
    EXPECT_EQ(mgr.used_source_count(), 0u);
    EXPECT_FALSE(group->is_playing("loop"));
    EXPECT_LT(soundtest::soxStat(capture("silent.wav"), "RMS     amplitude"), 1e-4);  // the dither alone

    group->set_position(above(100));
    frames(2);
    EXPECT_TRUE(group->is_playing("loop"));
    EXPECT_FALSE(group->is_playing("once"));
    EXPECT_EQ(mgr.used_source_count(), 1u);
    EXPECT_GT(soundtest::soxStat(capture("back.wav"), "RMS     amplitude"), 0.01);
}

TEST_F(SampleGroupTest, PlayAttachesASourceAtTheNextUpdate)
{
    KSSoundSample_ptr first = tone();
    EXPECT_FALSE(group->play("engine"));
    EXPECT_TRUE(group->add(first, "engine"));
    EXPECT_FALSE(group->add(tone("other.wav"), "engine"));
    EXPECT_EQ(group->find("engine"), first.get());
    EXPECT_TRUE(group->play("engine", true));
    EXPECT_FALSE(first->has_source());
    frame();
    EXPECT_TRUE(first->has_source());
    // Pitch and gain reach OpenAL with the group's volume as master volume.
    group->set_volume(0.5f);
    first->set_pitch(1.5f);
    frame();
    EXPECT_NEAR(alGain(first->get_source()), 0.25, 1e-6);
    ALfloat pitch = 0;
    alGetSourcef(first->get_source(), AL_PITCH, &pitch);
    EXPECT_FLOAT_EQ(pitch, 1.5f);
    EXPECT_TRUE(group->stop("engine"));
    frame();
    EXPECT_FALSE(first->has_source());
    EXPECT_EQ(mgr.used_source_count(), 0u);
    EXPECT_EQ(mgr.buffer_use_count(first->get_name()), 1u);  // the buffer stays cached
}

TEST_F(SampleGroupTest, AFinishedOneShotLeavesTheEntryNamedAfterIt)
{
    // 0.05 s of tone, added once under its own name and once under another.
    KSSoundSample_ptr own = tone("short.wav", "0.05");
    KSSoundSample_ptr other = tone("short2.wav", "0.05");
    group->add(own, own->get_name());
    group->add(other, "beep");
    group->play_once(own->get_name());
    group->play_once("beep");
    frames(10);
    EXPECT_FALSE(group->exists(own->get_name()));
    ASSERT_TRUE(group->exists("beep"));
    EXPECT_FALSE(other->has_source());
    EXPECT_FALSE(group->is_playing("beep"));
    EXPECT_EQ(mgr.used_source_count(), 0u);
    group->play_once("beep");
    frame();
    EXPECT_TRUE(other->has_source());
}

TEST_F(SampleGroupTest, AFinishedOneShotLeavesOnlyItsOwnEntry)
{
    // The one-shot is held under "a" and under its own name, which the walk comes to right
    // after "a"; a loop stands under the name of another one-shot. When both one-shots end,
    // the first leaves its own entry, and the loop keeps the entry that is not the second's.
    KSSoundSample_ptr shot = tone("b-shot.wav", "0.05");
    KSSoundSample_ptr other = tone("c-shot.wav", "0.05");
    KSSoundSample_ptr loop = tone("c-loop.wav");
    group->add(shot, "a");
    group->add(shot, shot->get_name());
    group->add(other, "beep");
    group->add(loop, other->get_name());
    group->play_once("a");
    group->play_once("beep");
    group->play_looped(other->get_name());
    frames(10);
    EXPECT_TRUE(group->exists("a"));
    EXPECT_FALSE(group->exists(shot->get_name()));
    ASSERT_TRUE(group->exists(other->get_name()));
    EXPECT_EQ(group->find(other->get_name()), loop.get());
    EXPECT_TRUE(loop->has_source());
    EXPECT_TRUE(group->is_playing(other->get_name()));
    EXPECT_FALSE(shot->has_source() || other->has_source());
}

TEST_F(SampleGroupTest, ARemovedLoopStopsAndReleasesItsBufferUse)
{
    KSSoundSample_ptr a = tone("shared-loop.wav");
    KSSoundSample_ptr b = tone("shared-loop.wav");
    group->add(a, "a");
    group->add(b, "b");
    group->play_looped("a");
    group->play_looped("b");
    frame();
    const uint32_t buffer = a->get_buffer();
    EXPECT_EQ(mgr.buffer_use_count(a->get_name()), 2u);
    EXPECT_TRUE(group->remove("a"));
    EXPECT_EQ(group->get_num_removed(), 1u);
    frame();
    EXPECT_EQ(group->get_num_removed(), 0u);
    EXPECT_FALSE(a->has_source());
    EXPECT_EQ(mgr.buffer_use_count(a->get_name()), 1u);
    EXPECT_TRUE(mgr.is_buffer(buffer));
    group->remove("b");
    frame();
    EXPECT_FALSE(mgr.is_buffer(buffer));
    EXPECT_EQ(mgr.used_source_count(), 0u);
}

TEST_F(SampleGroupTest, StoppingRightAfterARemovalReleasesEverything)
{
    group->add(tone("removed.wav"), "gone");
    group->play_looped("gone");
    frame();
    ASSERT_EQ(mgr.used_source_count(), 1u);
    group->remove("gone");  // no update runs before the manager stops
    soundtest::LogCapture log(KS_ALERT);
    mgr.stop();
    EXPECT_EQ(log.count("AL Error"), 0u);
    EXPECT_EQ(group->get_num_removed(), 0u);
}

TEST_F(SampleGroupTest, VolumeChangesWithinOnePercentAreIgnored)
{
    const struct { float from; float to; float stored; } cases[] = {
        {1.0f, 0.995f, 1.0f}, {1.0f, 0.98f, 0.98f}, {0.5f, 1.5f, 1.0f}, {0.0f, 0.2f, 0.2f}};
    for (const auto& c : cases) {
        KSSampleGroup_ptr g = new KSSampleGroup();
        g->set_volume(c.from);
        g->set_volume(c.to);
        EXPECT_FLOAT_EQ(g->get_volume(), c.stored) << c.from << " -> " << c.to;
    }
}

TEST_F(SampleGroupTest, SuspendPausesOnceAndResumeOnlyWhatWasPaused)
{
    group->add(tone(), "engine");
    group->play_looped("engine");
    frame();
    const uint32_t source = group->find("engine")->get_source();
    auto state = [&] {
        ALint s = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &s);
        return s;
    };
    group->resume();  // not paused: nothing
    EXPECT_EQ(state(), AL_PLAYING);
    group->suspend();
    EXPECT_TRUE(group->is_paused());
    EXPECT_EQ(state(), AL_PAUSED);
    group->suspend();
    EXPECT_EQ(state(), AL_PAUSED);
    frame();  // a paused group does nothing
    EXPECT_EQ(state(), AL_PAUSED);
    group->resume();
    EXPECT_FALSE(group->is_paused());
    EXPECT_EQ(state(), AL_PLAYING);
}

TEST_F(SampleGroupTest, AGroupFollowingTheListenerSoundsAtItsPlace)
{
    group->follow_listener();
    group->set_position(above(100000));  // far beyond the max distance: never out of range
    group->add(tone(), "radio");
    group->play_looped("radio");
    frames(2);
    KSSoundSample* radio = group->find("radio");
    ASSERT_TRUE(radio->has_source());
    EXPECT_FALSE(radio->is_out_of_range());
    ALfloat pos[3] = {1, 1, 1}, dir[3] = {};
    alGetSourcefv(radio->get_source(), AL_POSITION, pos);
    alGetSourcefv(radio->get_source(), AL_DIRECTION, dir);
    EXPECT_EQ(KSVec3<float>(pos[0], pos[1], pos[2]), KSVec3<float>());
    EXPECT_EQ(KSVec3<float>(dir[0], dir[1], dir[2]), mgr.get_direction());
}

TEST_F(SampleGroupTest, AtmosphereChangesOfMoreThanTheirStepReachTheSamples)
{
    KSSoundSample_ptr s = tone();
    group->add(s, "engine");
    // Steps: 1 degree, 0.1 of humidity, 1 kPa.
    const struct { float t, h, p; float expectT, expectH, expectP; } cases[] = {
        {20.5f, 0.55f, 101.0f, 20.0f, 0.5f, 101.325f},
        {21.5f, 0.6f, 100.0f, 21.5f, 0.6f, 100.0f},
        {21.5f, 0.8f, 100.0f, 21.5f, 0.8f, 100.0f},
    };
    for (const auto& c : cases) {
        group->set_atmosphere(c.t, c.h, c.p);
        frame();
        EXPECT_FLOAT_EQ(s->get_temperature(), c.expectT);
        EXPECT_FLOAT_EQ(s->get_humidity(), c.expectH);
        EXPECT_FLOAT_EQ(s->get_pressure(), c.expectP);
    }
}

TEST_F(SampleGroupTest, CompressedAndStereoFilesReachOpenALAndSoundAlike)
{
    // OpenAL Soft decodes mono mu-law and IMA ADPCM itself: they are uploaded compressed, IMA
    // with its block size told first. Stereo files are uploaded after the pop-up.
    const struct { const char* name; std::vector<std::string> sox; unsigned format; bool popup; } cases[] = {
        {"loud-pcm.wav", {"-c", "1", "-b", "16"}, 17, false},
        {"loud-ulaw.wav", {"-c", "1", "-e", "u-law"}, 265, false},
        {"loud-ima.wav", {"-c", "1", "-e", "ima-adpcm"}, 261, false},
        {"loud-stereo.wav", {"-c", "2", "-b", "16"}, 18, true},
        {"loud-stereo8.wav", {"-c", "2", "-b", "8"}, 10, true},
    };
    double reference[3] = {};  // the loudness of the first file of each channel count
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KSPath wav = soundtest::makeSine(c.name, c.sox);
        KSSoundSample_ptr s = new KSSoundSample(wav.file(), wav.dirPath());
        s->set_reference_dist(60);
        s->set_volume(0.5f);
        group->add(s, c.name);
        soundtest::LogCapture log;
        group->play_looped(c.name);
        frames(5);
        ASSERT_TRUE(s->has_source());
        EXPECT_EQ(s->get_format(), c.format);
        EXPECT_TRUE(mgr.is_buffer(s->get_buffer()));
        EXPECT_EQ(log.count("Stereo sound detected:\n" + s->get_name()), c.popup ? 1u : 0u);
        const double rms = soundtest::soxStat(capture(std::string("cap-") + c.name), "RMS     amplitude");
        double& ref = reference[s->get_tracks()];
        if (ref == 0)
            ref = rms;
        EXPECT_NEAR(20 * std::log10(rms / ref), 0.0, 0.5);
        group->stop(c.name);
        frame();
    }
}

namespace {

/// Takes sources from the pool until only `left` are free; the manager keeps the rest.
void leaveFreeSources(KSSoundMgr& mgr, size_t left)
{
    while (mgr.free_source_count() > left)
        ASSERT_NE(mgr.acquire_source(), KS_NO_SOURCE);
}

/// Where a sample at `offset` from a group at `base` (orientation unchanged) lies.
KSVec3<double> placed(const KSGeod& base, const KSVec3<double>& offset)
{
    const KSQuat<double> hl = KSQuat<double>::fromLonLat(base.getLongitudeRad(), base.getLatitudeRad());
    return KSVec3<double>::fromGeod(base) + hl.rotate(offset);
}

} // namespace

TEST_F(SampleGroupTest, SamplesWaitingForASourceTakeTheFreedOnesInNameOrder)
{
    leaveFreeSources(mgr, 2);
    std::vector<KSSoundSample_ptr> s;
    for (const char* name : {"a", "b", "c", "d"}) {
        s.push_back(tone("wait.wav"));
        group->add(s.back(), name);
        group->play_looped(name);
    }
    frames(3);
    EXPECT_TRUE(s[0]->has_source() && s[1]->has_source());
    EXPECT_FALSE(s[2]->has_source() || s[3]->has_source());
    {
        // Each frame asks again for every waiting sample, and each refusal is logged.
        soundtest::LogCapture bulk(KS_BULK);
        frame();
        EXPECT_EQ(bulk.count("No more free sources available!"), 2u);
    }
    group->stop("a");  // its source goes to c, the first waiting one after it
    frame();
    EXPECT_FALSE(s[0]->has_source());
    EXPECT_TRUE(s[1]->has_source() && s[2]->has_source());
    EXPECT_FALSE(s[3]->has_source());
    group->remove("b");  // finished before the walk: d takes its source
    frame();
    EXPECT_TRUE(s[2]->has_source() && s[3]->has_source());
    // A sample asked to play by its owner, not through the group, is started as well.
    s[1]->play(true);
    group->add(s[1], "e");
    group->stop("c");
    frame();
    EXPECT_TRUE(s[1]->has_source());
    EXPECT_FALSE(s[2]->has_source());
    // d gives its source back only when the walk reaches it, after a asked in vain.
    s[3]->stop();
    s[0]->play(true);
    frame();
    EXPECT_FALSE(s[0]->has_source() || s[3]->has_source());
    frame();
    EXPECT_TRUE(s[0]->has_source());
    EXPECT_FALSE(s[3]->has_source());
}

TEST_F(SampleGroupTest, WaitingSamplesFollowTheGroupAndLeaveTheirRangeAsSoundingOnesDo)
{
    leaveFreeSources(mgr, 1);
    const KSVec3<double> offset(3, -4, 12);
    KSSoundSample_ptr loudest = tone("a.wav"), once = tone("b.wav", "5"), loop = tone("c.wav");
    for (KSSoundSample* sample : {loudest.get(), once.get(), loop.get()})
        sample->set_relative_position(offset);
    group->add(loudest, "a");
    group->add(once, "b");
    group->add(loop, "c");
    group->play_looped("a");
    group->play_once("b");
    group->play_looped("c");
    group->set_volume(0.5f);
    group->set_velocity(KSVec3<double>(100, 0, 0));
    frames(2);
    ASSERT_TRUE(loudest->has_source());
    ASSERT_FALSE(once->has_source() || loop->has_source());

    // A waiting sample holds the placement of the last update, not what was set since.
    group->set_position(above(500));
    frame();
    group->set_position(above(900));
    for (KSSoundSample* sample : {loudest.get(), once.get(), loop.get()}) {
        EXPECT_EQ(sample->get_position(), placed(above(500), offset));
        EXPECT_FLOAT_EQ(sample->get_master_volume(), 0.5f);
        EXPECT_NEAR(sample->get_velocity().length(), 30.48f, 1e-4f);
    }

    group->set_position(above(7000));
    frame();
    EXPECT_TRUE(once->is_out_of_range() && loop->is_out_of_range());
    EXPECT_FALSE(once->is_playing() || loop->is_playing() || loudest->is_playing());
    EXPECT_FALSE(loudest->has_source());
    group->set_position(above(100));
    frames(2);
    // Back inside, the loops ask again (the first by name sounds); the one-shot stays stopped.
    EXPECT_TRUE(loudest->has_source());
    EXPECT_TRUE(loop->is_playing());
    EXPECT_FALSE(once->is_playing() || once->is_out_of_range());
}

TEST_F(SampleGroupTest, ASampleThatLeavesItsGroupKeepsThePlacementItLastTook)
{
    // The group turns and moves; a sample taken out keeps where the group last placed it,
    // and the turn it had then applies to an offset it is given afterwards.
    const KSQuat<double> turned = KSQuat<double>::fromYawPitchRoll(1.2, 0.3, -0.4);
    const KSVec3<double> offset(3, -4, 12), later(-7, 2, 5);
    KSSoundSample_ptr sample = tone();
    sample->set_relative_position(offset);
    group->add(sample, "engine");
    group->set_orientation(turned);
    group->set_position(above(500));
    frame();
    const KSQuat<double> body =
        KSQuat<double>::fromLonLat(kListener.getLongitudeRad(), kListener.getLatitudeRad()) * turned;
    const KSVec3<double> base = KSVec3<double>::fromGeod(above(500));
    ASSERT_TRUE(group->remove("engine"));
    group->set_orientation(KSQuat<double>());
    group->set_position(above(900));
    frames(2);
    EXPECT_EQ(sample->get_position(), base + body.rotate(offset));
    sample->set_relative_position(later);
    sample->update_placement();
    EXPECT_EQ(sample->get_position(), base + body.rotate(later));
}

TEST_F(SampleGroupTest, SamplesLeaveAndEnterTheirRangeInTheFrameTheyCrossIt)
{
    // The group drifts out across the ranges in small steps, then the listener alone comes
    // after it and goes back; each sample's range state must follow its own distance every
    // frame.
    const struct { KSVec3<double> offset; float max; } cases[] = {
        {{0, 0, 0}, 6000}, {{40, -30, 0}, 6010}, {{0, 0, -25}, 6030}, {{5, 5, 5}, 100000}};
    std::vector<KSSoundSample_ptr> samples;
    for (size_t i = 0; i < std::size(cases); ++i) {
        samples.push_back(tone());
        samples.back()->set_relative_position(cases[i].offset);
        samples.back()->set_max_dist(cases[i].max);
        group->add(samples.back(), "s" + std::to_string(i));
    }
    for (int step = 0; step <= 240; ++step) {
        const int drift = std::min(step, 80);
        const int follow = step <= 80 ? 0 : (step <= 160 ? step - 80 : 240 - step);
        const KSGeod listener = KSGeod::fromRadM(kListener.getLongitudeRad() + 1e-8 * drift, kListener.getLatitudeRad(),
                                                 kListener.getElevationM() + 2.5 * follow);
        const KSGeod base = above(5900 + 2.5 * drift);
        group->set_position(base);
        mgr.set_position(KSVec3<double>::fromGeod(listener), listener);
        mgr.update(1.0 / 60);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const double distance = (placed(base, cases[i].offset) - KSVec3<double>::fromGeod(listener)).length();
            EXPECT_EQ(samples[i]->is_out_of_range(), distance > cases[i].max) << "step " << step << ", sample " << i;
        }
    }
}

TEST_F(SampleGroupTest, OpenALErrorsAreReportedOnceWhereverTheyCameFrom)
{
    KSSampleGroup* other = mgr.find("other", true);
    other->set_position(above(60));
    group->add(tone(), "engine");
    group->play_looped("engine");
    frames(2);
    {
        // Left by code elsewhere between two updates: the first group's first check finds it.
        soundtest::LogCapture log(KS_ALERT);
        alSourcef(0xFFFFu, AL_GAIN, 1.0f);
        frames(2);
        const std::vector<soundtest::LoggedMessage> messages = log.take();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].text.find("AL Error (other): "), std::string::npos) << messages[0].text;
        EXPECT_NE(messages[0].text.find(" at start of update!!\n (sample group)"), std::string::npos);
    }
    {
        // A velocity OpenAL refuses, sent every frame, is reported every frame.
        soundtest::LogCapture log(KS_ALERT);
        group->set_velocity(KSVec3<double>(std::nan(""), 0, 0));
        frames(3);
        EXPECT_EQ(log.count("AL Error (sound manager): "), 3u);
        EXPECT_EQ(log.count(" at position and orientation"), 3u);
    }
}

namespace {

double streamRms(const std::vector<int16_t>& stereo)
{
    double sum = 0;
    for (int16_t s : stereo)
        sum += double(s) * s;
    return stereo.empty() ? 0 : std::sqrt(sum / double(stereo.size())) / 32768.0;
}

// A stream plays its pieces in order at the listener, at its gain, holds one source while open
// and gives it back when closed; a full stream drops pieces instead of growing its delay.
TEST_F(SampleGroupTest, StreamsPlayTheirPiecesInOrderAtTheListener)
{
    const size_t sourcesBefore = mgr.free_source_count();
    const int id = mgr.open_stream(8000);
    ASSERT_GT(id, 0);
    EXPECT_EQ(mgr.free_source_count(), sourcesBefore - 1);

    std::vector<int16_t> piece(160);  // 20 ms of a 400 Hz tone at 8 kHz
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = int16_t(12000 * std::sin(2 * M_PI * 400 * double(i) / 8000));
    for (int i = 0; i < 25; ++i)  // half a second
        ASSERT_TRUE(mgr.queue_stream(id, piece.data(), piece.size()));
    std::vector<int16_t> loud, after;
    frames(15, &loud);   // a quarter of a second, within the stream
    frames(20);
    frames(10, &after);  // past its end
    EXPECT_GT(streamRms(loud), 0.1);
    EXPECT_LT(streamRms(after), 0.01);
    EXPECT_EQ(mgr.stream_queued(id), 0u);

    mgr.set_stream_gain(id, 0.5f);
    for (int i = 0; i < 25; ++i)
        mgr.queue_stream(id, piece.data(), piece.size());
    std::vector<int16_t> half;
    frames(15, &half);
    EXPECT_NEAR(streamRms(half) / streamRms(loud), 0.5, 0.05);

    size_t accepted = 0;
    for (size_t i = 0; i < 2 * KSSoundMgr::kMaxStreamBuffers; ++i)
        accepted += mgr.queue_stream(id, piece.data(), piece.size());
    EXPECT_LE(accepted, KSSoundMgr::kMaxStreamBuffers);

    mgr.close_stream(id);
    EXPECT_FALSE(mgr.has_stream(id));
    EXPECT_EQ(mgr.free_source_count(), sourcesBefore);
    EXPECT_FALSE(mgr.queue_stream(id, piece.data(), piece.size()));
}

} // namespace
