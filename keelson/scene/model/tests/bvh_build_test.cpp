// Collision trees of loaded graphs: which nodes get a tree in leaf and group mode, and what
// the builder keeps of the triangles.

#include "model_test_support.hpp"

#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/collision/bvh_visitor.hpp"
#include "keelson/scene/model/bvh_build_visitor.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osgDB/ReadFile>

#include <cmath>

namespace {

using keelson::BVHStaticGeometry;

// The mode decides what the three vertices make: one triangle by default, or with GL_LINE_STRIP
// geometry that holds no triangle at all.
osg::ref_ptr<osg::Geode> triangleGeode(float x, GLenum mode = GL_TRIANGLES)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({x, 0, 0});
    v->push_back({x + 1, 0, 0});
    v->push_back({x, 1, 0});
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(mode, 0, 3));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    return geode;
}

// Null covers three cases: no user data, user data without a collision node, and a collision node
// of another class.
const BVHStaticGeometry* treeOf(const osg::Node* node)
{
    const KSSceneUserData* data = KSSceneUserData::getSceneUserData(node);
    return data ? dynamic_cast<const BVHStaticGeometry*>(data->getBVHNode()) : nullptr;
}

// Walks the whole tree with no box test and counts its triangle leaves. The tree must not be null.
// Other collision node types have empty handlers, so nothing below them would be counted.
size_t trianglesIn(const BVHStaticGeometry* tree)
{
    struct Count : keelson::BVHVisitor {
        size_t n = 0;
        void apply(keelson::BVHGroup&) override {}
        void apply(keelson::BVHPageNode&) override {}
        void apply(keelson::BVHTransform&) override {}
        void apply(keelson::BVHMotionTransform&) override {}
        void apply(keelson::BVHLineGeometry&) override {}
        void apply(keelson::BVHStaticGeometry& g) override { g.getStaticTree()->accept(*this, *g.getStaticData()); }
        void apply(const keelson::BVHStaticBinary& b, const keelson::BVHStaticData& d) override
        {
            b.getLeftChild()->accept(*this, d);
            b.getRightChild()->accept(*this, d);
        }
        void apply(const keelson::BVHStaticTriangle&, const keelson::BVHStaticData&) override { ++n; }
    } count;
    // accept isn't const, but this visitor only reads the tree.
    const_cast<BVHStaticGeometry*>(tree)->accept(count);
    return count.n;
}

TEST(BoundingVolumeBuild, ObjCubeSharesItsEightCorners)
{
    // A cached cube could be returned in place of a fresh load. The cache is emptied again at the
    // end so that later tests don't receive this instance.
    osgDB::Registry::instance()->clearObjectCache();
    osg::ref_ptr<osg::Node> cube = osgDB::readRefNodeFile(model_test::fixture("cube.obj"));
    ASSERT_TRUE(cube.valid());
    const BVHStaticGeometry* found = nullptr;
    struct Find : osg::NodeVisitor {
        // All children are walked, including any that a switch or a level of detail would leave
        // out.
        Find() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Node& n) override
        {
            if (const BVHStaticGeometry* t = treeOf(&n))
                trees.push_back(t);
            traverse(n);
        }
        std::vector<const BVHStaticGeometry*> trees;
    } find;
    cube->accept(find);
    // The test never calls the builder, so the one tree found was made while the file was loaded.
    ASSERT_EQ(find.trees.size(), 1u);
    found = find.trees.front();
    // Six faces of two triangles give 12 triangles with 36 corners, which are stored as 8 shared
    // vertices.
    EXPECT_EQ(found->getStaticData()->getNumVertices(), 8u);
    EXPECT_EQ(trianglesIn(found), 12u);
    osgDB::Registry::instance()->clearObjectCache();
}

TEST(BoundingVolumeBuild, LeafAndGroupModesPlaceTheirTrees)
{
    // Each mode needs a graph of its own, since trees stay attached to the nodes and a node that
    // has one isn't given another.
    auto graph = [] {
        osg::ref_ptr<osg::Group> top = new osg::Group;
        top->addChild(triangleGeode(0).get());
        top->addChild(triangleGeode(5).get());
        osg::ref_ptr<osg::MatrixTransform> moved = new osg::MatrixTransform(osg::Matrix::translate(0, 0, 10));
        moved->addChild(triangleGeode(9).get());
        top->addChild(moved.get());
        return top;
    };

    osg::ref_ptr<osg::Group> leaf = graph();
    keelson::buildBoundingVolumes(*leaf, true);
    // In leaf mode each geode holds its own tree and the groups above hold none.
    EXPECT_EQ(treeOf(leaf.get()), nullptr);
    EXPECT_EQ(trianglesIn(treeOf(leaf->getChild(0))), 1u);
    EXPECT_EQ(trianglesIn(treeOf(leaf->getChild(1))), 1u);
    EXPECT_EQ(trianglesIn(treeOf(leaf->getChild(2)->asGroup()->getChild(0))), 1u);

    osg::ref_ptr<osg::Group> group = graph();
    keelson::buildBoundingVolumes(*group, false);
    ASSERT_NE(treeOf(group.get()), nullptr);
    // The top group gathers the triangles of its two direct geodes. The one under the transform is
    // left out and kept in a tree on the transform itself, so the counts are 2 and 1, not 3.
    EXPECT_EQ(trianglesIn(treeOf(group.get())), 2u);
    EXPECT_EQ(trianglesIn(treeOf(group->getChild(2))), 1u);
    EXPECT_EQ(treeOf(group->getChild(0)), nullptr);

    // A second run adds nothing.
    const BVHStaticGeometry* first = treeOf(group.get());
    keelson::buildBoundingVolumes(*group, false);
    EXPECT_EQ(treeOf(group.get()), first);
}

TEST(BoundingVolumeBuild, SkippedSubgraphsGetNothing)
{
    osg::ref_ptr<osg::Group> top = new osg::Group;
    osg::ref_ptr<osg::Camera> prerender = new osg::Camera;
    prerender->setRenderOrder(osg::Camera::PRE_RENDER);
    prerender->addChild(triangleGeode(0).get());
    osg::ref_ptr<osg::Camera> nested = new osg::Camera;
    nested->setRenderOrder(osg::Camera::NESTED_RENDER);
    nested->addChild(triangleGeode(2).get());
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    paged->addChild(triangleGeode(4).get(), 0, 1e9);
    osg::ref_ptr<osg::Geode> hidden = triangleGeode(6);
    // Bit 0 is clear in this mask, and the geode gets no tree although it does hold a triangle.
    hidden->setNodeMask(0x2);
    osg::ref_ptr<osg::Geode> lines = triangleGeode(8, GL_LINE_STRIP);
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (osg::Node* n : {static_cast<osg::Node*>(prerender.get()), static_cast<osg::Node*>(nested.get()),
                         static_cast<osg::Node*>(paged.get()), static_cast<osg::Node*>(hidden.get()),
                         static_cast<osg::Node*>(lines.get())})
        top->addChild(n);
    keelson::buildBoundingVolumes(*top, true);
    EXPECT_EQ(treeOf(prerender->getChild(0)), nullptr);
    // The nested camera is the counterpart to the pre-render one: its content does get a tree, so
    // being a camera isn't by itself a reason to be skipped.
    EXPECT_NE(treeOf(nested->getChild(0)), nullptr);
    EXPECT_EQ(treeOf(paged->getChild(0)), nullptr);
    EXPECT_EQ(treeOf(hidden.get()), nullptr);
    // Stricter than a missing tree: geometry without triangles must not even be given user data.
    EXPECT_EQ(KSSceneUserData::getSceneUserData(lines.get()), nullptr);
}

TEST(StaticGeometryBuilder, SharesVerticesAndDropsRepeatedTriangles)
{
    keelson::BVHStaticGeometryBuilder builder;
    // minusZero equals a in value though its bits differ, so the two must share a vertex. d is
    // only 1e-6 away from c and must stay separate, because nearby points aren't merged.
    const KSVec3<float> a(0, 0, 0), minusZero(-0.0f, 0, 0), b(1, 0, 0), c(0, 1, 0), d(0, 1, 1e-6f);
    builder.addTriangle(a, b, c);
    builder.addTriangle(c, minusZero, b); // the same three corners
    builder.addTriangle(a, b, d);
    const float nan = std::nanf("");
    builder.addTriangle(a, b, KSVec3<float>(nan, 0, 0));
    EXPECT_EQ(builder.getNumTriangles(), 2u);
    // The four vertices are a, b, c and d. The triangle with the NaN corner is dropped whole and
    // adds none.
    EXPECT_EQ(builder.getNumVertices(), 4u);
    KSSharedPtr<BVHStaticGeometry> tree = builder.buildTree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(trianglesIn(tree.get()), 2u);
    // buildTree empties the builder, so the triangles added next start from nothing.
    EXPECT_EQ(builder.getNumTriangles(), 0u);

    // Many triangles with one centre still end one per leaf.
    for (int i = 0; i < 16; ++i)
        builder.addTriangle(KSVec3<float>(-float(i + 1), 0, 0), KSVec3<float>(float(i + 1), 0, 0),
                            KSVec3<float>(0, 0, 0));
    // The corners -(i+1), i+1 and 0 on the x axis average to 0 for each i, so splitting by centre
    // can't separate these triangles, yet all 16 must come out.
    EXPECT_EQ(trianglesIn(builder.buildTree().get()), 16u);
}

} // namespace
