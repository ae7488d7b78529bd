/*
 * Runs the network flight model against a real peer process, a Python script that reports on its
 * standard output what it receives. The test reads the peer's ports, starts the model through
 * FDMShell as the simulator would, and then checks the reported lines in order. The last step
 * checks which of the peer's datagrams moved the aircraft.
 */
#include "src/FDM/ExternalNet/external_net.hpp"
#include "src/FDM/fdm_shell.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

using fdmtest::FdmTest;

TEST_F(FdmTest, NetworkModelTalksToItsPeerOnly)
{
    auto peer = keelson::platform::ChildProcess::start({"python3", std::string(KS_TEST_DIR) + "/external_fdm_peer.py"}, true);
    ASSERT_TRUE(peer);
    std::string line;
    ASSERT_TRUE(peer->readLine(line));
    std::istringstream ports(line);
    int ctrl = 0, data = 0, cmd = 0;
    ports >> ctrl >> data >> cmd;
    // The command port is read last and stays 0 if parsing fails earlier, so a positive value
    // shows that all three were read.
    ASSERT_GT(cmd, 0) << line;

    loadScene("tile 37.5 -122.25 100\nplane 2000\n");
    avSetInt("/sim/model-hz", 100);
    avSetDouble("/sim/presets/longitude-deg", -122.25);
    avSetDouble("/sim/presets/latitude-deg", 37.5);
    avSetDouble("/sim/presets/altitude-ft", 1000);
    avSetDouble("/sim/presets/heading-deg", 270);
    avSetBool("/sim/presets/onground", true);
    avSetString("/sim/flight-model", "network,127.0.0.1," + std::to_string(ctrl) + "," + std::to_string(data) + "," +
                                         std::to_string(cmd) + ",");
    avSetBool("/sim/position-finalized", true);

    KSSharedPtr<FDMShell> shell(new FDMShell);
    shell->bind();
    shell->init();
    // The cast shows that the name "network" in the property led to this class through the
    // registration.
    auto* net = dynamic_cast<AVExternalNet*>(shell->getInterface());
    ASSERT_TRUE(net);
    EXPECT_EQ(net->getDataOutPort(), ctrl);
    EXPECT_EQ(net->getDataInPort(), data);
    EXPECT_EQ(net->getCommandPort(), cmd);
    shell->update(0.01); // start-up commands, then the first controls datagram

    // The order is that of AVExternalNet::init. The speed is 0 because no airspeed preset is set
    // here.
    const char* const expected[] = {"GET /longitude-deg?value=-122.25000000", "GET /latitude-deg?value=37.50000000",
                                    "GET /altitude-ft?value=1000.00000000",   "GET /ground-m?value=",
                                    "GET /speed-kts?value=0.00000000",        "GET /heading-deg?value=270.00000000",
                                    "GET /reset?value=ground"};
    for (const char* want : expected) {
        ASSERT_TRUE(peer->readLine(line));
        // The elevation is converted from feet to metres, so its last digits may differ from 100.
        // Only the prefix is compared as text, and the value as a number.
        if (std::string(want) == "GET /ground-m?value=") {
            ASSERT_EQ(line.rfind(want, 0), 0u) << line;
            EXPECT_NEAR(std::stod(line.substr(std::strlen(want))), 100.0, 1e-6) << line;
        } else {
            EXPECT_EQ(line, want);
        }
    }
    // This line follows the seven requests, so the controls went out only after the start-up
    // commands.
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "ctrl 744 27");
    // Waiting for this line makes sure the peer has sent its datagrams before the next update
    // looks for them.
    ASSERT_TRUE(peer->readLine(line));
    ASSERT_EQ(line, "sent");

    // Of the waiting datagrams the last whole one from the peer decides; the short one and
    // the one from another address are dropped.
    shell->update(0.01);
    // The presets were 37.5 and -122.25, so 30 and -122 can only have come from the accepted
    // datagram.
    EXPECT_NEAR(avGetDouble("/position/latitude-deg"), 30.0, 1e-4);
    EXPECT_NEAR(avGetDouble("/position/longitude-deg"), -122.0, 1e-4);
    shell->unbind();
    shell->shutdown();
}

} // namespace
