// The comm radios' speech once the sound library is linked: the sound manager keeps the
// "atc" group from its start and a synthesiser per voice file, and the ATIS speaker's
// requests come back as samples through it to the listener that asked.
#include "src/Instrumentation/comm/atis_speaker.hpp"
#include "src/Instrumentation/comm/speech.hpp"
#include "src/Sound/tests/sound_fixture.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

class Waiter : public Instrumentation::SoundSampleReadyListener
{
public:
    ~Waiter() override { stopListening(); }
    void soundSampleReady(KSSharedPtr<KSSoundSample> sample) override
    {
        {
            std::lock_guard lock(_m);
            _got = sample;
        }
        _changed.notify_all();
    }
    KSSharedPtr<KSSoundSample> wait()
    {
        std::unique_lock lock(_m);
        _changed.wait_for(lock, std::chrono::seconds(20), [&] { return bool(_got); });
        return _got;
    }

private:
    std::mutex _m;
    std::condition_variable _changed;
    KSSharedPtr<KSSoundSample> _got;
};

class RadioSpeechTest : public avsoundtest::SoundManagerTest
{
};

TEST_F(RadioSpeechTest, AtisRequestsAreSpokenByTheSoundManagersSynthesiser)
{
    start(false);
    KSSampleGroup* atc = mgr->find("atc");
    ASSERT_NE(atc, nullptr);

    ASSERT_TRUE(Instrumentation::hasSynthesizerSource());
    const std::string voice = Instrumentation::voiceFilePath("cmu_us_arctic_slt");
    Instrumentation::VoiceSynthesizer* synth = Instrumentation::synthesizerForVoice(voice);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth, Instrumentation::synthesizerForVoice(voice));  // one per voice file

    Waiter waiter;
    Instrumentation::SynthesizeRequest request;
    request.text = "Vancouver information alpha";
    request.listener = &waiter;
    synth->synthesize(request);
    KSSharedPtr<KSSoundSample> sample = waiter.wait();
    ASSERT_TRUE(sample);
    EXPECT_GT(sample->get_no_samples(), sample->get_frequency());  // more than a second of speech
    EXPECT_EQ(mgr->getSynthesizer(voice), mgr->getSynthesizer(voice));
}

} // namespace
