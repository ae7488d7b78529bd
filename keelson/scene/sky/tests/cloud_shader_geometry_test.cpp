// The 3D cloud drawable: which sprites are kept, the quads built from them, and the .osg text.

#include "keelson/scene/sky/cloud_shader_geometry.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osgDB/Input>
#include <osgDB/Output>
#include <osgDB/ReadFile>

#include <fstream>
#include <sstream>

using keelson::CloudShaderGeometry;

namespace {

osg::ref_ptr<CloudShaderGeometry> makeCloud()
{
    // The tests below rely on some of these numbers: 4 x 4 texture cells, the width of 1000 behind
    // the bounding box, and the z-scale of 1.5 found in the colour array.
    return new CloudShaderGeometry(4, 4, 1000.0f, 800.0f, 1.0f, 0.9f, 0.8f, 0.5f, 300.0f, 1.5f, 1.0f);
}

osg::Geometry* quads(const CloudShaderGeometry& cloud)
{
    return dynamic_cast<osg::Geometry*>(cloud.getGeometry());
}

} // namespace

TEST(CloudShaderGeometry, PlaceSpriteKeepsDistanceExceptToTheFirst)
{
    // The last argument of placeSprite is a squared distance, and a sprite is refused only when it
    // is strictly closer than that to one after the first. From the second sprite at x = 10, x =
    // 20 gives 100 and is kept, while 19.9 gives 98.01 and is refused. At zero or below nothing
    // can be closer, so even a sprite on top of another is added.
    struct Case {
        const char* what;
        KSVec3<float> p;
        float d2min;
        bool added;
    } cases[] = {
        {"on the first sprite", {0, 0, 0}, 100.0f, true},
        {"on the second sprite", {10, 0, 0}, 100.0f, false},
        {"exactly at the minimum from the second", {20, 0, 0}, 100.0f, true},
        {"just inside the minimum", {19.9f, 0, 0}, 100.0f, false},
        {"on the second with no minimum", {10, 0, 0}, 0.0f, true},
        {"on the second with a negative minimum", {10, 0, 0}, -1.0f, true},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<CloudShaderGeometry> cloud = makeCloud();
        cloud->placeSprite({0, 0, 0}, 0, 0, 10, 10, 1e9f);  // an empty list takes anything
        cloud->placeSprite({10, 0, 0}, 0, 0, 10, 10, 1e9f); // and so does a list of one
        ASSERT_EQ(cloud->sprites().size(), 2u);
        cloud->placeSprite(c.p, 1, 1, 10, 10, c.d2min);
        EXPECT_EQ(cloud->sprites().size(), c.added ? 3u : 2u) << c.what;
    }
}

TEST(CloudShaderGeometry, RebuildMakesOneQuadPerSprite)
{
    osg::ref_ptr<CloudShaderGeometry> cloud = makeCloud();
    // Rebuilding without sprites must still leave a geometry with a primitive set, whose count is
    // 0, so the code below can read both without a special case.
    cloud->rebuildGeometry();
    ASSERT_NE(quads(*cloud), nullptr);
    EXPECT_EQ(quads(*cloud)->getVertexArray()->getNumElements(), 0u);
    auto* empty = dynamic_cast<osg::DrawArrays*>(quads(*cloud)->getPrimitiveSet(0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getCount(), 0);

    cloud->placeSprite({1, 2, 3}, 1, 2, 40, 20, 0);
    cloud->placeSprite({100, 0, 50}, 0, 0, 30, 30, 0);
    cloud->rebuildGeometry();
    osg::Geometry* g = quads(*cloud);
    auto* v = static_cast<osg::Vec3Array*>(g->getVertexArray());
    auto* t = static_cast<osg::Vec2Array*>(g->getTexCoordArray(0));
    auto* c = static_cast<osg::Vec4Array*>(g->getColorArray());
    ASSERT_EQ(v->size(), 8u);
    auto* prim = dynamic_cast<osg::DrawArrays*>(g->getPrimitiveSet(0));
    EXPECT_EQ(prim->getMode(), GLenum(GL_QUADS));
    EXPECT_EQ(prim->getCount(), 8);
    // The corners lie around the origin in the plane x = 0, at half the width of 40 and half the
    // height of 20. They do not include the sprite's position, which travels in the colour array
    // instead.
    const osg::Vec3 corners[] = {{0, -20, -10}, {0, 20, -10}, {0, 20, 10}, {0, -20, 10}};
    // Column 1 and row 2 of a 4 x 4 texture span 1/4 to 2/4 across and 2/4 to 3/4 up.
    const osg::Vec2 cells[] = {{0.25f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.75f}, {0.25f, 0.75f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ((*v)[size_t(i)], corners[i]);
        EXPECT_FLOAT_EQ((*t)[size_t(i)].x(), cells[i].x());
        EXPECT_FLOAT_EQ((*t)[size_t(i)].y(), cells[i].y());
        EXPECT_EQ((*c)[size_t(i)], osg::Vec4(1, 2, 3, 1.5f));  // centre and z-scale
    }
    EXPECT_EQ((*c)[4], osg::Vec4(100, 0, 50, 1.5f));
}

TEST(CloudShaderGeometry, TextFormRoundTripsTheSpritesInPlacingOrder)
{
    osg::ref_ptr<CloudShaderGeometry> cloud = makeCloud();
    cloud->placeSprite({1.5f, -2, 3}, 1, 2, 40, 20, 0);
    cloud->placeSprite({100, 0, 50}, 3, 0, 30, 25, 0);
    cloud->rebuildGeometry();
    const keelson::testing::ScratchFolder scratch;  // parallel test runs never share a file
    const std::string file = scratch / "cloud.osg";
    {
        // The inner block ends the writer's life, which flushes and closes the file before it is
        // read back.
        osgDB::Output out(file.c_str());
        ASSERT_TRUE(out.writeObject(*cloud));
    }
    osg::ref_ptr<osg::Object> read = osgDB::readObjectFile(file);
    auto* back = dynamic_cast<CloudShaderGeometry*>(read.get());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->sprites().size(), 2u);
    EXPECT_EQ(back->sprites()[0].position, (KSVec3<float>(1.5f, -2, 3)));
    EXPECT_EQ(back->sprites()[1].texture_index_x, 3);
    EXPECT_EQ(back->sprites()[1].height, 25.0f);
    // The test never calls rebuildGeometry on the object it read, so reading has to build the
    // quads itself: 2 sprites x 4 vertices = 8.
    ASSERT_NE(back->getGeometry(), nullptr);
    EXPECT_EQ(static_cast<osg::Geometry*>(back->getGeometry())->getVertexArray()->getNumElements(), 8u);
}

TEST(CloudShaderGeometry, TextReaderSkipsBrokenEntriesAndEmptyBlocks)
{
    // The count in the text does not decide how many sprites result. In the second case 1.5 is no
    // whole column number, so that entry is dropped and reading goes on with the next, giving 1 of
    // the 2 announced. With -5 the single entry is still read.
    struct Case {
        const char* what;
        const char* body;
        size_t sprites;
    } cases[] = {
        {"empty block", "instances 0\n{\n}\n", 0},
        {"fractional column is no entry", "instances 2\n{\n1 2 3 1.5 0 10 10\n4 5 6 1 1 20 20\n}\n", 1},
        {"negative count reserves nothing", "instances -5\n{\n1 2 3 0 0 10 10\n}\n", 1},
    };
    for (const Case& c : cases) {
        const keelson::testing::ScratchFolder scratch;  // parallel test runs never share a file
        const std::string file = scratch / "cloud_case.osg";
        {
            std::ofstream out(file);
            // Each body is wrapped in the class name and braces, after a field of the base object,
            // so that the reader meets it as it would in a full file.
            out << "CloudShaderGeometry {\n  DataVariance STATIC\n" << c.body << "}\n";
        }
        osg::ref_ptr<osg::Object> read = osgDB::readObjectFile(file);
        auto* back = dynamic_cast<CloudShaderGeometry*>(read.get());
        ASSERT_NE(back, nullptr) << c.what;
        EXPECT_EQ(back->sprites().size(), c.sprites) << c.what;
        ASSERT_NE(back->getGeometry(), nullptr) << c.what;
        EXPECT_EQ(static_cast<osg::Geometry*>(back->getGeometry())->getVertexArray()->getNumElements(), 4 * c.sprites)
            << c.what;
    }
}

TEST(CloudShaderGeometry, CloneKeepsSettingsWithoutSprites)
{
    osg::ref_ptr<CloudShaderGeometry> cloud = makeCloud();
    cloud->placeSprite({0, 0, 0}, 0, 0, 10, 10, 0);
    cloud->rebuildGeometry();
    osg::ref_ptr<osg::Object> copy = cloud->clone(osg::CopyOp::SHALLOW_COPY);
    auto* c = dynamic_cast<CloudShaderGeometry*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->sprites().empty());
    EXPECT_EQ(c->varietiesX(), 4);
    EXPECT_TRUE(cloud->isSameKindAs(c));
    EXPECT_FALSE(c->getUseDisplayList());
    // The copy has no sprites, so its box comes from the cloud's width setting: 1000 / 2 = 500.
    EXPECT_EQ(c->computeBoundingBox().xMax(), 500.0f);
}
