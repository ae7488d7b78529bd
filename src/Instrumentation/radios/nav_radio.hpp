#pragma once
// The classic VHF navigation receiver. It tunes the nearest VOR, ILS or localizer on its
// selected frequency (once a second, and at once after a frequency change), models reception
// from the service-volume range tables of the data folder ("Navaids/range.term", "range.low",
// "range.high", read once per process) with a one-second lag on the signal quality, and
// publishes the radial, TO/FROM, the course deviation (with the localizer's false courses),
// cross-track error, a heading to fly, time to intercept, and the glideslope deviation (with
// false glideslopes above the true one) and the rate of climb to follow it. Slaved to the GPS
// it copies the GPS's course and deviation instead.
//
// "radials/actual-deg" is the radial the aircraft is on, in [0, 360).
//
// The station's Morse ident (1020 Hz, every 10 s, sample "<name>-ident-<number>") sounds while
// the station is received and the radio is powered with "ident" and "audio-btn" on, at
// "volume"; otherwise it is silenced.
//
//   element child   default
//   "name"          "nav"
//   "number"        0
//   "power-supply", "minimum-supply-volts": as every powered instrument
//
// The once-a-second searches on an unchanged frequency choose among the stations on it read
// from the navigation data at the first search and every 30 s after.
//
// Threads: main thread only, inside the instruments' update and the frequency listeners.

#include "src/Instrumentation/instrument.hpp"
#include "src/Instrumentation/radios/ident_tone.hpp"
#include "src/Instrumentation/radios/radio_navaids.hpp"

#include "keelson/props/props_listener.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/structure/interp_table.hpp"

#include <memory>

class AVNavRadio : public AbstractInstrument, public KSPropertyChangeListener
{
public:
    explicit AVNavRadio(const KSPropertyNode* config);
    ~AVNavRadio() override;
    void init() override;
    /// Searches at the next update.
    void reinit() override;
    void update(double dt) override;
    void valueChanged(KSPropertyNode* node) override;

    /// The reception range in nm of a station `heightFt` below the aircraft with a nominal
    /// range (0 or less: 50), from the range tables, before the localizer's fixed 18 nm.
    static double stationRangeNm(double heightFt, double nominalNm);
    /// Reads the range tables "range.term", "range.low" and "range.high" of a folder for every
    /// radio of the process; the first radio reads them from the data folder's "Navaids".
    /// A missing file is logged and leaves its table empty: no station it ranges is received.
    static void loadRangeTables(const KSPath& folder);
    /// Whether a frequency lies in the localizer channels of 108-112 MHz (odd tenths).
    static bool isLocalizerFrequency(double mhz);

private:
    void search();
    void loadStation();
    void receive(double dt);
    void glideslope(double dt, const KSVec3<double>& aircraft, double quality);
    void followGps();
    void publish(double dt);
    void resetOutputs();
    void formatFrequencies();
    void driveIdent(double dt);

    KSPropertyNode_ptr _node;
    KSPropertyNode_ptr _selected, _standby, _selectedFmt, _standbyFmt, _isLoc, _selectedRadial, _actualRadial,
        _reciprocalRadial, _targetRadialOut, _targetAutoHdg, _heading, _volume, _identBtn, _audioBtn, _backCourse,
        _cdiServiceable, _gsServiceable, _toFromServiceable, _dataValid, _inRange, _quality, _toFlagNode, _fromFlagNode,
        _cdiNode, _cdiNormNode, _xtrackNode, _xtrackHdgNode, _timeToIntercept, _hasGs, _navLoc, _navDistance, _navId,
        _navIdAsc[4], _gsDeflectionNode, _gsDeflectionDegNode, _gsDeflectionNormNode, _gsDirectNode, _gsRate, _gsRateFpm,
        _gsDistance, _gsInRange, _slaved, _gpsCdi, _gpsTo, _gpsFrom, _gpsHasGs, _gpsCourse, _gpsCourseError, _magVar,
        _falseCourses, _speedNorth, _speedEast, _orientHeading;

    bool _retune = true;
    double _lastFrequency = 0;
    KSSharedPtr<AVNavRecord> _station, _gsStation;
    avradio::FrequencySearch _navSearch, _gsSearch;
    double _targetRadial = 0;
    double _effectiveRange = 0;
    double _gsAngle = 0;
    double _twist = 0;
    double _gsClosureRate = 0, _lastGsDistance = 0;
    double _lastXtrack = 0, _xtrackRate = 0;
    double _locWidth = 5.0;
    double _searchCountdown = -1.0;
    KSVec3<double> _gsPosition, _gsAxis, _gsPerp, _gsVertical;
    bool _toFlag = false, _fromFlag = false;
    bool _badPositionLogged = false;
    double _cdi = 0, _xtrack = 0, _gsDeflection = 0, _gsDeflectionNorm = 0, _gsDirect = 0;
    std::unique_ptr<avradio::RepeatingIdent> _identTone;
};
