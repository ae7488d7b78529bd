/*
 * Checks airways read from small awy.dat texts: looking them up, walking them between two points,
 * saving them through waypoints and routing over the low and high networks. Both fixtures create
 * their navaids first and then load the airway file, because the tests compare the airway's points
 * with those navaids. The first fixture has one layout with a detour and an unconnected piece, the
 * second has pairs of equally long routes. Results are compared as the idents of the points,
 * joined into one text.
 */
#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Navaids/route/tests/route_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props.hpp"

#include <gtest/gtest.h>

using namespace aerovane;
using navtest::LogCapture;

namespace {

// Joins the idents with single blanks, so that a whole route compares as one text. A null entry
// shows as "<break>" instead of being dereferenced, and an empty list gives an empty text.
std::string idents(const WayptVec& list)
{
    std::string out;
    for (const WayptRef& w : list)
        out += (out.empty() ? "" : " ") + (w ? w->ident() : std::string("<break>"));
    return out;
}

} // namespace

// Low airway L1: A B C D along 50 N (one degree apart), stored out of order, and a detour
// L2 from A through E (far north) to D; L3 F G, apart from the rest. X1 exists in both
// networks.
class Airways : public routetest::RouteTest
{
protected:
    void SetUp() override
    {
        RouteTest::SetUp();
        a = fix("A", 50.0, -4.0);
        b = fix("B", 50.0, -3.0);
        c = fix("C", 50.0, -2.0);
        d = fix("D", 50.0, -1.0);
        e = vor("E", 52.0, -2.5);
        // In each row the first number after the second point is the network, 1 for low and 2 for
        // high. L1's middle segment B-C comes last of its three, so the loader has to chain them
        // by their ends. F and G have no navaid created above. The low X1 is A-B and the high one
        // A-E.
        const KSPath path = writeFile("awy.dat", "I\n640\n"
                                                 "A 50 -4 B 50 -3 1 0 0 L1\n"
                                                 "C 50 -2 D 50 -1 1 0 0 L1\n"
                                                 "B 50 -3 C 50 -2 1 0 0 L1\n"
                                                 "A 50 -4 E 52 -2.5 1 0 0 L2\n"
                                                 "E 52 -2.5 D 50 -1 1 0 0 L2\n"
                                                 "F 40 10 G 40 11 1 0 0 L3\n"
                                                 "A 50 -4 B 50 -3 1 0 0 X1\n"
                                                 "A 50 -4 E 52 -2.5 2 0 0 X1\n"
                                                 "99\n");
        Airway::load(path);
    }
    WayptRef at(PositionedID id) { return new NavaidWaypoint(cache->loadById(id), nullptr); }
    // Takes latitude first, as the file rows do, while fromDeg takes longitude first; the swap
    // happens here. The waypoint has no navaid behind it, so routing has to find a node near it.
    WayptRef point(double lat, double lon) { return new BasicWaypt(KSGeod::fromDeg(lon, lat), "P", nullptr); }
    PositionedID a = 0, b = 0, c = 0, d = 0, e = 0;
};

TEST_F(Airways, LookupAndTheirPoints)
{
    const AirwayRef l1 = Airway::findByIdent("L1", 1);
    ASSERT_TRUE(l1);
    EXPECT_EQ(l1->network(), 1);
    // The lookup by id must give the same object, not an equal copy, since waypoints are compared
    // with their owner by pointer.
    EXPECT_EQ(Airway::loadByCacheId(l1->cacheId()).get(), l1.get());
    EXPECT_EQ(idents(l1->elements()), "A B C D");
    EXPECT_TRUE(l1->elements()[1]->flag(WayptFlag::airway));
    EXPECT_EQ(l1->elements()[1]->owner(), l1.get());
    EXPECT_FALSE(Airway::findByIdent("L1", 2));
    EXPECT_EQ(Airway::findByIdent("X1", 3)->network(), 2); // either: the high one
    EXPECT_EQ(Airway::findByIdent("X1", 1)->network(), 1);
    // B tells the two X1 airways apart: the low one runs A-B, the high one A-E.
    EXPECT_EQ(Airway::findByIdentAndNavaid("X1", cache->loadById(b))->network(), 1);
    EXPECT_FALSE(Airway::findByIdent("NONE", 3));

    // The start is left out and the end is included, in either direction: C to A gives B A. When
    // start and end are the same point, that point is still returned, so the result is not empty.
    EXPECT_EQ(idents(l1->via(at(c), at(a))), "B A");
    EXPECT_EQ(idents(l1->via(at(a), at(d))), "B C D");
    EXPECT_EQ(idents(l1->via(at(b), at(b))), "B");
    // E is a navaid but not on L1, so via throws. canVia answers the same question without an
    // exception, as checked just below.
    EXPECT_THROW(l1->via(at(a), at(e)), ks_exception);
    EXPECT_TRUE(l1->canVia(at(d), at(a)));
    EXPECT_FALSE(l1->canVia(at(a), at(e)));
    EXPECT_TRUE(l1->containsNavaid(cache->loadById(c).get()));
    EXPECT_FALSE(l1->containsNavaid(cache->loadById(e).get()));
    EXPECT_EQ(l1->findWaypoint("C")->source()->guid(), c);
}

TEST_F(Airways, ViaWaypoints)
{
    const AirwayRef l1 = Airway::findByIdent("L1", 1);
    WayptRef via(new Via(nullptr, l1, cache->loadById(d)));
    EXPECT_EQ(via->ident(), "VIA L1 TO D");
    // A Via stores the airway and its last point but no start, so the start is passed in at
    // expansion. From A that gives the points after A up to and including D; a null start throws.
    EXPECT_EQ(idents(static_cast<Via*>(via.get())->expandToWaypoints(at(a))), "B C D");
    EXPECT_THROW(static_cast<Via*>(via.get())->expandToWaypoints(WayptRef()), ks_exception);
    // A Via is found on its airway by its end point: D is the fourth of A B C D, index 3.
    EXPECT_EQ(l1->findElement(via), 3u);

    KSSharedPtr<KSPropertyNode> n(new KSPropertyNode);
    via->saveAsNode(n.get());
    EXPECT_EQ(std::string(n->getStringValue("airway")), "L1");
    EXPECT_EQ(n->getIntValue("level"), 1);
    const WayptRef back = Waypt::createFromProperties(nullptr, n.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ident(), "VIA L1 TO D");
    EXPECT_EQ(static_cast<Via*>(back.get())->airway().get(), l1.get());
    EXPECT_FALSE(back->flag(WayptFlag::airway)); // its own "airway" key is no airway bit

    // E exists as a navaid but is off L1. The saved position is removed too, which leaves the
    // lookup of the end with the ident alone.
    n->setStringValue("to", "E");
    n->removeChildren("lon");
    n->removeChildren("lat");
    LogCapture log;
    EXPECT_TRUE(Waypt::createFromProperties(nullptr, n.get())); // read, with a warning
    EXPECT_TRUE(log.saw("VIA TO navaid: E not found on airway L1"));
    // An unknown airway is worse than an unknown end: here no waypoint comes back, where the wrong
    // end above gave a warning and a waypoint.
    n->setStringValue("airway", "Q99");
    LogCapture unknown;
    EXPECT_FALSE(Waypt::createFromProperties(nullptr, n.get()));
    EXPECT_TRUE(unknown.saw("VIA: unknown airway:Q99"));

    // A waypoint taken from an airway names it, and gets it back as its owner.
    KSSharedPtr<KSPropertyNode> m(new KSPropertyNode);
    l1->elements()[2]->saveAsNode(m.get());
    EXPECT_EQ(std::string(m->getStringValue("airway")), "L1");
    EXPECT_EQ(m->getIntValue("network"), 1);
    EXPECT_EQ(Waypt::createFromProperties(nullptr, m.get())->owner(), l1.get());
}

TEST_F(Airways, ShortestRouteWithItsEndsTrimmed)
{
    Airway::Network* low = Airway::lowLevel();
    EXPECT_TRUE(low->inNetwork(a));
    EXPECT_FALSE(Airway::highLevel()->inNetwork(c));
    // The position passed is two degrees east of C, so it serves as a hint and need not match the
    // node.
    EXPECT_EQ(low->findNodeByIdent("C", KSGeod::fromDeg(0, 50))->guid(), c);

    const AirwayRef l1 = Airway::findByIdent("L1", 1);
    // The expected text leaves out nodes that coincide with an end or would mean flying back. For
    // the trip from 4.3 W to 1.3 W, D at 1.0 W is the node nearest the end but lies past it, so
    // the route stops at C. In the last case A is both first and last node and about 111 m from
    // the destination; it is trimmed away and the call still succeeds.
    const struct {
        const char* what;
        WayptRef from, to;
        const char* route;
    } cases[] = {
        {"node to node: both ends are the waypoints", at(a), at(d), "B C"},
        {"backwards", at(d), at(a), "C B"},
        {"50 m from a node counts as on it", new BasicWaypt(KSGeodesy::direct(cache->loadById(a)->geod(), 0, 50), "P",
                                                             nullptr),
         at(d), "B C"},
        {"the last node lies beyond the destination", point(50.0, -4.3), point(50.0, -1.3), "A B C"},
        {"the first node lies behind the start", point(50.0, -3.7), point(50.0, -0.7), "B C D"},
        {"one node, emptied by trimming", at(a), point(50.001, -4.0), ""},
    };
    for (const auto& c : cases) {
        // The list starts with an entry of its own to show that route replaces the contents; no
        // expected text contains it.
        WayptVec route{new Discontinuity(nullptr)};
        ASSERT_TRUE(low->route(c.from, c.to, route)) << c.what;
        EXPECT_EQ(idents(route), c.route) << c.what;
        // Each point is owned by the airway it was reached by (none for the start node).
        for (const WayptRef& w : route) {
            EXPECT_TRUE(w->flag(WayptFlag::generated));
            EXPECT_EQ(w->flag(WayptFlag::airway), w->owner() != nullptr);
            if (w->owner()) {
                // A-B belongs to both L1 and X1 in the low network at the same length, so either
                // owner is right. L2 would mean the longer way through E.
                EXPECT_TRUE(w->owner()->ident() == "L1" || w->owner()->ident() == "X1");
            }
        }
        if (route.size() > 1) {
            // With two or more points the last one was reached over B-C or C-D, which L1 alone has
            // in the low network.
            EXPECT_EQ(route.back()->owner(), l1.get()) << c.what;
        }
    }

    // One list serves the failing calls that follow, and its single entry must survive them.
    WayptVec unchanged{new Discontinuity(nullptr)};
    EXPECT_FALSE(low->route(point(0.0, 100.0), at(d), unchanged)); // nothing within 800 nm
    LogCapture log;
    // The destination lies between F and G, so a node is found near it, but L3 has no link to A
    // and the search runs dry.
    EXPECT_FALSE(low->route(at(a), point(40.0, 10.5), unchanged)); // another piece of the network
    EXPECT_TRUE(log.saw("A* failed to find route"));
    EXPECT_EQ(idents(unchanged), "DISCONTINUITY");
    EXPECT_THROW(low->route(WayptRef(), at(d), unchanged), ks_exception);
}

TEST_F(Airways, SegmentsAddedLaterAreRouted)
{
    Airway::Network* low = Airway::lowLevel();
    WayptVec route;
    ASSERT_TRUE(low->route(at(a), at(d), route)); // the network is in memory now
    const AirwayRef l1 = Airway::findByIdent("L1", 1);
    // Joins D to a point half a globe of nothing else: Z is not in the cache, so the edge has to
    // create it as well as extend the graph already in memory.
    low->addEdge(l1->cacheId(), cache->loadById(d)->geod(), "D", KSGeod::fromDeg(0.0, 50.0), "Z");
    const AVPositionedRef z = AVPositioned::findFirstWithIdent("Z", nullptr);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->type(), AVPositioned::WAYPOINT); // made for the unknown ident
    EXPECT_TRUE(low->inNetwork(z->guid()));
    ASSERT_TRUE(low->route(at(a), new NavaidWaypoint(z, nullptr), route));
    // D was trimmed as the destination in the first route; now it is an inner node and stays,
    // while Z is trimmed in its place.
    EXPECT_EQ(idents(route), "B C D");
}

// Routes of exactly equal length: diamonds whose two middle points share a place, each
// diamond on a parallel of its own, one airway file. Which of the equal routes comes out
// must not depend on anything but the network; these pin the answer for each layout.
class AirwayTies : public routetest::RouteTest
{
protected:
    void SetUp() override
    {
        RouteTest::SetUp();
        std::string file = "I\n640\n";
        for (const Diamond& d : kDiamonds) {
            const double lat = d.lat;
            const auto line = [&](const std::string& x, double xlat, double xlon, const std::string& y, double ylat,
                                  double ylon) {
                file += x + " " + std::to_string(xlat) + " " + std::to_string(xlon) + " " + y + " " +
                        std::to_string(ylat) + " " + std::to_string(ylon) + " 1 0 0 " + d.airway + "\n";
            };
            const std::string p = d.prefix, s = p + "S", b = p + "B", c = p + "C", g = p + "G";
            fix(s, lat, 0.0);
            fix(g, lat, 2.0);
            // bFirst sets both the order in which the two middle navaids are created and the order
            // of their rows from S. The rows to G further down keep B before C in each diamond.
            fix(d.bFirst ? b : c, lat + 0.5, 1.0);
            fix(d.bFirst ? c : b, lat + 0.5, 1.0);
            if (d.bFirst) {
                line(s, lat, 0.0, b, lat + 0.5, 1.0);
                line(s, lat, 0.0, c, lat + 0.5, 1.0);
            } else {
                line(s, lat, 0.0, c, lat + 0.5, 1.0);
                line(s, lat, 0.0, b, lat + 0.5, 1.0);
            }
            line(b, lat + 0.5, 1.0, g, lat, 2.0);
            line(c, lat + 0.5, 1.0, g, lat, 2.0);
        }
        file += "99\n";
        Airway::load(writeFile("ties.dat", file));
    }
    struct Diamond {
        const char* prefix;
        double lat;
        bool bFirst;
        const char* airway;
    };
    // The parallels lie ten degrees apart and no row joins two diamonds, so each one is a separate
    // piece of the network.
    static constexpr Diamond kDiamonds[] = {
        {"P", 10.0, true, "T1"},
        {"Q", 20.0, false, "T2"},
        {"R", 30.0, true, "T3"},
        {"U", 40.0, false, "T4"},
    };
    WayptRef at(const std::string& ident)
    {
        return new NavaidWaypoint(AVPositioned::findFirstWithIdent(ident, nullptr), nullptr);
    }
};

TEST_F(AirwayTies, EqualRoutesComeOutAlikeEachTime)
{
    Airway::Network* low = Airway::lowLevel();
    // In these answers the winner is the middle point whose row at the starting end comes later in
    // the file. P lists B then C from S, so PS to PG takes PC; Q lists C then B and takes QB.
    // Going back from G, C is the later row in each diamond, hence C four times.
    const struct {
        const char* from;
        const char* to;
        const char* route;
    } cases[] = {
        {"PS", "PG", "PC"}, {"PG", "PS", "PC"}, {"QS", "QG", "QB"}, {"QG", "QS", "QC"},
        {"RS", "RG", "RC"}, {"RG", "RS", "RC"}, {"US", "UG", "UB"}, {"UG", "US", "UC"},
    };
    // The second pass repeats the searches on a network already in memory, so an answer that
    // depended on earlier searches would show up.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
            WayptVec route;
            ASSERT_TRUE(low->route(at(c.from), at(c.to), route));
            EXPECT_EQ(idents(route), c.route);
        }
}
