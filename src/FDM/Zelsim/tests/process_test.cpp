// The real program flies the Zelsim aircraft headless, and refuses a malformed one without
// ending.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/process.hpp"
#include "src/Main/globals.hpp"

#include <cstdio>
#include <fstream>

namespace {

class ZelsimProcessTest : public avtest::ProgramEnvironmentTest
{
};

TEST_F(ZelsimProcessTest, MalformedAircraftIsRefusedAndTheProgramGoesOn)
{
    struct Case {
        const char* body;  // inside the airplane
        const char* message;
    };
    const Case cases[] = {
        {"<wing x=\"0\" y=\"0\" z=\"0\" chord=\"1\" length=\"4\"><flap2 start=\"0\" end=\"1\" lift=\"1\" drag=\"1\"/></wing>",
         "Unexpected tag 'flap2' found in Zelsim aircraft description"},
        // A path the property tree refuses is no exception of the reader's kind.
        {"<gear x=\"0\" y=\"0\" z=\"-1\"><control-input axis=\"/../../controls/flight/elevator\" control=\"BRAKE\"/></gear>",
         "<control-input> axis '/../../controls/flight/elevator' is not a property path"},
    };
    const KSPath aircraft = root / "Aircraft";
    keelson::Dir(aircraft / "broken").create(0755);
    for (const Case& c : cases) {
        {
            std::ofstream set((aircraft / "broken" / "broken-set.xml").utf8Str());
            set << "<PropertyList><sim><description>Broken</description><flight-model>zelsim</flight-model>"
                   "<aero>broken</aero></sim></PropertyList>";
            std::ofstream desc((aircraft / "broken" / "broken.xml").utf8Str());
            desc << "<airplane mass-lbs=\"1000\">" << c.body << "</airplane>";
        }
        std::string output;
        const int status = keelson::platform::runProgram(
            {VANESIM_EXECUTABLE, "--disable-gui", "--av-aircraft=" + aircraft.utf8Str(), "--aircraft=broken",
             "--max-frames=100", "--log-level=info", "--prop:/sim/frame-rate-throttle-hz=0"},
            &output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_NE(output.find("broken.xml"), std::string::npos) << "the file is named\n" << output;
    }
}

// However fast the flight is asked to run, every frame ends: the first termination signal
// ends the run cleanly, with the settings saved.
TEST_F(ZelsimProcessTest, AHugeSpeedUpStillEndsOnTheFirstSignalWithTheSettingsSaved)
{
    auto child = keelson::platform::ChildProcess::start(
        {"sh", "-c",
         std::string("exec ") + VANESIM_EXECUTABLE +
             " --disable-gui --aircraft=petrel-zelsim --altitude=3000 --vc=100 --in-air --speed=1e6"
             " --log-level=info --prop:/sim/frame-rate-throttle-hz=0 2>&1"},
        true);
    ASSERT_TRUE(child);
    std::string line, output;
    bool bounded = false;
    while (!bounded && child->readLine(line)) {
        output += line + "\n";
        bounded = line.find("(/sim/max-model-steps-per-frame)") != std::string::npos;
    }
    ASSERT_TRUE(bounded) << output;
    child->terminate();
    while (child->readLine(line))
        output += line + "\n";
    EXPECT_EQ(child->wait(), 0) << output;
    EXPECT_NE(output.find("termination signal 15 received"), std::string::npos) << output;
    EXPECT_TRUE((home / globals->autosaveFileName()).exists()) << output;
}

// The headless flights count 1/60 s a frame, however long a frame takes on this machine: 300
// frames are five seconds of flight (with the measured time, a fast machine's 300 frames could
// end before the flight log's first row at half a second).
TEST_F(ZelsimProcessTest, PetrelFliesAnAirStartHeadless)
{
    std::string output;
    const int status = keelson::platform::runProgram(
        {VANESIM_EXECUTABLE, "--disable-gui", "--aircraft=petrel-zelsim", "--altitude=3000", "--vc=100", "--in-air",
         "--max-frames=300", "--log-level=info", "--prop:/sim/time/fixed-dt-sec=0.016666666666666666",
         std::string("--config=") + VANESIM_SOURCE_DATA_DIR + "/flight-log.xml",
         "--prop:/logging/log/filename=flight.csv"},
        &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Zelsim solution results:"), std::string::npos) << output;
    EXPECT_EQ(output.find("Zelsim flight dynamics problem"), std::string::npos) << output;
    EXPECT_EQ(output.find("position became invalid"), std::string::npos) << output;
    EXPECT_NE(output.find("Zelsim trim at 104."), std::string::npos) << output;
    EXPECT_EQ(output.find("Zelsim trim failed"), std::string::npos) << output;

    // The flight log's rows hold the start's altitude and airspeed.
    std::ifstream csv((home / "Export" / "flight.csv").utf8Str());
    ASSERT_TRUE(csv) << output;
    std::string line;
    ASSERT_TRUE(std::getline(csv, line));
    int rows = 0;
    while (std::getline(csv, line)) {
        double elapsed = 0, altitude = 0, airspeed = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%*[^,],%lf,%lf,%lf", &elapsed, &altitude, &airspeed), 3) << line;
        EXPECT_NEAR(altitude, 3000, 100) << line;
        EXPECT_NEAR(airspeed, 100, 5) << line;
        ++rows;
    }
    EXPECT_GE(rows, 1) << output;
}

TEST_F(ZelsimProcessTest, WrenStandsWithItsRotorsTurning)
{
    std::string output;
    const int status = keelson::platform::runProgram(
        {VANESIM_EXECUTABLE, "--disable-gui", "--aircraft=wren-zelsim", "--max-frames=300", "--log-level=info",
         "--prop:/sim/time/fixed-dt-sec=0.016666666666666666", "--prop:/controls/engines/engine[0]/magnetos=1",
         "--prop:/controls/engines/engine[0]/throttle=0.3"},
        &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Rotor: coefficients for airfoil:"), std::string::npos) << output;
    EXPECT_EQ(output.find("Zelsim flight dynamics problem"), std::string::npos) << output;
    EXPECT_EQ(output.find("position became invalid"), std::string::npos) << output;
}

} // namespace
