// The add-on registry: registration and what it publishes, the refusals and what they leave
// behind, the version bounds, the configuration file, the search paths and the menus.

#include "src/Addons/addon_manager.hpp"
#include "src/Addons/errors.hpp"
#include "src/Addons/tests/addon_test_support.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/misc/resource_manager.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

namespace aerovane::addons {
namespace {

using addontest::metadataFile;
using addontest::writeFile;

// Gives each test a fresh set of globals and an empty registry, and offers helpers that write an
// add-on folder and report how its registration ended.
class AddonManagerTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        // The base class comes first because the globals used on the next line must exist. The
        // data root is set before the manager is created, so a registration already finds it in
        // place.
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        manager = AddonManager::createInstance().get();
    }
    void TearDown() override
    {
        // The registry goes before the globals do: its records hold property nodes, and the base
        // class takes the environment down.
        AddonManager::reset();
        GlobalsTest::TearDown();
    }
    /// An add-on folder under the test's root; `extra` goes into /addon.
    KSPath addon(const std::string& folderName, const std::string& id, const std::string& extra = {})
    {
        const KSPath folder = root / "addons" / folderName;
        // The folder's name doubles as the add-on's name, and each add-on has version 1.2.3a1, so
        // expected texts can be built from the arguments. Nothing is registered yet; tests may add
        // more files to the folder first.
        writeFile(folder / "addon-metadata.xml",
                  metadataFile("<identifier>" + id + "</identifier><name>" + folderName
                               + "</name><version>1.2.3a1</version>" + extra));
        return folder;
    }
    // Turns the outcome into text, so that a table of cases can compare it. Only ks_exception is
    // caught; an exception of another kind fails the test. The formatted message is used because
    // it holds the file's location where there is one.
    std::string registrationError(const KSPath& folder)
    {
        try {
            manager->registerAddon(folder);
        } catch (const ks_exception& e) {
            return e.getFormattedMessage();
        }
        return "(registered)";
    }
    // Borrowed from the slot that AddonManager::instance() gives access to; it dangles once
    // TearDown has called reset.
    AddonManager* manager = nullptr;
};

TEST_F(AddonManagerTest, RegistrationPublishesTheAddonUnderItsCanonicalPathAndLogsIt)
{
    const KSPath folder = addon("demo", "org.example.demo");
    // Registered through a link: everything names the folder the link leads to.
    ASSERT_EQ(symlink(folder.utf8Str().c_str(), (root / "link").utf8Str().c_str()), 0);
    const std::string real = folder.utf8Str();

    avtest::LogCapture log(KS_INFO);
    // The path goes through the link and ends in ".", so both have to be resolved before the base
    // path equals the real folder.
    EXPECT_EQ(manager->registerAddon(root / "link" / "."), "org.example.demo");
    const std::vector<avtest::LoggedMessage> messages = log.take();
    bool logged = false;
    // Registration may log other messages as well, so one exact match among them is enough.
    for (const avtest::LoggedMessage& m : messages)
        logged |= m.text == "Registered add-on 'demo' (org.example.demo) version 1.2.3a1; base path is '" + real + "'";
    EXPECT_TRUE(logged);

    const KSPropertyNode* node = avGetNode("/addons/by-id/org.example.demo");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::string(node->getStringValue("id")), "org.example.demo");
    EXPECT_EQ(std::string(node->getStringValue("name")), "demo");
    EXPECT_EQ(std::string(node->getStringValue("version")), "1.2.3a1");
    EXPECT_EQ(std::string(node->getStringValue("path")), real);
    EXPECT_EQ(node->getIntValue("load-seq-num"), 0);
    // The presence of the value is tested apart from its content, because a missing property would
    // also read as false.
    ASSERT_TRUE(node->hasValue("loaded"));
    EXPECT_FALSE(node->getBoolValue("loaded"));
    // The add-on is published twice: under its id, and in a list numbered by registration order,
    // which holds the path as well.
    EXPECT_EQ(avGetString("/addons/addon[0]/path"), real);

    const AddonRef record = manager->getAddon("org.example.demo");
    // The record must refer to the very node in the tree, not to a copy, or a later change of
    // "loaded" would not be seen through it.
    EXPECT_EQ(record->getAddonNode().get(), node);
    EXPECT_EQ(record->getLoadSequenceNumber(), 0);
    EXPECT_EQ(manager->addonBasePath("org.example.demo").utf8Str(), real);
    EXPECT_EQ(manager->addonVersion("org.example.demo")->str(), "1.2.3a1");
    EXPECT_TRUE(manager->isAddonRegistered("org.example.demo"));
    EXPECT_FALSE(manager->isAddonLoaded("org.example.demo"));

    // The folder joins the aircraft paths and, once the whitelist is built, may be read.
    const PathList aircraft = globals->getAircraftPaths();
    EXPECT_NE(std::find(aircraft.begin(), aircraft.end(), KSPath(real)), aircraft.end());
    // The whitelist is built after the registration, so that it takes in the add-on's folder; the
    // metadata file is then tried for reading (the false argument), not writing.
    avInitAllowedPaths();
    EXPECT_FALSE(avValidatePath(folder / "addon-metadata.xml", false).isNull());
}

// The ids are registered against their alphabetical order, b before a, so that registration order
// and id order cannot be mistaken for each other.
TEST_F(AddonManagerTest, AddonsKeepTheirRegistrationOrderAndLoadedOnesListInIdOrder)
{
    const KSPath b = addon("b", "org.example.b");
    const KSPath a = addon("a", "org.example.a");
    manager->registerAddon(b);
    manager->registerAddon(a);

    std::vector<std::string> registered;
    // Id and number are joined into one text, such as "org.example.b#0", so one comparison checks
    // both the order and the numbering.
    for (const AddonRef& r : manager->registeredAddons())
        registered.push_back(r->getId() + "#" + std::to_string(r->getLoadSequenceNumber()));
    EXPECT_EQ(registered, (std::vector<std::string>{"org.example.b#0", "org.example.a#1"}));
    EXPECT_EQ(avGetString("/addons/addon[0]/path"), b.utf8Str());
    EXPECT_EQ(avGetString("/addons/addon[1]/path"), a.utf8Str());
    EXPECT_EQ(avGetNode("/addons/by-id/org.example.a")->getIntValue("load-seq-num"), 1);

    EXPECT_TRUE(manager->loadedAddons().empty());
    // Setting the property is all it takes: the manager is told nothing, so its answer has to come
    // from the property tree at the time of the call.
    avSetBool("/addons/by-id/org.example.b/loaded", true);
    ASSERT_EQ(manager->loadedAddons().size(), 1u);
    EXPECT_TRUE(manager->isAddonLoaded("org.example.b"));
    avSetBool("/addons/by-id/org.example.a/loaded", true);
    std::vector<std::string> loaded;
    for (const AddonRef& r : manager->loadedAddons())
        loaded.push_back(r->getId());
    // b was marked as loaded first, yet a is listed first, which shows that the order follows the
    // ids and not the time of loading.
    EXPECT_EQ(loaded, (std::vector<std::string>{"org.example.a", "org.example.b"}));

    EXPECT_FALSE(manager->isAddonLoaded("org.example.nope"));
    EXPECT_FALSE(manager->isAddonRegistered("org.example.nope"));
    // getAddon throws for an unknown id, where the two queries above just answer false.
    // ADD_FAILURE catches the case in which it returns.
    try {
        manager->getAddon("org.example.nope");
        ADD_FAILURE() << "an unknown id was answered";
    } catch (const ks_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()),
                  "tried to get add-on 'org.example.nope', however no such add-on has been registered.");
    }
}

// Tries one refusal after another against a registry that holds a single add-on, then checks that
// the lists, the property tree and the numbering show no trace of them.
TEST_F(AddonManagerTest, ARefusedAddonLeavesTheRegistryAndThePropertiesAsTheyWere)
{
    const KSPath first = addon("first", "org.example.same");
    const KSPath second = addon("second", "org.example.same");
    const KSPath tooNew = addon("too-new", "org.example.new", "<min-AV-version>9999.0.0</min-AV-version>");
    const KSPath tooOld = addon("too-old", "org.example.old", "<max-AV-version>2017.4.0</max-AV-version>");
    const KSPath badConfig = addon("bad-config", "org.example.config");
    // The elements are left open, so the file exists but cannot be parsed.
    writeFile(badConfig / "addon-config.xml", "<PropertyList><sim>");
    // The id names a node under /addons/by-id, so one with slashes and ".." would lead elsewhere
    // in the tree.
    const KSPath climbing = addon("climbing", "../../escape");
    const KSPath spaced = addon("spaced", "my add-on");
    const KSPath badMenus = addon("bad-menus", "org.example.menus");
    // This file is well-formed XML but lacks the meta node, so the refusal comes from the check of
    // its content and not from the parser.
    writeFile(badMenus / "addon-menubar-items.xml", "<PropertyList/>");
    const std::string ours = simulatorVersion;

    // This one succeeds and takes number 0. The table then offers the same folder again, and
    // another folder with the same id.
    manager->registerAddon(first);
    const struct {
        KSPath folder;
        std::string message;
    } cases[] = {
        {first, "attempt to register add-on 'org.example.same' with base path '" + first.utf8Str()
                    + "', however it is already registered with base path '" + first.utf8Str() + "'"},
        {second, "attempt to register add-on 'org.example.same' with base path '" + second.utf8Str()
                     + "', however it is already registered with base path '" + first.utf8Str() + "'"},
        {tooNew, "add-on 'org.example.new' requires Aerovane 9999.0.0 or later, however this is Aerovane " + ours},
        {tooOld, "add-on 'org.example.old' requires Aerovane 2017.4.0 or earlier, however this is Aerovane " + ours},
        {badConfig, "unable to load add-on config file '" + (badConfig / "addon-config.xml").utf8Str() + "': "},
        {badMenus, "no /meta node found in add-on menu bar items file '"},
        {climbing, "in add-on metadata file '" + (climbing / "addon-metadata.xml").utf8Str()
                       + "': the identifier '../../escape' must begin with a letter or '_' and hold only letters, digits, "
                         "'.', '-' and '_'"},
        {spaced, "in add-on metadata file '" + (spaced / "addon-metadata.xml").utf8Str() + "': the identifier 'my add-on'"},
        {root / "missing", "unable to find add-on metadata file '" + (root / "missing/addon-metadata.xml").utf8Str() + "'"},
    };
    for (const auto& c : cases) {
        const std::string error = registrationError(c.folder);
        // Only the beginning is compared, as some messages go on with details, such as the
        // parser's own words for the broken config file. An error shorter than the expected text
        // gives a nonzero result and fails too.
        EXPECT_EQ(error.compare(0, c.message.size(), c.message), 0) << error;
    }
    EXPECT_EQ(manager->registeredAddons().size(), 1u);
    EXPECT_FALSE(manager->isAddonRegistered("org.example.config"));
    // The tree is counted as well as the registry, since a refused add-on could leave a node
    // behind without being registered.
    EXPECT_EQ(avGetNode("/addons/by-id")->nChildren(), 1);
    EXPECT_EQ(avGetNode("/addons")->getChildren("addon").size(), 1u);

    // The next add-on is numbered as if the refused ones had never been tried.
    manager->registerAddon(addon("next", "org.example.next"));
    // Nine refusals lie between the two registrations, yet the number goes from 0 to 1 and the
    // list index follows it.
    EXPECT_EQ(manager->getAddon("org.example.next")->getLoadSequenceNumber(), 1);
    EXPECT_EQ(avGetString("/addons/addon[1]/path"), (root / "addons/next").utf8Str());
}

// Expects a version that is a prefix of another to rank below it. If the simulator were 2020.3.1,
// the minimum 2020.3.1.1 would be refused and the maximum 2020.3.1.0 accepted; the bare 2020 would
// do as a minimum but not as a maximum. Equal bounds are accepted on both sides.
TEST_F(AddonManagerTest, TheVersionBoundsAreComparedComponentByComponent)
{
    // The simulator's own version, split to build bounds around it.
    const std::string ours = simulatorVersion;
    // Bounds are built from the running version, so the table stays valid when that version
    // changes; stoi needs the first component to be a number.
    const std::string major = ours.substr(0, ours.find('.'));
    const struct {
        std::string bounds;
        bool accepted;
    } cases[] = {
        {"", true},
        {"<min-AV-version>" + ours + "</min-AV-version>", true},
        {"<max-AV-version>" + ours + "</max-AV-version>", true},
        {"<min-AV-version>" + ours + ".1</min-AV-version>", false},
        {"<max-AV-version>" + ours + ".0</max-AV-version>", true},
        {"<max-AV-version>" + major + "</max-AV-version>", false},
        {"<min-AV-version>" + major + "</min-AV-version>", true},
        {"<min-AV-version>" + std::to_string(std::stoi(major) + 1) + "</min-AV-version>", false},
        {"<max-AV-version>none</max-AV-version>", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets an id of its own, because accepted add-ons stay registered and a repeated
        // id would be refused for that reason instead of its bounds.
        const std::string id = "org.example.v" + std::to_string(n++);
        const std::string error = registrationError(addon(id, id, c.bounds));
        EXPECT_EQ(error == "(registered)", c.accepted) << c.bounds << ": " << error;
    }
    const AddonRef plain = manager->getAddon("org.example.v0");
    // The first case gives no bounds, so its record shows the defaults: the minimum 2017.4.0 and
    // the maximum "none", which sets no limit.
    EXPECT_EQ(plain->getMinAVVersionRequired(), "2017.4.0");
    EXPECT_EQ(plain->getMaxAVVersionRequired(), "none");
}

// One config file mixes values that may be set with values that may not, and the add-on is
// registered all the same: a setting that is passed over costs a warning, not a refusal.
TEST_F(AddonManagerTest, TheConfigFileSetsNewAndUnarchivedValuesButNoSecuritySetting)
{
    avSetString("/sim/kept", "user");
    // The archive flag is what sets this value apart from /sim/replaced, which exists too but is
    // overwritten.
    avGetNode("/sim/kept")->setAttribute(KSPropertyNode::ARCHIVE, true);
    avSetString("/sim/replaced", "old");
    avSetBool("/sim/secure-flag", true);
    const KSPath folder = addon("config", "org.example.config");
    writeFile(folder / "addon-config.xml",
              "<PropertyList><sim><kept>addon</kept><replaced>new</replaced><created type=\"int\">7</created>"
              "<secure-flag type=\"bool\">false</secure-flag><paths><download-dir>/tmp</download-dir></paths>"
              "<http><options><listening-port>8080</listening-port></options></http></sim>"
              "<io><channels><x><config>socket,out,1,,5500,udp</config></x></channels></io></PropertyList>");

    avtest::LogCapture log(KS_WARN);
    manager->registerAddon(folder);
    int warnings = 0;
    // The comparison yields 0 or 1, so the sum counts the matching messages and leaves out other
    // warnings.
    for (const avtest::LoggedMessage& m : log.take())
        warnings += m.text.find("may not set") != std::string::npos;

    EXPECT_EQ(avGetString("/sim/kept"), "user");
    EXPECT_EQ(avGetString("/sim/replaced"), "new");
    EXPECT_EQ(avGetInt("/sim/created"), 7);
    EXPECT_TRUE(avGetBool("/sim/secure-flag"));
    EXPECT_EQ(avGetNode("/sim/paths/download-dir"), nullptr);
    // Not even the parent nodes of a passed-over setting may appear, so the test asks for
    // /sim/http and not for the port below it.
    EXPECT_EQ(avGetNode("/sim/http"), nullptr);
    EXPECT_EQ(avGetNode("/io"), nullptr);
    // The four are the secure flag, the download folder, the listening port and the channel's
    // config.
    EXPECT_EQ(warnings, 4) << "one warning for each protected setting";
}

// The same name in both places shows the order, and a name found only in the add-on shows that its
// AVData folder is searched at all.
TEST_F(AddonManagerTest, TheDataFolderIsSearchedAfterTheBaseOne)
{
    writeFile(data / "both.xml", "base");
    const KSPath folder = addon("data", "org.example.data");
    writeFile(folder / "AVData/both.xml", "addon");
    writeFile(folder / "AVData/own.xml", "addon");
    manager->registerAddon(folder);

    keelson::ResourceManager* resources = keelson::ResourceManager::instance();
    EXPECT_EQ(resources->findPath("both.xml").utf8Str(), (data / "both.xml").utf8Str());
    EXPECT_EQ(resources->findPath("own.xml").utf8Str(), (folder / "AVData/own.xml").utf8Str());
}

// The ids and folder names would sort "first" before "second", but "second" is registered first
// and its menus must come first.
TEST_F(AddonManagerTest, EveryAddonsMenusFollowTheDefaultMenusInRegistrationOrder)
{
    const std::string header = "<PropertyList><meta><file-type>Aerovane add-on menu bar items</file-type>"
                               "<format-version type=\"int\">1</format-version></meta><menubar-items>";
    const KSPath second = addon("second", "org.example.second");
    writeFile(second / "addon-menubar-items.xml", header + "<menu><label>S1</label></menu><menu><label>S2</label></menu></menubar-items></PropertyList>");
    const KSPath first = addon("first", "org.example.first");
    writeFile(first / "addon-menubar-items.xml", header + "<menu><label>F</label></menu></menubar-items></PropertyList>");
    // Ten menus fill the indices 0 to 9, so the add-on menus are expected from 10 on: two of one
    // add-on, then one of the other.
    for (int i = 0; i < 10; ++i)
        avGetNode("/sim/menubar/default/menu", i, true)->setStringValue("label", "own");
    manager->registerAddon(second);
    manager->registerAddon(first);
    // Registration alone does not place the menus; this separate step does, once both add-ons are
    // known.
    manager->addAddonMenusToMenubar();
    EXPECT_EQ(avGetString("/sim/menubar/default/menu[10]/label"), "S1");
    EXPECT_EQ(avGetString("/sim/menubar/default/menu[11]/label"), "S2");
    EXPECT_EQ(avGetString("/sim/menubar/default/menu[12]/label"), "F");
}

// Runs without the fixture, so the registry is created and reset here with no globals set up by
// the test. The slot must be empty at the start, which relies on earlier tests having reset it.
TEST(AddonManagerInstance, ResetEmptiesTheSlotAndCreateInstanceGivesAnEmptyRegistry)
{
    EXPECT_FALSE(AddonManager::instance());
    AddonManager* first = AddonManager::createInstance().get();
    ASSERT_NE(first, nullptr);
    // createInstance and instance must give access to the same object, since other code reaches
    // the registry through instance alone.
    EXPECT_EQ(AddonManager::instance().get(), first);
    EXPECT_TRUE(first->registeredAddons().empty());
    AddonManager::reset();
    EXPECT_FALSE(AddonManager::instance());
}

} // namespace
} // namespace aerovane::addons
