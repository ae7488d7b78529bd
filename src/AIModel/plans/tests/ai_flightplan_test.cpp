#include "src/AIModel/plans/ai_flightplan.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/tests/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

namespace {

/// The "ai" class's messages at alert and above while it lives.
class AILog : public keelson::LogCallback
{
public:
    AILog() : LogCallback(KS_AI, KS_DEBUG), _previous(ksLogStream().getLogPriority())
    {
        ksLogStream().setLogPriority(KS_DEBUG);
        ksLogStream().addCallback(this);
    }
    ~AILog() override
    {
        ksLogStream().removeCallback(this);
        ksLogStream().setLogPriority(_previous);
    }
    /// Everything logged so far (taking the callback out hands it what the stream holds).
    std::string text()
    {
        ksLogStream().removeCallback(this);
        ksLogStream().addCallback(this);
        std::string all;
        for (const auto& l : _lines)
            all += l + "\n";
        return all;
    }

protected:
    void output(uint32_t c, int32_t p, const char*, int, const std::string& msg) override
    {
        if (shouldLog(c, p))
            _lines.push_back(msg);
    }

private:
    int32_t _previous;
    std::vector<std::string> _lines;
};

/// A data folder whose plans folder holds the given files.
struct PlanFolder {
    ScratchFolder dir;
    PlanFolder() { std::filesystem::create_directories(dir / "AI/FlightPlans"); }
    void add(const std::string& name, const std::string& waypoints)
    {
        writeFile(dir / ("AI/FlightPlans/" + name),
                  "<?xml version=\"1.0\"?>\n<PropertyList><flightplan>" + waypoints + "</flightplan></PropertyList>\n");
    }
    KSPath root() const { return KSPath(dir.path()); }
};

std::unique_ptr<AVAIWaypoint> wpt(const std::string& name, double lat, double lon)
{
    auto w = std::make_unique<AVAIWaypoint>();
    w->setName(name);
    w->setLatitude(lat);
    w->setLongitude(lon);
    return w;
}

} // namespace

// A file's waypoints in document order whatever their element name, a nameless one named
// "END", the file defaults for absent keys and the finished flag only on "END".
TEST(AIFlightPlanFile, ReadsEveryChildWithTheFileDefaults)
{
    PlanFolder data;
    data.add("a.xml", "<wpt><name>one</name><lat>49.5</lat><lon>-123.25</lon><alt>1000</alt><ktas>90</ktas>"
                      "<gear-down>true</gear-down><time-sec>12</time-sec><time>10:00:00</time></wpt>"
                      "<point><name>two</name><crossat>3000</crossat><on-ground>true</on-ground></point>"
                      "<wpt><lat>1</lat></wpt>");
    AILog log;
    AVAIFlightPlan plan(data.root(), "a.xml");
    EXPECT_TRUE(plan.isValidPlan()) << log.text();
    EXPECT_EQ(plan.getLeg(), 10);
    ASSERT_EQ(plan.getNrOfWayPoints(), 3);
    const AVAIWaypoint& one = *plan.waypoints()[0];
    EXPECT_DOUBLE_EQ(one.getLatitude(), 49.5);
    EXPECT_DOUBLE_EQ(one.getLongitude(), -123.25);
    EXPECT_NEAR(one.getAltitude(), 1000, 1e-9);
    EXPECT_NEAR(one.getPos().getElevationM(), 304.8, 1e-9);
    EXPECT_EQ(one.getSpeed(), 90);
    EXPECT_EQ(one.getCrossat(), -10000);
    EXPECT_TRUE(one.getGearDown());
    EXPECT_FALSE(one.getFlapsDown());
    EXPECT_EQ(one.getTimeSec(), 12);
    EXPECT_EQ(one.getTime(), "10:00:00");
    EXPECT_FALSE(one.isFinished());
    EXPECT_EQ(plan.waypoints()[1]->getName(), "two");
    EXPECT_EQ(plan.waypoints()[1]->getCrossat(), 3000);
    EXPECT_TRUE(plan.waypoints()[1]->getOnGround());
    EXPECT_EQ(plan.waypoints()[2]->getName(), "END");
    EXPECT_TRUE(plan.waypoints()[2]->isFinished());
    EXPECT_EQ(plan.getCurrentWaypoint(), plan.waypoints()[0].get());
}

// Every way a file can fail leaves the plan invalid; each but a missing file says why, naming
// the file where it can. Names that leave the plans folder are refused before any read.
TEST(AIFlightPlanFile, RefusesBadFilesAndNamesWithAMessage)
{
    PlanFolder data;
    data.add("noend.xml", "<wpt><name>a</name></wpt><wpt><name>b</name></wpt>");
    data.add("empty.xml", "");
    data.add("text.xml", "<wpt><name>a</name><lat>north</lat></wpt><wpt/>");
    data.add("nan.xml", "<wpt><name>a</name><ktas>nan</ktas></wpt><wpt/>");
    data.add("inf.xml", "<wpt><name>a</name><lon>inf</lon></wpt><wpt/>");
    writeFile(data.dir / "AI/FlightPlans/broken.xml", "<PropertyList><flightplan>");
    writeFile(data.dir / "outside.xml", "<PropertyList><flightplan><wpt/></flightplan></PropertyList>");
    struct Case { const char* file; const char* message; int waypoints; };
    const Case cases[] = {
        {"noend.xml", "AVAIFlightPlan::Flightplan missing END node", 2},
        {"empty.xml", "AVAIFlightPlan::Flightplan missing END node", 0},
        {"text.xml", "", 0},  // the bad field names file, waypoint and key (below)
        {"nan.xml", "\"ktas\"", 0},
        {"inf.xml", "\"lon\"", 0},
        {"broken.xml", "Error reading AI flight plan: ", 0},
        {"missing.xml", "", 0},
        {"../outside.xml", "refused flight plan name", 0},
        {"sub/../../outside.xml", "refused flight plan name", 0},
        {"/etc/hostname", "refused flight plan name", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        AILog log;
        AVAIFlightPlan plan(data.root(), c.file);
        EXPECT_FALSE(plan.isValidPlan());
        EXPECT_EQ(plan.getNrOfWayPoints(), c.waypoints);
        const std::string expected = std::string(c.file) == "text.xml" ? "text.xml: waypoint 0 (a) has a bad \"lat\": north"
                                                                       : c.message;
        if (expected.empty())
            EXPECT_EQ(log.text(), "");
        else
            EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
    }
}

// Erasing increments keep one waypoint behind the current one at most; the neighbours are
// null past either end, and the route index of the first position is always 0.
TEST(AIFlightPlanList, NavigatesAndErasesBehind)
{
    AVAIFlightPlan plan;
    for (const char* n : {"a", "b", "c", "d"})
        plan.appendWaypoint(wpt(n, 0, 0));
    plan.waypoints()[0]->setRouteIndex(7);
    plan.waypoints()[1]->setRouteIndex(5);
    EXPECT_EQ(plan.routeIndexAt(0), 0);
    EXPECT_EQ(plan.routeIndexAt(1), 5);
    EXPECT_EQ(plan.routeIndexAt(4), 0);
    EXPECT_EQ(plan.getPreviousWaypoint(), nullptr);

    plan.incrementWaypoint(true);  // at the first: only moves
    EXPECT_EQ(plan.getNrOfWayPoints(), 4);
    EXPECT_EQ(plan.getCurrentWaypoint()->getName(), "b");
    plan.incrementWaypoint(true);  // drops "a"; "c" is the new second
    EXPECT_EQ(plan.getNrOfWayPoints(), 3);
    EXPECT_EQ(plan.getCurrentWaypoint()->getName(), "c");
    EXPECT_EQ(plan.getPreviousWaypoint()->getName(), "b");
    EXPECT_EQ(plan.getNextWaypoint()->getName(), "d");
    plan.incrementWaypoint(false);
    EXPECT_EQ(plan.getCurrentWaypoint()->getName(), "d");
    EXPECT_EQ(plan.getNextWaypoint(), nullptr);
    plan.incrementWaypoint(false);
    EXPECT_EQ(plan.getCurrentWaypoint(), nullptr);
    EXPECT_EQ(plan.getNextWaypoint(), nullptr);
    EXPECT_EQ(plan.getPreviousWaypoint()->getName(), "d");

    plan.decrementWaypoint(true);  // at the end: moves back only
    EXPECT_EQ(plan.getCurrentWaypoint()->getName(), "d");
    plan.decrementWaypoint(true);  // drops the last
    EXPECT_EQ(plan.getNrOfWayPoints(), 2);
    EXPECT_EQ(plan.getCurrentWaypoint()->getName(), "c");

    plan.appendWaypoint(wpt("e", 0, 0));
    plan.waypoints()[2]->setTrackLength(100);
    plan.appendWaypoint(wpt("f", 0, 0));
    plan.waypoints()[3]->setTrackLength(50);
    plan.appendWaypoint(wpt("g-legend", 0, 0));
    EXPECT_EQ(plan.trackLengthUntil("legend"), 150);
    EXPECT_EQ(plan.trackLengthUntil("nowhere"), 0);

    plan.truncate(0, "legend");
    EXPECT_EQ(plan.getNrOfWayPoints(), 3);
    EXPECT_EQ(plan.waypoints().back()->getName(), "elegend");
    EXPECT_EQ(plan.getCurrentWaypoint()->getName(), "c");

    plan.waypoints().back()->setSpeed(30);
    plan.waypoints().back()->setGearDown(true);
    plan.keepOnlyLastWaypoint();
    ASSERT_EQ(plan.getNrOfWayPoints(), 1);
    EXPECT_EQ(plan.getCurrentWaypoint()->getName(), "elegend");
    EXPECT_EQ(plan.getCurrentWaypoint()->getSpeed(), 0);
    EXPECT_TRUE(plan.getCurrentWaypoint()->getGearDown());
    plan.clearWaypoints();
    EXPECT_TRUE(plan.empty());
    plan.incrementWaypoint(true);
    plan.decrementWaypoint(true);
    EXPECT_EQ(plan.getCurrentWaypoint(), nullptr);
    EXPECT_TRUE(AVAIFlightPlan().isValidPlan());
    EXPECT_FALSE(AVAIFlightPlan::makeInvalid()->isValidPlan());
}

// Courses and distances against GeographicLib's own solver:
//   echo "LAT1 LON1 LAT2 LON2" | GeodSolve -i -p 9     (azimuths in (-180, 180])
// Flinders Peak to Buninyong, and each leg of the shipped plans.
TEST(AIFlightPlanGeometry, MatchesGeodSolve)
{
    struct Leg { double lat1, lon1, lat2, lon2, course, metres; };
    const Leg legs[] = {
        {-37.95103342, 144.42486789, -37.65282114, 143.92649554, 306.86816002645718, 54972.270505398},
    };
    for (const Leg& l : legs) {
        auto a = wpt("a", l.lat1, l.lon1);
        auto b = wpt("b", l.lat2, l.lon2);
        EXPECT_NEAR(AVAIFlightPlan::bearingTo(*a, *b), l.course, 1e-6);
        EXPECT_NEAR(AVAIFlightPlan::distanceToWaypointM(l.lat1, l.lon1, *b), l.metres, 1e-3);
    }

    // GeodSolve -i -p 6 on consecutive waypoints of each file.
    struct Shipped { const char* file; std::vector<std::pair<double, double>> legs; };
    const Shipped shipped[] = {
        {"cyvr_ferry.xml",
         {{-36.01819733769, 12380.894800}, {-116.91614526808, 12259.860299},
          {135.40674750547, 15602.133679}, {47.52523665896, 9888.775292}}},
        {"cyvr_circuit.xml",
         {{60.20047292177, 3358.325894}, {-82.70435822015, 8812.335566}, {-124.13736806056, 3961.843219},
          {119.53083625553, 2932.056054}, {82.24176819004, 6619.644579}}},
    };
    for (const Shipped& s : shipped) {
        SCOPED_TRACE(s.file);
        AVAIFlightPlan plan(KSPath(VANESIM_SOURCE_DATA_DIR), s.file);
        ASSERT_TRUE(plan.isValidPlan());
        ASSERT_EQ(plan.getNrOfWayPoints(), static_cast<int>(s.legs.size()) + 1);
        for (size_t i = 0; i < s.legs.size(); ++i) {
            const AVAIWaypoint& a = *plan.waypoints()[i];
            const AVAIWaypoint& b = *plan.waypoints()[i + 1];
            const double course = s.legs[i].first < 0 ? s.legs[i].first + 360 : s.legs[i].first;
            EXPECT_NEAR(AVAIFlightPlan::bearingTo(a, b), course, 1e-6) << i;
            EXPECT_NEAR(AVAIFlightPlan::distanceToWaypointM(a.getLatitude(), a.getLongitude(), b), s.legs[i].second,
                        1e-3)
                << i;
        }
    }
}

// Lead distances in metres: the air turn radius 0.1911 V² is in feet, so a 90 degree turn at
// 250 kt leads by tan 45 × 0.1911 × 250² ft = 3640.4 m. Below 25 kt the ground radius is used;
// below 0.5 kt the lead is 0.5 m and the lead-in angle stays.
TEST(AIFlightPlanGeometry, LeadDistancesAndFirstLegs)
{
    auto here = wpt("here", 0, 0);
    auto east = wpt("east", 0, 1);  // due east of "here" along the equator
    struct Case { double speed, bearing, angle, lead; };
    const Case cases[] = {
        {250, 0, 90, 11943.75 * 0.3048},
        {250, 290, 160, std::tan(80 * M_PI / 180) * 11943.75 * 0.3048},
        {10, 0, 90, 10 * 12 / (2 * M_PI)},
        {0.4, 200, 90, 0.5},  // the angle left from the case before
    };
    AVAIFlightPlan plan;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        plan.computeLeadDistance(c.speed, c.bearing, *here, *east);
        EXPECT_NEAR(plan.getLeadInAngle(), c.angle, 1e-9);
        EXPECT_NEAR(plan.getLeadDistance(), c.lead, 1e-6);
    }
    EXPECT_NEAR(cases[0].lead, 3640.455, 1e-3);
    EXPECT_DOUBLE_EQ(AVAIFlightPlan::turnRadius(250, true), 11943.75);
    EXPECT_DOUBLE_EQ(AVAIFlightPlan::turnRadius(-10, false), 120 / (2 * M_PI));

    const std::pair<double, int> legs[] = {{60, 1}, {61, 2}, {1499, 2}, {1500, 4}, {2000, 5}};
    for (const auto& [d, leg] : legs)
        EXPECT_EQ(AVAIFlightPlan::firstLegFor(d), leg) << d;
}

// The probe prints the shipped ferry route with its legs, and an invalid plan with its reason.
TEST(AIProbe, PrintsPlans)
{
    ScratchFolder dir;
    const std::string probe = AI_PROBE;
    ASSERT_EQ(runTool(probe + " plan " + quoted(std::string(VANESIM_SOURCE_DATA_DIR) + "/AI/FlightPlans/cyvr_ferry.xml") +
                      " > " + quoted(dir / "out") + " 2> " + quoted(dir / "err")),
              0);
    EXPECT_EQ(readFile(dir / "out"),
              "0 sturgeon lat=49.160000 lon=-123.350000 alt=0 ktas=15 course=323.981803 length=12380.895\n"
              "1 north-arm lat=49.250000 lon=-123.450000 alt=0 ktas=15 course=243.083855 length=12259.860\n"
              "2 mid-strait lat=49.200000 lon=-123.600000 alt=0 ktas=15 course=135.406748 length=15602.134\n"
              "3 roberts lat=49.100000 lon=-123.450000 alt=0 ktas=15 course=47.525237 length=9888.775\n"
              "4 END lat=49.160000 lon=-123.350000 alt=0 ktas=15\n"
              "valid=1\n");
    EXPECT_EQ(readFile(dir / "err"), "");

    std::filesystem::create_directories(dir / "AI/FlightPlans");
    writeFile(dir / "AI/FlightPlans/open.xml",
              "<PropertyList><flightplan><wpt><name>a</name></wpt></flightplan></PropertyList>");
    ASSERT_EQ(runTool(probe + " plan " + quoted(dir / "AI/FlightPlans/open.xml") + " > " + quoted(dir / "out") +
                      " 2> " + quoted(dir / "err")),
              0);
    EXPECT_EQ(readFile(dir / "out"), "0 a lat=0.000000 lon=0.000000 alt=0 ktas=0\nvalid=0\n");
    EXPECT_NE(readFile(dir / "err").find("AVAIFlightPlan::Flightplan missing END node"), std::string::npos);
    EXPECT_EQ(runTool(probe + " plan nowhere.xml 2> " + quoted(dir / "err")), 2);
}
