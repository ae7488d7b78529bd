#include "src/FDM/tests/fdm_test_support.hpp"

#include "src/Main/tile_branch.hpp"

#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/scene/util/local_frame.hpp"

#include <gtest/gtest.h>
#include <osg/ComputeBoundsVisitor>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/PositionAttitudeTransform>
#include <osg/Switch>
#include <osg/TriangleFunctor>
#include <osgDB/ReadFile>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using fdmtest::FdmTest;
using fdmtest::LocalAxes;
using fdmtest::TestModel;

constexpr double kFtToM = 0.3048;

const char* const kPlane100 = "material grass friction 0.8\n"
                              "tile 45 45 100\n"
                              "use grass\n"
                              "plane 1000\n";

TEST_F(FdmTest, FlatPlaneGivesElevationNormalAndMaterial)
{
    loadScene(kPlane100);
    KSSharedPtr<TestModel> model(new TestModel);
    EXPECT_NEAR(model->get_ground_elevation_m(KSGeod::fromDegM(45, 45, 150)), 100.0, 1e-6);

    // From 100 ft above the plane, in feet.
    const LocalAxes axes(45, 45);
    const KSVec3<double> above = cart(45, 45, 100 + 100 * kFtToM) * (1 / kFtToM);
    const double pt[3] = {above[0], above[1], above[2]};
    double contact[3], normal[3], lv[3], av[3];
    const keelson::BVHMaterial* material = nullptr;
    unsigned int id = 7;
    ASSERT_TRUE(model->get_agl_ft(0, pt, 0.0, contact, normal, lv, av, material, id));
    const KSVec3<double> c(contact[0], contact[1], contact[2]);
    EXPECT_NEAR((above - c).length(), 100.0, 1e-4);
    EXPECT_NEAR(KSVec3<double>(normal[0], normal[1], normal[2]).dot(axes.up), 1.0, 1e-6);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->get_friction_factor(), 0.8);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(lv[0], 0);
}

TEST_F(FdmTest, StandingOnTheGroundTheUpwardProbeFindsTheSurface)
{
    loadScene(kPlane100);
    KSSharedPtr<TestModel> model(new TestModel);
    const KSVec3<double> p = cart(45, 45, 100.5);
    const double pt[3] = {p[0], p[1], p[2]};
    ASSERT_TRUE(model->prepare_ground_cache_m(0, 1, pt, 10));
    EXPECT_NEAR(model->getGroundCache().get_ground_elevation(), 100.0, 1e-6);
}

TEST_F(FdmTest, RefillLimitsAndMissingScenery)
{
    loadScene(kPlane100);
    KSSharedPtr<TestModel> model(new TestModel);
    const KSVec3<double> p = cart(45, 45, 120);
    const double pt[3] = {p[0], p[1], p[2]};
    struct Case {
        double radius;
        double used;
        bool warned;
    };
    for (const Case& c : {Case{10000, 10000, false}, Case{10000.5, 10000, true}, Case{50, 50, false}}) {
        avtest::LogCapture log(KS_DEBUG);
        ASSERT_TRUE(model->prepare_ground_cache_m(2, 3, pt, c.radius));
        double t, r, centre[3];
        EXPECT_TRUE(model->ground_cache_bounds_m(t, centre, r));
        EXPECT_EQ(r, c.used);
        EXPECT_EQ(t, 2);
        EXPECT_EQ(avtest::LogCapture::contains(log.take(), "passed an excessive radius"), c.warned) << c.radius;
    }

    // Not loaded: false, the bulk line, and the previous bounds without ground.
    scenery->setSceneryLoaded(false);
    const KSVec3<double> q = cart(45, 45.01, 120);
    const double qt[3] = {q[0], q[1], q[2]};
    avtest::LogCapture log(KS_BULK);
    EXPECT_FALSE(model->prepare_ground_cache_m(5, 6, qt, 30));
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "scenery_available returns false at lon = "));
    double t, r, centre[3];
    EXPECT_FALSE(model->ground_cache_bounds_m(t, centre, r));
    EXPECT_EQ(t, 2);
    EXPECT_EQ(r, 50);
    EXPECT_EQ(centre[0], p[0]);
}

TEST_F(FdmTest, ARefillElsewhereAnswersAsAFreshCacheThere)
{
    // One cache refilled over the plane, then where no scenery geometry is, then over the
    // plane again, against a fresh cache at each place: nothing of a refill carries over.
    loadScene(kPlane100);
    KSSharedPtr<TestModel> used(new TestModel);
    const KSVec3<double> places[] = {cart(45, 45, 120), cart(45, 46, 120), cart(45, 45.001, 130)};
    for (const KSVec3<double>& p : places) {
        SCOPED_TRACE(::testing::Message() << p);
        KSSharedPtr<TestModel> fresh(new TestModel);
        const double pt[3] = {p[0], p[1], p[2]};
        ASSERT_TRUE(used->prepare_ground_cache_m(0, 1, pt, 10));
        ASSERT_TRUE(fresh->prepare_ground_cache_m(0, 1, pt, 10));
        EXPECT_EQ(used->getGroundCache().get_ground_elevation(), fresh->getGroundCache().get_ground_elevation());
        EXPECT_EQ(used->getGroundCache().get_down(), fresh->getGroundCache().get_down());
        double contact[2][3], normal[2][3], lv[3], av[3];
        const keelson::BVHMaterial* material[2] = {nullptr, nullptr};
        unsigned int id[2] = {0, 0};
        EXPECT_EQ(used->get_agl_m(0.5, pt, 0, contact[0], normal[0], lv, av, material[0], id[0]),
                  fresh->get_agl_m(0.5, pt, 0, contact[1], normal[1], lv, av, material[1], id[1]));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(contact[0][i], contact[1][i]);
            EXPECT_EQ(normal[0][i], normal[1][i]);
        }
        EXPECT_EQ(material[0], material[1]);
        EXPECT_EQ(id[0], id[1]);
    }
}

TEST_F(FdmTest, OneCacheFollowsTheSceneryAsItIsRemovedReplacedAndTheGlobalStateChanges)
{
    // One cache refilled over and over while the scenery it finds changes: each refill must
    // answer from the scenery the global state holds at that moment, never from one it kept.
    // The sceneries let go are freed, so a refill reaching one is a use after free.
    auto sceneryAt = [](int elevation) {
        KSSharedPtr<AVScenery> s(new AVScenery);
        std::istringstream in("material grass friction 0.8\ntile 45 45 " + std::to_string(elevation) +
                              "\nuse grass\nplane 1000\n");
        s->get_scene_graph()->addChild(avReadGroundScene(in, "test scene").get());
        return s;
    };
    loadScene(kPlane100);
    KSSharedPtr<TestModel> model(new TestModel);
    const KSVec3<double> p = cart(45, 45, 400);
    const double pt[3] = {p[0], p[1], p[2]};
    AVGlobals* const first = globals.get();
    std::unique_ptr<AVGlobals> second;
    auto replaceScenery = [&](AVGlobals& g, int elevation) {
        g.getSubsystemMgr()->remove("scenery");
        g.addSubsystem("scenery", sceneryAt(elevation).get(), KSSubsystemMgr::DISPLAY);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool found;
        double elevation;
    };
    const Step steps[] = {
        {"the scenery loaded", [] {}, true, 100},
        {"another subsystem added and removed",
         [&] {
             first->addSubsystem("other", new AVScenery, KSSubsystemMgr::GENERAL);
             first->getSubsystemMgr()->remove("other");
         },
         true, 100},
        {"the scenery replaced by one 100 m higher",
         [&] {
             scenery.reset();
             replaceScenery(*first, 200);
         },
         true, 200},
        {"the scenery removed", [&] { first->getSubsystemMgr()->remove("scenery"); }, false, 0},
        {"a scenery added again", [&] { first->addSubsystem("scenery", sceneryAt(250).get(), KSSubsystemMgr::DISPLAY); },
         true, 250},
        {"another global state with its own scenery",
         [&] {
             second = std::make_unique<AVGlobals>();
             second->addSubsystem("scenery", sceneryAt(300).get(), KSSubsystemMgr::DISPLAY);
             theGlobalState = second.get();
         },
         true, 300},
        {"the first global state again", [&] { theGlobalState = first; }, true, 250},
        {"the second global state gone, a new one in its place",
         [&] {
             second.reset();
             second = std::make_unique<AVGlobals>();
             theGlobalState = second.get();
         },
         false, 0},
        {"a scenery in the new global state",
         [&] { second->addSubsystem("scenery", sceneryAt(350).get(), KSSubsystemMgr::DISPLAY); }, true, 350},
        {"no global state", [&] { theGlobalState = nullptr; }, false, 0},
        {"the first global state, its scenery replaced while away",
         [&] {
             replaceScenery(*first, 150);
             theGlobalState = first;
         },
         true, 150},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(model->prepare_ground_cache_m(0, 1, pt, 10), step.found);
        if (step.found)
            EXPECT_NEAR(model->getGroundCache().get_ground_elevation(), step.elevation, 1e-6);
    }
    theGlobalState = first;
}

TEST_F(FdmTest, QueriesWithoutDataGiveTheirDefaults)
{
    KSSharedPtr<TestModel> model(new TestModel);
    const KSVec3<double> p = cart(45, 45, 120);
    const double pt[3] = {p[0], p[1], p[2]};
    double end[2][3] = {{1, 2, 3}, {4, 5, 6}}, vel[2][3] = {{7, 8, 9}, {1, 1, 1}};
    EXPECT_EQ(model->find_catapult_m(0, pt, end, vel), 1000.0);
    EXPECT_EQ(model->find_catapult_ft(0, pt, end, vel), 1000.0 * 3.2808398950131235);
    EXPECT_EQ(end[0][0], 1);
    EXPECT_EQ(vel[1][2], 1);

    // Nothing in the scene: the stand-in's sea-level ground.
    ASSERT_TRUE(model->prepare_ground_cache_m(0, 1, pt, 10));
    double contact[3], normal[3], lv[3], av[3];
    const keelson::BVHMaterial* material = nullptr;
    unsigned int id = 3;
    EXPECT_TRUE(model->get_agl_m(0, pt, 0, contact, normal, lv, av, material, id));
    EXPECT_NEAR(KSGeodesy::cartToGeod(KSVec3<double>(contact[0], contact[1], contact[2])).getElevationM(), 0.0, 1e-6);
    EXPECT_NEAR(KSVec3<double>(normal[0], normal[1], normal[2]).dot(LocalAxes(45, 45).up), 1.0, 1e-6);
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(model->get_nearest_ground_m(0, pt, 100, contact, lv, av, material, id));
    EXPECT_FALSE(model->get_wire_ends_m(0, end, vel));
}

TEST_F(FdmTest, MovingDeckIsExtrapolatedInTime)
{
    // A deck 20 m up moving north at 10 m/s, its velocity referring to time 0.
    loadScene("tile 45 45 20\nvelocity 0 10 0 0\nplane 150\n");
    KSSharedPtr<TestModel> model(new TestModel);
    const LocalAxes axes(45, 45);
    const KSVec3<double> p = cart(45, 45, 25);
    const double pt[3] = {p[0], p[1], p[2]};
    ASSERT_TRUE(model->prepare_ground_cache_m(0, 2, pt, 50));

    double contact[3], normal[3], lv[3], av[3];
    const keelson::BVHMaterial* material = nullptr;
    unsigned int id = 0;
    ASSERT_TRUE(model->get_agl_m(1.0, pt, 0, contact, normal, lv, av, material, id));
    EXPECT_NE(id, 0u);
    const KSVec3<double> v(lv[0], lv[1], lv[2]);
    EXPECT_NEAR(v.dot(axes.north), 10.0, 1e-6);
    EXPECT_NEAR((v - axes.north * 10.0).length(), 0.0, 1e-6);

    double m0[16], m1[16];
    ASSERT_TRUE(model->get_body_motion_m(0.0, id, m0, lv, av));
    ASSERT_TRUE(model->get_body_motion_m(1.0, id, m1, lv, av));
    const KSVec3<double> moved(m1[12] - m0[12], m1[13] - m0[13], m1[14] - m0[14]);
    EXPECT_NEAR(moved.dot(axes.north), 10.0, 1e-6);
    EXPECT_NEAR(moved.length(), 10.0, 1e-6);
    EXPECT_FALSE(model->get_body_motion_m(1.0, id + 1000, m1, lv, av));
}

TEST_F(FdmTest, HookCatchesAWireItCrosses)
{
    // An east-west wire half a metre above a deck at 20 m, and a catapult further north.
    loadScene("tile 45 45 20\nplane 200\nwire -20 0 0.5 20 0 0.5\ncatapult 0 50 0.2 0 90 0.2\n");
    KSSharedPtr<TestModel> model(new TestModel);
    const LocalAxes axes(45, 45);
    const KSVec3<double> origin = cart(45, 45, 20);
    auto at = [&](double e, double n, double u) { return origin + axes.east * e + axes.north * n + axes.up * u; };
    const KSVec3<double> p = at(0, 0, 3);
    const double pt[3] = {p[0], p[1], p[2]};
    ASSERT_TRUE(model->prepare_ground_cache_m(0, 1, pt, 100));

    struct Case {
        double north;
        bool caught;
    };
    for (const Case& c : {Case{0, true}, Case{15, false}}) {
        const KSVec3<double> q[4] = {at(0, c.north - 5, 0), at(0, c.north + 5, 0), at(0, c.north + 5, 1),
                                     at(0, c.north - 5, 1)};
        double quad[4][3];
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k)
                quad[i][k] = q[i][k];
        EXPECT_EQ(model->hook_catches_wire_m(0.5, quad), c.caught) << c.north;
    }
    // The miss forgot the wire; catch it again and read its ends.
    const KSVec3<double> q[4] = {at(0, -5, 0), at(0, 5, 0), at(0, 5, 1), at(0, -5, 1)};
    double quad[4][3];
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            quad[i][k] = q[i][k];
    ASSERT_TRUE(model->hook_catches_wire_m(0.5, quad));
    double end[2][3], vel[2][3];
    ASSERT_TRUE(model->get_wire_ends_m(0.5, end, vel));
    EXPECT_NEAR((KSVec3<double>(end[0][0], end[0][1], end[0][2]) - at(-20, 0, 0.5)).length(), 0.0, 1e-3);
    EXPECT_NEAR((KSVec3<double>(end[1][0], end[1][1], end[1][2]) - at(20, 0, 0.5)).length(), 0.0, 1e-3);
    model->release_wire();
    EXPECT_FALSE(model->get_wire_ends_m(0.5, end, vel));

    // The catapult: 50 m north of the point, 2.8 m below it.
    double cend[2][3], cvel[2][3];
    const double d = model->find_catapult_m(0, pt, cend, cvel);
    EXPECT_NEAR(d, std::hypot(50.0, 2.8), 1e-3);
    EXPECT_NEAR((KSVec3<double>(cend[0][0], cend[0][1], cend[0][2]) - at(0, 50, 0.2)).length(), 0.0, 1e-3);
}

TEST_F(FdmTest, NearestGroundFindsThePlaneBelow)
{
    loadScene(kPlane100);
    KSSharedPtr<TestModel> model(new TestModel);
    const KSVec3<double> p = cart(45, 45, 103);
    const double pt[3] = {p[0], p[1], p[2]};
    ASSERT_TRUE(model->prepare_ground_cache_m(0, 1, pt, 20));
    double contact[3], lv[3], av[3];
    const keelson::BVHMaterial* material = nullptr;
    unsigned int id = 0;
    ASSERT_TRUE(model->get_nearest_ground_m(0, pt, 10, contact, lv, av, material, id));
    EXPECT_NEAR((KSVec3<double>(contact[0], contact[1], contact[2]) - p).length(), 3.0, 1e-3);
    EXPECT_FALSE(model->get_nearest_ground_m(0, pt, 2, contact, lv, av, material, id));
    EXPECT_FALSE(model->get_nearest_ground_m(0, pt, -1, contact, lv, av, material, id));
}

// Two tiles meeting along an edge 50 m east of their common point, the second 5 m higher
// and of another material, loaded and unloaded between refills. A refill finds the ground
// of the tile it stands over up to its very edge and nothing of a tile gone, and gathers a
// tile's triangles exactly when its sphere reaches the tile's edge or corner.
TEST_F(FdmTest, RefillsFindTheTilesLoadedNowUpToTheirEdges)
{
    loadScene("material grass\ntile 45 45 100\nuse grass\nplane 50\n");
    std::istringstream eastText("material rock\ntile 45 45 100\nuse rock\nquad 50 -50 5 150 -50 5 150 50 5 50 50 5\n");
    const osg::ref_ptr<osg::Group> eastTile = avReadGroundScene(eastText, "east tile");
    KSSharedPtr<TestModel> model(new TestModel);
    const LocalAxes axes(45, 45);
    const KSVec3<double> origin = cart(45, 45, 100);

    struct Case {
        double east, north, up, radius;
        bool eastLoaded;
        double elevation;       // of the ground below (0: the stand-in's sea)
        const char* material;   // of that ground (null: none)
        double nearest;         // distance to the nearest gathered triangle, < 0: none within the radius
    };
    const Case cases[] = {
        // The probe below the centre, 30 m up: the tile below up to its edge, or the sea.
        {49.9, 0, 30, 10, false, 100, "grass", -1},
        {-49.9, 49.9, 30, 10, false, 100, "grass", -1},
        {50.1, 0, 30, 10, false, 0, nullptr, -1},
        {50.1, 0, 30, 10, true, 105, "rock", -1},
        {49.9, 0, 30, 10, true, 100, "grass", -1},
        {150.1, 0, 30, 10, true, 0, nullptr, -1},
        {50.1, 0, 30, 10, false, 0, nullptr, -1}, // the east tile gone again
        // Spheres beside the first tile: gathered when they reach its edge or corner.
        {55, 0, 5, 8, false, 0, nullptr, std::sqrt(50.0)},
        {56, 0, 5, 7, false, 0, nullptr, -1},
        {53, 53, 3, 5.3, false, 0, nullptr, std::sqrt(27.0)},
        {53, 53, 3, 5, false, 0, nullptr, -1},
    };
    bool loaded = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.east << " " << c.north << " " << c.up << " r " << c.radius
                                          << (c.eastLoaded ? " east tile loaded" : ""));
        if (c.eastLoaded != loaded) {
            if (c.eastLoaded)
                scenery->get_scene_graph()->addChild(eastTile.get());
            else
                scenery->get_scene_graph()->removeChild(eastTile.get());
            loaded = c.eastLoaded;
        }
        const KSVec3<double> p = origin + axes.east * c.east + axes.north * c.north + axes.up * c.up;
        const double pt[3] = {p[0], p[1], p[2]};
        ASSERT_TRUE(model->prepare_ground_cache_m(0, 1, pt, c.radius));
        if (c.nearest < 0) // the sphere stays clear of the ground: its elevation is asked for
            EXPECT_NEAR(model->getGroundCache().get_ground_elevation(), c.elevation, 1e-2);

        double contact[3], normal[3], lv[3], av[3];
        const keelson::BVHMaterial* material = nullptr;
        unsigned int id = 0;
        EXPECT_TRUE(model->get_agl_m(0, pt, 0, contact, normal, lv, av, material, id));
        if (c.nearest < 0) {
            EXPECT_NEAR(KSGeodesy::cartToGeod(KSVec3<double>(contact[0], contact[1], contact[2])).getElevationM(),
                        c.elevation, 1e-2);
            if (c.material) {
                const auto* named = dynamic_cast<const AVSceneMaterial*>(material);
                ASSERT_NE(named, nullptr);
                EXPECT_EQ(named->getName(), c.material);
            } else {
                EXPECT_EQ(material, nullptr);
            }
        }
        const bool found = model->get_nearest_ground_m(0, pt, c.radius, contact, lv, av, material, id);
        EXPECT_EQ(found, c.nearest >= 0);
        if (found)
            EXPECT_NEAR((KSVec3<double>(contact[0], contact[1], contact[2]) - p).length(), c.nearest, 1e-3);
    }
}

// Two tiles of many small squares meet along a line; each tile's probe box hugs its own
// squares. A refill just either side of the line, from a centimetre to metres away, finds the
// ground of the tile below it (the east tile lies 2 m higher), as it does far from the line.
TEST_F(FdmTest, RefillsBesideWhereTwoFineTilesMeetFindTheTileBelow)
{
    std::string text = "material grass\nmaterial rock\n";
    for (const auto& [material, x0, z] : {std::tuple("grass", -400, "0"), std::tuple("rock", 0, "2")}) {
        text += std::string("tile 45 45 100\nuse ") + material + "\n";
        for (int i = 0; i < 40; ++i)
            for (int j = -20; j < 20; ++j) {
                const std::string w = std::to_string(x0 + 10 * i), e = std::to_string(x0 + 10 * i + 10);
                const std::string s = std::to_string(10 * j), n = std::to_string(10 * j + 10);
                text += "quad " + w + " " + s + " " + z + " " + e + " " + s + " " + z + " " + e + " " + n + " " + z +
                        " " + w + " " + n + " " + z + "\n";
            }
    }
    loadScene(text);
    KSSharedPtr<TestModel> model(new TestModel);
    const LocalAxes axes(45, 45);
    const KSVec3<double> origin = cart(45, 45, 100);
    for (int round = 0; round < 2; ++round) // the second after every tile has its packed form
        for (double east : {-150.0, -3.0, -1.0, -0.5, -0.01, 0.01, 0.5, 1.0, 3.0, 150.0})
            for (double north : {-123.4, 0.3, 56.7}) {
                SCOPED_TRACE(::testing::Message() << "round " << round << " east " << east << " north " << north);
                const KSVec3<double> p = origin + axes.east * east + axes.north * north + axes.up * 30.0;
                const double pt[3] = {p[0], p[1], p[2]};
                ASSERT_TRUE(model->prepare_ground_cache_m(0, 1, pt, 10));
                EXPECT_NEAR(model->getGroundCache().get_ground_elevation(), east < 0 ? 100.0 : 102.0, 1e-2);
                double contact[3], normal[3], lv[3], av[3];
                const keelson::BVHMaterial* material = nullptr;
                unsigned int id = 0;
                EXPECT_TRUE(model->get_agl_m(0, pt, 0, contact, normal, lv, av, material, id));
                const auto* named = dynamic_cast<const AVSceneMaterial*>(material);
                ASSERT_NE(named, nullptr);
                EXPECT_EQ(named->getName(), east < 0 ? "grass" : "rock");
            }
}

// Tiles placed through transforms of both kinds, one inside the other, answer where their
// transforms put them: an outer transform of its own kind raises a tile by 5 m and holds a
// matrix transform raising a second tile by 3 m more. The probe below a sphere clear of the
// ground finds each tile through every frame above it, and a sphere reaching both tiles at
// once gathers each in its own frame, with its material.
TEST_F(FdmTest, TilesBelowNestedTransformsAnswerWhereTheirTransformsPutThem)
{
    const LocalAxes axes(45, 45);
    std::istringstream westText("material b\ntile 45 45 100\nuse b\nquad 100 -50 0 200 -50 0 200 50 0 100 50 0\n");
    std::istringstream eastText("material c\ntile 45 45 100\nuse c\nquad 200 -50 0 300 -50 0 300 50 0 200 50 0\n");
    osg::ref_ptr<osg::PositionAttitudeTransform> outer = new osg::PositionAttitudeTransform;
    outer->setPosition(osg::Vec3d(axes.up[0], axes.up[1], axes.up[2]) * 5);
    outer->addChild(avReadGroundScene(westText, "west tile").get());
    osg::ref_ptr<osg::MatrixTransform> inner =
        new osg::MatrixTransform(osg::Matrixd::translate(osg::Vec3d(axes.up[0], axes.up[1], axes.up[2]) * 3));
    inner->addChild(avReadGroundScene(eastText, "east tile").get());
    outer->addChild(inner.get());
    scenery->get_scene_graph()->addChild(outer.get());
    KSSharedPtr<TestModel> model(new TestModel);
    const KSVec3<double> origin = cart(45, 45, 100);

    struct Case {
        double east, up, radius; // the refill's centre and radius
        double queryEast;        // where get_agl asks from, 30 m up
        double elevation;        // of the ground below it (0: the stand-in's sea)
        const char* material;    // of that ground (null: none)
    };
    const Case cases[] = {
        {150, 30, 10, 150, 105, "b"}, {250, 30, 10, 250, 108, "c"}, {50, 30, 10, 50, 0, nullptr},
        {200, 6, 60, 150, 105, "b"},  {200, 6, 60, 250, 108, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "refill at " << c.east << " " << c.up << " r " << c.radius << ", ask at "
                                          << c.queryEast);
        const KSVec3<double> p = origin + axes.east * c.east + axes.up * c.up;
        const double pt[3] = {p[0], p[1], p[2]};
        ASSERT_TRUE(model->prepare_ground_cache_m(0, 1, pt, c.radius));
        if (c.radius < 30) // the sphere stays clear of the ground: its elevation is asked for
            EXPECT_NEAR(model->getGroundCache().get_ground_elevation(), c.elevation, 1e-2);

        const KSVec3<double> q = origin + axes.east * c.queryEast + axes.up * 30;
        const double qt[3] = {q[0], q[1], q[2]};
        double contact[3], normal[3], lv[3], av[3];
        const keelson::BVHMaterial* material = nullptr;
        unsigned int id = 0;
        EXPECT_TRUE(model->get_agl_m(0, qt, 0, contact, normal, lv, av, material, id));
        EXPECT_NEAR(KSGeodesy::cartToGeod(KSVec3<double>(contact[0], contact[1], contact[2])).getElevationM(),
                    c.elevation, 1e-2);
        if (c.material) {
            const auto* named = dynamic_cast<const AVSceneMaterial*>(material);
            ASSERT_NE(named, nullptr);
            EXPECT_EQ(named->getName(), c.material);
            EXPECT_NEAR(KSVec3<double>(normal[0], normal[1], normal[2]).dot(axes.up), 1.0, 1e-4);
        } else {
            EXPECT_EQ(material, nullptr);
        }
    }
}

// The terrain branch lists its tiles' collision trees, and a refill reading the list
// answers as a walk of the same nodes: the same tiles hang both under the branch and under
// a plain group of the scene, and each refill is made once through each (the other masked
// out). The scene changes between the steps as the scenery changes it: tiles load into the
// branch, a tile's content is merged into its level of detail after the tile was listed,
// transforms move inside and above a tile, the level of detail's range leaves out its
// child, a switch inside a tile leaves its child out, tiles unload.
TEST_F(FdmTest, ListedTilesAnswerAsAWalkOfTheirNodesAsTilesLoadMoveAndUnload)
{
    const LocalAxes axes(45, 45);
    const osg::Vec3d up(axes.up[0], axes.up[1], axes.up[2]);
    auto read = [](const char* text, const char* name) {
        std::istringstream in(text);
        return avReadGroundScene(in, name);
    };
    osg::ref_ptr<osg::PositionAttitudeTransform> outer = new osg::PositionAttitudeTransform;
    outer->setPosition(up * 5);
    outer->addChild(read("material b\ntile 45 45 100\nuse b\nquad 100 -50 0 200 -50 0 200 50 0 100 50 0\n", "west").get());
    osg::ref_ptr<osg::MatrixTransform> inner = new osg::MatrixTransform(osg::Matrixd::translate(up * 3));
    inner->addChild(read("material c\ntile 45 45 100\nuse c\nquad 200 -50 0 300 -50 0 300 50 0 200 50 0\n", "east").get());
    outer->addChild(inner.get());
    // A switch inside a tile: the list holds it, and the refill walks it.
    osg::ref_ptr<osg::Switch> southSwitch = new osg::Switch;
    southSwitch->addChild(read("material e\ntile 45 45 102\nuse e\nquad 100 -150 0 300 -150 0 300 -50 0 100 -50 0\n", "south").get());
    outer->addChild(southSwitch.get());
    osg::ref_ptr<osg::Node> northTile =
        read("material d\ntile 45 45 104\nuse d\nquad 100 50 0 300 50 0 300 150 0 100 150 0\n", "north");
    osg::ref_ptr<osg::LOD> north = new osg::LOD; // loaded later, as the pager merges a tile
    // Tiles without levels of detail or switches, whose lists the branch comes to read as its
    // last look left them while nothing changes: each change must still be seen, also where
    // a cull read the bounds again before the refill.
    osg::ref_ptr<osg::PositionAttitudeTransform> steadyWest = new osg::PositionAttitudeTransform;
    steadyWest->setPosition(up * 4);
    steadyWest->addChild(read("material f\ntile 45 45 100\nuse f\nquad 100 -50 0 200 -50 0 200 50 0 100 50 0\n", "west").get());
    osg::ref_ptr<osg::MatrixTransform> steadyEastFrame = new osg::MatrixTransform(osg::Matrixd::translate(up * 2));
    steadyEastFrame->addChild(read("material g\ntile 45 45 100\nuse g\nquad 200 -50 0 300 -50 0 300 50 0 200 50 0\n", "east").get());
    osg::ref_ptr<osg::Group> steadyEast = new osg::Group;
    steadyEast->addChild(steadyEastFrame.get());
    osg::ref_ptr<osg::Node> steadyNorth =
        read("material h\ntile 45 45 104\nuse h\nquad 100 50 0 300 50 0 300 150 0 100 150 0\n", "north");
    osg::ref_ptr<osg::Node> steadySouth =
        read("material i\ntile 45 45 102\nuse i\nquad 100 -150 0 300 -150 0 300 -50 0 100 -50 0\n", "south");

    auto* branch = dynamic_cast<AVTileBranch*>(scenery->getTerrainBranch());
    ASSERT_NE(branch, nullptr);
    osg::ref_ptr<osg::Group> plain = new osg::Group;
    scenery->get_scene_graph()->addChild(plain.get());
    auto load = [&](osg::Node* tile) {
        branch->addChild(tile);
        plain->addChild(tile);
    };
    auto unload = [&](osg::Node* tile) {
        branch->removeChild(tile);
        plain->removeChild(tile);
    };

    struct Answer {
        bool found = false;
        double elevation = 0;
        bool hit[3] = {};
        KSVec3<double> contact[3], normal[3];
        const keelson::BVHMaterial* material[3] = {};
    };
    KSSharedPtr<TestModel> model(new TestModel);
    const KSVec3<double> origin = cart(45, 45, 100);
    // Refills above each tile, where the west and east tiles meet, and over all three.
    struct Refill {
        double east, north, up, radius;
    };
    const Refill refills[] = {{150, 0, 30, 10}, {250, 0, 30, 10}, {200, 0, 6, 60}, {200, 100, 30, 10}, {200, 50, 5, 120}, {200, -100, 30, 10}};
    auto answer = [&](const Refill& r, bool listed) {
        branch->setNodeMask(listed ? ~0u : 0u);
        plain->setNodeMask(listed ? 0u : ~0u);
        Answer a;
        const KSVec3<double> p = origin + axes.east * r.east + axes.north * r.north + axes.up * r.up;
        const double pt[3] = {p[0], p[1], p[2]};
        a.found = model->prepare_ground_cache_m(0, 1, pt, r.radius);
        a.elevation = model->getGroundCache().get_ground_elevation();
        const double queryEast[3] = {150, 250, 200};
        for (int i = 0; i < 3; ++i) {
            const KSVec3<double> q = origin + axes.east * queryEast[i] + axes.north * (r.north * 0.9) + axes.up * 30;
            const double qt[3] = {q[0], q[1], q[2]};
            double contact[3], normal[3], lv[3], av[3];
            unsigned int id = 0;
            a.hit[i] = model->get_agl_m(0, qt, 0, contact, normal, lv, av, a.material[i], id);
            a.contact[i] = {contact[0], contact[1], contact[2]};
            a.normal[i] = {normal[0], normal[1], normal[2]};
        }
        return a;
    };

    struct Step {
        const char* what;
        std::function<void()> change;
        size_t listedTiles; // tiles of the branch that its list stands for
    };
    const Step steps[] = {
        {"tiles load", [&] { load(outer.get()); load(north.get()); }, 2},
        {"a tile's content merged", [&] { north->addChild(northTile.get(), 0, 1e4); }, 2},
        {"a transform inside a tile moves", [&] { inner->setMatrix(osg::Matrixd::translate(up * 8)); }, 2},
        {"a tile's own transform moves", [&] { outer->setPosition(up * 2); }, 2},
        {"a level of detail leaves its child out", [&] { north->setRange(0, 10, 1e4); }, 2},
        {"a level of detail takes its child back", [&] { north->setRange(0, 0, 1e4); }, 2},
        {"a switch inside a tile leaves its child out", [&] { southSwitch->setValue(0, false); }, 2},
        {"a tile unloads", [&] { unload(outer.get()); }, 1},
        {"every tile unloads", [&] { unload(north.get()); }, 0},
        {"tiles without levels of detail or switches load", [&] { load(steadyWest.get()); load(steadyEast.get()); }, 2},
        {"a transform inside a tile moves and a cull reads the branch's bound",
         [&] {
             steadyEastFrame->setMatrix(osg::Matrixd::translate(up * 7));
             branch->getBound();
         },
         2},
        {"a tile's content grows and a cull reads only the tile's bound",
         [&] {
             steadyEast->addChild(
                 read("material j\ntile 45 45 100\nuse j\nquad 100 60 0 300 60 0 300 140 0 100 140 0\n", "more").get());
             steadyEast->getBound();
         },
         2},
        {"a tile loads with its node mask off",
         [&] {
             steadyNorth->setNodeMask(0);
             load(steadyNorth.get());
         },
         2},
        {"the tile's node mask lets the refill in", [&] { steadyNorth->setNodeMask(~0u); }, 3},
        {"a listed tile's node mask shuts the refill out", [&] { steadyNorth->setNodeMask(0); }, 2},
        {"and lets it in again", [&] { steadyNorth->setNodeMask(~0u); }, 3},
        {"a tile is replaced",
         [&] {
             branch->replaceChild(steadyWest.get(), steadySouth.get());
             plain->replaceChild(steadyWest.get(), steadySouth.get());
         },
         3},
        {"a tile's own transform moves", [&] { steadyWest->setPosition(up * 9); }, 3}, // no longer a tile
        {"every tile unloads",
         [&] {
             unload(steadySouth.get());
             unload(steadyEast.get());
             unload(steadyNorth.get());
         },
         0},
    };
    for (const Step& step : steps) {
        step.change();
        for (const Refill& r : refills) {
            SCOPED_TRACE(::testing::Message() << step.what << ": refill at " << r.east << " " << r.north << " "
                                              << r.up << " r " << r.radius);
            const Answer listed = answer(r, true), walked = answer(r, false);
            EXPECT_EQ(listed.found, walked.found);
            EXPECT_NEAR(listed.elevation, walked.elevation, 1e-6);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(listed.hit[i], walked.hit[i]) << i;
                EXPECT_LT((listed.contact[i] - walked.contact[i]).length(), 1e-6) << i;
                EXPECT_LT((listed.normal[i] - walked.normal[i]).length(), 1e-6) << i;
                EXPECT_EQ(listed.material[i], walked.material[i]) << i;
            }
        }
        // Asked as a refill asks, of the tiles in view only.
        size_t listedTiles = 0;
        for (AVTileBranch::Tile& tile : branch->tiles())
            listedTiles += (tile.node->getNodeMask() & 1) && branch->listed(tile) ? 1 : 0;
        EXPECT_EQ(listedTiles, step.listedTiles) << step.what;
    }
    // The tiles' bound watches leave with them.
    EXPECT_EQ(outer->getComputeBoundingSphereCallback(), nullptr);
    EXPECT_EQ(north->getComputeBoundingSphereCallback(), nullptr);
    EXPECT_EQ(steadyEast->getComputeBoundingSphereCallback(), nullptr);
}

// A model read through the loader carries its collision tree: a 40 m cube, turned and
// placed on the earth, answers every downward probe (from above, beside and inside it)
// where a scan of its twelve triangles puts the nearest hit, and where the probe misses it
// the cache's ground plane answers.
TEST_F(FdmTest, ALoadedModelsCollisionTreeAnswersAsAScanOfItsTriangles)
{
    const KSPath file = home / "cube.obj";
    std::ofstream(file.utf8Str()) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                                     "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
    osg::ref_ptr<osg::Node> cube = osgDB::readRefNodeFile(file.utf8Str());
    ASSERT_TRUE(cube);
    const osg::Matrixd place = osg::Matrixd::scale(40, 40, 40) * osg::Matrixd::rotate(osg::DegreesToRadians(30.0), 0, 0, 1) *
                               keelson::makeLocalFrameMatrix(KSGeod::fromDegM(45, 45, 100));
    osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform(place);
    placed->addChild(cube.get());
    scenery->get_scene_graph()->addChild(placed.get());

    // The triangles the loader made (it turns the file's y-up axes to z-up), in world
    // coordinates: the scan's own copy.
    struct Triangles : osg::NodeVisitor {
        Triangles() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        struct Collect {
            std::vector<std::array<KSVec3<double>, 3>>* out = nullptr;
            osg::Matrixd toWorld;
            void operator()(const osg::Vec3& a, const osg::Vec3& b, const osg::Vec3& c)
            {
                auto w = [&](const osg::Vec3& v) {
                    const osg::Vec3d p = osg::Vec3d(v) * toWorld;
                    return KSVec3<double>(p.x(), p.y(), p.z());
                };
                out->push_back({w(a), w(b), w(c)});
            }
        };
        void apply(osg::Geode& geode) override
        {
            osg::TriangleFunctor<Collect> functor;
            functor.out = &all;
            functor.toWorld = osg::computeLocalToWorld(getNodePath());
            for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
                geode.getDrawable(i)->accept(functor);
        }
        std::vector<std::array<KSVec3<double>, 3>> all;
    } collected;
    placed->accept(collected);
    const std::vector<std::array<KSVec3<double>, 3>>& triangles = collected.all;
    ASSERT_EQ(triangles.size(), 12u);
    // Sample points in the cube's own frame as loaded: its bounding box, widened.
    const osg::BoundingBox box = [&] {
        osg::ComputeBoundsVisitor bounds;
        cube->accept(bounds);
        return bounds.getBoundingBox();
    }();
    auto world = [&](const osg::Vec3d& unit) {
        const osg::Vec3d local(box.xMin() + unit.x() * (box.xMax() - box.xMin()),
                               box.yMin() + unit.y() * (box.yMax() - box.yMin()),
                               box.zMin() + unit.z() * (box.zMax() - box.zMin()));
        const osg::Vec3d w = local * place;
        return KSVec3<double>(w.x(), w.y(), w.z());
    };

    KSSharedPtr<TestModel> model(new TestModel);
    const KSVec3<double> centre = world(osg::Vec3d(0.5, 0.5, 2));
    const double c[3] = {centre[0], centre[1], centre[2]};
    ASSERT_TRUE(model->prepare_ground_cache_m(0, 1, c, 200));
    const KSGeod centreGeod = KSGeodesy::cartToGeod(centre);
    const KSVec3<double> down =
        KSQuat<double>::fromLonLat(centreGeod.getLongitudeRad(), centreGeod.getLatitudeRad()).rotate({0, 0, 1});

    // The nearest hit along the probe, by the scan.
    auto scan = [&](const KSVec3<double>& from) -> std::optional<KSVec3<double>> {
        std::optional<double> best;
        for (const auto& t : triangles) {
            const KSVec3<double> e1 = t[1] - t[0], e2 = t[2] - t[0];
            const KSVec3<double> h = down.cross(e2);
            const double a = e1.dot(h);
            if (std::fabs(a) < 1e-12)
                continue;
            const KSVec3<double> s = from - t[0];
            const double u = s.dot(h) / a;
            const KSVec3<double> q = s.cross(e1);
            const double v = down.dot(q) / a;
            const double d = e2.dot(q) / a;
            if (u < 0 || v < 0 || u + v > 1 || d < 0)
                continue;
            if (!best || d < *best)
                best = d;
        }
        if (!best)
            return std::nullopt;
        return from + down * *best;
    };

    int hits = 0, misses = 0;
    for (double z : {0.5, 1.5})
        for (double x = -0.25; x <= 1.25; x += 0.1)
            for (double y = -0.25; y <= 1.25; y += 0.1) {
                const KSVec3<double> from = world(osg::Vec3d(x, y, z));
                const double pt[3] = {from[0], from[1], from[2]};
                double contact[3], normal[3], lv[3], av[3];
                const keelson::BVHMaterial* material = nullptr;
                unsigned int id = 0;
                ASSERT_TRUE(model->get_agl_m(0, pt, 0, contact, normal, lv, av, material, id));
                const KSVec3<double> got(contact[0], contact[1], contact[2]);
                if (const auto expected = scan(from)) {
                    ++hits;
                    EXPECT_NEAR((got - *expected).length(), 0.0, 1e-6) << x << " " << y << " " << z;
                } else {
                    ++misses;
                    EXPECT_NEAR(KSGeodesy::cartToGeod(got).getElevationM(), model->getGroundCache().get_ground_elevation(),
                                1e-6)
                        << x << " " << y << " " << z;
                }
            }
    EXPECT_GT(hits, 0);
    EXPECT_GT(misses, 0);
}

// Plain groups nest the trees, one group is masked out and a switch leaves its child out;
// each refill must find the ground of what the walk enters, and only that, as the scene
// changes between refills (the mask and the switch turned on, a group added, then both
// turned off again), one cache refilled again and again answering as a fresh one does.
TEST_F(FdmTest, GroupsMasksAndSwitchesAboveTheTreesDecideWhatARefillFinds)
{
    const LocalAxes axes(45, 45);
    auto read = [](const std::string& material, double height, double east0, double east1) {
        std::ostringstream text;
        text << "material " << material << "\ntile 45 45 " << height << "\nuse " << material << "\nquad " << east0
             << " -50 0 " << east1 << " -50 0 " << east1 << " 50 0 " << east0 << " 50 0\n";
        std::istringstream in(text.str());
        return avReadGroundScene(in, material);
    };
    osg::Group* root = scenery->get_scene_graph();
    osg::ref_ptr<osg::Group> masked = new osg::Group;
    masked->addChild(read("masked", 120, 0, 100).get());
    masked->setNodeMask(0);
    root->addChild(masked.get());
    osg::ref_ptr<osg::Switch> switched = new osg::Switch;
    switched->addChild(read("switched", 110, 0, 100).get(), false);
    root->addChild(switched.get());
    osg::ref_ptr<osg::Group> outer = new osg::Group, inner = new osg::Group;
    inner->addChild(read("deep", 100, 0, 100).get());
    outer->addChild(inner.get());
    root->addChild(outer.get());
    osg::ref_ptr<osg::Group> side = new osg::Group;
    side->addChild(read("side", 105, 200, 300).get());
    osg::ref_ptr<osg::Group> late = new osg::Group;
    late->addChild(read("late", 103, 400, 500).get());
    // A group that holds nothing until the last step, where a refill must find what is put in it.
    osg::ref_ptr<osg::Group> empty = new osg::Group;
    root->addChild(empty.get());

    struct Place {
        double east, up, radius;
    };
    // Above each piece of ground, 20 m up with a sphere short of it and 2 m up with one
    // that reaches it, and where no piece is.
    const Place places[] = {{50, 20, 10}, {50, 2, 10}, {250, 20, 10}, {250, 2, 10}, {450, 20, 10}, {450, 2, 10}, {700, 20, 10}};
    struct Step {
        const char* what;
        std::function<void()> change;
        // The ground found above each piece: material and elevation (none: the sea).
        const char* over[3];
        double elevation[3];
    };
    const Step steps[] = {
        {"as made", [] {}, {"deep", nullptr, nullptr}, {100, 0, 0}},
        {"side added", [&] { root->addChild(side.get()); }, {"deep", "side", nullptr}, {100, 105, 0}},
        {"switch on", [&] { switched->setAllChildrenOn(); }, {"switched", "side", nullptr}, {110, 105, 0}},
        {"mask on", [&] { masked->setNodeMask(~0u); }, {"masked", "side", nullptr}, {120, 105, 0}},
        {"late added in a group", [&] { outer->addChild(late.get()); }, {"masked", "side", "late"}, {120, 105, 103}},
        {"mask and switch off, side removed",
         [&] {
             masked->setNodeMask(0);
             switched->setAllChildrenOff();
             root->removeChild(side.get());
         },
         {"deep", nullptr, "late"},
         {100, 0, 103}},
        {"side put in the group that held nothing", [&] { empty->addChild(side.get()); }, {"deep", "side", "late"},
         {100, 105, 103}},
    };
    const KSVec3<double> origin = cart(45, 45, 0);
    KSSharedPtr<TestModel> used(new TestModel);
    for (const Step& step : steps) {
        step.change();
        for (const Place& place : places) {
            const int piece = place.east < 200 ? 0 : place.east < 400 ? 1 : place.east < 600 ? 2 : -1;
            const char* material = piece >= 0 ? step.over[piece] : nullptr;
            const double ground = piece >= 0 ? step.elevation[piece] : 0;
            SCOPED_TRACE(::testing::Message() << step.what << ", at " << place.east << " m east, " << place.up
                                              << " m above " << ground);
            const KSVec3<double> p = origin + axes.east * place.east + axes.up * (ground + place.up);
            const double pt[3] = {p[0], p[1], p[2]};
            KSSharedPtr<TestModel> fresh(new TestModel);
            struct Answer {
                double elevation = 0;
                KSVec3<double> contact;
                std::string material;
                bool nearest = false;
            } answers[2];
            TestModel* models[2] = {used.get(), fresh.get()};
            for (int m = 0; m < 2; ++m) {
                Answer& a = answers[m];
                ASSERT_TRUE(models[m]->prepare_ground_cache_m(0, 1, pt, place.radius));
                a.elevation = models[m]->getGroundCache().get_ground_elevation();
                double contact[3], normal[3], lv[3], av[3];
                const keelson::BVHMaterial* found = nullptr;
                unsigned int id = 0;
                models[m]->get_agl_m(0, pt, 0, contact, normal, lv, av, found, id);
                a.contact = {contact[0], contact[1], contact[2]};
                const auto* named = dynamic_cast<const AVSceneMaterial*>(found);
                a.material = named ? named->getName() : std::string("none");
                double nearest[3];
                a.nearest = models[m]->get_nearest_ground_m(0, pt, place.radius, nearest, lv, av, found, id);
            }
            const Answer& a = answers[0];
            EXPECT_EQ(a.material, material ? material : "none");
            // The ground below: found in the sphere's tree where the sphere reaches it (which
            // then holds it), else below the sphere (the tiles' planes are flat in their
            // frame, the sea follows the ellipsoid).
            EXPECT_NEAR(KSGeodesy::cartToGeod(a.contact).getElevationM(), ground, 0.05);
            EXPECT_EQ(a.nearest, material != nullptr && place.up < place.radius);
            if (place.up > place.radius) {
                EXPECT_NEAR(a.elevation, ground, 0.05);
            }
            EXPECT_EQ(a.elevation, answers[1].elevation);
            EXPECT_EQ(a.contact, answers[1].contact);
            EXPECT_EQ(a.material, answers[1].material);
            EXPECT_EQ(a.nearest, answers[1].nearest);
        }
    }
}

// Four tiles meet at a corner, each at its own height, under the terrain branch, and a
// turning deck moves beside them. One cache refilled at every place in turn, forth and back,
// answers at each as a cache made there for that refill alone: inside a tile, beside an edge,
// at the corner where the four meet (clear of the ground, and reaching into all four), over
// the deck, and far from any tile. A tile that moves while the refills are away from it is
// found where it went when they come back.
// What a cache refilled at a point answers there: the ground below it and two points beside
// it (contact, normal, velocity, material, body), the nearest ground, the motion of the body
// below, and the ground below a grid of points out to beyond the sphere's edge (what the
// cache holds there).
struct Answer {
    bool found = false;
    double elevation = 0;
    bool hit[3] = {}, nearest = false, moving = false;
    KSVec3<double> contact[3], normal[3], velocity[3], nearestPoint;
    const keelson::BVHMaterial* material[3] = {};
    unsigned int id[3] = {};
    double bodyToWorld[16] = {};
    std::vector<std::tuple<bool, KSVec3<double>, unsigned int>> grid;
};

// Refills `model` for [start, end] and asks it at the interval's middle.
Answer refillAndAsk(TestModel& model, const KSVec3<double>& p, double radius, const LocalAxes& axes, double start = 0,
                    double end = 1)
{
    Answer a;
    const double pt[3] = {p[0], p[1], p[2]};
    const double middle = (start + end) / 2;
    a.found = model.prepare_ground_cache_m(start, end, pt, radius);
    a.elevation = model.getGroundCache().get_ground_elevation();
    const double offsets[3][2] = {{0, 0}, {-0.5, 0.4}, {0.6, -0.3}};
    for (int i = 0; i < 3; ++i) {
        const KSVec3<double> q = p + axes.east * offsets[i][0] + axes.north * offsets[i][1];
        const double qt[3] = {q[0], q[1], q[2]};
        double contact[3], normal[3], lv[3], av[3];
        a.hit[i] = model.get_agl_m(middle, qt, 0, contact, normal, lv, av, a.material[i], a.id[i]);
        a.contact[i] = {contact[0], contact[1], contact[2]};
        a.normal[i] = {normal[0], normal[1], normal[2]};
        a.velocity[i] = {lv[0], lv[1], lv[2]};
    }
    double contact[3], lv[3], av[3];
    const keelson::BVHMaterial* material = nullptr;
    unsigned int id = 0;
    a.nearest = model.get_nearest_ground_m(middle, pt, radius, contact, lv, av, material, id);
    a.nearestPoint = a.nearest ? KSVec3<double>(contact[0], contact[1], contact[2]) : KSVec3<double>();
    if (a.id[0] != 0)
        a.moving = model.get_body_motion_m(middle, a.id[0], a.bodyToWorld, lv, av);
    for (int i = -6; i <= 6; ++i)
        for (int j = -6; j <= 6; ++j) {
            const KSVec3<double> q = p + axes.east * (0.3 * i * radius) + axes.north * (0.3 * j * radius);
            const double qt[3] = {q[0], q[1], q[2]};
            double normal[3], lv2[3], av2[3];
            unsigned int body = 0;
            const bool hit = model.get_agl_m(middle, qt, 0, contact, normal, lv2, av2, material, body);
            a.grid.emplace_back(hit, KSVec3<double>(contact[0], contact[1], contact[2]), body);
        }
    return a;
}

void expectSameAnswers(const Answer& a, const Answer& b)
{
    EXPECT_EQ(a.found, b.found);
    EXPECT_EQ(a.elevation, b.elevation);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.hit[i], b.hit[i]) << i;
        EXPECT_EQ(a.contact[i], b.contact[i]) << i;
        EXPECT_EQ(a.normal[i], b.normal[i]) << i;
        EXPECT_EQ(a.velocity[i], b.velocity[i]) << i;
        EXPECT_EQ(a.material[i], b.material[i]) << i;
        EXPECT_EQ(a.id[i], b.id[i]) << i;
    }
    EXPECT_EQ(a.nearest, b.nearest);
    EXPECT_EQ(a.nearestPoint, b.nearestPoint);
    EXPECT_EQ(a.moving, b.moving);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a.bodyToWorld[i], b.bodyToWorld[i]) << i;
    EXPECT_EQ(a.grid, b.grid);
}

// A deck of `side` x `side` squares of 5 m, its middle below the frame's origin at `elevation`,
// moving north and turning; the squares for which `keep` is false are left out.
osg::ref_ptr<osg::Group> deckOf(int side, const std::function<bool(int, int)>& keep, double elevation = 20)
{
    std::ostringstream text;
    text << "material deck\ntile 45 45 " << elevation << "\nvelocity 0 10 0 0 0.02\nuse deck\n";
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            if (!keep(i, j))
                continue;
            const double e0 = 5.0 * (i - side / 2), n0 = 5.0 * (j - side / 2), e1 = e0 + 5, n1 = n0 + 5;
            const double h = 0.3 * std::sin(i * 0.7) * std::cos(j * 0.5);
            text << "quad " << e0 << " " << n0 << " " << h << " " << e1 << " " << n0 << " " << h << " " << e1 << " " << n1
                 << " " << h << " " << e0 << " " << n1 << " " << h << "\n";
        }
    std::istringstream in(text.str());
    return avReadGroundScene(in, "deck");
}

TEST_F(FdmTest, OneCacheRefilledOverAChangingDeckAnswersAsAFreshCache)
{
    // A cache refilled step after step over a deck of many triangles keeps the parts of the
    // deck's tree its last refill made (around a point that moved a little), and the copy of
    // the deck's frame; in between the deck moves, loses triangles, goes and comes back, and
    // for a while a second, smaller deck lies above it (two moving bodies in each refill). At
    // every step the cache answers as a fresh one does.
    const LocalAxes axes(45, 45);
    osg::Group* root = scenery->get_scene_graph();
    osg::ref_ptr<osg::Group> deck = deckOf(24, [](int, int) { return true; });
    osg::ref_ptr<osg::Group> upper = deckOf(10, [](int i, int j) { return (i + j) % 4 != 1; }, 22.5);
    root->addChild(deck.get());
    KSSharedPtr<TestModel> used(new TestModel);
    int onDeck = 0, bothDecks = 0;
    for (int step = 0; step < 48; ++step) {
        SCOPED_TRACE(::testing::Message() << "step " << step);
        if (step == 24)
            root->addChild(upper.get());
        if (step == 34)
            root->removeChild(upper.get());
        if (step == 12) {
            // The deck moves 3 m north.
            auto* frame = dynamic_cast<osg::MatrixTransform*>(deck->getChild(0));
            ASSERT_NE(frame, nullptr);
            const osg::Vec3d north(axes.north[0], axes.north[1], axes.north[2]);
            frame->setMatrix(frame->getMatrix() * osg::Matrixd::translate(north * 3));
        }
        if (step == 20 || step == 30) {
            // Another deck in its place: without every fifth square, then without a strip.
            root->removeChild(deck.get());
            deck = step == 20 ? deckOf(24, [](int i, int j) { return (i * 24 + j) % 5 != 2; })
                              : deckOf(24, [](int i, int) { return i < 8 || i > 10; });
            root->addChild(deck.get());
        }
        if (step == 36)
            root->removeChild(deck.get()); // gone for two steps
        if (step == 38)
            root->addChild(deck.get());
        const KSVec3<double> p = cart(45, 45, 27.5) + axes.east * (-30 + 1.3 * step) + axes.north * (0.4 * step);
        const double radius = 8 + (step % 3);
        KSSharedPtr<TestModel> fresh(new TestModel);
        const Answer a = refillAndAsk(*used, p, radius, axes), b = refillAndAsk(*fresh, p, radius, axes);
        expectSameAnswers(a, b);
        onDeck += a.moving;
        // With both decks, the lower one shows through the upper one's gaps, as itself.
        std::set<unsigned int> bodies;
        for (const auto& [hit, contact, body] : a.grid)
            if (hit && body != 0)
                bodies.insert(body);
        bothDecks += step >= 24 && step < 34 && bodies.size() == 2;
    }
    EXPECT_GT(onDeck, 30) << "most refills find the deck below";
    EXPECT_GE(bothDecks, 8) << "both decks are found while both are there";
}

TEST_F(FdmTest, OneCacheRefilledOverADeckTurningAtChangingRatesAndTimesAnswersAsAFreshCache)
{
    // The deck's turns over a refill's interval are kept from one refill to the next while
    // the deck's rate of turn and the interval's offsets from its reference time stay the
    // same. Each setting below holds for two refills (the second refill keeps the turns) and
    // the next changes a term: the interval's start and end, its end alone, its start alone,
    // each axis of the rate of turn, the deck's reference time (the interval then starts at
    // it, and next ends at it), no turn at all. At every refill the cache answers as a fresh
    // one does.
    const LocalAxes axes(45, 45);
    osg::ref_ptr<osg::Group> deck = deckOf(24, [](int, int) { return true; });
    scenery->get_scene_graph()->addChild(deck.get());
    KSSceneUserData* userData = KSSceneUserData::getOrCreateSceneUserData(deck->getChild(0));
    ASSERT_NE(userData->getVelocity(), nullptr);
    KSSceneUserData::Velocity* velocity = userData->getOrCreateVelocity();
    struct Setting {
        double start, end;
        KSVec3<double> angular;
        double referenceTime;
    };
    const Setting settings[] = {
        {0, 1, {0, 0, 0.02}, 0},         {2, 3, {0, 0, 0.02}, 0},         {2, 2.5, {0, 0, 0.02}, 0},
        {1.5, 2.5, {0, 0, 0.02}, 0},     {1.5, 2.5, {0, 0, 0.3}, 0},      {1.5, 2.5, {0.1, 0, 0.3}, 0},
        {1.5, 2.5, {0.1, -0.2, 0.3}, 0}, {1.5, 2.5, {0.1, -0.2, 0.3}, 1.5}, {0.5, 1.5, {0.1, -0.2, 0.3}, 1.5},
        {-1, 1.5, {0.1, -0.2, 0.3}, 1.5}, {-1, 1.5, {0, 0, 0}, 1.5},      {-1, 1.5, {0, 0, -0.3}, 1.5},
    };
    KSSharedPtr<TestModel> used(new TestModel);
    int onDeck = 0, step = 0;
    for (const Setting& setting : settings) {
        velocity->angular = setting.angular;
        velocity->referenceTime = setting.referenceTime;
        for (int again = 0; again < 2; ++again, ++step) {
            SCOPED_TRACE(::testing::Message() << "step " << step);
            const KSVec3<double> p = cart(45, 45, 27.5) + axes.east * (-12 + 0.7 * step) + axes.north * (0.3 * step);
            KSSharedPtr<TestModel> fresh(new TestModel);
            const Answer a = refillAndAsk(*used, p, 9, axes, setting.start, setting.end);
            const Answer b = refillAndAsk(*fresh, p, 9, axes, setting.start, setting.end);
            expectSameAnswers(a, b);
            onDeck += a.moving;
        }
    }
    EXPECT_GT(onDeck, 16) << "most refills find the deck below";
}

TEST_F(FdmTest, ARefillOverADeckTurningFastFindsTheDeckWhereItHasTurnedTo)
{
    // A deck turning fast about its upright axis, the aircraft well off that axis: over the
    // refill's interval the deck below it has turned tens of metres from where it lay at its
    // reference time, and from where a turn the other way would put it, much farther than the
    // refill's radius. The refill gathers the deck where it lies over the interval (the
    // aircraft's place taken back into the deck's frame at the interval's start and end), so
    // the ground found below the aircraft at the interval's middle is the deck's, right below.
    const LocalAxes axes(45, 45);
    osg::ref_ptr<osg::Group> deck = deckOf(24, [](int, int) { return true; });
    scenery->get_scene_graph()->addChild(deck.get());
    KSSceneUserData::Velocity* velocity =
        KSSceneUserData::getOrCreateSceneUserData(deck->getChild(0))->getOrCreateVelocity();
    velocity->linear = KSVec3<double>(0, 0, 0);
    velocity->referenceTime = 0;
    const struct {
        double turnRate, start, end;
    } cases[] = {{0.5, 1, 2}, {-0.5, 1, 2}, {0.5, -2, -1}, {-0.4, 0.5, 2.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rate " << c.turnRate << " over " << c.start << " to " << c.end);
        velocity->angular = KSVec3<double>(0, 0, c.turnRate);
        for (const double east : {35.0, -40.0}) {
            SCOPED_TRACE(::testing::Message() << east << " m east");
            const KSVec3<double> p = cart(45, 45, 27.5) + axes.east * east + axes.north * 10.0;
            KSSharedPtr<TestModel> model(new TestModel);
            const Answer a = refillAndAsk(*model, p, 6, axes, c.start, c.end);
            ASSERT_TRUE(a.hit[0]);
            EXPECT_NE(a.id[0], 0u) << "the deck's ground";
            EXPECT_TRUE(a.moving);
            const KSVec3<double> below = p - a.contact[0];
            EXPECT_NEAR(below.dot(axes.up), 7.5, 0.5);
            EXPECT_NEAR((below - axes.up * below.dot(axes.up)).length(), 0.0, 1e-3);
        }
    }
}

TEST_F(FdmTest, OneCacheRefilledAnywhereAnswersAsAFreshCacheThere)
{
    auto* branch = dynamic_cast<AVTileBranch*>(scenery->getTerrainBranch());
    ASSERT_NE(branch, nullptr);
    struct Quadrant {
        const char* material;
        int east, north; // the corner away from the shared one
        double height;
    };
    const Quadrant quadrants[] = {{"ne", 100, 100, 0}, {"nw", -100, 100, 1}, {"sw", -100, -100, 2}, {"se", 100, -100, 3}};
    std::vector<osg::ref_ptr<osg::Node>> tiles;
    for (const Quadrant& q : quadrants) {
        std::ostringstream text;
        text << "material " << q.material << "\ntile 45 45 100\nuse " << q.material << "\n";
        // A quadrant of 2 x 2 squares, so that its tree has inner nodes.
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const double e0 = q.east * i / 2.0, e1 = q.east * (i + 1) / 2.0;
                const double n0 = q.north * j / 2.0, n1 = q.north * (j + 1) / 2.0;
                text << "quad " << e0 << " " << n0 << " " << q.height << " " << e1 << " " << n0 << " " << q.height << " "
                     << e1 << " " << n1 << " " << q.height << " " << e0 << " " << n1 << " " << q.height << "\n";
            }
        std::istringstream in(text.str());
        tiles.push_back(avReadGroundScene(in, q.material));
        branch->addChild(tiles.back().get());
    }
    // The deck: 20 m above the ground, 60 m across, east of the tiles, moving north and
    // turning.
    std::string deck = "material deck\ntile 45 45 120\nvelocity 0 10 0 0 0.02\nuse deck\n";
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            deck += "quad " + std::to_string(250 + 10 * i) + " " + std::to_string(-30 + 10 * j) + " 0 " +
                    std::to_string(260 + 10 * i) + " " + std::to_string(-30 + 10 * j) + " 0 " +
                    std::to_string(260 + 10 * i) + " " + std::to_string(-20 + 10 * j) + " 0 " +
                    std::to_string(250 + 10 * i) + " " + std::to_string(-20 + 10 * j) + " 0\n";
    loadScene(deck);

    const LocalAxes axes(45, 45);
    const KSVec3<double> origin = cart(45, 45, 100);
    struct Refill {
        const char* where;
        double east, north, up, radius;
    };
    const Refill refills[] = {
        {"inside a tile", 50, 50, 30, 10},
        {"beside an edge", 50, 0.01, 30, 10},
        {"at the corner", 0.01, 0.02, 30, 10},
        {"at the corner, reaching all four", 0.3, 0.2, 2.5, 10},
        {"over the deck", 280, 0, 28, 10},
        {"over the deck, far side", 300, 20, 24, 15},
        {"far from any tile", 2000, 2000, 30, 10},
        {"inside another tile", -50, -50, 30, 10},
    };
    auto answer = [&](TestModel& model, const Refill& r) {
        const KSVec3<double> p = origin + axes.east * r.east + axes.north * r.north + axes.up * r.up;
        return refillAndAsk(model, p, r.radius, axes);
    };
    auto materialName = [](const keelson::BVHMaterial* m) {
        const auto* named = dynamic_cast<const AVSceneMaterial*>(m);
        return named ? named->getName() : std::string("none");
    };

    KSSharedPtr<TestModel> used(new TestModel);
    // The ground below each place while the south-west tile is where it was made, and after
    // it rose by 4 m; the deck's and the corner's are not looked at here.
    auto expect = [&](const Refill& r, const Answer& a, double swRise) {
        const std::string below = materialName(a.material[0]);
        const std::string where = r.where;
        if (where == "inside a tile" || where == "beside an edge") {
            EXPECT_EQ(below, "ne");
        } else if (where == "far from any tile") {
            EXPECT_EQ(below, "none");
        } else if (where == "over the deck") {
            EXPECT_EQ(below, "deck");
        } else if (where == "inside another tile") {
            EXPECT_EQ(below, "sw");
            EXPECT_NEAR(a.elevation, 102 + swRise, 1e-3);
        }
    };
    auto everyRefill = [&](double swRise) {
        for (int round = 0; round < 2; ++round)
            for (size_t k = 0; k < std::size(refills); ++k) {
                const Refill& r = refills[round == 0 ? k : std::size(refills) - 1 - k];
                SCOPED_TRACE(::testing::Message() << r.where << (round ? ", coming back" : "") << ", south-west risen "
                                                  << swRise);
                KSSharedPtr<TestModel> fresh(new TestModel);
                const Answer a = answer(*used, r), b = answer(*fresh, r);
                expect(r, a, swRise);
                expectSameAnswers(a, b);
            }
    };
    everyRefill(0);
    // The corner and the deck reach into what they should: triangles of all four tiles are
    // gathered at the corner, and the deck's over it.
    {
        const Answer corner = answer(*used, refills[3]);
        EXPECT_TRUE(corner.nearest);
        const Answer deckAnswer = answer(*used, refills[4]);
        EXPECT_EQ(materialName(deckAnswer.material[0]), "deck");
        EXPECT_NE(deckAnswer.id[0], 0u);
        // Northward at 10 m/s, and more where its turn carries the point north too.
        EXPECT_GT(deckAnswer.velocity[0].dot(axes.north), 10);
    }
    // Away from the south-west tile, it rises; back over it, its new height is found.
    ASSERT_TRUE(answer(*used, refills[6]).found);
    auto* sw = dynamic_cast<osg::MatrixTransform*>(tiles[2]->asGroup()->getChild(0));
    ASSERT_NE(sw, nullptr);
    const osg::Vec3d up(axes.up[0], axes.up[1], axes.up[2]);
    sw->setMatrix(sw->getMatrix() * osg::Matrixd::translate(up * 4));
    everyRefill(4);
}

// Tiles each in a frame of its own (east-north-up at its own centre, so that the frames turn
// against one another) meet along edges and corners; a refill over several of them turns
// away at once the tiles its sphere and probe cannot reach. Refills just beside, on and just
// past the edges and corners, from above (the probe only), with the sphere a few centimetres
// above the ground and reaching into it, answer as a walk of the same nodes: the same tiles
// hang under the branch and under a plain group, and each refill is made through each (the
// other masked out), before the tiles' packed forms are made and after.
TEST_F(FdmTest, RefillsOverTilesInTheirOwnFramesAnswerAsAWalkBesideEveryEdge)
{
    auto* branch = dynamic_cast<AVTileBranch*>(scenery->getTerrainBranch());
    ASSERT_NE(branch, nullptr);
    osg::ref_ptr<osg::Group> plain = new osg::Group;
    scenery->get_scene_graph()->addChild(plain.get());
    const double dLat = 200.0 / 111132.0, dLon = 200.0 / (111320.0 * std::cos(45.0 * M_PI / 180.0));
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            const std::string material = "m" + std::to_string(3 * (i + 1) + (j + 1));
            const double h = 0.25 * (3 * (i + 1) + (j + 1));
            std::ostringstream text;
            text.precision(12);
            text << "material " << material << "\ntile " << 45 + j * dLat << " " << 45 + i * dLon << " 100\nuse "
                 << material << "\n";
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b) {
                    const double e0 = -100 + 100 * a, e1 = e0 + 100, n0 = -100 + 100 * b, n1 = n0 + 100;
                    text << "quad " << e0 << " " << n0 << " " << h << " " << e1 << " " << n0 << " " << h << " " << e1
                         << " " << n1 << " " << h << " " << e0 << " " << n1 << " " << h << "\n";
                }
            std::istringstream in(text.str());
            osg::ref_ptr<osg::Node> tile = avReadGroundScene(in, material);
            branch->addChild(tile.get());
            plain->addChild(tile.get());
        }

    const LocalAxes axes(45, 45);
    const KSVec3<double> origin = cart(45, 45, 100);
    auto answer = [&](TestModel& model, const KSVec3<double>& p, double radius, bool listed) {
        branch->setNodeMask(listed ? ~0u : 0u);
        plain->setNodeMask(listed ? 0u : ~0u);
        return refillAndAsk(model, p, radius, axes);
    };
    KSSharedPtr<TestModel> model(new TestModel);
    int reachingSeveral = 0;
    for (int round = 0; round < 2; ++round)
        for (double east : {-100.3, -100.02, -100.004, -99.996, -99.98, 0.5, 99.98, 99.996, 100.004, 100.02, 100.3})
            for (double north : {-100.02, -99.995, 0.5, 99.99, 100.006, 100.3})
                for (const auto& [up, radius] : {std::pair(30.0, 10.0), std::pair(10.04, 10.0), std::pair(3.0, 10.0)}) {
                    SCOPED_TRACE(::testing::Message() << "round " << round << " east " << east << " north " << north
                                                      << " up " << up);
                    const KSVec3<double> p = origin + axes.east * east + axes.north * north + axes.up * up;
                    const Answer listed = answer(*model, p, radius, true), walked = answer(*model, p, radius, false);
                    EXPECT_EQ(listed.found, walked.found);
                    EXPECT_NEAR(listed.elevation, walked.elevation, 1e-6);
                    for (int i = 0; i < 3; ++i) {
                        EXPECT_EQ(listed.hit[i], walked.hit[i]) << i;
                        EXPECT_LT((listed.contact[i] - walked.contact[i]).length(), 1e-6) << i;
                        EXPECT_EQ(listed.material[i], walked.material[i]) << i;
                    }
                    EXPECT_EQ(listed.nearest, walked.nearest);
                    EXPECT_LT((listed.nearestPoint - walked.nearestPoint).length(), 1e-6);
                    ASSERT_EQ(listed.grid.size(), walked.grid.size());
                    std::set<const keelson::BVHMaterial*> seen;
                    for (size_t k = 0; k < listed.grid.size(); ++k) {
                        EXPECT_EQ(std::get<0>(listed.grid[k]), std::get<0>(walked.grid[k])) << k;
                        EXPECT_LT((std::get<1>(listed.grid[k]) - std::get<1>(walked.grid[k])).length(), 1e-6) << k;
                    }
                    for (const keelson::BVHMaterial* m : listed.material)
                        seen.insert(m);
                    reachingSeveral += seen.size() > 1;
                }
    EXPECT_GT(reachingSeveral, 20) << "refills beside the edges find more than one tile";
    // Positions beyond any float, or not numbers at all, turn no tile away wrongly either.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const KSVec3<double>& p : {origin * 1e290, KSVec3<double>(origin[0], nan, origin[2]), origin + axes.up * 1e35}) {
        SCOPED_TRACE(::testing::Message() << "refill at " << p);
        const Answer listed = answer(*model, p, 10, true), walked = answer(*model, p, 10, false);
        EXPECT_EQ(listed.found, walked.found);
        EXPECT_EQ(listed.hit[0], walked.hit[0]);
        EXPECT_EQ(listed.material[0], walked.material[0]);
    }
}

} // namespace

// Refills that follow an aircraft over tiles larger than the margin a refill's tile cull keeps
// its pass with: a few metres at a time in the middle of a tile (where the kept pass stands),
// jumps farther than the margin, steps towards an edge and across it (where tiles beside come
// within the margin), a change of height and of radius, and a tile beside replaced by one that
// reaches below the aircraft. Every refill through the branch answers as a walk of the same
// nodes, bit for bit.
TEST_F(FdmTest, RefillsFollowingTheAircraftOverLargeTilesAnswerAsAWalk)
{
    auto* branch = dynamic_cast<AVTileBranch*>(scenery->getTerrainBranch());
    ASSERT_NE(branch, nullptr);
    osg::ref_ptr<osg::Group> plain = new osg::Group;
    scenery->get_scene_graph()->addChild(plain.get());
    // A tile of `size` metres about the point `east`, `north` metres from (45, 45), in its own
    // east-north-up frame there, level at `height` (so that the tiles turn against each other).
    auto tileAt = [](double east, double north, double size, double height, const std::string& material) {
        const double lat = 45 + north / 111132.0, lon = 45 + east / (111320.0 * std::cos(45.0 * M_PI / 180.0));
        std::ostringstream text;
        text.precision(12);
        text << "material " << material << "\ntile " << lat << " " << lon << " 100\nuse " << material << "\n";
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) {
                const double e0 = size * (a - 1) / 2, e1 = e0 + size / 2, n0 = size * (b - 1) / 2, n1 = n0 + size / 2;
                const double h = height + 0.1 * (2 * a + b);
                text << "quad " << e0 << " " << n0 << " " << h << " " << e1 << " " << n0 << " " << h << " " << e1 << " "
                     << n1 << " " << h << " " << e0 << " " << n1 << " " << h << "\n";
            }
        std::istringstream in(text.str());
        return avReadGroundScene(in, material);
    };
    std::vector<osg::ref_ptr<osg::Node>> tiles;
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            tiles.push_back(tileAt(1200.0 * i, 1200.0 * j, 1200, 0.5 * (3 * (i + 1) + (j + 1)),
                                   "m" + std::to_string(3 * (i + 1) + (j + 1))));
            branch->addChild(tiles.back().get());
            plain->addChild(tiles.back().get());
        }

    const LocalAxes axes(45, 45);
    const KSVec3<double> origin = cart(45, 45, 100);
    KSSharedPtr<TestModel> model(new TestModel);
    struct Refill {
        double east, north, up, radius;
    };
    std::vector<Refill> path;
    for (int k = 0; k < 6; ++k)
        path.push_back({3.0 * k, 1.5 * k, 30, 10}); // in the middle of the tile below
    for (double east = 150; east <= 760; east += 40)
        path.push_back({east, 7, 5, 10}); // beyond the margin, then towards the east edge (600) and across it
    path.insert(path.end(), {{-20, 5, 30, 10}, {-20, 5, 3, 10}, {-18, 5, 30, 10}, {-18, 5, 30, 150}, {-18, 5, 30, 10},
                             {430, 7, 5, 10}, {612, 7, 5, 10},
                             {-18, 5, 30, 10}, {520, 7, 5, 10}, {612, 7, 5, 10}, {450, 7, 30, 10}, {452, 7, 30, 200}, {580, -560, 30, 10}, {620, -600, 30, 10}, {90, 95, 30, 10}, {10, 10, 30, 10}});
    // The refills of the path whose ground is a moving body's.
    auto follow = [&](const char* phase) {
        int moving = 0;
        for (const Refill& r : path) {
            SCOPED_TRACE(::testing::Message() << phase << ": east " << r.east << " north " << r.north << " up " << r.up
                                              << " radius " << r.radius);
            const KSVec3<double> p = origin + axes.east * r.east + axes.north * r.north + axes.up * r.up;
            branch->setNodeMask(~0u);
            plain->setNodeMask(0u);
            const Answer listed = refillAndAsk(*model, p, r.radius, axes);
            branch->setNodeMask(0u);
            plain->setNodeMask(~0u);
            const Answer walked = refillAndAsk(*model, p, r.radius, axes);
            EXPECT_TRUE(listed.found);
            expectSameAnswers(listed, walked);
            moving += listed.moving;
        }
        return moving;
    };
    follow("first");
    follow("again");
    // A deck moving over the tile below, 3 m above it, where the path starts: refills on and
    // beside it walk the moving body's transform as well as the branch, whose kept pass still
    // serves them.
    osg::ref_ptr<osg::Group> deck = deckOf(24, [](int, int) { return true; }, 103);
    scenery->get_scene_graph()->addChild(deck.get());
    EXPECT_GT(follow("deck"), 0) << "the deck is the ground of refills over it";
    EXPECT_GT(follow("deck again"), 0);
    scenery->get_scene_graph()->removeChild(deck.get());
    // The tile east of the one below replaced, where the aircraft stays, by one reaching below
    // it, higher up: the pass kept before does not stand for it.
    osg::ref_ptr<osg::Node> wide = tileAt(1200, 0, 3000, 6, "wide");
    branch->replaceChild(tiles[7].get(), wide.get());
    plain->replaceChild(tiles[7].get(), wide.get());
    path = {{10, 10, 30, 10}, {12, 10, 30, 10}, {14, 11, 30, 10}};
    follow("replaced");
}
