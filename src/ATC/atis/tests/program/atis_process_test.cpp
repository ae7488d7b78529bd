// The simulator started as users start it at CYVR with COM1 on the ATIS (124.6): the radio's
// text is CYVR's broadcast from the shipped template, in the shipped English words.

#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using AtisProcessTest = avtest::ProgramEnvironmentTest;

TEST_F(AtisProcessTest, ComRadioTunedToCyvrAtisSpeaksItsTemplate)
{
    const KSPath scripts = root / "scripts";
    keelson::Dir(scripts).create(0755);
    std::ofstream(scripts.utf8Str() + "/atis.emb")
        << "var shown = func {\n"
           "    var text = getprop(\"/instrumentation/comm[0]/atis\");\n"
           "    if (text == nil or text == \"\") return;\n"
           "    print(\"atis: \" ~ text);\n"
           "    _avcommand(\"exit\");\n"
           "};\n"
           "_setlistener(\"/instrumentation/comm[0]/atis\", shown);\n"
           // Where the scenery is converted, the airport has a ground network and the ATC
           // start-up tunes COM1 to its tower; the pilot tunes the ATIS again, as in a cockpit.
           "settimer(func { setprop(\"/instrumentation/comm[0]/frequencies/selected-mhz\", 124.6); }, 2);\n"
           "settimer(func { print(\"atis: nothing\"); _avcommand(\"exit\"); }, 30);\n";
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_EXECUTABLE, "--disable-gui", "--airport=CYVR", "--com1=124.6",
                                             "--allow-ember-read=" + scripts.utf8Str(),
                                             "--prop:/ember/atis/file=" + scripts.utf8Str() + "/atis.emb",
                                             "--max-frames=1800"},
                                            &output),
              0)
        << output;
    const auto at = output.find("atis: ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string text = output.substr(at, output.find('\n', at) - at);
    for (const char* part : {"atis: CYVR information ", ". Weather at ", " zulu. Wind ", " knots. Visibility ",
                             "Temperature ", ". Altimeter ", " decimal ", " approach runway ",
                             ". Advise on initial contact you have information "})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
    EXPECT_EQ(text.find("nil"), std::string::npos) << text;
    EXPECT_EQ(text.find("Visibility  feet"), std::string::npos) << text;
}

} // namespace
