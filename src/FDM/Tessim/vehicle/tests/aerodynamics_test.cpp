/*
 * Checks the aerodynamics and aircraft models on their own, then a whole glide flown by the probe
 * program. The aerodynamics tests write a small definition to a scratch folder, load it, set the
 * air data by hand and run single frames, so each expected number can be worked out on paper.
 * Results are read both from the getters and from the property tree, which also checks that the
 * properties are tied to the right values. Inputs have to be set before Run, and a run with
 * holding on must leave the results as they were.
 */
#include "src/FDM/Tessim/vehicle/aerodynamics.hpp"
#include "src/FDM/Tessim/vehicle/aircraft.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

using namespace Tessim;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

namespace {

// Goes through a real file because the error messages under test quote the file name and line. The
// parser ends with this call, so the caller keeps the returned element.
Element_ptr parse(const ScratchFolder& dir, const std::string& name, const std::string& text)
{
    writeFile(dir / name, text);
    AVXMLParse parser;
    return LoadTessimDocument(KSPath(dir / name), parser);
}

// The aerodynamics alone, fed the air data the auxiliary model would give.
struct Aero {
    ScratchFolder dir;
    AVFDMExec exec;
    // Declared after exec, whose address it takes, so it is built later and destroyed earlier.
    AVAerodynamics aero{&exec};
    Element_ptr root;
    Aero()
    {
        aero.ResetToStart();
        // Round sizes keep the expected values simple: a dynamic pressure of 10 on 100 sq ft makes
        // 1000 lbs, and the span at 100 ft/s gives a rate factor of 30/200.
        aero.in.wingArea = 100.0;
        aero.in.wingSpan = 30.0;
        aero.in.wingChord = 5.0;
    }
    bool load(const std::string& body)
    {
        root = parse(dir, "aero.xml", "<aerodynamics>\n" + body + "\n</aerodynamics>\n");
        return aero.Load(root.get());
    }
    // The wind axes of an angle of attack and sideslip, as the auxiliary model forms them.
    void at(double alpha, double beta, double vt = 100.0, double qbar = 10.0)
    {
        const double ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
        aero.in.alpha = alpha;
        aero.in.beta = beta;
        aero.in.vt = vt;
        aero.in.qbar = qbar;
        // The first column is the direction of the wind x axis in body axes. At zero angles the
        // matrix is the identity, and being a rotation it is inverted by transposing.
        aero.in.windToBody = AVMatrix33(ca * cb, -ca * sb, -sa, sb, cb, 0.0, sa * cb, -sa * sb, ca);
        aero.in.bodyToWind = aero.in.windToBody.Transposed();
    }
    double get(const std::string& path) { return exec.GetPropertyManager()->GetNode(path)->getDoubleValue(); }
};

std::string axis(const std::string& name, double value, const std::string& extra = "")
{
    // The function is a bare constant, so the axis sum is this value in pounds whatever the
    // dynamic pressure. The closing newline puts each axis on a line of its own, and extra has to
    // begin with a space.
    return "<axis name=\"" + name + "\"" + extra + "><function><value>" + std::to_string(value) +
           "</value></function></axis>\n";
}

void expectVector(const AVColumnVector3& v, const AVColumnVector3& expected, const std::string& what)
{
    for (unsigned i = 1; i <= 3; ++i)
        EXPECT_NEAR(v(i), expected(i), 1e-9) << what << " component " << i;
}

} // namespace

// Each axis system turns its three sums into body axes its own way; drag, axial force and the
// stability X count backwards, lift, normal force and stability Z upwards.
TEST(Aerodynamics, AxisSystemsTurnTheSumsIntoBodyAxes)
{
    // At 90 deg, drag 10 and lift 100 form the wind vector (-10, 0, -100), which the matrix turns
    // into (100, 0, -10) in body axes: lift pulls forward and drag pushes up.
    const double right = M_PI / 2;
    struct Case {
        const char* what;
        std::string axes;
        double alpha, beta;
        int system;
        AVColumnVector3 body;
        bool windGiven;
        AVColumnVector3 wind;
    } cases[] = {
        {"lift and drag, wind axes on body axes", axis("LIFT", 100) + axis("DRAG", 10) + axis("SIDE", 20), 0, 0,
         AVAerodynamics::LiftSideDrag, {-10, 20, -100}, true, {10, 20, 100}},
        {"lift and drag at 90 deg of attack: lift points forward", axis("LIFT", 100) + axis("DRAG", 10), right, 0,
         AVAerodynamics::LiftSideDrag, {100, 0, -10}, true, {10, 0, 100}},
        {"stability X and Z: flipped, then turned by alpha alone", axis("X", 10, " frame=\"STABILITY\"") +
         axis("Z", 100, " frame=\"STABILITY\""), right, 0.3, AVAerodynamics::StabilityXYZ, {100, 0, -10}, false, {}},
        {"axial and normal: flipped, already body axes", axis("AXIAL", 10) + axis("NORMAL", 100), 0.3, 0.1,
         AVAerodynamics::AxialSideNormal, {-10, 0, -100}, false, {}},
        {"body X, Y, Z as they stand", axis("X", 10) + axis("Y", 5, " frame=\"BODY\"") + axis("Z", -100), 0.3, 0.1,
         AVAerodynamics::BodyXYZ, {10, 5, -100}, false, {}},
        {"X and Z in the wind frame are drag and lift", axis("X", 10, " frame=\"WIND\"") +
         axis("Z", 100, " frame=\"WIND\""), 0, 0, AVAerodynamics::LiftSideDrag, {-10, 0, -100}, true, {10, 0, 100}},
        {"a later NORMAL replaces the LIFT list", axis("AXIAL", 10) + axis("LIFT", 50) + axis("NORMAL", 100), 0, 0,
         AVAerodynamics::AxialSideNormal, {-10, 0, -100}, false, {}},
    };
    for (const Case& c : cases) {
        Aero a;
        ASSERT_TRUE(a.load(c.axes)) << c.what;
        // The axis system is settled by the load, before any run.
        EXPECT_EQ(a.aero.GetForceAxisSystem(), c.system) << c.what;
        a.at(c.alpha, c.beta);
        a.aero.Run(false);
        expectVector(a.aero.GetForces(), c.body, c.what);
        expectVector({a.get("forces/fbx-aero-lbs"), a.get("forces/fby-aero-lbs"), a.get("forces/fbz-aero-lbs")},
                     c.body, c.what);
        // The wind components are compared only where the case lists them. They carry drag and
        // lift as positive numbers, so 100 over 10 gives a lift to drag ratio of 10.
        if (c.windGiven) {
            expectVector({a.get("forces/fwx-aero-lbs"), a.get("forces/fwy-aero-lbs"), a.get("forces/fwz-aero-lbs")},
                         c.wind, c.what);
            EXPECT_NEAR(a.get("forces/lod-norm"), c.wind(3) / c.wind(1), 1e-9) << c.what;
        }
        expectVector(a.aero.GetMoments(), {}, c.what);  // reference point at the CG, no moment axes
    }
    // Only lift, drag and side: the moments default to body axes.
    Aero a;
    ASSERT_TRUE(a.load(axis("LIFT", 1) + axis("DRAG", 1) + axis("SIDE", 1)));
    EXPECT_EQ(a.aero.GetMomentAxisSystem(), AVAerodynamics::BodyXYZ);
}

TEST(Aerodynamics, UnknownAxisNamesAndFramesRefuseTheAircraft)
{
    struct Case {
        std::string axes;
        const char* message;
        int line;
    } cases[] = {
        {axis("LIFT", 1) + axis("LIFTX", 1), "An unknown axis type, LIFTX has been specified in the aircraft "
                                             "configuration file.", 3},
        {axis("X", 1, " frame=\"GROUND\""), "Unknown axis frame type of - GROUND", 2},
        {axis("PITCH", 1, " frame=\"body\""), "Unknown axis frame type of - body", 2},
    };
    for (const Case& c : cases) {
        Aero a;
        try {
            // The return value does not matter here: these errors must arrive as exceptions, and
            // reaching the next statement is the failure.
            a.load(c.axes);
            ADD_FAILURE() << "accepted: " << c.axes;
        } catch (const AVElementError& e) {
            EXPECT_EQ(e.getFormattedMessage(), "\nIn file " + (a.dir / "aero.xml") + ": line " +
                                                   std::to_string(c.line) + "\n" + c.message);
        }
    }
    // A function that cannot be read fails the load with the axis's location.
    Aero a;
    // This kind of error is printed and returned as false instead of thrown, so the capture has to
    // start before the load.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(a.load("<axis name=\"DRAG\">\n<function name=\"bad\"><sum><value>1</value><table/></sum></function>"
                        "</axis>"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("aero.xml: line 2\n\nError loading aerodynamic function in bad:"), std::string::npos) << err;
    EXPECT_NE(err.find(" Aborting."), std::string::npos) << err;
    // Limits need both ends.
    Aero b;
    EXPECT_THROW(b.load("<alphalimits unit=\"DEG\"><min>-5</min></alphalimits>" + axis("LIFT", 1)), AVElementError);
}

TEST(Aerodynamics, MomentsAboutTheCentreOfGravity)
{
    {
        // Lift 1 ft ahead of the CG pitches the nose up; a shift of 0.1 chord moves it 0.5 ft aft.
        Aero a;
        // The shift is a function of a property, so the test can move the reference point between
        // runs without loading again. It is a fraction of the chord, positive aft.
        ASSERT_TRUE(a.load("<aero_ref_pt_shift_x><function><property>aero/shift</property></function>"
                           "</aero_ref_pt_shift_x>\n" +
                           axis("LIFT", 100) + axis("DRAG", 0)));
        // Created here if need be, so that it has a value before the first run evaluates the
        // shift.
        a.exec.GetPropertyManager()->GetNode("aero/shift", true)->setDoubleValue(0.0);
        a.aero.in.rpBody = AVColumnVector3(1, 0, 0);
        a.at(0, 0);
        a.aero.Run(false);
        // The arm (1, 0, 0) crossed with the force (0, 0, -100) gives (0, 100, 0), nose up.
        expectVector(a.aero.GetMoments(), {0, 100, 0}, "lift ahead of the CG");
        a.exec.GetPropertyManager()->GetNode("aero/shift")->setDoubleValue(0.1);
        a.aero.Run(false);
        // A shift of 0.1 times the 5 ft chord takes 0.5 ft off the 1 ft arm, and 100 lbs on the
        // remaining 0.5 ft make 50 lbsft.
        EXPECT_NEAR(a.aero.GetCgToRP()(1), 0.5, 1e-12);
        EXPECT_NEAR(a.get("moments/m-aero-lbsft"), 50.0, 1e-9);
    }
    {
        // Force applied at the CG: no moment from it.
        Aero a;
        ASSERT_TRUE(a.load("<axis name=\"LIFT\"><function apply_at_cg=\"true\"><value>100</value></function></axis>"));
        // The reference point stays 1 ft ahead, so a force taken there by mistake would show up as
        // a pitching moment of 100.
        a.aero.in.rpBody = AVColumnVector3(1, 0, 0);
        a.at(0, 0);
        a.aero.Run(false);
        expectVector(a.aero.GetForces(), {0, 0, -100}, "at the CG");
        expectVector(a.aero.GetMoments(), {}, "at the CG");
    }
    {
        // A stability-axis rolling moment at 90 deg of attack yaws the body; the stability and
        // wind views give it back.
        Aero a;
        ASSERT_TRUE(a.load(axis("LIFT", 0) + axis("ROLL", 30, " frame=\"STABILITY\"")));
        EXPECT_EQ(a.aero.GetMomentAxisSystem(), AVAerodynamics::StabilityXYZ);
        // At this angle the stability x axis lies along body z, so a roll of 30 becomes a yaw of
        // 30. Without sideslip the wind x axis is the same line, which is why both views read 30.
        a.at(M_PI / 2, 0);
        a.aero.Run(false);
        expectVector(a.aero.GetMoments(), {0, 0, 30}, "stability roll");
        EXPECT_NEAR(a.get("moments/roll-stab-aero-lbsft"), 30.0, 1e-9);
        EXPECT_NEAR(a.get("moments/roll-wind-aero-lbsft"), 30.0, 1e-9);
    }
}

TEST(Aerodynamics, StallIndicationsAndFlightValues)
{
    Aero a;
    ASSERT_TRUE(a.load("<alphalimits unit=\"RAD\"><min>-0.2</min><max>0.3</max></alphalimits>\n"
                       "<hysteresis_limits unit=\"RAD\"><min>0.2</min><max>0.3</max></hysteresis_limits>\n" +
                       axis("LIFT", 500) + axis("DRAG", 50)));
    // The warning is 10 * (alpha / 0.3 - 0.85), not below 0: 0.25 gives 0, 0.27 gives 0.5, and
    // 0.31 gives about 1.83, so it is not capped at 1. The hysteresis sets above 0.3, clears below
    // 0.2 and keeps its state in between, hence 0.25 reads 0, then 1 after 0.31, then 0 again
    // after 0.19. The order of the steps matters.
    struct Step {
        double alpha, warning, hysteresis;
    } steps[] = {{0.25, 0.0, 0.0}, {0.27, 0.5, 0.0}, {0.31, 10 * (0.31 / 0.3 - 0.85), 1.0},
                 {0.25, 0.0, 1.0}, {0.19, 0.0, 0.0}, {0.25, 0.0, 0.0}};
    for (int pass = 0; pass < 2; ++pass) {  // the same after a reset
        for (const Step& s : steps) {
            a.at(s.alpha, 0);
            a.aero.Run(false);
            EXPECT_NEAR(a.get("systems/stall-warn-norm"), s.warning, 1e-12) << s.alpha;
            EXPECT_EQ(a.get("aero/stall-hyst-norm"), s.hysteresis) << s.alpha;
        }
        a.aero.ResetToStart();
        // The limit comes from the definition, so a reset must not clear it.
        EXPECT_EQ(a.get("aero/alpha-max-rad"), 0.3);
    }
    a.at(0.1, 0, 100.0, 10.0);
    a.aero.Run(false);
    // Span and chord over twice the airspeed: 30 / 200 and 5 / 200 at 100 ft/s.
    EXPECT_EQ(a.get("aero/bi2vel"), 30.0 / 200.0);
    EXPECT_EQ(a.get("aero/ci2vel"), 5.0 / 200.0);
    EXPECT_EQ(a.get("aero/qbar-area"), 1000.0);
    EXPECT_NEAR(a.get("aero/alpha-wing-rad"), 0.1, 1e-15);
    a.aero.Run(false);  // the lift coefficient of the frame before: 500 / 1000
    EXPECT_NEAR(a.get("aero/cl-squared"), 0.25, 1e-12);
    // No airspeed keeps the rate factors; a dynamic pressure of 1 or less keeps the coefficient.
    a.at(0.1, 0, 0.0, 0.5);
    // Dividing by the zero airspeed would spoil the rate factors, so the values of the last moving
    // frame have to stay.
    a.aero.Run(false);
    EXPECT_EQ(a.get("aero/bi2vel"), 30.0 / 200.0);
    EXPECT_NEAR(a.get("aero/cl-squared"), 0.25, 1e-12);
    // Holding changes nothing.
    a.at(0.5, 0, 50.0, 10.0);
    // A frame that was not held would give 30 / 100 for the rate factor and a warning of about
    // 8.17 at this angle, so unchanged values prove the hold.
    a.aero.Run(true);
    EXPECT_EQ(a.get("aero/bi2vel"), 30.0 / 200.0);
    EXPECT_EQ(a.get("systems/stall-warn-norm"), 0.0);
}

TEST(Aircraft, MetricsTailRatiosAndForceSums)
{
    ScratchFolder dir;
    AVFDMExec exec;
    AVAircraft aircraft(&exec);
    aircraft.ResetToStart();
    // Mixed units on purpose: each length or area must be converted by its own unit attribute, and
    // the eye point is given twice to show which one counts.
    Element_ptr root = parse(dir, "m.xml", R"(<metrics>
  <wingarea unit="M2">10</wingarea><wingspan unit="FT">30</wingspan><chord unit="FT">5</chord>
  <wing_incidence unit="DEG">2</wing_incidence>
  <htailarea unit="FT2">30</htailarea><htailarm unit="FT">15</htailarm>
  <vtailarea unit="FT2">20</vtailarea><vtailarm unit="FT">14</vtailarm>
  <location name="AERORP" unit="IN"><x>100</x><y>0</y><z>10</z></location>
  <location name="EYEPOINT" unit="IN"><x>50</x><y>-10</y><z>30</z></location>
  <location name="EYEPOINT" unit="FT"><x>4</x><y>-1</y><z>3</z></location>
  <location name="VRP" unit="IN"><x>1</x><y>2</y><z>3</z></location>
</metrics>)");
    ASSERT_TRUE(aircraft.Load(root.get()));
    auto get = [&](const char* p) { return exec.GetPropertyManager()->GetNode(p)->getDoubleValue(); };
    // 10 square metres in square feet, about 107.64.
    const double area = 10 * 3.2808399 * 3.2808399;
    EXPECT_NEAR(get("metrics/Sw-sqft"), area, 1e-6);
    EXPECT_NEAR(get("metrics/iw-rad"), 2 * M_PI / 180, 1e-12);
    EXPECT_NEAR(get("metrics/iw-deg"), 2.0, 1e-12);
    // Tail arms over the chord: 15 / 5 and 14 / 5.
    EXPECT_EQ(get("metrics/lh-norm"), 3.0);
    EXPECT_EQ(get("metrics/lv-norm"), 14.0 / 5.0);
    // The horizontal tail volume is divided by wing area times chord, the vertical one by wing
    // area times span.
    EXPECT_NEAR(get("metrics/vbarh-norm"), 15.0 * 30.0 / (area * 5.0), 1e-12);
    EXPECT_NEAR(get("metrics/vbarv-norm"), 14.0 * 20.0 / (area * 30.0), 1e-12);
    // Kept in inches: 4, -1 and 3 ft become 48, -12 and 36.
    EXPECT_EQ(aircraft.GetEyePoint(), AVColumnVector3(48, -12, 36));  // the second one
    EXPECT_EQ(get("metrics/visualrefpoint-z-in"), 3.0);
    // Writing the property must reach the model's own value, not a copy.
    exec.GetPropertyManager()->GetNode("metrics/aero-rp-x-in")->setDoubleValue(90.0);
    EXPECT_EQ(aircraft.GetAeroRefPoint(1), 90.0);
    exec.GetPropertyManager()->GetNode("metrics/Sw-sqft")->setDoubleValue(150.0);
    EXPECT_EQ(aircraft.GetWingArea(), 150.0);
    EXPECT_EQ(get("metrics/lh-norm"), 3.0);  // the ratios stay as loaded

    // Without a chord no ratio can be formed.
    AVFDMExec exec2;
    AVAircraft noChord(&exec2);
    Element_ptr arms = parse(dir, "n.xml", "<metrics><wingarea>100</wingarea><htailarm>15</htailarm>"
                                           "<htailarea>30</htailarea><vtailarm>14</vtailarm></metrics>");
    // A missing chord is not an error: the load succeeds. With these positive sizes no ratio could
    // be negative, so a zero sum means that each one is zero.
    ASSERT_TRUE(noChord.Load(arms.get()));
    EXPECT_EQ(noChord.GetHTailArmRatio() + noChord.GetVTailArmRatio() + noChord.GetHTailVolume() +
                  noChord.GetVTailVolume(),
              0.0);

    // The sums of the five force models; holding keeps them.
    AVAircraft::Inputs& in = aircraft.in;
    // Different magnitudes per source make a missing or doubled term visible: x is 1 + 10 + 100 =
    // 111, and z is 3 + 30 - 1000 = -967.
    in.aeroForce = {1, 2, 3};
    in.propulsionForce = {10, 20, 30};
    in.groundForce = {100, 0, 0};
    in.externalForce = {0, 100, 0};
    in.buoyantForce = {0, 0, -1000};
    in.aeroMoment = {1, 1, 1};
    in.buoyantMoment = {0, -5, 0};
    aircraft.Run(false);
    EXPECT_EQ(aircraft.GetForces(), AVColumnVector3(111, 122, -967));
    EXPECT_EQ(aircraft.GetMoments(), AVColumnVector3(1, -4, 1));
    // Clearing one input makes the hold observable, since a normal run would now give (110, 120,
    // -970).
    in.aeroForce = {};
    aircraft.Run(true);
    EXPECT_EQ(aircraft.GetForces(), AVColumnVector3(111, 122, -967));
    aircraft.ResetToStart();
    EXPECT_EQ(aircraft.GetForces(), AVColumnVector3());
}

// A glider with constant coefficients at L/D 10 started in its steady glide stays in it:
// tan(gamma) = -D/L.
TEST(FreeFlight, ProbeFliesTheSteadyGlide)
{
    ScratchFolder dir;
    const std::string probe = TESSIM_PROBE;
    // 7200 frames of 1/120 s are one minute of flight. The probe runs as its own process and its
    // table is caught in a file.
    ASSERT_EQ(runTool(probe + " vehicle " + quoted(std::string(KS_TEST_DIR) + "/data/glider.xml") +
                      " --dt=0.008333333333333333 --frames=7200 --print=flight-path/gamma-deg,velocities/vtrue-kts > " +
                      quoted(dir / "out")),
              0);
    std::istringstream csv(readFile(dir / "out"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "time,flight-path/gamma-deg,velocities/vtrue-kts");
    int rows = 0;
    double firstSpeed = 0.0, worstGamma = 0.0, worstSpeed = 0.0;
    while (std::getline(csv, line)) {
        // With three columns, the first and last commas enclose the flight path angle, and the
        // speed follows the last one.
        const size_t a = line.find(','), b = line.rfind(',');
        const double gamma = std::stod(line.substr(a + 1, b - a - 1)), speed = std::stod(line.substr(b + 1));
        if (rows++ == 0)
            firstSpeed = speed;
        // A lift to drag ratio of 10 gives atan(1 / 10), about 5.71 deg, downwards.
        worstGamma = std::max(worstGamma, std::fabs(gamma + 5.71));
        worstSpeed = std::max(worstSpeed, std::fabs(speed / firstSpeed - 1.0));
    }
    EXPECT_EQ(rows, 7200);
    // The steady speed of 47.754 ft/s in knots, about 28.29.
    EXPECT_NEAR(firstSpeed, 47.754 * 0.5924837511331251, 0.01);
    EXPECT_LT(worstGamma, 0.05);
    EXPECT_LT(worstSpeed, 0.01);

    // An axis nobody knows refuses the aircraft with its location.
    std::string text = readFile(std::string(KS_TEST_DIR) + "/data/glider.xml");
    // The tag is 19 characters long. If the glider file no longer held exactly this text, find
    // would return npos and replace would throw, so the test cannot pass unnoticed.
    text.replace(text.find("<axis name=\"SIDE\"/>"), 19, "<axis name=\"SIDEWAYS\"/>");
    writeFile(dir / "bad.xml", text);
    EXPECT_EQ(runTool(probe + " vehicle " + quoted(dir / "bad.xml") + " --frames=10 > " + quoted(dir / "out") + " 2> " +
                      quoted(dir / "err")),
              1);
    const std::string err = readFile(dir / "err");
    // The line number itself is left open, so edits to the glider file do not break this check.
    EXPECT_NE(err.find("\nIn file " + (dir / "bad.xml") + ": line "), std::string::npos) << err;
    EXPECT_NE(err.find("An unknown axis type, SIDEWAYS has been specified"), std::string::npos) << err;
}
