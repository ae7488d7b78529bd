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
    // At a gate: ATC keeps COM1 on the start-up ground frequency (a runway start tunes the tower).
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_EXECUTABLE, "--disable-gui", "--airport=CYVR",
                                             "--parkpos=AVAILABLE", "--enable-ai-traffic", "--start-date-gmt=2024:01:03:06:19:30",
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

// The user at a CYVR gate: ATC gives the largest free gate and tunes COM1 to the first ground
// frequency; the user answers each offer with its first reply, as key 1 in the ATC dialog
// does, and hears the start-up controller answer.
TEST_F(ATCProcessTest, TheUserAtAGateAnswersThroughTheDialog)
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
        << "settimer(func {\n"
           "    print(\"gate: \" ~ getprop(\"/sim/presets/parkpos\"));\n"
           "    print(\"com1: \" ~ getprop(\"/instrumentation/comm[0]/frequencies/selected-mhz\"));\n"
           "}, 1);\n"
           "var answer = maketimer(2, func {\n"
           "    if (getprop(\"/sim/atc/transmission-num\") == -1) setprop(\"/sim/atc/transmission-num\", 0);\n"
           "});\n"
           "answer.start();\n"
           "_setlistener(\"/sim/messages/atc\", func {\n"
           "    var m = getprop(\"/sim/messages/atc\");\n"
           "    print(\"atc: \" ~ m);\n"
           "    if (find(\"USER\", m) >= 0 and find(\"Start-up approved\", m) >= 0) _avcommand(\"exit\");\n"
           "});\n"
           "settimer(func { print(\"atc: nothing\"); _avcommand(\"exit\"); }, 300);\n";
    output.clear();
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_EXECUTABLE, "--disable-gui", "--airport=CYVR", "--parkpos=AVAILABLE",
                                             "--callsign=USER", "--enable-ai-traffic",
                                             "--start-date-gmt=2024:01:03:06:19:30", "--av-scenery=" + scenery.utf8Str(),
                                             "--speed=4", "--allow-ember-read=" + scripts.utf8Str(),
                                             "--prop:/ember/atc/file=" + scripts.utf8Str() + "/atc.emb",
                                             "--max-frames=40000"},
                                            &output),
              0)
        << output;
    // CYVR's gates as the generated network has them; the start-up puts the user there.
    EXPECT_NE(output.find("gate: G"), std::string::npos) << output;
    EXPECT_NE(output.find("com1: 121.7"), std::string::npos) << output;
    const size_t request = output.find("atc: CYVR-Ground, This is USER. Position G");
    EXPECT_NE(request, std::string::npos) << output;
    EXPECT_NE(output.find("atc: USER. Start-up approved.", request), std::string::npos) << output;
}

} // namespace
