// The real program, started headless in temporary folders, runs the start-up state machine
// to the main loop and prints the subsystem groups in their update order.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/process.hpp"

#include <optional>

namespace {

// Declares nothing of its own: temporary folders, environment and the `home` path come from the
// base fixture, and the class gives the test its suite name.
class HeadlessStartupTest : public avtest::ProgramEnvironmentTest
{
};

TEST_F(HeadlessStartupTest, ReachesTheMainLoopWithEveryGroupInOrder)
{
    // Holds what the child printed. It is streamed into the failure messages, because the run
    // cannot be inspected once it has ended.
    std::string output;
    const int status = keelson::platform::runProgram(
        {VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=400", "--prop:/sim/frame-rate-throttle-hz=0"}, &output);
    EXPECT_EQ(status, 0) << output;
    // Adjacent literals join into one entry, so the general and display groups are each a single
    // long line. A comma between the halves would split the line and drop the check across the
    // join.
    const char* const lines[] = {
        "Subsystem groups in update order:",
        "  init: time prop-interpolator gui ember",
        "  general: tilepull properties airport-dynamics performance-mon http dns environment ephemeris "
        "xml-proprules route-manager io logger controls input replay history tides",
        "  fdm: flight systems instrumentation xml-autopilot",
        "  post-fdm: aircraft-performance-db ATC mp swift ai-model submodel-mgr traffic-manager",
        "  display: scenery hud cockpit-displays Canvas CanvasGUI voice lighting events aircraft-model "
        "model-manager view-manager",
        "  sound: sound avcom",
    };
    for (const char* line : lines)
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    // This process's globals supply the file name, but the file must have been written by the
    // child.
    EXPECT_TRUE((home / globals->autosaveFileName()).exists()) << output;
}

} // namespace
