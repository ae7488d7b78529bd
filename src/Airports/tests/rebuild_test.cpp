#include "src/Airports/airport.hpp"
#include "src/Navaids/navlist.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/filesystem.hpp"

#include <algorithm>

using navtest::LogCapture;

// A data folder and two scenery folders of small data files, and the cache rebuilt from them.
class Rebuild : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        root = tmp->path() / "root";
        s1 = tmp->path() / "s1";
        s2 = tmp->path() / "s2";
        write(root / "Airports/apt.dat.gz", "I\n1000\n1 100 0 0 DATA Data Field\n" + runway(0.0, 0.0) + "99\n", true);
        write(root / "Navaids/nav.dat.gz", "I\n810\n3 1.0 1.0 0 11590 130 0.0 VVV Victor VOR\n99\n", true);
        write(s1 / "NavData/apt/a.dat", "I\n1000\n1 50 0 0 SCEN Scenery Field\n" + runway(2.0, 2.0));
        write(s1 / "NavData/nav/readme.txt", "not a data file\n");
        write(s2 / "NavData/fix/f.dat", "I\n600\n3.0 3.0 FIXXY\n99\n");
        globals->setDataRoot(root);
        globals->appendSceneryPath(s1);
        globals->appendSceneryPath(s2);
    }

    static std::string runway(double lat, double lon)
    {
        return "100 30 1 0 0.25 0 0 0 09 " + std::to_string(lat) + " " + std::to_string(lon)
               + " 0 0 0 0 0 0 27 " + std::to_string(lat) + " " + std::to_string(lon + 0.02) + " 0 0 0 0 0 0\n";
    }
    static void write(const KSPath& path, const std::string& text, bool gzip = false)
    {
        keelson::Dir(path.dir()).create(0755);
        if (gzip) {
            ks_gzofstream out(path);
            out << text;
        } else {
            ks_ofstream out(path, std::ios::out | std::ios::binary);
            out << text;
        }
    }
    // Moves a file's modification time one second on, as a touch a second later does.
    static void touchLater(const KSPath& path)
    {
        KSPath file(path.utf8Str());
        file.setCached(false);
        ASSERT_EQ(keelson::platform::setModificationTime(path.utf8Str(), file.modTime() + 1), 0);
    }

    KSPath root, s1, s2;
};

TEST_F(Rebuild, StagesStampsAndTheNextStart)
{
    {
        LogCapture log;
        ASSERT_TRUE(open().isRebuildRequired());
        EXPECT_TRUE(log.saw("NavCache: rebuild required for apt.dat files (no file in cache, but 2 such files found "
                            "in scenery paths)"));
    }
    const DatFileGroup apt = cache->datFileGroup(DatFileKind::Apt);
    ASSERT_EQ(apt.paths.size(), 2u);
    EXPECT_EQ(apt.paths[0], s1 / "NavData/apt/a.dat");
    EXPECT_EQ(cache->datFileGroup(DatFileKind::Nav).paths.size(), 1u);  // readme.txt is no data file
    EXPECT_THROW(cache->datFileGroup(DatFileKind::Metar), ks_exception);

    ASSERT_TRUE(cache->rebuildNow()) << cache->lastRebuildError();
    EXPECT_EQ(cache->rebuildStageHistory(), (std::vector<int>{0, 1, 0, 2, 0, 4, 3, 0, 6}));
    EXPECT_TRUE(AVAirport::findByIdent("SCEN"));
    EXPECT_TRUE(AVAirport::findByIdent("DATA"));
    EXPECT_EQ(AVPositioned::findAllWithIdent("FIXXY", nullptr, true).size(), 1u);
    EXPECT_TRUE(AVNavList::findByFreq(115.9, KSGeod::fromDeg(1.0, 1.0)));

    close();
    {
        LogCapture log;
        EXPECT_FALSE(open().isRebuildRequired());
        EXPECT_TRUE(log.saw("NavCache: no main cache rebuild required"));
    }
    close();
    const KSPath touched = s1 / "NavData/apt/a.dat";
    KSPath before(touched.utf8Str());
    const int64_t stamp = before.modTime();
    touchLater(touched);
    {
        LogCapture log;
        EXPECT_TRUE(open().isRebuildRequired());
        EXPECT_TRUE(log.saw(". Timestamps: " + std::to_string(stamp) + " != " + std::to_string(stamp + 1)));
    }
    ASSERT_TRUE(cache->rebuildNow());
    close();
    EXPECT_FALSE(open().isRebuildRequired());

    // A scenery file added, then removed.
    close();
    write(s2 / "NavData/fix/g.dat", "I\n600\n4.0 4.0 GOLF\n");
    EXPECT_TRUE(open().isRebuildRequired());
}

TEST_F(Rebuild, AFailedRebuildIsReportedAndKeepsTheLastGoodCache)
{
    ASSERT_TRUE(open().rebuildNow());
    close();
    write(s1 / "NavData/apt/a.dat", "not an airport file\n");
    touchLater(s1 / "NavData/apt/a.dat");  // the rewrite can fall in the rebuild's second
    // A rebuild that a kill interrupted left its unfinished database behind.
    write(KSPath(cacheFile().utf8Str() + ".rebuild"), "half written");
    {
        LogCapture log;
        ASSERT_TRUE(open().isRebuildRequired());
        EXPECT_FALSE(cache->rebuildNow());
        EXPECT_NE(cache->lastRebuildError().find("invalid first line"), std::string::npos) << cache->lastRebuildError();
        EXPECT_TRUE(log.saw("caught exception rebuilding navCache:"));
    }
    EXPECT_TRUE(AVAirport::findByIdent("SCEN"));  // what the last good rebuild wrote
    EXPECT_TRUE(cache->isRebuildRequired());      // and the next start tries again
    EXPECT_FALSE(KSPath(cacheFile().utf8Str() + ".rebuild").exists());
    close();
    navtest::Sql sql(cacheFile().utf8Str());
    EXPECT_EQ(sql.value("PRAGMA integrity_check"), "ok");
}

// The rebuild makes its indexes after the airports and writes the tree's rows at the end:
// the cache it leaves has every index, and a row with the right child bit for every node on
// the path of every object.
TEST_F(Rebuild, TheRebuiltCacheHasItsIndexesAndEveryNodeOfTheTree)
{
    ASSERT_TRUE(open().rebuildNow()) << cache->lastRebuildError();
    close();
    {
        navtest::Sql sql(cacheFile().utf8Str());
        EXPECT_EQ(sql.rows("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
                  (std::vector<std::string>{"airway_edge_from", "airway_edge_to", "airway_ident", "comm_freq",
                                            "navaid_freq", "pos_apt_type", "pos_ident", "pos_name", "pos_octree"}));
        EXPECT_GT(std::stoi(sql.value("SELECT count(*) FROM octree")), 11);  // the root and a whole path at least
        // Each node below the root is in its parent's mask, each bit of a mask has its row,
        // each object's leaf has one.
        EXPECT_EQ(sql.value("SELECT count(*) FROM octree AS c WHERE c.rowid > 1 AND NOT EXISTS (SELECT 1 FROM "
                            "octree AS p WHERE p.rowid = c.rowid / 8 AND (p.children >> (c.rowid % 8)) & 1)"),
                  "0");
        EXPECT_EQ(sql.value("WITH bits(b) AS (VALUES (0), (1), (2), (3), (4), (5), (6), (7)) SELECT count(*) FROM "
                            "octree AS p, bits WHERE (p.children >> b) & 1 AND NOT EXISTS (SELECT 1 FROM octree AS c "
                            "WHERE c.rowid = p.rowid * 8 + b)"),
                  "0");
        EXPECT_EQ(sql.value("SELECT count(*) FROM positioned WHERE octree_node IS NOT NULL AND octree_node NOT IN "
                            "(SELECT rowid FROM octree)"),
                  "0");
        EXPECT_EQ(sql.value("PRAGMA integrity_check"), "ok");
    }
    // Read anew from the rows, the tree finds what was written.
    open();
    const KSSharedPtr<AVAirport> found = AVAirport::findClosest(KSGeod::fromDeg(2.1, 2.1), 50.0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ident(), "SCEN");
    EXPECT_TRUE(AVNavList::findByFreq(115.9, KSGeod::fromDeg(1.0, 1.0)));
}

TEST_F(Rebuild, TheLocalizerOfTheRunwayEndOnTheApproachSide)
{
    // 10R starts at the west end, 28L at the east end; both ends have an ILS on 109.55.
    write(s1 / "NavData/apt/a.dat", "I\n1000\n1 0 0 0 TEST Test Field\n"
                                    "100 45 1 0 0.25 0 0 0 10R 0.0 0.0 0 0 0 0 0 0 28L 0.0 0.05 0 0 0 0 0 0\n");
    write(root / "Navaids/nav.dat.gz",
          "I\n810\n4 0.0 -0.01 0 10955 18 280.0 ITWE TEST 28L ILS-cat-I\n"
          "4 0.0 0.06 0 10955 18 100.0 ITEA TEST 10R ILS-cat-I\n"
          "4 0.0 0.06 0 10955 18 100.0 IXXX NOPE 10R ILS-cat-I\n",
          true);
    ASSERT_TRUE(open().rebuildNow()) << cache->lastRebuildError();
    AVNavRecordRef east = AVNavList::findByFreq(109.55, KSGeod::fromDeg(0.3, 0.0));
    ASSERT_TRUE(east);
    EXPECT_EQ(east->ident(), "ITWE");
    AVNavRecordRef west = AVNavList::findByFreq(109.55, KSGeod::fromDeg(-0.3, 0.0));
    ASSERT_TRUE(west);
    EXPECT_EQ(west->ident(), "ITEA");
    EXPECT_TRUE(AVNavList::findAllByIdentAndFreq("IXXX", 0.0).empty());  // no such airport
    EXPECT_EQ(AVAirport::findByIdent("TEST")->getRunwayByIdent("28L")->ils()->ident(), "ITWE");
}

TEST_F(Rebuild, OfTwoProcessesOneRebuildsAndTheOtherWaitsForIt)
{
    NavDataCache& ours = open();
    ASSERT_EQ(ours.takeRebuildLock(), 2);  // as a rebuild in this process holds it
    EXPECT_FALSE(ours.otherProcessIsRebuilding());

    // Another process on the same user folder waits while the lock is held.
    std::vector<std::string> argv = {NAV_PROBE, "rebuild", "--home", home.utf8Str(), "--version", "1.2.3",
                                     "--root", root.utf8Str(), "--scenery", s1.utf8Str() + ":" + s2.utf8Str()};
    std::unique_ptr<keelson::platform::ChildProcess> other = keelson::platform::ChildProcess::start(argv, true);
    ASSERT_TRUE(other);
    std::string line;
    ASSERT_TRUE(other->readLine(line));
    EXPECT_EQ(line, "waiting for another process's rebuild");

    ASSERT_TRUE(ours.rebuildNow()) << ours.lastRebuildError();
    std::vector<std::string> lines;
    while (other->readLine(line))
        lines.push_back(line);
    EXPECT_EQ(other->wait(), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stage 1"), 0) << "the other process rebuilt too";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rebuilt by another process"), lines.end());

    // The lock is gone with its holder; its file staying behind means nothing.
    EXPECT_TRUE(KSPath(ours.rebuildLockPath().utf8Str()).exists());
    EXPECT_FALSE(ours.otherProcessIsRebuilding());
}
