// The airports the tile reader grounds where no terrain is converted (see
// keelson/scene/landdb/generated_airport.hpp): for each tile the tile manager takes on, the land
// airports of the navigation cache whose reference point lies in it, each with its runways
// (water runways left out) at the airport's elevation, the hard ones lit. This file goes into
// the program itself, which has the cache, the tile manager and the tile reader together; the
// airport and scenery libraries stay apart.
//
// Threads: main thread only (it reads the navigation cache).
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Scenery/tile_mgr.hpp"

#include "keelson/bucket/bucket.hpp"
#include "keelson/scene/landdb/generated_airport.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace {

/// The drawn material of a runway's surface code; empty for a surface not drawn (water).
std::string runwayMaterial(int surfaceCode)
{
    switch (surfaceCode) {
    case 1: return "Asphalt";
    case 2: return "Concrete";
    case 3: return "GrassRunway";
    case 13: return {};
    default: return "Sand";
    }
}

std::vector<keelson::GeneratedAirport> tileAirports(const KSBucket& tile)
{
    std::vector<keelson::GeneratedAirport> airports;
    if (!tile.isValid())
        return airports;
    const KSGeod centre = KSGeod::fromDeg(tile.centerLon(), tile.centerLat());
    const double radiusNm = 0.5 * std::hypot(tile.widthMeters(), tile.heightMeters()) / 1852.0 + 1;
    AVAirport::AirportFilter filter;
    for (const KSSharedPtr<AVPositioned>& found : AVPositioned::findWithinRange(centre, radiusNm, &filter)) {
        const auto* airport = static_cast<const AVAirport*>(found.get());
        if (!(KSBucket(airport->geod()) == tile))
            continue;
        keelson::GeneratedAirport ground;
        ground.ident = airport->ident();
        ground.elevationM = airport->geod().getElevationM();
        for (const AVRunwayRef& runway : airport->getRunwaysWithoutReciprocals()) {
            keelson::GeneratedRunway r;
            r.material = runwayMaterial(runway->surfaceCode());
            if (r.material.empty())
                continue;
            const KSGeod start = runway->geod(), end = runway->endPosition();
            r.startLonDeg = start.getLongitudeDeg();
            r.startLatDeg = start.getLatitudeDeg();
            r.endLonDeg = end.getLongitudeDeg();
            r.endLatDeg = end.getLatitudeDeg();
            r.widthM = runway->width();
            r.lighted = runway->isHardSurface();
            ground.runways.push_back(r);
        }
        if (!ground.runways.empty())
            airports.push_back(std::move(ground));
    }
    return airports;
}

const bool hookInstalled = [] {
    AVTileMgr::setNewTileHook(
        [](const KSBucket& tile) { keelson::setGeneratedAirports(tile.index(), tileAirports(tile)); });
    return true;
}();

} // namespace
