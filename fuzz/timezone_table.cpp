// The time-zone table ("zone.tab"): the input written as the table file and read as the
// time manager reads it (a malformed line is skipped with a warning), then the zone nearest
// to a few places looked up.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geod.hpp"
#include "keelson/timing/timezone.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size > 16384)
        return 0;
    const std::string path = fuzz::writeScratchFile("zone.tab", data, size);
    try {
        KSTimeZoneContainer table(path);
        for (const KSGeod& place : {KSGeod::fromDeg(13.4, 52.5), KSGeod::fromDeg(-74.0, 40.7),
                                    KSGeod::fromDeg(180.0, -90.0), KSGeod::fromDeg(0.0, 0.0)})
            if (const KSTimeZone* zone = table.nearestZone(place))
                (void)zone->description();
    } catch (const ks_exception&) {
    }
    return 0;
}
