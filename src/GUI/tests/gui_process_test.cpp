// The probe and the simulator as users start them, as processes of their own on temporary
// folders.

#include "src/Main/tests/test_support.hpp"

#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>

namespace {

std::string dialog(const std::string& name) { return "<PropertyList><name>" + name + "</name></PropertyList>"; }

class GuiProcessTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        for (const char* name : {"AV_HOME", "AV_ROOT", "HOME", "XDG_RUNTIME_DIR"})
            saved.emplace_back(name, keelson::platform::getEnv(name));
        keelson::platform::setEnv("AV_HOME", home.utf8Str());
        keelson::Dir(root / "user").create(0755);
        keelson::platform::setEnv("HOME", (root / "user").utf8Str());
        keelson::Dir(root / "runtime").create(0700);
        keelson::platform::setEnv("XDG_RUNTIME_DIR", (root / "runtime").utf8Str());
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value)
                keelson::platform::setEnv(name, *value);
            else
                keelson::platform::unsetEnv(name);
        }
        GlobalsTest::TearDown();
    }
    KSPath addon(const std::string& name, const std::string& dialogName)
    {
        const KSPath folder = root / "addons" / name;
        avtest::writeFile(folder / "addon-metadata.xml", "<PropertyList/>");
        avtest::writeFile(folder / "gui/dialogs/map.xml", dialog(dialogName));
        return folder;
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(GuiProcessTest, TheProbeListsTheLastAddonsDialog)
{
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
    EXPECT_NE(output.find("map\t" + (second / "gui/dialogs/map.xml").utf8Str() + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("dialog-show\ttrue\nopen\tmap\ncurrent-dialog\tmap\n"), std::string::npos) << output;
}

TEST_F(GuiProcessTest, TheProbePrintsALayout)
{
    const KSPath file = root / "box.xml";
    avtest::writeFile(file, "<PropertyList><name>box</name><layout>vbox</layout><default-padding>0</default-padding>"
                            "<group><pref-width>30</pref-width><pref-height>10</pref-height></group>"
                            "<group><pref-width>20</pref-width><pref-height>5</pref-height></group></PropertyList>");
    std::string output;
    ASSERT_EQ(keelson::platform::runProgram({GUI_PROBE, "layout", file.utf8Str()}, &output), 0);
    EXPECT_NE(output.find("dialog\t0 0 30 15\n  /group[0]\t0 5 30 10\n  /group[1]\t0 0 30 5\n"), std::string::npos)
        << output;
}

TEST_F(GuiProcessTest, TheSimulatorStartsTheGuiAndADialogCommandAnswers)
{
    const KSPath folder = addon("tools", "tool-box");
    keelson::platform::setEnv("AV_ROOT", VANESIM_SOURCE_DATA_DIR);
    const std::string script = "var n = props.Node.new(); n.setValue(\"dialog-name\", \"tool-box\"); "
                               "_avcommand(\"dialog-show\", n._g); "
                               "print(\"shown:\", getprop(\"/sim/gui/dialogs/current-dialog\"));";
    std::string output;
    const int status = keelson::platform::runProgram(
        {VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=2", "--addon=" + folder.utf8Str(),
         "--prop:/ember/guitest/script=" + script},
        &output);
    ks_ifstream in(home / "vanesim.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE((output + log).find("shown:tool-box"), std::string::npos) << output;
}

} // namespace
