#include "keelson/scene/material/tree_leaf_grid.hpp"

#include "keelson/scene/material/effect_geode.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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
    // The slot (cell and level) of every tree and how many each slot gets; a cell's leaf is
    // made on its first tree, so leaves are made in the order of their first trees. Then one
    // writer per slot, told how many trees it gets, so every geometry's arrays are allocated
    // once at their final size.
    std::vector<uint16_t> slotOf(trees.size());
    std::vector<uint32_t> counts(slots, 0);
    std::vector<osg::Geode*> geodes(slots, nullptr);
    for (size_t i = 0; i < trees.size(); ++i) {
        const KSVec3<float>& p = trees[i].position;
        const size_t cell = size_t(_grid.row(p.y())) * n + size_t(_grid.column(p.x()));
        const unsigned level = levelOf(p.x(), TreeLeafFactory::kLevels);
        const size_t slot = cell * TreeLeafFactory::kLevels + level;
        slotOf[i] = uint16_t(slot);
        if (counts[slot]++ == 0) {
            osg::Group* leaf = leafOf(int(cell % n), int(cell / n));
            geodes[slot] = leaf && level < leaf->getNumChildren() ? leaf->getChild(level)->asGeode() : nullptr;
        }
    }
    const std::unique_ptr<std::optional<TreeGeodeWriter>[]> writers(new std::optional<TreeGeodeWriter>[slots]);
    for (size_t slot = 0; slot < slots; ++slot)
        if (counts[slot] > 0) {
            writers[slot].emplace(geodes[slot]);
            writers[slot]->expect(counts[slot]);
        }
    // The trees go to their writers a run of trees at a time, grouped by slot (in input order
    // within a slot) in a buffer that stays in the cache: each writer then fills its arrays
    // in one stretch, instead of every tree writing to another of hundreds of places.
    constexpr size_t kRun = 16384;
    std::vector<TreePlacement> grouped(std::min(kRun, trees.size()));
    std::vector<uint32_t> runCounts(slots), runNext(slots);
    for (size_t begin = 0; begin < trees.size(); begin += kRun) {
        const size_t end = std::min(begin + kRun, trees.size());
        std::fill(runCounts.begin(), runCounts.end(), 0u);
        for (size_t i = begin; i < end; ++i)
            ++runCounts[slotOf[i]];
        uint32_t at = 0;
        for (size_t slot = 0; slot < slots; ++slot) {
            runNext[slot] = at;
            at += runCounts[slot];
        }
        for (size_t i = begin; i < end; ++i)
            grouped[runNext[slotOf[i]]++] = trees[i];
        const TreePlacement* next = grouped.data();
        for (size_t slot = 0; slot < slots; ++slot) {
            const uint32_t count = runCounts[slot];
            if (count == 0)
                continue;
            TreeGeodeWriter& writer = *writers[slot];
            for (const TreePlacement* last = next + count; next != last; ++next)
                writer.add(toOsg(next->position), toOsg(next->normal));
        }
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
