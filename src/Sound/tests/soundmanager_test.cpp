// The simulator's sound subsystem on the loopback device: when sound starts, stops and fades
// in, where the listener sits, and the sequential queues of "play-audio-sample".
#include "src/Sound/sample_queue.hpp"
#include "src/Sound/soundmanager.hpp"

#include "sound_fixture.hpp"

#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <cmath>

using avsoundtest::SoundManagerTest;
using avsoundtest::kFrame;

namespace {

// The tests drive the sound manager through the property tree and the play-audio-sample command,
// then read its state or measure the sound it rendered. The fixture creates the manager but does
// not initialise it, so a test can set properties before start(). A property change is mostly seen
// at the next frame(), which updates the manager and then renders. This helper builds the
// command's arguments and returns whether the command accepted them; messages then wait in a named
// queue until frames play them.
bool playSample(const std::string& queue, const KSPath& file, double volume = 1.0)
{
    KSPropertyNode_ptr arg = new KSPropertyNode;
    // An empty name leaves the argument out, and the command then uses the queue "chatter".
    if (!queue.empty())
        arg->setStringValue("queue", queue);
    arg->setStringValue("path", file.dir());
    arg->setStringValue("file", file.file());
    // A negative volume leaves the argument out, which differs from passing 0 even though both are
    // silent.
    if (volume >= 0)
        arg->setDoubleValue("volume", volume);
    return KSCommandMgr::instance()->execute("play-audio-sample", arg.get(), nullptr);
}

} // namespace

TEST_F(SoundManagerTest, IsTheRegisteredSoundSubsystem)
{
    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("sound");
    EXPECT_NE(dynamic_cast<AVSoundManager*>(made.get()), nullptr);
    EXPECT_EQ(KSSubsystemMgr::defaultGroupFor("sound"), KSSubsystemMgr::SOUND);
    // The ASSERT stops the test before element 0 of an empty list is read.
    ASSERT_EQ(KSSubsystemMgr::dependsFor("sound").size(), 1u);
    EXPECT_EQ(KSSubsystemMgr::dependsFor("sound")[0].name, "KSSoundMgr");
}

TEST_F(SoundManagerTest, InactiveUntilTheSceneryHasLoaded)
{
    props()->setBoolValue("/sim/sceneryloaded", false);
    // The fade-in frames are skipped so that the fade time can be checked from its start.
    start(false);
    KSSampleGroup* group = mgr->find("engine", true);
    EXPECT_TRUE(mgr->is_initialised());
    frames(3);  // enabled frames do not start it either
    EXPECT_FALSE(mgr->is_active());
    EXPECT_FALSE(group->is_active());
    EXPECT_EQ(mgr->fade_time(), 0.0);
    // This takes effect without a frame: both checks below come before the next update.
    props()->setBoolValue("/sim/sceneryloaded", true);
    EXPECT_TRUE(mgr->is_active());
    EXPECT_TRUE(group->is_active());
    frame();
    EXPECT_GT(mgr->fade_time(), 0.0);
    // The scenery flag only matters for starting; clearing it later does not stop the sound.
    props()->setBoolValue("/sim/sceneryloaded", false);
    EXPECT_TRUE(mgr->is_active());

    // The devices OpenAL offers are published at every reinit.
    const std::vector<std::string> devices = mgr->get_available_devices();
    ASSERT_FALSE(devices.empty());
    for (size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ(props()->getStringValue(("/sim/sound/devices/device[" + std::to_string(i) + "]").c_str()),
                  devices[i]);
}

TEST_F(SoundManagerTest, NotWorkingOpensNoDevice)
{
    props()->setBoolValue("/sim/sound/working", false);
    // start() cannot be used here, because it asserts that a device was opened.
    globals->addSubsystem("sound", mgr.get(), KSSubsystemMgr::SOUND);
    mgr->init();
    EXPECT_FALSE(mgr->has_device());
    EXPECT_FALSE(mgr->is_initialised());
    mgr->update(kFrame);  // does nothing
    // The command still queues; the messages stay silent.
    const KSPath tone = avsoundtest::makeTone(data, "idle.wav", 440, "0.1");
    // The manager has no device, yet init() has registered the command and the message lands in
    // "chatter", where it stays waiting.
    EXPECT_TRUE(playSample("", tone));
    ASSERT_NE(mgr->queue("chatter"), nullptr);
    EXPECT_EQ(mgr->queue("chatter")->waiting(), 1u);
}

TEST_F(SoundManagerTest, FreezeSuspendsEveryGroupAndUnpausingResumes)
{
    start();
    KSSampleGroup* group = mgr->find("engine", true);
    frame();
    ASSERT_FALSE(group->is_paused());
    props()->setBoolValue("/sim/freeze/master", true);
    EXPECT_FALSE(group->is_paused()) << "takes effect at the next update";
    frame();
    EXPECT_TRUE(group->is_paused());
    EXPECT_FALSE(mgr->is_active());
    props()->setBoolValue("/sim/freeze/master", false);
    frame();
    EXPECT_FALSE(group->is_paused());
    // Disabling sound pauses the group just as the freeze does, again at the next update.
    props()->setBoolValue("/sim/sound/enabled", false);
    frame();
    EXPECT_TRUE(group->is_paused());
}

TEST_F(SoundManagerTest, FadesInOverTheFirstFiveSecondsOfEnabledSound)
{
    props()->setDoubleValue("/sim/sound/volume", 0.8);
    start(false);
    mgr->update(0.5);
    // The step counts before the volume is set: 0.5 s of 5 s is 0.1, and 0.1 to the fifth power is
    // 1e-5.
    EXPECT_NEAR(mgr->get_volume(), 0.8 * 1e-5, 1e-9);
    // Nine more steps of 0.5 s bring the total to exactly 5 s, the end of the fade.
    for (int i = 0; i < 9; ++i)
        mgr->update(0.5);
    EXPECT_FLOAT_EQ(mgr->get_volume(), 0.8f);
    EXPECT_DOUBLE_EQ(mgr->fade_time(), 5.0);
    // Once faded in, a freeze does not start the fade over.
    props()->setBoolValue("/sim/freeze/master", true);
    mgr->update(0.5);
    props()->setBoolValue("/sim/freeze/master", false);
    mgr->update(0.5);
    EXPECT_FLOAT_EQ(mgr->get_volume(), 0.8f);
}

TEST_F(SoundManagerTest, FadeInIsHeardAsTheFifthPowerEnvelope)
{
    start(false);
    const KSPath tone = avsoundtest::makeTone(data, "fade.wav", 440, "1");
    KSSampleGroup* group = mgr->find("engine", true);
    group->follow_listener(true);
    group->add(new KSSoundSample(tone.file(), tone.dirPath()), "tone");
    group->play_looped("tone");
    std::vector<int16_t> capture;
    frames(int(7.0 / kFrame), &capture);
    // The reference is taken after the fade has ended at 5 s. Dividing by it cancels the tone's
    // own level, so only the envelope is compared.
    const double full = avsoundtest::rms(capture, 6.0, 0.5);
    ASSERT_GT(full, 0.1);
    for (double t : {2.0, 3.0, 4.0}) {
        // At 2 s this is 0.4 to the fifth power, 0.01024 or about -39.8 dB; at 4 s it is 0.32768,
        // about -9.7 dB.
        const double expected = std::pow(t / 5.0, 5.0);
        // The window is one frame wide and centred on t, because the level rises steeply and a
        // longer one would blur it.
        const double heard = avsoundtest::rms(capture, t - 1.0 / 120, 1.0 / 60) / full;
        EXPECT_NEAR(avsoundtest::decibels(heard), avsoundtest::decibels(expected), 1.0) << "at " << t << " s";
    }
}

TEST_F(SoundManagerTest, ListenerSitsAtTheCurrentViewsEye)
{
    // The eye as the view publishes it, 100 m behind the aircraft (straight above it here).
    mgr->setEyeSource(nullptr);
    KSPropertyNode* view = props()->getNode("/sim/current-view", true);
    auto placeEye = [&](double metres) {
        const KSGeod at = KSGeod::fromDegM(kAircraft.getLongitudeDeg(), kAircraft.getLatitudeDeg(),
                                           kAircraft.getElevationM() + metres);
        const KSVec3<double> cart = KSVec3<double>::fromGeod(at);
        view->setDoubleValue("viewer-x-m", cart.x());
        view->setDoubleValue("viewer-y-m", cart.y());
        view->setDoubleValue("viewer-z-m", cart.z());
        view->setDoubleValue("viewer-lon-deg", at.getLongitudeDeg());
        view->setDoubleValue("viewer-lat-deg", at.getLatitudeDeg());
        // The elevation property is in feet while the cartesian ones are in metres, hence the
        // division.
        view->setDoubleValue("viewer-elev-ft", at.getElevationM() / 0.3048);
        view->setDoubleValue("raw-orientation[0]", 1.0);
    };
    // The eye is placed before start() so that the first updates already find a position.
    placeEye(10);
    start();
    const KSPath tone = avsoundtest::makeTone(data, "engine.wav", 440, "1");
    KSSampleGroup* group = mgr->find("aircraft", true);
    group->set_position(kAircraft);
    KSSoundSample_ptr sample = new KSSoundSample(tone.file(), tone.dirPath());
    // At 10 m the eye sits exactly at the reference distance, where the gain is 1, and 100 m is
    // well below the maximum, so neither limit affects the far reading.
    sample->set_reference_dist(10);
    sample->set_max_dist(6000);
    group->add(sample, "engine");
    group->play_looped("engine");
    std::vector<int16_t> nearCapture, farCapture;
    // These frames are not captured, so the start of the loop stays out of the measurement.
    frames(10);
    frames(60, &nearCapture);
    EXPECT_NEAR(mgr->get_position().z(), KSVec3<double>::fromGeod(KSGeod::fromDegM(kAircraft.getLongitudeDeg(),
                                                                                   kAircraft.getLatitudeDeg(),
                                                                                   kAircraft.getElevationM() + 10))
                                             .z(),
                1e-3);
    placeEye(100);
    // The move to 100 m also gets ten frames to settle before the capture.
    frames(10);
    frames(60, &farCapture);
    // The sound layer's clamped inverse distance model (rolloff 0.3): 10 / (10 + 0.3 * 90).
    const double ratio = avsoundtest::rms(farCapture, 0, 1) / avsoundtest::rms(nearCapture, 0, 1);
    EXPECT_NEAR(avsoundtest::decibels(ratio), avsoundtest::decibels(10.0 / (10.0 + 0.3 * 90.0)), 0.5);

    // A view without eye offsets is at rest; with one it moves with the aircraft.
    props()->setDoubleValue("/velocities/speed-north-fps", 100.0);
    frame();
    EXPECT_TRUE(mgr->stationaryView());
    EXPECT_EQ(mgr->get_velocity().x(), 0.0f);
    view->setDoubleValue("z-offset-m", 2.5);
    frame();
    EXPECT_FALSE(mgr->stationaryView());
    EXPECT_FLOAT_EQ(mgr->get_velocity().x(), 100.0f);
}

TEST_F(SoundManagerTest, OneQueuePlaysItsMessagesInOrderTwoQueuesOverlap)
{
    start();
    const KSPath low = avsoundtest::makeTone(data, "low.wav", 300, "0.5");
    const KSPath mid = avsoundtest::makeTone(data, "mid.wav", 600, "0.5");
    const KSPath high = avsoundtest::makeTone(data, "high.wav", 900, "0.5");
    // No queue is named, so this message comes first in "chatter", ahead of the two that name it.
    EXPECT_TRUE(playSample("", low));
    EXPECT_TRUE(playSample("chatter", mid));
    EXPECT_TRUE(playSample("chatter", high));
    AVSampleQueue* chatter = mgr->queue("chatter");
    ASSERT_NE(chatter, nullptr);
    EXPECT_EQ(props()->getNode("/sim/sound/chatter/enabled") != nullptr, true);

    std::vector<int16_t> capture;
    int starts = 0;
    KSSoundSample* last = nullptr;
    // 120 frames are two seconds, enough for three messages of half a second and the gaps between
    // them.
    for (int i = 0; i < 120; ++i) {
        frame(&capture);
        // The playing message has one fixed name, so a new message shows only as a different
        // sample pointer under it.
        KSSoundSample* now = chatter->find(AVSampleQueue::kMessageName);
        if (now && now != last)
            ++starts;
        last = now;
    }
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(chatter->waiting(), 0u);
    // Each half second holds one message: 300, 600 and 900 Hz in turn.
    const KSPath wav = write("chatter.wav", capture);
    const int expected[] = {300, 600, 900};
    for (int part = 0; part < 3; ++part) {
        const KSPath piece = root / ("part" + std::to_string(part) + ".wav");
        // The pieces start at 0.15, 0.65 and 1.15 s and last 0.3 s. That keeps them inside their
        // half seconds even if a message starts a little late.
        soundtest::run({"sox", wav.utf8Str(), piece.utf8Str(), "trim", std::to_string(0.1 + part * 0.5 + 0.05),
                        "0.3"});
        EXPECT_NEAR(soundtest::soxPeakFrequency(piece), expected[part], 12.0) << "part " << part;
    }

    // Two queues sound at once.
    EXPECT_TRUE(playSample("atc-1", low));
    EXPECT_TRUE(playSample("atc_2", high));
    // Three frames are 0.05 s, so both half-second tones must still be playing when they are
    // checked.
    frames(3);
    EXPECT_TRUE(mgr->queue("atc-1")->is_playing(AVSampleQueue::kMessageName));
    EXPECT_TRUE(mgr->queue("atc_2")->is_playing(AVSampleQueue::kMessageName));
}

TEST_F(SoundManagerTest, QueueSettingsSuspendAndKeepTheMessages)
{
    start();
    const KSPath tone = avsoundtest::makeTone(data, "msg.wav", 440, "0.2");
    // The setting is written before the queue exists and has to survive its creation.
    props()->setBoolValue("/sim/sound/radio/enabled", false);
    EXPECT_TRUE(playSample("radio", tone));
    EXPECT_TRUE(playSample("radio", tone));
    AVSampleQueue* radio = mgr->queue("radio");
    // The queue exists from the first call on; its enabled node was false before.
    frames(10);
    EXPECT_TRUE(radio->is_paused());
    EXPECT_EQ(radio->waiting(), 2u);
    props()->setBoolValue("/sim/sound/radio/enabled", true);
    props()->setDoubleValue("/sim/sound/radio/volume", 0.5);
    frame();
    EXPECT_FALSE(radio->is_paused());
    // One frame after resuming, the first message has left the waiting list to play, so two become
    // one.
    EXPECT_EQ(radio->waiting(), 1u);
    EXPECT_FLOAT_EQ(radio->get_volume(), 0.5f);
    // A call without a volume queues a silent message.
    EXPECT_TRUE(playSample("radio", tone, -1));
    // One second of frames outlasts the three messages of 0.2 s, the silent one included: it takes
    // its turn like the others.
    frames(60);
    EXPECT_EQ(radio->waiting(), 0u);
}

TEST_F(SoundManagerTest, PlayAudioSampleRefusesBadArguments)
{
    start();
    const KSPath tone = avsoundtest::makeTone(data, "ok.wav", 440, "0.1");
    // The capture has to exist before the first refused call, since the messages are checked
    // together at the end.
    avtest::LogCapture log(KS_WARN);
    // A queue name becomes a folder of /sim/sound: no climbing out of it.
    EXPECT_FALSE(playSample("../../controls", tone));
    EXPECT_FALSE(playSample("a/b", tone));
    // A queue keeps its enabled node in its folder, so an accepted "../../controls" would have
    // left one here.
    EXPECT_EQ(props()->getNode("/controls/enabled"), nullptr);
    // A missing file, and one outside the folders files may be read from.
    EXPECT_FALSE(playSample("chatter", data / "missing.wav"));
    // This file exists but lies in root instead of data, so it is refused for its place and not
    // for being absent.
    const KSPath outside = avsoundtest::makeTone(root, "outside.wav", 440, "0.1");
    EXPECT_FALSE(playSample("chatter", outside));
    EXPECT_EQ(mgr->queue("chatter")->waiting(), 0u);
    // A full queue drops further messages.
    for (size_t i = 0; i < AVSampleQueue::kMaxMessages; ++i)
        ASSERT_TRUE(playSample("busy", tone));
    EXPECT_FALSE(playSample("busy", tone));
    EXPECT_EQ(mgr->queue("busy")->waiting(), AVSampleQueue::kMaxMessages);

    const std::vector<avtest::LoggedMessage> messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "play-audio-sample: bad queue name '../../controls'"));
    // The expected text has no space between "load" and the path; the match is literal.
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "play-audio-sample: failed to load" + data.utf8Str() +
                                                           "/missing.wav"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "play-audio-sample: failed to load" + root.utf8Str() +
                                                           "/outside.wav"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Sound queue 'busy' is full (64 messages): message dropped"));

    // Shutdown removes the command.
    mgr->shutdown();
    EXPECT_EQ(KSCommandMgr::instance()->getCommand("play-audio-sample"), nullptr);
}
