// The simulator's Tessim adapter flying the petrel over a flat scene: refusal of aircraft it
// cannot load, the per-step exchange, an air start trimmed and flown hands-off, a ground
// start, a take-off and climb, and the freeze after a crash. Time is the model's own step,
// driven by the test.
#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/propulsion/propulsion.hpp"
#include "src/FDM/Tessim/propulsion/tank.hpp"
#include "src/FDM/Tessim/tessim.hpp"
#include "src/FDM/Tessim/vehicle/atmosphere.hpp"
#include "src/FDM/Tessim/vehicle/auxiliary.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"
#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/file_streams.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

using fdmtest::FdmTest;

const std::string kPetrelDir = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel";
// A level square of grass 2 km across, 100 m above the ellipsoid at 45 N, 45 E.
const char* const kFlatScene = "material grass friction 0.8 rolling 0.02 bumpiness 0\n"
                               "tile 45 45 100\n"
                               "use grass\n"
                               "plane 1000\n";
constexpr double kDt = 1.0 / 120.0;
// The scene's ground: 100 m above the ellipsoid.
constexpr double kGroundFt = 100 / 0.3048;

class TessimAdapterTest : public FdmTest
{
protected:
    void SetUp() override
    {
        FdmTest::SetUp();
        loadScene(kFlatScene);
        avSetString("/sim/aircraft-dir", kPetrelDir);
        avSetString("/sim/aero", "petrel");
        avSetDouble("/sim/presets/latitude-deg", 45);
        avSetDouble("/sim/presets/longitude-deg", 45);
        avSetDouble("/sim/presets/heading-deg", 90);
        avSetDouble("/environment/temperature-degc", 15);
        avSetDouble("/environment/pressure-inhg", 29.92);
        avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
        avSetInt("/controls/engines/engine/magnetos", 3);
        avSetDouble("/controls/engines/engine/mixture", 1.0);
    }
    void TearDown() override
    {
        if (model && model->is_bound())
            model->unbind();
        model.reset();
        FdmTest::TearDown();
    }

    void airStart(double altitudeFt, double kts, bool trim)
    {
        avSetBool("/sim/presets/onground", false);
        avSetBool("/sim/presets/trim", trim);
        avSetDouble("/sim/presets/altitude-ft", altitudeFt);
        avSetString("/sim/presets/speed-set", "knots");
    avSetDouble("/sim/presets/pitch-deg", 0.424);  // the start's preset attitude
        avSetDouble("/sim/presets/airspeed-kt", kts);
        start();
    }
    void groundStart(bool trim, bool running)
    {
        avSetBool("/sim/presets/onground", true);
        avSetBool("/sim/presets/trim", trim);
        avSetBool("/sim/presets/running", running);
        avSetDouble("/sim/presets/altitude-ft", kGroundFt);
        start();
    }
    void start()
    {
        model = std::make_unique<AVTessim>(kDt);
        model->init();
        model->bind();
    }
    void fly(double seconds)
    {
        for (int i = 0, n = int(std::lround(seconds / kDt)); i < n; ++i)
            model->update(kDt);
    }
    Tessim::AVFDMExec* exec() { return model->executive(); }
    static double get(const char* path) { return avGetDouble(path); }

    std::unique_ptr<AVTessim> model;
};

TEST_F(TessimAdapterTest, AircraftThatCannotBeLoadedAreRefusedWithTheirCause)
{
    const KSPath dir = data / "Aircraft" / "bare";
    keelson::Dir(dir).create(0755);
    {
        // A definition without any contact unit would sink through the ground.
        std::ofstream out((dir / "bare.xml").utf8Str());
        out << "<fdm_config name=\"bare\" version=\"2.0\"><metrics><wingarea unit=\"FT2\">100</wingarea></metrics>"
               "<mass_balance><ixx>100</ixx><iyy>100</iyy><izz>100</izz><emptywt>1000</emptywt>"
               "<location name=\"CG\" unit=\"IN\"><x>0</x><y>0</y><z>0</z></location></mass_balance>"
               "<ground_reactions/></fdm_config>";
    }
    struct Case {
        const char* dir;
        const char* aero;
        const char* cause;
    };
    const std::string bare = dir.utf8Str();
    for (const Case& c : {Case{kPetrelDir.c_str(), "nosuch", "'nosuch'"}, Case{kPetrelDir.c_str(), "", "''"},
                          Case{kPetrelDir.c_str(), "../ufo/ufo-set", "is not a file of the aircraft folder"},
                          Case{bare.c_str(), "bare", "has no gear or contact unit"}}) {
        avSetString("/sim/aircraft-dir", c.dir);
        avSetString("/sim/aero", c.aero);
        try {
            AVTessim refused(kDt);
            ADD_FAILURE() << c.aero << " was loaded";
        } catch (const ks_exception& e) {
            EXPECT_NE(std::string(e.getMessage()).find(c.cause), std::string::npos) << e.getMessage();
        }
    }
}

// The output files an aircraft or a run script asks for are written to the user's export
// folder, and only there.
TEST_F(TessimAdapterTest, OutputFilesGoToTheExportFolder)
{
    keelson::Dir(home / "Export").create(0755);
    if (globals->getDataRoot().isNull())
        globals->setDataRoot(data);
    avInitAllowedPaths();  // the simulator's write allow-list
    const KSPath directives = data / "outputs.xml";
    {
        std::ofstream out(directives.utf8Str());
        out << "<output type=\"CSV\" name=\"flight.csv\" rate=\"20\"><velocities>ON</velocities></output>";
    }
    avSetBool("/sim/presets/onground", false);
    avSetDouble("/sim/presets/altitude-ft", 3000);
    avSetDouble("/sim/presets/airspeed-kt", 100);
    // Loaded as the aircraft's own output elements are, before the run starts.
    model = std::make_unique<AVTessim>(kDt);
    ASSERT_TRUE(exec()->SetOutputDirectives(directives));
    model->init();
    model->bind();
    fly(0.5);
    model->unbind();
    model.reset();  // the files are closed
    std::ifstream csv((home / "Export" / "flight.csv").utf8Str());
    ASSERT_TRUE(csv.good()) << "no file in the export folder";
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ(header.rfind("Time", 0), 0u) << header;
    std::string line;
    int rows = 0;
    while (std::getline(csv, line))
        ++rows;
    EXPECT_GE(rows, 5);
}

TEST_F(TessimAdapterTest, LoadingPublishesEnginesTanksAndGear)
{
    avtest::LogCapture log(KS_INFO);
    airStart(3000, 100, false);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "num engines = 1"));
    for (int i = 0; i < 2; ++i) {
        KSPropertyNode* tank = avGetNode("/consumables/fuel/tank", i);
        ASSERT_TRUE(tank);
        EXPECT_NEAR(tank->getDoubleValue("level-lbs"), 126, 1e-9);
        EXPECT_GT(tank->getDoubleValue("density-ppg"), 5.5);
        EXPECT_NEAR(tank->getDoubleValue("capacity-gal_us"), 126 / tank->getDoubleValue("density-ppg"), 1e-9);
    }
    // Three wheels: the nose wheel steers, the main wheels brake.
    EXPECT_FALSE(avGetBool("/gear/gear[0]/has-brake"));
    EXPECT_TRUE(avGetBool("/gear/gear[1]/has-brake"));
    EXPECT_TRUE(avGetBool("/gear/gear[2]/has-brake"));
    EXPECT_TRUE(avHasNode("/gear/gear[0]/steering-norm"));
    EXPECT_FALSE(avHasNode("/gear/gear[1]/steering-norm"));
}

TEST_F(TessimAdapterTest, ControlsReachTheExecutive)
{
    airStart(3000, 100, false);
    avSetDouble("/controls/flight/rudder", 0.3);
    avSetDouble("/controls/gear/brake-left", 0.2);
    avSetDouble("/controls/gear/brake-right", 0.0);
    avSetDouble("/controls/gear/brake-parking", 0.5);
    model->update(0.0);  // no frame runs, but the inputs are copied in
    EXPECT_DOUBLE_EQ(avGetDouble("/fdm/tessim/fcs/rudder-cmd-norm"), -0.3);
    EXPECT_DOUBLE_EQ(avGetDouble("/fdm/tessim/fcs/steer-cmd-norm"), 0.3);
    EXPECT_DOUBLE_EQ(avGetDouble("/fdm/tessim/fcs/left-brake-cmd-norm"), 0.5);
    EXPECT_DOUBLE_EQ(avGetDouble("/fdm/tessim/fcs/right-brake-cmd-norm"), 0.5);

    // Turbulence: the military and Tustin models take a severity, the standard and Culp
    // models a gain; the wind blows from where the environment says.
    struct {
        const char* model;
        double magnitude;
        int type, severity;
        double gain;
    } turbulence[] = {{"ttMilspec", 0.3, 3, 4, -1}, {"ttMilspec", 0.2, 3, 3, -1}, {"ttStandard", 0.5, 1, -1, 25},
                      {"no such model", 0.5, 0, -1, -1}};
    for (const auto& c : turbulence) {
        avSetString("/environment/params/tessim-turbulence-model", c.model);
        avSetDouble("/environment/turbulence/magnitude-norm", c.magnitude);
        model->update(0.0);
        EXPECT_EQ(avGetInt("/fdm/tessim/atmosphere/turb-type"), c.type) << c.model;
        if (c.severity >= 0) {
            EXPECT_EQ(avGetInt("/fdm/tessim/atmosphere/turbulence/milspec/severity"), c.severity) << c.model;
        }
        if (c.gain >= 0) {
            EXPECT_DOUBLE_EQ(avGetDouble("/fdm/tessim/atmosphere/turb-gain"), c.gain) << c.model;
        }
    }
    avSetDouble("/environment/wind-from-north-fps", 10);
    model->update(0.0);
    EXPECT_DOUBLE_EQ(avGetDouble("/fdm/tessim/atmosphere/wind-north-fps"), -10);

    // Mach 0.5 at 15 °C along the direction of flight.
    avSetDouble("/environment/temperature-degc", 15);
    avSetDouble("/velocities/mach", 0.5);
    EXPECT_NEAR(exec()->GetPropagate()->GetUVW().Magnitude(), 558.13, 0.05);
}

TEST_F(TessimAdapterTest, HookLeverSwingsTheHookWithoutHookProperties)
{
    airStart(3000, 100, false);
    for (auto [lever, angle] : {std::pair{0.0, -18.0}, std::pair{0.5, 6.0}, std::pair{1.0, 30.0}}) {
        avSetDouble("/fdm/tessim/systems/hook/tailhook-pos-norm", lever);
        model->update(kDt);
        EXPECT_NEAR(avGetDouble("/fdm/tessim/systems/hook/tailhook-pos-deg"), angle, 1e-9) << lever;
    }
    EXPECT_FALSE(avGetBool("/fdm/tessim/systems/hook/arrestor-wire-engaged-hook"));
}

namespace {

const char* const kHook = "/fdm/tessim/systems/hook/";
const char* const kHookPull = "/fdm/tessim/external_reactions/hook/";

// A point of the airframe (body axes, ft) as an earth-centred position (ft).
Tessim::AVColumnVector3 bodyToEcef(Tessim::AVFDMExec* exec, const Tessim::AVColumnVector3& body)
{
    const Tessim::AVPropagate* p = exec->GetPropagate();
    return p->GetLocation().LocalToLocation(p->GetTb2l() * body).GetECEF();
}

// An earth-centred position (ft) in body axes, from the CG.
Tessim::AVColumnVector3 ecefToBody(Tessim::AVFDMExec* exec, const KSVec3<double>& ecef)
{
    const Tessim::AVPropagate* p = exec->GetPropagate();
    return p->GetTl2b() * p->GetLocation().ToLocalOffset(Tessim::AVColumnVector3(ecef[0], ecef[1], ecef[2]));
}

} // namespace

// An arresting wire the test lays across the flight path at the height of the lowered hook:
// the hook sweeping through it catches it and pulls towards it with the aircraft's force, a
// wire passed at speed stays caught, and it is dropped on the release command or once the
// aircraft has stopped relative to it.
TEST_F(TessimAdapterTest, HookCatchesAWireItSweepsThroughAndDropsIt)
{
    using Tessim::AVColumnVector3;
    struct Case {
        const char* how;
        bool command;  // else the aircraft stops
    };
    KSVec3<double> wire[2];  // earth-centred, ft
    bool placed = false;
    for (const Case& c : {Case{"by the release command", true}, Case{"when stopped against the wire", false}}) {
        SCOPED_TRACE(c.how);
        if (model) {
            model->unbind();
            model.reset();
        }
        airStart(3000, 100, true);
        avSetDouble(std::string(kHook) + "force", 5000);
        avSetDouble(std::string(kHook) + "tailhook-pos-norm", 1.0);
        model->update(kDt);
        ASSERT_NEAR(get("/fdm/tessim/systems/hook/tailhook-pos-deg"), 30.0, 1e-9) << "down, clear of the ground";
        const AVColumnVector3 root = exec()->GetMassBalance()->StructuralPointToBody(AVColumnVector3(196, 0, -16));
        if (!placed) {
            // Half-way down the hook, 5 m ahead (east) of it, 40 m long from south to north.
            const double l = 6.75, phi = 30 * 0.017453292519943295;
            const AVColumnVector3 mid = bodyToEcef(exec(), root + AVColumnVector3(-l * std::cos(phi), 0, l * std::sin(phi)) * 0.5);
            const KSGeod at = KSGeodesy::cartToGeod(KSVec3<double>(mid(1), mid(2), mid(3)) * 0.3048);
            std::ostringstream scene;
            scene.precision(17);
            scene << "tile " << at.getLatitudeDeg() << " " << at.getLongitudeDeg() << " " << at.getElevationM()
                  << "\nwire 5 -20 0 5 20 0\n";
            loadScene(scene.str());
            const fdmtest::LocalAxes axes(at.getLatitudeDeg(), at.getLongitudeDeg());
            const KSVec3<double> origin = cart(at.getLatitudeDeg(), at.getLongitudeDeg(), at.getElevationM());
            for (int i = 0; i < 2; ++i)
                wire[i] = (origin + axes.east * 5.0 + axes.north * (i ? 20.0 : -20.0)) * 3.2808398950131235;
            placed = true;
        }

        // 5 m at 100 kt are about a dozen steps.
        int steps = 0;
        while (steps < 60 && !avGetBool("/fdm/tessim/systems/hook/arrestor-wire-engaged-hook")) {
            model->update(kDt);
            ++steps;
        }
        ASSERT_TRUE(avGetBool("/fdm/tessim/systems/hook/arrestor-wire-engaged-hook"));
        EXPECT_GT(steps, 5);
        EXPECT_LT(steps, 20);

        // Caught and passed at speed: it holds and pulls aft and down, towards the wire.
        for (int i = 0; i < 2; ++i) {
            model->update(kDt);
            ASSERT_TRUE(avGetBool("/fdm/tessim/systems/hook/arrestor-wire-engaged-hook")) << i;
        }
        const AVColumnVector3 a = ecefToBody(exec(), wire[0]) - root, b = ecefToBody(exec(), wire[1]) - root;
        const AVColumnVector3 along = b - a;
        const AVColumnVector3 d = a - along * (Tessim::DotProduct(a, along) / Tessim::DotProduct(along, along));
        EXPECT_NEAR(get("/fdm/tessim/external_reactions/hook/x"), d(1) / d.Magnitude(), 1e-4);
        EXPECT_LT(get("/fdm/tessim/external_reactions/hook/x"), 0.0);
        EXPECT_EQ(get("/fdm/tessim/external_reactions/hook/y"), 0.0);
        EXPECT_NEAR(get("/fdm/tessim/external_reactions/hook/z"), d(3) / d.Magnitude(), 1e-4);
        EXPECT_EQ(get("/fdm/tessim/external_reactions/hook/magnitude"), 5000.0);
        EXPECT_NEAR(get("/fdm/tessim/systems/hook/tailhook-pos-deg"), std::atan2(d(3), -d(1)) * 57.29577951308232,
                    1e-2);

        if (c.command)
            avSetBool(std::string(kHook) + "tailhook-release-cmd", true);
        else
            model->set_Velocities_Local(0, 0, 0);
        model->update(kDt);
        EXPECT_FALSE(avGetBool("/fdm/tessim/systems/hook/arrestor-wire-engaged-hook"));
        EXPECT_FALSE(avGetBool("/fdm/tessim/systems/hook/tailhook-release-cmd"));
        EXPECT_EQ(get("/fdm/tessim/external_reactions/hook/magnitude"), 0.0);
        EXPECT_NEAR(get("/fdm/tessim/systems/hook/tailhook-pos-deg"), 30.0, 1e-9) << "back at the lever's angle";
        double ends[2][3], vel[2][3];
        EXPECT_FALSE(model->get_wire_ends_ft(0, ends, vel)) << "the ground knows no caught wire";
        // Past the wire, nothing is caught again.
        model->update(kDt);
        EXPECT_FALSE(avGetBool("/fdm/tessim/systems/hook/arrestor-wire-engaged-hook"));
    }
}

// One AI aircraft 300 ft ahead on the same course: the aircraft flies in its downwash, and
// what it publishes is the wake force and moment on its own wing at its pose; with the wake
// off only the switches go to 0.
TEST_F(TessimAdapterTest, AIWakeOfOneAircraftAheadIsPublished)
{
    const char* const names[] = {"magnitude", "x", "y", "z", "magnitude-lbsft", "l", "m", "n"};
    for (const char* n : names)
        avSetDouble(std::string("/fdm/tessim/external_reactions/ai-wake/") + n, -1);
    avSetDouble("/environment/density-slugft3", 0.0023769);
    airStart(3000, 100, true);
    avSetBool("/fdm/ai-wake/enabled", true);

    const Tessim::AVLocation vrp = exec()->GetAuxiliary()->GetLocationVRP();
    const KSVec3<double> here(vrp.GetECEF()(1), vrp.GetECEF()(2), vrp.GetECEF()(3));
    const KSGeod geod = KSGeodesy::cartToGeod(here * 0.3048);
    const fdmtest::LocalAxes axes(geod.getLatitudeDeg(), geod.getLongitudeDeg());
    KSSharedPtr<AVAIAircraft> ai(new AVAIAircraft);
    ai->setName("ahead");
    ai->setGeodPos(KSGeodesy::cartToGeod(here * 0.3048 + axes.east * (300 * 0.3048)));
    ai->setHeading(90);
    ai->setSpeed(100);
    ai->setPerformance({36, 5, 2500});
    model->getWakeGroup().addAIAircraft(ai.get());
    model->update(kDt);

    double published[8];
    for (int i = 0; i < 8; ++i)
        published[i] = get((std::string("/fdm/tessim/external_reactions/ai-wake/") + names[i]).c_str());
    EXPECT_EQ(published[0], 1.0);
    EXPECT_EQ(published[4], 1.0);
    EXPECT_GT(published[3], 1.0) << "the downwash takes lift away: a force downwards, lbf";

    // The same wing at the same pose in the same wake, computed here.
    model->getWakeGroup().addAIAircraft(ai.get());
    AircraftMesh wing(get("/fdm/tessim/metrics/bw-ft"), get("/fdm/tessim/metrics/cbarw-ft"));
    const Tessim::AVLocation now = exec()->GetAuxiliary()->GetLocationVRP();
    const Tessim::AVQuaternion& q = exec()->GetPropagate()->GetQuaternionLocal();
    wing.moveTo(KSVec3<double>(now.GetECEF()(1), now.GetECEF()(2), now.GetECEF()(3)) * 0.3048,
                KSQuat<double>(q(2), q(3), q(4), q(1)));
    const Tessim::AVColumnVector3& uvw = exec()->GetPropagate()->GetUVW();
    const KSVec3<double> force =
        wing.wakeForce(model->getWakeGroup(), KSVec3<double>(uvw(1), uvw(2), uvw(3)), exec()->GetAtmosphere()->GetDensity());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(published[1 + i], force[i], 1e-9 * force.length()) << names[1 + i];
        EXPECT_NEAR(published[5 + i], wing.getMoment()[i], 1e-9 * wing.getMoment().length() + 1e-12) << names[5 + i];
    }

    avSetBool("/fdm/ai-wake/enabled", false);
    model->update(kDt);
    EXPECT_EQ(get("/fdm/tessim/external_reactions/ai-wake/magnitude"), 0.0);
    EXPECT_EQ(get("/fdm/tessim/external_reactions/ai-wake/magnitude-lbsft"), 0.0);
    EXPECT_EQ(get("/fdm/tessim/external_reactions/ai-wake/z"), published[3]) << "the components keep their values";
}

TEST_F(TessimAdapterTest, AirStartTrimsToTheClosedFormAndHoldsHandsOff)
{
    airStart(3000, 100, true);
    ASSERT_TRUE(avGetBool("/fdm/trim/trimmed"));
    // CL = W / (q S), alpha = (CL - CL0) / CLalpha with the definition's textbook figures.
    const double weight = exec()->GetMassBalance()->GetWeight();
    const double qbar = exec()->GetAuxiliary()->Getqbar();
    const double cl = weight / (qbar * 174.0);
    const double alphaClosed = (cl - 0.307) / 4.41;
    EXPECT_NEAR(exec()->GetAuxiliary()->Getalpha() * 57.29577951308232, alphaClosed * 57.29577951308232, 1.0);

    const double altitude = get("/position/altitude-ft");
    const double airspeed = get("/velocities/airspeed-kt");
    EXPECT_NEAR(airspeed, 100, 2.0);
    // Level flight: no climb or descent to speak of right after the trim.
    EXPECT_NEAR(get("/velocities/vertical-speed-fps"), 0.0, 0.2);
    for (int second = 0; second < 60; ++second) {
        fly(1.0);
        ASSERT_NEAR(get("/position/altitude-ft"), altitude, 100) << "after " << second + 1 << " s";
        ASSERT_NEAR(get("/velocities/airspeed-kt"), airspeed, 5) << "after " << second + 1 << " s";
    }
}

// The published altitude is the height above the ellipsoid; the vertical speed has to be its
// rate of change, also when flying north or south, where the geocentric vertical leans away
// from the geodetic one (by about 0.19 degrees at 45 degrees of latitude).
struct VerticalCase {
    double latitude, heading;
};
class TessimVerticalSpeedTest : public TessimAdapterTest, public ::testing::WithParamInterface<VerticalCase>
{
};

TEST_P(TessimVerticalSpeedTest, VerticalSpeedIsTheRateOfTheAltitude)
{
    const VerticalCase c = GetParam();
    avSetDouble("/sim/presets/latitude-deg", c.latitude);
    avSetDouble("/sim/presets/heading-deg", c.heading);
    airStart(3000, 100, true);
    const double start = get("/position/altitude-ft");
    double integrated = 0;
    for (int i = 0; i < int(20 / kDt); ++i) {
        const double before = get("/velocities/vertical-speed-fps");
        model->update(kDt);
        integrated += 0.5 * (before + get("/velocities/vertical-speed-fps")) * kDt;
    }
    // Over 20 s at 100 kt the two verticals part by about 12 ft at 45 degrees.
    EXPECT_NEAR(get("/position/altitude-ft") - start, integrated, 0.5);
}

INSTANTIATE_TEST_SUITE_P(LatitudesAndHeadings, TessimVerticalSpeedTest,
                         ::testing::Values(VerticalCase{45, 0}, VerticalCase{45, 330}, VerticalCase{45, 180},
                                           VerticalCase{45, 90}, VerticalCase{-45, 0}, VerticalCase{0, 0},
                                           VerticalCase{70, 200}),
                         [](const ::testing::TestParamInfo<VerticalCase>& param) {
                             const auto name = [](double v, char pos, char neg) {
                                 return std::to_string(int(std::fabs(v))) + (v < 0 ? neg : pos);
                             };
                             return name(param.param.latitude, 'N', 'S') + "Heading" +
                                    std::to_string(int(param.param.heading));
                         });

TEST_F(TessimAdapterTest, GroundStartTrimsOnEveryWheel)
{
    groundStart(true, true);
    EXPECT_TRUE(avGetBool("/fdm/trim/trimmed"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(avGetBool(("/gear/gear[" + std::to_string(i) + "]/wow").c_str())) << i;
    EXPECT_LT(get("/position/altitude-agl-ft"), 10);
    EXPECT_TRUE(avGetBool("/engines/engine/running"));
}

TEST_F(TessimAdapterTest, AFrameWithoutAStepKeepsTheGroundItWasGivenAndStillCopiesBothWays)
{
    airStart(kGroundFt + 300, 90, true);
    fly(0.5);
    const uint64_t filled = model->getGroundCache().generation();
    const double agl = model->get_Altitude_AGL(), runway = model->get_Runway_altitude();
    model->update(0.0);
    model->update(0.0);
    // No new fill and the same answers from the ground the last step prepared.
    EXPECT_EQ(model->getGroundCache().generation(), filled);
    EXPECT_EQ(model->get_Altitude_AGL(), agl);
    EXPECT_EQ(model->get_Runway_altitude(), runway);
    EXPECT_NEAR(runway, kGroundFt, 0.01);
    EXPECT_NEAR(agl, 300, 30);
    // The controls still go in and the results still come out.
    avSetDouble("/controls/flight/elevator", 0.4);
    model->update(0.0);
    EXPECT_DOUBLE_EQ(exec()->GetFCS()->GetDeCmd(), 0.4);
    // The next step fills the cache again; an aircraft moved between steps is asked about
    // where it now is.
    model->update(kDt);
    EXPECT_NE(model->getGroundCache().generation(), filled);
    model->set_Altitude(kGroundFt + 600);
    model->update(0.0);
    EXPECT_NEAR(model->get_Altitude_AGL(), 600, 1.0);
}

// The ground's answer at the vehicle's own location is kept from the frame for the exchange
// after it, while every contact unit asks about its own point in between: what the exchange
// publishes is what the ground answers there now, on the roll and in the climb.
TEST_F(TessimAdapterTest, TheHeightAboveGroundPublishedIsTheGroundsAnswerAtTheVehicle)
{
    groundStart(false, true);
    avSetDouble("/controls/engines/engine/throttle", 1.0);
    bool airborne = false;
    for (int step = 0; step < 120 * 40; ++step) {
        avSetDouble("/controls/flight/elevator", get("/velocities/airspeed-kt") > 55 ? -0.3 : 0.0);
        model->update(kDt);
        if (step % 60 != 0)
            continue;
        const double published = model->get_Altitude_AGL();
        airborne = airborne || published > 20;
        // A new generation of the same cache: the same ground, with no answer kept from before.
        AVGroundCache& cache = model->getGroundCache();
        cache.setTimeOffset(cache.getTimeOffset());
        EXPECT_EQ(exec()->GetPropagate()->GetDistanceAGL(), published) << "step " << step;
    }
    EXPECT_TRUE(airborne);
}

TEST_F(TessimAdapterTest, TakeOffAtFullThrottleRollsLiftsOffAndClimbs)
{
    groundStart(false, true);
    avSetDouble("/controls/engines/engine/throttle", 1.0);
    double rolled = 0;
    bool airborne = false;
    for (int step = 0; step < 120 * 60 && !airborne; ++step) {
        // Rotate at 55 kt.
        avSetDouble("/controls/flight/elevator", get("/velocities/airspeed-kt") > 55 ? -0.3 : 0.0);
        model->update(kDt);
        rolled += kDt;
        airborne = !avGetBool("/gear/gear[0]/wow") && !avGetBool("/gear/gear[1]/wow") &&
                   !avGetBool("/gear/gear[2]/wow") && get("/position/altitude-agl-ft") > 10;
    }
    ASSERT_TRUE(airborne);
    EXPECT_GT(rolled, 5.0);  // a roll, not a jump
    // Climb at the best rate-of-climb speed (74 kt): the pilot holds a pitch attitude that
    // follows the speed, and the wings level.
    double climb = 0;
    int samples = 0;
    for (int step = 0; step < 120 * 40; ++step) {
        const double pitchWanted = 11.0 + 0.5 * (get("/velocities/airspeed-kt") - 74);
        const double elevator = -0.1 + 0.05 * (get("/orientation/pitch-deg") - pitchWanted) +
                                0.02 * get("/orientation/pitch-rate-degps");
        avSetDouble("/controls/flight/elevator", std::clamp(elevator, -1.0, 1.0));
        const double aileron = -0.05 * get("/orientation/roll-deg") - 0.02 * get("/orientation/roll-rate-degps");
        avSetDouble("/controls/flight/aileron", std::clamp(aileron, -1.0, 1.0));
        model->update(kDt);
        if (step > 120 * 20) {
            climb += get("/velocities/vertical-speed-fps");
            ++samples;
        }
    }
    const double fpm = climb / samples * 60;
    // The class's published sea-level rate of climb: 770 ft/min.
    EXPECT_NEAR(fpm, 770, 0.25 * 770);
}

// With the throttle closed or nearly so the engine idles: it keeps turning near its idle
// speed standing on the ground, as a pilot pulling the lever back expects, and opening the
// throttle a little turns it faster.
TEST_F(TessimAdapterTest, TheEngineIdlesWithTheThrottleClosed)
{
    groundStart(false, true);
    avSetDouble("/controls/gear/brake-left", 1.0);
    avSetDouble("/controls/gear/brake-right", 1.0);
    double lastRpm = 0;
    for (const double throttle : {0.2, 0.1, 0.05, 0.0}) {
        avSetDouble("/controls/engines/engine/throttle", throttle);
        fly(20);
        const double rpm = get("/engines/engine/rpm");
        std::cout << "throttle " << throttle << ": " << rpm << " rpm\n";
        EXPECT_TRUE(avGetBool("/engines/engine/running")) << "throttle " << throttle;
        EXPECT_GT(rpm, 500) << "throttle " << throttle;
        EXPECT_LT(rpm, 900) << "throttle " << throttle;
        if (lastRpm > 0)
            EXPECT_LT(rpm, lastRpm) << "throttle " << throttle;
        lastRpm = rpm;
    }
    // Closed, it turns at the engine's idle speed.
    EXPECT_NEAR(lastRpm, 600, 50);
}

TEST_F(TessimAdapterTest, ACrashPublishesItsStepThenFreezes)
{
    airStart(3000, 100, false);
    fly(0.1);
    // Put the aircraft 150 ft into the ground.
    exec()->GetPropagate()->SetAltitudeASL(kGroundFt - 150);
    model->update(kDt);
    EXPECT_LT(get("/position/altitude-agl-ft"), -100);
    EXPECT_TRUE(model->crashed());
    EXPECT_FALSE(avGetBool("/sim/crashed"));
    const double t = exec()->GetSimTime();
    model->update(kDt);
    EXPECT_TRUE(avGetBool("/sim/crashed"));
    fly(0.5);
    EXPECT_EQ(exec()->GetSimTime(), t);
}

} // namespace
