// The scenery's ground in a program with the tile index reader: only loaded tiles answer,
// and a tile answers with its own surface (here the generated sea); no sea level is made up
// where a tile has none.
#include "src/Scenery/tests/scenery_fixture.hpp"
#include "src/Scenery/empty_tile_reader.hpp"
#include "src/Scenery/fake_pager.hpp"
#include "src/Scenery/scenery.hpp"
#include "src/Scenery/stg_terrain.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/bucket/bucket.hpp"
#include "keelson/scene/landdb/ocean_tile.hpp"
#include "keelson/scene/landdb/reader_writer_stg.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

namespace {

using SceneryWithTheTileReader = avtest::SceneryFixture;

TEST_F(SceneryWithTheTileReader, GroundComesOnlyFromLoadedTiles)
{
    ASSERT_TRUE(keelson::stgReaderRegistered());
    EXPECT_FALSE(avEmptyTileReaderInstalled()) << "the real reader serves the tiles";

    const KSGeod place = KSGeod::fromDegM(0.05, 0.05, 100.0);
    double elevation = -1;
    EXPECT_FALSE(scenery->get_elevation_m(place, elevation, nullptr)) << "no tile is loaded";

    scenery->schedule_scenery(place, 100, 10.0);
    scenery->update(0.0);
    pager->signalEndFrame();
    auto* tile = dynamic_cast<AVStgTerrain*>(scenery->getTerrain())->getTileMgr().getTileCache().getTile(KSBucket(place));
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(tile->isLoaded());
    EXPECT_FALSE(scenery->get_elevation_m(place, elevation, nullptr)) << "the loaded tile has no surface";
    EXPECT_FALSE(scenery->scenery_available(place, 100));

    // The tile's generated sea is its ground.
    tile->getNode()->getChild(0)->asGroup()->addChild(keelson::makeOceanTile(KSBucket(place), nullptr).get());
    ASSERT_TRUE(scenery->get_elevation_m(place, elevation, nullptr));
    EXPECT_NEAR(elevation, 0.0, 0.5); // flat triangles between points 3.5 km apart
    EXPECT_TRUE(scenery->scenery_available(place, 100));
}

} // namespace
