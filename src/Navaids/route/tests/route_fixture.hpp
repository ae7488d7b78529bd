// A fresh navigation cache holding what the route tests stand on: fixes and navaids written
// through the cache's own writers (so they are in the spatial index), an airport with two
// runway ends, and small airway files written by hand.
#pragma once

#include "src/Airports/airport.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/file_streams.hpp"

#include <fstream>
#include <string>

namespace routetest {

class RouteTest : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
    }

    PositionedID fix(const std::string& ident, double lat, double lon)
    {
        return cache->insertFix(ident, KSGeod::fromDeg(lon, lat));
    }
    PositionedID vor(const std::string& ident, double lat, double lon)
    {
        return cache->insertNavaid(AVPositioned::VOR, ident, ident + " VOR", KSGeod::fromDeg(lon, lat), 11500, 130,
                                   0.0, 0, 0);
    }
    // An airport with the runway pair 09/27 (3000 m along the parallel, 300 m displaced
    // threshold on 09).
    PositionedID airport(const std::string& ident, double lat, double lon)
    {
        NavDataCache::Transaction t(cache.get());
        const PositionedID apt = cache->insertAirport(AVPositioned::AIRPORT, ident, ident + " Field");
        cache->updatePosition(apt, KSGeod::fromDegM(lon, lat, 50.0));
        const KSGeod west = KSGeod::fromDegM(lon, lat, 50.0);
        const KSGeod east = KSGeodesy::direct(west, 90.0, 3000.0);
        double course = 0, reverse = 0, length = 0;
        KSGeodesy::inverse(west, east, course, reverse, length);
        const PositionedID r09 =
            cache->insertRunway(AVPositioned::RUNWAY, "09", west, apt, course, length, 45.0, 300.0, 0.0, 1);
        const PositionedID r27 =
            cache->insertRunway(AVPositioned::RUNWAY, "27", east, apt, reverse, length, 45.0, 0.0, 0.0, 1);
        cache->setRunwayReciprocal(r09, r27);
        cache->setRunwayReciprocal(r27, r09);
        t.commit();
        return apt;
    }
    KSPath writeFile(const std::string& name, const std::string& text)
    {
        const KSPath path = tmp->path() / name;
        std::ofstream(path.utf8Str(), std::ios::binary) << text;
        return path;
    }
};

} // namespace routetest
