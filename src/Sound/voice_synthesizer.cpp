/*
 * Turns text into 16-bit mono samples, either through the engine of a loaded voice file or through
 * Flite's own voice. synthesize does the work for direct callers and for the worker thread alike,
 * and picks the path by whether _engine is set, which the constructor settles before it starts the
 * worker. Both paths write speed and pitch into a voice that other threads may use too, so
 * settings and synthesis stay under one lock.
 */
#include "src/Sound/voice_synthesizer.hpp"

#include "src/Sound/hts_glue.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"

extern "C" {
#include <flite/flite.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

constexpr unsigned kMono16 = 17;

struct BuiltInVoice {
    cst_voice* voice = nullptr;
    float f0Mean = 100.0f;   // the voice's own settings, which speed and pitch scale
    float stretch = 1.0f;
};

// Made on first use, under the Flite lock.
BuiltInVoice& builtInVoice()
{
    // The voice's settings are read here, before synthesize first overwrites them, so that each
    // request scales the original values and not those of the request before. A failed creation is
    // kept too and is not tried again.
    static BuiltInVoice v = [] {
        BuiltInVoice made;
        made.voice = flite_front::voice();
        if (made.voice) {
            made.f0Mean = get_param_float(made.voice->features, "int_f0_target_mean", 100.0f);
            made.stretch = get_param_float(made.voice->features, "duration_stretch", 1.0f);
        }
        return made;
    }();
    return v;
}

// Flite reports an internal error by jumping to cst_errjmp (or exiting the process when it
// is unset). This frame owns no C++ objects, so the jump passes only through C code.
cst_wave* textToWave(const char* text, cst_voice* voice)
{
    jmp_buf here;
    jmp_buf* outer = cst_errjmp;
    cst_errjmp = &here;
    cst_wave* wave = nullptr;
    if (setjmp(here) == 0)
        wave = flite_text_to_wave(text, voice);
    // Reached both after a normal return and after a jump; a jump skips the assignment, so wave is
    // still null. The outer target has to be restored because `here` ends with this frame.
    cst_errjmp = outer;
    return wave;
}

// A voice file that does not load is reported once per process.
void reportOnce(const std::string& path)
{
    static std::mutex m;
    static std::set<std::string> reported;
    std::lock_guard lock(m);
    if (reported.insert(path).second)
        KS_LOG(KS_SOUND, KS_WARN, "VOICE: voice file '" << path << "' does not load; the built-in voice speaks instead");
}

} // namespace

double FLITEVoiceSynthesizer::speedFactor(double speed) { return 0.8 + 0.4 * std::clamp(speed, 0.0, 1.0); }

double FLITEVoiceSynthesizer::halfTones(double pitch) { return 8.0 * std::clamp(pitch, 0.0, 1.0) - 4.0; }

FLITEVoiceSynthesizer::FLITEVoiceSynthesizer(const std::string& voicePath)
    : _volumeDb(avGetDouble("/sim/sound/voice-synthesizer/volume", 6.0))
{
    if (!voicePath.empty()) {
        auto engine = std::make_unique<FliteHTSEngine>();
        _voiceLoaded = KSPath(voicePath).isFile() && engine->load(voicePath);
        if (_voiceLoaded)
            _engine = std::move(engine);
        else
            reportOnce(voicePath);
    }
    _worker = std::thread([this] { run(); });
}

FLITEVoiceSynthesizer::~FLITEVoiceSynthesizer()
{
    Job stop;
    stop.stop = true;
    _jobs.push(std::move(stop));
    _worker.join();
    KS_LOG(KS_SOUND, KS_DEBUG, "FLITE synthesis thread exiting");
}

void FLITEVoiceSynthesizer::enqueue(const SynthesizeRequest& request) { _jobs.push(Job{request, false}); }

void FLITEVoiceSynthesizer::run()
{
    for (;;) {
        Job job = _jobs.pop();
        if (job.stop)
            return;
        const SynthesizeRequest& r = job.request;
        // The listener is a bare pointer, so it must stay alive until its request has been served,
        // which is at the latest when the destructor returns.
        if (r.listener)
            r.listener->receiveSample(synthesize(r.text, r.volume, r.speed, r.pitch));
    }
}

KSSoundSample_ptr FLITEVoiceSynthesizer::synthesize(const std::string& text, double, double speed, double pitch)
{
    const double factor = speedFactor(speed), shift = halfTones(pitch);
    // Decibels become an amplitude factor: the default of 6 gives 10^0.3, about 1.995.
    const double gain = std::pow(10.0, _volumeDb / 20.0);
    _lastSpeed = factor;
    _lastHalfTones = shift;
    if (_engine)
        return synthesizeWithVoiceFile(text, factor, shift);

    std::lock_guard lock(flite_front::lock());
    BuiltInVoice& v = builtInVoice();
    if (!v.voice || text.empty())
        return {};
    // Duration is the inverse of rate, hence the division: speed 1 gives a factor of 1.2, and a
    // stretch of 1.0 becomes about 0.833. Twelve half-tones double the frequency: pitch 1 gives a
    // shift of 4, and a mean of 100 becomes about 126.
    feat_set_float(v.voice->features, "duration_stretch", float(v.stretch / factor));
    feat_set_float(v.voice->features, "int_f0_target_mean", float(v.f0Mean * std::pow(2.0, shift / 12.0)));
    cst_wave* wave = textToWave(text.c_str(), v.voice);
    if (!wave)
        return {};
    const int count = wave->num_samples;
    const int channels = std::max(1, wave->num_channels);
    const unsigned rate = unsigned(std::max(1, wave->sample_rate));
    if (count <= 0 || !wave->samples) {
        delete_wave(wave);
        return {};
    }
    auto* out = static_cast<int16_t*>(std::malloc(size_t(count) * sizeof(int16_t)));
    if (!out) {
        delete_wave(wave);
        return {};
    }
    for (int i = 0; i < count; ++i) {
        // Takes the first channel of each frame. The gain can leave the 16-bit range: 20000 times
        // 1.995 is 39900, which is clamped to 32767, since converting an out-of-range value would
        // be undefined.
        const double s = wave->samples[size_t(i) * size_t(channels)] * gain;
        out[i] = int16_t(std::clamp(s, double(INT16_MIN), double(INT16_MAX)));
    }
    delete_wave(wave);
    return new KSSoundSample(KSSoundData(reinterpret_cast<unsigned char*>(out)), size_t(count) * 2, rate, kMono16);
}

KSSoundSample_ptr FLITEVoiceSynthesizer::synthesizeWithVoiceFile(const std::string& text, double factor, double shift)
{
    std::lock_guard lock(_engineMutex);
    _engine->setVolume(_volumeDb);
    _engine->setSpeed(factor);
    _engine->setHalfTones(shift);
    int16_t* samples = nullptr;
    size_t count = 0;
    unsigned rate = 0;
    if (!_engine->synthesize(text, &samples, &count, &rate))
        return {};
    // The limit on count keeps the byte size count * 2 from wrapping. The buffer has not been
    // handed to a sample yet, so it is freed here.
    if (count == 0 || rate == 0 || count > SIZE_MAX / 2) {
        std::free(samples);
        return {};
    }
    return new KSSoundSample(KSSoundData(reinterpret_cast<unsigned char*>(samples)), count * 2, rate, kMono16);
}
