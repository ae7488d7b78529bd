// The default aircraft through the program: with nothing chosen yet, the launcher selects the
// aircraft that the data folder's "defaults.xml" names, found in a folder of "Aircraft", and Fly
// hands it to the simulator.

#include "src/Launcher/tests/launcher_process_fixture.hpp"

namespace {

using namespace avtest::launcher_process;

TEST_F(LauncherProcessTest, WithNoAircraftChosenTheDefaultsFilesAircraftIsSelectedAndFlown)
{
    // A copy of the project's data folder (its files read only inside it), whose defaults name
    // the wren.
    const KSPath source = KSPath(VANESIM_SOURCE_DATA_DIR).realpath();
    const KSPath root = tmp.path() / "data";
    ASSERT_EQ(run({"cp", "-r", source.utf8Str(), root.utf8Str()}), 0);
    std::string defaults = avtest::readFile(source / "defaults.xml");
    const std::string petrel = "<aircraft>petrel</aircraft>";
    const size_t at = defaults.find(petrel);
    ASSERT_NE(at, std::string::npos);
    defaults.replace(at, petrel.size(), "<aircraft>wren-zelsim</aircraft>");
    avtest::writeFile(root / "defaults.xml", defaults);
    setEnv("AV_ROOT", root.utf8Str());

    ChildProcess* program = start({"--launcher", "--log-level=debug"});
    const std::string window = waitForLauncher();
    ASSERT_FALSE(window.empty());
    click(window, 50, kFlyY);
    EXPECT_EQ(program->wait(), 0);

    const std::string text = log();
    EXPECT_NE(text.find("Restored default aircraft:file://" + root.utf8Str() + "/Aircraft/wren/wren-zelsim-set.xml"),
              std::string::npos)
        << text;
    const size_t options = text.find("launcher: options for the flight:");
    ASSERT_NE(options, std::string::npos);
    const std::string line = text.substr(options, text.find('\n', options) - options);
    EXPECT_NE(line.find(" --aircraft=wren-zelsim"), std::string::npos) << line;
    EXPECT_NE(line.find(" --airport=CYVR"), std::string::npos) << line;
    EXPECT_EQ(qmlComplaints(text), "");
}

} // namespace
