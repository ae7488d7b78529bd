// The simulator started as users start it, with traffic on, COM1 on CYVR's start-up ground
// frequency and the radio link asked for: the first Petrel Air departure's call, 100 m off at
// its stand, reaches the user over the link, and a link that refuses to compute (a sampling distance of 0) drops it.

#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using RadioLinkProcessTest = avtest::ProgramEnvironmentTest;

TEST_F(RadioLinkProcessTest, AtcCallsReachTheUserOnlyOverALinkWithAMargin)
{
    const KSPath scenery = root / "scenery";
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({"/usr/bin/python3", KS_TEST_DIR "/../../../tools/make_groundnets.py",
                                             "--out", scenery.utf8Str()},
                                            &output),
              0)
        << output;
    const KSPath scripts = root / "scripts";
    keelson::Dir(scripts).create(0755);
    std::ofstream(scripts.utf8Str() + "/atc.emb")
        << "_setlistener(\"/sim/messages/atc\", func {\n"
           "    print(\"atc: \" ~ getprop(\"/sim/messages/atc\"));\n"
           "    print(\"margin: \" ~ getprop(\"/sim/radio/station[0]/signal\"));\n"
           "});\n"
           "settimer(func { print(\"atc: end\"); _avcommand(\"exit\"); }, 60);\n";
    auto run = [&](const std::string& sampling) {
        std::string out;
        EXPECT_EQ(keelson::platform::runProgram(
                      {VANESIM_EXECUTABLE, "--disable-gui", "--airport=CYVR", "--parkpos=AVAILABLE", "--enable-ai-traffic",
                       "--start-date-gmt=2024:01:03:06:19:30", "--com1=121.7", "--av-scenery=" + scenery.utf8Str(),
                       "--speed=4", "--allow-ember-read=" + scripts.utf8Str(),
                       "--prop:/ember/atc/file=" + scripts.utf8Str() + "/atc.emb",
                       "--prop:bool:/sim/radio/use-itm-attenuation=true",
                       "--prop:/sim/radio/sampling-distance=" + sampling, "--max-frames=20000"},
                      &out),
                  0)
            << out;
        return out;
    };
    const std::string heard = run("90");
    EXPECT_NE(heard.find("atc: PTL101. Ready to Start up."), std::string::npos) << heard;
    EXPECT_NE(heard.find("margin: "), std::string::npos) << heard;
    EXPECT_EQ(heard.find("margin: -"), std::string::npos) << heard;
    const std::string dropped = run("0");
    EXPECT_NE(dropped.find("atc: end"), std::string::npos) << dropped;
    EXPECT_EQ(dropped.find("Ready to Start up"), std::string::npos) << dropped;
}

} // namespace
