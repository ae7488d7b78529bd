#pragma once
// The two companions that make a received ATIS or AWOS station audible.
//
// MetarBridge turns the station's airport into ATIS text in the radio's "atis" property: with
// real weather on ("/environment/realwx/enabled") it asks the real-weather system for the
// airport's report through the radio's METAR node ("station-id", "valid" false,
// "time-to-live" 0) and encodes the report once its "valid" turns true for that station (a
// late report of another station is ignored); with real weather off it encodes the current
// weather at once; an encoding that fails ("nil") leaves the radio silent. It asks again only when the airport changes; clearMetar forgets the last
// airport. A station id that is not 3 or 4 capital letters or digits is logged (class
// instruments, warning) and fetches nothing, since the id goes into the weather service's
// request.
//
// AtisSpeaker listens to "atis" and hands new text to the synthesiser of a voice chosen from
// the airport ident, with the speed and pitch derived from its last two characters, so each
// airport always speaks the same way. Nothing is spoken while "/sim/sound/working" is false.
// The finished samples come back on the synthesiser's thread into a locked queue that the
// radio empties on the main thread.
//
// Threads: main thread, except AtisSpeaker::soundSampleReady (the synthesiser's thread), which
// touches only the queue.

#include "src/ATC/atis/atis_encoder.hpp"
#include "src/Instrumentation/comm/speech.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/sound/sound_sample.hpp"
#include "keelson/threads/blocking_queue.hpp"
#include "keelson/threads/referenced.hpp"

#include <string>

namespace Instrumentation {

class AtisSpeaker : public KSPropertyChangeListener, public SoundSampleReadyListener
{
public:
    AtisSpeaker();
    ~AtisSpeaker() override;

    void valueChanged(KSPropertyNode* node) override;
    void soundSampleReady(KSSharedPtr<KSSoundSample> sample) override;

    bool hasSample() { return !_samples.empty(); }
    /// The oldest finished sample, removed from the queue; null when there is none.
    KSSharedPtr<KSSoundSample> nextSample() { return _samples.pop(); }

    void setStationId(const std::string& id) { _stationId = id; }
    const std::string& stationId() const { return _stationId; }
    /// The last request handed over (or remembered without a synthesiser).
    const SynthesizeRequest& request() const { return _request; }
    /// The voice file of the last request.
    const std::string& voice() const { return _voice; }

    /// The byte the voice, speed and pitch are drawn from: the code of the id's last
    /// character plus that of the one before it, modulo 256.
    static int voiceByte(const std::string& id);

private:
    SynthesizeRequest _request;
    KSLockedQueue<KSSharedPtr<KSSoundSample>> _samples;
    std::string _stationId;
    std::string _voice;
};

class MetarBridge : public KSPropertyChangeListener, public KSReferenced
{
public:
    MetarBridge();
    ~MetarBridge() override;

    void setAtisNode(KSPropertyNode* node) { _atis = node; }
    void setMetarNode(KSPropertyNode* node) { _metar = node; }
    /// Takes the real-weather switch and listens to the METAR node's "valid".
    void bind();
    void unbind();

    /// Asks for the airport's ATIS text (nothing when it is the airport asked for last).
    void requestMetarForId(const std::string& id);
    void clearMetar() { requestMetarForId(""); }
    void valueChanged(KSPropertyNode* node) override;

    const std::string& requestedStationId() const { return _requested; }
    /// 3 or 4 characters, each a capital letter or a digit.
    static bool isStationId(const std::string& id);

private:
    std::string _requested;
    KSPropertyNode_ptr _realWx, _metar, _atis, _valid;
    ::ATISEncoder _encoder;
};

} // namespace Instrumentation
