// The simulator started as users start it with traffic on: a Petrel Air aircraft of the
// shipped timetable shows under /ai/models with its departure and arrival airports.

#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using TrafficProcessTest = avtest::ProgramEnvironmentTest;

TEST_F(TrafficProcessTest, AScheduledAircraftShowsUnderAiModels)
{
    const KSPath scripts = root / "scripts";
    keelson::Dir(scripts).create(0755);
    std::ofstream(scripts.utf8Str() + "/traffic.emb")
        << "var t = 0;\n"
           "var tick = func {\n"
           "    t += 1;\n"
           "    for (var i = 0; i < 20; i += 1) {\n"
           "        var base = \"/ai/models/aircraft[\" ~ i ~ \"]\";\n"
           "        var id = getprop(base ~ \"/departure-airport-id\");\n"
           "        if (id != nil) {\n"
           "            print(sprintf(\"traffic: %s from %s to %s\", getprop(base ~ \"/callsign\"), id,\n"
           "                          getprop(base ~ \"/arrival-airport-id\")));\n"
           "            _avcommand(\"exit\");\n"
           "            return;\n"
           "        }\n"
           "    }\n"
           "    if (t >= 60) { print(\"traffic: none\"); _avcommand(\"exit\"); return; }\n"
           "    settimer(tick, 1);\n"
           "};\n"
           "settimer(tick, 1);\n";
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_EXECUTABLE, "--disable-gui", "--airport=CYVR",
                                             "--enable-ai-traffic", "--start-date-gmt=2024:01:03:06:10:00",
                                             "--speed=8", "--allow-ember-read=" + scripts.utf8Str(),
                                             "--prop:/ember/traffic/file=" + scripts.utf8Str() + "/traffic.emb",
                                             "--max-frames=20000"},
                                            &output),
              0)
        << output;
    // At 06:10 the first aircraft served is C-GPTA, due off CYVR for CYYJ at 06:20.
    EXPECT_NE(output.find("traffic: PTL101 from CYVR to CYYJ"), std::string::npos) << output;
}

} // namespace
