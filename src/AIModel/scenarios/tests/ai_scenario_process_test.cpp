// The whole program: the harbour scenario named on the command line sails its ferries.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/process.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class AIScenarioProcessTest : public avtest::ProgramEnvironmentTest
{
};

struct Sample {
    std::string name;
    double lat = NAN, lon = NAN, speed = NAN;
};

Sample sampleAt(const std::string& output, const std::string& second)
{
    Sample s;
    const std::string key = "ferry: " + second + " s ";
    const size_t at = output.find(key);
    if (at != std::string::npos)
        std::istringstream(output.substr(at + key.size())) >> s.name >> s.lat >> s.lon >> s.speed;
    return s;
}

} // namespace

TEST_F(AIScenarioProcessTest, HarbourScenarioSailsItsFerries)
{
    const KSPath scripts = root / "scripts";
    keelson::Dir(scripts).create(0755);
    std::ofstream(scripts.utf8Str() + "/ferry.emb")
        << "# Samples by the simulated clock, not the wall clock.\n"
           "var at = \"/ai/models/ship[0]/\";\n"
           "var step = 0;\n"
           "var start = 0;\n"
           "var sample = func(name) {\n"
           "    print(sprintf(\"ferry: %s s %s %.6f %.6f %.2f\", name, getprop(at ~ \"callsign\"),\n"
           "                  getprop(at ~ \"position/latitude-deg\"), getprop(at ~ \"position/longitude-deg\"),\n"
           "                  getprop(at ~ \"velocities/speed-kts\")));\n"
           "};\n"
           "var tick = func {\n"
           "    var now = getprop(\"/sim/time/elapsed-sec\");\n"
           "    if (step == 0 and getprop(at ~ \"valid\")) {\n"
           "        start = now;\n"
           "        sample(\"0\");\n"
           "        step = 1;\n"
           "    } elsif (step == 1 and now - start >= 120) {\n"
           "        sample(\"120\");\n"
           "        print(\"ferry: scenarios \", getprop(\"/sim/ai/scenario\"));\n"
           "        _avcommand(\"exit\");\n"
           "        step = 2;\n"
           "    }\n"
           "    settimer(tick, 0);\n"
           "};\n"
           "settimer(tick, 0);\n";
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_EXECUTABLE, "--disable-gui", "--airport=CYVR", "--speed=8",
                                             "--ai-scenario=vancouver_harbour",
                                             "--allow-ember-read=" + scripts.utf8Str(),
                                             "--prop:/ember/ferry/file=" + scripts.utf8Str() + "/ferry.emb",
                                             "--max-frames=40000"},
                                            &output),
              0)
        << output;
    const Sample first = sampleAt(output, "0"), later = sampleAt(output, "120");
    ASSERT_FALSE(std::isnan(first.lat)) << output;
    ASSERT_FALSE(std::isnan(later.lat)) << output;
    EXPECT_EQ(first.name, "CGCS") << "Coho Spirit";
    EXPECT_NE(output.find("ferry: scenarios vancouver_harbour"), std::string::npos);
    // From English Bay west toward Point Grey at 14 to 16 kt: two minutes make about half
    // a nautical mile, roughly west-south-west.
    EXPECT_NEAR(first.lat, 49.30, 0.002);
    EXPECT_NEAR(first.lon, -123.23, 0.002);
    EXPECT_LT(later.lon, first.lon - 0.008);
    EXPECT_LT(later.lat, first.lat);
    EXPECT_GT(later.speed, 13);
}
