// The panel GPS unit's approach file: any text read as ARINC 424 records, its fixes resolved
// or not by their first letter, its runways found, missing or at an unknown airport by theirs.

#include "fuzz/fuzz_support.hpp"

#include "src/Instrumentation/dclgps/approach_reader.hpp"

#include <cstdint>
#include <sstream>
#include <string>

namespace {

class LetterFixes : public AVApproachFixResolver
{
public:
    std::unique_ptr<GPSWaypoint> findFix(const std::string& ident) override
    {
        if (ident.empty() || ident[0] > 'M')
            return nullptr;
        return std::make_unique<GPSWaypoint>(ident, 0.8f, -2.1f, GPS_WP_INT);
    }
    Runway findRunwayStart(const std::string& airport, const std::string& runway, GPSWaypoint& start) override
    {
        if (airport.empty() || airport[0] != 'K')
            return Runway::NoAirport;
        if (runway.empty() || runway[0] > '2')
            return Runway::NoRunway;
        start = GPSWaypoint("", 0.8f, -2.1f, GPS_WP_USR);
        return Runway::Found;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    LetterFixes fixes;
    AVApproachTable table;
    avReadApproaches(in, fixes, table);
    for (const auto& [airport, approaches] : table)
        for (const auto& approach : approaches)
            GetApproachName(approach->_ident);
    return 0;
}
