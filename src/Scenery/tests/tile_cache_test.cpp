// The tile cache's rules: what a request changes, which tile the eviction picks, and what a
// cache re-initialisation frees. Entries are made by hand; "loaded" means the node has a
// child, as the pager leaves it.
#include "src/Scenery/tile_cache.hpp"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/ShapeDrawable>

#include <limits>

namespace {

// One hand-made cache entry. Times are seconds on the cache's own clock, and priorities are
// negative or zero here, with the larger value being the more urgent.
struct Made
{
    double lon;
    bool loaded;
    double expires;
    float priority;
    bool currentView;
};

// One tile per entry along the equator; keys ascend with the longitude.
void fill(TileCache& cache, osg::Group* branch, const std::vector<Made>& made)
{
    for (const Made& m : made) {
        auto entry = std::make_unique<TileEntry>(KSBucket(m.lon, 0.01));
        // An empty group is enough, since only the presence of a child counts.
        if (m.loaded)
            entry->getNode()->addChild(new osg::Group);
        entry->setTimeExpired(m.expires);
        entry->setPriority(m.priority);
        entry->setCurrentView(m.currentView);
        entry->connectToSceneGraph(branch);
        // The cache owns the entry from here on. A failed assertion leaves only this helper, not
        // the test that called it.
        ASSERT_TRUE(cache.insertTile(std::move(entry)));
    }
}

// The latitude must be the one used in fill, or the index would name a different tile.
int32_t key(double lon) { return KSBucket(lon, 0.01).index(); }

TEST(TileCache, EvictionPicksInItsOrder)
{
    // In the first case the clock stands at 10. The loaded tile expired longest ago, at 1.0, but
    // the empty ones go before it; of those, 0.51 wins by its lower index even though 1.01 expired
    // earlier. In the fifth case the empty tile expired only 0.5 seconds ago, so it has no
    // precedence and the loaded one, expired at 4.0, goes.
    const struct {
        const char* what;
        std::vector<Made> made;
        double pickedLon; // NaN: nothing
    } cases[] = {
        {"an empty tile expired over a second ago goes first, lowest index among such",
         {{0.01, true, 1.0, 0, false}, {0.51, false, 3.0, 0, false}, {1.01, false, 2.0, 0, false}}, 0.51},
        {"else the tile wanted longest ago", {{0.01, true, 8.0, 0, false}, {0.51, true, 6.0, 0, false}}, 0.51},
        {"equal expiry: the lower priority",
         {{0.01, true, 6.0, -1, false}, {0.51, true, 6.0, -4, false}, {1.01, true, 6.0, -2, false}}, 0.51},
        {"full tie: the lower index", {{0.01, true, 6.0, -1, false}, {0.51, true, 6.0, -1, false}}, 0.01},
        {"an empty tile expired less than a second ago waits its turn",
         {{0.01, true, 4.0, 0, false}, {0.51, false, 9.5, 0, false}}, 0.01},
        {"current-view tiles are never picked", {{0.01, true, -50.0, -9, true}}, std::nan("")},
        {"tiles not yet expired are never picked", {{0.01, false, 11.0, 0, false}}, std::nan("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        osg::ref_ptr<osg::Group> branch = new osg::Group;
        TileCache cache;
        fill(cache, branch.get(), c.made);
        // The clock moves only after the tiles are in. Insertion lifts an expiry to at least the
        // current time, so at 10 already the expiries of 1.0 to 9.5 would all become equal.
        cache.setCurrentTime(10.0);
        // NaN never equals itself, so it is tested with isnan and mapped to -1, the answer for
        // nothing to drop.
        EXPECT_EQ(cache.pickTileToDrop(), std::isnan(c.pickedLon) ? -1 : key(c.pickedLon));
    }
}

TEST(TileCache, RequestsKeepTheHigherPriorityOfALiveTileAndMarkTheView)
{
    TileCache cache;
    cache.setCurrentTime(5.0);
    auto made = std::make_unique<TileEntry>(KSBucket(0.01, 0.01));
    // The plain pointer stays usable after the move because the cache keeps the entry for the
    // whole test.
    TileEntry* entry = made.get();
    // A new entry starts at the lowest float, so any real request raises it.
    EXPECT_FLOAT_EQ(entry->getPriority(), -std::numeric_limits<float>::max());
    ASSERT_TRUE(cache.insertTile(std::move(made)));
    EXPECT_EQ(entry->getTimeExpired(), 5.0) << "inserted: wanted at least until now";

    cache.requestTile(entry, -1.0f, false, 0.0); // only a question
    EXPECT_FLOAT_EQ(entry->getPriority(), -std::numeric_limits<float>::max());
    // The expiry is the current time plus the duration: 5 + 10 = 15.
    cache.requestTile(entry, -2.0f, false, 10.0);
    EXPECT_FLOAT_EQ(entry->getPriority(), -2.0f);
    EXPECT_EQ(entry->getTimeExpired(), 15.0);
    // This request would end at 5 + 1 = 6, and an expiry is never shortened, so 15 stays.
    cache.requestTile(entry, -8.0f, false, 1.0); // live: keeps the higher one
    EXPECT_FLOAT_EQ(entry->getPriority(), -2.0f);
    EXPECT_EQ(entry->getTimeExpired(), 15.0);
    cache.setCurrentTime(20.0);
    cache.requestTile(entry, -8.0f, true, 0.0); // expired: takes the new one, and the mark
    EXPECT_FLOAT_EQ(entry->getPriority(), -8.0f);
    EXPECT_TRUE(entry->isCurrentView());
    EXPECT_EQ(entry->getTimeExpired(), 20.0);
    cache.setCurrentTime(30.0);
    // Its time ran out at 20, but a tile of the current view does not expire.
    EXPECT_FALSE(entry->isExpired(30.0));
    // Releasing the view starts the expiry from now, 30, not from the old 20. The comparison is
    // strict: at exactly 30 the tile is still live, and at 30.5 it is expired.
    cache.releaseCurrentView();
    EXPECT_FALSE(entry->isCurrentView());
    EXPECT_EQ(entry->getTimeExpired(), 30.0);
    EXPECT_EQ(cache.firstExpiredTile(), -1);
    cache.setCurrentTime(30.5);
    EXPECT_EQ(cache.firstExpiredTile(), key(0.01));

    // A bucket that is no tile and a second entry for a known tile are refused.
    EXPECT_FALSE(cache.insertTile(std::make_unique<TileEntry>(KSBucket())));
    EXPECT_FALSE(cache.insertTile(std::make_unique<TileEntry>(KSBucket(0.01, 0.01))));
    EXPECT_EQ(cache.getSize(), 1u);
    // A negative limit is clamped to zero.
    cache.setMaxCacheSize(-5);
    EXPECT_EQ(cache.getMaxCacheSize(), 0);
}

TEST(TileCache, InitFreesTheLoadedTilesOnlyAndRangesFollowTheVisibility)
{
    osg::ref_ptr<osg::Group> branch = new osg::Group;
    TileCache cache;
    fill(cache, branch.get(), {{0.01, true, 0, 0, false}, {0.51, false, 0, 0, false}, {1.01, true, 0, 0, false}});
    TileEntry* loading = cache.getTile(key(0.51));
    loading->fitRangeToVisibility(20000.0f);
    EXPECT_EQ(loading->getNode()->getMaxRange(0), 10000.0f) << "an empty tile keeps its first range";
    TileEntry* loaded = cache.getTile(key(0.01));
    osg::ref_ptr<osg::Node> content = new osg::Group;
    // Replacing the child keeps the tile loaded throughout and gives the test a handle on its
    // content.
    loaded->getNode()->replaceChild(loaded->getNode()->getChild(0), content.get());
    loaded->fitRangeToVisibility(20000.0f);
    EXPECT_FLOAT_EQ(loaded->getNode()->getMaxRange(0), 20000.0f + content->getBound().radius());
    // The loaded tile grows (its objects arrive) or the visibility changes: the range follows.
    osg::ref_ptr<osg::Geode> objects = new osg::Geode;
    objects->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(), 3000.0f)));
    content->asGroup()->addChild(objects.get());
    loaded->fitRangeToVisibility(20000.0f);
    EXPECT_FLOAT_EQ(loaded->getNode()->getMaxRange(0), 20000.0f + content->getBound().radius());
    // The bounding sphere may be larger than the 3000 m shape it encloses, so 20000 + 3000 is only
    // a lower limit.
    EXPECT_GE(loaded->getNode()->getMaxRange(0), 23000.0f);
    // The range must shrink as well as grow.
    loaded->fitRangeToVisibility(5000.0f);
    EXPECT_FLOAT_EQ(loaded->getNode()->getMaxRange(0), 5000.0f + content->getBound().radius());
    EXPECT_EQ(loaded->getNode()->getMinRange(0), 0.0f);

    // This frees the two loaded entries, so the pointer to the loaded one must not be used below.
    // Their nodes leave the branch with them, which leaves one child.
    cache.init();
    EXPECT_EQ(cache.getSize(), 1u);
    EXPECT_NE(cache.getTile(key(0.51)), nullptr);
    EXPECT_EQ(branch->getNumChildren(), 1u);

    // The copy keeps the bucket, and with it the file name, but its new node hangs in no scene.
    const TileEntry copy(*cache.getTile(key(0.51)));
    EXPECT_EQ(copy.getTileFileName(), KSBucket(0.51, 0.01).indexString() + ".stg");
    EXPECT_NE(copy.getNode(), cache.getTile(key(0.51))->getNode()) << "a copy has a node of its own";
    EXPECT_EQ(copy.getNode()->getNumParents(), 0u);
}

} // namespace
