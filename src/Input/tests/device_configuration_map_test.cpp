/*
 * Checks how device configuration files and property nodes turn into names such as Foo, Foo_1 or
 * Foo::A12, and how an SQLite cache spares reading unchanged files again. A test writes XML files
 * below a user and a data folder, may open a cache, and then calls build(), which works from what
 * exists at that moment. Results are judged from the map's lookups, from captured log messages
 * that tell which files were read, and from rows fetched straight out of the cache file. The cache
 * hooks are program-wide, so the fixture installs them before a test and takes them back
 * afterwards.
 */
#include "src/Input/device_configuration_map.hpp"

#include "src/Input/tests/input_fixture.hpp"
#include "src/Main/av_props.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/links.hpp"

#include <sqlite3.h>

#include <memory>

namespace {

// Returns at once whatever delay is asked for, so a busy wait costs a test no time.
void noWait(int) {}

// The body goes in unescaped, so it must be well-formed XML itself.
std::string config(const std::string& body) { return "<?xml version=\"1.0\"?>\n<PropertyList>" + body + "</PropertyList>\n"; }

// The rows of a query on the cache file through a connection of the test's own.
std::vector<std::string> sqlRows(const KSPath& db, const std::string& sql, const std::string& bound)
{
    std::vector<std::string> out;
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.utf8Str().c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // A failed prepare becomes an ordinary row: a caller that expects no rows then fails with
    // SQLite's message instead of passing by accident.
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
        // Only column 0 is read, and as text, so an integer stamp comes back as its decimal
        // digits.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    } else {
        out.push_back(std::string("error: ") + sqlite3_errmsg(h));
    }
    // The statement must go before the connection, because sqlite3_close refuses to close while
    // one is still unfinalized.
    sqlite3_finalize(stmt);
    sqlite3_close(h);
    return out;
}

// Owns at most one cache, which a test closes and reopens to act out another program start.
class DeviceMapTest : public avinputtest::InputTest
{
protected:
    void SetUp() override
    {
        // The base class runs first, since the folders below are derived from its home and data.
        InputTest::SetUp();
        globals->setDataRoot(data);
        userDir = home / "Input/Joysticks";
        dataDir = data / "Input/Joysticks";
        NavDataCache::setVersionText("1.2.3");
        NavDataCache::setBusyWait(noWait);
    }
    void TearDown() override
    {
        // The cache is destroyed while the test's version text and wait function are still in
        // place.
        cache.reset();
        NavDataCache::setBusyWait(nullptr);
        NavDataCache::setVersionText("");
        InputTest::TearDown();
    }
    // Closes the old cache before anything else, so two instances never have the file open
    // together. The read-only property is set before createInstance(), whose result depends on it.
    void openCache(bool readOnly = false)
    {
        cache.reset();
        avSetBool("/sim/avhome-readonly", readOnly);
        cache.reset(NavDataCache::createInstance());
    }
    AVDeviceConfigurationMap build() { return AVDeviceConfigurationMap("Input/Joysticks", avGetNode("/input/joysticks", true), "js-named"); }
    // Gives "(null)" for an unknown name and "(none)" for a configuration without a source, so a
    // failed comparison tells the two apart.
    std::string sourceOf(const AVDeviceConfigurationMap& map, const std::string& name)
    {
        KSPropertyNode_ptr c = map.configurationFor(name);
        return c ? c->getStringValue("source", "(none)") : "(null)";
    }

    KSPath userDir, dataDir;
    std::unique_ptr<NavDataCache> cache;
};

TEST_F(DeviceMapTest, NamesResolveByPrecedenceAndVariant)
{
    openCache();
    avtest::writeFile(userDir / "a.xml", config("<name>Foo</name>"));
    // Foo is already claimed by a.xml, so this file contributes only Twin to the map.
    avtest::writeFile(userDir / "b.xml", config("<name>Foo</name><name>Twin</name>"));
    avtest::writeFile(userDir / "sub/serial.xml", config("<name>Foo</name><serial-number>A12</serial-number>"));
    avtest::writeFile(dataDir / "data.xml", config("<name>Foo</name><name>Bar</name>"));
    avtest::writeFile(dataDir / "second.xml", config("<name>Foo</name><device-number>1</device-number>"));
    // With both a serial and a device number the serial decides: the name is Baz::S9, and Baz_2
    // stays unknown.
    avtest::writeFile(dataDir / "both.xml",
                      config("<name>Baz</name><serial-number>S9</serial-number><device-number>2</device-number>"));
    // The extension is matched by case, so Upper is never found.
    avtest::writeFile(dataDir / "upper.XML", config("<name>Upper</name>"));
    avtest::writeFile(dataDir / "broken.xml", "<PropertyList><name>Broken</name>");
    // The same names and sources from the files, then from the cache (a folder's lists
    // read together), then with one file of a folder changed among unchanged ones.
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        if (start > 0)
            openCache();
        if (start == 2) {
            // The new stamp lies far before the one stored when the file was written. Any
            // difference counts as a change, not just a later time, and the contents are still the
            // same.
            keelson::platform::setModificationTime((userDir / "b.xml").utf8Str(), 1000000);
            keelson::platform::setModificationTime((dataDir / "second.xml").utf8Str(), 1000000);
        }
        avtest::LogCapture log(KS_DEBUG);
        const AVDeviceConfigurationMap map = build();
        const auto messages = log.take();
        // Holds in all three passes: a file that cannot be parsed is tried again at every start
        // rather than remembered as done.
        EXPECT_TRUE(avtest::LogCapture::contains(messages, "parse failure reading:"));
        const auto reads = [&](const KSPath& file) {
            return avtest::LogCapture::contains(messages, "Reading device file Path \"" + file.utf8Str() + "\"");
        };
        // a.xml and data.xml are read in pass 0 only; b.xml is read in pass 0 and again in pass 2,
        // after its stamp has moved.
        EXPECT_EQ(reads(userDir / "a.xml"), start == 0);
        EXPECT_EQ(reads(userDir / "b.xml"), start != 1);
        EXPECT_EQ(reads(dataDir / "data.xml"), start == 0);

        // Foo without a suffix is offered by a.xml, b.xml and data.xml. The user folder beats the
        // data folder and a.xml is listed before b.xml, so a.xml wins. The entry "foo" shows that
        // names are compared by case.
        const struct {
            const char* name;
            std::string source;  // empty: not known
        } cases[] = {
            {"Foo", (userDir / "a.xml").utf8Str()},
            {"Twin", (userDir / "b.xml").utf8Str()},
            {"Foo::A12", (userDir / "sub/serial.xml").utf8Str()},
            {"Bar", (dataDir / "data.xml").utf8Str()},
            {"Foo_1", (dataDir / "second.xml").utf8Str()},
            {"Baz::S9", (dataDir / "both.xml").utf8Str()},
            {"Baz_2", ""},
            {"Upper", ""},
            {"Broken", ""},
            {"foo", ""},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(map.hasConfigurationFor(c.name), !c.source.empty()) << c.name;
            EXPECT_EQ(sourceOf(map, c.name), c.source.empty() ? "(null)" : c.source) << c.name;
        }
        // Each lookup reads a separate tree.
        EXPECT_NE(map.configurationFor("Foo").get(), map.configurationFor("Foo").get());
    }

    // The second file's list is stored in full although Foo was claimed first.
    EXPECT_EQ(sqlRows(cache->path(), "SELECT value FROM properties WHERE key=? ORDER BY rowid",
                      (userDir / "b.xml").utf8Str()),
              (std::vector<std::string>{"Foo", "Twin"}));
}

TEST_F(DeviceMapTest, OverrideNodesWinAndAreReturnedThemselves)
{
    openCache();
    // Would itself supply Foo_1, so the lookup below shows a node beating a file.
    avtest::writeFile(userDir / "a.xml", config("<name>Foo</name><device-number>1</device-number>"));
    KSPropertyNode* base = avGetNode("/input/joysticks", true);
    KSPropertyNode* first = base->getChild("js-named", 1, true);
    first->setStringValue("name", "Dup");
    KSPropertyNode* node = base->getChild("js-named", 3, true);
    node->setStringValue("name", "Foo");
    node->setIntValue("device-number", 1);
    // Two nodes share the name Dup and the later one wins, the reverse of files, where the first
    // claim holds.
    KSPropertyNode* later = base->getChild("js-named", 4, true);
    later->setStringValue("name", "Dup");

    const AVDeviceConfigurationMap map = build();
    EXPECT_EQ(map.configurationFor("Foo_1").get(), node);
    EXPECT_EQ(map.configurationFor("Dup").get(), later);
    // The node is handed out as it is, without the source child that configurations read from
    // files carry.
    EXPECT_FALSE(map.configurationFor("Foo_1")->getChild("source"));

    AVDeviceConfigurationMap copy;
    EXPECT_FALSE(copy.hasConfigurationFor("Foo_1"));
    // The copy shares the override node instead of cloning it, hence the comparison by pointer.
    copy = map;
    EXPECT_EQ(copy.configurationFor("Foo_1").get(), node);
}

TEST_F(DeviceMapTest, TheCacheKeepsNamesAndStampsAcrossStarts)
{
    openCache();
    const KSPath file = userDir / "stick.xml";
    avtest::writeFile(file, config("<name>Old</name><name>Other</name>"));
    // A fixed time, set before build(), lets the stored stamp be compared exactly.
    keelson::platform::setModificationTime(file.utf8Str(), 1000000);
    build();
    EXPECT_EQ(sqlRows(cache->path(), "SELECT value FROM properties WHERE key=? ORDER BY rowid", file.utf8Str()),
              (std::vector<std::string>{"Old", "Other"}));
    // Stamps are keyed by the resolved path, names by the path as the folder walk found it.
    EXPECT_EQ(sqlRows(cache->path(), "SELECT stamp FROM stat_cache WHERE path=?", file.realpath().utf8Str()),
              (std::vector<std::string>{"1000000"}));

    // A second start parses nothing unchanged.
    openCache();
    {
        avtest::LogCapture log(KS_DEBUG);
        const AVDeviceConfigurationMap map = build();
        EXPECT_FALSE(avtest::LogCapture::contains(log.take(), "Reading device file"));
        EXPECT_TRUE(map.hasConfigurationFor("Old"));
    }

    // An edited file replaces its names.
    avtest::writeFile(file, config("<name>New</name>"));
    // Set explicitly, 100 above the old stamp, so that noticing the edit does not hang on the
    // clock's resolution.
    keelson::platform::setModificationTime(file.utf8Str(), 1000100);
    const AVDeviceConfigurationMap edited = build();
    EXPECT_TRUE(edited.hasConfigurationFor("New"));
    EXPECT_FALSE(edited.hasConfigurationFor("Old"));
    // Old and Other are both gone: the new list replaces the stored one and is not appended to it.
    EXPECT_EQ(sqlRows(cache->path(), "SELECT value FROM properties WHERE key=?", file.utf8Str()),
              (std::vector<std::string>{"New"}));
}

TEST_F(DeviceMapTest, AReadOnlyCacheRereadsChangedFilesAndWritesNothing)
{
    // The writable open comes first because the closing query needs the properties table; without
    // it the query would yield an error row and not an empty result.
    openCache();
    openCache(true);
    ASSERT_TRUE(cache->isReadOnly());
    const KSPath file = userDir / "stick.xml";
    avtest::writeFile(file, config("<name>Stick</name>"));
    for (int start = 0; start < 2; ++start) {
        avtest::LogCapture log(KS_DEBUG);
        const AVDeviceConfigurationMap map = build();
        EXPECT_TRUE(map.hasConfigurationFor("Stick"));
        // True in both passes, since the first one could store nothing for the second to use.
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Reading device file")) << "start " << start;
    }
    EXPECT_TRUE(sqlRows(cache->path(), "SELECT value FROM properties WHERE key=?", file.utf8Str()).empty());
}

TEST_F(DeviceMapTest, ALinkLoopEndsAndWithoutACacheFilesAreRead)
{
    avtest::writeFile(userDir / "inner/stick.xml", config("<name>Stick</name>"));
    ASSERT_EQ(keelson::platform::makeSymbolicLink(userDir.utf8Str(), (userDir / "inner/loop").utf8Str()), 0);
    // Two ways back at every level: without the visited folders the walk would branch for ever.
    ASSERT_EQ(keelson::platform::makeSymbolicLink(userDir.utf8Str(), (userDir / "inner/loop2").utf8Str()), 0);
    ASSERT_EQ(keelson::platform::makeSymbolicLink((userDir / "inner/self").utf8Str(), (userDir / "inner/self").utf8Str()), 0);
    // A link to a file counts as the file; one that leads nowhere is no file at all.
    ASSERT_EQ(keelson::platform::makeSymbolicLink((userDir / "inner/stick.xml").utf8Str(), (userDir / "alias.xml").utf8Str()), 0);
    // If this dangling link were taken for a file, reading it would put a parse failure in the
    // log.
    ASSERT_EQ(keelson::platform::makeSymbolicLink((userDir / "nowhere").utf8Str(), (userDir / "gone.xml").utf8Str()), 0);
    avtest::LogCapture log(KS_WARN);
    const AVDeviceConfigurationMap map = build();  // no cache open
    // The source is the link's own path, not its target. Files in a folder come before its
    // subfolders, so alias.xml claims Stick ahead of inner/stick.xml.
    EXPECT_EQ(sourceOf(map, "Stick"), (userDir / "alias.xml").utf8Str()) << "listed before inner/";
    EXPECT_FALSE(avtest::LogCapture::contains(log.take(), "parse failure reading:"));
}

} // namespace
