// An airport of runway ends written into a fresh navigation cache, a scenery folder for its
// own files (Airports/I/D/E/IDENT.kind.xml) and the wind and time properties the runway
// choice reads.
#pragma once

#include "src/Airports/airport.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/misc/dir.hpp"

#include <fstream>
#include <string>
#include <vector>

namespace airporttest {

struct End {
    std::string ident;
    double heading;
    double length;
    double width = 45.0;
};

class AirportTest : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
        scenery = tmp->path() / "scenery";
        keelson::Dir(scenery).create(0755);
        globals->appendSceneryPath(scenery);
    }

    PositionedID addAirport(const std::string& ident, const std::vector<End>& ends, double lon = 4.75, double lat = 52.3)
    {
        const PositionedID apt = insert(AVPositioned::AIRPORT, ident, ident + " Field", lon, lat, 10.0);
        row("airport", "has_metar", apt, {0});
        for (const End& e : ends) {
            const PositionedID id = insert(AVPositioned::RUNWAY, e.ident, "", lon, lat, 10.0, apt);
            row("runway", "heading, length_ft, width_m, surface, displaced_threshold, stopway", id,
                {e.heading, e.length, e.width, 1.0, 0.0, 0.0});
        }
        return apt;
    }
    KSSharedPtr<AVAirport> airport(PositionedID id) { return AVPositioned::loadById<AVAirport>(id); }

    /// Writes the airport's own file of a kind.
    void writeFile(const std::string& ident, const std::string& kind, const std::string& text)
    {
        const KSPath folder = scenery / "Airports" / ident.substr(0, 1) / ident.substr(1, 1) / ident.substr(2, 1);
        keelson::Dir(folder).create(0755);
        std::ofstream((folder / (ident + "." + kind + ".xml")).utf8Str()) << text;
    }

    static void setWind(int fromDeg, int speedKt)
    {
        avSetInt("/environment/metar/base-wind-dir-deg", fromDeg);
        avSetInt("/environment/metar/base-wind-speed-kt", speedKt);
    }

    KSPath scenery;
};

} // namespace airporttest
