/*
 * Turns speech requests into in-memory samples by running flite once for each. synthesize only
 * queues; the worker in run takes a request, has speak start the program and load the file it
 * wrote, and passes the sample on through deliverSample. Shutdown uses the same queue, with a
 * marked request that ends the loop. The functions at the end probe for the program and hand out
 * one synthesiser per built-in voice.
 */
#include "src/Instrumentation/comm/flite_synthesizer.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/sound/wav_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace Instrumentation {

namespace {

constexpr double kVoiceMeanHz = 170.0;

std::string number(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", v);
    return buffer;
}

// Both values must be negative to mark the end; synthesize drops such requests, so that a caller
// cannot stop the worker.
bool isStop(const SynthesizeRequest& r) { return r.speed < 0 && r.volume < 0; }

} // namespace

// The worker starts in the initialiser list and uses the queue and the scratch directory, so
// _worker must stay the last member declared.
FliteProcessSynthesizer::FliteProcessSynthesizer(std::string voice)
    : _voice(std::move(voice)), _scratch(keelson::Dir::tempDir("atis-speech")), _worker([this] { run(); })
{
    _scratch.setRemoveOnDestroy();
}

FliteProcessSynthesizer::~FliteProcessSynthesizer()
{
    SynthesizeRequest stop;
    stop.speed = stop.volume = -1;
    // The push also wakes a worker blocked in pop. The join has to finish before the members that
    // run uses are destroyed.
    _queue.push(stop);
    _worker.join();
}

void FliteProcessSynthesizer::synthesize(const SynthesizeRequest& request)
{
    if (!isStop(request))
        _queue.push(request);
}

std::vector<std::string> FliteProcessSynthesizer::command(const std::string& voice, const SynthesizeRequest& request,
                                                          const std::string& wavFile)
{
    // The stretch is the reciprocal of the rate, as faster speech is shorter; out-of-range values
    // act like the nearest end, so speed 2 gives rate 1.2.
    const double rate = 0.8 + 0.4 * std::clamp(request.speed, 0.0, 1.0);
    const double halfTones = -4 + 8 * std::clamp(request.pitch, 0.0, 1.0);
    return {"flite",
            "-voice",
            voice,
            "--setf",
            "duration_stretch=" + number(1.0 / rate),
            "--setf",
            "int_f0_target_mean=" + number(kVoiceMeanHz * std::pow(2.0, halfTones / 12)),
            "-t",
            request.text,
            "-o",
            wavFile};
}

std::string FliteProcessSynthesizer::voiceForFile(const std::string& voicePath)
{
    return voicePath.find("cstr_uk_female") != std::string::npos ? "awb" : "slt";
}

KSSharedPtr<KSSoundSample> FliteProcessSynthesizer::speak(const SynthesizeRequest& request)
{
    if (request.text.empty())
        return {};
    // The counter gives each run a file name of its own, so a file left behind by a failed run is
    // not read as a later result.
    KSPath wav = _scratch.file("speech" + std::to_string(_count++) + ".wav");
    auto flite = keelson::platform::ChildProcess::start(command(_voice, request, wav.utf8Str()));
    const int status = flite ? flite->wait() : -1;
    if (status != 0) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "ATIS speech: flite " << (flite ? "failed" : "could not be started")
                                                              << " (status " << status << ")");
        return {};
    }
    unsigned format = 0, blockAlign = 0;
    size_t size = 0;
    float frequency = 0;
    KSSoundData data = loadWAVFromFile(wav, KSWavPassThrough{}, format, size, frequency, blockAlign);
    wav.remove();
    if (!data || size == 0) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "ATIS speech: flite wrote no readable sound");
        return {};
    }
    KSSharedPtr<KSSoundSample> sample(new KSSoundSample(std::move(data), size, unsigned(frequency), format));
    sample->set_volume(float(std::clamp(request.volume, 0.0, 1.0)));
    return sample;
}

void FliteProcessSynthesizer::run()
{
    for (;;) {
        const SynthesizeRequest request = _queue.pop();
        if (isStop(request))
            return;
        KSSharedPtr<KSSoundSample> sample = speak(request);
        // The listener may be gone by now, so the pointer is not used here directly; deliverSample
        // checks it first.
        if (sample)
            deliverSample(request.listener, sample);
    }
}

bool fliteAvailable()
{
    // Probed once per process: a program installed later goes unnoticed until a restart.
    static const bool found = [] {
        auto probe = keelson::platform::ChildProcess::start({"flite", "-lv"}, true);
        if (!probe)
            return false;
        std::string line;
        // Reads the output to its end before waiting, since a child blocked on a full pipe would
        // never exit.
        while (probe->readLine(line)) {
        }
        return probe->wait() == 0;
    }();
    return found;
}

bool installFliteSynthesizers()
{
    if (hasSynthesizerSource())
        return true;
    if (!fliteAvailable())
        return false;
    setSynthesizerSource([](const std::string& voicePath) -> VoiceSynthesizer* {
        // One per built-in voice, for the rest of the process.
        static std::map<std::string, std::unique_ptr<FliteProcessSynthesizer>> made;
        // Keyed by the built-in voice, not the path, so different files that map to "slt" share
        // one worker.
        const std::string voice = FliteProcessSynthesizer::voiceForFile(voicePath);
        std::unique_ptr<FliteProcessSynthesizer>& s = made[voice];
        if (!s)
            s = std::make_unique<FliteProcessSynthesizer>(voice);
        return s.get();
    });
    return true;
}

} // namespace Instrumentation
