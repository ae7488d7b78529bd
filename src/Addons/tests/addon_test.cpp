// The add-on record built from a folder, its storage folder and resource names, and the
// menus it adds to the menu bar.

#include "src/Addons/addon.hpp"
#include "src/Addons/errors.hpp"
#include "src/Addons/tests/addon_test_support.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace aerovane::addons {
namespace {

using addontest::metadataFile;
using addontest::writeFile;

// Leaves PropertyList open, so a user of this text must append the closing tag. Its file type and
// format version are the accepted ones: the "no items" case below passes with nothing but this
// header.
const std::string menusHeader =
    "<?xml version=\"1.0\"?>\n<PropertyList>\n<meta><file-type>Aerovane add-on menu bar items</file-type>"
    "<format-version type=\"int\">1</format-version></meta>\n";

class AddonRecordTest : public avtest::GlobalsTest
{
protected:
    // The base set-up comes first because it provides the globals, data and root used next. The
    // folder is made empty: a test that calls Addon::fromAddonDir on it must write the metadata
    // file first, while the tests that use the constructor need no file at all.
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        avInitAllowedPaths();
        folder = root / "demo-addon";
        keelson::Dir(folder).create(0755);
    }
    // The extra text lands after the maintainers, still inside /addon, so a caller can add further
    // children such as urls. No version bounds are written, which is what lets the first test see
    // the defaults.
    void writeMetadata(const std::string& extra = {})
    {
        writeFile(folder / "addon-metadata.xml",
                  metadataFile("<identifier>org.example.demo</identifier><name>Demo</name><version>1.2.3a1</version>"
                               "<authors><author><name>Ada</name><url>https://ada.example</url></author>"
                               "<author><name>Bob</name><url>https://bob.example</url></author></authors>"
                               "<maintainers><maintainer><name>Cy</name><url>https://cy.example</url></maintainer></maintainers>" +
                               extra));
    }
    KSPath folder;
};

TEST_F(AddonRecordTest, AFolderGivesTheCompleteRecordWithDefaultBoundsAndOrderedUrls)
{
    writeMetadata("<urls><home-page>https://home.example</home-page></urls>");
    // The record is built by value and then moved into the shared reference, so what follows also
    // shows that a move loses none of its fields.
    Addon made = Addon::fromAddonDir(folder);
    AddonRef addon = Addon::makeShared(std::move(made));
    EXPECT_EQ(addon->getId(), "org.example.demo");
    EXPECT_EQ(addon->getName(), "Demo");
    EXPECT_EQ(addon->getVersion()->str(), "1.2.3a1");
    // Neither bound is in the metadata, so both values are the defaults: a lowest version, and
    // "none" for no upper limit.
    EXPECT_EQ(addon->getMinAVVersionRequired(), "2017.4.0");
    EXPECT_EQ(addon->getMaxAVVersionRequired(), "none");
    // Nothing has registered this add-on, so the load sequence number is still -1; the process
    // test sees 0 for the first registered add-on.
    EXPECT_EQ(addon->getLoadSequenceNumber(), -1);
    // The folder has no addon-menubar-items.xml at this point. A missing file means no menus and
    // is not an error, unlike a file that is present but malformed.
    EXPECT_TRUE(addon->getMenubarNodes().empty());
    EXPECT_EQ(addon->getStoragePath(), home / "Export/Addons/org.example.demo");
    EXPECT_EQ(addon->getMetadataFile(), folder / "addon-metadata.xml");
    EXPECT_EQ(addon->str(), "addon 'org.example.demo' (version = 1.2.3a1, base path = '" + folder.utf8Str() +
                                "', minAVVersionRequired = '2017.4.0', maxAVVersionRequired = 'none')");

    const std::vector<AddonUrl> urls = addon->getUrls();
    // Two authors, one maintainer and one home page make 4. The order is authors, maintainers,
    // then the urls section, with file order kept among the authors. The assertion stops the test
    // before a short list is indexed.
    ASSERT_EQ(urls.size(), 4u);
    EXPECT_EQ(urls[0].getDetail(), "Ada");
    EXPECT_EQ(urls[1].getDetail(), "Bob");
    EXPECT_EQ(urls[2].getType(), AddonUrlType::maintainer);
    EXPECT_EQ(urls[3].getType(), AddonUrlType::homePage);
    EXPECT_EQ(urls[3].getUrl(), "https://home.example");

    // The version is the record's own; the bounds follow their setters' rules.
    AddonVersion given("2.0.0");
    // The record must keep its own copy: assigning 3.0.0 to the local variable afterwards must
    // leave the record at 2.0.0.
    addon->setVersion(given);
    given = AddonVersion("3.0.0");
    EXPECT_EQ(addon->getVersion()->str(), "2.0.0");
    // The two setters treat empty text differently: an empty upper bound turns into "none", while
    // an empty lower bound is stored as it is.
    addon->setMaxAVVersionRequired("");
    addon->setMinAVVersionRequired("");
    EXPECT_EQ(addon->getMaxAVVersionRequired(), "none");
    EXPECT_EQ(addon->getMinAVVersionRequired(), "");

    // A new name in the file is taken by retranslate, the version is not.
    writeFile(folder / "addon-metadata.xml",
              metadataFile("<identifier>org.example.demo</identifier><name>Démo</name><version>9.0.0</version>"));
    // The file now says 9.0.0, but the record stays at the 2.0.0 set above, because only the
    // translatable texts are read again.
    addon->retranslate();
    EXPECT_EQ(addon->getName(), "Démo");
    EXPECT_EQ(addon->getVersion()->str(), "2.0.0");
}

TEST_F(AddonRecordTest, ResourceNamesKeepTheTextAndRefuseAbsolutePaths)
{
    // This constructor takes everything from its arguments; the folder holds no metadata file
    // here, so one must not be required.
    const Addon addon("demo", AddonVersion("1.0.0"), folder, "2020.1.0", "2030.1.0");
    EXPECT_EQ(addon.getMinAVVersionRequired(), "2020.1.0");
    EXPECT_EQ(addon.getMaxAVVersionRequired(), "2030.1.0");
    EXPECT_EQ(addon.getStoragePath(), home / "Export/Addons/demo");
    // The result is only text built from the id and the relative path. No such file exists in the
    // folder, so existence is not checked, and an empty path leaves just the prefix.
    EXPECT_EQ(addon.resourcePath("gui/dialog.xml"), "[addon=demo]gui/dialog.xml");
    EXPECT_EQ(addon.resourcePath(""), "[addon=demo]");
    EXPECT_THROW(addon.resourcePath("/gui/dialog.xml"), errors::invalid_resource_path);
}

TEST_F(AddonRecordTest, TheStorageFolderIsMadeOnceWithMode0755AndAFileInItsPlaceIsRefused)
{
    // The mask is fixed because it limits the mode of a new folder: with 022 even a request for
    // 0777 ends as 0755. The old mask is put back right after the folder is made, so later tests
    // keep theirs.
    const mode_t old = ::umask(022);
    const Addon addon("org.example.demo", AddonVersion("1.0.0"), folder);
    const KSPath made = addon.createStorageDir();
    ::umask(old);
    EXPECT_EQ(made, home / "Export/Addons/org.example.demo");
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The 0777 mask drops the file type bits, which st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(addon.createStorageDir(), made);  // already there: nothing to do

    const Addon other("org.example.file", AddonVersion("1.0.0"), folder);
    // A plain file now occupies the exact path the storage folder needs, so the folder can neither
    // be made nor taken as already there.
    writeFile(other.getStoragePath(), "not a folder");
    try {
        other.createStorageDir();
        FAIL() << "a plain file was taken for the storage folder";
    } catch (const errors::unable_to_create_addon_storage_dir& e) {
        // Only the end of the message, the quoted path, is compared; the wording before it may
        // change without breaking the test.
        const std::string message = e.getFormattedMessage();
        const std::string tail = "'" + other.getStoragePath().utf8Str() + "'";
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    }
}

TEST_F(AddonRecordTest, MenuBarItemsFilesAreCheckedInOrderAndTheirMenusFollowTheBarsOwn)
{
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // empty: accepted
    };
    const std::string file = (folder / "addon-menubar-items.xml").utf8Str();
    const std::string where = "add-on menu bar items file '" + file + "'";
    // Each refused case passes the checks before it and fails the next one: meta, file type
    // present, file type exact including case, format version present, format version 1.
    // Reordering the checks in the reader would change which message comes out.
    const Case cases[] = {
        {"no meta", "<PropertyList><menubar-items/></PropertyList>", "no /meta node found in " + where},
        {"no type", "<PropertyList><meta><format-version>1</format-version></meta></PropertyList>",
         "no /meta/file-type node found in " + where},
        {"type case", "<PropertyList><meta><file-type>aerovane add-on menu bar items</file-type></meta></PropertyList>",
         "Invalid /meta/file-type value for " + where +
             ": 'aerovane add-on menu bar items' (expected 'Aerovane add-on menu bar items')"},
        {"no version", "<PropertyList><meta><file-type>Aerovane add-on menu bar items</file-type></meta></PropertyList>",
         "no /meta/format-version node found in " + where},
        {"version 2",
         "<PropertyList><meta><file-type>Aerovane add-on menu bar items</file-type><format-version>2</format-version></meta></PropertyList>",
         "unknown format version in " + where + ": 2"},
        {"no items", menusHeader + "</PropertyList>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same file, so one path fits all the expected messages.
        writeFile(folder / "addon-menubar-items.xml", c.text);
        if (c.message.empty()) {
            EXPECT_TRUE(Addon::readMenubarItems(folder / "addon-menubar-items.xml").empty());
            continue;
        }
        try {
            Addon::readMenubarItems(folder / "addon-menubar-items.xml");
            ADD_FAILURE() << "accepted";
        } catch (const errors::error_loading_menubar_items_file& e) {
            EXPECT_EQ(e.getFormattedMessage(), c.message);
        }
    }

    writeFile(folder / "addon-menubar-items.xml", "<PropertyList><meta>");
    try {
        Addon::readMenubarItems(folder / "addon-menubar-items.xml");
        ADD_FAILURE() << "a syntax error was accepted";
    } catch (const errors::error_loading_menubar_items_file& e) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The parser's own description follows the prefix and is not compared.
        EXPECT_EQ(e.getFormattedMessage().rfind("unable to load add-on menu bar items from file '" + file + "': ", 0), 0u)
            << e.getFormattedMessage();
    }

    // Menus 3 and 1 come back as 1, 3; a menu outside menubar-items is ignored.
    writeMetadata();
    writeFile(folder / "addon-menubar-items.xml",
              menusHeader + "<menu><label>stray</label></menu><menubar-items>"
                            "<menu n=\"3\"><label>Three</label></menu><menu n=\"1\"><label>One</label></menu>"
                            "</menubar-items></PropertyList>");
    // The stray menu is left out and the rest are sorted by index, not by place in the file, so 2
    // nodes are expected with "One" first.
    const Addon first = Addon::fromAddonDir(folder);
    ASSERT_EQ(first.getMenubarNodes().size(), 2u);
    EXPECT_EQ(std::string(first.getMenubarNodes()[0]->getStringValue("label")), "One");

    // A bad file refuses the record.
    writeFile(folder / "addon-menubar-items.xml", "<PropertyList/>");
    // The metadata file is still valid, so the refusal can come only from the menu file, which now
    // lacks its meta node.
    EXPECT_THROW(Addon::fromAddonDir(folder), errors::error_loading_menubar_items_file);

    // Over ten default menus the add-on's two become menus 10 and 11.
    KSPropertyNode* bar = avGetNode("/sim/menubar/default", true);
    // Indexes 0 to 9 are taken, so the next free ones are 10 and 11. The nodes' own indexes 1 and
    // 3 must not be reused, or they would overwrite m1 and m3.
    for (int i = 0; i < 10; ++i)
        bar->getChild("menu", i, true)->setStringValue("label", "m" + std::to_string(i));
    // The menus come from the nodes held by the record since it was read; the file on disk has
    // been replaced by a bad one in the meantime.
    first.addToMenubar();
    EXPECT_EQ(bar->getChildren("menu").size(), 12u);
    EXPECT_EQ(std::string(bar->getStringValue("menu[10]/label")), "One");
    EXPECT_EQ(std::string(bar->getStringValue("menu[11]/label")), "Three");
    EXPECT_EQ(std::string(bar->getStringValue("menu[9]/label")), "m9");
}

} // namespace
} // namespace aerovane::addons

namespace aerovane::addons {
namespace {

// Reads the add-on in the source tree instead of the fixture's folder. The process tests rely on
// the same id, version and menu label, so a change to the demo must be carried into both places.
TEST_F(AddonRecordTest, TheShippedDemoAddonReadsWithItsMenu)
{
    const KSPath demo = KSPath(VANESIM_SOURCE_DATA_DIR) / "Addons/demo";
    const Addon addon = Addon::fromAddonDir(demo);
    EXPECT_EQ(addon.getId(), "org.example.demo");
    EXPECT_EQ(addon.getName(), "Demo");
    EXPECT_EQ(addon.getVersion()->str(), "1.2.3a1");
    ASSERT_EQ(addon.getMenubarNodes().size(), 1u);
    EXPECT_EQ(std::string(addon.getMenubarNodes()[0]->getStringValue("label")), "Demo");
}

} // namespace
} // namespace aerovane::addons
