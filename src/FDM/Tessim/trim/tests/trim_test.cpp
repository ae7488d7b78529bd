// The trim on the toy aircraft: the longitudinal result against the closed form of steady
// level flight, the axes of every mode, an untrimmable set-up that restores every control,
// the ground trim's attitude on three gear points, the axis details, and the probe.
#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/trim/toy_aircraft.hpp"
#include "src/FDM/Tessim/trim/trim.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Tessim;

// In steady level flight lift equals weight and the pitching moment is zero, so the toy's linear
// coefficients give the angle of attack and the pitch trim directly. The trim has to find the same
// pair by iterating.
TEST(Trim, LongitudinalMatchesTheClosedForm)
{
    AVToyAircraft toy;
    AVTrim trim(&toy, tLongitudinal);
    ASSERT_TRUE(trim.runTrim());
    const double qS = toy.qbar() * toy.wingArea;
    // Solves CL0 + CLalpha * alpha = weight / qS. The next line puts this alpha into Cm0 + Cmalpha
    // * alpha + Cmdelta * delta = 0, so the order matters.
    const double alpha = (toy.weight / qS - toy.CL0) / toy.CLalpha;
    const double delta = -(toy.Cm0 + toy.Cmalpha * alpha) / toy.Cmdelta;
    const double mass = toy.weight / toy.GetGravity();
    // Within the tolerances of the axes: |wdot| <= 0.001 and |qdot| <= 0.0001.
    EXPECT_NEAR(trim.getCondition().alpha, alpha, 0.001 * mass / (qS * toy.CLalpha));
    // The first term turns the qdot tolerance into a pitch trim error through the inertia and the
    // control's moment. The second carries an alpha error of 1e-4 rad over to the command that
    // balances it.
    EXPECT_NEAR(toy.GetCommand(AVTrimPlant::cmdPitchTrim), delta,
                1e-4 * toy.Iyy / (qS * toy.chord * std::abs(toy.Cmdelta)) + 1e-4 * std::abs(toy.Cmalpha / toy.Cmdelta));
    testing::internal::CaptureStdout();
    trim.printResults();
    const std::string report = testing::internal::GetCapturedStdout();
    // One heading line and one line for each of the three axes.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4) << report;
    size_t passed = 0;
    for (size_t p = report.find("  Passed"); p != std::string::npos; p = report.find("  Passed", p + 1))
        ++passed;
    EXPECT_EQ(passed, 3u) << report;
    EXPECT_NE(report.find("     Angle of Attack: "), std::string::npos) << report;
}

TEST(Trim, ModesMakeTheirAxesAndTrimTheToy)
{
    const struct {
        int mode;
        const char* axes;  // state/control pairs
        bool trims;
    } cases[] = {
        {tLongitudinal, "wdot/Angle of Attack udot/Throttle qdot/Pitch Trim", true},
        {tFull, "wdot/Angle of Attack udot/Throttle qdot/Pitch Trim vdot/Roll Angle pdot/Ailerons rdot/Rudder", true},
        {tGround, "wdot/Altitude AGL qdot/Pitch Angle pdot/Roll Angle", false},
        {tPullup, "nlf/Angle of Attack udot/Throttle qdot/Pitch Trim hmgt/Sideslip vdot/Roll Angle pdot/Ailerons "
                  "rdot/Rudder", true},
        {tCustom, "", true},
        {tTurn, "wdot/Angle of Attack udot/Throttle qdot/Pitch Trim vdot/Sideslip pdot/Ailerons rdot/Rudder", true},
        {tNone, "", true},
    };
    // Each mode gets a new aircraft, so the commands left by one trim are not the starting point
    // of the next.
    for (const auto& c : cases) {
        AVToyAircraft toy;
        AVTrim trim(&toy, c.mode);
        std::string axes;
        // The blank goes only before the second and later pairs, so a mode without axes yields the
        // empty string its case expects.
        for (size_t i = 0; i < trim.numAxes(); ++i)
            axes += (i ? " " : "") + trim.axis(i).stateName() + "/" + trim.axis(i).controlName();
        EXPECT_EQ(axes, c.axes) << c.mode;
        if (c.mode == tGround)
            continue;  // on the ground below
        testing::internal::CaptureStdout();
        EXPECT_EQ(trim.runTrim(), c.trims) << c.mode;
        testing::internal::GetCapturedStdout();
        // With no axis out of tolerance the trim is done at once, and that pass still counts as
        // one iteration.
        if (trim.numAxes() == 0) {
            EXPECT_EQ(trim.getTotalIterations(), 1u);
        }
        testing::internal::CaptureStdout();
        trim.printStatistics();
        const std::string stats = testing::internal::GetCapturedStdout();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(stats.rfind("\n  Trim Statistics: \n    Total Iterations: ", 0), 0u) << stats;
        if (trim.numAxes() > 0) {
            EXPECT_NE(stats.find("    Sub-iterations:\n"), std::string::npos);
            EXPECT_NE(stats.find("    Run Count: "), std::string::npos);
        }
    }
    AVToyAircraft toy;
    AVTrim trim(&toy, tLongitudinal);
    // The longitudinal set already has a wdot axis, and a second one is refused even with another
    // control. The mode turns to custom all the same.
    EXPECT_FALSE(trim.addAxis(tWdot, tElevator));
    EXPECT_EQ(trim.getMode(), tCustom);
    EXPECT_TRUE(trim.replaceAxis(tQdot, tElevator));
    // The replaced axis keeps its place: qdot was third and is still at index 2.
    EXPECT_EQ(trim.axis(2).controlName(), "Elevator");
    EXPECT_TRUE(trim.removeAxis(tUdot));
    EXPECT_EQ(trim.numAxes(), 2u);
}

TEST(Trim, UntrimmableRestoresEveryControlExactly)
{
    AVToyAircraft toy;
    // Without this derivative no pitch trim setting changes qdot, so that axis has no solution,
    // while wdot and udot still have theirs.
    toy.Cmdelta = 0.0;  // the pitch trim moves nothing
    // The commands are set before the trim is made and are compared for exact equality afterwards,
    // so they must be put back from saved values and not recomputed.
    toy.SetCommand(AVTrimPlant::cmdElevator, 0.123456789);
    toy.SetCommand(AVTrimPlant::cmdAileron, -0.2);
    toy.SetCommand(AVTrimPlant::cmdRudder, 0.3);
    toy.SetCommand(AVTrimPlant::cmdPitchTrim, 0.0123);
    toy.SetThrottle(0, 0.777);
    AVTrim trim(&toy, tLongitudinal);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(trim.runTrim());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  Sorry, qdot doesn't appear to be trimmable\n"), std::string::npos) << out;
    EXPECT_EQ(toy.GetCommand(AVTrimPlant::cmdElevator), 0.123456789);
    EXPECT_EQ(toy.GetCommand(AVTrimPlant::cmdAileron), -0.2);
    EXPECT_EQ(toy.GetCommand(AVTrimPlant::cmdRudder), 0.3);
    EXPECT_EQ(toy.GetCommand(AVTrimPlant::cmdPitchTrim), 0.0123);
    EXPECT_EQ(toy.GetThrottleCommand(0), 0.777);
    EXPECT_EQ(trim.getCondition().alpha, toy.initial.alpha);
}

TEST(Trim, SuccessOnTheLastAllowedIterationCounts)
{
    // With one iteration allowed, a trim that is done after its first or second iteration
    // succeeds: the count is checked only when an axis is still out of tolerance.
    AVToyAircraft toy;
    AVTrim trim(&toy, tLongitudinal);
    trim.setMaxIterations(0);
    testing::internal::CaptureStdout();
    const bool ok = trim.runTrim();
    testing::internal::GetCapturedStdout();
    // The reference needs its own aircraft: the first trim has already moved the controls of the
    // other one, which could change the iteration count.
    AVToyAircraft toy2;
    AVTrim reference(&toy2, tLongitudinal);
    ASSERT_TRUE(reference.runTrim());
    if (reference.getTotalIterations() == 1)
        EXPECT_TRUE(ok);
    else
        EXPECT_FALSE(ok);
    AVToyAircraft toy3;
    AVTrim exact(&toy3, tLongitudinal);
    // A limit one below the needed count is enough. If the reference took 3 iterations, a limit of
    // 2 still lets the third finish and succeed.
    exact.setMaxIterations(reference.getTotalIterations() - 1);
    EXPECT_TRUE(exact.runTrim());
    EXPECT_EQ(exact.getTotalIterations(), reference.getTotalIterations());
}

TEST(Trim, GroundTrimRestsOnEveryWheel)
{
    AVToyAircraft toy;
    toy.Rest(5.0);
    AVTrim trim(&toy, tGround);
    ASSERT_TRUE(trim.runTrim());
    const double wheelbase = toy.gearX[0] - toy.gearX[1];
    // The slope of the line through the front and rear contact points. For example, a gearZ
    // difference of 0.5 over a wheelbase of 10 gives -atan(0.05), about -0.05 rad.
    const double pitch = -std::atan((toy.gearZ[1] - toy.gearZ[0]) / wheelbase);
    // Looser than the 1e-9 of the seating test, because after seating the pitch and roll axes go
    // on adjusting the attitude until the moments balance.
    EXPECT_NEAR(trim.getCondition().theta, pitch, 2e-3);
    EXPECT_NEAR(trim.getCondition().phi, 0.0, 1e-3);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(toy.GearLoad(i), 0.0) << i;
}

TEST(TrimAxis, LimitsHeadingAndReport)
{
    AVToyAircraft toy;
    // A copy, so the changes below leave the toy's initial condition alone. The axes are given its
    // address, so it has to outlive them.
    AVTrimCondition ic = toy.initial;
    AVTrimAxis alpha(&toy, &ic, tWdot, tAlpha);
    // The limits are -5 and 20 degrees in radians, and the control starts midway between them, at
    // 7.5 degrees.
    EXPECT_DOUBLE_EQ(alpha.getControlMin(), -0.08726646259971647);
    EXPECT_DOUBLE_EQ(alpha.getControlMax(), 0.3490658503988659);
    EXPECT_DOUBLE_EQ(alpha.getControl(), 0.1308996938995747);
    EXPECT_DOUBLE_EQ(alpha.getSolverEps(), 0.001 / 100);
    AVTrimAxis hmgt(&toy, &ic, tHmgt, tBeta);
    ic.psi = 3.0;
    ic.beta = -6.0;  // ground track -3.0
    toy.Run(ic);
    hmgt.readState();
    // Heading minus ground track is 3 - (-3) = 6 rad, which is past pi and so wraps to 6 - 2 pi,
    // about -0.283. Without the wrap a small difference across north would look like almost a full
    // turn.
    EXPECT_NEAR(hmgt.getState(), 6.0 - 2.0 * M_PI, 1e-12);
    AVTrimAxis nlf(&toy, &ic, tNlf, tAlpha);
    EXPECT_DOUBLE_EQ(nlf.getStateTarget(), 1.0);
    // A settle runs at least twice.
    AVTrimAxis q(&toy, &ic, tQdot, tPitchTrim);
    // The toy has already run for the heading check, so only the difference shows what the settle
    // did.
    const int before = toy.Runs();
    q.settle();
    EXPECT_GE(toy.Runs() - before, 2);
    EXPECT_GE(q.getRunCount(), 2);
    testing::internal::CaptureStdout();
    q.printReport();
    // The report prints tolerances in scientific form. If that setting stayed on the stream, this
    // number would not come out as plain 1.5.
    std::cout << 1.5 << std::endl;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("          Pitch Trim: "), std::string::npos) << out;
    EXPECT_NE(out.find(" Tolerance: 1e-04"), std::string::npos) << out;
    EXPECT_NE(out.find("\n1.5\n"), std::string::npos) << out;  // the stream's format is back
}

TEST(Trim, ProbeTrimsTheToy)
{
    keelson::testing::ScratchFolder dir;
    const int status = keelson::testing::runTool(std::string(TESSIM_PROBE) + " trim longitudinal --toy > " +
                                                 keelson::testing::quoted(dir / "out.txt"));
    EXPECT_EQ(status, 0);
    const std::string out = keelson::testing::readFile(dir / "out.txt");
    EXPECT_NE(out.find("  Trim Results: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Failed"), std::string::npos) << out;
    EXPECT_NE(out.find("alpha-rad = "), std::string::npos) << out;
}

TEST(Trim, SeatingPutsThreeWheelsOnTheGround)
{
    AVToyAircraft toy;
    toy.Rest(5.0);
    AVTrim trim(&toy, tGround);
    toy.Run(trim.getCondition());  // the trim runs the models before it seats them
    trim.seatOnGround();
    const AVTrimCondition& ic = trim.getCondition();
    const double wheelbase = toy.gearX[0] - toy.gearX[1];
    // Seating is pure geometry with no solver tolerance in it, hence the tight bound.
    EXPECT_NEAR(ic.theta, -std::atan((toy.gearZ[1] - toy.gearZ[0]) / wheelbase), 1e-9);
    EXPECT_NEAR(ic.phi, 0.0, 1e-9);
    // The attitude turns about the centre of gravity, so the three wheels stand at one height
    // above the ground (which the altitude axis then takes up), close to it.
    toy.Run(ic);
    AVColumnVector3 normal;
    bool solid = false;
    // Contact 0 is the reference height; the other two are compared with it, not with zero.
    const double h0 = toy.GroundBelow(toy.GetContact(0).location, normal, solid);
    EXPECT_LT(std::abs(h0), 0.5);
    for (int i = 1; i < 3; ++i)
        EXPECT_NEAR(toy.GroundBelow(toy.GetContact(i).location, normal, solid), h0, 1e-9) << i;
    // Two contacts are not enough: nothing changes.
    struct TwoWheels : AVToyAircraft {
        // Only the count changes. Two points leave the rotation about the line through them open,
        // so they cannot fix both pitch and roll.
        int GetNumContacts() const override { return 2; }
    } two;
    two.Rest(5.0);
    AVTrim trim2(&two, tGround);
    two.Run(trim2.getCondition());
    trim2.seatOnGround();
    // Exact equality, since the condition must be untouched and not merely solved back to the same
    // values.
    EXPECT_EQ(trim2.getCondition().altitudeAGL, 5.0);
    EXPECT_EQ(trim2.getCondition().theta, 0.0);
}
