// The module "addons" and the class "addons.Addon" as scripts use them.

#include "src/Addons/addon_manager.hpp"
#include "src/Addons/script_types.hpp"
#include "src/Addons/tests/addon_test_support.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include <gtest/gtest.h>

namespace aerovane::addons {
namespace {

using addontest::metadataFile;
using addontest::writeFile;

// Registers one add-on from a metadata file, then runs short scripts against it and compares what
// they print, or their error text, with the expected string. The scripts reach the AddonManager
// through the module "addons", so the manager has to exist and hold the add-on before a script
// runs. The manager and the globals are shared state and are taken down after each test.
class AddonScriptTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        avInitAllowedPaths();
        AddonManager::createInstance();
        folder = root / "demo";
        writeFile(folder / "addon-metadata.xml",
                  metadataFile("<identifier>org.example.demo</identifier><name>Demo</name><version>1.2.3a1</version>"
                               "<authors><author><name>Ada</name><email>ada@example.org</email></author></authors>"
                               "<tags><tag>demo</tag><tag>menu</tag></tags>"));
        AddonManager::instance()->registerAddon(folder);
    }
    void TearDown() override
    {
        AddonManager::reset();
        GlobalsTest::TearDown();
    }
    // Passes initEmberAddons with each script, so the name "addons" is known there, and binds no
    // other values.
    std::string run(const std::string& src) { return host.run(src, {}, initEmberAddons); }

    KSPath folder;
    addontest::ScriptHost host;
};

TEST_F(AddonScriptTest, TheModuleListsAddonsAndTheirFields)
{
    const std::string storage = (home / "Export/Addons/org.example.demo").utf8Str();
    // The add-on is registered but not loaded, so it is in one list and not in the other, and its
    // load sequence number is 0. The metadata sets no version bounds, yet the script sees
    // "2017.4.0" and "none". The row with parents calls the method on a hash that only inherits
    // from the add-on. In the last row the script changes its own list of tags, and the next read
    // of a.tags still gives "demo".
    const std::pair<std::string, std::string> cases[] = {
        {"var all = addons.registeredAddons(); print(size(all), \" \", all[0].id, \" \", size(addons.loadedAddons()));",
         "1 org.example.demo 0"},
        {"var a = addons.getAddon(\"org.example.demo\");"
         "print(a.name, \"|\", a.version.str(), \"|\", a.authors[0].name, \"|\", a.authors[0].email, \"|\", size(a.maintainers),"
         "\"|\", a.tags[1], \"|\", a.minAVVersionRequired, \"|\", a.maxAVVersionRequired, \"|\", a.loadSequenceNumber);",
         "Demo|1.2.3a1|Ada|ada@example.org|0|menu|2017.4.0|none|0"},
        {"var a = addons.getAddon(\"org.example.demo\"); print(a.basePath, \"|\", a.storagePath, \"|\", a.licenseFile);",
         folder.utf8Str() + "|" + storage + "|"},
        {"var a = addons.getAddon(\"org.example.demo\"); print(a.resourcePath(\"x.nas\"), \" \", a.resourcePath == a.resourcePath);",
         "[addon=org.example.demo]x.nas 1"},
        {"var h = {parents: [addons.getAddon(\"org.example.demo\")]}; print(h.resourcePath(\"gui/x.xml\"));",
         "[addon=org.example.demo]gui/x.xml"},
        {"print(addons.getAddon(\"nope\") == nil, addons.isAddonRegistered(\"org.example.demo\"),"
         "addons.isAddonRegistered(\"nope\"), addons.isAddonLoaded(\"org.example.demo\"));",
         "1100"},
        {"var a = addons.getAddon(\"org.example.demo\"); var t = a.tags; t[0] = \"changed\"; print(a.tags[0]);", "demo"},
    };
    for (const auto& [src, expected] : cases)
        EXPECT_EQ(run(src), expected) << src;

    // Setting this property is all it takes for the add-on to count as loaded, both for
    // isAddonLoaded and for loadedAddons; no loading takes place in this test.
    avSetBool("/addons/by-id/org.example.demo/loaded", true);
    EXPECT_EQ(run("print(addons.isAddonLoaded(\"org.example.demo\"), addons.loadedAddons()[0].id);"),
              "1org.example.demo");
}

TEST_F(AddonScriptTest, TheStorageFolderIsMadeOnDemand)
{
    const KSPath storage = home / "Export/Addons/org.example.demo";
    // Registering the add-on leaves the disk alone: the folder appears only when a script calls
    // createStorageDir, which also returns its path.
    EXPECT_FALSE(storage.exists());
    EXPECT_EQ(run("var a = addons.getAddon(\"org.example.demo\"); print(a.createStorageDir() == a.storagePath);"), "1");
    EXPECT_TRUE(KSPath(storage.utf8Str()).isDir());
}

TEST_F(AddonScriptTest, MisusesAreScriptErrors)
{
    const std::string a = "var a = addons.getAddon(\"org.example.demo\");";
    // Writes to fields and to methods are refused alike, while an unknown name has its own
    // message. A missing argument is told apart from one of the wrong type. Once taken out of the
    // add-on and called alone, the method has no object to work on, hence the 'nil' in that
    // message.
    const std::pair<std::string, std::string> cases[] = {
        {a + "a.id = 1;", "error: ghost: Write protected member: id"},
        {a + "a.resourcePath = 1;", "error: ghost: Write protected member: resourcePath"},
        {a + "a.mine = 1;", "error: ghost: No such member: mine"},
        {a + "a.resourcePath();", "error: Missing required arg #0"},
        {a + "a.resourcePath({});", "error: Fatal error in method call: Not convertible to string"},
        {a + "a.resourcePath(\"/x\");",
         "error: Fatal error in method call: addon-specific resource path '/x' shouldn't start with a '/'"},
        {a + "var f = a.resourcePath; f(\"x\");",
         "error: method called on object of wrong type: is 'nil' expected 'addons.Addon'"},
        {"addons.isAddonLoaded();", "error: Missing required arg #0"},
        {"addons.getAddon({});", "error: Fatal error in Ember call: Not convertible to string"},
    };
    for (const auto& [src, expected] : cases)
        EXPECT_EQ(run(src), expected) << src;
}

TEST_F(AddonScriptTest, VersionsAreMadeFromTextOrNumbers)
{
    // Shared by the calls that fit neither form: no argument, five arguments, or a single one that
    // is neither text nor number.
    const std::string usage =
        "error: AddonVersion.new(versionString) or AddonVersion.new(major[, minor[, patchLevel[, suffix]]])";
    // The first row prints 1 for equal and then "1.2.3", which gives "11.2.3"; an empty suffix
    // counts as none. Fractions are cut, not rounded, so 2.9 becomes 2, and parts left out are 0.
    // A release candidate ranks below its release. Text is accepted only as a single argument:
    // with a second one, the first has to be a number.
    const std::pair<std::string, std::string> cases[] = {
        {"var n = addons.AddonVersion.new; print(n(\"1.2.3\").equal(n(1, 2, 3)), n(1, 2, 3, \"\").str());", "11.2.3"},
        {"var n = addons.AddonVersion.new; print(n(2.9).str(), \" \", n(2.9, 1).str());", "2.0.0 2.1.0"},
        {"var n = addons.AddonVersion.new; var rc = n(1, 0, 0, \"rc1\"); print(rc.lowerThan(n(\"1.0.0\")), rc.suffix);",
         "1rc1"},
        {"addons.AddonVersion.new(\"2\", 1);", "error: addons.AddonVersion.new() requires major number as an integer"},
        {"addons.AddonVersion.new(1, 2, \"3\");", "error: addons.AddonVersion.new() requires patch level as an integer"},
        {"addons.AddonVersion.new(1, 2, 3, 4);", "error: addons.AddonVersion.new() requires suffix as a string"},
        {"addons.AddonVersion.new();", usage},
        {"addons.AddonVersion.new(1, 2, 3, \"\", 5);", usage},
        {"addons.AddonVersion.new({});", usage},
        {"addons.AddonVersion.new(\"1.2\");",
         "error: Fatal error in Ember call: invalid add-on version number: '1.2' (expected form is "
         "MAJOR.MINOR.PATCHLEVEL[{a|b|rc}N1][.devN2] where N1 and N2 are positive integers)"},
    };
    // Only the first 128 characters are compared on both sides. The message for "1.2" is longer
    // than that, so its tail is not checked; the usage text is shorter and is compared whole.
    for (const auto& [src, expected] : cases)
        EXPECT_EQ(run(src).substr(0, 128), expected.substr(0, 128)) << src;
}

TEST_F(AddonScriptTest, WithoutAManagerTheModuleSaysSo)
{
    // TearDown calls reset() again after this test, so it has to work without a manager as well.
    // The script still finds the module; it is the call that fails, with a message and not a
    // crash.
    AddonManager::reset();
    EXPECT_EQ(run("addons.registeredAddons();"),
              "error: Fatal error in Ember call: trying to access the AddonManager from Ember, however it is not initialized");
}

} // namespace
} // namespace aerovane::addons
