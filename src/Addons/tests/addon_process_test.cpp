// The simulator started as users start it with --addon: the shipped demo add-on registers,
// is published, and scripts reach it through the module "addons"; a reset registers it anew
// and keeps its menu once; a folder that is no add-on ends the start with the refusal.

#include "src/Main/tests/program_environment.hpp"

#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <iterator>

namespace {

class AddonProcessTest : public avtest::ProgramEnvironmentTest
{
protected:
    std::string logText()
    {
        ks_ifstream in(home / "vanesim.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(AddonProcessTest, TheDemoAddonRegistersAndScriptsSeeIt)
{
    const std::string demo = *keelson::platform::resolvePath(std::string(VANESIM_SOURCE_DATA_DIR) + "/Addons/demo");
    const std::string script =
        "var a = addons.getAddon(\"org.example.demo\");"
        "print(\"addon:\", a.version.str(), \"|\", a.basePath, \"|\", a.authors[0].name, \"|\", a.resourcePath(\"x.nas\"),"
        "\"|\", a.node.getValue(\"load-seq-num\"), \"|\", a.createStorageDir() == a.storagePath, \"|\","
        "size(addons.registeredAddons()), \"|\", addons.getAddon(\"nope\") == nil);";
    std::string output;
    const int status = keelson::platform::runProgram(
        {VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=2", "--addon=" + demo, "--prop:/ember/addontest/script=" + script},
        &output);
    const std::string log = logText();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(log.find("Registered add-on 'Demo' (org.example.demo) version 1.2.3a1; base path is '" + demo + "'"),
              std::string::npos)
        << log;
    EXPECT_NE((output + log).find("addon:1.2.3a1|" + demo + "|The Vanesim team|[addon=org.example.demo]x.nas|0|1|1|1"),
              std::string::npos)
        << output << log;
    EXPECT_TRUE(KSPath((home / "Export/Addons/org.example.demo").utf8Str()).isDir());
}

TEST_F(AddonProcessTest, AResetRegistersTheAddonAnewAndKeepsItsMenuOnce)
{
    const std::string demo = *keelson::platform::resolvePath(std::string(VANESIM_SOURCE_DATA_DIR) + "/Addons/demo");
    // Each start of the scripts (the first and the one after each reset) counts the demo's
    // menus, then asks for a reset. The marker is joined so that the logged option does
    // not hold it.
    const std::string script =
        "var n = 0; for (var i = 0; i < 64; i += 1) { if (getprop(\"/sim/menubar/default/menu[\" ~ i ~ \"]/label\") == \"Demo\") n += 1; }"
        "print(\"demo-\" ~ \"menus:\", n, \";\"); settimer(func { _avcommand(\"reset\"); }, 0);";
    std::string output;
    const int status = keelson::platform::runProgram(
        {VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=100", "--addon=" + demo, "--prop:/ember/addontest/script=" + script},
        &output);
    const std::string log = logText();
    EXPECT_EQ(status, 0) << output;
    auto count = [&log](const std::string& text) {
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_GE(count("Registered add-on 'Demo' (org.example.demo)"), 2) << "not registered again after a reset\n" << log;
    EXPECT_GE(count("demo-menus:1;"), 2) << log;
    EXPECT_EQ(count("demo-menus:"), count("demo-menus:1;")) << "the menu bar lost or doubled the demo's menu\n" << log;
    EXPECT_EQ(count("Error registering an add-on"), 0) << log;
}

TEST_F(AddonProcessTest, AFolderThatIsNoAddonEndsTheStartWithTheRefusal)
{
    std::string output;
    const int status = keelson::platform::runProgram(
        {VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=2", "--addon=" + root.utf8Str()}, &output);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE((output + logText()).find("Error registering an add-on: unable to find add-on metadata file '"),
              std::string::npos)
        << output;
}

} // namespace
