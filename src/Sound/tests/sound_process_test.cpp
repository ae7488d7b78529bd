// The real program runs its sound subsystem on OpenAL Soft's silent device, started once the
// scenery has loaded.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/process.hpp"

#ifdef VANESIM_EXECUTABLE

namespace {

class SoundProcessTest : public avtest::ProgramEnvironmentTest
{
};

TEST_F(SoundProcessTest, TheProgramStartsSoundOnTheNullDevice)
{
    std::string output;
    const int status = keelson::platform::runProgram(
        {"env", "ALSOFT_DRIVERS=null", VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=120", "--log-level=info",
         "--prop:/sim/frame-rate-throttle-hz=0"},
        &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Initializing OpenAL sound manager"), std::string::npos) << output;
    EXPECT_NE(output.find("Sound active: OpenAL Soft by OpenAL Community"), std::string::npos) << output;
}

} // namespace

#endif
