// The comm station's airport: the station row keeps the airport's row id; the airport object
// is loaded through the navigation cache like every positioned object.
#include "src/Airports/airport.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/debug/exception.hpp"

KSSharedPtr<AVAirport> CommStation::airport() const
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache || airportId() <= 0)
        return {};
    try {
        return KSSharedPtr<AVAirport>(dynamic_cast<AVAirport*>(cache->loadById(airportId()).get()));
    } catch (const ks_exception&) {
        return {};
    }
}
