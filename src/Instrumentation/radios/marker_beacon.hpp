#pragma once
// The marker-beacon receiver. Once a second it looks for the nearest outer, middle or inner
// marker within 1 nm and whether the aircraft is inside its vertical cone (horizontal radius
// 2.4 × the height below 1538 ft, then √(4000² − h²), nothing from 4000 ft up); over a marker it sounds
// the marker's tone (only that marker's: the others stop) and blinks its light (0.4 s on, 0.1 s off, on the wall clock) through the
// read-only properties "outer", "middle" and "inner". The lights stay dark while the receiver
// is unpowered or "/sim/sound/working" is false.
//
// Each receiver keeps its own last marker kind and its own tones, so a second receiver, or one
// unpowered when a marker was first found, still sounds the tone, and one that is silent does
// not stop another's. Without a "sound" subsystem the tones are
// skipped; the lights work as usual.
//
//   element child   default
//   "name"          "marker-beacon"
//   "number"        0
//   "power-supply"  "/systems/electrical/outputs/nav[0]"
//
// Threads: main thread only, inside the instruments' update.

#include "src/Instrumentation/instrument.hpp"
#include "src/Instrumentation/radios/ident_tone.hpp"
#include "src/Instrumentation/radios/radio_navaids.hpp"

#include "keelson/sound/sample_group.hpp"
#include "keelson/timing/timestamp.hpp"

#include <functional>
#include <string>

class AVMarkerBeacon : public AbstractInstrument
{
public:
    explicit AVMarkerBeacon(const KSPropertyNode* config);
    ~AVMarkerBeacon() override;
    void init() override;
    /// Clears what was found and searches at the next update.
    void reinit() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// Whether an aircraft (its elevation the altitude) is inside the cone of a marker: within
    /// the cone's radius horizontally.
    static bool insideCone(const KSGeod& aircraft, const AVPositioned& marker);

    /// The wall clock of the blinking (KSTimeStamp::now by default). Tests drive it.
    void setClock(std::function<KSTimeStamp()> clock) { _clock = std::move(clock); }
    /// The group the tones go to; by default the sound manager's "avionics" group.
    void setSampleGroup(KSSampleGroup* group) { _group = group; }
    /// Makes the looping tone of a marker kind (3 outer, 2 middle, 1 inner); null: no tone.
    /// By default the process's marker tone maker (avradio::makeMarkerTone) makes it.
    using ToneSource = std::function<KSSharedPtr<KSSoundSample>(int kind)>;
    void setToneSource(ToneSource source) { _tones = std::move(source); }

    bool outerBlink() const { return _outerBlink; }
    bool middleBlink() const { return _middleBlink; }
    bool innerBlink() const { return _innerBlink; }

private:
    void search();
    void stopTones();
    /// The group's name of this receiver's tone of a marker kind: "outer-marker",
    /// "middle-marker", "inner-marker", with "-N" for receiver number N above 0.
    std::string toneName(int kind) const;

    KSPropertyNode_ptr _lon, _lat, _alt, _audioBtn, _volume, _soundWorking;
    bool _outer = false, _middle = false, _inner = false;
    KSTimeStamp _blinkStamp;
    bool _outerBlink = false, _middleBlink = false, _innerBlink = false;
    double _searchCountdown = 0;
    KSSharedPtr<KSSampleGroup> _group;
    std::function<KSTimeStamp()> _clock;
    ToneSource _tones = avradio::makeMarkerTone;
    KSPropertyNode_ptr _tied[3];
};
