#pragma once
// The distance-measuring receiver. It follows a frequency property ("frequencies/source",
// normally a navigation radio's selected frequency), finds the nearest DME on it (or, with
// "/sim/realism/dme-fallback-to-loc", the nearest DME, ILS or localizer), and shows the slant
// distance less the station's bias, the ground speed and the time to the station, as numbers
// and as the texts of a three-window display ("KDI572-574/nm", "/kt", "/min").
//
// Reception: within the station's range, or 20 nm at the station's height, up to the radio
// horizon; between that range and twice it, reception flickers at random. Speed and time
// appear only from the second reception in a row (after a reset the last distance is unknown,
// and a speed from it would spike).
//
//   element child   default
//   "name"          "dme"
//   "number"        0
//   "frequencies/source"  written into the property of that name when it is empty
//   "power-supply", "minimum-supply-volts": as every powered instrument
//
// The station's Morse ident (1350 Hz, every 40 s, sample "<name>-ident-<number>") sounds while
// it is received, at "volume" when "ident" is on and silently otherwise; a reset, no power or
// no station silences it.
//
// The searches on an unchanged frequency choose among the stations on it read from the
// navigation data at the first search and every 30 s after.
//
// The instrument manager runs it once a second.
//
// Threads: main thread only, inside the instruments' update.

#include "src/Instrumentation/instrument.hpp"
#include "src/Instrumentation/radios/ident_tone.hpp"
#include "src/Instrumentation/radios/radio_navaids.hpp"

#include <functional>
#include <memory>

class DME : public AbstractInstrument
{
public:
    explicit DME(const KSPropertyNode* config);
    void init() override;
    /// Searches at the next update; the display is reset.
    void reinit() override;
    void update(double dt) override;

    /// The distance window's text: at most 389, one decimal below 100 nm.
    static std::string distanceText(double nm);

    /// The uniform draw in [0, 1) that makes reception flicker (ksRandom by default).
    void setRandomSource(std::function<double()> random) { _random = std::move(random); }

    /// Passes DMEs, and ILS and localizers when asked to.
    class DMEFilter : public AVPositioned::Filter
    {
    public:
        explicit DMEFilter(bool acceptLocalizers) : _acceptLocalizers(acceptLocalizers) {}
        bool pass(AVPositioned* p) const override;
        AVPositioned::Type minType() const override { return _acceptLocalizers ? AVPositioned::ILS : AVPositioned::DME; }
        AVPositioned::Type maxType() const override { return AVPositioned::DME; }

    private:
        bool _acceptLocalizers;
    };

private:
    void resetDisplay();

    KSPropertyNode_ptr _source, _selected, _inRange, _distance, _speed, _time, _ident, _volume, _textNm, _textKt, _textMin;
    double _lastDistance = 0;
    bool _haveLastDistance = false;
    double _lastFrequency = -1.0;
    double _searchCountdown = 0;
    KSSharedPtr<AVNavRecord> _station;
    avradio::FrequencySearch _search;
    KSPropertyNode_ptr _fallbackToLoc;
    std::function<double()> _random;
    std::string _sourcePreset;  // the element's "frequencies/source"
    std::unique_ptr<avradio::RepeatingIdent> _identTone;
};
