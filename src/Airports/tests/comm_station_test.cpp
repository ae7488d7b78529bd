// An airport's radio stations in the navigation cache: the frequency in MHz, the station of a
// frequency nearest a position, a type filter, and a station that belongs to no airport.

#include "src/Airports/tests/airport_fixture.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"

#include <gtest/gtest.h>

namespace {

class CommStations : public airporttest::AirportTest
{
protected:
    PositionedID station(AVPositioned::Type type, const std::string& name, double lon, double lat, int khz,
                         PositionedID airport)
    {
        return cache->insertCommStation(type, name, KSGeod::fromDeg(lon, lat), khz, 25, airport);
    }
};

TEST_F(CommStations, TheNearestStationOfAFrequencyAndItsAirport)
{
    // From 52.3 N 4.9 E (GeodSolve -i): EAST, 0.15 deg of longitude away, is 10232.695 m off;
    // NRTH, 0.1 deg of latitude away, 11127.399 m: nearer in degrees, farther on the ground.
    const KSGeod user = KSGeod::fromDeg(4.9, 52.3);
    const PositionedID east = cache->insertAirport(AVPositioned::AIRPORT, "EAST", "East", KSGeod::fromDeg(5.05, 52.3));
    const PositionedID north = cache->insertAirport(AVPositioned::AIRPORT, "NRTH", "North", KSGeod::fromDeg(4.9, 52.4));
    station(AVPositioned::TOWER, "EAST TWR", 5.05, 52.3, 118100, east);
    station(AVPositioned::TOWER, "NRTH TWR", 4.9, 52.4, 118100, north);
    station(AVPositioned::ATIS, "NRTH ATIS", 4.9, 52.4, 118100, north);
    station(AVPositioned::UNICOM, "LONE", 4.9, 52.3, 122800, 0);

    const struct {
        int khz;
        AVPositioned::Type filterType;  // INVALID: no filter
        const char* station;            // nullptr: none
        const char* airport;
    } cases[] = {
        {118100, AVPositioned::INVALID, "EAST TWR", "EAST"},
        {118100, AVPositioned::ATIS, "NRTH ATIS", "NRTH"},
        {118100, AVPositioned::GROUND, nullptr, nullptr},
        {118000, AVPositioned::INVALID, nullptr, nullptr},
        {0, AVPositioned::INVALID, nullptr, nullptr},
        {122800, AVPositioned::INVALID, "LONE", nullptr},
    };
    for (const auto& c : cases) {
        AVPositioned::TypeFilter types(c.filterType);
        KSSharedPtr<CommStation> found =
            CommStation::findByFreq(c.khz, user, c.filterType == AVPositioned::INVALID ? nullptr : &types);
        if (!c.station) {
            EXPECT_FALSE(found) << c.khz << " " << found->ident();
            continue;
        }
        ASSERT_TRUE(found) << c.khz << " " << c.station;
        EXPECT_EQ(found->ident(), c.station);
        EXPECT_DOUBLE_EQ(found->freqMHz(), c.khz / 1000.0);
        KSSharedPtr<AVAirport> airport = found->airport();
        if (c.airport) {
            ASSERT_TRUE(airport) << c.station;
            EXPECT_EQ(airport->ident(), c.airport);
        } else {
            EXPECT_FALSE(airport) << c.station;
        }
    }
    EXPECT_EQ(CommStation::findByFreq(118100, user)->freqMHz(), 118.1);
}

} // namespace
