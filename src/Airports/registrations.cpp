// What the airport library brings to the program: the makers with which the navigation cache
// builds airports and runway-side objects from its rows, and the runway geometry that a
// localizer's width is measured on, the airport data reader of the cache rebuild, the start
// position's lookup of airports and navaids in the cache, and the "airport-dynamics"
// subsystem type, which the start-up makes by name in the general group.
#include "src/Airports/airport.hpp"
#include "src/Airports/apt_loader.hpp"
#include "src/Airports/dynamics_manager.hpp"
#include "src/Airports/position_lookup.hpp"
#include "src/Navaids/airport_makers.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {

AVPositioned* makeAirport(PositionedID id, const std::string& ident, const KSGeod& pos, const std::string& name,
                          bool hasMetar, AVPositioned::Type type)
{
    return new AVAirport(id, ident, pos, name, hasMetar, type);
}

AVPositioned* makeRunway(PositionedID id, AVPositioned::Type type, const std::string& ident, const KSGeod& pos,
                         PositionedID airport, const AVRunwayRow& row)
{
    if (type == AVPositioned::TAXIWAY)
        return new AVTaxiway(id, ident, pos, row.heading, row.lengthM, row.widthM, row.surface);
    if (type == AVPositioned::HELIPAD)
        return new AVHelipad(id, ident, pos, row.heading, row.lengthM, row.widthM, row.surface);
    auto* runway = new AVRunway(id, airport, ident, pos, row.heading, row.lengthM, row.widthM,
                                row.displacedThresholdM, row.stopwayM, row.surface);
    if (row.reciprocal > 0)
        runway->setReciprocalRunway(row.reciprocal);
    if (row.ils > 0)
        runway->setIlsId(row.ils);
    return runway;
}

bool runwayEnds(const AVPositioned& object, KSGeod& threshold, KSGeod& end)
{
    if (object.type() != AVPositioned::RUNWAY)
        return false;
    const auto& runway = static_cast<const AVRunway&>(object);
    threshold = runway.thresholdPosition();
    end = runway.endPosition();
    return true;
}

bool runwayLinks(const AVPositioned& object, double& heading, PositionedID& reciprocal, PositionedID& ils)
{
    if (object.type() != AVPositioned::RUNWAY)
        return false;
    const auto& runway = static_cast<const AVRunway&>(object);
    heading = runway.heading();
    reciprocal = runway.reciprocalId();
    ils = runway.ilsId();
    return true;
}

void setRunwayIls(AVPositioned& object, PositionedID ils)
{
    if (object.type() == AVPositioned::RUNWAY)
        static_cast<AVRunway&>(object).setIlsId(ils);
}

void applyILSData(AVPositioned& airport)
{
    if (AVPositioned::isAirportType(&airport))
        static_cast<AVAirport&>(airport).loadILSData();
}

void clearAirports() { AVAirport::clearAirportsCache(); }

std::unique_ptr<AVAirportDataReader> airportDataReader() { return std::make_unique<aerovane::APTLoader>(); }

const bool makersInstalled = [] {
    AVAirportMakers makers;
    makers.airport = makeAirport;
    makers.runway = makeRunway;
    makers.runwayEnds = runwayEnds;
    makers.setRunwayIls = setRunwayIls;
    makers.runwayLinks = runwayLinks;
    makers.applyILSData = applyILSData;
    makers.clearAirports = clearAirports;
    makers.airportDataReader = airportDataReader;
    avSetAirportMakers(makers);
    // The start position, the tower and the closest-airport logic ask the navigation cache.
    avSetPositionLookup(std::make_unique<aerovane::CachePositionLookup>());
    return true;
}();

KSSubsystemMgr::Registrant<aerovane::AirportDynamicsManager> registerDynamics(KSSubsystemMgr::GENERAL);

} // namespace

// Named by the link options of the programs and tests that need the makers.
extern "C" void av_link_airports_registrations() {}
