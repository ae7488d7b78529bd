/*
 * Exercises tanks, engines and thrusters by loading small XML aircraft into an executive and
 * stepping them at 120 Hz. Helpers build the XML text, `Load` writes it to a scratch folder,
 * parses it, sets sea-level air and runs one frame, and the tests then drive inputs and properties
 * and step with `Frame`. Expected values are mostly worked out beside the checks from momentum
 * theory, unit conversions or the rates in the XML. Files that an engine or thruster names must be
 * copied into the scratch folder before `Load`. The probe tests instead run an external tool and
 * read its output, and the transmission test needs only a bare executive.
 */
#include "src/FDM/Tessim/propulsion/electric.hpp"
#include "src/FDM/Tessim/propulsion/nozzle.hpp"
#include "src/FDM/Tessim/propulsion/piston.hpp"
#include "src/FDM/Tessim/propulsion/propeller.hpp"
#include "src/FDM/Tessim/propulsion/propulsion.hpp"
#include "src/FDM/Tessim/propulsion/rocket.hpp"
#include "src/FDM/Tessim/propulsion/rotor.hpp"
#include "src/FDM/Tessim/propulsion/tank.hpp"
#include "src/FDM/Tessim/propulsion/transmission.hpp"
#include "src/FDM/Tessim/propulsion/turbine.hpp"
#include "src/FDM/Tessim/propulsion/turboprop.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/xml/element.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace Tessim;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

namespace {

// The empty aircraft weighs 1000 lbs with its centre at the origin, so a shift of the centre of
// gravity in a test comes from the tanks alone. A tank of 500 lbs at x = 70 in gives 70 × 500 /
// 1500 = 23.3 in.
const char* kMassBalance = "<mass_balance><ixx>100</ixx><iyy>100</iyy><izz>100</izz><emptywt>1000</emptywt>"
                           "<location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location></mass_balance>";

// Every tank built here sits at the origin and so has no lever arm. Tests that need one somewhere
// else write out their own tank element.
std::string Tank(const std::string& inner, const std::string& type = "FUEL")
{
    return "<tank type=\"" + type + "\"><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location>" + inner + "</tank>";
}

// A liquid rocket that burns 10 lbs/s of fuel at full throttle and makes its thrust directly.
std::string LiquidEngine(const std::string& feeds)
{
    // An empty `feeds` gives an engine with no tank to draw from, which the feed test uses for a
    // starved engine. At full throttle the expected thrust is 300 × 10 = 3000 lbs.
    return "<engine>" + feeds +
           "<rocket_engine name=\"liquid\"><isp>300</isp><propflowmax>10</propflowmax></rocket_engine>"
           "<thruster><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location><direct/></thruster></engine>";
}

// Idle thrust is 0.04 × 5000 = 200 lbs. The full-throttle fraction falls from 0.95 at Mach 0 to
// 0.8 at Mach 1, and since `Load` sets Mach 0 the tests work with 0.95.
const char* kTurbine =
    "<engine><feed>0</feed><turbine_engine name=\"jet\"><milthrust unit=\"LBS\">5000</milthrust>"
    "<tsfc>0.9</tsfc><function name=\"IdleThrust\"><value>0.04</value></function>"
    "<function name=\"MilThrust\"><table><independentVar lookup=\"row\">velocities/mach</independentVar>"
    "<tableData>0 0.95\n 1 0.8</tableData></table></function></turbine_engine>"
    "<thruster><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location><direct/></thruster></engine>";

// An aircraft of our own: the stand-in executive with the mass balance and the propulsion,
// stepped as the executive would.
struct Aircraft {
    // Holds the generated aircraft.xml and, under Engines/, the fixture files a test copies in. It
    // is also the aircraft path given to the executive, and each Aircraft has its own, so cases in
    // a loop share no files.
    ScratchFolder dir;
    // Declared ahead of the two models because they are constructed with its address. Members are
    // destroyed in reverse order, so the executive also outlives both of them.
    AVFDMExec exec;
    AVMassBalance massBalance{&exec};
    AVPropulsion propulsion{&exec};
    // Kept as a member so that the parsed document stays referenced for as long as the models
    // loaded from it.
    Element_ptr root;
    // `Load` passes this to the executive and to the propulsion inputs, so a different step must
    // be set before loading. The tests also compute their expected amounts from it: at 10 lbs/s
    // one frame burns 10 / 120 = 0.083 lbs.
    double dt = 1.0 / 120.0;

    // Returns false as soon as the mass balance or the propulsion refuses its element, and then
    // neither the inputs are set nor a frame run. Tests of bad definitions rely on that result,
    // while the others assert it before they use an engine or tank.
    bool Load(const std::string& propulsionXml)
    {
        writeFile(dir / "aircraft.xml",
                  std::string("<fdm_config>") + kMassBalance + "<propulsion>" + propulsionXml + "</propulsion></fdm_config>");
        exec.SetAircraftPath(KSPath::fromUtf8(dir.path()));
        exec.SetDeltaT(dt);
        // Both models are registered before anything is loaded, so each can be reached through the
        // executive while the XML is read.
        exec.SetModel(AVFDMExec::eMassBalance, &massBalance);
        exec.SetModel(AVFDMExec::ePropulsion, &propulsion);
        // The turbine's thrust table looks its value up by this property, so the node is created
        // before the propulsion element is loaded.
        exec.GetPropertyManager()->GetNode("velocities/mach", true)->setDoubleValue(0.0);
        AVXMLParse parser;
        root = LoadTessimDocument(KSPath::fromUtf8(dir / "aircraft.xml"), parser);
        massBalance.ResetToStart();
        if (!massBalance.Load(root->FindChild("mass_balance")) || !propulsion.Load(root->FindChild("propulsion")))
            return false;
        propulsion.ResetToStart();
        // These inputs take the place of the atmosphere and the executive. They are standard
        // sea-level values, and the two temperatures agree: 518.67 °R is 59 °F, or 15 °C. The
        // total pressure and the pressure ratio are not set here, so the piston altitude test
        // supplies them itself.
        propulsion.in.modelTimeStep = dt;
        propulsion.in.pressure = 2116.22;
        propulsion.in.temperature = 518.67;
        propulsion.in.density = 0.0023769;
        propulsion.in.densityRatio = 1.0;
        propulsion.in.totalTemperatureC = 15.0;
        // One step runs before the caller gets control, so outputs and properties are already
        // computed when `Load` returns. Tests therefore start one frame in, and an input changed
        // after `Load` first counts in the next `Frame`.
        Frame();
        return true;
    }
    // Writes command and position together, because no flight control system runs here to carry
    // one over to the other. It covers the engines present at the time of the call, so it belongs
    // after `Load`. The value is not limited, and one test passes 1.2 on purpose.
    void Throttle(double t)
    {
        for (unsigned i = 0; i < propulsion.GetNumEngines(); ++i)
            propulsion.in.throttleCommands[i] = propulsion.in.throttlePositions[i] = t;
    }
    // Advances the clock, runs the propulsion, then hands the tank sums to the mass balance and
    // runs that. The sums are taken after the propulsion has run, so they include the fuel burned,
    // added or dumped in the same call.
    void Frame()
    {
        exec.IncrTime();
        propulsion.Run(false);
        massBalance.in.TanksWeight = propulsion.SumTankWeights();
        massBalance.in.TanksMoment = propulsion.SumTankMoments();
        massBalance.in.TankInertia = propulsion.SumTankInertias();
        massBalance.Run(false);
    }
    // The `true` creates a node that does not exist yet, so a misspelt path gives a fresh node and
    // no error. Checks that a property exists use `HasNode` instead, and have to run before a call
    // here could create it.
    double Value(const std::string& path) { return exec.GetPropertyManager()->GetNode(path, true)->getDoubleValue(); }
    void Set(const std::string& path, double v) { exec.GetPropertyManager()->GetNode(path, true)->setDoubleValue(v); }
};

} // namespace

// Two tanks of priority 1 hold 50 and 60 lbs, and the tank of priority 2 holds 500. Drawn equally
// at 5 lbs/s each, the first is empty after about 10 s and the second about 1 s later, and only
// then may the third be touched.
TEST(Propulsion, FeedOrderFollowsThePriorities)
{
    Aircraft a;
    ASSERT_TRUE(a.Load(Tank("<capacity>100</capacity><contents>50</contents><priority>1</priority>") +
                       Tank("<capacity>100</capacity><contents>60</contents><priority>1</priority>") +
                       Tank("<capacity>500</capacity><contents>500</contents><priority>2</priority>"
                            "<unusable-volume unit=\"GAL\">10</unusable-volume>") +
                       LiquidEngine("<feed>0</feed><feed>1</feed><feed>2</feed>") + LiquidEngine("")));
    AVTank& t0 = *a.propulsion.GetTank(0);
    AVTank& t1 = *a.propulsion.GetTank(1);
    AVTank& t2 = *a.propulsion.GetTank(2);
    a.Throttle(1.0);
    // The balance runs from here and not from the nominal contents, since `Load` has already
    // stepped once.
    const double start = a.Value("propulsion/total-fuel-lbs");
    double burned = 0.0;
    bool sawPriority2 = false;
    // 6000 frames are 50 s, and 50 s at 10 lbs/s is 500 lbs. The usable fuel is 50 + 60 + (500 −
    // 66) = 544 lbs, so the engine must still be fed when the loop ends.
    for (int f = 0; f < 6000; ++f) {  // 500 of the 544 usable lbs
        // Contents are read on both sides of the step, so each tank's own draw can be compared
        // within a single frame.
        const double before0 = t0.GetContents(), before1 = t1.GetContents(), before2 = t2.GetContents();
        a.Frame();
        burned += a.propulsion.GetEngine(0)->GetFuelFlowRate() * a.dt;
        const double d0 = before0 - t0.GetContents(), d1 = before1 - t1.GetContents();
        // Equal draw can only be asked for while both tanks still hold fuel. Once the smaller one
        // is empty, the other carries the demand alone.
        if (t0.GetContents() > 0.0 && t1.GetContents() > 0.0) {
            ASSERT_NEAR(d0, d1, 1e-12) << "frame " << f;  // equal priorities feed equally
        }
        if (before2 > t2.GetContents() && !sawPriority2) {
            sawPriority2 = true;
            // It starts in the step in which the first level runs dry, and takes the shortfall.
            EXPECT_EQ(t0.GetContents() + t1.GetContents(), 0.0) << "frame " << f;
            // In the changeover frame the first level gives its remainder and the third tank the
            // rest. Together they must still deliver a full frame's demand of 10 / 120 = 0.0833
            // lbs, so the engine sees no gap.
            EXPECT_NEAR(d0 + d1 + (before2 - t2.GetContents()), 10.0 * a.dt, 1e-9);
        }
    }
    EXPECT_TRUE(sawPriority2);
    EXPECT_EQ(t0.GetContents(), 0.0);
    EXPECT_NEAR(start - a.Value("propulsion/total-fuel-lbs"), burned, 1e-3 * burned);
    EXPECT_NEAR(a.propulsion.GetEngine(0)->GetFuelUsedLbs(), burned, 1e-9 * burned);
    EXPECT_FALSE(a.propulsion.GetEngine(0)->GetFuelStarved());
    // Another 10 s asks for 100 lbs where about 44 usable lbs are left, so the engine runs dry in
    // the course of this loop.
    for (int f = 0; f < 1200; ++f)
        a.Frame();
    EXPECT_EQ(t2.GetContents(), t2.GetUnusable());  // 66 lbs cannot be drawn
    EXPECT_TRUE(a.propulsion.GetEngine(0)->GetFuelStarved());  // all usable fuel gone
    // The engine without a feed was starved from its first step and burned nothing.
    EXPECT_TRUE(a.propulsion.GetEngine(1)->GetFuelStarved());
    // The count must be exactly zero, although the throttle stood at full for all 7200 frames.
    EXPECT_EQ(a.propulsion.GetEngine(1)->GetFuelUsedLbs(), 0.0);
}

// Steps through the ways fuel is held still or moved apart from burning. The checks build on one
// another: the contents left by refuelling are the starting point for the dump.
TEST(Propulsion, FuelFreezeTrimRefuelAndDump)
{
    Aircraft a;
    ASSERT_TRUE(a.Load(Tank("<capacity>100</capacity><contents>50</contents>") +
                       Tank("<capacity>100</capacity><contents>100</contents>") +
                       Tank("<capacity>200</capacity><contents>10</contents><standpipe>20</standpipe>") +
                       "<dump-rate unit=\"LBS/MIN\">600</dump-rate>" + LiquidEngine("<feed>0</feed>")));
    a.Throttle(1.0);
    // Full throttle is set first, so contents that stay at exactly 50 lbs show that the freeze
    // stops the draw, and not a lack of demand. The trim status below is checked in the same way.
    a.propulsion.SetFuelFreeze(true);
    a.Frame();
    EXPECT_EQ(a.propulsion.GetTank(0)->GetContents(), 50.0);
    a.propulsion.SetFuelFreeze(false);
    a.exec.SetTrimStatus(true);
    a.Frame();
    EXPECT_EQ(a.propulsion.GetTank(0)->GetContents(), 50.0);
    a.exec.SetTrimStatus(false);
    // The engine is shut down for a frame before refuelling, so that the balances below contain
    // only what refuelling and dumping move.
    a.Throttle(0.0);
    a.Frame();

    // Refuel: 6000 lbs/min shared among the tanks not yet full (0 and 2, not 1).
    a.Set("propulsion/refuel", 1);
    a.Frame();
    // 6000 lbs/min is 100 lbs/s, or 0.833 lbs in a frame, which two tanks share at 0.417 lbs each.
    // The full tank neither takes a share nor makes the others' shares smaller.
    const double share = 6000.0 / 60.0 * a.dt / 2.0;
    EXPECT_NEAR(a.propulsion.GetTank(0)->GetContents(), 50.0 + share, 1e-9);
    EXPECT_EQ(a.propulsion.GetTank(1)->GetContents(), 100.0);
    EXPECT_NEAR(a.propulsion.GetTank(2)->GetContents(), 10.0 + share, 1e-9);
    // Refuelling is switched off before the dump starts, otherwise its ten times larger rate would
    // cover the dump.
    a.Set("propulsion/refuel", 0);
    // Dump: 600 lbs/min from the tanks above their standpipe only.
    const double t2 = a.propulsion.GetTank(2)->GetContents();
    a.Set("propulsion/fuel_dump", 1);
    a.Frame();
    // 600 lbs/min is 0.0833 lbs a frame, split between two tanks at 0.0417 lbs each. Tank 2 holds
    // about 10.4 lbs, below its standpipe of 20, so it keeps its contents exactly and takes no
    // share of the rate.
    EXPECT_NEAR(a.propulsion.GetTank(0)->GetContents(), 50.0 + share - 600.0 / 60.0 * a.dt / 2.0, 1e-9);
    EXPECT_NEAR(a.propulsion.GetTank(1)->GetContents(), 100.0 - 600.0 / 60.0 * a.dt / 2.0, 1e-9);
    EXPECT_EQ(a.propulsion.GetTank(2)->GetContents(), t2);
}

// Tank 0 has separate full and drain locations, a radius and unusable fuel. Tank 1 is empty, so it
// adds nothing to the centre of gravity and serves only for the density check.
TEST(Tank, ContentsLocationsInertiaAndTemperature)
{
    Aircraft a;
    ASSERT_TRUE(a.Load("<tank type=\"FUEL\"><location unit=\"IN\"><x>100</x><y>0</y><z>0</z></location>"
                       "<drain_location unit=\"IN\"><x>40</x><y>0</y><z>-10</z></drain_location>"
                       "<capacity>1000</capacity><contents>1000</contents><radius unit=\"IN\">12</radius>"
                       "<unusable-volume unit=\"GAL\">10</unusable-volume><temperature>59</temperature></tank>" +
                       Tank("<capacity>100</capacity><contents>0</contents><type>JET-A</type><density>7</density>")));
    AVTank& t = *a.propulsion.GetTank(0);
    // The file gives 59 °F and the tank reports Celsius: (59 − 32) / 1.8 = 15.
    EXPECT_EQ(t.GetTemperature(), 15.0);
    // The fuel type and a density are both given, and the type's 6.74 is expected to win over the
    // written 7.
    EXPECT_EQ(a.propulsion.GetTank(1)->GetDensity(), 6.74);
    // Each row writes an absolute amount through the property, so the rows do not depend on one
    // another. For 500 of 1000 lbs the tank's centre lies at 40 + 0.5 × (100 − 40) = 70 in. A
    // property write may go below the unusable amount, down to 0, which drawing by `RemoveFuel`
    // may not.
    struct Case { double write, contents, pct, cgX; } cases[] = {
        {1500, 1000, 100, 100},  // above the capacity stores the capacity
        {500, 500, 50, 70},      // the CG moves linearly from the drain to the full location
        {0, 0, 0, 40},
        {-20, 0, 0, 40},         // never negative
    };
    for (const Case& c : cases) {
        a.Set("propulsion/tank/contents-lbs", c.write);
        EXPECT_EQ(t.GetContents(), c.contents) << c.write;
        EXPECT_EQ(a.Value("propulsion/tank/pct-full"), c.pct) << c.write;
        EXPECT_NEAR(t.GetCurrentLocation()(1), c.cgX, 1e-9) << c.write;
        a.Frame();  // the mass balance takes the tanks of the frame before
        a.Frame();
        // The weight is the 1000 lbs empty weight plus the tank. At 500 lbs the aircraft's centre
        // lies at 70 × 500 / 1500 = 23.33 in, and at 0 lbs it returns to the origin even though
        // the tank's own location reads 40.
        const double total = 1000.0 + c.contents;
        EXPECT_NEAR(a.Value("inertia/cg-x-in"), c.cgX * c.contents / total, 1e-9) << c.write;
    }
    // 10 slugs in a sphere of radius 12 in: 0.4 m r².
    a.Set("propulsion/tank/contents-lbs", 321.74048694);
    // 321.74 lbs over 32.174 ft/s² is 10 slugs, and 12 in is 1 ft, so 0.4 × 10 × 1² = 4 slug·ft².
    // The local z inertia is the same because a sphere has no preferred axis.
    EXPECT_NEAR(t.GetIxx(), 4.0, 1e-6);
    EXPECT_NEAR(a.Value("propulsion/tank/local-izz-slug_ft2"), 4.0, 1e-6);
    // Drawing stops at the unusable fuel (66 lbs) and reports it.
    a.Set("propulsion/tank/contents-lbs", 1000);
    // The return value is what remains in the tank, not what was drawn. Taking 990 of 1000 would
    // leave 10, so the draw stops at 66, and a second call changes nothing.
    EXPECT_EQ(t.RemoveFuel(990), 66.0);
    EXPECT_EQ(t.RemoveFuel(10), 66.0);
    // `AddFuel` returns the part that did not fit: 66 + 954 = 1020 in a tank for 1000 leaves 20
    // over.
    EXPECT_EQ(t.AddFuel(954), 20.0);
    EXPECT_EQ(t.GetPctFull(), 100.0);
    // The heat exchange is applied once per step.
    const double before = t.GetTemperature();
    // The tank moves towards the outside temperature by an amount proportional to the difference
    // and to the time. From 15 °C with 35 °C outside, half a second adds about 0.0003 °C, so a
    // tolerance of 1e-12 is needed to see whether the exchange ran once or twice.
    const double dT = 40.0 * std::pow(1000.0 / 1975.0, 0.666666667) * 1.115 * (35.0 - before) * 0.5 / (1000.0 * 900.0);
    EXPECT_NEAR(t.Update(0.5, 35.0), before + dT, 1e-12);
    // Priority 0 takes the tank out of use and a positive priority brings it back. The reset below
    // must also undo the 2 written here and return to the priority of 1 that a tank gets when its
    // element names none.
    a.Set("propulsion/tank/priority", 0);
    EXPECT_FALSE(t.GetSelected());
    a.Set("propulsion/tank/priority", 2);
    EXPECT_TRUE(t.GetSelected());
    t.ResetToInitial();
    EXPECT_EQ(t.GetContents(), 1000.0);
    EXPECT_EQ(t.GetPriority(), 1);
}

// Only the axes marked KG*M2 are converted, by 0.737562149 slug·ft² for each kg·m², so 10 becomes
// 7.3756. The axis without a unit is taken as slug·ft² already and stays 3.
TEST(Tank, FunctionGrainInertiaInKilogramMetres)
{
    Aircraft a;
    ASSERT_TRUE(a.Load(Tank("<capacity>100</capacity><contents>100</contents><grain_config type=\"FUNCTION\">"
                            "<ixx unit=\"KG*M2\"><function><value>10</value></function></ixx>"
                            "<iyy><function><value>3</value></function></iyy>"
                            "<izz unit=\"KG*M2\"><function><value>1</value></function></izz></grain_config>")));
    EXPECT_NEAR(a.propulsion.GetTank(0)->GetIxx(), 7.37562149, 1e-9);
    EXPECT_EQ(a.propulsion.GetTank(0)->GetIyy(), 3.0);
    EXPECT_NEAR(a.propulsion.GetTank(0)->GetIzz(), 0.737562149, 1e-12);
    EXPECT_NE(a.propulsion.GetTankReport().find("Solid Fuel"), std::string::npos);
}

// Each row breaks one rule in a definition that is otherwise as short as possible. The load must
// fail, give the reason and name the place in the file. A new refusal needs only a new row with a
// part of its message.
TEST(Propulsion, MalformedDefinitionsAreRefusedWithTheirLocation)
{
    const std::string fuel = Tank("<capacity>100</capacity><contents>50</contents>");
    const struct { const char* what; std::string xml; const char* message; } cases[] = {
        {"feed without tank", fuel + LiquidEngine("<feed>3</feed>"), "names no tank"},
        {"unknown tank kind", Tank("<capacity>1</capacity>", "WATER"), "Unknown tank type specified."},
        {"contents above capacity", Tank("<capacity>10</capacity><contents>20</contents>"), "greater than tank capacity"},
        {"unusable above capacity", Tank("<capacity>10</capacity><unusable-volume>5</unusable-volume>"),
         "lower than the amount of unusable fuel"},
        {"grain without volume", Tank("<capacity>10</capacity><contents>10</contents><radius>0</radius>"
                                      "<grain_config type=\"ENDBURNING\"><length>0</length></grain_config>"),
         "grain density is zero"},
        {"bore too large", Tank("<capacity>10</capacity><radius>1</radius><grain_config type=\"CYLINDRICAL\">"
                                "<length>10</length><bore_diameter>4</bore_diameter></grain_config>"),
         "bore diameter should be smaller"},
        {"unknown grain", Tank("<capacity>10</capacity><grain_config type=\"STAR\"/>"), "Unknown grain type"},
        {"function grain without izz", Tank("<capacity>10</capacity><grain_config type=\"FUNCTION\">"
                                            "<ixx><function><value>1</value></function></ixx>"
                                            "<iyy><function><value>1</value></function></iyy></grain_config>"),
         "an izz must be specified"},
        {"nozzle without area", fuel + "<engine><feed>0</feed><rocket_engine><isp>200</isp></rocket_engine>"
                                       "<thruster><nozzle/></thruster></engine>", "Nozzle exit area must be given"},
        {"rocket without isp", fuel + "<engine><rocket_engine/><thruster><direct/></thruster></engine>",
         "Specific Impulse <isp> must be specified"},
        {"turbine without thrust functions", fuel + "<engine><turbine_engine/><thruster><direct/></thruster></engine>",
         "IdleThrust and MilThrust"},
        {"no thruster", fuel + "<engine><rocket_engine><isp>1</isp></rocket_engine></engine>", "No thruster definition"},
        {"unknown thruster", fuel + "<engine><rocket_engine><isp>1</isp></rocket_engine><thruster><fan/></thruster></engine>",
         "Unknown thruster type"},
        {"unknown engine", fuel + "<engine><steam_engine/><thruster><direct/></thruster></engine>", "Unknown engine type"},
        {"missing engine file", fuel + "<engine file=\"nowhere\"/>", "Could not open file: nowhere"},
        {"engine file outside", fuel + "<engine file=\"/etc/passwd\"/>", "Could not open file: /etc/passwd"},
        {"engine file above", fuel + "<engine file=\"../../../etc/hostname\"/>", "Could not open file"},
    };
    // A fresh Aircraft for every row keeps a half-loaded model from reaching the next one.
    for (const auto& c : cases) {
        Aircraft a;
        // The capture has to start before `Load`, which prints the reason, and has to end in the
        // same pass, since only one capture of a stream can be open at a time.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(a.Load(c.xml)) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(err.find("In file"), std::string::npos) << c.what << ": " << err;
    }
}

// A solid motor needs full throttle to light, and once lit it ignores the throttle until its grain
// is gone. The three cases are one that stays unlit, a burn in vacuum and a burn at sea-level
// pressure.
TEST(Rocket, SolidMotorBurnsItsGrainOnce)
{
    // The order matters: the vacuum case stores the thrust that the sea-level case is compared
    // with.
    struct Case { double throttle; double pressure; bool ignites; } cases[] = {
        {0.99, 0.0, false}, {1.0, 0.0, true}, {1.0, 2116.2, true}};
    double vacuumThrust = 0.0;
    for (const auto& c : cases) {
        Aircraft a;
        // `Load` resolves engine files within the aircraft's folder, so both fixtures are copied
        // there under the names the XML uses.
        writeFile(a.dir / "Engines/srb.xml", readFile(std::string(PROPULSION_DATA) + "/Engines/srb.xml"));
        writeFile(a.dir / "Engines/srb_nozzle.xml", readFile(std::string(PROPULSION_DATA) + "/Engines/srb_nozzle.xml"));
        ASSERT_TRUE(a.Load(Tank("<radius>6</radius><grain_config type=\"ENDBURNING\"><length>40</length></grain_config>"
                                "<capacity>100</capacity><contents>100</contents>") +
                           "<engine file=\"srb\"><feed>0</feed><thruster file=\"srb_nozzle\">"
                           "<location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location></thruster></engine>"));
        auto* rocket = dynamic_cast<AVRocket*>(a.propulsion.GetEngine(0));
        ASSERT_NE(rocket, nullptr);
        a.propulsion.in.pressure = c.pressure;
        a.Throttle(c.throttle);
        a.Frame();
        a.Throttle(0.0);  // one frame of full throttle lights it for good
        double burnTime = 0.0, minThrust = 1e9;
        // 1200 frames are 10 s, twice the expected burn of 5 s, so the time after burnout is
        // covered as well.
        for (int f = 0; f < 1200; ++f) {
            a.Frame();
            // Burn time is counted on the vacuum thrust, which leaves the ambient pressure out, so
            // both burning cases can be held to the same 5 s.
            if (rocket->GetVacThrust() > 0.0)
                burnTime += a.dt;
            minThrust = std::min(minThrust, rocket->GetThrust());
            // Frame 100 is less than a second into the burn, and both cases are compared at the
            // same point of it. The difference is 0.5 ft² × 2116.2 lbs/ft² = 1058.1 lbs.
            if (f == 100 && c.ignites && c.pressure == 0.0)
                vacuumThrust = rocket->GetThrust();
            if (f == 100 && c.pressure > 0.0) {  // the nozzle's exit area × the ambient pressure
                EXPECT_NEAR(vacuumThrust - rocket->GetThrust(), 0.5 * 2116.2, 1e-6);
            }
        }
        // The back pressure is subtracted from the thrust, but a burnt-out motor in thick air must
        // not pull backwards.
        EXPECT_GE(minThrust, 0.0);
        if (!c.ignites) {
            EXPECT_EQ(rocket->GetVacTotalImpulse(), 0.0);
            // The case of 0.99 leaves the whole grain in the tank, so ignition has a real
            // threshold and does not scale with the throttle.
            EXPECT_EQ(a.propulsion.GetTank(0)->GetContents(), 100.0);
            continue;
        }
        EXPECT_NEAR(burnTime, 5.0, 0.05);
        // 100 lbs of propellant at 250 s give 25000 lbs·s, checked to 1 %.
        EXPECT_NEAR(rocket->GetVacTotalImpulse(), 250.0 * 100.0, 0.01 * 25000.0);
        EXPECT_EQ(a.propulsion.GetTank(0)->GetContents(), 0.0);
        EXPECT_NEAR(rocket->GetFuelUsedLbs(), 100.0, 1e-9);  // counted like any engine's
        EXPECT_TRUE(rocket->GetFuelStarved());
    }
}

// With a step of zero length no fuel may leave the tank, and the thrust must stay a finite number,
// which a rate found by dividing by the step would not be. Restoring the step must bring the
// engine back to normal.
TEST(Rocket, NothingBurnsWithoutATimeStep)
{
    Aircraft a;
    ASSERT_TRUE(a.Load(Tank("<capacity>100</capacity><contents>100</contents>") + LiquidEngine("<feed>0</feed>")));
    a.Throttle(1.0);
    a.propulsion.in.modelTimeStep = 0.0;
    for (int f = 0; f < 3; ++f)
        a.Frame();
    EXPECT_EQ(a.propulsion.GetTank(0)->GetContents(), 100.0);
    EXPECT_TRUE(std::isfinite(a.propulsion.GetEngine(0)->GetThrust()));
    a.propulsion.in.modelTimeStep = a.dt;
    // Two frames are needed because the thrust uses the flow of the step before. The first one
    // sets up the flow, and the second gives 3000 lbs.
    a.Frame();
    a.Frame();
    EXPECT_NEAR(a.propulsion.GetEngine(0)->GetThrust(), 300.0 * 10.0, 1e-9);  // Isp × flow, a step late
}

// Takes one jet through spin-up on the starter, light-off, idle, full thrust and cutoff. Each
// stage starts from the state the previous one settled into, so the long loops are settling times
// and cannot be reordered.
TEST(Turbine, StartsRunsAndBurnsByItsConsumption)
{
    Aircraft a;
    ASSERT_TRUE(a.Load(Tank("<capacity>5000</capacity><contents>5000</contents>") + kTurbine));
    auto* jet = dynamic_cast<AVTurbine*>(a.propulsion.GetEngine(0));
    ASSERT_NE(jet, nullptr);
    // 107 × 5000^0.2 is about 588, derived from the military thrust because the XML gives no idle
    // fuel flow.
    EXPECT_NEAR(jet->GetIdleFuelFlow(), 107.0 * std::pow(5000.0, 0.2), 1e-9);
    // With the fuel cut off the starter can only turn the engine. After 20 s both spools rest at
    // their starter speeds, and the phase must still be spin-up.
    a.Set("propulsion/cutoff_cmd", 1);
    a.Set("propulsion/starter_cmd", 1);
    for (int f = 0; f < 120 * 20; ++f)
        a.Frame();
    EXPECT_EQ(jet->GetPhase(), AVTurbine::tpSpinUp);
    EXPECT_NEAR(a.Value("propulsion/engine/n2"), 25.18, 1e-9);
    EXPECT_NEAR(a.Value("propulsion/engine/n1"), 5.21, 1e-9);
    // Opening the fuel lets the turning engine light and settle at an idle N2 of 60. The starter
    // command must have dropped back to 0 by itself, as nothing here clears it.
    a.Set("propulsion/cutoff_cmd", 0);
    for (int f = 0; f < 120 * 60; ++f)
        a.Frame();
    EXPECT_EQ(jet->GetPhase(), AVTurbine::tpRun);
    EXPECT_NEAR(a.Value("propulsion/engine/n2"), 60.0, 1e-6);
    EXPECT_EQ(a.Value("propulsion/engine/set-running"), 1.0);
    EXPECT_EQ(a.Value("propulsion/starter_cmd"), 0.0);

    a.Throttle(1.0);
    for (int f = 0; f < 120 * 60; ++f)
        a.Frame();
    const double idle = 0.04 * 5000.0;
    // 200 + 0.95 × (5000 − 200) = 4760 lbs at Mach 0.
    EXPECT_NEAR(jet->GetThrust(), idle + 0.95 * (5000.0 - idle), 1e-6);
    // The consumption grows with the square root of the temperature: √(518.67 / 389.7) × 0.9 ×
    // 0.84 is about 0.872, or some 4150 lbs an hour at 4760 lbs of thrust. `GetFuelFlowRate` is
    // per second, hence the 3600.
    const double tsfc = std::sqrt(518.67 / 389.7) * 0.9 * 0.84;  // at full core speed
    EXPECT_NEAR(jet->GetFuelFlowRate() * 3600.0, tsfc * jet->GetThrust(), 1e-6);
    EXPECT_NEAR(a.Value("forces/fbx-prop-lbs"), jet->GetThrust(), 1e-9);
    a.Set("propulsion/cutoff_cmd", 1);
    a.Frame();
    a.Frame();
    EXPECT_EQ(jet->GetPhase(), AVTurbine::tpOff);
    EXPECT_EQ(jet->GetThrust(), 0.0);
}

// The property takes an engine number, or −1 for all engines. With two engines 0 and 1 are valid,
// so 2 must be refused: the setter returns false, a message is printed and no engine starts.
TEST(Propulsion, SetRunningStartsEnginesAndRefusesUnknownOnes)
{
    Aircraft a;
    ASSERT_TRUE(a.Load(Tank("<capacity>5000</capacity><contents>5000</contents>") + kTurbine + kTurbine));
    // Looked up without the create flag, so the node has to come from the propulsion model itself.
    KSPropertyNode* setRunning = a.exec.GetPropertyManager()->GetNode("propulsion/set-running");
    ASSERT_NE(setRunning, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setRunning->setIntValue(2));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Tried to initialize a non-existent engine!"),
              std::string::npos);
    EXPECT_FALSE(a.propulsion.GetEngine(0)->GetRunning());
    EXPECT_TRUE(setRunning->setIntValue(-1));
    for (unsigned i = 0; i < 2; ++i) {
        auto* jet = dynamic_cast<AVTurbine*>(a.propulsion.GetEngine(i));
        EXPECT_TRUE(jet->GetRunning()) << i;
        EXPECT_EQ(jet->GetPhase(), AVTurbine::tpRun) << i;
        EXPECT_NEAR(jet->GetN2(), 100.0, 1e-3) << i;  // settled at the full throttle it was given
    }
    EXPECT_EQ(a.propulsion.GetTank(0)->GetContents(), 5000.0);  // settling draws no fuel
    // Starting an engine this way settles it within the call. The caller's time step must be the
    // same afterwards, or every later frame would integrate with the wrong step.
    EXPECT_EQ(a.propulsion.in.modelTimeStep, a.dt);
    // There is no engine 7, so the selection falls back to −1 and does not keep an index beyond
    // the engines.
    a.Set("propulsion/active_engine", 7);
    EXPECT_EQ(a.propulsion.GetActiveEngine(), -1);
    a.Frame();  // the simulation goes on
    EXPECT_GT(a.Value("forces/fbx-prop-lbs"), 0.0);
}

// Runs the same kind of burn through the command line tool, so the printed columns and the exit
// status are checked along with the motor.
TEST(Rocket, ProbePrintsTheBurnAndRefusesAnUnknownEngine)
{
    ScratchFolder dir;
    const std::string probe = std::string(TESSIM_PROBE) + " vehicle " + quoted(std::string(PROPULSION_DATA) + "/solid_rocket.xml");
    // 720 frames are 6 s, one second longer than the burn, so the last row must show an empty
    // tank.
    ASSERT_EQ(runTool(probe + " --set=fcs/throttle-cmd-norm=1 --frames=720"
                              " --print=propulsion/engine/thrust-lbs,propulsion/total-fuel-lbs > " + quoted(dir / "out")),
              0);
    std::istringstream csv(readFile(dir / "out"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "time,propulsion/engine/thrust-lbs,propulsion/total-fuel-lbs");
    int burning = 0;
    // Starts at a value no tank can have, so an output without data rows fails the check for 0 at
    // the end.
    double lastFuel = -1.0;
    while (std::getline(csv, line)) {
        std::istringstream row(line);
        std::string t, thrust, fuel;
        std::getline(row, t, ',');
        std::getline(row, thrust, ',');
        std::getline(row, fuel, ',');
        // Adds 1 for each row with thrust. The 600 rows expected, over 120 rows a second, are the
        // 5 s of the burn.
        burning += std::stod(thrust) > 0.0;
        lastFuel = std::stod(fuel);
    }
    EXPECT_NEAR(burning / 120.0, 5.0, 0.05);
    EXPECT_EQ(lastFuel, 0.0);
    ASSERT_EQ(runTool(probe + " --set=propulsion/set-running=9 --frames=2 --print=propulsion/total-fuel-lbs > " +
                      quoted(dir / "out2") + " 2> " + quoted(dir / "err")),
              0);
    EXPECT_NE(readFile(dir / "err").find("Tried to initialize a non-existent engine!"), std::string::npos);
    // The refused engine number is reported but does not end the run. Two frames later, at 2 / 120
    // s, the row still shows all 100 lbs because no motor was lit.
    EXPECT_NE(readFile(dir / "out2").find("\n0.0166666666667,100"), std::string::npos) << readFile(dir / "out2");
}

namespace {

// A motor of `power` (empty: its default) turning the named propeller file of the fixtures.
std::string MotorWithPropeller(const std::string& power, const std::string& propellerFile)
{
    return "<engine><electric_engine name=\"motor\">" + power + "</electric_engine><thruster file=\"" + propellerFile +
           "\"><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location></thruster></engine>";
}

// Call this before `Load`, which looks for the named file under Engines/ in the aircraft's own
// folder.
void CopyFixture(Aircraft& a, const std::string& name)
{
    writeFile(a.dir / ("Engines/" + name + ".xml"), readFile(std::string(PROPULSION_DATA) + "/Engines/" + name + ".xml"));
}

} // namespace

// The expected pair fits static momentum theory, T = 2ρAv². With 580.30 lbs and 63.08 ft/s it
// gives a disc of 580.30 / (2 × 0.0023769 × 63.08²), about 30.7 ft². Two seconds at constant power
// are enough to bring the speed to within 0.5 rpm of 2400.
TEST(Propeller, StaticThrustAndInducedVelocityByMomentumTheory)
{
    Aircraft a;
    CopyFixture(a, "stand_propeller");
    ASSERT_TRUE(a.Load(MotorWithPropeller("<power unit=\"WATTS\">98346.98279252487</power>", "stand_propeller")));
    a.propulsion.in.density = 0.0023768924;
    a.Throttle(1.0);
    for (int f = 0; f < 240; ++f)
        a.Frame();
    EXPECT_NEAR(a.Value("propulsion/engine/propeller-rpm"), 2400.0, 0.5);
    EXPECT_NEAR(a.Value("propulsion/engine/thrust-lbs"), 580.30, 0.3);
    EXPECT_NEAR(a.Value("propulsion/engine/prop-induced-velocity_fps"), 63.08, 0.02);
    EXPECT_EQ(a.Value("propulsion/engine/advance-ratio"), 0.0);
    EXPECT_NEAR(a.Value("forces/fbx-prop-lbs"), a.Value("propulsion/engine/thrust-lbs"), 1e-9);
    // The reaction torque of the absorbed power rolls the airframe against the rotation.
    EXPECT_LT(a.Value("moments/l-prop-lbsft"), 0.0);
    // An electric motor has no tank here, and its fuel count must stay at exactly zero.
    EXPECT_EQ(a.propulsion.GetEngine(0)->GetFuelUsedLbs(), 0.0);
}

// One propeller goes through governed flight, reverse and feather in turn, each phase starting
// from the blade angle and speed the last one left.
TEST(Propeller, GovernorFeatherAndReverse)
{
    Aircraft a;
    CopyFixture(a, "governed_propeller");
    ASSERT_TRUE(a.Load(MotorWithPropeller("<power unit=\"HP\">200</power>", "governed_propeller")));
    auto* prop = dynamic_cast<AVPropeller*>(a.propulsion.GetEngine(0)->GetThruster());
    ASSERT_NE(prop, nullptr);
    a.Throttle(1.0);
    a.propulsion.in.propellerAdvance[0] = 0.5;  // 1800 + 0.5 × 900 = 2250 rpm
    for (int f = 0; f < 120 * 10; ++f)
        a.Frame();
    // The governor holds the speed while the aircraft accelerates from rest to 150 ft/s.
    double worst = 0.0;
    // The airspeed rises by 150 / 2400 = 0.0625 ft/s a frame. The largest error over the whole
    // ramp is kept, so a brief excursion counts as much as a lasting one. 20 rpm is just under 1 %
    // of 2250.
    for (int f = 0; f < 120 * 20; ++f) {
        a.propulsion.in.aeroVelocity = AVColumnVector3(150.0 * f / (120.0 * 20), 0.0, 0.0);
        a.Frame();
        worst = std::max(worst, std::fabs(a.Value("propulsion/engine/engine-rpm") - 2250.0));
    }
    EXPECT_LT(worst, 20.0);
    // A blade angle strictly inside these bounds shows that the governor is still working the
    // blade and has not run it to the 40 degree stop.
    EXPECT_GT(a.Value("propulsion/engine/blade-angle"), 10.0);
    EXPECT_LT(a.Value("propulsion/engine/blade-angle"), 40.0);
    EXPECT_GT(prop->GetThrust(), 0.0);

    // Reverse: the blade goes to its reverse angle and the thrust turns negative.
    prop->SetReverse(true);
    prop->SetReverseCoef(1.0);
    a.propulsion.in.aeroVelocity = AVColumnVector3(80.0, 0.0, 0.0);
    for (int f = 0; f < 120 * 10; ++f)
        a.Frame();
    EXPECT_LT(prop->GetPitch(), 0.0);
    EXPECT_LT(prop->GetThrust(), 0.0);
    EXPECT_LT(a.Value("forces/fbx-prop-lbs"), 0.0);
    // Reverse is taken off first, so the blade movement that follows comes from the feather
    // command alone.
    prop->SetReverse(false);

    // Feather: the blade angle goes to the maximum pitch, with the motor stopped too.
    a.Throttle(0.0);
    a.propulsion.in.propellerFeather[0] = true;
    for (int f = 0; f < 120 * 30; ++f)
        a.Frame();
    EXPECT_NEAR(a.Value("propulsion/engine/blade-angle"), 40.0, 1e-3);
}

// Each row is checked after a single frame, since the power follows the throttle at once and has
// no run-up. The same figure must come out as horsepower in the property and as ft·lbs/s, 550
// times larger, from the engine.
TEST(Electric, PowerIsThrottleTimesTheRatedPower)
{
    const struct { const char* power; double throttle; double hp; } cases[] = {
        {"", 1.0, 1.0},                              // without a rating: 1 hp
        {"<power unit=\"HP\">100</power>", 1.0, 1.0 / 0.001341022 / 745.7 * 100.0},
        {"<power unit=\"WATTS\">7457</power>", 0.5, 5.0},
        {"<power unit=\"WATTS\">7457</power>", 1.2, 12.0},  // nothing limits the throttle here
    };
    for (const auto& c : cases) {
        Aircraft a;
        CopyFixture(a, "stand_propeller");
        ASSERT_TRUE(a.Load(MotorWithPropeller(c.power, "stand_propeller"))) << c.power;
        a.Throttle(c.throttle);
        a.Frame();
        EXPECT_NEAR(a.Value("propulsion/engine/power-hp"), c.hp, 1e-9) << c.power;
        EXPECT_NEAR(a.propulsion.GetEngine(0)->GetAvailablePower(), c.hp * 550.0, 1e-6) << c.power;
        EXPECT_EQ(a.propulsion.GetEngine(0)->GetFuelUsedLbs(), 0.0);
    }
}

TEST(Propeller, ProbePrintsTheStaticThrustAndRefusesAPropellerWithoutDiameter)
{
    ScratchFolder dir;
    ASSERT_EQ(runTool(std::string(TESSIM_PROBE) + " vehicle " + quoted(std::string(PROPULSION_DATA) + "/static_propeller.xml") +
                      " --frames=240 --print=propulsion/engine/thrust-lbs,propulsion/engine/prop-induced-velocity_fps > " +
                      quoted(dir / "out")),
              0);
    std::istringstream csv(readFile(dir / "out"));
    std::string line, last;
    // Only the last row is kept. After 240 frames it shows the state at 2 s, when the propeller
    // has reached its speed.
    while (std::getline(csv, line))
        last = line;
    std::istringstream row(last);
    std::string t, thrust, induced;
    std::getline(row, t, ',');
    std::getline(row, thrust, ',');
    std::getline(row, induced, ',');
    // The probe's vehicle falls under gravity: 64 ft down after 2 s the air is 0.2 % denser.
    EXPECT_NEAR(std::stod(thrust), 580.30, 0.001 * 580.30);
    EXPECT_NEAR(std::stod(induced), 63.08, 0.001 * 63.08);

    // The same stand with a propeller file that lacks its diameter.
    std::string text = readFile(std::string(PROPULSION_DATA) + "/Engines/stand_propeller.xml");
    // Cuts the whole diameter line: the closing tag has 11 characters and the twelfth is the line
    // break. The rest of the file stays as it is, so the missing diameter is the one possible
    // cause of the refusal.
    text.erase(text.find("  <diameter"), text.find("</diameter>") + 12 - text.find("  <diameter"));
    // The damaged copy keeps its name, because the stand's motor and propeller are looked up by
    // name in the Engines folder beside stand.xml.
    writeFile(dir / "Engines/stand_propeller.xml", text);
    writeFile(dir / "Engines/stand_motor.xml", readFile(std::string(PROPULSION_DATA) + "/Engines/stand_motor.xml"));
    writeFile(dir / "stand.xml", readFile(std::string(PROPULSION_DATA) + "/static_propeller.xml"));
    EXPECT_EQ(runTool(std::string(TESSIM_PROBE) + " vehicle " + quoted(dir / "stand.xml") + " --frames=1 2> " +
                      quoted(dir / "err")),
              1);
    const std::string err = readFile(dir / "err");
    EXPECT_NE(err.find("A propeller needs its diameter"), std::string::npos) << err;
    // The message must name the propeller's own file and line, not those of the aircraft that
    // includes it.
    EXPECT_NE(err.find("stand_propeller.xml: line"), std::string::npos) << err;
}

// Drives the transmission without any engine or rotor. `Update` takes the engine's power, the
// torque the thruster absorbs and the step. The stages share one object, so each begins with the
// speeds and settings left by the one before.
TEST(Transmission, ClutchFreeWheelAndBrake)
{
    AVFDMExec exec;
    const double dt = 1.0 / 120.0;
    AVTransmission t(&exec, 0, dt);
    t.SetEngineMoment(2.0);
    t.SetThrusterMoment(20.0);
    AVPropertyManager* pm = exec.GetPropertyManager();

    // Clutch 0: the sides turn apart; the engine side alone takes the engine's torque.
    pm->GetNode("propulsion/engine/clutch-ctrl-norm")->setDoubleValue(0.0);
    t.SetEngineRPM(300.0);
    t.SetThrusterRPM(300.0);
    // 300 rpm in rad/s, about 31.4. The engine delivers power, so its torque is 1000 / 31.4 =
    // 31.8.
    const double we = 300.0 * 0.10471975511965978;
    t.Update(1000.0, 50.0, dt);
    // The engine side gains 31.8 / 2 × dt, about 1.27 rpm, and the thruster side loses 50 / 20 ×
    // dt, about 0.2 rpm. Had the clutch passed anything on, both figures would differ.
    EXPECT_NEAR(t.GetEngineRPM(), 300.0 + 1000.0 / we / 2.0 * dt * 9.54929658551372, 1e-9);
    EXPECT_NEAR(t.GetThrusterRPM(), 300.0 - 50.0 / 20.0 * dt * 9.54929658551372, 1e-9);

    // Engaged and driven: the filter couples the sides rigidly within a few steps.
    pm->GetNode("propulsion/engine/clutch-ctrl-norm")->setDoubleValue(1.0);
    for (int f = 0; f < 120; ++f)
        t.Update(50000.0, 100.0, dt);
    // Exact equality is meant: once coupled the two sides share one speed, and do not just come
    // close to each other.
    EXPECT_EQ(t.GetEngineRPM(), t.GetThrusterRPM());
    EXPECT_EQ(pm->GetNode("propulsion/engine/free-wheel-transmission")->getDoubleValue(), 1.0);

    // Engine cut in flight with the air driving the rotor (autorotation): the free-wheel opens
    // and the rotor keeps its speed while the engine side runs down.
    const double rotor = t.GetThrusterRPM();
    // Friction is added to the engine side only, to pull it down quickly. The rotor may lose no
    // more than 1 % in the same second, which it can only do when nothing drags it through the
    // open free-wheel.
    t.SetEngineFriction(20000.0);
    for (int f = 0; f < 120; ++f)
        t.Update(0.0, 0.0, dt);
    EXPECT_EQ(pm->GetNode("propulsion/engine/free-wheel-transmission")->getDoubleValue(), 0.0);
    EXPECT_NEAR(t.GetThrusterRPM(), rotor, 0.01 * rotor);
    EXPECT_LT(t.GetEngineRPM(), 0.5 * rotor);
    // The friction is cleared so that the next stage measures the brake alone.
    t.SetEngineFriction(0.0);

    // Full brake with the engine off stops the rotor at 0, never below.
    t.SetMaxBrakePower(20000.0);
    pm->GetNode("propulsion/engine/brake-ctrl-norm")->setDoubleValue(1.0);
    // 60 s is far longer than the stop takes, so most of these steps brake a rotor already at
    // rest. That is where a speed below zero would show.
    for (int f = 0; f < 120 * 60; ++f)
        t.Update(0.0, 0.0, dt);
    EXPECT_EQ(t.GetThrusterRPM(), 0.0);
    EXPECT_GE(t.GetEngineRPM(), 0.0);
}

namespace {

// The thruster comes from a file, so a test using this has to copy the governed_propeller fixture
// first. With empty `keywords` the engine runs entirely on its defaults.
std::string PistonWithPropeller(const std::string& keywords)
{
    return "<engine><feed>0</feed><piston_engine name=\"piston\">" + keywords +
           "</piston_engine><thruster file=\"governed_propeller\"><location unit=\"IN\"><x>0</x><y>0</y><z>0</z>"
           "</location></thruster></engine>";
}

} // namespace

// With no keywords given, these figures pin the default values together with the formulas that
// derive others from them. Changing one default can move several of them. The displacement, for
// instance, is 360 in³ expressed in m³.
TEST(Piston, DerivedConstantsOfTheDefaultEngine)
{
    Aircraft a;
    CopyFixture(a, "governed_propeller");
    ASSERT_TRUE(a.Load(Tank("<capacity>500</capacity><contents>500</contents>") + PistonWithPropeller("")));
    auto* piston = dynamic_cast<AVPiston*>(a.propulsion.GetEngine(0));
    ASSERT_NE(piston, nullptr);
    EXPECT_NEAR(piston->GetDisplacementSI(), 0.00589934304, 1e-12);
    EXPECT_NEAR(piston->GetMeanPistonSpeedAtMaxRpm(), 34.0278, 1e-4);
    EXPECT_NEAR(piston->GetISFC(), 0.39246, 1e-5);
    EXPECT_NEAR(piston->GetMinMAP(), 22011.47, 1e-2);
    EXPECT_NEAR(piston->GetMaxMAP(), 96511.83, 1e-2);
    EXPECT_NEAR(piston->GetIntakeImpedanceFactor(), 0.146431, 1e-6);
    EXPECT_NEAR(piston->GetThrottleConstant(), 49.2673, 1e-4);
    EXPECT_EQ(piston->GetStarterRPM(), 1200.0);
    EXPECT_EQ(piston->GetStarterTorque(), 80.0);
    const std::string report = piston->DebugReport();
    for (const char* line : {"      ISFC: ", "      Throttle Constant: ", "      Intake Impedance Factor: ",
                             "      Starter Motor RPM:    1200", "      Mixture Efficiency Correlation table:"})
        EXPECT_NE(report.find(line), std::string::npos) << line;
    // The temperatures read in °F from kelvin with 459.67: ambient 518.67 °R is 59 °F.
    piston->ResetToInitial();
    EXPECT_NEAR(a.Value("propulsion/engine/cht-degF"), 59.0, 1e-9);
    EXPECT_NEAR(a.Value("propulsion/engine/egt-degF"), 59.0, 1e-9);
    EXPECT_NEAR(a.Value("propulsion/engine/oil-temperature-degF"), 59.0, 1e-9);
}

// Compares full power at three altitudes with the usual lapse rule for unsupercharged engines,
// 1.132σ − 0.132, where σ is the density ratio.
TEST(Piston, FullPowerAtSeaLevelAndTheLapseWithAltitude)
{
    struct Air { double altitudeFt, pressure, temperature, density; };
    // The sea-level row has to come first, since the other two are divided by its power.
    const Air air[] = {{0, 2116.22, 518.67, 0.0023769}, {5000, 1760.80, 500.84, 0.0020482},
                       {10000, 1455.60, 483.03, 0.0017556}};
    double seaLevelHp = 0.0;
    for (const Air& at : air) {
        Aircraft a;
        CopyFixture(a, "governed_propeller");
        ASSERT_TRUE(a.Load(Tank("<capacity>500</capacity><contents>500</contents>") +
                           PistonWithPropeller("<maxrpm>2700</maxrpm>")));
        // These replace the air that `Load` set. The total pressure equals the static pressure
        // because the aircraft stands still.
        a.propulsion.in.pressure = a.propulsion.in.totalPressure = at.pressure;
        a.propulsion.in.temperature = at.temperature;
        a.propulsion.in.density = at.density;
        a.propulsion.in.pressureRatio = at.pressure / 2116.22;
        a.Set("propulsion/set-running", 0);
        a.Throttle(1.0);
        // The best-power mixture: a fuel/air ratio of 0.088 at every altitude.
        a.propulsion.in.mixturePositions[0] = 0.999 * at.pressure / 2116.22;
        a.propulsion.in.propellerAdvance[0] = 1.0;  // governed at 2700 rpm
        for (int f = 0; f < 120 * 30; ++f)
            a.Frame();
        EXPECT_NEAR(a.Value("propulsion/engine/engine-rpm"), 2700.0, 20.0) << at.altitudeFt;
        const double hp = a.Value("propulsion/engine/power-hp");
        if (at.altitudeFt == 0) {
            seaLevelHp = hp;
            EXPECT_NEAR(hp, 200.0, 0.05 * 200.0);
        } else {
            // At 5000 ft σ is 0.862 and the rule gives 0.843 of sea-level power. At 10000 ft σ is
            // 0.739 and it gives 0.704. The engine may differ by a tenth of that.
            const double sigma = at.density / 0.0023769;
            EXPECT_NEAR(hp / seaLevelHp, 1.132 * sigma - 0.132, 0.1 * (1.132 * sigma - 0.132)) << at.altitudeFt;
        }
        EXPECT_GT(a.propulsion.GetEngine(0)->GetFuelUsedLbs(), 0.0);
    }
}

namespace {

// The power table has the same values in both speed rows, 0 at N1 = 0 and 1000 at N1 = 100, so
// power depends on N1 and not on the propeller speed. The velocity function is a constant 1. The
// caller's keywords supply the ratings.
std::string Turboprop(const std::string& keywords)
{
    return "<engine><feed>0</feed><turboprop_engine name=\"tp\">" + keywords +
           "<function name=\"EnginePowerVC\"><value>1</value></function>"
           "<table name=\"EnginePowerRPM_N1\"><independentVar lookup=\"row\">propulsion/engine/engine-rpm</independentVar>"
           "<independentVar lookup=\"column\">propulsion/engine/n1</independentVar>"
           "<tableData>     0    100\n 0  0  1000\n 3000  0  1000</tableData></table>"
           "<table name=\"ITT_N1\"><independentVar lookup=\"row\">propulsion/engine/n1</independentVar>"
           "<independentVar lookup=\"column\">propulsion/engine/n1</independentVar>"
           "<tableData>     0.1  1\n 0  15  15\n 100  300  700</tableData></table>"
           "</turboprop_engine><thruster file=\"governed_propeller\"><location unit=\"IN\"><x>0</x><y>0</y><z>0</z>"
           "</location></thruster></engine>";
}

} // namespace

TEST(Turboprop, ReverseLeverMappingAndTheTorqueLimiter)
{
    // Two runs of one engine. Without the limiter the lever mapping can be read exactly, and with
    // it the lever position becomes an output of the torque control.
    for (const bool limiter : {false, true}) {
        Aircraft a;
        CopyFixture(a, "governed_propeller");
        ASSERT_TRUE(a.Load(Tank("<capacity>2000</capacity><contents>2000</contents>") +
                           Turboprop(std::string("<maxpower>1000</maxpower><psfc>0.6</psfc><startern1>20</startern1>"
                                                 "<betarangeend>10</betarangeend><reversemaxpower>50</reversemaxpower>") +
                                     (limiter ? "<ielumaxtorque>1500</ielumaxtorque>" : ""))));
        auto* tp = dynamic_cast<AVTurboProp*>(a.propulsion.GetEngine(0));
        ASSERT_NE(tp, nullptr);
        auto* prop = dynamic_cast<AVPropeller*>(tp->GetThruster());
        a.Set("propulsion/set-running", 0);
        a.Throttle(0.0);
        a.propulsion.in.propellerAdvance[0] = 1.0;
        a.Frame();
        EXPECT_EQ(tp->GetPhase(), AVTurboProp::tpRun);  // at idle from the first frame with a time step
        for (int f = 0; f < 120 * 5; ++f)
            a.Frame();
        if (!limiter) {
            // The power lever in reverse: nothing in the beta range, then up to half power.
            a.Set("propulsion/engine/reverser", 1);
            // The beta range ends at 10 % of lever travel, and reverse power is capped at 50 %. A
            // lever at 0.55 gives (0.55 − 0.10) / (1 − 0.10) × 0.5 = 0.25, and one at 0.05 is
            // still inside the beta range and gives 0.
            const struct { double lever, effective; } reverse[] = {{0.05, 0.0}, {0.55, 0.25}, {1.0, 0.5}};
            for (const auto& c : reverse) {
                a.Throttle(c.lever);
                a.Frame();
                EXPECT_NEAR(tp->GetThrottlePosition(), c.effective, 1e-12) << c.lever;
            }
            continue;
        }
        // Full lever: while the torque is over its limit the limiter pulls the lever back at 0.1/s.
        a.Throttle(1.0);
        int pulled = 0;
        for (int f = 0; f < 120 * 20; ++f) {
            // Position and torque are read before the step, because the limiter acts on the torque
            // that the previous frame left behind.
            const double before = tp->GetThrottlePosition();
            const double torque = std::fabs(prop->GetTorqueVector()(1));
            a.Frame();
            // Only frames that begin above 1500 are judged, as the pull-back rate holds only
            // there. Frame 0 is left out because the lever has just jumped from idle, so `before`
            // is not yet the limited position. One frame at 0.1/s takes off 0.00083.
            if (tp->GetIeluIntervent() && torque > 1500.0 && f > 0) {
                EXPECT_NEAR(tp->GetThrottlePosition(), before - 0.1 * a.dt, 1e-12) << f;
                ++pulled;
            }
        }
        // Makes sure that the condition above was met at least once, since otherwise the loop
        // would have checked nothing.
        EXPECT_GT(pulled, 0);
        EXPECT_GT(tp->GetFuelUsedLbs(), 0.0);
    }
}

// The first two rows leave out one required value each, and the third gives all three values but
// none of the tables and functions. One message lists a whole group, so the same text is expected
// whichever member is absent.
TEST(Turboprop, RequiredValuesAndTablesAreRefused)
{
    const std::string tank = Tank("<capacity>10</capacity><contents>10</contents>");
    const struct { std::string xml; const char* message; } cases[] = {
        {Turboprop("<psfc>0.6</psfc><startern1>20</startern1>"), "maxpower, startern1 and psfc"},
        {Turboprop("<maxpower>1000</maxpower><startern1>20</startern1>"), "maxpower, startern1 and psfc"},
        {"<engine><feed>0</feed><turboprop_engine><maxpower>1</maxpower><psfc>1</psfc><startern1>1</startern1>"
         "</turboprop_engine><thruster><direct/></thruster></engine>", "EnginePowerRPM_N1, EnginePowerVC and ITT_N1"},
    };
    for (const auto& c : cases) {
        Aircraft a;
        CopyFixture(a, "governed_propeller");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(a.Load(tank + c.xml));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("In file"), std::string::npos) << err;
    }
}

TEST(Propulsion, EngineTablesArePublishedUnderTheirEngine)
{
    // Twins: two motors on one propeller file, two turboprops. Each named table of an engine
    // or its propeller is its engine's property, so the second engine claims none of the first's.
    const struct { const char* what; std::string engine; const char* table; } cases[] = {
        {"propeller", MotorWithPropeller("", "stand_propeller"), "C_THRUST"},
        {"turboprop", Turboprop("<maxpower>1000</maxpower><psfc>0.6</psfc><startern1>20</startern1>"), "ITT_N1"},
    };
    for (const auto& c : cases) {
        Aircraft a;
        CopyFixture(a, "stand_propeller");
        CopyFixture(a, "governed_propeller");
        ASSERT_TRUE(a.Load(Tank("<capacity>10</capacity><contents>10</contents>") + c.engine + c.engine)) << c.what;
        ASSERT_EQ(a.propulsion.GetNumEngines(), 2u) << c.what;
        AVPropertyManager* pm = a.exec.GetPropertyManager();
        // The index is written out for both engines, because a path without one means the first
        // engine.
        for (const char* engine : {"propulsion/engine[0]/", "propulsion/engine[1]/"}) {
            KSPropertyNode* node = pm->GetNode(engine + std::string(c.table));
            ASSERT_NE(node, nullptr) << c.what << " " << engine;
            // Being tied means that the node reads from the engine's own table, where a plain node
            // would only hold a number.
            EXPECT_TRUE(node->isTied()) << c.what << " " << engine;
        }
        // A node under the bare table name would be shared by every engine, so none may exist at
        // the root.
        EXPECT_FALSE(pm->HasNode(c.table)) << c.what;
    }
}

namespace {

// Pitching the thruster up by 90 degrees turns its thrust axis from forward to upward. Lift then
// appears as negative body z force, and the airflow along body x lies in the rotor disc.
const char* kUpright = "<orient unit=\"DEG\"><roll>0</roll><pitch>90</pitch><yaw>0</yaw></orient>";

// A motor turning a rotor of the given keywords, standing upright at the centre of gravity.
std::string MotorWithRotor(const std::string& keywords, const std::string& thrusterExtras = kUpright)
{
    return "<engine><electric_engine name=\"motor\"><power unit=\"HP\">800</power></electric_engine><thruster>"
           "<location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location>" + thrusterExtras + "<rotor name=\"main\">" +
           keywords + "</rotor></thruster></engine>";
}

// A four-bladed rotor of 30 ft turned at 400 rpm from outside.
const char* kHoverRotor = "<diameter unit=\"FT\">30</diameter><numblades>4</numblades><chord unit=\"FT\">1.2</chord>"
                          "<nominalrpm>400</nominalrpm><liftcurveslope>5.7</liftcurveslope>"
                          "<twist unit=\"RAD\">-0.14</twist><ExternalRPM>-1</ExternalRPM>";

// Gives null when the engine turns something other than a rotor, so a caller has to be sure of its
// XML or check the result.
AVRotor* RotorOf(Aircraft& a, unsigned engine = 0)
{
    return dynamic_cast<AVRotor*>(a.propulsion.GetEngine(engine)->GetThruster());
}

// The search resumes one character after each hit, so overlapping matches are counted too. The
// count lets a test demand exactly five warnings, where a plain search could not notice a sixth.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// With only the diameter given, all other figures are estimated from it or from one another,
// starting with the nominal speed and the chord. The expected values are rebuilt here in the same
// order, so one wrong estimate shows up in those that follow from it.
TEST(Rotor, DiameterAloneTakesTheEstimates)
{
    Aircraft a;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(a.Load(MotorWithRotor("<diameter unit=\"FT\">42</diameter>")));
    const std::string err = testing::internal::GetCapturedStderr();
    AVRotor* rotor = RotorOf(a);
    ASSERT_NE(rotor, nullptr);
    EXPECT_EQ(rotor->GetType(), AVThruster::ttRotor);
    EXPECT_EQ(rotor->GetRadius(), 21.0);
    EXPECT_EQ(rotor->GetBladeCount(), 3);
    // 750 / 21 = 35.7 rad/s, or 341.05 rpm. The upper limit is twice that, while the lower one is
    // a fixed 1 rpm.
    const double nominal = 750.0 / 21.0 / (2.0 * M_PI) * 60.0;  // a tip speed of 750 ft/s
    EXPECT_NEAR(rotor->GetNominalRPM(), 341.0, 0.05);
    EXPECT_NEAR(rotor->GetNominalRPM(), nominal, 1e-9);
    EXPECT_EQ(rotor->GetMinimalRPM(), 1.0);
    EXPECT_NEAR(rotor->GetMaximalRPM(), 2.0 * nominal, 1e-9);
    EXPECT_NEAR(rotor->GetBladeChord(), 2.0 * M_PI / 3.0, 1e-12);
    // Solidity is blades × chord / (π × radius): 3 × 2.094 / (π × 21) = 2 / 21, about 0.095.
    EXPECT_NEAR(rotor->GetSolidity(), 2.0 / 21.0, 1e-12);
    // The 1.05 ft taken off the radius is 5 % of 21 ft. The result is about 995 slug·ft², from
    // which the polar and gear moments follow by fixed factors.
    const double flapping = 0.57 * std::pow(2.0 * M_PI / 3.0, 2) * std::pow(21.0 - 1.05, 2);
    EXPECT_NEAR(rotor->GetBladeFlappingMoment(), flapping, 1e-9);
    EXPECT_NEAR(rotor->GetPolarMoment(), 3.3 * flapping, 1e-9);
    EXPECT_NEAR(rotor->GetGearMoment(), 0.33 * flapping, 1e-9);
    // Air density is left out of this Lock number and multiplied in on the next line, which gives
    // about 5.8. The lag is then 16 / (5.8 × 35.7), about 0.077 s.
    const double lock = 2.0 * M_PI / 3.0 * 6.0 * std::pow(21.0, 4) / flapping;
    EXPECT_NEAR(rotor->GetInflowLag(), 16.0 / (0.002356 * lock * nominal * M_PI / 30.0), 1e-6);
    ASSERT_NE(rotor->GetTransmission(), nullptr);
    // Warnings for the five values a rotor should state, and for nothing else.
    EXPECT_EQ(Count(err, "missing element"), 5u) << err;
    for (const char* w : {"rotor: missing element 'numblades' using estimated value: 3",
                          "rotor: missing element 'gearratio' using estimated value: 1",
                          "rotor: missing element 'nominalrpm' using estimated value: 341.046",
                          "rotor: missing element 'chord' using estimated value: 2.0944",
                          "rotor: missing element 'inflowlag' using estimated value: "})
        EXPECT_NE(err.find(w), std::string::npos) << w << "\n" << err;
    const std::string report = rotor->ConfigurationReport();
    for (const char* line : {"\n    Rotor Name: main", "      Diameter = 42 ft.", "      Number of Blades = 3",
                             "      Lock Number = ", "      Control Mapping = Main Rotor"})
        EXPECT_NE(report.find(line), std::string::npos) << line;
    // The first frame raises the speed to its minimum; the speed goes out as the thruster's value.
    EXPECT_EQ(rotor->GetRPM(), 1.0);
    EXPECT_EQ(rotor->GetOutputLabels(0, ","), "main RPM (engine 0)");
}

// The controls a rotor offers and the source of its speed are recognised by the properties it
// creates. Each row therefore lists nodes that must exist and nodes that must not.
TEST(Rotor, SenseControlMappingAndSpeedSources)
{
    const struct {
        const char* what;
        std::string engines;
        const char* message;              // on the error stream while loading, or empty
        std::vector<const char*> exists;  // properties the rotor of engine 0 has
        std::vector<const char*> absent;  // and has not
    } cases[] = {
        {"lower-case tail", MotorWithRotor("<controlmap>tail</controlmap>"), "",
         {"propulsion/engine[0]/antitorque-ctrl-rad"},
         {"propulsion/engine[0]/collective-ctrl-rad", "propulsion/engine[0]/lateral-ctrl-rad",
          "propulsion/engine[0]/longitudinal-ctrl-rad"}},
        {"tandem", MotorWithRotor("<controlmap>TANDEM</controlmap>"), "",
         {"propulsion/engine[0]/tail-collective-ctrl-rad", "propulsion/engine[0]/lateral-ctrl-rad"},
         {"propulsion/engine[0]/collective-ctrl-rad"}},
        {"MAIN is no keyword", MotorWithRotor("<controlmap>MAIN</controlmap>"),
         "# found unknown controlmap: 'MAIN' using main rotor config.",
         {"propulsion/engine[0]/collective-ctrl-rad", "propulsion/engine[0]/longitudinal-ctrl-rad"}, {}},
        {"source defined later", MotorWithRotor("<ExternalRPM>1</ExternalRPM>") + MotorWithRotor(""),
         "# discarded given RPM source (1) and switched to external control (-1).",
         {"propulsion/engine[0]/x-rpm-dict"}, {"propulsion/engine[0]/clutch-ctrl-norm"}},
        {"source -2", MotorWithRotor("<ExternalRPM>-2</ExternalRPM>"),
         "# Engine number 0, given ExternalRPM value '-2' unhandled.", {}, {"propulsion/engine[0]/x-rpm-dict"}},
        {"sense 0.05", MotorWithRotor("", std::string(kUpright) + "<sense>0.05</sense>"), "",
         {"propulsion/engine[0]/clutch-ctrl-norm", "propulsion/engine[0]/free-wheel-transmission"}, {}},
    };
    for (const auto& c : cases) {
        Aircraft a;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(a.Load(c.engines)) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        if (*c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << c.what << "\n" << err;
        }
        AVPropertyManager* pm = a.exec.GetPropertyManager();
        // The nodes are checked before any frame runs and before `Value` is called, since that
        // would create a node it does not find.
        for (const char* p : c.exists)
            EXPECT_TRUE(pm->HasNode(p)) << c.what << " " << p;
        for (const char* p : c.absent)
            EXPECT_FALSE(pm->HasNode(p)) << c.what << " " << p;
        for (int f = 0; f < 10; ++f)
            a.Frame();
        AVRotor* rotor = RotorOf(a);
        EXPECT_NE(rotor->GetTorque(), 0.0) << c.what;
        // Converting one side to a string makes this compare the text. Two plain character
        // pointers would be compared by address.
        if (c.what == std::string("sense 0.05")) {
            // A sense as small as 0.05 counts as 0, meaning no net direction of rotation. The
            // rotor still absorbs torque but passes none of it on to the airframe as yaw.
            EXPECT_EQ(rotor->GetSense(), 0.0);
            EXPECT_EQ(a.Value("moments/n-prop-lbsft"), 0.0);  // no reaction to the torque
        } else {
            // The torque's reaction, all of the yaw moment of a rotor at the centre of gravity.
            EXPECT_NEAR(a.propulsion.GetEngine(0)->GetMoments()(3), rotor->GetTorque(), 1e-9 * std::fabs(rotor->GetTorque()))
                << c.what;
        }
        if (c.what == std::string("source -2")) {
            EXPECT_FALSE(rotor->HasRPMSourceNode());
            EXPECT_EQ(rotor->GetRPM(), rotor->GetMinimalRPM());  // nothing turns it
        }
        if (c.what == std::string("lower-case tail")) {
            EXPECT_EQ(rotor->GetControlMap(), AVRotor::TailRotor);
        }
    }
}

// Engine 1 takes its speed from engine 0 across two different gear ratios. Written as 300 rpm on
// the engine side, the speed becomes 300 / 10 = 30 at the main rotor and 30 × 10 / 2 = 150 at the
// tail rotor.
TEST(Rotor, TailRotorTurnsWithTheMainRotorThroughTheGearRatios)
{
    Aircraft a;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(a.Load(MotorWithRotor("<gearratio>10</gearratio><ExternalRPM>-1</ExternalRPM><maxrpm>1000</maxrpm>") +
                       MotorWithRotor("<controlmap>TAIL</controlmap><gearratio>2</gearratio><ExternalRPM>0</ExternalRPM>"
                                      "<maxrpm>5000</maxrpm>")));
    testing::internal::GetCapturedStderr();
    AVRotor* tail = RotorOf(a, 1);
    EXPECT_EQ(tail->GetRPMSource(), 0);
    EXPECT_EQ(tail->GetSourceGearRatio(), 10.0);
    a.Set("propulsion/engine[0]/x-rpm-dict", 300.0);
    // Two frames leave time for the written speed to reach the main rotor and then the tail rotor
    // that reads from it.
    a.Frame();
    a.Frame();
    // The written speed is the engine side's: the rotor turns at it over its gear ratio.
    EXPECT_EQ(a.Value("propulsion/engine[0]/rotor-rpm"), 30.0);
    EXPECT_EQ(a.Value("propulsion/engine[0]/engine-rpm"), 300.0);
    // Engine 0's rotor speed × its gear ratio over the tail rotor's: one engine speed for both.
    EXPECT_EQ(a.Value("propulsion/engine[1]/rotor-rpm"), 150.0);
    EXPECT_EQ(a.Value("propulsion/engine[1]/engine-rpm"), 300.0);
}

// Checks a settled hover against closed formulas, first each theory separately and then their
// common solution. 20 s let the lagged inflow settle. The formulas hold only for still air and no
// climb, which is how `Load` leaves the aircraft.
TEST(Rotor, HoverMatchesMomentumAndBladeElementTheory)
{
    Aircraft a;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(a.Load(MotorWithRotor(kHoverRotor)));
    testing::internal::GetCapturedStderr();
    AVRotor* rotor = RotorOf(a);
    const double theta0 = 0.14, twist = -0.14, slope = 5.7, R = 15.0, rho = 0.0023769;
    a.Set("propulsion/engine/x-rpm-dict", 400.0);
    a.Set("propulsion/engine/collective-ctrl-rad", theta0);
    for (int f = 0; f < 120 * 20; ++f)
        a.Frame();
    const double sigma = rotor->GetSolidity();
    EXPECT_NEAR(sigma, 4.0 * 1.2 / (M_PI * R), 1e-12);
    const double ct = a.Value("propulsion/engine/thrust-coefficient");
    const double nu = a.Value("propulsion/engine/induced-inflow-ratio");
    const double lambda = a.Value("propulsion/engine/inflow-ratio");
    EXPECT_NEAR(lambda, -nu, 1e-12);  // no climb: all the inflow is induced
    // Momentum theory: C_T = 2λ²; blade elements: C_T/σ = (a/2)(θ0/3 + θtw/4 + λ/2).
    EXPECT_NEAR(ct, 2.0 * lambda * lambda, 0.005 * ct);
    EXPECT_NEAR(ct / sigma, slope / 2.0 * (theta0 / 3.0 + twist / 4.0 + lambda / 2.0), 0.005 * ct / sigma);
    // Both at once: 2ν² + (σa/4)ν − (σa/2)(θ0/3 + θtw/4) = 0.
    const double b = sigma * slope / 4.0, c = -sigma * slope / 2.0 * (theta0 / 3.0 + twist / 4.0);
    const double nuSolved = (-b + std::sqrt(b * b - 8.0 * c)) / 4.0;
    EXPECT_NEAR(nu, nuSolved, 0.005 * nuSolved);

    // 400 rpm at 15 ft is a tip speed of about 628 ft/s. With ν = 0.0186 the thrust comes to some
    // 458 lbs and the induced velocity to 11.7 ft/s.
    const double vTip = 400.0 * M_PI / 30.0 * R;
    const double thrust = ct * rho * M_PI * R * R * vTip * vTip;
    EXPECT_NEAR(a.Value("propulsion/engine/thrust-lbs"), thrust, 1e-9 * thrust);
    EXPECT_NEAR(a.Value("forces/fbz-prop-lbs"), -thrust, 1e-6 * thrust);  // upward
    EXPECT_NEAR(a.Value("forces/fbx-prop-lbs"), 0.0, 1e-9 * thrust);
    EXPECT_NEAR(a.Value("propulsion/engine/vi-fps"), nu * vTip, 1e-9);
    // No wind: no advance, no flapping, no in-plane force.
    EXPECT_EQ(a.Value("propulsion/engine/advance-ratio"), 0.0);
    EXPECT_EQ(rotor->GetDragForce(), 0.0);
    EXPECT_EQ(a.Value("propulsion/engine/a1-rad"), 0.0);
    EXPECT_EQ(a.Value("propulsion/engine/b1-rad"), 0.0);
    EXPECT_GT(a.Value("propulsion/engine/a0-rad"), 0.0);  // the blades cone up
    // Torque: profile drag plus the induced power.
    const double delta = 0.009 + 0.3 * std::pow(6.0 * ct / (sigma * slope), 2);
    const double torque = 4.0 * rho * 1.2 * delta * vTip * vTip * R * R / 8.0 - lambda * thrust * R;
    EXPECT_NEAR(a.Value("propulsion/engine/torque-lbsft"), torque, 1e-6 * torque);
    EXPECT_EQ(a.Value("propulsion/engine/rotor-rpm"), 400.0);
}

// Puts the rotor into states where a formula could divide by zero or leave its range, and requires
// every output to stay finite. Each case then has its own check as well.
TEST(Rotor, ForwardFlightGroundEffectAndDegenerateStates)
{
    struct Case {
        const char* what;
        std::string keywords;
        double u, height, density;
    };
    // Hover comes first because its thrust and inflow are the reference for ground effect. Where a
    // row overrides a keyword of the base rotor, its element stands in front, as the first of two
    // equal elements is the one that counts.
    const Case cases[] = {
        {"hover", kHoverRotor, 0.0, 100.0, 0.0023769},
        {"fast forward flight", kHoverRotor, 2000.0, 100.0, 0.0023769},
        {"in ground effect", std::string(kHoverRotor) + "<groundeffectexp>0.1</groundeffectexp>", 0.0, -5.0, 0.0023769},
        {"no lift slope, no thrust coefficient", std::string("<liftcurveslope>0</liftcurveslope>") + kHoverRotor, 30.0,
         100.0, 0.0023769},
        {"no air", kHoverRotor, 30.0, 100.0, 0.0},
        {"no blades", std::string("<numblades>0</numblades>") + kHoverRotor, 30.0, 100.0, 0.0023769},
    };
    double hoverThrust = 0.0, hoverInflow = 0.0;
    for (const Case& c : cases) {
        Aircraft a;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(a.Load(MotorWithRotor(c.keywords))) << c.what;
        testing::internal::GetCapturedStderr();
        AVRotor* rotor = RotorOf(a);
        a.Set("propulsion/engine/x-rpm-dict", 400.0);
        a.Set("propulsion/engine/collective-ctrl-rad", 0.14);
        a.propulsion.in.density = c.density;
        a.propulsion.in.heightAboveGround = c.height;
        // Air along body x, which for the upright rotor lies in the disc.
        a.propulsion.in.aeroVelocity = AVColumnVector3(c.u, 0.0, 0.0);
        a.propulsion.in.aeroRates = AVColumnVector3(0.0, 0.02, 0.0);
        for (int f = 0; f < 120 * 5; ++f)
            a.Frame();
        // These outputs include the angles and flapping terms, which are found from ratios that
        // lose their meaning without air, blades or thrust.
        for (double v : {rotor->GetThrust(), rotor->GetTorque(), rotor->GetHForceAngle(), rotor->GetSideForce(),
                         rotor->GetConingAngle(), rotor->GetFlapLong(), rotor->GetFlapLat(), rotor->GetThetaDownwash(),
                         rotor->GetPhiDownwash(), a.Value("forces/fbz-prop-lbs"), a.Value("moments/m-prop-lbsft")})
            EXPECT_TRUE(std::isfinite(v)) << c.what;
        const std::string what = c.what;
        if (what == "hover") {
            hoverThrust = rotor->GetThrust();
            hoverInflow = rotor->GetInducedInflowRatio();
        } else if (what == "fast forward flight") {
            // 2000 ft/s over a tip speed of 628 would be an advance ratio of about 3.2, so the
            // limit of 0.7 is well exceeded.
            EXPECT_EQ(rotor->GetAdvanceRatio(), 0.7);  // held there
        } else if (what == "in ground effect") {
            // Below the ground counts as on it: the disc's own wake pushes back, less inflow, more thrust.
            EXPECT_LT(rotor->GetInducedInflowRatio(), 0.9 * hoverInflow);
            EXPECT_GT(rotor->GetThrust(), hoverThrust);
        } else if (what == "no lift slope, no thrust coefficient") {
            EXPECT_EQ(rotor->GetThrustCoefficient(), 0.0);
            EXPECT_EQ(rotor->GetHForceAngle(), 0.0);
        } else {
            // Reached by the rows without air and without blades, where the thrust must be exactly
            // zero and not just small.
            EXPECT_EQ(rotor->GetThrust(), 0.0) << c.what;
        }
    }
}

// No external speed source is given, so the motor turns the rotor through the rotor's own
// transmission. The speed is then a result of power against torque, and the checks are bounds and
// ratios in place of fixed figures.
TEST(Rotor, EngineDrivesTheRotorThroughItsDriveTrain)
{
    Aircraft a;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(a.Load(MotorWithRotor("<diameter unit=\"FT\">30</diameter><numblades>4</numblades>"
                                      "<chord unit=\"FT\">1.2</chord><nominalrpm>400</nominalrpm>"
                                      "<twist>0</twist><gearratio>6</gearratio><inflowlag>0.1</inflowlag>")));
    testing::internal::GetCapturedStderr();
    AVRotor* rotor = RotorOf(a);
    AVTransmission* drive = rotor->GetTransmission();
    ASSERT_NE(drive, nullptr);
    // Spun up from rest, the two sides lock once the free-wheel filter has risen.
    a.Set("propulsion/engine/collective-ctrl-rad", 0.12);
    a.Throttle(0.5);
    // A minute at half throttle carries the rotor from its minimum speed to a steady one. Being
    // below the maximum shows that the rotor's torque balances the motor, and not that the speed
    // has met its limit.
    for (int f = 0; f < 120 * 60; ++f)
        a.Frame();
    EXPECT_EQ(a.Value("propulsion/engine/free-wheel-transmission"), 1.0);
    const double spun = a.Value("propulsion/engine/rotor-rpm");
    EXPECT_GT(spun, 200.0);
    EXPECT_LT(spun, rotor->GetMaximalRPM());
    // With the free-wheel locked, the engine side turns at exactly the gear ratio times the rotor
    // speed.
    EXPECT_NEAR(a.Value("propulsion/engine/engine-rpm"), 6.0 * spun, 1e-9 * spun);
    EXPECT_GT(a.Value("propulsion/engine/thrust-lbs"), 0.0);

    // Clutch out: the rotor runs down on its own torque while the motor's side speeds up.
    a.Set("propulsion/engine/clutch-ctrl-norm", 0.0);
    for (int f = 0; f < 120; ++f)
        a.Frame();
    EXPECT_LT(a.Value("propulsion/engine/rotor-rpm"), spun);
    // The transmission reports both sides on one scale, where they are equal while locked, so no
    // gear ratio enters this comparison.
    EXPECT_GT(drive->GetEngineRPM(), drive->GetThrusterRPM());
}

TEST(Rotor, TurbopropTorqueLimiterReadsTheRotorTorque)
{
    // A turboshaft on a rotor turned from outside: the rotor's torque is what the limiter holds.
    std::string engine = Turboprop("<maxpower>1000</maxpower><psfc>0.6</psfc><startern1>20</startern1>"
                                   "<ielumaxtorque>10</ielumaxtorque>");
    const std::string thruster = "<thruster file=\"governed_propeller\">";
    // The helper's XML names a propeller file. Its opening tag is replaced first and the rotor is
    // then inserted ahead of the closing tag, which leaves the engine part as the other turboprop
    // tests use it.
    engine.replace(engine.find(thruster), thruster.size(), "<thruster>" + std::string(kUpright));
    engine.insert(engine.find("</thruster>"), std::string("<rotor name=\"main\">") + kHoverRotor + "</rotor>");
    Aircraft a;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(a.Load(Tank("<capacity>2000</capacity><contents>2000</contents>") + engine));
    testing::internal::GetCapturedStderr();
    auto* tp = dynamic_cast<AVTurboProp*>(a.propulsion.GetEngine(0));
    ASSERT_NE(tp, nullptr);
    // The outside speed fixes the rotor at 400 rpm, so its torque comes from the collective and
    // not from the engine's power. It stays far above the limit of 10, whatever the limiter does
    // to the lever.
    a.Set("propulsion/engine/x-rpm-dict", 400.0);
    a.Set("propulsion/engine/collective-ctrl-rad", 0.14);
    a.Set("propulsion/set-running", 0);
    a.Throttle(1.0);
    for (int f = 0; f < 120; ++f)
        a.Frame();
    EXPECT_GT(RotorOf(a)->GetTorque(), 10.0);
    EXPECT_TRUE(tp->GetIeluIntervent());
    // At 0.1/s the limiter can take about 0.1 off the lever in this one second, so the check asks
    // only that it has moved below full.
    EXPECT_LT(tp->GetThrottlePosition(), 1.0);
}
