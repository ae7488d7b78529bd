// Callouts of recorded words on the loopback device: their order, pauses of simulated time,
// the tied speaker settings and which callout plays or waits.
#include "src/Sound/voiceplayer.hpp"

#include "sound_fixture.hpp"

#include <gtest/gtest.h>

using avsoundtest::SoundManagerTest;
using avsoundtest::kFrame;

namespace {

class VoicePlayerTest : public SoundManagerTest
{
protected:
    void SetUp() override
    {
        SoundManagerTest::SetUp();
        start();
        const KSPath words = data / "Sounds" / "callouts";
        avtest::writeFile(words / "placeholder", "");
        avsoundtest::makeTone(words, "climb.wav", 440, "0.3");
        avsoundtest::makeTone(words, "descend.wav", 660, "0.3");
        avsoundtest::makeTone(words, "traffic.wav", 880, "1");
        avtest::writeFile(words / "broken.wav", "RIFF....WAVEjunk");
        node = props()->getNode("/instrumentation/tcas", true);
        node->setStringValue("voice/file-prefix", "Sounds/callouts/");  // below the data folder
        ties.setRoot(node);
        player = std::make_unique<AVVoicePlayer>(&ties, "tcas");
        player->bind(node, "Sounds/tcas/female/");
        player->init();
    }

    void TearDown() override
    {
        ties.Untie();
        player.reset();
        SoundManagerTest::TearDown();
    }

    AVVoicePlayer::Voice* voice(std::initializer_list<const char*> words, double silence = 0)
    {
        AVVoicePlayer::Voice* v = player->newVoice();
        for (const char* w : words) {
            if (std::string(w) == "|")
                v->append(std::make_unique<AVVoicePlayer::Voice::SilenceElement>(silence));
            else
                player->append(v, w);
        }
        return v;
    }

    KSSoundSample* word(const std::string& w) const
    {
        return mgr->find("avionics")->find("tcas/" + player->file_prefix() + w);
    }

    /// One frame of the owner: the player updated, then the sound group, then the simulated
    /// clock advanced unless the simulation is frozen.
    void step(std::vector<int16_t>* capture = nullptr)
    {
        player->update();
        frame(capture);
        if (!frozen)
            globals->addElapsedSimSeconds(kFrame);
    }

    KSPropertyNode* node = nullptr;
    keelson::TiedPropertyList ties;
    std::unique_ptr<AVVoicePlayer> player;
    bool frozen = false;
};

} // namespace

TEST_F(VoicePlayerTest, WordsAndPausesPlayInOrderAndPausesCountSimulatedTime)
{
    // climb, climb, a pause of 1 s, descend; run once as it is and once with the simulation
    // frozen for half a second in the pause.
    for (bool freeze : {false, true}) {
        AVVoicePlayer::Voice* callout = voice({"climb", "climb", "|", "descend"}, 1.0);
        std::vector<int16_t> capture;
        player->play(callout);
        int climbEnds = -1, descendStarts = -1;
        double simAtPause = 0, simAtDescend = 0;
        for (int i = 0; i < 200 && descendStarts < 0; ++i) {
            frozen = freeze && i >= 60 && i < 90;
            step(&capture);
            if (callout->element && callout->element->silence && climbEnds < 0) {
                climbEnds = i;
                simAtPause = globals->getElapsedSimSeconds();
            }
            if (word("descend")->is_playing() && descendStarts < 0) {
                descendStarts = i;
                simAtDescend = globals->getElapsedSimSeconds();
            }
        }
        ASSERT_GT(climbEnds, 0);
        ASSERT_GT(descendStarts, climbEnds);
        EXPECT_NEAR(simAtDescend - simAtPause, 1.0, 2.5 * kFrame) << "freeze " << freeze;
        EXPECT_NEAR((descendStarts - climbEnds) * kFrame, freeze ? 1.5 : 1.0, 2.5 * kFrame) << "freeze " << freeze;
        // Heard: the two words back to back, then quiet.
        EXPECT_GT(avsoundtest::rms(capture, 0.05, 0.2), 0.1);
        EXPECT_GT(avsoundtest::rms(capture, 0.4, 0.15), 0.1);
        EXPECT_LT(avsoundtest::rms(capture, (climbEnds + 3) * kFrame, 0.5), 1e-3);
        for (int i = 0; i < 30; ++i)
            step();
        EXPECT_FALSE(player->is_playing());
    }
    // One word used twice is one sample of the player.
    EXPECT_EQ(player->samples().size(), 2u);
}

TEST_F(VoicePlayerTest, SpeakerPitchIsTiedAndClamped)
{
    AVVoicePlayer::Voice* callout = voice({"climb", "traffic"});
    node->setDoubleValue("speaker/pitch", 3.0);
    EXPECT_FLOAT_EQ(word("climb")->get_pitch(), 2.0f);
    EXPECT_FLOAT_EQ(word("traffic")->get_pitch(), 2.0f);
    std::vector<int16_t> capture;
    player->play(callout);
    for (int i = 0; i < 8; ++i)
        step(&capture);
    EXPECT_NEAR(soundtest::soxPeakFrequency(write("pitched.wav", capture)), 880.0, 12.0);
    node->setDoubleValue("speaker/pitch", 0.0);
    EXPECT_FLOAT_EQ(word("climb")->get_pitch(), 0.01f);

    // The speaker volume is tied too; below 0.05 words are stepped over unheard, one an
    // update.
    node->setDoubleValue("speaker/pitch", 1.0);
    node->setFloatValue("speaker/volume", 0.04f);
    player->stop(AVVoicePlayer::STOP_NOW);
    AVVoicePlayer::Voice* quiet = voice({"climb", "descend", "traffic"});
    player->play(quiet);
    EXPECT_FALSE(word("climb")->is_playing());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(player->is_playing()) << i;
        player->update();
    }
    EXPECT_FALSE(player->is_playing());
}

TEST_F(VoicePlayerTest, PlayNowCutsInOthersWaitOnlyTheNewestKept)
{
    AVVoicePlayer::Voice* traffic = voice({"traffic"});
    AVVoicePlayer::Voice* climb = voice({"climb"});
    AVVoicePlayer::Voice* descend = voice({"descend"});

    player->play(traffic);
    for (int i = 0; i < 10; ++i)
        step();
    ASSERT_TRUE(word("traffic")->is_playing());
    player->play(climb, AVVoicePlayer::PLAY_NOW);
    EXPECT_FALSE(word("traffic")->is_playing()) << "the old voice stops at once";
    EXPECT_TRUE(word("climb")->is_playing());
    EXPECT_EQ(player->voice, climb);

    // While climb plays, descend and then traffic are asked for: only traffic waits.
    player->play(descend);
    player->play(traffic);
    EXPECT_EQ(player->next_voice, traffic);
    bool descendPlayed = false, trafficPlayed = false;
    for (int i = 0; i < 120; ++i) {
        step();
        descendPlayed |= word("descend")->is_playing();
        trafficPlayed |= word("traffic")->is_playing();
    }
    EXPECT_FALSE(descendPlayed);
    EXPECT_TRUE(trafficPlayed);
}

TEST_F(VoicePlayerTest, LoopsStopAndPause)
{
    AVVoicePlayer::Voice* climb = voice({"climb"});
    player->play(climb, AVVoicePlayer::PLAY_LOOPED);
    int starts = 0;
    bool was = false;
    for (int i = 0; i < 70; ++i) {
        step();
        const bool now = word("climb")->is_playing();
        starts += now && !was;
        was = now;
    }
    EXPECT_GE(starts, 3);
    // Stop without stop-now lets the word finish, then the loop ends.
    player->stop();
    EXPECT_TRUE(word("climb")->is_playing() || !player->is_playing());
    for (int i = 0; i < 30; ++i)
        step();
    EXPECT_FALSE(player->is_playing());

    // Pausing stops the voice at once; resuming starts it from its first word.
    player->play(voice({"traffic"}));
    step();
    player->pause();
    EXPECT_FALSE(word("traffic")->is_playing());
    player->resume();
    EXPECT_TRUE(word("traffic")->is_playing());
}

TEST_F(VoicePlayerTest, AWordThatFailedToLoadCountsAsEnded)
{
    // A missing file and a file that is no WAV: the callout goes on to its next word.
    AVVoicePlayer::Voice* callout = voice({"nosuch", "broken", "climb"});
    player->play(callout);
    bool climbPlayed = false;
    for (int i = 0; i < 10; ++i) {
        step();
        climbPlayed |= word("climb")->is_playing();
    }
    EXPECT_TRUE(climbPlayed);
    for (int i = 0; i < 30; ++i)
        step();
    EXPECT_FALSE(player->is_playing()) << "the callout ended";
}
