// Finding airports: by ident through a table that remembers hits and misses, the nearest
// one, the name list of user interfaces, the airport filters, and the runway for the wind.
#include "src/Airports/airport.hpp"

#include "src/Environment/environment.hpp"
#include "src/Environment/environment_mgr.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"

#include <map>

namespace {
// Plain pointers: the navigation cache keeps the airports alive and empties this table
// when it goes.
std::map<std::string, AVAirport*>& identTable()
{
    static std::map<std::string, AVAirport*> table;
    return table;
}
} // namespace

KSSharedPtr<AVAirport> AVAirport::findByIdent(const std::string& ident)
{
    auto it = identTable().find(ident);
    if (it != identTable().end())
        return it->second;
    // The filter limits the search to the types from AIRPORT to SEAPORT. The static_cast below
    // depends on that, since a navaid may share its ident with an airport.
    PortsFilter ports;
    AVAirport* airport = static_cast<AVAirport*>(AVPositioned::findFirstWithIdent(ident, &ports).get());
    identTable()[ident] = airport;
    return airport;
}

KSSharedPtr<AVAirport> AVAirport::getByIdent(const std::string& ident)
{
    KSSharedPtr<AVAirport> airport = findByIdent(ident);
    if (!airport)
        throw ks_range_exception("No such airport with ident: " + ident, "");
    return airport;
}

void AVAirport::clearAirportsCache() { identTable().clear(); }

KSSharedPtr<AVAirport> AVAirport::findClosest(const KSGeod& pos, double cutoffNm, Filter* filter)
{
    // A filter given by the caller replaces this one and is not combined with it. It must let only
    // airport kinds through, because the result is cast without a check.
    AirportFilter airports;
    AVPositionedRef found = AVPositioned::findClosest(pos, cutoffNm, filter ? filter : &airports);
    return KSSharedPtr<AVAirport>(static_cast<AVAirport*>(found.get()));
}

std::vector<std::string> AVAirport::searchNamesAndIdents(const std::string& text)
{
    NavDataCache* cache = NavDataCache::instance();
    return cache ? cache->searchNamesAndIdents(text) : std::vector<std::string>{};
}

// The property is read once, when the filter is made, so a later change does not reach an existing
// filter. Zero is a length like any other; only a negative value selects the property.
AVAirport::HardSurfaceFilter::HardSurfaceFilter(double minLengthFt)
    : _minLengthFt(minLengthFt < 0 ? avGetDouble("/sim/navdb/min-runway-length-ft", 0.0) : minLengthFt)
{
}

bool AVAirport::HardSurfaceFilter::passAirport(AVAirport* airport) const
{
    return airport->hasHardRunwayOfLengthFt(_minLengthFt);
}

AVAirport::TypeRunwayFilter::TypeRunwayFilter() : _minLengthFt(avGetDouble("/sim/navdb/min-runway-length-ft", 0.0))
{
}

// Overrides pass itself, so passAirport is not consulted. Heliports and seaports pass whatever
// their runways, and the length test applies to type AIRPORT alone.
bool AVAirport::TypeRunwayFilter::pass(AVPositioned* pos) const
{
    if (pos->type() == AIRPORT)
        return static_cast<AVAirport*>(pos)->hasHardRunwayOfLengthFt(_minLengthFt);
    return true;
}

bool AVAirport::TypeRunwayFilter::fromTypeString(const std::string& text)
{
    if (text == "heliport")
        _type = HELIPORT;
    else if (text == "seaport")
        _type = SEAPORT;
    else if (text == "airport")
        _type = AIRPORT;
    else
        return false;
    return true;
}

AVRunwayRef AVAirport::findBestRunwayForWind() const
{
    double heading = 270.0;
    auto* environment =
        theGlobalState ? dynamic_cast<AVEnvironmentMgr*>(theGlobalState->getSubsystem("environment")) : nullptr;
    if (environment) {
        const AVEnvironment here = environment->getEnvironment(geod());
        // The direction the wind comes from is the heading wanted, since aircraft take off and
        // land into the wind: a wind from 310 asks for the runway end nearest 310. Without wind
        // speed the direction is not used and 270 stands.
        if (here.get_wind_speed_kt() > 0.0)
            heading = here.get_wind_from_heading_deg();
    }
    return findBestRunwayForHeading(heading);
}
