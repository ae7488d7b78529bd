// How requests become repository syncs (roots, URLs, filters) and the worker's caches with
// their file.

#include "keelson/scene/tsync/sync_repositories.hpp"
#include "tsync_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using keelson::HTTPRepository;
using namespace tsynctest;

// Sets the two fields that the filters read; the others keep their defaults.
HTTPRepository::SyncItem item(const std::string& dir, const std::string& name)
{
    HTTPRepository::SyncItem i;
    i.relativeDir = dir;
    i.entryName = name;
    return i;
}

TEST(TsyncPlan, EachKindSyncsItsRootFromItsUrl)
{
    ScratchDir scratch;
    const std::string s = scratch.path();
    // The folder exists in both "Airports" cases below, yet their plans differ: the `missing` flag
    // handed in decides, not the disk.
    writeFile(s + "/Airports/.dirindex", "version:1\n");
    const KSSyncLayout layout{s, "http://a.test/ws", "http://t.test", KSPath()};
    // The two tile cases differ in server as well as suffix, which shows that the kind chooses the
    // server. Tile roots end at the suffix, while "AI/Traffic" keeps its whole path. The archive
    // case uses the bare scenery folder and base URL.
    struct Case {
        SyncRequest request;
        bool missing;
        std::string root, url;
        bool archive;
    } cases[] = {
        {{"Objects/e000n40/e005n48", SyncRequest::TileDir}, true, s + "/Objects", "http://a.test/ws/Objects", false},
        {{"Roads/e000n40/e005n48", SyncRequest::TownmeshTileDir}, true, s + "/Roads", "http://t.test/Roads", false},
        {{"Models", SyncRequest::ModelsDir}, true, s + "/Models", "http://a.test/ws/Models", false},
        {{"AI/Traffic", SyncRequest::NamedDataDir}, true, s + "/AI/Traffic", "http://a.test/ws/AI/Traffic", false},
        {{"Airports", SyncRequest::AirportsDir}, false, s + "/Airports", "http://a.test/ws/Airports", false},
        {{"Airports", SyncRequest::AirportsDir}, true, s, "http://a.test/ws", true},
    };
    for (const Case& c : cases) {
        const KSRepositoryPlan plan = ksPlanRequest(c.request, c.missing, layout);
        // Stops here on failure, since the other fields of a failed plan mean nothing.
        ASSERT_TRUE(plan.ok) << c.request.directory;
        EXPECT_EQ(plan.root.utf8Str(), c.root) << c.request.directory;
        EXPECT_EQ(plan.url, c.url) << c.request.directory;
        EXPECT_EQ(plan.archive, c.archive) << c.request.directory;
        EXPECT_TRUE(plan.installedCopy.isNull());
    }
}

TEST(TsyncPlan, InstalledCopyOnlyWhenItsFolderExists)
{
    ScratchDir scratch;
    // The installed folder is named but not yet created, and the layout stays the same for all
    // three plans, so a changed result can come only from the disk.
    KSSyncLayout layout{scratch.path() + "/sync", "http://a.test", "", KSPath::fromUtf8(scratch.path() + "/installed")};
    const SyncRequest tile{"Terrain/e000n40/e005n48", SyncRequest::TileDir};
    EXPECT_TRUE(ksPlanRequest(tile, true, layout).installedCopy.isNull());
    keelson::Dir(KSPath::fromUtf8(scratch.path() + "/installed")).create(0755);
    // The copy ends at the suffix, at the same level as the plan's root, not at the tile.
    EXPECT_EQ(ksPlanRequest(tile, true, layout).installedCopy.utf8Str(), scratch.path() + "/installed/Terrain");
    // The first Airports download comes from the archive, never from the installed copy.
    EXPECT_TRUE(ksPlanRequest({"Airports", SyncRequest::AirportsDir}, true, layout).installedCopy.isNull());
}

TEST(TsyncPlan, RequestsThatCannotStart)
{
    LogCapture log;
    const KSSyncLayout layout{"/tmp/x", "http://a.test", "", KSPath()};
    // Two pieces where three are needed: an error that is not quiet.
    const KSRepositoryPlan bad = ksPlanRequest({"Terrain/e000n40", SyncRequest::TileDir}, true, layout);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.quiet);
    EXPECT_TRUE(log.has("Bad tile path:Terrain/e000n40"));
    // This path is well formed, so the empty Townmesh server is what stops it, and the plan is
    // marked quiet.
    const KSRepositoryPlan roads = ksPlanRequest({"Roads/e000n40/e005n48", SyncRequest::TownmeshTileDir}, true, layout);
    EXPECT_FALSE(roads.ok);
    EXPECT_TRUE(roads.quiet);
    EXPECT_TRUE(log.has("No Townmesh server defined for:Roads/e000n40/e005n48"));
}

TEST(TsyncFilters, TileFilterTakesThePathToTheTileAndAllBelowIt)
{
    LogCapture log;
    const auto filter = ksTileFilter("e000n40", "e005n48");
    // The cases go down level by level: the root, the 10-degree folder, the tile and what lies
    // below it, then folders the sync should never have entered. ".dirindex" at the root is
    // refused like any name other than "e000n40".
    struct Case {
        std::string dir, name;
        bool taken;
    } cases[] = {
        {"", "e000n40", true},
        {"", "e010n40", false},                 // another 10-degree folder: passed by
        {"", ".dirindex", false},
        {"e000n40", "e005n48", true},
        {"e000n40", "e005n48.tgz", true},        // files named after the tile
        {"e000n40", "e006n48", false},           // a sibling tile
        {"e000n40/e005n48", "3040320.stg", true},
        {"e000n40/e005n48/sub", "x", true},
        {"e000n40/e005n480", "x", false},        // shares the text, not the folder
        {"e010n40", "e012n45", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter(item(c.dir, c.name)), c.taken) << c.dir << " " << c.name;
    // Only the entry inside the tile's own path that is not the tile is an oddity.
    int weird = 0;
    // rfind() from position 0 matches at the very start or not at all, and a match adds 1.
    for (const std::string& m : log.messages())
        weird += m.rfind("Tile sync: saw weird path:", 0) == 0;
    // The two come from the folders "e000n40/e005n480" and "e010n40". Entries refused at the root
    // or in "e000n40" return before the message is logged.
    EXPECT_EQ(weird, 2);
    EXPECT_TRUE(log.has("Tile sync: saw weird path:e000n40/e005n480 file x"));
}

TEST(TsyncFilters, ArchiveFilterTakesOnlyTheArchiveAtTheRoot)
{
    const auto filter = ksArchiveFilter();
    EXPECT_TRUE(filter(item("", "Airports_archive.tgz")));
    EXPECT_TRUE(filter(item("", "Airports_archive.tar.xz")));
    EXPECT_FALSE(filter(item("", "Airports")));
    EXPECT_FALSE(filter(item("", "Terrain")));
    // The caches' file lies in the scenery folder, which is the root of the archive sync, so the
    // filter must pass it by.
    EXPECT_FALSE(filter(item("", "RecheckCache")));
    // The right name one level down is refused: the folder must be the root itself.
    EXPECT_FALSE(filter(item("Airports", "Airports_archive.tgz")));
}

TEST(TsyncFilters, TownmeshSuffixesAreExact)
{
    for (const char* s : {"Buildings", "Roads", "Pylons", "Details"})
        EXPECT_TRUE(ksIsTownmeshSuffix(s)) << s;
    // "roads" differs in case and "Road" is a mere beginning, so the comparison must take the
    // whole text as written.
    for (const char* s : {"roads", "Terrain", "Objects", "Road", ""})
        EXPECT_FALSE(ksIsTownmeshSuffix(s)) << s;
}

TEST(TsyncCaches, StatusByExpiryAndFolder)
{
    ScratchDir scratch;
    const std::string s = scratch.path();
    // This is the one request folder made on disk. Of the two entries that have not expired, it
    // alone can therefore answer FromCache.
    keelson::Dir(KSPath::fromUtf8(s + "/Terrain/e000n40/e005n48")).create(0755);
    KSSyncCaches caches;
    // A made-up present: status() takes the time as an argument, so the test needs no clock.
    const int64_t now = 2000000000;
    caches.markSynced("Terrain/e000n40/e005n48", now + 3600);
    caches.markSynced("Objects/e000n40/e005n48", now + 3600); // its folder is gone
    caches.markSynced("Models", now - 1);                      // expired
    caches.markMissing("Details/e000n40/e005n48", now - 100);  // absent whatever its stamp
    EXPECT_EQ(caches.status("Terrain/e000n40/e005n48", s, now), SyncRequest::FromCache);
    EXPECT_EQ(caches.status("Objects/e000n40/e005n48", s, now), SyncRequest::NoStatus);
    EXPECT_EQ(caches.status("Models", s, now), SyncRequest::NoStatus);
    EXPECT_EQ(caches.status("Details/e000n40/e005n48", s, now), SyncRequest::Absent);
    // Marked in neither map, so nothing is known of it.
    EXPECT_EQ(caches.status("Airports", s, now), SyncRequest::NoStatus);
}

TEST(TsyncCaches, FileKeepsSixtyFourBitStampsAndDropsExpiredEntries)
{
    ScratchDir scratch;
    const KSPath file = KSPath::fromUtf8(scratch.path() + "/RecheckCache");
    const int64_t past2038 = 2147558400; // 2038-01-20, past the signed 32-bit limit
    KSSyncCaches written;
    written.markSynced("Terrain/e000n40/e005n48", past2038);
    written.markSynced("Models", 1000); // long expired
    // One day later than the other stamp, so that a mix-up of the two maps would show in the
    // values read back.
    written.markMissing("Roads/e000n40/e005n48", past2038 + 86400);
    std::string error;
    ASSERT_TRUE(written.write(file, error)) << error;
    const std::string text = readFile(file.utf8Str());
    // write() puts the synced entries before the missing ones.
    EXPECT_LT(text.find("<entry"), text.find("<not-found")) << text;
    // Cut to 32 bits the stamp would read -2147408896, so finding its digits shows that it was
    // written in full.
    EXPECT_NE(text.find("2147558400"), std::string::npos) << text;

    KSSyncCaches read;
    // This second lies between the stamps: 1000 is below it and "Models" is dropped, while the two
    // stamps past 2038 stay.
    read.read(file, 1798416000);
    // Asserted, because at() below throws when the entry is not there.
    ASSERT_EQ(read.synced().size(), 1u);
    EXPECT_EQ(read.synced().at("Terrain/e000n40/e005n48"), past2038);
    ASSERT_EQ(read.missing().size(), 1u);
    EXPECT_EQ(read.missing().at("Roads/e000n40/e005n48"), past2038 + 86400);
}

TEST(TsyncCaches, BadFilesAreDiscardedOrReported)
{
    ScratchDir scratch;
    LogCapture log;
    const std::string s = scratch.path();
    // The text breaks off inside the stamp with its tags still open, so the reader must reject it.
    writeFile(s + "/RecheckCache", "<PropertyList><entry><path>Models</path><stamp>99");
    KSSyncCaches caches;
    // With `now` at 0 no stamp of 0 or more counts as expired, so expiry cannot be what leaves the
    // map empty.
    caches.read(KSPath::fromUtf8(s + "/RecheckCache"), 0);
    EXPECT_TRUE(caches.synced().empty());
    EXPECT_TRUE(log.has("corrupted persistent cache, discarding"));
    // Entries without a folder or with a stamp that is no number are skipped.
    writeFile(s + "/RecheckCache", "<PropertyList><entry><stamp>4000000000</stamp></entry>"
                                   "<entry><path>Models</path><stamp>soon</stamp></entry></PropertyList>");
    // "soon" counts as stamp 0, and 0 < 1 drops it; with `now` at 0 that entry would be kept. The
    // first entry falls to its empty path, although its stamp is still ahead.
    caches.read(KSPath::fromUtf8(s + "/RecheckCache"), 1);
    EXPECT_TRUE(caches.synced().empty());
    // A file that does not exist must simply load nothing; the step passes by not throwing.
    caches.read(KSPath::fromUtf8(s + "/none"), 0);

    // A folder where the file should be: the write fails, is reported, and the folder stays.
    keelson::Dir(KSPath::fromUtf8(s + "/blocked/RecheckCache/keep")).create(0755);
    caches.markSynced("Models", 4000000000);
    std::string error;
    // write() must turn the exception into false and hand its message over in `error`.
    EXPECT_FALSE(caches.write(KSPath::fromUtf8(s + "/blocked/RecheckCache"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(isDir(s + "/blocked/RecheckCache/keep"));
}

} // namespace
