// The user-settings autosave: file names, loading, saving at most once per load, migration
// from an older release and its blacklist.

#include "src/Main/autosave.hpp"

#include "src/Main/av_props.hpp"
#include "test_support.hpp"

#include "keelson/platform/process.hpp"
#include "keelson/props/props_io.hpp"

namespace {

using avtest::writeFile;

std::string settingsFile(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<PropertyList>\n" + body + "\n</PropertyList>\n";
}

// The release is fixed at 2041.2.0 for each test, so the current file is autosave_2041_2.xml and
// anything before 2041.2 counts as older.
class AutosaveTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setReleaseVersion("2041.2.0");
    }
    // Stores the patterns as path[0], path[1] and so on. Call it before loadUserSettings, since
    // the patterns take effect during the migration.
    void blacklist(const std::vector<std::string>& patterns)
    {
        for (size_t i = 0; i < patterns.size(); ++i)
            avSetString("/sim/autosave-migration/blacklist/path[" + std::to_string(i) + "]", patterns[i]);
    }
};

// Only the first two parts of the release enter the name, so 2041.2.0 gives 2041_2, and a release
// without a dot gives the plain name. An empty folder argument stands for the home folder.
TEST_F(AutosaveTest, FileNameFollowsTheRelease)
{
    EXPECT_EQ(globals->autosaveFileName(), "autosave_2041_2.xml");
    EXPECT_EQ(globals->autosaveFilePath({}), home.realpath() / "autosave_2041_2.xml");
    EXPECT_EQ(globals->autosaveFilePath(root / "other"), root / "other/autosave_2041_2.xml");
    globals->setReleaseVersion("nightly");
    EXPECT_EQ(globals->autosaveFileName(), "autosave.xml");
}

// No file of the current release exists, which is what sets off a migration. 2041.1 has to win
// over 2040.9, whose second number is larger but whose year is lower, over the newer 2041.3 and
// over a name that holds no release at all.
TEST_F(AutosaveTest, MigratesTheNewestOlderReleaseAndNothingNewer)
{
    writeFile(home / "autosave_2041_1.xml", settingsFile("<picked>2041.1</picked>"));
    writeFile(home / "autosave_2040_9.xml", settingsFile("<picked>2040.9</picked>"));
    writeFile(home / "autosave_2041_3.xml", settingsFile("<picked>2041.3</picked>"));
    writeFile(home / "autosave_1999_1.xml", settingsFile("<picked>1999.1</picked>"));
    writeFile(home / "autosave_garbage.xml", settingsFile("<picked>garbage</picked>"));
    globals->loadUserSettings();
    EXPECT_EQ(avGetString("/picked"), "2041.1");
    EXPECT_TRUE(avGetBool("/sim/autosave-migration/did-migrate"));
    // Migrated values must carry this mark, because saving writes marked nodes only; without it
    // they would be lost at the next save.
    EXPECT_TRUE(avGetNode("/picked")->getAttribute(KSPropertyNode::USERARCHIVE));
}

// The second load shows that only the migration is refused: the plain file of such a release is
// still read.
TEST_F(AutosaveTest, ReleaseWithoutADotNeverMigrates)
{
    globals->setReleaseVersion("nightly");
    writeFile(home / "autosave_2041_1.xml", settingsFile("<picked>old</picked>"));
    globals->loadUserSettings();
    EXPECT_FALSE(avHasNode("/picked"));
    writeFile(home / "autosave.xml", settingsFile("<picked>plain</picked>"));
    globals->loadUserSettings();
    EXPECT_EQ(avGetString("/picked"), "plain");
}

// A pattern that ends without an index matches by its beginning, so "quality" takes
// "quality-level" with it, while "shadows" and "font" share no such beginning and stay.
TEST_F(AutosaveTest, BlacklistDropsMatchingSubtreesFromAMigration)
{
    blacklist({"/sim[*]/rendering[*]/quality", "/sim[*]/gui[*]/colors"});
    writeFile(home / "autosave_2041_0.xml", settingsFile(R"(
  <sim>
    <rendering>
      <quality>5<detail>high</detail></quality>
      <quality-level>3</quality-level>
      <shadows>true</shadows>
    </rendering>
    <gui><colors>a</colors><colors n="1">b</colors><font>x</font></gui>
  </sim>)"));
    globals->loadUserSettings();
    EXPECT_FALSE(avHasNode("/sim/rendering/quality"));
    EXPECT_FALSE(avHasNode("/sim/rendering/quality-level"));
    EXPECT_TRUE(avGetBool("/sim/rendering/shadows"));
    EXPECT_FALSE(avHasNode("/sim/gui/colors[0]"));  // adjacent matching siblings both go
    EXPECT_FALSE(avHasNode("/sim/gui/colors[1]"));
    EXPECT_EQ(avGetString("/sim/gui/font"), "x");
}

// Both files store true. From 2018.3 it must arrive as false, from 2019.1 unchanged.
TEST_F(AutosaveTest, MouseWheelIsInvertedOnlyFromReleasesBefore2019)
{
    for (const auto& [file, expected] : {std::pair{"autosave_2018_3.xml", false}, std::pair{"autosave_2019_1.xml", true}}) {
        // Leaves this round's file as the sole candidate for the migration.
        keelson::Dir(home).removeChildren();
        writeFile(home / file, settingsFile("<sim><mouse><invert-mouse-wheel type=\"bool\">true</invert-mouse-wheel></mouse></sim>"));
        globals->loadUserSettings();
        EXPECT_EQ(avGetBool("/sim/mouse/invert-mouse-wheel"), expected) << file;
    }
}

// Uses the current release's own file, so the models are shown to be dropped by an ordinary load
// and not just by a migration.
TEST_F(AutosaveTest, AiModelsAreNotLoaded)
{
    writeFile(globals->autosaveFilePath({}),
              settingsFile("<ai><models><x>1</x></models><enabled type=\"bool\">true</enabled></ai>"));
    globals->loadUserSettings();
    EXPECT_FALSE(avHasNode("/ai/models"));
    EXPECT_TRUE(avGetBool("/ai/enabled"));
}

// Returns the whole content as one string, so that a file kept aside can be compared with what was
// written.
std::string readText(const KSPath& file)
{
    ks_ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(AutosaveTest, AnUnreadableFileIsKeptAsideNamedAndThenSavedAnew)
{
    const KSPath file = globals->autosaveFilePath({});
    const KSPath kept(file.utf8Str() + ".bad");
    auto exists = [](const KSPath& path) { return KSPath(path.utf8Str()).exists(); };  // never a cached answer
    struct Case {
        bool readOnlyHome;
        bool keptAside;
    } cases[] = {{false, true}, {false, true}, {true, false}};  // the second replaces the first copy
    int run = 0;
    for (const Case& c : cases) {
        // The run number makes each round's text different, so comparing the copy with `broken` in
        // the second round proves that the earlier copy was replaced.
        const std::string broken = "<PropertyList>\n<first>1</first>\n<name>fish & chips</name>\n</PropertyList>\n<!-- "
                                   + std::to_string(++run) + " -->\n";
        // Clears the copy left by the earlier rounds; otherwise the check that nothing was kept
        // aside would fail on an old file.
        if (c.readOnlyHome)
            KSPath(kept).remove();
        writeFile(file, broken);
        avSetBool("/sim/avhome-readonly", c.readOnlyHome);
        avtest::LogCapture log(KS_ALERT);
        globals->loadUserSettings();
        const auto messages = log.take();
        EXPECT_EQ(avGetInt("/first"), 1) << "what was read before the fault stays";
        EXPECT_TRUE(avtest::LogCapture::contains(messages, file.utf8Str() + ", line 3, column 12"))
            << (messages.empty() ? "" : messages.back().text);
        EXPECT_EQ(exists(kept), c.keptAside);
        EXPECT_EQ(exists(file), !c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(readText(kept), broken);
            EXPECT_TRUE(avtest::LogCapture::contains(messages, "kept as " + kept.utf8Str()));
            avSetBool("/sim/startup/save-on-exit", true);
            globals->saveUserSettings();
            ASSERT_TRUE(exists(file)) << "the settings are saved anew";
            // Reading into an empty tree of its own shows that the new file is well formed,
            // without touching the global properties.
            KSPropertyNode_ptr read = new KSPropertyNode();
            EXPECT_NO_THROW(readProperties(file, read.get()));
            KSPath(file).remove();
        } else {
            EXPECT_EQ(readText(file), broken) << "another instance's file is left alone";
        }
    }
}

// A load entitles to one save. The first call, made while saving is off, writes nothing and does
// not use that up, as the next one still writes.
TEST_F(AutosaveTest, SavesOnlyWhenAskedAndOncePerLoad)
{
    const KSPath file = globals->autosaveFilePath({});
    globals->loadUserSettings();
    avSetString("/sim/choice", "one");
    avGetNode("/sim/choice")->setAttribute(KSPropertyNode::USERARCHIVE, true);
    avSetString("/sim/transient", "never");

    globals->saveUserSettings();  // save-on-exit is false by default
    EXPECT_FALSE(file.exists());

    avSetBool("/sim/startup/save-on-exit", true);
    globals->saveUserSettings();
    ASSERT_TRUE(KSPath(file).exists());
    std::string report;
    // xmlwf judges the file independently of the program's own reader; it has to be installed for
    // this test to pass.
    EXPECT_EQ(keelson::platform::runProgram({"xmlwf", file.utf8Str()}, &report), 0) << report;

    avSetString("/sim/choice", "two");
    globals->saveUserSettings();  // no load in between: not written again
    KSPropertyNode_ptr read = new KSPropertyNode();
    readProperties(file, read.get());
    EXPECT_STREQ(read->getStringValue("sim/choice"), "one");
    // This node was never marked USERARCHIVE, so it must not reach the file.
    EXPECT_FALSE(read->hasValue("sim/transient"));
}

TEST_F(AutosaveTest, AFailedWriteNamesTheFileAndTheCause)
{
    const KSPath file = globals->autosaveFilePath({});
    keelson::Dir(file).create(0755);  // a folder where the file belongs cannot be replaced
    globals->loadUserSettings();
    avSetBool("/sim/startup/save-on-exit", true);
    // Capturing starts after the load, so only messages of the save are examined.
    avtest::LogCapture log(KS_ALERT);
    globals->saveUserSettings();
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Error writing autosave " + file.utf8Str() + ": Is a directory"))
        << (messages.empty() ? "nothing logged" : messages.back().text);
}

// No save is called here: destroying the globals has to do it.
TEST_F(AutosaveTest, AutosaveIsWrittenOnceOnExit)
{
    const KSPath file = globals->autosaveFilePath({});
    globals->loadUserSettings();
    avSetBool("/sim/startup/save-on-exit", true);
    avSetString("/sim/choice", "exit");
    avGetNode("/sim/choice")->setAttribute(KSPropertyNode::USERARCHIVE, true);
    globals.reset();
    // The object is gone after the reset, so the global pointer is cleared before anything else
    // can follow it.
    theGlobalState = nullptr;
    KSPropertyNode_ptr read = new KSPropertyNode();
    readProperties(file, read.get());
    EXPECT_STREQ(read->getStringValue("sim/choice"), "exit");
}

// Works on a bare tree without globals. "[*]" stands for any index, as view[2] and view[3] show,
// and a node written without an index matches as [0].
TEST(Blacklist, PatternsMatchPathsWithEveryIndex)
{
    KSPropertyNode_ptr tree = new KSPropertyNode();
    tree->setIntValue("sim/rendering/quality/detail", 1);
    tree->setIntValue("sim/rendering/quality-level", 2);
    tree->setIntValue("sim/rendering/shadows", 3);
    tree->setIntValue("sim/view[2]/name", 4);
    tree->setIntValue("sim/view[3]/name", 5);
    tree->setIntValue("other", 6);
    removeBlacklistedNodes(tree.get(), {"/sim[*]/rendering[*]/quality", "/sim[0]/view[*]"});
    EXPECT_EQ(tree->getNode("sim/rendering/quality"), nullptr);
    EXPECT_EQ(tree->getNode("sim/rendering/quality-level"), nullptr);
    EXPECT_NE(tree->getNode("sim/rendering/shadows"), nullptr);
    EXPECT_EQ(tree->getNode("sim/view[2]"), nullptr);
    EXPECT_EQ(tree->getNode("sim/view[3]"), nullptr);
    EXPECT_NE(tree->getNode("other"), nullptr);
    // An empty list must remove nothing.
    removeBlacklistedNodes(tree.get(), {});
    EXPECT_NE(tree->getNode("other"), nullptr);
}

} // namespace
