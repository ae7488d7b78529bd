// Random buildings as drawn: instances of the building template through the building
// effect, offscreen under a private Xvfb with Mesa (instanced attributes need OpenGL 3.3).

#include "keelson/misc/tests/display_suite.hpp"
#include "keelson/scene/landdb/building_bin.hpp"
#include "keelson/scene/landdb/tests/project_materials.hpp"
#include "keelson/scene/material/probe/effect_quad.hpp"

#include <gtest/gtest.h>

#include <osgDB/WriteFile>

#include <cstdlib>

namespace {

class BuildingPixels : public keelson::testing::DisplaySuite
{
};

TEST_F(BuildingPixels, EachInstanceStandsAtItsOwnPosition)
{
    keelson::KSBuildingBin bin(keelson::testing::projectMaterials()->find("Urban", 0.0f, 0.0f), true);
    // Three flat-roofed boxes 0.3 wide and deep, seen from above by an orthographic camera
    // over [-1, 1]: the template spans x from 0 to -width, y +-depth / 2.
    const osg::Vec3f at[] = {{-0.4f, 0.1f, 0}, {0.6f, 0.1f, 0}, {0.2f, 0.6f, 0}};
    for (const osg::Vec3f& p : at)
        bin.addBuilding(p, 0, 0, 0.3f, 0.3f, 0.5f, 0, 1, 0, 0, 0, 0);
    osg::ref_ptr<osg::Node> buildings = keelson::makeBuildingsTransform({&bin}, osg::Matrixd::identity(), nullptr);

    const int size = 100;
    keelson::probe::EffectQuadView view(size, size);
    view.geode()->setNodeMask(0);
    view.root()->addChild(buildings.get());
    ASSERT_TRUE(view.open());
    osg::ref_ptr<osg::Image> frame = view.draw();
    ASSERT_TRUE(frame);
    if (const char* dump = std::getenv("KS_DUMP_FRAME"))
        osgDB::writeImageFile(*frame, dump);
    auto pixelAt = [&](float x, float y) {
        return keelson::probe::EffectQuadView::pixel(*frame, int((x + 1) / 2 * size), int((y + 1) / 2 * size));
    };
    // Anything but the black clear colour (the fog of an unset visibility darkens it).
    auto lit = [](const osg::Vec4f& c) { return c.r() + c.g() + c.b() > 0.01f; };
    for (const osg::Vec3f& p : at)
        EXPECT_TRUE(lit(pixelAt(p.x() - 0.15f, p.y()))) << p.x() << ", " << p.y();
    // Nothing where no building stands, nor at the origin every instance would pile on
    // without its per-instance position.
    EXPECT_FALSE(lit(pixelAt(-0.15f, 0)));
    EXPECT_FALSE(lit(pixelAt(0.4f, -0.6f)));
    EXPECT_FALSE(lit(pixelAt(-0.6f, -0.6f)));
}

} // namespace
