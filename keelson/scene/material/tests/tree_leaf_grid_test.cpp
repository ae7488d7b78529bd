// The quad grid that groups a tile's objects, the shared tree geometry and the tree-bin
// quad tree built on both.

#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/quad_grid.hpp"
#include "keelson/scene/material/tree_geometry.hpp"
#include "keelson/scene/material/tree_leaf_grid.hpp"

#include <gtest/gtest.h>

#include <osg/NodeVisitor>
#include <osg/ShapeDrawable>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using keelson::EffectGeode;
using keelson::QuadGrid;
using keelson::QuadLeafGrid;
using keelson::TreeLeafFactory;
using keelson::TreePlacement;
using keelson::VegetationFlags;

struct Counter : osg::NodeVisitor {
    Counter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::LOD& lod) override { ++lods; traverse(lod); }
    void apply(osg::Group& group) override { ++groups; traverse(group); }
    void apply(osg::Geode&) override {}
    int groups = 0, lods = 0;
};

Counter count(osg::Node* node)
{
    Counter c;
    node->accept(c);
    return c;
}

TreePlacement treeAt(float x, float y)
{
    return {KSVec3<float>(x, y, 0), KSVec3<float>(0, 0, 1)};
}

const osg::Geometry* geometryOf(const osg::Node* node, unsigned drawable = 0)
{
    return node->asGeode()->getDrawable(drawable)->asGeometry();
}

TEST(QuadGrid, GroupLevelsAndLeafParentsByDepth)
{
    struct Case {
        int depth;
        int groups;          // the root and the group levels
        int rootChildren;
        bool leafUnderRoot;  // whether cell (n-1, n-1) hangs under the root
    } cases[] = {{0, 1, 0, true}, {1, 1, 0, true}, {2, 5, 4, false}, {3, 21, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        QuadGrid grid(c.depth);
        EXPECT_EQ(grid.dimension(), 1 << c.depth);
        EXPECT_EQ(count(grid.rootGroup()).groups, c.groups);
        EXPECT_EQ(int(grid.rootGroup()->getNumChildren()), c.rootChildren);
        const int last = grid.dimension() - 1;
        EXPECT_EQ(grid.leafParent(last, last) == grid.rootGroup(), c.leafUnderRoot);
    }
    // Depth 3: cell (column 5, row 6) hangs under the 4 x 4 group (2, 3), the fourth row's
    // third group, itself under the 2 x 2 group (1, 1).
    QuadGrid grid(3);
    osg::Group* parent = grid.leafParent(5, 6);
    osg::Group* quarter = grid.rootGroup()->getChild(3)->asGroup();
    EXPECT_EQ(quarter->getChild(2), parent);
}

TEST(QuadGrid, CellsOfPointsAreClampedToTheGrid)
{
    QuadGrid grid(2);
    grid.resetBounds();
    grid.extendBounds(-10, 0);
    grid.extendBounds(10, 5);
    struct Case {
        float x;
        int column;
    } cases[] = {{-10, 0}, {-5.1f, 0}, {-4.9f, 1}, {0, 2}, {9.99f, 3}, {10, 3}, {1e30f, 3}, {-1e30f, 0}, {NAN, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(grid.column(c.x), c.column) << c.x;
    // Equal bounds: every point in cell 0.
    QuadGrid flat(2);
    flat.resetBounds();
    flat.extendBounds(3, 1);
    flat.extendBounds(3, 2);
    EXPECT_EQ(flat.column(3), 0);
    EXPECT_EQ(flat.row(2), 3);
}

TEST(TreeGeometry, TemplateQuadsFollowTheSeededGenerator)
{
    // The reference draws: std::mt19937 seeded with 123, each output over 2^32 - 1.
    std::mt19937 reference(123);
    const double r1 = reference() / 4294967295.0, r2 = reference() / 4294967295.0, r3 = reference() / 4294967295.0;
    const float h = float((r1 + r2) * 0.5 + 0.5);
    EXPECT_NEAR(h, 1.2047123f, 1e-6);
    osg::ref_ptr<osg::Geometry> g = keelson::createTreeGeometry(2, 10, 4, {});
    const auto* v = dynamic_cast<const osg::Vec3Array*>(g->getVertexArray());
    const auto* t = dynamic_cast<const osg::Vec2Array*>(g->getTexCoordArray(0));
    ASSERT_EQ(v->size(), 6400u);
    EXPECT_FLOAT_EQ((*v)[2].z(), h);
    EXPECT_NEAR((*v)[1].y(), 0.6023561f, 1e-6);
    EXPECT_NEAR((*t)[0].x(), 0.2861393f, 1e-6);
    EXPECT_FLOAT_EQ((*t)[0].x(), float(r3));
    EXPECT_FLOAT_EQ((*t)[1].x(), (*t)[0].x() + 1);
    EXPECT_FLOAT_EQ((*t)[2].y(), 0.234f);
}

TEST(TreeGeometry, LayoutFollowsTheVegetationFlags)
{
    struct Case {
        VegetationFlags flags;
        unsigned sets;
        bool normals;
        float thirdAngle;
    } cases[] = {{{false, false}, 2, false, 0.0f}, {{false, true}, 2, true, 0.0f}, {{true, false}, 3, true, -1.0f}};
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Geometry> g = keelson::createTreeGeometry(2, 10, 4, c.flags);
        EXPECT_EQ(g->getNumPrimitiveSets(), c.sets);
        EXPECT_EQ(g->getSecondaryColorArray() != nullptr, c.normals);
        const auto* fog = dynamic_cast<const osg::FloatArray*>(g->getFogCoordArray());
        ASSERT_EQ(fog->size(), 3u);
        EXPECT_EQ((*fog)[0], 0.0f);
        EXPECT_EQ((*fog)[1], 1.5707964f);
        EXPECT_EQ((*fog)[2], c.thirdAngle);
        EXPECT_EQ(g->getFogCoordArray()->getBinding(), osg::Array::BIND_PER_PRIMITIVE_SET);
        const auto* params = dynamic_cast<const osg::Vec3Array*>(g->getNormalArray());
        EXPECT_EQ(params->front(), osg::Vec3f(2, 10, 4));
        EXPECT_EQ(g->getNormalArray()->getBinding(), osg::Array::BIND_OVERALL);
    }
}

TEST(TreeGeometry, AGeometryMadeLikeAnotherIsWhatTheSameSettingsMakeAndOwnsItsPieces)
{
    // The copy of a used geometry's layout against a geometry made afresh with the same
    // size, texture and flags: the same template, arrays, bindings, draw sets and drawing
    // modes, no trees, and nothing but the template's quads shared with the original.
    const VegetationFlags layouts[] = {{false, false}, {false, true}, {true, false}};
    for (const VegetationFlags flags : layouts) {
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->addDrawable(keelson::createTreeGeometry(2, 10, 4, flags).get());
        for (int i = 0; i < 3; ++i)
            keelson::addTreeToLeafGeode(geode.get(), {float(i), 1, 2}, {0, 0, 1});
        const osg::Geometry* used = geometryOf(geode.get(), 0);
        osg::ref_ptr<osg::Geometry> copy = keelson::createTreeGeometryLike(*used);
        osg::ref_ptr<osg::Geometry> fresh = keelson::createTreeGeometry(2, 10, 4, flags);

        EXPECT_EQ(copy->getName(), fresh->getName());
        EXPECT_EQ(copy->getVertexArray(), fresh->getVertexArray());
        EXPECT_EQ(copy->getTexCoordArray(0), fresh->getTexCoordArray(0));
        EXPECT_EQ(copy->getNumTexCoordArrays(), fresh->getNumTexCoordArrays());
        EXPECT_EQ(copy->getUseVertexBufferObjects(), fresh->getUseVertexBufferObjects());
        EXPECT_EQ(copy->getUseDisplayList(), fresh->getUseDisplayList());
        EXPECT_EQ(copy->getComputeBoundingBoxCallback(), fresh->getComputeBoundingBoxCallback());
        EXPECT_EQ(copy->getStateSet(), nullptr);
        EXPECT_FALSE(copy->getBoundingBox().valid());
        EXPECT_EQ(keelson::treeCount(*copy), 0u);

        const struct {
            const osg::Array* copied;
            const osg::Array* fresh;
            const osg::Array* used;
        } arrays[] = {{copy->getNormalArray(), fresh->getNormalArray(), used->getNormalArray()},
                      {copy->getColorArray(), fresh->getColorArray(), used->getColorArray()},
                      {copy->getSecondaryColorArray(), fresh->getSecondaryColorArray(), used->getSecondaryColorArray()},
                      {copy->getFogCoordArray(), fresh->getFogCoordArray(), used->getFogCoordArray()}};
        for (const auto& [copied, made, original] : arrays) {
            ASSERT_EQ(copied != nullptr, made != nullptr);
            if (!copied)
                continue;
            EXPECT_NE(copied, original);
            EXPECT_EQ(copied->getBinding(), made->getBinding());
            EXPECT_EQ(copied->getType(), made->getType());
            ASSERT_EQ(copied->getTotalDataSize(), made->getTotalDataSize());
            if (made->getTotalDataSize() > 0) // an empty array may have no data pointer at all
                EXPECT_EQ(std::memcmp(copied->getDataPointer(), made->getDataPointer(), made->getTotalDataSize()), 0);
            EXPECT_EQ(copied->getBufferObject() != nullptr, made->getBufferObject() != nullptr);
            if (copied->getBufferObject()) {
                EXPECT_NE(copied->getBufferObject(), original->getBufferObject());
            }
        }
        // Positions and normals share one buffer object, the copy's alone.
        ASSERT_NE(copy->getColorArray()->getBufferObject(), nullptr);
        if (copy->getSecondaryColorArray()) {
            EXPECT_EQ(copy->getSecondaryColorArray()->getBufferObject(), copy->getColorArray()->getBufferObject());
        }
        EXPECT_NE(copy->getColorArray()->getBufferObject(), copy->getVertexArray()->getBufferObject());
        ASSERT_EQ(copy->getNumPrimitiveSets(), fresh->getNumPrimitiveSets());
        for (unsigned i = 0; i < copy->getNumPrimitiveSets(); ++i) {
            const auto* c = dynamic_cast<const osg::DrawArrays*>(copy->getPrimitiveSet(i));
            const auto* f = dynamic_cast<const osg::DrawArrays*>(fresh->getPrimitiveSet(i));
            ASSERT_NE(c, nullptr);
            EXPECT_NE(copy->getPrimitiveSet(i), used->getPrimitiveSet(i));
            EXPECT_EQ(c->getMode(), f->getMode());
            EXPECT_EQ(c->getFirst(), f->getFirst());
            EXPECT_EQ(c->getCount(), 0);
            EXPECT_EQ(c->getNumInstances(), f->getNumInstances());
        }
        // Trees written into the copy stay its own.
        osg::ref_ptr<EffectGeode> other = new EffectGeode;
        other->addDrawable(copy.get());
        keelson::addTreeToLeafGeode(other.get(), {7, 8, 9}, {0, 0, 1});
        EXPECT_EQ(keelson::treeCount(*copy), 1u);
        EXPECT_EQ(keelson::treeCount(*used), 3u);
        EXPECT_EQ(used->getPrimitiveSet(0)->getNumIndices(), 12u);
    }
}

TEST(TreeGeometry, AFullGeometryHandsTheNextTreeToANewOne)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->addDrawable(keelson::createTreeGeometry(2, 10, 4, {true, false}).get());
    for (int i = 0; i < keelson::kTreesPerGeometry + 1; ++i)
        keelson::addTreeToLeafGeode(geode.get(), {float(i), 0, 0}, {0, 0, 1});
    ASSERT_EQ(geode->getNumDrawables(), 2u);
    const osg::Geometry* second = geometryOf(geode.get(), 1);
    EXPECT_EQ(keelson::treeCount(*geometryOf(geode.get(), 0)), 1600u);
    EXPECT_EQ(keelson::treeCount(*second), 1u);
    // The new geometry keeps the size, texture and layout of the full one.
    EXPECT_EQ(dynamic_cast<const osg::Vec3Array*>(second->getNormalArray())->front(), osg::Vec3f(2, 10, 4));
    EXPECT_EQ(second->getNumPrimitiveSets(), 3u);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(second->getPrimitiveSet(i)->getNumIndices(), 4u);
    EXPECT_EQ(dynamic_cast<const osg::Vec3Array*>(second->getColorArray())->front(), osg::Vec3f(1600, 0, 0));
    EXPECT_EQ(second->getSecondaryColorArray()->getNumElements(), 4u);
}

TEST(TreeGeometry, BoundingBoxCoversThePlacedQuads)
{
    osg::ref_ptr<osg::Geometry> empty = keelson::createTreeGeometry(2, 10, 4, {});
    EXPECT_FALSE(empty->getBoundingBox().valid());

    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->addDrawable(keelson::createTreeGeometry(2, 10, 4, {}).get());
    keelson::addTreeToLeafGeode(geode.get(), {100, 50, 7}, {0, 0, 1});
    const osg::BoundingBox box = geode->getDrawable(0)->getBoundingBox();
    // Quad 0 (height h of the template times 10 m, half width h / 2 times 2 m): the first set
    // spans y, the second, turned a quarter, spans x.
    const float h = 1.2047123f;
    EXPECT_NEAR(box.zMin(), 7, 1e-4);
    EXPECT_NEAR(box.zMax(), 7 + 10 * h, 1e-4);
    EXPECT_NEAR(box.yMax(), 50 + h, 1e-4);
    EXPECT_NEAR(box.xMin(), 100 - h, 1e-4);
}

TEST(TreeGeometry, ClearingTheTemplateKeepsOldGeometriesAndTheLayout)
{
    osg::ref_ptr<osg::Geometry> before = keelson::createTreeGeometry(1, 1, 1, {});
    keelson::clearSharedTreeGeometry();
    osg::ref_ptr<osg::Geometry> after = keelson::createTreeGeometry(1, 1, 1, {});
    EXPECT_NE(before->getVertexArray(), after->getVertexArray());
    const auto* a = dynamic_cast<const osg::Vec3Array*>(before->getVertexArray());
    const auto* b = dynamic_cast<const osg::Vec3Array*>(after->getVertexArray());
    ASSERT_EQ(a->size(), b->size());
    EXPECT_TRUE(std::equal(a->begin(), a->end(), b->begin()));
}

/// The tree geometries under a node, in traversal order.
std::vector<const osg::Geometry*> treeGeometriesOf(osg::Node* node)
{
    struct Collector : osg::NodeVisitor {
        Collector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& geode) override
        {
            for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
                if (const osg::Geometry* g = geode.getDrawable(i)->asGeometry())
                    found.push_back(g);
        }
        std::vector<const osg::Geometry*> found;
    } collector;
    node->accept(collector);
    return collector.found;
}

TEST(TreeGeometry, EachForestDrawsItsTreesFromBufferObjectsOfItsOwn)
{
    // The template's quads stay in the template's one buffer object; the arrays a geometry
    // adds (positions, normals, size, turns) go to a buffer object of that geometry alone, so
    // a loaded forest neither lengthens the template's buffer (which every later geometry
    // would scan and the next draw would upload again) nor shares an upload with another.
    osg::ref_ptr<osg::Geometry> probe = keelson::createTreeGeometry(1, 1, 1, {});
    osg::VertexBufferObject* shared = probe->getVertexArray()->getVertexBufferObject();
    ASSERT_NE(shared, nullptr);
    const unsigned sharedArrays = shared->getNumBufferData();

    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(-2000, 2000);
    auto buildForest = [&](VegetationFlags flags) {
        std::vector<TreePlacement> trees;
        for (int i = 0; i < 5000; ++i)
            trees.push_back(treeAt(place(random), place(random)));
        auto grid = std::make_unique<QuadLeafGrid>(3, TreeLeafFactory(100, 4, 2, 10, nullptr, flags));
        grid->build(trees);
        return grid;
    };
    std::unique_ptr<QuadLeafGrid> forests[] = {buildForest({true, false}), buildForest({false, false})};
    EXPECT_EQ(shared->getNumBufferData(), sharedArrays);

    std::map<const osg::BufferObject*, const osg::Geometry*> ownerOf;
    unsigned geometries = 0;
    for (const auto& forest : forests) {
        for (const osg::Geometry* g : treeGeometriesOf(forest->rootGroup())) {
            ++geometries;
            EXPECT_EQ(g->getVertexArray()->getVertexBufferObject(), shared);
            EXPECT_EQ(g->getTexCoordArray(0)->getVertexBufferObject(), shared);
            // The per-vertex arrays are drawn from a buffer; the size and the turns, bound
            // overall and per set, are passed as values and have none.
            const struct {
                const osg::Array* array;
                bool buffered;
            } perTree[] = {{g->getColorArray(), true},
                           {g->getSecondaryColorArray(), true},
                           {g->getNormalArray(), false},
                           {g->getFogCoordArray(), false}};
            for (const auto& [array, buffered] : perTree) {
                if (!array)
                    continue;
                const osg::BufferObject* own = array->getBufferObject();
                EXPECT_EQ(own != nullptr, buffered);
                if (!own)
                    continue;
                EXPECT_NE(own, shared);
                // Only this geometry's arrays use it.
                const auto [at, added] = ownerOf.emplace(own, g);
                EXPECT_EQ(at->second, g);
            }
        }
    }
    EXPECT_GT(geometries, 100u);
    for (auto& forest : forests)
        forest.reset();
    EXPECT_EQ(shared->getNumBufferData(), sharedArrays);
}

TEST(TreeLeafGrid, TenThousandTreesInADepthThreeGrid)
{
    osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
    QuadLeafGrid grid(3, TreeLeafFactory(100, 4, 2, 10, effect.get()));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(-5000, 5000);
    std::vector<TreePlacement> trees;
    for (int i = 0; i < 10000; ++i)
        trees.push_back(treeAt(place(random), place(random)));
    grid.build(trees);
    const Counter c = count(grid.rootGroup());
    EXPECT_EQ(c.groups, 21);
    EXPECT_LE(c.lods, 64);
    EXPECT_GT(c.lods, 60);

    // Every leaf holds ten geodes sharing the bin's effect, fading out from R to 2R.
    const osg::LOD* leaf = dynamic_cast<const osg::LOD*>(grid.rootGroup()->getChild(0)->asGroup()->getChild(0)->asGroup()->getChild(0));
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(leaf->getNumChildren(), 10u);
    const float ends[] = {100, 111.111f, 122.222f, 133.333f, 144.444f, 155.556f, 166.667f, 177.778f, 188.889f, 200};
    unsigned trees0 = 0;
    for (unsigned i = 0; i < 10; ++i) {
        EXPECT_EQ(leaf->getMinRange(i), 0);
        EXPECT_NEAR(leaf->getMaxRange(i), ends[i], 1e-3);
        EXPECT_EQ(static_cast<const EffectGeode*>(leaf->getChild(i))->getEffect(), effect.get());
        trees0 += keelson::treeCount(*geometryOf(leaf->getChild(i)));
    }
    EXPECT_GT(trees0, 0u);
}

TEST(TreeLeafGrid, LevelsAndCellsOfSingleTrees)
{
    struct Case {
        float x;
        unsigned level;
    } cases[] = {{1.23f, 2}, {-0.15f, 5}, {0, 0}, {0.99f, 9}, {1e20f, 7}, {NAN, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(QuadLeafGrid::levelOf(c.x, 10), c.level) << c.x;

    // Trees at one x all go to column 0; the one at the largest y to the last row.
    QuadLeafGrid grid(3, TreeLeafFactory(100, 1, 1, 1, nullptr));
    grid.build({treeAt(4, 0), treeAt(4, 10), treeAt(4, 20)});
    EXPECT_NE(grid.grid().leaf(0, 0), nullptr);
    EXPECT_NE(grid.grid().leaf(0, 7), nullptr);
    EXPECT_NE(grid.grid().leaf(0, 4), nullptr);
    EXPECT_EQ(grid.grid().leaf(1, 0), nullptr);

    // No trees: the group levels and no leaf.
    QuadLeafGrid none(3, TreeLeafFactory(100, 1, 1, 1, nullptr));
    none.build({});
    EXPECT_EQ(count(none.rootGroup()).lods, 0);
    EXPECT_EQ(count(none.rootGroup()).groups, 21);
}

TEST(TreeLeafGrid, ABuiltLevelBeyondOneGeometryStartsTheNext)
{
    // 1601 trees at one point: one cell, one level, two geometries, every draw counted.
    QuadLeafGrid grid(3, TreeLeafFactory(100, 1, 1, 1, nullptr, {true, false}));
    grid.build(std::vector<TreePlacement>(keelson::kTreesPerGeometry + 1, treeAt(0.05f, 3)));
    const osg::Group* leaf = grid.grid().leaf(0, 0)->asGroup();
    const osg::Geode* level = leaf->getChild(0)->asGeode();
    ASSERT_EQ(level->getNumDrawables(), 2u);
    EXPECT_EQ(keelson::treeCount(*level->getDrawable(0)->asGeometry()), 1600u);
    EXPECT_EQ(keelson::treeCount(*level->getDrawable(1)->asGeometry()), 1u);
    for (unsigned d = 0; d < 2; ++d) {
        const osg::Geometry* g = level->getDrawable(d)->asGeometry();
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_EQ(g->getPrimitiveSet(i)->getNumIndices(), g->getColorArray()->getNumElements());
        EXPECT_EQ(g->getSecondaryColorArray()->getNumElements(), g->getColorArray()->getNumElements());
    }
    EXPECT_EQ(keelson::treeCount(*leaf->getChild(1)->asGeode()->getDrawable(0)->asGeometry()), 0u);
}

TEST(TreeLeafGrid, EveryTreeLandsFourTimesInItsCellAndLevelInOrder)
{
    // Random trees, and a crowd at one point so that one level spans several geometries;
    // normals kept. Each level geode must hold exactly its trees, in input order, four
    // entries each, split 1600 trees to a geometry.
    // Then the same over x values whose level needs the clamps and the unsigned reading
    // (NaN, infinities, beyond 32 bits once scaled, negative), with and without infinite
    // bounds. Each set with and without the normals, which the trees are grouped with too.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> place(-300, 300);
    std::vector<TreePlacement> spread;
    for (int i = 0; i < 20000; ++i)
        spread.push_back({KSVec3<float>(place(random), place(random), place(random) * 0.01f),
                          KSVec3<float>(0, place(random) / 600, 1)});
    for (int i = 0; i < 3500; ++i)
        spread.push_back({KSVec3<float>(12.34f, -56.7f, float(i)), KSVec3<float>(1, 0, 0)});
    std::vector<TreePlacement> many = spread;
    for (int i = 0; i < 50000; ++i)
        many.push_back({KSVec3<float>(place(random), place(random), 0), KSVec3<float>(0, 0, 1)});
    const float inf = std::numeric_limits<float>::infinity();
    const float odd[] = {std::nanf(""), 3e9f, -3e9f, 2.2e8f, -2.2e8f, 214748352.0f, -214748368.0f,
                         -0.15f, -0.05f, 0.0f, -0.0f, 1e38f, -1e38f, 123.456f, -77.7f};
    std::vector<TreePlacement> finiteOdd, infiniteOdd;
    for (int i = 0; i < 4000; ++i) {
        const float y = place(random);
        finiteOdd.push_back({KSVec3<float>(odd[size_t(i) % std::size(odd)], y, 0), KSVec3<float>(0, 0, 1)});
        const float x = i % 7 == 0 ? (i % 2 ? inf : -inf) : odd[size_t(i) % std::size(odd)];
        infiniteOdd.push_back({KSVec3<float>(x, y, 0), KSVec3<float>(0, 0, 1)});
    }
    const std::vector<TreePlacement>* const sets[] = {&spread, &finiteOdd, &infiniteOdd, &many};
    for (size_t round = 0; round < 2 * std::size(sets); ++round) {
        const std::vector<TreePlacement>& trees = *sets[round % std::size(sets)];
        const bool withNormals = round < std::size(sets);
        SCOPED_TRACE(testing::Message() << trees.size() << " trees, normals " << withNormals);
        QuadLeafGrid grid(3, TreeLeafFactory(100, 1, 1, 1, nullptr, {false, withNormals}));
        grid.build(trees);

        const QuadGrid& cells = grid.grid();
        const int n = cells.dimension();
        std::vector<std::vector<const TreePlacement*>> expected(size_t(n * n * 10));
        for (const TreePlacement& t : trees) {
            const int cell = cells.row(t.position.y()) * n + cells.column(t.position.x());
            expected[size_t(cell * 10) + QuadLeafGrid::levelOf(t.position.x(), 10)].push_back(&t);
        }
        size_t seen = 0;
        for (int cell = 0; cell < n * n; ++cell) {
            const osg::Node* leaf = cells.leaf(cell % n, cell / n);
            if (!leaf) {
                for (int level = 0; level < 10; ++level)
                    EXPECT_TRUE(expected[size_t(cell * 10 + level)].empty());
                continue;
            }
            for (unsigned level = 0; level < 10; ++level) {
                const std::vector<const TreePlacement*>& want = expected[size_t(cell * 10) + level];
                const osg::Geode* geode = leaf->asGroup()->getChild(level)->asGeode();
                size_t k = 0;
                for (unsigned d = 0; d < geode->getNumDrawables(); ++d) {
                    const osg::Geometry* g = geode->getDrawable(d)->asGeometry();
                    const auto* positions = static_cast<const osg::Vec3Array*>(g->getColorArray());
                    const auto* normals = static_cast<const osg::Vec3Array*>(g->getSecondaryColorArray());
                    ASSERT_EQ(normals != nullptr, withNormals);
                    EXPECT_EQ(positions->size(), std::min<size_t>(want.size() - k, 1600) * 4) << cell << " " << level;
                    if (normals)
                        ASSERT_EQ(normals->size(), positions->size());
                    for (unsigned i = 0; i < g->getNumPrimitiveSets(); ++i)
                        EXPECT_EQ(g->getPrimitiveSet(i)->getNumIndices(), positions->size());
                    for (size_t v = 0; v < positions->size() && k + v / 4 < want.size(); ++v) {
                        const TreePlacement& t = *want[k + v / 4];
                        // Bit for bit: NaN positions too.
                        const osg::Vec3f p(t.position.x(), t.position.y(), t.position.z());
                        const osg::Vec3f q(t.normal.x(), t.normal.y(), t.normal.z());
                        ASSERT_EQ(std::memcmp(&(*positions)[v], &p, sizeof p), 0) << cell << " " << level;
                        if (normals)
                            ASSERT_EQ(std::memcmp(&(*normals)[v], &q, sizeof q), 0) << cell << " " << level;
                    }
                    k += positions->size() / 4;
                }
                EXPECT_EQ(k, want.size());
                EXPECT_EQ(geode->getNumDrawables(), std::max<size_t>(1, (want.size() + 1599) / 1600));
                seen += k;
            }
        }
        EXPECT_EQ(seen, trees.size());
        // Leaves are made on their cells' first trees: under each group, in the order of
        // those trees.
        std::vector<bool> made(size_t(n * n), false);
        std::vector<std::pair<const osg::Group*, unsigned>> last;
        for (const TreePlacement& t : trees) {
            const int column = cells.column(t.position.x()), row = cells.row(t.position.y());
            if (made[size_t(row * n + column)])
                continue;
            made[size_t(row * n + column)] = true;
            const osg::Node* leaf = cells.leaf(column, row);
            ASSERT_NE(leaf, nullptr);
            ASSERT_EQ(leaf->getNumParents(), 1u);
            const osg::Group* parent = leaf->getParent(0);
            const unsigned index = parent->getChildIndex(leaf);
            for (const auto& [group, before] : last)
                if (group == parent)
                    EXPECT_LT(before, index) << column << " " << row;
            last.emplace_back(parent, index);
        }
    }
}

TEST(TreeLeafGrid, BuildTakesTheBoundsTreeByTree)
{
    // The bounds the build gives the grid, bit for bit, against growing a grid one tree at
    // a time: signed zeros in either order, a NaN, a single tree, a crowd at one point.
    const float nan = std::nanf("");
    std::mt19937 random(9);
    std::uniform_real_distribution<float> place(-5000, 5000);
    std::vector<TreePlacement> spread;
    for (int i = 0; i < 1000; ++i)
        spread.push_back(treeAt(place(random), place(random)));
    // Longer runs, so that zeros and NaNs fall in different lanes of a vector pass and in
    // the trees after the last whole group: x never below zero and y never above, each with
    // zeros of both signs, the first zero of one sign in one run and of the other in the next.
    const auto zerosAmong = [](size_t count, size_t firstZero, float firstSign) {
        std::vector<TreePlacement> trees;
        for (size_t i = 0; i < count; ++i) {
            const float value = 1.0f + float(i % 5);
            trees.push_back(treeAt(value, -value));
        }
        for (const size_t i : {firstZero, firstZero + 5, count - 2})
            trees[i] = treeAt(i == firstZero ? firstSign * 0.0f : -firstSign * 0.0f,
                              i == firstZero ? -firstSign * 0.0f : firstSign * 0.0f);
        return trees;
    };
    std::vector<TreePlacement> withNans = spread;
    withNans.resize(37);
    for (const size_t i : {0, 5, 14, 35})
        withNans[i] = treeAt(i % 2 ? nan : withNans[i].position.x(), i % 2 ? withNans[i].position.y() : nan);
    const std::vector<std::vector<TreePlacement>> cases = {
        spread,
        zerosAmong(19, 3, 1.0f),
        zerosAmong(19, 6, -1.0f),
        zerosAmong(33, 9, 1.0f),
        withNans,
        {treeAt(0.0f, -0.0f), treeAt(-0.0f, 0.0f), treeAt(-0.0f, -0.0f)},
        {treeAt(-0.0f, 0.0f), treeAt(0.0f, -0.0f)},
        {treeAt(3, nan), treeAt(nan, -2), treeAt(-1, 4)},
        {treeAt(7.5f, -3.25f)},
        std::vector<TreePlacement>(50, treeAt(-12, 12)),
    };
    const auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        QuadLeafGrid grid(3, TreeLeafFactory(100, 1, 1, 1, nullptr));
        grid.build(cases[c]);
        QuadGrid general(3);
        general.resetBounds();
        for (const TreePlacement& t : cases[c])
            general.extendBounds(t.position.x(), t.position.y());
        EXPECT_EQ(bits(grid.grid().minX()), bits(general.minX()));
        EXPECT_EQ(bits(grid.grid().minY()), bits(general.minY()));
        EXPECT_EQ(bits(grid.grid().maxX()), bits(general.maxX()));
        EXPECT_EQ(bits(grid.grid().maxY()), bits(general.maxY()));
    }
}

TEST(TreeLeafGrid, CleanerLeavesOnlyTheGeodesWithTrees)
{
    osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
    QuadLeafGrid grid(3, TreeLeafFactory(100, 1, 1, 1, effect.get()));
    grid.build({treeAt(1.23f, 0)});
    osg::Group* leaf = grid.grid().leaf(0, 0)->asGroup();
    // A geode with a drawable of another kind stays, whatever it draws.
    osg::ref_ptr<EffectGeode> other = new EffectGeode;
    other->addDrawable(new osg::ShapeDrawable(new osg::Sphere));
    leaf->addChild(other.get());
    keelson::QuadTreeCleaner cleaner;
    grid.rootGroup()->accept(cleaner);
    ASSERT_EQ(leaf->getNumChildren(), 2u);
    EXPECT_EQ(keelson::treeCount(*geometryOf(leaf->getChild(0))), 1u);
    EXPECT_EQ(static_cast<osg::LOD*>(leaf)->getMaxRange(0), float(100 * (1 + 2 / 9.0)));
    EXPECT_EQ(leaf->getChild(1), other.get());
}

// The straightforward build that QuadLeafGrid::build must equal: the bounds grown tree by
// tree, then each tree in input order put in its cell (the cell's leaf made on its first
// tree) and its level, one tree at a time.
void buildTreeByTree(QuadGrid& grid, const TreeLeafFactory& factory, const std::vector<TreePlacement>& trees)
{
    grid.resetBounds();
    for (const TreePlacement& t : trees)
        grid.extendBounds(t.position.x(), t.position.y());
    for (const TreePlacement& t : trees) {
        const int column = grid.column(t.position.x()), row = grid.row(t.position.y());
        if (!grid.leaf(column, row))
            grid.setLeaf(column, row, factory.makeLeaf().get());
        osg::Group* leaf = grid.leaf(column, row)->asGroup();
        const unsigned level = QuadLeafGrid::levelOf(t.position.x(), leaf->getNumChildren());
        keelson::addTreeToLeafGeode(leaf->getChild(level)->asGeode(), {t.position.x(), t.position.y(), t.position.z()},
                                    {t.normal.x(), t.normal.y(), t.normal.z()});
    }
}

bool sameBits(const osg::Array* a, const osg::Array* b)
{
    if (!a || !b)
        return a == b;
    // An empty array may have no storage at all.
    return a->getType() == b->getType() && a->getTotalDataSize() == b->getTotalDataSize()
           && (a->getTotalDataSize() == 0
               || std::memcmp(a->getDataPointer(), b->getDataPointer(), a->getTotalDataSize()) == 0);
}

bool sameBox(const osg::BoundingBox& a, const osg::BoundingBox& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether two built subtrees are the same, node for node: the same kinds, children in the
// same order, the same ranges, effects and geometries, every per-tree array and bound the
// same bytes. The template's arrays are the same objects in both. Reports the first
// difference with its path.
::testing::AssertionResult sameTree(const osg::Node& a, const osg::Node& b, const std::string& path)
{
    if (std::strcmp(a.className(), b.className()) != 0)
        return ::testing::AssertionFailure() << path << ": " << a.className() << " against " << b.className();
    if (const auto* lod = dynamic_cast<const osg::LOD*>(&a))
        if (lod->getRangeList() != static_cast<const osg::LOD&>(b).getRangeList())
            return ::testing::AssertionFailure() << path << ": ranges differ";
    if (const auto* geode = dynamic_cast<const EffectGeode*>(&a))
        if (geode->getEffect() != static_cast<const EffectGeode&>(b).getEffect())
            return ::testing::AssertionFailure() << path << ": effects differ";
    if (const osg::Geode* ga = a.asGeode()) {
        const osg::Geode& gb = *b.asGeode();
        if (ga->getNumDrawables() != gb.getNumDrawables())
            return ::testing::AssertionFailure() << path << ": " << ga->getNumDrawables() << " drawables against "
                                                 << gb.getNumDrawables();
        for (unsigned d = 0; d < ga->getNumDrawables(); ++d) {
            const std::string at = path + " drawable " + std::to_string(d);
            const osg::Geometry* x = ga->getDrawable(d)->asGeometry();
            const osg::Geometry* y = gb.getDrawable(d)->asGeometry();
            if (!x || !y)
                return ::testing::AssertionFailure() << at << ": not a geometry";
            if (x->getVertexArray() != y->getVertexArray() || x->getTexCoordArray(0) != y->getTexCoordArray(0))
                return ::testing::AssertionFailure() << at << ": not the same template";
            if (!sameBits(x->getColorArray(), y->getColorArray()))
                return ::testing::AssertionFailure() << at << ": positions differ";
            if (!sameBits(x->getSecondaryColorArray(), y->getSecondaryColorArray()))
                return ::testing::AssertionFailure() << at << ": normals differ";
            if (!sameBits(x->getNormalArray(), y->getNormalArray()) || !sameBits(x->getFogCoordArray(), y->getFogCoordArray()))
                return ::testing::AssertionFailure() << at << ": size or turns differ";
            if (x->getNumPrimitiveSets() != y->getNumPrimitiveSets())
                return ::testing::AssertionFailure() << at << ": draw set counts differ";
            for (unsigned i = 0; i < x->getNumPrimitiveSets(); ++i) {
                const auto* p = dynamic_cast<const osg::DrawArrays*>(x->getPrimitiveSet(i));
                const auto* q = dynamic_cast<const osg::DrawArrays*>(y->getPrimitiveSet(i));
                if (!p || !q || p->getMode() != q->getMode() || p->getFirst() != q->getFirst()
                    || p->getCount() != q->getCount())
                    return ::testing::AssertionFailure() << at << ": draw set " << i << " differs";
            }
            if (!sameBox(x->getBoundingBox(), y->getBoundingBox()))
                return ::testing::AssertionFailure() << at << ": bounds differ";
        }
        return ::testing::AssertionSuccess();
    }
    const osg::Group* ga = a.asGroup();
    const osg::Group* gb = b.asGroup();
    if (!ga || !gb)
        return ::testing::AssertionFailure() << path << ": not a group";
    if (ga->getNumChildren() != gb->getNumChildren())
        return ::testing::AssertionFailure() << path << ": " << ga->getNumChildren() << " children against "
                                             << gb->getNumChildren();
    for (unsigned i = 0; i < ga->getNumChildren(); ++i)
        if (::testing::AssertionResult same = sameTree(*ga->getChild(i), *gb->getChild(i), path + "/" + std::to_string(i));
            !same)
            return same;
    return ::testing::AssertionSuccess();
}

TEST(TreeLeafGrid, BuildGivesTheTreeOfPlacingTreeByTree)
{
    // Bins of every shape against the tree-by-tree build, for each layout of the geometries:
    // none, one and a few trees (fewer than a vector pass takes), random spreads of sizes
    // off the vector width, crowds at one point spanning several geometries, trees on the
    // cell edges and the bounds, and values a scatter can give: NaN, infinities, signed
    // zeros, huge values.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    std::mt19937 random(21);
    std::uniform_real_distribution<float> place(-300, 300), slope(-0.3f, 0.3f);
    const auto spread = [&](size_t count) {
        std::vector<TreePlacement> trees;
        for (size_t i = 0; i < count; ++i)
            trees.push_back({KSVec3<float>(place(random), place(random), place(random) * 0.01f),
                             KSVec3<float>(slope(random), slope(random), 1)});
        return trees;
    };
    // Bounds [0, 800] on both axes: edges every 100 (eight cells), each tree on an edge or
    // one step of a float to either side of it.
    std::vector<TreePlacement> edges = {treeAt(0, 0), treeAt(800, 800)};
    for (int k = 0; k <= 8; ++k)
        for (const float v : {std::nextafter(100.0f * k, -inf), 100.0f * k, std::nextafter(100.0f * k, inf)})
            for (const float w : {0.0f, 100.0f * k, 799.99f})
                edges.push_back({KSVec3<float>(std::clamp(v, 0.0f, 800.0f), std::clamp(w, 0.0f, 800.0f), float(k)),
                                 KSVec3<float>(0, 0, 1)});
    std::vector<TreePlacement> odd;
    const float values[] = {nan, inf, -inf, 0.0f, -0.0f, 3e9f, -3e9f, 1e38f, -1e38f, -0.15f, 42.5f, -17.25f};
    for (size_t i = 0; i < 2000; ++i)
        odd.push_back({KSVec3<float>(values[i % std::size(values)], values[(i * 7 + 3) % std::size(values)], 0),
                       KSVec3<float>(0, 0, 1)});
    // A crowd of 3300 at one point, every other tree up to its 3000th one of a spread.
    std::vector<TreePlacement> crowds;
    const std::vector<TreePlacement> among = spread(3000);
    for (size_t i = 0; i < 3300; ++i) {
        crowds.push_back({KSVec3<float>(-12.5f, 99.0f, float(i)), KSVec3<float>(1, 0, 0)});
        if (i < among.size())
            crowds.push_back(among[i]);
    }
    std::vector<TreePlacement> finiteOdd = spread(997);
    for (size_t i = 0; i < finiteOdd.size(); i += 3)
        finiteOdd[i].position = KSVec3<float>(values[3 + i % 8], place(random), 1);

    const std::vector<std::vector<TreePlacement>> bins = {
        {},
        {treeAt(5, 6)},
        {treeAt(-1, 2), treeAt(3, -4), treeAt(5, 6)},
        spread(7),
        spread(9),
        spread(1003),
        spread(20001),
        std::vector<TreePlacement>(keelson::kTreesPerGeometry * 2 + 1, treeAt(12.34f, -5)),
        crowds,
        edges,
        odd,
        finiteOdd,
    };
    const VegetationFlags layouts[] = {{false, false}, {false, true}, {true, false}};
    osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
    const auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
    for (size_t b = 0; b < bins.size(); ++b)
        for (const VegetationFlags& flags : layouts) {
            SCOPED_TRACE(testing::Message() << "bin " << b << " (" << bins[b].size() << " trees), shadows "
                                            << flags.shadows << ", normals " << flags.normals);
            const TreeLeafFactory factory(150, 3, 4, 12, effect.get(), flags);
            QuadLeafGrid grid(3, factory);
            grid.build(bins[b]);
            QuadGrid reference(3);
            buildTreeByTree(reference, factory, bins[b]);
            // The bounds, bit for bit, wherever they place a tree (grown from no tree at all,
            // the build's and the empty ones of resetBounds differ, and place nothing).
            if (!bins[b].empty()) {
                EXPECT_EQ(bits(grid.grid().minX()), bits(reference.minX()));
                EXPECT_EQ(bits(grid.grid().minY()), bits(reference.minY()));
                EXPECT_EQ(bits(grid.grid().maxX()), bits(reference.maxX()));
                EXPECT_EQ(bits(grid.grid().maxY()), bits(reference.maxY()));
            }
            for (int cell = 0; cell < 64; ++cell)
                EXPECT_EQ(grid.grid().leaf(cell % 8, cell / 8) != nullptr, reference.leaf(cell % 8, cell / 8) != nullptr)
                    << cell;
            EXPECT_TRUE(sameTree(*grid.rootGroup(), *reference.rootGroup(), "root"));
        }
}

TEST(TreePointTransform, NormalsTurnWithoutTheTranslation)
{
    const osg::Matrixd m = osg::Matrixd::rotate(osg::PI_2, osg::Vec3d(0, 0, 1)) * osg::Matrixd::translate(1000, 2000, 3000);
    std::vector<TreePlacement> out;
    keelson::transformTrees({{KSVec3<float>(1, 0, 0), KSVec3<float>(0.6f, 0, 0.8f)}}, out, m);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].position.x(), 1000, 1e-3);
    EXPECT_NEAR(out[0].position.y(), 2001, 1e-3);
    EXPECT_NEAR(out[0].position.z(), 3000, 1e-3);
    const KSVec3<float>& n = out[0].normal;
    EXPECT_NEAR(n.x(), 0, 1e-6);
    EXPECT_NEAR(n.y(), 0.6f, 1e-6);
    EXPECT_NEAR(n.z(), 0.8f, 1e-6);
    EXPECT_NEAR(std::sqrt(n.x() * n.x() + n.y() * n.y() + n.z() * n.z()), 1, 1e-6);

    // The identity copies the trees unchanged and in order.
    std::vector<TreePlacement> same;
    keelson::transformTrees({treeAt(1, 2), treeAt(3, 4)}, same, osg::Matrixd::identity());
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[1].position.x(), 3);
    EXPECT_EQ(same[1].normal.z(), 1);
}

} // namespace
