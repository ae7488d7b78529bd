// 3D cloud fields: identifiers, the level-of-detail tree, drift and wrapping; cloud types.

#include "keelson/math/geodesy.hpp"
#include "keelson/scene/sky/cloud_field.hpp"
#include "keelson/scene/sky/cloud_shader_geometry.hpp"
#include "keelson/scene/sky/cloud_template.hpp"

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osg/LOD>

namespace {

// A cloud's earth-centred position.
osg::Vec3d worldOf(const KSCloudField& field, int id)
{
    // A cloud's own position is relative to the field's transform, so it is turned by the attitude
    // before the transform's position is added. The id must be one the field holds, as getCloud's
    // result is used unchecked.
    const osg::PositionAttitudeTransform* ft = field.getFieldTransform();
    return ft->getPosition() + ft->getAttitude() * field.getCloud(id)->getPosition();
}

// The settings put back here are static, so every KSCloudField in the process shares them.
// Declared at the top of a test, this object restores them when the test ends, even when a failed
// ASSERT returns early; otherwise a later test would start with changed ranges, density or
// wrapping.
struct Restore {
    ~Restore()
    {
        KSCloudField::setLoD1Range(8000);
        KSCloudField::setLoD2Range(4000);
        KSCloudField::setVisRange(20000.0f);
        KSCloudField::setWrap(true);
        KSCloudField::setDensity(1.0f);
    }
};

} // namespace

TEST(CloudField, IdentifiersAreUniqueAndUnknownOnesRefused)
{
    osg::ref_ptr<KSCloudField> field = new KSCloudField;
    EXPECT_FALSE(field->deleteCloud(3));
    EXPECT_FALSE(field->repositionCloud(3, 0, 0, 1000));
    EXPECT_FALSE(field->isDefined3D());
    EXPECT_TRUE(field->addCloud(-122.0f, 37.0f, 5000.0f, 3, new osg::Geode));
    // A used identifier is refused even at another place, and the first cloud stays, so the count
    // is still 1.
    EXPECT_FALSE(field->addCloud(-122.1f, 37.0f, 5000.0f, 3, new osg::Geode));
    EXPECT_EQ(field->cloudCount(), 1u);
    EXPECT_TRUE(field->repositionCloud(3, -122.01f, 37.0f, 5000.0f, 100.0f, 0.0f));
    EXPECT_TRUE(field->deleteCloud(3));
    EXPECT_FALSE(field->isDefined3D());
    EXPECT_EQ(field->getPlacedRoot()->getNumChildren(), 0u);  // empty groups are removed
}

TEST(CloudField, TreeGroupsCloudsByRangeWithDefaultDrawingRanges)
{
    Restore restore;
    osg::ref_ptr<KSCloudField> field = new KSCloudField;
    ASSERT_TRUE(field->addCloud(0.0f, 0.0f, 0.0f, 1, new osg::Geode));
    // The tree runs from the placed root to a level-1 LOD and then a level-2 LOD. Both pointers
    // are checked again below, so clouds added later must join these nodes or get siblings, not
    // replace them.
    auto* level1 = dynamic_cast<osg::LOD*>(field->getPlacedRoot()->getChild(0));
    ASSERT_NE(level1, nullptr);
    auto* level2 = dynamic_cast<osg::LOD*>(level1->getChild(0));
    ASSERT_NE(level2, nullptr);
    EXPECT_EQ(level1->getMaxRange(0), 34000.0f);
    EXPECT_EQ(level2->getMaxRange(0), 22000.0f);
    // 5 km east: beyond the level-2 radius, inside the level-1 radius: a new level-2 group.
    ASSERT_TRUE(field->addCloud(0.0f, 0.0f, 0.0f, 5000.0f, 0.0f, 2, new osg::Geode));
    EXPECT_EQ(field->getPlacedRoot()->getNumChildren(), 1u);
    EXPECT_EQ(level1->getNumChildren(), 2u);
    // 20 km away: a new level-1 group.
    ASSERT_TRUE(field->addCloud(0.0f, 0.0f, 0.0f, 0.0f, 20000.0f, 3, new osg::Geode));
    EXPECT_EQ(field->getPlacedRoot()->getNumChildren(), 2u);

    // The setter is static and names no field, so applyVisAndLoDRange is called to update this
    // field's existing nodes. The margins over the visual range stay as they were at 20000: 10000
    // + 2000 for level 2 and 10000 + 14000 for level 1.
    KSCloudField::setVisRange(10000.0f);
    field->applyVisAndLoDRange();
    EXPECT_EQ(level2->getMaxRange(0), 12000.0f);
    EXPECT_EQ(level1->getMaxRange(0), 24000.0f);
}

TEST(CloudField, WrapsCloudsAroundTheViewer)
{
    Restore restore;
    osg::ref_ptr<KSCloudField> field = new KSCloudField;
    // A cloud 31 km east of the field's origin at the equator.
    ASSERT_TRUE(field->addCloud(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1, new osg::Geode));
    ASSERT_TRUE(field->addCloud(0.0f, 0.0f, 0.0f, 31000.0f, 0.0f, 2, new osg::Geode));
    const osg::Vec3d before = worldOf(*field, 2);

    // The viewer moves 6 km west: the cloud is now 37 km east, beyond 0.6 field sizes.
    const KSGeod viewer = KSGeodesy::direct(KSGeod::fromDeg(0, 0), 270.0, 6000.0);
    // No time passes and no wind blows, so only wrapping can move a cloud. With a field size of 50
    // km the limit is 30 km: the cloud 37 km east of the viewer is carried 50 km west and ends 13
    // km west of the viewer, while the one at the origin is only 6 km away and stays.
    EXPECT_TRUE(field->reposition(osg::Vec3f(), osg::Vec3f(), viewer.getLongitudeRad(), viewer.getLatitudeRad(), 0.0, 0,
                                  0.0f, 0.0f));
    const osg::Vec3d after = worldOf(*field, 2);
    const KSGeod g = KSGeodesy::cartToGeod(KSVec3<double>(after.x(), after.y(), after.z()));
    const KSGeod b = KSGeodesy::cartToGeod(KSVec3<double>(before.x(), before.y(), before.z()));
    // The distance has no sign, so the longitude check after it is needed to tell west from east.
    EXPECT_NEAR(KSGeodesy::distanceM(b, g), 50000.0, 50.0);
    EXPECT_LT(g.getLongitudeDeg(), b.getLongitudeDeg());  // moved west
    // The cloud at the origin stays where it was.
    EXPECT_NEAR((worldOf(*field, 1) - field->getFieldTransform()->getPosition()).length(), 0.0, 1.0);

    // A jump of more than 100 km re-centres the field on the viewer.
    EXPECT_TRUE(field->reposition(osg::Vec3f(), osg::Vec3f(), 0.0, 0.02, 0.0, 0, 0.0f, 0.0f));
    // Latitude 0.02 rad is about 127 km north of the old centre, past the limit. fromRad takes the
    // longitude first.
    KSVec3<double> q = KSGeodesy::geodToCart(KSGeod::fromRad(0.0, 0.02));
    EXPECT_NEAR((field->getFieldTransform()->getPosition() - osg::Vec3d(q.x(), q.y(), q.z())).length(), 0.0, 1.0);

    // With wrapping off, reposition returns false although the viewer is back at latitude 0, again
    // about 127 km from the field's centre.
    KSCloudField::setWrap(false);
    EXPECT_FALSE(field->reposition(osg::Vec3f(), osg::Vec3f(), 0.0, 0.0, 0.0, 0, 0.0f, 0.0f));
}

TEST(CloudField, WindFromTheNorthDriftsSouth)
{
    osg::ref_ptr<KSCloudField> field = new KSCloudField;
    EXPECT_FALSE(field->reposition(osg::Vec3f(), osg::Vec3f(), 0.0, 0.0, 1.0, 0, 10.0f, 0.0f));  // empty
    ASSERT_TRUE(field->addCloud(0.0f, 0.0f, 0.0f, 1, new osg::Geode));
    const osg::Vec3d start = field->getFieldTransform()->getPosition();
    // A wind of 10 over a time step of 10 gives a drift of 100. Direction 0 is where the wind
    // comes from, so the field moves south.
    field->reposition(osg::Vec3f(), osg::Vec3f(), 0.0, 0.0, 10.0, 0, 10.0f, 0.0f);
    const osg::Vec3d moved = field->getFieldTransform()->getPosition() - start;
    // At longitude 0, latitude 0 south is -z.
    EXPECT_NEAR(moved.z(), -100.0, 0.01);
    EXPECT_NEAR(moved.y(), 0.0, 0.01);
}

TEST(CloudTemplate, GeneratesFromTheDefinition)
{
    Restore restore;
    // The fixed seed makes the random draws, and so the sprites, repeat on each run.
    KSMTState random;
    mtInit(&random, 42);
    KSSharedPtr<KSPropertyNode> def = new KSPropertyNode;
    def->setIntValue("num-sprites", 10);
    KSCloudTemplate type(KSPath("/nonexistent"), def.get(), &random);
    osg::ref_ptr<osg::Geode> geode = type.generate();
    EXPECT_EQ(geode->getName(), "3D cloud");
    EXPECT_EQ(geode->getNodeMask(), 0xFFFFDFFBu);
    auto* cloud = dynamic_cast<keelson::CloudShaderGeometry*>(geode->getDrawable(0));
    ASSERT_NE(cloud, nullptr);
    ASSERT_FALSE(cloud->sprites().empty());
    EXPECT_LE(cloud->sprites().size(), 14u);  // 10 x (0.5 .. 1.5), some dropped when too close
    EXPECT_EQ(cloud->sprites()[0].width, 300.0f);  // the first sprite is the largest
    EXPECT_EQ(cloud->getGeometry()->asGeometry()->getVertexArray()->getNumElements(), 4 * cloud->sprites().size());

    // The same template is used again, so the density has to take effect when generate runs. The
    // geode still carries its drawable, only without sprites and vertices.
    KSCloudField::setDensity(0.0f);
    osg::ref_ptr<osg::Geode> none = type.generate();
    auto* empty = dynamic_cast<keelson::CloudShaderGeometry*>(none->getDrawable(0));
    EXPECT_TRUE(empty->sprites().empty());
    EXPECT_EQ(empty->getGeometry()->asGeometry()->getVertexArray()->getNumElements(), 0u);
}

TEST(CloudTemplate, FlatDefinitionGetsAMinimalHeight)
{
    KSMTState random;
    mtInit(&random, 7);
    KSSharedPtr<KSPropertyNode> def = new KSPropertyNode;
    def->setDoubleValue("min-cloud-height-m", 150.0);
    def->setDoubleValue("max-cloud-height-m", 150.0);
    def->setDoubleValue("min-sprite-height-m", 150.0);
    KSCloudTemplate type(KSPath("/nonexistent"), def.get(), &random);
    osg::ref_ptr<osg::Geode> geode = type.generate();
    auto* cloud = dynamic_cast<keelson::CloudShaderGeometry*>(geode->getDrawable(0));
    ASSERT_NE(cloud, nullptr);
    ASSERT_FALSE(cloud->sprites().empty());
    // H = 0.01: the first sprite sits at half its own height above the base.
    EXPECT_NEAR(cloud->sprites()[0].position.z(), 225.0f / 2.0f, 1e-3f);
}
