#pragma once
// The built-in speech synthesiser: text in, an in-memory 16-bit mono sound sample out.
//
// FLITEVoiceSynthesizer speaks with the voice file it is given (a voice model of the data
// folder's "ATC" folder): Flite reads the text and the voice model speaks it (FliteHTSEngine,
// one per synthesiser). A voice file that does not load is reported once per file, and the
// synthesiser speaks with Flite's own voice instead (the one the flite program uses by
// default), as it does when given no file. Speed and pitch run from 0 to 1: speed gives the speaking-rate factor
// 0.8 + 0.4 speed (1.0 at 0.5), pitch a shift of 8 pitch - 4 half-tones (none at 0.5); values
// outside 0..1 are clamped. The output gain is "/sim/sound/voice-synthesizer/volume" in
// decibels (default 6), read once when the synthesiser is made.
//
// Two ways in: synthesize() runs on the caller's thread and returns the sample (empty on
// failure); enqueue() copies a request to the synthesiser's own worker, which hands each
// result (possibly empty) to the request's listener on that worker thread. A request without
// a listener is consumed without synthesis. The destructor serves the requests already
// queued, then stops the worker: stopping is a signal of its own, so no request value can end
// the worker by accident.
//
// Threads: Flite's voice is shared by the process, so its text analysis and the built-in voice
// are serialised on one lock, and a synthesiser's voice model on a lock of its own; each
// synthesiser may be used from any thread.

#include "keelson/sound/sound_sample.hpp"
#include "keelson/threads/blocking_queue.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class FliteHTSEngine;

class SoundSampleReadyListener
{
public:
    virtual ~SoundSampleReadyListener() = default;
    /// A finished sample (empty when synthesis failed), on the synthesiser's worker thread.
    virtual void receiveSample(KSSoundSample_ptr sample) = 0;
};

struct SynthesizeRequest {
    std::string text;
    double speed = 0.5;   // 0 … 1
    double volume = 1.0;  // carried along; the gain is the synthesiser's
    double pitch = 0.5;   // 0 … 1
    SoundSampleReadyListener* listener = nullptr;
};

class VoiceSynthesizer
{
public:
    virtual ~VoiceSynthesizer() = default;
    /// The text spoken on the calling thread; empty on failure.
    virtual KSSoundSample_ptr synthesize(const std::string& text, double volume, double speed, double pitch) = 0;
};

class FLITEVoiceSynthesizer : public VoiceSynthesizer
{
public:
    /// `voicePath`: a voice file (UTF-8), or empty for the built-in voice.
    explicit FLITEVoiceSynthesizer(const std::string& voicePath);
    ~FLITEVoiceSynthesizer() override;
    FLITEVoiceSynthesizer(const FLITEVoiceSynthesizer&) = delete;
    FLITEVoiceSynthesizer& operator=(const FLITEVoiceSynthesizer&) = delete;

    KSSoundSample_ptr synthesize(const std::string& text, double volume, double speed, double pitch) override;
    /// Queues a copy of the request; returns at once.
    void enqueue(const SynthesizeRequest& request);

    /// The engine settings a speed and a pitch give.
    static double speedFactor(double speed);
    static double halfTones(double pitch);
    /// The gain in decibels and the settings of the last synthesis.
    double volumeDb() const { return _volumeDb; }
    double lastSpeedFactor() const { return _lastSpeed; }
    double lastHalfTones() const { return _lastHalfTones; }
    /// Whether the voice file loaded (false also for the built-in voice).
    bool voiceFileLoaded() const { return _voiceLoaded; }
    /// The engine of the voice file; null when the built-in voice speaks.
    const FliteHTSEngine* voiceEngine() const { return _engine.get(); }

private:
    struct Job {
        SynthesizeRequest request;
        bool stop = false;
    };
    void run();
    KSSoundSample_ptr synthesizeWithVoiceFile(const std::string& text, double factor, double shift);

    double _volumeDb = 6.0;
    bool _voiceLoaded = false;
    std::atomic<double> _lastSpeed{1.0};
    std::atomic<double> _lastHalfTones{0.0};
    std::unique_ptr<FliteHTSEngine> _engine;
    std::mutex _engineMutex;
    KSBlockingQueue<Job> _jobs;
    std::thread _worker;
};
