#pragma once
// The reader of the panel GPS unit's approach file: fixed-column 132-character records in the
// layout of ARINC 424, of which it takes the airport reference records ('A') and the approach
// procedure records ('F') of the area "USA". Every fix is resolved through a resolver (the
// unit's database lookups); an approach with a fix that does not resolve is dropped whole.
//
// Bad input never stops the reader: short, long, foreign and malformed records are skipped,
// an approach record before any airport record is ignored. The only message is the warning
// about a missed-approach runway the airport does not have.
//
// Threads: whichever thread calls; the resolver is called on it.

#include "src/Instrumentation/dclgps/gps_records.hpp"

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

/// Approaches by airport ident, each airport's in file order.
using AVApproachTable = std::map<std::string, std::vector<std::unique_ptr<AVIAP>>>;

/// Resolves the fixes the records name.
class AVApproachFixResolver
{
public:
    enum class Runway { Found, NoAirport, NoRunway };

    virtual ~AVApproachFixResolver() = default;
    /// The object of that ident nearest the aircraft, any type; null when there is none.
    virtual std::unique_ptr<GPSWaypoint> findFix(const std::string& ident) = 0;
    /// The start of the airport's runway ("23", "23L") into `start`.
    virtual Runway findRunwayStart(const std::string& airport, const std::string& runway, GPSWaypoint& start) = 0;
};

/// Reads every record of the stream into the table (added to what it holds).
void avReadApproaches(std::istream& in, AVApproachFixResolver& resolver, AVApproachTable& table);

/// The name the unit shows for an approach identifier ("R23L" gives "RNAV (GPS) RWY 23 L").
std::string GetApproachName(const std::string& ident);
