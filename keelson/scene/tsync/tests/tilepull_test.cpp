// The subsystem and its worker against a scenery tree served on 127.0.0.1: what a tile
// request fetches and in which order, the properties, the caches across restarts, errors
// and the pause, and the refusals that protect the user's folders.

#include "keelson/math/random.hpp"
#include "keelson/scene/tsync/sync_clock.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "tsync_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

using namespace tsynctest;

const KSBucket kTile(5.5, 48.5); // e000n40/e005n48

// Tests steer the subsystem as its users do, through properties under /sim/tilepull, and read its
// counters and flags back from there. Time moves only when a test advances the clock, so back-offs
// and expiry need no real waiting.
class TilepullTest : public ::testing::Test
{
protected:
    // Leaves the server unstarted and the scenery folder uncreated, as some tests need either to
    // be absent. With max-errors at 0 the worker never pauses; tests of the pause set their own
    // limit.
    void SetUp() override
    {
        ksSeedRandom(7);
        serverTree = scratch.path() + "/server";
        scenery = scratch.path() + "/scenery";
        makeSceneryTree(serverTree);
        root = new KSPropertyNode;
        set("enabled", true);
        set("scenery-dir", scenery);
        set("max-errors", 0);
    }

    // Chooses the typed setter at compile time. String literals arrive as character arrays and,
    // like std::string, take the last branch. The node is created if it is missing.
    template <class T> void set(const std::string& name, const T& value)
    {
        KSPropertyNode* n = root->getNode("/sim/tilepull/" + name, true);
        if constexpr (std::is_same_v<T, bool>)
            n->setBoolValue(value);
        else if constexpr (std::is_same_v<T, int>)
            n->setIntValue(value);
        else
            n->setStringValue(std::string(value));
    }
    int prop(const std::string& name) const { return root->getIntValue("/sim/tilepull/" + name); }
    bool flag(const std::string& name) const { return root->getBoolValue("/sim/tilepull/" + name); }

    // Reads serverTree when called, so a test may point it at another tree first. It returns void
    // because ASSERT_TRUE needs that.
    void startServer()
    {
        server = std::make_unique<SceneryServer>(serverTree, scratch.path() + "/requests.log");
        ASSERT_TRUE(server->running());
        set("http-server", server->url() + "/");
    }

    // The property root goes in before bind() and init(). After that nothing is driven from here;
    // the test calls update() itself, mostly through runUntil().
    std::unique_ptr<KSTilepull> makeTilepull()
    {
        auto t = std::make_unique<KSTilepull>(clock);
        t->setRoot(root.get());
        t->bind();
        t->init();
        return t;
    }

    // Asks for the pending folders as well as for "busy", since a folder may be queued while the
    // property still reads 0. It knows only kTile, Models and Airports; a test with a second tile
    // has to check that one itself.
    bool idle(KSTilepull& t)
    {
        return prop("busy") == 0 && !t.isTileDirPending(kTile.basePath()) && !t.isDataDirPending("Models") &&
               !t.isDataDirPending("Airports");
    }

    // The space after the path ends the match, so a longer path with the same beginning is not
    // counted. The status is ignored: failed requests count too.
    int requestsFor(const std::string& path)
    {
        const auto r = server->requests();
        return int(std::count_if(r.begin(), r.end(), [&](const std::string& l) { return l.rfind("GET " + path + " ", 0) == 0; }));
    }

    LogCapture log; // first: it outlives the subsystems and their log sinks
    ScratchDir scratch;
    std::string serverTree, scenery;
    KSSharedPtr<KSPropertyNode> root;
    std::shared_ptr<KSTilepullManualClock> clock = std::make_shared<KSTilepullManualClock>();
    // Declared after the scratch folder, so the server process goes before the folder it serves
    // from is removed.
    std::unique_ptr<SceneryServer> server;
};

TEST_F(TilepullTest, RegisteredAsAGeneralSubsystemAfterTheRenderer)
{
    EXPECT_EQ(KSSubsystemMgr::defaultGroupFor("tilepull"), KSSubsystemMgr::GENERAL);
    EXPECT_EQ(KSSubsystemMgr::defaultUpdateIntervalFor("tilepull"), 0.0);
    const KSSubsystemMgr::DependencyVec expected{{"AVRenderer", 3}};
    EXPECT_EQ(KSSubsystemMgr::dependsFor("tilepull"), expected);
    // Created by name through the manager, with no clock or property root given; the cast shows
    // that "tilepull" leads to this class.
    KSSharedPtr<KSSubsystem> created = KSSubsystemMgr::create("tilepull");
    ASSERT_TRUE(created);
    EXPECT_TRUE(dynamic_cast<KSTilepull*>(created.get()));
}

// Requests made while switched off are dropped and not kept for later: neither folder is pending
// right after it was scheduled.
TEST_F(TilepullTest, DisabledNeverStartsAndSchedulesNothing)
{
    set("enabled", false);
    auto t = makeTilepull();
    t->update(0);
    EXPECT_FALSE(flag("available"));
    EXPECT_FALSE(flag("active"));
    // True even though the subsystem is off, so this flag says nothing about a running worker.
    EXPECT_TRUE(flag("intialized"));
    t->scheduleTile(kTile);
    t->scheduleDataDir("AI/Traffic");
    EXPECT_FALSE(t->isTileDirPending(kTile.basePath()));
    EXPECT_FALSE(t->isDataDirPending("AI/Traffic"));
    // SetUp only names the folder. Its absence shows that no worker got as far as creating it.
    EXPECT_FALSE(isDir(scenery));
}

// One tile leads to four syncs: its Terrain folder, its Objects folder, and Models and Airports,
// which nobody asked for explicitly. Hence update-count 4, of which tile-count holds the 2 tile
// folders.
TEST_F(TilepullTest, TileSyncFetchesTerrainThenObjectsAndTheDataFolders)
{
    startServer();
    auto t = makeTilepull();
    t->scheduleTile(kTile);
    // Pending from the moment of scheduling, before the first update() has run.
    EXPECT_TRUE(t->isTileDirPending(kTile.basePath()));
    EXPECT_TRUE(t->isDataDirPending("Models"));
    ASSERT_TRUE(runUntil(*t, [&] { return prop("update-count") == 4 && idle(*t); }))
        << "update-count " << prop("update-count") << " errors " << prop("error-count");
    // One more frame, so that the properties read below show the state after the last answer.
    t->update(0);
    EXPECT_EQ(prop("tile-count"), 2);
    EXPECT_EQ(prop("error-count"), 0);
    EXPECT_EQ(prop("busy"), 0);
    EXPECT_TRUE(flag("active"));
    EXPECT_TRUE(flag("available"));
    EXPECT_FALSE(flag("stalled"));

    // The same 3000 bytes makeSceneryTree() wrote, so the file arrived whole.
    EXPECT_EQ(readFile(scenery + "/Terrain/e000n40/e005n48/3040320.rvx.gz"), std::string(3000, 't'));
    EXPECT_TRUE(isDir(scenery + "/Objects/e000n40/e005n48"));
    EXPECT_TRUE(isDir(scenery + "/Models"));
    // The airports came as the archive, unpacked.
    EXPECT_EQ(readFile(scenery + "/Airports/L/F/G/LFGA.threshold.xml"), "<PropertyList/>\n");
    // Only the tile asked for: its siblings and the other 10-degree folder stay on the server.
    EXPECT_FALSE(isDir(scenery + "/Terrain/e000n40/e006n48"));
    EXPECT_FALSE(isDir(scenery + "/Terrain/e010n40"));
    // No request for the folder's own index: the files above can only have come out of the
    // archive.
    EXPECT_EQ(requestsFor("/Airports/.dirindex"), 0);
    EXPECT_EQ(log.starting("Tile sync: saw weird path:"), "");

    const auto r = server->requests();
    const auto terrain = std::find(r.begin(), r.end(), "GET /Terrain/.dirindex 200");
    const auto objects = std::find(r.begin(), r.end(), "GET /Objects/.dirindex 200");
    // Both lines must exist before their positions are compared; a missing one would be end() and
    // make the order meaningless.
    ASSERT_NE(terrain, r.end());
    ASSERT_NE(objects, r.end());
    EXPECT_LT(terrain, objects);
    EXPECT_TRUE(log.has("Successfully synchronized directory 'Terrain/e000n40/e005n48'"));
}

// No tile is scheduled, so the two updates are Models and Airports. The index requested once shows
// the folder being walked, where the archive would have spared that request.
TEST_F(TilepullTest, AirportsComeFileByFileFromAServerWithoutTheArchive)
{
    const std::string bare = scratch.path() + "/bare";
    makeSceneryTree(bare, false);
    // Set before startServer(), which hands this path to the server process.
    serverTree = bare;
    startServer();
    auto t = makeTilepull();
    ASSERT_TRUE(runUntil(*t, [&] { return prop("update-count") == 2 && idle(*t); }));
    EXPECT_EQ(readFile(scenery + "/Airports/L/F/G/LFGA.threshold.xml"), "<PropertyList/>\n");
    EXPECT_EQ(requestsFor("/Airports/.dirindex"), 1);
    EXPECT_EQ(prop("error-count"), 0);
}

TEST_F(TilepullTest, TileLanesSyncTilesSideBySide)
{
    startServer();
    set("tile-lanes", 2);
    // With Terrain as the only suffix each tile is a single request, so two finished tiles make
    // tile-count 2.
    root->setStringValue("/sim/rendering/scenery-path-suffix[0]/name", "Terrain");
    auto t = makeTilepull();
    t->update(0);
    t->scheduleTile(kTile);
    t->scheduleTile(KSBucket(12.5, 45.5));
    ASSERT_TRUE(runUntil(*t, [&] { return prop("tile-count") == 2 && idle(*t); }));
    // Both started before either finished.
    const auto m = log.messages();
    // Position of the first message containing the text, or end() if there is none.
    auto at = [&](const std::string& text) {
        return std::find_if(m.begin(), m.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    // The later of the two starts. If either is missing, the maximum is end(), so the one
    // assertion below covers both. That start must still come before the first finished tile.
    const auto second = std::max(at(":Terrain/e000n40/e005n48 started"), at(":Terrain/e010n40/e012n45 started"));
    ASSERT_NE(second, m.end());
    EXPECT_LT(second, at("Successfully synchronized directory 'Terrain/"));
}

// The clock is never advanced here, so what the first run stored is still fresh for the second.
TEST_F(TilepullTest, RestartAnswersFromThePersistentCacheUntilTheFolderGoes)
{
    startServer();
    {
        auto t = makeTilepull();
        t->scheduleTile(kTile);
        ASSERT_TRUE(runUntil(*t, [&] { return prop("update-count") == 4 && idle(*t); }));
        // Shut down before the next subsystem is made, so that it starts from the cache file this
        // one leaves.
        t->shutdown();
    }
    ASSERT_TRUE(kp::pathExists(scenery + "/RecheckCache"));
    const int terrainIndexes = requestsFor("/Terrain/.dirindex");

    auto t = makeTilepull();
    t->update(0);
    t->scheduleTile(kTile);
    ASSERT_TRUE(runUntil(*t, [&] { return idle(*t); }));
    t->update(0);
    // The same four folders as in the first run, each answered from the cache: the new subsystem
    // counts from zero and sends no request for the Terrain index.
    EXPECT_EQ(prop("cache-hits"), 4);
    EXPECT_EQ(prop("update-count"), 0);
    EXPECT_EQ(requestsFor("/Terrain/.dirindex"), terrainIndexes);

    // A deleted tile folder is synced again.
    keelson::Dir(KSPath::fromUtf8(scenery + "/Terrain/e000n40/e005n48")).remove(true);
    // A fresh cache entry does not count once its folder is gone. Only the Terrain tile is fetched
    // again, so update-count goes to 1 and the index is asked for exactly once more.
    t->scheduleTile(kTile);
    ASSERT_TRUE(runUntil(*t, [&] { return prop("update-count") == 1 && idle(*t); }));
    EXPECT_TRUE(kp::pathExists(scenery + "/Terrain/e000n40/e005n48/3040320.stg"));
    EXPECT_EQ(requestsFor("/Terrain/.dirindex"), terrainIndexes + 1);
}

// A folder the server lacks is an answer and not an error: error-count stays 0 and the two updates
// are Models and Airports.
TEST_F(TilepullTest, FolderMissingOnTheServerIsRememberedForADay)
{
    startServer();
    root->setStringValue("/sim/rendering/scenery-path-suffix[0]/name", "Orthophotos");
    auto t = makeTilepull();
    t->update(0);
    t->scheduleTile(kTile);
    ASSERT_TRUE(runUntil(*t, [&] { return idle(*t) && prop("update-count") == 2; }));
    EXPECT_TRUE(log.has("Not found for: 'Orthophotos/e000n40/e005n48'"));
    EXPECT_EQ(prop("error-count"), 0);
    // The file is read back only after the shutdown, when the worker no longer writes to it.
    t->shutdown();
    KSSyncCaches cache;
    cache.read(KSPath::fromUtf8(scenery + "/RecheckCache"), 0);
    ASSERT_EQ(cache.missing().count("Orthophotos/e000n40/e005n48"), 1u);
    // 86400 seconds are 24 hours. The comparison can be exact because the driven clock has not
    // moved since the answer.
    EXPECT_EQ(cache.missing().at("Orthophotos/e000n40/e005n48"), clock->wallSeconds() + 86400);
}

TEST_F(TilepullTest, CorruptPersistentCacheIsDiscardedAndTheSyncGoesOn)
{
    startServer();
    // XML with its elements left open, so it cannot be parsed. The sync then goes on as with no
    // cache at all, and both data folders are fetched.
    writeFile(scenery + "/RecheckCache", "<PropertyList><entry>");
    auto t = makeTilepull();
    ASSERT_TRUE(runUntil(*t, [&] { return prop("update-count") == 2 && idle(*t); }));
    EXPECT_TRUE(log.has("corrupted persistent cache, discarding"));
}

TEST_F(TilepullTest, SameFolderScheduledTwiceIsQueuedOnce)
{
    startServer();
    auto t = makeTilepull();
    t->update(0);
    t->scheduleDataDir("Models");
    t->scheduleDataDir("Models");
    t->scheduleTile(kTile);
    t->scheduleTile(kTile);
    ASSERT_TRUE(runUntil(*t, [&] { return prop("update-count") == 4 && idle(*t); }));
    t->update(0);
    // A folder queued twice would show either as a fifth update or, answered from the cache, as a
    // hit. The sum catches both.
    EXPECT_EQ(prop("update-count") + prop("cache-hits"), 4);
    EXPECT_EQ(requestsFor("/Models/.dirindex"), 1);
}

TEST_F(TilepullTest, DataFolderNamesMustStayInsideTheSceneryFolder)
{
    startServer();
    auto t = makeTilepull();
    // A step up, an absolute path, a path that starts inside and climbs out, the empty name, an
    // empty component and a drive with a backslash. Each must be refused at scheduling, before it
    // can become pending.
    for (const char* bad : {"../outside", "/etc", "AI/../../x", "", "AI//Traffic", "C:\\x"}) {
        t->scheduleDataDir(bad);
        EXPECT_FALSE(t->isDataDirPending(bad)) << bad;
    }
    EXPECT_TRUE(log.has("refusing to sync '../outside': not a folder inside the scenery folder"));
    // A proper nested name is still accepted, so the refusals are not due to the slash.
    t->scheduleDataDir("AI/Traffic");
    EXPECT_TRUE(t->isDataDirPending("AI/Traffic"));
}

TEST_F(TilepullTest, RequestsThatCannotStartEndAsFailedAndLetTheQueueGoOn)
{
    startServer();
    // Townmesh tiles without a Townmesh server fail quietly; the tile behind them goes on.
    root->setStringValue("/sim/rendering/scenery-path-suffix[0]/name", "Terrain");
    // Each tile now needs a Terrain and a Roads folder. Only the Terrain ones can be synced, so
    // tile-count ends at 2.
    root->setStringValue("/sim/rendering/scenery-path-suffix[1]/name", "Roads");
    set("townmesh-version", "");
    auto t = makeTilepull();
    t->update(0);
    t->scheduleTile(kTile);
    t->scheduleTile(KSBucket(12.5, 45.5));
    ASSERT_TRUE(runUntil(*t, [&] {
        // idle() does not know the second tile, so it is asked for by name.
        return idle(*t) && !t->isTileDirPending("e010n40/e012n45") && prop("tile-count") == 2;
    }));
    EXPECT_EQ(prop("error-count"), 0);
    EXPECT_TRUE(log.has("No Townmesh server defined for:Roads/e000n40/e005n48"));
    EXPECT_TRUE(isDir(scenery + "/Terrain/e010n40/e012n45"));
}

// Talks to the worker directly through its two queues, without the subsystem. The first request
// names a 10-degree folder as a tile and cannot start; the second, behind it, must not be left
// waiting for some other event to wake the lane.
TEST_F(TilepullTest, WorkerGoesOnPastARequestThatCannotStartInTheSameLane)
{
    startServer();
    KSTilepull::WorkerThread worker(clock);
    worker.setServers(server->url(), "");
    worker.setSceneryDir(scenery);
    ASSERT_TRUE(worker.start());
    worker.pendingRequests().pushBack({"Terrain/e000n40", SyncRequest::TileDir, SyncRequest::Queued});
    worker.pendingRequests().pushBack({"Terrain/e000n40/e005n48", SyncRequest::TileDir, SyncRequest::Queued});
    // popFront() waits for an answer, so the results are taken in the order the worker finishes
    // them.
    const SyncRequest first = worker.finishedRequests().popFront();
    EXPECT_EQ(first.directory, "Terrain/e000n40");
    EXPECT_EQ(first.status, SyncRequest::SyncFailed);
    // Nothing else arrives; the tile behind it is synced all the same.
    const SyncRequest second = worker.finishedRequests().popFront();
    EXPECT_EQ(second.directory, "Terrain/e000n40/e005n48");
    EXPECT_EQ(second.status, SyncRequest::Synced);
    // errorCount is a running total and keeps the failure, while consecutiveErrors is back at 0
    // after the success that followed.
    EXPECT_EQ(worker.stateSnapshot().errorCount, 1);
    EXPECT_EQ(worker.stateSnapshot().consecutiveErrors, 0);
    worker.stop();
}

TEST_F(TilepullTest, UnwritablePersistentCacheIsReportedOnceAndTheSyncGoesOn)
{
    startServer();
    // A folder with something in it stands where the cache file should go, so no file can be put
    // in its place.
    keelson::Dir(KSPath::fromUtf8(scenery + "/RecheckCache/in-the-way")).create(0755);
    auto t = makeTilepull();
    t->scheduleTile(kTile);
    ASSERT_TRUE(runUntil(*t, [&] { return prop("update-count") == 4 && idle(*t); }));
    t->shutdown();
    // Counted over four syncs and the shutdown: however often the write is tried, the message may
    // appear once.
    int reported = 0;
    for (const std::string& m : log.messages())
        reported += m.rfind("failed to write the persistent cache", 0) == 0;
    EXPECT_EQ(reported, 1);
    // The obstacle must survive, as the worker may not clear away what it did not write.
    EXPECT_TRUE(isDir(scenery + "/RecheckCache/in-the-way"));
}

TEST_F(TilepullTest, UnreachableServerPausesWithAGrowingRandomDelay)
{
    set("http-server", "http://127.0.0.1:" + std::to_string(kstest::freeLoopbackPort(true)));
    set("max-errors", 3);
    auto t = makeTilepull();
    t->scheduleTile(kTile);
    // The first group is the number of errors, the second the delay in seconds. The test has no
    // other view of the drawn delay, so a change of this wording must be made here too.
    const std::regex paused("Tilepull paused due to ([0-9]+) consecutive errors during sync; will retry in ([0-9]+) seconds\\.");
    auto pauses = [&] {
        std::vector<std::string> found;
        for (const std::string& line : log.messages())
            if (std::regex_match(line, paused))
                found.push_back(line);
        return found;
    };
    // The n-th pause draws its delay below a bound of 60 s more than the pause before, up
    // to 900 s: over thirty pauses the draws pass 60 s early on, and later ones 600 s, never
    // 900 s.
    std::vector<int64_t> delays;
    for (size_t pause = 0; pause < 30; ++pause) {
        ASSERT_TRUE(runUntil(*t, [&] { return pauses().size() > pause; })) << "pause " << pause;
        // Kept in a named string because the match results point into it.
        const std::string message = pauses().back();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(message, m, paused));
        t->update(0);
        EXPECT_FALSE(flag("active"));
        EXPECT_FALSE(t->worker().isRunning());
        // At least the limit of 3; more requests may have failed before the pause took effect.
        EXPECT_GE(std::stoi(m[1]), 3);
        const int64_t delay = std::stoll(m[2]);
        // The bound is 60 s for the first pause, 600 s for the tenth and 900 s from the fifteenth
        // on, where 60 * 15 reaches the cap. The draw stays below it and is never less than one
        // second.
        EXPECT_LT(delay, std::min<int64_t>(60 * int64_t(pause + 1), 900)) << message;
        EXPECT_GE(delay, 1) << message;
        delays.push_back(delay);
        // Still paused just before the delay is up; restarted at it.
        clock->advance(delay * 1000 - 1);
        // With a delay of 40 s, for example, the clock now stands at 39999 ms and the worker must
        // still be stopped; one millisecond more and the next update() starts it.
        t->update(0);
        EXPECT_FALSE(t->worker().isRunning());
        clock->advance(1);
        t->update(0);
        EXPECT_TRUE(t->worker().isRunning());
        t->update(0);
        EXPECT_TRUE(flag("active"));
        EXPECT_TRUE(log.has("Tilepull started"));
        // Queued again, so that the restarted worker has a request that fails and leads to the
        // next pause.
        t->scheduleTile(kTile);
    }
    // Pauses two to five have bounds from 120 to 300 s, and one draw above 60 among them is
    // enough. From the sixteenth pause on, each draw may go up to the cap, and one above 600 is
    // enough.
    EXPECT_GT(*std::max_element(delays.begin() + 1, delays.begin() + 5), 60) << "the bound grows";
    EXPECT_GT(*std::max_element(delays.begin() + 15, delays.end()), 600) << "up to the cap";
}

// Same dead port as above with the limit left at 0. No request can succeed, so the four errors
// come in a row, one more than the limit that led to a pause there.
TEST_F(TilepullTest, MaxErrorsZeroNeverPauses)
{
    set("http-server", "http://127.0.0.1:" + std::to_string(kstest::freeLoopbackPort(true)));
    auto t = makeTilepull();
    t->scheduleTile(kTile);
    ASSERT_TRUE(runUntil(*t, [&] { return prop("error-count") >= 4; }));
    t->update(0);
    EXPECT_TRUE(flag("active"));
    EXPECT_EQ(log.starting("Tilepull paused"), "");
}

// The worker is stopped within the update() that sees the switch, while "active" and "available"
// are checked only after one more frame. Switching on again also takes a single update().
TEST_F(TilepullTest, SwitchingOffStopsTheWorkerWithinOneUpdate)
{
    startServer();
    auto t = makeTilepull();
    t->update(0);
    EXPECT_TRUE(flag("active"));
    set("enabled", false);
    t->update(0);
    EXPECT_FALSE(t->worker().isRunning());
    EXPECT_TRUE(log.has("Tilepull stopped"));
    t->update(0);
    EXPECT_FALSE(flag("active"));
    EXPECT_FALSE(flag("available"));
    set("enabled", true);
    t->update(0);
    EXPECT_TRUE(t->worker().isRunning());
}

TEST_F(TilepullTest, RefusedFoldersStallTheWorkerAndAreRetriedWithBackOff)
{
    struct Case {
        std::string folder;
        std::string alert;
    } cases[] = {
        {"", "Cannot start scenery download. Local cache directory is undefined."},
        {scratch.path() + "/base", "Cannot start scenery download. Directory '" + scratch.path() +
                                       "/base' contains the base package. Use a separate directory."},
    };
    // A "version" file is what makes a folder count as the base package.
    writeFile(scratch.path() + "/base/version", "2026.4\n");
    set("http-server", "http://127.0.0.1:1");
    // Each case gets a subsystem of its own, so error-count starts afresh, while the log capture
    // runs on across both.
    for (const Case& c : cases) {
        set("scenery-dir", c.folder);
        auto t = makeTilepull();
        t->update(0);
        // The clock has not moved since the first frame, so this one must not try again:
        // error-count stays at 1.
        t->update(0);
        EXPECT_TRUE(flag("stalled")) << c.folder;
        EXPECT_FALSE(flag("active")) << c.folder;
        EXPECT_EQ(prop("error-count"), 1) << c.folder;
        EXPECT_EQ(log.count(c.alert), 1) << c.folder;
        EXPECT_EQ(log.count("Tilepull started"), 0);
        // The retry comes after the back-off, and repeats the alert no more.
        clock->advance(60000);
        t->update(0);
        // The second error proves that the start was tried again after 60 s, although the log
        // still holds the alert only once.
        EXPECT_EQ(prop("error-count"), 2) << c.folder;
        EXPECT_EQ(log.count(c.alert), 1) << c.folder;
    }
}

// A server name of blanks counts as empty. With max-errors at 1 the first failure already leads to
// the pause, which is what the loop waits for.
TEST_F(TilepullTest, EmptyServerWithoutAutomaticChoiceIsAnError)
{
    set("http-server", "  ");
    set("max-errors", 1);
    auto t = makeTilepull();
    ASSERT_TRUE(runUntil(*t, [&] { return log.starting("Tilepull paused") != ""; }));
    EXPECT_TRUE(log.has(
        "Cannot start scenery download. No scenery server is set and automatic server selection is off."));
    // No folder is made when there is no server to fill it from.
    EXPECT_FALSE(isDir(scenery + "/Terrain"));
}

} // namespace
