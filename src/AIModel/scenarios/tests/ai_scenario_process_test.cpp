// The whole program: the harbour scenario named on the command line sails its ferries.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/math/geodesy.hpp"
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
           "        var g = \"/ai/models/groundvehicle[\";\n"
           "        print(sprintf(\"train: %s %.6f %.6f %.2f %.1f %s\", getprop(g ~ \"0]/name\"),\n"
           "                      getprop(g ~ \"0]/position/latitude-deg\"), getprop(g ~ \"0]/position/longitude-deg\"),\n"
           "                      getprop(g ~ \"0]/position/altitude-ft\"), getprop(g ~ \"1]/hitch/range-ft\"),\n"
           "                      getprop(g ~ \"1]/controls/parent-name\")));\n"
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

    // The baggage train on the apron: after two minutes the tug has left the west end of its
    // road, and the first cart is still hitched: well inside the four hitch lengths (96 ft)
    // where the train counts as broken.
    const size_t train = output.find("train: Tug 1 ");
    ASSERT_NE(train, std::string::npos) << output;
    double tlat = NAN, tlon = NAN, talt = NAN, range = NAN;
    std::string parent;
    std::istringstream(output.substr(train + 13)) >> tlat >> tlon >> talt >> range >> parent;
    EXPECT_GT(tlon, -123.1905);
    EXPECT_NEAR(tlat, 49.1915, 0.002);
    EXPECT_TRUE(std::isfinite(talt));
    EXPECT_EQ(parent, "Tug");
    EXPECT_GT(range, 0);
    EXPECT_LT(range, 40);
}

// --carrier names a carrier of the registered scenarios (here by its pennant number): its
// scenario loads, and the start is on the deck spot --parkpos names once the carrier sails.
TEST_F(AIScenarioProcessTest, CarrierStartIsOnItsDeck)
{
    const KSPath scripts = root / "scripts";
    keelson::Dir(scripts).create(0755);
    std::ofstream(scripts.utf8Str() + "/deck.emb")
        << "var done = 0;\n"
           "var tick = func {\n"
           "    if (!done and getprop(\"/sim/position-finalized\")) {\n"
           "        done = 1;\n"
           "        var c = \"/ai/models/carrier[0]/\";\n"
           "        print(sprintf(\"deck: %s %.6f %.6f %.6f %.6f %.1f %.1f\", getprop(c ~ \"sign\"),\n"
           "                      getprop(\"/sim/presets/latitude-deg\"), getprop(\"/sim/presets/longitude-deg\"),\n"
           "                      getprop(c ~ \"position/latitude-deg\"), getprop(c ~ \"position/longitude-deg\"),\n"
           "                      getprop(\"/sim/presets/altitude-ft\"), getprop(\"/sim/presets/heading-deg\")));\n"
           "        _avcommand(\"exit\");\n"
           "    }\n"
           "    settimer(tick, 0);\n"
           "};\n"
           "settimer(tick, 0);\n";
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_EXECUTABLE, "--disable-gui", "--carrier=CV-1",
                                             "--parkpos=cat-2", "--allow-ember-read=" + scripts.utf8Str(),
                                             "--prop:/ember/deck/file=" + scripts.utf8Str() + "/deck.emb",
                                             "--max-frames=3000"},
                                            &output),
              0)
        << output;
    const size_t at = output.find("deck: ");
    ASSERT_NE(at, std::string::npos) << output;
    std::string sign;
    double lat = NAN, lon = NAN, clat = NAN, clon = NAN, alt = NAN, heading = NAN;
    std::istringstream(output.substr(at + 6)) >> sign >> lat >> lon >> clat >> clon >> alt >> heading;
    EXPECT_EQ(sign, "CV-1");
    // cat-2 is 60 m aft of the bow and 10 m to starboard on the 20 m deck: 60.8 m from the
    // carrier's reference point at 300 + 170.5 degrees (cat-1, to port, would be at 129.5),
    // 2 ft above the deck, on the carrier's heading.
    const KSGeod ref = KSGeod::fromDeg(clon, clat), spot = KSGeod::fromDeg(lon, lat);
    EXPECT_NEAR(KSGeodesy::distanceM(ref, spot), 60.8, 2);
    EXPECT_NEAR(KSGeodesy::courseDeg(ref, spot), 110.5, 3);
    EXPECT_NEAR(alt, 20 / 0.3048 + 2, 1);
    EXPECT_NEAR(heading, 300, 1);
}
