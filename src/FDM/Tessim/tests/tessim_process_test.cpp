// The real program flies the default aircraft headless with the shipped flight log, and an
// aircraft the Tessim model cannot load is reported while the program goes on.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/process.hpp"

#include <fstream>
#include <sstream>

namespace {

class TessimProcessTest : public avtest::ProgramEnvironmentTest
{
};

TEST_F(TessimProcessTest, AnAircraftThatCannotBeLoadedIsReportedAndTheNullModelRuns)
{
    std::string output;
    const int status = keelson::platform::runProgram(
        {VANESIM_EXECUTABLE, "--disable-gui", "--aero=nosuch", "--max-frames=100", "--log-level=info",
         "--prop:/sim/frame-rate-throttle-hz=0"},
        &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("The flight model 'tes' cannot fly this aircraft"), std::string::npos) << output;
    EXPECT_NE(output.find("The Tessim aircraft 'nosuch'"), std::string::npos) << output;
    EXPECT_NE(output.find("Scenery loaded, will init FDM"), std::string::npos) << output;
}

TEST_F(TessimProcessTest, TheDefaultAircraftTrimsInTheAirAndTheFlightLogHasItsRows)
{
    std::string output;
    // 150 frames of 1/60 s each (the clock is driven, however long a frame takes on this
    // machine): two and a half seconds of flight after the start-up.
    const int status = keelson::platform::runProgram(
        {VANESIM_EXECUTABLE, "--disable-gui", "--in-air", "--altitude=3000", "--vc=100", "--trim", "--max-frames=150",
         "--log-level=info", "--prop:/sim/time/fixed-dt-sec=0.016666666666666666",
         std::string("--config=") + VANESIM_SOURCE_DATA_DIR + "/flight-log.xml",
         "--prop:/logging/log/filename=flight.csv"},
        &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("num engines = 1"), std::string::npos) << output;
    EXPECT_NE(output.find("Trim complete"), std::string::npos) << output;

    // The relative name lies in the export folder of the user-data folder.
    std::ifstream csv((home / "Export" / "flight.csv").utf8Str());
    ASSERT_TRUE(csv) << output;
    std::string line;
    ASSERT_TRUE(std::getline(csv, line));
    EXPECT_EQ(line, "Time,Elapsed (s),Altitude (ft),Airspeed (kt),Vertical speed (ft/s),Pitch (deg),Heading (deg)");
    int rows = 0;
    double lastTime = 0;
    while (std::getline(csv, line)) {
        std::vector<double> values;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ','))
            values.push_back(std::stod(field));
        ASSERT_EQ(values.size(), 7u) << line;
        EXPECT_NEAR(values[2], 3000, 50) << line;
        EXPECT_NEAR(values[3], 100, 3) << line;
        // Row k is written in the first frame that reaches k half seconds.
        ++rows;
        EXPECT_GE(values[1], 0.5 * rows - 1e-6) << line;
        EXPECT_LT(values[1], 0.5 * rows + 1.0) << line;
        EXPECT_GE(values[1], lastTime) << line;
        lastTime = values[1];
    }
    EXPECT_GE(rows, 2);
}

} // namespace
