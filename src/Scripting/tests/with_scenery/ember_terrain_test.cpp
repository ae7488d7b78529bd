// The terrain functions of the navigation bindings over the simulator's own scenery
// subsystem: a scenery folder written by the test holds one tile (its index file and a
// sloped terrain mesh), the tile manager loads it through the tile reader, and the script
// functions must answer what the scenery answers.

#include "src/Scripting/tests/ember_test_support.hpp"

#include "src/Scenery/scenery.hpp"
#include "src/Scenery/scenery_pager.hpp"
#include "src/Scenery/stg_terrain.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/bucket/bucket.hpp"
#include "keelson/io/ks_binobj/binobj.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/landdb/reader_writer_stg.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/misc/resource_manager.hpp"

#include <osgDB/ReadFile>

#include <cstdio>
#include <string>

namespace {

// A pager that reads every requested tile at once on the calling thread, with the tile
// manager's own options, so frames can be driven without the loading threads.
class ReadingPager : public aerovane::SceneryPager
{
public:
    void requestNodeFile(const std::string& fileName, osg::NodePath& path, float, const osg::FrameStamp*,
                         osg::ref_ptr<osg::Referenced>&, const osg::Referenced* options) override
    {
        if (path.empty() || !path.back()->asGroup())
            return;
        osg::ref_ptr<osg::Node> node =
            osgDB::readRefNodeFile(fileName, dynamic_cast<const osgDB::Options*>(options));
        if (node)
            path.back()->asGroup()->addChild(node.get());
    }

protected:
    ~ReadingPager() override = default;
};

// The tile of 0N 0E (0.125 degrees square): a 5 x 5 grid of grass rising 400 m per column
// eastwards and 100 m per row northwards from 100 m, so each probe point has its own height.
void writeSlopedTile(const KSPath& file)
{
    KSBinObject obj;
    obj.gbs_center = KSVec3<double>::fromGeod(KSGeod::fromDegM(0.0625, 0.0625, 500.0));
    obj.gbs_radius = 10000;
    const int n = 5;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const KSGeod g = KSGeod::fromDegM(c * 0.125 / (n - 1), r * 0.125 / (n - 1), 100.0 + 400.0 * c + 100.0 * r);
            obj.nodes.push_back(KSVec3<double>::fromGeod(g) - obj.gbs_center);
            obj.normals.push_back(KSVec3<float>(normalize(KSVec3<double>::fromGeod(g))));
            obj.texcoords.emplace_back(float(c), float(r));
        }
    int_list tris;
    for (int r = 0; r + 1 < n; ++r)
        for (int c = 0; c + 1 < n; ++c) {
            const int a = r * n + c, b = a + 1, d = a + n + 1, e = a + n;
            tris.insert(tris.end(), {a, b, d, a, d, e});
        }
    tci_list tex;
    tex[0] = tris;
    obj.add_triangle_group("Grass", tris, tris, {}, tex);
    ASSERT_TRUE(obj.write_file(file));
}

class EmberTerrainTile : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        ASSERT_TRUE(keelson::stgReaderRegistered());
        const KSPath scenery = root / "scenery";
        avtest::writeFile(scenery / "Terrain/e000n00/e000n00/2954880.stg", "OBJECT_BASE 2954880.rvx\n");
        writeSlopedTile(scenery / "Terrain/e000n00/e000n00/2954880.rvx.gz");
        globals->appendSceneryPath(scenery);

        const std::string source = VANESIM_SOURCE_DATA_DIR;
        keelson::ResourceManager::instance()->addBasePath(KSPath(source));
        KSSharedPtr<KSMaterialLib> materials = new KSMaterialLib;
        ASSERT_TRUE(materials->load(KSPath(source), KSPath(source + "/materials.xml"), props()));
        globals->setMaterialLibrary(materials);

        globals->setRenderer(new AVRenderer);
        pager = new ReadingPager;
        aerovane::AVScenery::setPagerForNextScenery(pager.get());
        ground = new aerovane::AVScenery;
        aerovane::AVScenery::setPagerForNextScenery(nullptr);
        globals->addSubsystem("scenery", ground.get(), KSSubsystemMgr::DISPLAY);
        ground->init();
        auto* terrain = dynamic_cast<AVStgTerrain*>(ground->getTerrain());
        ASSERT_NE(terrain, nullptr);
        terrain->getTileMgr().setLoadingPause(nullptr);

        // The tile is asked for and loaded in one frame.
        const KSGeod centre = KSGeod::fromDegM(0.0625, 0.0625, 1000.0);
        ground->schedule_scenery(centre, 100, 10.0);
        ground->update(0.0);
        pager->signalEndFrame();
        ASSERT_TRUE(ground->scenery_available(centre, 100)) << "the fixture tile did not load";

        withNodeClass();
        start();
    }

    void TearDown() override
    {
        globals->getSubsystemMgr()->remove("scenery");
        ground.reset();
        EmberTest::TearDown();
    }

    osg::ref_ptr<ReadingPager> pager;
    KSSharedPtr<aerovane::AVScenery> ground;
};

std::string fixed(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

TEST_F(EmberTerrainTile, GroundQueriesAnswerWhatTheLoadedTileAnswers)
{
    struct Point {
        double lat, lon;
    };
    for (const Point& p : {Point{0.02, 0.01}, Point{0.05, 0.05}, Point{0.11, 0.1}}) {
        double expected = -1;
        const keelson::BVHMaterial* material = nullptr;
        ASSERT_TRUE(ground->get_elevation_m(KSGeod::fromDegM(p.lon, p.lat, 10000), expected, &material));
        const std::string where = fixed(p.lat, 6) + ", " + fixed(p.lon, 6);
        EXPECT_EQ(eval("sprintf(\"%.6f\", geodinfo(" + where + ")[0])"), fixed(expected, 6)) << where;
        EXPECT_EQ(eval("var m = geodinfo(" + where + ")[1]; m.names[0] ~ \"|\" ~ m.solid ~ \"|\" ~ m.friction_factor"),
                  "Grass|1|0.7")
            << where;
        // A probe that starts below the ground finds nothing.
        EXPECT_EQ(eval("geodinfo(" + where + ", " + fixed(expected - 50, 3) + ") == nil"), "1") << where;

        // Straight down along the vertical from 5000 m: the ray meets the tile at the same
        // height (the vertical keeps latitude and longitude).
        KSVec3<double> top;
        KSGeodesy::geodToCart(KSGeod::fromDegM(p.lon, p.lat, 5000.0), top);
        KSVec3<double> bottom;
        KSGeodesy::geodToCart(KSGeod::fromDegM(p.lon, p.lat, 0.0), bottom);
        const KSVec3<double> down = normalize(bottom - top);
        const std::string ray = "get_cart_ground_intersection({x: " + fixed(top.x(), 6) + ", y: " + fixed(top.y(), 6)
                                + ", z: " + fixed(top.z(), 6) + "}, {x: " + fixed(down.x(), 12) + ", y: "
                                + fixed(down.y(), 12) + ", z: " + fixed(down.z(), 12) + "})";
        EXPECT_EQ(eval("var h = " + ray + "; sprintf(\"%.6f %.6f %.2f\", h.lat, h.lon, h.elevation)"),
                  fixed(p.lat, 6) + " " + fixed(p.lon, 6) + " " + fixed(expected, 2))
            << where;
    }
    // The slope shows: east of the first point the ground is higher.
    EXPECT_EQ(eval("geodinfo(0.02, 0.1)[0] > geodinfo(0.02, 0.01)[0] + 200"), "1");
    // Where no tile is loaded there is no ground.
    EXPECT_EQ(eval("geodinfo(20.5, 20.5) == nil"), "1");
}

} // namespace
