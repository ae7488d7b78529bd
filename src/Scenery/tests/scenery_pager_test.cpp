// The scenery pager's queues: what reaches the library's pager at the end of a frame, and
// that its threads really load and delete. Every test starts the pager's threads through a
// request and joins them when the pager goes.
#include "src/Scenery/scenery_pager.hpp"

#include <gtest/gtest.h>

#include <osgDB/FileNameUtils>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <atomic>
#include <future>
#include <thread>

namespace {

// Counts what would go to the library instead of loading it.
class CountingPager : public aerovane::SceneryPager
{
public:
    void requestNodeFile(const std::string& fileName, osg::NodePath& path, float priority, const osg::FrameStamp*,
                         osg::ref_ptr<osg::Referenced>&, const osg::Referenced*) override
    {
        requested.push_back(fileName);
        ASSERT_EQ(path.size(), 1u);
        lastPriority = priority;
    }
    std::vector<std::string> requested;
    float lastPriority = 0;

protected:
    ~CountingPager() override = default;
};

struct Tile
{
    osg::ref_ptr<osg::Group> parent = new osg::Group;
    osg::ref_ptr<osg::Group> node = new osg::Group;
    osg::ref_ptr<aerovane::DatabaseRequestSlot> slot = new aerovane::DatabaseRequestSlot;
    Tile() { parent->addChild(node.get()); }
};

TEST(SceneryPager, LoadsGoOutAtTheEndOfTheFrameOnlyWhenStillWanted)
{
    osg::ref_ptr<CountingPager> pager = new CountingPager;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    Tile wanted, arrived, gone;
    pager->queueLoadRequest("1.stg", wanted.node.get(), 2.5f, stamp.get(), wanted.slot.get(), nullptr);
    pager->queueLoadRequest("2.stg", arrived.node.get(), 1.0f, stamp.get(), arrived.slot.get(), nullptr);
    pager->queueLoadRequest("3.stg", gone.node.get(), 1.0f, stamp.get(), gone.slot.get(), nullptr);
    EXPECT_TRUE(pager->requested.empty()) << "nothing reaches the library during the frame";
    // In the same frame one tile arrives and another leaves the scene.
    arrived.node->addChild(new osg::Node);
    gone.parent->removeChild(gone.node.get());
    // The entry that queued the request may die meanwhile: the queue keeps what it needs.
    wanted.slot = nullptr;
    pager->signalEndFrame();
    EXPECT_EQ(pager->requested, std::vector<std::string>{"1.stg"});
    EXPECT_FLOAT_EQ(pager->lastPriority, 2.5f);
    EXPECT_EQ(pager->queuedLoadCount(), 0u);

    // Cleared queues send nothing.
    pager->queueLoadRequest("4.stg", arrived.parent.get(), 1.0f, stamp.get(), arrived.slot.get(), nullptr);
    osg::ref_ptr<osg::Object> doomed = new osg::Node;
    pager->queueDeleteRequest(doomed);
    EXPECT_FALSE(doomed.valid()) << "the queue took the caller's reference";
    pager->clearQueues();
    pager->signalEndFrame();
    EXPECT_EQ(pager->requested.size(), 1u);
    EXPECT_EQ(pager->pendingDeleteCount(), 0u);
}

// A node that says when it is destroyed, and on which thread.
class Watched : public osg::Node
{
public:
    explicit Watched(std::promise<std::thread::id>& done) : _done(done) {}

protected:
    ~Watched() override { _done.set_value(std::this_thread::get_id()); }

private:
    std::promise<std::thread::id>& _done;
};

TEST(SceneryPager, AFrameWithOnlyDeletionsWakesTheThreads)
{
    std::promise<std::thread::id> deleted;
    std::future<std::thread::id> when = deleted.get_future();
    {
        osg::ref_ptr<aerovane::SceneryPager> pager = new aerovane::SceneryPager;
        osg::ref_ptr<osg::Object> tile = new Watched(deleted);
        pager->queueDeleteRequest(tile);
        pager->signalEndFrame();
        ASSERT_EQ(when.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        pager->cancel();
    }
    EXPECT_NE(when.get(), std::this_thread::get_id()) << "big tiles are released off the main thread";
}

// Serves "*.pagertest" with a named group.
class TestTileReader : public osgDB::ReaderWriter
{
public:
    TestTileReader() { supportsExtension("pagertest", "pager test tiles"); }
    ReadResult readNode(const std::string& name, const Options*) const override
    {
        if (osgDB::getLowerCaseFileExtension(name) != "pagertest")
            return ReadResult::FILE_NOT_HANDLED;
        ++reads;
        osg::ref_ptr<osg::Group> tile = new osg::Group;
        tile->setName(name);
        return tile.get();
    }
    mutable std::atomic<int> reads{0};
};

TEST(SceneryPager, ThreadsLoadAQueuedTileThatJoinsAtTheMerge)
{
    osg::ref_ptr<TestTileReader> reader = new TestTileReader;
    osgDB::Registry::instance()->addReaderWriter(reader.get());
    osg::ref_ptr<aerovane::SceneryPager> pager = new aerovane::SceneryPager;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    Tile tile;
    // The tile manager asks again every frame until the tile is there, as here.
    for (int frame = 1; frame < 200000 && tile.node->getNumChildren() == 0; ++frame) {
        stamp->setFrameNumber(frame);
        stamp->setReferenceTime(frame * 0.01);
        pager->signalBeginFrame(stamp.get());
        pager->updateSceneGraph(*stamp);
        if (tile.node->getNumChildren() > 0)
            break;
        pager->queueLoadRequest("42.pagertest", tile.node.get(), 1.0f, stamp.get(), tile.slot.get(), nullptr);
        pager->signalEndFrame();
        std::this_thread::yield();
    }
    ASSERT_EQ(tile.node->getNumChildren(), 1u);
    EXPECT_EQ(tile.node->getChild(0)->getName(), "42.pagertest");
    EXPECT_GE(reader->reads.load(), 1);
    pager->cancel();
    osgDB::Registry::instance()->removeReaderWriter(reader.get());
}

TEST(SceneryPager, ClearDropsTheQueuesToo)
{
    osg::ref_ptr<CountingPager> pager = new CountingPager;
    Tile tile;
    pager->queueLoadRequest("5.stg", tile.node.get(), 1.0f, nullptr, tile.slot.get(), nullptr);
    pager->clear();
    pager->signalEndFrame();
    EXPECT_TRUE(pager->requested.empty());
}

} // namespace
