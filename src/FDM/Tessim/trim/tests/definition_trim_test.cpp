// The trim on a real definition through the executive: the linear trainer (tests/data) in a
// pull-up and a turn against their closed forms, custom axes, an untrimmable set-up that puts
// every control and the condition back, the executive's own condition left as the user set it,
// steady flight after the trim, and the probe on the definition.
#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/initial_condition.hpp"
#include "src/FDM/Tessim/trim/trim.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace Tessim;

namespace {

// The trainer's aerodynamics (see its definition): wing area, chord and span, and the
// coefficients the closed forms use.
constexpr double kArea = 170.0, kChord = 5.0;
constexpr double kCL0 = 0.3, kCLalpha = 5.0;
constexpr double kCm0 = 0.05, kCmalpha = -1.0, kCmdelta = -1.2, kCmq = -10.0;

const KSPath& trainerFolder()
{
    static const KSPath folder = KSPath::fromUtf8(std::string(KS_TEST_DIR) + "/../../tests/data");
    return folder;
}

/// The trainer at 5000 ft and 150 kts true (its cruise file), with `setUp` applied to the
/// executive's condition before it is applied.
bool loadTrainer(AVFDMExec& exec, const std::function<void(AVInitialCondition&)>& setUp = {})
{
    const KSPath data = trainerFolder();
    if (!exec.LoadModel(data, data / "trainer" / "Engines", data / "trainer" / "Systems", "trainer", true))
        return false;
    if (!exec.LoadIC(KSPath::fromUtf8("cruise.xml"), true))
        return false;
    if (setUp)
        setUp(*exec.GetIC());
    return exec.RunIC();
}

double prop(AVFDMExec& exec, const std::string& path) { return exec.GetPropertyManager()->GetNode(path)->getDoubleValue(); }

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(DefinitionTrim, PullUpAndTurnMeetTheirClosedFormsAndFlyOnSteadily)
{
    const struct {
        const char* what;
        int mode;
        double nlf;      // the target load factor of a pull-up
        double phiDeg;   // the bank of a turn
        size_t axes;
    } cases[] = {
        {"pull-up at 2 g", tPullup, 2.0, 0.0, 7},
        {"30 degree turn", tTurn, 1.0, 30.0, 6},
    };
    for (const auto& c : cases) {
        AVFDMExec exec(nullptr);
        ASSERT_TRUE(loadTrainer(exec, [&](AVInitialCondition& ic) {
            ic.SetTargetNlf(c.nlf);
            ic.SetEulerAngle(1, c.phiDeg / 57.29577951308232);
        })) << c.what;
        const double ownQ = exec.GetIC()->GetBodyRate(2);
        AVTrim* trim = exec.GetTrim();
        trim->selectMode(c.mode);
        ASSERT_EQ(trim->numAxes(), c.axes);
        testing::internal::CaptureStdout();
        const bool trimmed = trim->runTrim();
        trim->printResults();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(trimmed) << c.what << "\n" << out;
        EXPECT_EQ(count(out, "  Passed"), c.axes) << out;

        const double g = prop(exec, "accelerations/gravity-ft_sec2");
        const double vt = prop(exec, "velocities/vt-fps");
        const double qS = prop(exec, "aero/qbar-psf") * kArea;
        const double weight = prop(exec, "inertia/weight-lbs");
        const double alpha = prop(exec, "aero/alpha-rad");
        const double q = prop(exec, "velocities/q-rad_sec");
        if (c.mode == tPullup) {
            EXPECT_NEAR(prop(exec, "accelerations/Nz"), 2.0, 1e-5) << c.what;  // the nlf axis's tolerance
            EXPECT_NEAR(q, (2.0 - 1.0) * g / vt, 1e-6) << c.what;              // level at the start: cos(gamma) = 1
            // Lift carries twice the weight (drag and the earth's turning aside).
            EXPECT_NEAR(alpha, (2.0 * weight / qS - kCL0) / kCLalpha, 1e-3) << c.what;
            // The pitch trim holds the moment, the pitch damping of q included (the qdot axis's
            // tolerance, 1e-4 rad/s^2, is 3e-6 of the command).
            const double qhat = prop(exec, "velocities/q-aero-rad_sec") * kChord / (2.0 * vt);
            EXPECT_NEAR(prop(exec, "fcs/pitch-trim-cmd-norm"), -(kCm0 + kCmalpha * alpha + kCmq * qhat) / kCmdelta, 1e-5)
                << c.what;
        } else {
            const double phi = prop(exec, "attitude/phi-rad");
            const double theta = prop(exec, "attitude/theta-rad");
            EXPECT_NEAR(phi, 30.0 / 57.29577951308232, 1e-12) << c.what;
            const double turnRate = std::tan(phi) * g / prop(exec, "velocities/u-fps");
            EXPECT_NEAR(prop(exec, "velocities/p-rad_sec"), -std::sin(theta) * turnRate, 1e-5) << c.what;
            EXPECT_NEAR(q, std::sin(phi) * std::cos(theta) * turnRate, 1e-5) << c.what;
            EXPECT_NEAR(prop(exec, "velocities/r-rad_sec"), std::cos(phi) * std::cos(theta) * turnRate, 1e-5) << c.what;
            // 1 / cos(phi), less the lightening by the earth's rotation (about 0.3 %).
            EXPECT_NEAR(prop(exec, "accelerations/Nz"), 1.0 / std::cos(phi), 6e-3) << c.what;
            EXPECT_NEAR(alpha, (weight / (std::cos(phi) * qS) - kCL0) / kCLalpha, 1e-3) << c.what;
            EXPECT_LT(std::abs(prop(exec, "aero/beta-rad")), 0.01) << c.what;  // coordinated
        }
        // The executive's own condition is the user's still; the models hold the trimmed state.
        EXPECT_EQ(exec.GetIC()->GetAlphaRad(), 0.0) << c.what;
        EXPECT_EQ(exec.GetIC()->GetBodyRate(2), ownQ) << c.what;
        EXPECT_FALSE(exec.GetTrimStatus());

        if (c.mode == tTurn) {
            // Trimmed, the turn goes on as it started: two seconds later the bank, the height
            // and the speed are where they were, and the heading has turned by the turn rate.
            const double h0 = prop(exec, "position/h-agl-ft");
            const double psi0 = prop(exec, "attitude/psi-rad");
            const double r0 = prop(exec, "velocities/r-rad_sec");
            for (int i = 0; i < 240; ++i)
                ASSERT_TRUE(exec.Run());
            EXPECT_NEAR(prop(exec, "attitude/phi-rad"), 30.0 / 57.29577951308232, 2e-3);
            EXPECT_NEAR(prop(exec, "position/h-agl-ft"), h0, 1.0);
            EXPECT_NEAR(prop(exec, "velocities/vt-fps"), vt, 0.2);
            const double turned = std::remainder(prop(exec, "attitude/psi-rad") - psi0, 2.0 * M_PI);
            EXPECT_NEAR(turned, 2.0 * r0 / std::cos(30.0 / 57.29577951308232), 2e-3);
        }
    }
}

TEST(DefinitionTrim, CustomAxesTrimAndAnUntrimmableSetUpPutsEverythingBack)
{
    // The elevator in place of the pitch trim: the same moment balance, the trim untouched.
    {
        AVFDMExec exec(nullptr);
        ASSERT_TRUE(loadTrainer(exec));
        AVTrim* trim = exec.GetTrim();
        ASSERT_TRUE(trim->addAxis(tWdot, tAlpha));
        ASSERT_TRUE(trim->addAxis(tUdot, tThrottle));
        ASSERT_TRUE(trim->addAxis(tQdot, tElevator));
        EXPECT_EQ(trim->getMode(), tCustom);
        ASSERT_TRUE(trim->runTrim());
        const double alpha = prop(exec, "aero/alpha-rad");
        EXPECT_NEAR(alpha, (prop(exec, "inertia/weight-lbs") / (prop(exec, "aero/qbar-psf") * kArea) - kCL0) / kCLalpha,
                    2e-3);
        EXPECT_NEAR(prop(exec, "fcs/elevator-cmd-norm"), -(kCm0 + kCmalpha * alpha) / kCmdelta, 1e-5);
        EXPECT_EQ(prop(exec, "fcs/pitch-trim-cmd-norm"), 0.0);
    }
    // The ailerons move no pitching moment: qdot cannot be trimmed with them.
    AVFDMExec exec(nullptr);
    ASSERT_TRUE(loadTrainer(exec, [](AVInitialCondition& ic) { ic.SetAlphaRad(0.01); }));
    exec.GetPropertyManager()->GetNode("fcs/elevator-cmd-norm")->setDoubleValue(0.123456789);
    exec.GetPropertyManager()->GetNode("fcs/aileron-cmd-norm")->setDoubleValue(-0.2);
    exec.GetPropertyManager()->GetNode("fcs/rudder-cmd-norm")->setDoubleValue(0.3);
    exec.GetPropertyManager()->GetNode("fcs/pitch-trim-cmd-norm")->setDoubleValue(0.0123);
    exec.GetPropertyManager()->GetNode("fcs/throttle-cmd-norm")->setDoubleValue(0.777);
    const double theta = exec.GetIC()->GetEulerAngle(2);
    const double altitude = exec.GetIC()->GetAltitudeAboveSeaFt();
    AVTrim* trim = exec.GetTrim();
    trim->addAxis(tWdot, tAlpha);
    trim->addAxis(tUdot, tThrottle);
    trim->addAxis(tQdot, tAileron);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(trim->runTrim());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  Sorry, qdot doesn't appear to be trimmable\n"), std::string::npos) << out;
    EXPECT_EQ(prop(exec, "fcs/elevator-cmd-norm"), 0.123456789);
    EXPECT_EQ(prop(exec, "fcs/aileron-cmd-norm"), -0.2);
    EXPECT_EQ(prop(exec, "fcs/rudder-cmd-norm"), 0.3);
    EXPECT_EQ(prop(exec, "fcs/pitch-trim-cmd-norm"), 0.0123);
    EXPECT_EQ(prop(exec, "fcs/throttle-cmd-norm"), 0.777);
    // The condition and the state run from it are those before the trim.
    EXPECT_EQ(exec.GetIC()->GetAlphaRad(), 0.01);
    EXPECT_EQ(exec.GetIC()->GetEulerAngle(2), theta);
    EXPECT_EQ(exec.GetIC()->GetAltitudeAboveSeaFt(), altitude);
    EXPECT_NEAR(prop(exec, "aero/alpha-rad"), 0.01, 1e-12);
    EXPECT_NEAR(prop(exec, "attitude/theta-rad"), theta, 1e-12);
    EXPECT_FALSE(exec.GetTrimStatus());
    EXPECT_EQ(exec.GetDeltaT(), 1.0 / 120.0);

    // Asked of the executive, the same failure is reported and nothing is thrown.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    exec.GetPropertyManager()->GetNode("fcs/pitch-trim-cmd-norm")->setDoubleValue(0.0);
    EXPECT_TRUE(exec.DoTrim(tCustom));  // no axes: done after one iteration
    EXPECT_TRUE(exec.DoTrim(tNone));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DefinitionTrim, ProbeTrimsADefinition)
{
    keelson::testing::ScratchFolder dir;
    const std::string trim = std::string(TESSIM_PROBE) + " trim ";
    const std::string trainer = " " + keelson::testing::quoted(trainerFolder().utf8Str()) + " trainer cruise.xml";
    const std::string out = keelson::testing::quoted(dir / "out.txt");
    EXPECT_EQ(keelson::testing::runTool(trim + "longitudinal" + trainer + " > " + out), 0);
    std::string text = keelson::testing::readFile(dir / "out.txt");
    EXPECT_EQ(count(text, "  Passed"), 3u) << text;
    EXPECT_NE(text.find("\n  Trim Statistics: \n    Total Iterations: "), std::string::npos) << text;
    for (const char* line : {"\n    Sub-iterations:\n    wdot: ", "\n    udot: ", "\n    qdot: ", "\n    Run Count: "})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_NE(text.find("\nfcs/pitch-trim-cmd-norm = "), std::string::npos) << text;
    EXPECT_NE(text.find("\ntrim succeeded after "), std::string::npos) << text;

    EXPECT_EQ(keelson::testing::runTool(trim + "turn" + trainer + " --set=ic/phi-deg=30 > " + out), 0);
    text = keelson::testing::readFile(dir / "out.txt");
    EXPECT_EQ(count(text, "  Passed"), 6u) << text;

    EXPECT_EQ(keelson::testing::runTool(trim + "custom" + trainer + " --axis=wdot,alpha --axis=udot,throttle " +
                                        "--axis=qdot,Ailerons > " + out),
              1);
    text = keelson::testing::readFile(dir / "out.txt");
    EXPECT_NE(text.find("  Sorry, qdot doesn't appear to be trimmable"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntrim failed after "), std::string::npos) << text;

    const std::string err = " 2> " + keelson::testing::quoted(dir / "err.txt");
    EXPECT_EQ(keelson::testing::runTool(trim + "custom" + trainer + " --axis=wdot,wings > /dev/null" + err), 2);
    EXPECT_NE(keelson::testing::readFile(dir / "err.txt").find("Unknown trim axis: wdot,wings"), std::string::npos);
    EXPECT_EQ(keelson::testing::runTool(trim + "longitudinal " + keelson::testing::quoted(trainerFolder().utf8Str()) +
                                        " nosuch - > /dev/null" + err),
              1);
}
