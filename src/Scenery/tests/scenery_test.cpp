// The scenery subsystem as the simulator uses it: its branches and draw mask, the ground
// pick, the ground queries over a loaded tile, and whether an area counts as available.
#include "src/Scenery/tests/scenery_fixture.hpp"
#include "src/Scenery/fake_pager.hpp"
#include "src/Scenery/scenery.hpp"
#include "src/Scenery/stg_terrain.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tile_branch.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/scene/model/bvh_build_visitor.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/scene/util/scene_features.hpp"
#include "keelson/misc/dir.hpp"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgGA/GUIEventAdapter>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using SceneryTest = avtest::SceneryFixture;

TEST_F(SceneryTest, BranchesAndTheDrawMask)
{
    osg::Switch* root = scenery->getSceneGraphSwitch();
    // This is an assertion because the loop below indexes all six children.
    ASSERT_EQ(root->getNumChildren(), 6u);
    EXPECT_EQ(root->getName(), "AVScenery");
    const char* names[] = {"Terrain", "Models", "Aircraft", "Particles", "Precipitation", "Globe"};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(root->getChild(i)->getName(), names[i]);
    EXPECT_EQ(globals->getScenery(), scenery.get()) << "the simulator reaches it through its interface";

    avSetBool("/sim/rendering/draw-mask/aircraft", true);
    avSetBool("/sim/rendering/draw-otw", true);
    // The restart makes the scenery set itself up again with both properties already present,
    // which the first init in the fixture did not have.
    scenery->shutdown();
    scenery->init(); // the listener finds draw-otw now
    // The switch is fetched again, since the earlier pointer belongs to the scene from before the
    // shutdown.
    root = scenery->getSceneGraphSwitch();
    // Turning draw-otw off takes terrain and models with it but leaves the aircraft to its own
    // mask.
    avSetBool("/sim/rendering/draw-otw", false);
    EXPECT_FALSE(root->getChildValue(scenery->getTerrainBranch()));
    EXPECT_FALSE(root->getChildValue(scenery->getModelsBranch()));
    EXPECT_TRUE(root->getChildValue(scenery->getAircraftBranch()));
    // The terrain's own mask brings its branch back while draw-otw is still false, so the later
    // write decides.
    avSetBool("/sim/rendering/draw-mask/terrain", true);
    EXPECT_TRUE(root->getChildValue(scenery->getTerrainBranch()));
}

TEST_F(SceneryTest, TheTextureCacheTakesItsFolderAndSwitchesFromTheStartup)
{
    // The features object is one instance shared by the whole process, so its folder and switch
    // are saved here and put back at the end; otherwise later tests would inherit this test's
    // cache.
    keelson::KSSceneFeatures* features = keelson::KSSceneFeatures::instance();
    const KSPath savedDir = features->getTextureCacheDir();
    const bool savedActive = features->getTextureCacheActive();
    const KSPath folder = home / "texture-cache";
    // The folder has to exist before its real path is compared below.
    keelson::Dir(folder).create(0755);
    // The folder is set before the restart because it is the startup that hands it on to the scene
    // features.
    globals->setTextureCacheDir(folder);
    scenery->shutdown();
    scenery->init();
    avSetBool("/sim/rendering/texture-cache/cache-enabled", true);
    // Both sides are compared as resolved paths, so a home folder reached through a symbolic link
    // still matches.
    EXPECT_EQ(features->getTextureCacheDir().utf8Str(), folder.realpath().utf8Str());
    EXPECT_TRUE(features->getTextureCacheActive());
    avSetBool("/sim/rendering/texture-cache/cache-enabled", false);
    EXPECT_FALSE(features->getTextureCacheActive());
    // The checks above are EXPECTs, which do not leave the test when they fail, so this restoring
    // is reached after a failed check as well.
    features->setTextureCacheDir(savedDir);
    features->setTextureCacheActive(savedActive);
}

TEST_F(SceneryTest, AGroundPickWritesTheClickedPlace)
{
    const KSGeod place = KSGeod::fromDegM(7.5, 47.25, 431.0);
    KSPickCallback::Info info;
    info.wgs84 = KSGeodesy::geodToCart(place);
    osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    KSPickCallback* pick = KSSceneUserData::getSceneUserData(scenery->getTerrainBranch())->getPickCallback(0);
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->getPriority(), 3);
    // Other buttons must be refused without side effects: the click signal is still false after
    // both.
    for (int button : {1, 2})
        EXPECT_FALSE(pick->buttonPressed(button, *event, info));
    EXPECT_FALSE(avGetBool("/sim/signals/click"));
    EXPECT_TRUE(pick->buttonPressed(0, *event, info));
    EXPECT_TRUE(avGetBool("/sim/signals/click"));
    const double metres = avGetDouble("/sim/input/click/elevation-m");
    EXPECT_NEAR(metres, 431.0, 1e-6);
    // The feet are checked against the metres read back, not against 431, because the trip through
    // cartesian coordinates may change the last digits. For 431 m the result is about 1414.04 ft.
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/input/click/elevation-ft"), metres * 3.2808398950131235);
    EXPECT_NEAR(avGetDouble("/sim/input/click/longitude-deg"), 7.5, 1e-9);
    EXPECT_NEAR(avGetDouble("/sim/input/click/latitude-deg"), 47.25, 1e-9);
}

// A square of ground at `elevation` metres around a place, with its collision tree.
osg::ref_ptr<osg::Geode> groundPatch(double lon, double lat, double elevation)
{
    // The corners run south-west, south-east, north-east, north-west, 0.04 degrees to a side.
    // Being flat, the patch sags below the curved surface: at latitude 47.26 its centre is about
    // 2.7 km from each corner and so lies roughly 0.57 m under the given elevation. Floats of
    // earth-centred size add steps of up to half a metre, so callers compare with a tolerance of 1
    // m.
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    for (const auto& [dlon, dlat] : {std::pair{-0.02, -0.02}, {0.02, -0.02}, {0.02, 0.02}, {-0.02, 0.02}}) {
        const KSVec3<double> c = KSGeodesy::geodToCart(KSGeod::fromDegM(lon + dlon, lat + dlat, elevation));
        corners->push_back(osg::Vec3(float(c[0]), float(c[1]), float(c[2])));
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(corners.get());
    osg::ref_ptr<osg::DrawElementsUShort> triangles = new osg::DrawElementsUShort(GL_TRIANGLES);
    // Two triangles share the diagonal from corner 0 to corner 2, which passes through the centre
    // of the patch.
    for (unsigned short i : {0, 1, 2, 0, 2, 3})
        triangles->push_back(i);
    geometry->addPrimitiveSet(triangles.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    // This comes last because the tree is built from the geometry already in the geode. It is
    // found afterwards through the geode's scene user data.
    keelson::buildBoundingVolumes(*geode, true);
    return geode;
}

TEST_F(SceneryTest, ALoadedTileGivesTheGroundAndItsClickedHeight)
{
    const KSGeod place = KSGeod::fromDegM(7.51, 47.26, 3000.0);
    // The duration of 10 seconds makes this a request; with 0 it would only ask. The load then
    // needs the update and the end of the frame, in that order.
    scenery->schedule_scenery(place, 100, 10.0);
    scenery->update(0.0); // the frame's walk hands the wanted tile to the pager
    pager->signalEndFrame();
    auto* tile = dynamic_cast<AVStgTerrain*>(scenery->getTerrain())->getTileMgr().getTileCache().getTile(KSBucket(place));
    ASSERT_NE(tile, nullptr);
    // The load must have finished, since the next line reaches into the tile's first child, which
    // exists only then.
    ASSERT_TRUE(tile->isLoaded());
    // The patch goes under the loaded content and not directly under the tile's node, which is a
    // level of detail and pairs each child with a distance range.
    tile->getNode()->getChild(0)->asGroup()->addChild(groundPatch(7.51, 47.26, 431.0).get());

    double elevation = 0;
    ASSERT_TRUE(scenery->get_elevation_m(place, elevation, nullptr));
    EXPECT_NEAR(elevation, 431.0, 1.0); // the patch is flat between its corners, kept in floats
    KSVec3<double> hit;
    // The ray starts 3000 m up and points at the earth's centre. That is not quite the local
    // vertical, but over the 2569 m down to the patch it drifts by less than ten metres, far
    // inside the patch's edges.
    const KSVec3<double> start = KSGeodesy::geodToCart(place);
    ASSERT_TRUE(scenery->get_cart_ground_intersection(start, start * -1.0, hit));

    KSPickCallback::Info info;
    // The point found by the ground query is used as the clicked point, so query and pick have to
    // agree on the height.
    info.wgs84 = hit;
    osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    KSPickCallback* pick = KSSceneUserData::getSceneUserData(scenery->getTerrainBranch())->getPickCallback(0);
    ASSERT_TRUE(pick->buttonPressed(0, *event, info));
    const double metres = avGetDouble("/sim/input/click/elevation-m");
    EXPECT_NEAR(metres, 431.0, 1.0);
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/input/click/elevation-ft"), metres * 3.2808398950131235);
}

// The terrain branch lists the collision trees of the tiles the pager loads into it, their
// tile nodes being levels of detail: a tree added to a loaded tile is listed at the next look,
// and a tile leaving the branch takes its list and its bound watch with it.
TEST_F(SceneryTest, TheTerrainBranchListsTheCollisionTreesOfLoadedTiles)
{
    const KSGeod place = KSGeod::fromDegM(7.51, 47.26, 3000.0);
    scenery->schedule_scenery(place, 100, 10.0);
    scenery->update(0.0);
    pager->signalEndFrame();
    auto* tile = dynamic_cast<AVStgTerrain*>(scenery->getTerrain())->getTileMgr().getTileCache().getTile(KSBucket(place));
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(tile->isLoaded());
    auto* branch = dynamic_cast<AVTileBranch*>(scenery->getTerrainBranch());
    ASSERT_NE(branch, nullptr);

    // The trees the branch lists for the tile's node; -1 when it does not list it.
    auto listedTrees = [&](std::vector<const keelson::BVHNode*>& trees) {
        // The vector is emptied first, so a reused one never shows trees from an earlier look.
        trees.clear();
        for (AVTileBranch::Tile& t : branch->tiles())
            if (t.node == tile->getNode()) {
                // The tile's frames are read only after this call has succeeded; it is what brings
                // a newly added tree into the list. False therefore means either that the branch
                // has no such tile or that this call refused it.
                if (!branch->listed(t))
                    return false;
                for (const AVTileBranch::Frame& frame : t.frames)
                    for (const AVTileBranch::Tree& tree : frame.trees)
                        trees.push_back(tree.node.get());
                return true;
            }
        return false;
    };
    std::vector<const keelson::BVHNode*> before, after;
    ASSERT_TRUE(listedTrees(before));
    osg::ref_ptr<osg::Geode> patch = groundPatch(7.51, 47.26, 431.0);
    tile->getNode()->getChild(0)->asGroup()->addChild(patch.get());
    ASSERT_TRUE(listedTrees(after));
    // The count is compared with the one before, so the test does not depend on how many trees the
    // loaded tile brings itself.
    ASSERT_EQ(after.size(), before.size() + 1);
    // The new entry must be the patch's own tree; the count alone would also accept a different
    // one.
    EXPECT_NE(std::find(after.begin(), after.end(), KSSceneUserData::getSceneUserData(patch.get())->getBVHNode()),
              after.end());

    tile->disconnectFromSceneGraph();
    // Here false comes from the tile no longer being among the branch's tiles, although the cache
    // still holds its entry.
    EXPECT_FALSE(listedTrees(after));
    EXPECT_EQ(tile->getNode()->getComputeBoundingSphereCallback(), nullptr);
}

TEST_F(SceneryTest, AvailabilityNeedsTheTileAndGroundQueriesRejectBadStarts)
{
    const KSGeod place = KSGeod::fromDegM(0.05, 0.05, 100.0);
    EXPECT_FALSE(scenery->scenery_available(place, 1000)) << "only a question: the tile is not requested";
    // Asked for with a duration, the tiles load at the end of the frame.
    EXPECT_FALSE(scenery->schedule_scenery(place, 1000, 10.0));
    // The request alone loads nothing: the first call answers false, and the same call answers
    // true once this update and the pager's end of frame have run.
    scenery->update(0.0);
    pager->signalEndFrame();
    EXPECT_TRUE(scenery->schedule_scenery(place, 1000, 10.0));
    EXPECT_TRUE(scenery->scenery_available(place, 1000));

    // Tiles without terrain: the sea below anything at or above sea level.
    double elevation = -1;
    EXPECT_TRUE(scenery->get_elevation_m(place, elevation, nullptr));
    EXPECT_EQ(elevation, 0.0);
    KSVec3<double> hit;
    // This start lies about half a metre from the earth's centre, where no sensible ground query
    // can begin.
    EXPECT_FALSE(scenery->get_cart_ground_intersection(KSVec3<double>(0.3, 0.3, 0.3), KSVec3<double>(1, 0, 0), hit));
    const double nan = std::nan("");
    // A position that is not a number must be refused and not answered with sea level.
    EXPECT_FALSE(scenery->get_elevation_m(KSGeod::fromDegM(nan, 0, 0), elevation, nullptr));
    EXPECT_FALSE(scenery->get_cart_ground_intersection(KSVec3<double>(nan, 0, 0), KSVec3<double>(1, 0, 0), hit));
}

} // namespace
