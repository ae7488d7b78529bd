/*
 * Takes the pipe model through construction, init and update for three sets of protocol, weight
 * and cg offset, and checks the queued commands, the logged messages and that update leaves the
 * latitude unchanged.
 */
#include "src/FDM/ExternalPipe/external_pipe.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"
#include "src/Main/av_props.hpp"

#include <gtest/gtest.h>

namespace {

using fdmtest::FdmTest;

TEST_F(FdmTest, PipeModelPreparesItsCommandsAndChangesNothing)
{
    struct Case {
        const char* protocol;
        double weight, cg;
        const char* wantProtocol;
        bool weightCommand, cgCommand;
        const char* last;
    };
    // The second row has an unknown protocol, which falls back to binary, and a weight and offset
    // both outside their limits. The third puts the offset on the excluded limit of -5, so the
    // weight is sent without it.
    const Case cases[] = {
        {"property", 1500, 2.5, "property", true, true, "reset air"},
        {"raw", 900, 7, "binary", false, false, "reset=air"},
        {"binary", 1500, -5, "binary", true, false, "reset=air"},
    };
    for (const Case& c : cases) {
        avSetDouble("/sim/aircraft-weight-lbs", c.weight);
        avSetDouble("/sim/aircraft-cg-offset-inches", c.cg);
        // Capturing has to start before the model is built, because the protocol warning comes
        // from the constructor.
        avtest::LogCapture log(KS_ALERT);
        KSSharedPtr<AVExternalPipe> pipe(new AVExternalPipe(0.01, "/tmp/p", c.protocol));
        EXPECT_EQ(pipe->getProtocol(), c.wantProtocol);
        pipe->init();
        const auto& commands = pipe->getCommands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), c.last);
        bool weight = false, cg = false;
        for (const std::string& command : commands) {
            weight |= command.find("aircraft-weight-lbs=") != std::string::npos;
            cg |= command.find("aircraft-cg-offset-inches=2.50") != std::string::npos;
        }
        EXPECT_EQ(weight, c.weightCommand) << c.protocol;
        EXPECT_EQ(cg, c.cgCommand) << c.protocol;
        // The weight is remembered even where its command was left out, as with 900.
        EXPECT_EQ(pipe->getLastWeight(), c.weight);
        const double lat = pipe->get_Latitude();
        pipe->update(0.01);
        EXPECT_EQ(pipe->get_Latitude(), lat);
        const auto messages = log.take();
        EXPECT_EQ(avtest::LogCapture::contains(messages, "Constructor(): Unknown ExternalPipe protocol."),
                  std::string(c.protocol) == "raw");
        EXPECT_TRUE(avtest::LogCapture::contains(messages, "Remote FDM init() finished."));
    }
}

} // namespace
