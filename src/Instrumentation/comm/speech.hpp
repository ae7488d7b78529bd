#pragma once
// What the ATIS speaker needs of a speech synthesiser, and where it finds one. A synthesiser
// takes requests (text, speed and pitch 0 to 1, volume, the listener to hand the finished
// sample to), works them off on a thread of its own and calls the request's listener on that
// thread with one sample per request.
//
// The radios find synthesisers through one process-wide source, keyed by the voice file: the
// sound manager installs its own when it runs; until it does, a comm radio initialised while
// sound works installs flite's (flite_synthesizer.hpp) when the program is found; tests
// install a fake one. Without a source nothing is spoken and the radios work silently.
//
// Threads: the source is set and asked on the main thread; SoundSampleReadyListener is called
// on the synthesiser's thread.

#include "keelson/sound/sound_sample.hpp"
#include "keelson/threads/referenced.hpp"

#include <functional>
#include <string>

namespace Instrumentation {

/// Receives finished samples. A listener is known to the synthesisers from construction until
/// it stops listening: a derived class calls stopListening() first thing in its destructor, so
/// that no sample arrives while it is half destroyed; the base destructor stops it too.
class SoundSampleReadyListener
{
public:
    SoundSampleReadyListener();
    virtual ~SoundSampleReadyListener();
    SoundSampleReadyListener(const SoundSampleReadyListener&) = delete;
    SoundSampleReadyListener& operator=(const SoundSampleReadyListener&) = delete;
    /// A finished sample; called on the synthesiser's thread, through deliverSample.
    virtual void soundSampleReady(KSSharedPtr<KSSoundSample> sample) = 0;

protected:
    /// From here on no sample is delivered; waits for a delivery under way to end.
    void stopListening();
};

/// Hands the sample to the listener when it still listens (a request may outlive the radio
/// that made it); answers whether it was delivered. Synthesisers call this, never the
/// listener directly.
bool deliverSample(SoundSampleReadyListener* listener, KSSharedPtr<KSSoundSample> sample);

struct SynthesizeRequest {
    std::string text;
    double speed = 0.5;   // 0 … 1: rate factor 0.8 … 1.2
    double volume = 1.0;
    double pitch = 0.5;   // 0 … 1: −4 … +4 half tones
    SoundSampleReadyListener* listener = nullptr;
};

class VoiceSynthesizer
{
public:
    virtual ~VoiceSynthesizer() = default;
    /// Queues a copy of the request; returns at once.
    virtual void synthesize(const SynthesizeRequest& request) = 0;
};

/// The synthesiser of a voice file, kept by whoever installed the source; null: none.
using SynthesizerSource = std::function<VoiceSynthesizer*(const std::string& voicePath)>;
/// Installs the source (an empty function removes it).
void setSynthesizerSource(SynthesizerSource source);
bool hasSynthesizerSource();
/// The synthesiser for the voice from the installed source; null without one.
VoiceSynthesizer* synthesizerForVoice(const std::string& voicePath);

/// The voice file in the data folder's "ATC" directory: "cmu_us_arctic_slt" (number 0) and
/// "cstr_uk_female" (number 1); empty text for any other name or number.
std::string voiceFilePath(const std::string& name);
std::string voiceFilePath(int number);

} // namespace Instrumentation
