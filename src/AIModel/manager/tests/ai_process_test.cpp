// The whole program: an AI aircraft added by a script with a flight plan flies it.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/process.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Writes a script that adds an aircraft with a flight plan and prints its position at two
// simulated times, runs the simulator on it as a separate process, and checks what was printed.
// The script and the checks share only the text output: sample() in the script prints lines of the
// form "ai: 5 s 49.200000 -123.110000 0", and sampleAt() finds them again.
class AIProcessTest : public avtest::ProgramEnvironmentTest
{
};

// The defaults mark a sample that was not printed: latitude and longitude stay NaN, which the test
// asserts against before it compares positions.
struct Sample {
    double lat = NAN, lon = NAN;
    int passed = -1;
};

Sample sampleAt(const std::string& output, const std::string& second)
{
    Sample s;
    const std::string key = "ai: " + second + " s ";
    const size_t at = output.find(key);
    if (at != std::string::npos)
        std::istringstream(output.substr(at + key.size())) >> s.lat >> s.lon >> s.passed;
    return s;
}

} // namespace

TEST_F(AIProcessTest, AnAircraftAddedWithAPlanFliesIt)
{
    const KSPath scripts = root / "scripts";
    keelson::Dir(scripts).create(0755);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program starts.
    std::ofstream(scripts.utf8Str() + "/traffic.emb")
        << "# Every frame: the samples are taken by the simulated clock, not the wall clock.\n"
           "var step = 0;\n"
           "var at = \"/ai/models/aircraft[0]/\";\n"
           "var sample = func(name) {\n"
           "    print(sprintf(\"ai: %s s %.6f %.6f %d\", name, getprop(at ~ \"position/latitude-deg\"),\n"
           "                  getprop(at ~ \"position/longitude-deg\"), getprop(at ~ \"waypoints/passed\")));\n"
           "};\n"
           "var tick = func {\n"
           "    var now = getprop(\"/sim/time/elapsed-sec\");\n"
           "    if (step == 0) {\n"
           "        var n = props.Node.new();\n"
           "        n.setValues({type: \"aircraft\", callsign: \"PTL101\", flightplan: \"cyvr_circuit.xml\",\n"
           "                     repeat: 1});\n"
           "        print(\"ai: added \", _avcommand(\"add-aiobject\", n._g));\n"
           "        step = 1;\n"
           "        start = now;\n"
           "    } elsif (step == 1 and now - start >= 5) {\n"
           "        sample(\"5\");\n"
           "        step = 2;\n"
           "    } elsif (step == 2 and now - start >= 150) {\n"
           "        sample(\"150\");\n"
           "        _avcommand(\"exit\");\n"
           "        step = 3;\n"
           "    }\n"
           "    settimer(tick, 0);\n"
           "};\n"
           "var start = 0;\n"
           "settimer(tick, 0);\n";
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_EXECUTABLE, "--disable-gui", "--airport=CYVR", "--speed=8",
                                             "--allow-ember-read=" + scripts.utf8Str(),
                                             "--prop:/ember/traffic/file=" + scripts.utf8Str() + "/traffic.emb",
                                             "--max-frames=40000"},
                                            &output),
              0)
        << output;
    EXPECT_NE(output.find("ai: added 1"), std::string::npos) << output;
    const Sample early = sampleAt(output, "5"), late = sampleAt(output, "150");
    // Also guards the messages below: a printed sample means "ai: " is in the output, and substr()
    // would throw if find() had returned npos.
    ASSERT_FALSE(std::isnan(early.lat)) << output;
    ASSERT_FALSE(std::isnan(late.lat)) << output;
    // From the upwind waypoint toward crosswind (49.215 N 123.110 W) at 90 kt: after two and
    // a half minutes it has turned past crosswind and flies west on the downwind leg.
    EXPECT_NEAR(early.lat, 49.2, 0.01);
    EXPECT_GT(late.lat, 49.215) << output.substr(output.find("ai: "), 400);
    EXPECT_LT(late.lon, -123.12) << output.substr(output.find("ai: "), 400);
    EXPECT_GE(late.passed, 2);
    // At 90 kt the 145 s between samples cover about 3.6 nautical miles, or 0.06 degrees of
    // latitude; 0.02 leaves room for the turns yet fails an aircraft that stays put.
    EXPECT_GT(std::hypot(late.lat - early.lat, late.lon - early.lon), 0.02);
}
