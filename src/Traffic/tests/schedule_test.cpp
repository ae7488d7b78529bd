#include "src/Traffic/schedule.hpp"
#include "src/Traffic/tests/traffic_fixture.hpp"

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

namespace {

using traffictest::kWednesdayNoon;

class Schedules : public traffictest::TrafficTest
{
protected:
    void SetUp() override
    {
        TrafficTest::SetUp();
        avSetString("/sim/presets/airport-id", "XAAA");
    }

    AVScheduledFlight* addFlight(const std::string& from, const std::string& to, const std::string& dep,
                                 const std::string& arr, const std::string& key = "0")
    {
        auto f = std::make_unique<AVScheduledFlight>("PTL" + std::to_string(pool[key].size() + 101), "IFR", from, to,
                                                     180, dep, arr, "24Hr", key);
        EXPECT_TRUE(f->isValid()) << f->problem();
        pool[key].push_back(std::move(f));
        return pool[key].back().get();
    }

    std::unique_ptr<AVAISchedule> schedule(double radius = 20, const std::string& key = "0")
    {
        auto s = std::make_unique<AVAISchedule>("Aircraft/narrow_body/model.xml", "PTL", "XAAA", "C-GPTL", key,
                                                false, "A320", "PTL", "jet_transport", "gate", radius, 0);
        s->setFlightPool(&pool);
        return s;
    }

    // A user position `nm` in a straight line above the airport (rounded up, never short).
    KSVec3<double> userAbove(const std::string& ident, double nm)
    {
        const KSVec3<double> c = KSVec3<double>::fromGeod(AVAirport::findByIdent(ident)->geod());
        return c * (1 + nm * 1852 * (1 + 1e-12) / c.length());
    }

    AVTrafficFlightPool pool;
};

} // namespace

// A flight due near the user gets an AI aircraft, listed with its departure airport under
// /ai/models; at 150 nm or more there is none.
TEST_F(Schedules, AircraftAreMadeWithin150Nm)
{
    port("XAAA", 0, 0);
    port("XBBB", 2, 0);
    startAIManager();
    for (const double nm : {150.0, 149.9}) {
        SCOPED_TRACE(nm);
        pool.clear();
        addFlight("XAAA", "XBBB", "12:10:00", "13:10:00");
        auto s = schedule();
        traffictest::updateSchedule(*s, kWednesdayNoon, userAbove("XAAA", nm));
        EXPECT_NEAR(s->distanceToUser(), nm, 1e-6);
        if (nm >= 150) {
            EXPECT_EQ(s->aircraft(), nullptr);
            continue;
        }
        ASSERT_NE(s->aircraft(), nullptr);
        KSPropertyNode* props = s->aircraft()->getProps();
        ASSERT_NE(props, nullptr);
        EXPECT_EQ(std::string(props->getStringValue("departure-airport-id")), "XAAA");
        EXPECT_EQ(std::string(props->getStringValue("arrival-airport-id")), "XBBB");
        EXPECT_EQ(avGetString("/ai/models/aircraft/departure-airport-id"), "XAAA");
        EXPECT_STREQ(s->aircraft()->getCallsign(), "PTL101");
        // While it flies the schedule leaves it alone; a dead aircraft lets the next one come.
        EXPECT_TRUE(s->update(kWednesdayNoon + 1, userAbove("XAAA", nm)));
        EXPECT_NE(s->aircraft(), nullptr);
        s->aircraft()->markForRemoval(true);
    }
}

// A flight a quarter done between (0, 0) and (0 N, 10 E) is joined a quarter of the way along
// the geodesic (GeodSolve: 278298.727 of 1113194.908 m), at the rest of the distance over
// the rest of the time; far from the user nothing is made.
TEST_F(Schedules, AFlightUnderWayIsJoinedOnItsGeodesic)
{
    port("XAAA", 0, 0);
    port("XCCC", 10, 0);
    addFlight("XAAA", "XCCC", "11:30:00", "13:30:00");
    auto s = schedule();
    const KSVec3<double> farAway = KSVec3<double>::fromGeod(KSGeod::fromDeg(180, 0));
    traffictest::updateSchedule(*s, kWednesdayNoon, farAway);
    EXPECT_EQ(s->aircraft(), nullptr);
    EXPECT_NEAR(s->position().getLongitudeDeg(), 2.5, 1e-9);
    EXPECT_NEAR(s->position().getLatitudeDeg(), 0, 1e-9);
    EXPECT_EQ(s->position().getElevationM(), 0);
    EXPECT_NEAR(KSGeodesy::distanceM(KSGeod::fromDeg(0, 0), s->position()), 278298.727, 1e-3);
    EXPECT_NEAR(s->getSpeed(), (1113194.908 - 278298.727) / 1852 / 1.5, 1e-3);
}

// A flight that ended while no aircraft flew it goes a day on and back to the pool, and the
// chain is built again from its departure airport: the same flight, tomorrow.
TEST_F(Schedules, AFlightInThePastReturnsToThePool)
{
    port("XAAA", 0, 0);
    port("XBBB", 2, 0);
    AVScheduledFlight* f = addFlight("XAAA", "XBBB", "12:10:00", "13:10:00");
    auto s = schedule();
    const KSVec3<double> farAway = KSVec3<double>::fromGeod(KSGeod::fromDeg(180, 0));
    traffictest::updateSchedule(*s, kWednesdayNoon, farAway);
    EXPECT_FALSE(f->isAvailable());
    setClock(kWednesdayNoon + 7200);
    EXPECT_TRUE(s->update(kWednesdayNoon + 7200, farAway));
    EXPECT_TRUE(f->isAvailable());
    EXPECT_EQ(f->getDepartureTime(), kWednesdayNoon + 600 + 86400);
    EXPECT_TRUE(s->flights().empty());
    traffictest::updateSchedule(*s, kWednesdayNoon + 7200, farAway);
    EXPECT_TRUE(s->isValid());
    ASSERT_EQ(s->flights().size(), 1u);
    EXPECT_EQ(s->currentFlight(), f);
}

// The chain: each flight leaves where the one before arrived, a turnaround after it, and
// ends at the home port; next() moves on and keeps the chain going.
TEST_F(Schedules, ChainsFollowArrivalsAndTurnarounds)
{
    port("XAAA", 0, 0);
    port("XBBB", 2, 0);
    port("XCCC", 4, 0);
    AVScheduledFlight* ab = addFlight("XAAA", "XBBB", "12:30:00", "13:30:00");
    addFlight("XBBB", "XCCC", "13:40:00", "14:40:00");  // inside the 50 min turnaround of radius 20
    AVScheduledFlight* bc = addFlight("XBBB", "XCCC", "14:30:00", "15:30:00");
    AVScheduledFlight* ca = addFlight("XCCC", "XAAA", "17:00:00", "18:00:00");
    addFlight("XBBB", "XAAA", "13:00:00", "14:00:00", "other");  // another aircraft's
    auto s = schedule(20);
    traffictest::buildChain(*s, kWednesdayNoon);
    EXPECT_EQ(s->flights(), (std::vector<AVScheduledFlight*>{ab, bc, ca}));
    EXPECT_EQ(s->getLastRun(), 1u);
    EXPECT_EQ(s->getHits(), 1u);
    EXPECT_TRUE(s->next());
    EXPECT_EQ(s->currentFlight(), bc);
    EXPECT_TRUE(ab->isAvailable());
    EXPECT_EQ(s->getDepartureAirport()->id, "XBBB");
}

// Turnarounds by radius, cruise speeds by distance over duration within 300..500 kt, and
// the scores of the set-up rule.
TEST_F(Schedules, TurnaroundsSpeedsAndScores)
{
    const std::pair<double, int> turnarounds[] = {{9.9, 900}, {10, 1200}, {14.9, 1200}, {15, 1800},
                                                  {20, 3000}, {25, 5400}, {30, 7200}};
    for (const auto& [radius, seconds] : turnarounds)
        EXPECT_EQ(schedule(radius)->groundTimeForRadius(), seconds) << radius;

    port("XAAA", 0, 0);
    port("XBBB", 1852000.0 / 111319.49079327357, 0);  // 1000 nm along the equator
    port("XCCC", 740800.0 / 111319.49079327357, 0);   // 400 nm
    struct Case {
        const char* to;
        int64_t duration;
        double speed;
    } cases[] = {{"XBBB", 0, 300}, {"XBBB", 3600, 500}, {"XCCC", 3600, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        AVTrafficFlightPool one;
        auto f = std::make_unique<AVScheduledFlight>("PTL1", "IFR", "XAAA", c.to, 180, "12:30:00", "12:30:00",
                                                     "24Hr", "0");
        f->setTimes(kWednesdayNoon + 600, kWednesdayNoon + 600 + c.duration, 86400);
        one["0"].push_back(std::move(f));
        auto s = schedule();
        s->setFlightPool(&one);
        traffictest::buildChain(*s, kWednesdayNoon);
        EXPECT_NEAR(s->getCruiseSpeed(), c.speed, 0.5);
    }

    auto home = schedule();
    home->setScore("XAAA");
    EXPECT_DOUBLE_EQ(home->getScore(), 0.1);
    EXPECT_EQ(home->getRunCount(), 1u);
    auto away = schedule();
    away->setScore("XBBB");
    EXPECT_EQ(away->getScore(), 0);
    auto counted = schedule();
    counted->setHeuristicsData(4, 2, 1);
    counted->setScore("XAAA");
    EXPECT_DOUBLE_EQ(counted->getScore(), 0.5);
    EXPECT_EQ(counted->getRunCount(), 5u);
    auto missed = schedule();
    missed->setHeuristicsData(4, 2, 0);
    missed->setScore("XAAA");
    EXPECT_TRUE(AVAISchedule::compareSchedules(missed.get(), counted.get()));
    EXPECT_FALSE(AVAISchedule::compareSchedules(counted.get(), missed.get()));
}

// With instantaneous action the aircraft made on a schedule's first update leaves now; on
// later updates, and without it, the flight's own departure time holds.
TEST_F(Schedules, InstantaneousActionDepartsTheFirstAircraftNow)
{
    port("XAAA", 0, 0);
    port("XBBB", 2, 0);
    startAIManager();
    for (const bool instant : {true, false}) {
        SCOPED_TRACE(instant);
        avSetBool("/sim/traffic-manager/instantaneous-action", instant);
        pool.clear();
        addFlight("XAAA", "XBBB", "12:10:00", "13:10:00");
        auto s = schedule();
        traffictest::updateSchedule(*s, kWednesdayNoon, userAbove("XAAA", 1));
        ASSERT_NE(s->aircraft(), nullptr);
        ASSERT_NE(s->aircraft()->getFlightPlan(), nullptr);
        EXPECT_EQ(s->aircraft()->getFlightPlan()->getStartTime(), instant ? kWednesdayNoon : kWednesdayNoon + 600);
        EXPECT_EQ(s->aircraft()->getProps()->getIntValue("departure-time-sec"),
                  instant ? kWednesdayNoon : kWednesdayNoon + 600);
        s->aircraft()->markForRemoval(true);
        traffictest::updateSchedule(*s, kWednesdayNoon + 1, userAbove("XAAA", 1));
        ASSERT_NE(s->aircraft(), nullptr);
        EXPECT_EQ(s->aircraft()->getFlightPlan()->getStartTime(), kWednesdayNoon + 600) << "only the first update";
        s->aircraft()->markForRemoval(true);
    }
}
