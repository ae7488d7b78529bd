// The whole program: the formation demo named on the command line brings its two wingmen
// onto the user's aircraft (a petrel in the air at CYVR, on its autopilot) and they stay
// there in formation.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/platform/process.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class WingmanProcessTest : public avtest::ProgramEnvironmentTest
{
};

struct Formation {
    int formate = -1;
    double lat = NAN, lon = NAN, alt = NAN, ulat = NAN, ulon = NAN, ualt = NAN;
};

Formation formationOf(const std::string& output, const std::string& name)
{
    Formation f;
    const std::string key = "wing: " + name + " ";
    const size_t at = output.find(key);
    if (at != std::string::npos)
        std::istringstream(output.substr(at + key.size())) >> f.formate >> f.lat >> f.lon >> f.alt >> f.ulat >> f.ulon >> f.ualt;
    return f;
}

} // namespace

TEST_F(WingmanProcessTest, FormationDemoBringsTwoWingmenOntoTheUser)
{
    const KSPath scripts = root / "scripts";
    keelson::Dir(scripts).create(0755);
    // By the simulated clock: once both have joined (or after 300 s), where they are.
    std::ofstream(scripts.utf8Str() + "/wing.emb")
        << "var tick = func {\n"
           "    var now = getprop(\"/sim/time/elapsed-sec\");\n"
           "    var w = \"/ai/models/wingman[\";\n"
           "    var joined = getprop(w ~ \"0]/controls/formate-to-ac\") and getprop(w ~ \"1]/controls/formate-to-ac\");\n"
           "    if ((joined and now > 90) or now > 300) {\n"
           "        foreach (var i; [0, 1]) {\n"
           "            var p = w ~ i ~ \"]/\";\n"
           "            print(sprintf(\"wing: %s %d %.7f %.7f %.2f %.7f %.7f %.2f\", getprop(p ~ \"name\"),\n"
           "                          getprop(p ~ \"controls/formate-to-ac\"), getprop(p ~ \"position/latitude-deg\"),\n"
           "                          getprop(p ~ \"position/longitude-deg\"), getprop(p ~ \"position/altitude-ft\"),\n"
           "                          getprop(\"/position/latitude-deg\"), getprop(\"/position/longitude-deg\"),\n"
           "                          getprop(\"/position/altitude-ft\")));\n"
           "        }\n"
           "        _avcommand(\"exit\");\n"
           "        return;\n"
           "    }\n"
           "    settimer(tick, 0);\n"
           "};\n"
           "settimer(tick, 0);\n";
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram(
                  {VANESIM_EXECUTABLE, "--disable-gui", "--airport=CYVR", "--in-air", "--altitude=3000", "--vc=120",
                   "--ai-scenario=formation_demo", "--speed=4",
                   "--prop:/sim/time/fixed-dt-sec=0.03333333333333333", "--prop:/autopilot/locks/heading=dg-heading-hold",
                   "--prop:/autopilot/settings/heading-bug-deg=270", "--prop:/autopilot/locks/altitude=altitude-hold",
                   "--prop:/autopilot/settings/target-altitude-ft=3000",
                   "--prop:/autopilot/locks/speed=speed-with-throttle", "--prop:/autopilot/settings/target-speed-kt=120",
                   "--allow-ember-read=" + scripts.utf8Str(), "--prop:/ember/wing/file=" + scripts.utf8Str() + "/wing.emb",
                   "--max-frames=6000"},
                  &output),
              0)
        << output;
    EXPECT_NE(output.find("Red 2 joined  RANGE "), std::string::npos) << output;
    EXPECT_NE(output.find("Red 3 joined  RANGE "), std::string::npos) << output;
    // Each sits at its offsets from the user: 40 ft behind and 60 ft to a side, 72 ft away,
    // within its wobble (a few feet up and down, its height smoothed).
    for (const char* name : {"Red 2", "Red 3"}) {
        const Formation f = formationOf(output, name);
        ASSERT_EQ(f.formate, 1) << name << "\n" << output;
        const KSVec3<double> w = KSGeodesy::geodToCart(KSGeod::fromDegM(f.lon, f.lat, f.alt * 0.3048));
        const KSVec3<double> u = KSGeodesy::geodToCart(KSGeod::fromDegM(f.ulon, f.ulat, f.ualt * 0.3048));
        EXPECT_NEAR(length(w - u) / 0.3048, 72.1, 8) << name;
    }
}
