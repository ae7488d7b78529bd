// The gyro instruments: the rotor's spin-up and run-down, the attitude indicator's lag, spin
// errors, caging and tumbling, the three heading indicators' offsets, drift, turn errors and
// bug errors, the turn indicator's needle (1 at a standard-rate turn, 3 °/s: 360° in two
// minutes), the master reference gyro's erection, and what bad input does to each.
#include "src/Instrumentation/gyros/attitude_indicator.hpp"
#include "src/Instrumentation/gyros/heading_indicators.hpp"
#include "src/Instrumentation/gyros/master_reference_gyro.hpp"
#include "src/Instrumentation/gyros/turn_indicator.hpp"
#include "src/Instrumentation/instrument_kinds.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

constexpr double kDt = 1.0 / 60;

class GyroTest : public avtest::GlobalsTest
{
protected:
    static KSPropertyNode_ptr config(const std::string& body)
    {
        return avtest::propertyList(body);
    }
    /// Made from its element as the instrument manager makes it, bound and initialised.
    template <class T>
    std::unique_ptr<T> make(const std::string& body = "")
    {
        return avtest::makeBound<T>(body);
    }
    static void run(KSSubsystem& s, double seconds, double dt = kDt)
    {
        // Rounding protects the step count from floating-point error: 0.15 s at 1/60 s must be 9
        // steps, even if the quotient comes out just below 9.
        for (int n = int(std::lround(seconds / dt)); n > 0; --n)
            s.update(dt);
    }
    static double get(const std::string& path) { return avGetDouble(path); }
};

// Drives a bare rotor through full power, half power, no power and failure. The expected slope of
// 0.245 per second is the 0.25 gained at full drive less a constant loss of 0.005, the same loss
// that takes an undriven rotor 200 s to stop.
TEST_F(GyroTest, TheRotorSpinsUpAtAQuarterOfItsDriveAndRunsDownSlowly)
{
    Gyro gyro;
    gyro.setPower(1.0);
    double t = 0;
    double reached = -1;
    while (t < 6) {
        gyro.update(kDt);
        t += kDt;
        // The first two seconds stay far below the speed limit, so the gain is still a straight
        // line there.
        if (t < 2) {
            EXPECT_NEAR(gyro.spin(), 0.245 * t, 1e-9);
        }
        // Full speed is taken as within one frame's gain of 1, because the rotor may hover just
        // under its limit.
        if (reached < 0 && gyro.spin() >= 1 - 0.25 * kDt)
            reached = t;
        EXPECT_LE(gyro.spin(), 1.0);
    }
    EXPECT_NEAR(reached, 1 / 0.245, 1.5 * kDt);  // 4.1 s
    // Half the drive: it hovers within one step below half speed.
    gyro.setPower(0.5);
    // Running down from 1 to 0.5 takes 100 s at 0.005 per second, so 200 s leaves ample time to
    // reach the hover.
    for (int i = 0; i < 60 * 200; ++i)
        gyro.update(kDt);
    EXPECT_LE(gyro.spin(), 0.5);
    EXPECT_GT(gyro.spin(), 0.5 - 0.25 * kDt);
    // Undriven, 200 s from full speed to rest.
    gyro.setSpin(1.0);
    gyro.setPower(0);
    for (int i = 0; i < 100 * 60; ++i)
        gyro.update(kDt);
    EXPECT_NEAR(gyro.spin(), 0.5, 1e-9);
    gyro.setServiceable(false);
    gyro.update(kDt);
    EXPECT_EQ(gyro.spin(), 0);
    gyro.reset();
    EXPECT_FALSE(gyro.serviceable());  // reset leaves the failure
}

// Takes one indicator through full vacuum, half vacuum, failure, caging and reinit in turn. Each
// stage starts from the state the previous one left, so the order of the blocks matters.
TEST_F(GyroTest, AttitudeIndicatorSpinErrorsCagingAndSpinUp)
{
    auto ai = make<AttitudeIndicator>();
    const std::string node = "/instrumentation/attitude-indicator";
    avSetDouble("/systems/vacuum/suction-inhg", 5.0);
    avSetDouble("/orientation/roll-deg", 20);
    avSetDouble("/orientation/pitch-deg", 5);
    run(*ai, 1.0);
    EXPECT_NEAR(get(node + "/spin"), 0.245, 1e-9);
    run(*ai, 9.0);
    // Spun up: no error, and the lag of ratio ≈ 1 per frame has long caught the attitude.
    EXPECT_NEAR(get(node + "/indicated-roll-deg"), 20, 1e-6);
    EXPECT_NEAR(get(node + "/indicated-pitch-deg"), 5, 1e-6);

    // Half the vacuum: spin just below 0.5, responsiveness 0.5⁶ ≈ 0.0156, 5.6° and 1.7° of error.
    avSetDouble("/systems/vacuum/suction-inhg", 2.5);
    avSetDouble("/orientation/roll-deg", 0);
    avSetDouble("/orientation/pitch-deg", 0);
    // The rotor needs 100 s to fall to half speed; the remaining 200 s let the now slow lag settle
    // on level attitude, so that only the spin error is left in the reading.
    run(*ai, 300);
    const double spin = get(node + "/spin");
    EXPECT_LE(spin, 0.5);
    // At half drive one frame adds 0.25 × 0.5 / 60 ≈ 0.002, which is how far below 0.5 the spin
    // may sit.
    EXPECT_GT(spin, 0.5 - 0.25 * 0.5 * kDt);
    const double f = std::pow((0.8 - spin) / 0.8, 2);
    EXPECT_NEAR(get(node + "/indicated-roll-deg"), 40 * f, 1e-6);
    EXPECT_NEAR(get(node + "/indicated-roll-deg"), 5.6, 0.15);
    EXPECT_NEAR(get(node + "/indicated-pitch-deg"), 12 * f, 1e-6);
    EXPECT_NEAR(get(node + "/indicated-pitch-deg"), 1.7, 0.05);

    // Failed: the rotor stops at once, the display freezes under the full errors.
    avSetBool(node + "/serviceable", false);
    avSetDouble("/orientation/roll-deg", 30);
    run(*ai, 1.0);
    EXPECT_EQ(get(node + "/spin"), 0);
    const double frozenRoll = get(node + "/internal-roll-deg");
    // At spin 0 the factor ((0.8 − 0) / 0.8)² is 1, so the whole 40° and 12° are added.
    EXPECT_NEAR(get(node + "/indicated-roll-deg"), frozenRoll + 40, 1e-9);
    EXPECT_NEAR(get(node + "/indicated-pitch-deg"), get(node + "/internal-pitch-deg") + 12, 1e-9);
    run(*ai, 1.0);
    // Exact equality is meant: with a stopped rotor the internal roll must not creep towards the
    // 30° now being flown.
    EXPECT_EQ(get(node + "/internal-roll-deg"), frozenRoll);

    // Caged: internal attitude level every frame, the indication frozen, the rotor not advanced.
    avSetBool(node + "/serviceable", true);
    avSetBool(node + "/caged-flag", true);
    // Read before the caged run, since it must survive while the internal roll goes to 0.
    const double shown = get(node + "/indicated-roll-deg");
    run(*ai, 1.0);
    EXPECT_EQ(get(node + "/internal-roll-deg"), 0);
    EXPECT_EQ(get(node + "/indicated-roll-deg"), shown);
    EXPECT_EQ(get(node + "/spin"), 0);

    // Reinit stops the rotor and levels the gyro.
    avSetBool(node + "/caged-flag", false);
    run(*ai, 10);
    ai->reinit();
    EXPECT_EQ(get(node + "/spin"), 0);
    EXPECT_EQ(get(node + "/internal-roll-deg"), 0);
}

// Follows the tumble from a roll of 90° through its decay to rest. It has to be switched on by the
// flag, which is set here after the instrument was made.
TEST_F(GyroTest, AttitudeIndicatorTumblesBeyond45DegreesAndRecovers)
{
    auto ai = make<AttitudeIndicator>();
    const std::string node = "/instrumentation/attitude-indicator";
    avSetBool(node + "/config/tumble-flag", true);
    avSetDouble("/systems/vacuum/suction-inhg", 5.0);
    run(*ai, 10);
    avSetDouble("/orientation/roll-deg", 90);
    ai->update(kDt);
    EXPECT_NEAR(get(node + "/tumble-norm"), 1 - kDt / 300, 1e-12);
    run(*ai, 1.0);
    // The expectation still holds the one-frame value after a whole second: while roll stays at 90
    // the tumble is renewed each frame and does not run down.
    EXPECT_NEAR(get(node + "/internal-roll-deg"), 90 + 45 * (1 - kDt / 300), 0.02);  // target: roll plus almost 45
    avSetDouble("/orientation/roll-deg", -60);  // a smaller step does not replace a larger tumble
    const double before = get(node + "/tumble-norm");
    ai->update(kDt);
    EXPECT_NEAR(get(node + "/tumble-norm"), before - kDt / 300, 1e-12);
    avSetDouble("/orientation/roll-deg", 0);
    const double start = get(node + "/tumble-norm");
    run(*ai, 60);
    EXPECT_NEAR(get(node + "/tumble-norm"), start - 60.0 / 300, 1e-9);  // 1/300 a second
    // Together with the 60 s above this exceeds the 300 s that a full tumble needs, so the norm
    // must have reached zero to within one frame's step.
    run(*ai, 300);
    EXPECT_LE(std::fabs(get(node + "/tumble-norm")), kDt / 300);
    const double settled = get(node + "/tumble-norm");
    // Guards against a norm that keeps stepping back and forth across zero once it has decayed.
    run(*ai, 1);
    EXPECT_EQ(get(node + "/tumble-norm"), settled);
}

// Checks that a threshold of zero or less is refused with a warning and replaced by 0.8, and that
// a change after init is ignored. The threshold is a divisor in the error formula, so zero could
// not be used as it stands.
TEST_F(GyroTest, AttitudeIndicatorConfigurationIsReadOnceAndAZeroThresholdRefused)
{
    struct Case {
        const char* threshold;
        double expectRollError;  // at rest, spin 0
        bool warned;
    } cases[] = {{"0.5", 40, false}, {"0", 40, true}, {"-1", 40, true}};
    for (const Case& c : cases) {
        avtest::LogCapture log;
        avSetString("/instrumentation/attitude-indicator/config/spin-thresh", c.threshold);
        auto ai = make<AttitudeIndicator>();
        // spin 0.4 below threshold 0.5: ((0.5 − 0.4)/0.5)² of 40; with the default 0.8: ((0.8 − 0.4)/0.8)².
        ai->update(kDt);
        const bool refused = c.warned;
        avSetDouble("/instrumentation/attitude-indicator/spin", 0.4);
        avSetDouble("/systems/vacuum/suction-inhg", 2.0);  // power 0.4: the spin holds near 0.4
        ai->update(kDt);
        const double spin = get("/instrumentation/attitude-indicator/spin");
        const double t = refused ? 0.8 : 0.5;
        // With spin near 0.4 the two outcomes lie far apart: threshold 0.5 gives 0.2² × 40 = 1.6°,
        // the default 0.8 gives 0.5² × 40 = 10°.
        EXPECT_NEAR(get("/instrumentation/attitude-indicator/indicated-roll-deg"), std::pow((t - spin) / t, 2) * c.expectRollError, 1e-6)
            << c.threshold;
        EXPECT_EQ(avtest::LogCapture::contains(log.take(), "spin-thresh"), c.warned) << c.threshold;
        // Releases the tied properties before the next round makes another indicator on the same
        // nodes.
        ai->unbind();
    }
    // Written after init: no effect until the next init.
    avSetString("/instrumentation/attitude-indicator/config/spin-thresh", "0.5");
    auto ai = make<AttitudeIndicator>();
    avSetString("/instrumentation/attitude-indicator/config/spin-thresh", "0.9");
    avSetDouble("/instrumentation/attitude-indicator/spin", 0.6);
    avSetDouble("/systems/vacuum/suction-inhg", 3.0);
    ai->update(kDt);
    // Spin 0.6 is above the threshold read at init, so there is no error. Had the later 0.9 been
    // taken, the roll would be off by (0.3 / 0.9)² × 40 ≈ 4.4°.
    EXPECT_EQ(get("/instrumentation/attitude-indicator/indicated-roll-deg"), get("/instrumentation/attitude-indicator/internal-roll-deg"));
}

// Covers both sides of tying: a value already in the tree must reach the rotor, and a node that
// cannot be tied must be reported.
TEST_F(GyroTest, GyroPropertiesKeepAPresetValueAndReportARefusedTie)
{
    avSetBool("/instrumentation/attitude-indicator/serviceable", false);  // a saved failure
    auto ai = make<AttitudeIndicator>();
    avSetDouble("/systems/vacuum/suction-inhg", 5.0);
    run(*ai, 1.0);
    // The saved failure holds the rotor at rest in spite of full vacuum.
    EXPECT_EQ(get("/instrumentation/attitude-indicator/spin"), 0);
    ai->unbind();
    // After unbind the nodes are plain values again.
    EXPECT_TRUE(avSetDouble("/instrumentation/attitude-indicator/spin", 0.3));
    EXPECT_EQ(get("/instrumentation/attitude-indicator/spin"), 0.3);

    avtest::LogCapture log(KS_DEBUG);
    // Making the node an alias beforehand is what causes the tie to be refused.
    avGetNode("/instrumentation/turn-indicator/spin", true)->alias(avGetNode("/elsewhere", true));
    auto ti = make<TurnIndicator>();
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Failed to tie property /instrumentation/turn-indicator[0]/spin to object methods"));
}

// Walks the vacuum gyro from its starting offset through an hour of drift to a failed rotor, all
// with the aircraft on a steady heading of 100 until the last step.
TEST_F(GyroTest, VacuumHeadingIndicatorOffsetFollowsVariationAndDrifts15DegreesAnHour)
{
    avSetDouble("/environment/magnetic-variation-deg", 10);
    avSetDouble("/orientation/heading-deg", 100);
    auto hi = make<HeadingIndicator>();
    const std::string node = "/instrumentation/heading-indicator";
    EXPECT_EQ(get(node + "/offset-deg"), -10);
    // Right after reinit the lag holds heading − 10, so the card reads heading − 20 until spun up.
    avSetDouble("/systems/vacuum/suction-inhg", 5.0);
    hi->update(kDt);
    EXPECT_NEAR(get(node + "/indicated-heading-deg"), 80, 0.01);
    run(*hi, 20);
    // One single frame ran before the 20 s, hence the extra kDt: the drift so far is 20.017 / 240
    // ≈ 0.083°.
    EXPECT_NEAR(get(node + "/indicated-heading-deg"), 90 - (20 + kDt) / 240, 1e-6);
    // Drift is proportional to dt, so quarter-second steps cover the rest of the hour with fewer
    // updates and the same total of 15°: the offset goes from −10 to −25 and the card to 75.
    run(*hi, 3600 - 20, 0.25);
    EXPECT_NEAR(get(node + "/offset-deg"), -25, 1e-3);
    EXPECT_NEAR(get(node + "/indicated-heading-deg"), 75, 1e-3);
    // A stopped rotor leaves the card where it was while the aircraft turns.
    avSetBool(node + "/serviceable", false);
    avSetDouble("/orientation/heading-deg", 200);
    run(*hi, 10);
    // The turn to 200 does not reach the card, but the drift goes on without the rotor: another 10
    // / 240 ≈ 0.04°.
    EXPECT_NEAR(get(node + "/indicated-heading-deg"), 75 - 10.0 / 240, 1e-3);
}

// Measures how fast the error grows on each side of the turn and load limits, then checks that a
// stopped rotor ignores turns.
TEST_F(GyroTest, ElectricDirectionalGyroTurnAndLoadErrors)
{
    auto dg = make<HeadingIndicatorDG>();
    const std::string node = "/instrumentation/heading-indicator-dg";
    avSetDouble("/systems/electrical/outputs/DG", 28);
    run(*dg, 0.15);
    EXPECT_EQ(get(node + "/spin"), 1.0);  // 0.25 × 28 a second: full speed within nine frames
    // A yaw rate of 6 gives −6 × 0.033 = −0.198 a second and a load of 2 g gives 2 × 0.033 =
    // 0.066. The rows with 3 °/s and 1.4 g lie inside the limits and must add nothing.
    struct Case {
        double yawRate, g, errorPerSecond;
    } cases[] = {{6, 1, -0.198}, {3, 1, 0}, {-6, 1, 0.198}, {0, 2, 0.066}, {0, -1, -0.033}, {0, 1.4, 0}};
    for (const Case& c : cases) {
        avSetDouble("/orientation/yaw-rate-degps", c.yawRate);
        avSetDouble("/accelerations/pilot-g", c.g);
        const double before = get(node + "/error-deg");
        run(*dg, 10);
        EXPECT_NEAR((get(node + "/error-deg") - before) / 10, c.errorPerSecond, 1e-9) << c.yawRate << " " << c.g;
    }
    // Unpowered, the rotor runs down; below 0.9 the card stops following turns.
    avSetDouble("/orientation/yaw-rate-degps", 0);
    avSetDouble("/accelerations/pilot-g", 1);
    avSetDouble("/systems/electrical/outputs/DG", 0);
    // Also clears the error built up by the cases above, so the card starts from the aircraft
    // heading.
    dg->reinit();  // spin 0: the offset cancels every heading change
    avSetDouble("/orientation/heading-deg", 0);
    dg->update(kDt);
    const double card = get(node + "/indicated-heading-deg");
    for (double h : {10.0, 40.0, 90.0}) {
        avSetDouble("/orientation/heading-deg", h);
        run(*dg, 1);
        // All of each turn is taken back out of the offset at spin 0, so the card stays put after
        // 10, 40 and 90 degrees alike.
        EXPECT_NEAR(get(node + "/indicated-heading-deg"), card, 1e-6) << h;
    }
}

// Checks the powered reading and then the loss of supply, where the flag must show and the last
// reading must remain.
TEST_F(GyroTest, FluxGateOffFlagAndCourseErrors)
{
    auto fg = make<HeadingIndicatorFG>();
    const std::string node = "/instrumentation/heading-indicator-fg";
    avSetDouble("/orientation/heading-deg", 120);
    avSetDouble("/systems/electrical/outputs/DG", 28);
    run(*fg, 1);
    EXPECT_FALSE(avGetBool(node + "/off-flag"));
    EXPECT_NEAR(get(node + "/indicated-heading-deg"), 120, 1e-6);
    EXPECT_TRUE(avHasNode("/instrumentation/nav/radials/selected-deg"));  // made by the first powered update
    avSetDouble("/systems/electrical/outputs/DG", 0);
    avSetDouble("/orientation/heading-deg", 150);
    // One frame is enough: the rotor is still near full speed, so it is the missing voltage and
    // not the spin that raises the flag.
    fg->update(kDt);
    EXPECT_TRUE(avGetBool(node + "/off-flag"));
    EXPECT_NEAR(get(node + "/indicated-heading-deg"), 120, 1e-6);  // the last value stays
}

// Sets the same crossing of north for all three cards, where a plain subtraction would give −340.
// Separate names keep their properties apart.
TEST_F(GyroTest, HeadingBugErrorIsTwentyForCardAt350AndBugAt10InAllThree)
{
    avSetDouble("/orientation/heading-deg", 350);
    avSetDouble("/autopilot/settings/heading-bug-deg", 10);
    avSetDouble("/instrumentation/nav/radials/selected-deg", 330);
    avSetDouble("/systems/vacuum/suction-inhg", 5);
    avSetDouble("/systems/electrical/outputs/DG", 28);
    auto hi = make<HeadingIndicator>("<name>hi</name>");
    auto dg = make<HeadingIndicatorDG>("<name>dg</name>");
    auto fg = make<HeadingIndicatorFG>("<name>fg</name>");
    avSetDouble("/instrumentation/hi/offset-deg", 0);
    // The vacuum gyro reads a bug under its own node; the other two use the autopilot's setting
    // made above.
    avSetDouble("/instrumentation/hi/heading-bug-deg", 10);
    avSetDouble("/instrumentation/fg/offset-deg", 0);
    // Starts the lag again from the offset just written.
    hi->reinit();
    fg->reinit();
    for (KSSubsystem* s : {static_cast<KSSubsystem*>(hi.get()), static_cast<KSSubsystem*>(dg.get()), static_cast<KSSubsystem*>(fg.get())})
        run(*s, 30, 0.5);
    for (const char* name : {"hi", "dg", "fg"}) {
        const std::string node = std::string("/instrumentation/") + name;
        const double indicated = get(node + "/indicated-heading-deg");
        // Thirty seconds of drift are 30 / 240 = 0.125°, which the tolerance of 0.15 has to admit.
        EXPECT_NEAR(indicated, 350, 0.15) << name;  // the vacuum card has drifted 30 s
        // Compared with the actual reading, so the drifted vacuum card is expected to show an
        // error of 20.125.
        EXPECT_NEAR(get(node + "/heading-bug-error-deg"), 370 - indicated, 1e-9) << name;
    }
    for (const char* name : {"dg", "fg"}) {
        const std::string node = std::string("/instrumentation/") + name;
        EXPECT_NEAR(get(node + "/nav1-course-error-deg"), 330 - get(node + "/indicated-heading-deg"), 1e-9) << name;
    }
}

// Only the constructors are needed, since the warnings are given while the element is read. The
// first case has no name and must report the default; the second gives its name before the unknown
// child and must report that.
TEST_F(GyroTest, ElectricHeadingIndicatorsWarnAboutChildrenTheyDoNotKnow)
{
    struct Case {
        std::function<void(const KSPropertyNode*)> make;
        const char* body;
        const char* warning;
        const char* section;
    } cases[] = {
        {[](const KSPropertyNode* e) { HeadingIndicatorDG dg(e); }, "<suction>/x</suction>", "Error in DG heading-indicator config logic",
         "Section = heading-indicator-dg"},
        {[](const KSPropertyNode* e) { HeadingIndicatorFG fg(e); }, "<name>fg2</name><suction>/x</suction>",
         "Error in flux-gate heading-indicator config logic", "Section = fg2"},
    };
    for (const Case& c : cases) {
        avtest::LogCapture log;
        c.make(config(c.body).get());
        const auto messages = log.take();
        // One unknown child makes exactly two messages, the warning and the section line.
        ASSERT_EQ(messages.size(), 2u) << c.body;
        EXPECT_EQ(messages[0].text, c.warning);
        EXPECT_EQ(messages[1].text, c.section);
    }
    // The DG never makes the nav radio's selected radial.
    auto dg = make<HeadingIndicatorDG>();
    avSetDouble("/systems/electrical/outputs/DG", 28);
    run(*dg, 1);
    EXPECT_FALSE(avHasNode("/instrumentation/nav/radials/selected-deg"));
}

// The needle is the yaw rate over 3 plus the roll rate over 20, limited to ±2.5. With too little
// spin it sinks towards −2.5.
TEST_F(GyroTest, TurnIndicatorNeedle)
{
    struct Case {
        double volts, yaw, roll, needle;
    } cases[] = {
        {28, 3, 0, 1.0},     // standard rate
        {28, 9, 20, 2.5},    // 3 + 1, limited
        {28, -12, 0, -2.5},
        {0, 3, 0, -2.5},     // no power
        {6, 3, 0, 0.5625},   // half spin: (1 + 2.5) × 0.875 − 2.5
    };
    for (const Case& c : cases) {
        auto ti = make<TurnIndicator>();
        avSetDouble("/systems/electrical/outputs/turn-coordinator", c.volts);
        avSetDouble("/orientation/yaw-rate-degps", c.yaw);
        avSetDouble("/orientation/roll-rate-degps", c.roll);
        run(*ti, 1.0);
        if (c.volts == 28) {
            EXPECT_NEAR(get("/instrumentation/turn-indicator/spin"), 0.25 * 28 / 12 - 0.005, 1e-9);  // 0.578 a second
        }
        // Leaves the rotor and the needle time to settle before the reading is compared.
        run(*ti, 120);
        EXPECT_NEAR(get("/instrumentation/turn-indicator/indicated-turn-rate"), c.needle, 0.005) << c.volts << " " << c.yaw;
        ti->unbind();
    }
    // "electrical" chooses the supply's index.
    auto ti = make<TurnIndicator>("<electrical>1</electrical>");
    // The first supply is dead, so a needle at 1.0 can only come from the supply with index 1.
    avSetDouble("/systems/electrical/outputs/turn-coordinator", 0);
    avSetDouble("/systems/electrical/outputs/turn-coordinator[1]", 28);
    avSetDouble("/orientation/yaw-rate-degps", 3);
    avSetDouble("/orientation/roll-rate-degps", 0);
    run(*ti, 60);
    EXPECT_NEAR(get("/instrumentation/turn-indicator/indicated-turn-rate"), 1.0, 0.002);
}

// Checks the start condition, both erection rates, the regrowth in a turn, the low-spin error and
// the unwrapped heading. Each part after the first begins with reinit or builds on the fully
// erected gyro left before it.
TEST_F(GyroTest, MasterReferenceGyroErectsInTheTimesItIsRatedFor)
{
    auto mrg = make<MasterReferenceGyro>();
    const std::string node = "/instrumentation/master-reference-gyro";
    avSetDouble("/systems/electrical/outputs/MRG", 28);
    run(*mrg, 1);
    EXPECT_EQ(get(node + "/spin"), 0);  // nothing before the flight model is up
    avSetBool("/sim/fdm-initialized", true);
    avSetDouble("/orientation/heading-magnetic-deg", 0);
    avSetDouble("/orientation/heading-deg", 0);
    // At 28 V the rotor gains 0.25 × 28 / 24 − 0.005 ≈ 0.287 a second, so it is at about 0.244
    // after 0.85 s and past 0.25 after the next three frames.
    run(*mrg, 0.85);
    EXPECT_TRUE(avGetBool(node + "/off-flag"));  // below spin 0.25 for the first 0.87 s
    run(*mrg, 0.05);
    EXPECT_FALSE(avGetBool(node + "/off-flag"));

    struct Case {
        bool fastErect;
        double erectsIn;
    } cases[] = {{false, 59.4}, {true, 29.7}};
    for (const Case& c : cases) {
        // Must come before the settings that follow, because reinit zeroes the supply and puts the
        // switches and the responsiveness back to their defaults.
        mrg->reinit();
        avSetDouble("/systems/electrical/outputs/MRG", 48);  // power 2: past spin 0.8 in 1.6 s
        avSetBool(node + "/fast-erect", c.fastErect);
        avSetDouble(node + "/responsiveness", 1000);  // no second lag: the erection error is seen as it is
        // Waits until the low-spin error is gone. The aircraft is level, so from here on the
        // indicated roll is the erection error alone.
        while (avGetBool(node + "/off-flag") || get(node + "/spin") <= 0.8)
            mrg->update(kDt);
        const double first = get(node + "/indicated-roll-deg");
        run(*mrg, 10);
        EXPECT_NEAR((first - get(node + "/indicated-roll-deg")) / 10, 10 / c.erectsIn, 1e-9);  // 0.168 or 0.337 °/s
        EXPECT_NEAR(get(node + "/indicated-hdg-deg"), get(node + "/indicated-roll-deg"), 1e-6);
        mrg->reinit();
        avSetDouble("/systems/electrical/outputs/MRG", 1e6);  // at full speed in the first frame: erecting from 10 at once
        avSetDouble(node + "/responsiveness", 1000);
        avSetBool(node + "/fast-erect", c.fastErect);
        // Stops a tenth of a second short, when at least 0.017° is still left; the next 0.2 s
        // cross the end, where the clamp holds the error at zero.
        run(*mrg, c.erectsIn - 0.1);
        EXPECT_GT(get(node + "/indicated-pitch-deg"), 0);
        run(*mrg, 0.2);
        EXPECT_NEAR(get(node + "/indicated-pitch-deg"), 0, 1e-9) << c.fastErect;
    }
    // Sustained turn: the error grows back at twice the erection rate.
    avSetDouble("/orientation/yaw-rate-degps", 10);
    // The yaw rate is filtered, so it needs some frames to pass 5 °/s; the measurement starts
    // after this second.
    run(*mrg, 1);
    const double turning = get(node + "/indicated-roll-deg");
    run(*mrg, 5);
    // Five seconds add 5 × 0.337 ≈ 1.7°, far from the 10° limit that would bend the line.
    EXPECT_NEAR(get(node + "/indicated-roll-deg") - turning, 5 * 2 / 5.94, 1e-6);
    // Half spin: 140 × ((0.8 − 0.5)/0.8)² ≈ 19.7° on the heading.
    avSetDouble("/orientation/yaw-rate-degps", 0);
    mrg->reinit();
    avSetDouble("/systems/electrical/outputs/MRG", 12);
    avSetDouble(node + "/responsiveness", 1000);
    // Twice the normal erection time, so the erection error is gone and only the low-spin error
    // remains on the heading.
    run(*mrg, 120);
    EXPECT_NEAR(get(node + "/spin"), 0.5, 0.005);
    EXPECT_NEAR(get(node + "/indicated-hdg-deg"), 140 * std::pow(0.3 / 0.8, 2), 0.3);
    // True heading 359 with 5° of erection error reads 364: no wrap.
    mrg->reinit();
    avSetDouble("/systems/electrical/outputs/MRG", 48);
    avSetBool(node + "/heading-source", true);
    avSetDouble(node + "/responsiveness", 1000);
    avSetDouble("/orientation/heading-deg", 359);
    // Half of the 59.4 s leaves 5° of error. The rotor passes spin 0.25 only after about half a
    // second, during which nothing erects; this costs roughly 0.08° and fits the tolerance.
    run(*mrg, 29.7, 0.1);
    EXPECT_NEAR(get(node + "/indicated-hdg-deg"), 364, 0.1);
}

// Feeds NaN to inputs that between them reach all six instruments, then passes a NaN time step as
// well.
TEST_F(GyroTest, NonFiniteInputsKeepTheLastIndicationAndAreLoggedOnce)
{
    avSetBool("/sim/fdm-initialized", true);
    avSetDouble("/systems/vacuum/suction-inhg", 5);
    avSetDouble("/systems/electrical/outputs/DG", 28);
    avSetDouble("/systems/electrical/outputs/turn-coordinator", 28);
    avSetDouble("/systems/electrical/outputs/MRG", 28);
    avSetDouble("/orientation/heading-deg", 40);
    avSetDouble("/orientation/heading-magnetic-deg", 40);
    avSetDouble("/orientation/roll-deg", 10);
    avSetDouble("/orientation/yaw-rate-degps", 1);
    std::unique_ptr<KSSubsystem> all[] = {make<AttitudeIndicator>(), make<HeadingIndicator>(), make<HeadingIndicatorDG>(),
                                          make<HeadingIndicatorFG>(), make<TurnIndicator>(), make<MasterReferenceGyro>()};
    const char* outputs[] = {"/instrumentation/attitude-indicator/indicated-roll-deg",
                             "/instrumentation/heading-indicator/indicated-heading-deg",
                             "/instrumentation/heading-indicator-dg/indicated-heading-deg",
                             "/instrumentation/heading-indicator-fg/indicated-heading-deg",
                             "/instrumentation/turn-indicator/indicated-turn-rate",
                             "/instrumentation/master-reference-gyro/indicated-roll-deg"};
    for (auto& s : all)
        run(*s, 5);
    double before[6];
    for (int i = 0; i < 6; ++i)
        before[i] = get(outputs[i]);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Opened after the healthy run, so it holds only what the bad inputs cause.
    avtest::LogCapture log;
    for (const char* input : {"/orientation/roll-deg", "/orientation/heading-deg", "/orientation/heading-magnetic-deg",
                              "/orientation/yaw-rate-degps"})
        avSetDouble(input, nan);
    for (auto& s : all) {
        run(*s, 1);
        s->update(nan);
    }
    // Exact comparison, because a refused update must not write its output at all.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(get(outputs[i]), before[i]) << outputs[i];
    // Sixty bad frames and one bad time step still give a single message from each instrument.
    EXPECT_EQ(log.take().size(), 6u);  // once per instrument
}

// Builds all six from one element list and takes the group through bind, init, update and unbind.
TEST_F(GyroTest, TheKindsTableMakesEveryGyroInstrument)
{
    KSSharedPtr<KSSubsystemGroup> group(new KSSubsystemGroup);
    KSPropertyNode_ptr root = config("<attitude-indicator/><heading-indicator/><heading-indicator-dg/><heading-indicator-fg/>"
                                     "<turn-indicator><number>1</number></turn-indicator><master-reference-gyro/>");
    EXPECT_EQ(avBuildInstruments(*group, root.get()), 6);
    // The 4 is the element's place in the list counted from zero, and the [1] comes from its
    // "number".
    EXPECT_TRUE(group->has_subsystem("instrument-4-turn-indicator[1]"));
    group->bind();
    group->init();
    group->update(kDt);
    EXPECT_TRUE(avHasNode("/instrumentation/turn-indicator[1]/indicated-turn-rate"));
    group->unbind();
}

} // namespace
