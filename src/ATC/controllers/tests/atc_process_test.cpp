// The simulator started as users start it, with traffic on and COM1 on CYVR's start-up
// ground frequency: the first Petrel Air departure's call reaches /sim/messages/atc. The
// ground networks come from tools/make_groundnets.py, as `make scenery` writes them.

#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using ATCProcessTest = avtest::ProgramEnvironmentTest;

TEST_F(ATCProcessTest, TheStartUpCallIsHeardOnTheGroundFrequency)
{
    const KSPath scenery = root / "scenery";
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({"/usr/bin/python3", KS_TEST_DIR "/../../../../tools/make_groundnets.py",
                                             "--out", scenery.utf8Str()},
                                            &output),
              0)
        << output;
    const KSPath scripts = root / "scripts";
    keelson::Dir(scripts).create(0755);
    std::ofstream(scripts.utf8Str() + "/atc.emb")
        << "_setlistener(\"/sim/messages/atc\", func {\n"
           "    print(\"atc: \" ~ getprop(\"/sim/messages/atc\"));\n"
           "    _avcommand(\"exit\");\n"
           "});\n"
           "settimer(func { print(\"atc: nothing\"); _avcommand(\"exit\"); }, 120);\n";
    output.clear();
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_EXECUTABLE, "--disable-gui", "--airport=CYVR",
                                             "--enable-ai-traffic", "--start-date-gmt=2024:01:03:06:19:30",
                                             "--com1=121.7", "--av-scenery=" + scenery.utf8Str(), "--speed=4",
                                             "--allow-ember-read=" + scripts.utf8Str(),
                                             "--prop:/ember/atc/file=" + scripts.utf8Str() + "/atc.emb",
                                             "--max-frames=20000"},
                                            &output),
              0)
        << output;
    // PTL101 is due off CYVR at 06:20 for CYYJ.
    EXPECT_NE(output.find("atc: PTL101. Ready to Start up."), std::string::npos) << output;
}

} // namespace
