// The comm radios' spoken reports come from the sound manager's synthesisers: installing this
// source lets the ATIS speaker hand its requests to the synthesiser the "sound" subsystem
// keeps for the voice file, wherever both libraries are linked. Without a sound manager the
// request is dropped and the radio stays silent.
#include "src/Instrumentation/comm/speech.hpp"
#include "src/Main/globals.hpp"
#include "src/Sound/soundmanager.hpp"
#include "src/Sound/voice_synthesizer.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace {

// One per voice file for the rest of the process. Each request enqueued with this object as
// its listener gives exactly one result, in order, so the radios' listeners wait in a queue
// of their own; the sample goes to a listener only while it still listens.
class SoundManagerSpeech : public Instrumentation::VoiceSynthesizer, public SoundSampleReadyListener
{
public:
    explicit SoundManagerSpeech(std::string voicePath) : _voicePath(std::move(voicePath)) {}

    void synthesize(const Instrumentation::SynthesizeRequest& request) override
    {
        auto* sound = theGlobalState ? dynamic_cast<AVSoundManager*>(theGlobalState->getSubsystem("sound")) : nullptr;
        if (!sound)
            return;
        _waiting.push(request.listener);
        SynthesizeRequest r;
        r.text = request.text;
        r.speed = request.speed;
        r.volume = request.volume;
        r.pitch = request.pitch;
        r.listener = this;
        sound->getSynthesizer(_voicePath)->enqueue(r);
    }

    void receiveSample(KSSoundSample_ptr sample) override
    {
        Instrumentation::SoundSampleReadyListener* to = _waiting.pop();
        if (sample && to) {
            sample->set_volume(1.0f);
            Instrumentation::deliverSample(to, sample);
        }
    }

private:
    std::string _voicePath;
    KSLockedQueue<Instrumentation::SoundSampleReadyListener*> _waiting;
};

Instrumentation::VoiceSynthesizer* soundManagerSpeech(const std::string& voicePath)
{
    static std::mutex m;
    static std::map<std::string, std::unique_ptr<SoundManagerSpeech>> made;
    std::lock_guard lock(m);
    std::unique_ptr<SoundManagerSpeech>& s = made[voicePath];
    if (!s)
        s = std::make_unique<SoundManagerSpeech>(voicePath);
    return s.get();
}

const bool installed = [] {
    Instrumentation::setSynthesizerSource(soundManagerSpeech);
    return true;
}();

} // namespace

// Named by the library's link options, so that the source above is installed.
extern "C" void av_link_sound_speech_source() {}
