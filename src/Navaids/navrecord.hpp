#pragma once
// The radio aids to navigation, marker beacons and fixes of the navigation database, built by
// the cache from its rows. Frequencies are whole hundredths of the tuning unit (MHz, or kHz
// for NDBs): 115.90 MHz is 11590, 362 kHz is 36200.
//
// A mobile TACAN rides on a carrier, tanker or multiplayer aircraft found under /ai/models by
// name; its position is refreshed from that vehicle whenever it is asked for, and the vehicle
// is searched again every 5 s (every 2 s while none is held).
//
// Threads: records are read-only after loading and may be read from any thread holding a
// handle, except a mobile navaid's position, which reads the property tree: main thread.

#include "src/Navaids/positioned.hpp"

#include "keelson/timing/timestamp.hpp"

class AVAirport;
class AVRunway;
class KSPropertyNode;

/// The reception range given to a radio navaid whose data names none (below 1 nm).
int32_t navaidDefaultRangeNm(AVPositioned::Type type);
/// A navaid data file's frequency in the records' unit: NDBs come in kHz.
int32_t navaidStoredFrequency(AVPositioned::Type type, int32_t fileFrequency);

class AVNavRecord : public AVPositioned
{
public:
    AVNavRecord(PositionedID guid, Type type, const std::string& ident, const std::string& name,
                const KSGeod& pos, int32_t freq, int32_t rangeNm, double multiuse, PositionedID runway);
    ~AVNavRecord() override;

    const std::string& name() const override { return _name; }

    int32_t frequency() const { return _freq; }
    int32_t rangeNm() const { return _range; }
    double multiuse() const { return _multiuse; }
    bool isServiceable() const { return _serviceable; }
    PositionedID runwayId() const { return _runway; }

    PositionedID colocatedDME() const { return _colocated; }
    bool hasDME() const { return _colocated > 0; }
    void setColocatedDME(PositionedID id) { _colocated = id; }

    /// A VOR whose name holds " VORTAC".
    bool isVORTAC() const;

    /// The runway an ILS, localizer or glideslope serves; null when none. The runway kind
    /// comes from the airport code, which names it.
    template <typename R = AVRunway>
    KSSharedPtr<R> runway() const
    {
        return loadById<R>(_runway);
    }

    /// Full width of the localizer course sector in degrees, at most 6.
    double localizerWidth() const;
    /// The glideslope angle packed into the multiuse value; 0 (logged) for other types.
    double glideSlopeAngleDeg() const;

    /// Moves the record to corrected ILS data (in memory only: the cache row keeps its values).
    void adjustFromILSData(const KSGeod& pos, double courseDeg);

protected:
    void setServiceable(bool serviceable) { _serviceable = serviceable; }

private:
    int32_t _freq;
    int32_t _range;
    double _multiuse;
    std::string _name;
    PositionedID _runway;
    PositionedID _colocated = 0;
    bool _serviceable = true;
};

class AVMobileNavRecord : public AVNavRecord
{
public:
    using AVNavRecord::AVNavRecord;
    ~AVMobileNavRecord() override;

    const KSGeod& geod() const override;
    const KSVec3<double>& cart() const override;

    /// Copies the position from the followed vehicle, searching for one when due.
    void refreshFromVehicle() const;
    void findVehicle() const;
    /// Lets go of the vehicle (a reset removes the AI objects); the next request searches.
    void forgetVehicle();

    /// The clock of the search interval (null: the monotonic clock). Tests drive it.
    static void setClock(KSTimeStamp (*clock)());

private:
    mutable KSTimeStamp _lastSearch;
    mutable KSSharedPtr<KSPropertyNode> _vehicle;
    double _initialElevationFt = geodElevationFt();

    double geodElevationFt() const;
};

class AVMarkerBeaconRecord : public AVPositioned
{
public:
    AVMarkerBeaconRecord(PositionedID guid, Type type, PositionedID runway, const KSGeod& pos);
    ~AVMarkerBeaconRecord() override;

    PositionedID runwayId() const { return _runway; }
    template <typename R = AVRunway>
    KSSharedPtr<R> runway() const
    {
        return loadById<R>(_runway);
    }

private:
    PositionedID _runway;
};

class AVFix : public AVPositioned
{
public:
    AVFix(PositionedID guid, const std::string& ident, const KSGeod& pos);
    ~AVFix() override;
};

namespace aerovane {
/// The viewpoint of an airport's control tower: no ident, no name.
class AirportTower : public AVPositioned
{
public:
    AirportTower(PositionedID guid, Type type, const std::string& ident, const KSGeod& pos);
    ~AirportTower() override;
};
} // namespace aerovane

/// A radio station of an airport (ground, tower, ATIS, ...): its ident is its name, its
/// frequency in kHz.
class CommStation : public AVPositioned
{
public:
    CommStation(PositionedID guid, const std::string& name, Type type, const KSGeod& pos, int32_t rangeNm,
                int32_t freqKhz);
    ~CommStation() override;

    int32_t rangeNm() const { return _range; }
    int32_t freqKHz() const { return _freq; }
    double freqMHz() const { return _freq / 1000.0; }
    PositionedID airportId() const { return _airport; }
    void setAirport(PositionedID airport) { _airport = airport; }
    /// The airport the station belongs to; null when none (defined with the airports).
    KSSharedPtr<AVAirport> airport() const;

    /// The station on the frequency (kHz) nearest the position that the filter passes (any
    /// comm station without one), from the navigation cache; null when none or no cache.
    static KSSharedPtr<CommStation> findByFreq(int freqKhz, const KSGeod& pos, AVPositioned::Filter* filter = nullptr);

private:
    int32_t _range;
    int32_t _freq;
    PositionedID _airport = 0;
};
