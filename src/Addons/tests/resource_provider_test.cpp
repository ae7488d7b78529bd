// "[addon=<id>]<path>" resource names: what they resolve to through the resource manager,
// and what they may not reach.

#include "src/Addons/addon_manager.hpp"
#include "src/Addons/resource_provider.hpp"
#include "src/Addons/tests/addon_test_support.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/misc/resource_manager.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

namespace aerovane::addons {
namespace {

using addontest::metadataFile;
using addontest::writeFile;

// Builds an add-on folder on disk, registers it and asks the resource manager for names in the
// "[addon=<id>]<path>" form. An empty answer means that nothing was found or that the file may not
// be given. The globals and the AddonManager are shared state, so each test sets them up and takes
// them down again.
class AddonResourceTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        AddonManager::createInstance();
        folder = root / "demo";
        // The metadata file has to be there before registerAddon, which takes the id from it.
        writeFile(folder / "addon-metadata.xml",
                  metadataFile("<identifier>org.example.demo</identifier><name>Demo</name><version>1.0.0</version>"));
        writeFile(folder / "data/table.xml", "<PropertyList/>");
        writeFile(folder / "a]b", "bracket");
        writeFile(root / "outside.xml", "outside");
        // Two links that look alike by name: escape.xml leads out of the add-on folder, inner.xml
        // to a file within it.
        ASSERT_EQ(symlink((root / "outside.xml").utf8Str().c_str(), (folder / "escape.xml").utf8Str().c_str()), 0);
        ASSERT_EQ(symlink((folder / "data/table.xml").utf8Str().c_str(), (folder / "inner.xml").utf8Str().c_str()), 0);
        AddonManager::instance()->registerAddon(folder);
        // Comes after the registration, because the folders of registered add-ons are part of what
        // may be read. A later registration needs another call, as the hangar test shows.
        avInitAllowedPaths();
    }
    void TearDown() override
    {
        // The manager goes before the globals it was created under, the reverse of SetUp.
        AddonManager::reset();
        GlobalsTest::TearDown();
    }
    std::string find(const std::string& name) { return keelson::ResourceManager::instance()->findPath(name).utf8Str(); }
    KSPath folder;
};

TEST_F(AddonResourceTest, NamesResolveToRegularFilesInsideTheAddonFolderOnly)
{
    const std::string table = (folder / "data/table.xml").utf8Str();
    // The id ends at the first ']', so in "]a]b" the second bracket belongs to the file name. A
    // '..' is fine as long as the result stays inside: "data/../data/table.xml" gives the same
    // file. The link inner.xml gives its target's path, not its own. A folder, or a name with no
    // path at all, gives nothing.
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"[addon=org.example.demo]data/table.xml", table},
        {"[addon=org.example.demo]data/../data/table.xml", table},
        {"[addon=org.example.demo]inner.xml", table},
        {"[addon=org.example.demo]a]b", (folder / "a]b").utf8Str()},
        {"[addon=org.example.demo]", ""},
        {"[addon=org.example.demo]data", ""},
        {"[addon=org.example.demo]missing.xml", ""},
        {"[addon=org.example.demo", ""},
        {"addon=org.example.demo]data/table.xml", ""},
        {"[addon=org.example.demo]../outside.xml", ""},
        {"[addon=org.example.demo]../../../../../../../../etc/passwd", ""},
        {"[addon=org.example.demo]escape.xml", ""},
        {"[addon=org.example.demo]/etc/passwd", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find(c.name), c.expected) << c.name;
}

TEST_F(AddonResourceTest, UnknownIdsAndAMissingManagerGiveNothingAndAreLogged)
{
    avtest::LogCapture log(KS_WARN);
    EXPECT_EQ(find("[addon=nope]x"), "");
    EXPECT_EQ(find("[addon=]x"), "");
    // With the manager gone, even the name that resolves in the test above gives an empty path,
    // and the lookup must not fail in another way.
    AddonManager::reset();
    EXPECT_EQ(find("[addon=org.example.demo]data/table.xml"), "");
    int logged = 0;
    for (const avtest::LoggedMessage& m : log.take())
        logged += m.text.find("no such add-on has been registered.") != std::string::npos;
    // One message for each lookup above: the unknown id, the empty id and the missing manager.
    // Each matching message adds 1 to the count.
    EXPECT_EQ(logged, 3);
}

TEST_F(AddonResourceTest, AFileTheReadWhitelistRefusesIsNotGiven)
{
    // An add-on with an "Aircraft" folder: only that folder joins the read whitelist.
    const KSPath hangar = root / "hangar";
    writeFile(hangar / "addon-metadata.xml",
              metadataFile("<identifier>org.example.hangar</identifier><name>Hangar</name><version>1.0.0</version>"));
    writeFile(hangar / "Aircraft/plane/plane-set.xml", "<PropertyList/>");
    writeFile(hangar / "notes.xml", "<PropertyList/>");
    AddonManager::instance()->registerAddon(hangar);
    // The list was last built in SetUp, before this add-on was registered, so it is built again.
    avInitAllowedPaths();
    EXPECT_EQ(find("[addon=org.example.hangar]Aircraft/plane/plane-set.xml"),
              (hangar / "Aircraft/plane/plane-set.xml").utf8Str());
    // The file exists and lies inside the add-on folder, so only the read whitelist can be what
    // holds it back.
    EXPECT_EQ(find("[addon=org.example.hangar]notes.xml"), "");
}

} // namespace
} // namespace aerovane::addons
