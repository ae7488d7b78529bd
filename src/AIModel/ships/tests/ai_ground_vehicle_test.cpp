// The ground vehicle as the AI manager runs it: elevation and pitch from the terrain under its
// contacts, the tunnel track of its own leg, and a towed car keeping its hitch range.
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/ships/ai_ground_vehicle.hpp"
#include "src/AIModel/ships/tests/vessel_fixture.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>

using avtest::LogCapture;

namespace {

constexpr double kLat0 = 49.19, kLon0 = -123.18;
const double kSlope = std::tan(2 * 3.141592653589793 / 180);

// Ground rising 2 degrees toward the north from the reference point, flat east-west.
class SlopeVehicle : public AVAIGroundVehicle
{
protected:
    bool terrainElevationM(double latDeg, double, double& elevationM) const override
    {
        const double d = KSGeodesy::distanceM(KSGeod::fromDeg(kLon0, kLat0), KSGeod::fromDeg(kLon0, latDeg));
        elevationM = (latDeg >= kLat0 ? d : -d) * kSlope;
        return true;
    }
};

class AIGroundVehicleTest : public avtest::VesselManagerTest
{
protected:
    static KSPropertyNode_ptr entry(const std::map<std::string, std::string>& keys)
    {
        return VesselManagerTest::entry("groundvehicle", keys);
    }
    template <class Vehicle = AVAIGroundVehicle>
    KSSharedPtr<Vehicle> attach(const std::map<std::string, std::string>& keys)
    {
        KSSharedPtr<Vehicle> v = new Vehicle;
        v->readFromScenario(entry(keys).get());
        manager->attach(v.get());
        return v;
    }
};

} // namespace

// Contacts 10 ft ahead of and behind the reference point on ground rising 2 degrees: pitch
// 2 degrees and the midpoint's elevation, driving backwards too; each 0.05 s run moves the
// smoothed elevation a sixth of the way.
TEST_F(AIGroundVehicleTest, PitchAndElevationFromTheTerrain)
{
    const KSGeod at = KSGeodesy::direct(KSGeod::fromDeg(kLon0, kLat0), 0, 100);
    for (const char* speed : {"5", "-5"}) {
        SCOPED_TRACE(speed);
        auto v = attach<SlopeVehicle>({{"latitude", std::to_string(at.getLatitudeDeg())},
                                       {"longitude", std::to_string(kLon0)}, {"heading", "0"}, {"speed", speed},
                                       {"contact-x1-offset", "-10"}, {"contact-x2-offset", "10"}});
        v->setLatitude(at.getLatitudeDeg());
        v->runVehicle(0.05);
        EXPECT_NEAR(v->getTerrainPitch(), 2.0, 1e-3);
        EXPECT_NEAR(v->getTerrainElevationFt(), 100 * kSlope / 0.3048, 0.01);
        EXPECT_NEAR(v->getFilteredElevationFt(), v->getTerrainElevationFt() / 6, 1e-6);
        v->runVehicle(0.05);
        EXPECT_NEAR(v->getFilteredElevationFt(), v->getTerrainElevationFt() * (1 - 25.0 / 36), 1e-6);
        EXPECT_NEAR(v->getTargetAltitude(), v->getFilteredElevationFt(), 1e-9);
        v->markForRemoval();
        manager->update(0);
    }
}

// A car hitched 35 ft behind a 20 kt parent whose hitch is at its reference point: 36, 34.9,
// 34.6 and 106 ft give 21, 20, 19 and 71 kt; beyond 140 ft the train is reformed at 30 kt.
TEST_F(AIGroundVehicleTest, TowedCarKeepsItsHitchRange)
{
    auto tug = attach({{"name", "Tug"}, {"latitude", std::to_string(kLat0)}, {"longitude", std::to_string(kLon0)},
                       {"heading", "0"}, {"speed", "20"}, {"hitch-x-offset", "0"}});
    auto car = attach({{"name", "Cart"}, {"parent", "Tug"}, {"heading", "0"}, {"latitude", std::to_string(kLat0)},
                       {"longitude", std::to_string(kLon0)}});
    ASSERT_FALSE(car->isMarkedForRemoval());
    struct Case {
        double rangeFt, speed;
        bool rescue;
    } cases[] = {{36, 21, false}, {34.9, 20, false}, {34.6, 19, false}, {106, 71, false}, {150, 30, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rangeFt);
        const KSGeod at = KSGeodesy::direct(tug->getGeodPos(), 180, c.rangeFt * 0.3048);
        car->setLatitude(at.getLatitudeDeg());
        car->setLongitude(at.getLongitudeDeg());
        LogCapture log;
        car->runVehicle(0.05);
        EXPECT_NEAR(car->getHitchRangeFt(), c.rangeFt, 0.01);
        EXPECT_NEAR(car->getSpeed(), c.speed, 1e-9);
        EXPECT_EQ(LogCapture::contains(log.take(), "rescue: reforming train"), c.rescue);
    }
    EXPECT_EQ(car->getProps()->getStringValue("controls/parent-name"), std::string("Tug"));
}

// Two vehicles in tunnel mode on legs of their own: each takes its elevation from its own
// leg's ends, whichever ran last.
TEST_F(AIGroundVehicleTest, TunnelTrackBelongsToEachVehicle)
{
    auto plan = [&](const std::string& file, double lat, double lowFt, double highFt) {
        std::ofstream((data / "AI" / "FlightPlans" / file).utf8Str())
            << "<PropertyList><flightplan>"
            << "<wpt><name>in</name><lat>" << lat << "</lat><lon>-123.18</lon><alt>" << lowFt << "</alt><ktas>10</ktas></wpt>"
            << "<wpt><name>out</name><lat>" << lat + 0.01 << "</lat><lon>-123.18</lon><alt>" << highFt
            << "</alt><ktas>10</ktas></wpt><wpt><name>END</name></wpt></flightplan></PropertyList>";
    };
    plan("low.xml", 49.10, 10, 60);
    plan("high.xml", 49.20, 500, 900);
    auto low = attach({{"name", "Low"}, {"flightplan", "low.xml"}, {"tunnel", "true"}});
    auto high = attach({{"name", "High"}, {"flightplan", "high.xml"}, {"tunnel", "true"}});
    for (int i = 0; i < 200; ++i)
        manager->update(0.1);
    EXPECT_GE(low->getTerrainElevationFt(), 10);
    EXPECT_LE(low->getTerrainElevationFt(), 60);
    EXPECT_GE(high->getTerrainElevationFt(), 500);
    EXPECT_LE(high->getTerrainElevationFt(), 900);
    EXPECT_GT(low->getTerrainElevationFt(), 10) << "it has climbed its own slope";
    EXPECT_NEAR(low->getAltitude(), low->getFilteredElevationFt(), 1e-9);
}

// A short first leg is sailed, not taken as reached before the first step: the waypoint test
// uses the radius for the start speed (500 ft for a vehicle), not the 2000 ft base radius.
TEST_F(AIGroundVehicleTest, ShortFirstLegIsDriven)
{
    std::ofstream((data / "AI" / "FlightPlans" / "short.xml").utf8Str())
        << "<PropertyList><flightplan>"
           "<wpt><name>a</name><lat>49.19</lat><lon>-123.18</lon><ktas>8</ktas></wpt>"
           "<wpt><name>b</name><lat>49.19</lat><lon>-123.175</lon><ktas>8</ktas></wpt>"
           "<wpt><name>WAIT</name><time-sec>600</time-sec></wpt><wpt><name>END</name></wpt></flightplan></PropertyList>";
    auto v = attach({{"name", "Tug"}, {"flightplan", "short.xml"}});
    manager->update(0.1);
    EXPECT_FALSE(v->isWaiting());
    EXPECT_EQ(v->getSpeed(), 8);
    for (int i = 0; i < 1000 && !v->isWaiting(); ++i)
        manager->update(0.1);
    EXPECT_TRUE(v->isWaiting());
    EXPECT_LT(AVAIShip::rangeTo(v->getLatitude(), v->getLongitude(), 49.19, -123.175), 1.25 * 500 / 6076.1155 + 0.01);
    EXPECT_GT(v->getLongitude(), -123.179) << "it drove up to its arrival range, 190 m short of b";
}
