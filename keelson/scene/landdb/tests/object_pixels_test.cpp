// A tile's objects as drawn, offscreen under a private Xvfb with Mesa: random buildings as
// instances of the building template through the building effect (instanced attributes need
// OpenGL 3.3), trees as the tree effect places the shared template's quads.

#include "keelson/misc/tests/display_suite.hpp"
#include "keelson/scene/landdb/building_bin.hpp"
#include "keelson/scene/landdb/tree_bin.hpp"
#include "keelson/scene/landdb/tests/project_materials.hpp"
#include "keelson/scene/material/probe/effect_quad.hpp"

#include <gtest/gtest.h>

#include <osg/MatrixTransform>
#include <osgDB/WriteFile>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

class ObjectPixels : public keelson::testing::DisplaySuite
{
};

TEST_F(ObjectPixels, EachBuildingInstanceStandsAtItsOwnPosition)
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

/// A forest of one tree of the Forest material, `width` wide and 1 high, standing at x on
/// the line the side view below sees at -0.8.
osg::ref_ptr<osg::MatrixTransform> forestOfOneTree(float x, float width)
{
    KSSharedPtr<KSMaterialLib> lib = keelson::testing::projectMaterials();
    keelson::TreeBinList bins;
    bins.push_back(std::make_unique<keelson::TreeBin>(*lib->find("Forest", 0.0f, 0.0f)));
    bins.back()->width = width;
    bins.back()->height = 1;
    bins.back()->trees.push_back({KSVec3<float>(x, 0, -0.8f), KSVec3<float>(0, 0, 1)});
    return keelson::createForest(bins, osg::Matrixd::identity(), nullptr);
}

constexpr int kSize = 100;

/// The forests seen from the side (their up, z, is the view's up, y), or null.
osg::ref_ptr<osg::Image> drawFromTheSide(std::initializer_list<osg::Node*> forests)
{
    osg::ref_ptr<osg::MatrixTransform> side = new osg::MatrixTransform(osg::Matrixd::rotate(-osg::PI_2, osg::Vec3d(1, 0, 0)));
    for (osg::Node* forest : forests)
        side->addChild(forest);
    keelson::probe::EffectQuadView view(kSize, kSize);
    view.geode()->setNodeMask(0);
    view.root()->addChild(side.get());
    if (!view.open())
        return nullptr;
    return view.draw();
}

bool drawn(const osg::Vec4f& c)
{
    return c.r() + c.g() + c.b() > 0.01f;
}

osg::Vec4f pixelAt(const osg::Image& frame, float x, float y)
{
    return keelson::probe::EffectQuadView::pixel(frame, int((x + 1) / 2 * kSize), int((y + 1) / 2 * kSize));
}

TEST_F(ObjectPixels, TheSecondTreeQuadIsTurnedAQuarter)
{
    // One tree seen from the side: the first quad of the cross lies in the plane of the view
    // ray and shows nothing; the second, turned by its draw set's angle, faces the camera.
    // Without the per-set angle both would be edge-on and nothing would be drawn.
    osg::ref_ptr<osg::Image> frame = drawFromTheSide({forestOfOneTree(0, 1).get()});
    ASSERT_TRUE(frame);
    // The middle of the crown, half way up the tree; nothing beside it or above it.
    EXPECT_TRUE(drawn(pixelAt(*frame, 0, -0.3f)));
    EXPECT_FALSE(drawn(pixelAt(*frame, 0.9f, -0.3f)));
    EXPECT_FALSE(drawn(pixelAt(*frame, 0, 0.9f)));
}

TEST_F(ObjectPixels, TwoForestsDrawAsEachDrawsAlone)
{
    // Two forests loaded one after the other and drawn in one frame: each half of the view
    // shows, pixel for pixel, what that forest alone shows (a tree at most 0.75 wide, one left
    // and one right of the middle). Forests whose per-tree arrays got mixed up in a buffer
    // would draw one forest's trees at the other's places, or none.
    osg::ref_ptr<osg::Image> left = drawFromTheSide({forestOfOneTree(-0.5f, 0.5f).get()});
    osg::ref_ptr<osg::Image> right = drawFromTheSide({forestOfOneTree(0.5f, 0.5f).get()});
    osg::ref_ptr<osg::MatrixTransform> first = forestOfOneTree(-0.5f, 0.5f);
    osg::ref_ptr<osg::MatrixTransform> second = forestOfOneTree(0.5f, 0.5f);
    osg::ref_ptr<osg::Image> both = drawFromTheSide({first.get(), second.get()});
    ASSERT_TRUE(left && right && both);
    EXPECT_TRUE(drawn(pixelAt(*left, -0.5f, -0.3f)));
    EXPECT_TRUE(drawn(pixelAt(*right, 0.5f, -0.3f)));
    int differing = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const osg::Image& alone = x < kSize / 2 ? *left : *right;
            differing += std::memcmp(both->data(x, y), alone.data(x, y), 4) != 0;
        }
    EXPECT_EQ(differing, 0);
}

} // namespace
