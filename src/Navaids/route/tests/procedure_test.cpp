/*
 * Builds SIDs, STARs and approaches by hand on a test airport and checks the waypoint lists their
 * route() calls produce. The fixture supplies the airport and its two runway ends; each test hangs
 * common points and transitions on a procedure, asks for a route and compares the idents as one
 * string, so both order and completeness are checked. The cases also cover the flags set on the
 * waypoints, lookups of transitions, and requests that must be refused.
 */
#include "src/Navaids/route/procedure.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Navaids/route/tests/route_fixture.hpp"

#include "src/Airports/runways.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

using namespace aerovane;
using navtest::LogCapture;

namespace {

// Joins the idents with single spaces, so a whole route compares as one string; an empty list
// gives an empty string, which the refused approach join relies on.
std::string idents(const WayptVec& list)
{
    std::string out;
    for (const WayptRef& w : list)
        out += (out.empty() ? "" : " ") + w->ident();
    return out;
}

// Points one hundredth of a degree apart along 51 N, named as given.
WayptVec points(std::initializer_list<const char*> names, RouteBase* owner)
{
    WayptVec out;
    // Advanced before use, so the first point lies at 0.01 E and the second at 0.02 E.
    double lon = 0.0;
    for (const char* name : names)
        out.push_back(new BasicWaypt(KSGeod::fromDeg(lon += 0.01, 51.0), name, owner));
    return out;
}

TransitionRef transition(const char* ident, ProcedureType type, Procedure* parent,
                         std::initializer_list<const char*> names)
{
    // The transition must exist before its points do, because they are given it, not the
    // procedure, as their owner.
    TransitionRef t(new Transition(ident, type, parent));
    t->setPrimary(points(names, t.get()));
    return t;
}

} // namespace

class Procedures : public routetest::RouteTest
{
protected:
    // The airport has to be in the cache before it can be looked up. Both runway ends belong to
    // it, so a procedure that serves only one of them can be asked for the other.
    void SetUp() override
    {
        RouteTest::SetUp();
        airport("EGTT", 51.0, -1.0);
        egtt = AVAirport::findByIdent("EGTT");
        r09 = egtt->getRunwayByIdent("09");
        r27 = egtt->getRunwayByIdent("27");
    }
    KSSharedPtr<AVAirport> egtt;
    RunwayRef r09, r27;
};

// Stored against the direction of flight, a SID still gives each piece in flying order.
TEST_F(Procedures, DepartureInFlyingOrder)
{
    SIDRef sid(new SID("DEP1", egtt.get()));
    sid->addRunway(r09);
    // All three pieces are stored last-flown first: C3 C2 C1 must come out as C1 C2 C3.
    sid->setCommon(points({"C3", "C2", "C1"}, sid.get()));
    sid->addRunwayTransition(r09, transition("RW09", RunwayTransition, sid.get(), {"R3", "R2", "R1"}));
    sid->addTransition(transition("T1", EnrouteTransition, sid.get(), {"E2", "E1"}));
    const TransitionRef t1 = sid->findTransitionByName("T1");
    ASSERT_TRUE(t1);
    // Transition names are matched with their case.
    EXPECT_FALSE(sid->findTransitionByName("t1"));
    // The enroute end is the first stored point, E2, which is the last one flown.
    EXPECT_EQ(t1->enroute()->ident(), "E2");
    EXPECT_EQ(t1->airport(), egtt.get());

    // The list starts with a waypoint of its own to show that route() appends and leaves earlier
    // entries alone. That is why the flag loop below starts at 1.
    WayptVec route{new BasicWaypt(KSGeod(), "BEFORE", nullptr)};
    ASSERT_TRUE(sid->route(r09, t1, route));
    EXPECT_EQ(idents(route), "BEFORE R1 R2 R3 C1 C2 C3 E1 E2");
    for (std::size_t i = 1; i < route.size(); ++i)
        EXPECT_TRUE(route[i]->flag(WayptFlag::departure)) << route[i]->ident();
    EXPECT_TRUE(route[3]->flag(WayptFlag::transitionStart)); // R3, first stored
    EXPECT_TRUE(route[8]->flag(WayptFlag::transitionStart)); // E2
    EXPECT_FALSE(route[4]->flag(WayptFlag::transitionStart));

    WayptVec common;
    // With neither a runway nor a transition, only the common part is given.
    ASSERT_TRUE(sid->route(RunwayRef(), TransitionRef(), common));
    EXPECT_EQ(idents(common), "C1 C2 C3");

    LogCapture log;
    WayptVec unchanged;
    // A runway the SID does not serve is refused before anything is added to the list, and the
    // refusal is logged.
    EXPECT_FALSE(sid->route(r27, t1, unchanged));
    EXPECT_TRUE(unchanged.empty());
    EXPECT_TRUE(log.saw("SID DEP1 not for runway 27"));
    // A runway must be added to the SID before a transition can be attached for it.
    EXPECT_THROW(sid->addRunwayTransition(r27, transition("RW27", RunwayTransition, sid.get(), {"X"})),
                 ks_io_exception);
    sid->addRunway(r09); // already served: keeps its runway transition
    WayptVec again;
    sid->route(r09, TransitionRef(), again);
    EXPECT_EQ(idents(again), "R1 R2 R3 C1 C2 C3");
    EXPECT_EQ(sid->runways().size(), 1u);

    // Here the points are given in flying order, unlike those stored above, and the airport comes
    // from the runway, as no other argument names it.
    const SIDRef made = SID::makeGenerated("DEFAULT", r27, points({"A", "B"}, nullptr));
    WayptVec flown;
    ASSERT_TRUE(made->route(r27, TransitionRef(), flown));
    EXPECT_EQ(idents(flown), "A B");
    EXPECT_EQ(made->airport(), egtt.get());
    EXPECT_TRUE(flown[0]->flag(WayptFlag::departure));
}

TEST_F(Procedures, ArrivalAndItsTransitions)
{
    STARRef star(new STAR("ARR1", egtt.get()));
    star->addRunway(r27);
    // A STAR is stored as it is flown: enroute transition, common part, then runway transition.
    star->setCommon(points({"C1", "C2"}, star.get()));
    star->addRunwayTransition(r27, transition("RW27", RunwayTransition, star.get(), {"R1"}));
    // An enroute transition that starts on a fix of the cache is found by that fix.
    const AVPositionedRef entry = cache->loadById(fix("ENTRY", 52.0, -2.0));
    TransitionRef viaEntry(new Transition("ENTRY1", EnrouteTransition, star.get()));
    // The first waypoint stands on the cache's own fix, so the lookup below can be made with that
    // fix. E2 needs no real position, since only idents and flags are checked.
    viaEntry->setPrimary({new NavaidWaypoint(entry, viaEntry.get()), new BasicWaypt(KSGeod(), "E2", nullptr)});
    star->addTransition(viaEntry);
    EXPECT_EQ(star->findTransitionByEnroute(entry.get()).get(), viaEntry.get());
    EXPECT_FALSE(star->findTransitionByEnroute(nullptr));
    EXPECT_EQ(star->transitionIdents(), std::vector<std::string>{"ENTRY1"});

    WayptVec route;
    ASSERT_TRUE(star->route(r27, viaEntry, route));
    EXPECT_EQ(idents(route), "ENTRY E2 C1 C2 R1");
    for (const WayptRef& w : route)
        EXPECT_TRUE(w->flag(WayptFlag::arrival));
    LogCapture log;
    WayptVec none;
    // Refused like the SID's unserved runway, but without a log message.
    EXPECT_FALSE(star->route(r09, viaEntry, none)); // silently
    EXPECT_FALSE(log.saw("not for runway"));
    EXPECT_TRUE(none.empty());
}

TEST_F(Procedures, ApproachWithItsMissedApproach)
{
    ApproachRef app(new Approach("RNAV09", ApproachRNAV));
    // The approach is constructed without an airport; it has one through its runway.
    app->setRunway(r09);
    app->setPrimaryAndMissed(points({"F1", "F2", "F3"}, app.get()), points({"M1", "M2"}, app.get()));
    app->addTransition(transition("IAF1", EnrouteTransition, app.get(), {"I1", "I2"}));
    EXPECT_EQ(app->airport(), egtt.get());
    EXPECT_TRUE(Approach::isApproach(app->type()));
    EXPECT_FALSE(Approach::isApproach(Sid));

    WayptVec core;
    ASSERT_TRUE(app->route(WayptRef(), core));
    // The runway's own waypoint is put between the final approach and the missed approach, though
    // neither list holds it.
    EXPECT_EQ(idents(core), "F1 F2 F3 EGTT-09 M1 M2");
    // Whole flag words are compared, so an extra flag fails as surely as a missing one. The
    // approach ends on F3, index 2, not on the runway at index 3, and the missed approach starts
    // on M1, index 4.
    const struct {
        std::size_t index;
        uint16_t flags;
    } marks[] = {
        {0, WayptFlag::approachStart | WayptFlag::approach},
        {1, uint16_t(WayptFlag::approach)},
        {2, WayptFlag::approachEnd | WayptFlag::approach},
        {3, uint16_t(WayptFlag::approach)},
        {4, WayptFlag::missedStart | WayptFlag::miss | WayptFlag::approach},
        {5, WayptFlag::miss | WayptFlag::approach},
    };
    for (const auto& m : marks)
        EXPECT_EQ(core[m.index]->flags(), m.flags) << core[m.index]->ident();
    // The runway waypoint belongs to no procedure, unlike the points stored in the approach.
    EXPECT_EQ(core[3]->owner(), nullptr);

    // Both joining points are new objects, so a join cannot depend on being handed the approach's
    // own waypoint.
    const WayptRef iaf = new BasicWaypt(app->findTransitionByName("IAF1")->enroute()->position(), "I1", nullptr);
    const WayptRef first = new BasicWaypt(app->primary().front()->position(), "F1", nullptr);
    // The joining waypoint is left out of the result: joining at I1 starts with I2, and joining at
    // F1 skips the transition and starts with F2. A point that matches neither gives false and an
    // empty list.
    const struct {
        WayptRef joining;
        bool ok;
        const char* route;
    } joins[] = {
        {iaf, true, "I2 F1 F2 F3 EGTT-09 M1 M2"},
        {first, true, "F2 F3 EGTT-09 M1 M2"},
        {new BasicWaypt(KSGeod(), "ELSE", nullptr), false, ""},
    };
    for (const auto& j : joins) {
        WayptVec route;
        LogCapture log;
        EXPECT_EQ(app->route(j.joining, route), j.ok) << j.joining->ident();
        EXPECT_EQ(idents(route), j.route);
        if (!j.ok) {
            EXPECT_TRUE(log.saw("approach RNAV09 has no transition for IAF: ELSE"));
        }
    }
    WayptVec withTransition;
    // Asked for by transition instead of by joining point, the route keeps I1, the transition's
    // first point.
    ASSERT_TRUE(app->routeWithTransition(app->findTransitionByName("IAF1"), withTransition));
    EXPECT_EQ(idents(withTransition), "I1 I2 F1 F2 F3 EGTT-09 M1 M2");
    EXPECT_TRUE(withTransition[0]->flag(WayptFlag::approach));
    EXPECT_FALSE(app->routeWithTransition(TransitionRef(), withTransition));
    EXPECT_FALSE(app->findTransitionByName("iaf1"));

    // With a single point, the start and end marks of the approach fall on the same waypoint.
    const ApproachRef one = Approach::makeGenerated("GEN", r27, points({"ONLY"}, nullptr));
    EXPECT_EQ(one->type(), ApproachRNAV);
    EXPECT_TRUE(one->primary().front()->flag(WayptFlag::approachStart));
    EXPECT_TRUE(one->primary().front()->flag(WayptFlag::approachEnd));
    EXPECT_TRUE(one->missed().empty());
}
