/*
 * Exercises NavDataCache against a real SQLite file. The tests open the cache through the fixture,
 * put data in with its row helpers or the cache's own writers, and read it back through the cache
 * or through a second connection, Sql, which sees what has reached the file. Since one cache can
 * exist at a time, a test that reopens the file has to close the first cache before. A LogCapture
 * has to be made ahead of the step whose messages it checks. Lock tests hold the file from the
 * second connection and compare the waits that the fixture recorded, and the last test parks a
 * rebuild on its own thread to cancel it midway.
 */
#include "src/Navaids/tests/cache_fixture.hpp"

#include "src/Navaids/airport_makers.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/file_streams.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

using namespace navtest;

namespace {

void writeFile(const KSPath& path, const std::string& bytes)
{
    // Binary mode keeps the bytes as given. Truncation drops what the file held before, which the
    // case that shortens a cache in place depends on.
    std::ofstream out(path.utf8Str(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const KSPath& path)
{
    std::ifstream in(path.utf8Str(), std::ios::binary);
    // The empty braces make the end-of-stream iterator, so the copy runs to the end of the file
    // and keeps zero bytes. A file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(NavCacheFileName, FirstTwoPiecesOfTheVersion)
{
    // The third piece is left out of the name, so 1.2.3 uses the file of 1.2.
    EXPECT_EQ(NavDataCache::fileNameForVersion("1.2.3"), "navdata_1_2.cache");
    EXPECT_EQ(NavDataCache::fileNameForVersion("2020.4"), "navdata_2020_4.cache");
    // With fewer than two pieces, nothing of the version goes into the name: a lone 7 ends up with
    // the same file as an empty version.
    EXPECT_EQ(NavDataCache::fileNameForVersion("7"), "navdata.cache");
    EXPECT_EQ(NavDataCache::fileNameForVersion(""), "navdata.cache");
}

// Adds nothing to CacheTest; the separate class gives these tests their own suite name.
class NavCache : public CacheTest
{
};

TEST_F(NavCache, FreshFolderGetsTheWholeSchemaAndItsVersion)
{
    // Made before open(), because the message about creating tables is logged while the cache
    // opens.
    LogCapture log;
    NavDataCache& c = open();
    EXPECT_TRUE(log.saw("will create tables"));
    EXPECT_EQ(NavDataCache::instance(), &c);
    EXPECT_EQ(c.path().utf8Str(), cacheFile().utf8Str());
    EXPECT_FALSE(c.isReadOnly());
    EXPECT_EQ(c.readIntProperty("schema-version"), 22);

    // A connection of the test's own reads the file itself, so the schema is checked as stored and
    // not as the cache reports it.
    Sql sql(cacheFile().utf8Str());
    // The whole list is compared, so a table added to the schema has to be added here too, in name
    // order.
    const std::vector<std::string> tables = sql.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    EXPECT_EQ(tables, (std::vector<std::string>{"airport", "airway", "airway_edge", "comm", "navaid", "octree",
                                                  "positioned", "properties", "runway", "stat_cache"}));
    // SQLite stores a null sql for the indexes it makes by itself for UNIQUE and PRIMARY KEY; the
    // condition leaves those out and keeps the ones made by CREATE INDEX.
    const std::vector<std::string> indexes =
        sql.rows("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name");
    EXPECT_EQ(indexes, (std::vector<std::string>{"airway_edge_from", "airway_edge_to", "airway_ident", "comm_freq",
                                                   "navaid_freq", "pos_apt_type", "pos_ident", "pos_name",
                                                   "pos_octree"}));
    EXPECT_EQ(sql.value("SELECT value FROM properties WHERE key='schema-version'"), "22");

    close();
    // Closing has to clear the instance pointer, otherwise the next createInstance would throw as
    // in the test below.
    EXPECT_EQ(NavDataCache::instance(), nullptr);
}

TEST_F(NavCache, OnlyOneCacheAtATime)
{
    open();
    // The cache from open() is still alive here, so a second one is refused with an exception
    // rather than replacing it.
    EXPECT_THROW(NavDataCache::createInstance(), ks_exception);
}

TEST_F(NavCache, ReopeningKeepsTheFileAndItsContents)
{
    open().writeStringProperty("kept", "yes");
    close();
    // Starts after the first cache is closed: that one did create tables, and its message would
    // make the check below fail.
    LogCapture log;
    EXPECT_EQ(open().readStringProperty("kept"), "yes");
    EXPECT_FALSE(log.saw("will create tables"));
}

// Files that are no cache of this version are discarded and made anew.
TEST_F(NavCache, BadFilesAreRemade)
{
    // One kind of unusable file: a label for the trace, a function that puts the file in place,
    // and part of the message that the first failed attempt has to log.
    struct Case {
        const char* what;
        std::function<void(const KSPath&)> make;
        const char* logged;
    };
    // A properties table without a schema-version row ends in the same message as a wrong version.
    // The foreign file has no properties table but does have one called positioned, so it fails
    // when the cache creates its own table of that name.
    const Case cases[] = {
        {"schema 21",
         [](const KSPath& p) {
             Sql s(p.utf8Str());
             s.exec("CREATE TABLE properties (key VARCHAR, value VARCHAR)");
             s.exec("INSERT INTO properties VALUES ('schema-version', 21)");
         },
         "Navcache schema has changed"},
        {"newer schema",
         [](const KSPath& p) {
             // 23 is refused just like 21: the version has to equal 22, so a higher one does not
             // pass.
             Sql s(p.utf8Str());
             s.exec("CREATE TABLE properties (key VARCHAR, value VARCHAR)");
             s.exec("INSERT INTO properties VALUES ('schema-version', 23)");
         },
         "Navcache schema has changed"},
        {"no version", [](const KSPath& p) { Sql(p.utf8Str()).exec("CREATE TABLE properties (key VARCHAR, value VARCHAR)"); },
         "Navcache schema has changed"},
        {"foreign tables", [](const KSPath& p) { Sql(p.utf8Str()).exec("CREATE TABLE positioned (x INT)"); },
         "already exists"},
        {"not a database", [](const KSPath& p) { writeFile(p, std::string(4096, 'x')); }, "not a database"},
        {"truncated",
         [this](const KSPath& p) {
             {
                 // This case starts from a genuine cache, so that what fails is the missing end of
                 // the file and not its header. The inner block ends the transaction before the
                 // cache it points to is closed.
                 NavDataCache& c = open();
                 NavDataCache::Transaction t(&c);
                 // 200 values of 200 bytes make at least 40,000 bytes, far more than the 5000 kept
                 // below, so the cut is sure to lose data.
                 for (int i = 0; i < 200; ++i)
                     c.writeStringProperty("key" + std::to_string(i), std::string(200, 'v'));
                 t.commit();
             }
             close();
             // SQLite page sizes are powers of two from 512 up, and 5000 is a multiple of none of
             // them, so the file ends inside a page. With pages of 4096 bytes, one whole page and
             // 904 bytes remain.
             writeFile(p, readFile(p).substr(0, 5000));
         },
         "NavCache: init failed:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the good cache that the previous case left behind, so that make() starts from an
        // empty place.
        cacheFile().remove();
        c.make(cacheFile());
        // Made after make(), since the truncated case opens a cache of its own and those messages
        // do not belong to the attempt under test.
        LogCapture log;
        NavDataCache& cache = open();
        const std::vector<std::string> lines = log.take();
        // Matches part of a line, because the expected texts are fragments of longer messages.
        auto logged = [&](const std::string& part) {
            for (const std::string& l : lines)
                if (l.find(part) != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(logged(c.logged));
        // Attempts count from 0. The first fails on the bad file, the file is discarded, and the
        // second succeeds, so no failure with number 1 may appear.
        EXPECT_TRUE(logged("(attempt 0)"));
        EXPECT_FALSE(logged("(attempt 1)"));
        EXPECT_EQ(cache.readIntProperty("schema-version"), 22);
        // A query on the positioned table shows that the remade schema is in use: the foreign
        // table, whose one column is x, could not answer it.
        EXPECT_TRUE(cache.airportItemsOfType(1, AVPositioned::RUNWAY).empty());
        close();
    }
}

TEST_F(NavCache, ReadOnlyFolderWithoutAUsableCacheEndsAfterThreeAttemptsDeletingNothing)
{
    setReadOnly(true);
    // The first round has no file at all, the second an old one of schema 18; neither can be
    // turned into a usable cache without writing.
    for (bool withOldFile : {false, true}) {
        SCOPED_TRACE(withOldFile);
        if (withOldFile) {
            Sql s(cacheFile().utf8Str());
            s.exec("CREATE TABLE properties (key VARCHAR, value VARCHAR)");
            s.exec("INSERT INTO properties VALUES ('schema-version', 18)");
        }
        LogCapture log;
        // createInstance is called directly, as the exception is the expected outcome. Should it
        // return, FAIL ends the test at once.
        try {
            NavDataCache::createInstance();
            FAIL() << "the cache opened";
        } catch (const AVFatalError& e) {
            EXPECT_EQ(std::string(e.getOrigin()), "Unable to open navigation cache");
        }
        const std::vector<std::string> lines = log.take();
        int attempts = 0;
        // The comparison yields a bool, so each matching line adds 1 to the count.
        for (const std::string& l : lines)
            attempts += l.find("NavCache: init failed:") != std::string::npos;
        EXPECT_EQ(attempts, 3);
        // A failed start leaves no instance behind; the second round could not call createInstance
        // otherwise.
        EXPECT_EQ(NavDataCache::instance(), nullptr);
        // No file appears where there was none, and the old one stays in place, although in a
        // writable folder a wrong schema gets the file discarded.
        EXPECT_EQ(KSPath(cacheFile().utf8Str()).exists(), withOldFile);
    }
}

TEST_F(NavCache, ReadOnlyCacheWritesNothing)
{
    // The cache has to be made while the folder is writable, because a read-only one cannot create
    // its tables.
    open().writeIntProperty("answer", 42);
    close();
    setReadOnly(true);
    NavDataCache& c = open();
    EXPECT_TRUE(c.isReadOnly());
    // Writes to a read-only cache are dropped without an exception; the checks at the end look for
    // their traces.
    c.writeIntProperty("answer", 7);
    c.writeOrderedStringListProperty("list", {"a"});
    writeFile(home / "data.dat", "x");
    c.stampCacheFile(home / "data.dat");
    {
        NavDataCache::Transaction t(&c);
        // The Transaction object can still be used, but it opens nothing in SQLite, and its
        // commit() returns normally. Callers therefore need no special path for a read-only cache.
        EXPECT_FALSE(c.sqliteTransactionOpen());
        t.commit();
    }
    EXPECT_EQ(c.readIntProperty("answer"), 42);
    Sql sql(cacheFile().utf8Str());
    EXPECT_EQ(sql.value("SELECT count(*) FROM stat_cache"), "0");
    EXPECT_EQ(sql.value("SELECT count(*) FROM properties WHERE key='list'"), "0");
}

TEST_F(NavCache, PropertiesReadBackAsWritten)
{
    NavDataCache& c = open();
    c.writeIntProperty("int", 5);
    // A second write to the same key replaces the value, so 6 is read back and not 5.
    c.writeIntProperty("int", 6);
    c.writeDoubleProperty("double", 2.5);
    // The quotes and the DROP TABLE survive only if the text is bound as a parameter and not
    // pasted into the SQL. The last check of this test confirms that the table is still there.
    c.writeStringProperty("text", "a 'quoted'; DROP TABLE properties; --");
    EXPECT_EQ(c.readIntProperty("int"), 6);
    EXPECT_DOUBLE_EQ(c.readDoubleProperty("double"), 2.5);
    EXPECT_EQ(c.readStringProperty("text"), "a 'quoted'; DROP TABLE properties; --");

    LogCapture log;
    // An unknown key is no error: the reads return 0, 0.0 or an empty string, and log the key.
    EXPECT_EQ(c.readIntProperty("absent"), 0);
    EXPECT_EQ(c.readDoubleProperty("absent"), 0.0);
    EXPECT_EQ(c.readStringProperty("absent"), "");
    const std::vector<std::string> lines = log.take();
    // Whole lines are compared here, so the wording of these messages is fixed to the letter.
    for (const char* message :
         {"readIntProperty: unknown:absent", "readDoubleProperty: unknown:absent", "readStringProperty: unknown:absent"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), message), lines.end()) << message;

    // Each item is followed by the separator, the last one included: a and b become "a;b;".
    // Reading has to drop the empty piece after the final separator to get two items back.
    c.writeStringListProperty("list", {"a", "b"}, ";");
    EXPECT_EQ(c.readStringProperty("list"), "a;b;");
    EXPECT_EQ(c.readStringListProperty("list", ";"), (std::vector<std::string>{"a", "b"}));
    // An empty list is stored as an empty string and has to come back as no items, not as one
    // empty item. A key that was not written reads the same way.
    c.writeStringListProperty("empty", {}, ";");
    EXPECT_EQ(c.readStringProperty("empty"), "");
    EXPECT_TRUE(c.readStringListProperty("empty", ";").empty());
    EXPECT_TRUE(c.readStringListProperty("never", ";").empty());

    c.writeOrderedStringListProperty("ordered", {"x", "y"});
    EXPECT_EQ(c.readOrderedStringListProperty("ordered"), (std::vector<std::string>{"x", "y"}));
    // The new list replaces the old one completely: one item after two leaves no y behind.
    c.writeOrderedStringListProperty("ordered", {"z"});
    EXPECT_EQ(c.readOrderedStringListProperty("ordered"), (std::vector<std::string>{"z"}));
    EXPECT_TRUE(c.readOrderedStringListProperty("none").empty());

    Sql sql(cacheFile().utf8Str());
    EXPECT_EQ(sql.value("SELECT count(*) FROM sqlite_master WHERE name='properties'"), "1");
}

TEST_F(NavCache, TheListsUnderAPrefixAreEachKeysOwnListInOrder)
{
    NavDataCache& c = open();
    const std::string ff = "\xff\xff";
    // Lists written in turns, so that their rows interleave; keys beside the prefix on both
    // sides of it in byte order, and keys of 0xff bytes where no text bounds the range.
    c.writeOrderedStringListProperty("/j/a.xml", {"A1", "A2"});
    c.writeOrderedStringListProperty("/j", {"folder"});
    c.writeOrderedStringListProperty("/j/b.xml", {"B1"});
    // The byte after '/' is '0', so "/j0" is the first text beyond everything that starts with
    // "/j/". This key sits just past that end and would show a range that stops too late.
    c.writeOrderedStringListProperty("/j0/c.xml", {"next"});
    c.writeOrderedStringListProperty("/j/sub/d.xml", {"D1", "D2", "D3"});
    // Sorts just before "/j", to show a range that starts too early.
    c.writeOrderedStringListProperty("/i/e.xml", {"before"});
    // Rewrites a key whose rows were followed by those of other keys. The list must become A3, A1,
    // in the order given and not in that of the first write.
    c.writeOrderedStringListProperty("/j/a.xml", {"A3", "A1"});
    c.writeOrderedStringListProperty("/j/b.xml", {"B2", "B1", "B0"});
    // An empty list leaves no row, so the key does not turn up in the results at all.
    c.writeOrderedStringListProperty("/j/e.xml", {});
    c.writeOrderedStringListProperty(ff + "x", {"X"});
    c.writeOrderedStringListProperty(ff, {"F"});
    c.writeOrderedStringListProperty("\xfe\xff", {"E"});
    // A plain property lies under the prefix as well and is expected among the lists.
    c.writeIntProperty("/j/n", 4);
    using Lists = std::unordered_map<std::string, std::vector<std::string>>;
    struct Case { std::string prefix; std::vector<std::string> keys; };
    // The prefix is compared byte by byte and knows nothing of folders: "/j" takes in "/j0/c.xml",
    // while "/j/" does not.
    const Case cases[] = {
        {"/j/", {"/j/a.xml", "/j/b.xml", "/j/sub/d.xml", "/j/n"}},
        {"/j/sub/", {"/j/sub/d.xml"}},
        {"/j", {"/j", "/j/a.xml", "/j/b.xml", "/j/sub/d.xml", "/j/n", "/j0/c.xml"}},
        {"/k/", {}},
        {ff, {ff, ff + "x"}},
        {"\xfe", {"\xfe\xff"}},
    };
    for (const Case& k : cases) {
        // The expected map is built from single-key reads, so both ways of reading must agree on
        // contents and order. The map comparison also fails on a key too many.
        Lists expected;
        for (const std::string& key : k.keys)
            expected[key] = c.readOrderedStringListProperty(key);
        EXPECT_EQ(c.readOrderedStringListPropertiesUnder(k.prefix), expected) << k.prefix;
    }
    // No prefix: every key, the cache's own among them.
    const Lists all = c.readOrderedStringListPropertiesUnder("");
    // In "\xff\xffx" the escape ends before x, which is not a hexadecimal digit, so this is the
    // key written above as ff + "x".
    for (const std::string& key : {"/j/a.xml", "/j", "/j0/c.xml", "/i/e.xml", "\xff\xffx", "\xff\xff", "\xfe\xff"})
        EXPECT_TRUE(all.count(key)) << key;
    for (const auto& [key, list] : all)
        EXPECT_EQ(list, c.readOrderedStringListProperty(key)) << key;
    EXPECT_FALSE(all.count("/j/e.xml"));
    EXPECT_EQ(c.readOrderedStringListPropertiesUnder("/j/")["/j/b.xml"], (std::vector<std::string>{"B2", "B1", "B0"}));
}

TEST_F(NavCache, FileStampsFollowTheModificationTime)
{
    NavDataCache& c = open();
    const KSPath data = home / "apt.dat";
    writeFile(data, "data");
    // A file without a stamp counts as modified, so that it is read the first time.
    EXPECT_TRUE(c.isCachedFileModified(data));
    c.stampCacheFile(data);
    EXPECT_FALSE(c.isCachedFileModified(data));

    Sql sql(cacheFile().utf8Str());
    // One file has been stamped, so the table has one row and needs no condition.
    const std::string stamp = sql.value("SELECT stamp FROM stat_cache");
    // A time the caller read itself is compared as it is.
    EXPECT_FALSE(c.cachedStampDiffers(data, std::stoll(stamp)));
    EXPECT_TRUE(c.cachedStampDiffers(data, std::stoll(stamp) + 1));
    EXPECT_TRUE(c.cachedStampDiffers(home / "missing.dat", std::stoll(stamp))) << "no stamp: changed, no error";
    // Moved one second on: the stamp no longer matches, and the verbose form says so.
    const std::string later = std::to_string(std::stoll(stamp) + 1);
    // The stored stamp is lowered instead of touching the file, which avoids waiting for the
    // clock. The cache has to notice a change made by another connection, so it must read the
    // stamp from the file.
    ASSERT_TRUE(sql.exec("UPDATE stat_cache SET stamp=" + stamp + "-1"));
    LogCapture log;
    EXPECT_TRUE(c.isCachedFileModified(data, true));
    // The stored stamp comes first and the file's own time second: for a file time of 1000 the
    // line reads "999 != 1000".
    EXPECT_TRUE(log.saw(". Timestamps: " + std::to_string(std::stoll(stamp) - 1) + " != " + stamp));

    // Here the cache has to read the file's time itself, which fails for a missing file.
    // cachedStampDiffers above is handed the time and so has no reason to fail.
    EXPECT_THROW(c.isCachedFileModified(home / "missing.dat"), ks_exception);
}

TEST_F(NavCache, AbandonedInnerTransactionRollsTheOuterOneBack)
{
    NavDataCache& c = open();
    {
        NavDataCache::Transaction outer(&c);
        c.writeStringProperty("outer", "1");
        {
            // Leaves its scope without commit(), which dooms the outer transaction too.
            NavDataCache::Transaction inner(&c);
            c.writeStringProperty("inner", "1");
        }
        // Still part of the same SQLite transaction, so this write is lost with the others
        // although it follows the abandoned one.
        c.writeStringProperty("after", "1");
        // This commit() does not throw; it ends the transaction with a rollback, as the count of 0
        // below shows.
        outer.commit();
    }
    EXPECT_FALSE(c.sqliteTransactionOpen());
    Sql sql(cacheFile().utf8Str());
    EXPECT_EQ(sql.value("SELECT count(*) FROM properties WHERE key IN ('outer','inner','after')"), "0");

    // The next outermost transaction starts afresh.
    {
        // The mark left by the abandoned transaction must be gone by now, or this commit would be
        // turned into a rollback as well.
        NavDataCache::Transaction t(&c);
        c.writeStringProperty("next", "1");
        t.commit();
    }
    EXPECT_EQ(sql.value("SELECT value FROM properties WHERE key='next'"), "1");
}

TEST_F(NavCache, FailingCommitThrowsAndLeavesNoTransactionOpen)
{
    NavDataCache& c = open();
    Sql reader(cacheFile().utf8Str());
    // A reader in the middle of a select holds a shared lock: the commit cannot finish.
    sqlite3_stmt* read = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader.db(), "SELECT * FROM properties", -1, &read, nullptr), SQLITE_OK);
    ASSERT_TRUE(reader.exec("BEGIN"));
    // One step takes the shared lock, and the unfinished select keeps it. The properties table has
    // at least the schema version, so a row is sure to come. A reader blocks a commit with a
    // rollback journal, but would not in WAL mode.
    ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);

    LogCapture log;
    {
        NavDataCache::Transaction t(&c);
        // The write itself goes through, as SQLite lets a writer prepare its changes beside a
        // reader; it is the commit that needs the file alone.
        c.writeStringProperty("lost", "1");
        EXPECT_THROW(t.commit(), ks_exception);
    }
    // Waits on commit grow by 100 ms a time, unlike the doubling ones for statements: ten of them,
    // 5.5 s in all, and then the exception.
    EXPECT_EQ(recordedWaits(), (std::vector<int>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
    EXPECT_TRUE(log.saw("NavCache contention on commit, will retry:10"));
    // After giving up, the changes have to be rolled back, or the next outermost transaction would
    // find one already open.
    EXPECT_FALSE(c.sqliteTransactionOpen());

    // The select has to end before COMMIT can give up the shared lock; the later commit in this
    // test depends on that.
    sqlite3_finalize(read);
    reader.exec("COMMIT");
    EXPECT_EQ(reader.value("SELECT count(*) FROM properties WHERE key='lost'"), "0");
    {
        NavDataCache::Transaction t(&c);
        c.writeStringProperty("stored", "1");
        t.commit();
    }
    EXPECT_EQ(reader.value("SELECT value FROM properties WHERE key='stored'"), "1");
}

TEST_F(NavCache, BusyStatementsRetryWithDoublingWaitsThenGiveUp)
{
    NavDataCache& c = open();
    Sql other(cacheFile().utf8Str());
    // An exclusive lock keeps the cache from even reading, so a plain select is enough to run into
    // it.
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));

    // Released during the third wait: the read then succeeds.
    onWait() = [&] {
        // The current wait is already on the list when this hook runs, so a size of 3 means the
        // third wait. The lock goes during it, and the fourth try succeeds after waits of 10, 20
        // and 40 ms.
        if (recordedWaits().size() == 3)
            other.exec("COMMIT");
    };
    LogCapture log;
    EXPECT_EQ(c.readIntProperty("schema-version"), 22);
    EXPECT_EQ(recordedWaits(), (std::vector<int>{10, 20, 40}));
    const std::vector<std::string> lines = log.take();
    for (int n = 1; n <= 3; ++n) {
        // The number in the message counts retries from 1.
        const std::string message = "NavCache contention on select, will retry:" + std::to_string(n);
        EXPECT_NE(std::find(lines.begin(), lines.end(), message), lines.end()) << message;
    }

    // Held for good: the waits double up to their cap and end after about 30 s in all.
    recordedWaits().clear();
    // The hook would otherwise commit at the third wait again and release the lock.
    onWait() = nullptr;
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
    try {
        c.readIntProperty("schema-version");
        FAIL() << "a locked database was read";
    } catch (const ks_exception& e) {
        EXPECT_NE(std::string(e.getMessage()).find("busy"), std::string::npos);
        // The origin of the exception is the SQL text with its placeholder, which tells which
        // statement gave up.
        EXPECT_EQ(std::string(e.getOrigin()), "SELECT value FROM properties WHERE key=?");
    }
    // Doubling from 10 reaches 2560, and the next step, 5120, is cut to 5000. The first nine waits
    // add up to 5110 ms and the five capped ones to 25,000, together 30,110 ms.
    const std::vector<int> expected{10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5000, 5000, 5000, 5000, 5000};
    EXPECT_EQ(recordedWaits(), expected);
    other.exec("COMMIT");
    // Giving up must leave the statement fit for use: the same read works once the lock is gone.
    EXPECT_EQ(c.readIntProperty("schema-version"), 22);
}

TEST_F(NavCache, DistanceFunctionTakesSixArguments)
{
    NavDataCache& c = open();
    // The function returns the squared distance between two points: 3*3 + 4*4 + 12*12 = 169. No
    // root is taken.
    EXPECT_EQ(c.runDeveloperSql("SELECT distanceCartSqr(0,0,0,3,4,12)"),
              (std::vector<std::vector<std::string>>{{"169.0"}}));
    // A wrong number of arguments gives NULL, shown as the text "NULL", and not an error. Broken
    // SQL does throw.
    EXPECT_EQ(c.runDeveloperSql("SELECT distanceCartSqr(0,0,0,3,4)"), (std::vector<std::vector<std::string>>{{"NULL"}}));
    EXPECT_THROW(c.runDeveloperSql("SELECT nonsense FROM"), ks_exception);
}

// Adds nothing to CacheTest; it groups the tests that fill the tables with rows of their own and
// look them up.
class NavCacheRows : public CacheTest
{
};

TEST_F(NavCacheRows, EachRowIsOneObjectBuiltByItsType)
{
    NavDataCache& c = open();
    // Longitude comes before latitude in this helper, then the elevation in metres.
    const PositionedID vor = insert(AVPositioned::VOR, "SFO", "SAN FRANCISCO VORTAC", -122.37, 37.62, 4.0);
    // Of these values, 11580 is read back below as the frequency and 42 as the colocated DME; the
    // fifth argument is the runway id, as the marker's 77 shows.
    navaidRow(vor, 11580, 0, 17.0, 0, 42);
    const PositionedID fix = insert(AVPositioned::FIX, "ALPHA", "", 10.0, 50.0);
    const PositionedID marker = insert(AVPositioned::OUTER_MARKER, "OM", "KSFO 28L OM", -122.2, 37.6);
    navaidRow(marker, 0, 0, 0.0, 77, 0);
    const PositionedID tower = insert(AVPositioned::TOWER_LOCATION, "", "", -122.38, 37.61, 30.0, 5);
    const PositionedID pavement = insert(AVPositioned::PAVEMENT, "apron", "", -122.38, 37.61);

    AVPositionedRef v = c.loadById(vor);
    ASSERT_TRUE(v);
    // A second load returns the very same object, so references from different callers can be
    // compared by address.
    EXPECT_EQ(c.loadById(vor), v);
    auto* record = dynamic_cast<AVNavRecord*>(v.get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->ident(), "SFO");
    EXPECT_EQ(record->name(), "SAN FRANCISCO VORTAC");
    EXPECT_EQ(record->frequency(), 11580);
    EXPECT_EQ(record->colocatedDME(), 42);
    EXPECT_TRUE(record->hasDME());
    EXPECT_TRUE(record->isVORTAC());
    EXPECT_NEAR(record->geod().getLatitudeDeg(), 37.62, 1e-12);
    EXPECT_NEAR(record->geod().getElevationM(), 4.0, 1e-12);

    EXPECT_NE(dynamic_cast<AVFix*>(c.loadById(fix).get()), nullptr);
    // The reference returned by loadById is gone after this line, so using the plain pointer
    // relies on the cache itself holding on to the object.
    auto* om = dynamic_cast<AVMarkerBeaconRecord*>(c.loadById(marker).get());
    ASSERT_NE(om, nullptr);
    // The marker's row does have an ident and a name, but the object built from it carries
    // neither.
    EXPECT_EQ(om->ident(), "");
    EXPECT_EQ(om->name(), "");
    EXPECT_EQ(om->runwayId(), 77);
    EXPECT_NE(dynamic_cast<aerovane::AirportTower*>(c.loadById(tower).get()), nullptr);
    // A type without a class of its own gives a null reference, not an exception.
    EXPECT_FALSE(c.loadById(pavement));
    // Ids of 0 and below mean no object and give null. A positive id without a row throws instead,
    // as the next test shows.
    EXPECT_FALSE(c.loadById(0));
    EXPECT_FALSE(c.loadById(-1));
}

TEST_F(NavCacheRows, RowsThatAreNoPlaceOnEarthAreRefusedByTheirId)
{
    NavDataCache& c = open();
    const PositionedID good = insert(AVPositioned::FIX, "GOOD", "", 1.0, 1.0);
    // The coordinates are SQL text, not numbers, so that a row can hold NULL, a string, or 9e999,
    // which SQLite reads as infinity.
    const struct {
        const char* what;
        const char* lon;
        const char* lat;
    } bad[] = {{"latitude beyond the pole", "0", "91"}, {"longitude out of range", "181", "0"},
               {"infinite", "9e999", "0"},           {"null", "NULL", "0"},
               {"text", "'abc'", "0"}};
    Sql sql(cacheFile().utf8Str());
    for (const auto& row : bad) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(sql.exec(std::string("INSERT INTO positioned (type, ident, lon, lat) VALUES (9, 'BAD', ") + row.lon
                             + ", " + row.lat + ")"));
        // SQLite keeps the last row id per connection, so it has to be asked of the one that did
        // the insert.
        const PositionedID id = sqlite3_last_insert_rowid(sql.db());
        try {
            c.loadById(id);
            FAIL() << "loaded";
        } catch (const ks_exception& e) {
            // The message has to name the row, so that a bad one can be found among many.
            EXPECT_NE(std::string(e.getMessage()).find("row " + std::to_string(id)), std::string::npos);
        }
    }
    // The refused rows leave the others usable.
    EXPECT_TRUE(c.loadById(good));
    try {
        c.loadById(9999);
        FAIL() << "a missing row loaded";
    } catch (const ks_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()), "no results returned for select");
    }
    // A navaid whose own row is missing fails the same way and is not remembered.
    const PositionedID orphan = insert(AVPositioned::NDB, "ORF", "", 1.0, 1.0);
    EXPECT_THROW(c.loadById(orphan), ks_exception);
    navaidRow(orphan, 36200, 25, 0.0, 0, 0);
    EXPECT_TRUE(c.loadById(orphan));
}

TEST_F(NavCacheRows, IdentSearchIgnoresCaseAndTakesWildcardsLiterally)
{
    NavDataCache& c = open();
    // The idents come in pairs that tell a literal match from a wildcard: "_" would also match the
    // A of LAX, and "%" the last 0 of 500.
    for (const char* ident : {"LFPG", "lfpo", "LF", "EGLL", "L_X", "LAX", "50%", "500"})
        insert(AVPositioned::FIX, ident, "", 2.0, 48.0);
    auto idents = [](const AVPositionedList& found) {
        // A set, because these checks are about which rows are found and not about their order.
        std::set<std::string> out;
        for (const AVPositionedRef& p : found)
            out.insert(p->ident());
        return out;
    };
    EXPECT_EQ(idents(c.findAllWithIdent("lf", nullptr, false)), (std::set<std::string>{"LFPG", "lfpo", "LF"}));
    EXPECT_EQ(idents(c.findAllWithIdent("LF", nullptr, true)), (std::set<std::string>{"LF"}));
    // As an unescaped pattern, "l_" followed by "%" would match the five idents that begin with L;
    // taken literally, it matches L_X alone.
    EXPECT_EQ(idents(c.findAllWithIdent("l_", nullptr, false)), (std::set<std::string>{"L_X"}));
    EXPECT_EQ(idents(c.findAllWithIdent("50%", nullptr, false)), (std::set<std::string>{"50%"}));
    EXPECT_EQ(idents(c.findAllWithIdent("' OR 1=1 --", nullptr, false)), std::set<std::string>{});

    AVPositioned::TypeFilter vors(AVPositioned::VOR);
    // The rows are fixes, so a filter for VORs leaves nothing, although the ident matches three of
    // them.
    EXPECT_TRUE(c.findAllWithIdent("LF", &vors, false).empty());
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    EXPECT_EQ(c.findAllWithIdent("LF", &fixes, false).size(), 3u);
}

// The ident and name indexes hold only the rows that have one. Every ident and name search lists
// what the searches over indexes of every row listed, in the same order: the same queries run on
// a copy of the file whose two indexes hold every row.
TEST_F(NavCacheRows, IdentAndNameSearchesListWhatIndexesOfEveryRowListed)
{
    NavDataCache& c = open();
    // The rows mix upper and lower case, empty texts, the wildcard characters, the backslash and a
    // letter outside ASCII. SQLite folds the case of ASCII letters only, so Z and z match while Ü
    // and ü stay apart.
    const struct {
        int type;
        const char* ident;
        const char* name;
    } rows[] = {{AVPositioned::FIX, "PO", "Paris Orly"}, {AVPositioned::NDB, "", ""},
                {AVPositioned::FIX, "zu", "zurich"},     {AVPositioned::FIX, "", ""},
                {AVPositioned::NDB, "pc", "PARIS CDG"},  {AVPositioned::FIX, "P%", "paris"},
                {AVPositioned::NDB, "P_", "Par%is"},     {AVPositioned::FIX, "PO", "Par_is"},
                {AVPositioned::FIX, "ZÜ", "Zürich"},     {AVPositioned::FIX, "", "zürich"},
                {AVPositioned::NDB, "\\b", "\\back"},    {AVPositioned::FIX, "po", ""},
                {AVPositioned::FIX, "AB", "Abbey"},      {AVPositioned::NDB, "", "abbey"},
                {AVPositioned::FIX, "ab", "ABBEY"}};
    for (const auto& row : rows) {
        const PositionedID id = insert(row.type, row.ident, row.name, 2.0, 48.0);
        // An NDB also needs its navaid row, as loading it throws without one.
        if (row.type == AVPositioned::NDB)
            navaidRow(id, 36200, 25, 0.0, 0, 0);
    }
    const KSPath copy = tmp->path() / "every-row.cache";
    {
        Sql sql(cacheFile().utf8Str());
        // The copy has the same rows in a file of its own, so its indexes can be changed without
        // touching the cache. Comparing ids later relies on the row ids being the same in both.
        ASSERT_TRUE(sql.exec("VACUUM INTO '" + copy.utf8Str() + "'"));
        // A text that is not empty is a search of the index.
        for (const std::string column : {"ident", "name"})
            EXPECT_NE(sql.value("EXPLAIN QUERY PLAN SELECT rowid FROM positioned WHERE " + column
                                + " LIKE 'p%' ESCAPE '\\' AND " + column + "<>''")
                          .find("SEARCH positioned USING COVERING INDEX pos_" + column),
                      std::string::npos)
                << column;
    }
    Sql every(copy.utf8Str());
    for (const std::string column : {"ident", "name"}) {
        ASSERT_TRUE(every.exec("DROP INDEX pos_" + column));
        ASSERT_TRUE(every.exec("CREATE INDEX pos_" + column + " ON positioned(" + column + " collate nocase)"));
    }
    // Builds the reference query and returns the row ids in the order SQLite yields them. There is
    // no ORDER BY on purpose: that order is part of what is compared.
    auto listed = [&](const std::string& column, const std::string& text, bool exact, AVPositioned::Filter* filter) {
        std::string sql = "SELECT rowid FROM positioned WHERE " + column + (exact ? "=?1" : " LIKE ?1 ESCAPE '\\'");
        if (filter)
            sql += " AND type>=?2 AND type <=?3";
        std::string pattern = text;
        if (!exact) {
            pattern.clear();
            for (char ch : text) {
                // The backslash is the escape character, so it must be escaped along with the two
                // wildcards. The text "par%" becomes "par\%", and the "%" added after the loop
                // makes it a prefix search.
                if (ch == '%' || ch == '_' || ch == '\\')
                    pattern.push_back('\\');
                pattern.push_back(ch);
            }
            pattern += "%";
        }
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(every.db(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        // SQLITE_TRANSIENT has SQLite take its own copy of the text.
        sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        // The second and third parameters exist in the SQL only when there is a filter.
        if (filter) {
            sqlite3_bind_int(stmt, 2, filter->minType());
            sqlite3_bind_int(stmt, 3, filter->maxType());
        }
        std::vector<PositionedID> ids;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        return ids;
    };
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    // The reference query tests the range from the lowest to the highest type. The rows are just
    // fixes and NDBs, so range and set pick the same ones.
    AVPositioned::TypeFilter both(std::vector<AVPositioned::Type>{AVPositioned::FIX, AVPositioned::NDB});
    // Two columns, 17 texts, exact or prefix, and three filters make 204 searches.
    for (const std::string column : {"ident", "name"}) {
        for (const char* text : {"", "p", "PAR", "po", "paris", "Paris Orly", "par%", "par_", "P%", "%", "_", "\\",
                                 "zü", "ZÜRICH", "ab", "abbey", "nowhere"}) {
            for (bool exact : {false, true}) {
                // The casts give the three entries one type, which the braced list needs.
                for (AVPositioned::Filter* filter : {static_cast<AVPositioned::Filter*>(nullptr),
                                                     static_cast<AVPositioned::Filter*>(&fixes),
                                                     static_cast<AVPositioned::Filter*>(&both)}) {
                    SCOPED_TRACE(column + " '" + text + "'" + (exact ? " exact" : " prefix")
                                 + (filter ? (filter == &fixes ? " fixes" : " fixes and NDBs") : ""));
                    std::vector<PositionedID> found;
                    for (const AVPositionedRef& p : column == "ident" ? c.findAllWithIdent(text, filter, exact)
                                                                      : c.findAllWithName(text, filter, exact))
                        found.push_back(p->guid());
                    // Compares lists, not sets, so a different order fails as well.
                    EXPECT_EQ(found, listed(column, text, exact, filter));
                    // The pattern is then a bare "%", which also matches rows with an empty text.
                    // An index without those rows cannot answer this, so the count of 15 guards
                    // against losing them.
                    if (std::string(text).empty() && !exact && !filter)
                        EXPECT_EQ(found.size(), std::size(rows)); // a prefix of nothing: every row
                }
            }
        }
    }
}

// The index of an airport's objects holds only the rows of an airport. The lookups of an
// airport's objects find what they found with an index of every row, first the same row: the
// same queries run on a copy of the file whose index holds every row. Those of no airport (0)
// find the objects of none.
TEST_F(NavCacheRows, AirportLookupsFindWhatAnIndexOfEveryRowFound)
{
    NavDataCache& c = open();
    const PositionedID lfpg = insert(AVPositioned::AIRPORT, "LFPG", "", 2.5, 49.0);
    const PositionedID lfpo = insert(AVPositioned::AIRPORT, "LFPO", "", 2.4, 48.7);
    for (PositionedID airport : {lfpg, PositionedID(0), lfpo}) {
        // The localizer before the ILS of the same ident and runway, the tower between the runways.
        const PositionedID r09 = insert(AVPositioned::RUNWAY, "09", "", 2.5, 49.0, 0.0, airport);
        const PositionedID loc = insert(AVPositioned::LOCALIZER, "IPG", "", 2.6, 49.0, 0.0, airport);
        // Ties the localizer to the first runway 09; findILS follows this link from the navaid to
        // its runway.
        navaidRow(loc, 11010, 18, 0.0, r09, 0);
        insert(AVPositioned::TOWER, "", "", 2.5, 49.0, 0.0, airport);
        insert(AVPositioned::RUNWAY, "27", "", 2.6, 49.0, 0.0, airport);
        const PositionedID ils = insert(AVPositioned::ILS, "IPG", "", 2.6, 49.0, 0.0, airport);
        navaidRow(ils, 11010, 18, 0.0, r09, 0);
        insert(AVPositioned::RUNWAY, "09", "", 2.5, 49.0, 0.0, airport); // a second 09: the first wins
    }
    insert(AVPositioned::VOR, "PGS", "", 2.0, 49.0); // of no airport
    const KSPath copy = tmp->path() / "every-row.cache";
    {
        Sql sql(cacheFile().utf8Str());
        ASSERT_TRUE(sql.exec("VACUUM INTO '" + copy.utf8Str() + "'"));
    }
    Sql every(copy.utf8Str());
    // The replacement keeps the name and the columns but has no condition, so it also holds the
    // rows of airport 0.
    ASSERT_TRUE(every.exec("DROP INDEX pos_apt_type"));
    ASSERT_TRUE(every.exec("CREATE INDEX pos_apt_type ON positioned(airport, type)"));
    // Binds the texts first and the numbers after them, so each query below must number its
    // parameters that way: with two texts, the first number is ?3.
    auto listed = [&](const std::string& sql, const std::vector<std::string>& texts, const std::vector<int64_t>& ints) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(every.db(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        int index = 1;
        for (const std::string& text : texts)
            sqlite3_bind_text(stmt, index++, text.c_str(), -1, SQLITE_TRANSIENT);
        for (int64_t value : ints)
            sqlite3_bind_int64(stmt, index++, value);
        std::vector<PositionedID> ids;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        return ids;
    };
    // Turns an empty result into 0, which the lookups return when they find nothing.
    auto first = [](const std::vector<PositionedID>& ids) { return ids.empty() ? PositionedID(0) : ids.front(); };
    // A single type, a range of neighbouring types, and the whole span of types.
    const std::pair<AVPositioned::Type, AVPositioned::Type> ranges[] = {
        {AVPositioned::RUNWAY, AVPositioned::RUNWAY},
        {AVPositioned::RUNWAY, AVPositioned::TOWER},
        {AVPositioned::INVALID, AVPositioned::TYPE_COUNT}};
    // 999 stands for an airport that has no objects.
    for (PositionedID airport : {lfpg, PositionedID(0), lfpo, PositionedID(999)}) {
        SCOPED_TRACE("airport " + std::to_string(airport));
        for (const auto& [type, lastType] : ranges)
            EXPECT_EQ(c.airportItemsOfType(airport, type, lastType),
                      listed("SELECT rowid FROM positioned WHERE airport=?1 AND type>=?2 AND type <=?3",
                             {}, {airport, type, lastType}))
                << type << ".." << lastType;
        // "33" is no runway here, and the empty ident is that of the towers.
        for (const char* ident : {"09", "27", "", "IPG", "33"}) {
            SCOPED_TRACE(std::string("ident '") + ident + "'");
            for (AVPositioned::Type type : {AVPositioned::RUNWAY, AVPositioned::TOWER, AVPositioned::ILS})
                EXPECT_EQ(c.airportItemWithIdent(airport, type, ident),
                          first(listed("SELECT rowid FROM positioned WHERE airport=?2 AND ident=?1 AND type=?3",
                                       {ident}, {airport, type})));
            // The navaid and its runway are joined through the runway id, so asking for 27 finds
            // nothing: both navaids of an airport point to its 09. Localizer and ILS both qualify,
            // which makes it matter which row comes first.
            EXPECT_EQ(c.findILS(airport, ident, "IPG"),
                      first(listed("SELECT nav.rowid FROM positioned AS nav, positioned AS rwy, navaid WHERE "
                                   "nav.ident=?1 AND nav.airport=?3 AND rwy.ident=?2 AND rwy.rowid = navaid.runway "
                                   "AND navaid.rowid=nav.rowid AND (nav.type=?4 OR nav.type=?5)",
                                   {"IPG", ident}, {airport, AVPositioned::ILS, AVPositioned::LOCALIZER})));
        }
    }
    EXPECT_EQ(c.airportItemsOfType(0, AVPositioned::VOR, AVPositioned::VOR).size(), 1u);
    // The two runways called 09 and the 27 that were inserted without an airport.
    EXPECT_EQ(c.airportItemsOfType(0, AVPositioned::RUNWAY, AVPositioned::RUNWAY).size(), 3u);
    EXPECT_NE(c.findILS(lfpg, "09", "IPG"), 0);
    // The text is split into airport and runway ident, and the first part of the result is the
    // airport's id.
    EXPECT_EQ(c.findAirportRunway("LFPO 27").first, lfpo);
}

// The nearest object of an ident prefix: case ignored, "_" only itself, of the filter's types,
// whatever the order of the rows.
TEST_F(NavCacheRows, TheNearestOfAnIdentPrefixIsTheNearestMatchOfTheFilter)
{
    NavDataCache& c = open();
    c.insertFix("ALPHA", KSGeod::fromDeg(2.0, 40.0));
    const PositionedID alps = c.insertFix("alps", KSGeod::fromDeg(2.0, 47.0));
    const PositionedID vor = c.insertNavaid(AVPositioned::VOR, "ALB", "ALB VOR", KSGeod::fromDeg(2.0, 48.0), 11000, 100,
                                            0.0, 0, 0);
    const PositionedID underscore = c.insertFix("A_X", KSGeod::fromDeg(2.0, 30.0));
    c.insertFix("AYX", KSGeod::fromDeg(2.0, 48.0));
    // The VOR and AYX lie exactly here and would win any wrongly widened search. For "AL" among
    // fixes, alps at 1 degree has to beat ALPHA at 8, although ALPHA was inserted first. "A_" must
    // give A_X, 18 degrees away, instead of AYX.
    const KSGeod here = KSGeod::fromDeg(2.0, 48.0);
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    struct Case {
        const char* prefix;
        AVPositioned::Filter* filter;
        PositionedID expected;
    } cases[] = {{"AL", &fixes, alps}, {"al", nullptr, vor}, {"A_", &fixes, underscore}, {"ALZ", nullptr, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.prefix);
        const AVPositionedRef found = c.findClosestWithIdentPrefix(k.prefix, here, k.filter);
        // A null reference stands for no match and is compared as 0.
        EXPECT_EQ(found ? found->guid() : 0, k.expected);
    }
}

// The lookups of one ident find the rows without an ident when asked for an empty one, and
// only the rows of that ident otherwise.
TEST_F(NavCacheRows, LookupsOfAnEmptyIdentFindTheRowsWithoutOne)
{
    NavDataCache& c = open();
    const PositionedID nearUnnamed = insert(AVPositioned::FIX, "", "", 2.0, 48.0);
    const PositionedID farUnnamed = insert(AVPositioned::FIX, "", "", 20.0, 48.0);
    const PositionedID nearNamed = insert(AVPositioned::FIX, "ALPHA", "", 2.1, 48.0);
    insert(AVPositioned::FIX, "alpha", "", 30.0, 48.0);
    const PositionedID unnamedAirport = insert(AVPositioned::AIRPORT, "", "", 5.0, 45.0);
    // An airport has a second row in its own table, which holds the has_metar flag set further
    // down.
    row("airport", "has_metar", unnamedAirport, {0});
    const PositionedID namedAirport = insert(AVPositioned::AIRPORT, "LFPG", "", 2.5, 49.0);
    row("airport", "has_metar", namedAirport, {0});
    const KSGeod here = KSGeod::fromDeg(2.0, 48.0);
    for (const std::string ident : {"", "ALPHA"}) {
        SCOPED_TRACE("'" + ident + "'");
        const AVPositionedRef closest = c.findClosestWithIdent(ident, here, nullptr);
        ASSERT_TRUE(closest);
        // The unnamed fix lies exactly at the search point and the named one 0.1 degree off, so a
        // search for ALPHA that let in empty idents would return the wrong one.
        EXPECT_EQ(closest->guid(), ident.empty() ? nearUnnamed : nearNamed);
    }
    EXPECT_FALSE(c.findClosestWithIdent("NONE", here, nullptr));

    Sql sql(cacheFile().utf8Str());
    // The empty ident must reach the airport without one and leave LFPG alone.
    c.setAirportMetar("", true);
    EXPECT_EQ(sql.rows("SELECT rowid FROM airport WHERE has_metar"), (std::vector<std::string>{std::to_string(unnamedAirport)}));
    // Case is ignored here, and the flag set before on the other airport stays.
    c.setAirportMetar("lfpg", true);
    EXPECT_EQ(sql.rows("SELECT rowid FROM airport WHERE has_metar ORDER BY rowid"),
              (std::vector<std::string>{std::to_string(unnamedAirport), std::to_string(namedAirport)}));

    // Brings the object into memory, so that the check after the removal also shows that the
    // loaded copy has been dropped.
    ASSERT_TRUE(c.loadById(farUnnamed));
    // Removes both unnamed fixes at once. The unnamed airport stays, because the type has to match
    // too.
    EXPECT_TRUE(c.removePOI(AVPositioned::FIX, ""));
    EXPECT_EQ(sql.rows("SELECT rowid FROM positioned WHERE ident='' ORDER BY rowid"),
              (std::vector<std::string>{std::to_string(unnamedAirport)}));
    EXPECT_THROW(c.loadById(farUnnamed), ks_exception); // gone from the file and from memory
    // Takes ALPHA and alpha together, as the ident is compared without regard to case.
    EXPECT_TRUE(c.removePOI(AVPositioned::FIX, "Alpha"));
    EXPECT_EQ(sql.value("SELECT count(*) FROM positioned WHERE type=9"), "0");
    // With nothing left to remove, the result is false and not an exception.
    EXPECT_FALSE(c.removePOI(AVPositioned::FIX, ""));
}

TEST_F(NavCacheRows, ResetLetsMobileNavaidsLookForTheirVehicleAgain)
{
    NavDataCache& c = open();
    const PositionedID id = insert(AVPositioned::MOBILE_TACAN, "OSP", "Osprey TACAN", 0.0, 0.0);
    navaidRow(id, 11000, 250, 0.0, 0, 0);
    AVPositionedRef tacan = c.loadById(id);
    ASSERT_NE(dynamic_cast<AVMobileNavRecord*>(tacan.get()), nullptr);
    c.resetMobileNavaids(); // no vehicle held: nothing to let go, nothing fails
    c.dropMobileTacanLinks();
}

namespace {

// An airport reader that holds the rebuild's thread in storeAirports until the test lets it go.
struct HeldRebuild {
    // The reader is made by a function without arguments, deep inside the rebuild, so the two
    // sides meet in this one shared object.
    static HeldRebuild& get()
    {
        static HeldRebuild held;
        return held;
    }
    // Guards both flags, which the rebuild's thread and the test's thread read and write.
    std::mutex mutex;
    // Signals in both directions: the reader reports that it has arrived, the test that it may go
    // on.
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

// Reads nothing and stores nothing; its one purpose is to stop the rebuild at a known point.
class HoldingAirportReader : public AVAirportDataReader
{
public:
    void readDataFile(const KSPath&, uint64_t, uint64_t) override {}
    void storeAirports() override
    {
        HeldRebuild& held = HeldRebuild::get();
        // A unique_lock, because the wait below has to let go of the mutex while it sleeps; the
        // test could not set released otherwise.
        std::unique_lock<std::mutex> lock(held.mutex);
        held.entered = true;
        held.changed.notify_all();
        // The condition covers a wake-up without cause, and a release that came before the wait
        // began.
        held.changed.wait(lock, [&] { return held.released; });
    }
    bool readMetarFile(const KSPath&) override { return false; }
};

} // namespace

TEST_F(NavCache, ShutdownCancelsARunningRebuildKeepingTheCacheAndLeavingTheGlobalStateAlone)
{
    // The makers are shared by the whole program, so they are kept here and put back at the end
    // for the tests that follow.
    const AVAirportMakers saved = avAirportMakers();
    AVAirportMakers makers = saved;
    makers.airportDataReader = [] { return std::unique_ptr<AVAirportDataReader>(new HoldingAirportReader); };
    avSetAirportMakers(makers);
    HeldRebuild& held = HeldRebuild::get();
    // The shared object outlives a test, so flags from an earlier run in the same process have to
    // be cleared.
    held.entered = held.released = false;

    open().writeStringProperty("kept", "yes");
    // The call returns while the work goes on in its own thread, so the result cannot yet be
    // REBUILD_DONE.
    ASSERT_NE(cache->rebuild(), REBUILD_DONE);
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        // Waits until the reader is inside storeAirports, so that the cancel below meets a rebuild
        // that is really under way.
        held.changed.wait(lock, [&] { return held.entered; });
    }
    EXPECT_TRUE(cache->isRebuildRunning());

    // Shutdown's order: the rebuild ends, then the global state goes, then the cache.
    cache->cancelRebuild();
    {
        // The cancel request is already in place, so the rebuild finds it as soon as the reader
        // returns. Setting the flag under the mutex keeps the reader from missing it between its
        // check and its sleep.
        std::lock_guard<std::mutex> lock(held.mutex);
        held.released = true;
    }
    held.changed.notify_all();
    // Has to follow the release, because the rebuild cannot end while its reader is still held.
    cache->stopRebuild();
    EXPECT_FALSE(cache->isRebuildRunning());
    // A cancelled rebuild is reported through the error text.
    EXPECT_NE(cache->lastRebuildError().find("cancelled"), std::string::npos) << cache->lastRebuildError();
    EXPECT_EQ(cache->readStringProperty("kept"), "yes");
    // The half-made file beside the cache must be gone, while the cache itself still has its
    // property.
    EXPECT_FALSE(KSPath(cacheFile().utf8Str() + ".rebuild").exists());
    EXPECT_FALSE(cache->otherProcessIsRebuilding());

    // The cache is destroyed last, so its destructor has to manage without the global state.
    globals.reset();
    theGlobalState = nullptr;
    cache.reset();
    avSetAirportMakers(saved);
}
