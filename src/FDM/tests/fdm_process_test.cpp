// The real program, started headless in temporary folders with a chosen flight model,
// initialises its flight model once the start position is final.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/process.hpp"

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
