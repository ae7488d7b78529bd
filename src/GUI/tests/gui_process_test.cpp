// The probe and the simulator as users start them, as processes of their own on temporary
// folders.

#include "src/Main/tests/test_support.hpp"

#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>

namespace {

// Runs the GUI probe and the simulator as child processes and judges them by their exit status,
// their output and, for the simulator, the log in the home folder. The fixture first points the
// environment at temporary folders, which the children inherit, and puts the old values back
// afterwards. The probe gets its folders on the command line, while the simulator tests set
// AV_ROOT to the source data themselves. Simulator runs are bounded by --max-frames, and a script
// passed as a property does the work and prints what the test looks for.
std::string dialog(const std::string& name) { return "<PropertyList><name>" + name + "</name></PropertyList>"; }

class GuiProcessTest : public avtest::GlobalsTest
{
protected:
    // The base SetUp runs first because root and home come from the base fixture. The old
    // environment is read before the first setEnv, or the temporary paths would be saved as the
    // originals.
    void SetUp() override
    {
        GlobalsTest::SetUp();
        // AV_ROOT is saved here although SetUp does not set it: some tests do, and TearDown
        // restores it for them.
        for (const char* name : {"AV_HOME", "AV_ROOT", "HOME", "XDG_RUNTIME_DIR"})
            saved.emplace_back(name, keelson::platform::getEnv(name));
        keelson::platform::setEnv("AV_HOME", home.utf8Str());
        keelson::Dir(root / "user").create(0755);
        keelson::platform::setEnv("HOME", (root / "user").utf8Str());
        // The XDG base directory specification wants the runtime folder open to its owner alone,
        // hence 0700 and not the 0755 of the user folder.
        keelson::Dir(root / "runtime").create(0700);
        keelson::platform::setEnv("XDG_RUNTIME_DIR", (root / "runtime").utf8Str());
    }
    void TearDown() override
    {
        // An empty optional means the variable was not set before the test. It is removed again,
        // since writing an empty string would leave it set.
        for (const auto& [name, value] : saved) {
            if (value)
                keelson::platform::setEnv(name, *value);
            else
                keelson::platform::unsetEnv(name);
        }
        GlobalsTest::TearDown();
    }
    // Writes an add-on folder with the metadata and one dialog, and returns the folder for an
    // --addon option. The dialog's file is map.xml whatever dialogName is, so file name and dialog
    // name can differ.
    KSPath addon(const std::string& name, const std::string& dialogName)
    {
        const KSPath folder = root / "addons" / name;
        avtest::writeFile(folder / "addon-metadata.xml",
                          "<PropertyList><meta><file-type>Aerovane add-on metadata</file-type><format-version>1</format-version>"
                          "</meta><addon><identifier>org.example." + name + "</identifier><name>" + name
                              + "</name><version>1.0.0</version></addon></PropertyList>");
        avtest::writeFile(folder / "gui/dialogs/map.xml", dialog(dialogName));
        return folder;
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(GuiProcessTest, TheProbeListsTheLastAddonsDialog)
{
    // Four files describe a dialog named map: in the data folder, the aircraft folder and both
    // add-ons. The add-on given last on the command line has to win.
    avtest::writeFile(data / "gui/dialogs/map.xml", dialog("map"));
    avtest::writeFile(root / "craft/gui/dialogs/map.xml", dialog("map"));
    const KSPath first = addon("first", "map");
    const KSPath second = addon("second", "map");
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({GUI_PROBE, "--av-root", data.utf8Str(), "--home", home.utf8Str(),
                                             "--aircraft-dir", (root / "craft").utf8Str(), "--addon", first.utf8Str(),
                                             "--addon", second.utf8Str(), "list-dialogs", "run", "dialog-show",
                                             "dialog-name=map", "open"},
                                            &output),
              0);
    // Each listed dialog is a line of name, tab and path, so this match also proves which of the
    // four files was taken.
    EXPECT_NE(output.find("map\t" + (second / "gui/dialogs/map.xml").utf8Str() + "\n"), std::string::npos) << output;
    // One unbroken match holds the command's result, the open dialog and the current dialog to
    // this order, with nothing between them.
    EXPECT_NE(output.find("dialog-show\ttrue\nopen\tmap\ncurrent-dialog\tmap\n"), std::string::npos) << output;
}

TEST_F(GuiProcessTest, TheProbePrintsALayout)
{
    const KSPath file = root / "box.xml";
    // With no padding, the box is as wide as its widest child, max(30, 20) = 30, and as high as
    // both together, 10 + 5 = 15.
    avtest::writeFile(file, "<PropertyList><name>box</name><layout>vbox</layout><default-padding>0</default-padding>"
                            "<group><pref-width>30</pref-width><pref-height>10</pref-height></group>"
                            "<group><pref-width>20</pref-width><pref-height>5</pref-height></group></PropertyList>");
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({GUI_PROBE, "layout", file.utf8Str()}, &output), 0);
    // y counts from the bottom: the first group lies on top at y 5, above the second, which is 5
    // high at y 0. The second group is also stretched from its preferred width of 20 to the full
    // 30.
    EXPECT_NE(output.find("dialog\t0 0 30 15\n  /group[0]\t0 5 30 10\n  /group[1]\t0 0 30 5\n"), std::string::npos)
        << output;
}

TEST_F(GuiProcessTest, TheSimulatorStartsTheGuiAndADialogCommandAnswers)
{
    // The dialog is called tool-box but lies in map.xml, so the command has to find it by the name
    // inside the file.
    const KSPath folder = addon("tools", "tool-box");
    keelson::platform::setEnv("AV_ROOT", VANESIM_SOURCE_DATA_DIR);
    // The script shows the dialog and then prints the current-dialog property, so the printed line
    // appears with the right name only if the command took effect. print joins its arguments
    // without a space, which gives shown:tool-box.
    const std::string script = "var n = props.Node.new(); n.setValue(\"dialog-name\", \"tool-box\"); "
                               "_avcommand(\"dialog-show\", n._g); "
                               "print(\"shown:\", getprop(\"/sim/gui/dialogs/current-dialog\"));";
    std::string output;
    const int status = keelson::platform::runProgram(
        {VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=2", "--addon=" + folder.utf8Str(),
         "--prop:/ember/guitest/script=" + script},
        &output);
    ks_ifstream in(home / "vanesim.log");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << output;
    // The script's line may come out in the program's output or in its log, so both are searched
    // as one text.
    EXPECT_NE((output + log).find("shown:tool-box"), std::string::npos) << output;
}

TEST_F(GuiProcessTest, AWindowedRunLogsOpenGLAndShowsThePauseThroughScriptCommands)
{
    keelson::platform::setEnv("AV_ROOT", VANESIM_SOURCE_DATA_DIR);
    // The display is held until the end of the test because both glxinfo and the windowed run need
    // it.
    std::unique_ptr<keelson::platform::VirtualDisplay> display = keelson::platform::VirtualDisplay::start("1024x768x24");
    ASSERT_TRUE(display);
    std::string primed;
    // The navigation cache is made by a run without a window, so the windowed run ends on time.
    ASSERT_EQ(keelson::platform::runProgram({VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=1"}, &primed), 0)
        << primed;
    std::string report;
    // glxinfo names the renderer independently of the simulator, so the log can be compared with
    // it on whatever driver the machine has.
    ASSERT_EQ(keelson::platform::runProgram({"glxinfo", "-B"}, &report), 0);
    const std::string label = "OpenGL renderer string: ";
    const size_t at = report.find(label);
    ASSERT_NE(at, std::string::npos) << report;
    // Cuts out the rest of the line after the label. The label has 24 characters, so with at = 100
    // and the line ending at 140, the text starts at 124 and is 140 - 100 - 24 = 16 long.
    const std::string renderer = report.substr(at + label.size(), report.find('\n', at) - at - label.size());

    // The message commands are the script's: the pause command asks for them.
    const std::string script =
        "addcommand(\"show-message\", func { print(\"pause-message:\", props.wrapNode(_cmdarg()).getValue(\"label\")); }); "
        "addcommand(\"clear-message\", func { print(\"clear-message:\", props.wrapNode(_cmdarg()).getValue(\"id\")); }); "
        "_avcommand(\"pause\"); _avcommand(\"pause\");";
    // A windowed run's GL driver threads trouble the leak checker at exit (as in the window tests).
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::string output;
    // env sets the variable for this child alone. detect_leaks=0 comes after the caller's own
    // options, so it wins over an earlier detect_leaks while the others stay in force.
    const int status = keelson::platform::runProgram(
        {"env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0", VANESIM_EXECUTABLE,
         "--log-level=info", "--max-frames=5", "--prop:/sim/view-name-popup=true", "--prop:/ember/guitest/script=" + script},
        &output);
    ks_ifstream in(home / "vanesim.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(log.find(": " + renderer + "\n"), std::string::npos) << renderer << "\n" << log;
    // The script runs pause twice: the first call pauses and shows the message, the second resumes
    // and clears it by its id sim-pause.
    EXPECT_NE(log.find("pause-message:Simulation is paused"), std::string::npos) << log;
    EXPECT_NE(log.find("clear-message:sim-pause"), std::string::npos) << log;
}

} // namespace
