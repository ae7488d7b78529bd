#pragma once
// The aircraft's VHF voice transceiver. The crew tunes a selected and a standby frequency;
// the radio finds the ground station on the selected frequency nearest the aircraft (again
// every 30 s, and at once after a retune), publishes who and where it is and how well it is
// received, and, for an ATIS or AWOS station, plays the spoken report mixed with radio noise
// that grows as the signal fades.
//
//   element child          default
//   "name"                 "comm"
//   "number"               0
//   "power-supply"         none (the radio has no supply node unless one is named)
//   "minimum-supply-volts" 1.0
//   "eight-point-three"    false: 25 kHz channels 118.000 … 136.975; true: the 8.33 kHz plan
//
// Under /instrumentation/<name>[<number>]:
//   in   "frequencies/selected-mhz", "frequencies/standby-mhz", "volume" (0 … 1),
//        "add-noise" (true when unset), "cutoff-signal-quality" (0.4 when unset),
//        with 8.33 kHz also "frequencies/selected-channel", "frequencies/standby-channel"
//   out  "frequencies/selected-mhz-fmt", "frequencies/standby-mhz-fmt", "station-type",
//        "station-name", "airport-id", "signal-quality-norm", "slant-distance-m",
//        "true-bearing-to-deg", "true-bearing-from-deg", "track-distance-m",
//        "height-above-station-ft", "atis" (the report text), with 8.33 kHz also the
//        channel widths and carrier frequencies of the formatter
//
// Stations are searched by the tuned channel's name in whole kHz, round(MHz × 1000), so that
// 118.005 finds the stations on 118005. Reception: the radio horizon r = 1.23·√h + 5 nm
// (h the height above ground in feet, never below 0); quality 1 within r, r²/d² beyond. When
// no station is found the station outputs are cleared (type, name, airport, quality 0, no
// report) and the sound stops. The report of radio number n goes through /environment/metar[n+3].
//
// Audio goes to the sound manager's "atc" group as "<name>_<number>__noise" (the looped
// noise of "Sounds/radionoise.wav") and "<name>_<number>__atis" (the spoken report, looped
// until a newer one arrives). Below the cutoff quality the report is silent without noise
// and, with noise, plays at quality × volume while the noise falls silent; at or above it
// the noise plays at (1 − quality) × volume. Without a sound manager or that group the radio
// works silently; a missing noise file is logged once.
//
// Threads: main thread; the speaker's sample queue is filled on the synthesiser's thread.

#include "src/Instrumentation/comm/atis_speaker.hpp"
#include "src/Instrumentation/instrument.hpp"
#include "src/Instrumentation/radios/frequency_formatter.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/sound/sample_group.hpp"

#include <string>

namespace Instrumentation {

class CommRadio : public AbstractInstrument
{
public:
    /// The radio for a "comm-radio" element.
    static KSSharedPtr<KSSubsystem> createInstance(KSPropertyNode* config);
    void update(double dt) override = 0;
};

/// Quality 0 … 1 of a station seen at a slant distance (nm).
class SignalQualityComputer : public KSReferenced
{
public:
    virtual ~SignalQualityComputer() = default;
    virtual double computeSignalQuality(double slantNm) const = 0;
};

/// The radio horizon of the aircraft's height above ground ("/position/altitude-agl-ft").
class SimpleDistanceSquareSignalQualityComputer : public SignalQualityComputer
{
public:
    SimpleDistanceSquareSignalQualityComputer();
    double computeSignalQuality(double slantNm) const override;
    /// 1.23·√max(0, h) + 5.
    static double rangeNm(double heightAglFt);

private:
    KSPropertyNode_ptr _agl;
};

/// The station outputs, held as values and written to their properties when an update
/// ends, whichever way it ends.
class OutputProperties
{
public:
    void bind(KSPropertyNode* root);
    void publish();
    /// No station: no type, name or airport, quality 0.
    void clearStation();

    std::string stationType, stationName, airportId;
    double signalQuality = 0, slantDistanceM = 0, trueBearingTo = 0, trueBearingFrom = 0, trackDistanceM = 0,
           heightAboveStationFt = 0;

private:
    KSPropertyNode_ptr _type, _name, _airport, _quality, _slant, _to, _from, _track, _height;
};

class CommRadioImpl : public CommRadio
{
public:
    explicit CommRadioImpl(const KSPropertyNode* config);
    ~CommRadioImpl() override;

    void bind() override;
    void unbind() override;
    void init() override;
    void update(double dt) override;

    /// The group the audio goes to; by default the sound manager's "atc" group (not created).
    void setSampleGroup(KSSampleGroup* group)
    {
        _group = group;
        _groupSet = true;
    }
    KSSampleGroup* sampleGroup() const { return _group.get(); }
    const std::string& noiseSampleName() const { return _noiseName; }
    const std::string& atisSampleName() const { return _atisName; }
    AtisSpeaker& speaker() { return _speaker; }
    const KSSharedPtr<CommStation>& station() const { return _station; }
    bool eightPointThree() const { return _eightPointThree; }
    /// The kHz the stations of a tuned frequency are searched on: round(MHz × 1000).
    static int searchKhz(double mhz);

private:
    void updateAudio();
    /// Looks up the sound manager's "atc" group while the radio has none.
    void findGroup();
    void stopAudio();
    void loseStation();

    bool _eightPointThree = false;
    KSSharedPtr<MetarBridge> _metarBridge;
    AtisSpeaker _speaker;
    KSSharedPtr<FrequencyFormatterBase> _selected, _standby;
    KSSharedPtr<SignalQualityComputer> _quality;
    double _searchTimer = 0;
    double _lastFrequency = -1.0;
    KSSharedPtr<CommStation> _station;
    KSPropertyNode_ptr _root, _volume, _atis, _addNoise, _cutoff;
    std::string _noiseName, _atisName;
    KSSharedPtr<KSSampleGroup> _group;
    bool _groupSet = false;
    bool _noiseMissingLogged = false;
    OutputProperties _out;
};

} // namespace Instrumentation
