// The description reader, the airplane's compilation and solver, and the per-step outputs.
#include "src/FDM/Zelsim/airplane.hpp"
#include "src/FDM/Zelsim/description.hpp"
#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/Zelsim/prop_engine.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/thruster.hpp"
#include "src/FDM/Zelsim/tests/zelsim_test_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using namespace zelsim;
using zelsim::testing::parse;
using zelsim::testing::refusal;

namespace {

// The shipped aircraft file, located through a directory defined by the build, so the solver tests
// run on real data and follow edits to that file.
const std::string kPetrel = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel/petrel-zelsim.xml";

// A file that cannot be opened gives an empty string rather than an error, so a caller has to
// check for emptiness before it parses the result.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the first occurrence only. When the text to find is absent, the test is marked failed
// but runs on with the text unchanged, so a later failure may only be a consequence of this one.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A small wing-and-tail aircraft with one tank, for the unit and structure checks.
const char* kSmall = R"(<airplane mass-lbs="1000" version="2018.1">
  <approach speed-kt="60" aoa="4"/>
  <cruise speed-kt="100" alt-ft="3000"/>
  <wing x="0" y="0" z="0" chord="1.5" length="5"/>
  <hstab x="-4" y="0" z="0" chord="1" length="1.5"/>
  <tank x="0" y="1" z="0" capacity-lbs="200"/>
</airplane>)";

// Each case holds one mistake and a fragment of the message expected for it. The message is
// matched as well as the refusal, because a document refused for some other reason would otherwise
// pass.
TEST(ZelsimDescription, MalformedDescriptionsAreRefusedWithTheirMessage)
{
    struct Case {
        const char* body; // inside <airplane mass-lbs="1000">, unless it is a whole document
        const char* message;
    };
    const Case cases[] = {
        {R"(<wing x="0" y="0" z="0" chord="1" length="4"><flap2 start="0" end="1" lift="1" drag="1"/></wing>)",
         "Unexpected tag 'flap2' found in Zelsim aircraft description"},
        {R"(<gear x="0" y="0" z="-1"><control-input axis="/a" control="BRAKE" src0="0"/></gear>)",
         "Missing 'src1' in Zelsim aircraft description"},
        {R"(<approach aoa="3"/>)", "Zelsim fatal: missing attribute, approach needs one of {speed-kt, speed-kmh}"},
        {R"(<cruise alt-ft="3000"/>)", "Zelsim fatal: missing attribute, cruise needs one of {speed-kt, speed-kmh}"},
        {R"(<tank x="0" y="0" z="0"/>)", "Zelsim fatal: missing attribute, tank needs one of {capacity-lbs, capacity-kg}"},
        {R"(<ballast x="0" y="0" z="0"/>)", "Zelsim fatal: missing attribute, ballast needs one of {mass-lbs, mass-kg}"},
        {R"(<jet x="0" y="0" z="0" thrust="100"/>)", "Zelsim fatal: missing attribute, jet needs one of {mass-lbs, mass-kg}"},
        {R"(<propeller x="0" y="0" z="0" mass-kg="50" moment="1" radius="1" cruise-speed="100" cruise-rpm="2400"
             cruise-power="100" cruise-alt="0"/>)",
         "Missing 'mass' in Zelsim aircraft description"},
        {R"(<propeller x="0" y="0" z="0" mass="50" moment="1" radius="1" cruise-speed="100" cruise-rpm="2400"
             cruise-power="100" cruise-alt="0" max-rpm="2700"><piston-engine eng-power="100" eng-rpm="2700"/></propeller>)",
         "Missing 'min-rpm' in Zelsim aircraft description"},
        {R"(<propeller x="0" y="0" z="0" mass="50" moment="1" radius="1" cruise-speed="100" cruise-rpm="2400"
             cruise-power="100" cruise-alt="0"/>)",
         "a propeller has no engine"},
        {R"(<piston-engine eng-power="100" eng-rpm="2700"/>)", "<piston-engine> outside a <propeller>"},
        {R"(<tow length="60"/>)", "<tow> outside a <hitch>"},
        {R"(<gear x="0" y="0" z="-1"><winch x="0" y="0" z="0"/></gear>)", "<winch> outside a <hitch>"},
        {R"(<hitch x="0" y="0" z="0"/>)", "Missing 'name' in Zelsim aircraft description"},
        {R"(<hitch name="aerotow[2]" x="0" y="0" z="0"/>)", "name 'aerotow[2]' must be a plain property name"},
        {R"(<hitch name="aerotow" x="0" y="0"/>)", "Missing 'z' in Zelsim aircraft description"},
        {R"(<hitch name="aerotow" x="0" y="0" z="0"/><hitch name="aerotow" x="1" y="0" z="0"/>)",
         "a second hitch named 'aerotow'"},
        {R"(<hitch name="aerotow" x="0" y="0" z="0"><tow elastic-constant="0"/></hitch>)",
         "elastic-constant must be a number above 0"},
        {R"(<hitch name="aerotow" x="0" y="0" z="0"><control-input axis="/a" control="COLLECTIVE"/></hitch>)",
         "does not act on this kind of object"},
        // A mapping without its input property would read from nowhere.
        {R"(<gear x="0" y="0" z="-1"><control-input control="BRAKE"/></gear>)", "Missing 'axis' in Zelsim aircraft description"},
        {R"(<control-input axis="/a" control="BRAKE"/>)", "<control-input> before any object"},
        {R"(<stall aoa="15"/>)", "<stall> outside a wing"},
        {R"(<control-setting axis="/a" value="1"/>)", "<control-setting> outside <approach> and <cruise>"},
        {R"(<wing x="0" y="0" z="0" chord="1" length="4"><control-input axis="/a" control="BRAKE"/></wing>)",
         "does not act on this kind of object"},
        {R"(<wing x="0" y="0" z="0" chord="0" length="4"/>)", "Wing section 0"},
        // A fuselage is cut about once per width: without a width the cut would not end.
        {R"(<fuselage ax="1" ay="0" az="0" bx="-4" by="0" bz="0" width="0"/>)", "Fuselage width must be a number above 0"},
        {R"(<fuselage ax="1" ay="0" az="0" bx="-4" by="0" bz="0" width="nan"/>)", "<fuselage>: width=\"nan\" is not a finite number"},
        {R"(<fuselage ax="1" ay="0" az="0" bx="-4" by="0" bz="0" width="1e-9"/>)", "widths long"},
        {R"(<weight x="0" y="0" z="0" size="1"/>)", "Missing 'mass-prop' in Zelsim aircraft description"},
        // Every property a description names must be a path of the tree: a name starting with a
        // digit, or ".." above the root, is refused with the reader's message.
        {R"(<weight x="0" y="0" z="0" size="1" mass-prop="/payload/2nd"/>)", "mass-prop '/payload/2nd' is not a property path"},
        {R"(<wing x="0" y="0" z="0" chord="1" length="4"/><control-input axis="/controls/2flaps" control="FLAP0"/>)",
         "axis '/controls/2flaps' is not a property path"},
        {R"(<approach speed="50" aoa="5"><control-setting axis="/../x" value="1"/></approach>)", "is not a property path"},
        {R"(<wing x="0" y="0" z="0" chord="1" length="4"><control-output control="FLAP0" prop="/surface/9"/></wing>)",
         "prop '/surface/9' is not a property path"},
        {R"(<gear x="0" y="0" z="-1"><control-output control="BRAKE"/></gear>)", "Missing 'prop' in Zelsim aircraft description"},
        {R"(<gear x="0" y="0" z="-1"><control-input axis="/a" control="AILERON"/></gear>)", "AILERON"},
        // Property paths the tree refuses.
        {R"(<gear x="0" y="0" z="-1"><control-input axis="/../../controls/flight/elevator" control="BRAKE"/></gear>)",
         "<control-input> axis '/../../controls/flight/elevator' is not a property path"},
        {R"(<gear x="0" y="0" z="-1"><control-output prop="gear/a name" control="BRAKE"/></gear>)",
         "<control-output> prop 'gear/a name' is not a property path"},
        {R"(<weight x="0" y="0" z="0" size="1" mass-prop="/sim/weight[0]/weight lb"/>)",
         "<weight> mass-prop '/sim/weight[0]/weight lb' is not a property path"},
        {R"(<approach speed-kt="60"><control-setting axis="/controls/a b" value="1"/></approach>)",
         "<control-setting> axis '/controls/a b' is not a property path"},
        // Numbers that are none, that a float cannot hold, or that the physics cannot take.
        {R"(<tank x="nan" y="0" z="0" capacity-lbs="10"/>)", "<tank>: x=\"nan\" is not a finite number"},
        {R"(<tank x="0" y="0" z="0" capacity-lbs="heavy"/>)", "<tank>: capacity-lbs=\"heavy\" is not a finite number"},
        {R"(<ballast x="0" y="0" z="0" mass-lbs="1e39"/>)", "<ballast>: mass-lbs=\"1e39\" is not a finite number"},
        {R"(<cockpit x="0" y="0" z="inf"/>)", "<cockpit>: z=\"inf\" is not a finite number"},
        {R"(<approach speed-kt="0"/>)", "<approach>: speed-kt=\"0\" must be above 0"},
        {R"(<cruise speed-kmh="-5" alt-ft="3000"/>)", "<cruise>: speed-kmh=\"-5\" must be above 0"},
        {R"(<cruise speed-kt="100" alt-ft="3000 ft"/>)", "<cruise>: alt-ft=\"3000 ft\" is not a finite number"},
        // A weight's index is a whole number: a huge one overflowed its conversion.
        {R"(<cruise speed-kt="100" alt-ft="3000"><solve-weight idx="1e30" weight-lbs="10"/></cruise>)",
         "<solve-weight>: idx=\"1e30\" is not a whole number"},
        {R"(<cruise speed-kt="100" alt-ft="3000"><solve-weight weight-lbs="10"/></cruise>)", "Missing 'idx'"},
    };
    // Each body is wrapped in an airplane element with a valid mass, so the refusal comes from the
    // body and not from the root. The fragment may stand anywhere in the message. The refusal is
    // computed a second time only to print what was actually said.
    for (const Case& c : cases) {
        const std::string doc = std::string("<airplane mass-lbs=\"1000\">") + c.body + "</airplane>";
        EXPECT_NE(refusal(doc).find(c.message), std::string::npos) << c.body << "\ngave: " << refusal(doc);
    }
    // Mistakes in the root element itself cannot use the wrapper above, so they are given as whole
    // documents and the complete message is compared.
    EXPECT_EQ(refusal("<airplane/>"), "Zelsim fatal: missing attribute, airplane needs one of {mass-lbs, mass-kg}");
    EXPECT_EQ(refusal("<airplane mass-lbs=\"-1480\"/>"),
              "Zelsim aircraft description: <airplane>: mass-lbs=\"-1480\" must be above 0");
    EXPECT_EQ(refusal("<airplane mass-kg=\"nan\"/>"),
              "Zelsim aircraft description: <airplane>: mass-kg=\"nan\" is not a finite number");
    EXPECT_EQ(refusal("<airplane mass-lbs=\"1000\" solver-mode=\"1.5\"/>"),
              "Zelsim aircraft description: <airplane>: solver-mode=\"1.5\" is not a whole number");
    EXPECT_EQ(refusal("<plane mass-lbs=\"1\"/>"), "Unexpected tag 'plane' found in Zelsim aircraft description");
}

// Reads one small aircraft in pounds and knots, then a variant in kilograms and km/h, and checks
// the values converted inside the model and those published in the property tree.
TEST(ZelsimDescription, UnitsOfMassesTanksAndSpeeds)
{
    {
        // Each block builds its own model, but propertyRoot() is one tree shared by both, so
        // values written by the first block are still there when the second begins.
        AVFDM fdm;
        parse(fdm, kSmall);
        Airplane* a = fdm.getAirplane();
        EXPECT_FLOAT_EQ(a->getEmptyWeight(), 453.59236f);
        // 60 kt is 30.87 m/s: the model keeps speeds in m/s whatever unit the attribute uses.
        EXPECT_NEAR(a->getConfigSpeed(Airplane::APPROACH), 60 * 0.5144445f, 1e-5);
        // The order is compile, init, then the output step; the gross weight and the tank's values
        // are read only after all three.
        a->compile(false);
        fdm.init();
        fdm.setOutputProperties(0);
        KSPropertyNode* root = propertyRoot();
        // Tanks start full without /sim/fuel-fraction: 1000 lb empty plus 200 lb of fuel.
        EXPECT_NEAR(root->getDoubleValue("fdm/zelsim/gross-weight-lbs"), 1200.0, 0.01);
        EXPECT_NEAR(root->getDoubleValue("zelsim/gross-weight-lbs"), 1200.0, 0.01) << "the alias";
        EXPECT_NEAR(root->getDoubleValue("consumables/fuel/tank[0]/level-lbs"), 200.0, 1e-3);
        EXPECT_NEAR(root->getDoubleValue("consumables/fuel/tank[0]/density-ppg"), 6.0, 1e-5);
        // The volume follows from mass over density: 200 lb at 6 lb per gallon is 33.3 US gallons.
        EXPECT_NEAR(root->getDoubleValue("consumables/fuel/tank[0]/capacity-gal_us"), 200.0 / 6.0, 1e-3);
        EXPECT_EQ(root->getIntValue("fdm/zelsim/config-version"), Version::ZELSIM_VERSION_2018_1);
    }
    {
        AVFDM fdm;
        // The inner call changes the tank and the outer one the approach speed. The jet attribute
        // is deliberately "0", to show that its value is not looked at.
        parse(fdm, replaced(replaced(kSmall, "capacity-lbs=\"200\"", "capacity-kg=\"100\" jet=\"0\""),
                            "speed-kt=\"60\"", "speed-kmh=\"180\""));
        Airplane* a = fdm.getAirplane();
        // 180 km/h divided by 3.6 is 50 m/s.
        EXPECT_NEAR(a->getConfigSpeed(Airplane::APPROACH), 50.0f, 1e-4);
        a->compile(false);
        fdm.init();
        // The tank's values are in the tree without a call to setOutputProperties. They differ
        // from the 6.0 and 200 left by the first block, so a stale value would fail the test.
        EXPECT_NEAR(propertyRoot()->getDoubleValue("consumables/fuel/tank[0]/density-ppg"), 6.72, 1e-5)
            << "jet fuel by the attribute's presence alone";
        // 100 kg is 220.46 lb; the level is published in pounds even when the capacity was given
        // in kilograms.
        EXPECT_NEAR(propertyRoot()->getDoubleValue("consumables/fuel/tank[0]/level-lbs"), 100 * 2.2046227, 1e-3);
    }
}

TEST(ZelsimDescription, ElementRulesForBooleansSkidsRadiusAndEngines)
{
    // One aircraft gathers several reading rules, so its numbers are chosen to tell them apart:
    // skid values outside 0..1, direction vectors of length 2, and a gear whose distance from the
    // origin is a whole number.
    AVFDM fdm;
    parse(fdm, R"(<airplane mass-kg="500">
      <gear x="3" y="4" z="0" skid="1.5" stiction="0"/>
      <gear x="0" y="0" z="-1" skid="-0.2" on-water="true"/>
      <jet x="0" y="0" z="0" mass="100" thrust="1000"/>
      <thruster x="0" y="0" z="0" vx="2" vy="0" vz="0" thrust="10"/>
      <propeller x="0" y="0" z="0" mass="50" moment="1" radius="1" cruise-speed="100" cruise-rpm="2400"
                 cruise-power="100" cruise-alt="0" manual-pitch="0" contra="0">
        <piston-engine eng-power="100" eng-rpm="2700"/>
        <dir x="2" y="0" z="0"/>
      </propeller>
    </airplane>)");
    Airplane* a = fdm.getAirplane();
    // The gear at 3, 4, 0 is the farthest point: the square root of 9 + 16 is 5. The other gear
    // lies only 1 m out.
    EXPECT_FLOAT_EQ(fdm.getVehicleRadius(), 5.0f);
    // A skid is expressed as a brake setting. The 1.5 ends up as 1 and the -0.2 as 0, so the brake
    // stays within 0..1.
    EXPECT_FLOAT_EQ(a->getGear(0)->getBrake(), 1.0f);
    EXPECT_FLOAT_EQ(a->getGear(1)->getBrake(), 0.0f);
    // Jet, thruster and propeller share one list in document order, with indices 0, 1 and 2. The
    // pointers below tell which kind an entry is.
    ASSERT_EQ(a->numThrusters(), 3);
    EXPECT_NE(a->getThruster(0)->getJet(), nullptr);
    EXPECT_NE(a->getThruster(2)->getPropEngine(), nullptr);
    float dir[3];
    a->getThruster(2)->getDirection(dir);
    // The direction was given as 2, 0, 0 and comes back with length 1, for the dir element here
    // and for the thruster's vx, vy, vz below.
    EXPECT_FLOAT_EQ(dir[0], 1.0f);
    a->getThruster(1)->getDirection(dir);
    EXPECT_FLOAT_EQ(dir[0], 1.0f);

    // The jet is engine 0 and the propeller engine 1; the thruster has no engine number.
    a->compile(false);
    fdm.init();
    KSPropertyNode* root = propertyRoot();
    // Engine numbers differ from thruster indices: the propeller is thruster 2 but engine 1,
    // because the plain thruster between them is not counted.
    EXPECT_NE(root->getNode("engines/engine[0]/n1"), nullptr);
    EXPECT_NE(root->getNode("engines/engine[1]/rpm"), nullptr);
    // Writing the rpm of the propeller's engine node sets its speed for the next step.
    root->setFloatValue("engines/engine[1]/rpm", 2000);
    fdm.getExternalInput(0.01f);
    // 2000 rpm * 2 pi / 60 is 209.44 rad/s.
    EXPECT_NEAR(a->getThruster(2)->getPropEngine()->getOmega(), 209.43952f, 1e-3);

    // A hook at 3, 4, 0 with its default length reaches 6 m.
    AVFDM hooked;
    parse(hooked, R"(<airplane mass-kg="500"><hook x="3" y="4" z="0"/></airplane>)");
    // The mount is 5 m from the origin and the hook's length adds 1 m, so a hook counts with its
    // reach and not only with its mounting point.
    EXPECT_FLOAT_EQ(hooked.getVehicleRadius(), 6.0f);
}

// Parses any aircraft text, not just the petrel's, and compiles it, which runs the solver. A
// failed solution does not throw: the caller must ask getFailureMsg(). init() is not called, so a
// test that needs running engines or tanks has to do that itself.
std::unique_ptr<AVFDM> solvedPetrel(const std::string& text)
{
    auto fdm = std::make_unique<AVFDM>();
    parse(*fdm, text);
    fdm->getAirplane()->compile(false);
    return fdm;
}

TEST(ZelsimSolver, PetrelSolvesToBalancedCruiseAndApproach)
{
    const std::string text = readFile(kPetrel);
    // Stops here when the file could not be read, as everything below would only report parse
    // errors.
    ASSERT_FALSE(text.empty()) << kPetrel;
    auto fdm = solvedPetrel(text);
    Airplane* a = fdm->getAirplane();
    // A null message means the solver converged.
    EXPECT_EQ(a->getFailureMsg(), nullptr) << a->getFailureMsg();
    EXPECT_GT(a->getSolutionIterations(), 0);
    EXPECT_LE(a->getSolutionIterations(), 10001);
    EXPECT_EQ(a->reportLines().front(), "Zelsim solution results:");

    // Evaluated again, the cruise's force along the path (drag against thrust) and the
    // lift against the weight are balanced, and so is the approach.
    const Airplane::Evaluation cruise = a->evaluate(Airplane::CRUISE);
    EXPECT_LT(std::fabs(cruise.drag / a->getConfigMass(Airplane::CRUISE)), 1e-4);
    EXPECT_GT(cruise.thrust, 0);
    const Airplane::Evaluation approach = a->evaluate(Airplane::APPROACH);
    EXPECT_LT(std::fabs(approach.lift / a->getConfigMass(Airplane::APPROACH)), 1e-4);
    // The cruise's lift is allowed ten times the residual of the approach's.
    EXPECT_LT(std::fabs(cruise.lift / a->getConfigMass(Airplane::CRUISE)), 1e-3);

    // The same thrust at a cruise 20 % faster needs less drag.
    auto faster = solvedPetrel(replaced(text, "<cruise speed-kt=\"118\"", "<cruise speed-kt=\"141.6\""));
    EXPECT_EQ(faster->getAirplane()->getFailureMsg(), nullptr) << faster->getAirplane()->getFailureMsg();
    EXPECT_LT(faster->getAirplane()->getDragCoefficient(), a->getDragCoefficient());
}

TEST(ZelsimSolver, FailuresAreReportedAndLeaveTheTailIncidenceAlone)
{
    // An aircraft without thrust cannot hold its cruise: the drag factor would be negative.
    std::string glider = kSmall;
    // The small aircraft has a wing, a tail and a tank but no engine, so nothing can balance its
    // drag in cruise.
    auto fdm = solvedPetrel(glider);
    ASSERT_NE(fdm->getAirplane()->getFailureMsg(), nullptr);
    EXPECT_STREQ(fdm->getAirplane()->getFailureMsg(), "dragFactor < 0 (drag > thrust)");

    // The iteration limit: the count reported is the maximum plus two.
    const std::string text = readFile(kPetrel);
    {
        auto limited = std::make_unique<AVFDM>();
        parse(*limited, text);
        // The limit must be set before compile(), because the solver runs inside it; this is why
        // solvedPetrel() is not used here. With a maximum of 3, the count reported is 5.
        limited->getAirplane()->setMaxIterations(3);
        limited->getAirplane()->compile(false);
        EXPECT_STREQ(limited->getAirplane()->getFailureMsg(), "Solution failed to converge!");
        EXPECT_EQ(limited->getAirplane()->getSolutionIterations(), 5);
    }
    // The work limit (iterations times surfaces) ends a solve the same way; one the solve
    // stays within changes nothing.
    {
        auto limited = std::make_unique<AVFDM>();
        parse(*limited, text);
        // A limit of 1 is already used up by the first iteration, as the work counts every
        // surface. The message is the same as for the iteration limit, so only the count of 2
        // tells the two apart.
        limited->getAirplane()->setSolverWorkLimit(1);
        limited->getAirplane()->compile(false);
        EXPECT_STREQ(limited->getAirplane()->getFailureMsg(), "Solution failed to converge!");
        EXPECT_EQ(limited->getAirplane()->getSolutionIterations(), 2);
        auto roomy = std::make_unique<AVFDM>();
        parse(*roomy, text);
        roomy->getAirplane()->setSolverWorkLimit(1000000);
        roomy->getAirplane()->compile(false);
        auto free = solvedPetrel(text);
        // The results are compared for exact equality, drag coefficient included: a limit that is
        // not reached may not change a single step of the solve.
        EXPECT_EQ(roomy->getAirplane()->getFailureMsg(), nullptr);
        EXPECT_EQ(roomy->getAirplane()->getSolutionIterations(), free->getAirplane()->getSolutionIterations());
        EXPECT_EQ(roomy->getAirplane()->getDragCoefficient(), free->getAirplane()->getDragCoefficient());
    }

    // A tail with an incidence control gets the solved incidence written, unless the
    // solution failed. One unit of the control is one radian, so the solver's bound on the
    // setting (0.175) stays wide of the petrel's solved incidence of about 2 degrees.
    const std::string tailInput =
        "<control-input axis=\"/controls/flight/tail-incidence\" control=\"INCIDENCE\" src0=\"-1\" src1=\"1\" "
        "dst0=\"-1\" dst1=\"1\"/>\n    <control-input axis=\"/controls/flight/elevator\"";
    // The inserted text ends with the start of the elevator's own element, so the incidence input
    // is added before it and the elevator keeps its mapping. The source and destination ranges are
    // both -1..1, so the property's value is the incidence in radians without any scaling.
    const std::string withTail = replaced(text, "<control-input axis=\"/controls/flight/elevator\"", tailInput);
    // 0.5 lies outside the solver's bound of 0.175, so it cannot be mistaken for a solved
    // incidence: finding it afterwards means that nothing was written.
    propertyRoot()->setFloatValue("controls/flight/tail-incidence", 0.5f);
    auto good = solvedPetrel(withTail);
    ASSERT_EQ(good->getAirplane()->getFailureMsg(), nullptr) << good->getAirplane()->getFailureMsg();
    EXPECT_FLOAT_EQ(propertyRoot()->getFloatValue("controls/flight/tail-incidence"),
                    good->getAirplane()->getTailIncidence());

    // The good solve has overwritten the property in the shared tree, so the marker value has to
    // be put back before the failing one.
    propertyRoot()->setFloatValue("controls/flight/tail-incidence", 0.5f);
    auto bad = std::make_unique<AVFDM>();
    parse(*bad, withTail);
    bad->getAirplane()->setMaxIterations(3);
    bad->getAirplane()->compile(false);
    // Confirms that the solve really failed; otherwise the unchanged property below would prove
    // nothing.
    ASSERT_NE(bad->getAirplane()->getFailureMsg(), nullptr);
    EXPECT_FLOAT_EQ(propertyRoot()->getFloatValue("controls/flight/tail-incidence"), 0.5f);
}

// With every gear ignored there is no load to share out among them. A division by a zero total
// would give infinity or NaN, and these would spread into the forces as soon as the aircraft
// touched the ground.
TEST(ZelsimSolver, GearWeightsStayFiniteWhenTheSolverIgnoresEveryGear)
{
    std::string text = readFile(kPetrel);
    // Each pass changes the first gear element that still starts with "<gear x"; a changed one no
    // longer matches, so the next pass finds the next gear. The petrel must have at least three
    // gears written this way, or replaced() fails the test.
    for (int i = 0; i < 3; ++i)
        text = replaced(text, "<gear x", "<gear ignored-by-solver=\"1\" x");
    auto fdm = solvedPetrel(text);
    Airplane* a = fdm->getAirplane();
    for (int i = 0; i < a->numGear(); ++i) {
        EXPECT_TRUE(std::isfinite(a->getGear(i)->getSpring())) << i;
        // A spring of 0 would be finite too, yet could carry nothing, so the sign is checked
        // separately.
        EXPECT_GT(a->getGear(i)->getSpring(), 0) << i;
        EXPECT_TRUE(std::isfinite(a->getGear(i)->getDamping())) << i;
    }
}

// Runs one step of a gear and a jet to follow a control from its input property to an output
// property, and to see fuel counted although the aircraft has no tank.
TEST(ZelsimOutputs, ControlOutputsFollowTheirRangeAndFuelIsCounted)
{
    AVFDM fdm;
    parse(fdm, R"(<airplane mass-kg="500">
      <gear x="0" y="0" z="-1">
        <control-input axis="/controls/test/steer" control="STEER"/>
        <control-output control="STEER" prop="/test/steer-out" min="0" max="100"/>
      </gear>
      <jet x="0" y="0" z="0" mass="100" thrust="1000">
        <control-input axis="/controls/test/throttle" control="THROTTLE"/>
      </jet>
    </airplane>)");
    fdm.getAirplane()->compile(false);
    fdm.init();
    KSPropertyNode* root = propertyRoot();
    // Inputs are written after init() and before iterate(), which reads them, applies the controls
    // and publishes the outputs within the one step.
    root->setFloatValue("controls/test/steer", 0);
    root->setFloatValue("controls/test/throttle", 1);
    // Starting the counter from 0 in the shared tree makes any positive value the result of this
    // step alone.
    root->setDoubleValue("engines/engine[0]/fuel-consumed-lbs", 0);
    fdm.iterate(1.0f / 120);
    // The output maps the control's own range onto min..max: 0 lies halfway along -1..1, hence
    // halfway along 0..100.
    EXPECT_FLOAT_EQ(root->getFloatValue("test/steer-out"), 50.0f) << "a steering of 0 is the middle of -1..1";
    EXPECT_GT(root->getDoubleValue("engines/engine[0]/fuel-consumed-lbs"), 0);
    // No tanks: the flow is given against a density of 1.
    EXPECT_GT(root->getFloatValue("engines/engine[0]/fuel-flow-gph"), 0);
}


// The engines are fed from the tanks: with every tank empty they starve, and they are fed
// again once a tank holds fuel; out-of-fuel starves them whatever the tanks hold.
TEST(ZelsimOutputs, EnginesStarveWhenEveryTankIsEmpty)
{
    AVFDM fdm;
    parse(fdm, R"(<airplane mass-kg="500">
      <jet x="0" y="0" z="0" mass="100" thrust="1000">
        <control-input axis="/controls/test/throttle" control="THROTTLE"/>
      </jet>
      <tank x="0" y="1" z="0" capacity-lbs="100"/>
      <tank x="0" y="-1" z="0" capacity-lbs="100"/>
    </airplane>)");
    fdm.getAirplane()->compile(false);
    fdm.init();
    KSPropertyNode* root = propertyRoot();
    root->setFloatValue("controls/test/throttle", 1);
    struct Case {
        double left, right;  // lbs
        bool outOfFuel;
        bool fed;
    };
    // The cases run in order on the same model. The third comes right after a starved one, to show
    // that 5 lb in one tank is enough to restore the feed; the last two show that the flag wins
    // with empty tanks and with a full one.
    const Case cases[] = {
        {100, 100, false, true}, {0, 0, false, false}, {0, 5, false, true}, {0, 0, true, false}, {100, 0, true, false},
    };
    for (const Case& c : cases) {
        // Both levels and the flag are written anew for every case, because the step before may
        // have burnt fuel and the flag would otherwise carry over.
        root->setDoubleValue("consumables/fuel/tank[0]/level-lbs", c.left);
        root->setDoubleValue("consumables/fuel/tank[1]/level-lbs", c.right);
        root->setBoolValue("engines/engine[0]/out-of-fuel", c.outOfFuel);
        // One step is enough: the levels written to the tree are taken up and the engine's fuel
        // state is updated within the same call.
        fdm.iterate(1.0f / 120);
        EXPECT_EQ(fdm.getAirplane()->getThruster(0)->getFuelState(), c.fed) << c.left << " " << c.right;
    }
}

} // namespace
