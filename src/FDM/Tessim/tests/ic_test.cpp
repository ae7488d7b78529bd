// Initial conditions against independent values: the standard atmosphere and the compressible
// pitot relations, the two file formats, and the state file read back.

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/initial_condition.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tessim;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

namespace {

// Reads through the property tree rather than a C++ getter, so the tie behind the path is tested
// along with the value. The node is used without a null check, so the path has to name an existing
// property; it is given relative, as in "ic/vt-kts".
double icProp(AVFDMExec& exec, const char* path) { return exec.GetPropertyManager()->GetNode(path)->getDoubleValue(); }

// The attributes text goes in straight after the closing quote of the name, so it must begin with
// a space, as in ` version="2"`. Each call overwrites init.xml, so one folder can serve several
// loads in turn.
bool loadInit(AVFDMExec& exec, const ScratchFolder& dir, const std::string& body, const std::string& attributes = "")
{
    writeFile(dir / "init.xml", "<?xml version=\"1.0\"?>\n<initialize name=\"t\"" + attributes + ">\n" + body +
                                    "\n</initialize>\n");
    return exec.GetIC()->LoadInitFile(KSPath::fromUtf8(dir / "init.xml"), false);
}

} // namespace

TEST(InitialCondition, FormatOneAgainstIndependentValues)
{
    // In format one a plain altitude counts from the terrain: elevation 500 with altitude 1000
    // gives 1000 ft above ground and 1500 ft above sea level. A latitude without a type is
    // geocentric. With alpha 4 and no flight path angle given, theta has to follow to 4 as well.
    // The wider tolerances belong to the airspeed rows, whose expected figures are rounded.
    struct Case {
        const char* body;
        const char* property;
        double expected;
        double tolerance;
    };
    // ISA: 100 kt calibrated is 100 kt true at sea level; at 10000 ft (p = 1455.33 lb/ft^2,
    // a = 1077.39 ft/s) 250 kt calibrated is Mach 0.4523, 288.7 kt true.
    const Case cases[] = {
        {"<elevation unit=\"FT\">500</elevation><altitude unit=\"FT\">1000</altitude>", "ic/h-agl-ft", 1000.0, 1e-6},
        {"<elevation unit=\"FT\">500</elevation><altitude unit=\"FT\">1000</altitude>", "ic/h-sl-ft", 1500.0, 1e-6},
        {"<altitude unit=\"FT\">0</altitude><vc unit=\"KTS\">100</vc>", "ic/vt-kts", 100.0, 0.05},
        {"<altitudeMSL unit=\"FT\">10000</altitudeMSL><vc unit=\"KTS\">250</vc>", "ic/vt-kts", 288.7, 0.3},
        {"<altitudeMSL unit=\"FT\">10000</altitudeMSL><vc unit=\"KTS\">250</vc>", "ic/vc-kts", 250.0, 1e-6},
        {"<altitudeMSL unit=\"FT\">10000</altitudeMSL><vc unit=\"KTS\">250</vc>", "ic/mach", 0.4523, 0.001},
        {"<vt unit=\"KTS\">100</vt><psi unit=\"DEG\">90</psi>", "ic/psi-true-deg", 90.0, 1e-9},
        {"<vt unit=\"KTS\">100</vt><gamma unit=\"DEG\">5</gamma>", "ic/gamma-deg", 5.0, 1e-9},
        {"<vt unit=\"KTS\">100</vt><alpha unit=\"DEG\">4</alpha>", "ic/alpha-deg", 4.0, 1e-9},
        {"<vt unit=\"KTS\">100</vt><alpha unit=\"DEG\">4</alpha>", "ic/theta-deg", 4.0, 1e-9},
        {"<latitude unit=\"DEG\" type=\"geodetic\">45</latitude>", "ic/lat-geod-deg", 45.0, 1e-9},
        {"<latitude unit=\"DEG\">45</latitude>", "ic/lat-gc-deg", 45.0, 1e-9},
    };
    // A new executive for each row keeps the state set by one file from carrying over into the
    // next.
    for (const Case& c : cases) {
        ScratchFolder dir;
        AVFDMExec exec(nullptr);
        // A refused file ends the whole test here, since the property would then say nothing about
        // the row; a wrong value below only marks its row and the loop goes on.
        ASSERT_TRUE(loadInit(exec, dir, c.body)) << c.body;
        EXPECT_NEAR(icProp(exec, c.property), c.expected, c.tolerance) << c.body << " " << c.property;
    }
}

TEST(InitialCondition, BadFilesAreRefusedWithTheirMessage)
{
    struct Case {
        const char* body;
        const char* attributes;
        const char* message;
    };
    // A latitude without a unit is in radians, so 1.6 is just past PI/2 = 1.5708. Version 3 is
    // refused for its number, whereas 2.5 gets past that check and fails on the missing position.
    // The messages are fragments, searched for anywhere in the error output.
    const Case cases[] = {
        {"<latitude unit=\"DEG\">91</latitude>", "", "The latitude value 91 DEG is outside the range [-90 DEG ; +90 DEG]"},
        {"<latitude>1.6</latitude>", "", "The latitude value 1.6 RAD is outside the range [-PI/2 RAD; +PI/2 RAD]"},
        {"", " version=\"3\"", "Only initialization file formats 1 and 2 are currently supported"},
        {"<position frame=\"moon\"/>", " version=\"2\"", "Neither ECI nor ECEF frame is specified for initial position."},
        {"", " version=\"2.5\"", "Initial position not specified in this initialization file."},
        {"<position frame=\"LOCAL\"/>", " version=\"2\"", "Neither ECI nor ECEF"},
        {"<position frame=\"ECEF\"><x>1</x></position><velocity frame=\"wind\"><x>1</x></velocity>", " version=\"2\"",
         "Velocity frame type: \"wind\" is not supported!"},
        {"<vc unit=\"FURLONGS\">3</vc>", "", "FURLONGS"},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        AVFDMExec exec(nullptr);
        // The capture has to surround the load alone. GoogleTest allows one capture of stderr at a
        // time, so it is ended before the next row starts another.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(loadInit(exec, dir, c.body, c.attributes)) << c.body;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.body << ": " << err;
    }
    ScratchFolder dir;
    AVFDMExec exec(nullptr);
    // Written by hand because loadInit always produces an initialize root, and the root element is
    // what is wrong here. The file none.xml is never created, which gives the unreadable case.
    writeFile(dir / "other.xml", "<fdm_config/>");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(exec.GetIC()->LoadInitFile(KSPath::fromUtf8(dir / "other.xml"), false));
    EXPECT_FALSE(exec.GetIC()->LoadInitFile(KSPath::fromUtf8(dir / "none.xml"), false));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" is not a reset file."), std::string::npos);
    EXPECT_NE(err.find(" could not be read."), std::string::npos);
}

TEST(InitialCondition, RunningEnginesVersionsAndTrimWords)
{
    ScratchFolder dir;
    {
        AVFDMExec exec(nullptr);
        // Each running element sets the bit of its engine: engine 0 gives 1 and engine 2 gives 4,
        // together 5.
        EXPECT_TRUE(loadInit(exec, dir, "<running>0</running><running>2</running>"));
        EXPECT_EQ(exec.GetIC()->GetRunningEngines(), 5u);
        // The load reports failure because of the version, yet the running element has already
        // taken effect: -1 sets all 32 bits.
        EXPECT_FALSE(loadInit(exec, dir, "<running>-1</running>", " version=\"0.5\""));  // nothing else read
        EXPECT_EQ(exec.GetIC()->GetRunningEngines(), 0xffffffffu);
    }
    AVFDMExec exec(nullptr);
    AVInitialCondition* ic = exec.GetIC();
    // The numbers are the trim modes expected for each word. Upper and lower case are both
    // accepted, the text "1" means mode 2 and not mode 1, and an unknown word falls back to 0, the
    // same as longitudinal.
    const std::pair<const char*, int> words[] = {{"Full", 1}, {"1", 2}, {"longitudinal", 0}, {"whatever", 0},
                                                 {"GROUND", 2}, {"pullup", 3}, {"custom", 4}, {"turn", 5}};
    for (auto [word, mode] : words) {
        ic->SetTrimMode(word);
        EXPECT_EQ(ic->GetTrimRequest(), mode) << word;
    }
}

TEST(InitialCondition, SettersKeepTheOtherFormsConsistent)
{
    AVFDMExec exec(nullptr);
    AVInitialCondition* ic = exec.GetIC();
    ic->SetTrueAirspeedKts(120.0);
    // The climb rate is turned into a flight path angle by its ratio to the true airspeed, so the
    // airspeed is set first. Here 120 kt is 202.5 ft/s, and asin(10 / 202.5) is about 2.83
    // degrees.
    ic->SetClimbRateFps(10.0);
    EXPECT_NEAR(ic->GetClimbRateFps(), 10.0, 1e-9);
    EXPECT_NEAR(icProp(exec, "ic/gamma-deg"), std::asin(10.0 / ic->GetTrueAirspeedFps()) * 57.29577951308232, 1e-9);

    // The wind never changes the ground velocity.
    const AVColumnVector3 G = ic->GetLocalVelocityVector();
    ic->SetWindSpeedKts(20.0);  // no horizontal wind yet: all of it along north
    EXPECT_NEAR(ic->GetLocalWind(1), 20.0 * 1.68781, 1e-9);
    ic->SetWindDirectionDeg(90.0);
    EXPECT_NEAR(icProp(exec, "ic/vw-dir-deg"), 90.0, 1e-9);
    EXPECT_EQ(ic->GetLocalVelocityVector(), G);
    // With the ground velocity held, a change of wind has to show up in the true airspeed.
    EXPECT_NE(ic->GetTrueAirspeedKts(), 120.0);

    // Calibrated airspeed is kept through a climb; afterwards the true airspeed is the reference.
    AVFDMExec second(nullptr);
    // A second executive, so that the wind set above plays no part in the airspeeds below.
    AVInitialCondition* c = second.GetIC();
    c->SetCalibratedAirspeedKts(200.0);
    EXPECT_EQ(c->GetSpeedReference(), AVInitialCondition::svCalibrated);
    c->SetAltitudeAboveSeaFt(20000.0);
    EXPECT_NEAR(c->GetCalibratedAirspeedKts(), 200.0, 1e-6);
    // Standard density at 20000 ft is about 0.53 of the sea level value, so 200 kt calibrated is
    // near 200 / sqrt(0.53) = 274 kt true, less a little for compressibility. The bound of 260
    // leaves room for that.
    EXPECT_GT(c->GetTrueAirspeedKts(), 260.0);
    EXPECT_EQ(c->GetSpeedReference(), AVInitialCondition::svTrue);

    // Above ground the height is kept when the terrain moves.
    c->SetAltitudeAboveGroundFt(300.0);
    // The height above ground was the last altitude set, so it is the one that survives: 1200 +
    // 300 gives 1500 ft above sea level. Moving to another longitude must keep it too.
    c->SetTerrainElevationFt(1200.0);
    EXPECT_NEAR(c->GetAltitudeAboveGroundFt(), 300.0, 1e-6);
    EXPECT_NEAR(c->GetAltitudeAboveSeaFt(), 1500.0, 1e-6);
    c->SetLongitudeDeg(30.0);
    EXPECT_NEAR(c->GetAltitudeAboveGroundFt(), 300.0, 1e-6);
}

TEST(InitialCondition, TheStateFileReadsBackIntoTheSameState)
{
    for (int version : {1, 2}) {
        ScratchFolder dir;
        AVFDMExec exec(nullptr);
        AVInitialCondition* ic = exec.GetIC();
        ic->SetGeodeticLatitudeDeg(37.5);
        ic->SetLongitudeDeg(-122.25);
        ic->SetAltitudeAboveSeaFt(4500.0);
        ic->SetEulerAngle(3, 0.7);
        ic->SetEulerAngle(2, 0.05);
        ic->SetEulerAngle(1, -0.1);
        ic->SetTrueAirspeedKts(150.0);
        // The state text comes from the propagation model, so the initial conditions have to be
        // run into it before the text is taken.
        ASSERT_TRUE(exec.RunIC());
        // This points into exec, which must stay alive and unstepped until the comparisons at the
        // end of the loop body.
        const AVPropagate* p = exec.GetPropagate();
        writeFile(dir / "state.xml", p->StateFileText(version));

        // Knows the first state only through the file, so a quantity the text leaves out or the
        // reader misses shows as a difference below.
        AVFDMExec other(nullptr);
        ASSERT_TRUE(other.GetIC()->LoadInitFile(KSPath::fromUtf8(dir / "state.xml"), false)) << version;
        ASSERT_TRUE(other.RunIC());
        const AVPropagate* q = other.GetPropagate();
        // 1e-4 degrees of latitude is about 36 ft over the ground, so the position is held far
        // more loosely than the altitude, which has to agree within 0.05 ft.
        EXPECT_NEAR(q->GetLatitudeDeg(), p->GetLatitudeDeg(), 1e-4) << version;
        EXPECT_NEAR(q->GetLongitudeDeg(), p->GetLongitudeDeg(), 1e-4) << version;
        EXPECT_NEAR(q->GetAltitudeASL(), p->GetAltitudeASL(), 0.05) << version;
        // Vector components and Euler angles are numbered from 1.
        for (int i = 1; i <= 3; ++i) {
            EXPECT_NEAR(q->GetEuler(i), p->GetEuler(i), 1e-5) << version << " angle " << i;
            EXPECT_NEAR(q->GetUVW()(i), p->GetUVW()(i), 1e-3) << version << " velocity " << i;
        }
    }
}
