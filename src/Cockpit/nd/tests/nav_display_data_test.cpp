// The navigation display's data gathering over a small navigation cache of the test's own:
// the route's waypoint states and legs, the navigation-data filter and its cached query
// (against a brute-force ranking of the cache's rows), tuned stations, and the properties
// labels read.

#include "src/Cockpit/nd/nav_display.hpp"

#include "src/Autopilot/route_mgr.hpp"
#include "src/Cockpit/panel/panel.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Navaids/route/tests/route_fixture.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace aerovane;

namespace {

constexpr double kLat = 49.0, kLon = -123.0;

class NavDisplayData : public routetest::RouteTest
{
protected:
    void SetUp() override
    {
        RouteTest::SetUp();
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        avInitAllowedPaths();
        avSetBool("/sim/sceneryloaded", true);
        avSetDouble("/position/latitude-deg", kLat);
        avSetDouble("/position/longitude-deg", kLon);
    }
    void TearDown() override
    {
        nd.reset();
        if (mgr)
            globals->getSubsystemMgr()->remove("route-manager");
        mgr = nullptr;
        AVPanelTextureCache::clear();
        AVAirport::clearAirportsCache();
        RouteTest::TearDown();
    }
    AVRouteMgr& startRoute()
    {
        KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("route-manager");
        mgr = dynamic_cast<AVRouteMgr*>(made.get());
        globals->getSubsystemMgr()->add("route-manager", made, KSSubsystemMgr::GENERAL, 0.0);
        mgr->init();
        mgr->postinit();
        return *mgr;
    }
    NavDisplay& make(const std::string& symbols)
    {
        nd = std::make_unique<NavDisplay>(avtest::propertyList("<symbols>" + symbols + "</symbols>").get());
        nd->init();
        node("serviceable")->setBoolValue(true);
        node("aircraft-heading-up")->setBoolValue(false);
        return *nd;
    }
    KSPropertyNode* node(const std::string& path) { return nd->instrumentNode()->getNode(path, true); }
    PositionedID ndb(const std::string& ident, const KSGeod& pos)
    {
        return cache->insertNavaid(AVPositioned::NDB, ident, ident + " NDB", pos, 350, 25, 0, 0, 0);
    }
    void rebuild()
    {
        node("x-center")->setDoubleValue(node("x-center")->getDoubleValue());
        nd->update(0);
    }
    void displayAt(const KSGeod& pos)
    {
        node("user-position")->setBoolValue(true);
        node("user-latitude-deg")->setDoubleValue(pos.getLatitudeDeg());
        node("user-longitude-deg")->setDoubleValue(pos.getLongitudeDeg());
    }
    static KSGeod at(double courseDeg, double nm) { return KSGeodesy::direct(KSGeod::fromDeg(kLon, kLat), courseDeg, nm * 1852.0); }
    std::multiset<std::string> idsFor(const std::string& ident) const
    {
        std::multiset<std::string> out;
        for (const PlacedSymbol& s : nd->placedSymbols())
            if (s.props && std::string(s.props->getStringValue("id", "")) == ident)
                out.insert(s.definition->id);
        return out;
    }

    AVRouteMgr* mgr = nullptr;
    std::unique_ptr<NavDisplay> nd;
};

std::string stateSymbols()
{
    std::string out;
    for (const char* state : {"on-active-route", "passed", "current-wp", "future", "next-wp"})
        out += std::string("<symbol><type>waypoint</type><id>") + state + "</id><width>4</width><state>" + state +
               "</state><draw-leg>true</draw-leg></symbol>";
    return out;
}

} // namespace

TEST_F(NavDisplayData, RouteWaypointsGetTheirStatesPropertiesAndLegs)
{
    startRoute();
    FlightPlanRef plan = mgr->flightPlan();
    const char* idents[] = {"W0", "W1", "W2", "W3", "W4"};
    for (int i = 0; i < 5; ++i)
        plan->insertWayptAtIndex(new BasicWaypt(at(90.0, 2.0 + 3.0 * i), idents[i], plan.get()), -1);
    plan->setCurrentIndex(2);
    ASSERT_EQ(mgr->currentIndex(), 2);
    make(stateSymbols());
    nd->update(0);

    const std::multiset<std::string> expected[] = {
        {"on-active-route", "passed"}, {"on-active-route", "passed"}, {"on-active-route", "current-wp"},
        {"on-active-route", "future", "next-wp"}, {"on-active-route", "future"}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(idsFor(idents[i]), expected[i]) << idents[i];

    // The waypoint's node is the route manager's, with the radial and distance from here.
    KSPropertyNode* w3 = mgr->wayptAtIndex(3);
    double course = 0, back = 0, metres = 0;
    KSGeodesy::inverse(KSGeod::fromDeg(kLon, kLat), at(90.0, 11.0), course, back, metres);
    EXPECT_EQ(w3->getIntValue("radial"), int(course));
    EXPECT_NEAR(w3->getDoubleValue("distance-nm"), 11.0, 1e-6);
    for (const PlacedSymbol& s : nd->placedSymbols()) {
        if (s.props.get() == w3) {
            EXPECT_DOUBLE_EQ(s.headingDeg, w3->getDoubleValue("leg-bearing-true-deg"));
            EXPECT_NEAR(s.pos.x(), 256 + 6.4 * 11.0, 0.05);
        }
    }
    // Every placed waypoint's rule draws its leg (the first leg has no path).
    EXPECT_GT(nd->lineVertices()->size(), 0u);

    // Rules only for current and future waypoints leave the passed ones out.
    nd.reset();
    make("<symbol><type>waypoint</type><id>c</id><state>current-wp</state></symbol>"
         "<symbol><type>waypoint</type><id>f</id><state>future</state></symbol>");
    nd->update(0);
    EXPECT_TRUE(idsFor("W0").empty());
    EXPECT_TRUE(idsFor("W1").empty());
    EXPECT_EQ(nd->placedSymbols().size(), 3u);
}

TEST_F(NavDisplayData, TheFilterDropsNumberedFixesAndShortRunwaysAndWhatNoRuleShows)
{
    const struct {
        const char* ident;
        bool passes;
    } fixes[] = {{"ABC12", false}, {"AB123", false}, {"ABCD1", true}, {"AB12", true}, {"AB1C2", true}, {"ABC123", false}};
    for (size_t i = 0; i < std::size(fixes); ++i)
        fix(fixes[i].ident, at(10.0 * double(i), 3.0).getLatitudeDeg(), at(10.0 * double(i), 3.0).getLongitudeDeg());
    ndb("NB", at(200, 4));
    const PositionedID shortField = cache->insertAirport(AVPositioned::AIRPORT, "SHRT", "Short Field", at(270, 5));
    cache->insertRunway(AVPositioned::RUNWAY, "09", at(270, 5), shortField, 90, 1500 * 0.3048, 20, 0, 0, 1);
    const PositionedID longField = cache->insertAirport(AVPositioned::AIRPORT, "LONG", "Long Field", at(300, 5));
    cache->insertRunway(AVPositioned::RUNWAY, "09", at(300, 5), longField, 90, 2001 * 0.3048, 20, 0, 0, 2);
    const PositionedID grass = cache->insertAirport(AVPositioned::AIRPORT, "GRAS", "Grass Field", at(330, 5));
    cache->insertRunway(AVPositioned::RUNWAY, "09", at(330, 5), grass, 90, 3000, 20, 0, 0, 3);
    cache->insertAirport(AVPositioned::HELIPORT, "HELI", "Heliport", at(0, 6));

    make("<symbol><type>fix</type><id>f</id></symbol><symbol><type>airport</type><id>a</id></symbol>"
         "<symbol><type>heliport</type><id>h</id></symbol>");
    nd->update(0);
    std::set<std::string> found, expected{"LONG", "HELI"};
    for (const AVPositionedRef& p : nd->itemsInRange())
        found.insert(p->ident());
    for (const auto& f : fixes)
        if (f.passes)
            expected.insert(f.ident);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(nd->queryCount(), 1);
}

TEST_F(NavDisplayData, TheQueryIsCachedUntilTheDisplayMovesOneMileOrTheRangeChanges)
{
    for (int i = 0; i < 20; ++i)
        fix("F" + std::to_string(i), at(18.0 * i, 1.0 + i).getLatitudeDeg(), at(18.0 * i, 1.0 + i).getLongitudeDeg());
    make("<symbol><type>fix</type><id>f</id></symbol>");
    const KSGeod start = KSGeod::fromDeg(kLon, kLat);
    displayAt(start);
    nd->update(0);
    EXPECT_EQ(nd->queryCount(), 1);
    // Each step from the start, the cached query made where the last one was made.
    const struct {
        double metres;
        int queries;
    } moves[] = {{0.9 * 1852.0, 1}, {0.0, 1}, {1852.01, 2}, {1852.01 + 0.9 * 1852.0, 2}, {0.0, 3}};
    for (const auto& m : moves) {
        displayAt(KSGeodesy::direct(start, 0.0, m.metres));
        rebuild();
        EXPECT_EQ(nd->queryCount(), m.queries) << m.metres;
    }
    node("range")->setDoubleValue(20);
    nd->update(0);
    EXPECT_EQ(nd->queryCount(), 4) << "a range write repeats it";
    // A re-sort of the cached list still places what moved into view.
    EXPECT_FALSE(nd->placedSymbols().empty());
}

TEST_F(NavDisplayData, TheScanReturnsTheCachesNearestObjectsInTheirBruteForceOrder)
{
    std::mt19937 rng(150);
    std::uniform_real_distribution<double> course(0, 360), nm(0.1, 60);
    {
        NavDataCache::Transaction t(cache.get());
        for (int i = 0; i < 300; ++i) {
            const KSGeod p = at(course(rng), nm(rng));
            if (i % 3 == 0)
                ndb("N" + std::to_string(i), p);
            else if (i % 3 == 1)
                cache->insertNavaid(AVPositioned::VOR, "V" + std::to_string(i), "VOR", p, 11000 + i, 100, 0, 0, 0);
            else
                cache->insertFix("F" + std::to_string(i), p);
        }
        t.commit();
    }
    make("<symbol><type>fix</type><id>f</id></symbol><symbol><type>vor</type><id>v</id></symbol>");
    node("max-symbols")->setIntValue(40);
    rebuild(); // reads max-symbols for the next query
    node("range")->setDoubleValue(40);
    rebuild();

    // The same ranking by hand: the rows' earth-centred positions, nearest first, within 40 nm.
    const KSVec3<double> here = KSVec3<double>::fromGeod(KSGeod::fromDeg(kLon, kLat));
    navtest::Sql sql(cacheFile().utf8Str());
    std::vector<std::pair<double, std::string>> ranked;
    for (const std::string& row : sql.rows("SELECT ident, cart_x, cart_y, cart_z FROM positioned WHERE type IN (9, 11)")) {
        char ident[16] = {};
        double x, y, z;
        ASSERT_EQ(std::sscanf(row.c_str(), "%15[^|]|%lf|%lf|%lf", ident, &x, &y, &z), 4) << row;
        const double d = length(KSVec3<double>(x, y, z) - here);
        if (d <= 40 * 1852.0)
            ranked.emplace_back(d, ident);
    }
    std::sort(ranked.begin(), ranked.end());
    ranked.resize(40);
    ASSERT_EQ(nd->itemsInRange().size(), 40u);
    for (size_t i = 0; i < 40; ++i)
        EXPECT_EQ(nd->itemsInRange()[i]->ident(), ranked[i].second) << i;
}

TEST_F(NavDisplayData, TunedStationsAndThePropertiesLabelsRead)
{
    const PositionedID vor =
        cache->insertNavaid(AVPositioned::VOR, "TST", "Test VOR", at(45, 10), 11590, 130, 0, 0, 0);
    cache->insertNavaid(AVPositioned::VOR, "FAR", "Far VOR", at(45, 200), 11590, 130, 0, 0, 0);
    {
        NavDataCache::Transaction t(cache.get());
        const PositionedID apt = cache->insertAirport(AVPositioned::AIRPORT, "TAPT", "Test Airport", at(180, 8));
        cache->insertRunway(AVPositioned::RUNWAY, "28L", at(180, 8), apt, 284.7, 3000, 45, 0, 0, 1);
        t.commit();
    }
    make("<symbol><type>vor</type><id>any</id></symbol>"
         "<symbol><type>vor</type><id>nav1-only</id><state>tuned</state><state>!nav2</state></symbol>"
         "<symbol><type>vor</type><id>tuned</id><state>tuned</state><text>{id} {frequency-mhz:%.2f} "
         "{heading-deg:%03d}</text></symbol>"
         "<symbol><type>runway</type><id>rwy</id><text>{id}/{heading-deg:%03d} {length-ft:%d} {airport}</text>"
         "</symbol>");
    for (int radio : {0, 1}) {
        avSetDouble("/instrumentation/nav[" + std::to_string(radio) + "]/frequencies/selected-mhz", 115.90);
        avSetString("/instrumentation/nav[" + std::to_string(radio) + "]/nav-id", "TST");
    }
    avSetDouble("/instrumentation/nav[0]/radials/target-radial-deg", 123.9);
    avSetDouble("/instrumentation/nav[1]/radials/target-radial-deg", 300);
    nd->update(0);
    // Once as nav 1's station, once as nav 2's, once from the navigation data.
    EXPECT_EQ(idsFor("TST"), (std::multiset<std::string>{"any", "any", "any", "tuned", "tuned", "tuned"}));
    std::vector<std::string> labels;
    for (const PlacedSymbol& s : nd->placedSymbols())
        if (s.definition->hasText)
            labels.push_back(s.labelText());
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"28L/284 9842 TAPT", "TST 115.90 123", "TST 115.90 123",
                                                "TST 115.90 123"}));
    const NDStateSet both = nd->positionedStates(cache->loadById(vor).get());
    EXPECT_EQ(both, (NDStateSet{"tuned", "nav1", "nav2"}));

    // Tuned on nav 1 only; a station whose ident is not the radio's is not tuned.
    avSetString("/instrumentation/nav[1]/nav-id", "FAR");
    rebuild();
    EXPECT_EQ(idsFor("TST"), (std::multiset<std::string>{"any", "any", "nav1-only", "nav1-only", "tuned", "tuned"}));

    // The runway's symbol spans its threshold to its far end.
    for (const PlacedSymbol& s : nd->placedSymbols()) {
        if (s.definition->id != "rwy")
            continue;
        const osg::Vec2f span = s.endPos - s.pos;
        EXPECT_NEAR(span.length(), 3000 / 1852.0 * 6.4, 0.05);
        EXPECT_NEAR(std::atan2(span.x(), span.y()) * 180 / M_PI + 360, 284.7, 0.5);
    }
}
