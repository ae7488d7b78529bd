/*
 * Turns a station's ident into broadcast text, and broadcast text into requests for speech.
 * MetarBridge writes the text property, at once from live weather or later when a report node
 * turns valid; AtisSpeaker, listening to that property, picks a voice and hands its request to a
 * synthesiser obtained from one replaceable source. Finished samples come back through
 * deliverSample, which looks the listener up in a shared set of live ones before calling it. The
 * source and the set each have their own mutex, and function-local statics create them on first
 * use.
 */
#include "src/Instrumentation/comm/atis_speaker.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <cctype>
#include <mutex>
#include <set>

namespace Instrumentation {

namespace {

std::mutex& sourceMutex()
{
    static std::mutex m;
    return m;
}

SynthesizerSource& source()
{
    static SynthesizerSource s;
    return s;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::mutex& listenersMutex()
{
    static std::mutex m;
    return m;
}

std::set<const SoundSampleReadyListener*>& listeners()
{
    static std::set<const SoundSampleReadyListener*> live;
    return live;
}

} // namespace

SoundSampleReadyListener::SoundSampleReadyListener()
{
    std::lock_guard lock(listenersMutex());
    listeners().insert(this);
}

SoundSampleReadyListener::~SoundSampleReadyListener() { stopListening(); }

void SoundSampleReadyListener::stopListening()
{
    std::lock_guard lock(listenersMutex());
    listeners().erase(this);
}

bool deliverSample(SoundSampleReadyListener* listener, KSSharedPtr<KSSoundSample> sample)
{
    // Held while the listener runs, so that it cannot stop listening meanwhile; listeners only
    // queue the sample.
    std::lock_guard lock(listenersMutex());
    // A listener that has gone is only compared as a pointer, not dereferenced, and false tells
    // the caller that the sample was not delivered.
    if (!listener || !listeners().count(listener))
        return false;
    listener->soundSampleReady(std::move(sample));
    return true;
}

void setSynthesizerSource(SynthesizerSource s)
{
    std::lock_guard lock(sourceMutex());
    source() = std::move(s);
}

bool hasSynthesizerSource()
{
    std::lock_guard lock(sourceMutex());
    return bool(source());
}

VoiceSynthesizer* synthesizerForVoice(const std::string& voicePath)
{
    std::lock_guard lock(sourceMutex());
    // The source runs with the mutex held, so it must not call back into the functions that lock
    // it. Null means that no source is set or that the source gave none.
    return source() ? source()(voicePath) : nullptr;
}

std::string voiceFilePath(const std::string& name)
{
    const char* file = name == "cmu_us_arctic_slt" ? "cmu_us_arctic_slt.htsvoice"
                       : name == "cstr_uk_female"  ? "cstr_uk_female-1.0.htsvoice"
                                                   : nullptr;
    if (!file || !theGlobalState)
        return {};
    return (theGlobalState->getDataRoot() / "ATC" / file).utf8Str();
}

std::string voiceFilePath(int number)
{
    return number == 0 ? voiceFilePath("cmu_us_arctic_slt") : number == 1 ? voiceFilePath("cstr_uk_female") : "";
}

// ---- AtisSpeaker -------------------------------------------------------------------------

AtisSpeaker::AtisSpeaker() { _request.listener = this; }

// Leaves the set before the members are destroyed; the base destructor would do so only after the
// sample queue is gone, and a delivery in between would push into it.
AtisSpeaker::~AtisSpeaker() { stopListening(); }

// For "LFPG" it is 'G' 71 + 'P' 80 = 151: valueChanged then takes 151 % 16 = 7 for a speed and
// pitch of 0.4375, and the odd value picks voice 1, "cstr_uk_female".
int AtisSpeaker::voiceByte(const std::string& id)
{
    if (id.empty())
        return 0;
    int d = static_cast<unsigned char>(id.back());
    if (id.size() >= 2)
        d = (d + static_cast<unsigned char>(id[id.size() - 2])) & 0xff;
    return d;
}

void AtisSpeaker::valueChanged(KSPropertyNode* node)
{
    // Returns before the text is remembered, so text that arrived without sound does not count as
    // already spoken.
    if (!avGetBool("/sim/sound/working", false))
        return;
    const std::string text = node->getStringValue();
    if (text == _request.text)
        return;
    // Empty text is remembered as well, so a report that comes back unchanged after a clear is
    // spoken again.
    _request.text = text;

    std::string voice = voiceFilePath("cmu_us_arctic_slt");
    if (!_stationId.empty()) {
        const int d = voiceByte(_stationId);
        _request.speed = _request.pitch = (d % 16) * 0.0625;
        if (startsWith(_stationId, "K") || startsWith(_stationId, "C") || startsWith(_stationId, "P"))
            voice = voiceFilePath("cmu_us_arctic_slt");
        else if (startsWith(_stationId, "EG"))
            voice = voiceFilePath("cstr_uk_female");
        else
            voice = voiceFilePath(d % 2);
    }
    _voice = voice;
    KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "AtisSpeaker voice is " << voice);
    if (text.empty())
        return;  // a cleared report is nothing to say
    if (VoiceSynthesizer* synthesizer = synthesizerForVoice(voice))
        synthesizer->synthesize(_request);
}

void AtisSpeaker::soundSampleReady(KSSharedPtr<KSSoundSample> sample)
{
    if (sample)
        _samples.push(sample);
}

// ---- MetarBridge -------------------------------------------------------------------------

MetarBridge::MetarBridge() = default;

MetarBridge::~MetarBridge() { unbind(); }

bool MetarBridge::isStationId(const std::string& id)
{
    if (id.size() < 3 || id.size() > 4)
        return false;
    for (char c : id)
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c))))
            return false;
    return true;
}

void MetarBridge::bind()
{
    _realWx = avGetNode("/environment/realwx/enabled", true);
    if (_metar) {
        _valid = _metar->getNode("valid", true);
        _valid->addChangeListener(this, false);
    }
}

void MetarBridge::unbind()
{
    if (_valid)
        _valid->removeChangeListener(this);
    _valid.reset();
}

namespace {

/// What the radio says for an encoding: nothing when it failed.
std::string spoken(const std::string& text) { return text == "nil" ? std::string() : text; }

} // namespace

void MetarBridge::requestMetarForId(const std::string& stationId)
{
    const std::string id = keelson::strutils::uppercase(stationId);
    if (id == _requested)
        return;
    // Remembered before the checks below, so that a bad ident repeated by the radio's updates is
    // logged once and not each time.
    _requested = id;
    if (id.empty())
        return;
    if (_realWx && _realWx->getBoolValue()) {
        if (!isStationId(id)) {
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "MetarBridge: not a station id, no weather report asked for: '" << id << "'");
            return;
        }
        if (_metar) {
            // The ident goes in before "valid" drops and the lifetime ends, so the node already
            // names the new station when those two change.
            _metar->setStringValue("station-id", id);
            _metar->setBoolValue("valid", false);
            _metar->setDoubleValue("time-to-live", 0.0);
        }
    } else if (_atis) {
        ::CurrentWeatherATISInformationProvider provider(id);
        // Both this encoder and the provider come from the global namespace, not from the classes
        // of the same names in Instrumentation.
        _atis->setStringValue(spoken(_encoder.encodeATIS(provider)));
    }
}

void MetarBridge::valueChanged(KSPropertyNode* node)
{
    if (!node->getBoolValue() || !_realWx || !_realWx->getBoolValue() || !_metar || !_atis)
        return;
    const std::string station = keelson::strutils::uppercase(_metar->getStringValue("station-id", ""));
    if (station.empty() || station != _requested)
        return;
    ::MetarPropertiesATISInformationProvider provider(_metar.get());
    _atis->setStringValue(spoken(_encoder.encodeATIS(provider)));
}

} // namespace Instrumentation
