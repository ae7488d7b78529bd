#pragma once
// The TACAN receiver. The crew selects a channel (1 to 126 with an X or Y suffix, by number,
// by digits or by frequency); the receiver tunes the channel's paired frequency from the
// channel table the navigation data loads ("Navaids/TACAN_freq.dat"), finds the station on it
// every 5 s (a serviceable carrier's TACAN when it is nearer than the nearest land TACAN or
// VORTAC), and shows slant distance less the station's bias, ground speed, time to the
// station, true bearing, ident and name, and the distance's east and north parts.
//
// Ground speed and time appear from the second reception in a row.
//
// Reception: up to the radio horizon of both heights (1.23 √ft each above 5 ft) or the
// station's range, whichever is less, but at least 20 nm; stretched at random by up to 9 %.
//
//   element child   default
//   "name"          "tacan"
//   "number"        0
//
// Under the instrument node: "frequencies/selected-mhz", "frequencies/selected-channel"
// (index 0 the number, 1 to 3 its digits as texts, 4 the suffix), "display/channel",
// "display/x-shift", "display/y-shift", "serviceable" (false until set), "in-range",
// "indicated-distance-nm", "indicated-ground-speed-kt", "indicated-time-min",
// "indicated-bearing-true-deg", "ident", "name". Power: "/systems/electrical/outputs/tacan".
//
// A channel the table lacks tunes nothing (frequency 0); a frequency no channel pairs with is
// refused with a warning. Numbers out of range, digits that are not digits and NaN inputs
// change nothing and are logged once.
//
// Threads: main thread only; channel entry runs inside the property write that made it.

#include "src/Instrumentation/radios/ident_tone.hpp"
#include "src/Instrumentation/radios/radio_navaids.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

/// The reception range (nm) of a station of `nominalNm` at `transmitterFt` seen from
/// `aircraftFt`, stretched by (0.3 u)² of itself (u a uniform draw in [0, 1)).
double tacanReceptionRange(double transmitterFt, double aircraftFt, double nominalNm, double u);

class AVTacanChannelTable;

class TACAN : public KSSubsystem, public KSPropertyChangeListener
{
public:
    explicit TACAN(const KSPropertyNode* config);
    ~TACAN() override;
    void init() override;
    /// Searches the navigation data at the next update.
    void reinit() override;
    void update(double dt) override;
    void valueChanged(KSPropertyNode* node) override;

    static constexpr int kChannels = 126;

    /// The paired frequency (MHz) of a channel text ("029X"; the table may hold it as "29X");
    /// 0 when the table lacks it or pairs it out of range (logged).
    double frequencyForChannel(const std::string& channel) const;
    /// The channel text ("029X") whose frequency, in hundredths of a MHz, is `khz` / 10;
    /// empty when none.
    std::string channelForFrequency(int32_t khz) const;

    /// The uniform draw in [0, 1) of the range stretch (ksRandom by default).
    void setRandomSource(std::function<double()> random) { _random = std::move(random); }

    const std::string& channel() const { return _channel; }
    double frequencyMHz() const { return _frequency; }
    const AVNavRecord* station() const { return _station.get(); }

private:
    // The global channel table flattened by number and suffix, built for the table the global
    // state holds (again when it holds another): a retune is an array index, not a search of
    // the table's texts.
    struct ChannelIndex {
        const AVTacanChannelTable* table = nullptr;
        bool built = false;
        std::array<std::array<int32_t, 2>, kChannels + 1> frequency{};  // 0: not in the table
        std::map<int32_t, std::string> byFrequency;                    // the first channel text of each
        void build(const AVTacanChannelTable* table);
    };
    const ChannelIndex& channelIndex() const;

    void searchStation(double mhz, const KSGeod& position);
    void clearOutputs(bool always = false);

    std::string _name;
    int _number = 0;
    std::string _channel = "0000";
    double _frequency = -1;
    double _searchCountdown = 0;
    bool _pendingSearch = false, _cleared = true;
    double _lastDistance = 0;
    bool _haveLastDistance = false;
    KSSharedPtr<AVNavRecord> _station;
    int _guard = 0;
    std::function<double()> _random;
    avradio::LogOnce _complain{"tacan"};
    mutable ChannelIndex _index;
    avradio::FrequencySearch _fixedSearch{6}, _mobileSearch{6};  // searched every 5 s: the data every 30 s

    KSPropertyNode_ptr _mhz, _channels[5], _displayChannel, _xShift, _yShift, _serviceable, _inRange, _distance, _speed,
        _time, _bearing, _ident, _stationName, _power;
};
