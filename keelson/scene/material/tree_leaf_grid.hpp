#pragma once
// The quad tree of one tree bin: a QuadGrid of groups over the bin's extent whose leaves are
// level-of-detail nodes of ten tree geodes each, with growing visible ranges, so that the
// trees of a cell thin out in ten steps between the bin's range and twice that range.
// A tree's level is chosen from its x coordinate (no random state), its cell from its x
// and y over the extent of all trees of the bin.
//
//   TreeLeafFactory leaves(range, varieties, width, height, effect, flags);
//   QuadLeafGrid grid(3, leaves);
//   grid.build(transformTrees(bin.trees, mapped, osg::Matrixd::inverse(collector)));
//   move grid.rootGroup()'s children under the collecting node.
//
// Threads: a grid, its factory and its trees belong to the one loading thread that builds
// them; the shared tree template behind the geometries has its own lock.

#include "keelson/math/vec3.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/quad_grid.hpp"
#include "keelson/scene/material/tree_geometry.hpp"

#include <osg/LOD>
#include <osg/Matrixd>
#include <osg/ref_ptr>

#include <cmath>
#include <cstdint>
#include <vector>

namespace keelson {

/// One tree: where it stands and the unit normal of the ground under it.
struct TreePlacement
{
    KSVec3<float> position;
    KSVec3<float> normal;
};

/// Makes the leaves of one bin: an LOD of ten effect geodes sharing the bin's effect.
class TreeLeafFactory
{
public:
    /// The levels a leaf holds; level i is visible from 0 to range x (1 + i / 9).
    static constexpr int kLevels = 10;

    TreeLeafFactory(float range, int varieties, float width, float height, Effect* effect,
                    VegetationFlags flags = {})
        : _range(range), _varieties(varieties), _width(width), _height(height), _effect(effect), _flags(flags)
    {
    }

    osg::ref_ptr<osg::LOD> makeLeaf() const;
    float range() const { return _range; }
    Effect* effect() const { return _effect.get(); }

private:
    float _range;
    int _varieties;
    float _width, _height;
    osg::ref_ptr<Effect> _effect;
    VegetationFlags _flags;
};

class QuadLeafGrid
{
public:
    QuadLeafGrid(int depth, const TreeLeafFactory& factory) : _grid(depth), _factory(factory) {}

    /// Sets the extent from the trees, then inserts them in order.
    void build(const std::vector<TreePlacement>& trees);
    /// Places one tree in its cell (making the cell's leaf on its first tree) and level.
    void insert(const TreePlacement& tree);
    osg::Group* rootGroup() const { return _grid.rootGroup(); }
    const QuadGrid& grid() const { return _grid; }

    /// The level (child of a leaf) a tree at x goes to, among `levels`. Inline: the forest
    /// builder works it out for every tree.
    static unsigned levelOf(float x, unsigned levels)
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

private:
    /// The leaf of a cell, made on its first tree; null when it has no levels.
    osg::Group* leafOf(int column, int row);

    QuadGrid _grid;
    TreeLeafFactory _factory;
};

/// Maps trees into the frame of the node that will hold them: the position as a point, the
/// normal by the rotation alone (never moved by the translation), kept unit.
class TreePointTransform
{
public:
    explicit TreePointTransform(const osg::Matrixd& m) : _m(m) {}
    TreePlacement operator()(const TreePlacement& tree) const;

private:
    osg::Matrixd _m;
};

/// Appends every tree mapped by `m` to `out`, in order; returns `out`.
std::vector<TreePlacement>& transformTrees(const std::vector<TreePlacement>& trees, std::vector<TreePlacement>& out,
                                           osg::Matrixd m);

} // namespace keelson
