#pragma once
// The KR-87 panel ADF: an active and a standby frequency (kHz), the buttons ADF, BFO, FRQ,
// FLT/ET and SET/RST, power and audio switches and a volume knob, a second display window
// showing the standby frequency or the flight or elapsed timer, six annunciators, a bearing
// needle and the Morse ident of the tuned beacon.
//
// Its properties sit at the fixed node "/instrumentation/kr-87", tied to the unit (a value
// already in the tree is kept; the switches, volume, rotation and both frequencies are
// archived). It takes its power from "/systems/electrical/outputs/adf" (above 1 V) and its
// serviceability from "/instrumentation/adf/serviceable", as a default ADF does.
//
// Buttons act on their edges: FRQ swaps the frequencies once per press in the frequency
// display (held, or in a timer display, it returns to the frequency display); FLT/ET shows
// the flight timer, then toggles flight and elapsed timer; SET/RST held over 2 s zeroes the
// elapsed timer for setting ("et" blinks 0.5 s on, 0.2 s off), a short press then starts a
// count-down from the value written to "outputs/elapsed-timer" (counting up again below 1 s),
// otherwise resets it. The needle follows the beacon without overshoot (a step never passes
// the remaining difference). In antenna mode the needle parks at 90° and the ident sounds at
// full volume; in ADF mode at a quarter. Without power the ident stops.
//
// The beacon is searched once a second among the NDBs on the active frequency, read from the
// navigation data after a retune and every 30 s.
//
// Reception: within the effective range (the nominal range scaled by the height difference
// over 5000 ft, between 0.5 and 5 times the nominal range) always; beyond twice it never; in
// between with a chance falling linearly from 1 to 0.
//
// Frequencies outside 100..1799 kHz (0 is "none") and negative timer settings are refused and
// logged once; NaN inputs are refused too.
//
// Threads: main thread only; every frame of the instruments' update.

#include "src/Instrumentation/radios/ident_tone.hpp"
#include "src/Instrumentation/radios/radio_navaids.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <functional>

class AVKR_87 : public KSSubsystem
{
public:
    explicit AVKR_87(const KSPropertyNode* config);
    ~AVKR_87() override;
    void bind() override;
    void init() override;
    /// Searches the navigation data at the next update.
    void reinit() override;
    void update(double dt) override;
    void unbind() override;

    /// "%02d:%02d": minutes and seconds under an hour, else hours (at most 99) and minutes.
    static std::string timerText(double seconds);

    /// The uniform draw in [0, 1) of reception and the ident phase (ksRandom by default).
    void setRandomSource(std::function<double()> random) { _random = std::move(random); }
    /// The group the ident tone goes to; by default the sound manager's "avionics" group.
    void setSampleGroup(KSSampleGroup* group) { _group = group; }
    /// The simulated time in whole seconds (avradio::simulatedSeconds by default).
    void setClock(std::function<time_t()> clock) { _clock = std::move(clock); }

    // The tied accessors.
    bool getPowerBtn() const { return _powerBtn; }
    void setPowerBtn(bool b) { _powerBtn = b; }
    bool getAudioBtn() const { return _audioBtn; }
    void setAudioBtn(bool b) { _audioBtn = b; }
    double getVolume() const { return _volume; }
    void setVolume(double v);
    double getRotation() const { return _rotation; }
    void setRotation(double r);
    bool getAdfBtn() const { return _adfBtn; }
    void setAdfBtn(bool b) { _adfBtn = b; }
    bool getBfoBtn() const { return _bfoBtn; }
    void setBfoBtn(bool b) { _bfoBtn = b; }
    bool getFrqBtn() const { return _frqBtn; }
    void setFrqBtn(bool b) { _frqBtn = b; }
    bool getFltEtBtn() const { return _fltEtBtn; }
    void setFltEtBtn(bool b) { _fltEtBtn = b; }
    bool getSetRstBtn() const { return _setRstBtn; }
    void setSetRstBtn(bool b) { _setRstBtn = b; }
    int getFreq() const { return _freq; }
    void setFreq(int khz);
    int getStbyFreq() const;
    void setStbyFreq(int khz);
    double getNeedlePos() const { return _needle; }
    double getFlightTimer() const { return _flightTimer; }
    double getElapsedTimer() const { return _elapsedTimer; }
    void setElapsedTimer(double seconds);
    int getAntMode() const { return _antMode; }
    int getStbyMode() const { return _stbyMode; }
    int getTimerMode() const { return _timerMode; }
    int getCountMode() const { return _countMode; }
    bool getValid() const { return _valid; }
    bool getInRange() const { return _inRange; }
    double getDist() const { return _dist; }
    double getHeading() const { return _heading; }
    bool getAntAnn() const { return _antAnn; }
    bool getAdfAnn() const { return _adfAnn; }
    bool getBfoAnn() const { return _bfoAnn; }
    bool getFrqAnn() const { return _frqAnn; }
    bool getFltAnn() const { return _fltAnn; }
    bool getEtAnn() const { return _etAnn; }

private:
    void searchStation(const KSGeod& position);
    void buttons(double dt);
    void beaconGeometry(const KSGeod& position);
    void ident(bool powered);
    bool acceptFrequency(int khz);

    KSPropertyNode_ptr _supply, _serviceable, _orientation, _timerString;
    TiedPropertyList _tied;

    bool _powerBtn = true, _audioBtn = true;
    double _volume = 0.5, _rotation = 0;
    bool _adfBtn = true, _bfoBtn = false, _frqBtn = false, _fltEtBtn = false, _setRstBtn = false;
    int _freq = 0, _stbyFreq = 0;
    double _needle = 0, _flightTimer = 0, _elapsedTimer = 0;
    int _antMode = 0, _stbyMode = 0, _timerMode = 0, _countMode = 0;
    bool _valid = false, _inRange = false;
    double _dist = 0, _heading = 0;
    bool _antAnn = false, _adfAnn = false, _bfoAnn = false, _frqAnn = false, _fltAnn = false, _etAnn = false;

    double _searchCountdown = 0, _goal = 0;
    bool _lastFrqBtn = false, _lastFltEtBtn = false, _lastSetRstBtn = false;
    double _setRstHold = 0, _etBlink = 0;
    KSSharedPtr<AVNavRecord> _station;  // the tuned beacon, known by its record
    double _stationElevFt = 0, _rangeNm = 0, _effectiveRangeNm = 0;
    int _identCount = 0;
    time_t _lastIdentTime = 0;
    KSSharedPtr<KSSampleGroup> _group;
    std::function<double()> _random;
    std::function<time_t()> _clock;
    avradio::LogOnce _complain{"kr-87"};
    avradio::FrequencySearch _search;
};
