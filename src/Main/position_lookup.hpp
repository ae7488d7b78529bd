#pragma once
// What the start position needs to know of airports and navaids, in the least form that
// serves it: airports with their runways and helipads, radio navaids and fixes, found by
// ident (and frequency) or by the navigation cache's row id. The airport library installs
// the lookup over the navigation cache at start (avSetPositionLookup); until one is
// installed every question answers nothing, so the start falls back to its default place.
//
// Threads: main thread only.

#include "keelson/math/geod.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// A runway end or a helipad: where the runway starts and the heading along it.
struct AVRunwayInfo {
    std::string ident;
    double headingDeg = 0;  // true
    double widthM = 45;
    double lengthM = 3000;
    KSGeod start;           // the runway start (threshold), elevation in metres

    /// The point `offsetM` metres along the heading from the start, at the start's elevation.
    KSGeod pointOnCenterline(double offsetM) const;
};

struct AVAirportInfo {
    enum Type { Airport = 1, Heliport = 2, Seaport = 3 };

    std::string ident;
    std::string name;
    int type = Airport;
    KSGeod reference;       // reference point, elevation in metres
    KSGeod tower;
    bool hasMetar = false;  // listed among the weather-report stations
    std::vector<AVRunwayInfo> runways;
    std::vector<AVRunwayInfo> helipads;

    const AVRunwayInfo* runwayByIdent(const std::string& ident) const;
    const AVRunwayInfo* helipadByIdent(const std::string& ident) const;
    /// The runway whose heading lies closest to `headingDeg` (the longer one on a tie);
    /// null when the airport has no runway.
    const AVRunwayInfo* bestRunwayForHeading(double headingDeg) const;
    double elevationFt() const { return reference.getElevationM() * 3.2808398950131235; }
    /// Whether the tower position is known (a tower at exactly 0, 0 counts as unknown).
    bool hasTower() const { return tower.getLongitudeRad() != 0.0 || tower.getLatitudeRad() != 0.0; }
};

/// Which airports a nearest-airport query considers: a range of types (airports only unless
/// overridden) and a test of the filter's own.
class AVAirportFilter
{
public:
    virtual ~AVAirportFilter() = default;
    virtual int minType() const { return AVAirportInfo::Airport; }
    virtual int maxType() const { return AVAirportInfo::Airport; }
    virtual bool passAirport(const AVAirportInfo&) const { return true; }
    bool pass(const AVAirportInfo& a) const { return a.type >= minType() && a.type <= maxType() && passAirport(a); }
};

/// A radio navaid or a fix.
struct AVNavaidInfo {
    enum Type { Fix = 9, NDB = 10, VOR = 11 };

    int64_t rowId = 0;
    int type = VOR;
    std::string ident;
    /// As stored: kHz for an NDB, 10 kHz units for the others (11580 = 115.80 MHz).
    int frequency = 0;
    KSGeod position;
};

class AVPositionLookup
{
public:
    virtual ~AVPositionLookup() = default;

    /// The airport, heliport or seaport with that ident; null for an empty or unknown one.
    virtual const AVAirportInfo* findAirportByIdent(const std::string& ident) const = 0;
    /// The navaids of `type` with exactly that ident whose stored frequency equals
    /// round(frequency x 100); a frequency whose rounded value is not positive matches any.
    virtual std::vector<const AVNavaidInfo*> findNavaids(const std::string& ident, double frequency,
                                                         int type) const = 0;
    /// The first positioned object of `type` with exactly that ident; null when none.
    virtual const AVNavaidInfo* findFirstWithIdent(const std::string& ident, int type) const = 0;
    /// The object with that row id, whatever its type; null when none.
    virtual const AVNavaidInfo* loadById(int64_t rowId) const = 0;
    /// The nearest airport within `cutoffNm` nautical miles that passes the filter (null:
    /// airports only); null when there is none.
    virtual const AVAirportInfo* findClosestAirport(const KSGeod& position, double cutoffNm,
                                                    const AVAirportFilter* filter = nullptr) const
    {
        return nullptr;
    }
};

/// The lookup the start position uses; one that knows nothing until one is installed.
AVPositionLookup& avPositionLookup();
/// Installs `lookup` (null: back to the one that knows nothing).
void avSetPositionLookup(std::unique_ptr<AVPositionLookup> lookup);
