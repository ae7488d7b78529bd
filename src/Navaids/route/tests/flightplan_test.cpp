// The flight plan model: the order and batching of delegate notices, the current-leg rules of
// inserting and removing legs, the factory registry, leg overrides and the refusals.
#include "src/Navaids/route/tests/plan_fixture.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

using namespace aerovane;
using Strings = std::vector<std::string>;

namespace {

// The tests edit one plan through its setters and leg calls while the fixture's recording delegate
// appends the name of each notice to `calls`. take() hands over the names gathered so far and
// empties the list, so each comparison covers just the edits since the previous take(). Values are
// then read back from the plan, since a notice carries no more than its name. A test that
// registers a further delegate removes it again before it ends.
class FlightPlanModel : public plantest::PlanTest
{
};

TEST_F(FlightPlanModel, ScriptedEditsDeliverTheirNoticesInOrder)
{
    // Index -1 appends, here to an empty plan.
    plan->insertWayptAtIndex(basic(0, 0, "A"), -1);
    EXPECT_EQ(take(), Strings{"waypointsChanged"});
    plan->setCruiseSpeedKnots(250);
    plan->setCruiseSpeedKnots(250);  // the same value still tells
    EXPECT_EQ(take(), (Strings{"cruiseChanged", "cruiseChanged"}));
    // Two waypoints in one call give a single waypointsChanged: a notice stands for the edit, not
    // for each leg.
    plan->insertWayptsAtIndex({basic(0, 1, "B"), basic(0, 2, "C")}, -1);
    plan->setCurrentIndex(1);
    plan->setCurrentIndex(1);  // unchanged: nothing
    EXPECT_EQ(take(), (Strings{"waypointsChanged", "currentWaypointChanged"}));
    // From A, B, C with index 1 current, removing B leaves A, C. The number 1 is unchanged but now
    // means C, so currentWaypointChanged must still go out.
    plan->removeAtIndex(1);  // the current leg: the index stays and names the next leg
    EXPECT_EQ(plan->currentIndex(), 1);
    EXPECT_EQ(plan->currentLeg()->waypoint()->ident(), "C");
    EXPECT_EQ(take(), (Strings{"waypointsChanged", "currentWaypointChanged"}));
    // No currentWaypointChanged stands between `sequence` and `endOfFlightPlan` in the expected
    // list: sequence() tells the delegates and leaves the current index as it is.
    plan->sequence();
    plan->finish();
    plan->finish();  // already inactive
    EXPECT_EQ(take(), (Strings{"sequence", "endOfFlightPlan", "currentWaypointChanged"}));
    EXPECT_FALSE(plan->isActive());
    plan->activate();
    EXPECT_EQ(take(), (Strings{"activated", "currentWaypointChanged"}));
    // Clearing a plan that has legs sends one fixed series. The order matters to delegates that
    // edit the plan from a notice, because it decides which of their changes are told in the same
    // round.
    plan->clear();
    EXPECT_EQ(take(), (Strings{"cleared", "departureChanged", "arrivalChanged", "cruiseChanged", "waypointsChanged",
                               "currentWaypointChanged"}));
    plan->clear();  // no legs and no current leg: nothing at all
    plan->clearAll();
    EXPECT_EQ(take(), Strings{});
}

// A delegate that edits the plan from within its notices, as the route manager does.
class EditingDelegate : public FlightPlan::Delegate
{
public:
    // Both pointers are borrowed. `calls` is the list the recording delegate writes to, so the
    // entries of the two delegates show their relative order.
    EditingDelegate(FlightPlan* plan, Strings* calls) : _plan(plan), _calls(calls) {}
    void cruiseChanged() override
    {
        _calls->push_back("editor:cruiseChanged");
        // Without the guard the next cruise notice would insert and set again, and the test's last
        // expected list would gain a waypointsChanged.
        if (!_done) {
            _done = true;
            _plan->insertWayptAtIndex(new BasicWaypt(KSGeod::fromDeg(5, 5), "X", _plan), -1);  // later in the order
            _plan->setCruiseFlightLevel(350);  // earlier in the order: waits for the next unlock
        }
    }

private:
    FlightPlan* _plan;
    Strings* _calls;
    bool _done = false;
};

TEST_F(FlightPlanModel, NestedEditsDeliverOnceAtTheOutermostUnlock)
{
    plan->insertWayptAtIndex(basic(0, 0, "A"), -1);
    plan->setCruiseAltitudeFt(8000);
    take();

    EditingDelegate editor(plan.get(), &calls);
    // Registered after the recorder, so "editor:cruiseChanged" follows "cruiseChanged" in each
    // round.
    plan->addDelegate(&editor);
    // The cruise notice runs the editor, which appends X and sets the flight level.
    // waypointsChanged still goes out in this round, while a second cruiseChanged does not.
    plan->setCruiseSpeedMach(0.5);
    EXPECT_EQ(take(), (Strings{"cruiseChanged", "editor:cruiseChanged", "waypointsChanged"}));
    // The value is already in place although its notice is pending: only the telling is put off.
    // Setting the level also dropped the altitude of 8000 to 0.
    EXPECT_EQ(plan->cruiseFlightLevel(), 350);
    EXPECT_EQ(plan->cruiseAltitudeFt(), 0);
    plan->setCruiseSpeedKnots(200);  // delivers the flight level's notice with its own, once
    EXPECT_EQ(take(), (Strings{"cruiseChanged", "editor:cruiseChanged"}));
    // The editor is a local object and the plan belongs to the fixture, so the plan has to let go
    // of the pointer before the test returns.
    plan->removeDelegate(&editor);
}

// Sequencing again from within `sequence`: each call nests one edit deeper.
class ResequencingDelegate : public FlightPlan::Delegate
{
public:
    ResequencingDelegate(FlightPlan* plan, int times) : _plan(plan), _left(times) {}
    void sequence() override
    {
        // The call is made while the previous `sequence` is still being delivered, so the edits
        // stack up rather than follow one another. With 11 to start with, the outer call and
        // eleven nested ones run, and the twelfth notice finds 0 and stops.
        if (_left-- > 0)
            _plan->sequence();
    }

private:
    FlightPlan* _plan;
    int _left;
};

TEST_F(FlightPlanModel, EditsNestedBeyondTenDeepAreLoggedAndStillWork)
{
    ResequencingDelegate again(plan.get(), 11);
    plan->addDelegate(&again);
    navtest::LogCapture log;
    plan->sequence();
    int said = 0;
    // Whole lines are compared, and one is logged per edit deeper than ten. Twelve levels
    // therefore give two.
    for (const std::string& line : log.take())
        said += line == "hmmm" ? 1 : 0;
    EXPECT_EQ(said, 2) << "depths 11 and 12";
    // The log line does not refuse the edit: the recorder hears all twelve `sequence` notices.
    EXPECT_EQ(take().size(), 12u);
    plan->removeDelegate(&again);
    plan->setCruiseAltitudeFt(1000);  // the lock count came back to zero: delivered at once
    EXPECT_EQ(take(), Strings{"cruiseChanged"});
}

TEST_F(FlightPlanModel, ACloneDeliversLoadedCruiseAndWaypointsOnly)
{
    airport("EGTT", 50.0, -1.0);
    plan->setDeparture(AVAirport::findByIdent("EGTT"));
    plan->setCruiseFlightLevel(350);
    plan->setCruiseSpeedMach(0.78);
    plan->insertWayptsAtIndex({basic(50, 0, "A"), basic(50, 1, "B")}, -1);
    // Turns the first waypoint into a hold, so that the clone can be seen to come without the hold
    // count.
    ASSERT_TRUE(plan->legAtIndex(0)->setHoldCount(2));
    plan->setCallsign("VNS123");

    // Supplies a recorder to plans created while it is registered, which is how the notices of a
    // clone can be heard before the test has a pointer to it.
    struct Factory : FlightPlan::DelegateFactory {
        Strings* calls = nullptr;
        FlightPlan::Delegate* createFlightPlanDelegate(FlightPlan*) override { return new plantest::RecordingDelegate(calls); }
    };
    KSSharedPtr<Factory> factory(new Factory);
    // Set before registering, so no recorder is built around the null default.
    factory->calls = &calls;
    FlightPlan::registerDelegateFactory(factory);
    // Registering the same factory twice is refused with an exception. The first registration
    // stays in force, as the clone below gets its recorder from it.
    EXPECT_THROW(FlightPlan::registerDelegateFactory(factory), ks_exception);
    take();
    const FlightPlanRef copy = plan->clone("copy");
    FlightPlan::unregisterDelegateFactory(factory);
    // The departure is copied too, yet no departureChanged is sent for it. `loaded` comes first.
    EXPECT_EQ(take(), (Strings{"loaded", "cruiseChanged", "waypointsChanged"}));

    EXPECT_EQ(copy->ident(), "copy");
    EXPECT_EQ(copy->departureAirport(), plan->departureAirport());
    EXPECT_EQ(copy->cruiseFlightLevel(), 350);
    EXPECT_DOUBLE_EQ(copy->cruiseSpeedMach(), 0.78);
    ASSERT_EQ(copy->numLegs(), 2);
    EXPECT_EQ(copy->legAtIndex(0)->holdCount(), 0);
    EXPECT_EQ(copy->currentIndex(), -1);
    EXPECT_EQ(copy->callsign(), "");
    // The legs of the clone have their path values computed already, with no further call on the
    // plan.
    EXPECT_GT(copy->legAtIndex(1)->distanceNm(), 0);

    const FlightPlanRef later(new FlightPlan);  // made after unregistering: no delegate
    later->setCruiseAltitudeFt(1000);
    EXPECT_EQ(take(), Strings{});
}

TEST_F(FlightPlanModel, InsertingAndRemovingMoveTheCurrentIndex)
{
    // Current index before, place and number of the inserted waypoints, and the index expected
    // afterwards. In {4, 2, 3, 7} three legs go in ahead of the current one, so 4 + 3 = 7.
    struct Case {
        int current;
        int insertAt;
        int count;
        int expected;
    } cases[] = {
        {2, 2, 1, 3},  // one waypoint at the current index
        {2, 2, 3, 2},  // three at index 2: the current leg of 2 or 3 stays
        {3, 2, 3, 3},
        {4, 2, 3, 7},
        {1, -1, 2, 1},  // appended after the current leg
    };
    for (const Case& c : cases) {
        // Packs the case into one number for the failure message: {2, 2, 1} reads 221, and the
        // appending case gives 100 - 10 + 2 = 92.
        SCOPED_TRACE(c.current * 100 + c.insertAt * 10 + c.count);
        // Each case starts again from the six legs A to F. Otherwise the legs of earlier cases
        // would pile up and shift the indices.
        plan->clear();
        for (int i = 0; i < 6; ++i)
            plan->insertWayptAtIndex(basic(0, i, std::string(1, char('A' + i))), -1);
        plan->setCurrentIndex(c.current);
        take();
        WayptVec added;
        for (int i = 0; i < c.count; ++i)
            added.push_back(basic(1, i, "N" + std::to_string(i)));
        plan->insertWayptsAtIndex(added, c.insertAt);
        EXPECT_EQ(plan->currentIndex(), c.expected);
        EXPECT_EQ(take(), Strings{"waypointsChanged"}) << "no current-waypoint notice for the shift";
    }

    // The last case leaves 6 + 2 = 8 legs, so index 4 exists and has legs on both sides.
    plan->setCurrentIndex(4);
    take();
    plan->removeAtIndex(1);  // before the current leg
    EXPECT_EQ(plan->currentIndex(), 3);
    const int count = plan->numLegs();
    // This reference keeps the leg alive after the plan has dropped it, which the owner check
    // below depends on.
    const FlightPlan::LegRef last = plan->legAtIndex(count - 1);
    // -1 means the last leg here, as it means the end when inserting.
    plan->removeAtIndex(-1);
    EXPECT_EQ(plan->numLegs(), count - 1);
    EXPECT_EQ(last->owner(), nullptr) << "a removed leg stays valid, without its plan";
    take();
    navtest::LogCapture log;
    // One past the last leg. Removal logs and returns without a notice, whereas legAtIndex()
    // throws for such an index.
    plan->removeAtIndex(plan->numLegs());
    EXPECT_TRUE(log.saw("removeAtIndex with invalid index:"));
    EXPECT_EQ(take(), Strings{});
}

TEST_F(FlightPlanModel, ClearingFlaggedLegsAndActivation)
{
    WayptVec route = {basic(0, 0, "D1"), basic(0, 1, "E1"), basic(0, 2, "A1"), basic(0, 3, "A2")};
    // Flags sit on the waypoints and are set before the insertion. E1 stays without one, so it is
    // the first leg that is not part of the departure.
    route[0]->setFlag(WayptFlag::departure);
    route[2]->setFlag(WayptFlag::arrival);
    route[3]->setFlag(WayptFlag::arrival);
    plan->insertWayptsAtIndex(route, 0);
    EXPECT_EQ(plan->indexOfFirstNonDepartureWaypoint(), 1);
    EXPECT_EQ(plan->indexOfFirstArrivalWaypoint(), 2);
    EXPECT_EQ(plan->indexOfFirstApproachWaypoint(), -1);
    EXPECT_TRUE(plan->hasLegWithFlags(uint16_t(WayptFlag::arrival)));
    plan->setCurrentIndex(2);
    take();
    // The result is the number of legs removed, A1 and A2. The current leg was A1, so the index
    // becomes -1 instead of passing to a neighbour.
    EXPECT_EQ(plan->clearWayptsWithFlag(WayptFlag::arrival), 2);
    EXPECT_EQ(plan->currentIndex(), -1) << "the current leg was an arrival leg";
    EXPECT_EQ(take(), (Strings{"waypointsChanged", "currentWaypointChanged"}));
    EXPECT_EQ(plan->clearWayptsWithFlag(WayptFlag::approach), 0);
    plan->setCurrentIndex(1);
    // Here the current leg E1 survives. Removing D1 ahead of it moves its index from 1 to 0.
    EXPECT_EQ(plan->clearWayptsWithFlag(WayptFlag::departure), 1);
    EXPECT_EQ(plan->currentIndex(), 0);
    take();
    EXPECT_EQ(plan->clearWayptsWithFlag(WayptFlag::generated), 0);
    plan->legAtIndex(0)->waypoint()->setFlag(WayptFlag::generated);
    // This removes the last remaining leg, so `cleared` leads the list. Unlike clear(), it sends
    // no departure, arrival or cruise notice.
    EXPECT_EQ(plan->clearWayptsWithFlag(WayptFlag::generated), 1);
    EXPECT_EQ(take(), (Strings{"cleared", "waypointsChanged", "currentWaypointChanged"}));

    plan->activate();  // without legs: current index 0 and no current leg
    EXPECT_EQ(plan->currentIndex(), 0);
    EXPECT_FALSE(plan->currentLeg());
}

TEST_F(FlightPlanModel, LegOverridesAndHolds)
{
    // Before the first rebuild all three path values read "unknown", the sum included.
    const FlightPlan::LegRef fresh(new FlightPlan::Leg(plan.get(), basic(0, 0, "F")));
    EXPECT_EQ(fresh->distanceNm(), -1.0);
    EXPECT_EQ(fresh->courseDeg(), -1.0);
    EXPECT_EQ(fresh->distanceAlongRoute(), -1.0);

    const FlightPlan::LegRef leg = plan->insertWayptAtIndex(basic(0, 0, "A"), -1);
    // With no override on the leg, it reports the restriction and altitude of its waypoint, cut to
    // whole feet: 4000.7 reads 4000.
    leg->waypoint()->setAltitude(4000.7, RouteRestriction::above);
    EXPECT_EQ(leg->altitudeRestriction(), RouteRestriction::above);
    EXPECT_EQ(leg->altitudeFt(), 4000);
    // The leg's own value now wins over the one from its waypoint.
    leg->setAltitude(RouteRestriction::at, 6000);
    EXPECT_EQ(leg->altitudeFt(), 6000);
    // A Mach speed reads back from speed() as negative hundredths, -78 for 0.78, which keeps it
    // apart from knots.
    leg->setSpeed(RouteRestriction::mach, 0.78);
    EXPECT_EQ(leg->speed(), -78);
    EXPECT_DOUBLE_EQ(leg->speedMach(), 0.78);
    leg->setSpeed(RouteRestriction::mach, 0.29);
    // Cutting off the fraction would give 28, so the conversion has to round.
    EXPECT_EQ(leg->speed(), -29) << "0.29 x 100 is 28.999... in binary";

    take();
    // The leg object stays and its waypoint is replaced by a hold, hence the new type and the
    // waypointsChanged notice.
    EXPECT_TRUE(leg->setHoldCount(2));
    EXPECT_EQ(leg->waypoint()->type(), "hold");
    EXPECT_EQ(leg->holdCount(), 2);
    EXPECT_EQ(take(), Strings{"waypointsChanged"});

    airport("EGTT", 50.0, -1.0);
    const KSSharedPtr<AVAirport> apt = AVAirport::findByIdent("EGTT");
    const FlightPlan::LegRef runway = plan->insertWayptAtIndex(new RunwayWaypt(apt->getRunwayByIdent("09"), plan.get()), -1);
    navtest::LogCapture log;
    EXPECT_FALSE(runway->setHoldCount(2));
    EXPECT_EQ(runway->holdCount(), 0);
    EXPECT_TRUE(log.saw("convertWaypointToHold: cannot convert waypt 1 EGTT-09 to a hold"));
    // Zero holds needs no conversion, so even a runway leg accepts it.
    EXPECT_TRUE(runway->setHoldCount(0));
}

TEST_F(FlightPlanModel, RefusalsLeaveThePlanAsItWas)
{
    plan->insertWayptAtIndex(basic(0, 0, "A"), -1);
    EXPECT_THROW(plan->legAtIndex(-1), ks_range_exception);
    EXPECT_THROW(plan->legAtIndex(1), ks_range_exception);
    EXPECT_THROW(plan->setCurrentIndex(1), ks_range_exception);
    // -1 is the lowest index accepted and means no current leg; -2 is out of range.
    EXPECT_THROW(plan->setCurrentIndex(-2), ks_range_exception);
    plan->setCurrentIndex(-1);
    EXPECT_FALSE(plan->insertWayptAtIndex(WayptRef(), 0));
    EXPECT_THROW(FlightPlan::Leg(plan.get(), WayptRef()), ks_exception);
    // The valid B stands before the null entry, so the whole list has to be checked before the
    // first leg is added.
    EXPECT_THROW(plan->insertWayptsAtIndex({basic(0, 1, "B"), WayptRef()}, -1), ks_exception);
    EXPECT_EQ(plan->numLegs(), 1) << "a list with a null waypoint adds nothing";

    plan->setIcaoAircraftCategory("E");
    EXPECT_EQ(plan->icaoAircraftCategory(), "E");
    // The lower-case "b" is refused as well: the comparison respects case.
    for (const char* bad : {"F", "b", ""})
        EXPECT_THROW(plan->setIcaoAircraftCategory(bad), ks_range_exception) << bad;
    EXPECT_EQ(plan->icaoAircraftCategory(), "E");

    STARRef star(new STAR("STAR1", nullptr));
    // The transition's parent is a STAR, so the SID and approach setters refuse it, and setSTAR()
    // below takes both the procedure and the transition from it.
    TransitionRef starTransition(new Transition("T1", ProcedureType::EnrouteTransition, star.get()));
    EXPECT_THROW(plan->setSID(starTransition.get()), ks_exception);
    EXPECT_THROW(plan->setApproach(starTransition.get()), ks_exception);
    EXPECT_FALSE(plan->sid());
    take();
    plan->setSTAR(starTransition.get());
    EXPECT_EQ(plan->star(), star);
    EXPECT_EQ(plan->starTransitionName(), "T1");
    EXPECT_EQ(take(), Strings{"arrivalChanged"});
}

TEST_F(FlightPlanModel, AirportsRunwaysAndCruiseSetters)
{
    airport("EGTT", 50.0, -1.0);
    airport("EGUU", 51.0, -2.0);
    const KSSharedPtr<AVAirport> tt = AVAirport::findByIdent("EGTT");
    const KSSharedPtr<AVAirport> uu = AVAirport::findByIdent("EGUU");
    plan->setDeparture(tt->getRunwayByIdent("27").get());
    EXPECT_EQ(plan->departureAirport(), tt) << "a runway brings its airport";
    plan->setDestination(uu);
    // The airport is already the destination, but the runway is new, so a second arrivalChanged is
    // due.
    plan->setDestination(uu->getRunwayByIdent("09").get());
    EXPECT_EQ(take(), (Strings{"departureChanged", "arrivalChanged", "arrivalChanged"}));
    plan->setDeparture(tt);  // the same airport: nothing
    EXPECT_EQ(take(), Strings{});
    // A different airport drops the runway chosen at the former one.
    plan->setDeparture(uu);
    EXPECT_EQ(plan->departureRunway(), nullptr);

    // Flight level and altitude are alternatives: setting one puts the other to 0. Knots and Mach
    // follow the same rule.
    plan->setCruiseFlightLevel(350);
    plan->setCruiseAltitudeFt(9000);
    EXPECT_EQ(plan->cruiseFlightLevel(), 0);
    plan->setCruiseSpeedKnots(300);
    plan->setCruiseSpeedMach(0.78);
    EXPECT_EQ(plan->cruiseSpeedKnots(), 0);
    navtest::LogCapture log;
    // Knots are already 0 from the Mach setting, so this leaves no speed to compute a duration
    // with.
    plan->setCruiseSpeedMach(0.0);
    plan->computeDurationMinutes();
    EXPECT_TRUE(log.saw("can't compute duration, no cruise speed set"));
}

} // namespace
