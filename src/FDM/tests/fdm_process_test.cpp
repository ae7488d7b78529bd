// The real program, started headless in temporary folders with a chosen flight model,
// initialises its flight model once the start position is final, and flies the petrel's
// circuit with its test pilot.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/process.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

class FdmProcessTest : public avtest::ProgramEnvironmentTest
{
};

TEST_F(FdmProcessTest, HeadlessRunInitialisesTheChosenModelOnce)
{
    struct Case {
        const char* fdm;
        const char* logged; // null: nothing more expected
    };
    for (const Case& c : {Case{"--fdm=ufo", nullptr},
                          Case{"--fdm=nosuch", "Unrecognized flight model 'nosuch', cannot init flight dynamics model."}}) {
        std::string output;
        const int status = keelson::platform::runProgram(
            {VANESIM_EXECUTABLE, "--disable-gui", c.fdm, "--max-frames=200", "--log-level=info",
             "--prop:/sim/frame-rate-throttle-hz=0"},
            &output);
        EXPECT_EQ(status, 0) << output;
        const size_t first = output.find("Scenery loaded, will init FDM");
        EXPECT_NE(first, std::string::npos) << c.fdm << "\n" << output;
        EXPECT_EQ(output.find("Scenery loaded, will init FDM", first + 1), std::string::npos) << "once";
        if (c.logged) {
            EXPECT_NE(output.find(c.logged), std::string::npos) << output;
        }
    }
}

} // namespace

namespace {

/// The petrel's test pilot flies its circuit in the whole program, headless and at 64 times
/// real time: on terrain converted as `make scenery` converts it (CYVR, from the public 2'
/// grid) and on the ground generated where no terrain is (EGLL), in both flight models. The
/// figures it measures stand within the bounds of the petrel's flight test.
struct CircuitCase {
    const char* aircraft;
    const char* airport;
    bool converted; // the airport's tile converted from the grid, else generated
    // The start: 1.6 km along the runway from its threshold, lined up. The pilot lays its
    // circuit out from where it starts and touches down about 1.1 km before that point, on
    // the runway's first half.
    const char* lat;
    const char* lon;
    const char* heading;
};

void PrintTo(const CircuitCase& c, std::ostream* os)
{
    *os << c.aircraft << " at " << c.airport << (c.converted ? " (converted terrain)" : " (generated ground)");
}

// Latitude, longitude and true heading of the starts: Vancouver's 08L, Heathrow's 27L.
const char* const kCYVR08L[] = {"49.20267", "-123.17929", "99.3"};
const char* const kEGLL27L[] = {"51.46488", "-0.45712", "269.7"};

class PetrelCircuitProcessTest : public avtest::ProgramEnvironmentTest,
                                 public ::testing::WithParamInterface<CircuitCase>
{
protected:
    /// Converts the tile holding CYVR and its runways into a scenery folder of the test's own
    /// and points the program at it.
    void convertCYVR()
    {
        const std::string grid = (root / "cyvr.asc").utf8Str(), scenery = (root / "Scenery").utf8Str();
        std::string out;
        ASSERT_EQ(keelson::platform::runProgram({"/usr/bin/python3", VANESIM_DEM_FROM_NPZ, "topobathy",
                                                 "/usr/share/matplotlib/mpl-data/sample_data/topobathy.npz", grid},
                                                &out),
                  0)
            << out;
        ASSERT_EQ(keelson::platform::runProgram({VANESIM_TERRAIN_EXECUTABLE, "--dem", grid, "--area",
                                                 "-123.25,49.125,-123,49.25", "--shoreline",
                                                 "/usr/share/gmt-gshhg/binned_GSHHS_f.nc", "--out", scenery},
                                                &out),
                  0)
            << out;
        keelson::platform::setEnv("AV_SCENERY", scenery);
    }
    /// The value the pilot logged for `name` at the end ("pilot: NAME VALUE"), NaN without.
    static double result(const std::string& output, const std::string& name)
    {
        const std::string key = "pilot: " + name + " ";
        const size_t at = output.find(key);
        return at == std::string::npos ? std::nan("") : std::strtod(output.c_str() + at + key.size(), nullptr);
    }
};

TEST_P(PetrelCircuitProcessTest, TakesOffAndFliesTheCircuitWithinItsFlightTest)
{
    const CircuitCase& c = GetParam();
    saved.emplace_back("AV_SCENERY", keelson::platform::getEnv("AV_SCENERY"));
    if (c.converted)
        convertCYVR();
    else
        keelson::platform::unsetEnv("AV_SCENERY");
    std::string output;
    const int status = keelson::platform::runProgram(
        {VANESIM_EXECUTABLE, "--disable-gui", std::string("--aircraft=") + c.aircraft,
         std::string("--lat=") + c.lat, std::string("--lon=") + c.lon, std::string("--heading=") + c.heading,
         "--on-ground", "--speed=64", "--log-level=info", "--prop:/sim/presets/running=true",
         "--prop:/ember/pilot/file=Aircraft/petrel/tests/pilot.emb", "--prop:/pilot/flight=circuit",
         "--prop:/pilot/exit-when-done=1", "--max-frames=200000"},
        &output);
    ASSERT_EQ(status, 0) << output;
    ASSERT_NE(output.find("pilot: max-bank-deg"), std::string::npos) << "the circuit was not flown to the end\n" << output;
    // The converted tile's runway, or the ground generated for the airport.
    EXPECT_EQ(output.find(std::string("Generating the ground of airport ") + c.airport) != std::string::npos,
              !c.converted);
    // The flight test's figures and bounds: 10 % of the published figure.
    struct Figure {
        const char* name;
        double published;
    };
    for (const Figure& f : {Figure{"takeoff-roll-ft", 805}, Figure{"liftoff-kt", 55}, Figure{"climb-fpm", 770},
                            Figure{"landing-roll-ft", 520}})
        EXPECT_NEAR(result(output, f.name), f.published, 0.1 * f.published) << c.aircraft << " at " << c.airport
                                                                           << ": " << f.name;
    EXPECT_LT(result(output, "max-bank-deg"), 30);
}

INSTANTIATE_TEST_SUITE_P(BothModelsOnBothGrounds, PetrelCircuitProcessTest,
                         ::testing::Values(CircuitCase{"petrel", "CYVR", true, kCYVR08L[0], kCYVR08L[1], kCYVR08L[2]},
                                           CircuitCase{"petrel", "EGLL", false, kEGLL27L[0], kEGLL27L[1], kEGLL27L[2]},
                                           CircuitCase{"petrel-zelsim", "CYVR", true, kCYVR08L[0], kCYVR08L[1],
                                                       kCYVR08L[2]},
                                           CircuitCase{"petrel-zelsim", "EGLL", false, kEGLL27L[0], kEGLL27L[1],
                                                       kEGLL27L[2]}),
                         [](const ::testing::TestParamInfo<CircuitCase>& info) {
                             std::string name = std::string(info.param.aircraft) + "_" + info.param.airport;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

} // namespace

namespace {

/// K18I's runway slopes (its converted 3" grid): a ground start holds still there on its
/// parking brake until the pilot releases it, then rolls away downhill.
TEST_F(FdmProcessTest, AGroundStartHoldsStillOnItsParkingBrakeUntilThePilotReleasesIt)
{
    const std::string grid = (root / "k18i.asc").utf8Str(), scenery = (root / "Scenery").utf8Str();
    std::string out;
    ASSERT_EQ(keelson::platform::runProgram({"/usr/bin/python3", VANESIM_DEM_FROM_NPZ, "jacksboro",
                                             "/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz", grid},
                                            &out),
              0)
        << out;
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_TERRAIN_EXECUTABLE, "--dem", grid, "--area",
                                             "-84.414,36.625,-84.25,36.733", "--out", scenery},
                                            &out),
              0)
        << out;
    saved.emplace_back("AV_SCENERY", keelson::platform::getEnv("AV_SCENERY"));
    keelson::platform::setEnv("AV_SCENERY", scenery);
    // The pilot's hand: the ground speed at 20 s of simulated time, then the brake released
    // and the speed 20 s later.
    const KSPath scripts = root / "scripts";
    keelson::Dir(scripts).create(0755);
    {
        std::ofstream(scripts.utf8Str() + "/hand.emb")
            << "var t = 0;\n"
               "var tick = func {\n"
               "    t += 1;\n"
               "    if (t == 20 or t == 40)\n"
               "        print(sprintf(\"hand: %d s %.3f kt brake %s\", t, getprop(\"/velocities/groundspeed-kt\"),\n"
               "                      getprop(\"/controls/gear/brake-parking\")));\n"
               "    if (t == 20) setprop(\"/controls/gear/brake-parking\", 0);\n"
               "    if (t == 40) _avcommand(\"exit\");\n"
               "    settimer(tick, 1);\n"
               "};\n"
               "settimer(tick, 1);\n";
    }
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_EXECUTABLE, "--disable-gui", "--airport=K18I", "--speed=8",
                                             "--allow-ember-read=" + scripts.utf8Str(),
                                             "--prop:/ember/hand/file=" + scripts.utf8Str() + "/hand.emb",
                                             "--max-frames=20000"},
                                            &output),
              0)
        << output;
    const auto speedAt = [&](const std::string& when, std::string& brake) {
        const size_t at = output.find("hand: " + when + " s ");
        if (at == std::string::npos)
            return std::nan("");
        std::istringstream line(output.substr(at + when.size() + 9));
        double kt = NAN;
        std::string word;
        line >> kt >> word >> word >> brake;
        return kt;
    };
    std::string brake;
    EXPECT_LT(speedAt("20", brake), 0.05) << output;
    EXPECT_EQ(brake, "1");
    EXPECT_GT(speedAt("40", brake), 2) << "released, it rolls downhill\n" << output;
    EXPECT_EQ(brake, "0");
}

} // namespace
