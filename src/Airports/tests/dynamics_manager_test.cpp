/*
 * Looks up two kinds of airport data by key: dynamics by airport ident, through a subsystem that
 * is created by type name and registered in the globals, and departure flight plans by runway
 * name, from XML files written to a temporary directory. The dynamics tests rely on order: the
 * subsystem must be registered before an airport can hand out its dynamics. The route tests load a
 * file first, then check both the counts and the log, since a rejected route or file shows up as a
 * message.
 */
#include "src/Airports/dynamics_manager.hpp"
#include "src/Airports/sidstar.hpp"
#include "src/Airports/tests/airport_fixture.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

using airporttest::AirportTest;
using navtest::LogCapture;

class Manager : public AirportTest
{
};

TEST_F(Manager, OneDynamicsPerIdentMadeOnTheFirstRequest)
{
    addAirport("EHXX", {{"09", 90, 3000}});
    EXPECT_FALSE(aerovane::AirportDynamicsManager::find("EHXX")) << "no subsystem, no dynamics";

    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("airport-dynamics");
    auto* manager = dynamic_cast<aerovane::AirportDynamicsManager*>(made.get());
    ASSERT_NE(manager, nullptr) << "the airport library registers the type";
    globals->addSubsystem("airport-dynamics", made.get(), KSSubsystemMgr::GENERAL);

    KSSharedPtr<AVAirport> airport = AVAirport::findByIdent("EHXX");
    AVAirportDynamicsRef first = airport->getDynamics();
    ASSERT_TRUE(first);
    EXPECT_EQ(aerovane::AirportDynamicsManager::find("EHXX"), first);
    EXPECT_EQ(aerovane::AirportDynamicsManager::find(airport), first);
    EXPECT_EQ(first->parent(), airport.get());
    EXPECT_FALSE(aerovane::AirportDynamicsManager::find("ZZZZ"));
    EXPECT_FALSE(aerovane::AirportDynamicsManager::find(""));
    // Still one after the lookups of an unknown and an empty ident, so a miss leaves no entry
    // behind.
    EXPECT_EQ(manager->size(), 1u);

    manager->reinit();
    EXPECT_EQ(manager->size(), 0u);
    AVAirportDynamicsRef second = airport->getDynamics();
    // `first` still holds the old object, so its address cannot be reused and the comparison
    // really tells two objects apart.
    EXPECT_NE(second, first);
    globals->getSubsystemMgr()->remove("airport-dynamics");
}

class DepartureRoutes : public AirportTest
{
protected:
    KSPath write(const std::string& name, const std::string& text)
    {
        const KSPath path = tmp->path() / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test loads it.
        std::ofstream(path.utf8Str()) << text;
        return path;
    }
};

TEST_F(DepartureRoutes, RoutesAreFiledByRunwayAndHandedOutAtRandom)
{
    const KSPath file = write("sids.xml", R"(<?xml version="1.0"?>
<PropertyList><SIDS>
  <route><name>ALPHA</name><runway>09</runway>
    <wpts>
      <wpt><name>A1</name><lat>52.1</lat><lon>4.5</lon><alt>3000</alt><ktas>210</ktas><crossat>4000</crossat>
           <gear-down>true</gear-down><time-sec>12</time-sec><time>12:00</time></wpt>
      <wpt><lat>52.2</lat></wpt>
      <wpt><name>LASTEND</name></wpt>
    </wpts>
  </route>
  <route><name>BRAVO</name><runway>09</runway><wpts><wpt><name>B1</name></wpt></wpts></route>
  <route><wpts><wpt><name>C1</name></wpt></wpts></route>
  <route><name>EMPTY</name><runway>18</runway><wpts/></route>
</SIDS></PropertyList>
)");
    AVDepartureRoutes routes(nullptr);
    LogCapture log;
    routes.load(file);
    EXPECT_TRUE(log.saw("route EMPTY for runway 18 has no waypoints, left out"));
    EXPECT_EQ(routes.numRoutes("09"), 2u);
    EXPECT_EQ(routes.numRoutes("18"), 0u);
    EXPECT_EQ(routes.routeForRunway("18"), nullptr);
    // Names are matched whole: 09L does not fall back to the routes of 09.
    EXPECT_EQ(routes.routeForRunway("09L"), nullptr);

    std::set<std::string> seen;
    // With even odds between two routes, the chance of missing one in 200 draws is 2 * 0.5^200, so
    // a failure here means a route is never handed out.
    for (int i = 0; i < 200; ++i)
        seen.insert(routes.routeForRunway("09")->getName());
    EXPECT_EQ(seen, (std::set<std::string>{"ALPHA", "BRAVO"}));

    AVAIFlightPlan* unnamed = routes.routeForRunway("27");
    ASSERT_NE(unnamed, nullptr) << "a route without a runway is filed under 27";
    EXPECT_EQ(unnamed->getName(), "END");

    // The draw is random, so it is repeated until ALPHA turns up; the loop ends only because ALPHA
    // is filed under 09.
    AVAIFlightPlan* alpha = nullptr;
    while (!alpha)
        if (AVAIFlightPlan* p = routes.routeForRunway("09"); p->getName() == "ALPHA")
            alpha = p;
    ASSERT_EQ(alpha->waypoints().size(), 3u);
    const AVAIWaypoint& a1 = *alpha->waypoints()[0];
    EXPECT_EQ(a1.getName(), "A1");
    EXPECT_NEAR(a1.getLatitude(), 52.1, 1e-12);
    EXPECT_NEAR(a1.getPos().getElevationM(), 3000 * 0.3048, 1e-9);
    EXPECT_EQ(a1.getSpeed(), 210);
    EXPECT_EQ(a1.getCrossat(), 4000);
    EXPECT_TRUE(a1.getGearDown());
    EXPECT_EQ(a1.getTimeSec(), 12);
    EXPECT_EQ(a1.getTime(), "12:00");
    EXPECT_FALSE(a1.isFinished());
    const AVAIWaypoint& unnamedWpt = *alpha->waypoints()[1];
    // This waypoint gives nothing but a latitude, so its name and crossing altitude are the
    // defaults, and the default name alone marks it finished.
    EXPECT_EQ(unnamedWpt.getName(), "END");
    EXPECT_TRUE(unnamedWpt.isFinished());
    EXPECT_EQ(unnamedWpt.getCrossat(), -10000);
    EXPECT_TRUE(alpha->waypoints()[2]->isFinished());

    routes.load(file);
    EXPECT_EQ(routes.numRoutes("09"), 4u) << "a second load adds";
}

TEST_F(DepartureRoutes, UnreadableAndForeignFilesAddNothing)
{
    AVDepartureRoutes routes(nullptr);
    for (const KSPath& file : {write("broken.xml", "<PropertyList><SIDS>"),
                               write("foreign.xml", "<PropertyList><sim><name>x</name></sim></PropertyList>"),
                               tmp->path() / "missing.xml"}) {
        // A new capture for each file, so the message of one cannot satisfy the check of the next.
        LogCapture log;
        routes.load(file);
        EXPECT_TRUE(log.saw("Error reading AI flight plan: ")) << file;
    }
    // 27 is where a route without a runway would land, so a blank route made from a bad file would
    // be counted here.
    EXPECT_EQ(routes.numRoutes("27"), 0u);
}

} // namespace
