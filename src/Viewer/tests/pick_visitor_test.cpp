// The pick's visitor finds, along any segment, the intersections the library's visitor finds:
// the same hits in the same order with the same node paths, points, normals and matrices,
// whatever the nodes between (masked, switched off, culling off, traversals of their own,
// level-of-detail ranges, cameras, transforms of every kind) and whatever the limit.

#include "src/Viewer/pick_visitor.hpp"

#include <osg/Camera>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/PositionAttitudeTransform>
#include <osg/Switch>
#include <osgUtil/LineSegmentIntersector>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// A 1 m x 1 m square of two triangles at height z, its corner at (x, y).
osg::ref_ptr<osg::Geode> square(float x, float y, float z)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    for (const osg::Vec3& v : {osg::Vec3(x, y, z), osg::Vec3(x + 1, y, z), osg::Vec3(x + 1, y + 1, z),
                               osg::Vec3(x, y + 1, z)})
        vertices->push_back(v);
    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    for (unsigned i : {0u, 1u, 2u, 0u, 2u, 3u})
        triangles->push_back(i);
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(triangles.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

/// A group that walks only its first child, as the simulator's conditions walk only what
/// their test lets through.
class FirstChildOnly : public osg::Group
{
public:
    void traverse(osg::NodeVisitor& nv) override
    {
        if (getNumChildren() > 0)
            getChild(0)->accept(nv);
    }
};

/// A 10 x 10 field of squares under a placement, and beside it nodes of each kind with
/// squares under them that a pick must or must not find, some stacked over the field.
osg::ref_ptr<osg::Group> scene()
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::MatrixTransform> field = new osg::MatrixTransform(osg::Matrixd::translate(1000, -500, 6356752));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            osg::ref_ptr<osg::Geode> geode = square(float(x), float(y), 0);
            if (x == 3 && y == 3)
                geode->setNodeMask(0);  // never found
            if (x == 4 && y == 4)
                geode->setCullingActive(false);
            field->addChild(geode.get());
        }
    // Stacked over the field: a second layer in a nested group, and a square far off whose
    // bound no segment meets but whose culling is off.
    osg::ref_ptr<osg::Group> layer = new osg::Group;
    for (int i = 0; i < 5; ++i)
        layer->addChild(square(float(2 * i), 1, 2).get());
    osg::ref_ptr<osg::Geode> far = square(500, 500, 0);
    far->setCullingActive(false);
    layer->addChild(far.get());
    field->addChild(layer.get());
    // A switch showing one of its two squares, a group walking its first child only, a
    // level-of-detail node showing its near child only, transforms of other kinds and an
    // absolute one, and a camera, each over the field.
    osg::ref_ptr<osg::Switch> onOff = new osg::Switch;
    onOff->addChild(square(5, 5, 3).get(), true);
    onOff->addChild(square(6, 5, 3).get(), false);
    field->addChild(onOff.get());
    osg::ref_ptr<FirstChildOnly> first = new FirstChildOnly;
    first->addChild(square(5, 6, 4).get());
    first->addChild(square(6, 6, 4).get());
    field->addChild(first.get());
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->addChild(square(7, 7, 1).get(), 0, 1e9f);
    lod->addChild(square(8, 7, 1).get(), 1e9f, 2e9f);
    field->addChild(lod.get());
    osg::ref_ptr<osg::PositionAttitudeTransform> turned = new osg::PositionAttitudeTransform;
    turned->setPosition(osg::Vec3d(2, 8, 1));
    turned->setAttitude(osg::Quat(0.3, osg::Z_AXIS));
    turned->addChild(square(0, 0, 0).get());
    field->addChild(turned.get());
    osg::ref_ptr<osg::MatrixTransform> nested = new osg::MatrixTransform(osg::Matrixd::rotate(0.2, osg::Z_AXIS) *
                                                                         osg::Matrixd::translate(0.5, 0.5, 5));
    nested->addChild(square(1, 1, 0).get());
    nested->addChild(square(3, 3, 0).get());
    field->addChild(nested.get());
    osg::ref_ptr<osg::MatrixTransform> absolute = new osg::MatrixTransform(osg::Matrixd::translate(1003, -497, 6356760));
    absolute->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    absolute->addChild(square(0, 0, 0).get());
    field->addChild(absolute.get());
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    camera->setReferenceFrame(osg::Transform::RELATIVE_RF);
    camera->addChild(square(1, 8, 6).get());
    field->addChild(camera.get());
    root->addChild(field.get());
    return root;
}

using Intersections = osgUtil::LineSegmentIntersector::Intersections;

template <class Visitor>
Intersections pick(osg::Node& root, const osg::Vec3d& start, const osg::Vec3d& end,
                   osgUtil::Intersector::IntersectionLimit limit)
{
    osg::ref_ptr<osgUtil::LineSegmentIntersector> picker =
        new osgUtil::LineSegmentIntersector(osgUtil::Intersector::MODEL, start, end);
    picker->setIntersectionLimit(limit);
    osg::ref_ptr<Visitor> visitor = new Visitor;
    visitor->setIntersector(picker.get());
    root.accept(*visitor);
    return picker->getIntersections();
}

bool sameMatrix(const osg::RefMatrix* a, const osg::RefMatrix* b)
{
    return a == b || (a && b && *a == *b);
}

TEST(PickVisitorTest, FindsWhatTheLibrarysVisitorFindsAlongEverySegment)
{
    osg::ref_ptr<osg::Group> root = scene();
    const struct {
        osgUtil::Intersector::IntersectionLimit limit;
        const char* name;
    } limits[] = {{osgUtil::Intersector::NO_LIMIT, "no limit"},
                  {osgUtil::Intersector::LIMIT_NEAREST, "nearest"},
                  {osgUtil::Intersector::LIMIT_ONE_PER_DRAWABLE, "one per drawable"},
                  {osgUtil::Intersector::LIMIT_ONE, "one"}};
    const osg::Vec3d origin(1000, -500, 6356752);
    size_t hits = 0, layered = 0;
    for (const auto& limit : limits)
        for (int j = 0; j <= 24; ++j)
            for (int i = 0; i <= 24; ++i) {
                // Vertical and slanted segments over the field and past its edges, some
                // along the squares' shared edges.
                const osg::Vec3d foot = origin + osg::Vec3d(i * 0.5 - 1.5, j * 0.5 - 1.5, -10);
                const osg::Vec3d top = foot + osg::Vec3d((i + j) % 3 * 0.7, (i * j) % 4 * -0.4, 40);
                const std::string where = std::string(limit.name) + ", segment " + std::to_string(i) + "/" +
                                          std::to_string(j);
                const Intersections ours = pick<aerovane::PickVisitor>(*root, top, foot, limit.limit);
                const Intersections theirs = pick<osgUtil::IntersectionVisitor>(*root, top, foot, limit.limit);
                ASSERT_EQ(ours.size(), theirs.size()) << where;
                hits += ours.size();
                layered += ours.size() > 1 ? 1 : 0;
                auto a = ours.begin();
                for (auto b = theirs.begin(); b != theirs.end(); ++a, ++b) {
                    EXPECT_EQ(a->ratio, b->ratio) << where;
                    EXPECT_EQ(a->nodePath, b->nodePath) << where;
                    EXPECT_EQ(a->drawable, b->drawable) << where;
                    EXPECT_EQ(a->primitiveIndex, b->primitiveIndex) << where;
                    EXPECT_EQ(a->localIntersectionPoint, b->localIntersectionPoint) << where;
                    EXPECT_EQ(a->localIntersectionNormal, b->localIntersectionNormal) << where;
                    EXPECT_EQ(a->indexList, b->indexList) << where;
                    EXPECT_EQ(a->ratioList, b->ratioList) << where;
                    EXPECT_TRUE(sameMatrix(a->matrix.get(), b->matrix.get())) << where;
                }
            }
    // The segments met the field and the nodes stacked over it.
    EXPECT_GT(hits, 1000u);
    EXPECT_GT(layered, 100u);
}

TEST(PickVisitorTest, LeavesOutWhatTheSceneHidesAndKeepsWhatItShows)
{
    osg::ref_ptr<osg::Group> root = scene();
    const osg::Vec3d origin(1000, -500, 6356752);
    const auto found = [&](float x, float y) {
        const osg::Vec3d top = origin + osg::Vec3d(x, y, 40), foot = origin + osg::Vec3d(x, y, -10);
        std::vector<double> heights;
        for (const auto& hit : pick<aerovane::PickVisitor>(*root, top, foot, osgUtil::Intersector::NO_LIMIT))
            heights.push_back(hit.getWorldIntersectPoint().z() - origin.z());
        return heights;
    };
    const struct {
        float x, y;
        std::vector<double> heights;  // from the top down
    } cases[] = {
        // Off the squares' diagonals, where a segment meets both triangles of a square.
        {3.3f, 3.6f, {8}},       // the masked square, under the absolute one
        {4.3f, 4.6f, {0}},       // culling off, found as any other
        {5.3f, 5.6f, {3, 0}},    // the switch's shown square over the field
        {6.3f, 5.6f, {0}},       // its hidden one
        {5.3f, 6.6f, {4, 0}},    // the group's walked child
        {6.3f, 6.6f, {0}},       // the child it does not walk
        {7.3f, 7.6f, {1, 0}},    // the level-of-detail node's near child
        {8.3f, 7.6f, {0}},       // its far one
        {0.3f, 1.6f, {2, 0}},    // the nested layer
        {1.3f, 1.4f, {0}},       // between its squares
    };
    for (const auto& c : cases) {
        const std::vector<double> heights = found(c.x, c.y);
        ASSERT_EQ(heights.size(), c.heights.size()) << c.x << ", " << c.y;
        for (size_t i = 0; i < heights.size(); ++i)
            EXPECT_NEAR(heights[i], c.heights[i], 1e-6) << c.x << ", " << c.y;
    }
}

} // namespace
