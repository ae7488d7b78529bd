#pragma once
// What the navigation cache needs of the airport code without knowing it: the makers of the
// airport and runway-side objects it builds from its rows, the runway geometry a localizer
// width is measured on, the once-per-airport ILS corrections, and the emptying of the
// airports' ident table when the cache goes. The airport library fills the table at start;
// without it the cache builds no airport, runway, helipad or taxiway objects.
//
// Threads: filled once at start, read by whichever thread owns the cache.

#include "src/Navaids/positioned.hpp"

#include "keelson/misc/path.hpp"

#include <cstdint>
#include <memory>

/// The columns of a runway-table row, as the cache stores them (metres, degrees true).
struct AVRunwayRow {
    double heading = 0.0;
    double lengthM = 0.0;
    double widthM = 0.0;
    int32_t surface = 0;
    double displacedThresholdM = 0.0;
    double stopwayM = 0.0;
    PositionedID reciprocal = 0;
    PositionedID ils = 0;
};

/// The airport data reader the cache rebuild runs: every airport data file in turn, then one
/// store of what was read, then the list of stations with weather reports. Errors of the
/// ks_exception family end the rebuild.
class AVAirportDataReader
{
public:
    virtual ~AVAirportDataReader() = default;
    /// Reads one file; `before` and `total` are bytes, for the progress report.
    virtual void readDataFile(const KSPath& path, uint64_t before, uint64_t total) = 0;
    /// Writes every airport read into the cache.
    virtual void storeAirports() = 0;
    /// Marks the airports the station list names; false when it does not open.
    virtual bool readMetarFile(const KSPath& path) = 0;
};

struct AVAirportMakers {
    /// Types 1 to 3.
    AVPositioned* (*airport)(PositionedID id, const std::string& ident, const KSGeod& pos,
                             const std::string& name, bool hasMetar, AVPositioned::Type type) = nullptr;
    /// Types 4 to 6.
    AVPositioned* (*runway)(PositionedID id, AVPositioned::Type type, const std::string& ident,
                            const KSGeod& pos, PositionedID airport, const AVRunwayRow& row) = nullptr;
    /// A runway end's threshold and far-end positions; false when the object is no runway.
    bool (*runwayEnds)(const AVPositioned& runway, KSGeod& threshold, KSGeod& end) = nullptr;
    /// A runway end's heading and the row ids of its reciprocal and its ILS (0 when none);
    /// false when the object is no runway.
    bool (*runwayLinks)(const AVPositioned& runway, double& heading, PositionedID& reciprocal,
                        PositionedID& ils) = nullptr;
    /// The airport's ILS corrections, applied once per airport object.
    void (*applyILSData)(AVPositioned& airport) = nullptr;
    /// Gives a loaded runway end the row id of its ILS.
    void (*setRunwayIls)(AVPositioned& runway, PositionedID ils) = nullptr;
    /// Empties the table of airports found by ident.
    void (*clearAirports)() = nullptr;
    /// The reader of the airport data files, for the cache rebuild.
    std::unique_ptr<AVAirportDataReader> (*airportDataReader)() = nullptr;
};

void avSetAirportMakers(const AVAirportMakers& makers);
const AVAirportMakers& avAirportMakers();
