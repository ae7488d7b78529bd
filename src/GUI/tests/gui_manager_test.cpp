// The dialog registry over the data, aircraft and add-on folders, the file stamps that keep
// unchanged files closed, the dialog commands and the reloads.

#include "src/GUI/new_gui.hpp"

#include "src/Addons/addon_manager.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/scene_commands.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks which file NewGUI picks for each dialog name, when it reads that file again, and how the
// dialog commands answer. A test writes dialog files and sets properties first, then calls
// start(), whose init() scans the folders; fileOf() and current() read back the registered path
// and the published dialog name. Later changes on disk are picked up through reinit(), or when a
// dialog is shown. Because PUI is reported as not ready, dialogs are plain records that count the
// calls they receive. The last test works on the add-on manager alone and never creates a GUI.
void noWait(int) {}

// Wraps the body in a complete property-list document, so that a test spells out only the nodes it
// cares about.
std::string dialog(const std::string& body) { return "<?xml version=\"1.0\"?>\n<PropertyList>" + body + "</PropertyList>\n"; }
std::string named(const std::string& name) { return dialog("<name>" + name + "</name>"); }

// A minimal add-on metadata file for the add-on `id`.
std::string addonMetadata(const std::string& id)
{
    return "<PropertyList><meta><file-type>Aerovane add-on metadata</file-type><format-version>1</format-version>"
           "</meta><addon><identifier>" + id + "</identifier><name>" + id + "</name><version>1.0.0</version>"
           "</addon></PropertyList>";
}

// Creates everything the GUI depends on but not the GUI itself. Since init() scans the dialog
// folders, each test has to lay out its files before it calls start().
class GuiManagerTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        // Dialog records: these tests look at the registry, not at widgets.
        NewGUI::setPuiReady([] { return false; });
        globals->setDataRoot(data);
        aerovane::addons::AddonManager::createInstance();
        NavDataCache::setVersionText("1.2.3");
        NavDataCache::setBusyWait(noWait);
        cache.reset(NavDataCache::createInstance());
        avRegisterSceneCommands();
    }
    void TearDown() override
    {
        // Null in a test that never called start(). A test may also have shut the GUI down itself,
        // in which case shutdown() runs a second time here.
        if (gui) {
            gui->shutdown();
            globals->getSubsystemMgr()->remove("gui");
        }
        gui.reset();
        cache.reset();
        NavDataCache::setBusyWait(nullptr);
        NavDataCache::setVersionText("");
        aerovane::addons::AddonManager::reset();
        NewGUI::setPuiReady(nullptr);
        GlobalsTest::TearDown();
    }
    // The GUI is held both by the fixture and by the subsystem manager under the name "gui", which
    // is why TearDown() has to remove it there as well as reset the pointer.
    void start()
    {
        gui = new NewGUI;
        globals->getSubsystemMgr()->add("gui", gui, KSSubsystemMgr::INIT, 0.0);
        gui->init();
    }
    // Writes the metadata before registering, because registration reads the add-on's folder.
    // Dialog files may be added to the returned folder afterwards, as long as that happens before
    // start() scans it.
    KSPath addon(const std::string& name)
    {
        const KSPath folder = root / "addons" / name;
        avtest::writeFile(folder / "addon-metadata.xml", addonMetadata("org.example." + name));
        aerovane::addons::AddonManager::instance()->registerAddon(folder);
        return folder;
    }
    // Returns the command's own answer. Without args the command gets an empty argument node, not
    // a null one, which is how the tests ask for the active dialog.
    bool run(const std::string& command, const std::string& args = "")
    {
        KSPropertyNode_ptr arg = avtest::propertyList(args);
        return KSCommandMgr::instance()->execute(command, arg.get(), props());
    }
    // An unregistered name gives "(none)", so absence can be compared like a path.
    std::string fileOf(const std::string& name)
    {
        auto it = gui->dialogFiles().find(name);
        return it == gui->dialogFiles().end() ? "(none)" : it->second.utf8Str();
    }
    std::string current() { return avGetString("/sim/gui/dialogs/current-dialog", "(unset)"); }

    std::unique_ptr<NavDataCache> cache;
    KSSharedPtr<NewGUI> gui;
};

// Four files claim the name "map", one in the data folder, one in the aircraft folder and one in
// each of two add-ons, so the winner shows the order in which the folders are scanned.
TEST_F(GuiManagerTest, LaterFoldersWinAndTheListingOrderDecidesWithinOne)
{
    avtest::writeFile(data / "gui/dialogs/a.xml", named("map"));
    avtest::writeFile(data / "gui/dialogs/x.xml", named("twin"));
    avtest::writeFile(data / "gui/dialogs/y.xml", named("twin"));
    avtest::writeFile(data / "gui/dialogs/notes.txt", named("text"));
    avtest::writeFile(root / "craft/gui/dialogs/b.xml", named("map"));
    avSetString("/sim/aircraft-dir", (root / "craft").utf8Str());
    avtest::writeFile(addon("first") / "gui/dialogs/c.xml", named("map"));
    avtest::writeFile(addon("second") / "gui/dialogs/d.xml", named("map"));
    addon("empty"); // no dialog folder: skipped
    start();
    // Each later folder replaces the entry: a.xml, then b.xml of the aircraft, c.xml of the first
    // add-on and at last d.xml of the second, in the order the add-ons were registered.
    EXPECT_EQ(fileOf("map"), (root / "addons/second/gui/dialogs/d.xml").utf8Str());
    // Within one folder the same rule holds: x.xml is listed before y.xml, so y.xml keeps the name
    // "twin".
    EXPECT_EQ(fileOf("twin"), (data / "gui/dialogs/y.xml").utf8Str());
    // The text file holds a valid dialog, so only its extension can have kept it out.
    EXPECT_EQ(fileOf("text"), "(none)");
}

// The data folder has no gui/dialogs here. The scan must log that and still go on to the aircraft
// folder.
TEST_F(GuiManagerTest, AMissingDataFolderIsReportedAndTheOthersStillScanned)
{
    avtest::writeFile(root / "craft/gui/dialogs/b.xml", named("map"));
    avSetString("/sim/aircraft-dir", (root / "craft").utf8Str());
    avtest::LogCapture log(KS_INFO);
    start();
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "directory does not exist: Path \"" +
                                                             (data / "gui/dialogs").utf8Str() + "\""));
    EXPECT_EQ(fileOf("map"), (root / "craft/gui/dialogs/b.xml").utf8Str());
}

TEST_F(GuiManagerTest, UnchangedFilesAreNotOpenedAgain)
{
    const KSPath map = data / "gui/dialogs/map.xml";
    avtest::writeFile(map, named("map"));
    avtest::writeFile(data / "gui/dialogs/nameless.xml", dialog("<title>x</title>"));
    const std::string nameless = "dialog Path \"" + (data / "gui/dialogs/nameless.xml").utf8Str() + "\" has no name; skipping.";
    {
        avtest::LogCapture log(KS_WARN);
        start();
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), nameless));
    }
    // Kept so that the file can be rewritten below and then given back exactly this time.
    const int64_t stamp = keelson::platform::fileStatus(map.utf8Str())->modificationTime;

    // Garbage under the old time: the name comes from the cache; the file stays closed.
    avtest::writeFile(map, "not a property list <<<");
    // Rewriting the file moved its time, so the old one is put back. The new text is also shorter
    // than the old, which shows that the size is not part of the comparison. Should this call
    // fail, the checks below would prove nothing, hence the ASSERT.
    ASSERT_EQ(keelson::platform::setModificationTime(map.utf8Str(), stamp), 0);
    {
        avtest::LogCapture log(KS_WARN);
        gui->reinit();
        const auto messages = log.take();
        EXPECT_FALSE(avtest::LogCapture::contains(messages, "Error parsing dialog"));
        EXPECT_TRUE(avtest::LogCapture::contains(messages, nameless)); // warned at every scan
    }
    // The name can only come from what was remembered at the first scan, as the file itself no
    // longer holds one.
    EXPECT_EQ(fileOf("map"), map.utf8Str());

    // A new time: read again, refused with its path, and no longer registered.
    ASSERT_EQ(keelson::platform::setModificationTime(map.utf8Str(), stamp + 10), 0);
    {
        avtest::LogCapture log(KS_ALERT);
        gui->reinit();
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Error parsing dialog Path \"" + map.utf8Str() + "\""));
    }
    EXPECT_EQ(fileOf("map"), "(none)");
}

// The scan keeps only the name and path for later use, so a file spoiled after start() is first
// noticed when its dialog is asked for.
TEST_F(GuiManagerTest, ARegisteredFileThatCannotBeReadOpensNothing)
{
    const KSPath map = data / "gui/dialogs/map.xml";
    avtest::writeFile(map, named("map"));
    start();
    avtest::writeFile(map, "garbage <<<");
    avtest::LogCapture log(KS_ALERT);
    // The failed read leaves no open dialog and no description behind, but the name stays
    // registered. That is why the mended file opens below without a reinit().
    EXPECT_FALSE(gui->showDialog("map"));
    EXPECT_TRUE(gui->openDialogs().empty());
    EXPECT_EQ(gui->getDialogProperties("map"), nullptr);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Error parsing dialog Path \"" + map.utf8Str() + "\""));
    // Mended, the next request reads it.
    avtest::writeFile(map, named("map"));
    EXPECT_TRUE(gui->showDialog("map"));
}

// Two values are followed here: the active dialog, which the GUI holds as a pointer, and the
// published name, which is a property. They change together when a dialog is made active but not
// when one is closed.
TEST_F(GuiManagerTest, ClosingTheActiveDialogPublishesTheFirstOpenOne)
{
    for (const char* name : {"a", "c", "d"})
        avtest::writeFile(data / "gui/dialogs" / (std::string(name) + ".xml"), named(name));
    start();
    for (const char* name : {"a", "c", "d"})
        ASSERT_TRUE(run("dialog-show", std::string("<dialog-name>") + name + "</dialog-name>"));
    // Showing a dialog publishes its name, so the last of the three stands.
    EXPECT_EQ(current(), "d");
    gui->setActiveDialog(gui->getDialog("c"));
    EXPECT_EQ(current(), "c");
    // Without a name the command closes the active dialog, "c". Of "a" and "d", which remain open,
    // "a" is published, yet neither becomes active, so the same command fails when repeated.
    EXPECT_TRUE(run("dialog-close"));
    EXPECT_EQ(current(), "a");
    EXPECT_EQ(gui->getActiveDialog(), nullptr);
    EXPECT_EQ(gui->getDialog("c"), nullptr);
    EXPECT_FALSE(run("dialog-close")); // no active dialog

    // Closing the active one by name leaves the published name alone.
    gui->setActiveDialog(gui->getDialog("d"));
    EXPECT_TRUE(run("dialog-close", "<dialog-name>d</dialog-name>"));
    EXPECT_EQ(gui->getActiveDialog(), nullptr);
    EXPECT_EQ(current(), "d");
    // The dialog is no longer open, so closing it by name a second time is answered with false.
    EXPECT_FALSE(run("dialog-close", "<dialog-name>d</dialog-name>"));
}

TEST_F(GuiManagerTest, ShowUpdateAndApplyAnswerAsTheCommandsSay)
{
    avtest::writeFile(data / "gui/dialogs/a.xml", named("a"));
    start();
    {
        avtest::LogCapture log(KS_ALERT);
        // An unknown name is only logged: the command still answers true. Update and apply below
        // differ, answering false when there is no open dialog to act on.
        EXPECT_TRUE(run("dialog-show", "<dialog-name>x</dialog-name>"));
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Dialog x not defined"));
    }
    EXPECT_FALSE(run("dialog-update"));
    // Here "a" is registered but not yet open, and being registered is not enough.
    EXPECT_FALSE(run("dialog-apply", "<dialog-name>a</dialog-name>"));

    ASSERT_TRUE(run("dialog-show", "<dialog-name>a</dialog-name>"));
    // With PUI reported as not ready the GUI makes records instead of widget dialogs, and their
    // counters show which calls arrived.
    auto* a = dynamic_cast<AVDialogRecord*>(gui->getDialog("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(run("dialog-update", "<dialog-name>a</dialog-name>"));
    EXPECT_TRUE(run("dialog-apply", "<dialog-name>a</dialog-name>"));
    EXPECT_EQ(a->updates(), 1);
    EXPECT_EQ(a->applies(), 1);

    // Shown again: raised, the published name unchanged.
    avSetString("/sim/gui/dialogs/current-dialog", "other");
    EXPECT_TRUE(gui->showDialog("a"));
    // Only the second showing counts as a raise; the first one created the dialog.
    EXPECT_EQ(a->raised(), 1);
    EXPECT_EQ(current(), "other");
    gui->update(0.1);
    EXPECT_EQ(a->frames(), 1);
}

// Follows two descriptions: "memo", which exists only in memory, and "a", which has a file whose
// <from> value tells it apart from a description given in memory.
TEST_F(GuiManagerTest, DescriptionsFromMemoryLiveUntilTheNextReload)
{
    avtest::writeFile(data / "gui/dialogs/a.xml", dialog("<name>a</name><from>file</from>"));
    start();
    KSPropertyNode_ptr memo = avtest::propertyList("<name>memo</name>");
    EXPECT_TRUE(run("dialog-new", "<name>memo</name>"));
    // Replaces the description the command has just registered under the same name, which is
    // allowed because "memo" is not open. The later comparison with memo shows that this very node
    // is kept, not a copy.
    gui->newDialog(memo.get());
    {
        avtest::LogCapture log(KS_ALERT);
        // As with an unknown dialog, the missing name is logged while the command answers true.
        EXPECT_TRUE(run("dialog-new", "<title>nameless</title>"));
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "New dialog has no <name> property"));
    }
    ASSERT_TRUE(gui->showDialog("memo"));
    ASSERT_TRUE(gui->showDialog("a"));
    EXPECT_EQ(gui->getDialogProperties("memo"), memo);

    // An open dialog's description is not replaced; a closed one's is, also a file's.
    KSPropertyNode_ptr other = avtest::propertyList("<name>a</name><from>memory</from>");
    // Ignored, since "a" is open; its description still says "file".
    gui->newDialog(other.get());
    EXPECT_EQ(std::string(gui->getDialogProperties("a")->getStringValue("from")), "file");

    // A redraw keeps descriptions from memory, unlike reinit() below, so "memo" is still open
    // after it. "memo" is also the published name afterwards, although "a" was shown last.
    EXPECT_TRUE(run("gui-redraw"));
    EXPECT_NE(gui->getDialog("memo"), nullptr);
    EXPECT_EQ(current(), "memo");

    gui->closeDialog("a");
    gui->newDialog(other.get());
    EXPECT_EQ(std::string(gui->getDialogProperties("a")->getStringValue("from")), "memory");

    avtest::LogCapture log(KS_DEBUG);
    // Drops the descriptions from memory: "memo" was open and is asked for again but no longer
    // known, and "a" goes back to its file. The menu bar properties are still tied from start(),
    // so tying them a second time is refused and logged.
    gui->reinit();
    const auto messages = log.take();
    EXPECT_EQ(gui->getDialog("memo"), nullptr);
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Dialog memo not defined"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Failed to tie property /sim/menubar/visibility to object methods"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Failed to tie property /sim/menubar/overlap-hide to object methods"));
    EXPECT_TRUE(avGetBool("/sim/signals/reinit-gui"));
    EXPECT_EQ(std::string(gui->getDialogProperties("a")->getStringValue("from")), "file");
    // The first ties still work.
    avSetBool("/sim/menubar/visibility", false);
    EXPECT_FALSE(gui->getMenuBar()->isVisible());
    avSetBool("/sim/menubar/overlap-hide", true);
    EXPECT_TRUE(gui->getMenuBar()->getOverlapHide());
}

TEST_F(GuiManagerTest, TheConfiguredVisibilityReachesTheBarAndItIsPreserved)
{
    // Set before start(), so the value must survive the tie: the bar takes it over instead of
    // overwriting the property with its own state.
    avSetBool("/sim/menubar/visibility", false);
    avSetString("/sim/menubar/default/menu/name", "file");
    start();
    EXPECT_FALSE(gui->getMenuBar()->isVisible());
    avSetBool("/sim/menubar/visibility", true);
    EXPECT_TRUE(gui->getMenuBar()->isVisible());
    EXPECT_TRUE(avGetNode("/sim/menubar")->getAttribute(KSPropertyNode::PRESERVE));
    // The configuration gave this menu only a name; the enabled flag was added during init().
    EXPECT_TRUE(avGetBool("/sim/menubar/default/menu/enabled"));
    gui->shutdown();
    EXPECT_EQ(gui->getMenuBar(), nullptr);
    // The bar is gone by now, so the write succeeds only because shutdown() removed the tie to it.
    EXPECT_TRUE(avSetBool("/sim/menubar/visibility", false)); // untied
}

} // namespace

namespace {

TEST_F(GuiManagerTest, AnAddonsMenusFollowTheMenuBarsOwnAndABadFileIsRefused)
{
    const std::string items = "<PropertyList><meta><file-type>Aerovane add-on menu bar items</file-type>"
                              "<format-version>1</format-version></meta><menubar-items>"
                              "<menu><label>First</label></menu><menu><label>Second</label></menu>"
                              "</menubar-items></PropertyList>";
    const KSPath good = root / "good";
    avtest::writeFile(good / "addon-metadata.xml", addonMetadata("org.example.good"));
    avtest::writeFile(good / "addon-menubar-items.xml", items);
    const auto& addons = aerovane::addons::AddonManager::instance();
    addons->registerAddon(good);
    // The own menu sits at index 3, not 0, so the check below can tell whether add-on menus are
    // numbered after the highest index or by count.
    avGetNode("/sim/menubar/default/menu", 3, true)->setStringValue("label", "Own");
    addons->addAddonMenusToMenubar();
    const PropertyList menus = avGetNode("/sim/menubar/default")->getChildren("menu");
    ASSERT_EQ(menus.size(), 3u);
    // The own menu has index 3, so "First" takes 4 and "Second" comes after it. Numbering by count
    // would have given 1.
    EXPECT_EQ(menus[1]->getIndex(), 4);
    EXPECT_EQ(std::string(menus[1]->getStringValue("label")), "First");
    EXPECT_EQ(std::string(menus[2]->getStringValue("label")), "Second");

    // Each text fails at a different check: no meta node, a wrong file type, an unknown version,
    // and XML that ends too early. The messages are only the parts before the file's path.
    const struct {
        const char* text;
        const char* message;
    } bad[] = {
        {"<PropertyList/>", "no /meta node found in add-on menu bar items file '"},
        {"<PropertyList><meta><file-type>x</file-type></meta></PropertyList>", "Invalid /meta/file-type value for"},
        {"<PropertyList><meta><file-type>Aerovane add-on menu bar items</file-type><format-version>2</format-version></meta></PropertyList>",
         "unknown format version in add-on menu bar items file '"},
        {"<PropertyList><meta>", "unable to load add-on menu bar items from file '"},
    };
    // The same folder and identifier serve every case, with both files rewritten each time.
    for (const auto& c : bad) {
        const KSPath folder = root / "bad";
        avtest::writeFile(folder / "addon-metadata.xml", addonMetadata("org.example.bad"));
        avtest::writeFile(folder / "addon-menubar-items.xml", c.text);
        try {
            // The menu file is read during registration, so a bad one throws here and not later
            // when the menus are added to the bar.
            addons->registerAddon(folder);
            // Reached only when nothing was thrown; it names the text that was wrongly accepted.
            ADD_FAILURE() << c.text;
        } catch (const ks_exception& e) {
            EXPECT_NE(e.getFormattedMessage().find(c.message), std::string::npos) << e.getFormattedMessage();
        }
    }
    // Only the good add-on from the start of the test is left after the four refusals.
    EXPECT_EQ(addons->registeredAddons().size(), 1u) << "a refused add-on is not registered";
}

} // namespace
