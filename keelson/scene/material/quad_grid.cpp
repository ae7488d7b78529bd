/*
 * Builds the fixed tree of groups from the root down and keeps its deepest level as _parents,
 * which setLeaf hangs leaves under through leafParent.
 */
#include "keelson/scene/material/quad_grid.hpp"

#include <algorithm>
#include <limits>

namespace keelson {

QuadGrid::QuadGrid(int depth) : _root(new osg::Group)
{
    _depth = std::clamp(depth, 0, kMaxDepth);
    _n = 1 << _depth;
    _leaves.assign(size_t(_n) * size_t(_n), nullptr);
    std::vector<osg::Group*> level{_root.get()};
    // Depths 0 and 1 skip this and leave the root as the only parent. Depth 3 makes 2 x 2, then 4
    // x 4 groups, the parents of 8 x 8 cells.
    for (int k = 1; k < _depth; ++k) {
        const int c = 1 << k;
        std::vector<osg::Group*> next(size_t(c) * size_t(c));
        for (int j = 0; j < c; ++j)
            for (int i = 0; i < c; ++i) {
                osg::ref_ptr<osg::Group> group = new osg::Group;
                next[size_t(j) * size_t(c) + size_t(i)] = group.get();
                // The parent takes the lasting reference; without it the plain pointer in next
                // would dangle.
                level[size_t(j / 2) * size_t(c / 2) + size_t(i / 2)]->addChild(group.get());
            }
        level = std::move(next);
    }
    _parents = std::move(level);
}

void QuadGrid::resetBounds()
{
    _minX = _minY = std::numeric_limits<float>::max();
    _maxX = _maxY = -std::numeric_limits<float>::max();
}

osg::Group* QuadGrid::leafParent(int column, int row) const
{
    const int half = std::max(_n / 2, 1);
    return _parents.size() == 1 ? _parents[0] : _parents[size_t(row / 2) * size_t(half) + size_t(column / 2)];
}

void QuadGrid::setLeaf(int column, int row, osg::Node* leaf)
{
    osg::Node*& cell = _leaves[size_t(row) * size_t(_n) + size_t(column)];
    // The first leaf of a cell stays; later ones are ignored.
    if (cell || !leaf)
        return;
    cell = leaf;
    leafParent(column, row)->addChild(leaf);
}

} // namespace keelson
