// A tile's precision approach path indicator as drawn, offscreen under a private Xvfb with
// Mesa: the tile details' light node for a four-unit group, seen from the approach at several
// glide angles, shows each unit red or white as a pilot expects (two and two on the path,
// more white above it, more red below).

#include "keelson/math/geod.hpp"
#include "keelson/misc/tests/display_suite.hpp"
#include "keelson/scene/landdb/terrain_triangle_set.hpp"
#include "keelson/scene/landdb/tests/project_materials.hpp"
#include "keelson/scene/landdb/tile_details_callback.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/material/probe/effect_quad.hpp"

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
