/*
 * Parses the airline's shipped traffic file and compares the result with times worked out by hand,
 * then builds and flies the aircraft's chains from it. The fixed clock makes the expected times
 * constant, because each flight is read as its next occurrence from that moment.
 */
#include "src/Traffic/traffic_files.hpp"
#include "src/Traffic/tests/traffic_fixture.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// Wednesday 2024-01-03 06:00:00 UTC.
constexpr int64_t kWednesdaySix = 1704261600;

// Times are Unix seconds in UTC. PTL101 departs 1200 seconds after the fixture's clock, at 06:20,
// and arrives at 06:50.
struct Row {
    const char* callsign;
    int64_t departs, arrives;
};

// The hand-worked table of data/AI/Traffic/P/README.md.
const Row kTable[] = {
    {"PTL101", 1704262800, 1704264600}, {"PTL102", 1704266100, 1704267900}, {"PTL103", 1704269400, 1704270900},
    {"PTL104", 1704272400, 1704273900}, {"PTL201", 1704263400, 1704265200}, {"PTL202", 1704267000, 1704270000},
    {"PTL203", 1704271800, 1704274500}, {"PTL301", 1704264000, 1704267000}, {"PTL302", 1704269100, 1704272100},
    {"PTL303", 1704274200, 1704277200}, {"PTL304", 1704279300, 1704282300}, {"PTL401", 1704262500, 1704265500},
    {"PTL402", 1704267600, 1704270600}, {"PTL501", 1704261600, 1704263100}, {"PTL502", 1704265800, 1704267300},
    {"PTL601", 1704700800, 1704704100}, {"PTL601", 1704268800, 1704272100}, {"PTL601", 1704441600, 1704444900},
    {"PTL602", 1704711600, 1704714900}, {"PTL602", 1704279600, 1704282900}, {"PTL602", 1704452400, 1704455700},
};

class PetrelAir : public traffictest::TrafficTest
{
protected:
    void SetUp() override
    {
        TrafficTest::SetUp();
        setClock(kWednesdaySix);
        settings.clock = AVTrafficClock::at(kWednesdaySix);
        settings.aiFolders = {KSPath(VANESIM_SOURCE_DATA_DIR) / "AI"};
        ScheduleParseThread parser(got, settings);
        // Called directly rather than through start(), so the parse is finished when SetUp()
        // returns.
        parser.parseFile(KSPath(VANESIM_SOURCE_DATA_DIR) / "AI/Traffic/P/PTL.xml",
                         KSPath(VANESIM_SOURCE_DATA_DIR) / "AI/Traffic");
    }
    AVTrafficParseSettings settings;
    AVTrafficContainers got;
};

} // namespace

// Every flight's next departure and arrival is the README's; only the wide body is heavy.
TEST_F(PetrelAir, TheTimetableIsTheHandWorkedOne)
{
    std::vector<std::tuple<std::string, int64_t, int64_t>> read, expected;
    for (const auto& [key, list] : got.flights)
        for (const auto& f : list)
            read.emplace_back(f->getCallSign(), f->getDepartureTime(), f->getArrivalTime());
    for (const Row& r : kTable)
        expected.emplace_back(r.callsign, r.departs, r.arrives);
    // The pool is ordered by key and the table by callsign, so both are sorted before the
    // comparison. Sorting whole tuples also settles the order of the three PTL601 rows, which
    // differ only in their times.
    std::sort(read.begin(), read.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read, expected);

    ASSERT_EQ(got.scheduledAircraft.size(), 6u);
    for (const auto& s : got.scheduledAircraft) {
        SCOPED_TRACE(s->getRegistration());
        EXPECT_EQ(s->getHeavy(), s->getAircraftType() == "B77W");
        EXPECT_EQ(s->getAirline(), "PTL");
        // Looking up an unknown key creates an empty list, so an aircraft without flights fails
        // here.
        EXPECT_FALSE(got.flights[s->getFlightIdentifier()].empty());
    }
}

// Started at CYVR at 06:00, each aircraft's chain leaves where the flight before arrived, a
// turnaround after it, and the aircraft based at CYVR begin there.
TEST_F(PetrelAir, EachChainLeavesWhereTheFlightBeforeArrived)
{
    // The airports must exist before the chains are built, since the search passes over flights
    // whose airports cannot be found.
    port("CYVR", -123.1844, 49.1939);
    port("CYYJ", -123.4258, 48.6469);
    port("KBLI", -122.5375, 48.7928);
    port("KSEA", -122.3093, 47.4490);
    avSetString("/sim/presets/airport-id", "CYVR");
    for (const auto& s : got.scheduledAircraft) {
        SCOPED_TRACE(s->getRegistration());
        // All aircraft draw on one pool, so a flight reserved by one chain is not offered to the
        // next.
        s->setFlightPool(&got.flights);
        traffictest::buildChain(*s, kWednesdaySix);
        const auto& chain = s->flights();
        ASSERT_FALSE(chain.empty());
        if (s->getHomePort() == "CYVR")
            EXPECT_EQ(chain.front()->getDepartureId(), "CYVR");
        for (size_t i = 1; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i]->getDepartureId(), chain[i - 1]->getArrivalId());
            // A gap from 1704264600 to 1704266100 is 1500 seconds: enough for the 1200 of a radius
            // below 15, too short for the 1800 of the next step.
            EXPECT_GE(chain[i]->getDepartureTime(), chain[i - 1]->getArrivalTime() + s->groundTimeForRadius());
        }
        // Flying on for a day and more: next() keeps the chain going from the last arrival.
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(s->next());
            // next() may leave a single flight in the chain, and then there is no pair to compare.
            if (s->flights().size() >= 2)
                EXPECT_EQ(s->flights()[1]->getDepartureId(), s->flights()[0]->getArrivalId());
        }
    }
}
