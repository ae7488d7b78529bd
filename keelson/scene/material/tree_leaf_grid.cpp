#include "keelson/scene/material/tree_leaf_grid.hpp"

#include "keelson/scene/material/effect_geode.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace keelson {

osg::ref_ptr<osg::LOD> TreeLeafFactory::makeLeaf() const
{
    osg::ref_ptr<osg::LOD> leaf = new osg::LOD;
    for (int i = 0; i < kLevels; ++i) {
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->addDrawable(createTreeGeometry(_width, _height, _varieties, _flags).get());
        geode->setEffect(_effect.get());
        leaf->addChild(geode.get(), 0, float(double(_range) * (1.0 + i / 9.0)));
    }
    return leaf;
}

unsigned QuadLeafGrid::levelOf(float x, unsigned levels)
{
    if (levels == 0)
        return 0;
    // Truncated toward zero as a signed 32-bit number, then read as unsigned: x = -0.15
    // gives -1, that is 4294967295, level 5 of 10. Out-of-range values clamp first.
    const float scaled = x * 10.0f;
    int32_t whole = 0;
    if (std::isfinite(scaled))
        whole = scaled >= 2147483648.0f ? INT32_MAX : scaled < -2147483648.0f ? INT32_MIN : int32_t(scaled);
    return uint32_t(whole) % levels;
}

namespace {

osg::Vec3f toOsg(const KSVec3<float>& v)
{
    return {v.x(), v.y(), v.z()};
}

} // namespace

osg::Group* QuadLeafGrid::leafOf(int column, int row)
{
    osg::Node* cell = _grid.leaf(column, row);
    if (!cell) {
        osg::ref_ptr<osg::LOD> leaf = _factory.makeLeaf();
        _grid.setLeaf(column, row, leaf.get());
        cell = leaf.get();
    }
    osg::Group* leaf = cell->asGroup();
    return leaf && leaf->getNumChildren() > 0 ? leaf : nullptr;
}

void QuadLeafGrid::build(const std::vector<TreePlacement>& trees)
{
    _grid.resetBounds();
    for (const TreePlacement& t : trees)
        _grid.extendBounds(t.position.x(), t.position.y());
    const size_t n = size_t(_grid.dimension());
    const size_t slots = n * n * TreeLeafFactory::kLevels;
    if (slots > (1u << 16)) {
        for (const TreePlacement& t : trees)
            insert(t);
        return;
    }
    // Two passes: the slot (cell and level) of every tree and how many each slot gets, then
    // the trees into geometries whose arrays are allocated once at their final size.
    std::vector<uint16_t> slotOf(trees.size());
    std::vector<uint32_t> counts(slots, 0);
    for (size_t i = 0; i < trees.size(); ++i) {
        const KSVec3<float>& p = trees[i].position;
        const size_t cell = size_t(_grid.row(p.y())) * n + size_t(_grid.column(p.x()));
        slotOf[i] = uint16_t(cell * TreeLeafFactory::kLevels + levelOf(p.x(), TreeLeafFactory::kLevels));
        ++counts[slotOf[i]];
    }
    // One writer per slot, made on its first tree (so leaves are made in the order of their
    // first trees) and told how many trees it gets, so every geometry's arrays are allocated
    // once. The writers lie side by side: each tree touches its writer and its new entries.
    const std::unique_ptr<std::optional<TreeGeodeWriter>[]> writers(new std::optional<TreeGeodeWriter>[slots]);
    for (size_t i = 0; i < trees.size(); ++i) {
        std::optional<TreeGeodeWriter>& writer = writers[slotOf[i]];
        if (!writer) {
            const size_t cell = slotOf[i] / TreeLeafFactory::kLevels;
            osg::Group* leaf = leafOf(int(cell % n), int(cell / n));
            const unsigned level = slotOf[i] % TreeLeafFactory::kLevels;
            writer.emplace(leaf && level < leaf->getNumChildren() ? leaf->getChild(level)->asGeode() : nullptr);
            writer->expect(counts[slotOf[i]]);
        }
        writer->add(toOsg(trees[i].position), toOsg(trees[i].normal));
    }
}

void QuadLeafGrid::insert(const TreePlacement& tree)
{
    osg::Group* leaf = leafOf(_grid.column(tree.position.x()), _grid.row(tree.position.y()));
    if (!leaf)
        return;
    const unsigned level = levelOf(tree.position.x(), leaf->getNumChildren());
    addTreeToLeafGeode(leaf->getChild(level)->asGeode(), toOsg(tree.position), toOsg(tree.normal));
}

TreePlacement TreePointTransform::operator()(const TreePlacement& tree) const
{
    const osg::Vec3d p = _m.preMult(osg::Vec3d(tree.position.x(), tree.position.y(), tree.position.z()));
    osg::Vec3d n = osg::Matrixd::transform3x3(osg::Vec3d(tree.normal.x(), tree.normal.y(), tree.normal.z()), _m);
    if (n.length2() > 0)
        n.normalize();
    return {KSVec3<float>(float(p.x()), float(p.y()), float(p.z())),
            KSVec3<float>(float(n.x()), float(n.y()), float(n.z()))};
}

std::vector<TreePlacement>& transformTrees(const std::vector<TreePlacement>& trees, std::vector<TreePlacement>& out,
                                           osg::Matrixd m)
{
    out.reserve(out.size() + trees.size());
    if (m.isIdentity()) {
        out.insert(out.end(), trees.begin(), trees.end());
        return out;
    }
    const TreePointTransform map(m);
    for (const TreePlacement& t : trees)
        out.push_back(map(t));
    return out;
}

} // namespace keelson
