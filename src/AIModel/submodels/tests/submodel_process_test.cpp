// The whole program: the petrel in flight drops its supply canister, which falls.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/process.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace {

class SubmodelProcessTest : public avtest::ProgramEnvironmentTest
{
};

// Finds the first place the key stands in the output and reads the number right after it: "drop:
// after 3 s 2861.4" with the key "drop: after 3 s " gives 2861.4, the read ending at the line
// break.
double valueAfter(const std::string& output, const std::string& key)
{
    const size_t at = output.find(key);
    // Stays NaN when the key is absent. Comparisons with NaN are false, so a missing line fails
    // the caller's EXPECT_LT instead of passing as some altitude.
    double v = NAN;
    if (at != std::string::npos)
        std::istringstream(output.substr(at + key.size())) >> v;
    return v;
}

} // namespace

TEST_F(SubmodelProcessTest, ThePetrelDropsItsCanister)
{
    const KSPath scripts = root / "scripts";
    keelson::Dir(scripts).create(0755);
    // The stream is a temporary, closed at the end of this statement, so the script is wholly on
    // disk before the program starts. Its steps are 0 (wait until 2 s, then pull the release), 1
    // (wait up to 20 s for the object's name), 2 (let it fall for 3 s from when it was seen) and 3
    // (done).
    std::ofstream(scripts.utf8Str() + "/drop.emb")
        << "var step = 0;\n"
           "var start = 0;\n"
           "var at = \"/ai/models/ballistic[0]/\";\n"
           "var tick = func {\n"
           "    var now = getprop(\"/sim/time/elapsed-sec\");\n"
           "    if (step == 0 and now > 2) {\n"
           "        setprop(\"/controls/cargo/release\", 1);\n"
           "        step = 1;\n"
           "        start = now;\n"
           "    } elsif (step == 1 and getprop(at ~ \"name\") != nil) {\n"
           "        print(sprintf(\"drop: released %s at %.1f\", getprop(at ~ \"name\"), getprop(at ~ \"position/altitude-ft\")));\n"
           "        step = 2;\n"
           "        start = now;\n"
           "    } elsif (step == 2 and now - start >= 3) {\n"
           "        print(sprintf(\"drop: after 3 s %.1f\", getprop(at ~ \"position/altitude-ft\")));\n"
           "        _avcommand(\"exit\");\n"
           "        step = 3;\n"
           "    } elsif (step == 1 and now - start > 20) {\n"
           "        print(\"drop: nothing released\");\n"
           "        _avcommand(\"exit\");\n"
           "        step = 3;\n"
           "    }\n"
           "    settimer(tick, 0);\n"
           "};\n"
           "settimer(tick, 0);\n";
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_EXECUTABLE, "--disable-gui", "--aircraft=petrel", "--airport=CYVR",
                                             "--altitude=3000", "--vc=100", "--allow-ember-read=" + scripts.utf8Str(),
                                             "--prop:/ember/drop/file=" + scripts.utf8Str() + "/drop.emb",
                                             "--max-frames=20000"},
                                            &output),
              0)
        << output;
    // The script also ends with the exit command when nothing was released, so the exit status
    // alone doesn't prove a drop; this line does, and it pins the object's name.
    ASSERT_NE(output.find("drop: released supply-canister at "), std::string::npos) << output;
    const double released = valueAfter(output, "drop: released supply-canister at ");
    const double later = valueAfter(output, "drop: after 3 s ");
    // Three seconds of fall under drag: well over 50 ft lower, never higher.
    EXPECT_LT(later, released - 50) << output;
}
