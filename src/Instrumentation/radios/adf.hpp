#pragma once
// The automatic direction finder: tuned to a frequency in kHz, it finds the nearest NDB on it
// once a second and at once after a retune (among the NDBs on the frequency, which it reads
// from the navigation data after a retune and every 30 s), decides on every update whether the beacon is
// received, turns its relative-bearing pointer toward the beacon with a 2 s lag (the shorter
// way round; the pointer may stand outside 0..360 while it turns), and sounds the beacon's
// Morse ident at 1020 Hz at most four times in a row every 30 s.
//
// Reception: the beacon's range scaled by the height above it (√(d/1000) up to 1000 ft, 1 up
// to 5000 ft, √(d/5000) above, √0.2 below the beacon), at most three times the range, then
// stretched at random by up to 100 %.
//
// The tuned beacon is remembered by its record: another beacon with the same ident (tuned
// after a retune) moves the pointer to its own position.
//
//   element child           default
//   "name"                  "adf"
//   "number"                0
//   "power-supply", "minimum-supply-volts": as every powered instrument
//
// Inputs under the instrument node: "frequencies/selected-khz", "mode" ("adf" or "bfo" receive;
// "ant" and "test" park the pointer at 90° plus "error-deg"), "error-deg", "volume-norm",
// "ident-audible"; a "mode" without a value at init becomes "adf". Outputs: "in-range", "indicated-bearing-deg", "ident".
// A frequency outside 100..1799 kHz, an unknown mode or a NaN input is logged once and
// received as nothing (the pointer stays).
//
// Threads: main thread only, inside the instruments' update (every 0.15 s or more).

#include "src/Instrumentation/instrument.hpp"
#include "src/Instrumentation/radios/ident_tone.hpp"
#include "src/Instrumentation/radios/radio_navaids.hpp"
#include "src/Navaids/navrecord.hpp"

#include <functional>

/// The reception range (nm) of a beacon of `nominalNm` at `transmitterFt` seen from
/// `aircraftFt`, stretched by u × u of itself (u a uniform draw in [0, 1)).
double adfReceptionRange(double transmitterFt, double aircraftFt, double nominalNm, double u);

class ADF : public AbstractInstrument
{
public:
    explicit ADF(const KSPropertyNode* config);
    void init() override;
    void update(double dt) override;

    /// The uniform draw in [0, 1) of the range stretch and the ident phase (ksRandom by default).
    void setRandomSource(std::function<double()> random) { _random = std::move(random); }
    /// The group the ident tone goes to; by default the sound manager's "avionics" group.
    void setSampleGroup(KSSampleGroup* group) { _group = group; }
    /// The simulated time in whole seconds (avradio::simulatedSeconds by default).
    void setClock(std::function<time_t()> clock) { _clock = std::move(clock); }

    const std::string& identSampleName() const { return _sampleName; }

private:
    void searchStation(double khz, const KSGeod& position);
    void driveBearing(double dt, double target);
    void notReceived();
    void applyVolume(double volume);
    void repeatIdent(double volume);

    KSPropertyNode_ptr _frequency, _mode, _error, _volume, _identAudible, _inRange, _bearing, _ident, _heading;
    double _searchCountdown = 0;
    int _lastFrequency = -1;
    KSSharedPtr<AVNavRecord> _station;  // the tuned beacon, null when none
    std::string _stationIdent;
    int _identCount = 0;
    time_t _lastIdentTime = 0;
    float _lastVolume = -1.0f;
    std::string _sampleName;
    KSSharedPtr<KSSampleGroup> _group;
    std::function<double()> _random;
    std::function<time_t()> _clock;
    avradio::LogOnce _complain{"adf"};
    avradio::FrequencySearch _search;
};
