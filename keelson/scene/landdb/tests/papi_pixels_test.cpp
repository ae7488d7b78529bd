// A tile's runway lights as drawn, offscreen under a private Xvfb with Mesa: the tile details'
// light node for a four-unit precision approach path indicator, seen from the approach at
// several glide angles, shows each unit red or white as a pilot expects (two and two on the
// path, more white above it, more red below); and a runway end's green and red lights, which
// stand at the same spots facing opposite ways, show green from the approach and red from the
// runway.

#include "keelson/math/geod.hpp"
#include "keelson/misc/tests/display_suite.hpp"
#include "keelson/scene/landdb/terrain_triangle_set.hpp"
#include "keelson/scene/landdb/tests/project_materials.hpp"
#include "keelson/scene/landdb/tile_details_callback.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/material/probe/effect_quad.hpp"
#include "keelson/scene/util/scene_features.hpp"

#include <gtest/gtest.h>

#include <osg/MatrixTransform>
#include <osgDB/WriteFile>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

class PapiPixels : public keelson::testing::DisplaySuite
{
};

// The four units 0.4 m apart across the approach, facing it (the approach lies along +x),
// in the order the tile lists them: aimed at 3.5, 3.167, 2.833 and 2.5 degrees.
KSBinObject papiGroup()
{
    KSBinObject obj;
    obj.normals.push_back({1, 0, 0});
    std::vector<int> vertices, normals;
    for (int k = 0; k < 4; ++k) {
        vertices.push_back(k);
        normals.push_back(0);
        obj.nodes.push_back({0, -0.6 + 0.4 * k, 0});
    }
    obj.pt_vertices.push_back(vertices);
    obj.pt_normals.push_back(normals);
    obj.pt_materials.push_back("RWY_VASI_LIGHTS");
    return obj;
}

// Each unit's colour along the row through them, left to right (the first unit on the left):
// 'R' red, 'W' white, '?' anything else; one letter per lit run of pixels.
std::string unitColours(const osg::Image& frame, int row)
{
    using keelson::probe::EffectQuadView;
    std::string seen;
    int start = -1;
    for (int x = 0; x <= frame.s(); ++x) {
        const bool lit = x < frame.s() && EffectQuadView::pixel(frame, x, row).r() > 0.3f;
        if (lit && start < 0)
            start = x;
        if (!lit && start >= 0) {
            const osg::Vec4f c = EffectQuadView::pixel(frame, (start + x - 1) / 2, row);
            if (c.g() > 0.6f && c.b() > 0.5f)
                seen += 'W';
            else if (c.g() < 0.3f && c.b() < 0.3f)
                seen += 'R';
            else
                seen += '?';
            start = -1;
        }
    }
    return seen;
}

// A runway end across the approach (which lies along +x): three spots 0.6 m apart, each with
// a green light shining out along the approach and a red one shining back along the runway.
KSBinObject runwayEnd()
{
    KSBinObject obj;
    obj.normals.push_back({1, 0, 0});
    obj.normals.push_back({-1, 0, 0});
    for (int k = 0; k < 3; ++k)
        obj.nodes.push_back({0, -0.6 + 0.6 * k, 0});
    for (int facing = 0; facing < 2; ++facing) {
        obj.pt_vertices.push_back({0, 1, 2});
        obj.pt_normals.push_back({facing, facing, facing});
        obj.pt_materials.push_back(facing == 0 ? "RWY_GREEN_LIGHTS" : "RWY_RED_LIGHTS");
    }
    return obj;
}

// The colours lit anywhere in a frame: "G" green, "R" red, both, or none; a colour counts
// from a few pixels on.
std::string litColours(const osg::Image& frame)
{
    using keelson::probe::EffectQuadView;
    int green = 0, red = 0;
    for (int y = 0; y < frame.t(); ++y)
        for (int x = 0; x < frame.s(); ++x) {
            const osg::Vec4f c = EffectQuadView::pixel(frame, x, y);
            green += c.g() > 0.3f && c.r() < 0.5f * c.g();
            red += c.r() > 0.3f && c.g() < 0.5f * c.r();
        }
    return std::string(green > 3 ? "G" : "") + (red > 3 ? "R" : "");
}

TEST_F(PapiPixels, RunwayEndShowsGreenFromTheApproachAndRedFromTheRunway)
{
    KSSharedPtr<KSMaterialLib> lib = keelson::testing::projectMaterials();
    osg::ref_ptr<KSMaterialCache> cache = lib->generateMatCache(KSGeod::fromDegM(0, 0, 0));
    keelson::KSSceneFeatures* features = keelson::KSSceneFeatures::instance();
    const bool triangles = features->getEnableTriangleDirectionalLights();

    // The lights as points (the renderer's default) and as small triangles.
    for (const bool asTriangles : {false, true}) {
        features->setEnableTriangleDirectionalLights(asTriangles);
        osg::ref_ptr<keelson::KSTileDetailsCallback> details = new keelson::KSTileDetailsCallback;
        ASSERT_TRUE(details->addLightGroups(runwayEnd(), cache.get()));
        std::vector<keelson::KSTerrainTriangleSet> noTerrain;
        osg::ref_ptr<osg::Node> lights = details->buildLightLOD(noTerrain, cache.get());
        ASSERT_TRUE(lights.valid());

        osg::ref_ptr<osg::MatrixTransform> view = new osg::MatrixTransform;
        view->addChild(lights.get());
        keelson::probe::EffectQuadView quad(200, 200);
        quad.geode()->setNodeMask(0);
        quad.root()->addChild(view.get());
        ASSERT_TRUE(quad.open());

        // The eye 6 m from the middle spot, 3 degrees up, looking at it from the approach,
        // from the runway, from off the beams and from across the runway.
        const struct {
            const char* from;
            double headingDeg;
            const char* colours;
        } cases[] = {
            {"the approach", 0, "G"},
            {"the runway", 180, "R"},
            {"30 degrees off the approach", 30, "G"},
            {"30 degrees off the runway", 210, "R"},
            {"across the runway", 88, ""},
        };
        for (const auto& c : cases) {
            const double a = 3 * M_PI / 180, h = c.headingDeg * M_PI / 180;
            const osg::Vec3d eye(6 * std::cos(a) * std::cos(h), 6 * std::cos(a) * std::sin(h), 6 * std::sin(a));
            view->setMatrix(osg::Matrixd::lookAt(eye, osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1)));
            osg::ref_ptr<osg::Image> frame = quad.draw();
            ASSERT_TRUE(frame);
            if (const char* dump = std::getenv("KS_DUMP_END"))
                osgDB::writeImageFile(*frame, std::string(dump) + std::to_string(asTriangles) + "-" +
                                                  std::to_string(int(c.headingDeg)) + ".png");
            EXPECT_EQ(litColours(*frame), c.colours)
                << "seen from " << c.from << (asTriangles ? ", lights as triangles" : ", lights as points");
        }
    }
    features->setEnableTriangleDirectionalLights(triangles);
}

TEST_F(PapiPixels, UnitsShowRedAndWhiteByTheGlideAngle)
{
    KSSharedPtr<KSMaterialLib> lib = keelson::testing::projectMaterials();
    osg::ref_ptr<KSMaterialCache> cache = lib->generateMatCache(KSGeod::fromDegM(0, 0, 0));
    osg::ref_ptr<keelson::KSTileDetailsCallback> details = new keelson::KSTileDetailsCallback;
    ASSERT_TRUE(details->addLightGroups(papiGroup(), cache.get()));
    std::vector<keelson::KSTerrainTriangleSet> noTerrain;
    osg::ref_ptr<osg::Node> lights = details->buildLightLOD(noTerrain, cache.get());
    ASSERT_TRUE(lights.valid());

    // The camera 5 m from the units up the approach at the glide angle, looking at them: the
    // units lie across the middle row of the frame.
    osg::ref_ptr<osg::MatrixTransform> view = new osg::MatrixTransform;
    view->addChild(lights.get());
    const int size = 200;
    keelson::probe::EffectQuadView quad(size, size);
    quad.geode()->setNodeMask(0);
    quad.root()->addChild(view.get());
    ASSERT_TRUE(quad.open());

    const struct {
        double glideDeg;
        const char* colours;
    } cases[] = {
        {3.0, "RRWW"},  // on the path: two red, two white
        {3.3, "RWWW"},  // slightly high
        {3.8, "WWWW"},  // too high
        {2.7, "RRRW"},  // slightly low
        {2.2, "RRRR"},  // too low
    };
    for (const auto& c : cases) {
        const double a = c.glideDeg * M_PI / 180;
        const osg::Vec3d eye(5 * std::cos(a), 0, 5 * std::sin(a));
        view->setMatrix(osg::Matrixd::lookAt(eye, osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1)));
        osg::ref_ptr<osg::Image> frame = quad.draw();
        ASSERT_TRUE(frame);
        if (const char* dump = std::getenv("KS_DUMP_FRAME"))
            osgDB::writeImageFile(*frame, dump);
        EXPECT_EQ(unitColours(*frame, size / 2), c.colours) << "seen from " << c.glideDeg << " degrees";
    }
}

} // namespace
