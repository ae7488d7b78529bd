// The tile manager over a pager whose loads complete at the end of the frame: which tiles
// it schedules, when, what the cache keeps and drops, and when the start scenery counts as
// loaded. The clock is the viewer's frame stamp, set by the tests.
#include "src/Scenery/fake_pager.hpp"
#include "src/Scenery/tile_mgr.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/structure/tests/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/ShapeDrawable>

#include <algorithm>
#include <limits>

namespace {

class TileMgrTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        globals->setRenderer(new AVRenderer);
        avSetDouble("/sim/rendering/static-lod/detailed", 1500);
        avSetDouble("/sim/rendering/static-lod/rough-delta", 9000);
        avSetDouble("/sim/rendering/static-lod/bare-delta", 30000);
        avSetDouble("/environment/visibility-m", 5000);
        pager = new FakeSceneryPager;
        branch = new osg::Group;
        mgr = std::make_unique<AVTileMgr>(pager.get());
        mgr->setTerrainBranch(branch.get());
        mgr->setLoadingPause([this] { ++pauses; });
    }
    void TearDown() override
    {
        mgr.reset();
        avtest::GlobalsTest::TearDown();
    }

    void placeView(double lon, double lat)
    {
        avSetDouble("/sim/current-view/viewer-lon-deg", lon);
        avSetDouble("/sim/current-view/viewer-lat-deg", lat);
        avSetDouble("/sim/current-view/viewer-elev-ft", 1000);
    }
    // One frame at `time` seconds: the manager's update, then the pager's end of frame.
    void frame(double time)
    {
        globals->getRenderer()->getViewer()->getFrameStamp()->setReferenceTime(time);
        mgr->update(0.0);
        pager->signalEndFrame();
    }
    size_t entries() { return mgr->getTileCache().getSize(); }

    osg::ref_ptr<FakeSceneryPager> pager;
    osg::ref_ptr<osg::Group> branch;
    std::unique_ptr<AVTileMgr> mgr;
    int pauses = 0;
};

TEST_F(TileMgrTest, TileIdFollowsTheViewAndMovingInsideATileSchedulesOnce)
{
    const struct { double lon, lat; int id; } places[] = {{0.01, 0.01, 2954880}, {7.6, 47.6, 3072610}};
    for (const auto& p : places) {
        placeView(p.lon, p.lat);
        kstest::LogRecorder log;
        mgr->init();
        for (int i = 0; i < 10; ++i) {
            placeView(p.lon + i * 0.001, p.lat + i * 0.001);
            frame(1.0 + i);
        }
        EXPECT_EQ(props()->getIntValue("/environment/current-tile-id"), p.id);
        EXPECT_EQ(log.matching("scheduling needed for").size(), 1u) << p.lon;
        mgr->shutdown();
    }
}

TEST_F(TileMgrTest, VisibilitySetsHowManyTilesAndTheCacheLimit)
{
    const struct { double visibility; size_t tiles; int32_t cache; } cases[] = {
        {100000, 49, 128}, // reach capped at 40500 m: three tiles each way
        {5000, 9, 32},     // a reach below the tile size still takes the neighbours
        {std::numeric_limits<double>::quiet_NaN(), 9, 32}, // not a number: the last visibility
    };
    for (const auto& c : cases) {
        SetUp();
        placeView(0.01, 0.01);
        avSetDouble("/environment/visibility-m", c.visibility);
        mgr->init();
        frame(1.0);
        EXPECT_EQ(entries(), c.tiles) << c.visibility;
        EXPECT_EQ(mgr->getTileCache().getMaxCacheSize(), c.cache) << c.visibility;
        EXPECT_EQ(branch->getNumChildren(), c.tiles);
        TearDown();
    }
}

TEST_F(TileMgrTest, AVisibilityGrowthOfMoreThan5000MetresReschedules)
{
    placeView(0.01, 0.01);
    mgr->init();
    frame(1.0);
    kstest::LogRecorder log;
    avSetDouble("/environment/visibility-m", 10000); // exactly 5000 more
    frame(2.0);
    avSetDouble("/environment/visibility-m", 2000); // a drop never does
    frame(3.0);
    avSetDouble("/environment/visibility-m", 10000.1);
    frame(4.0);
    EXPECT_EQ(log.matching("scheduling needed for").size(), 1u);
}

TEST_F(TileMgrTest, SceneryCountsAsLoadedOnceFinalFlownAndLoaded)
{
    placeView(0.01, 0.01);
    mgr->init();
    frame(1.0); // schedules and loads the tiles at the end of the frame
    EXPECT_FALSE(avGetBool("/sim/sceneryloaded"));
    avSetBool("/sim/position-finalized", true);
    frame(2.0);
    EXPECT_FALSE(avGetBool("/sim/sceneryloaded")) << "the flight model is not ready";
    avSetBool("/sim/fdm-initialized", true);
    frame(3.0);
    EXPECT_TRUE(avGetBool("/sim/sceneryloaded"));
    EXPECT_GE(pauses, 2);

    // With the override the flag comes at the first update after the position is final,
    // whatever the scenery.
    SetUp();
    pager->holdLoads = true;
    placeView(0.01, 0.01);
    avSetBool("/sim/sceneryloaded-override", true);
    avSetBool("/sim/position-finalized", false);
    mgr->init();
    frame(1.0);
    EXPECT_FALSE(avGetBool("/sim/sceneryloaded"));
    avSetBool("/sim/position-finalized", true);
    frame(2.0);
    EXPECT_TRUE(avGetBool("/sim/sceneryloaded"));
}

TEST_F(TileMgrTest, WithoutTheCacheEveryExpiredTileOutOfViewDropsAtOnce)
{
    avSetBool("/sim/tile-cache/enable", false);
    placeView(0.01, 0.01);
    mgr->init();
    frame(1.0);
    ASSERT_EQ(entries(), 9u);
    osg::observer_ptr<osg::Node> oldTile = mgr->getTileCache().getTile(KSBucket(0.01, 0.01))->getNode();
    placeView(1.01, 1.01); // far enough that no old tile is a neighbour
    frame(2.0);            // schedules the new view; the old tiles expire now
    frame(3.0);
    EXPECT_EQ(entries(), 9u);
    EXPECT_EQ(mgr->getTileCache().getTile(KSBucket(0.01, 0.01)), nullptr);
    EXPECT_EQ(branch->getNumChildren(), 9u);
    // The dropped node left the scene; the pager's threads delete it.
    if (osg::ref_ptr<osg::Node> node; oldTile.lock(node)) {
        EXPECT_EQ(node->getNumParents(), 0u);
    }
    EXPECT_EQ(pager->queuedDeleteCount(), 0u);
}

TEST_F(TileMgrTest, WhileTilesLoadTenSurplusEntriesStayAndTheEleventhStartsTheDrops)
{
    pager->holdLoads = true;
    placeView(0.01, 0.01);
    mgr->init();
    frame(1.0);
    ASSERT_EQ(entries(), 9u);
    ASSERT_EQ(mgr->getTileCache().getMaxCacheSize(), 32);
    // Queried tiles far away: entries without a request, expired from the start.
    std::vector<KSBucket> far;
    for (int i = 0; i < 34; ++i)
        far.push_back(KSBucket(20.0 + i * 0.2, 10.0));
    for (int i = 0; i < 33; ++i)
        mgr->sched_tile(far[i], 0.0f, false, 0.0);
    frame(5.0);
    EXPECT_EQ(entries(), 42u) << "ten over the limit while loading: nothing drops";
    mgr->sched_tile(far[33], 0.0f, false, 0.0);
    frame(6.0);
    // Eleven over: eleven go, the never-loaded ones that expired longest ago, lowest index first.
    EXPECT_EQ(entries(), 32u);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(mgr->getTileCache().getTile(far[i]), nullptr) << i;
    EXPECT_NE(mgr->getTileCache().getTile(far[11]), nullptr);
    EXPECT_NE(mgr->getTileCache().getTile(KSBucket(0.01, 0.01)), nullptr) << "the view's tiles stay";
}

TEST_F(TileMgrTest, AResetDropsLoadedAndLoadingTilesAlike)
{
    placeView(0.01, 0.01);
    mgr->init();
    frame(1.0);
    ASSERT_EQ(entries(), 9u);
    avSetBool("/sim/position-finalized", true);
    avSetBool("/sim/fdm-initialized", true);
    frame(2.0);
    ASSERT_TRUE(avGetBool("/sim/sceneryloaded"));
    // Some tiles are still loading when the reset comes.
    pager->holdLoads = true;
    placeView(0.51, 0.01);
    frame(3.0);
    ASSERT_GT(entries(), 9u);
    const KSBucket loadingNeighbour(0.64, 0.01);
    TileEntry* loading = mgr->getTileCache().getTile(loadingNeighbour);
    ASSERT_NE(loading, nullptr);
    ASSERT_FALSE(loading->isLoaded());
    osg::ref_ptr<aerovane::DatabaseRequestSlot> slot = loading->getDatabaseRequest();
    slot->request = new osg::Referenced; // as if the library held a request for it
    mgr->reinit();
    // Only the view's own tile is back (the reset's own update asks for it); no entry is left
    // loading under a node outside the scene, and its request is gone.
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(mgr->getTileCache().getTile(loadingNeighbour), nullptr);
    EXPECT_FALSE(slot->request.valid());
    EXPECT_EQ(branch->getNumChildren(), 1u);
    EXPECT_FALSE(avGetBool("/sim/sceneryloaded"));
    frame(4.0);
    EXPECT_EQ(entries(), 9u);
    EXPECT_EQ(branch->getNumChildren(), 9u);

    // A reinit while the scenery is still awaited keeps everything.
    kstest::LogRecorder log;
    mgr->reinit();
    EXPECT_EQ(entries(), 9u);
    EXPECT_EQ(log.matching("avoiding duplicate re-init").size(), 1u);
}

TEST_F(TileMgrTest, LoadedTilesKeepTheirRangesFittedAsTheyChange)
{
    placeView(0.01, 0.01);
    mgr->init();
    frame(1.0); // asks for the view's tiles; the pager hangs them in at the end of the frame
    frame(2.0);
    TileEntry* tile = mgr->getTileCache().getTile(KSBucket(0.01, 0.01));
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(tile->isLoaded());
    osg::LOD* node = tile->getNode();
    osg::Group* content = node->getChild(0)->asGroup();
    EXPECT_FLOAT_EQ(node->getMaxRange(0), 5000.0f + content->getBound().radius());
    frame(3.0);

    // The tile's objects arrive: the next frame widens its range, also when a cull of the
    // scene has looked at the bounds in between.
    for (const bool culled : {false, true}) {
        osg::ref_ptr<osg::Geode> objects = new osg::Geode;
        objects->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(), culled ? 4000.0f : 3000.0f)));
        content->addChild(objects.get());
        if (culled)
            branch->getBound();
        frame(4.0);
        EXPECT_FLOAT_EQ(node->getMaxRange(0), 5000.0f + content->getBound().radius()) << culled;
        EXPECT_GE(node->getMaxRange(0), culled ? 9000.0f : 8000.0f);
    }
    // The visibility changes: every loaded tile follows.
    avSetDouble("/environment/visibility-m", 8000);
    frame(5.0);
    EXPECT_FLOAT_EQ(node->getMaxRange(0), 8000.0f + content->getBound().radius());
    const KSBucket neighbour = KSBucket(0.01, 0.01).sibling(1, 0);
    osg::LOD* other = mgr->getTileCache().getTile(neighbour)->getNode();
    EXPECT_FLOAT_EQ(other->getMaxRange(0), 8000.0f + other->getChild(0)->getBound().radius());

    // The tile loses its content: it is asked for again.
    const auto asks = [&] {
        return std::count(pager->requested.begin(), pager->requested.end(), tile->getTileFileName());
    };
    ASSERT_EQ(asks(), 1);
    node->removeChildren(0, 1);
    frame(6.0);
    EXPECT_EQ(asks(), 2);
    EXPECT_TRUE(tile->isLoaded());
}

TEST_F(TileMgrTest, ScheduleSceneryAsksOrRequestsAndRefusesBadPositions)
{
    pager->holdLoads = true;
    placeView(0.01, 0.01);
    mgr->init();
    frame(1.0);
    const KSGeod away = KSGeod::fromDeg(10.01, 10.01);
    // Duration 0 asks about the centre tile only and requests nothing.
    EXPECT_FALSE(mgr->schedule_scenery(away, 20000, 0.0));
    EXPECT_EQ(entries(), 10u);
    frame(2.0);
    EXPECT_EQ(pager->requested.size(), 9u * 2) << "the new entry is not asked for";
    // A duration requests every tile within reach, even when the first is missing.
    pager->holdLoads = false;
    EXPECT_FALSE(mgr->schedule_scenery(away, 20000, 30.0));
    EXPECT_GT(entries(), 10u);
    frame(3.0);
    EXPECT_TRUE(mgr->schedule_scenery(away, 20000, 30.0));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const size_t before = entries();
    EXPECT_FALSE(mgr->schedule_scenery(KSGeod::fromDeg(nan, 0.0), 1000, 10.0));
    EXPECT_FALSE(mgr->schedule_scenery(KSGeod::fromDeg(0.0, 95.0), 1000, 10.0));
    EXPECT_EQ(entries(), before);
    kstest::LogRecorder log;
    mgr->scheduleTilesAround(KSBucket(), 1000);
    EXPECT_EQ(log.matching("Attempting to schedule tiles for invalid bucket").size(), 1u);
}

TEST_F(TileMgrTest, LoaderOptionsCarryTheSettingsAndScenerySciptsStayOffByDefault)
{
    int made = 0;
    AVTileMgr::setModelDataFactory([&made] {
        ++made;
        return osg::ref_ptr<keelson::KSModelData>();
    });
    placeView(0.01, 0.01);
    mgr->init();
    keelson::KSReaderWriterOptions* options = mgr->getOptions();
    EXPECT_EQ(options->getPluginStringData("Keelson::LOD_RANGE_DETAILED"), "1500.000000");
    EXPECT_EQ(options->getPluginStringData("Keelson::LOD_RANGE_ROUGH"), "9000.000000");
    EXPECT_EQ(options->getPluginStringData("Keelson::LOD_RANGE_BARE"), "30000.000000");
    EXPECT_EQ(options->getPluginStringData("Keelson::USE_VBOS"), "OFF");
    EXPECT_EQ(options->getSceneryPathSuffixes(), (std::vector<std::string>{"Objects", "Terrain"}));
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/rendering/static-lod/rough"), 10500);
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/rendering/static-lod/bare"), 40500);
    EXPECT_EQ(made, 0) << "downloaded scenery runs no scripts unless the user allows it";
    avSetBool("/sim/rendering/use-vbos", true);
    EXPECT_EQ(options->getPluginStringData("Keelson::USE_VBOS"), "ON");

    avSetBool("/sim/scenery/allow-scripts", true);
    mgr->reinit();
    EXPECT_EQ(made, 1);
    avSetBool("/sim/temp/disable-scenery-ember", true);
    mgr->reinit();
    EXPECT_EQ(made, 1);
    AVTileMgr::setModelDataFactory(nullptr);
}

} // namespace
